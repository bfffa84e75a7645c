// Pagos 2.0 tax figures of payment records: the DR slots of each paid
// invoice, the P slots of the payment and its peso totals.
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/value.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "treasury/payment_tax_figures.h"
#include "treasury/sat_payments.h"
#include "treasury/tax_groups.h"

namespace brulon {
namespace {

using statements::Open;

constexpr std::string_view kTagDetail = kInvoiceTaxTag;
constexpr std::string_view kTagMaster = "processSatPayments.UpdateTaxesPaymentsmaster";

constexpr std::string_view kSelectDetail =
    "SELECT [Id], [ImpPagado] FROM *database*.[sat_payments_detail] WHERE [Id]='*currentid*' ";
// Read with the payment's figures, in one statement.
constexpr std::string_view kMasterColumns = "m.[Id] AS Payment_Id, m.[Monto], m.[MonedaP], m.[TipoCambioP]";

constexpr std::string_view kDetailNotFound = "Error: No se encontró el registro de sat_payments_detail";
constexpr std::string_view kMasterNotFound = "Error: No se encontró el registro de sat_payments_master";

constexpr auto Number = FieldNumber;

}  // namespace

void MergeInvoiceTaxRow(TInvoiceTaxes& taxes, const TDataset& row) {
  // Assigned rather than added, since the read repeats the invoice's total on each of its rows.
  taxes.total_amount = Number(row, "Total_Amount");
  const std::string impuesto = row.AsString("Impuesto");
  if (impuesto.empty()) return;
  // The database groups by slot position, so one tax can arrive in several rows: code 002 at 0.16
  // with 1000 and 160 from position 1 and 500 and 80 from position 2 ends as one group of 1500 and
  // 240.
  TTaxGroup& group = taxes.groups.Merge(TaxKindOf(row.AsString("Tipo")), impuesto, Number(row, "Porcentaje"),
                                        row.AsString("TipoFactor"));
  // Index 0 holds the base and index 1 the amount; readers of these groups must use the same
  // places.
  group.amounts[0] += Number(row, "Base");
  group.amounts[1] += Number(row, "Importe");
}

TInvoiceTaxesById ReadInvoiceTaxes(TZRKUserSession& db, const std::vector<std::string>& ids) {
  TInvoiceTaxesById taxes;
  // Entering the ids first drops duplicates and gives an invoice without tax rows its empty entry.
  for (const std::string& id : ids) taxes.try_emplace(id);
  // Without ids the IN list would have nothing to hold, so no statement is sent.
  if (taxes.empty()) return taxes;
  std::vector<std::string> listed;
  for (const auto& [id, none] : taxes) listed.push_back(id);
  TQuery rows{"InvoiceTaxes"};
  Open(db, rows, InvoiceTaxReadsOfList(), kInvoiceTaxTag, "",
       {statements::Param("invoices", statements::QuotedList(listed.begin(), listed.end()))});
  for (rows.First(); !rows.Eof(); rows.Next()) MergeInvoiceTaxRow(taxes[rows.AsString("Invoice_Id")], rows);
  return taxes;
}

// Returned by value, so each caller fills its own copy and the shared list stays all Null.
TFieldValues ClearedPaymentDetailTaxColumns() {
  // The same columns for every line of every record: made once.
  static const TFieldValues cleared = [] {
    TFieldValues values;
    ClearSlotColumns(values, {"TrasladoBaseDR", "TrasladoImpuestoDR", "TrasladoTipoFactorDR", "TrasladoTasaOCuotaDR",
                              "TrasladoImporteDR"},
                     kTransferredSlots);
    ClearSlotColumns(values, {"RetencionBaseDR", "RetencionImpuestoDR", "RetencionTipoFactorDR",
                              "RetencionTasaOCuotaDR", "RetencionImporteDR"},
                     kWithheldSlots);
    SetColumn(values, "ObjetoImpDR", Value());
    return values;
  }();
  return cleared;
}

TFieldValues PaymentDetailTaxColumns(const TInvoiceTaxes& taxes, double paid, std::string_view eInvoiceid,
                                     std::string_view PaymentsDetailId) {
  const TTaxGroups& groups = taxes.groups;
  if (!groups.FitSlots()) throw std::runtime_error(std::string(kTooManyTaxGroups));
  // The paid share; an invoice without taxes needs none.
  double share = 0;
  // The reads leave out positions without a tax code, so an invoice without taxes gives no rows
  // and its total stays 0. Testing the groups first keeps it from ending in the error below.
  if (!groups.Empty()) {
    if (taxes.total_amount == 0)
      throw std::runtime_error("Error: El CFDI " + std::string(eInvoiceid) +
                               " tiene total 0; no se puede prorratear el pago de sat_payments_detail " +
                               std::string(PaymentsDetailId));
    // Paying 580 of an invoice of 1160 gives a share of 0.5.
    share = paid / taxes.total_amount;
  }

  // Starting from the full cleared list makes the update write Null to slots without a group, so
  // figures of an earlier run do not stay behind.
  TFieldValues values = ClearedPaymentDetailTaxColumns();
  SetColumn(values, "ObjetoImpDR", groups.Empty() ? "01" : "02");
  SetDocumentTaxColumns(values, DocumentTaxFigures(groups, share), "");
  return values;
}

// Recomputes one payment line from its paid amount and the taxes of the invoice it pays. A missing
// line comes back as an error text, while too many groups or a zero total throw, so callers must
// handle both.
std::string TprocessSatPayments::UpdateTaxesPaymentsdetail(std::string_view eInvoiceid,
                                                           std::string_view PaymentsDetailId) {
  TZRKUserSession& db = session();
  TQuery detail{"sat_payments_detail"};
  Open(db, detail, kSelectDetail, kTagDetail, PaymentsDetailId);
  if (detail.IsEmpty()) return std::string(kDetailNotFound);
  TQuery rows{"InvoiceTaxes"};
  Open(db, rows, InvoiceTaxReads(), kTagDetail, eInvoiceid);
  TInvoiceTaxes taxes;
  for (rows.First(); !rows.Eof(); rows.Next()) MergeInvoiceTaxRow(taxes, rows);
  // The columns are computed before Update runs, so an exception here leaves the line as it was.
  statements::Update(db, "sat_payments_detail", PaymentsDetailId,
                     PaymentDetailTaxColumns(taxes, Number(detail, "ImpPagado"), eInvoiceid, PaymentsDetailId));
  return "OK";
}

// Takes the payment row and its tax figures from one call and writes the slot columns and totals
// in a single update. A missing record returns an error text; too many groups throw.
std::string TprocessSatPayments::UpdateTaxesPaymentsmaster(std::string_view PaymentsMasterId) {
  TZRKUserSession& db = session();
  TQuery master{"sat_payments_master"};
  const TPaymentTaxFigures figures =
      ReadPaymentWithTaxFigures(db, master, "sat_payments_master", kMasterColumns, "sat_payments_detail",
                                "sat_payment_id", "", "Linea", kTagMaster, PaymentsMasterId);
  if (master.IsEmpty()) return std::string(kMasterNotFound);
  // Stands before the update, so a payment with four transferred groups keeps its stored columns.
  if (!figures.Groups().FitSlots()) throw std::runtime_error(std::string(kTooManyTaxGroups));

  const std::string moneda = master.AsString("MonedaP");
  const double monto = Number(master, "Monto");
  const double tipo_cambio = Number(master, "TipoCambioP");
  // Pesos per unit of the payment's currency; a missing rate counts 1.
  const double rate = tipo_cambio == 0 ? 1 : tipo_cambio;
  TFieldValues values = PaymentTaxColumns(figures, rate, "");
  SetColumn(values, "MontoTotalPagos", moneda == "MXN" ? monto : monto * tipo_cambio);
  statements::Update(db, "sat_payments_master", PaymentsMasterId, values);
  return "OK";
}

}  // namespace brulon
