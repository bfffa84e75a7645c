#pragma once
// The client of the ReachCore PAC's services 6.0 (keys "reachCore"
// production, "reachTest" test): stamping of CFDIs and retention receipts,
// cancellation under the 2022 scheme and the status of a stamped CFDI. Every
// call carries the company's API key (the request's Password) in a custom
// SOAP header. Settings: section "ReachCore" of "pac.ini": ProductionAddress,
// TestAddress (scheme and host), Namespace (the service namespace),
// CustomHeadersNamespace, ProductionCAFile, TestCAFile.

#include <string>
#include <string_view>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TPacEnvironment;
struct TPacEndpoint;

inline constexpr std::string_view kReachCoreSection = "ReachCore";

// The SOAP header of the API key: "cus:ApiKey" in the custom-headers
// namespace with `keyClient` as its text. userName and userPassword are
// never written.
class TSOAPCredentials {
 public:
  std::string userName;
  std::string userPassword;
  std::string keyClient;

  std::string ObjectToSOAP(std::string_view custom_headers_namespace) const;
};

class TPacReachCoreEngine {
 public:
  explicit TPacReachCoreEngine(const TPacEnvironment& environment) : environment_(environment) {}

  void Solicita(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void CancelaCfdi2022(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                       TPACRespuestaTimbrado& APACRespuestaTimbrado);
  void ConsultaComprobante2022(bool AProdService, const TSolicitudCrearCfdi& APacSolicitud,
                               TPACRespuestaTimbrado& APACRespuestaTimbrado);

  // The address of port "BasicHttpBinding_ICancelacion" in the service
  // description at `wsdl` (fetched with the endpoint's time-out and CA
  // file); raises when it is missing or on another host than the
  // description.
  static std::string CancellationAddress(const TPacEndpoint& wsdl);

 private:
  struct TMode;
  TMode ReadMode(bool production) const;
  // One call: the body element with the API key header; raises what the transport raises.
  void Call(const TPacEndpoint& endpoint, const TMode& mode, std::string_view interface_name,
            std::string_view operation, const std::string& body, const std::string& api_key);

  const TPacEnvironment& environment_;
  std::string FPacRequest;
  std::string FPacResponse;
};

}  // namespace brulon
