#pragma once
// The one entry point to the PACs and to the tax authority's status
// service: the request's PAC key picks the engine operation and its mode
// (production or test) for each of six operations; the dispatcher completes
// the XML of a stamping answer and masks credentials in the request text
// that callers log. It keeps no state of its own: one instance, made when
// the program starts, serves every worker thread.

#include <string>
#include <string_view>

#include "cfdi/model/pac_exchange.h"
#include "cfdi/pac/pac_environment.h"
#include "cfdi/pac/pac_oru_engine.h"

namespace brulon {

class TMultiPACEngine {
 public:
  explicit TMultiPACEngine(TPacEnvironment environment) : environment_(std::move(environment)) {}

  void SolicitaTimbrado(const TSolicitudCrearCfdi& APacSolicitud, TPACRespuestaTimbrado& APACRespuestaTimbrado) const;
  void SolicitaTimbradoRetencionPago(const TSolicitudCrearCfdi& APacSolicitud,
                                     TPACRespuestaTimbrado& APACRespuestaTimbrado) const;
  void SolicitaCancelacion(const TSolicitudCrearCfdi& APacSolicitud,
                           TPACRespuestaTimbrado& APACRespuestaTimbrado) const;
  void SolicitaCancelacionRetencionPago(const TSolicitudCrearCfdi& APacSolicitud,
                                        TPACRespuestaTimbrado& APACRespuestaTimbrado) const;
  void ConsultaComprobante(const TSolicitudCrearCfdi& APacSolicitud,
                           TPACRespuestaTimbrado& APACRespuestaTimbrado) const;
  void ConsultaRelacionados(const TSolicitudCrearCfdi& APacSolicitud,
                            TPACRespuestaTimbrado& APACRespuestaTimbrado) const;

  const TPacEnvironment& Environment() const { return environment_; }

  // The text with the content of the first element of each credential
  // marker pair masked wherever that content stands.
  static std::string OcultaCredenciales(std::string_view text);

  enum class TOperation { kTimbrado, kTimbradoRetencion, kCancelacion, kCancelacionRetencion, kConsulta, kRelacionados };

 private:
  void Dispatch(TOperation operation, const TSolicitudCrearCfdi& request, TPACRespuestaTimbrado& answer) const;

  TPacEnvironment environment_;
};

// The program's dispatcher: set once by main before any worker starts.
void SetMultiPACEngine(const TMultiPACEngine* engine);
// Raises std::logic_error when none was set.
const TMultiPACEngine& MultiPACEngine();

}  // namespace brulon
