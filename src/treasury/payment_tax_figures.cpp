#include "treasury/payment_tax_figures.h"

#include <cmath>
#include <map>
#include <utility>
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/text_case.h"
#include "base/value.h"
#include "db/statements.h"
#include "words/amount_words.h"

namespace brulon {
namespace {

// The groups of a slot that differ only in their equivalence come in its
// order, as each slot's own grouped read sorted them.
constexpr std::string_view kPaymentFiguresOrder =
    "ORDER BY Slot_Read, Impuesto, Porcentaje, TipoFactor, EquivalenciaDR";

constexpr std::string_view kLocalCurrency = "MXN";

std::string Replaced(std::string text, std::string_view name, std::string_view value) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
  return text;
}

// An amount's millionths (its column's scale) as an integer.
__int128 Scaled(double value, int decimals) {
  return static_cast<__int128>(std::llround(RoundHalfEven(value, decimals) * std::pow(10.0, decimals)));
}

}  // namespace

double PesoRate(std::string_view currency, double rate) {
  return currency == kLocalCurrency || rate == 0 ? 1 : rate;
}

double Equivalence(std::string_view payment_currency, double payment_rate, std::string_view invoice_currency,
                   double invoice_rate) {
  if (payment_currency == invoice_currency) return 1;
  return RoundHalfEven(PesoRate(payment_currency, payment_rate) / PesoRate(invoice_currency, invoice_rate), 10);
}

namespace {

constexpr __int128 kTenPow14 = 100000000000000LL;

// `micros` (1e-6) times `units` (1e-10), cut to the cent.
TCurrency CutToCent(__int128 micros, __int128 units) {
  return TCurrency::FromRaw(static_cast<int64_t>(micros * units / kTenPow14) * 100);
}

// Whether SAT's lower bound of ImpPagado `cents` at an equivalence of `units`
// (written with 10 decimals), (ImpPagado − 0.005) ÷ (EquivalenciaDR − 0.5e-10),
// is not above the amount of `micros`: in exact integers, doubled.
bool LowerBoundWithin(int64_t cents, __int128 micros, __int128 units) {
  return (2 * static_cast<__int128>(cents) - 1) * kTenPow14 <= micros * (2 * units - 1);
}

}  // namespace

TCurrency InInvoiceCurrency(double amount, std::string_view payment_currency, double payment_rate,
                            std::string_view invoice_currency, double invoice_rate) {
  const __int128 micros = Scaled(amount, 6);
  if (payment_currency == invoice_currency) return CutToCent(micros, 10000000000LL);
  // By the rates themselves, not their quotient cut to 10 decimals, which
  // may make 1750 pesos at 17.5 worth 99.99 dollars.
  const __int128 to = Scaled(PesoRate(payment_currency, payment_rate), 6);
  const __int128 from = Scaled(PesoRate(invoice_currency, invoice_rate), 6);
  return TCurrency::FromRaw(static_cast<int64_t>(micros * to / from / 10000) * 100);
}

std::vector<TPaidInInvoice> PaidInInvoiceCurrency(std::string_view payment_currency, double payment_rate,
                                                  const std::vector<TPaymentLine>& lines) {
  std::vector<double> rates(lines.size());
  std::map<std::pair<std::string, int64_t>, int> pair_lines;  // lines by currency pair and rate
  for (size_t i = 0; i < lines.size(); ++i) {
    rates[i] = Equivalence(payment_currency, payment_rate, lines[i].invoice_currency, lines[i].invoice_rate);
    if (lines[i].invoice_currency != payment_currency)
      ++pair_lines[{lines[i].invoice_currency, static_cast<int64_t>(Scaled(rates[i], 10))}];
  }
  std::vector<TPaidInInvoice> result(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const TPaymentLine& line = lines[i];
    const bool same = line.invoice_currency == payment_currency;
    const __int128 micros = Scaled(line.amount, 6), units = Scaled(rates[i], 10);
    TPaidInInvoice& paid = result[i];
    paid.equivalence = rates[i];
    paid.paid = InInvoiceCurrency(line.amount, payment_currency, payment_rate, line.invoice_currency,
                                  line.invoice_rate);
    // The cut quotient may be below the rates' one: SAT's bound of ImpPagado
    // at it must stay within the amount (only above 50 million it may not).
    if (!same && paid.paid.Raw() > 0 && !LowerBoundWithin(paid.paid.Raw() / 100, micros, units))
      paid.paid = paid.paid - TCurrency::FromRaw(100);
    if (line.balance && line.balance->Raw() <= 0) paid.nothing_left = true;
    if (line.balance && line.balance->Raw() > 0) {
      const TCurrency balance = *line.balance;
      if (balance < paid.paid) {
        paid.paid = balance;
        paid.above_balance = true;
      }
      // An amount worked out from the balance in the other currency settles it.
      if (!same && paid.paid < balance && LowerBoundWithin(balance.Raw() / 100, micros, units)) paid.paid = balance;
    }
    const int64_t cents = paid.paid.Raw() / 100;
    if (same || cents <= 0 || micros <= 0 ||
        pair_lines[{line.invoice_currency, static_cast<int64_t>(units)}] != 1)
      continue;
    // ImpPagado ÷ amount in units of 1e-10, rounded up, in exact integers.
    const __int128 quotient = (static_cast<__int128>(cents) * kTenPow14 + micros - 1) / micros;
    paid.equivalence = static_cast<double>(static_cast<int64_t>(quotient)) / 1e10;
  }
  return result;
}

bool IsExempt(const TTaxGroup& group) { return SameText(group.tipo_factor, "Exento"); }

TTaxGroups DocumentTaxFigures(const TTaxGroups& invoice, double share) {
  TTaxGroups figures;
  for (const auto* kind_groups : {&invoice.Withheld(), &invoice.Transferred()})
    for (const TTaxGroup& group : *kind_groups) {
      TTaxGroup& figure = figures.Merge(group.kind, group.impuesto, group.porcentaje, group.tipo_factor);
      figure.amounts[0] = group.amounts[0] * share;
      figure.amounts[1] = IsExempt(group) ? 0 : figure.amounts[0] * group.porcentaje;
    }
  return figures;
}

void SetDocumentTaxColumns(TFieldValues& values, const TTaxGroups& figures, std::string_view prefix) {
  auto write = [&](const std::vector<TTaxGroup>& kind_groups, std::string_view kind) {
    const std::string p = std::string(prefix) + std::string(kind);
    int slot = 0;
    for (const TTaxGroup& group : kind_groups) {
      ++slot;
      const bool exempt = IsExempt(group);
      SetColumn(values, SlotColumn(p + "BaseDR", slot), group.amounts[0]);
      SetColumn(values, SlotColumn(p + "ImpuestoDR", slot), group.impuesto);
      SetColumn(values, SlotColumn(p + "TipoFactorDR", slot), group.tipo_factor);
      SetColumn(values, SlotColumn(p + "TasaOCuotaDR", slot), exempt ? Value() : Value(group.porcentaje));
      SetColumn(values, SlotColumn(p + "ImporteDR", slot), exempt ? Value() : Value(group.amounts[1]));
    }
  };
  write(figures.Transferred(), "Traslado");
  write(figures.Withheld(), "Retencion");
}

double InPaymentCurrency(double amount, double equivalence) { return RoundBcd(amount / equivalence, 6); }

void TPaymentTaxFigures::Add(TTaxKind kind, std::string_view impuesto, double porcentaje,
                             std::string_view tipo_factor, double base, double importe, double equivalence) {
  TTaxGroup& group = groups_.Merge(kind, impuesto, porcentaje, tipo_factor, kind == TTaxKind::Traslado);
  group.amounts[0] += InPaymentCurrency(base, equivalence);
  group.amounts[1] += InPaymentCurrency(importe, equivalence);
  group.porcentaje = porcentaje;
  group.tipo_factor = std::string(tipo_factor);
}

TPaymentTotals TPaymentTaxFigures::Totals(double peso_rate) const {
  TPaymentTotals totals;
  const double r = peso_rate;
  for (const TTaxGroup& group : groups_.Transferred()) {
    if (group.impuesto != "002") continue;
    const double base = group.amounts[0] * r, tax = group.amounts[1] * r;
    if (IsExempt(group)) {
      totals.exempt += base;
    } else if (group.porcentaje == 0.16) {
      totals.base16 += base;
      totals.tax16 += tax;
    } else if (group.porcentaje == 0.08) {
      totals.base8 += base;
      totals.tax8 += tax;
    } else if (group.porcentaje == 0) {
      totals.base0 += base;
      totals.tax0 += tax;
    }
  }
  for (const TTaxGroup& group : groups_.Withheld()) {
    const double tax = group.amounts[1] * r;
    if (group.impuesto == "001") totals.withheld_isr += tax;
    if (group.impuesto == "002") totals.withheld_iva += tax;
    if (group.impuesto == "003") totals.withheld_ieps += tax;
  }
  return totals;
}

std::string PaymentTaxFiguresRead(std::string_view table, std::string_view key, std::string_view prefix,
                                 std::string_view line) {
  const std::string impuesto = SlotCase("{p}TrasladoImpuestoDR{n}", "{p}RetencionImpuestoDR{n}");
  const std::string rate = SlotCase("{p}TrasladoTasaOCuotaDR{n}", "");
  const std::string factor = SlotCase("{p}TrasladoTipoFactorDR{n}", "");
  std::string sql =
      "SELECT " + std::string(SlotKindColumn()) + " AS Tipo, s.Slot_Read AS Slot_Read, {p}EquivalenciaDR AS EquivalenciaDR, " +
      impuesto + " AS Impuesto, COALESCE(" + rate + ", MAX(" + SlotCase("", "{p}RetencionTasaOCuotaDR{n}") +
      ")) AS Porcentaje, COALESCE(" + factor + ", MAX(" + SlotCase("", "{p}RetencionTipoFactorDR{n}") +
      ")) AS TipoFactor, SUM(" + SlotCase("{p}TrasladoImporteDR{n}", "{p}RetencionImporteDR{n}") + ") AS Importe, SUM(" +
      SlotCase("{p}TrasladoBaseDR{n}", "{p}RetencionBaseDR{n}") + ") AS Base, MIN({l}) AS Linea FROM *database*.[{t}] JOIN " +
      std::string(SlotRows()) + " WHERE [{k}]='*currentid*' GROUP BY {p}EquivalenciaDR, s.Slot_Read, " + impuesto + ", " +
      rate + ", " + factor + " " + std::string(kPaymentFiguresOrder);
  return Replaced(Replaced(Replaced(Replaced(std::move(sql), "{p}", prefix), "{t}", table), "{k}", key), "{l}", line);
}

namespace {

// The figures of rows read by PaymentTaxFiguresRead; a row without a base adds nothing.
TPaymentTaxFigures PaymentTaxFiguresOf(TDataset& rows, std::string_view table, std::string_view payment_id) {
  TPaymentTaxFigures figures;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const double base = FieldNumber(rows, "Base");
    if (base == 0) continue;
    const double equivalence = FieldNumber(rows, "EquivalenciaDR");
    if (equivalence == 0)
      throw std::runtime_error("Error: EquivalenciaDR 0 en la línea " + rows.AsString("Linea") + " de " +
                               std::string(table) + " del pago " + std::string(payment_id));
    figures.Add(TaxKindOf(rows.AsString("Tipo")), rows.AsString("Impuesto"), FieldNumber(rows, "Porcentaje"),
                rows.AsString("TipoFactor"), base, FieldNumber(rows, "Importe"), equivalence);
  }
  rows.First();
  return figures;
}

}  // namespace

TPaymentTaxFigures ReadPaymentTaxFigures(TZRKUserSession& db, std::string_view table, std::string_view key,
                                         std::string_view prefix, std::string_view line, std::string_view tag,
                                         std::string_view payment_id) {
  TQuery rows{"PaymentTaxes"};
  statements::Open(db, rows, PaymentTaxFiguresRead(table, key, prefix, line), tag, payment_id);
  return PaymentTaxFiguresOf(rows, table, payment_id);
}

TPaymentTaxFigures ReadPaymentWithTaxFigures(TZRKUserSession& db, TDataset& payment, std::string_view payment_table,
                                             std::string_view payment_columns, std::string_view table,
                                             std::string_view key, std::string_view prefix, std::string_view line,
                                             std::string_view tag, std::string_view payment_id) {
  // The figures' own order, now that the outer read sorts.
  const std::string order = "ORDER BY f.Slot_Read, f.Impuesto, f.Porcentaje, f.TipoFactor, f.EquivalenciaDR";
  const std::string sql = "SELECT " + std::string(payment_columns) + ", f.* FROM *database*.[" +
                          std::string(payment_table) + "] m LEFT JOIN (" +
                          PaymentTaxFiguresRead(table, key, prefix, line) + ") f ON 1=1 WHERE m.[Id]='*currentid*' " +
                          order;
  statements::Open(db, payment, sql, tag, payment_id);
  return PaymentTaxFiguresOf(payment, table, payment_id);
}

TFieldValues PaymentTaxColumns(const TPaymentTaxFigures& figures, double peso_rate, std::string_view prefix) {
  const std::string p(prefix);
  auto name = [&](std::string_view column) { return p + std::string(column); };
  auto slot = [&](std::string_view family, int n) { return SlotColumn(name(family), n); };
  TFieldValues values;
  for (int n = 1; n <= kTransferredSlots; ++n)
    for (std::string_view family :
         {"TrasladoBaseP", "TrasladoImpuestoP", "TrasladoTipoFactorP", "TrasladoTasaOCuotaP", "TrasladoImporteP"})
      SetColumn(values, slot(family, n), Value());
  for (int n = 1; n <= kWithheldSlots; ++n)
    for (std::string_view family : {"RetencionImpuestoP", "RetencionImporteP"}) SetColumn(values, slot(family, n), Value());
  for (std::string_view total :
       {"TotalTrasladosBaseIVA16", "TotalTrasladosImpuestoIVA16", "TotalTrasladosBaseIVA8",
        "TotalTrasladosImpuestoIVA8", "TotalTrasladosBaseIVA0", "TotalTrasladosImpuestoIVA0",
        "TotalTrasladosBaseIVAExento", "TotalRetencionesIVA", "TotalRetencionesISR", "TotalRetencionesIEPS"})
    SetColumn(values, name(total), Value());

  int n = 0;
  for (const TTaxGroup& group : figures.Groups().Transferred()) {
    ++n;
    const bool exempt = IsExempt(group);
    SetColumn(values, slot("TrasladoBaseP", n), group.amounts[0]);
    SetColumn(values, slot("TrasladoImpuestoP", n), group.impuesto);
    SetColumn(values, slot("TrasladoTipoFactorP", n), group.tipo_factor);
    // An exempt tax has neither rate nor amount.
    SetColumn(values, slot("TrasladoTasaOCuotaP", n), exempt ? Value() : Value(group.porcentaje));
    SetColumn(values, slot("TrasladoImporteP", n), exempt ? Value() : Value(group.amounts[1]));
  }
  n = 0;
  for (const TTaxGroup& group : figures.Groups().Withheld()) {
    ++n;
    SetColumn(values, slot("RetencionImpuestoP", n), group.impuesto);
    SetColumn(values, slot("RetencionImporteP", n), group.amounts[1]);
  }
  // Totals that are 0 stay Null; a rate's tax goes with its base.
  const TPaymentTotals t = figures.Totals(peso_rate);
  auto total = [&](std::string_view column, double value, std::string_view tax_column = {}, double tax = 0) {
    SetTotalWhenNotZero(values, name(column), value, tax_column.empty() ? "" : name(tax_column), tax);
  };
  total("TotalTrasladosBaseIVA16", t.base16, "TotalTrasladosImpuestoIVA16", t.tax16);
  total("TotalTrasladosBaseIVA8", t.base8, "TotalTrasladosImpuestoIVA8", t.tax8);
  total("TotalTrasladosBaseIVA0", t.base0, "TotalTrasladosImpuestoIVA0", t.tax0);
  total("TotalTrasladosBaseIVAExento", t.exempt);
  total("TotalRetencionesISR", t.withheld_isr);
  total("TotalRetencionesIVA", t.withheld_iva);
  total("TotalRetencionesIEPS", t.withheld_ieps);
  return values;
}

}  // namespace brulon
