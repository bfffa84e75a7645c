// Pagos 2.0 tax figures of treasury documents: the DR slots of each line
// from its related invoice, and the document's P slots and peso totals from
// its lines, by the computation the payment records use.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/numbers.h"
#include "base/value.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "treasury/payment_tax_figures.h"
#include "treasury/process_treasury.h"
#include "treasury/tax_groups.h"

namespace brulon {
namespace {

using statements::Open;

constexpr std::string_view kTagDetail = "processrtreasury.UpdateTaxesTreasurydetail";
constexpr std::string_view kTagMaster = "processSatPayments.UpdateTaxesPaymentsmaster";

constexpr std::string_view kSelectLine =
    "SELECT  [Id], [Percent_Partial_Payment], [Amount], [Treasury_Id] FROM *database*.[treasury_detail] "
    "WHERE [Id]='*currentid*' ";
constexpr std::string_view kSelectLineDocument =
    "SELECT tm.Currency_Exchange, tm.Currency_Id, tm.MonedaP, cur.Code FROM *database*.[treasury_master] tm "
    "LEFT JOIN *database*.[currencies] cur ON cur.[Id]=tm.[Currency_Id] WHERE tm.[Id]='*currentid*' ";
constexpr std::string_view kSelectInvoice =
    "SELECT Currency_Id, Currency_Exchange, Total_Amount FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*' ";
constexpr std::string_view kSelectDocument =
    "SELECT tm.[Id], tm.[Treasury_Amount], tm.[Currency_Exchange], tm.[MonedaP], cur.[Code] "
    "FROM *database*.[treasury_master] tm LEFT JOIN *database*.[currencies] cur ON cur.[Id]=tm.[Currency_Id] "
    "WHERE tm.[Id]='*currentid*' ";

constexpr std::string_view kNoInvoice = "Error: No hay cfdi relacionado";
constexpr std::string_view kLineNotFound = "Error: No se encontró el registro de sat_payments_detail";
constexpr std::string_view kDocumentNotFound = "Error: No existe el documento de tesorería ";

// The slot columns of a line (treasury_detail), per kind: the five DR
// columns, then the line's figures in the payment's currency and in pesos.
const std::vector<std::string_view> kTransferredLineSlots = {
    "SAT_TrasladoBaseDR",      "SAT_TrasladoImpuestoDR",      "SAT_TrasladoTipoFactorDR",
    "SAT_TrasladoTasaOCuotaDR", "SAT_TrasladoImporteDR",       "SAT_TrasladoTotalBaseDR",
    "SAT_TrasladoTotalImporteDR", "SAT_TrasladoTotalBaseGDR", "SAT_TrasladoTotalImporteGDR"};
const std::vector<std::string_view> kWithheldLineSlots = {
    "SAT_RetencionBaseDR",      "SAT_RetencionImpuestoDR",      "SAT_RetencionTipoFactorDR",
    "SAT_RetencionTasaOCuotaDR", "SAT_RetencionImporteDR",       "SAT_RetencionTotalBaseDR",
    "SAT_RetencionTotalImporteDR", "SAT_RetencionTotalBaseGDR", "SAT_RetencionTotalImporteGDR"};

constexpr auto Number = FieldNumber;

// Two decimals: ties to even on the binary value times 100.
double R2(double x) { return static_cast<double>(BankersRound(x * 100)) * 0.01; }

// The currency of a treasury document's payment: its MonedaP, else (nothing
// writes MonedaP yet) the code of its currency.
std::string PaymentCurrency(const TDataset& document) {
  std::string moneda = document.AsString("MonedaP");
  return moneda.empty() ? document.AsString("Code") : moneda;
}

std::runtime_error Missing(const std::string& what) { return std::runtime_error("Error: " + what); }

}  // namespace

std::string TProcessTreasury::UpdateTaxesTreasurydetail(std::string_view eInvoiceid,
                                                        std::string_view TreasuryDetailId) {
  if (eInvoiceid.empty()) return std::string(kNoInvoice);
  TZRKUserSession& db = session();
  TQuery line{"treasury_detail"};
  Open(db, line, kSelectLine, kTagDetail, TreasuryDetailId);
  if (line.IsEmpty()) return std::string(kLineNotFound);
  double share = Number(line, "Percent_Partial_Payment");
  if (share == 0) share = 1;

  // The values the figures need must be there; nothing is written without them.
  const std::string document_id = line.AsString("Treasury_Id");
  if (document_id.empty())
    throw Missing("La línea de tesorería " + std::string(TreasuryDetailId) + " no tiene documento");
  TQuery document{"treasury_master"};
  Open(db, document, kSelectLineDocument, kTagDetail, document_id);
  if (document.IsEmpty()) throw Missing("No existe el documento de tesorería " + document_id);
  if (document.AsString("Code").empty()) throw Missing("No existe la moneda del documento de tesorería " + document_id);
  if (document.FieldByName("Currency_Exchange").IsNull())
    throw Missing("El documento de tesorería " + document_id + " no tiene tipo de cambio");
  const double rate = Number(document, "Currency_Exchange");
  const std::string payment_currency = PaymentCurrency(document);

  TQuery invoice{"electronic_invoice"};
  Open(db, invoice, kSelectInvoice, kTagDetail, eInvoiceid);
  if (invoice.IsEmpty()) throw Missing("No existe el CFDI relacionado " + std::string(eInvoiceid));
  const std::string invoice_currency = invoice.AsString("Currency_Id");
  if (invoice_currency.empty()) throw Missing("El CFDI relacionado " + std::string(eInvoiceid) + " no tiene moneda");
  // What the line's payment record takes (ImpPagado, never above the
  // invoice's balance) and its equivalence, which all the document's lines
  // of its currency pair and rate share.
  const TPaidInInvoice paid =
      ReadLinePaidInInvoiceCurrency(db, kTagDetail, document_id, payment_currency, TreasuryDetailId, eInvoiceid,
                                    invoice_currency, Number(invoice, "Currency_Exchange"),
                                    invoice.FieldByName("Total_Amount"));
  if (paid.nothing_left)
    return "Error: El CFDI relacionado " + std::string(eInvoiceid) +
           " ya no tiene saldo: otros cobros aplicados lo pagaron; la línea de tesorería " +
           std::string(TreasuryDetailId) + " paga más que su saldo";
  const double equivalence = paid.equivalence;
  // A line worth more than is left to pay of its invoice (other posted
  // collections paid the rest) pays what is left: its figures take the share
  // of that ImpPagado, so that divided by the equivalence they stay within
  // the invoice's.
  const double total = Number(invoice, "Total_Amount");
  if (paid.above_balance && total > 0) share = std::min(share, paid.paid.ToDouble() / total);
  const double peso_rate = PesoRate(payment_currency, rate);

  TQuery taxes{"InvoiceTaxes"};
  Open(db, taxes, InvoiceTaxReads(), kInvoiceTaxTag, eInvoiceid);
  TInvoiceTaxes invoice_taxes;
  for (taxes.First(); !taxes.Eof(); taxes.Next()) MergeInvoiceTaxRow(invoice_taxes, taxes);
  if (!invoice_taxes.groups.FitSlots()) return std::string(kTooManyTaxGroups);
  const TTaxGroups figures = DocumentTaxFigures(invoice_taxes.groups, share);

  TFieldValues values;
  ClearSlotColumns(values, kTransferredLineSlots, kTransferredSlots);
  ClearSlotColumns(values, kWithheldLineSlots, kWithheldSlots);
  SetColumn(values, "SAT_ObjetoImpDR", figures.Empty() ? "01" : "02");
  SetColumn(values, "SAT_EquivalenciaDR", equivalence);
  SetDocumentTaxColumns(values, figures, "SAT_");
  // The line's own figures in the payment's currency and in pesos.
  auto totals = [&](const std::vector<TTaxGroup>& kind_groups, const std::string& family) {
    int slot = 0;
    for (const TTaxGroup& group : kind_groups) {
      ++slot;
      const double base = InPaymentCurrency(group.amounts[0], equivalence);
      const double importe = InPaymentCurrency(group.amounts[1], equivalence);
      SetColumn(values, SlotColumn(family + "TotalBaseDR", slot), base);
      SetColumn(values, SlotColumn(family + "TotalImporteDR", slot), importe);
      SetColumn(values, SlotColumn(family + "TotalBaseGDR", slot), base * peso_rate);
      SetColumn(values, SlotColumn(family + "TotalImporteGDR", slot), importe * peso_rate);
    }
  };
  totals(figures.Transferred(), "SAT_Traslado");
  totals(figures.Withheld(), "SAT_Retencion");
  statements::Update(db, "treasury_detail", TreasuryDetailId, values);
  return "OK";
}

std::string TProcessTreasury::UpdateTaxesTreasurymaster(std::string_view TreasuryMasterId) {
  TZRKUserSession& db = session();
  TQuery document{"treasury_master"};
  Open(db, document, kSelectDocument, kTagMaster, TreasuryMasterId);
  if (document.IsEmpty()) return std::string(kDocumentNotFound) + std::string(TreasuryMasterId);

  const TPaymentTaxFigures figures = ReadPaymentTaxFigures(db, "treasury_detail", "Treasury_Id", "SAT_", "Line",
                                                           kTagMaster, TreasuryMasterId);
  if (!figures.Groups().FitSlots()) return std::string(kTooManyTaxGroups);
  const double rate = Number(document, "Currency_Exchange");
  TFieldValues values = PaymentTaxColumns(figures, PesoRate(PaymentCurrency(document), rate), "SAT_");
  SetColumn(values, "SAT_MontoTotalPagos", R2(Number(document, "Treasury_Amount") * rate));
  statements::Update(db, "treasury_master", TreasuryMasterId, values);
  return "";
}

}  // namespace brulon
