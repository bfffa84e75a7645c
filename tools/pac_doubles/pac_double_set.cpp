/*
 * Builds five scripted doubles, four for PACs and one for the SAT status service, and writes the
 * settings text that points a client at them. The constructor registers a responder per path,
 * which cuts the document out of the request text, decodes it, has the shared stamper stamp it and
 * wraps the result in that service's form of answer. Nothing listens until Start, and PacIni reads
 * the addresses, so it is called after Start. Only the FacturadorElectronico double remembers
 * earlier documents and cancellations; the other responders keep nothing between calls.
 */
#include "pac_doubles/pac_double_set.h"

#include <chrono>
#include <map>
#include <mutex>

#include "base/base64.h"
#include "cfdi/model/raw_xml_text.h"

namespace brulon {

namespace {

// PacIni hands these namespaces to the client and the answers below use them too, so both sides
// agree. kFacElecNs goes only into the settings. kReachHeadersNs is also part of the text the
// ReachCore double requires in a request, so a changed value has to reach both places.
constexpr const char* kFacElecNs = "http://facturador.double/timbrado/";
constexpr const char* kXpdStampNs = "http://xpd.double/timbrado/";
constexpr const char* kXpdCancelNs = "http://xpd.double/";
constexpr const char* kReachNs = "urn:reachcore.double:services:api:ws:pacservices:6.0";
constexpr const char* kReachHeadersNs = "http://reachcore.double/CFDI/customHeaders";
constexpr const char* kSatNs = "http://tempuri.org/";

// The receipt has fixed dates and status 201; only the UUID varies. It is returned as raw XML, so
// a caller that puts it inside a text element has to escape it first, as the ExpideTuFactura
// double does.
std::string Acuse(const std::string& uuid) {
  return "<Acuse Fecha=\"2026-01-01T00:00:00\"><CancelaCFDResult Fecha=\"2026-01-01T00:00:00\"><UUID>" + uuid +
         "</UUID><EstatusUUID>201</EstatusUUID></CancelaCFDResult><SignatureValue>RE9VQkxF</SignatureValue></Acuse>";
}

// Narrows the text to the opening tag of the stamp element first, so that a uuid attribute
// elsewhere in the document is not picked up.
std::string UuidOf(const std::string& text) {
  return XmlAttrValueOrEmpty("uuid", XmlTextBetween("<tfd:TimbreFiscalDigital", ">", text));
}

// The UUID of the first Folio of a cancellation (the CFDI's own UUID).
std::string FolioUuid(const std::string& text) {
  // The cut ends at the first closing bracket, so later Folio elements, such as those of related
  // documents, are not seen.
  const std::string folio = XmlTextBetween("<Folio ", ">", text);
  const size_t at = folio.find("UUID=\"");
  // The 6 is the length of the marker including its opening quote. With UUID="AB" at offset 0 the
  // value starts at 6, the closing quote is at 8, and 8 - 0 - 6 gives the 2 characters of AB.
  return at == std::string::npos ? "" : folio.substr(at + 6, folio.find('"', at + 6) - at - 6);
}

}  // namespace

// Only registers scripts; no port is opened here. Several responders capture this and use stamper_
// at call time, so the set must stay at the same address while its doubles run. stamper_ is
// declared before doubles_, so on destruction the doubles go first and the stamper outlives them.
TPacDoubleSet::TPacDoubleSet(TPacStamper stamper) : stamper_(std::move(stamper)) {
  auto facelec = std::make_unique<TPacDouble>("FacturadorElectronico");
  // A document stamped before is answered as the PAC does: "already
  // stamped" (307) with the first stamp, never a second one.
  struct TStamped {
    // Guards the map, since calls may be answered on several threads.
    std::mutex lock;
    std::map<std::string, std::string> by_document;
  };
  // Shared ownership keeps the map alive after the constructor returns, and keeps the responder
  // copyable, as std::function requires; copies of it still see the same map.
  auto stamped = std::make_shared<TStamped>();
  facelec->Script("/timbrado.asmx", [this, stamped](const TPacDoubleCall& call) {
    // Retention cancellations come to the same path as stamping, because PacIni gives both legacy
    // URLs this address. Only the query tells them apart, so this test has to come before the body
    // is treated as a document to stamp.
    if (call.query.find("CancelarComprobanteRetenciones") != std::string::npos)
      return TPacDoubleAnswer::Xml(SoapEnvelope11(
          "<solicitud esValido=\"true\"><UUID>" + UuidOf(XmlUnescapeText(call.body)) +
          "</UUID><EstatusUUID>1201</EstatusUUID>" + Acuse("") + "</solicitud>"));
    // The document travels as escaped text inside the element. The unescaped text is the map key,
    // so a document that differs by a single character counts as a new one.
    std::string cfdi = XmlUnescapeText(XmlTextBetween("<tim:CFDIcliente>", "</tim:CFDIcliente>", call.body));
    // Held until the answer is built, stamping included, so that two simultaneous calls with the
    // same document cannot both find it new and get different stamps.
    std::lock_guard<std::mutex> hold(stamped->lock);
    // try_emplace adds an empty entry for a new document and sets first to true; otherwise it
    // leaves the entry alone and found points at the earlier stamp.
    auto [found, first] = stamped->by_document.try_emplace(cfdi);
    // The first stamp is sent back inside the mensaje attribute of the second Error, which is why
    // it needs attribute escaping here but goes in as plain XML below.
    if (!first)
      return TPacDoubleAnswer::Xml(SoapEnvelope12(
          "<obtenerTimbradoResult><errores><Error codigo=\"307\" mensaje=\"Comprobante timbrado previamente\" />"
          "<Error codigo=\"TIMBRE\" mensaje=\"" + XmlEscapeAttribute(found->second) + "\" /></errores>"
          "</obtenerTimbradoResult>"));
    found->second = stamper_.Stamp(cfdi).element;
    return TPacDoubleAnswer::Xml(SoapEnvelope12("<obtenerTimbradoResult><timbre esValido=\"True\">" +
                                                found->second + "</timbre></obtenerTimbradoResult>"));
  });
  // A CFDI whose cancellation came a minute ago or more is cancelled at
  // the authority: the demo's pending request settles at a later poll.
  struct TCancelled {
    std::mutex lock;
    // Keyed by UUID. The steady clock makes the one-minute wait independent of changes to the
    // system time.
    std::map<std::string, std::chrono::steady_clock::time_point> since;
  };
  auto cancelled = std::make_shared<TCancelled>();
  facelec->Script("/cancelacion.asmx", [cancelled](const TPacDoubleCall& call) {
    const std::string body = XmlUnescapeText(call.body);
    // A status query looks for each remembered UUID in the whole body. If none is found, or the
    // match is younger than a minute, control leaves the block, which releases the lock, and
    // reaches the "Vigente" answer below.
    if (call.action.ends_with("ConsultaComprobante")) {
      std::lock_guard<std::mutex> hold(cancelled->lock);
      for (const auto& [uuid, since] : cancelled->since)
        if (body.find(uuid) != std::string::npos && std::chrono::steady_clock::now() - since >= std::chrono::minutes(1))
          return TPacDoubleAnswer::Xml(SoapEnvelope11(
              "<ConsultaComprobanteResult><CodigoEstatus>S - Comprobante obtenido satisfactoriamente.</CodigoEstatus>"
              "<EsCancelable>Cancelable sin aceptación</EsCancelable><Estado>Cancelado</Estado><EstatusCancelacion>"
              "Cancelado sin aceptación</EstatusCancelacion></ConsultaComprobanteResult>"));
    }
    if (call.action.ends_with("ConsultaComprobante"))
      return TPacDoubleAnswer::Xml(SoapEnvelope11(
          "<ConsultaComprobanteResult><CodigoEstatus>S - Comprobante obtenido satisfactoriamente.</CodigoEstatus>"
          "<EsCancelable>Cancelable sin aceptación</EsCancelable><Estado>Vigente</Estado><EstatusCancelacion>"
          "</EstatusCancelacion></ConsultaComprobanteResult>"));
    if (call.action.ends_with("ConsultaComprobanteRelacionados"))
      return TPacDoubleAnswer::Xml(SoapEnvelope11(
          "<Resultado>S - Comprobante obtenido satisfactoriamente.</Resultado><Estado>Vigente</Estado>"));
    // Any action not handled above is taken as a cancellation and accepted with 201.
    const std::string uuid = FolioUuid(body);
    // An empty UUID must not be stored: the search above finds an empty string in every body, so
    // after a minute all status queries would answer "Cancelado".
    if (!uuid.empty()) {
      std::lock_guard<std::mutex> hold(cancelled->lock);
      // try_emplace keeps the first time, so repeating a request does not restart the wait.
      // Cancelled at 0 s and again at 50 s, a CFDI is reported as cancelled from 60 s on.
      cancelled->since.try_emplace(uuid, std::chrono::steady_clock::now());
    }
    return TPacDoubleAnswer::Xml(SoapEnvelope11(
        "<CancelarComprobanteResult><Solicitud esValido=\"true\" tipoCancelacion=\"Cancelable sin aceptación\">"
        "<EstatusUUID>201</EstatusUUID>" + Acuse(uuid) +
        "</Solicitud></CancelarComprobanteResult>"));
  });
  // The position in doubles_ matters: PacIni picks the addresses by index, 0 for this one up to 4
  // for the SAT double.
  doubles_.push_back(std::move(facelec));

  auto xpd = std::make_unique<TPacDouble>("ExpideTuFactura");
  // CFDI and retention paths share one responder, because the stamper itself recognises which kind
  // of document it gets.
  for (const char* path : {"/stamp", "/retstamp"}) {
    xpd->Script(path, [this](const TPacDoubleCall& call) {
      std::string cfdi = Base64ToString(XmlTextBetween("<cfdi xmlns=\"\">", "</cfdi>", call.body));
      // Kept in a variable because the answer needs it twice: the uuid element must name the same
      // stamp as the one inside the document. A second call of Stamp would make another UUID.
      TDoubleStamp stamp = stamper_.Stamp(cfdi);
      return TPacDoubleAnswer::Xml(SoapEnvelope11(
          "<ns2:timbrarResponse xmlns:ns2=\"" + std::string(kXpdStampNs) + "\"><return><codigo>200</codigo><mensaje>"
          "Timbrado (double)</mensaje><timbre>" + XmlEscapeText(TPacStamper::StampedDocument(cfdi, stamp)) +
          "</timbre><uuid>" + stamp.uuid + "</uuid></return></ns2:timbrarResponse>"));
    });
  }
  // The request is Base64 and its UUID is only echoed in the receipt; no cancellation is
  // remembered here.
  for (const char* path : {"/cancel", "/retcancel"}) {
    xpd->Script(path, [](const TPacDoubleCall& call) {
      std::string request = Base64ToString(XmlTextBetween("<xmlBytes xmlns=\"\">", "</xmlBytes>", call.body));
      return TPacDoubleAnswer::Xml(SoapEnvelope11(
          "<ns2:cancelarResponse xmlns:ns2=\"" + std::string(kXpdCancelNs) + "\"><return><acuse>" +
          XmlEscapeText(Acuse(XmlTextBetween("<UUID>", "</UUID>", request))) +
          "</acuse><codEstatus>201</codEstatus><codMensaje>Cancelado (double)</codMensaje></return>"
          "</ns2:cancelarResponse>"));
    });
  }
  doubles_.push_back(std::move(xpd));

  auto reach = std::make_unique<TPacDouble>("ReachCore");
  // The key is checked for presence, not for its value. The check covers POST calls only, so the
  // GET for the service description below works without it.
  reach->RequireText(std::string("<cus:ApiKey xmlns:cus=\"") + kReachHeadersNs + "\">", "</cus:ApiKey>");
  reach->Script("/api/ws/6.0/pacservices/Emision.svc", [this](const TPacDoubleCall& call) {
    std::string cfdi = XmlUnescapeText(XmlTextBetween("<Comprobante>", "</Comprobante>", call.body));
    return TPacDoubleAnswer::Xml(SoapEnvelope11(
        "<EmitirComprobanteResponse xmlns=\"" + std::string(kReachNs) +
        "\"><TransactionId>00000000-0000-0000-0000-000000000001</TransactionId><Result>" +
        XmlEscapeText(TPacStamper::StampedDocument(cfdi, stamper_.Stamp(cfdi))) + "</Result></EmitirComprobanteResponse>"));
  });
  // The responder needs its own double's address, which is known only once it listens, so it asks
  // at call time. Moving the unique_ptr into doubles_ does not move the double, so this pointer
  // stays valid.
  TPacDouble* reach_double = reach.get();
  reach->Script("/api/ws/6.0/pacservices/Cancelacion.svc/basic", [reach_double](const TPacDoubleCall& call) {
    if (call.method == "GET")
      return TPacDoubleAnswer::Xml(
          "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
          "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\"><wsdl:service name=\"Cancelacion\"><wsdl:port "
          "name=\"BasicHttpBinding_ICancelacion\" binding=\"b\"><soap:address location=\"" +
          reach_double->Address() + "/api/ws/6.0/pacservices/Cancelacion.svc/basic\"/></wsdl:port></wsdl:service>"
          "</wsdl:definitions>");
    // The status is "Vigente" even for a UUID cancelled before. Every other POST action gets the
    // same accepted answer and tracking id.
    if (call.action.ends_with("GetFolioStatusDetail"))
      return TPacDoubleAnswer::Xml(SoapEnvelope11(
          "<FolioStatusResponse xmlns=\"" + std::string(kReachNs) + "\"><OnError>false</OnError><SatSentRequest>"
          "true</SatSentRequest><UUIDStatus><StatusCode>S - Comprobante obtenido satisfactoriamente.</StatusCode>"
          "<IsCancellable>Cancelable sin aceptación</IsCancellable><State>Vigente</State></UUIDStatus>"
          "</FolioStatusResponse>"));
    return TPacDoubleAnswer::Xml(SoapEnvelope11(
        "<CancelacionFiscalResponse xmlns=\"" + std::string(kReachNs) +
        "\"><OnError>false</OnError><TrackingId>00000000-0000-0000-0000-000000000002</TrackingId>"
        "</CancelacionFiscalResponse>"));
  });
  doubles_.push_back(std::move(reach));

  auto certifica = std::make_unique<TPacDouble>("CertificaCfdi");
  certifica->Script("/motorCFDI.asmx", [this](const TPacDoubleCall& call) {
    std::string cfdi = Base64ToString(XmlTextBetween("<mot:psXML>", "</mot:psXML>", call.body));
    // Here the stamped document goes back as Base64, the same form in which it arrived, so no XML
    // escaping is needed.
    return TPacDoubleAnswer::Xml(SoapEnvelope12(
        "<getCFDiTxtTestResponse><getCFDiTxtTestResult>" +
        StringToBase64(TPacStamper::StampedDocument(cfdi, stamper_.Stamp(cfdi))) +
        "</getCFDiTxtTestResult></getCFDiTxtTestResponse>"));
  });
  doubles_.push_back(std::move(certifica));

  auto sat = std::make_unique<TPacDouble>("SATConsulta");
  // A fixed answer rather than a responder: the status is the same whatever CFDI is asked for.
  sat->Script("/ConsultaCFDIService.svc", TPacDoubleAnswer::Xml(SoapEnvelope11(
                                              "<ConsultaResponse xmlns=\"" + std::string(kSatNs) +
                                              "\"><ConsultaResult xmlns:a=\"http://schemas.datacontract.org/2004/07/"
                                              "Sat.Cfdi.Negocio.ConsultaCfdi.Servicio\"><a:CodigoEstatus>S - "
                                              "Comprobante obtenido satisfactoriamente.</a:CodigoEstatus><a:Estado>"
                                              "Vigente</a:Estado><a:EstatusCancelacion/></ConsultaResult>"
                                              "</ConsultaResponse>")));
  doubles_.push_back(std::move(sat));
}

void TPacDoubleSet::Start() {
  // Without arguments each double takes a free port and plain HTTP, so the addresses can differ
  // from run to run.
  for (auto& pac : doubles_) pac->Start();
}

void TPacDoubleSet::Stop() {
  for (auto& pac : doubles_) pac->Stop();
}

std::string TPacDoubleSet::PacIni() const {
  // The indexes follow the order of the push_back calls in the constructor; a double inserted
  // between them would shift the addresses to the wrong sections.
  const std::string facelec = doubles_[0]->Address(), xpd = doubles_[1]->Address(), reach = doubles_[2]->Address(),
                    certifica = doubles_[3]->Address(), sat = doubles_[4]->Address();
  // Test endpoints only: the production keys answer that their setting is missing.
  return "; The test endpoints of the PACs and the SAT status service, all at the local\n"
         "; doubles of brulon-pac-doubles (test doubles, not the real services).\n"
         "[FacturadorElectronico]\nTestAddress=" + facelec + "\nNamespace=" + kFacElecNs +
         "\nTestUser=demo\nTestPassword=demo\nLegacyTestStampingUrl=" + facelec +
         "/timbrado.asmx\nLegacyTestCancellationUrl=" + facelec + "/timbrado.asmx\nLegacyTimNamespace=" + kFacElecNs +
         "\n\n[ExpideTuFactura]\nTestStampingUrl=" + xpd + "/stamp\nTestRetentionStampingUrl=" + xpd +
         "/retstamp\nTestCancellationUrl=" + xpd + "/cancel\nTestRetentionCancellationUrl=" + xpd +
         "/retcancel\nStampingNamespace=" + kXpdStampNs + "\nCancellationNamespace=" + kXpdCancelNs +
         "\nTestUser=demouser\nTestPassword=demopass1\n\n[ReachCore]\nTestAddress=" + reach + "\nNamespace=" + kReachNs +
         "\nCustomHeadersNamespace=" + kReachHeadersNs + "\n\n[CertificaCfdi]\nTestUrl=" + certifica +
         "/motorCFDI.asmx\nProductionUrl=\nUser=demo-user\nPassword=demo-password\nNamespace=http://certifica.double/"
         "motorCFDI.asmx?WSDL\n\n[SATConsulta]\nProductionAddress=" + sat + "\nNamespace=" + kSatNs + "\n";
}

}  // namespace brulon
