/*
 * Merges tax rows into groups, fills the numbered slot columns of a row's values and builds the
 * SQL that reads an invoice's taxes. The reads return a row per tax position, tax code, rate and
 * factor type, with the kind as text; that text is turned back into a kind, which picks the list a
 * group is merged into. SQL and C++ share one numbering, positions 1 to 3 transferred and 4 and 5
 * withheld, so the two sides must change together.
 */
#include "treasury/tax_groups.h"

#include "base/dataset.h"
#include "base/text_case.h"

namespace brulon {

// Text other than "Retenido", even empty, counts as transferred. The word must stay the one
// SlotKindColumn writes, or withheld rows would land among the transferred groups.
TTaxKind TaxKindOf(std::string_view text) {
  return SameText(text, "Retenido") ? TTaxKind::Retenido : TTaxKind::Traslado;
}

std::string_view TaxKindText(TTaxKind kind) { return kind == TTaxKind::Retenido ? "Retenido" : "Traslado"; }

TTaxGroup& TTaxGroups::Merge(TTaxKind kind, std::string_view impuesto, double porcentaje,
                             std::string_view tipo_factor, bool by_rate_and_factor) {
  std::vector<TTaxGroup>& groups = kind == TTaxKind::Retenido ? withheld_ : transferred_;
  for (TTaxGroup& group : groups) {
    if (!SameText(group.impuesto, impuesto)) continue;
    // Rates are compared exactly: 0.16 and 0.08 make two groups under one code.
    if (by_rate_and_factor && (group.porcentaje != porcentaje || !SameText(group.tipo_factor, tipo_factor)))
      continue;
    return group;
  }
  // Growing the vector can move its elements, which is why references from earlier calls stop
  // being valid.
  TTaxGroup& group = groups.emplace_back();
  group.kind = kind;
  group.impuesto = std::string(impuesto);
  group.porcentaje = porcentaje;
  group.tipo_factor = std::string(tipo_factor);
  return group;
}

std::string SlotColumn(std::string_view family, int slot) { return std::string(family) + std::to_string(slot); }

// Names are compared exactly, so the same column in another letter case would be appended as a
// second entry.
void SetColumn(TFieldValues& values, std::string_view column, Value value) {
  for (auto& [name, current] : values)
    if (name == column) {
      current = std::move(value);
      return;
    }
  values.emplace_back(std::string(column), std::move(value));
}

void SetTotalWhenNotZero(TFieldValues& values, std::string_view column, double value, std::string_view tax_column,
                         double tax) {
  // The test is on the base alone: a base of 0 leaves both columns as they were, while a base of
  // 1000 with tax 0 writes both.
  if (value == 0) return;
  SetColumn(values, column, value);
  if (!tax_column.empty()) SetColumn(values, tax_column, tax);
}

double FieldNumber(const TDataset& row, std::string_view field) {
  return NoNullNumber(row.FieldByName(field)).AsFloat();
}

void ClearSlotColumns(TFieldValues& values, const std::vector<std::string_view>& families, int slots) {
  for (int slot = 1; slot <= slots; ++slot)
    for (std::string_view family : families) SetColumn(values, SlotColumn(family, slot), Value());
}

namespace {

// The five tax positions of a line, one row each: 1 to 3 transferred, 4 and 5
// withheld. Joined to the lines, they let one grouped pass read every
// position instead of one grouped read per position.
constexpr std::string_view kSlotRows =
    "(SELECT 1 AS Slot_Read UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5) s";

std::string Substituted(std::string_view text, int slot) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "{n}") {
      out += std::to_string(slot);
      // Skips two characters and the loop's own step the third, so the whole marker is consumed.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Without an ELSE, positions that get no WHEN yield Null. At least one text must be given, as a
// CASE needs a WHEN.
std::string Case(std::string_view transferred, std::string_view withheld) {
  std::string sql = "CASE s.Slot_Read";
  int read = 0;
  if (!transferred.empty())
    for (int slot = 1; slot <= kTransferredSlots; ++slot)
      sql += " WHEN " + std::to_string(++read) + " THEN " + Substituted(transferred, slot);
  // Withheld positions start at 4 even when the transferred text is empty: "w{n}" alone gives WHEN
  // 4 THEN w1 WHEN 5 THEN w2.
  read = kTransferredSlots;
  if (!withheld.empty())
    for (int slot = 1; slot <= kWithheldSlots; ++slot)
      sql += " WHEN " + std::to_string(++read) + " THEN " + Substituted(withheld, slot);
  return sql + " END";
}

// The invoice's taxes per tax position of its lines, summed by the database
// over the lines (each position grouped on its own, as a read per position
// would). A position without a tax counts for nothing: it is left out
// before the grouping, which most positions of most lines are.
std::string InvoiceTaxPass(std::string_view invoices, std::string_view order_by) {
  // For "Clave", position 1 reads Impuestos_Traslado1_Clave and position 4 reads
  // Impuestos_Retencion1_Clave.
  auto column = [](std::string_view name) {
    return Case("eid.Impuestos_Traslado{n}_" + std::string(name), "eid.Impuestos_Retencion{n}_" + std::string(name));
  };
  const std::string impuesto = column("Clave"), porcentaje = column("Porcentaje"), factor = column("TipoFactor");
  // The join to the slot rows has no condition, so each line is paired with all five positions.
  // MAX only carries the invoice's total through the grouping, since it is the same on every line.
  return "SELECT eid.[Electronic_Invoice_Id] AS Invoice_Id, " + std::string(SlotKindColumn()) +
         " AS Tipo, s.Slot_Read AS Slot_Read, " + impuesto + " AS Impuesto, " + porcentaje + " AS Porcentaje, " +
         factor + " AS TipoFactor, SUM(" + column("Importe") + ") AS Importe, SUM(" + column("Base") +
         ") AS Base, MAX(ei.Total_Amount) AS Total_Amount FROM *database*.[electronic_invoice_detail] eid JOIN " +
         std::string(kSlotRows) +
         " LEFT JOIN *database*.[electronic_invoice] ei ON ei.[Id]=eid.[Electronic_Invoice_Id] "
         "WHERE eid.[Electronic_Invoice_Id]" + std::string(invoices) + " AND LENGTH(" + impuesto +
         ") > 0 GROUP BY eid.[Electronic_Invoice_Id], s.Slot_Read, " +
         impuesto + ", " + porcentaje + ", " + factor + " " + std::string(order_by);
}

}  // namespace

// The 3 repeats kTransferredSlots inside SQL text and must follow it, as must the fixed rows of
// kSlotRows.
std::string_view SlotKindColumn() { return "IF(s.Slot_Read <= 3, 'Traslado', 'Retenido')"; }

std::string SlotCase(std::string_view transferred, std::string_view withheld) {
  return Case(transferred, withheld);
}

std::string_view SlotRows() { return kSlotRows; }

const std::string& InvoiceTaxReads() {
  static const std::string sql = InvoiceTaxPass("='*currentid*'", kSlotReadsOrder);
  return sql;
}

// The marker has no quotes around it because the ids arrive already quoted. Sorting by invoice and
// then as the single read does gives each invoice its groups in the same slot order.
const std::string& InvoiceTaxReadsOfList() {
  static const std::string sql =
      InvoiceTaxPass(" IN (*invoices*)", "ORDER BY Invoice_Id, Slot_Read, Impuesto, Porcentaje, TipoFactor");
  return sql;
}

}  // namespace brulon
