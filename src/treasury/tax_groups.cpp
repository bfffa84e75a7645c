#include "treasury/tax_groups.h"

#include "base/dataset.h"
#include "base/text_case.h"

namespace brulon {

TTaxKind TaxKindOf(std::string_view text) {
  return SameText(text, "Retenido") ? TTaxKind::Retenido : TTaxKind::Traslado;
}

std::string_view TaxKindText(TTaxKind kind) { return kind == TTaxKind::Retenido ? "Retenido" : "Traslado"; }

TTaxGroup& TTaxGroups::Merge(TTaxKind kind, std::string_view impuesto, double porcentaje,
                             std::string_view tipo_factor, bool by_rate_and_factor) {
  std::vector<TTaxGroup>& groups = kind == TTaxKind::Retenido ? withheld_ : transferred_;
  for (TTaxGroup& group : groups) {
    if (!SameText(group.impuesto, impuesto)) continue;
    if (by_rate_and_factor && (group.porcentaje != porcentaje || !SameText(group.tipo_factor, tipo_factor)))
      continue;
    return group;
  }
  TTaxGroup& group = groups.emplace_back();
  group.kind = kind;
  group.impuesto = std::string(impuesto);
  group.porcentaje = porcentaje;
  group.tipo_factor = std::string(tipo_factor);
  return group;
}

std::string SlotColumn(std::string_view family, int slot) { return std::string(family) + std::to_string(slot); }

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

std::string Substituted(std::string_view text, int slot, int read) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "{n}") {
      out += std::to_string(slot);
      i += 2;
    } else if (text.substr(i, 3) == "{r}") {
      out += std::to_string(read);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The invoice's taxes, one read per tax position of its lines, summed by the
// database over the lines: transferred positions 1 to 3, withheld 1 and 2.
constexpr std::string_view kInvoiceTaxTransferred =
    "SELECT eid.[Electronic_Invoice_Id] AS Invoice_Id, 'Traslado' AS Tipo, {r} AS Slot_Read, "
    "eid.Impuestos_Traslado{n}_Clave AS Impuesto, "
    "eid.Impuestos_Traslado{n}_Porcentaje AS Porcentaje, eid.Impuestos_Traslado{n}_TipoFactor AS TipoFactor, "
    "SUM(eid.Impuestos_Traslado{n}_Importe) AS Importe, SUM(eid.Impuestos_Traslado{n}_Base) AS Base, "
    "MAX(ei.Total_Amount) AS Total_Amount "
    "FROM *database*.[electronic_invoice_detail] eid "
    "LEFT JOIN *database*.[electronic_invoice] ei ON ei.[Id]=eid.[Electronic_Invoice_Id] "
    "WHERE eid.[Electronic_Invoice_Id]='*currentid*' "
    "GROUP BY eid.[Electronic_Invoice_Id], eid.Impuestos_Traslado{n}_Clave, "
    "eid.Impuestos_Traslado{n}_Porcentaje, "
    "eid.Impuestos_Traslado{n}_TipoFactor";
constexpr std::string_view kInvoiceTaxWithheld =
    "SELECT eid.[Electronic_Invoice_Id], 'Retenido', {r}, eid.Impuestos_Retencion{n}_Clave, "
    "eid.Impuestos_Retencion{n}_Porcentaje, "
    "eid.Impuestos_Retencion{n}_TipoFactor, SUM(eid.Impuestos_Retencion{n}_Importe), "
    "SUM(eid.Impuestos_Retencion{n}_Base), MAX(ei.Total_Amount) "
    "FROM *database*.[electronic_invoice_detail] eid "
    "LEFT JOIN *database*.[electronic_invoice] ei ON ei.[Id]=eid.[Electronic_Invoice_Id] "
    "WHERE eid.[Electronic_Invoice_Id]='*currentid*' "
    "GROUP BY eid.[Electronic_Invoice_Id], eid.Impuestos_Retencion{n}_Clave, "
    "eid.Impuestos_Retencion{n}_Porcentaje, "
    "eid.Impuestos_Retencion{n}_TipoFactor";

}  // namespace

std::string SlotReads(std::string_view transferred, std::string_view withheld, std::string_view order_by) {
  std::string sql;
  int read = 0;
  auto add = [&](std::string_view select, int slot) {
    if (read) sql += " UNION ALL ";
    sql += "(" + Substituted(select, slot, ++read) + ")";
  };
  for (int slot = 1; slot <= kTransferredSlots; ++slot) add(transferred, slot);
  for (int slot = 1; slot <= kWithheldSlots; ++slot) add(withheld, slot);
  return sql + " " + std::string(order_by);
}

const std::string& InvoiceTaxReads() {
  static const std::string sql = SlotReads(kInvoiceTaxTransferred, kInvoiceTaxWithheld, kSlotReadsOrder);
  return sql;
}

const std::string& InvoiceTaxReadsOfList() {
  static const std::string sql = [] {
    std::string text = SlotReads(kInvoiceTaxTransferred, kInvoiceTaxWithheld,
                                 "ORDER BY Invoice_Id, Slot_Read, Impuesto, Porcentaje, TipoFactor");
    const std::string_view one = "eid.[Electronic_Invoice_Id]='*currentid*'";
    for (size_t at = text.find(one); at != std::string::npos; at = text.find(one, at))
      text.replace(at, one.size(), "eid.[Electronic_Invoice_Id] IN (*invoices*)");
    return text;
  }();
  return sql;
}

}  // namespace brulon
