#include "cfdi/pac/pac_engine_support.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/date_time.h"
#include "base/date_utils.h"
#include "base/exception_class_name.h"
#include "base/secret_mask.h"
#include "base/strings.h"
#include "base/text_search.h"
#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/model/stamp_insertion.h"

namespace brulon {

void ClearStampFields(TPACRespuestaTimbrado& answer) {
  answer.TieneTimbre = false;
  answer.UUID.clear();
  answer.FechaTimbrado.clear();
  answer.selloCFD.clear();
  answer.noCertificadoSAT.clear();
  answer.selloSAT.clear();
}

void ClearStampAndXml(TPACRespuestaTimbrado& answer) {
  ClearStampFields(answer);
  answer.CfdiXml.clear();
}

void FillStampFromTfd(std::string_view tfd, TPACRespuestaTimbrado& answer) {
  answer.TFDVersion = XmlAttrValue("Version", tfd);
  answer.UUID = XmlAttrValue("uuid", tfd);
  answer.FechaTimbrado = XmlAttrValue("FechaTimbrado", tfd);
  answer.RfcProvCertif = XmlAttrValue("RfcProvCertif", tfd);
  answer.selloCFD = XmlAttrValue("selloCFD", tfd);
  answer.noCertificadoSAT = XmlAttrValue("noCertificadoSAT", tfd);
  answer.selloSAT = XmlAttrValue("selloSAT", tfd);
  answer.Leyenda = XmlAttrValueOrEmpty("Leyenda", tfd);
}

std::string TagAttribute(std::string_view xml, std::string_view marker, std::string_view attribute) {
  return XmlAttrValueOrEmpty(attribute, XmlTextBetween(marker, ">", xml));
}

bool PlaceStampInRequest(std::string_view request_xml, TPACRespuestaTimbrado& answer) {
  std::string stamped;
  std::string reason;
  // By the root element, not by the name anywhere in the text: a CFDI whose
  // values or Addenda mention a retention receipt is still a CFDI.
  const std::optional<TRootElement> root = ReadRootElement(request_xml, {"Version"});
  const bool retention = root && root->name == "retenciones:Retenciones";
  try {
    if (retention) {
      const bool v20 = root->Attribute("Version") == "2.0";
      stamped = v20 ? InsertaTimbreRetenciones20(request_xml, answer) : InsertaTimbreRetenciones10(request_xml, answer);
    } else {
      // Declared as it is made: a large CFDI is not moved to make room.
      stamped = InsertaTimbreCfdi(request_xml, answer, kUtf8Declaration);
    }
    if (stamped.empty()) reason = "the document is no CFDI 3.3 or 4.0 nor a retention receipt";
  } catch (const std::exception& error) {
    reason = error.what();
  }
  if (reason.empty()) {
    if (retention) stamped.insert(0, kUtf8Declaration);
    answer.CfdiXml = std::move(stamped);
    return true;
  }
  answer.TieneTimbre = false;
  answer.Codigo = "999";
  answer.Mensaje = "Error: the stamp " + answer.UUID + " cannot be placed in the document: " + reason;
  answer.CfdiXml.clear();
  return false;
}

std::string HtmlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    size_t semicolon = text.find(';', i);
    if (semicolon == std::string_view::npos || semicolon - i > 12) {
      out += '&';
      continue;
    }
    std::string_view name = text.substr(i + 1, semicolon - i - 1);
    std::string decoded;
    if (name == "quot") decoded = "\"";
    else if (name == "apos") decoded = "'";
    else if (name == "amp") decoded = "&";
    else if (name == "lt") decoded = "<";
    else if (name == "gt") decoded = ">";
    else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t code = 0;
      bool valid = !digits.empty();
      for (char c : digits) {
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (digit < 0 || code > 0x10FFFF) {
          valid = false;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
      if (valid && code <= 0x10FFFF) AppendUtf8(decoded, code);
    }
    if (decoded.empty()) {
      out += '&';
      continue;
    }
    out += decoded;
    i = semicolon;
  }
  return out;
}

namespace {

// The character reference HtmlEncode writes for `c`, "" for a character it keeps.
std::string_view HtmlEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return {};
  }
}

// What the escaping looks for in the text as it goes.
struct TWatch {
  std::string_view part;  // looked for when not empty
  bool question = false;  // a "?" stands in the text
  bool part_found = false;
};

// Whether `part` stands in HtmlEncode(text) where, and only where, it
// stands in text, whatever the text: it holds no character the escaping
// writes a reference for nor the "&" and ";" around one, and lies inside
// no reference's name. Then the escaped text need not be read for it.
bool KeptByHtmlEncode(std::string_view part) {
  if (part.empty() || part.find_first_of("&;<>\"") != std::string_view::npos) return false;
  for (std::string_view name : {"amp", "lt", "gt", "quot"})
    if (name.find(part) != std::string_view::npos) return false;
  return true;
}

// What `watch` asks of text[from, to), text[0, from) looked at before;
// the part is looked for where it starts in that range. Once a part of the
// text is escaped it stays in the first-level cache, and is read here in a
// loop of its own: the escaping's loop does not carry the searches.
void WatchText(std::string_view text, size_t from, size_t to, TWatch& watch) {
  const char* in = text.data();
  if (!watch.question) watch.question = std::memchr(in + from, '?', to - from) != nullptr;
  const std::string_view part = watch.part;
  if (part.empty() || watch.part_found || part.size() > text.size()) return;
  size_t at = from;
  const size_t starts_end = std::min(to, text.size() - part.size() + 1);
#ifdef __SSE2__
  // The part is compared whole where its first and its last byte stand.
  const size_t reach = part.size() - 1;
  const __m128i first = _mm_set1_epi8(part.front()), last = _mm_set1_epi8(part.back());
  for (; at + 16 <= starts_end && at + reach + 16 <= text.size(); at += 16) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + reach));
    auto candidates = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
    for (; candidates != 0; candidates &= candidates - 1)
      if (std::memcmp(in + at + static_cast<size_t>(std::countr_zero(candidates)), part.data(), part.size()) == 0) {
        watch.part_found = true;
        return;
      }
  }
#endif
  for (; at < starts_end; ++at)
    if (in[at] == part.front() && std::memcmp(in + at, part.data(), part.size()) == 0) {
      watch.part_found = true;
      return;
    }
}

// HtmlEncode(text) appended to `out`; with kWatch, what `watch` asks is
// found as it goes, a part of the text at a time.
template <bool kWatch>
void AppendHtmlEncodedWatched(std::string& out, std::string_view text, size_t room_after, TWatch& watch) {
  const char* in = text.data();
  const size_t size = text.size();
  // Room for a document of values and tags, which grows by about half
  // escaped; a denser one grows the text as it goes. One pass over a
  // large document costs less than the one that sized it did.
  const size_t estimate = out.size() + size + size / 2 + room_after;
  if (out.capacity() < estimate) out.reserve(estimate);
  // Written a part at a time into a buffer that stays in the first-level
  // cache and appended from there: a text grown to its size first would
  // have each of its bytes written twice.
  constexpr size_t kPart = 2048;
  // Six bytes at most for each, and the sixteen a store may write past the last.
  char buffer[kPart * 6 + 32];
#ifdef __SSE2__
  // The four entities padded to eight bytes, each written whole and the
  // output moved on by its length.
  struct TEntity {
    char text[8];
    size_t size;
  };
  // By bits 1 to 3 of the character, which tell the four apart.
  static constexpr TEntity kPadded[8] = {{"", 0},      {"&quot;", 6}, {"", 0}, {"&amp;", 5},
                                         {"", 0},      {"", 0},       {"&lt;", 4}, {"&gt;", 4}};
  auto padded = [](char c) -> const TEntity& { return kPadded[(static_cast<unsigned char>(c) >> 1) & 7]; };
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                quote = _mm_set1_epi8('"');
  auto specials = [&](__m128i bytes) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, quote)),
                        _mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, gt)));
  };
#endif
  for (size_t i = 0; i < size;) {
    const size_t start = i, end = std::min(size, i + kPart);
    char* o = buffer;
#ifdef __SSE2__
    // A block at a time, each of its characters put in with the run before
    // it. Thirty-two bytes of input left keep every sixteen-byte load
    // within the input.
    for (; i + 16 <= end && i + 32 <= size; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(specials(bytes)));
      if (!mask) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
        o += 16;
        continue;
      }
      size_t run = 0;
      for (; mask != 0; mask &= mask - 1) {
        const auto special = static_cast<size_t>(std::countr_zero(mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + run)));
        o += special - run;
        const TEntity& e = padded(in[i + special]);
        std::memcpy(o, e.text, 8);
        o += e.size;
        run = special + 1;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + run)));
      o += 16 - run;
    }
#endif
    for (; i < end; ++i) {
      const std::string_view e = HtmlEntity(in[i]);
      if (e.empty()) {
        *o++ = in[i];
      } else {
        std::memcpy(o, e.data(), e.size());
        o += e.size();
      }
    }
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (kWatch) WatchText(text, start, i, watch);
  }
}

}  // namespace

void AppendHtmlEncoded(std::string& out, std::string_view text, size_t room_after) {
  TWatch unused;
  AppendHtmlEncodedWatched<false>(out, text, room_after, unused);
}

bool AppendHtmlEncodedAfterUtf8Header(std::string& out, std::string_view xml, size_t room_after,
                                      std::string_view part) {
  const size_t at = out.size();
  // Mostly the text holds no "?" after its declaration, and so no other one.
  const std::string_view after = XmlWithoutLeadingUtf8Header(xml);
  TWatch watch{KeptByHtmlEncode(part) ? part : std::string_view()};
  AppendHtmlEncodedWatched<true>(out, after, room_after, watch);
  bool other_document = false;
  if (watch.question) {
    std::string storage;
    const std::string_view document = XmlTextAfterUtf8Header(xml, storage);
    other_document = document.data() != after.data() || document.size() != after.size();
    if (other_document) {
      out.resize(at);
      AppendHtmlEncoded(out, document, room_after);
    }
  }
  if (part.empty()) return false;
  if (!watch.part.empty() && !other_document) return watch.part_found;
  return FindText(std::string_view(out).substr(at), part) != std::string_view::npos;
}

std::string HtmlEncode(std::string_view text) {
  std::string out;
  AppendHtmlEncoded(out, text);
  return out;
}

void MaskSecretsInPlace(std::string& text, std::initializer_list<std::string_view> secrets) {
  brulon::MaskSecretsInPlace(text, secrets, kMask);
}

void MaskSecretAround(std::string& text, size_t from, size_t to, std::string_view secret) {
  brulon::MaskSecretAround(text, from, to, secret, kMask);
}

std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  return brulon::MaskSecrets(text, secrets, kMask);
}

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCredentialMarkers{{
    {"<password>", "</password>"},
    {"<contrasena xmlns=\"\">", "</contrasena>"},
    {"<Usuario>", "</Usuario>"},
    {"<usuario xmlns=\"\">", "</usuario>"},
    {"<token xmlns=\"\">", "</token>"},
}};

// Whether any credential element starts in `text`: one walk over its "<",
// of which an escaped document holds none, instead of one search per element.
bool HoldsCredentialMarker(std::string_view text) {
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at);
    for (const auto& marker : kCredentialMarkers)
      if (rest.starts_with(marker.first)) return true;
  }
  return false;
}

}  // namespace

void MaskCredentialElements(std::string& text) {
  // Mostly none of the elements is there: a large request is then not copied.
  if (!HoldsCredentialMarker(text)) return;
  for (const auto& [start, end] : kCredentialMarkers) {
    if (text.find(start) == std::string::npos) continue;
    // Every element of the pair, not only the first: a request may carry a
    // credential twice under different values.
    std::vector<std::string> found;
    int count = XmlCountBetween(start, end, text);
    for (int index = 0; index < count; ++index) found.push_back(XmlElementText(start, end, text, index));
    for (const std::string& credential : found)
      if (!credential.empty()) ReplaceAllText(text, credential, kMask);
  }
}

std::string CapturedLines(std::string_view text) { return JoinLinesCrLf(SplitLines(text)); }

std::string ErrorExceptionText(const std::exception& error) { return std::string("Error Exception ") + error.what(); }

std::string ClassAndMessage(const std::exception& error) { return ExceptionClassName(error) + "," + error.what(); }

std::string NowText() { return DateTimeToText(Now()); }

bool AnswerSaysNothing(long status, std::string_view body) {
  if (status >= 500 || status == 408 || status == 429) return true;
  if (status < 200 || status > 299) return false;
  pugi::xml_document document;
  return !document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8) ||
         !document.document_element();
}

std::string BodyExcerpt(std::string_view body) {
  constexpr size_t kShown = 160;
  size_t cut = std::min(body.size(), kShown);
  // Back to the start of a character that the cut would split.
  while (cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  std::string shown;
  for (char c : body.substr(0, cut)) shown += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  std::string text = std::to_string(body.size()) + " bytes";
  if (!shown.empty()) text += ": " + shown + (cut < body.size() ? "..." : "");
  return text;
}

std::string AnswerExcerpt(std::string_view url, long status, std::string_view body) {
  return "HTTP " + std::to_string(status) + " from " + std::string(url) + ", " + BodyExcerpt(body);
}

void AnswerUnread(TPACRespuestaTimbrado& answer, std::string_view excerpt) {
  answer.Codigo = "999";
  answer.Mensaje = "Error de Conexion: " + std::string(excerpt);
  ClearStampAndXml(answer);
  answer.PuedeReintentar = true;
}

void AnswerMissingSetting(const std::exception& error, TPACRespuestaTimbrado& answer) {
  answer.Codigo = "999";
  answer.Mensaje = error.what();
  ClearStampAndXml(answer);
}

}  // namespace brulon
