// The concept sections of both CFDI INI builders, the tax table they fill
// and the "[Impuestos]" summary.
#include <stdexcept>

#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/ini/cfdi_ini_build.h"

namespace brulon::cfdi_ini {
namespace {

// The LEFT JOIN keeps an item whose Measurement_Id matches no measurement: the row still comes
// back, with Measure_Description NULL. An inner join would lose the item's number and description
// as well.
constexpr std::string_view kSelectItem =
    "SELECT [items].[Id],[items].[Item_Number],[items].[Description],"
    "[measurements].[Description] AS Measure_Description,[measurements].[SAT_ClaveUnidad_Id]"
    " FROM *database*.[items]"
    " LEFT JOIN *database*.[measurements] ON [items].[Measurement_Id] = [measurements].[Id]"
    " WHERE [items].[Id]='*currentid*'";
// An alias must match company, item and customer together. The query has no ORDER BY, so it gives
// no rule for which alias is read when several rows match.
constexpr std::string_view kSelectAlias =
    "SELECT `Item_Id`,`Contact_Legal_Entity_Id`,`Alias_Number`,`Alias_Description`,`Company`,`Id` FROM "
    "*database*.`items_code_alias` WHERE `Company`='*company*' AND `Item_Id`='*itemId*' AND "
    "`Contact_Legal_Entity_Id`='*contactLegal*' ";

constexpr std::string_view kTaxesComment = ";Campos (Impuestos) requeridos si es objeto de impuesto ObjetoImp=02";

// A line's tax slot: "Document_Tax_Sales1_..." or "Document_Tax_Retention2_...".
struct TSlot {
  std::string code, factor;
  double base = 0, amount = 0, rate = 0;
};

// The slot number and kind are built into the column names, so kind must be spelled as in the
// table: "Sales" with n = 2 reads Document_Tax_Sales2_Base and its four siblings. An unused slot
// shows up as an empty code or a zero base, which LineTaxes tests separately.
TSlot ReadSlot(const TDataset& line, std::string_view kind, int n) {
  const std::string prefix = "Document_Tax_" + std::string(kind) + FormatInteger(n) + "_";
  TSlot s;
  s.code = Text(line, prefix + "Impuestos");
  s.factor = Text(line, prefix + "TipoFactor");
  s.base = Number(line, prefix + "Base");
  s.amount = Number(line, prefix + "Amount");
  s.rate = Number(line, prefix + "Percentage");
  return s;
}

// Withheld rates are cut (not rounded) to six decimals and written with six:
// 0 -> 0.000000, 0.1066666667 -> 0.106666.
std::string WithheldRate(double rate) { return FormatFixed(TruncateTo(rate, 6), 6); }

// Working data for one concept. The line member is a reference to the caller's dataset, not a
// copy, so it shows whatever row that cursor stands on; the object must not be kept after the
// cursor moves.
struct TConcept {
  const TDataset& line;
  TQuery item{"items"};
  TQuery alias{"items_code_alias"};
  bool has_alias = false;
  explicit TConcept(const TDataset& l) : line(l) {}
};

// Must run before Description and InternalKey, which pick between the two queries by has_alias.
// The alias is looked up with the Id of the item row that was found, not with the line's Item_Id,
// so a line pointing to a missing item stops after the first query and has_alias stays false.
void OpenItemAndAlias(TBuild& b, TConcept& c) {
  b.Open(c.item, kSelectItem, Text(c.line, "Item_Id"));
  const std::string item_id = Text(c.item, "Id");
  if (item_id.empty()) return;  // no item: no alias
  b.Open(c.alias, kSelectAlias, "",
         {{"*company*", Text(b.document, "Company")},
          {"*itemId*", item_id},
          {"*contactLegal*", Text(b.document, "Customer_Supplier_Contact_Legal_Entity_Id")}});
  c.has_alias = !c.alias.IsEmpty();
}

// Joins up to three parts with ", ". An alias description replaces the item's, even when it is
// empty, while the line's own text is added to either. For example "Bolt", line text "M8" and
// notes "zinc" give "Bolt, M8, zinc", or "Bolt, M8" when the notes setting is off.
std::string Description(const TBuild& b, const TConcept& c) {
  std::string text = c.has_alias ? Text(c.alias, "Alias_Description") : Text(c.item, "Description");
  const std::string line_description = Text(c.line, "Description");
  if (!Blank(line_description)) text += ", " + line_description;
  const std::string notes = Text(c.line, "Detail_Notes");
  // The setting comes from the issuer's configuration text and is compared exactly, so "True" or
  // "1" leaves the notes out.
  if (IniTextReadString(b.company_ini, "Invoice", "Description_Detail_Notes", "false") == "true" && !Blank(notes))
    text += ", " + notes;
  return text;
}

std::string InternalKey(const TConcept& c) {
  return c.has_alias ? Text(c.alias, "Alias_Number") : Text(c.item, "Item_Number");
}

// A NULL product key cannot be written; an empty one is.
std::string ProductKey(const TConcept& c) {
  // NULL has to be tested on the field itself, because Text returns a plain string in which NULL
  // could no longer be told from an empty key. The exception ends the whole build, so no document
  // with the remaining lines is returned; Line and Id in the message locate the row.
  if (c.line.FieldByName("SAT_ClaveProdServ").IsNull())
    throw std::runtime_error("purchases_sales_detail Line " + Text(c.line, "Line") + " (Id " + Text(c.line, "Id") +
                             "): SAT_ClaveProdServ is NULL");
  return Text(c.line, "SAT_ClaveProdServ");
}

// Here n is the slot number, not a running count: if slot 1 has no base and slot 2 has one, the
// concept's keys start at ImpuestosTraslado2. Summary, by contrast, numbers its rows without gaps.
void TaxKeys(TBuild& b, std::string_view kind, int n, const TSlot& s, bool withheld) {
  const std::string key = std::string(kind) + FormatInteger(n);
  b.out.Key(key + "Base=", FormatGeneral(s.base));
  // The key name differs by version: singular in 4.0, plural in 3.3.
  b.out.Key(key + (b.V40() ? "Impuesto=" : "Impuestos="), s.code);
  b.out.Key(key + "TipoFactor=", s.factor);
  b.out.Key(key + "TasaOCuota=", withheld ? WithheldRate(s.rate) : FormatFixed(s.rate, 6));
  b.out.Key(key + "Importe=", FormatGeneral(s.amount));
}

// Writes the tax keys of the concept and adds the slots to the tax table.
void LineTaxes(TBuild& b, const TDataset& line) {
  // Object code "01" matters only in 4.0 and only for the transferred slots below; the withheld
  // slots are handled the same whatever the code is.
  const bool exempt_object = Text(line, "SAT_ObjetoImp") == "01";
  b.taxes.StartLine();
  for (int n = 1; n <= 3; ++n) {
    const TSlot s = ReadSlot(line, "Sales", n);
    // A 4.0 line marked "01" still reports a transferred slot if its amount is not zero. With
    // "01", base 100 and amount 0 the slot is dropped from both the concept and the table; with
    // amount 16 it is kept in both.
    const bool object = !b.V40() || !exempt_object || s.amount != 0;
    // The concept keys depend on the base and the table entry on the code, so one can happen
    // without the other: a slot with a code but a zero base writes no keys here yet still reaches
    // the summary table.
    if (s.base != 0 && object) TaxKeys(b, "ImpuestosTraslado", n, s, false);
    // The base is passed only for 4.0, the only version whose summary writes it; for 3.3 the null
    // pointer leaves the row's Base untouched.
    if (!s.code.empty() && object) b.taxes.Add(s.code, s.rate, s.amount, b.V40() ? &s.base : nullptr, s.code, s.factor);
  }
  for (int n = 1; n <= 2; ++n) {
    const TSlot s = ReadSlot(line, "Retention", n);
    if (s.base != 0) TaxKeys(b, "ImpuestosRetencion", n, s, true);
    // The "RET" suffix stops a withheld tax from merging with a transferred one of the same code
    // and rate, and Summary selects its withheld rows by it. The plain code goes along separately
    // because that is what gets written.
    if (!s.code.empty()) b.taxes.Add(s.code + "RET", s.rate, s.amount, nullptr, s.code, s.factor);
  }
}

void UserFields(TBuild& b, const TDataset& line) {
  for (int i = 1; i <= 6; ++i)
    b.out.Key("ConceptoTexto0" + FormatInteger(i) + "=", Text(line, "Detail_User_Field" + FormatInteger(i)));
}

void Concept40(TBuild& b, TConcept& c) {
  const TDataset& l = c.line;
  b.out.Key("ClaveProdServ=", ProductKey(c));
  b.out.Key("NoIdentificacion=", Text(l, "Identification"));
  b.out.Key("Cantidad=", FormatGeneral(Number(l, "Quantity")));
  b.out.Key("ClaveUnidad=", Text(l, "SAT_ClaveUnidad"));
  b.out.Key("Unidad=", Text(c.item, "Measure_Description"));
  b.out.Notes("Descripcion=", Description(b, c));
  // Unit prices have six fixed decimals whatever the document's setting; subtotal and discount
  // follow b.decimals.
  b.out.Key("ValorUnitario=", FormatFixed(Number(l, "Document_Unit_Cost_Price"), 6));
  b.out.Key("Importe=", FormatFixed(Number(l, "Document_Subtotal"), b.decimals));
  b.out.Key("Descuento=", FormatFixed(Number(l, "Document_Discount_Amount"), b.decimals));
  b.out.Key("ObjetoImp=", Text(l, "SAT_ObjetoImp"));
  b.out.Line(kTaxesComment);
  LineTaxes(b, l);
  b.out.Line(";Campos opcionales - a cuenta de terceros");
  if (!Text(l, "SAT_Terceros_Contact_Id").empty()) {
    b.out.Line("ACuentaTercerosRfcACuentaTerceros=");
    b.out.Line("ACuentaTercerosNombreACuentaTerceros=");
    b.out.Line("ACuentaTercerosRegimenFiscalACuentaTerceros=");
    b.out.Line("ACuentaTercerosDomicilioFiscalACuentaTerceros=");
  }
  b.out.Line(";Campos opcionales - InformacionAduanera");
  b.out.Key("InformacionAduaneraNumeroPedimento=", Text(l, "Customs_Declaration"));
  b.out.Line(";Campos opcionales - CuentaPredial");
  b.out.Key("CuentaPredialNumero=", Text(l, "SAT_CuentaPredial_Numero"));
  b.out.Notes("ConceptoNotas=", Text(l, "Detail_Notes"));
  b.out.Line(kOptional);
  b.out.Key("ClaveProdServInterna=", InternalKey(c));
  b.out.Key("CodigoBarras=", Text(l, "Barcode_Retailer"));
  b.out.Key("SKUCliente=", Text(l, "SKU_Retailer"));
  UserFields(b, l);
  for (std::string_view key : {"ConceptoTexto07=", "ConceptoTexto08=", "ConceptoTexto09=", "ConceptoTexto10=",
                               "ConceptoNotas="})
    b.out.Line(key);
  b.out.Line(kOptional);
  for (std::string_view key : {"Aux_CC=", "Aux_BU=", "Aux_PJ=", "Aux_CT=", "Aux_AC=", "Aux_IT="}) b.out.Line(key);
}

// The 3.3 layout differs from Concept40 in more than key names: the internal key comes first,
// notes follow the description, and the tax keys close the section.
void Concept33(TBuild& b, TConcept& c) {
  const TDataset& l = c.line;
  b.out.Key("ClaveProdServInterna=", InternalKey(c));
  b.out.Key("ClaveProdServ=", ProductKey(c));
  b.out.Key("NoIdentificacion=", Text(l, "Identification"));
  b.out.Key("Cantidad=", FormatGeneral(Number(l, "Quantity")));
  b.out.Key("ClaveUnidad=", Text(l, "SAT_ClaveUnidad"));
  const std::string unit = Text(c.item, "Measure_Description");
  // Covers a missing item and a missing measurement alike; the 4.0 layout writes the unit as it
  // is, even when empty.
  b.out.Key("Unidad=", unit.empty() ? "No aplica" : unit);
  b.out.Notes("Descripcion=", Description(b, c));
  b.out.Notes("ConceptoNotas=", Text(l, "Detail_Notes"));
  b.out.Key("ValorUnitario=", FormatFixed(Number(l, "Document_Unit_Cost_Price"), 6));
  b.out.Key("Importe=", FormatFixed(Number(l, "Document_Subtotal"), b.decimals));
  b.out.Key("Descuento=", FormatFixed(Number(l, "Document_Discount_Amount"), b.decimals));
  b.out.Key("InformacionAduaneraNumeroPedimento=", Text(l, "Customs_Declaration"));
  b.out.Key("CodigoBarras=", Text(l, "Barcode_Retailer"));
  b.out.Key("SKUCliente=", Text(l, "SKU_Retailer"));
  b.out.Key("CuentaPredial=", Text(l, "SAT_CuentaPredial_Numero"));
  UserFields(b, l);
  LineTaxes(b, l);
}

// "PurchasesSales" "Decimals" of the database parameters: 2 unless an integer.
int TaxDecimals(const TBuild& b) {
  const std::string text = IniTextReadString(b.database_ini, "PurchasesSales", "Decimals", "2");
  // Text that is no integer falls back to 2 without an error, but an integer outside -20 to 20
  // stops the build: "abc" gives 2, "21" raises.
  const int64_t d = ParseInteger(text).value_or(2);
  // The range is checked on the 64-bit value, before the cast to int, so a huge number cannot wrap
  // into an accepted one.
  if (d < -20 || d > 20) throw std::runtime_error("PurchasesSales Decimals out of range: " + text);
  return static_cast<int>(d);
}

// Reads the tax table in two passes, transferred rows and then withheld rows. It relies on the
// line loop having filled the table and on Round having run, since the totals add up the row
// amounts as they stand.
void Summary(TBuild& b) {
  if (!b.V40()) b.out.Empty();
  b.out.Section("Impuestos");
  TCurrency transferred, withheld;
  int k = 1;
  for (const TTaxRow& row : b.taxes.Rows()) {
    // Rows of other tax types are skipped before k advances, so they leave no gap in the numbering
    // and are not part of the total. With rows 002, 001, 003 the keys are ImpuestosTraslado1 and
    // ImpuestosTraslado2.
    if (row.TaxType != "002" && row.TaxType != "003") continue;
    const std::string key = "ImpuestosTraslado" + FormatInteger(k++);
    if (b.V40()) b.out.Key(key + "Base=", FormatGeneral(row.Base));
    b.out.Key(key + "Impuesto=", row.Impuesto);
    b.out.Key(key + "TipoFactor=", row.TipoFactor);
    b.out.Key(key + "TasaOCuota=", FormatFixed(row.Percentage, 6));
    b.out.Key(key + "Importe=", FormatFixed(row.Amount, b.decimals));
    // Sums in TCurrency instead of double, so the total does not pick up binary fraction errors
    // from row to row.
    transferred += TCurrency::FromDouble(row.Amount);
  }
  // Withheld rows have their own numbering, starting again at 1.
  k = 1;
  for (const TTaxRow& row : b.taxes.Rows()) {
    if (row.TaxType != "002RET" && row.TaxType != "001RET") continue;
    const std::string key = "ImpuestosRetencion" + FormatInteger(k++);
    b.out.Key(key + "Impuesto=", row.Impuesto);
    b.out.Key(key + "Importe=", FormatFixed(row.Amount, b.decimals));
    withheld += TCurrency::FromDouble(row.Amount);
  }
  b.out.Key("TotalImpuestosRetenidos=", FormatFixed(withheld.ToDouble(), b.decimals));
  b.out.Key("TotalImpuestosTrasladados=", FormatFixed(transferred.ToDouble(), b.decimals));
  b.out.Empty();
}

}  // namespace

// Merges the amount into the row with the same tax type and exactly the same rate, or inserts a
// new row just before the one last touched. On an empty table, adding 002 at 0.16 and then 001RET
// at 0.1 gives the order 001RET, 002. That order is what Summary numbers, so changing the
// insertion point renumbers the output keys.
void TTaxTable::Add(std::string_view tax_type, double percentage, double amount, const double* base,
                    std::string_view impuesto, std::string_view tipo_factor) {
  size_t found = rows_.size();
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Percentage == percentage && SameText(rows_[i].TaxType, tax_type)) {
      found = i;
      break;
    }
  if (found == rows_.size()) {
    // Brings a position beyond the end back to the end, where the new row is appended; an iterator
    // past end() would be undefined behaviour.
    if (current_ > rows_.size()) current_ = rows_.size();
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(current_), TTaxRow{});
    found = current_;
  }
  current_ = found;
  TTaxRow& row = rows_[found];
  row.Amount += amount;
  if (base) row.Base += *base;
  // Amounts accumulate but these fields are overwritten, so the latest slot wins. The factor type
  // is not part of the match: two slots with equal type and rate but different factors share one
  // row and show the last factor.
  row.TaxType = tax_type;
  row.Percentage = percentage;
  row.Impuesto = impuesto;
  row.TipoFactor = tipo_factor;
}

// Rounds the accumulated sums, not the single lines, so it belongs after the last Add. Ties go to
// the even digit: with two decimals 0.125 becomes 0.12 and 0.375 becomes 0.38.
void TTaxTable::Round(int decimals) {
  for (TTaxRow& row : rows_) {
    row.Amount = RoundHalfEven(row.Amount, decimals);
    row.Base = RoundHalfEven(row.Base, decimals);
  }
}

// Walks the lines once, writing each concept while its taxes go into the shared table, then rounds
// the table and writes the summary. The number n advances on each line, and the third-party
// sections in the extras count the same way so that their names match these concepts.
void WriteConceptsAndTaxes(TBuild& b) {
  int n = 1;
  for (b.lines.First(); !b.lines.Eof(); b.lines.Next(), ++n) {
    // A fresh object for each line, so the item, alias and has_alias of the previous line cannot
    // carry over.
    TConcept entry(b.lines);
    OpenItemAndAlias(b, entry);
    b.out.Section("Concepto" + FormatInteger(n));
    if (b.V40()) Concept40(b, entry);
    else Concept33(b, entry);
    b.out.Empty();
  }
  // The rounding precision comes from the database parameters, while Summary formats with
  // b.decimals; the two are separate settings and may differ.
  b.taxes.Round(TaxDecimals(b));
  Summary(b);
}

}  // namespace brulon::cfdi_ini
