/*
 * Makes the stamp a PAC would add to a sealed document and places it in that document. Stamp
 * copies the document's own seal, joins it with a new UUID and the time into the original string,
 * signs that string and writes the same values into the stamp element. StampedDocument then
 * inserts the element by text search, without parsing the XML. The key is kept as PEM text and
 * loaded again for each signature.
 */
#include "pac_doubles/pac_double_stamps.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "base/base64.h"

namespace brulon {

namespace {

// Finds the tag name without its prefix and reads only up to the next closing bracket. The marker
// begins with a space and ends with the equals sign and quote, so Sello does not match inside a
// longer attribute name. A missing tag or attribute gives an empty string, and the value is
// returned as written, without unescaping.
std::string Attribute(std::string_view xml, std::string_view tag, std::string_view name) {
  size_t start = xml.find(tag);
  if (start == std::string_view::npos) return {};
  size_t end = xml.find('>', start);
  std::string_view text = xml.substr(start, end - start);
  std::string marker = " " + std::string(name) + "=\"";
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  at += marker.size();
  return std::string(text.substr(at, text.find('"', at) - at));
}

std::string NewUuid() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  // Sets the version 4 and variant bits of a random UUID: a byte 6 of AB becomes 4B, and a byte 8
  // of FF becomes BF.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  // 32 hex digits, 4 hyphens and the terminating zero make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Local time of the process without a zone suffix, so the result depends on the machine's time
// zone.
std::string NowStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::string SignSha256(const std::string& key_pem, const std::string& data) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  // A bad key shows up here, at the first stamp, because the constructor stores the PEM text
  // without reading it.
  if (!key) throw std::runtime_error("the PAC double's key does not load");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t size = 0;
  // With a null output buffer EVP_DigestSign signs nothing and only reports the largest size the
  // signature can have.
  if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1)
    throw std::runtime_error("the PAC double cannot sign");
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("the PAC double cannot sign");
  // The second call sets size to the bytes really written, which may be fewer than the maximum, so
  // the rest is cut before encoding.
  signature.resize(size);
  return BytesToBase64(signature);
}

}  // namespace

TPacStamper::TPacStamper(std::string key_pem, std::string certificate_number, std::string rfc_prov_certif)
    : key_pem_(std::move(key_pem)),
      certificate_number_(std::move(certificate_number)),
      rfc_prov_certif_(std::move(rfc_prov_certif)) {}

// Each call makes a new 2048-bit RSA key, so stamps from different runs do not share a key.
TPacStamper TPacStamper::Ephemeral() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher is given, so the PEM is unencrypted and SignSha256 can read it without a password.
  if (!key || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("the PAC double cannot make a key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own memory, so the text is copied before the BIO is freed on
  // return.
  return TPacStamper(std::string(data, static_cast<size_t>(size)), "00001000000000000000");
}

TDoubleStamp TPacStamper::Stamp(std::string_view sealed_xml) const {
  TDoubleStamp stamp;
  stamp.uuid = NewUuid();
  stamp.fecha = NowStamp();
  stamp.sello_cfd = Attribute(sealed_xml, "Comprobante", "Sello");
  // A retention document has Retenciones as its root instead of Comprobante. If neither carries a
  // seal, the stamp is still made, with an empty seal field.
  if (stamp.sello_cfd.empty()) stamp.sello_cfd = Attribute(sealed_xml, "Retenciones", "Sello");
  // These fields must equal the attributes written into the element below, or a check that
  // rebuilds the string from the element would not match the signature.
  stamp.original_string = "||1.1|" + stamp.uuid + "|" + stamp.fecha + "|" + rfc_prov_certif_ + "|" + stamp.sello_cfd +
                          "|" + certificate_number_ + "||";
  stamp.sello_sat = SignSha256(key_pem_, stamp.original_string);
  stamp.element =
      "<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.sat.gob.mx/TimbreFiscalDigital "
      "http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd\" "
      "Version=\"1.1\" UUID=\"" +
      stamp.uuid + "\" FechaTimbrado=\"" + stamp.fecha + "\" RfcProvCertif=\"" + rfc_prov_certif_ + "\" SelloCFD=\"" +
      stamp.sello_cfd + "\" NoCertificadoSAT=\"" + certificate_number_ + "\" SelloSAT=\"" + stamp.sello_sat + "\"/>";
  return stamp;
}

std::string TPacStamper::StampedDocument(std::string_view sealed_xml, const TDoubleStamp& stamp) {
  std::string xml(sealed_xml);
  std::string prefix = xml.find("<retenciones:Retenciones") != std::string::npos ? "retenciones" : "cfdi";
  std::string close_complement = "</" + prefix + ":Complemento>";
  // An existing Complemento keeps its content; the stamp becomes its last child.
  if (size_t at = xml.find(close_complement); at != std::string::npos) return xml.insert(at, stamp.element);
  std::string complement = "<" + prefix + ":Complemento>" + stamp.element + close_complement;
  // A new Complemento has to come before the Addenda, so this is tried before the end of the root.
  if (size_t at = xml.find("<" + prefix + ":Addenda"); at != std::string::npos) return xml.insert(at, complement);
  std::string close_root = prefix == "cfdi" ? "</cfdi:Comprobante>" : "</retenciones:Retenciones>";
  // Searches from the end to hit the root's own closing tag. If that is missing too, the document
  // is returned unchanged, without a stamp.
  if (size_t at = xml.rfind(close_root); at != std::string::npos) return xml.insert(at, complement);
  return xml;
}

}  // namespace brulon
