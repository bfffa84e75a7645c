#pragma once
// Emission of a retention receipt 2.0: built from the request's INI, its
// complements inserted, its certificate placed, its original string built
// and sealed with the issuer's key, then stamped through the dispatcher.
// A receipt that holds the error mark, or whose seal failed, is answered
// "ErrorDatos" and nothing is sent.

namespace brulon {

class TSolicitudCrearCfdi;
class TPACRespuestaTimbrado;

void EmiteRetencion(TSolicitudCrearCfdi& APacSolicitud, TPACRespuestaTimbrado& APACRespuestaTimbrado);
// Cancels the stamped receipt of the request's CfdiXml; nothing without one.
void CancelaRetencionEmitida(const TSolicitudCrearCfdi& APacSolicitud, TPACRespuestaTimbrado& APACRespuestaTimbrado);

}  // namespace brulon
