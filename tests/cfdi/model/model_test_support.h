#pragma once
// Helpers of the CFDI model tests: the public samples.

#include <filesystem>
#include <string>
#include <vector>

namespace brulon::test {

std::string Fixture(const std::string& relative);  // a file under the fixtures folder
// The sample CFDIs and retention receipts, as paths relative to fixtures/cfdi.
std::vector<std::string> SampleFiles();

}  // namespace brulon::test
