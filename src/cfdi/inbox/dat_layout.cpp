// The DAT layout: header values on fixed lines, totals and taxes on lines
// counted from marker lines, concepts on fixed-column detail lines.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/character_cuts.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/inbox/inbox_layouts.h"

namespace brulon {

namespace {

using TLines = std::vector<std::string_view>;

constexpr std::string_view kSpecialTypeCode = "33";

// A field by 1-based position and length in characters, trimmed; empty
// beyond the line. Counted in characters so that an accented description
// does not move the numbers after it.
std::string Column(std::string_view line, size_t start, size_t length) {
  return std::string(Trim(MiddleCharacters(line, start - 1, length)));
}

std::string Cut(std::string_view line, size_t length) { return std::string(Trim(LeftCharacters(line, length))); }

std::optional<int> FindMarker(const TLines& lines, std::string_view marker, int from = 0) {
  for (int n = from; n < static_cast<int>(lines.size()); ++n)
    if (SameText(lines[n], marker)) return n;
  return std::nullopt;
}

class TDatReader {
 public:
  explicit TDatReader(const TLines& lines) : lines_(lines) {}
  std::string_view Line(int n) const {
    if (n < 0 || n >= static_cast<int>(lines_.size())) throw std::out_of_range("DAT line " + std::to_string(n));
    return lines_[n];
  }
  // Characters 27 to 526, trimmed.
  std::string Value(int n) const { return Column(Line(n), 27, 500); }
  int Count() const { return static_cast<int>(lines_.size()); }

 private:
  const TLines& lines_;
};

struct TDetailField {
  size_t start, length;
  std::string_view key;
};
constexpr TDetailField kDetail[] = {
    {28, 16, "NoIdentificacion"}, {114, 16, "Cantidad"},        {165, 16, "Unidad"},
    {53, 60, "Descripcion"},      {182, 16, "ValorUnitario"},    {333, 16, "Importe"},
    {485, 25, "AduanaNumero"},    {511, 11, "AduanaFecha"},      {424, 60, "Aduana"},
    {523, 15, "ConceptoTexto01"}, {539, 15, "ConceptoTexto02"},  {588, 9, "ConceptoTexto03"},
    {606, 9, "ConceptoTexto04"},  {624, 9, "ConceptoTexto05"},   {642, 9, "ConceptoTexto06"},
    {660, 9, "ConceptoTexto07"}};
constexpr size_t kFirstDiscountField = 11;

class TDatWriter {
 public:
  void Line(std::string_view text) { lines_.emplace_back(text); }
  void Key(std::string_view key, std::string_view value) { lines_.push_back(std::string(key) + "=" + std::string(value)); }
  std::string Text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i) out += "\r\n";
      out += lines_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

struct TRetention {
  std::string tax, amount;
};

TRetention RetentionOf(std::string_view line) {
  const std::string_view tax = line.substr(0, 3);
  if (tax != "IVA" && tax != "ISR") return {};
  return {std::string(tax), Column(line, 22, 16)};
}

void WriteAddress(TDatWriter& out, const TDatReader& dat, int first_line) {
  constexpr std::string_view keys[] = {"Calle",     "NoExterior", "NoInterior", "Colonia", "Localidad",
                                       "Referencia", "Municipio", "Estado",     "Pais",    "CodigoPostal"};
  for (int i = 0; i < 10; ++i) out.Key(keys[i], dat.Value(first_line + i));
}

std::string DatLines(const TLines& lines, std::string_view special_emitter_rfc) {
  const auto t = FindMarker(lines, "Totales"), r = FindMarker(lines, "ExRetenciones");
  const auto d = FindMarker(lines, "Detalle"), x = FindMarker(lines, "XXXFINDETA");
  if (!t || !r || !d || !x) return "";
  const auto i = FindMarker(lines, "ExImpuestos");
  const int a = FindMarker(lines, "Addendas").value_or(-1);
  const TDatReader dat(lines);

  const std::string type_code = dat.Value(4);
  const bool special = !special_emitter_rfc.empty() && dat.Value(22) == special_emitter_rfc &&
                       type_code == kSpecialTypeCode;
  std::string transfer_amount, transfer_rate;
  bool double_tax = false;
  if (i) {
    transfer_amount = Column(dat.Line(*i + 2), 23, 16);
    transfer_rate = Column(dat.Line(*i + 2), 12, 6);
    double_tax = Trim(dat.Line(*i + 3)) != "ExRetenciones";
  }
  const TRetention retention1 = RetentionOf(dat.Line(*r + 2)), retention2 = RetentionOf(dat.Line(*r + 3));

  TDatWriter out;
  out.Line("[Comprobante]");
  if (double_tax) {
    out.Line("TimbradoPAC=False");
    out.Line("Error=Doble Impuesto");
  } else {
    out.Line("TimbradoPAC=True");
  }
  out.Line("Version=3.2");
  out.Key("Serie", dat.Value(5));
  out.Key("Folio", dat.Value(6));
  out.Key("Fecha", dat.Value(9));
  out.Key("NoAprobacion", dat.Value(2));
  out.Key("AnoAprobacion", dat.Value(3));
  out.Key("FormaDePago", dat.Value(12));
  out.Key("CondicionesDePago", dat.Value(14));
  out.Key("Subtotal", dat.Value(*t + 8));
  out.Key("Descuento", dat.Value(*t + 4));
  out.Line("MotivoDescuento=");
  out.Key("Total", dat.Value(*t + 13));
  out.Key("TipoCambio", dat.Value(*t + 2));
  out.Key("Moneda", dat.Value(*t + 1));
  out.Key("MetodoDePago", dat.Value(13));
  out.Key("TipoDeComprobante", type_code == "61" ? "egreso" : "ingreso");
  for (auto fixed : {"LugarExpedicion=México, D.F.", "NumCtaPago=No Identificado", "FolioFiscalOrig=",
                     "SerieFolioFiscalOrig=", "FechaFolioFiscalOrig=", "MontoFolioFiscalOrig="})
    out.Line(fixed);
  out.Line("");
  out.Line("[Emisor]");
  out.Key("Rfc", dat.Value(22));
  out.Key("Nombre", dat.Value(23));
  WriteAddress(out, dat, 31);
  out.Line("RegimenFiscal1=PERSONA MORAL REGIMEN GENERAL DE LEY");
  out.Line("");
  out.Line("[EmisorExpedidoEn]");
  WriteAddress(out, dat, 43);
  out.Line("");
  out.Line("[Receptor]");
  out.Key("Rfc", dat.Value(55));
  out.Key("Nombre", dat.Value(56));
  WriteAddress(out, dat, 64);
  out.Line("");
  out.Line("[EntregarEn]");
  WriteAddress(out, dat, 76);
  out.Line("");

  bool some_discount = false;
  for (int line = *d + 2; line < *x; ++line) {
    const std::string_view detail = dat.Line(line);
    if (Trim(detail).empty()) continue;
    // Numbered by the position after "Detalle", wherever that marker stands.
    out.Line("[Concepto" + std::to_string(line - *d - 1) + "]");
    for (size_t f = 0; f < std::size(kDetail); ++f) {
      const std::string value = Column(detail, kDetail[f].start, kDetail[f].length);
      if (f >= kFirstDiscountField && !value.empty() && value != "0.0") some_discount = true;
      out.Key(kDetail[f].key, value);
    }
    out.Line("");
  }

  out.Line("[ImpuestoRetencion1]");
  out.Key("Importe", retention1.amount);
  out.Key("Impuesto", retention1.tax);
  out.Line("");
  out.Line("[ImpuestoRetencion2]");
  out.Key("Importe", retention2.amount);
  out.Key("Impuesto", retention2.tax);
  out.Line("");
  out.Line("[ImpuestoTraslado1]");
  out.Key("Importe", transfer_amount);
  out.Line("Impuesto=IVA");
  out.Key("Tasa", transfer_rate);
  out.Line("");
  for (auto section : {"[ImpuestoTraslado2]", "[ImpuestoTraslado3]"}) {
    out.Line(section);
    out.Line("Importe=");
    out.Line("Impuesto=");
    out.Line("Tasa=");
    out.Line("");
  }

  const bool special_emitter = !special_emitter_rfc.empty() && dat.Value(22) == special_emitter_rfc;
  out.Line("[Extras]");
  out.Key("idUnico", dat.Value(5) + dat.Value(6));
  out.Key("Correo", dat.Value(a + 31));
  if (UpperCase(dat.Value(a + 10)) == "CARGO DE INTERES MORATORIO POR SALDO INSOLUTO") out.Line("formatoCfd=3");
  else if (some_discount && !special_emitter) out.Line("formatoCfd=1");
  else out.Line("formatoCfd=2");
  out.Line("ReportFlexCelVersion=rfxVer6");
  const std::pair<std::string_view, int> texts[] = {
      {"ExtrasTexto01", 28},     {"ExtrasTexto02", a + 10}, {"ExtrasTexto03", a + 30}, {"ExtrasTexto04", a + 29},
      {"ExtrasTexto05", a + 21}, {"ExtrasTexto06", a + 15}, {"ExtrasTexto07", 19},     {"ExtrasTexto08", 59},
      {"ExtrasTexto09", *t + 16}, {"ExtrasTexto10", a + 32}, {"ExtrasTexto11", *t + 11}, {"ExtrasTexto12", *t + 26},
      {"ExtrasTexto13", a + 28}, {"ExtrasTexto14", a + 33}, {"ExtrasTexto17", a + 22}, {"ExtrasTexto18", a + 23},
      {"ExtrasTexto19", a + 25}, {"ExtrasTexto20", a + 26}};
  for (const auto& [key, line] : texts) out.Key(key, dat.Value(line));
  out.Key("ExtrasTexto21", dat.Value(special ? a + 43 : a + 36));
  out.Key("ExtrasTexto24", type_code);
  if (special) {
    const std::string marked = SubscriptMarked(dat.Value(a + 34));
    out.Key("ExtrasTexto22", marked);
    out.Key("ExtrasTexto15", marked.empty() ? "" : "R= Resistencia Térmica (m<sup>2</sup> • K/W)");
    out.Key("ExtrasTexto16", SubscriptMarked(StringReplaceAll(dat.Value(a + 35), "T(", "(")));
  }
  out.Key("ExtrasTexto23", dat.Value(a + 17));
  out.Key("ExtrasTexto25", dat.Value(a + 24));

  if (const auto cce = FindMarker(lines, "[cce]", 1)) {
    out.Line("");
    out.Line("[cce]");
    for (int line = *cce + 1;; ++line) {
      const std::string copied = Cut(dat.Line(line), 800);  // past the end: no DAT document
      if (copied == "Addendas") break;
      out.Line(copied);
    }
  }

  out.Line("");
  out.Line("[Addendas]");
  struct TAddenda {
    std::string_view name;
    std::optional<int> open, close;
  };
  std::vector<TAddenda> addenda;
  for (std::string_view name : {"AmericanStandard", "HomeDepot", "Lowes"}) {
    const auto open = FindMarker(lines, "[" + std::string(name) + "]", 1);
    if (open) addenda.push_back({name, open, FindMarker(lines, "[/" + std::string(name) + "]")});
  }
  for (size_t n = 0; n < addenda.size(); ++n)
    out.Key("Addenda" + std::to_string(n + 1), addenda[n].name);
  for (const auto& block : addenda) {
    out.Line("");
    if (!block.close || *block.close < *block.open) continue;
    const std::string renamed = "[" + std::string(block.name) + "_Concepto";
    for (int line = *block.open; line <= *block.close; ++line)
      out.Line(StringReplaceAll(Cut(dat.Line(line), 550), "[Concepto", renamed));
  }
  return out.Text();
}

}  // namespace

std::string SubscriptMarked(std::string_view source) {
  std::string text(source);
  for (size_t open; (open = text.find('(')) != std::string::npos;) {
    const size_t close = text.find(')', open);
    if (close == std::string::npos) break;  // the rest stays unmarked
    const std::string part = text.substr(open, close - open + 1);
    std::string copy = part;
    for (char& c : copy) c = c == '(' ? '[' : c == ')' ? ']' : c;
    text = StringReplaceAll(text, part, "<sub>" + copy + "</sub>");
  }
  for (char& c : text) c = c == '[' ? '(' : c == ']' ? ')' : c;
  return text;
}

std::string DatLinesToIni32(const std::vector<std::string_view>& lines, std::string_view special_emitter_rfc) {
  return DatLines(lines, special_emitter_rfc);
}

std::string DatToIni32(std::string_view text, std::string_view special_emitter_rfc) {
  try {
    const auto lines = SplitLines(text);
    if (lines.empty()) return "";
    return DatLinesToIni32(lines, special_emitter_rfc);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace brulon
