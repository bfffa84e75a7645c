#pragma once
// The check list of a received CFDI 3.2 or 3.3 and its SAT stamp: whose tax
// id it is, whether the seal certificate is the emitter's and chains to the
// SAT roots, whether the seal verifies, whether the certificate was valid
// on the document's date, and whether the stamp was made by a PAC certified
// by the SAT and verifies. Every check adds one finding (Ok or Error) to
// CfdiCheckResult; only a document that does not load raises ("Load Xml").
//
// Folders under CertifPath (which ends with its separator):
//   CertifPath + <certificate number> + ".cer"  PAC certificates, fetched on demand and kept
//   CertifPath + "SAT Root"                     the SAT's root and intermediate certificates

#include <string>
#include <string_view>

#include "cfdi/model/cfdi_check_result.h"
#include "cfdi/seal/sat_certificate_download.h"
#include "cfdi/xml/xml_node.h"

namespace brulon {

class TCfdiValidaBase {
 public:
  const std::string& CertifPath() const { return GCertifPath; }
  void SetCertifPath(std::string value) { GCertifPath = std::move(value); }
  // The company that receives or issues the document; empty skips that check.
  const std::string& RFC() const { return GRFC; }
  void SetRFC(std::string value) { GRFC = std::move(value); }
  // Where PAC certificates that are not in CertifPath are fetched from.
  void SetDownloadSettings(TSatCertificateSettings value) { download_settings_ = std::move(value); }
  const TCfdiCheckResult& CfdiCheckResult() const { return GCfdiCheckResult; }

 protected:
  TCfdiValidaBase() = default;
  ~TCfdiValidaBase() = default;

  // One finding on `Node`: Value is `Value` when given, else the text of
  // Node's attribute named exactly `Attribute` ("" when it has none).
  void AddCheckItem(const TXMLNode& Node, std::string_view Attribute, std::string_view Notes, bool IsError,
                    std::string_view Value);

  // The check list of one version over the document's XML text.
  template <class Version>
  void RunCheckList(std::string_view AXmlB64);

  std::string GCertifPath;
  std::string GRFC;
  TSatCertificateSettings download_settings_;
  TCfdiCheckResult GCfdiCheckResult;
};

// CFDI 3.2 (and 3.0, CFD 2.2 and 2.0) with stamp 1.0: SHA-1 seals.
class TCfdi32Valida : public TCfdiValidaBase {
 public:
  // AXmlB64: the XML text, UTF-8, in Base64. Raises "Load Xml" when it is
  // no CFDI of these versions, the empty text included.
  void Valida32(std::string_view AXmlB64);
};

// CFDI 3.3 with stamp 1.1: SHA-256 seals.
class TCfdi33Valida : public TCfdiValidaBase {
 public:
  // As Valida32; an empty AXmlB64 does nothing at all.
  void Valida33(std::string_view AXmlB64);
};

}  // namespace brulon
