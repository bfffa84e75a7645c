// The payroll's bulk entry: approved paychecks to the e-invoice queue, voucher
// requests answered with the stamped CFDIs' PDFs, requested journals posted.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/exception_class_name.h"
#include "base/strings.h"
#include "db/company_token.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "ledger/journal_generator.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "payroll/payroll_values.h"
#include "payroll/process_payroll.h"

namespace brulon {

using namespace payroll;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "TProcessPayroll";

constexpr std::string_view kSelectApproved =
    "SELECT * FROM *database*.payroll_paychecks_master WHERE Status = 10 ORDER BY Number LIMIT 100";
constexpr std::string_view kSelectEmployeeRows =
    "SELECT * FROM *database*.payroll_paychecks_employee WHERE Paycheck_Id = '*currentid*' ORDER BY Id";
constexpr std::string_view kSelectQueuedCfdi =
    "SELECT * FROM *database*.electronic_invoice WHERE Company = '*cfdicompany*' AND Unique_Id = '*currentid*'";
constexpr std::string_view kSelectVoucherPaycheck =
    "SELECT Id FROM *database*.payroll_paychecks_master WHERE Number = '*currentid*' AND Company = '*rowcompany*'";
constexpr std::string_view kSelectPaycheck = "SELECT * FROM *database*.payroll_paychecks_master WHERE Id = '*currentid*'";
constexpr std::string_view kSelectPrintedRows =
    "SELECT Id FROM *database*.payroll_paychecks_employee WHERE Paycheck_Id = '*currentid*' AND Status >= 70 "
    "AND Status < 75 ORDER BY Id";
// The employee row's stamped CFDI (70: neither a draft nor cancelled), the
// latest when it was stamped again.
constexpr std::string_view kSelectEmployeeCfdi =
    "SELECT Id, Company FROM *database*.electronic_invoice WHERE Source_Id = '*currentid*' AND Status = 70 "
    "ORDER BY DateTime DESC, Id DESC LIMIT 1";
constexpr std::string_view kSelectRequestedJournals =
    "SELECT Id FROM *database*.payroll_paychecks_master WHERE Status = 71 ORDER BY Number LIMIT 100";
constexpr std::string_view kSelectScript =
    "SELECT Id FROM *database*.journals_config WHERE Type_Code = 'PayrollPaychecks' AND Company = '*currentid*'";

constexpr std::string_view kScriptCode = "PayrollPaychecks";
constexpr std::string_view kCfdiType = "ECfdi40No";
constexpr std::string_view kCfdiSourceType = "PYIn1";
constexpr std::string_view kHandedOver = "Create E Invoice:OK";

// The session's company comes back when the voucher is done, so that the
// requests after it work for their own company.
class TCompanyRestore {
 public:
  explicit TCompanyRestore(TZRKUserSession& session) : session_(session), company_(session.CompanyId()) {}
  ~TCompanyRestore() { session_.SetCompanyId(company_); }
  TCompanyRestore(const TCompanyRestore&) = delete;
  TCompanyRestore& operator=(const TCompanyRestore&) = delete;

 private:
  TZRKUserSession& session_;
  std::string company_;
};

void RemoveFiles(std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::error_code ec;
    fs::remove(file, ec);
  }
  files.clear();
}

}  // namespace

std::string TProcessPayroll::Execute_Bulk() {
  TZRKUserSession& db = session();
  TQuery approved("GdatasetPaychecksMasterBulk");
  const std::string opened = db.OpenDataset(approved, kSelectApproved, "", "", kTag);
  if (!opened.starts_with("OK")) throw std::runtime_error("(DBs)" + opened);
  for (approved.First(); !approved.Eof(); approved.Next()) QueueApprovedPaycheck(approved);

  TQuery requests("GdatasetExecute");
  TQueueSelection selection;
  selection.process_type = "PayVoucher";
  selection.oldest_first = true;
  selection.max_rows = 100;
  const std::string queued = OpenQueueRows(db, requests, selection, kTag);
  if (!queued.starts_with("OK")) throw std::runtime_error("(DBs)" + queued);
  for (requests.First(); !requests.Eof(); requests.Next()) AnswerVoucherRequest(requests);

  TQuery journals("GdatasetPaychecks_Master");
  statements::Open(db, journals, kSelectRequestedJournals, kTag);
  for (journals.First(); !journals.Eof(); journals.Next()) CreateGLJournals(journals.AsString("Id"));
  return "OK";
}

// Each employee at 10 gets its CFDI queued and goes to 70 in one unit; one
// whose CFDI could not be queued stays out of the stamping with the reason.
void TProcessPayroll::QueueApprovedPaycheck(const TDataset& paycheck) {
  TZRKUserSession& db = session();
  const std::string paycheck_id = paycheck.AsString("Id");
  TQuery employees("GdatasetPaychecksEmployeesBulk");
  statements::Open(db, employees, kSelectEmployeeRows, kTag, paycheck_id);
  bool waiting = false;
  for (employees.First(); !employees.Eof(); employees.Next()) {
    if (Int(employees, "Status") != 10) continue;
    const std::string row_id = employees.AsString("Id");
    const std::string key = "PY" + std::to_string(Int(paycheck, "Number")) + "-" +
                            std::to_string(Int(employees, "Paycheck_Number")) + "-" + row_id;
    const std::string text = StringReplaceAll(employees.AsString("Source_Text"), "**fecha**", DateTimeToYMDSlashT(Now()));
    std::string outcome;
    try {
      TTransactionGuard unit(db);
      outcome = PostPayrollEInvoice(key, text, employees.AsString("Company"), row_id);
      if (IsOkResult(outcome)) {
        // The hand-over text marks the row as waiting for its stamp, which
        // the emission replaces with the stamp's outcome. A row whose end is
        // refused waits at 10 without its CFDI, and so does the paycheck.
        const std::string ended = CommitRowEnd(db, unit, kTag, row_id, [&] {
          statements::Update(db, "payroll_paychecks_employee", row_id,
                             {{"Status", Value(70)}, {"Last_Status", Value(std::string(kHandedOver))}});
        });
        waiting = waiting || !IsOkResult(ended);
        continue;
      }
    } catch (const std::exception& error) {
      outcome = std::string("Error: ") + error.what();
    }
    // The employee waits at 10 with the database away, and so does the
    // paycheck, which the next cycle takes up again for it.
    if (RowWaitsAfter(db, kTag, row_id, outcome)) {
      waiting = true;
      continue;
    }
    const std::string ended = WriteLoneRowEnd(db, kTag, row_id, [&] {
      statements::Update(db, "payroll_paychecks_employee", row_id,
                         {{"Status", Value(9)}, {"Last_Status", Value(outcome)}});
    });
    if (IsOkResult(ended)) LogQueueRowFailure(db, kTag, row_id, outcome);
    waiting = waiting || !IsOkResult(ended);
  }
  if (waiting) return;
  // A paycheck whose end is refused waits: the next cycle finds its employees
  // handed over and ends it, and the paychecks after it go on.
  WriteLoneRowEnd(db, kTag, paycheck_id,
                  [&] { statements::Update(db, "payroll_paychecks_master", paycheck_id, {{"Status", Value(70)}}); });
}

std::string TProcessPayroll::PostPayrollEInvoice(const std::string& UniqueId, const std::string& SourceText,
                                                 const std::string& Company, const std::string& SourceId) {
  TZRKUserSession& db = session();
  try {
    const std::string unique_id = UniqueId.empty() ? db.NewId10() : UniqueId;
    TQuery invoices("GdatasetEInvoices");
    statements::Open(db, invoices, kSelectQueuedCfdi, kTag, unique_id, {statements::Param("cfdicompany", Company)});
    const TFieldValues values = {{"Type_Code", Value(std::string(kCfdiType))},
                                 {"Source_Text", Value(SourceText)},
                                 {"Source_Type", Value(std::string(kCfdiSourceType))},
                                 {"Last_Status", Value("OK")},
                                 {"Source_Id", Value(SourceId)},
                                 {"Status", Value(10)}};
    if (!invoices.IsEmpty()) {
      // A CFDI at 10 or beyond is the emission's: never touched again here.
      if (Int(invoices, "Status") < 10) statements::Update(db, "electronic_invoice", invoices.AsString("Id"), values);
    } else {
      TFieldValues row = {{"Id", Value(db.NewId10())}, {"Unique_Id", Value(unique_id)}, {"Company", Value(Company)}};
      row.insert(row.end(), values.begin(), values.end());
      statements::Insert(db, "electronic_invoice", row);
    }
    answer = "OK";
  } catch (const std::exception& error) {
    answer = std::string("Error: Post electronic_invoice: ") + error.what();
  }
  return answer;
}

void TProcessPayroll::AnswerVoucherRequest(const TDataset& request) {
  TZRKUserSession& db = session();
  const std::string request_id = request.AsString("Id");
  const std::string company = request.AsString("Company");
  TQuery paycheck("GdatasetPaychecks_Master");
  statements::Open(db, paycheck, kSelectVoucherPaycheck, kTag,
                   std::to_string(statements::WholeNumberOrZero(request.AsString("Parameters_0"))),
                   {statements::Param("rowcompany", company)});
  // The front end may still be writing the paycheck: the request waits.
  if (paycheck.RecordCount() != 1) return;

  const std::string printed = PrintVoucher(paycheck.AsString("Id"));
  // The vouchers go with the request however it ends, also when its unit
  // throws out of this call.
  struct TVouchersGone {
    std::vector<std::string>& files;
    ~TVouchersGone() { RemoveFiles(files); }
  } gone{voucher_files_};
  // The vouchers and the request's end in one unit: a request whose end is
  // not written attaches nothing and waits, so its vouchers are attached once;
  // one that fails ends alone and the next requests run.
  WorkQueueRow(db, request_id, kTag, [&]() -> std::string {
    if (printed.starts_with("Error")) return printed;
    try {
      if (voucher_files_.empty()) throw std::runtime_error("no voucher");
      TTransactionGuard unit(db);
      for (const std::string& file : voucher_files_) {
        std::string name = fs::path(file).filename().string();
        name = StringReplaceAll(name, ".pdf", "");
        const std::string attached = AttachFileToRow(db, request_id, company, name, ReadFileBytes(file));
        if (!IsOkResult(attached)) throw std::runtime_error(attached);
      }
      unit.Commit();
    } catch (const std::exception& error) {
      // A lost unit runs again whole; any other failure keeps the fixed text
      // on the row and its cause in the log.
      if (IsTransactionConflict(error.what())) throw;
      LogQueueRowFailure(db, kTag, request_id, std::string("Error: Anexa PDF: ") + error.what());
      return "Error: Anexa PDF";
    }
    return "OK";
  });
}

std::string TProcessPayroll::PrintVoucher(const std::string& Paycheck_Master_Id) {
  TZRKUserSession& db = session();
  RemoveFiles(voucher_files_);
  try {
    TQuery paycheck("GdatasetPaychecks_Master");
    std::string opened = db.OpenDataset(paycheck, kSelectPaycheck, "", Paycheck_Master_Id, kTag);
    if (opened.starts_with("OK") && paycheck.IsEmpty()) opened = "Error: No existe el registro";
    if (opened.starts_with("OK") && Int(paycheck, "Status") < 70) opened = "Error: La nómina no ha sido aprobada";
    if (!opened.starts_with("OK")) return opened;

    TZRKServerController* controller = db.ZRKServerController();
    if (!controller) throw std::logic_error("the session has no server controller");
    TQuery rows("GdatasetPaychecks_Employee");
    statements::Open(db, rows, kSelectPrintedRows, kTag, Paycheck_Master_Id);
    TCompanyRestore restore(db);
    for (rows.First(); !rows.Eof(); rows.Next()) {
      TQuery invoice("GdatasetEInvoices");
      statements::Open(db, invoice, kSelectEmployeeCfdi, kTag, rows.AsString("Id"));
      if (invoice.IsEmpty())
        throw std::runtime_error("no stamped payroll CFDI for the employee row " + rows.AsString("Id"));
      // In the entity's folder of the temporary directory, which the start
      // after a killed run clears, under the bare id its attachment is named by.
      const fs::path folder = fs::path(controller->RequireTempDirectory()) / db.EntityId();
      fs::create_directories(folder);
      const std::string target = (folder / (db.NewId10() + ".pdf")).string();
      const std::string company = invoice.AsString("Company");
      db.SetCompanyId(company);
      TakeCompanyToken(db, company);
      const std::string reply = IServiceCFDI(db.RestClient()).CfdiGetPdfB64(invoice.AsString("Id"), false);
      const std::string b64 = TZRKRestClient::ResponseValue(reply, "value");
      if (b64.empty()) throw std::runtime_error("the PDF answer of " + invoice.AsString("Id") + " holds no value");
      // Decoding skips what is no Base64: only a PDF is a voucher.
      if (!Base64ToBytes(b64).starts_with("%PDF-"))
        throw std::runtime_error("the PDF answer of " + invoice.AsString("Id") + " holds no PDF");
      voucher_files_.push_back(target);
      Base64ToFile(b64, target);
    }
    return voucher_files_.empty() ? std::string() : voucher_files_.back();
  } catch (const std::exception& error) {
    RemoveFiles(voucher_files_);
    return "Error: " + ExceptionClassName(error) + " " + error.what();
  }
}

std::string TProcessPayroll::CreateGLJournals(const std::string& CurrentId) {
  TZRKUserSession& db = session();
  TQuery paycheck("GdatasetPaychecks_Master");
  if (db.OpenDataset(paycheck, kSelectPaycheck, "", CurrentId, kTag) != "OK" || paycheck.IsEmpty()) return "";
  const std::string company = paycheck.AsString("Company");
  int status = 9;
  std::string message;
  // The journals and the paycheck's outcome are one unit.
  TTransactionGuard unit(db);
  try {
    const int64_t current = Int(paycheck, "Status");
    TQuery script("GdatasetExecute");
    statements::Open(db, script, kSelectScript, kTag, company);
    TProcessGLCreateJournals generator;
    generator.SetZRKUserSession(&db);
    generator.JournalScriptCode = std::string(kScriptCode);
    if (current == 71 && script.IsEmpty()) {
      message = "Error: No existe el script de pólizas PayrollPaychecks de la compañía " + company;
    } else if (current == 71) {
      const std::string posted = generator.Create_Journals(CurrentId, company, false, "", false, 0);
      status = posted.starts_with("OK") ? 72 : 79;
      message = "Post Journals:" + posted;
    } else if (current == 74) {
      const std::string reversed = generator.Create_Journals(CurrentId, company, true, "", false, 0);
      status = reversed.starts_with("OK") ? 75 : 79;
      message = "Cancel Journals:" + reversed;
    }
  } catch (const std::exception& error) {
    message = std::string("Error: except ") + error.what();
  }
  // A paycheck whose end is refused keeps no journal and waits at 71 or 74.
  CommitRowEnd(db, unit, kTag, CurrentId, [&] {
    statements::Update(db, "payroll_paychecks_master", CurrentId,
                       {{"Status", Value(status)}, {"Last_Status", Value(message)}});
  });
  return "";
}

}  // namespace brulon
