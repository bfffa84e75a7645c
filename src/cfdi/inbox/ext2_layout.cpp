// The EXT2 layout: sections opened by marker lines, key lines matched by
// pattern, tax and concept lines cut by the columns of the EXT2 field map.

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/character_cuts.h"
#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "cfdi/inbox/inbox_ini_values.h"
#include "cfdi/inbox/inbox_layouts.h"

namespace brulon {

namespace {

constexpr std::array<std::string_view, 15> kMarkers = {
    "#InicioComprobante", "#Emisor", "#ExpedidoEn", "#Receptor", "#EntregadoEn",
    "#IniImpuestosRetenidos", "#IniImpuestosTraslados", "#TotalImpuestos", "#TotalImpuestosPesosMexicanos",
    "#Descuentos", "#Totales", "#Addenda", "#InicioDetalle", "#FinDetalle", "#Sat_INE"};
enum TSection {
  kNone = -1, kComprobante, kEmisor, kExpedidoEn, kReceptor, kEntregadoEn, kRetenidos, kTraslados,
  kTotalImpuestos, kTotalImpuestosMxn, kDescuentos, kTotales, kAddenda, kDetalle, kFinDetalle, kSatIne};

constexpr std::array<std::string_view, 10> kAddress = {"Calle",     "NoExterior", "NoInterior", "Colonia", "Localidad",
                                                       "Referencia", "Municipio", "Estado",     "Pais",    "CodigoPostal"};

bool Contains(std::string_view line, std::string_view pattern) {
  return AsciiLower(line).find(AsciiLower(pattern)) != std::string::npos;
}

// Characters a to b (1-based, both included) of `text`, counted as
// characters: an accented letter before a column must not shift it.
std::string Chars(std::string_view text, int a, int b) {
  if (a < 1) a = 1;
  if (b < a) return "";
  return std::string(MiddleCharacters(text, static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1)));
}

struct TColumns {
  int start = 0, end = 0;
};

int IntegerOr0(std::string_view text) { return static_cast<int>(ParseInteger(Trim(text)).value_or(0)); }

TColumns ColumnsOf(const TMemIniFile& map, std::string_view section, std::string_view key) {
  const std::string value = map.ReadString(section, key, "");
  const size_t comma = value.find(',');
  if (comma == std::string::npos) return {0, IntegerOr0(value)};
  return {IntegerOr0(std::string_view(value).substr(0, comma)), IntegerOr0(std::string_view(value).substr(comma + 1))};
}

// The output: lines of key text and value, printed trimmed.
class TExt2Table {
 public:
  size_t Add(std::string key, std::string value = "") {
    lines_.push_back({std::move(key), std::move(value)});
    return lines_.size() - 1;
  }
  void Set(size_t line, std::string_view value) { lines_[line].value = LayoutValue(value); }
  const std::string& Get(size_t line) const { return lines_[line].value; }
  std::string Text() const {
    std::string out;
    for (const auto& line : lines_) {
      out += Trim(line.key);
      out += Trim(line.value);
      out += "\r\n";
    }
    return out;
  }

 private:
  struct Line {
    std::string key, value;
  };
  std::vector<Line> lines_;
};

class TExt2Converter {
 public:
  explicit TExt2Converter(std::string_view field_map) {
    MemIniSetText(map_, field_map);
    Skeleton();
  }

  void Read(std::string_view line) {
    for (size_t m = 0; m < kMarkers.size(); ++m)
      if (Contains(line, kMarkers[m])) section_ = static_cast<TSection>(m);
    if (section_ == kNone) return;
    const size_t equals = line.find('=');
    const std::string value(Trim(equals == std::string_view::npos ? line : line.substr(equals + 1)));
    const bool first_of_section = section_ != last_section_;
    last_section_ = section_;
    switch (section_) {
      case kComprobante: DocumentKeys(line, value); break;
      case kEmisor: EmisorKeys(line, value); break;
      case kExpedidoEn: AddressKeys(line, value, "EmisorExpedidoEn", true); break;
      case kReceptor:
        if (first_of_section && !extras_made_) FullExtras();
        if (Contains(line, ":codCliente")) SetExtra("ExtrasTexto05", value);
        if (Contains(line, ":telefono")) SetExtra("ExtrasTexto14", value);
        PartyKeys(line, value, "Receptor");
        break;
      case kEntregadoEn: AddressKeys(line, value, "EntregarEn", false); break;
      case kRetenidos: RetainedTax(line); break;
      case kTraslados: TransferredTax(line); break;
      case kTotales:
        if (Contains(line, ":CantidadConLetra") && !extras_made_) ShortExtras(value);
        break;
      case kAddenda: AddendaKeys(line, value); break;
      case kDetalle: Concept(value); break;
      case kSatIne: IneKeys(line, value); break;
      default: break;
    }
  }

  std::string Text() const { return table_.Text(); }

 private:
  void Key(const std::string& section, std::string_view key) {
    keys_[section + "/" + std::string(key)] = table_.Add(std::string(key) + "=");
  }
  void Set(const std::string& section, std::string_view key, std::string_view value) {
    table_.Set(keys_.at(section + "/" + std::string(key)), value);
  }
  std::string Get(const std::string& section, std::string_view key) const {
    return table_.Get(keys_.at(section + "/" + std::string(key)));
  }
  void SetExtra(std::string_view key, std::string_view value) {
    // Before the block exists (or in its short form) such a key has no line to fill.
    if (keys_.count("Extras/" + std::string(key))) Set("Extras", key, value);
  }

  void Skeleton() {
    table_.Add("[Parametros]");
    for (int i = 0; i < 10; ++i) table_.Add("");
    table_.Add("[Comprobante]");
    for (auto key : {"Version", "Serie", "Folio", "Fecha", "NoAprobacion", "AnoAprobacion", "FormaDePago",
                     "CondicionesDePago", "SubTotal", "Descuento", "MotivoDescuento", "TipoCambio", "Moneda", "Total",
                     "MetodoDePago", "TipoDeComprobante", "LugarExpedicion", "NumCtaPago", "FolioFiscalOrig",
                     "SerieFolioFiscalOrig", "FechaFolioFiscalOrig", "MontoFolioFiscalOrig"})
      Key("Comprobante", key);
    table_.Add("");
    table_.Add("[Emisor]");
    Key("Emisor", "Rfc");
    Key("Emisor", "Nombre");
    for (auto key : kAddress) Key("Emisor", key);
    Key("Emisor", "RegimenFiscal1");
    table_.Add("");
    for (auto section : {"EmisorExpedidoEn", "Receptor", "EntregarEn"}) {
      table_.Add("[" + std::string(section) + "]");
      if (std::string_view(section) == "Receptor") {
        Key(section, "Rfc");
        Key(section, "Nombre");
      }
      for (auto key : kAddress) Key(section, key);
      table_.Add("");
    }
    table_.Add("[Sat_INE]");
    for (auto key : {"TipoProceso", "TipoComite", "IdContabilidad", "Entidad_ClaveEntidad", "Entidad_Ambito",
                     "Entidad_Contabilidad_IdContabilidad"})
      Key("Sat_INE", key);
  }

  // Every appended block ends with an empty line.
  void BlockEnd() { table_.Add(""); }

  void FullExtras() {
    extras_made_ = true;
    table_.Add("[Extras]");
    for (int n = 1; n <= 25; ++n) Key("Extras", (n < 10 ? "ExtrasTexto0" : "ExtrasTexto") + std::to_string(n));
    Set("Extras", "ExtrasTexto24", kept_payment_method_);
    ExtrasTail(1);
    BlockEnd();
  }
  void ShortExtras(std::string_view amount_in_words) {
    extras_made_ = true;
    table_.Add("[Extras]");
    ExtrasTail(1);
    Set("Extras", "CampoTexto1", amount_in_words);
    BlockEnd();
  }
  void ExtrasTail(int first_text) {
    for (int n = first_text; n <= 6; ++n) Key("Extras", "CampoTexto" + std::to_string(n));
    for (auto key : {"Notas", "Correo", "CodigoBarras", "idUnico", "status", "formatoCfd", "Status_Cfds", "SAT_Status"})
      Key("Extras", key);
  }

  void DocumentKeys(std::string_view line, const std::string& value) {
    const std::string c = "Comprobante";
    auto is_auto = [](std::string_view text) { return AsciiLower(Trim(text)) == "*auto*"; };
    if (Contains(line, ":serie")) Set(c, "Serie", value);
    if (Contains(line, ":folio")) Set(c, "Folio", UpperAscii(value));
    if (Contains(line, ":fecha"))
      Set(c, "Fecha", is_auto(value) ? DateToYMDSlash(Now()) + "T" + TimeToHMS(Now()) : value);
    if (Contains(line, ":NoAprobacion")) Set(c, "NoAprobacion", is_auto(Get(c, "Folio")) ? "0" : value);
    if (Contains(line, ":AnoAprobacion")) Set(c, "AnoAprobacion", is_auto(Get(c, "Folio")) ? "0" : value);
    const std::pair<std::string_view, std::string_view> plain[] = {
        {":formadePago", "FormaDePago"}, {":CondicionesdePago", "CondicionesDePago"}};
    for (const auto& [pattern, key] : plain)
      if (Contains(line, pattern)) Set(c, key, value);
    if (Contains(line, ":SubTotal")) Set(c, "SubTotal", StripCommasQuotesSpaces(value));
    if (Contains(line, ":Descuento")) Set(c, "Descuento", StripCommasQuotesSpaces(value));
    if (Contains(line, ":MotivoDescuento")) Set(c, "MotivoDescuento", value);
    if (Contains(line, ":TipoCambio")) Set(c, "TipoCambio", StripCommasQuotesSpaces(value));
    if (Contains(line, ":Moneda")) Set(c, "Moneda", value);
    if (Contains(line, ":Total")) Set(c, "Total", StripCommasQuotesSpaces(value));
    if (Contains(line, ":MetodoPago")) {
      Set(c, "MetodoDePago", value);
      kept_payment_method_ = value;
    }
    if (Contains(line, ":TipodeComprobante")) Set(c, "TipoDeComprobante", value);
    const std::pair<std::string_view, std::string_view> stripped[] = {
        {":LugardeExpedicion", "LugarExpedicion"},       {":NumCtaPago", "NumCtaPago"},
        {":FolioFiscalOrig", "FolioFiscalOrig"},         {":SerieFolioFiscalOrig", "SerieFolioFiscalOrig"},
        {":FechaFolioFiscalOrig", "FechaFolioFiscalOrig"}, {":MontoFolioFiscalOrig", "MontoFolioFiscalOrig"}};
    for (const auto& [pattern, key] : stripped)
      if (Contains(line, pattern)) Set(c, key, StripCommasQuotesSpaces(value));
  }

  void AddressKeys(std::string_view line, const std::string& value, const std::string& section, bool municipo) {
    for (auto key : kAddress) {
      const std::string pattern = ":" + std::string(municipo && key == "Municipio" ? "Municipo" : key);
      if (Contains(line, pattern)) Set(section, key, value);
    }
  }
  void PartyKeys(std::string_view line, const std::string& value, const std::string& section) {
    if (Contains(line, ":Rfc")) Set(section, "Rfc", value);
    if (Contains(line, ":Nombre")) Set(section, "Nombre", value);
    AddressKeys(line, value, section, false);
  }
  void EmisorKeys(std::string_view line, const std::string& value) {
    if (Contains(line, ":Rfc")) {
      Set("Emisor", "Rfc", value);
      Set("Comprobante", "Version", "3.2");
      Set("Emisor", "RegimenFiscal1", "*tax_regimen*");
    }
    if (Contains(line, ":Nombre")) Set("Emisor", "Nombre", value);
    AddressKeys(line, value, "Emisor", false);
    if (Contains(line, ":RegimenFiscal1") && !value.empty()) Set("Emisor", "RegimenFiscal1", value);
  }
  void IneKeys(std::string_view line, const std::string& value) {
    for (auto key : {"TipoProceso", "TipoComite", "IdContabilidad", "Entidad_ClaveEntidad", "Entidad_Ambito",
                     "Entidad_Contabilidad_IdContabilidad"})
      if (Contains(line, "INE:" + std::string(key))) Set("Sat_INE", key, value);
  }

  void AddendaKeys(std::string_view line, const std::string& value) {
    const std::pair<std::string_view, std::string_view> extras[] = {
        {":ticketPos", "ExtrasTexto01"},        {":numeroPos", "ExtrasTexto02"},
        {":folioInterno", "ExtrasTexto03"},     {":folioPresupuesto", "ExtrasTexto04"},
        {":mensaje1", "ExtrasTexto06"},         {":mensaje2", "ExtrasTexto07"},
        {":mensaje3", "ExtrasTexto08"},         {":nombreTienda", "ExtrasTexto09"},
        {":autorizacion", "ExtrasTexto10"},     {":vendedor", "ExtrasTexto11"},
        {":ruta", "ExtrasTexto12"},             {":interes=", "ExtrasTexto13"},
        {":tipoCliente", "ExtrasTexto15"},      {":engancheXCiento", "ExtrasTexto16"},
        {":enganchePesos", "ExtrasTexto17"},    {":plazo", "ExtrasTexto18"},
        {":importeAbonos", "ExtrasTexto19"},    {":fechaPrimerAbono", "ExtrasTexto20"},
        {":ivaImpresion", "ExtrasTexto21"},     {":subTotalImpresion", "ExtrasTexto22"},
        {":tipoDeVenta", "ExtrasTexto23"}};
    for (const auto& [pattern, key] : extras)
      if (Contains(line, pattern)) SetExtra(key, value);
    if (Contains(line, ":codigoBarras")) {
      SetExtra("ExtrasTexto25", value);
      SetExtra("CodigoBarras", value);
    }
    if (Contains(line, ":email")) SetExtra("Correo", value);
    if (Contains(line, ":moneda")) Set("Comprobante", "Moneda", value);
    if (Contains(line, ":tipoCambio")) Set("Comprobante", "TipoCambio", StripCommasQuotesSpaces(value.empty() ? "1.0000" : value));
    if (Contains(line, ":comentarioLeyenda")) SetExtra("CampoTexto4", value);
    if (Contains(line, ":comentarioFinDetalle")) SetExtra("CampoTexto2", value);
    if (Contains(line, ":idUnico")) SetExtra("idUnico", value);
    if (Contains(line, ":status")) SetExtra("status", value);
    if (Contains(line, ":formatoCfd")) SetExtra("formatoCfd", value);
    const std::pair<std::string_view, std::string_view> document[] = {
        {":metodoDePago", "MetodoDePago"},       {":lugarExpedicion", "LugarExpedicion"},
        {":numCtaPago", "NumCtaPago"},           {":folioFiscalOrig", "FolioFiscalOrig"},
        {":serieFolioFiscalOrig", "SerieFolioFiscalOrig"}, {":fechaFolioFiscalOrig", "FechaFolioFiscalOrig"},
        {":montoFolioFiscalOrig", "MontoFolioFiscalOrig"}};
    for (const auto& [pattern, key] : document)
      if (Contains(line, pattern)) Set("Comprobante", key, value);
    if (Contains(line, ":regimen")) Set("Emisor", "RegimenFiscal1", value);
  }

  // The amount text of a tax line; "0" when empty.
  static std::string AmountText(std::string_view line, TColumns columns) {
    const std::string amount = StripCommasQuotesSpaces(Trim(Chars(line, columns.start, columns.end - 1)));
    return amount.empty() ? "0" : amount;
  }
  static TCurrency AmountOf(const std::string& text) {
    const auto value = TCurrency::FromText(text);
    if (!value) throw std::invalid_argument("EXT2: tax amount '" + LayoutValue(text) + "' is not a number");
    return *value;
  }
  void TaxSection(const std::string& header, std::string_view importe, std::string_view tax,
                  const std::string* rate) {
    table_.Add(header);
    table_.Add("Importe=", std::string(importe));
    table_.Add("Impuesto=", std::string(tax));
    if (rate) table_.Add("Tasa=", *rate);
    BlockEnd();
  }
  void RetainedTax(std::string_view line) {
    const bool iva = Contains(line, "IVA");
    if (!iva && !Contains(line, "ISR")) return;
    const std::string amount = AmountText(line, ColumnsOf(map_, "IniImpuestosRetenidos", "IVA"));
    const TCurrency value = AmountOf(amount);
    if (value == TCurrency()) return;
    TaxSection("[ImpuestoRetencion" + std::to_string(retained_++) + "]", iva ? value.ToText() : amount,
               iva ? "IVA" : "ISR", nullptr);
  }
  void TransferredTax(std::string_view line) {
    if (Contains(line, "IVA")) {
      const TColumns columns = ColumnsOf(map_, "IniImpuestosTrasladados", "IVA");
      const std::string rate = StripCommasQuotesSpaces(Chars(line, 8, columns.start - 1));
      TaxSection("[ImpuestoTraslado" + std::to_string(transferred_++) + "]", AmountOf(AmountText(line, columns)).ToText(),
                 "IVA", &rate);
    }
    if (Contains(line, "IEPS")) {
      const TColumns columns = ColumnsOf(map_, "IniImpuestosTrasladados", "IEPS");
      const std::string amount = AmountText(line, columns);
      if (AmountOf(amount) == TCurrency()) return;
      const std::string rate = StripCommasQuotesSpaces(Chars(line, 8, columns.start - 1));
      TaxSection("[ImpuestoTraslado" + std::to_string(transferred_++) + "]", amount, "IEPS", &rate);
    }
  }

  void Concept(const std::string& value) {
    if (++concept_lines_ <= 2) return;  // the first marker line and the line after it
    auto field = [&](std::string_view key) {
      const TColumns columns = ColumnsOf(map_, "InicioDetalle", key);
      return std::string(Trim(Chars(value, columns.start, columns.end)));
    };
    auto stripped = [&](std::string_view key) { return StripCommasQuotesSpaces(field(key)); };
    table_.Add("[Concepto" + std::to_string(concept_lines_ - 2) + "]");
    table_.Add("Cantidad=", stripped("Cantidad"));
    table_.Add("Unidad=", field("Unidad"));
    table_.Add("NoIdentificacion=", field("NoIdentificacion"));
    table_.Add("Descripcion=", field("Descripcion"));
    table_.Add("ValorUnitario=", stripped("ValorUnitario"));
    table_.Add("clave=", stripped("clave"));
    table_.Add("ivaRepercutido=", stripped("ivaRepercutido"));
    table_.Add("iespys=", stripped("iespys"));
    table_.Add("Importe=", stripped("Importe"));
    table_.Add("Tasa=");
    table_.Add("ImporteTasa=");
    const std::string customs = field("AduanaNumero");
    const bool has_customs = !customs.empty() && customs != "0" && customs != "11111111111";
    std::string date, office;
    if (has_customs) {
      const TColumns columns = ColumnsOf(map_, "InicioDetalle", "AduanaFecha");
      const std::string stored(Trim(Chars(value, columns.start, columns.end - 1)));
      date = Chars(stored, 9, 10) + "/" + Chars(stored, 6, 7) + "/" + Chars(stored, 1, 4);
      office = field("Aduana");
    }
    table_.Add("AduanaNumero=", has_customs ? customs : "");
    table_.Add("AduanaFecha=", date);
    table_.Add("Aduana=", office);
    for (int n = 1; n <= 6; ++n) table_.Add("CampoTexto" + std::to_string(n) + "=");
    table_.Add("Notas=");
    table_.Add("ConceptoTexto01=", stripped("iespys"));
    table_.Add("ConceptoTexto02=", stripped("ivaRepercutido"));
    table_.Add("ConceptoTexto03=", stripped("Importe"));
    table_.Add("ConceptoTexto04=", stripped("clave"));
    BlockEnd();
  }

  static std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
  }

  TMemIniFile map_;
  TExt2Table table_;
  std::map<std::string, size_t> keys_;  // "section/key" -> its line
  TSection section_ = kNone, last_section_ = kNone;
  bool extras_made_ = false;
  std::string kept_payment_method_;
  int retained_ = 1, transferred_ = 1, concept_lines_ = 0;
};

}  // namespace

std::string StripCommasQuotesSpaces(std::string_view value) {
  std::string out;
  for (char c : value)
    if (c != ',' && c != '"' && c != ' ') out += c;
  return out;
}

std::string Ext2ToIni32(std::string_view text, std::string_view field_map) {
  if (text.empty()) return "";
  try {
    TExt2Converter converter(field_map);
    std::string_view rest = text;
    for (size_t at; (at = rest.find("\r\n")) != std::string_view::npos; rest.remove_prefix(at + 2))
      converter.Read(rest.substr(0, at));
    converter.Read("");  // in place of the unread last piece
    return converter.Text() + "[Ex2]\r\n" + LayoutSourceCopy(text);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace brulon
