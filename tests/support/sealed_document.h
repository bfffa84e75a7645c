#pragma once
// Sealed CFDI 3.3 and 3.2 documents made outside the project's code: the
// document's seal by openssl over the authority's original string (xsltproc
// with its stylesheet), and the stamp's seal by openssl with the test PKI's
// PAC key. Each fact a check reads can be changed on its own.

#include <filesystem>
#include <string>

#include "support/seal_test_support.h"

namespace brulon::test {

// What a generated document is made of. The defaults: a 3.3 invoice of the
// authority's test CSD (EKU9003173C9), stamped by the test PKI's PAC.
struct DocumentFacts {
  std::string version = "3.3";  // "3.3" (stamp 1.1, SHA-256) or "3.2" (stamp 1.0, SHA-1)
  // 3.3 only: "I" an invoice of one concept with VAT, "P" a payment receipt
  // whose Pagos 1.0 complement pays 1160.00 of invoice T-100.
  std::string tipo = "I";
  std::filesystem::path certificate;  // DER; empty: the authority's test CSD
  std::filesystem::path key;          // PEM; empty: the test CSD's
  std::string no_certificado = "30001000000500003416";
  std::string rfc_emisor = "EKU9003173C9";
  std::string fecha = "2024-03-05T10:00:00";
  std::string no_certificado_sat = kTestPacNumber;
  std::string rfc_prov_certif = kTestPacRfc;
  // 3.3 invoice only: the UUID of a CFDI it relates to (TipoRelacion "01"); none when empty.
  std::string relacionado;
  // 3.3 invoice only: its SubTotal, whatever its one concept's Importe of 1000.00.
  std::string subtotal = "1000.00";
};

// The facts of a document sealed by the test PKI's CSD (csd.cer, CPR010101AB1).
DocumentFacts TestPkiDocument(std::string version);

// The stamped document, UUID "6F4E1C2A-0B3D-4E5F-8A9B-1C2D3E4F5A6B";
// throws std::runtime_error when openssl or xsltproc fail.
std::string SealedDocument(const DocumentFacts& facts);

// Base64 of an openssl signature over `text` ("sha256" or "sha1").
std::string OpensslSeal(const std::string& text, const std::filesystem::path& key, const char* digest);

// `text` with every `from` replaced by `to`.
std::string ReplacedAll(std::string text, const std::string& from, const std::string& to);

}  // namespace brulon::test
