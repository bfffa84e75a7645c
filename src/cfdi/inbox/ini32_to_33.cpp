#include "cfdi/inbox/ini32_to_33.h"

#include <array>
#include <exception>
#include <vector>

#include "base/character_cuts.h"
#include "base/ini_files.h"
#include "base/strings.h"
#include "cfdi/inbox/inbox_ini_values.h"

namespace brulon {

namespace {

constexpr std::array<std::string_view, 10> kAddressKeys = {
    "Calle", "NoExterior", "NoInterior", "Colonia", "Localidad",
    "Referencia", "Municipio", "Estado", "Pais", "CodigoPostal"};
constexpr std::array<std::string_view, 11> kDetallistaKeys = {
    "NumPedido", "FechaPedido", "NumContraRecibo", "FechaContraRecibo", "GLNcliente", "NumDepartamento",
    "GLNproveedor", "Numproveedor", "PorcentajeDescuento", "ImporteDescuento", "ImporteenLetra"};
constexpr std::array<std::string_view, 5> kConceptTaxPrefixes = {
    "ImpuestosTraslado1", "ImpuestosTraslado2", "ImpuestosTraslado3", "ImpuestosRetencion1", "ImpuestosRetencion2"};
constexpr std::array<std::string_view, 5> kConceptTaxSuffixes = {"Base", "Impuestos", "TipoFactor", "TasaOCuota",
                                                                  "Importe"};

// A 3.2 percentage as a 3.3 rate: divided by 100, six decimals, sign kept.
std::string RateOfPercentage(std::string_view percentage) {
  // Ten-thousandths of a percent are millionths of the rate.
  return InboxRateText(InboxAmountOf(percentage).Raw());
}

TCurrency AbsoluteAmount(std::string_view text) {
  const TCurrency value = InboxAmountOf(text);
  return value < TCurrency() ? -value : value;
}

class TIni33Writer {
 public:
  explicit TIni33Writer(const TMemIniFile& source) : source_(source) {}

  std::string Read(std::string_view section, std::string_view key) const {
    return source_.ReadString(section, key, "");
  }
  void Line(std::string_view text) {
    out_ += text;
    out_ += "\r\n";
  }
  void Key(std::string_view key, std::string_view value) {
    out_ += key;
    out_ += '=';
    out_ += value;
    out_ += "\r\n";
  }
  void Copy(std::string_view section, std::string_view key) { Key(key, Read(section, key)); }
  void Address(std::string_view section) {
    for (auto key : kAddressKeys) Copy(section, key);
  }
  std::string Text() && { return std::move(out_); }

 private:
  const TMemIniFile& source_;
  std::string out_;
};

void WriteComprobante(TIni33Writer& w) {
  constexpr std::string_view s = "Comprobante";
  w.Line("[Comprobante]");
  w.Key("Version", "3.3");
  w.Copy(s, "Serie");
  w.Copy(s, "Folio");
  w.Copy(s, "Fecha");
  w.Key("FormaPago", "99");
  w.Copy(s, "noCertificado");
  w.Copy(s, "CondicionesDePago");
  w.Key("SubTotal", InboxAmountText(AbsoluteAmount(w.Read(s, "Subtotal"))));
  w.Key("Descuento", InboxAmountText(AbsoluteAmount(w.Read(s, "Descuento"))));
  w.Copy(s, "TipoCambio");
  const std::string moneda = w.Read(s, "Moneda");
  w.Key("Moneda", moneda == "MXP" ? "MXN" : moneda);
  const std::string forma = AsciiLower(w.Read(s, "FormaDePago"));
  if (forma == "pago en una sola exhibición") w.Key("MetodoPago", "PUE");
  else if (forma == "pago en parcialidades") w.Key("MetodoPago", "PPD");
  const std::string tipo = AsciiLower(w.Read(s, "TipoDeComprobante"));
  if (tipo == "ingreso") w.Key("TipoDeComprobante", "I");
  else if (tipo == "egreso") w.Key("TipoDeComprobante", "E");
  w.Key("Total", InboxAmountText(AbsoluteAmount(w.Read(s, "Total"))));
  for (auto key : {"LugarExpedicion", "Tipo", "FolioInterno", "Descripcion", "NuestraReferencia", "SuReferencia",
                   "OrdenadoPor", "Confirmacion"})
    w.Copy(s, key);
  w.Key("Correo", w.Read("Extras", "Correo"));
  w.Key("FormatoCfdi", w.Read("Extras", "formatoCfd"));
  w.Key("Status", w.Read("Extras", "Status"));
  w.Key("idUnico", w.Read("Extras", "idUnico"));
  w.Line("");
}

void WriteParties(TIni33Writer& w) {
  if (!w.Read("Detallista", "NumPedido").empty()) {
    w.Line("[Detallista]");
    for (auto key : kDetallistaKeys) w.Copy("Detallista", key);
    w.Line("");
  }
  w.Line("[Emisor]");
  w.Key("RFC", w.Read("Emisor", "Rfc"));
  w.Copy("Emisor", "Nombre");
  w.Address("Emisor");
  w.Key("RegimenFiscal", "");
  w.Line("");
  w.Line("[EmisorExpedidoEn]");
  w.Address("EmisorExpedidoEn");
  w.Line("");
  w.Line("[Receptor]");
  w.Key("RFC", w.Read("Receptor", "Rfc"));
  w.Copy("Receptor", "Nombre");
  w.Key("ResidenciaFiscal", "");
  w.Key("NumRegIdTrib", "");
  w.Key("UsoCFDI", "");
  w.Address("Receptor");
  w.Line("");
  w.Line("[EntregarEn]");
  w.Address("EntregarEn");
  w.Line("");
}

std::string CustomsLine(std::string_view aduana, const TInboxCustomsRule& customs) {
  std::string digits;
  for (char c : Trim(aduana))
    if (c != ' ') digits += c;
  if (digits.empty()) return "";
  return digits.front() == '1' ? GroupPedimento(digits) : customs.default_pedimento;
}

void WriteConcepts(TIni33Writer& w, bool customs_applies, const TInboxCustomsRule& customs) {
  for (int n = 1;; ++n) {
    const std::string s = "Concepto" + std::to_string(n);
    if (w.Read(s, "Cantidad").empty()) break;
    w.Line("");
    w.Line("[" + s + "]");
    w.Key("ClaveProdServ", "");
    w.Key("NoIdentificacion", std::string(LeftCharacters(w.Read(s, "NoIdentificacion"), 100)));
    TCurrency quantity = InboxAmountOf(w.Read(s, "Cantidad"));
    w.Key("Cantidad", (quantity < TCurrency() ? -quantity : quantity).ToText());
    w.Key("ClaveUnidad", "");
    w.Copy(s, "Unidad");
    w.Copy(s, "Descripcion");
    w.Key("ValorUnitario", InboxAmountText(AbsoluteAmount(w.Read(s, "ValorUnitario"))));
    w.Key("Importe", InboxAmountText(AbsoluteAmount(w.Read(s, "Importe"))));
    w.Key("Descuento", "0.00");
    if (customs_applies) {
      const std::string pedimento = CustomsLine(w.Read(s, "Aduana"), customs);
      if (!Trim(w.Read(s, "Aduana")).empty()) w.Key("InformacionAduaneraNumeroPedimento", pedimento);
    }
    w.Copy(s, "CodigoBarras");
    w.Copy(s, "SKUCliente");
    w.Copy(s, "CuentaPredial");
    for (auto prefix : kConceptTaxPrefixes)
      for (auto suffix : kConceptTaxSuffixes) w.Key(std::string(prefix) + std::string(suffix), "");
    w.Key("ConceptoTexto01", w.Read(s, "CampoTexto1"));
    w.Key("ConceptoTexto02", w.Read(s, "CampoTexto2"));
    w.Key("ConceptoTexto03", w.Read(s, "CampoTexto3"));
  }
}

bool IsIeps(const TIni33Writer& w, std::string_view section) {
  return AsciiLower(w.Read(section, "Impuesto")) == "ieps";
}

// Any IEPS transfer with an amount: the summary has room for one transfer only.
bool HasChargedIeps(const TIni33Writer& w, const TMemIniFile& source) {
  for (int n = 1; source.SectionExists("ImpuestoTraslado" + std::to_string(n)); ++n) {
    const std::string s = "ImpuestoTraslado" + std::to_string(n);
    if (IsIeps(w, s) && InboxAmountOf(w.Read(s, "Importe")) != TCurrency()) return true;
  }
  return false;
}

void WriteTaxes(TIni33Writer& w) {
  w.Line("");
  w.Line("[Impuestos]");
  const std::string transfer = IsIeps(w, "ImpuestoTraslado1") ? "ImpuestoTraslado2" : "ImpuestoTraslado1";
  const std::string transfer_tax = AsciiLower(w.Read(transfer, "Impuesto"));
  if (transfer_tax == "ieps") w.Key("ImpuestosTraslado1Impuesto", "003");
  else if (transfer_tax == "iva") w.Key("ImpuestosTraslado1Impuesto", "002");
  w.Key("ImpuestosTraslado1TasaOCuota", RateOfPercentage(w.Read(transfer, "Tasa")));
  w.Key("ImpuestosTraslado1TipoFactor", "Tasa");
  const TCurrency transferred = AbsoluteAmount(w.Read(transfer, "Importe"));
  w.Key("ImpuestosTraslado1Importe", InboxAmountText(transferred));

  TCurrency retained;
  for (int n = 1; n <= 2; ++n) {
    const std::string s = "ImpuestoRetencion" + std::to_string(n);
    const std::string prefix = "ImpuestosRetencion" + std::to_string(n);
    if (InboxAmountOf(w.Read(s, "Importe")) == TCurrency()) continue;
    const std::string tax = AsciiLower(w.Read(s, "Impuesto"));
    if (tax == "iva") {
      w.Key(prefix + "Impuesto", "002");
      if (n == 1) {
        w.Key(prefix + "TasaOCuota", RateOfPercentage(w.Read(s, "Tasa")));
        w.Key(prefix + "TipoFactor", "Tasa");
      }
    } else if (tax == "isr") {
      w.Key(prefix + "Impuesto", "001");
    }
    const TCurrency amount = AbsoluteAmount(w.Read(s, "Importe"));
    w.Key(prefix + "Importe", InboxAmountText(amount));
    retained += amount;
  }
  w.Key("TotalImpuestosRetenidos", retained == TCurrency() ? "" : InboxAmountText(retained));
  w.Key("TotalImpuestosTrasladados", transferred == TCurrency() ? "" : InboxAmountText(transferred));
}

void WriteExtras(TIni33Writer& w) {
  constexpr std::string_view s = "Extras";
  w.Line("");
  w.Line("[Extras]");
  w.Copy(s, "idUnico");
  if (const auto notes = w.Read(s, "ExtrasNotas"); !notes.empty()) w.Key("ExtrasNotas", notes);
  if (const auto notes = w.Read(s, "Notas"); !notes.empty()) w.Key("ExtrasNotas", notes);
  for (int n = 1; n <= 10; ++n)
    w.Key((n < 10 ? "ExtrasTexto0" : "ExtrasTexto") + std::to_string(n), w.Read(s, "CampoTexto" + std::to_string(n)));
  for (int n = 11; n <= 50; ++n) w.Copy(s, "ExtrasTexto" + std::to_string(n));
}

}  // namespace

std::string GroupPedimento(std::string_view digits) {
  auto part = [&](size_t from, size_t count) { return std::string(MiddleCharacters(digits, from, count)); };
  return part(0, 2) + "  " + part(2, 2) + "  " + part(4, 4) + "  " + part(8, 7);
}

std::string Ini32To33(std::string_view ini32, const TInboxCustomsRule& customs) {
  try {
    TMemIniFile source;
    MemIniSetText(source, ini32);
    TIni33Writer w(source);
    if (HasChargedIeps(w, source)) return std::string(kIni32To33Error) + ": IEPS";
    const std::string emitter = w.Read("Emisor", "Rfc");
    const bool customs_applies = !customs.emitter_rfc.empty() && emitter == customs.emitter_rfc;
    WriteComprobante(w);
    WriteParties(w);
    WriteConcepts(w, customs_applies, customs);
    WriteTaxes(w);
    WriteExtras(w);
    return std::move(w).Text();
  } catch (const std::exception&) {
    return std::string(kIni32To33Error);
  }
}

}  // namespace brulon
