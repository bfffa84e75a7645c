/*
 * Works out what a payment settles on its invoices in their own currencies, and the tax bases,
 * taxes and peso totals that go with it. PaidInInvoiceCurrency gives the paid amounts and
 * equivalences, DocumentTaxFigures and SetDocumentTaxColumns the tax columns of a line, and
 * TPaymentTaxFigures adds such lines up in the payment's currency. Those sums are fed either by a
 * grouped SQL read or by PaymentTaxFiguresOfRows, which repeats the same grouping, rounding and
 * order in memory, so a change to one path has to be matched in the other. PaymentTaxColumns turns
 * the sums into field values.
 */
#include "treasury/payment_tax_figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>

#include "base/dataset.h"
#include "base/strings.h"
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

// The search goes on behind the inserted value, so a value that itself contains `name` is not
// replaced again and the loop ends.
std::string Replaced(std::string text, std::string_view name, std::string_view value) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
  return text;
}

// An amount's millionths (its column's scale) as an integer.
__int128 Scaled(double value, int decimals) {
  // The amount is rounded half to even first; llround then only removes the binary noise of the
  // multiplication. Its result has 64 bits, which at 6 decimals leaves room for amounts up to
  // about 9.2 × 10^12.
  return static_cast<__int128>(std::llround(RoundHalfEven(value, decimals) * std::pow(10.0, decimals)));
}

}  // namespace

// A rate of 0 counts as 1, like the local currency whatever rate comes with it. Equivalence and
// InInvoiceCurrency rely on this to have no 0 divisor when a rate is missing.
double PesoRate(std::string_view currency, double rate) {
  return currency == kLocalCurrency || rate == 0 ? 1 : rate;
}

// Units of the invoice's currency for one unit of the payment's, through pesos. A payment in MXN
// for a USD invoice at 17.5 gives 1 / 17.5 = 0.0571428571; a USD payment at 17.5 for an MXN
// invoice gives 17.5. Equal currencies give 1 even if their two rates differ.
double Equivalence(std::string_view payment_currency, double payment_rate, std::string_view invoice_currency,
                   double invoice_rate) {
  if (payment_currency == invoice_currency) return 1;
  return RoundHalfEven(PesoRate(payment_currency, payment_rate) / PesoRate(invoice_currency, invoice_rate), 10);
}

namespace {

// Millionths times units of 1e-10 are units of 1e-16; dividing by 10^14 leaves cents. The product
// needs 128 bits: one million at an equivalence of 1 is already 10^12 × 10^10 = 10^22, above the
// range of int64.
constexpr __int128 kTenPow14 = 100000000000000LL;

// `micros` (1e-6) times `units` (1e-10), cut to the cent.
TCurrency CutToCent(__int128 micros, __int128 units) {
  // The integer division drops what is below a cent, so 100.129 becomes 100.12. The factor 100
  // turns cents into the ten-thousandths a TCurrency holds.
  return TCurrency::FromRaw(static_cast<int64_t>(micros * units / kTenPow14) * 100);
}

// Whether SAT's lower bound of ImpPagado `cents` at an equivalence of `units`
// (written with 10 decimals), (ImpPagado − 0.005) ÷ (EquivalenciaDR − 0.5e-10),
// is not above the amount of `micros`: in exact integers, doubled.
bool LowerBoundWithin(int64_t cents, __int128 micros, __int128 units) {
  // Both sides of the bound are multiplied by 200 and by 10^14, which removes the halves and the
  // division. For 100.00 dollars paid with 1750 pesos at 0.0571428571 it compares 19999 × 10^14
  // with 1750000000 × 1142857141, that is 1.9999 × 10^18 with about 1.99999999675 × 10^18, so the
  // bound holds.
  return (2 * static_cast<__int128>(cents) - 1) * kTenPow14 <= micros * (2 * units - 1);
}

}  // namespace

// Converts a paid amount into the invoice's currency and cuts it to the cent instead of rounding,
// so the conversion does not credit more than the money paid is worth.
TCurrency InInvoiceCurrency(double amount, std::string_view payment_currency, double payment_rate,
                            std::string_view invoice_currency, double invoice_rate) {
  const __int128 micros = Scaled(amount, 6);
  if (payment_currency == invoice_currency) return CutToCent(micros, 10000000000LL);
  // By the rates themselves, not their quotient cut to 10 decimals, which
  // may make 1750 pesos at 17.5 worth 99.99 dollars.
  const __int128 to = Scaled(PesoRate(payment_currency, payment_rate), 6);
  const __int128 from = Scaled(PesoRate(invoice_currency, invoice_rate), 6);
  // Multiplying before dividing keeps the precision. With 1750 pesos at 17.5: 1750000000 × 1000000
  // / 17500000 = 100000000 millionths, / 10000 = 10000 cents, × 100 = raw 1000000, which is
  // 100.00.
  return TCurrency::FromRaw(static_cast<int64_t>(micros * to / from / 10000) * 100);
}

// Gives the paid amount and equivalence for the lines of one payment, in the order of `lines`. It
// takes two passes: whether a line may get an equivalence of its own depends on how many lines
// share its currency and rate, which is known only after all were counted.
std::vector<TPaidInInvoice> PaidInInvoiceCurrency(std::string_view payment_currency, double payment_rate,
                                                  const std::vector<TPaymentLine>& lines) {
  std::vector<double> rates(lines.size());
  // The key holds the equivalence as an integer of 1e-10 units, so equal rates meet in one entry
  // without comparing doubles. Lines in the payment's own currency are not counted.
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
    // With a balance of 0 or less the line is only flagged; its paid amount stays as converted and
    // the caller has to act on nothing_left. A line without a balance skips both balance checks.
    if (line.balance && line.balance->Raw() <= 0) paid.nothing_left = true;
    if (line.balance && line.balance->Raw() > 0) {
      const TCurrency balance = *line.balance;
      // The payment may not exceed the open balance: with 100.00 converted and 80.00 open, 80.00
      // is paid and above_balance tells the caller that 20.00 found no place.
      if (balance < paid.paid) {
        paid.paid = balance;
        paid.above_balance = true;
      }
      // An amount worked out from the balance in the other currency settles it.
      if (!same && paid.paid < balance && LowerBoundWithin(balance.Raw() / 100, micros, units)) paid.paid = balance;
    }
    const int64_t cents = paid.paid.Raw() / 100;
    // The equivalence is adjusted only for a line that is alone with its currency and rate; lines
    // that share them keep the common one. The test on `micros` also protects the division below
    // from a divisor of 0.
    if (same || cents <= 0 || micros <= 0 ||
        pair_lines[{line.invoice_currency, static_cast<int64_t>(units)}] != 1)
      continue;
    // ImpPagado ÷ amount in units of 1e-10, rounded up, in exact integers.
    const __int128 quotient = (static_cast<__int128>(cents) * kTenPow14 + micros - 1) / micros;
    // Rounding up makes amount × equivalence reach the paid amount. For 100.00 dollars paid with
    // 1750 pesos the quotient is 571428571.4, taken as 571428572, so the equivalence is
    // 0.0571428572 and 1750 times it is just above 100; with 0.0571428571 it would stay just
    // below.
    paid.equivalence = static_cast<double>(static_cast<int64_t>(quotient)) / 1e10;
  }
  return result;
}

bool IsExempt(const TTaxGroup& group) { return SameText(group.tipo_factor, "Exento"); }

// Takes the part `share` of an invoice's taxes, as a fraction: 0.5 of a base of 1000 at 0.16 gives
// a base of 500 and a tax of 80. The tax is worked out from the reduced base and the rate, not
// from the invoice's own tax amount, so base × rate holds in the result.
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

// Writes the groups into numbered columns from slot 1 on. Slots beyond the last group are not
// touched, unlike in PaymentTaxColumns, so values already there for them remain.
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

// The equivalence must not be 0; the readers below throw before they get here with one. Because it
// has only 10 decimals, 100 dollars at 0.0571428571 come back as 1750.000001 pesos, not as 1750.
double InPaymentCurrency(double amount, double equivalence) { return RoundBcd(amount / equivalence, 6); }

// Base and tax are converted and rounded to 6 decimals before they are added, so the result
// depends on how finely the caller has grouped its lines. The rate and factor of the last call for
// a group replace the earlier ones.
void TPaymentTaxFigures::Add(TTaxKind kind, std::string_view impuesto, double porcentaje,
                             std::string_view tipo_factor, double base, double importe, double equivalence) {
  TTaxGroup& group = groups_.Merge(kind, impuesto, porcentaje, tipo_factor, kind == TTaxKind::Traslado);
  group.amounts[0] += InPaymentCurrency(base, equivalence);
  group.amounts[1] += InPaymentCurrency(importe, equivalence);
  group.porcentaje = porcentaje;
  group.tipo_factor = std::string(tipo_factor);
}

// Brings the sums into pesos, without rounding them: a base of 1000 dollars at 16 % and a rate of
// 17.5 gives base16 = 17500 and tax16 = 2800. Transferred taxes other than 002, and rates other
// than those tested here, go into no total.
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

// Builds the grouped read of one payment's lines, with a row per tax slot, tax and equivalence.
// Transferred taxes are also grouped by rate and factor, while withheld ones take the MAX of both.
// The equivalence must stay in the GROUP BY, because sums can be converted only among lines that
// share it.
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
  // Only the names in braces are filled in here. *database* and *currentid* stay in the text for
  // the statement layer, which is given the payment's id when the read is opened.
  return Replaced(Replaced(Replaced(Replaced(std::move(sql), "{p}", prefix), "{t}", table), "{k}", key), "{l}", line);
}

namespace {

// The figures of rows read by PaymentTaxFiguresRead; a row without a base adds nothing.
TPaymentTaxFigures PaymentTaxFiguresOf(TDataset& rows, std::string_view table, std::string_view payment_id) {
  TPaymentTaxFigures figures;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const double base = FieldNumber(rows, "Base");
    // This test comes before the one on the equivalence, so that an unused tax slot with an
    // equivalence of 0 is passed over instead of stopping the payment with an error.
    if (base == 0) continue;
    const double equivalence = FieldNumber(rows, "EquivalenciaDR");
    if (equivalence == 0)
      throw std::runtime_error("Error: EquivalenciaDR 0 en la línea " + rows.AsString("Linea") + " de " +
                               std::string(table) + " del pago " + std::string(payment_id));
    figures.Add(TaxKindOf(rows.AsString("Tipo")), rows.AsString("Impuesto"), FieldNumber(rows, "Porcentaje"),
                rows.AsString("TipoFactor"), base, FieldNumber(rows, "Importe"), equivalence);
  }
  // The data set may be the caller's own, with the payment's columns in it, so it is put back on
  // its first row after the loop has run to the end.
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

// Reads the payment and its tax figures in one round trip; the payment's columns repeat on each
// figure row. The LEFT JOIN on 1=1 keeps the payment's row when it has no lines, and `payment` is
// left on its first row for the caller. The figures are looked up by name, so `payment_columns`
// should not use names such as Base or Importe.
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

namespace {

// A decimal number: digits × 10^exponent.
struct TDecimalDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The text a number travels in to the server (as TTableRows writes it), read
// as a decimal; nullopt for Null or no number.
std::optional<TDecimalDigits> WrittenDecimal(const Value& value) {
  std::string text;
  switch (value.Kind()) {
    case TValueKind::Null:
    case TValueKind::Empty: return std::nullopt;
    case TValueKind::Integer: text = std::to_string(value.AsInteger()); break;
    case TValueKind::Boolean: text = value.AsBoolean() ? "1" : "0"; break;
    case TValueKind::Currency: text = value.AsCurrency().ToText(); break;
    // A value that is infinite or not a number counts as 0 here, not as Null.
    case TValueKind::Float: text = std::isfinite(value.AsFloat()) ? FormatGeneral(value.AsFloat()) : "0"; break;
    default: text = value.AsText();
  }
  TDecimalDigits number;
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) number.negative = text[at++] == '-';
  bool fraction = false;
  // Digits are collected without the point, and each one behind it lowers the exponent: "0.16"
  // becomes digits 016 with exponent -2. Reading stops at the first other character, which may be
  // the E of an exponent.
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !fraction) {
      fraction = true;
    } else if (c >= '0' && c <= '9') {
      number.digits += c;
      if (fraction) --number.exponent;
    } else {
      break;
    }
  }
  if (number.digits.empty()) return std::nullopt;
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    int exponent = 0;
    const char* start = text.data() + at + 1;
    // from_chars does not accept a leading plus sign. The written exponent is added to the one
    // from the decimals, so "1.5E-7" ends as 15 × 10^-8.
    if (*start == '+') ++start;
    std::from_chars(start, text.data() + text.size(), exponent);
    number.exponent += exponent;
  }
  return number;
}

// In units of 10^-scale, rounded there with halves away from zero, as the
// server converts a number's text into a DECIMAL column.
__int128 ScaledDecimal(const TDecimalDigits& number, int scale) {
  const int shift = number.exponent + scale;
  // The number of leading digits that survive at this scale. For 0.1234565 at scale 6 the digits
  // are 01234565, shift is -1 and keep is 7, which gives 123456; the next digit, 5, raises it to
  // 123457. With 1E-9 keep is negative, so nothing is read and the result is 0.
  const int keep = static_cast<int>(number.digits.size()) + std::min(shift, 0);
  __int128 units = 0;
  for (int k = 0; k < keep; ++k) units = units * 10 + (number.digits[k] - '0');
  for (int k = 0; k < shift; ++k) units *= 10;
  if (shift < 0 && keep >= 0 && number.digits[keep] >= '5') ++units;
  // The sign is applied after the rounding, which is what moves halves away from zero for negative
  // numbers too.
  return number.negative ? -units : units;
}

// The double a DECIMAL of `units` × 10^-scale reads as.
double DecimalValue(__int128 units, int scale) {
  std::string digits;
  // Runs until there is one digit more than the scale, so that a digit stands before the point:
  // 160000 at scale 6 becomes 0160000 and then 0.160000. Parsing that text gives the same double
  // as the literal 0.16, on which the comparisons in Totals depend.
  for (__int128 rest = units < 0 ? -units : units; rest > 0 || static_cast<int>(digits.size()) <= scale; rest /= 10)
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  if (units < 0) digits.insert(digits.begin(), '-');
  double value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// One column of the lines as the table keeps it.
class TStoredColumn {
 public:
  TStoredColumn(const TTableRows& lines, std::string_view column) {
    const auto& columns = lines.Columns();
    auto found = std::find(columns.begin(), columns.end(), column);
    // A column that the lines do not have keeps at_ at npos and reads as Null in every row.
    if (found == columns.end()) return;
    at_ = static_cast<size_t>(found - columns.begin());
    const TSchemaTable* table = FindSchemaTable(TSchemaDatabase::Company, lines.Table());
    if (const TSchemaColumn* schema = table ? FindSchemaColumn(*table, column) : nullptr) {
      // Without a schema entry the scale stays 0, which rounds numbers to whole ones, and the size
      // stays 0, which leaves texts uncut.
      scale_ = schema->scale;
      size_ = schema->type == TColumnType::Text ? schema->size : 0;
    }
  }
  int Scale() const { return scale_; }
  std::optional<__int128> Decimal(const std::vector<Value>& row) const {
    if (at_ == npos) return std::nullopt;
    const std::optional<TDecimalDigits> number = WrittenDecimal(row[at_]);
    if (!number) return std::nullopt;
    return ScaledDecimal(*number, scale_);
  }
  std::optional<std::string> Text(const std::vector<Value>& row) const {
    if (at_ == npos || row[at_].IsNull() || row[at_].IsEmpty()) return std::nullopt;
    const std::string text = row[at_].AsText();
    // Cut to the column's length before any comparison, so two texts that differ only behind it
    // fall into one group, as they would once stored.
    return size_ > 0 ? std::string(LeftCharacters(text, static_cast<size_t>(size_))) : text;
  }

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t at_ = npos;
  int scale_ = 0, size_ = 0;
};

// Texts compared as the case-insensitive collation compares them: letter
// case and trailing blanks aside; Null first.
std::string CollationKey(const std::string& text) {
  std::string key = UpperCase(text);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}
int CompareTexts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two Nulls are equal here, as in a GROUP BY, so lines without a tax code share a group. Null
  // also counts as lower than any text, so a real factor replaces it when the greatest is sought.
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  const std::string ka = CollationKey(*a), kb = CollationKey(*b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}
int CompareNumbers(const std::optional<__int128>& a, const std::optional<__int128>& b) {
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  return *a < *b ? -1 : *a > *b ? 1 : 0;
}
// Adds as SQL's SUM does: a Null is skipped, and the sum stays Null until the first value arrives.
std::optional<__int128> Sum(std::optional<__int128> sum, std::optional<__int128> value) {
  if (!value) return sum;
  return sum.value_or(0) + *value;
}

// One row of the grouped read: a slot's group of lines.
struct TSlotGroup {
  // Transferred slots come first, from 1 to kTransferredSlots, and the withheld ones follow, so
  // the number alone tells the kind of tax.
  int slot = 0;
  // The numbers in this struct are integers in units of their column's scale. Comparing and adding
  // them is therefore exact; they become doubles only when the figures are built.
  std::optional<__int128> equivalence;
  std::optional<std::string> impuesto, tipo_factor;
  std::optional<__int128> porcentaje;
  std::optional<__int128> base, importe;
  int64_t first_line = 0;
  int rate_scale = 0, amount_scale = 0;
};

}  // namespace

// Lets a caller work with the number a DECIMAL column will give back: 0.1234565 at scale 6 returns
// 0.123457.
double StoredDecimal(double value, int scale) {
  const std::optional<TDecimalDigits> number = WrittenDecimal(Value(value));
  return number ? DecimalValue(ScaledDecimal(*number, scale), scale) : 0;
}

// Gives the figures PaymentTaxFiguresRead would lead to, from lines still in memory. It groups the
// lines slot by slot, sorts the groups as the read does and passes them to Add. Values are first
// brought to their stored form, because a rounding that the table makes can change both the groups
// and the sums.
TPaymentTaxFigures PaymentTaxFiguresOfRows(const TTableRows& lines, std::string_view prefix, std::string_view line,
                                           std::string_view payment_id) {
  const std::string p(prefix);
  const TStoredColumn equivalence(lines, p + "EquivalenciaDR"), line_number(lines, line);
  std::vector<TSlotGroup> groups;
  for (int slot = 1; slot <= kTransferredSlots + kWithheldSlots; ++slot) {
    const bool transferred = slot <= kTransferredSlots;
    const std::string family = p + (transferred ? "Traslado" : "Retencion");
    const int n = transferred ? slot : slot - kTransferredSlots;
    const TStoredColumn impuesto(lines, SlotColumn(family + "ImpuestoDR", n)),
        rate(lines, SlotColumn(family + "TasaOCuotaDR", n)), factor(lines, SlotColumn(family + "TipoFactorDR", n)),
        base(lines, SlotColumn(family + "BaseDR", n)), importe(lines, SlotColumn(family + "ImporteDR", n));
    // Groups of earlier slots lie before this index, so the search below cannot join lines of
    // different slots.
    const size_t slot_start = groups.size();
    for (const std::vector<Value>& row : lines.Rows()) {
      TSlotGroup read;
      read.slot = slot;
      read.equivalence = equivalence.Decimal(row);
      read.impuesto = impuesto.Text(row);
      read.tipo_factor = factor.Text(row);
      read.porcentaje = rate.Decimal(row);
      read.rate_scale = rate.Scale();
      // The scale of the base column is used for the sum of ImporteDR as well, so the two columns
      // need the same scale.
      read.amount_scale = base.Scale();
      // A transferred tax is grouped by its rate and factor too, a withheld
      // one takes the greatest of its group.
      auto same = [&](const TSlotGroup& group) {
        return CompareNumbers(group.equivalence, read.equivalence) == 0 &&
               CompareTexts(group.impuesto, read.impuesto) == 0 &&
               (!transferred || (CompareNumbers(group.porcentaje, read.porcentaje) == 0 &&
                                 CompareTexts(group.tipo_factor, read.tipo_factor) == 0));
      };
      auto found = std::find_if(groups.begin() + static_cast<std::ptrdiff_t>(slot_start), groups.end(), same);
      const std::optional<__int128> number = line_number.Decimal(row);
      const int64_t at_line = number ? static_cast<int64_t>(*number) : 0;
      if (found == groups.end()) {
        read.first_line = at_line;
        groups.push_back(read);
        // push_back may move the vector's elements, so the iterator is taken anew. The new group
        // has no sums yet; the two lines after this branch add the row for new and existing groups
        // alike.
        found = groups.end() - 1;
      } else {
        found->first_line = std::min(found->first_line, at_line);
        if (!transferred) {
          if (CompareNumbers(read.porcentaje, found->porcentaje) > 0) found->porcentaje = read.porcentaje;
          if (CompareTexts(read.tipo_factor, found->tipo_factor) > 0) found->tipo_factor = read.tipo_factor;
        }
      }
      found->base = Sum(found->base, base.Decimal(row));
      found->importe = Sum(found->importe, importe.Decimal(row));
    }
  }
  // The read's order: slot, tax code, rate, factor, equivalence.
  std::stable_sort(groups.begin(), groups.end(), [](const TSlotGroup& a, const TSlotGroup& b) {
    // Add sums doubles and keeps the last rate and factor it is given, so the order of the groups
    // can show in the result. It has to stay the same as kPaymentFiguresOrder.
    if (a.slot != b.slot) return a.slot < b.slot;
    if (int c = CompareTexts(a.impuesto, b.impuesto)) return c < 0;
    if (int c = CompareNumbers(a.porcentaje, b.porcentaje)) return c < 0;
    if (int c = CompareTexts(a.tipo_factor, b.tipo_factor)) return c < 0;
    return CompareNumbers(a.equivalence, b.equivalence) < 0;
  });

  TPaymentTaxFigures figures;
  for (const TSlotGroup& group : groups) {
    const double base = group.base ? DecimalValue(*group.base, group.amount_scale) : 0;
    if (base == 0) continue;
    const double rate = group.equivalence ? DecimalValue(*group.equivalence, equivalence.Scale()) : 0;
    // The equivalence is tested after its rounding to the column's scale, so a value too small for
    // that scale is also refused here, before Add would divide by it.
    if (rate == 0)
      throw std::runtime_error("Error: EquivalenciaDR 0 en la línea " + std::to_string(group.first_line) + " de " +
                               lines.Table() + " del pago " + std::string(payment_id));
    figures.Add(group.slot <= kTransferredSlots ? TTaxKind::Traslado : TTaxKind::Retenido,
                group.impuesto.value_or(""), group.porcentaje ? DecimalValue(*group.porcentaje, group.rate_scale) : 0,
                group.tipo_factor.value_or(""), base,
                group.importe ? DecimalValue(*group.importe, group.amount_scale) : 0,
                rate);
  }
  return figures;
}

// Makes the tax columns of the payment itself. Slot amounts stay in the payment's currency;
// `peso_rate` affects only the totals. All slots and totals are set to Null first, so that an
// update also clears what an earlier calculation left in columns that are no longer used.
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
  // Slots are filled from 1 without gaps, in the order of the groups; the ones after the last
  // group keep the Null set above.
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
  // The tax column is optional, because the exempt base and the withheld totals have no second
  // amount to go with them.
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
