#include "cfdi/pac/multi_pac_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

#include "cfdi/model/raw_xml_text.h"
#include "cfdi/model/stamp_insertion.h"
#include "cfdi/pac/pac_engine_support.h"
#include "cfdi/pac/pac_engine_routes.h"

namespace brulon {

namespace {

using TOperation = TMultiPACEngine::TOperation;

struct TRoute {
  TPacEngineOperation operation = nullptr;  // nullptr: the missing-PAC answer
  bool production = false;
};

struct TDispatchRow {
  std::string_view key;
  std::array<TRoute, 6> routes;  // in the order of TOperation
};

constexpr TRoute P(TPacEngineOperation operation) { return {operation, true}; }
constexpr TRoute T(TPacEngineOperation operation) { return {operation, false}; }
constexpr TRoute kNone{};

// The dispatch table: key (whole, case-sensitive) to the engine operation
// of each of the six operations, P production and T test.
const std::array<TDispatchRow, 10>& DispatchTable() {
  static const std::array<TDispatchRow, 10> table{{
      {"OruTest", {T(OruSolicita), T(OruSolicita), T(OruSolicitaCancelacion), T(OruSolicita), T(OruSolicita), kNone}},
      {"dotNET", {P(FacElecSolicitaTimbrado), P(FacElecSolicitaTimbrado), P(FacElecCancelaCfdi),
                  P(FacElecCancelaCfdiRetencionPago), P(FacElecConsultaComprobanteHttp), P(FacElecConsultaRelacionados)}},
      {"dotNET01", {T(FacElecSolicitaTimbrado), T(FacElecSolicitaTimbrado), T(FacElecCancelaCfdi),
                    T(FacElecCancelaCfdiRetencionPago), T(FacElecConsultaComprobanteHttp),
                    T(FacElecConsultaRelacionados)}},
      {"xpd", {P(XpdSolicita), P(XpdSolicitaRetencionPago), P(XpdCancela), P(XpdCancelaRetencionPago), kNone, kNone}},
      {"xpdTest",
       {T(XpdSolicita), T(XpdSolicitaRetencionPago), T(XpdCancela), T(XpdCancelaRetencionPago), kNone, kNone}},
      {"reachCore", {P(ReachCoreSolicita), P(ReachCoreSolicita), P(ReachCoreCancelaCfdi2022), kNone,
                     P(ReachCoreConsultaComprobante2022), kNone}},
      {"reachTest", {T(ReachCoreSolicita), T(ReachCoreSolicita), T(ReachCoreCancelaCfdi2022), kNone,
                     T(ReachCoreConsultaComprobante2022), kNone}},
      {"Certifica", {P(CertificaSolicita), kNone, kNone, kNone, kNone, kNone}},
      {"CertificaTest", {T(CertificaSolicita), kNone, kNone, kNone, kNone, kNone}},
      {"WebServSat", {kNone, kNone, kNone, kNone, P(SatConsultaComprobante), kNone}},
  }};
  return table;
}

const TRoute* FindRoute(std::string_view key, TOperation operation) {
  for (const TDispatchRow& row : DispatchTable()) {
    if (row.key != key) continue;
    const TRoute& route = row.routes[static_cast<size_t>(operation)];
    return route.operation ? &route : nullptr;
  }
  return nullptr;
}

void AnswerMissingPac(TOperation operation, TPACRespuestaTimbrado& answer) {
  answer.Codigo = "998";
  answer.Mensaje = "PAC No Existe";
  answer.TieneTimbre = false;
  answer.PuedeReintentar = false;
  answer.UUID.clear();
  answer.FechaTimbrado.clear();
  answer.selloCFD.clear();
  answer.noCertificadoSAT.clear();
  answer.CfdiXml.clear();
  answer.PACRequest.clear();
  answer.PACResponse.clear();
  if (operation == TOperation::kTimbrado || operation == TOperation::kTimbradoRetencion) answer.selloSAT.clear();
  if (operation == TOperation::kTimbrado) {
    answer.TFDVersion.clear();
    answer.RfcProvCertif.clear();
    answer.Leyenda.clear();
  }
}

std::atomic<const TMultiPACEngine*> g_engine{nullptr};

}  // namespace

std::string TMultiPACEngine::OcultaCredenciales(std::string_view text) {
  std::string masked(text);
  MaskCredentialElements(masked);
  return masked;
}

namespace {

// Operations whose logged request holds no credential element as they build
// it (the credentials as placeholders, the document escaped, the password
// masked) and that mask the caller's text themselves where they leave it:
// a request of megabytes is not read once more for the elements.
bool MasksItsOwnRequest(TPacEngineOperation operation) { return operation == FacElecSolicitaTimbrado; }

}  // namespace

void TMultiPACEngine::Dispatch(TOperation operation, const TSolicitudCrearCfdi& request,
                               TPACRespuestaTimbrado& answer) const {
  // The engines only read the request, so its XML is the copy taken before they run.
  const std::string& request_xml = request.CfdiXml;
  const TRoute* route = FindRoute(request.Pac, operation);
  if (route)
    route->operation(environment_.Snapshot(), route->production, request, answer);
  else
    AnswerMissingPac(operation, answer);

  if (operation == TOperation::kTimbrado) {
    if (answer.CfdiXml.empty() && !answer.TieneTimbre) answer.CfdiXml = XmlEnsureUtf8Header(request_xml);
  } else if (operation == TOperation::kTimbradoRetencion) {
    // The inserter of the receipt's version: a 2.0 receipt does not bind
    // as 1.0, and a stamp that cannot be placed is a failed stamp.
    if (answer.CfdiXml.empty() && answer.TieneTimbre) PlaceStampInRequest(request_xml, answer);
    if (answer.CfdiXml.empty() && !answer.TieneTimbre) answer.CfdiXml = request_xml;
  }
  if (!route || !MasksItsOwnRequest(route->operation)) MaskCredentialElements(answer.PACRequest);
}

void TMultiPACEngine::SolicitaTimbrado(const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) const {
  Dispatch(TOperation::kTimbrado, request, answer);
}
void TMultiPACEngine::SolicitaTimbradoRetencionPago(const TSolicitudCrearCfdi& request,
                                                    TPACRespuestaTimbrado& answer) const {
  Dispatch(TOperation::kTimbradoRetencion, request, answer);
}
void TMultiPACEngine::SolicitaCancelacion(const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) const {
  Dispatch(TOperation::kCancelacion, request, answer);
}
void TMultiPACEngine::SolicitaCancelacionRetencionPago(const TSolicitudCrearCfdi& request,
                                                       TPACRespuestaTimbrado& answer) const {
  Dispatch(TOperation::kCancelacionRetencion, request, answer);
}
void TMultiPACEngine::ConsultaComprobante(const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) const {
  Dispatch(TOperation::kConsulta, request, answer);
}
void TMultiPACEngine::ConsultaRelacionados(const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) const {
  Dispatch(TOperation::kRelacionados, request, answer);
}

void SetMultiPACEngine(const TMultiPACEngine* engine) { g_engine = engine; }

const TMultiPACEngine& MultiPACEngine() {
  const TMultiPACEngine* engine = g_engine.load();
  if (engine == nullptr) throw std::logic_error("the PAC dispatcher was not made at start");
  return *engine;
}

}  // namespace brulon
