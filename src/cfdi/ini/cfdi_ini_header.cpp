// The header sections of both CFDI INI builders: [Comprobante] to
// [EntregarEn], with the derived currency code and decimals.
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "cfdi/ini/cfdi_ini_build.h"

namespace brulon::cfdi_ini {
namespace {

constexpr std::string_view kSelectSatMoneda = "SELECT * FROM *globaldatabase*.[sat_moneda] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectRelationType =
    "SELECT * from *globaldatabase*.[sat_tiporelacion] where [Id]='*currentid*';";
constexpr std::string_view kSelectRelatedInvoice =
    "SELECT * FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*'";

constexpr std::string_view kNoCertificate = "**¡ERROR!** Sin certificado";
constexpr std::string_view kOutOfValidity = " **¡ERROR!** Fuera de vigencia";
constexpr std::string_view kNoBusinessUnit = "**¡ERROR!** Unidad de Negocio no Identificada";
constexpr std::string_view kLeaveEmpty = ";Dejar sin valores si no es requerido";

// The address columns of a legal entity, contact or business unit, and of
// the document's delivery address, behind the ten keys of every address block.
constexpr std::string_view kAddressKeys[] = {"Calle=",    "NoExterior=", "NoInterior=", "Colonia=", "Localidad=",
                                             "Referencia=", "Municipio=", "Estado=",     "Pais=",    "CodigoPostal="};
constexpr std::string_view kAddressColumns[] = {"Street", "External_Number", "Internal_Number", "District",
                                                "Place",  "Reference",       "Town",            "State",
                                                "Country", "Zip_Code"};
constexpr std::string_view kDeliveryColumns[] = {
    "Delivery_Street", "Delivery_External_Number", "Delivery_Internal_Number", "Delivery_District",
    "Delivery_Place",  "Delivery_Reference",       "Delivery_Town",            "Delivery_State",
    "Delivery_Country", "Delivery_ZipCode"};

void AddressBlock(TBuild& b, const TDataset& row, const std::string_view (&columns)[10]) {
  for (size_t i = 0; i < 10; ++i) b.out.Key(kAddressKeys[i], Text(row, columns[i]));
}

// A tax id with every "-" and every blank removed.
std::string CleanRfc(std::string_view rfc) {
  std::string out;
  for (char c : rfc)
    if (c != '-' && c != ' ') out += c;
  return out;
}

std::string TypeCode(const TBuild& b) { return Text(b.document, "Type_Code"); }

// The SAT currency code C and its decimals D.
void DeriveCurrency(TBuild& b) {
  const std::string id = Text(b.document, "Currency_Id");
  const std::string code = Text(b.currency, "Code");
  if (id == "MXN") b.currency_code = "MXN";
  else if (!Blank(code)) b.currency_code = code;
  else b.currency_code = id;
  TQuery moneda("sat_moneda");
  b.Open(moneda, kSelectSatMoneda, b.currency_code);
  b.decimals = static_cast<int>(Integer(moneda, "Decimales"));
}

std::string Amount(const TBuild& b, std::string_view field) { return FormatFixed(Number(b.document, field), b.decimals); }

// "HEXaamm9": the year's last two digits, the month and the number, read as
// a signed 32-bit integer and written as eight hexadecimal digits.
std::string HexFolio(const TBuild& b) {
  const Value& date = b.document.FieldByName("DateTime");
  const std::string ymd = DateToYYYYMMDD(date.IsNull() ? 0 : date.AsDateTime());
  const std::string text = ymd.substr(2, 4) + FormatInteger(Integer(b.document, "Number"));
  std::optional<int64_t> number = ParseInteger(text);
  if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
    throw std::runtime_error("Folio HEXaamm9: '" + text + "' is not a valid 32-bit integer");
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(static_cast<int32_t>(*number)));
  return hex;
}

void SerieFolio(TBuild& b) {
  const std::string serie_folio = Text(b.document, "Serie_Folio");
  const std::string type = TypeCode(b);
  const bool invoice_or_credit = type == "SI" || type == "SC";
  const size_t dash = serie_folio.find('-');
  if (!serie_folio.empty() && dash == std::string::npos) {
    b.out.Key("Serie=", Text(b.document, "Serie"));
    b.out.Key("Folio=", serie_folio);
  } else if (dash != std::string::npos) {
    if (!invoice_or_credit && !b.V40()) return;
    const std::string trimmed(Trim(serie_folio));
    const size_t cut = trimmed.find('-');
    b.out.Key("Serie=", trimmed.substr(0, cut));
    b.out.Key("Folio=", trimmed.substr(cut + 1));
  } else {
    if (type == "SI") b.out.Line("Serie=CFDI");
    else if (type == "SC") b.out.Line("Serie=SC");
    if (b.V40() && IniTextReadString(b.company_ini, "Invoice", "FolioMask", "") == "HEXaamm9")
      b.out.Key("Folio=", HexFolio(b));
    else
      b.out.Key("Folio=", FormatGeneral(Number(b.document, "Number")));
  }
}

std::string CertificateNumber(const TBuild& b) {
  const std::string number = Text(b.issuer, "Certificate_Number");
  if (number.empty()) return std::string(kNoCertificate);
  const double at = Number(b.document, "DateTime");
  if (at < Number(b.issuer, "ValidFrom") || at > Number(b.issuer, "ValidTo"))
    return number + std::string(kOutOfValidity);
  return number;
}

std::string PlaceOfIssue(const TBuild& b) {
  if (!b.per_business_unit) return std::string(Trim(Text(b.issuer, "Zip_Code")));
  if (b.place.IsEmpty()) return std::string(kNoBusinessUnit);
  return std::string(Trim(Text(b.place, "Zip_Code")));
}

std::string Mail(const TBuild& b) {
  const std::string own = Text(b.document, "email");
  if (!own.empty()) return std::string(Trim(own));
  std::string mail = Text(b.customer, "email");
  if (b.V40()) {
    const std::string delivery(Trim(Text(b.document, "Delivery_eMail")));
    if (!delivery.empty()) mail = Blank(mail) ? delivery : mail + ";" + delivery;
  }
  return std::string(Trim(mail));
}

std::string DateTimeT(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  return value.IsNull() ? std::string() : DateTimeToYMDSlashT(value.AsDateTime());
}

void VoucherType(TBuild& b) {
  const std::string type = TypeCode(b);
  if (type == "SI") b.out.Line("TipoDeComprobante=I");
  else if (type == "SC") b.out.Line("TipoDeComprobante=E");
  else if (type == "ST") b.out.Line("TipoDeComprobante=T");
}

void ExchangeRate(TBuild& b) {
  if (b.currency_code == "MXN") b.out.Line("TipoCambio=1");
  else b.out.Key("TipoCambio=", FormatFixed(Number(b.document, "Currency_Exchange"), 4));
}

std::string InternalFolio(const TBuild& b) {
  const int64_t number = Integer(b.document, "Number");
  return number == 0 && !b.V40() ? std::string() : FormatInteger(number);
}

void References(TBuild& b) {
  b.out.Key("Tipo=", TypeCode(b));
  b.out.Key("FolioInterno=", InternalFolio(b));
  b.out.Key("Descripcion=", Text(b.document, "Description"));
  b.out.Key("NuestraReferencia=", Text(b.document, "Our_Reference"));
  b.out.Key("SuReferencia=", Text(b.document, "Your_Reference"));
  b.out.Key("OrdenadoPor=", Text(b.document, "Ordered_By"));
}

void Comprobante33(TBuild& b) {
  const TDataset& d = b.document;
  b.out.Section("Comprobante");
  if (b.cfd22) {
    b.out.Line("Version=2.2");
    b.out.Line("noAprobacion=12345678");
    b.out.Line("anoAprobacion=2013");
  } else {
    b.out.Line("Version=3.3");
  }
  SerieFolio(b);
  b.out.Key("Fecha=", DateTimeT(d, "DateTime"));
  const std::string form = Text(d, "SAT_FormaPago_Id");
  b.out.Key("FormaPago=", form.empty() ? "99" : form);
  b.out.Key("noCertificado=", CertificateNumber(b));
  b.out.Key("CondicionesDePago=", Text(d, "Payment_Conditions"));
  b.out.Key("Moneda=", b.currency_code);
  b.out.Key("SubTotal=", Amount(b, "Total_Subtotal"));
  b.out.Key("Descuento=", Amount(b, "Total_Discount"));
  ExchangeRate(b);
  b.out.Key("Total=", Amount(b, "Total_Amount"));
  VoucherType(b);
  const std::string method = Text(d, "SAT_MetodoPago_Id");
  b.out.Key("MetodoPago=", method.empty() ? "PUE" : method);
  b.out.Key("LugarExpedicion=", PlaceOfIssue(b));
  References(b);
  b.out.Line("Confirmacion=");
  b.out.Key("Correo=", Mail(b));
  b.out.Key("FormatoCfdi=", Text(d, "Report_CFDI_Id"));
  b.out.Line("Status=1");
  b.out.Empty();
}

void Comprobante40(TBuild& b) {
  const TDataset& d = b.document;
  b.out.Section("Comprobante");
  b.out.Line("IdUnico=");
  b.out.Line("Version=4.0");
  SerieFolio(b);
  b.out.Key("Fecha=", DateTimeT(d, "DateTime"));
  b.out.Key("FormaPago=", Text(d, "SAT_FormaPago_Id"));
  b.out.Key("CondicionesDePago=", Text(d, "Payment_Conditions"));
  b.out.Key("SubTotal=", Amount(b, "Total_Subtotal"));
  b.out.Key("Descuento=", Amount(b, "Total_Discount"));
  b.out.Key("Moneda=", b.currency_code);
  ExchangeRate(b);
  b.out.Key("Total=", Amount(b, "Total_Amount"));
  VoucherType(b);
  b.out.Key("Exportacion=", Text(d, "SAT_Exportacion_Id"));
  b.out.Key("MetodoPago=", Text(d, "SAT_MetodoPago_Id"));
  b.out.Key("LugarExpedicion=", PlaceOfIssue(b));
  b.out.Line("Confirmacion=");
  b.out.Line(kOptional);
  References(b);
  b.out.Key("Correo=", Mail(b));
  b.out.Key("FormatoCfdi=", Text(d, "Report_CFDI_Id"));
  b.out.Line("Status=1");
  b.out.Empty();
}

void InformacionGlobal(TBuild& b) {
  b.out.Section("InformacionGlobal");
  b.out.Line(kLeaveEmpty);
  b.out.Key("Periodicidad=", Text(b.document, "SAT_Global_Periodicidad"));
  b.out.Key("Meses=", Text(b.document, "SAT_Global_Meses"));
  const int64_t year = Integer(b.document, "SAT_Global_Año");
  b.out.Key("Año=", year == 0 ? std::string() : FormatInteger(year));
  b.out.Empty();
}

// One [CfdiRelacionado<n>] per related row, its invoice read by id.
void RelatedSections(TBuild& b) {
  TQuery invoice("electronic_invoice");
  int n = 1;
  for (b.related.First(); !b.related.Eof(); b.related.Next(), ++n) {
    b.Open(invoice, kSelectRelatedInvoice, Text(b.related, "electronic_invoice_id"));
    b.out.Section("CfdiRelacionado" + FormatInteger(n));
    b.out.Key("UUID=", Text(invoice, "UUID"));
    if (b.V40()) b.out.Line(kOptional);
    const Value& date = invoice.FieldByName("DateTime");
    b.out.Key("Fecha=", date.IsNull() ? std::string() : DateTimeToYMDSlashBlank(date.AsDateTime()));
    b.out.Key("Total=", FormatGrouped(Number(invoice, "Total_Amount"), b.decimals));
    b.out.Empty();
  }
}

void CfdiRelacionados(TBuild& b) {
  const std::string relation = Text(b.document, "SAT_TipoRelacion_Id");
  const bool present = !Blank(relation);
  if (!b.V40()) {
    if (!present) return;
    TQuery catalogue("sat_tiporelacion");
    b.Open(catalogue, kSelectRelationType, relation);
    b.out.Section("CfdiRelacionados");
    b.out.Key("TipoRelacion=", relation);
    b.out.Key("TipoRelacionDescripcion=", relation + "-" + Text(catalogue, "Descripcion"));
    b.out.Empty();
    RelatedSections(b);
    return;
  }
  b.out.Section("CfdiRelacionados");
  b.out.Line(kLeaveEmpty);
  if (present) {
    b.out.Key("TipoRelacion=", relation);
    b.out.Empty();
    RelatedSections(b);
  } else {
    b.out.Line("TipoRelacion=");
    b.out.Empty();
    b.out.Line(";[CfdiRelacionado1]");
    b.out.Line(";UUID=");
    b.out.Empty();
  }
}

void Emisor(TBuild& b) {
  b.out.Section("Emisor");
  b.out.Key("RFC=", CleanRfc(Text(b.issuer, "Tax_Id")));
  b.out.Key("Nombre=", Text(b.issuer, "Name"));
  if (b.V40()) {
    b.out.Key("RegimenFiscal=", Text(b.issuer, "SAT_RegimenFiscal_Id"));
    b.out.Line("FacAtrAdquirente=");
    b.out.Line(kOptional);
    AddressBlock(b, b.issuer, kAddressColumns);
  } else {
    AddressBlock(b, b.issuer, kAddressColumns);
    b.out.Key("RegimenFiscal=", Text(b.issuer, "SAT_RegimenFiscal_Id"));
  }
  b.out.Empty();
  if (!b.per_business_unit) return;
  b.out.Section("EmisorExpedidoEn");
  if (b.V40()) b.out.Line(kOptional);
  AddressBlock(b, b.place, kAddressColumns);
  b.out.Empty();
}

std::string FirstNotEmpty(std::initializer_list<std::string> texts) {
  for (const std::string& t : texts)
    if (!t.empty()) return t;
  return {};
}

void Receptor(TBuild& b) {
  const TDataset& d = b.document;
  const TDataset& c = b.customer;
  b.out.Section("Receptor");
  b.out.Key("RFC=", CleanRfc(FirstNotEmpty({Text(d, "Tax_Id"), Text(c, "Tax_Id")})));
  if (b.V40()) {
    b.out.Key("Nombre=", FirstNotEmpty({Text(d, "Name"), Text(c, "Name_Invoice"), Text(c, "Name")}));
    b.out.Key("DomicilioFiscalReceptor=", FirstNotEmpty({Text(d, "SAT_DomicilioFiscalReceptor"), Text(c, "Zip_Code")}));
  } else {
    b.out.Key("Nombre=", FirstNotEmpty({Text(d, "Name"), Text(c, "Name")}));
  }
  const std::string foreign_id = Text(c, "SAT_NumRegIdTrib");
  if (!foreign_id.empty()) b.out.Key("ResidenciaFiscal=", Text(c, "SAT_Pais_Id"));
  b.out.Key("NumRegIdTrib=", foreign_id);
  if (b.V40())
    b.out.Key("RegimenFiscalReceptor=",
              FirstNotEmpty({Text(d, "SAT_RegimenFiscalReceptor"), Text(c, "SAT_RegimenFiscal_Id")}));
  b.out.Key("UsoCFDI=", Text(d, "SAT_UsoCFDI_Id"));
  if (b.V40()) b.out.Line(kOptional);
  AddressBlock(b, c, kAddressColumns);
  b.out.Empty();
}

void EntregarEn(TBuild& b) {
  const TDataset& d = b.document;
  b.out.Section("EntregarEn");
  if (b.V40()) b.out.Line(kOptional);
  b.out.Key("Nombre=", Text(d, "Delivery_Name"));
  b.out.Key("Contacto=", Text(d, "Delivery_Contact"));
  b.out.Key("Correo=", Text(d, "Delivery_eMail"));
  b.out.Key("Telefono=", Text(d, "Delivery_Phone1"));
  if (b.V40()) {
    AddressBlock(b, d, kDeliveryColumns);
    b.out.Notes("Notas=", Text(d, "Delivery_Notes"));
  } else {
    b.out.Notes("Notas=", Text(d, "Delivery_Notes"));
    AddressBlock(b, d, kDeliveryColumns);
  }
  b.out.Empty();
}

}  // namespace

void WriteHeader(TBuild& b) {
  DeriveCurrency(b);
  if (b.V40()) {
    Comprobante40(b);
    InformacionGlobal(b);
  } else {
    Comprobante33(b);
    WriteDetallista(b);
  }
  CfdiRelacionados(b);
  Emisor(b);
  Receptor(b);
  EntregarEn(b);
}

}  // namespace brulon::cfdi_ini
