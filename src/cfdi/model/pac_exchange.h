#pragma once
// One exchange with a PAC or with the tax authority's status service: the
// request (what to stamp, cancel or query, with which PAC and credentials)
// and the answer (outcome, stamp fields, stamped XML, raw exchange). The
// caller creates both; the PAC dispatcher and its engines only write into
// the answer they are given.
//
// `Password` and `LlavePrivadaXml` are secrets: nothing here prints them,
// and whoever logs an exchange logs the answer's masked PACRequest, never
// the request object.

#include <string>
#include <string_view>

namespace brulon {

class TSolicitudCrearCfdi {
 public:
  std::string LlavePrivadaXml;           // the issuer's private key, XML form
  std::string CertificadoPublico;        // Base64
  std::string CertificadoPublicoNumero;
  std::string IniText;                   // CFDI or retention INI text
  std::string Pac;                       // the key the dispatcher chooses the engine by
  std::string CfdiXml;                   // to stamp, or the stamped XML to cancel or query
  std::string User;
  std::string Password;
  std::string CancelaMotivo;
  std::string CancelaFolioSustitucion;   // UUID of the CFDI that replaces the cancelled one

  // The original string is set only together with the document to stamp.
  const std::string& CadenaOriginal() const { return FCadena; }
  void SetCadenaOriginal(std::string_view ACadena) { FCadena = ACadena; }

 private:
  std::string FCadena;
};

class TPACRespuestaTimbrado {
 public:
  std::string Codigo;    // "OK", the PAC's code or one of the dispatcher's own
  std::string Mensaje;
  bool TieneTimbre = false;  // the stamp fields below hold a stamp
  bool Cancelado = false;
  bool EsCancelable = false;
  bool PuedeReintentar = false;  // a transient failure: the request may be repeated
  std::string TFDVersion;
  std::string UUID;
  std::string FechaTimbrado;  // as the PAC sent it
  std::string RfcProvCertif;  // stamp 1.1
  std::string Leyenda;        // stamp 1.1, optional
  std::string selloCFD;
  std::string noCertificadoSAT;
  std::string selloSAT;
  std::string CfdiXml;      // the stamped XML with its UTF-8 declaration
  std::string PACRequest;   // as sent, credentials masked
  std::string PACResponse;  // raw
  std::string PACUrl;
};

}  // namespace brulon
