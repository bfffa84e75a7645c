#include "cfdi/inbox/concept_split.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"

namespace brulon {

namespace {

constexpr std::array<std::string_view, 5> kTaxGroups = {"ImpuestosTraslado1", "ImpuestosTraslado2",
                                                        "ImpuestosTraslado3", "ImpuestosRetencion1",
                                                        "ImpuestosRetencion2"};
constexpr size_t kTransferGroups = 3;

// Concept sections by name, letter case counting ("AmericanStandard_Concepto1" is none).
bool IsConcept(std::string_view section) { return section.starts_with("Concepto"); }

// An absent or empty value is 0; anything else must be a number.
TCurrency NumberOf(const TMemIniFile& ini, std::string_view section, std::string_view key) {
  const std::string text = ini.ReadString(section, key, "0");
  if (Trim(text).empty()) return TCurrency();
  const auto value = TCurrency::FromText(text);
  if (!value) throw std::invalid_argument("[" + std::string(section) + "] " + std::string(key) + ": '" + text +
                                          "' is not a number");
  return *value;
}

TCurrency Absolute(TCurrency value) { return value < TCurrency() ? -value : value; }

void WriteNumber(TMemIniFile& ini, std::string_view section, std::string_view key, TCurrency value) {
  ini.WriteString(section, key, value.ToText());
}

bool HasBase(const TMemIniFile& ini, std::string_view section, std::string_view group) {
  return !ini.ReadString(section, std::string(group) + "Base", "").empty();
}

std::vector<std::string> ConceptSections(const TMemIniFile& ini) {
  std::vector<std::string> concepts;
  for (auto& name : ini.SectionNames())
    if (IsConcept(name)) concepts.push_back(name);
  return concepts;
}

}  // namespace

std::string SplitConceptsBySign(std::string_view ini_text, bool keep_positive) {
  TMemIniFile ini;
  MemIniSetText(ini, ini_text);
  int negatives = 0;
  for (const std::string& s : ConceptSections(ini)) {
    const bool negative = NumberOf(ini, s, "Importe") < TCurrency();
    if (negative) ++negatives;
    for (auto key : {"Cantidad", "ValorUnitario", "Importe", "Descuento"})
      WriteNumber(ini, s, key, Absolute(NumberOf(ini, s, key)));
    for (auto group : kTaxGroups) {
      if (!HasBase(ini, s, group)) continue;
      for (auto suffix : {"Base", "Importe"}) {
        const std::string key = std::string(group) + suffix;
        WriteNumber(ini, s, key, Absolute(NumberOf(ini, s, key)));
      }
    }
    if (negative == keep_positive) ini.EraseSection(s);
  }
  ini.WriteString("Comprobante", "TipoDeComprobante", keep_positive ? "I" : "E");
  if (!keep_positive && negatives == 0) return "";
  return MemIniGetText(ini);
}

std::string RenumberConcepts(std::string_view ini_text) {
  std::string out;
  int n = 0;
  for (std::string_view line : SplitLines(ini_text)) {
    if (line.starts_with("[Concepto")) out += "[Concepto" + std::to_string(++n) + "]";
    else if (!Trim(line).empty()) out += line;
    out += "\r\n";
  }
  return out;
}

std::string RecalcIniTotals(std::string_view ini_text) {
  TMemIniFile ini;
  MemIniSetText(ini, ini_text);
  const TCurrency cent = TCurrency::FromRaw(100);
  TCurrency subtotal, discount;
  std::array<TCurrency, kTaxGroups.size()> sums{};
  for (const std::string& s : ConceptSections(ini)) {
    TCurrency importe = NumberOf(ini, s, "Importe");
    const bool raised = NumberOf(ini, s, "ValorUnitario") == TCurrency();
    if (raised) {
      // A concept without a price goes at a cent a unit.
      importe = NumberOf(ini, s, "Cantidad") * cent;
      ini.WriteString(s, "ValorUnitario", "0.01");
      WriteNumber(ini, s, "Importe", importe);
    }
    subtotal += importe;
    discount += NumberOf(ini, s, "Descuento");
    for (size_t g = 0; g < kTaxGroups.size(); ++g) {
      if (!HasBase(ini, s, kTaxGroups[g])) continue;
      const TCurrency amount = NumberOf(ini, s, std::string(kTaxGroups[g]) + "Importe");
      if (g < kTransferGroups && raised && amount == TCurrency())
        WriteNumber(ini, s, std::string(kTaxGroups[g]) + "Base", importe);
      sums[g] += amount;
    }
  }
  TCurrency transferred, retained;
  for (size_t g = 0; g < kTaxGroups.size(); ++g) (g < kTransferGroups ? transferred : retained) += sums[g];
  WriteNumber(ini, "Comprobante", "Subtotal", subtotal);
  WriteNumber(ini, "Comprobante", "Descuento", discount);
  WriteNumber(ini, "Comprobante", "Total", subtotal - discount + transferred - retained);
  for (size_t g = 0; g < kTaxGroups.size(); ++g) {
    const std::string group(kTaxGroups[g]);
    if (!ini.ReadString("Impuestos", group + "Impuesto", "").empty())
      WriteNumber(ini, "Impuestos", group + "Importe", sums[g]);
  }
  WriteNumber(ini, "Impuestos", "TotalImpuestosRetenidos", retained);
  WriteNumber(ini, "Impuestos", "TotalImpuestosTrasladados", transferred);
  return MemIniGetText(ini);
}

}  // namespace brulon
