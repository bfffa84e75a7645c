#pragma once
// The client of the tax authority's public CFDI status service (key
// "WebServSat", always its production service): asks whether SAT holds a
// stamped CFDI and where its cancellation stands. Settings: section
// "SATConsulta" of "pac.ini": ProductionAddress (scheme and host),
// Namespace (the service's target namespace), ProductionCAFile.

#include <string>
#include <string_view>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TPacEnvironment;

inline constexpr std::string_view kSatSection = "SATConsulta";

class TPacCFDISATEngine {
 public:
  explicit TPacCFDISATEngine(const TPacEnvironment& environment) : environment_(environment) {}

  // Never raises.
  void ConsultaComprobante(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                           TPACRespuestaTimbrado& APACRespuestaTimbrado);

  // "?re=...&rr=...&tt=...&id=..." from the CFDI's raw text, values as written.
  static std::string ExpresionImpresa(std::string_view cfdi_xml);

 private:
  const TPacEnvironment& environment_;
  std::string FPacRequest;
  std::string FPacResponse;
};

}  // namespace brulon
