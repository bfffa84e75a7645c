#pragma once
// Date texts in the forms that the databases, the CFDI documents and the
// export layouts use, and their readers. All local time, no zone.

#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace brulon {

// "20240305": the year as its last four digits, then month and day.
std::string DateToYYYYMMDD(TDateTime value);
// "05/03/2024".
std::string DateToDMYSlash(TDateTime value);
std::string FormatDateDMYSlash(TDateTime value);  // same text as DateToDMYSlash
// "2024/03/05".
std::string DateToYMDSlash(TDateTime value);
std::string FormatDateYMDSlash(TDateTime value);  // same text as DateToYMDSlash
// "07:08:09", 24-hour clock.
std::string TimeToHMS(TDateTime value);
// "2024-03-05 07:08:09".
std::string DateTimeToText(TDateTime value);

// "2024/03/05T07:08:09": the date-time of a CFDI INI document.
std::string DateTimeToYMDSlashT(TDateTime value);
// "2024/03/05 07:08:09": the date-time of a related CFDI in that document.
std::string DateTimeToYMDSlashBlank(TDateTime value);

// Days of the value's month and of the other month of its two-month period
// (January with February, March with April, ...).
int DaysInBimester(TDateTime value);

// Whole periods of 365.25 days between two moments, on the absolute
// difference in milliseconds, truncated (the platform's YearsBetween).
int YearsBetween(TDateTime now, TDateTime then);
// The date `months` months later (earlier when negative), the day cut to the
// last of the target month, the time of day kept (the platform's IncMonth).
TDateTime IncMonth(TDateTime value, int months);

// "yyyy-mm-ddThh:nn:ss" read at fixed positions whatever the separators;
// nullopt when a part is missing, not a whole number, or out of range.
std::optional<TDateTime> TryISOTextToDateTime(std::string_view text);
// As TryISOTextToDateTime, but the current local date and time for a text
// it cannot read: the importers of CFDI INI documents take "now" for an
// unreadable "Fecha" on purpose.
TDateTime ISOTextToDateTime(std::string_view text);

// "yyyymmdd" read at fixed positions of the untrimmed text; 0 when the text
// is blank; nullopt when it is not a valid date (a journal or bank line must
// not silently take today's date).
std::optional<TDateTime> YYYYMMDDToDate(std::string_view text);

}  // namespace brulon
