#pragma once
// Small readers and text forms shared by the payroll's files: NULL (or a
// dataset without a current row) reads as empty text and 0, amounts as
// four-decimal currency.

#include <string>
#include <string_view>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"

namespace brulon::payroll {

TCurrency Cur(const TDataset& d, std::string_view field);
double Num(const TDataset& d, std::string_view field);
int64_t Int(const TDataset& d, std::string_view field);
std::string Str(const TDataset& d, std::string_view field);
TDateTime Date(const TDataset& d, std::string_view field);
// Whole days between the two days (times of day ignored).
long WholeDays(TDateTime later, TDateTime earlier);
// Two decimals, halves to even on the hundredfold.
TCurrency Round2(TCurrency value);
// The general form (12.5, 3, 0) and exactly two decimals.
std::string General(TCurrency value);
std::string GeneralOf(const TDataset& d, std::string_view field);
std::string Fixed2(TCurrency value);
// YYYY-MM-DD.
std::string IniDate(TDateTime value);

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
size_t CountOccurrences(std::string_view sub, std::string_view text);
std::string Trim(std::string_view text);
std::string Upper(std::string_view text);

}  // namespace brulon::payroll
