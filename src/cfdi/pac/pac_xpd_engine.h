#pragma once
// The client of the ExpideTuFactura PAC (keys "xpd" production, "xpdTest"
// test): stamping and cancellation of CFDIs and retention receipts through
// four SOAP services whose parameters and results are unqualified. The PAC
// always receives the engine's own credentials, never the request's.
// Settings: section "ExpideTuFactura" of "pac.ini": per mode (prefix
// "Production" or "Test") StampingUrl, RetentionStampingUrl,
// CancellationUrl, RetentionCancellationUrl, User, Password, CAFile; and
// StampingNamespace, CancellationNamespace.

#include <string>
#include <string_view>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TPacEnvironment;

inline constexpr std::string_view kXpdSection = "ExpideTuFactura";

class TPacXpdEngine {
 public:
  explicit TPacXpdEngine(const TPacEnvironment& environment) : environment_(environment) {}

  void Solicita(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void SolicitaRetencionPago(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                             TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void Cancela(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
               TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void CancelaRetencionPago(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                            TPACRespuestaTimbrado& APACRespuestaTimbrado);

 private:
  void Stamp(bool production, bool retention, const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer);
  void Cancel(bool production, bool retention, const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer);

  const TPacEnvironment& environment_;
  std::string FPacRequest;
  std::string FPacResponse;
};

}  // namespace brulon
