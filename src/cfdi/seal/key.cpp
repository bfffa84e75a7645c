/*
 * Turns RSA keys from XML, PEM or DER into OpenSSL keys, and writes them back as XML. The XML
 * paths work from two tables that pair an element name with an OpenSSL parameter, so reading and
 * writing agree on names and order. Private key input is sorted first: text that looks like XML
 * goes to the table-driven reader, the rest to OpenSSL's decoder. Every load ends either with a
 * new shared key and an empty error text, or with no key and a reason, so an older key never
 * survives a failed load.
 */
#include "cfdi/seal/key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "base/base64.h"
#include "cfdi/seal/certificate_openssl.h"
#include "cfdi/seal/key_xml_parser.h"

namespace brulon {
namespace {

// Takes over the caller's single reference; the last copy of the shared pointer frees the key.
// Sharing the same raw pointer twice needs an extra reference first.
std::shared_ptr<evp_pkey_st> Share(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }

// One component of the XML form: the element's name and the parameter of
// the library's RSA key it fills.
struct XmlComponent {
  const char* element;
  const char* param;
};
// The order here is the order of the elements GetXml writes, and decides which missing element is
// reported first.
constexpr std::array<XmlComponent, 2> kPublicComponents{{
    {"Modulus", OSSL_PKEY_PARAM_RSA_N},
    {"Exponent", OSSL_PKEY_PARAM_RSA_E},
}};
// All eight are required on import: a key that has only Modulus, Exponent and D is refused with
// "has no P".
constexpr std::array<XmlComponent, 8> kPrivateComponents{{
    {"Modulus", OSSL_PKEY_PARAM_RSA_N},
    {"Exponent", OSSL_PKEY_PARAM_RSA_E},
    {"P", OSSL_PKEY_PARAM_RSA_FACTOR1},
    {"Q", OSSL_PKEY_PARAM_RSA_FACTOR2},
    {"DP", OSSL_PKEY_PARAM_RSA_EXPONENT1},
    {"DQ", OSSL_PKEY_PARAM_RSA_EXPONENT2},
    {"InverseQ", OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
    {"D", OSSL_PKEY_PARAM_RSA_D},
}};

// The element texts under the root of the XML form of a key; false when the
// text is no XML or its root is not one of the key roots.
bool ReadKeyXml(std::string_view xml, std::map<std::string, std::string>& values) {
  // Collects every child element without judging its name; the caller picks the ones it needs. If
  // an element appears twice, the last one wins.
  XmlDoc doc = ReadOutsideXml(xml);
  if (!doc) return false;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return false;
  std::string root_name = reinterpret_cast<const char*>(root->name);
  if (root_name != "RSAKeyValue" && root_name != "RSAPublicKey" && root_name != "RSAPrivateKey") return false;
  for (xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    // libxml2 returns a fresh copy that has to be freed here. It may hold a private number, so it
    // is wiped before the memory goes back.
    xmlChar* content = xmlNodeGetContent(child);
    std::string& target = values[reinterpret_cast<const char*>(child->name)];
    if (content != nullptr) {
      target = reinterpret_cast<const char*>(content);
      OPENSSL_cleanse(content, target.size());
      xmlFree(content);
    }
  }
  return true;
}

// Builds a key from the named components of the XML form; an empty
// pointer and `error` set when a component is missing or the numbers do
// not make a key.
template <size_t N>
EVP_PKEY* KeyFromXml(std::string_view xml, const std::array<XmlComponent, N>& components, int selection,
                     std::string& error) {
  // The returned key belongs to the caller, who must free it or hand it to Share.
  std::map<std::string, std::string> values;
  if (!ReadKeyXml(xml, values)) {
    error = "the text is not the XML form of an RSA key";
    return nullptr;
  }
  openssl::ParamBld builder(OSSL_PARAM_BLD_new());
  std::vector<openssl::Bignum> numbers;  // the builder refers to them until the params exist
  for (const auto& component : components) {
    auto found = values.find(component.element);
    std::string bytes = found == values.end() ? std::string() : Base64ToBytes(found->second);
    // An absent element, an empty one and one that decodes to no bytes all end here, with the same
    // message.
    if (bytes.empty()) {
      error = std::string("the XML form of the key has no ") + component.element;
      return nullptr;
    }
    // The bytes are read as a big-endian number: the usual Exponent "AQAB" decodes to 01 00 01,
    // which is 65537.
    openssl::Bignum number(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()), nullptr));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!number || !OSSL_PARAM_BLD_push_BN(builder.get(), component.param, number.get())) {
      error = "the key's numbers could not be read: " + openssl::TakeErrorText();
      return nullptr;
    }
    numbers.push_back(std::move(number));
  }
  // The map still holds the Base64 text of the private numbers, which is no longer needed once
  // they are in the builder.
  for (auto& [name, text] : values) OPENSSL_cleanse(text.data(), text.size());
  openssl::Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  openssl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0) {
    error = "the key's numbers do not make an RSA key: " + openssl::TakeErrorText();
    return nullptr;
  }
  // A public key has no private half to compare, so only key pairs are checked. Nothing owns the
  // key yet at this point, hence the explicit free on failure.
  if (selection == EVP_PKEY_KEYPAIR) {
    // Numbers that do not belong together would sign garbage.
    openssl::PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) <= 0) {
      EVP_PKEY_free(key);
      error = "the key's numbers do not belong together: " + openssl::TakeErrorText();
      return nullptr;
    }
  }
  return key;
}

template <size_t N>
std::string KeyToXml(EVP_PKEY* key, const char* root, const std::array<XmlComponent, N>& components) {
  // An object without a key gives an empty string, as does a key that lacks one of the listed
  // numbers; partial XML is never returned.
  if (key == nullptr) return {};
  std::string xml = std::string("<") + root + ">";
  for (const auto& component : components) {
    // Starting from null makes OpenSSL allocate the number; the handle below then owns and frees
    // it.
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, component.param, &raw)) {
      openssl::TakeErrorText();
      return {};
    }
    openssl::Bignum number(raw);
    // Sized to the number itself, without leading zero bytes: 65537 takes 3 bytes and is written
    // as "AQAB".
    std::string bytes(static_cast<size_t>(BN_num_bytes(number.get())), '\0');
    BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    xml += std::string("<") + component.element + ">" + BytesToBase64(bytes) + "</" + component.element + ">";
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  return xml + "</" + root + ">";
}

// Skips blanks, then a UTF-8 byte order mark and the blanks after it, and looks for "<". DER
// starts with the byte 0x30 and PEM with "-", so neither is mistaken for XML.
bool LooksLikeXml(std::string_view bytes) {
  size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && bytes.substr(first, 3) == "\xEF\xBB\xBF") {
    first = bytes.find_first_not_of(" \t\r\n", first + 3);
  }
  return first != std::string_view::npos && bytes[first] == '<';
}

}  // namespace

std::string TRsaPublicKey::GetXml() const { return KeyToXml(key_.get(), "RSAPublicKey", kPublicComponents); }

// The error queue is cleared first, so that the message cannot pick up errors left on this thread
// by earlier OpenSSL calls.
bool TRsaPublicKey::LoadXml(std::string_view xml) {
  ERR_clear_error();
  std::string error;
  EVP_PKEY* key = KeyFromXml(xml, kPublicComponents, EVP_PKEY_PUBLIC_KEY, error);
  if (key == nullptr) {
    key_.reset();
    last_error_ = "Public key not imported: " + error;
    return false;
  }
  key_ = Share(key);
  last_error_.clear();
  return true;
}

// Ownership passes on every path: a key of another type, such as an EC key, is freed here, so the
// caller must not free it afterwards.
TRsaPublicKey TRsaPublicKey::Adopt(evp_pkey_st* key) {
  TRsaPublicKey result;
  if (key == nullptr) {
    result.last_error_ = "No public key";
  } else if (!EVP_PKEY_is_a(key, "RSA")) {
    EVP_PKEY_free(key);
    result.last_error_ = "The public key is not an RSA key";
  } else {
    result.key_ = Share(key);
  }
  return result;
}

// Drops the held key together with setting the message; the false result lets callers fail in one
// return statement.
bool TRsaPrivateKey::Fail(std::string message) {
  key_.reset();
  last_error_ = std::move(message);
  return false;
}

bool TRsaPrivateKey::LoadXml(std::string_view xml) {
  ERR_clear_error();
  std::string error;
  EVP_PKEY* key = KeyFromXml(xml, kPrivateComponents, EVP_PKEY_KEYPAIR, error);
  if (key == nullptr) return Fail("Private key not imported: " + error);
  key_ = Share(key);
  last_error_.clear();
  return true;
}

// The password plays no part when the input is XML.
bool TRsaPrivateKey::Load(std::string_view bytes, std::string_view password) {
  if (LooksLikeXml(bytes)) return LoadXml(bytes);
  ERR_clear_error();
  if (bytes.empty()) return Fail("Private key not imported: the key is empty");
  EVP_PKEY* key = nullptr;
  // Any input type (PEM or DER), any structure (PKCS#8 encrypted or plain,
  // PKCS#1). The passphrase is always set, so that nothing ever prompts.
  openssl::DecoderCtx decoder(OSSL_DECODER_CTX_new_for_pkey(
      &key, nullptr, nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr));
  // A default string_view has a null data pointer, so an empty password is passed as a real
  // zero-length string.
  if (!decoder ||
      !OSSL_DECODER_CTX_set_passphrase(
          decoder.get(), reinterpret_cast<const unsigned char*>(password.empty() ? "" : password.data()),
          password.size())) {
    return Fail("Private key not imported: " + openssl::TakeErrorText());
  }
  // The decoder advances both the pointer and the length, so it works on local copies.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t length = bytes.size();
  if (!OSSL_DECODER_from_data(decoder.get(), &data, &length) || key == nullptr) {
    std::string reasons = openssl::TakeErrorText();
    return Fail("Private key not imported: not an RSA private key, or a wrong password" +
                (reasons.empty() ? std::string() : " (" + reasons + ")"));
  }
  key_ = Share(key);
  last_error_.clear();
  return true;
}

// Read in binary mode because DER is not text. A file that cannot be opened also drops the key
// held before.
bool TRsaPrivateKey::LoadFile(const std::filesystem::path& file, std::string_view password) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("Private key not imported: the file " + file.string() + " cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool loaded = Load(bytes, password);
  // The file's content is wiped whether or not the import succeeded.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return loaded;
}

std::string TRsaPrivateKey::GetXml() const { return KeyToXml(key_.get(), "RSAKeyValue", kPrivateComponents); }

// Adopt takes over a reference, so one is added first; without it the two objects would each free
// the same one. The result shares the whole library key, but its GetXml writes only Modulus and
// Exponent.
TRsaPublicKey TRsaPrivateKey::PublicKey() const {
  if (!key_) return {};
  EVP_PKEY_up_ref(key_.get());
  return TRsaPublicKey::Adopt(key_.get());
}

}  // namespace brulon
