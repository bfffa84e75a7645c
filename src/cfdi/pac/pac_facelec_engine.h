#pragma once
// The client of the Facturador Electronico PAC (keys "dotNET" production,
// "dotNET01" test): two hand-built routines for stamping and the status
// query, and the engine class whose SOAP calls cancel CFDIs and retention
// receipts, query a status and list related CFDIs. Settings: section
// "FacturadorElectronico" of "pac.ini" (ProductionAddress, TestAddress,
// Namespace, ProductionUser, ProductionPassword, TestUser, TestPassword,
// ProductionCAFile, TestCAFile).

#include <string>
#include <string_view>
#include <vector>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TPacEnvironment;
struct TPacEndpoint;

inline constexpr std::string_view kFacElecSection = "FacturadorElectronico";

// The stamp (attribute text of the TFD start tag) in a stamping answer:
// from a valid stamp, or from the "TIMBRE" error of an already-stamped
// answer ("307"); "" when neither.
std::string FacElecExtraeTimbre(std::string_view ResponseText);
// "|" + codigo + "-" + mensaje for each error of the answer, then "|".
std::string FacElecExtraeErrores(std::string_view ResponseText);

// Stamping by a hand-built SOAP 1.2 message. Catches nothing but a missing setting.
void FacElecSolicitaTimbrado(const TPacEnvironment& environment, bool AProdService,
                             const TSolicitudCrearCfdi& APacSolicitud, TPACRespuestaTimbrado& APACRespuestaTimbrado);
// The status query by a hand-built SOAP 1.1 message. Catches nothing but a missing setting.
void FacElecConsultaComprobanteHttp(const TPacEnvironment& environment, bool AProdService,
                                    const TSolicitudCrearCfdi& APacSolicitud,
                                    TPACRespuestaTimbrado& APACRespuestaTimbrado);

class TPacFacElecEngine {
 public:
  explicit TPacFacElecEngine(const TPacEnvironment& environment) : environment_(environment) {}

  void CancelaCfdi(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                   TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void CancelaCfdiRetencionPago(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                                TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void ConsultaComprobante(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                           TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void ConsultaRelacionados(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                            TPACRespuestaTimbrado& APACRespuestaTimbrado);

 private:
  struct TParameter {
    std::string name;
    std::string value;
  };
  // One SOAP 1.1 call of `operation` with its parameters, the texts
  // captured into FPacRequest (decoded and masked) and FPacResponse. Answers
  // the call error ("" when the call went through).
  std::string CallOperation(const TPacEndpoint& endpoint, const std::string& service_namespace,
                            const std::string& operation, const std::vector<TParameter>& parameters,
                            std::string_view private_key, std::string_view password);

  const TPacEnvironment& environment_;
  std::string FPacRequest;
  std::string FPacResponse;
  bool FRefused = false;  // the last call's answer was a fault refusing the request
};

}  // namespace brulon
