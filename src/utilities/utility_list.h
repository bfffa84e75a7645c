#pragma once
// Lists of document numbers in command parameters ("3, 5 ,7"): every entry a
// whole number, each reaching SQL as its own value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql_dialect.h"

namespace brulon {

// Reads the comma-separated list (blanks around an entry allowed, empty
// entries skipped) into `numbers`; "OK", or "Error: Número de documento
// inválido: " + the first entry that is not a whole number.
std::string ReadNumberList(std::string_view list, std::vector<int64_t>& numbers);

// "*n1*, *n2*, ..." with one placeholder per number added to `params`.
std::string NumberListPlaceholders(const std::vector<int64_t>& numbers, TSqlParams& params);

}  // namespace brulon
