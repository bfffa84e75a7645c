#pragma once
// Stamps made by the PAC doubles: a TFD 1.1 for a sealed document, with a
// fresh UUID and the SAT seal signed with the double's PAC key (SHA-256
// over the stamp's original string), as a PAC would return it.

#include <string>
#include <string_view>

namespace brulon {

struct TDoubleStamp {
  std::string uuid;
  std::string fecha;
  std::string sello_cfd;
  std::string sello_sat;
  std::string original_string;
  std::string element;  // the whole tfd:TimbreFiscalDigital element, declaring its namespaces
};

class TPacStamper {
 public:
  // `key_pem`: the PAC's private key (PEM text); `certificate_number`: its
  // certificate's number, written as NoCertificadoSAT.
  TPacStamper(std::string key_pem, std::string certificate_number, std::string rfc_prov_certif = "PPR010101AB3");
  // A stamper with a key made at start (the demo program).
  static TPacStamper Ephemeral();

  TDoubleStamp Stamp(std::string_view sealed_xml) const;
  // The document with the stamp element placed in its Complemento (made
  // when missing, before an Addenda).
  static std::string StampedDocument(std::string_view sealed_xml, const TDoubleStamp& stamp);

  const std::string& CertificateNumber() const { return certificate_number_; }

 private:
  std::string key_pem_;
  std::string certificate_number_;
  std::string rfc_prov_certif_;
};

}  // namespace brulon
