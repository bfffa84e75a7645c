/*
 * Builds signed and stamped XML invoices from text templates with @...@ marks. SealedDocument
 * fills in the facts, has xsltproc derive the original string, signs that with openssl, and then
 * does the same for the stamp, which carries the document's seal. The order is fixed by this
 * chain: facts, document seal, stamp, stamp seal, and last the stamp's insertion. A fact changed
 * after its seal was made would no longer match it.
 */
#include "support/sealed_document.h"

#include <stdexcept>

#include "base/base64.h"
#include "support/seal_test_support.h"

namespace brulon::test {

namespace fs = std::filesystem;

namespace {

// The amounts agree with each other: 1000.00 at 0.160000 is 160.00 of tax, and the total is
// 1160.00. @RELACIONADOS@ sits right behind the opening tag, so replacing it with nothing leaves
// no blank line.
constexpr const char* kComprobante33 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" Version="3.3" Serie="T" Folio="101" Fecha="@FECHA@" Sello="@SELLO@" FormaPago="03" NoCertificado="@NOCERT@" Certificado="@CERT@" SubTotal="1000.00" Moneda="MXN" Total="1160.00" TipoDeComprobante="I" MetodoPago="PUE" LugarExpedicion="06300">@RELACIONADOS@
  <cfdi:Emisor Rfc="@RFC@" Nombre="EMISOR DE PRUEBA" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="XAXX010101000" Nombre="Compañía Ñandú" UsoCFDI="G03"/>
  <cfdi:Conceptos>
    <cfdi:Concepto ClaveProdServ="01010101" Cantidad="1" ClaveUnidad="H87" Descripcion="Café molido" ValorUnitario="1000.00" Importe="1000.00">
      <cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base="1000.00" Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="160.00"/></cfdi:Traslados></cfdi:Impuestos>
    </cfdi:Concepto>
  </cfdi:Conceptos>
  <cfdi:Impuestos TotalImpuestosTrasladados="160.00"><cfdi:Traslados><cfdi:Traslado Impuesto="002" TipoFactor="Tasa" TasaOCuota="0.160000" Importe="160.00"/></cfdi:Traslados></cfdi:Impuestos>
  <cfdi:Complemento>@TFD@</cfdi:Complemento>
</cfdi:Comprobante>
)";

// A payment document has zero totals and currency XXX; the money is in the complement, where a
// balance of 1160.00 less 1160.00 paid leaves 0.00.
constexpr const char* kPago33 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:pago10="http://www.sat.gob.mx/Pagos" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" Version="3.3" Serie="P" Folio="7" Fecha="@FECHA@" Sello="@SELLO@" NoCertificado="@NOCERT@" Certificado="@CERT@" SubTotal="0" Moneda="XXX" Total="0" TipoDeComprobante="P" LugarExpedicion="06300">
  <cfdi:Emisor Rfc="@RFC@" Nombre="EMISOR DE PRUEBA" RegimenFiscal="601"/>
  <cfdi:Receptor Rfc="XAXX010101000" Nombre="Compañía Ñandú" UsoCFDI="P01"/>
  <cfdi:Conceptos>
    <cfdi:Concepto ClaveProdServ="84111506" Cantidad="1" ClaveUnidad="ACT" Descripcion="Pago" ValorUnitario="0" Importe="0"/>
  </cfdi:Conceptos>
  <cfdi:Complemento><pago10:Pagos Version="1.0"><pago10:Pago FechaPago="2024-03-04T12:00:00" FormaDePagoP="03" MonedaP="MXN" Monto="1160.00"><pago10:DoctoRelacionado IdDocumento="0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D" Serie="T" Folio="100" MonedaDR="MXN" MetodoDePagoDR="PPD" NumParcialidad="1" ImpSaldoAnt="1160.00" ImpPagado="1160.00" ImpSaldoInsoluto="0.00"/></pago10:Pago></pago10:Pagos>@TFD@</cfdi:Complemento>
</cfdi:Comprobante>
)";

// Version 3.2 writes most attribute names with a small first letter and has no @RELACIONADOS@
// mark, so `relacionado` has no effect on it.
constexpr const char* kComprobante32 = R"(<?xml version="1.0" encoding="UTF-8"?>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/3" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" version="3.2" serie="T" folio="102" fecha="@FECHA@" sello="@SELLO@" formaDePago="PAGO EN UNA SOLA EXHIBICION" noCertificado="@NOCERT@" certificado="@CERT@" subTotal="1000.00" total="1160.00" tipoDeComprobante="ingreso" metodoDePago="03" LugarExpedicion="México, D.F.">
  <cfdi:Emisor rfc="@RFC@" nombre="EMISOR DE PRUEBA"><cfdi:RegimenFiscal Regimen="General de Ley"/></cfdi:Emisor>
  <cfdi:Receptor rfc="XAXX010101000" nombre="Compañía Ñandú"/>
  <cfdi:Conceptos><cfdi:Concepto cantidad="1" unidad="PIEZA" descripcion="Café molido" valorUnitario="1000.00" importe="1000.00"/></cfdi:Conceptos>
  <cfdi:Impuestos totalImpuestosTrasladados="160.00"><cfdi:Traslados><cfdi:Traslado impuesto="IVA" tasa="16.00" importe="160.00"/></cfdi:Traslados></cfdi:Impuestos>
  <cfdi:Complemento>@TFD@</cfdi:Complemento>
</cfdi:Comprobante>
)";

}  // namespace

std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string OpensslSeal(const std::string& text, const fs::path& key, const char* digest) {
  TempFolder folder;
  fs::path file = folder.Write("cadena.txt", text);
  int status = 0;
  std::string seal = RunCommand("openssl dgst -" + std::string(digest) + " -sign " + ShellQuote(key.string()) +
                                    " " + ShellQuote(file.string()) + " | base64 -w0",
                                &status);
  // The status is that of base64, the last command of the pipe, so a failed openssl shows up as an
  // empty seal.
  if (status != 0 || seal.empty()) throw std::runtime_error("openssl could not sign");
  return seal;
}

// Certificate, key, number and RFC are changed together because they describe one issuer; the
// other facts keep their defaults.
DocumentFacts TestPkiDocument(std::string version) {
  DocumentFacts d;
  d.version = std::move(version);
  d.certificate = TestPki::Get().Path("csd.cer");
  d.key = TestPki::Get().Path("leaf.key.pem");
  d.no_certificado = "30001000000500000101";
  d.rfc_emisor = "CPR010101AB1";
  return d;
}

// The facts go into the XML as they are, without escaping, so they must not hold characters such
// as & or a double quote.
std::string SealedDocument(const DocumentFacts& d) {
  const bool v33 = d.version == "3.3";
  const char* digest = v33 ? "sha256" : "sha1";
  const fs::path certificate = d.certificate.empty() ? FixturePath("csd/EKU9003173C9.cer") : d.certificate;
  const fs::path key = d.key.empty() ? FixturePath("csd/EKU9003173C9.key.pem") : d.key;
  if (d.tipo != "I" && !(v33 && d.tipo == "P")) throw std::runtime_error("no sealed sample of type " + d.tipo);
  std::string xml = !v33 ? kComprobante32 : d.tipo == "P" ? kPago33 : kComprobante33;
  xml = ReplacedAll(xml, "@FECHA@", d.fecha);
  xml = ReplacedAll(xml, "@NOCERT@", d.no_certificado);
  xml = ReplacedAll(xml, "@CERT@", BytesToBase64(ReadFile(certificate)));
  xml = ReplacedAll(xml, "@RFC@", d.rfc_emisor);
  // Only SubTotal changes; Total and the concept stay, so a subtotal of 900.00 gives a document
  // whose amounts disagree.
  if (v33 && d.tipo == "I") xml = ReplacedAll(xml, "SubTotal=\"1000.00\"", "SubTotal=\"" + d.subtotal + "\"");
  xml = ReplacedAll(xml, "@RELACIONADOS@",
                    d.relacionado.empty() ? "" : "\n  <cfdi:CfdiRelacionados TipoRelacion=\"01\"><cfdi:CfdiRelacionado UUID=\"" +
                                                     d.relacionado + "\"/></cfdi:CfdiRelacionados>");
  TempFolder folder;
  // The stamp's mark is removed first, since the stamp needs the seal made here. @SELLO@ may still
  // stand in the file because the original string leaves the seal out.
  std::string cadena = XsltOriginalString(v33 ? kCfdi33Stylesheet : kCfdi32Stylesheet,
                                          folder.Write("unsealed.xml", ReplacedAll(xml, "@TFD@", "")));
  const std::string sello = OpensslSeal(cadena, key, digest);
  xml = ReplacedAll(xml, "@SELLO@", sello);

  const std::string uuid = "6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B";
  // Fixed at five minutes after the default `fecha`; a test that changes `fecha` does not move it.
  const std::string fecha_timbrado = "2024-03-05T10:05:00";
  std::string stamp;
  std::string cadena_tfd;
  if (v33) {
    // SelloSAT keeps its mark until the stamp's own string is signed, as that string does not
    // include it. `rfc_prov_certif` is used in this stamp only; version 1.0 has no such attribute.
    stamp = "<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" Version=\"1.1\" UUID=\"" + uuid +
            "\" FechaTimbrado=\"" + fecha_timbrado + "\" RfcProvCertif=\"" + d.rfc_prov_certif +
            "\" SelloCFD=\"" + sello + "\" NoCertificadoSAT=\"" + d.no_certificado_sat + "\" SelloSAT=\"@SAT@\"/>";
    cadena_tfd = XsltOriginalString(kTfd11Stylesheet, folder.Write("tfd.xml", stamp));
  } else {
    // Stamp 1.0 has no stylesheet among the reference data: its string is
    // the five values in the order of its schema.
    stamp = "<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" version=\"1.0\" "
            "UUID=\"" + uuid + "\" FechaTimbrado=\"" + fecha_timbrado + "\" selloCFD=\"" + sello +
            "\" noCertificadoSAT=\"" + d.no_certificado_sat + "\" selloSAT=\"@SAT@\"/>";
    // Double bars open and close the string and single bars part the values:
    // ||1.0|UUID|date|seal|certificate number||.
    cadena_tfd = "||1.0|" + uuid + "|" + fecha_timbrado + "|" + sello + "|" + d.no_certificado_sat + "||";
  }
  // The stamp is signed with the test PKI's key whichever key sealed the document, and with the
  // same digest: sha256 for 3.3, sha1 for 3.2.
  stamp = ReplacedAll(stamp, "@SAT@", OpensslSeal(cadena_tfd, TestPki::Get().Path("leaf.key.pem"), digest));
  return ReplacedAll(xml, "@TFD@", stamp);
}

}  // namespace brulon::test
