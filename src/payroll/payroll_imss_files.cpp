// The IMSS movement files (168-character lines) and the SUA movement file
// (49-character lines) of the employees whose movement date lies in the
// range of a process row, zipped and attached to the row.
#include <optional>
#include <stdexcept>
#include <string>

#include "base/date_utils.h"
#include "base/exception_class_name.h"
#include "base/strings.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"
#include "payroll/payroll_values.h"
#include "payroll/process_payroll.h"

namespace brulon {

using namespace payroll;

namespace {

// Four public entry points differ only in the movement kind they hand to MovementFile, which does
// all the work. It reads the process row, checks the two range bounds, runs one selection per
// movement type and turns each employee into a fixed-width line through TEmployeeFields and a line
// builder. The lines gather in one string, which is zipped and attached only after the last
// employee has been formatted, so a refused value leaves no partial file behind. Results travel as
// text: "OK" or a message, with standard exceptions turned into messages too.
constexpr std::string_view kTag = "TProcessPayroll IMSS";

// The movement date column is one of three fixed names, so each selection is
// its own statement; the range and the company travel as values.
#define BRULON_IMSS_SELECT(column)                                                                            \
  "SELECT c.*, l.Payroll_Employer_Record FROM *database*.contacts_legal_entities c "                         \
  "JOIN *database*.legal_entities l ON l.Company = c.Company WHERE l.Company = '*currentid*' "                \
  "AND DATE(c." column ") BETWEEN '*datefrom*' AND '*dateto*'"
// DATE() drops any time of day, so a movement at 15:00 on the last day of the range is still
// selected. BETWEEN includes both bounds.
constexpr std::string_view kSelectStarts = BRULON_IMSS_SELECT("Payroll_Date_Start");
constexpr std::string_view kSelectEnds = BRULON_IMSS_SELECT("Payroll_Date_End");
constexpr std::string_view kSelectWageChanges = BRULON_IMSS_SELECT("Payroll_Date_Change_Wage");
#undef BRULON_IMSS_SELECT

// Counted in characters, not bytes; MovementFile checks it before it runs a selection.
constexpr size_t kFileNameSize = 120;  // attachments.File_Name

// The values index kMovementWord, so both must keep the same order. They are unscoped so that they
// pass as the int MovementFile takes.
enum TMovement { kRegistration, kTermination, kWageChange, kSua };

constexpr std::string_view kMovementWord[] = {"_ALTAIMSS_", "_BAJAIMSS_", "_MODIFICACIONIMSS_",
                                              "_MODIFICACIONES_SUA_IMSS_"};

// The file is in the single-byte code page the institute's programs read:
// every value becomes Windows-1252 first, then is padded and cut by bytes.
std::string Blanks(size_t width) { return std::string(width, ' '); }
std::string Padded(std::string_view utf8, size_t width) {
  // Conversion comes first because "Ñ" is two bytes in UTF-8 but one in the code page; padding the
  // UTF-8 text would shift every later field. resize both fills a short value with blanks and cuts
  // a long one.
  std::string ansi = Utf8ToAnsi(utf8);
  ansi.resize(width, ' ');
  return ansi;
}
std::string TrimmedPadded(std::string_view utf8, size_t width) { return Padded(brulon::Trim(utf8), width); }
// The cut to 27 characters happens on the UTF-8 text, before trimming, so leading blanks count
// towards the 27.
std::string NameField(std::string_view utf8) { return Padded(brulon::Trim(LeftCharacters(utf8, 27)), 27); }
// Puts ten zeros in front and keeps the rightmost bytes: "45" at width 3 becomes "000000000045"
// and then "045". An empty value gives all zeros. The ten zeros are enough only for widths up to
// 10.
std::string ZeroFilled(std::string_view utf8, size_t width) {
  const std::string ansi = std::string(10, '0') + Utf8ToAnsi(brulon::Trim(utf8));
  return ansi.substr(ansi.size() > width ? ansi.size() - width : 0);
}
// DDMMYYYY.
std::string DateField(TDateTime value) { return StringReplaceAll(DateToDMYSlash(value), "/", ""); }

// One employee's values as the lines take them; a value that does not fit
// its field is an error, never a line with lost digits.
class TEmployeeFields {
 public:
  // Keeps a reference, not a copy: the getters read whichever row the dataset stands on, and the
  // dataset must outlive this object.
  explicit TEmployeeFields(const TDataset& row) : row_(row) {}

  std::string Wage(size_t width) const {
    // The amount is rounded to two decimals before the division, so the division to cents loses
    // nothing. 345.50 gives 34550, written as "034550" at width 6; the largest wage is 9999.99 at
    // width 6 and 99999.99 at width 7.
    const int64_t cents = Round2(Cur(row_, "Payroll_Integrated_Daily_Wage")).Raw() / 100;
    const std::string digits = std::to_string(cents);
    if (cents < 0 || digits.size() > width)
      Refuse("SBC " + Fixed2(Cur(row_, "Payroll_Integrated_Daily_Wage")) + " does not fit its " +
             std::to_string(width) + " positions");
    // The check above also keeps this unsigned subtraction from wrapping around.
    return std::string(width - digits.size(), '0') + digits;
  }
  // The line builders count on exactly one character here; a second digit or a minus sign would
  // move all the positions that follow.
  std::string Code(std::string_view field) const {
    const int64_t code = Int(row_, field);
    if (code < 0 || code > 9) Refuse(std::string(field) + " " + std::to_string(code) + " is not one digit");
    return std::to_string(code);
  }
  // Cause 10 needs two digits but has one position, so it is written as "A". 0 to 9 go out as they
  // are, and 11 is refused by Code.
  std::string Cause() const {
    if (Int(row_, "Payroll_IMSS_Causa_Baja") == 10) return "A";
    return Code("Payroll_IMSS_Causa_Baja");
  }
  // Positions 1 to 103: employer registration, NSS and the three names.
  std::string Person() const {
    return Padded(Str(row_, "Payroll_Employer_Record"), 11) + Padded(Str(row_, "Payroll_Social_Security"), 11) +
           NameField(Str(row_, "Last_Name")) + NameField(Str(row_, "Maternal_Last_Name")) +
           NameField(Str(row_, "First_Names"));
  }
  std::string Date(std::string_view field) const { return DateField(payroll::Date(row_, field)); }
  std::string Umf() const { return ZeroFilled(Str(row_, "Payroll_IMSS_UMF"), 3); }
  std::string Guide() const { return ZeroFilled(Str(row_, "Payroll_IMSS_Guia"), 5); }
  std::string WorkerKey() const { return TrimmedPadded(Str(row_, "Code"), 10); }
  std::string Curp() const { return TrimmedPadded(Str(row_, "Curp"), 18); }

 private:
  // The exception ends the whole run: MovementFile catches it and returns the text, which names
  // the employee to correct.
  [[noreturn]] void Refuse(const std::string& what) const {
    throw std::runtime_error("Employee " + Str(row_, "Code") + " (" + Str(row_, "Id") + "): " + what);
  }
  const TDataset& row_;
};

// 103 positions from Person, then 6+6+1+1+1+8+3+2+2+5+10+1+18+1 make 168. Any changed width must
// be balanced by a blank field.
std::string RegistrationLine(const TEmployeeFields& e) {
  return e.Person() + e.Wage(6) + Blanks(6) + e.Code("Payroll_IMSS_Tipo_Trabajador") +
         e.Code("Payroll_IMSS_Tipo_Salario") + e.Code("Payroll_IMSS_Semana_Jornada_Reducida") +
         e.Date("Payroll_Date_Start") + e.Umf() + Blanks(2) + "08" +
         e.Guide() + e.WorkerKey() + Blanks(1) + e.Curp() + "9";
}

// Has no wage or CURP; blanks hold their room, so the date still starts at position 119 as in the
// other two IMSS lines.
std::string TerminationLine(const TEmployeeFields& e) {
  return e.Person() + Blanks(15) + e.Date("Payroll_Date_End") + Blanks(5) + "02" + e.Guide() + e.WorkerKey() +
         Blanks(18) + e.Cause() + "9";
}

std::string WageChangeLine(const TEmployeeFields& e) {
  return e.Person() + e.Wage(6) + Blanks(7) + e.Code("Payroll_IMSS_Tipo_Salario") +
         e.Code("Payroll_IMSS_Semana_Jornada_Reducida") + e.Date("Payroll_Date_Change_Wage") + Blanks(5) + "07" +
         e.Guide() + e.WorkerKey() + Blanks(1) + e.Curp() + "9";
}

// 11+11+2+8+10+7 make 49. A termination fills the wage positions with blanks and never reads the
// wage, so an oversized wage cannot refuse it.
std::string SuaLine(const TEmployeeFields& e, const TDataset& row, bool termination) {
  const std::string head = Padded(Str(row, "Payroll_Employer_Record"), 11) + Padded(Str(row, "Payroll_Social_Security"), 11);
  if (termination) return head + "02" + e.Date("Payroll_Date_End") + Blanks(10) + Blanks(7);
  return head + "07" + e.Date("Payroll_Date_Change_Wage") + Blanks(10) + e.Wage(7);
}

// A range bound as the front end stores it: YYYYMMDD or YYYY-MM-DD. Only
// digits and "-" may reach the file name; the answer is the ISO date the
// selection compares with.
std::optional<std::string> RangeBound(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
    else if (c != '-') return std::nullopt;
  }
  // Accepts "20240131" and "2024-01-31" but not "2024-0131", whose dashes are incomplete. Exactly
  // eight digits also means std::stoi below cannot fail.
  const bool plain = digits.size() == text.size();
  const bool dashed = text.size() == 10 && text[4] == '-' && text[7] == '-';
  if (digits.size() != 8 || (!plain && !dashed)) return std::nullopt;
  const int year = std::stoi(digits.substr(0, 4)), month = std::stoi(digits.substr(4, 2)),
            day = std::stoi(digits.substr(6, 2));
  if (!IsValidDate(year, month, day)) return std::nullopt;
  return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

}  // namespace

std::string TProcessPayroll::AltaIMSS_File(const std::string& processId) { return MovementFile(processId, kRegistration); }
std::string TProcessPayroll::BajaIMSS_File(const std::string& processId) { return MovementFile(processId, kTermination); }
std::string TProcessPayroll::ModificacionIMSS_File(const std::string& processId) {
  return MovementFile(processId, kWageChange);
}
std::string TProcessPayroll::Modificaciones_SUA_IMSS_File(const std::string& processId) {
  return MovementFile(processId, kSua);
}

// kind must be a TMovement value, since it indexes kMovementWord unchecked.
std::string TProcessPayroll::MovementFile(const std::string& processId, int kind) {
  TZRKUserSession& db = session();
  try {
    TQuery process("GdatasetExecute");
    if (!statements::ReadProcessRow(db, process, processId, kTag)) return "Error: No recs";
    const std::string company = process.AsString("Company");
    const std::string first = process.AsString("Parameters_1"), last = process.AsString("Parameters_2");
    const std::optional<std::string> from = RangeBound(first), to = RangeBound(last);
    if (!from || !to)
      return "Error: Parámetros 1 y 2 deben ser fechas AAAAMMDD o AAAA-MM-DD: '" + first + "', '" + last + "'";
    // The bounds enter the name as typed, dashes included, which is why RangeBound has to accept
    // both before this point.
    const std::string file_name = first + "_" + last + std::string(kMovementWord[kind]) + db.NewId10() + ".txt";
    if (CharacterCount(file_name) > kFileNameSize)
      return "Error: El nombre del archivo excede 120 caracteres: " + file_name;
    const TSqlParams range = {statements::Param("datefrom", *from), statements::Param("dateto", *to)};

    std::string text;
    // Appends to the shared text, so a second call continues the same file. A failed open returns
    // its message unchanged, and a selection without rows adds nothing and still counts as "OK".
    auto write_lines = [&](std::string_view sql, auto&& line) -> std::string {
      TQuery employees("GdatasetEmployees_All");
      const std::string opened = db.OpenDataset(employees, sql, "", company, kTag, range);
      if (!opened.starts_with("OK")) return opened;
      for (employees.First(); !employees.Eof(); employees.Next()) text += line(TEmployeeFields(employees), employees) + "\r\n";
      return "OK";
    };
    std::string selected;
    switch (kind) {
      case kRegistration:
        selected = write_lines(kSelectStarts, [](const TEmployeeFields& e, const TDataset&) { return RegistrationLine(e); });
        break;
      case kTermination:
        selected = write_lines(kSelectEnds, [](const TEmployeeFields& e, const TDataset&) { return TerminationLine(e); });
        break;
      case kWageChange:
        selected = write_lines(kSelectWageChanges, [](const TEmployeeFields& e, const TDataset&) { return WageChangeLine(e); });
        break;
      default:
        // All wage changes first, then all terminations, as the SUA loads them.
        selected = write_lines(kSelectWageChanges,
                               [](const TEmployeeFields& e, const TDataset& r) { return SuaLine(e, r, false); });
        // Runs only if the first selection opened; otherwise its error would be overwritten and a
        // file without wage changes attached.
        if (selected.starts_with("OK"))
          selected = write_lines(kSelectEnds, [](const TEmployeeFields& e, const TDataset& r) { return SuaLine(e, r, true); });
    }
    if (!selected.starts_with("OK")) return selected;

    // text is moved from here and must not be used afterwards.
    TMemoryStream file(std::move(text));
    TMemoryStream archive;
    AddStreamToZipStream(file, file_name, archive);
    const std::string attached = AttachFileToRow(db, processId, company, file_name, archive.Bytes());
    if (!IsOkResult(attached)) return attached;
    return "OK";
  } catch (const std::exception& error) {
    return "Error: " + ExceptionClassName(error) + " " + error.what();
  }
}

}  // namespace brulon
