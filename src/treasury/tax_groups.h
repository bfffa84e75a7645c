#pragma once
// The tax groups of the payment-complement 2.0 figures: the taxes of paid
// invoices or of payment lines, merged by kind, tax code, rate and factor
// type, in the order the complement's slots take them.

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/user_session.h"

namespace brulon {

class TDataset;

enum class TTaxKind { Retenido, Traslado };

// "Traslado" or "Retenido", as the slot reads name their rows.
TTaxKind TaxKindOf(std::string_view text);
std::string_view TaxKindText(TTaxKind kind);

// A complement has three transferred-tax slots and two withheld-tax slots.
constexpr int kTransferredSlots = 3;
constexpr int kWithheldSlots = 2;
inline constexpr std::string_view kTooManyTaxGroups = "Error: Más de 3 impuestos trasladados o 2 retenidos";

struct TTaxGroup {
  TTaxKind kind = TTaxKind::Traslado;
  std::string impuesto;     // SAT tax code: "001" ISR, "002" IVA, "003" IEPS
  double porcentaje = 0;    // rate as a fraction (0.16), or the amount per unit of a "Cuota"
  std::string tipo_factor;  // "Tasa", "Cuota", "Exento"
  // The sums of the group; each user names its own (base, amount, totals).
  std::array<double, 6> amounts{};
};

// Groups keep the slot order: every withheld group before every transferred
// one, and within a kind the order in which the groups first appeared.
class TTaxGroups {
 public:
  // The group of the key, or a new one with every sum 0. Codes and factor
  // types match without regard to case, the rate as a number; a group keyed
  // without rate and factor (`by_rate_and_factor` false) matches on kind and
  // code alone. The reference is valid until the next Merge.
  TTaxGroup& Merge(TTaxKind kind, std::string_view impuesto, double porcentaje, std::string_view tipo_factor,
                   bool by_rate_and_factor = true);

  const std::vector<TTaxGroup>& Withheld() const { return withheld_; }
  const std::vector<TTaxGroup>& Transferred() const { return transferred_; }
  bool Empty() const { return withheld_.empty() && transferred_.empty(); }
  // True when every group has a slot to go to.
  bool FitSlots() const {
    return transferred_.size() <= kTransferredSlots && withheld_.size() <= kWithheldSlots;
  }

 private:
  std::vector<TTaxGroup> withheld_;
  std::vector<TTaxGroup> transferred_;
};

// A number field of the current row, 0 for Null.
double FieldNumber(const TDataset& row, std::string_view field);

// The name of slot `slot` of a column family: "TrasladoBaseDR" + 1.
std::string SlotColumn(std::string_view family, int slot);

// Sets a column of a row's values; a column set again keeps its place and
// takes the new value. The slot writers first clear every slot column of the
// row and then set those that receive a group, in one statement.
void SetColumn(TFieldValues& values, std::string_view column, Value value);
// A total only when it is not 0, with the tax amount that goes with its base.
void SetTotalWhenNotZero(TFieldValues& values, std::string_view column, double value,
                         std::string_view tax_column = {}, double tax = 0);
void ClearSlotColumns(TFieldValues& values, const std::vector<std::string_view>& families, int slots);

// The one-pass read of a tax figure's five slots: the rows of SlotRows()
// (alias s, column Slot_Read: 1 to 3 transferred, 4 and 5 withheld) joined to
// the lines, SlotCase the value of the line's slot of that row, where "{n}"
// in `transferred` and `withheld` stands for the slot number within its kind
// (an empty text: Null for that kind), and SlotKindColumn "Traslado" or
// "Retenido". Grouped by Slot_Read, it reads every slot at once.
std::string_view SlotRows();
std::string SlotCase(std::string_view transferred, std::string_view withheld);
std::string_view SlotKindColumn();
// Groups of each read in the order the database sorts a GROUP BY.
inline constexpr std::string_view kSlotReadsOrder = "ORDER BY Slot_Read, Impuesto, Porcentaje, TipoFactor";

// The taxes of an electronic invoice's lines summed by the database per tax
// position, tax code, rate and factor type: rows of `Invoice_Id`, `Tipo`,
// `Impuesto`, `Porcentaje`, `TipoFactor`, `Importe`, `Base` and the
// invoice's `Total_Amount`, with "*currentid*" the invoice's Id. One grouped
// pass over the lines whatever their number. The list form
// reads the invoices of "*invoices*" (quoted ids joined by commas) at once,
// in the order of their ids.
const std::string& InvoiceTaxReads();
const std::string& InvoiceTaxReadsOfList();
inline constexpr std::string_view kInvoiceTaxTag = "processSatPayments.UpdateTaxesPaymentsdetail";

// The taxes of an invoice's lines for the DR level of a payment: groups by
// kind, code, rate and factor type with their bases and amounts summed.
struct TInvoiceTaxes {
  TTaxGroups groups;
  double total_amount = 0;  // the invoice's Total_Amount
};
// Adds one row of the invoice tax reads (a row without tax code only brings the total).
void MergeInvoiceTaxRow(TInvoiceTaxes& taxes, const TDataset& row);
using TInvoiceTaxesById = std::map<std::string, TInvoiceTaxes, std::less<>>;
// The taxes of each electronic invoice of `ids` (one without tax lines
// empty), in one statement; none for no ids.
TInvoiceTaxesById ReadInvoiceTaxes(TZRKUserSession& db, const std::vector<std::string>& ids);

// The DR tax columns of a payment line (sat_payments_detail) that pays `paid`
// of the invoice: ObjetoImpDR and every slot, those without a group Null, in
// the order of ClearedPaymentDetailTaxColumns. Raises std::runtime_error for
// more groups than slots or an invoice whose total is 0 (naming the line).
TFieldValues PaymentDetailTaxColumns(const TInvoiceTaxes& taxes, double paid, std::string_view eInvoiceid,
                                     std::string_view PaymentsDetailId);
// The same columns, all Null.
TFieldValues ClearedPaymentDetailTaxColumns();

}  // namespace brulon
