// Item aliases from CFDI concepts and the purchase and sales lines they
// complete.
#include "cfdi/extract/item_aliases.h"

#include <exception>
#include <stdexcept>
#include <string_view>

#include "base/dataset.h"
#include "base/strings.h"
#include "cfdi/extract/complement_pattern.h"
#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/cfdi_documents.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {
namespace {

using statements::Param;

// Turns concept descriptions of stored CFDIs into alias rows, and later uses those rows to give
// purchase and sales lines their item and account. Execute_XML_Alias_bulk feeds each CFDI of a
// month to one of the Add_Alias calls, which write rows that carry no item.
// Fill_Purchases_Item_Alias looks lines up by the same shortened description, and completes them
// only where the alias leads to an existing item, so items must be assigned to aliases in between.
// Both operations take their parameters from a process row and report through Finish.
constexpr std::string_view kAliasTable = "items_code_alias";
constexpr std::string_view kMissingParameters = "Error: Faltan parámetros";

constexpr std::string_view kSelectAliasRow = "SELECT * FROM *database*.[process] WHERE [Id]='*currentid*' ";
// The upper bound is exclusive, so a CFDI stamped at the very start of the next period is not
// selected. One of the two type filters below is appended to this text.
constexpr std::string_view kSelectInvoices =
    "SELECT * FROM *database*.[electronic_invoice] WHERE [Company]='*company*' "
    "AND [DateTime]>='*rangefrom*' AND [DateTime]<'*rangeto*' AND [Status]>=70 ";
// The parentheses are required: AND binds tighter than OR, so without them the company, date and
// status conditions would apply to the first type only.
constexpr std::string_view kIssued =
    "AND ([Type_Code]='ECfdi33In' or [Type_Code]='ECfdi33Eg' or [Type_Code]='ECfdi32In' or [Type_Code]='ECfdi32Eg')";
constexpr std::string_view kReceived =
    "AND ([Type_Code]='ECfdi33InR' or [Type_Code]='ECfdi33EgR' or [Type_Code]='ECfdi32InR' or "
    "[Type_Code]='ECfdi32EgR')";
constexpr std::string_view kSelectAlias =
    "SELECT [Id], [Item_Id] FROM *database*.[items_code_alias] WHERE [Company]='*company*' "
    "AND [Alias_Description]='*description*'";

constexpr std::string_view kSelectFillRow = "SELECT * FROM *database*.[process] WHERE [id]='*currentid*' ;";
// Year and month stand unquoted because they are compared as numbers; the caller fills them from
// integers it has already parsed, never from the raw parameter text.
constexpr std::string_view kSelectLines =
    "SELECT * FROM *database*.[purchases_sales_detail] where [Purchases_Sales_Id] IN "
    "(SELECT [Id] FROM *database*.[purchases_sales_master] where [Company]='*company*' "
    "AND [status]<10 AND [Type_Code]='*typecode*' AND Year([DateTime])=*year* AND MONTH([DateTime])=*month*) ";
constexpr std::string_view kSelectItem =
    "SELECT [Id], [GL_Account_Purchases], [GL_Account_Sales] FROM *database*.[items] WHERE [Id]='*currentid*'";

// The description as an alias row holds it: cut to its column, so that a
// long description finds the row made from it on the next run.
std::string AliasDescription(std::string_view description) {
  // Writing and searching both go through this function. If only the insert cut the text, a
  // description longer than the column would never equal its stored form, and each run would add
  // another row.
  return NoNullString(complements::ColumnText(kAliasTable, "Alias_Description", description));
}

// The alias rows of the company for a description, first row current.
void OpenAlias(TZRKUserSession& session, TQuery& alias, std::string_view tag, const std::string& company,
               std::string_view description) {
  statements::Open(session, alias, kSelectAlias, tag, {},
                   {Param("company", company), Param("description", AliasDescription(description))});
}

// The concepts of one CFDI loaded into `Document`, read by `number` and
// `description`; one transaction.
template <class Document, class Concepts>
std::string AddAliases(TZRKUserSession& session, const std::string& tag, const std::string& cfdi,
                       const std::string& company, const Concepts& read) {
  // The try block spans loading, reading and writing, so a failure comes back as text and the bulk
  // loop can go on with the next CFDI. The uncommitted guard takes back the aliases this CFDI had
  // already added.
  try {
    Document document;
    document.LoadFromString(cfdi);  // another version: an empty document, no concepts
    TTransactionGuard unit(session);
    const auto conceptos = document.Datos().Get_Conceptos();
    for (int i = 0; i < conceptos.Count(); ++i) {
      const auto concepto = conceptos.Get_Concepto(i);
      std::string number, description;
      read(concepto, number, description);
      TQuery alias{tag};
      OpenAlias(session, alias, tag, company, description);
      // Two concepts "Service" numbered "A1" and "A2" give one row with "A1": the first inserts
      // it, the second finds it and is skipped. An existing alias therefore keeps its number and
      // any item assigned to it.
      if (!alias.IsEmpty()) continue;
      // Stored at once: a later concept of the same description finds it.
      statements::Insert(session, kAliasTable,
                         {{"Id", Value(session.NewId10())},
                          {"Company", Value(company)},
                          {"Alias_Number", complements::ColumnText(kAliasTable, "Alias_Number", number)},
                          {"Alias_Description", Value(AliasDescription(description))},
                          {"Contact_Legal_Entity_Id", Value("")}});
    }
    unit.Commit();
    return "OK";
  } catch (const std::exception& error) {
    return "Error:" + std::string(error.what());
  }
}

// Ends a process row; the row may be gone, which leaves nothing to mark. A
// row whose end is not written waits, and says so in the log: the next run
// finds its aliases (or its lines' items) there and ends it.
void Finish(TZRKUserSession& session, const std::string& id, const std::string& outcome) {
  const std::string ended = FinishQueueRow(session, id, outcome, TFinishOptions{false, std::nullopt});
  if (!IsOkResult(ended))
    LogQueueRowFailure(session, "TprocessItems", id, "the row's end was not written, the row waits: " + ended);
}

}  // namespace

TZRKUserSession& TprocessItems::session() const {
  // Checked here once, so the public methods can use the reference without testing the pointer
  // themselves.
  if (!FZRKUserSession) throw std::logic_error("TprocessItems: no session");
  return *FZRKUserSession;
}

std::string TprocessItems::Add_Alias_Code32(const std::string& CFDI, const std::string& Company) {
  // The 3.2 getters start in lower case and the 3.3 ones with a capital, so each version passes
  // its own lambda to the shared template.
  return AddAliases<TCfdi32>(session(), Name + " Add_Alias_Code32", CFDI, Company,
                             [](const auto& concepto, std::string& number, std::string& description) {
                               number = concepto.Get_noIdentificacion();
                               description = concepto.Get_descripcion();
                             });
}

std::string TprocessItems::Add_Alias_Code33(const std::string& CFDI, const std::string& Company) {
  return AddAliases<TCfdi33>(session(), Name + " Add_Alias_Code32", CFDI, Company,
                             [](const auto& concepto, std::string& number, std::string& description) {
                               number = concepto.Get_NoIdentificacion();
                               description = concepto.Get_Descripcion();
                             });
}

std::string TprocessItems::Execute_XML_Alias_bulk(const std::string& processid) {
  TZRKUserSession& db = session();
  const std::string tag = Name + " Execute_Bulk";
  TQuery row{tag};
  const std::string answer = db.OpenDataset(row, kSelectAliasRow, "", processid, tag);
  if (!IsOkResult(answer)) {
    Finish(db, processid, answer);
    return "";
  }
  if (row.IsEmpty()) return "";  // no row, nothing to mark
  const std::string company = row.AsString("Company");
  const int64_t year = statements::WholeNumberOrZero(row.AsString("Parameters_1"));
  const int64_t month = statements::WholeNumberOrZero(row.AsString("Parameters_2"));
  const std::string kind = row.AsString("Parameters_3");
  // Zero stands for a parameter that is no usable number, so "abc" as the month ends the row with
  // the missing-parameters text before any invoice is read.
  if (year == 0 || month == 0 || (kind != "EMI" && kind != "REC")) {
    Finish(db, processid, std::string(kMissingParameters));
    return "";
  }

  TQuery invoices{tag};
  const std::string sql = std::string(kSelectInvoices) + std::string(kind == "EMI" ? kIssued : kReceived);
  // The range parameters come first and the company is added to the same list, because the one
  // statement needs all three.
  TSqlParams month_params = statements::DateRangeParams(year, month);
  month_params.push_back(Param("company", company));
  const std::string selected = db.OpenDataset(invoices, sql, "", "", tag, month_params);
  if (!IsOkResult(selected)) {
    Finish(db, processid, selected);
    return "";
  }
  // A failing CFDI does not stop the run; every failure is told.
  TResultTexts outcome;
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    const std::string xml = invoices.AsString("XML");
    const std::string version = CfdiXmlVersion(xml);
    // The older versions go through the 3.2 document and everything else through the 3.3 one. A
    // text its document cannot load yields no concepts and thus "OK", not a failure.
    if (version == "2.0" || version == "2.2" || version == "3.0" || version == "3.2")
      outcome.Add(Add_Alias_Code32(xml, company));
    else
      outcome.Add(Add_Alias_Code33(xml, company));
  }
  // The row is ended once, after the last CFDI, with the collected outcome. Aliases committed for
  // earlier CFDIs stay even when a later one failed.
  Finish(db, processid, outcome.Text());
  return "";
}

// Lines are updated one at a time without a surrounding transaction. After a failure the lines
// already completed keep their item, and a later run passes over them because Item_Id is no longer
// empty.
std::string TprocessItems::Fill_Purchases_Item_Alias(const std::string& processId) {
  TZRKUserSession& db = session();
  const std::string tag = Name + " Fill_Purchases_Item_Alias";
  TQuery row{tag};
  const std::string answer = db.OpenDataset(row, kSelectFillRow, "", processId, tag);
  if (!IsOkResult(answer)) {
    Finish(db, processId, answer);
    return "";
  }
  if (row.IsEmpty()) return "";  // "Error: No existe registro": no row to mark
  const std::string company = row.AsString("Company");
  const int64_t year = statements::WholeNumberOrZero(row.AsString("Parameters_1"));
  const int64_t month = statements::WholeNumberOrZero(row.AsString("Parameters_2"));
  const std::string kind = row.AsString("Parameters_3");
  if (year == 0 || month == 0 || (kind != "PI" && kind != "SI")) {
    Finish(db, processId, std::string(kMissingParameters));
    return "";
  }
  std::string outcome = "OK";
  try {
    TQuery lines{tag};
    statements::Open(db, lines, kSelectLines, tag, {},
                     {Param("company", company), Param("typecode", kind), Param("year", std::to_string(year)),
                      Param("month", std::to_string(month))});
    // The column name in the items table follows the kind, "PI" for purchases and "SI" for sales;
    // the check above has already excluded other values.
    const std::string account = kind == "PI" ? "GL_Account_Purchases" : "GL_Account_Sales";
    for (lines.First(); !lines.Eof(); lines.Next()) {
      if (!lines.AsString("Item_Id").empty()) continue;
      TQuery alias{tag};
      // A line without an alias is left as it is and is no error, so it can be completed by a
      // later run once the alias exists.
      OpenAlias(db, alias, tag, company, lines.AsString("Description"));
      if (alias.IsEmpty()) continue;
      TQuery item{tag};
      statements::Open(db, item, kSelectItem, tag, alias.AsString("Item_Id"));
      // Covers an alias without a matching item as well as an ambiguous result: the line is
      // changed only when exactly one item answers.
      if (item.RecordCount() != 1) continue;
      // Item and account go in one statement, so a line never holds the new item with its old
      // account.
      statements::Update(db, "purchases_sales_detail", lines.AsString("Id"),
                         {{"Item_Id", Value(item.AsString("Id"))}, {"Auxiliary_Account_Id", item.FieldByName(account)}});
    }
  } catch (const std::exception& error) {
    // The error text replaces "OK" and ends the loop, but control still reaches Finish, so the
    // process row is told the reason.
    outcome = "Error: " + std::string(error.what());
  }
  Finish(db, processId, outcome);
  return "";
}

}  // namespace brulon
