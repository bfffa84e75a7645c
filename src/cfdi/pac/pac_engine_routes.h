#pragma once
// The engine operations the dispatcher routes to, each with the engine
// contract's parameters. Each makes its engine object for the one call
// (the simulator's is shared) and releases it after.

#include "cfdi/pac/pac_engine_support.h"

namespace brulon {

#define BRULON_PAC_ROUTE(name)                                                                          \
  void name(const TPacEnvironment& environment, bool AProdService, const TSolicitudCrearCfdi& APacSolicitud, \
            TPACRespuestaTimbrado& APACRespuestaTimbrado)

BRULON_PAC_ROUTE(OruSolicita);
BRULON_PAC_ROUTE(OruSolicitaCancelacion);
BRULON_PAC_ROUTE(FacElecSolicitaTimbrado);
BRULON_PAC_ROUTE(FacElecConsultaComprobanteHttp);
BRULON_PAC_ROUTE(FacElecCancelaCfdi);
BRULON_PAC_ROUTE(FacElecCancelaCfdiRetencionPago);
BRULON_PAC_ROUTE(FacElecConsultaRelacionados);
BRULON_PAC_ROUTE(XpdSolicita);
BRULON_PAC_ROUTE(XpdSolicitaRetencionPago);
BRULON_PAC_ROUTE(XpdCancela);
BRULON_PAC_ROUTE(XpdCancelaRetencionPago);
BRULON_PAC_ROUTE(ReachCoreSolicita);
BRULON_PAC_ROUTE(ReachCoreCancelaCfdi2022);
BRULON_PAC_ROUTE(ReachCoreConsultaComprobante2022);
BRULON_PAC_ROUTE(CertificaSolicita);
BRULON_PAC_ROUTE(SatConsultaComprobante);

#undef BRULON_PAC_ROUTE

}  // namespace brulon
