/*
 * Builds a cancellation request as text around values that xmlsec computes.
 * GeneraXmlCancelacionSat loads the key, takes the emitter and UUID from the CFDI and writes a
 * template with empty digest and signature; SignTemplate parses that template, signs it in memory
 * and hands back the values. The signed tree is then dropped and the request is written a second
 * time from the same opening string, so the two texts must have the same canonical form outside
 * the digest, the signature value and KeyInfo. Library set-up runs once per process, and the first
 * xmlsec error is kept per thread for the failure message.
 */
#include "cfdi/seal/cancellation_request.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <xmlsec/xmlsec.h>  // first: the other xmlsec headers need its types
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "base/base64.h"
#include "base/date_time.h"
#include "base/ini_files.h"
#include "base/text_case.h"
#include "cfdi/seal/certificate509.h"
#include "cfdi/seal/key.h"
#include "cfdi/seal/key_xml_parser.h"

namespace brulon {
namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
// These identifiers are not just text: xmlsec picks the algorithms it runs from the ones it reads
// in the template, so changing one changes what is computed.
constexpr const char* kC14n10 = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr const char* kEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

struct DsigCtxFree {
  void operator()(xmlSecDSigCtx* ctx) const { xmlSecDSigCtxDestroy(ctx); }
};

// No network access while parsing, and no messages printed; LibXmlErrorText fetches the error
// afterwards instead.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The xmlsec callback gets no caller's pointer, so the message is left here; one string per thread
// keeps simultaneous signings from mixing their errors.
thread_local std::string t_xmlsec_error;

// Builds "function: message (subject)". Without a message the reason number stands in, so reason 1
// in function f without a subject gives "f: error 1".
void CaptureXmlSecError(const char*, int, const char* func, const char*, const char* subject, int reason,
                        const char* msg) {
  if (!t_xmlsec_error.empty()) return;  // the first failure is the cause
  t_xmlsec_error = std::string(func != nullptr ? func : "xmlsec") + ": " +
                   (msg != nullptr && *msg != '\0' ? std::string(msg) : "error " + std::to_string(reason)) +
                   (subject != nullptr ? std::string(" (") + subject + ")" : std::string());
}

// The library's one-time set-up; false when it failed.
bool XmlSecReady() {
  // A set-up that reported failure is not tried again: ready stays false and later requests end in
  // an error. call_once also makes other threads wait until ready is written.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    InitXmlParserOnce();
    // The order matters: the core library comes first, then the version check against the headers,
    // then OpenSSL and its xmlsec binding. The first step that fails stops the rest.
    ready = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 && xmlSecOpenSSLAppInit(nullptr) >= 0 &&
            xmlSecOpenSSLInit() >= 0;
    if (ready) xmlSecErrorsSetCallback(&CaptureXmlSecError);
  });
  return ready;
}

// Reads the last libxml2 error of the calling thread, so it must run right after the failed parse,
// before another libxml2 call replaces it.
std::string LibXmlErrorText() {
  const xmlError* error = xmlGetLastError();
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Canonical escaping (Canonical XML 1.0), so that the request's own text
// equals the canonical text it was signed as.
std::string EscapeAttribute(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      // Tab, line feed and carriage return need character references here: a parser turns the bare
      // characters in an attribute into spaces, and the signed value would differ from the one
      // given.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

// Text follows other rules than attributes: ">" is escaped, while quotes, tabs and line feeds stay
// as they are. A bare carriage return would be read back as a line feed, hence its reference.
std::string EscapeText(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

// Gives the name with the prefix as written in the document, such as "cfdi:Emisor"; the namespace
// address behind the prefix plays no part.
std::string QualifiedName(const xmlNode* node) {
  std::string name = reinterpret_cast<const char*>(node->name);
  if (node->ns != nullptr && node->ns->prefix != nullptr)
    return reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
  return name;
}

// The first element of that qualified name, in document order.
const xmlNode* FindElement(const xmlNode* node, std::string_view qualified_name) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (QualifiedName(node) == qualified_name) return node;
    // Descending before moving on to the next sibling is what makes the result the first in
    // document order. The recursion goes as deep as the elements are nested.
    if (const xmlNode* found = FindElement(node->children, qualified_name)) return found;
  }
  return nullptr;
}

// The value of the element's first attribute of that name in any letter
// case ("rfc" of CFDI 3.2, "Rfc" of 3.3 and 4.0), decoded; empty when absent.
std::string AttributeAnyCase(const xmlNode* element, std::string_view name) {
  if (element == nullptr) return {};
  for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
    if (!SameText(reinterpret_cast<const char*>(attribute->name), name)) continue;
    // The string is a fresh allocation that must be released with xmlFree; null is taken as an
    // empty value.
    xmlChar* value = xmlNodeListGetString(element->doc, attribute->children, 1);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
  }
  return {};
}

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// "yyyy-mm-ddThh:nn:ss" of the program's clock (local time), the year as it comes.
std::string RequestDate() {
  // The clock is read once, so all six fields belong to the same moment. March 5, 2024 at 7:08:09
  // gives "2024-03-05T07:08:09".
  TDateParts now = DecodeDateTime(Now());
  return std::to_string(now.year) + "-" + TwoDigits(now.month) + "-" + TwoDigits(now.day) + "T" +
         TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);
}

// Leaves Cancelacion open for the Signature; the callers close it. The order is already canonical:
// the default namespace, the prefixed ones by prefix, then the attributes by name. The xsd and xsi
// declarations also enter the canonical SignedInfo, which inherits the namespaces in scope, so
// removing one changes both signed texts.
std::string CancelacionStart(const TCancelacionSettings& settings, std::string_view fecha,
                             std::string_view rfc_emisor, std::string_view uuid) {
  return "<Cancelacion xmlns=\"" + EscapeAttribute(settings.sat_namespace) + "\" xmlns:xsd=\"" + kXsdNamespace +
         "\" xmlns:xsi=\"" + kXsiNamespace + "\" Fecha=\"" + EscapeAttribute(fecha) + "\" RfcEmisor=\"" +
         EscapeAttribute(rfc_emisor) + "\"><Folios><UUID>" + EscapeText(uuid) + "</UUID></Folios>";
}

// SignedInfo inside the request; `empty_end` closes the four elements
// without content (" />" in the request sent).
std::string SignedInfo(std::string_view digest_value, std::string_view empty_end) {
  std::string end(empty_end);
  return std::string("<SignedInfo><CanonicalizationMethod Algorithm=\"") + kC14n10 + "\"" + end +
         "<SignatureMethod Algorithm=\"" + kRsaSha1 + "\"" + end +
         "<Reference URI=\"\"><Transforms><Transform Algorithm=\"" + kEnvelopedSignature + "\"" + end +
         "</Transforms><DigestMethod Algorithm=\"" + kSha1 + "\"" + end + "<DigestValue>" +
         std::string(digest_value) + "</DigestValue></Reference></SignedInfo>";
}

// Copies the bytes by their stored size, because the buffer belongs to the signing context and
// goes away with it.
std::string BufferText(xmlSecBufferPtr buffer) {
  if (buffer == nullptr || xmlSecBufferGetData(buffer) == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(xmlSecBufferGetData(buffer)), xmlSecBufferGetSize(buffer));
}

// A node's text without the line breaks the signer puts into Base64.
std::string CompactContent(const xmlNode* node) {
  if (node == nullptr) return {};
  xmlChar* content = xmlNodeGetContent(node);
  std::string text;
  for (const xmlChar* c = content; c != nullptr && *c != 0; ++c)
    if (*c != '\n' && *c != '\r' && *c != ' ' && *c != '\t') text += static_cast<char>(*c);
  xmlFree(content);
  return text;
}

// Filled by SignTemplate and complete only when that returns an empty string. The first two go
// into the request text, the canonical pair to the caller.
struct SignedValues {
  std::string digest_value, signature_value, canonical_body, canonical_signed_info;
};

// Signs the request's template (the request with empty DigestValue and
// SignatureValue, without KeyInfo) and reads what the signer computed.
std::string SignTemplate(const std::string& request_template, const TRsaPrivateKey& key, SignedValues& values) {
  // Declared before the context, so that the context is destroyed first, while the tree it worked
  // on still exists.
  XmlDoc doc(xmlReadMemory(request_template.data(), static_cast<int>(request_template.size()), nullptr,
                           "UTF-8", kParseOptions));
  if (!doc) return "the request is not well-formed XML: " + LibXmlErrorText();
  xmlNode* signature = xmlSecFindNode(xmlDocGetRootElement(doc.get()), xmlSecNodeSignature, xmlSecDSigNs);
  if (signature == nullptr) return "the request has no Signature element";

  std::unique_ptr<xmlSecDSigCtx, DsigCtxFree> context(xmlSecDSigCtxCreate(nullptr));
  if (!context) return "no signature context";
  // The adopted key data takes over one reference to the key. The extra one taken here leaves the
  // TRsaPrivateKey its own; without it the key would be released twice. If the adoption fails, the
  // reference is given back by hand.
  EVP_PKEY_up_ref(key.Handle());
  xmlSecKeyDataPtr key_data = xmlSecOpenSSLEvpKeyAdopt(key.Handle());
  if (key_data == nullptr) {
    EVP_PKEY_free(key.Handle());
    return "the private key is not usable for signing";
  }
  context->signKey = xmlSecKeyCreate();  // the context frees it
  // The key owns key_data only once xmlSecKeySetValue succeeds. Until then it has to be destroyed
  // here, which also drops the reference taken above.
  if (context->signKey == nullptr || xmlSecKeySetValue(context->signKey, key_data) < 0) {
    xmlSecKeyDataDestroy(key_data);
    return "the private key is not usable for signing";
  }
  // Without these flags the context keeps neither the bytes it digested nor those it signed, and
  // both canonical texts would come back empty.
  context->flags = XMLSEC_DSIG_FLAGS_STORE_SIGNEDINFO_REFERENCES | XMLSEC_DSIG_FLAGS_STORE_SIGNATURE;
  context->enabledReferenceUris = xmlSecTransformUriTypeEmpty;  // the whole document, nothing else
  if (xmlSecDSigCtxSign(context.get(), signature) < 0) return "signing failed";

  // Index 0 is enough: SignedInfo writes exactly one Reference.
  auto* reference = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&context->signedInfoReferences, 0));
  if (reference == nullptr) return "the signature has no reference";
  values.canonical_body = BufferText(xmlSecDSigReferenceCtxGetPreDigestBuffer(reference));
  values.canonical_signed_info = BufferText(xmlSecDSigCtxGetPreSignBuffer(context.get()));
  values.digest_value = CompactContent(xmlSecFindNode(signature, xmlSecNodeDigestValue, xmlSecDSigNs));
  values.signature_value = CompactContent(xmlSecFindNode(signature, xmlSecNodeSignatureValue, xmlSecDSigNs));
  if (values.digest_value.empty() || values.signature_value.empty()) return "the signer gave no values";
  return {};
}

// Leaves xml empty and sets error, so ok() is false for the result.
TCancelacionRequest Failure(std::string message) {
  TCancelacionRequest request;
  request.error = "Error: " + std::move(message);
  return request;
}

}  // namespace

TCancelacionSettings ReadCancelacionSettings(std::string_view ini_text) {
  TCancelacionSettings settings;
  settings.sat_namespace = IniTextReadString(ini_text, "SATCancelacion", "Namespace", settings.sat_namespace);
  // A key that is present but blank falls back to the default too; an empty namespace would put
  // the elements in no namespace at all.
  if (settings.sat_namespace.empty()) settings.sat_namespace = TCancelacionSettings().sat_namespace;
  return settings;
}

TCancelacionRequest GeneraXmlCancelacionSat(std::string_view CertificadoPublico, std::string_view LlavePrivadaXml,
                                            std::string_view CfdiXml, const TCancelacionSettings& settings) {
  // 1. The private key. Its error text says what failed, never the key.
  TRsaPrivateKey key;
  std::string key_bytes = Base64ToBytes(LlavePrivadaXml);
  bool key_loaded = key.Load(key_bytes);
  // Wiped before either outcome is handled, so that no return path leaves the decoded key in this
  // buffer. OPENSSL_cleanse is used because a plain memset before release may be optimised away.
  OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
  if (!key_loaded) {
    std::string reason = key.LastErrorText();
    // Replaces the key class's own opening: "Private key not imported: X" ends up as "Error: Can
    // not Import PrivateKey: X".
    constexpr std::string_view kPrefix = "Private key not imported: ";
    if (reason.starts_with(kPrefix)) reason.erase(0, kPrefix.size());
    return Failure("Can not Import PrivateKey: " + reason);
  }
  if (!XmlSecReady()) return Failure("the XML signature library could not be initialised");

  // 2. RfcEmisor, UUID and Fecha.
  bool dtd = false;
  XmlDoc cfdi = ReadOutsideXml(CfdiXml, &dtd);
  if (dtd) return Failure("the CFDI carries a document type declaration (DTD), which is not allowed");
  if (!cfdi) return Failure("the CFDI is not well-formed XML: " + LibXmlErrorText());
  const xmlNode* root = xmlDocGetRootElement(cfdi.get());
  // A missing element passes through as null and gives an empty string, so the request is still
  // made, with an empty RfcEmisor or UUID.
  std::string rfc_emisor = AttributeAnyCase(FindElement(root, "cfdi:Emisor"), "rfc");
  std::string uuid = AttributeAnyCase(FindElement(root, "tfd:TimbreFiscalDigital"), "UUID");
  std::string fecha = RequestDate();

  // 3-5. Digest of the canonical body and signature of the canonical
  // SignedInfo, both computed by the XML signature library.
  std::string start = CancelacionStart(settings, fecha, rfc_emisor, uuid);
  // No blanks between the elements, since they would be signed as text. The "/>" here and the "
  // />" of the final request canonicalise alike, to a start tag and an end tag.
  std::string request_template = kXmlDeclaration + start +
                                 "<Signature xmlns=\"" + kDsigNamespace + "\">" + SignedInfo("", "/>") +
                                 "<SignatureValue></SignatureValue></Signature></Cancelacion>";
  SignedValues values;
  // The callback keeps only the first message, so one left from an earlier call would otherwise be
  // reported as the cause of this failure.
  t_xmlsec_error.clear();
  if (std::string error = SignTemplate(request_template, key, values); !error.empty()) {
    return Failure("the request could not be signed: " + error +
                   (t_xmlsec_error.empty() ? std::string() : " (" + t_xmlsec_error + ")"));
  }

  // 6. Issuer and serial of the certificate (one that does not load leaves
  // them empty).
  TCertificate509 certificate;
  certificate.LoadBase64(CertificadoPublico);

  // 7. The request.
  TCancelacionRequest request;
  // The enveloped-signature transform leaves the whole Signature out of the digest, and SignedInfo
  // does not contain KeyInfo, so KeyInfo can be added after signing.
  request.xml = kXmlDeclaration + start + "<Signature xmlns=\"" +
                kDsigNamespace + "\">" + SignedInfo(values.digest_value, " />") + "<SignatureValue>" +
                values.signature_value + "</SignatureValue><KeyInfo><X509Data><X509IssuerSerial><X509IssuerName>" +
                EscapeText(certificate.IssuerDN()) + "</X509IssuerName><X509SerialNumber>" +
                EscapeText(certificate.SerialNumber()) + "</X509SerialNumber></X509IssuerSerial><X509Certificate>" +
                EscapeText(CertificadoPublico) + "</X509Certificate></X509Data></KeyInfo></Signature></Cancelacion>";
  // This text begins at the Cancelacion tag: Canonical XML drops the XML declaration, and the
  // transform has removed the Signature.
  request.canonical_body = std::move(values.canonical_body);
  request.canonical_signed_info = std::move(values.canonical_signed_info);
  return request;
}

}  // namespace brulon
