#include "cfdi/pac/pac_engine_support.h"

#include <pugixml.hpp>

#include <algorithm>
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

// The bytes HtmlEncode adds to `text`; with kWatch, `question` tells
// whether it holds a "?", found in the same pass.
template <bool kWatch>
size_t HtmlEncodedExtra(std::string_view text, bool& question) {
  const char* in = text.data();
  const size_t size = text.size();
  size_t extra = 0;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                quote = _mm_set1_epi8('"'), question_mark = _mm_set1_epi8('?');
  __m128i questions = _mm_setzero_si128();
  // The bytes each character adds, summed a lane at a time (at most 5 a
  // block, so 48 blocks fit a byte) and the lanes added up every 48 blocks.
  const __m128i four = _mm_set1_epi8(4), three = _mm_set1_epi8(3), five = _mm_set1_epi8(5), zero = _mm_setzero_si128();
  while (i + 16 <= size) {
    __m128i lanes = zero;
    for (int block = 0; block < 48 && i + 16 <= size; ++block, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i added = _mm_or_si128(
          _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(bytes, amp), four), _mm_and_si128(_mm_cmpeq_epi8(bytes, quote), five)),
          _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, gt)), three));
      lanes = _mm_add_epi8(lanes, added);
      if (kWatch) questions = _mm_or_si128(questions, _mm_cmpeq_epi8(bytes, question_mark));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    extra += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
  if (kWatch) question = _mm_movemask_epi8(questions) != 0;
#endif
  for (; i < size; ++i) {
    const std::string_view e = HtmlEntity(in[i]);
    if (!e.empty()) extra += e.size() - 1;
    if (kWatch && in[i] == '?') question = true;
  }
  return extra;
}

// HtmlEncode(text), which adds `extra` bytes, appended to `out`.
void AppendHtmlEncodedSized(std::string& out, std::string_view text, size_t extra, size_t room_after) {
  // A document is mostly runs between the four characters: they are found
  // and the runs copied sixteen bytes a step, into a text of the final size.
  const char* in = text.data();
  const size_t size = text.size();
  size_t i = 0;
  const size_t at = out.size();
  if (out.capacity() < at + size + extra + room_after) out.reserve(at + size + extra + room_after);
  if (extra == 0) {
    out.append(text);
    return;
  }
  out.resize(at + size + extra);
  char* o = out.data() + at;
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
  // A block at a time, each of its characters put in with the run before
  // it. Thirty-two bytes of input left keep every sixteen-byte load within
  // the input and every store within the output, which is never shorter
  // than the input left.
  for (; i + 32 <= size; i += 16) {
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
  for (; i < size; ++i) {
    const std::string_view e = HtmlEntity(in[i]);
    if (e.empty()) {
      *o++ = in[i];
    } else {
      std::memcpy(o, e.data(), e.size());
      o += e.size();
    }
  }
}

}  // namespace

void AppendHtmlEncoded(std::string& out, std::string_view text, size_t room_after) {
  bool unused = false;
  AppendHtmlEncodedSized(out, text, HtmlEncodedExtra<false>(text, unused), room_after);
}

void AppendHtmlEncodedAfterUtf8Header(std::string& out, std::string_view xml, size_t room_after) {
  // Mostly the text holds no "?" after its declaration, and so no other one.
  const std::string_view after = XmlWithoutLeadingUtf8Header(xml);
  bool question = false;
  const size_t extra = HtmlEncodedExtra<true>(after, question);
  if (question) {
    std::string storage;
    const std::string_view document = XmlTextAfterUtf8Header(xml, storage);
    if (document.data() != after.data() || document.size() != after.size()) {
      AppendHtmlEncoded(out, document, room_after);
      return;
    }
  }
  AppendHtmlEncodedSized(out, after, extra, room_after);
}

std::string HtmlEncode(std::string_view text) {
  std::string out;
  AppendHtmlEncoded(out, text);
  return out;
}

void MaskSecretsInPlace(std::string& text, std::initializer_list<std::string_view> secrets) {
  brulon::MaskSecretsInPlace(text, secrets, kMask);
}

std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  return brulon::MaskSecrets(text, secrets, kMask);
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
