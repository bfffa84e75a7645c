#include "cfdi/seal/cfdi_validation.h"

#include <stdexcept>

#include "base/base64.h"
#include "base/date_utils.h"
#include "base/text_case.h"
#include "cfdi/model/cfdi_documents.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/seal/certificate509.h"
#include "cfdi/seal/document_seal.h"

namespace brulon {
namespace {

// What sets the two check lists apart.
struct TCfdi32Version {
  using Document = TCfdi32;
  static constexpr bool kEmptyTextIsIgnored = false;
  static constexpr bool kRecognisesSatCertificate = false;
  static constexpr bool kChecksRfcProvCertif = false;
  static constexpr const char* kCertificado = "certificado";
  static constexpr const char* kNoCertificado = "noCertificado";
  static constexpr const char* kSello = "sello";
  static constexpr const char* kFecha = "fecha";
  static constexpr const char* kSerie = "serie";
  static constexpr const char* kFolio = "folio";
  static constexpr const char* kRfc = "rfc";
};

struct TCfdi33Version {
  using Document = TCfdi33;
  static constexpr bool kEmptyTextIsIgnored = true;
  static constexpr bool kRecognisesSatCertificate = true;
  static constexpr bool kChecksRfcProvCertif = true;
  static constexpr const char* kCertificado = "Certificado";
  static constexpr const char* kNoCertificado = "NoCertificado";
  static constexpr const char* kSello = "Sello";
  static constexpr const char* kFecha = "Fecha";
  static constexpr const char* kSerie = "Serie";
  static constexpr const char* kFolio = "Folio";
  static constexpr const char* kRfc = "Rfc";
};

// The SAT seals some documents with a certificate of its own, which names
// no emitter.
constexpr std::string_view kSatOwnCertificate = "OU=MEGAPACSAT970701NN3";

// Read without creating: the findings show the document as it came.
std::string AttributeOf(const TXMLNode& node, const char* name) {
  return node.IsNull() ? std::string() : node.GetAttribute(name).value_or("");
}

std::string RfcOf(const TXMLNode& comprobante, const char* child, const char* rfc) {
  return AttributeOf(comprobante.ChildNodes().FindNode(child), rfc);
}

// Whether the certificate's subject names the tax id. An empty tax id names
// nobody, so it never matches.
bool SubjectNames(const TCertificate509& certificate, std::string_view rfc) {
  return !rfc.empty() && UpperCase(certificate.SubjectDN()).find(UpperCase(rfc)) != std::string::npos;
}

}  // namespace

void TCfdiValidaBase::AddCheckItem(const TXMLNode& Node, std::string_view Attribute, std::string_view Notes,
                                   bool IsError, std::string_view Value) {
  TCfdiNodeCheckItem& item = GCfdiCheckResult.Nodes.Add();
  item.XmlNode = Node.LocalName();
  item.XmlAttribute = std::string(Attribute);
  item.CheckType = CfdiNodeCheckValue;
  item.CheckStatus = IsError ? CfdiNodeCheckError : CfdiNodeCheckOk;
  item.Value = Value.empty() ? Node.GetAttribute(Attribute).value_or("") : std::string(Value);
  item.Notes = std::string(Notes);
}

template <class Version>
void TCfdiValidaBase::RunCheckList(std::string_view AXmlB64) {
  using V = Version;
  if (V::kEmptyTextIsIgnored && AXmlB64.empty()) return;

  // 1-2. The document and the two certificates; a text that does not load
  // is the caller's failure, not a finding.
  typename V::Document document;
  TCertificate509 emitter;
  TCertificate509 pac;
  if (!document.LoadFromString(Base64ToString(AXmlB64))) throw std::runtime_error("Load Xml");
  const auto& comprobante = document.Datos();

  // 3-4.
  TXMLNode node = comprobante;
  emitter.LoadBase64(AttributeOf(comprobante, V::kCertificado));
  const std::string rfc_emisor = RfcOf(comprobante, "Emisor", V::kRfc);
  const std::string rfc_receptor = RfcOf(comprobante, "Receptor", V::kRfc);

  // 5. Tax id of the company.
  if (!GRFC.empty()) {
    bool is_error = GRFC != rfc_emisor && GRFC != rfc_receptor;
    AddCheckItem(node, "Emisor.Rfc o Receptor.Rfc",
                 is_error ? "Error_RFC - No Corresponde a nuestro RFC" : "Corresponde a nuestro RFC", is_error, GRFC);
  }

  // 6. The certificate number the document states is the certificate's.
  // A certificate that did not load has no number, which matches nothing.
  const std::string number = SerialToCertificateNumber(emitter.SerialNumber());
  const std::string no_certificado = AttributeOf(comprobante, V::kNoCertificado);
  AddCheckItem(node, "NoCertificado", "NoCertificado corresponde al número interno de certificado",
               !IsCertificateNumber(no_certificado) || no_certificado != number, number);

  // 7. The certificate is the emitter's.
  if (V::kRecognisesSatCertificate && UpperCase(emitter.SubjectDN()).find(kSatOwnCertificate) != std::string::npos) {
    AddCheckItem(node, "NoCertificado", "Certificado del emisor corresponde al RFC", false,
                 "No Aplica, Firmado con un certificado del SAT");
  } else {
    AddCheckItem(node, "NoCertificado", "Certificado del emisor corresponde al RFC", !SubjectNames(emitter, rfc_emisor),
                 "");
  }

  // 8. The certificate chains to the SAT roots.
  const std::string roots = GCertifPath + "SAT Root";
  AddCheckItem(node, "NoCertificado", "Certificado del emisor firmado por el SAT", !emitter.CheckRoot(roots), "");

  // 9. The emitter's seal over the document's original string.
  TDocumentSealCheck seal = ValidaSelloCfdi(comprobante);
  AddCheckItem(node, "Sello", "Firmado, CadenaOriginal: " + seal.cadena, !seal.ok(),
               AttributeOf(comprobante, V::kSello));

  // 10. The certificate was valid on the document's date, both in UTC. A
  // date that does not read is a finding of its own, never "now".
  const std::string fecha = AttributeOf(comprobante, V::kFecha);
  TDocumentDateCheck date = CheckDocumentDate(emitter, fecha);
  AddCheckItem(node, "Certificado",
               "Vigencia del certificado: " + DateTimeToText(emitter.ValidFrom()) + " - " +
                   DateTimeToText(emitter.ValidTo()),
               !date.valid, date.readable ? DateTimeToText(date.local) : "Fecha no válida: \"" + fecha + "\"");

  // 11. The stamp.
  node = comprobante.Get_Complemento();
  const TStampValues stamp = ReadStampValues(node);

  // 12-13. The PAC's certificate: fetched or found in the certificates
  // folder, and used only once it is the one the stamp names and chains to
  // the SAT roots. A number that is not twenty digits never becomes a path.
  const std::string& no_certificado_sat = stamp.noCertificadoSAT;
  bool pac_loaded = false;
  if (auto file = SatCertificateFile(GCertifPath, no_certificado_sat)) {
    TSatCertificateDownload download(download_settings_, roots);
    bool downloaded = download.DescargaCertificadoSAT(no_certificado_sat, *file);
    AddCheckItem(node, "TimbreFiscalDigital.NoCertificadoSAT", "Descarga certificado desde el SAT", !downloaded,
                 no_certificado_sat);
    pac_loaded = downloaded && pac.LoadFromFile(*file) && pac.NoCert() == no_certificado_sat;
  } else {
    AddCheckItem(node, "TimbreFiscalDigital.NoCertificadoSAT", "Descarga certificado desde el SAT", true,
                 no_certificado_sat);
  }
  if (!pac_loaded) pac = TCertificate509();

  // 14. 3.3: the certificate is the PAC's that the stamp names.
  if (V::kChecksRfcProvCertif) {
    AddCheckItem(node, "TimbreFiscalDigital.NoCertificadoSAT",
                 "Certificado corresponde al RfcProvCertif: " + stamp.RfcProvCertif,
                 stamp.RfcProvCertif == kXmlNotFound || !SubjectNames(pac, stamp.RfcProvCertif), no_certificado_sat);
  }
  // 15-16.
  AddCheckItem(node, "TimbreFiscalDigital.NoCertificadoSAT", "Certificado firmado por el SAT",
               !pac_loaded || !pac.CheckRoot(roots), no_certificado_sat);
  AddCheckItem(node, "TimbreFiscalDigital.NoCertificadoSAT", "Certificado es de un PAC del SAT",
               pac.TypeCert() != TTipoCertificado::tcCSDPac, no_certificado_sat);

  // 17. The stamp is of this document's seal.
  AddCheckItem(node, "TimbreFiscalDigital.selloCFD", "TimbreFiscalDigital.selloCFD = Comprobante.Sello",
               AttributeOf(comprobante, V::kSello) != stamp.selloCFD, stamp.selloCFD);

  // 18. The stamp's seal over the stamp's original string.
  TDocumentSealCheck seal_sat = ValidaSelloSAT(comprobante, pac.Certificate());
  AddCheckItem(node, "TimbreFiscalDigital.SelloSAT", "Firmado valido, Cadena original: " + seal_sat.cadena,
               !seal_sat.ok(), stamp.selloSAT);

  // 19. Identity of the document.
  GCfdiCheckResult.UUID = document.UUID;
  GCfdiCheckResult.Serie = AttributeOf(comprobante, V::kSerie);
  GCfdiCheckResult.Folio = AttributeOf(comprobante, V::kFolio);
  GCfdiCheckResult.Fecha = fecha;
  GCfdiCheckResult.RfcEmisor = rfc_emisor;
  GCfdiCheckResult.RfcReceptor = rfc_receptor;
}

void TCfdi32Valida::Valida32(std::string_view AXmlB64) { RunCheckList<TCfdi32Version>(AXmlB64); }

void TCfdi33Valida::Valida33(std::string_view AXmlB64) { RunCheckList<TCfdi33Version>(AXmlB64); }

}  // namespace brulon
