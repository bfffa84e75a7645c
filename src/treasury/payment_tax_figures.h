#pragma once
// The Pagos 2.0 figures of a payment, one computation for the payment records
// (sat_payments_*) and the treasury documents (treasury_*): the DR figures of
// each paid invoice in the invoice's currency, the P figures in the payment's
// currency (the DR figures each divided by its EquivalenciaDR) and the
// complement's totals in pesos (the P figures times the payment's rate).

#include <string>
#include <string_view>

#include "base/numbers.h"
#include "db/user_session.h"
#include "treasury/tax_groups.h"

namespace brulon {

// Pesos per unit of a currency; the peso itself and a missing rate count 1.
double PesoRate(std::string_view currency, double rate);

// Units of the invoice's currency per unit of the payment's (EquivalenciaDR),
// 10 decimals; 1 for equal currency codes (compared as written).
double Equivalence(std::string_view payment_currency, double payment_rate, std::string_view invoice_currency,
                   double invoice_rate);

// What `amount` of the payment's currency pays of an invoice: ImpPagado, in
// the invoice's currency to the cent, and the EquivalenciaDR that goes with
// it. Between different currencies the equivalence is ImpPagado ÷ amount
// rounded up to 10 decimals, so that ImpPagado ÷ EquivalenciaDR never exceeds
// the amount (SAT's Monto rule), as the rates' quotient cut to 10 decimals
// may (1750 pesos at 17.5 pay 100 dollars, and 100 ÷ 0.0571428571 is more
// than 1750).
struct TPaidInInvoice {
  TCurrency paid;
  double equivalence = 1;
};
TPaidInInvoice PaidInInvoiceCurrency(double amount, std::string_view payment_currency, double payment_rate,
                                     std::string_view invoice_currency, double invoice_rate);

// The DR figures of a paid invoice: each group's base is the invoice's base
// times the paid share (amounts[0]) and its amount that base times the rate
// (amounts[1]); an exempt group has neither rate nor amount.
TTaxGroups DocumentTaxFigures(const TTaxGroups& invoice, double share);

bool IsExempt(const TTaxGroup& group);

// Sets the five DR slot columns of each figure (base, tax code, factor type,
// rate, amount; an exempt one without rate and amount), slot by slot from 1
// within each kind, the column names prefixed with `prefix`.
void SetDocumentTaxColumns(TFieldValues& values, const TTaxGroups& figures, std::string_view prefix);

// An amount of the invoice's currency in the payment's: ÷ EquivalenciaDR, cut
// to 6 decimals.
double InPaymentCurrency(double amount, double equivalence);

// The peso totals of a complement by rate and by withheld tax.
struct TPaymentTotals {
  double base16 = 0, tax16 = 0, base8 = 0, tax8 = 0, base0 = 0, tax0 = 0, exempt = 0;
  double withheld_isr = 0, withheld_iva = 0, withheld_ieps = 0;
};

// The P level of one payment, fed with its DR figures.
class TPaymentTaxFigures {
 public:
  // Adds DR figures of the documents that share one equivalence, summed: they
  // enter the payment's currency divided by it.
  void Add(TTaxKind kind, std::string_view impuesto, double porcentaje, std::string_view tipo_factor, double base,
           double importe, double equivalence);
  // amounts[0] base, amounts[1] amount, in the payment's currency.
  const TTaxGroups& Groups() const { return groups_; }
  // IVA by rate (exempt apart), withheld taxes by code, at `peso_rate`.
  TPaymentTotals Totals(double peso_rate) const;

 private:
  TTaxGroups groups_;
};

// The statement of ReadPaymentTaxFigures, "*currentid*" the payment's Id:
// rows of `Tipo`, `Slot_Read`, `EquivalenciaDR`, `Impuesto`, `Porcentaje`,
// `TipoFactor`, `Importe`, `Base` and `Linea` (the group's first line), one
// per slot and group, in one pass over the lines. Per slot a transferred tax
// is grouped by equivalence, code, rate and factor type, a withheld one by
// equivalence and code (its rate and factor the greatest of the group).
std::string PaymentTaxFiguresRead(std::string_view table, std::string_view key, std::string_view prefix,
                                  std::string_view line);

// Reads the DR figures of a payment's lines, grouped by equivalence, tax and
// rate, in one statement. `table` and `key` name the lines and the column of
// their payment, `prefix` the prefix of their slot columns, `line` their line
// number column. Raises std::runtime_error naming the line for a group with
// base but an EquivalenciaDR of 0.
TPaymentTaxFigures ReadPaymentTaxFigures(TZRKUserSession& db, std::string_view table, std::string_view key,
                                         std::string_view prefix, std::string_view line, std::string_view tag,
                                         std::string_view payment_id);

// The same read beside the payment's own row: `payment_columns` (of alias m)
// of the row of `payment_table` whose Id is `payment_id`, on every row read
// into `payment`, which is empty when that row does not exist. One statement
// for the payment and its figures.
TPaymentTaxFigures ReadPaymentWithTaxFigures(TZRKUserSession& db, TDataset& payment, std::string_view payment_table,
                                             std::string_view payment_columns, std::string_view table,
                                             std::string_view key, std::string_view prefix, std::string_view line,
                                             std::string_view tag, std::string_view payment_id);

// Every P slot and total of a payment row, prefixed with `prefix`: the slots
// of the groups and the totals that are not 0 set, the others Null.
TFieldValues PaymentTaxColumns(const TPaymentTaxFigures& figures, double peso_rate, std::string_view prefix);

}  // namespace brulon
