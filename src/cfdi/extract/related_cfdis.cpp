// The related CFDIs of stored 3.3 invoices (credit notes to the invoices
// they correct, substitutes to the cancelled ones) copied into
// electronic_invoice_cfdis_relacionados, per invoice and as a monthly batch.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/extract/complement_pattern.h"
#include "cfdi/extract/process_cfdis.h"
#include "cfdi/model/cfdi_documents.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {
namespace {

using statements::Param;

constexpr std::string_view kRelatedTable = "electronic_invoice_cfdis_relacionados";
constexpr std::string_view kBatchTag = "TProcessCFDIs.CFDIs_Update_ComplementoPago_Bulk";
constexpr std::string_view kMissingParameters =
    "Error: Debe indicar el Tipo de complemento (IN/EG/PA/INR/EGR/PAR), año y mes a procesar)";
constexpr std::string_view kBadKind = "Error: El tipo debe ser IN/EG/PA/INR/EGR/PAR";

constexpr std::string_view kSelectInvoice =
    "SELECT [Id], [Company], [XML] FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*' ";
constexpr std::string_view kDeleteRelated =
    "DELETE FROM *database*.[electronic_invoice_cfdis_relacionados] "
    "WHERE [Electronic_Invoice_Id]='*eiid*' AND [Company]='*company*'";
constexpr std::string_view kMarkMonth =
    "UPDATE *database*.[electronic_invoice] SET [Status_Process]=50 WHERE [Company]='*company*' "
    "AND [Type_Code]='*typecode*' AND [DateTime]>='*rangefrom*' AND [DateTime]<'*rangeto*'";
constexpr std::string_view kSelectMarked =
    "SELECT [Id] FROM *database*.[electronic_invoice] WHERE [Company]='*company*' AND [Status_Process]=50";
// Every row the batch selected carries 50 and the company; nothing else on
// the entity's thread sets 50 meanwhile.
constexpr std::string_view kClearSelected =
    "UPDATE *database*.[electronic_invoice] SET [Status_Process]=0 WHERE [Company]='*company*' "
    "AND [Status_Process]=50";
// When the selection itself failed: the batch's own marks.
constexpr std::string_view kClearMonth =
    "UPDATE *database*.[electronic_invoice] SET [Status_Process]=0 WHERE [Company]='*company*' "
    "AND [Type_Code]='*typecode*' AND [DateTime]>='*rangefrom*' AND [DateTime]<'*rangeto*' "
    "AND [Status_Process]=50";

struct TRelatedKind {
  std::string_view kind, type_code;
};
constexpr TRelatedKind kKinds[] = {{"IN", "ECfdi33In"},   {"EG", "ECfdi33Eg"},   {"PA", "ECfdi33Pa"},
                                   {"INR", "ECfdi33InR"}, {"EGR", "ECfdi33EgR"}, {"PAR", "ECfdi33PaR"}};

std::string_view TypeCodeOf(std::string_view kind) {
  for (const TRelatedKind& k : kKinds)
    if (k.kind == kind) return k.type_code;
  return {};
}

std::string ErrorText(const std::exception& error) { return "Error:" + std::string(error.what()); }

}  // namespace

std::string TProcessCFDIs::CFDIs_Update_CFDIs_Relacionados(const std::string& AId) {
  TZRKUserSession& db = session();
  const std::string tag = Name + " CFDIs_Update_ComplementoPago";
  try {
    TQuery invoice{tag};
    statements::Open(db, invoice, kSelectInvoice, tag, AId);
    if (invoice.IsEmpty()) return "Error: Id " + AId + " no encontrado en la tabla electronic_invoice";
    const std::string company = invoice.AsString("Company");

    // Any version is read as 3.3: another one gives an empty document, so
    // the invoice is left without rows.
    TCfdi33 document;
    document.LoadFromString(invoice.AsString("XML"));
    const auto related = document.Datos().Get_CfdiRelacionados();
    TTableRows rows(kRelatedTable, {"Id", "TipoRelacion", "UUID", "Electronic_Invoice_Id", "Company"});
    for (int i = 0; i < related.Count(); ++i) {
      std::vector<Value>& row = rows.Append();
      row = {Value(db.NewId10()), Value(related.Get_TipoRelacion()), Value(related.Get_CfdiRelacionado(i).Get_UUID()),
             Value(AId), Value(company)};
    }

    TTransactionGuard unit(db);
    statements::Exec(db, kDeleteRelated, {Param("eiid", AId), Param("company", company)});
    complements::InsertRows(db, rows);
    unit.Commit();
    return "OK";
  } catch (const std::exception& error) {
    return ErrorText(error);
  }
}

std::string TProcessCFDIs::CFDIs_Update_Relacionados_Bulk(const std::string& vid) {
  TZRKUserSession& db = session();
  TQuery process{std::string(kBatchTag)};
  std::string company, type_code, year, month;
  try {
    if (!statements::ReadProcessRow(db, process, vid, kBatchTag)) return std::string(kMissingParameters);
    const std::string kind = UpperCase(process.AsString("Parameters_1"));
    const std::optional<int64_t> y = ParseInteger(Trim(process.AsString("Parameters_2")));
    const std::optional<int64_t> m = ParseInteger(Trim(process.AsString("Parameters_3")));
    // A year or month that is no number cannot select a month either.
    if (kind.empty() || !y || !m) return std::string(kMissingParameters);
    type_code = TypeCodeOf(kind);
    if (type_code.empty()) return std::string(kBadKind);
    company = process.AsString("Company");
    year = std::to_string(*y);
    month = std::to_string(*m);
  } catch (const std::exception& error) {
    return ErrorText(error);
  }

  // The month as a range of DateTime, which the index of company and time serves.
  TSqlParams month_params = statements::DateRangeParams(statements::WholeNumberOrZero(year),
                                                        statements::WholeNumberOrZero(month));
  month_params.push_back(Param("company", company));
  month_params.push_back(Param("typecode", type_code));
  TResultTexts outcome;
  bool selected = false;
  try {
    statements::Exec(db, kMarkMonth, month_params);
    TQuery marked{std::string(kBatchTag)};
    statements::Open(db, marked, kSelectMarked, kBatchTag, {}, {Param("company", company)});
    selected = true;
    // A failing invoice is told and the batch goes on with the next one.
    for (marked.First(); !marked.Eof(); marked.Next()) outcome.Add(CFDIs_Update_CFDIs_Relacionados(marked.AsString("Id")));
  } catch (const std::exception& error) {
    outcome.Add(ErrorText(error));
  }
  try {
    if (selected)
      statements::Exec(db, kClearSelected, {Param("company", company)});
    else
      statements::Exec(db, kClearMonth, month_params);
  } catch (const std::exception& error) {
    outcome.Add(ErrorText(error));
  }
  return outcome.Text();
}

}  // namespace brulon
