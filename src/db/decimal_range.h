#pragma once
// Numbers checked against their DECIMAL(p,s) column before a write: a value
// the column cannot hold would fail the whole statement in strict mode, with
// an error that names the statement instead of the value.

#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "model/schema_registry.h"

namespace brulon {

// "amount out of range: 1000000000 for electronic_invoice.Total_Amount
// DECIMAL(15,6)" when `value` is a number (or a number's text) that the
// decimal column cannot hold once rounded to its scale; nullopt when it fits
// or the column is no decimal.
std::optional<std::string> DecimalRangeRefusal(std::string_view table, const TSchemaColumn& column,
                                               const Value& value);
// The same for a column named by its table of the company database;
// std::invalid_argument for a column the schema lacks.
std::optional<std::string> DecimalRangeRefusal(std::string_view table, std::string_view column, const Value& value);

}  // namespace brulon
