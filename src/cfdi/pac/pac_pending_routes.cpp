/*
 * Defines three ReachCore routes that throw their own name; linking pac_reachcore_engine.cpp too
 * would duplicate them.
 */
#include "cfdi/pac/pac_engine_routes.h"
#include <stdexcept>
namespace brulon {
#define PENDING(name) \
  void name(const TPacEnvironment&, bool, const TSolicitudCrearCfdi&, TPACRespuestaTimbrado&) { throw std::logic_error(#name); }
PENDING(ReachCoreSolicita)
PENDING(ReachCoreCancelaCfdi2022)
PENDING(ReachCoreConsultaComprobante2022)
}
