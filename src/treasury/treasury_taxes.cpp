// Pagos 2.0 tax figures of treasury documents: the DR slots of each line
// from its related invoice, and the document's P slots and peso totals from
// its lines.
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/numbers.h"
#include "base/value.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "treasury/process_treasury.h"
#include "treasury/tax_groups.h"

namespace brulon {
namespace {

using statements::Open;

constexpr std::string_view kTagDetail = "processrtreasury.UpdateTaxesTreasurydetail";
constexpr std::string_view kTagMaster = "processSatPayments.UpdateTaxesPaymentsmaster";

constexpr std::string_view kSelectLine =
    "SELECT  [Id], [Percent_Partial_Payment], [Treasury_Id] FROM *database*.[treasury_detail] "
    "WHERE [Id]='*currentid*' ";
constexpr std::string_view kSelectLineDocument =
    "SELECT tm.Currency_Exchange, tm.Currency_Id, tm.MonedaP, cur.Code FROM *database*.[treasury_master] tm "
    "LEFT JOIN *database*.[currencies] cur ON cur.[Id]=tm.[Currency_Id] WHERE tm.[Id]='*currentid*' ";
constexpr std::string_view kSelectInvoice =
    "SELECT Currency_Id FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*' ";
constexpr std::string_view kSelectDocument =
    "SELECT  [Id], [Treasury_Amount], [Currency_Exchange] FROM *database*.[treasury_master] WHERE [Id]='*currentid*' ";

// The slots of the document's lines, summed by the database per slot.
constexpr std::string_view kLineSlotsTransferred =
    "SELECT 'Traslado' AS Tipo, {r} AS Slot_Read, SAT_TrasladoImpuestoDR{n} AS Impuesto, "
    "SAT_TrasladoTasaOCuotaDR{n} AS Porcentaje, SAT_TrasladoTipoFactorDR{n} AS TipoFactor, "
    "SUM(SAT_TrasladoTotalImporteDR{n}) AS TotalImporte, SUM(SAT_TrasladoTotalBaseDR{n}) AS TotalBase, "
    "SUM(SAT_TrasladoTotalImporteGDR{n}) AS TotalImporteG, SUM(SAT_TrasladoTotalBaseGDR{n}) AS TotalBaseG "
    "FROM *database*.[treasury_detail] WHERE [Treasury_Id]='*currentid*' "
    "GROUP BY SAT_TrasladoImpuestoDR{n}, SAT_TrasladoTasaOCuotaDR{n}, SAT_TrasladoTipoFactorDR{n}";
constexpr std::string_view kLineSlotsWithheld =
    "SELECT 'Retenido', {r}, SAT_RetencionImpuestoDR{n}, NULL, NULL, SUM(SAT_RetencionTotalImporteDR{n}), NULL, "
    "SUM(SAT_RetencionTotalImporteGDR{n}), NULL "
    "FROM *database*.[treasury_detail] WHERE [Treasury_Id]='*currentid*' GROUP BY SAT_RetencionImpuestoDR{n}";

constexpr std::string_view kNoInvoice = "Error: No hay cfdi relacionado";
constexpr std::string_view kLineNotFound = "Error: No se encontró el registro de sat_payments_detail";
constexpr std::string_view kDocumentNotFound = "Error: No existe el documento de tesorería ";

constexpr std::string_view kLocalCurrency = "MXN";

// The nine slot columns of a line (treasury_detail), per kind.
const std::vector<std::string_view> kTransferredLineSlots = {
    "SAT_TrasladoBaseDR",      "SAT_TrasladoImpuestoDR",      "SAT_TrasladoTipoFactorDR",
    "SAT_TrasladoTasaOCuotaDR", "SAT_TrasladoImporteDR",       "SAT_TrasladoTotalBaseDR",
    "SAT_TrasladoTotalImporteDR", "SAT_TrasladoTotalBaseGDR", "SAT_TrasladoTotalImporteGDR"};
const std::vector<std::string_view> kWithheldLineSlots = {
    "SAT_RetencionBaseDR",      "SAT_RetencionImpuestoDR",      "SAT_RetencionTipoFactorDR",
    "SAT_RetencionTasaOCuotaDR", "SAT_RetencionImporteDR",       "SAT_RetencionTotalBaseDR",
    "SAT_RetencionTotalImporteDR", "SAT_RetencionTotalBaseGDR", "SAT_RetencionTotalImporteGDR"};

// The six sums of a line's group (TTaxGroup::amounts), in slot column order.
enum LineSum : size_t { kBase, kImporte, kTotalBaseP, kTotalImporteP, kTotalBaseG, kTotalImporteG };
// The four sums of a document's group.
enum DocumentSum : size_t { kDocBase, kDocImporte, kDocBaseG, kDocImporteG };

constexpr auto Number = FieldNumber;

// Two decimals: ties to even on the binary value times 100.
double R2(double x) { return static_cast<double>(BankersRound(x * 100)) * 0.01; }

// How a line's amounts reach the payment and the local currency.
enum class CurrencyCase {
  A,  // payment and invoice in local currency
  B,  // payment and invoice in the same foreign currency
  C,  // different currencies: the invoice's amounts converted by the payment's rate
};

CurrencyCase CaseOf(const std::string& payment_currency, const std::string& invoice_currency) {
  if (payment_currency != invoice_currency) return CurrencyCase::C;
  return payment_currency == kLocalCurrency ? CurrencyCase::A : CurrencyCase::B;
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
  const std::string code = document.AsString("Code");
  if (code.empty()) throw Missing("No existe la moneda del documento de tesorería " + document_id);
  if (document.FieldByName("Currency_Exchange").IsNull())
    throw Missing("El documento de tesorería " + document_id + " no tiene tipo de cambio");
  const double rate = Number(document, "Currency_Exchange");
  // Nothing writes MonedaP yet: an empty one is the document's currency.
  std::string payment_currency = document.AsString("MonedaP");
  if (payment_currency.empty()) payment_currency = code;

  TQuery invoice{"electronic_invoice"};
  Open(db, invoice, kSelectInvoice, kTagDetail, eInvoiceid);
  if (invoice.IsEmpty()) throw Missing("No existe el CFDI relacionado " + std::string(eInvoiceid));
  const std::string invoice_currency = invoice.AsString("Currency_Id");
  if (invoice_currency.empty()) throw Missing("El CFDI relacionado " + std::string(eInvoiceid) + " no tiene moneda");
  const CurrencyCase currency_case = CaseOf(payment_currency, invoice_currency);

  TQuery taxes{"InvoiceTaxes"};
  Open(db, taxes, InvoiceTaxReads(), kInvoiceTaxTag, eInvoiceid);
  TTaxGroups groups;
  for (taxes.First(); !taxes.Eof(); taxes.Next()) {
    const std::string impuesto = taxes.AsString("Impuesto");
    if (impuesto.empty()) continue;
    const double b = Number(taxes, "Base"), i = Number(taxes, "Importe");
    TTaxGroup& group = groups.Merge(TaxKindOf(taxes.AsString("Tipo")), impuesto, Number(taxes, "Porcentaje"),
                                    taxes.AsString("TipoFactor"));
    // A further row of a group adds its own prorated figures to the group's;
    // the first row of a group is the same rule from zero.
    std::array<double, 6> add{};
    switch (currency_case) {
      case CurrencyCase::A:
        add = {R2(b * share), R2(i * share), R2(b * share), R2(i * share), R2(b * share), R2(i * share)};
        break;
      case CurrencyCase::B:
        add = {R2(b * share),        R2(i * share),       R2(b * share),
               R2(i * share),        R2(b * share * rate), R2(i * share * rate)};
        break;
      case CurrencyCase::C:
        add = {R2(b * share * rate), R2(i * share * rate), R2(b * share),
               R2(i * share),        R2(b * share),        R2(i * share)};
        break;
    }
    for (size_t k = 0; k < add.size(); ++k) group.amounts[k] += add[k];
  }
  if (!groups.FitSlots()) return std::string(kTooManyTaxGroups);

  TFieldValues values;
  ClearSlotColumns(values, kTransferredLineSlots, kTransferredSlots);
  ClearSlotColumns(values, kWithheldLineSlots, kWithheldSlots);
  SetColumn(values, "SAT_ObjetoImpDR", groups.Empty() ? "01" : "02");
  auto write = [&](const std::vector<TTaxGroup>& kind_groups, const std::vector<std::string_view>& families) {
    int slot = 0;
    for (const TTaxGroup& group : kind_groups) {
      ++slot;
      const Value columns[] = {group.amounts[kBase],         group.impuesto,
                               group.tipo_factor,            group.porcentaje,
                               group.amounts[kImporte],      group.amounts[kTotalBaseP],
                               group.amounts[kTotalImporteP], group.amounts[kTotalBaseG],
                               group.amounts[kTotalImporteG]};
      size_t k = 0;
      for (std::string_view family : families) SetColumn(values, SlotColumn(family, slot), columns[k++]);
    }
  };
  write(groups.Transferred(), kTransferredLineSlots);
  write(groups.Withheld(), kWithheldLineSlots);
  statements::Update(db, "treasury_detail", TreasuryDetailId, values);
  return "OK";
}

std::string TProcessTreasury::UpdateTaxesTreasurymaster(std::string_view TreasuryMasterId) {
  TZRKUserSession& db = session();
  TQuery document{"treasury_master"};
  Open(db, document, kSelectDocument, kTagMaster, TreasuryMasterId);
  if (document.IsEmpty()) return std::string(kDocumentNotFound) + std::string(TreasuryMasterId);

  static const std::string sql = SlotReads(kLineSlotsTransferred, kLineSlotsWithheld, kSlotReadsOrder);
  TQuery slots{"LineSlots"};
  Open(db, slots, sql, kTagMaster, TreasuryMasterId);
  TTaxGroups groups;
  for (slots.First(); !slots.Eof(); slots.Next()) {
    const std::string impuesto = slots.AsString("Impuesto");
    if (impuesto.empty()) continue;
    const TTaxKind kind = TaxKindOf(slots.AsString("Tipo"));
    TTaxGroup& group = groups.Merge(kind, impuesto, Number(slots, "Porcentaje"), slots.AsString("TipoFactor"),
                                    kind == TTaxKind::Traslado);
    group.amounts[kDocImporte] += Number(slots, "TotalImporte");
    group.amounts[kDocImporteG] += Number(slots, "TotalImporteG");
    if (kind == TTaxKind::Traslado) {
      group.amounts[kDocBase] += Number(slots, "TotalBase");
      group.amounts[kDocBaseG] += Number(slots, "TotalBaseG");
    }
  }
  if (!groups.FitSlots()) return std::string(kTooManyTaxGroups);

  TFieldValues values;
  for (std::string_view total :
       {"SAT_TotalTrasladosBaseIVA16", "SAT_TotalTrasladosImpuestoIVA16", "SAT_TotalTrasladosBaseIVA8",
        "SAT_TotalTrasladosImpuestoIVA8", "SAT_TotalTrasladosBaseIVA0", "SAT_TotalTrasladosImpuestoIVA0",
        "SAT_TotalRetencionesIVA", "SAT_TotalRetencionesISR", "SAT_TotalRetencionesIEPS"})
    SetColumn(values, total, Value());
  ClearSlotColumns(values, {"SAT_TrasladoBaseP", "SAT_TrasladoImpuestoP", "SAT_TrasladoTipoFactorP",
                            "SAT_TrasladoTasaOCuotaP", "SAT_TrasladoImporteP"},
                   kTransferredSlots);
  ClearSlotColumns(values, {"SAT_RetencionImpuestoP", "SAT_RetencionImporteP"}, kWithheldSlots);

  double base16 = 0, tax16 = 0, base8 = 0, tax8 = 0, base0 = 0, tax0 = 0;
  double withheld_iva = 0, withheld_isr = 0, withheld_ieps = 0;
  int slot = 0;
  for (const TTaxGroup& group : groups.Transferred()) {
    ++slot;
    SetColumn(values, SlotColumn("SAT_TrasladoBaseP", slot), group.amounts[kDocBase]);
    SetColumn(values, SlotColumn("SAT_TrasladoImpuestoP", slot), group.impuesto);
    SetColumn(values, SlotColumn("SAT_TrasladoTipoFactorP", slot), group.tipo_factor);
    SetColumn(values, SlotColumn("SAT_TrasladoTasaOCuotaP", slot), group.porcentaje);
    SetColumn(values, SlotColumn("SAT_TrasladoImporteP", slot), group.amounts[kDocImporte]);
    if (group.impuesto != "002") continue;
    // An exempt IVA has no rate and counts as 0 %.
    const double base = group.amounts[kDocBaseG], tax = group.amounts[kDocImporteG];
    if (group.porcentaje == 0.16) {
      base16 += base;
      tax16 += tax;
    } else if (group.porcentaje == 0.08) {
      base8 += base;
      tax8 += tax;
    } else if (group.porcentaje == 0) {
      base0 += base;
      tax0 += tax;
    }
  }
  slot = 0;
  for (const TTaxGroup& group : groups.Withheld()) {
    ++slot;
    SetColumn(values, SlotColumn("SAT_RetencionImpuestoP", slot), group.impuesto);
    SetColumn(values, SlotColumn("SAT_RetencionImporteP", slot), group.amounts[kDocImporte]);
    if (group.impuesto == "001") withheld_isr += group.amounts[kDocImporteG];
    if (group.impuesto == "002") withheld_iva += group.amounts[kDocImporteG];
    if (group.impuesto == "003") withheld_ieps += group.amounts[kDocImporteG];
  }
  // A rate's pair only when its base is not 0; a withheld total only when not 0.
  auto total = [&](std::string_view column, double value, std::string_view tax_column = {}, double tax = 0) {
    SetTotalWhenNotZero(values, column, value, tax_column, tax);
  };
  total("SAT_TotalTrasladosBaseIVA16", base16, "SAT_TotalTrasladosImpuestoIVA16", tax16);
  total("SAT_TotalTrasladosBaseIVA8", base8, "SAT_TotalTrasladosImpuestoIVA8", tax8);
  total("SAT_TotalTrasladosBaseIVA0", base0, "SAT_TotalTrasladosImpuestoIVA0", tax0);
  total("SAT_TotalRetencionesIVA", withheld_iva);
  total("SAT_TotalRetencionesISR", withheld_isr);
  total("SAT_TotalRetencionesIEPS", withheld_ieps);
  SetColumn(values, "SAT_MontoTotalPagos",
            R2(Number(document, "Treasury_Amount") * Number(document, "Currency_Exchange")));
  statements::Update(db, "treasury_master", TreasuryMasterId, values);
  return "";
}

}  // namespace brulon
