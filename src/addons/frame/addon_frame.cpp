/*
 * Turns an add-on's stored settings into checked values, and the outcome of a command into the
 * texts and the log its user gets. The setting readers throw EAddonSetting or its subclass, with a
 * message already worded as an answer. The failure-text functions only build strings, and
 * AttachProcessLog is the one that writes to the database, through the session it is handed.
 * Nothing is remembered between calls.
 */
#include "addons/frame/addon_frame.h"

#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/user_session.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"

namespace brulon::addons {

EAddonSettingMissing::EAddonSettingMissing(std::string_view section, std::string_view key)
    : EAddonSetting("Error: Falta el parámetro " + std::string(section) + "/" + std::string(key)) {}

std::string RequireAddonSetting(const TZRKUserSession& session, std::string_view section, std::string_view key) {
  std::string value = session.ParametersDatabaseReadAsIs(section, key, "");
  // Trimming only decides whether the setting counts as missing: one made of blanks throws, but "
  // abc " goes back with its spaces, so a caller that compares it must trim it itself.
  if (Trim(value).empty()) throw EAddonSettingMissing(section, key);
  return value;
}

TRegionalFormat AddonRegionalFormat(const TZRKUserSession& session, std::string_view section) {
  TRegionalFormat format;
  // Trimmed and lower-cased first, so " DMY " is read as dmy. The error text below shows this
  // normalised form, not the stored one.
  const std::string order = LowerCase(Trim(session.ParametersDatabaseReadAsIs(section, "DateOrder", "dmy")));
  if (order == "dmy") format.date_order = TDateOrder::DayMonthYear;
  else if (order == "mdy") format.date_order = TDateOrder::MonthDayYear;
  else if (order == "ymd") format.date_order = TDateOrder::YearMonthDay;
  else throw EAddonSetting("Error: El parámetro " + std::string(section) + "/DateOrder no es dmy, mdy ni ymd: " + order);
  const std::string separator(Trim(session.ParametersDatabaseReadAsIs(section, "DecimalSeparator", ".")));
  // Both separators are set in the same branch, so they can never be the same character.
  if (separator == ".") {
    format.decimal_separator = '.';
    format.thousands_separator = ',';
  } else if (separator == ",") {
    format.decimal_separator = ',';
    format.thousands_separator = '.';
  } else {
    throw EAddonSetting("Error: El parámetro " + std::string(section) + "/DecimalSeparator no es \".\" ni \",\": " +
                             separator);
  }
  return format;
}

std::string FormatRegionalNumber(double value, int decimals, const TRegionalFormat& format) {
  return RegionalNumberToText(value, decimals, format, true);
}

std::string InterruptedAnswer(std::string_view answer, std::string_view message) {
  // With the message "disk full", an empty answer gives "Error: disk full" and "Error desconocido"
  // gives "Error desconocido: disk full".
  if (answer.empty()) return "Error: " + std::string(message);
  return std::string(answer) + ": " + std::string(message);
}

std::string WorkbookFailure(std::string_view text, std::string_view entry) {
  if (text.find(entry) != std::string_view::npos) return std::string(text);
  return std::string(text) + " (" + std::string(entry) + ")";
}

void AttachProcessLog(TZRKUserSession& session, std::string_view process_id, std::string_view company,
                      const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // Each line is converted by itself and ends in CR LF, the last one included; with no lines the
    // archive still gets its entry, with no text in it.
    text += Utf8ToAnsi(line);
    text += "\r\n";
  }
  TMemoryStream log(std::move(text));
  TMemoryStream zip;
  AddStreamToZipStream(log, kProcessLogName, zip);
  std::string result = session.InsertRow("attachments", {{"Id", Value(session.NewId10())},
                                                         {"Link_Id", Value(process_id)},
                                                         {"Company", Value(company)},
                                                         {"File", Value::Blob(zip.Bytes())},
                                                         {"File_Name", Value(kProcessLogName)},
                                                         {"File_Size", Value(0)},
                                                         {"File_DateTime", Value::DateTime(Now())},
                                                         {"File_Type", Value("txt")},
                                                         {"Description", Value("")}});
  // InsertRow reports a failure in its returned text, which becomes the exception's message
  // unchanged.
  if (!IsOkResult(result)) throw std::runtime_error(result);
}

}  // namespace brulon::addons
