#include "cfdi/model/cfdi_classification.h"

#include <cstdint>
#include <cstring>

#include "base/date_time.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"  // ZeroFillLeft
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/xml/xml_errors.h"

namespace brulon {

namespace {

// The part common to the CFDI namespaces of paths cfd/2, cfd/3 and cfd/4,
// and to those of the retention receipts.
constexpr std::string_view kCfdiNamespaceStart = "http://www.sat.gob.mx/cfd";
constexpr std::string_view kRetentionNamespaceStart = "http://www.sat.gob.mx/esquemas/retencionpago";

bool Contains(std::string_view text, std::string_view marker) {
  return memmem(text.data(), text.size(), marker.data(), marker.size()) != nullptr;
}

// The text as the scans read it: normalised, ASCII letters in lower case,
// and every line break and tab a blank, so that an attribute after any of
// them is found.
std::string ScanText(std::string_view xml) {
  std::string text = CadenaNormalize(xml);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// The Comprobante start tag of a scan text; false when it is no CFDI.
bool ComprobanteTag(std::string_view scan, std::string& tag) {
  if (!Contains(scan, "<cfdi:comprobante") && !Contains(scan, kCfdiNamespaceStart)) return false;
  tag = XmlTextBetween("<cfdi:comprobante", ">", scan);
  if (tag.empty()) tag = XmlTextBetween("<comprobante", ">", scan);
  return true;
}

// ---- the scan without a normalised copy -----------------------------------------
//
// Normalising a whole stored text to read one start tag costs more than
// parsing it. When the text holds no character that normalisation removes
// or turns into "/" (control characters other than tab, CR and LF; "|"),
// the scan text differs from the raw text only in letter case, in blanks
// for tabs and line breaks, and in a blank for each "&#x9;". None of the
// markers holds a blank or an "&", so a marker occurs in the scan text
// exactly where it occurs in the raw text with letters compared without
// case. Every marker holds a ":", which memchr finds fast.

constexpr std::string_view kCfdiRoot = "<cfdi:comprobante";
constexpr std::string_view kRetentionRoot = "<retenciones:retenciones";

bool HasCharactersNormalisationChanges(std::string_view raw) {
  if (std::memchr(raw.data(), '|', raw.size())) return true;
  const auto removed = [](unsigned char c) { return c < 32 && c != '\t' && c != '\n' && c != '\r'; };
  size_t i = 0;
  // Eight bytes at a time: only a word holding a byte below 32 is looked into.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= raw.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, raw.data() + i, 8);
    if (((word - kOnes * 32) & ~word & kHigh) == 0) continue;
    for (size_t k = i; k < i + 8; ++k)
      if (removed(static_cast<unsigned char>(raw[k]))) return true;
  }
  for (; i < raw.size(); ++i)
    if (removed(static_cast<unsigned char>(raw[i]))) return true;
  return false;
}

// `marker` (lower case) at `at` of `raw`, letters compared without case.
bool MarkerAt(std::string_view raw, size_t at, size_t colon, std::string_view marker) {
  if (colon < at || at + marker.size() > raw.size()) return false;
  for (size_t i = 0; i < marker.size(); ++i) {
    char c = raw[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != marker[i]) return false;
  }
  return true;
}

struct TMarkers {
  size_t cfdi_root = std::string_view::npos;  // position of "<cfdi:comprobante"
  bool cfdi_namespace = false;
  bool retention = false;
};

// The markers of the raw text; the scan stops as soon as the answer is known.
TMarkers FindMarkers(std::string_view raw, bool want_retention) {
  TMarkers found;
  const char* data = raw.data();
  for (const char* hit = static_cast<const char*>(std::memchr(data, ':', raw.size())); hit;
       hit = static_cast<const char*>(std::memchr(hit + 1, ':', raw.size() - (hit + 1 - data)))) {
    const size_t colon = static_cast<size_t>(hit - data);
    // Every marker goes on after its colon with "c", "r" or "/": most colons
    // of a CFDI (the other prefixes' elements) are passed over here.
    if (colon + 1 >= raw.size()) break;
    const char next = static_cast<char>(raw[colon + 1] | 0x20);
    if (next != 'c' && next != 'r' && next != '/') continue;
    if (found.cfdi_root == std::string_view::npos && colon >= 5 && MarkerAt(raw, colon - 5, colon, kCfdiRoot))
      found.cfdi_root = colon - 5;
    if (colon >= 4 && !found.cfdi_namespace && MarkerAt(raw, colon - 4, colon, kCfdiNamespaceStart))
      found.cfdi_namespace = true;
    if (want_retention && !found.retention &&
        ((colon >= 12 && MarkerAt(raw, colon - 12, colon, kRetentionRoot)) ||
         (colon >= 4 && MarkerAt(raw, colon - 4, colon, kRetentionNamespaceStart))))
      found.retention = true;
    if (found.cfdi_root != std::string_view::npos && (!want_retention || found.retention)) break;
  }
  return found;
}

// The classification's view of a text: whether it is a CFDI, its
// Comprobante start tag, and whether it is a retention receipt.
struct TClassified {
  bool cfdi = false;
  std::string tag;       // from the scan text, unless raw_tag is set
  std::string_view raw_tag;  // the tag in the raw text (fast path)
  bool retention = false;
};

// XmlAttrValue over the scan text of a raw tag, without making that text: a
// blank of the scan text is a blank, tab, CR or LF, or the ";" that ends an
// "&#x9;"; the value comes out as the scan text holds it.
std::string AttrValueOfRawTag(std::string_view name, std::string_view tag) {
  // Each "=" that a double quote follows is a candidate, in the order of the tag.
  for (size_t eq = tag.find('='); eq != std::string_view::npos; eq = tag.find('=', eq + 1)) {
    if (eq + 1 >= tag.size() || tag[eq + 1] != '"' || eq < name.size() + 1) continue;
    const size_t at = eq - name.size();
    const char before = tag[at - 1];
    const bool blank = before == ' ' || before == '\t' || before == '\n' || before == '\r' ||
                       (before == ';' && at >= 5 && tag.substr(at - 5, 5) == "&#x9;");
    if (!blank || !MarkerAt(tag, at, at, name)) continue;
    const size_t close = tag.find('"', eq + 2);
    if (close == std::string_view::npos) break;
    return ScanText(tag.substr(eq + 2, close - eq - 2));
  }
  return std::string(kXmlNotFound);
}

std::string TagAttribute(const TClassified& text, std::string_view name) {
  return text.raw_tag.empty() ? XmlAttrValue(name, text.tag) : AttrValueOfRawTag(name, text.raw_tag);
}

TClassified Classify(std::string_view xml, bool want_retention) {
  TClassified result;
  if (!HasCharactersNormalisationChanges(xml)) {
    const TMarkers markers = FindMarkers(xml, want_retention);
    if (markers.cfdi_root != std::string_view::npos) {
      const size_t from = markers.cfdi_root + kCfdiRoot.size();
      const size_t end = xml.find('>', from);
      if (end != std::string_view::npos && end > from) {
        result.cfdi = true;
        result.raw_tag = xml.substr(from, end - from);
        result.retention = markers.retention;
        return result;
      }
    } else if (!markers.cfdi_namespace) {
      result.retention = markers.retention;
      return result;
    }
  }
  // Anything else (an unprefixed Comprobante, an unclosed tag, characters
  // that normalisation changes) is read from the normalised copy.
  const std::string scan = ScanText(xml);
  result.cfdi = ComprobanteTag(scan, result.tag);
  result.retention =
      want_retention && (Contains(scan, kRetentionRoot) || Contains(scan, kRetentionNamespaceStart));
  return result;
}

// ---- file names ---------------------------------------------------------------

struct TDocumentDate {
  int year, month, day, hour, minute, second;
};

int WholeNumberAt(std::string_view text, size_t position, size_t length, std::string_view date) {
  const std::string_view part = position - 1 < text.size() ? text.substr(position - 1, length) : "";
  bool digits = !part.empty();
  for (char c : part) digits = digits && c >= '0' && c <= '9';
  const auto number = digits ? ParseInteger(part) : std::nullopt;
  if (!number) throw EConvertError("'" + std::string(date) + "' is not a valid date and time");
  return static_cast<int>(*number);
}

TDocumentDate ReadDate(std::string_view date) {
  TDocumentDate d{WholeNumberAt(date, 1, 4, date),  WholeNumberAt(date, 6, 2, date),
                  WholeNumberAt(date, 9, 2, date),  WholeNumberAt(date, 12, 2, date),
                  WholeNumberAt(date, 15, 2, date), WholeNumberAt(date, 18, 2, date)};
  if (!EncodeDateTime(TDateParts{d.year, d.month, d.day, d.hour, d.minute, d.second, 0}))
    throw EConvertError("'" + std::string(date) + "' is not a valid date and time");
  return d;
}

std::string TwoDigits(int value) { return ZeroFillLeft(std::to_string(value), 2); }

struct TNameValues {
  std::string serie, folio, date, rfc_emisor, rfc_receptor, uuid;
};

TNameValues CfdiValues(std::string_view upper) {
  const std::string root = XmlTextBetween("<CFDI:COMPROBANTE ", ">", upper);
  return {XmlAttrValue("SERIE", root),
          XmlAttrValue("FOLIO", root),
          XmlAttrValue("FECHA", root),
          XmlAttrValue("RFC", XmlTextBetween("<CFDI:EMISOR", ">", upper)),
          XmlAttrValue("RFC", XmlTextBetween("<CFDI:RECEPTOR", ">", upper)),
          XmlAttrValue("UUID", XmlTextBetween("<TFD:TIMBREFISCALDIGITAL", ">", upper))};
}

// Retention 1.0 names the RFCs "RFCEmisor" and "RFCRecep", 2.0 "RfcE" and "RfcR".
std::string FirstFound(std::string_view tag, std::string_view name, std::string_view other_name) {
  std::string value = XmlAttrValue(name, tag);
  return value != kXmlNotFound ? value : XmlAttrValue(other_name, tag);
}

TNameValues RetentionValues(std::string_view upper) {
  return {"",
          "",
          XmlAttrValue("FechaExp", XmlTextBetween("<RETENCIONES:RETENCIONES ", ">", upper)),
          FirstFound(XmlTextBetween("<RETENCIONES:EMISOR", ">", upper), "RFCEMISOR", "RFCE"),
          FirstFound(XmlTextBetween("<RETENCIONES:NACIONAL", ">", upper), "RFCRECEP", "RFCR"),
          XmlAttrValue("UUID", XmlTextBetween("<TFD:TIMBREFISCALDIGITAL", ">", upper))};
}

}  // namespace

std::string CfdiXmlVersion(std::string_view xml) {
  const TClassified text = Classify(xml, false);
  return text.cfdi ? TagAttribute(text, "version") : std::string();
}

std::string CfdiXmlKind(std::string_view xml) {
  const TClassified text = Classify(xml, true);
  std::string kind;
  if (text.cfdi) {
    kind = TagAttribute(text, "tipodecomprobante");
    for (char& c : kind)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kind == "INGRESO") kind = "I";
    else if (kind == "EGRESO") kind = "E";
    else if (kind == "TRASLADO") kind = "T";
  }
  if (text.retention) kind = "R";
  return kind;
}

std::string CfdiXmlFileName(std::string_view xml, std::string_view ini_text, std::string_view pattern) {
  // Line breaks and tabs read as blanks, as in the version scan, so that a
  // tag or attribute that follows one is found.
  std::string upper(xml);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  const bool cfdi = Contains(upper, "<CFDI:COMPROBANTE");
  if (!cfdi && !Contains(upper, "<RETENCIONES:RETENCIONES")) return "NombreArchivo";
  std::string name(pattern);
  if (name.empty())
    name = cfdi ? "*serie**folio*-*rfcemisor*-*rfcreceptor*-*last12uuid*" : "*rfcemisor*-*rfcreceptor*-*last12uuid*";

  const TNameValues values = cfdi ? CfdiValues(upper) : RetentionValues(upper);
  const TDocumentDate d = ReadDate(values.date);
  const std::string date_digits = ZeroFillLeft(std::to_string(d.year), 4) + TwoDigits(d.month) + TwoDigits(d.day);
  const std::string fecha =
      ZeroFillLeft(std::to_string(d.year), 4) + "/" + TwoDigits(d.month) + "/" + TwoDigits(d.day);
  const int hour12 = d.hour == 0 || d.hour == 12 ? d.hour : d.hour % 12;
  const std::string fechahora12hr = date_digits + TwoDigits(hour12) + TwoDigits(d.minute) +
                                    TwoDigits(d.second) + (d.hour < 12 ? " a.m." : " p.m.");
  // An absent folio fills no zeros.
  const std::string folio8 = values.folio == kXmlNotFound ? "" : ZeroFillLeft(values.folio, 8);
  const std::string last12uuid = values.uuid.size() > 24 ? values.uuid.substr(24, 12) : "";

  ReplaceAllText(name, "*serie*", values.serie);
  ReplaceAllText(name, "*folio*", values.folio);
  ReplaceAllText(name, "*folio8*", folio8);
  ReplaceAllText(name, "*rfcemisor*", values.rfc_emisor);
  ReplaceAllText(name, "*rfcreceptor*", values.rfc_receptor);
  ReplaceAllText(name, "*fechahora12hr*", fechahora12hr);
  ReplaceAllText(name, "*fechahora*", date_digits);
  ReplaceAllText(name, "*fecha*", fecha);
  ReplaceAllText(name, "*last12uuid*", last12uuid);
  ReplaceAllText(name, "/", "-");
  ReplaceAllText(name, "\\", "-");
  ReplaceAllText(name, kXmlNotFound, "");

  TMemIniFile ini;
  if (cfdi) ini.SetText(ini_text);
  const auto ini_value = [&](const char* key) { return cfdi ? ini.ReadString("Comprobante", key, "") : std::string(); };
  ReplaceAllText(name, "*tipo*", ini_value("Tipo"));
  const std::string folio_interno = ini_value("FolioInterno");
  ReplaceAllText(name, "*foliointerno*", folio_interno);
  ReplaceAllText(name, "*nuestrareferencia*", ini_value("NuestraReferencia"));
  ReplaceAllText(name, "*sureferencia*", ini_value("SuReferencia"));
  ReplaceAllText(name, "*ordenadopor*", ini_value("OrdenadoPor"));
  ReplaceAllText(name, "*foliointerno8*", ZeroFillLeft(folio_interno, 8));
  return name;
}

}  // namespace brulon
