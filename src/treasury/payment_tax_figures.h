#pragma once
// The Pagos 2.0 figures of a payment, one computation for the payment records
// (sat_payments_*) and the treasury documents (treasury_*): the DR figures of
// each paid invoice in the invoice's currency, the P figures in the payment's
// currency (the DR figures each divided by its EquivalenciaDR) and the
// complement's totals in pesos (the P figures times the payment's rate).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.h"
#include "db/table_rows.h"
#include "db/user_session.h"
#include "treasury/tax_groups.h"

namespace brulon {

// Pesos per unit of a currency; the peso itself and a missing rate count 1.
double PesoRate(std::string_view currency, double rate);

// Units of the invoice's currency per unit of the payment's (EquivalenciaDR),
// 10 decimals; 1 for equal currency codes (compared as written).
double Equivalence(std::string_view payment_currency, double payment_rate, std::string_view invoice_currency,
                   double invoice_rate);

// `amount` of the payment's currency in the invoice's at the rates'
// equivalence, cut to the cent: what the payment is worth there, never more.
TCurrency InInvoiceCurrency(double amount, std::string_view payment_currency, double payment_rate,
                            std::string_view invoice_currency, double invoice_rate);

// A line of a payment: its amount in the payment's currency, the invoice it
// pays and that invoice's balance before it (ImpSaldoAnt; none without an
// invoice).
struct TPaymentLine {
  double amount = 0;
  std::string invoice_currency;
  double invoice_rate = 0;
  std::optional<TCurrency> balance;
};

// What a line pays of its invoice: ImpPagado, in the invoice's currency to
// the cent, and the EquivalenciaDR that goes with it.
struct TPaidInInvoice {
  TCurrency paid;
  double equivalence = 1;
  // The line is worth more than its invoice's balance, which it pays: the
  // rest of its amount pays nothing of this invoice.
  bool above_balance = false;
  // The invoice's balance before the line is known and nothing (other
  // payments settled it): the line has nothing left to pay.
  bool nothing_left = false;
};

// ImpPagado and EquivalenciaDR of every line of one payment, in order.
// ImpPagado is the line's amount in the invoice's currency (InInvoiceCurrency)
// and never exceeds the balance; a line whose amount covers the balance
// within the rounding of its conversion (SAT's lower bound of the balance at
// the equivalence is not above the amount) pays the balance exactly. Every
// line of one currency pair and rate carries the same equivalence, the
// rates' quotient to 10 decimals, under which SAT's sum rule holds line by
// line (the lower bound of each ImpPagado never exceeds its amount); the one
// line of its pair takes ImpPagado ÷ amount rounded up to 10 decimals, so
// that ImpPagado ÷ EquivalenciaDR is not above the amount at all.
std::vector<TPaidInInvoice> PaidInInvoiceCurrency(std::string_view payment_currency, double payment_rate,
                                                  const std::vector<TPaymentLine>& lines);

// What line `line_id` of treasury document `treasury_id` pays of invoice
// `invoice_id` (its currency, rate and total), as the payment record takes it:
// PaidInInvoiceCurrency over the document's lines in `payment_currency`, each
// invoice's balance before the line its total less the document's other
// posted payments; the other lines pay their documents' invoices.
TPaidInInvoice ReadLinePaidInInvoiceCurrency(TZRKUserSession& db, std::string_view tag, std::string_view treasury_id,
                                             std::string_view payment_currency, std::string_view line_id,
                                             std::string_view invoice_id, std::string_view invoice_currency,
                                             double invoice_rate, const Value& invoice_total);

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

// The figures ReadPaymentTaxFigures would read back from `lines` (rows of
// its `table`, slot columns prefixed with `prefix`, line number column
// `line`) once they are stored: each value as its column keeps it (a decimal
// rounded to its scale, a text cut to its size), grouped, summed and ordered
// as that read does, so that a payment written with its lines needs no read
// of them. Raises as that read does.
TPaymentTaxFigures PaymentTaxFiguresOfRows(const TTableRows& lines, std::string_view prefix, std::string_view line,
                                           std::string_view payment_id);

// A number as a DECIMAL column of `scale` decimals keeps it when written in
// its text form (rounded at the scale, halves away from zero).
double StoredDecimal(double value, int scale);

// Every P slot and total of a payment row, prefixed with `prefix`: the slots
// of the groups and the totals that are not 0 set, the others Null.
TFieldValues PaymentTaxColumns(const TPaymentTaxFigures& figures, double peso_rate, std::string_view prefix);

}  // namespace brulon
