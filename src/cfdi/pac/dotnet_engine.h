#pragma once
// The older client of the Facturador Electronico PAC: stamping and
// cancellation by hand-built SOAP 1.1 messages, each operation answering a
// new answer of its own. The dispatcher does not use it. Settings: section
// "FacturadorElectronico" of "pac.ini" as the newer engine (ProductionAddress,
// Namespace, the credentials of each mode, the CA files), and its own
// LegacyTestStampingUrl, LegacyTestCancellationUrl and LegacyTimNamespace.

#include <string>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TPacEnvironment;

class TDotNetEngine {
 public:
  explicit TDotNetEngine(const TPacEnvironment& environment) : environment_(environment) {}

  TPACRespuestaTimbrado Solicita(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud) const;
  TPACRespuestaTimbrado Cancela(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud) const;

  // 2 for an accepted cancellation, 0 otherwise; `text` may become a message.
  static int EstatusCancelacionDotNet(std::string& text);

 private:
  const TPacEnvironment& environment_;
};

}  // namespace brulon
