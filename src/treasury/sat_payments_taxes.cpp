// Pagos 2.0 tax figures of payment records: the DR slots of each paid
// invoice, the P slots of the payment and its peso totals.
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/value.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "treasury/sat_payments.h"
#include "treasury/tax_groups.h"
#include "words/amount_words.h"

namespace brulon {
namespace {

using statements::Open;

constexpr std::string_view kTagDetail = kInvoiceTaxTag;
constexpr std::string_view kTagMaster = "processSatPayments.UpdateTaxesPaymentsmaster";

constexpr std::string_view kSelectDetail =
    "SELECT [Id], [ImpPagado] FROM *database*.[sat_payments_detail] WHERE [Id]='*currentid*' ";
constexpr std::string_view kSelectMaster =
    "SELECT [Id], [Monto], [MonedaP], [TipoCambioP] FROM *database*.[sat_payments_master] WHERE [Id]='*currentid*' ";


// The payment's DR figures, one read per slot, grouped by the lines'
// equivalence so that each group is turned into the payment's currency.
constexpr std::string_view kPaymentTaxTransferred =
    "SELECT 'Traslado' AS Tipo, {r} AS Slot_Read, EquivalenciaDR, TrasladoImpuestoDR{n} AS Impuesto, "
    "TrasladoTasaOCuotaDR{n} AS Porcentaje, TrasladoTipoFactorDR{n} AS TipoFactor, "
    "SUM(TrasladoImporteDR{n}) AS Importe, SUM(TrasladoBaseDR{n}) AS Base, MIN(Linea) AS Linea "
    "FROM *database*.[sat_payments_detail] WHERE [sat_payment_id]='*currentid*' "
    "GROUP BY EquivalenciaDR, TrasladoImpuestoDR{n}, TrasladoTasaOCuotaDR{n}, TrasladoTipoFactorDR{n}";
constexpr std::string_view kPaymentTaxWithheld =
    "SELECT 'Retenido', {r}, EquivalenciaDR, RetencionImpuestoDR{n}, MAX(RetencionTasaOCuotaDR{n}), "
    "MAX(RetencionTipoFactorDR{n}), SUM(RetencionImporteDR{n}), SUM(RetencionBaseDR{n}), MIN(Linea) "
    "FROM *database*.[sat_payments_detail] WHERE [sat_payment_id]='*currentid*' "
    "GROUP BY EquivalenciaDR, RetencionImpuestoDR{n}";

constexpr std::string_view kDetailNotFound = "Error: No se encontró el registro de sat_payments_detail";
constexpr std::string_view kMasterNotFound = "Error: No se encontró el registro de sat_payments_master";

// Sums of a group (TTaxGroup::amounts).
constexpr size_t kBase = 0;
constexpr size_t kImporte = 1;

constexpr auto Number = FieldNumber;

}  // namespace

void MergeInvoiceTaxRow(TInvoiceTaxes& taxes, const TDataset& row) {
  taxes.total_amount = Number(row, "Total_Amount");
  const std::string impuesto = row.AsString("Impuesto");
  if (impuesto.empty()) return;
  TTaxGroup& group = taxes.groups.Merge(TaxKindOf(row.AsString("Tipo")), impuesto, Number(row, "Porcentaje"),
                                        row.AsString("TipoFactor"));
  group.amounts[kBase] += Number(row, "Base");
  group.amounts[kImporte] += Number(row, "Importe");
}

TFieldValues ClearedPaymentDetailTaxColumns() {
  TFieldValues values;
  ClearSlotColumns(values, {"TrasladoBaseDR", "TrasladoImpuestoDR", "TrasladoTipoFactorDR", "TrasladoTasaOCuotaDR",
                            "TrasladoImporteDR"},
                   kTransferredSlots);
  ClearSlotColumns(values, {"RetencionBaseDR", "RetencionImpuestoDR", "RetencionTipoFactorDR",
                            "RetencionTasaOCuotaDR", "RetencionImporteDR"},
                   kWithheldSlots);
  SetColumn(values, "ObjetoImpDR", Value());
  return values;
}

TFieldValues PaymentDetailTaxColumns(const TInvoiceTaxes& taxes, double paid, std::string_view eInvoiceid,
                                     std::string_view PaymentsDetailId) {
  const TTaxGroups& groups = taxes.groups;
  if (!groups.FitSlots()) throw std::runtime_error(std::string(kTooManyTaxGroups));
  // The paid share; an invoice without taxes needs none.
  double share = 0;
  if (!groups.Empty()) {
    if (taxes.total_amount == 0)
      throw std::runtime_error("Error: El CFDI " + std::string(eInvoiceid) +
                               " tiene total 0; no se puede prorratear el pago de sat_payments_detail " +
                               std::string(PaymentsDetailId));
    share = paid / taxes.total_amount;
  }

  TFieldValues values = ClearedPaymentDetailTaxColumns();
  SetColumn(values, "ObjetoImpDR", groups.Empty() ? "01" : "02");
  // The DR amounts come from base, share and rate, not from the invoice's own
  // tax amounts; the columns' scale rounds them.
  auto write = [&](const std::vector<TTaxGroup>& kind_groups, std::string_view prefix) {
    int slot = 0;
    for (const TTaxGroup& group : kind_groups) {
      ++slot;
      const std::string p(prefix);
      const double base = group.amounts[kBase] * share;
      SetColumn(values, SlotColumn(p + "BaseDR", slot), base);
      SetColumn(values, SlotColumn(p + "ImpuestoDR", slot), group.impuesto);
      SetColumn(values, SlotColumn(p + "TipoFactorDR", slot), group.tipo_factor);
      SetColumn(values, SlotColumn(p + "TasaOCuotaDR", slot), group.porcentaje);
      SetColumn(values, SlotColumn(p + "ImporteDR", slot), base * group.porcentaje);
    }
  };
  write(groups.Transferred(), "Traslado");
  write(groups.Withheld(), "Retencion");
  return values;
}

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
  statements::Update(db, "sat_payments_detail", PaymentsDetailId,
                     PaymentDetailTaxColumns(taxes, Number(detail, "ImpPagado"), eInvoiceid, PaymentsDetailId));
  return "OK";
}

std::string TprocessSatPayments::UpdateTaxesPaymentsmaster(std::string_view PaymentsMasterId) {
  TZRKUserSession& db = session();
  TQuery master{"sat_payments_master"};
  Open(db, master, kSelectMaster, kTagMaster, PaymentsMasterId);
  if (master.IsEmpty()) return std::string(kMasterNotFound);

  static const std::string sql = SlotReads(kPaymentTaxTransferred, kPaymentTaxWithheld, kSlotReadsOrder);
  TQuery figures{"PaymentTaxes"};
  Open(db, figures, sql, kTagMaster, PaymentsMasterId);
  TTaxGroups groups;
  for (figures.First(); !figures.Eof(); figures.Next()) {
    const double base = Number(figures, "Base");
    if (base == 0) continue;
    const double equivalence = Number(figures, "EquivalenciaDR");
    if (equivalence == 0)
      throw std::runtime_error("Error: EquivalenciaDR 0 en la línea " + figures.AsString("Linea") +
                               " de sat_payments_detail del pago " + std::string(PaymentsMasterId));
    const TTaxKind kind = TaxKindOf(figures.AsString("Tipo"));
    TTaxGroup& group = groups.Merge(kind, figures.AsString("Impuesto"), Number(figures, "Porcentaje"),
                                    figures.AsString("TipoFactor"), kind == TTaxKind::Traslado);
    // Invoice currency into the payment's, group by group, cut to 6 places.
    group.amounts[kBase] += RoundBcd(base / equivalence, 6);
    group.amounts[kImporte] += RoundBcd(Number(figures, "Importe") / equivalence, 6);
    group.porcentaje = Number(figures, "Porcentaje");
    group.tipo_factor = figures.AsString("TipoFactor");
  }
  if (!groups.FitSlots()) throw std::runtime_error(std::string(kTooManyTaxGroups));

  const std::string moneda = master.AsString("MonedaP");
  const double monto = Number(master, "Monto");
  const double tipo_cambio = Number(master, "TipoCambioP");
  const double rate = tipo_cambio == 0 ? 1 : tipo_cambio;  // pesos per unit of the payment's currency

  TFieldValues values;
  ClearSlotColumns(values, {"TrasladoBaseP", "TrasladoImpuestoP", "TrasladoTipoFactorP", "TrasladoTasaOCuotaP",
                            "TrasladoImporteP"},
                   kTransferredSlots);
  ClearSlotColumns(values, {"RetencionImpuestoP", "RetencionImporteP"}, kWithheldSlots);
  for (std::string_view total :
       {"TotalTrasladosBaseIVA16", "TotalTrasladosImpuestoIVA16", "TotalTrasladosBaseIVA8",
        "TotalTrasladosImpuestoIVA8", "TotalTrasladosBaseIVA0", "TotalTrasladosImpuestoIVA0",
        "TotalTrasladosBaseIVAExento", "TotalRetencionesIVA", "TotalRetencionesISR", "TotalRetencionesIEPS"})
    SetColumn(values, total, Value());
  SetColumn(values, "MontoTotalPagos", moneda == "MXN" ? monto : monto * tipo_cambio);

  double base16 = 0, tax16 = 0, base8 = 0, tax8 = 0, base0 = 0, tax0 = 0, exempt = 0;
  double withheld_isr = 0, withheld_iva = 0, withheld_ieps = 0;
  int slot = 0;
  for (const TTaxGroup& group : groups.Transferred()) {
    ++slot;
    const double base = group.amounts[kBase], importe = group.amounts[kImporte];
    SetColumn(values, SlotColumn("TrasladoBaseP", slot), base);
    SetColumn(values, SlotColumn("TrasladoImpuestoP", slot), group.impuesto);
    SetColumn(values, SlotColumn("TrasladoTipoFactorP", slot), group.tipo_factor);
    SetColumn(values, SlotColumn("TrasladoTasaOCuotaP", slot), group.porcentaje);
    SetColumn(values, SlotColumn("TrasladoImporteP", slot), importe);
    if (group.impuesto != "002") continue;
    if (group.porcentaje == 0.16) {
      base16 += base * rate;
      tax16 += importe * rate;
    }
    if (group.porcentaje == 0.08) {
      base8 += base * rate;
      tax8 += importe * rate;
    }
    if (group.porcentaje == 0 && group.tipo_factor != "Exento") {
      base0 += base * rate;
      tax0 += importe * rate;
    }
    if (group.tipo_factor == "Exento") exempt += base * rate;
  }
  slot = 0;
  for (const TTaxGroup& group : groups.Withheld()) {
    ++slot;
    const double importe = group.amounts[kImporte];
    SetColumn(values, SlotColumn("RetencionImpuestoP", slot), group.impuesto);
    SetColumn(values, SlotColumn("RetencionImporteP", slot), importe);
    if (group.impuesto == "001") withheld_isr += importe * rate;
    if (group.impuesto == "002") withheld_iva += importe * rate;
    if (group.impuesto == "003") withheld_ieps += importe * rate;
  }
  // Totals that are 0 stay Null; a rate's tax goes with its base.
  auto total = [&](std::string_view column, double value, std::string_view tax_column = {}, double tax = 0) {
    SetTotalWhenNotZero(values, column, value, tax_column, tax);
  };
  total("TotalTrasladosBaseIVA16", base16, "TotalTrasladosImpuestoIVA16", tax16);
  total("TotalTrasladosBaseIVA8", base8, "TotalTrasladosImpuestoIVA8", tax8);
  total("TotalTrasladosBaseIVA0", base0, "TotalTrasladosImpuestoIVA0", tax0);
  total("TotalTrasladosBaseIVAExento", exempt);
  total("TotalRetencionesISR", withheld_isr);
  total("TotalRetencionesIVA", withheld_iva);
  total("TotalRetencionesIEPS", withheld_ieps);
  statements::Update(db, "sat_payments_master", PaymentsMasterId, values);
  return "OK";
}

}  // namespace brulon
