// Sales invoice posting and the hand-off to the electronic invoice.
#include "documents/sales_invoices.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/ini_files.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "base/value.h"
#include "db/entity_lists.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/next_number.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {

namespace {

using statements::Param;
namespace S = DocumentStatus;

constexpr std::string_view kTag = "TProcessSalesInvoices";
constexpr std::string_view kTagDraft = "processSalesInvoices";

constexpr std::string_view kSelectPending =
    "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE ([Status] IN (*currentid*)) AND "
    "([Type_Code] IN ('SI','SC')) ORDER BY [Number] LIMIT 100";
// A cancellation request is copied once: once the invoice's first electronic
// invoice carries 15, the invoice no longer takes a place in the batch, and
// one without an electronic invoice waits without taking one either.
constexpr std::string_view kSelectCancellations =
    "SELECT m.[Id] FROM *database*.[purchases_sales_master] m WHERE (m.[Status] IN ('15')) AND "
    "(m.[Type_Code] IN ('SI','SC')) AND IFNULL((SELECT IFNULL(e.[Status], 0) FROM *database*.[electronic_invoice] e "
    "WHERE e.[Source_Id] = m.[Id] AND e.[Company] = m.[Company] ORDER BY e.[Id] LIMIT 1), 15) <> 15 "
    "ORDER BY m.[Number] LIMIT 100";
constexpr std::string_view kSelectStatus =
    "SELECT `Status`,`Company`,`Id` FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectInvoiceDrafts =
    "SELECT `Source_Id`,`Status`,`Company`,`Id` FROM *database*.[electronic_invoice] WHERE "
    "[Source_Id]='*currentid*' and [Company]='*doccompany*' ORDER BY [Id]";
constexpr std::string_view kSelectSerieByName =
    "SELECT [Id] FROM *database*.[series] WHERE [Serie]='*serieid*' and [Company]='*currentid*' ORDER BY [Id]";
constexpr std::string_view kSelectSerie = "SELECT [Serie] FROM *database*.[series] WHERE [Id]='*serieid*'";
constexpr std::string_view kSelectProject = "SELECT [Id] from *database*.[projects] where [id]='*currentid*' ";
constexpr std::string_view kSelectDraft =
    "SELECT [Id], [Status] FROM *database*.[electronic_invoice] WHERE [Company]='*companyid*' and "
    "[Unique_Id]='*currentid*'";

constexpr std::string_view kCreateInvoice = "Create E Invoice:";
// The text an invoice handed to the emission keeps until the emission writes
// its outcome on it.
constexpr std::string_view kHandedOver = "Create E Invoice:OK";
constexpr std::string_view kSelectLastStatus =
    "SELECT [Last_Status] FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";
constexpr int64_t kStampFailed = 9;
constexpr std::string_view kNoSerie = "Error: El documento no tiene serie de facturación aisgnada";
constexpr std::string_view kDraftFailed = "Error: Post electronic_invoice";
constexpr std::string_view kManualSerie = "#manual";
constexpr std::string_view kSourceType = "SIIn1";

}  // namespace

std::string_view ElectronicInvoiceTypeOf(std::string_view type_code, TCfdiIniVersion version) {
  const bool v40 = version == TCfdiIniVersion::Cfdi40;
  if (type_code == "SI") return v40 ? "ECfdi40In" : "ECfdi33In";
  if (type_code == "SC") return v40 ? "ECfdi40Eg" : "ECfdi33Eg";
  if (type_code == "ST") return v40 ? "ECfdi40Tr" : "ECfdi33Tr";
  return {};
}

TCfdiIniVersion TProcessSalesInvoices::ConfiguredVersion() const {
  return session().ParametersDatabaseRead("processSalesInvoices", "CfdiVersion", "3.3") == "4.0"
             ? TCfdiIniVersion::Cfdi40
             : TCfdiIniVersion::Cfdi33;
}

std::string TProcessSalesInvoices::Execute_Bulk() {
  // Without an INI builder an invoice cannot become an electronic invoice:
  // it waits, and stamped invoices are posted meanwhile.
  const bool can_build = static_cast<bool>(SalesInvoiceIniBuilder(ConfiguredVersion()));
  const std::string statuses = can_build ? "'10','11','12','13','14','16','74'" : "'11','12','13','16','74'";
  TResultTexts results;
  TQuery pending("dsPending");
  statements::Open(session(), pending, kSelectPending, kTag, statuses);
  for (pending.First(); !pending.Eof(); pending.Next()) {
    const std::string id = pending.AsString("Id");
    results.Add(PostOneOfBatch(kTag, id, [&] { return Execute(id); }));
  }

  TQuery cancellations("dsCancel");
  statements::Open(session(), cancellations, kSelectCancellations, kTag);
  for (cancellations.First(); !cancellations.Eof(); cancellations.Next()) {
    const std::string id = cancellations.AsString("Id");
    results.Add(PostOneOfBatch(kTag, id, [&] { return CopyStatusToElectronicInvoice(id); }));
  }
  return results.Text();
}

std::string TProcessSalesInvoices::Execute(const std::string& CurrentId) {
  TQuery document("datasetPS");
  if (!ReadDocument(document, CurrentId, kTag)) return "OK";
  int state = S::Error;
  std::string message;
  const int status = static_cast<int>(NoNullNumber(document.FieldByName("Status")).AsInteger());
  const bool invoice = status == S::New || status == S::InvoiceNoWait;
  const TCfdiIniVersion version = ConfiguredVersion();
  if (invoice && !SalesInvoiceIniBuilder(version)) return "OK";  // waits for the builder
  bool treasury = status == S::Stamped || status == S::TreasuryOnlyInvoice || status == S::PostAgain;
  std::unique_ptr<TTransactionGuard> unit = OutcomeUnit();
  size_t treasury_at = std::string::npos;
  const std::string script = document.AsString("Type_Code") == "SC" ? "SalesCredits" : "SalesInvoices";
  bool journals_without_script = false;
  try {
    const std::string company = document.AsString("Company");
    bool journals = status == S::Stamped || status == S::JournalsOnly || status == S::PostAgain;
    const bool reversal = status == S::ReverseInvoice;

    const int scripts = CountScripts(script, company);
    if (scripts == 0) {
      journals_without_script = journals;
      journals = false;
    }

    if (invoice) {
      std::string answer = version == TCfdiIniVersion::Cfdi40 ? CreateElectronicInvoice40(CurrentId)
                                                              : CreateElectronicInvoice33(CurrentId);
      if (!IsStepOk(answer)) {
        state = S::Error;
        message = std::string(kCreateInvoice) + answer;
      } else {
        state = status == S::InvoiceNoWait ? S::Posted : S::New;
        if (session().ParametersEntityRead("PurchasesSales", "ValidateProjectStatus", "false") == "true")
          answer = CloseProject(document);
        message = std::string(kCreateInvoice) + answer;
      }
    }
    if (journals) {
      std::string answer = PostJournals(script, CurrentId, company, false);
      if (IsStepOk(answer)) {
        state = S::Posted;
      } else {
        state = status == S::JournalsOnly ? S::JournalRequestFailed : S::Error;
        treasury = false;
      }
      message = "Post Journals:" + answer;
    }
    if (reversal) {
      // Reversed by the script only when exactly one names the journals.
      if (scripts == 1) {
        std::string answer = PostJournals(script, CurrentId, company, true);
        state = IsStepOk(answer) ? S::Reversed : S::Error;
        message = "Cancel Journals:" + answer;
      } else {
        state = S::Reversed;
        message = "Cancel Journals:";
      }
    }
    if (treasury) {
      std::string answer = CreateTreasury("TrCo", CurrentId, document);
      state = IsStepOk(answer) ? S::PostedWithTreasury : S::Error;
      treasury_at = message.size();
      message += " Create Treasury:" + answer;
    }
  } catch (const std::exception& error) {
    message = std::string("Error: except ") + error.what();
  }
  if (message.starts_with("Error")) state = S::Error;
  CommitOutcome(*unit, CurrentId, state, message, treasury_at, S::TreasuryOnlyInvoice);
  if (state == S::Error && message.empty())
    return EndedWithoutText(status, document, script, journals_without_script);
  return state == S::Error ? message : "OK";
}

std::string TProcessSalesInvoices::CloseProject(const TDataset& document) {
  TQuery project("dsProject");
  std::string answer =
      session().OpenDataset(project, kSelectProject, "", document.AsString("Project_Id"), "TProcessSalesInvoices.Execute");
  if (IsOkResult(answer) && project.RecordCount() == 1)
    statements::Update(session(), "projects", project.AsString("Id"),
                       {{"Status_Project", Value(session().ParametersEntityRead("Projects", "StatusCloseId", ""))}});
  return answer;
}

std::string TProcessSalesInvoices::CopyStatusToElectronicInvoice(const std::string& CurrentId) {
  TQuery document("datasetPS");
  if (session().OpenDataset(document, kSelectStatus, "", CurrentId, kTag) != "OK" || document.IsEmpty()) return "OK";
  TQuery drafts("dsEInvoice");
  statements::Open(session(), drafts, kSelectInvoiceDrafts, kTag, CurrentId,
                   {Param("doccompany", document.AsString("Company"))});
  if (drafts.IsEmpty()) return "OK";
  statements::Update(session(), "electronic_invoice", drafts.AsString("Id"),
                     {{"Status", NoNullNumber(document.FieldByName("Status"))}});
  return "OK";
}

std::string TProcessSalesInvoices::CreateElectronicInvoice33(const std::string& CurrentId) {
  return CreateElectronicInvoice(CurrentId, TCfdiIniVersion::Cfdi33);
}

std::string TProcessSalesInvoices::CreateElectronicInvoice40(const std::string& CurrentId) {
  return CreateElectronicInvoice(CurrentId, TCfdiIniVersion::Cfdi40);
}

std::string TProcessSalesInvoices::CreateElectronicInvoice(const std::string& id, TCfdiIniVersion version) {
  TZRKUserSession& db = session();
  TQuery document("datasetPS");
  if (!ReadDocument(document, id, kTagDraft)) return "Error: purchases_sales_master not found " + id;
  const std::string company = document.AsString("Company");
  const std::string type = document.AsString("Type_Code");
  std::string serie_id = document.AsString("Serie_Id");

  bool manual_serie = false;
  if (version == TCfdiIniVersion::Cfdi40) {
    const std::string serie_default = db.ParametersDatabaseRead("processSalesInvoices", "SerieDefault", "");
    manual_serie = serie_default == kManualSerie;
    if (!serie_default.empty() && serie_id.empty()) {
      TQuery serie("dsSerie");
      statements::Open(db, serie, kSelectSerieByName, "TServiceCFDI.Cfdi40CreateIniB64", company,
                       {Param("serieid", serie_default)});
      if (!serie.IsEmpty()) {
        serie_id = serie.AsString("Id");
        statements::Update(db, "purchases_sales_master", id, {{"Serie_Id", Value(serie_id)}});
      }
    }
  }
  if (!serie_id.empty() && document.AsString("Serie_Folio").empty()) {
    // The folio stays given even when a later step fails.
    TTransactionGuard unit(db);
    // Another company's series never numbers this invoice.
    if (const std::optional<int64_t> folio = TakeRowNumber(db, "series", "Next_Number", serie_id, company)) {
      TQuery serie("dsSerie");
      statements::Open(db, serie, kSelectSerie, "TServiceCFDI.Cfdi33CreateIniB64", "", {Param("serieid", serie_id)});
      statements::Update(db, "purchases_sales_master", id,
                         {{"Serie", serie.FieldByName("Serie")}, {"Serie_Folio", Value(std::to_string(*folio))}});
    }
    unit.Commit();
  }

  const TSalesInvoiceIniBuilder builder = SalesInvoiceIniBuilder(version);
  if (!builder) throw std::runtime_error("the CFDI INI builder is not built");
  std::string ini_text = Base64ToString(builder(db.ZRKDatabase(), id));
  ini_text = RewriteMailSubject(type, ini_text);
  if (Trim(ini_text).empty()) return "";
  if (version == TCfdiIniVersion::Cfdi40 && manual_serie && serie_id.empty()) return std::string(kNoSerie);

  const std::string unique_id = type + FormatGeneral(NoNullNumber(document.FieldByName("Number")).AsFloat());
  return PostElectronicInvoice(unique_id, ini_text, company, id, std::string(ElectronicInvoiceTypeOf(type, version)));
}

std::string TProcessSalesInvoices::RewriteMailSubject(const std::string& type_code, const std::string& ini_text) {
  const std::string& entity = session().EntityId();
  const bool listed = (type_code == "SI" && EntityInServerList(session(), kMailSubjectSIKey)) ||
                      EntityInServerList(session(), kMailSubjectPSKey);
  if (!listed) return ini_text;
  if (const TIniTextRewrite rewrite = MailSubjectRewriteSI()) return rewrite(ini_text);
  if (!rewrite_not_built_logged_) {
    rewrite_not_built_logged_ = true;
    WriteLog("TProcessSalesInvoices: " + std::string(kMailSubjectRewriteSIName) +
             " is not built; the INI text of entity " + entity + " goes unchanged");
  }
  return ini_text;
}

// A draft the PAC refused (9) while its invoice still says it was handed
// over: the emission's write of the failure on the invoice did not happen,
// and its next pass writes it from the draft. Rewriting the draft now would
// stamp the same invoice again and send a second alert; an invoice a user
// queues again after a failure carries the failure's text instead.
bool TProcessSalesInvoices::FailureNotYetOnDocument(const std::string& SourceId) {
  TQuery document("dsLastStatus");
  statements::Open(session(), document, kSelectLastStatus, kTagDraft, SourceId);
  return !document.IsEmpty() && document.AsString("Last_Status") == kHandedOver;
}

std::string TProcessSalesInvoices::PostElectronicInvoice(std::string UniqueId, const std::string& IniText,
                                                         const std::string& Company, const std::string& SourceId,
                                                         const std::string& TypeCode) {
  try {
    TZRKUserSession& db = session();
    if (UniqueId.empty()) UniqueId = db.NewId10();
    TQuery draft("dsElectronicInvoice");
    const std::string selected =
        db.OpenDataset(draft, kSelectDraft, "", UniqueId, kTagDraft, {Param("companyid", Company)});
    if (selected != "OK") return std::string(kDraftFailed);
    TFieldValues values = {{"Type_Code", Value(TypeCode)},    {"Source_Text", Value(IniText)},
                           {"Source_Type", Value(kSourceType)}, {"Last_Status", Value(selected)},
                           {"Source_Id", Value(SourceId)},    {"Status", Value(10)}};
    if (draft.IsEmpty()) {
      values.insert(values.begin(), {{"Id", Value(db.NewId10())}, {"Unique_Id", Value(UniqueId)},
                                     {"Company", Value(Company)}});
      statements::Insert(db, "electronic_invoice", values);
    } else if (const int64_t status = NoNullNumber(draft.FieldByName("Status")).AsInteger();
               status < 10 && !(status == kStampFailed && FailureNotYetOnDocument(SourceId))) {
      // Waiting, stamped or cancelled rows are never rewritten.
      statements::Update(db, "electronic_invoice", draft.AsString("Id"), values);
    }
    return "OK";
  } catch (...) {
    return std::string(kDraftFailed);
  }
}

}  // namespace brulon
