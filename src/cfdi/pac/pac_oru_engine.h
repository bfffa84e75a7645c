#pragma once
// The stamping simulator of PAC key "OruTest": fixed sample answers for
// stamping and cancellation, no service contacted, so that the stamping,
// cancellation and status paths run end to end without a provider.

#include <string_view>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TPacEnvironment;

inline constexpr std::string_view kOruUUID = "99999999-AAAA-BBBB-CCCC-123456789012";

class TPacOruEngine {
 public:
  // Simulated stamp: the sample stamp placed in the request document.
  void Solicita(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                TPACRespuestaTimbrado& APACRespuestaTimbrado) const;
  // Simulated cancellation from the sample receipt; reads nothing of the request.
  void SolicitaCancelacion(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                           TPACRespuestaTimbrado& APACRespuestaTimbrado) const;

  // The sample cancellation receipt (one line).
  static std::string_view SampleReceipt();
};

}  // namespace brulon
