#include "addons/zimzam/addon_Zimzam_processUtilities.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "addons/frame/addon_frame.h"
#include "addons/zimzam/smb/zimzam_settings.h"
#include "addons/zimzam/smb/zimzam_smb_commands.h"
#include "addons/zimzam/zimzam_smb.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "base/regional_format.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/company_token.h"
#include "db/database_away.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "net/api_services.h"
#include "net/rest_client.h"

namespace brulon {

namespace {

constexpr std::string_view kBulkTag = "Taddon_Zimzam_processUtilities ";
constexpr std::string_view kCopyTag = "Taddon_Zimzam_processUtilities.CreateSO_To_SI";
constexpr std::string_view kFixTag = "Taddon_Zimzam_processUtilities FixSIGeneralCustomer";
constexpr std::string_view kValidateTag = "Taddon_Zimzam_processUtilities ValidateSO";

constexpr std::string_view kSelectPending =
    "SELECT * FROM *database*.[process] WHERE [Process_Type]='Addons' AND [Parameters_0]='*keyword*' AND "
    "[Status]=10";
// The same with the rows its command left partly done (zimzam::kRowPartlyDone).
constexpr std::string_view kSelectPendingOrPartlyDone =
    "SELECT * FROM *database*.[process] WHERE [Process_Type]='Addons' AND [Parameters_0]='*keyword*' AND "
    "([Status]=10 OR ([Status]=11 AND [Last_Status_Info] IN ('*partly_done*','*partly_done_later*')))";
// The orders of every company of the database: the index of Type_Code,
// xx_Create_SI and Status reads only those waiting.
constexpr std::string_view kSelectOrdersToInvoice =
    "SELECT * FROM *database*.[purchases_sales_master] WHERE [Type_Code]='SO' and [xx_Create_SI]=10 AND "
    "[Status]=70";

// Empty for a command that is not built.
using TCommand = std::function<std::string(const std::string&)>;

// One work list of the dispatcher's queue rows.
struct TQueueStep {
  std::string_view keyword;
  TCommand command;
  bool keeps_whole_text = false;  // a success keeps the command's text, not just "OK"
  bool stamps_delivery = false;   // Delivery_DateTime := now, success or failure
  // The command ends the row in the unit of its work; otherwise the
  // dispatcher ends it in one unit with the command's work, but for a command
  // that leaves its row partly done (`partly_done`), which ends it apart.
  bool ends_its_row = false;
  // Not empty: the text of the command's rows at 11, taken too (the command
  // does what is left of them).
  std::string_view partly_done = {};
  // Works on what the SMB uploads load: a row waits while an upload of its
  // company is still pending.
  bool waits_for_uploads = false;
  // A later text of the command's rows at 11, taken too.
  std::string_view partly_done_later = {};
};

// An upload of the company still pending (its end refused, or queued after
// this cycle's uploads ran): what it loads is input of the month's rows.
constexpr std::string_view kSelectPendingUpload =
    "SELECT [Id] FROM *database*.[process] WHERE [Process_Type]='Addons' AND [Parameters_0] IN "
    "('UploadSMBPayments','UploadFinanceWallet') AND [Status]=10 AND [Company]='*company*' LIMIT 1";

// Names the commands that are not built once for the life of the server:
// their rows stay pending until they are.
void LogCommandsNotBuilt(const std::vector<std::string>& names) {
  static std::atomic<bool> logged{false};
  if (names.empty() || logged.exchange(true)) return;
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  WriteLog("Taddon_Zimzam_processUtilities: commands not built yet, their rows stay pending: " + list);
}

// Writes the row's end for the command's answer; answers the write's result.
std::string EndQueueRow(TZRKUserSession& db, const TQueueStep& step, const std::string& id, const std::string& result) {
  const zimzam::TRowOutcome outcome = zimzam::QueueRowOutcome(result, step.keeps_whole_text);
  TFinishOptions options;
  options.record_delivery_time = step.stamps_delivery;
  return FinishQueueRowWithStatus(db, id, outcome.status, outcome.message, options);
}

void CloseQueueRow(TZRKUserSession& db, const TQueueStep& step, const std::string& id, const std::string& result) {
  const std::string written = EndQueueRow(db, step, id, result);
  if (!IsOkResult(written)) throw std::runtime_error(written);
}

// The answer of a command that threw: the row ends with it.
std::string Interrupted(const TQueueStep& step, const std::string& id, const std::exception& e) {
  WriteLog("Taddon_Zimzam_processUtilities " + std::string(step.keyword) + " " + id + ": " + e.what(), "Err");
  return addons::InterruptedAnswer("", e.what());
}

void SetCreateSI(TZRKUserSession& db, const std::string& order_id, int value) {
  statements::Update(db, "purchases_sales_master", order_id, {{"xx_Create_SI", Value(value)}});
}

// The values of the current row of `source` that a new row of `table` takes
// over: every column of the table that `fixed` does not set and whose value
// is not Null, then the fixed values.
TFieldValues CopiedRow(const TDataset& source, std::string_view table, const TFieldValues& fixed) {
  const TSchemaTable* schema = FindSchemaTable(TSchemaDatabase::Company, table);
  if (schema == nullptr) throw std::invalid_argument("No schema table " + std::string(table));
  TFieldValues values = fixed;
  for (size_t i = 0; i < source.FieldCount(); ++i) {
    const std::string& name = source.Field(i).name;
    if (FindSchemaColumn(*schema, name) == nullptr) continue;
    bool set = false;
    for (const auto& [column, value] : fixed) set = set || SameText(column, name);
    if (set || source.FieldByIndex(i).IsNull()) continue;
    values.emplace_back(name, source.FieldByIndex(i));
  }
  return values;
}

}  // namespace

zimzam::TRowOutcome zimzam::QueueRowOutcome(std::string_view result, bool keeps_whole_text) {
  if (!IsOkResult(result)) return {QueueStatus::Error, std::string(result)};
  return {QueueStatus::Done, keeps_whole_text ? std::string(result) : std::string("OK")};
}

std::string Taddon_Zimzam_processUtilities::Execute_Bulk() {
  TZRKUserSession& db = session();
  auto member = [this](std::string (Taddon_Zimzam_processUtilities::*command)(const std::string&)) {
    return TCommand([this, command](const std::string& id) { return (this->*command)(id); });
  };
  auto smb = [&db](std::string_view keyword) {
    const zimzam::TSmbCommand command = zimzam::SmbCommand(keyword);
    if (command == nullptr) return TCommand();
    return TCommand([&db, command](const std::string& id) { return command(db, id); });
  };
  const std::vector<TQueueStep> before_orders = {
      {"CreateSO", member(&Taddon_Zimzam_processUtilities::CreateSI), false, false, true,
       zimzam::kOrdersAwaitRecalculation, false, zimzam::kOrdersRecalculated},
  };
  const std::vector<TQueueStep> after_orders = {
      {"LinkRefunds", member(&Taddon_Zimzam_processUtilities::LinkRefunds), false, false, true},
      {"FixSIGeneralCustomer", member(&Taddon_Zimzam_processUtilities::FixSIGeneralCustomer)},
      {"UploadSMBPayments", smb("UploadSMBPayments"), false, false, true},
      {"UploadFinanceWallet", smb("UploadFinanceWallet"), false, false, true},
      {"UpdateSMB", smb("UpdateSMB")},
      {"LinkSMBPaymentSO", smb("LinkSMBPaymentSO"), false, false, false, {}, true},
      {"CreateSMBPaymentsTrCo", smb("CreateSMBPaymentsTrCo"), true, false, false, {}, true},
      {"CreateSMBCommissionsPI", smb("CreateSMBCommissionsPI"), true, false, false, zimzam::kInvoiceSentForApproval,
       true},
      {"OPEN-SMB", smb("OPEN-SMB"), false, true, false, {}, true},
  };

  std::vector<std::string> not_built_names;
  auto run_queue = [&](const TQueueStep& step) {
    if (!step.command) {
      not_built_names.emplace_back(step.keyword);
      return;
    }
    TQuery pending{"process"};
    statements::Open(db, pending, step.partly_done.empty() ? kSelectPending : kSelectPendingOrPartlyDone, kBulkTag, {},
                     {statements::Param("keyword", step.keyword), statements::Param("partly_done", step.partly_done),
                      statements::Param("partly_done_later",
                                        step.partly_done_later.empty() ? step.partly_done : step.partly_done_later)});
    for (pending.First(); !pending.Eof(); pending.Next()) {
      const std::string id = pending.AsString("Id");
      if (step.waits_for_uploads) {
        TQuery upload{"process"};
        statements::Open(db, upload, kSelectPendingUpload, kBulkTag, {},
                         {statements::Param("company", pending.AsString("Company"))});
        if (!upload.IsEmpty()) {
          WriteLog("Taddon_Zimzam_processUtilities " + std::string(step.keyword) + " " + id +
                   ": waits for the upload " + upload.AsString("Id") + " of its company");
          continue;
        }
      }
      if (!step.ends_its_row && step.partly_done.empty()) {
        // The command writes the database alone: its work and the row's end
        // are one unit, so a row whose end cannot be written keeps nothing
        // and waits, and the next cycle does its work once. A command that
        // throws keeps nothing of its own either.
        WorkQueueRow(
            db, id, std::string(kBulkTag) + std::string(step.keyword),
            [&]() -> std::string {
              TTransactionGuard work(db);
              try {
                const std::string result = step.command(id);
                work.Commit();
                return result;
              } catch (const std::exception& e) {
                if (IsTransactionConflict(e.what())) throw;
                return Interrupted(step, id, e);
              }
            },
            [&](const std::string& result) { return EndQueueRow(db, step, id, result); });
        continue;
      }
      std::string result;
      bool ended = step.ends_its_row;
      try {
        result = step.command(id);
      } catch (const std::exception& e) {
        result = Interrupted(step, id, e);
        // An exception means the command did not end its row.
        ended = false;
      }
      if (ended) continue;
      // A row that cannot be ended waits for the next cycle; the rows after
      // it and the next lists still run.
      try {
        CloseQueueRow(db, step, id, result);
      } catch (const std::exception& e) {
        LogQueueRowFailure(db, std::string(kBulkTag) + std::string(step.keyword), id,
                           "the row's end was not written: " + std::string(e.what()) + " (outcome: " + result + ")");
      }
    }
  };

  for (const TQueueStep& step : before_orders) run_queue(step);

  // The sales orders posted since the import marked them.
  TQuery orders{"purchases_sales_master"};
  statements::Open(db, orders, kSelectOrdersToInvoice, kBulkTag);
  for (orders.First(); !orders.Eof(); orders.Next()) {
    const std::string id = orders.AsString("Id");
    try {
      // An order whose copy failed with the database away keeps its mark.
      const std::string answer = CreateSO_To_SI(id);
      if (RowWaitsAfter(db, kCopyTag, id, answer)) continue;
      SetCreateSI(db, id, IsOkResult(answer) ? QueueStatus::Done : QueueStatus::Error);
    } catch (const zimzam::EZimzamApproval& e) {
      WriteLog("Taddon_Zimzam_processUtilities CreateSO_To_SI " + id + ": " + e.what(), "Err");
    } catch (const std::exception& e) {
      WriteLog("Taddon_Zimzam_processUtilities CreateSO_To_SI " + id + ": " + e.what(), "Err");
      if (RowWaitsAfter(db, kCopyTag, id, e.what())) continue;
      try {
        SetCreateSI(db, id, QueueStatus::Error);
      } catch (const std::exception& second) {
        // The order is tried again next cycle, which finds its invoice.
        LogQueueRowFailure(db, kCopyTag, id, "its mark was not written: " + std::string(second.what()));
      }
    }
  }

  for (const TQueueStep& step : after_orders) run_queue(step);
  LogCommandsNotBuilt(not_built_names);
  return {};
}

std::string Taddon_Zimzam_processUtilities::FixSIGeneralCustomer(const std::string& id) {
  TZRKUserSession& db = session();
  TQuery row{"process"};
  if (!statements::ReadProcessRow(db, row, id, kFixTag)) return "Error: No existe el registro " + id;
  const std::string company = row.AsString("Company");
  const std::string day_text = row.AsString("Parameters_1");
  std::optional<TDateTime> day;
  try {
    day = ReadRegionalDate(Trim(day_text), addons::AddonRegionalFormat(db, zimzam::kSection));
  } catch (const addons::EAddonSetting& e) {
    return e.what();
  }
  if (!day) return "Error: Parámetro 1 no es una fecha: " + day_text;
  const std::string zip = db.ParametersDatabaseReadAsIs(zimzam::kSection, zimzam::kGeneralPublicZipCode,
                                                        zimzam::kDefaultGeneralPublicZipCode);
  const TSqlParams params = {statements::Param("row_company", company),
                             statements::Param("day", Value::DateTime(DateOf(*day)).AsText()),
                             statements::Param("zip", zip)};
  constexpr std::string_view kFailed =
      "[Company]='*row_company*' AND [Type_Code]='SI' AND [Status]=9 AND [DateTime]>='*day*' AND "
      "[DateTime]<DATE_ADD('*day*', INTERVAL 1 DAY)";
  try {
    TTransactionGuard unit(db);
    // The contacts first: they are found through the invoices still at 9.
    statements::Exec(db,
                     "UPDATE *database*.[contacts_legal_entities] SET [Tax_Id]='XAXX010101000', "
                     "[SAT_UsoCFDI_Id]='S01', [SAT_RegimenFiscal_Id]='616', [email]='', [Zip_Code]='*zip*' "
                     "WHERE [Company]='*row_company*' AND [Id] IN (SELECT [Customer_Supplier_Contact_Legal_Entity_Id] "
                     "FROM *database*.[purchases_sales_master] WHERE " + std::string(kFailed) + ")",
                     params);
    statements::Exec(db,
                     "UPDATE *database*.[purchases_sales_master] SET [Status]=10, [email]='', [SAT_UsoCFDI_Id]='S01' "
                     "WHERE " + std::string(kFailed),
                     params);
    unit.Commit();
  } catch (const std::runtime_error& e) {
    return addons::InterruptedAnswer("", e.what());
  }
  return "OK";
}

std::string Taddon_Zimzam_processUtilities::CreateSO_To_SI(const std::string& id) {
  TZRKUserSession& db = session();
  TQuery order{"purchases_sales_master"};
  statements::Open(db, order, "SELECT * FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'", kCopyTag,
                   id);
  if (order.IsEmpty()) return "Error: No existe la orden " + id;
  const std::string company = order.AsString("Company");

  // An invoice stored by an earlier run whose approval failed is the one.
  TQuery stored{"purchases_sales_master"};
  statements::Open(db, stored,
                   "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Purchases_Order_Id]='*currentid*' "
                   "AND [Type_Code]='SI' AND [Company]='*row_company*' ORDER BY [Id]",
                   kCopyTag, id, {statements::Param("row_company", company)});
  std::string invoice_id;
  if (!stored.IsEmpty()) {
    invoice_id = stored.AsString("Id");
  } else {
    invoice_id = db.NewId10();
    TQuery lines{"purchases_sales_detail"};
    statements::Open(db, lines,
                     "SELECT * FROM *database*.[purchases_sales_detail] WHERE [Purchases_Sales_Id]='*currentid*' "
                     "ORDER BY [Line], [Id]",
                     ":Clone Record", id);
    TTransactionGuard unit(db);
    const int64_t number = TakeNextNumber(db, "next_numbers", "Sales_Invoice", company);
    statements::Insert(db, "purchases_sales_master",
                       CopiedRow(order, "purchases_sales_master",
                                 {{"Type_Code", Value("SI")},
                                  {"Number", Value(number)},
                                  {"DateTime", Value::DateTime(Now())},
                                  {"SAT_Exportacion_Id", Value("01")},
                                  {"Purchases_Order_Id", Value(id)},
                                  {"Status", Value(0)},
                                  {"xx_Create_SI", Value(0)},
                                  // The import's mark of the order is no part of its invoice.
                                  {"User_Field6", Value()},
                                  {"Company", Value(company)},
                                  {"Id", Value(invoice_id)}}));
    for (lines.First(); !lines.Eof(); lines.Next())
      statements::Insert(db, "purchases_sales_detail",
                         CopiedRow(lines, "purchases_sales_detail",
                                   {{"Purchases_Sales_Id", Value(invoice_id)},
                                    {"Company", Value(lines.AsString("Company"))},
                                    {"Id", Value(db.NewId10())}}));
    unit.Commit();
  }

  try {
    TakeCompanyToken(db, company);
    IServicePS(db.RestClient()).DocumentApprove(invoice_id);
  } catch (const std::exception& e) {
    throw zimzam::EZimzamApproval("DocumentApprove " + invoice_id + ": " + e.what());
  }
  return "OK";
}

std::string Taddon_Zimzam_processUtilities::ValidateSO(const std::string& id) {
  TZRKUserSession& db = session();
  TQuery order{"purchases_sales_master"};
  statements::Open(db, order,
                   "SELECT [Customer_Supplier_Contact_Legal_Entity_Id], [Id] FROM *database*.[purchases_sales_master] "
                   "WHERE [Id]='*currentid*'",
                   kValidateTag, id);
  const std::string contact_id = order.IsEmpty() ? std::string() : order.AsString("Customer_Supplier_Contact_Legal_Entity_Id");
  TQuery contact{"contacts_legal_entities"};
  if (!contact_id.empty())
    statements::Open(db, contact, "SELECT * FROM *database*.[contacts_legal_entities] WHERE [Id]='*currentid*'",
                     kValidateTag, contact_id);
  if (contact_id.empty() || contact.IsEmpty()) return "Error: El contacto no existe.";
  static constexpr std::pair<std::string_view, std::string_view> kAddress[] = {
      {"Street", "Falta indicar la calle. "},         {"Place", "Falta indicar la ciudad. "},
      {"External_Number", "Falta indicar el No. Exterior. "}, {"State", "Falta indicar el Estado. "},
      {"Country", "Falta indicar el País. "},         {"Zip_Code", "Falta indicar el Código Postal. "},
  };
  std::string missing;
  for (const auto& [column, message] : kAddress)
    if (contact.AsString(column).empty()) missing += message;
  return missing.empty() ? "OK" : "Error: " + missing;
}

}  // namespace brulon
