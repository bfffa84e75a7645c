#pragma once
// The service log of a test, written to a folder of its own while the object
// lives, for tests that check the lines a process logs.
#include <string>

#include "support/temp_folder.h"

namespace brulon::test {

class ServiceLogCapture {
 public:
  ServiceLogCapture();
  ~ServiceLogCapture();  // closes the log
  ServiceLogCapture(const ServiceLogCapture&) = delete;
  ServiceLogCapture& operator=(const ServiceLogCapture&) = delete;
  // How many error lines written so far hold `text`.
  int ErrorLinesWith(const std::string& text) const;

 private:
  TempFolder folder_;
};

}  // namespace brulon::test
