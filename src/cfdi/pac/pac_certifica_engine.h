#pragma once
// The client of the CertificaCfdi PAC (keys "Certifica" production,
// "CertificaTest" test): stamping by a hand-built SOAP 1.2 request that
// carries the CFDI in Base64; its cancellation, status and related-CFDI
// operations do nothing. Settings: section "CertificaCfdi" of "pac.ini":
// ProductionUrl, TestUrl (the whole endpoints), User, Password, Namespace,
// ProductionCAFile, TestCAFile. A production address left blank sends
// nothing.

#include <string>
#include <string_view>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TPacEnvironment;

inline constexpr std::string_view kCertificaSection = "CertificaCfdi";

class TPacCertificaCfdiEngine {
 public:
  explicit TPacCertificaCfdiEngine(const TPacEnvironment& environment) : environment_(environment) {}

  // Catches nothing but a missing setting: a failed connection passes to the caller.
  void Solicita(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void CancelaCfdi(bool, const TSolicitudCrearCfdi&, TPACRespuestaTimbrado&) {}
  void CancelaCfdiRetencionPago(bool, const TSolicitudCrearCfdi&, TPACRespuestaTimbrado&) {}
  void ConsultaComprobante(bool, const TSolicitudCrearCfdi&, TPACRespuestaTimbrado&) {}
  void ConsultaRelacionados(bool, const TSolicitudCrearCfdi&, TPACRespuestaTimbrado&) {}

  // The PAC's error attributes in a captured answer, quotes as apostrophes, then "|".
  static std::string MensajeError(std::string_view APacResponse);

 private:
  const TPacEnvironment& environment_;
  std::string FPacRequest;
  std::string FPacResponse;
};

}  // namespace brulon
