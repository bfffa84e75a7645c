#pragma once
// Completing a CFDI INI document of version 3.3 before it becomes a draft:
// SAT catalogue keys from the company's defaults, a Fecha no older than 72
// hours, the document discount spread over the concepts and each concept's
// taxes computed so that they add up to the document's. The answer is the
// completed text or "ERROR".

#include <string>
#include <string_view>

namespace brulon {

// The database parameters of "processInBox_SendToEInvoice" that fill the
// keys; the caller reads them (LugarExpedicion lower-cased by this code).
struct TSatKeyDefaults {
  std::string lugar_expedicion;
  std::string forma_pago;
  std::string metodo_pago;
  std::string regimen_fiscal;
  std::string uso_cfdi;
  std::string clave_prod_serv;
  std::string clave_unidad;
};

inline constexpr std::string_view kSatKeysError = "ERROR";

std::string FillSatIni33(std::string_view ini33, const TSatKeyDefaults& defaults);
std::string Cfdi33AutofillValues(std::string_view ini33, const TSatKeyDefaults& defaults);

}  // namespace brulon
