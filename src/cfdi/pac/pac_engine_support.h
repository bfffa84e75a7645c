#pragma once
// Pieces every PAC engine shares: the engine contract's operation type, the
// answer fields an operation clears, the stamp read from a TFD start tag,
// placing a stamp in the request document, masking what an engine sent as a
// secret, and the texts of caught failures.

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cfdi/model/pac_exchange.h"

namespace brulon {

class TPacEnvironment;

// One engine operation: production flag, request (read only), answer (filled in place).
using TPacEngineOperation = void (*)(const TPacEnvironment& environment, bool AProdService,
                                     const TSolicitudCrearCfdi& APacSolicitud,
                                     TPACRespuestaTimbrado& APACRespuestaTimbrado);

inline constexpr std::string_view kMask = "*****";

// TieneTimbre False; UUID, FechaTimbrado, selloCFD, noCertificadoSAT, selloSAT empty.
void ClearStampFields(TPACRespuestaTimbrado& answer);
// As ClearStampFields, and CfdiXml empty.
void ClearStampAndXml(TPACRespuestaTimbrado& answer);

// Fills TFDVersion, UUID, FechaTimbrado, RfcProvCertif, selloCFD,
// noCertificadoSAT, selloSAT from the attribute text of a TFD start tag
// (kXmlNotFound for a missing one) and Leyenda (empty when missing).
void FillStampFromTfd(std::string_view tfd_attributes, TPACRespuestaTimbrado& answer);

// Places the answer's stamp in the request document with the inserter of
// the document's kind and version (invoice 3.3/4.0, retention 1.0/2.0) and
// sets CfdiXml to the UTF-8 declaration and the stamped document. A stamp
// that cannot be placed is a failed stamp: TieneTimbre False, Codigo "999",
// Mensaje the reason, CfdiXml empty; UUID, the stamp fields and PACResponse
// are kept so that the PAC's stamp is not lost. Answers whether it was placed.
bool PlaceStampInRequest(std::string_view request_xml, TPACRespuestaTimbrado& answer);

// The value of `attribute` in the start tag after the first `marker` (up to
// the next ">"); attribute names without regard to case, "" when missing.
std::string TagAttribute(std::string_view xml, std::string_view marker, std::string_view attribute);

// "&quot;", "&apos;", "&amp;", "&lt;", "&gt;" and numeric character
// references decoded in one pass.
std::string HtmlDecode(std::string_view text);
// "&", "<", ">" and the double quote as character references.
std::string HtmlEncode(std::string_view text);
// HtmlEncode(text) appended to `out`, whose room is grown once for a
// document's escaped text (half as long again) and `room_after` bytes more,
// and again only for a denser text: a large document goes into its message
// without a text of its own.
void AppendHtmlEncoded(std::string& out, std::string_view text, size_t room_after = 0);
// AppendHtmlEncoded of XmlTextAfterUtf8Header(xml): the text is looked
// through for another declaration in the pass that escapes it.
// Answers whether `part` (not empty) stands in what was appended; mostly
// it is looked for in that same pass, so that a secret is known absent
// from a large document without reading the escaped text again.
bool AppendHtmlEncodedAfterUtf8Header(std::string& out, std::string_view xml, size_t room_after = 0,
                                      std::string_view part = {});

// Every form of each non-empty secret (as given, XML- and JSON-escaped, with
// its line ends as LF and as CR LF, so a key whose lines the capture re-joins
// is masked too) replaced by "*****".
std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets);
// The same on the text itself, which spares a copy of a large message.
void MaskSecretsInPlace(std::string& text, std::initializer_list<std::string_view> secrets);
// The same for a text of which [from, to) is known to hold no `secret`:
// only what reaches outside that span is looked at where that is enough.
void MaskSecretAround(std::string& text, size_t from, size_t to, std::string_view secret);

// The content of each credential element that engines' SOAP calls carry
// (password, user, token) masked wherever it stands in `text`; the text is
// left as it is when it holds none of the elements.
void MaskCredentialElements(std::string& text);

// The text of a captured stream: its lines, each followed by CR LF.
std::string CapturedLines(std::string_view text);

// "Error Exception " + the message.
std::string ErrorExceptionText(const std::exception& error);
// The exception's class name, "," and its message.
std::string ClassAndMessage(const std::exception& error);

// The current local date and time as the answers carry it ("2024-03-05 07:08:09").
std::string NowText();

// Whether an HTTP answer says nothing of what the PAC did with the request:
// the PAC's own failure (5xx), a status that asks to try later (408, 429),
// or a 2xx whose body is no XML (cut short, garbage). The PAC may have
// carried the request out, so it is never taken as a refusal: the caller
// asks again, and a PAC that stamped answers with that stamp.
bool AnswerSaysNothing(long status, std::string_view body);
// What a PAC answered, for a log line: "HTTP <status> from <url>" and
// BodyExcerpt of the body.
std::string AnswerExcerpt(std::string_view url, long status, std::string_view body);
// "<size> bytes" and, when there are any, ": " and the first of them,
// control characters shown as blanks.
std::string BodyExcerpt(std::string_view body);
// The answer of a reply that says nothing: Codigo "999", Mensaje
// "Error de Conexion: " + `excerpt`, no stamp, PuedeReintentar.
void AnswerUnread(TPACRespuestaTimbrado& answer, std::string_view excerpt);

// The answer of a setting that is missing for the mode: nothing was sent.
void AnswerMissingSetting(const std::exception& error, TPACRespuestaTimbrado& answer);

}  // namespace brulon
