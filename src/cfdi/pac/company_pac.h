#pragma once
// The PAC a company works through: the entity's PAC key unless the company
// names its own, the company's PAC credentials and its certificate. Both the
// cancellation of CFDIs and the emission of retention receipts fill their
// PAC request with it.

#include <optional>
#include <string>
#include <string_view>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TZRKUserSession;

// Fills Pac, User, Password (trimmed), LlavePrivadaXml (unscrambled),
// CertificadoPublico and CertificadoPublicoNumero of `request` for
// `company`. Without a certificate the answer gets Codigo "999" and Mensaje
// "Error: Sin certificado" and the PAC must not be called. Database errors
// raise std::runtime_error.
void SelectCompanyPac(TZRKUserSession& session, std::string_view company, TSolicitudCrearCfdi& request,
                      TPACRespuestaTimbrado& answer);

// The PAC key of the entity: `Sat_Pac_Cfdi` of the global entities row of
// the company database's database_config row; nullopt without one.
std::optional<std::string> EntityPacKey(TZRKUserSession& session);

}  // namespace brulon
