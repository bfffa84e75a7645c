/*
 * Tells what kind of tax document an XML text is by scanning its root start tag by hand, and
 * builds a file name for it from a pattern. The version and the kind need only that scan, which
 * stops at the end of the start tag and reads nothing behind it. The file name uses the scan to
 * recognise the document, then parses the whole text with pugixml for the values that sit deeper,
 * and takes further ones from an INI text. A missing element or attribute travels as the marker
 * kXmlNotFound, which the file name drops near its end.
 */
#include "cfdi/model/cfdi_classification.h"

#include <cstdint>
#include <initializer_list>
#include <pugixml.hpp>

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
// Both root names carry the "<" of the tag; the comparisons below drop it with substr(1).
constexpr std::string_view kCfdiRoot = "<cfdi:comprobante";
constexpr std::string_view kRetentionRoot = "<retenciones:retenciones";

// A root value as the classification gives it: normalised, ASCII letters
// in lower case, every line break and tab a blank.
std::string ScanText(std::string_view xml) {
  std::string text = CadenaNormalize(xml);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Only ASCII letters fold; the bytes of other UTF-8 characters must match exactly, whatever the
// locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool StartsIgnoringCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && EqualsIgnoringCase(text.substr(0, start.size()), start);
}

// The four white space characters of XML.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the document element's start tag begins (its "<") in `xml`, past
// the declaration, comments, processing instructions and a document type;
// nullopt when the text holds none.
std::optional<size_t> RootStartTagAt(std::string_view xml) {
  // A UTF-8 byte order mark takes three bytes and may stand before the declaration.
  size_t i = xml.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (true) {
    while (i < xml.size() && IsBlank(xml[i])) ++i;
    // Each pass steps over one construct ahead of the root. The test for "<!--" must come before
    // the one for "<!", which a comment would match too and then end at the first ">" inside it.
    const std::string_view rest = xml.substr(i);
    size_t end = std::string_view::npos;
    if (rest.starts_with("<?")) {
      end = xml.find("?>", i + 2);
      if (end != std::string_view::npos) end += 2;
    } else if (rest.starts_with("<!--")) {
      end = xml.find("-->", i + 4);
      if (end != std::string_view::npos) end += 3;
    } else if (rest.starts_with("<!")) {
      // A document type, with an internal subset in brackets perhaps.
      int depth = 0;
      // A ">" inside the brackets closes a declaration of the subset, not the document type: in
      // <!DOCTYPE a [<!ELEMENT a ANY>]> only the last one, at depth 0, ends it.
      for (size_t k = i + 2; k < xml.size(); ++k) {
        if (xml[k] == '[') ++depth;
        else if (xml[k] == ']') --depth;
        else if (xml[k] == '>' && depth <= 0) {
          end = k + 1;
          break;
        }
      }
    } else if (rest.size() > 1 && rest[0] == '<' && rest[1] != '/') {
      return i;
    } else {
      return std::nullopt;
    }
    // A construct that is never closed leaves no root to find. Otherwise i moves forward on every
    // pass, so the loop ends.
    if (end == std::string_view::npos) return std::nullopt;
    i = end;
  }
}

bool IsNameEnd(char c) { return IsBlank(c) || c == '=' || c == '/' || c == '>' || c == '<' || c == '"' || c == '\''; }

// An attribute value as a parser gives it: references decoded (the five
// entities and character references), each literal tab and line break a
// blank. nullopt for a "&" that starts no reference.
std::optional<std::string> AttributeValue(std::string_view raw) {
  std::string value;
  value.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c != '&') {
      // Only white space written literally becomes a blank; a line break written as &#10; is
      // decoded further down and stays a line break, as XML asks.
      value += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
      continue;
    }
    const size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view reference = raw.substr(i + 1, semicolon - i - 1);
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    bool known = false;
    for (const auto& [entity, character] : kEntities)
      if (reference == entity) {
        value += character;
        known = true;
      }
    if (!known) {
      if (reference.size() < 2 || reference[0] != '#') return std::nullopt;
      // XML allows only the lower-case x here, so &#X41; fails on its first digit.
      const bool hex = reference[1] == 'x';
      const std::string_view digits = reference.substr(hex ? 2 : 1);
      uint32_t code = 0;
      for (char d : digits) {
        const int digit = d >= '0' && d <= '9'                ? d - '0'
                          : hex && d >= 'a' && d <= 'f'       ? d - 'a' + 10
                          : hex && d >= 'A' && d <= 'F'       ? d - 'A' + 10
                                                              : -1;
        // Testing the code before it grows keeps it from overflowing: it is at most 0x10FFFF when
        // multiplied, which fits 32 bits with room to spare. For &#x41; the code goes 4, then 4 *
        // 16 + 1 = 65, the letter A.
        if (digit < 0 || code > 0x10FFFF) return std::nullopt;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
      // The last digit may have pushed the code over the Unicode limit, which the test in the loop
      // no longer sees. "&#x;" arrives here without digits.
      if (digits.empty() || code > 0x10FFFF) return std::nullopt;
      AppendUtf8(value, code);
    }
    // Leaves i on the semicolon; the loop's own step moves past it.
    i = semicolon;
  }
  return value;
}

// The document element as the classification reads it: a Comprobante of
// the authority's CFDI namespaces (or written "cfdi:Comprobante"), or a
// retention receipt of its own (or written "retenciones:Retenciones").
bool IsCfdiRoot(const TRootElement& root) {
  return EqualsIgnoringCase(root.name, kCfdiRoot.substr(1)) ||
         (EqualsIgnoringCase(root.local_name, "comprobante") &&
          StartsIgnoringCase(root.namespace_uri, kCfdiNamespaceStart));
}

bool IsRetentionRoot(const TRootElement& root) {
  return EqualsIgnoringCase(root.name, kRetentionRoot.substr(1)) ||
         (EqualsIgnoringCase(root.local_name, "retenciones") &&
          StartsIgnoringCase(root.namespace_uri, kRetentionNamespaceStart));
}

// A value as the classification gives it: normalised, in lower case.
std::string RootValue(const TRootElement& root, std::string_view name) {
  // The marker for a missing attribute is returned as it is, without ScanText, so that callers can
  // still compare it with kXmlNotFound.
  const std::optional<std::string> value = root.Attribute(name);
  return value ? ScanText(*value) : std::string(kXmlNotFound);
}

// ---- file names ---------------------------------------------------------------

struct TDocumentDate {
  int year, month, day, hour, minute, second;
};

// Reads the digits at a position counted from 1; `date` serves only the error message. The bound
// is tested first because substr throws past the end. A text that is too short gives an empty
// part, and that, a sign or a blank fails the digit test and raises EConvertError.
int WholeNumberAt(std::string_view text, size_t position, size_t length, std::string_view date) {
  const std::string_view part = position - 1 < text.size() ? text.substr(position - 1, length) : "";
  bool digits = !part.empty();
  for (char c : part) digits = digits && c >= '0' && c <= '9';
  const auto number = digits ? ParseInteger(part) : std::nullopt;
  if (!number) throw EConvertError("'" + std::string(date) + "' is not a valid date and time");
  return static_cast<int>(*number);
}

// Takes the fields by position from a text such as 2024-03-15T14:05:09, where the hour stands at
// 12 and the second at 18. The separators are not looked at. A date without a time throws, as does
// kXmlNotFound, whose first four characters are no digits.
TDocumentDate ReadDate(std::string_view date) {
  TDocumentDate d{WholeNumberAt(date, 1, 4, date),  WholeNumberAt(date, 6, 2, date),
                  WholeNumberAt(date, 9, 2, date),  WholeNumberAt(date, 12, 2, date),
                  WholeNumberAt(date, 15, 2, date), WholeNumberAt(date, 18, 2, date)};
  if (!EncodeDateTime(TDateParts{d.year, d.month, d.day, d.hour, d.minute, d.second, 0}))
    throw EConvertError("'" + std::string(date) + "' is not a valid date and time");
  return d;
}

std::string TwoDigits(int value) { return ZeroFillLeft(std::to_string(value), 2); }

// The values for the placeholders, as UpperValue gives them: upper case, or kXmlNotFound when
// missing.
struct TNameValues {
  std::string serie, folio, date, rfc_emisor, rfc_receptor, uuid;
};

// ASCII letters compared without case, as the names of 3.2 and 4.0 differ in case.
bool NameIs(const pugi::xml_node& node, std::string_view local) {
  // The prefix is cut off, so an element matches whatever prefix the document binds.
  const std::string_view name = node.name();
  const size_t colon = name.find(':');
  return EqualsIgnoringCase(colon == std::string_view::npos ? name : name.substr(colon + 1), local);
}

// Looks at direct children only. Without a match it returns an empty node, on which pugixml calls
// are harmless, so lookups can be chained without a test between them.
pugi::xml_node ChildNamed(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && NameIs(child, local)) return child;
  return {};
}

// The value in upper case; kXmlNotFound when the element or attribute is missing.
std::string UpperValue(const pugi::xml_node& node, std::initializer_list<std::string_view> names) {
  // The attributes are walked in document order, so the first one that bears one of the names
  // wins, not the first name in the list.
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    for (std::string_view name : names)
      if (EqualsIgnoringCase(a.name(), name)) {
        std::string value = a.value();
        for (char& c : value)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return value;
      }
  return std::string(kXmlNotFound);
}

// The first stamp of the document, wherever it stands.
pugi::xml_node FirstStamp(const pugi::xml_node& node) {
  // Goes depth first, testing an element before its descendants, so the stamp that opens earliest
  // in the text is returned. The recursion is as deep as the elements are nested.
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (NameIs(child, "TimbreFiscalDigital")) return child;
    if (pugi::xml_node found = FirstStamp(child)) return found;
  }
  return {};
}

// Retention 1.0 names the RFCs "RFCEmisor" and "RFCRecep", 2.0 "RfcE" and "RfcR".
TNameValues DocumentValues(const pugi::xml_node& root, bool cfdi) {
  const std::string uuid = UpperValue(FirstStamp(root), {"UUID"});
  if (cfdi)
    return {UpperValue(root, {"Serie"}),
            UpperValue(root, {"Folio"}),
            UpperValue(root, {"Fecha"}),
            UpperValue(ChildNamed(root, "Emisor"), {"Rfc"}),
            UpperValue(ChildNamed(root, "Receptor"), {"Rfc"}),
            uuid};
  // A retention receipt gets no series or folio. Its recipient's RFC is read from the "Nacional"
  // child of "Receptor"; without that child the value is kXmlNotFound and leaves the name empty at
  // that place.
  return {"",
          "",
          UpperValue(root, {"FechaExp"}),
          UpperValue(ChildNamed(root, "Emisor"), {"RFCEmisor", "RfcE"}),
          UpperValue(ChildNamed(ChildNamed(root, "Receptor"), "Nacional"), {"RFCRecep", "RfcR"}),
          uuid};
}

}  // namespace

std::optional<std::string> TRootElement::Attribute(std::string_view name) const {
  for (const auto& [attribute, value] : attributes)
    if (EqualsIgnoringCase(attribute, name)) return value;
  return std::nullopt;
}

// Walks the start tag once from left to right, with i on the next unread character. Each departure
// from the grammar returns nullopt, so a caller never gets a half-read root.
std::optional<TRootElement> ReadRootElement(std::string_view xml, std::initializer_list<std::string_view> names) {
  const std::optional<size_t> start = RootStartTagAt(xml);
  if (!start) return std::nullopt;
  // The start tag by the grammar of XML: Name (S Name S? "=" S? quoted value)* S? ("/>" | ">").
  size_t i = *start + 1;
  auto name_at = [&](size_t from) {
    size_t end = from;
    while (end < xml.size() && !IsNameEnd(xml[end])) ++end;
    return end;
  };
  auto skip_blanks = [&] {
    while (i < xml.size() && IsBlank(xml[i])) ++i;
  };
  TRootElement root;
  size_t end = name_at(i);
  if (end == i) return std::nullopt;
  root.name = std::string(xml.substr(i, end - i));
  i = end;
  const size_t colon = root.name.find(':');
  root.local_name = colon == std::string::npos ? root.name : root.name.substr(colon + 1);
  // The attribute that binds the root's own prefix: "xmlns:cfdi" for cfdi:Comprobante, plain
  // "xmlns" for a name without prefix. Other namespace declarations are passed over unless asked
  // for.
  const std::string declaration = colon == std::string::npos ? "xmlns" : "xmlns:" + root.name.substr(0, colon);
  while (true) {
    const size_t before = i;
    skip_blanks();
    if (i >= xml.size()) return std::nullopt;
    // The root is returned only here, at the end of the tag, because its namespace may be declared
    // after the other attributes.
    if (xml[i] == '>' || xml.substr(i, 2) == "/>") return root;
    if (i == before) return std::nullopt;  // an attribute needs a blank before it
    end = name_at(i);
    if (end == i) return std::nullopt;
    const std::string_view attribute = xml.substr(i, end - i);
    i = end;
    skip_blanks();
    if (i >= xml.size() || xml[i] != '=') return std::nullopt;
    ++i;
    skip_blanks();
    if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return std::nullopt;
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    const size_t close = xml.find(xml[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view raw = xml.substr(i + 1, close - i - 1);
    // XML forbids a literal "<" in an attribute value; finding one often means that a closing
    // quote is missing.
    if (raw.find('<') != std::string_view::npos) return std::nullopt;
    i = close + 1;
    bool wanted = attribute == declaration;
    for (std::string_view name : names) wanted = wanted || EqualsIgnoringCase(attribute, name);
    // An unwanted value is skipped without being copied or decoded, so a malformed reference in it
    // does not reject the root.
    if (!wanted) continue;
    std::optional<std::string> value = AttributeValue(raw);
    if (!value) return std::nullopt;
    // The declaration is matched with its exact case and goes to namespace_uri, never to the
    // attributes, even if its name was asked for.
    if (attribute == declaration) root.namespace_uri = *value;
    else root.attributes.emplace_back(attribute, std::move(*value));
  }
}

std::string CfdiXmlVersion(std::string_view xml) {
  const std::optional<TRootElement> root = ReadRootElement(xml, {"version"});
  return root && IsCfdiRoot(*root) ? RootValue(*root, "version") : std::string();
}

std::string CfdiXmlKind(std::string_view xml) {
  const std::optional<TRootElement> root = ReadRootElement(xml, {"tipodecomprobante"});
  if (!root) return {};
  // Settled before the voucher type is looked at, so a retention receipt answers "R" whatever
  // attributes it has.
  if (IsRetentionRoot(*root)) return "R";
  if (!IsCfdiRoot(*root)) return {};
  std::string kind = RootValue(*root, "tipodecomprobante");
  // RootValue gave the value in lower case; raising it brings words and letters to one form, so
  // "Ingreso" becomes "INGRESO" and then "I", while "P" comes back as "P".
  for (char& c : kind)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (kind == "INGRESO") kind = "I";
  else if (kind == "EGRESO") kind = "E";
  else if (kind == "TRASLADO") kind = "T";
  return kind;
}

std::string CfdiXmlFileName(std::string_view xml, std::string_view ini_text, std::string_view pattern) {
  // No attributes are asked for: the name and the namespace are enough to tell the two kinds
  // apart.
  const std::optional<TRootElement> root = ReadRootElement(xml, {});
  const bool cfdi = root && IsCfdiRoot(*root);
  if (!cfdi && !(root && IsRetentionRoot(*root))) return "NombreArchivo";
  pugi::xml_document document;
  // The scan proved only the start tag well-formed; the rest of the text can still fail to parse,
  // and then gets the same fixed name as an unknown document.
  if (!document.load_buffer(xml.data(), xml.size())) return "NombreArchivo";
  std::string name(pattern);
  if (name.empty())
    name = cfdi ? "*serie**folio*-*rfcemisor*-*rfcreceptor*-*last12uuid*" : "*rfcemisor*-*rfcreceptor*-*last12uuid*";

  const TNameValues values = DocumentValues(document.document_element(), cfdi);
  // Read whether or not the pattern has a date placeholder, so a missing or invalid date throws
  // for every pattern.
  const TDocumentDate d = ReadDate(values.date);
  const std::string date_digits = ZeroFillLeft(std::to_string(d.year), 4) + TwoDigits(d.month) + TwoDigits(d.day);
  const std::string fecha =
      ZeroFillLeft(std::to_string(d.year), 4) + "/" + TwoDigits(d.month) + "/" + TwoDigits(d.day);
  // Midnight stays 00 and noon stays 12; hours from 13 on lose 12. 14:05:09 on 15 March 2024 gives
  // "20240315020509 p.m.".
  const int hour12 = d.hour == 0 || d.hour == 12 ? d.hour : d.hour % 12;
  const std::string fechahora12hr = date_digits + TwoDigits(hour12) + TwoDigits(d.minute) +
                                    TwoDigits(d.second) + (d.hour < 12 ? " a.m." : " p.m.");
  // An absent folio fills no zeros.
  const std::string folio8 = values.folio == kXmlNotFound ? "" : ZeroFillLeft(values.folio, 8);
  // A UUID has 36 characters in groups of 8, 4, 4, 4 and 12 with four hyphens, so its last group
  // starts at offset 24. The length test keeps substr in range and gives "" for a missing UUID.
  const std::string last12uuid = values.uuid.size() > 24 ? values.uuid.substr(24, 12) : "";

  // The name is filled in place. The closing asterisk belongs to each placeholder, so "*folio*"
  // does not touch "*folio8*", nor "*fecha*" "*fechahora*".
  ReplaceAllText(name, "*serie*", values.serie);
  ReplaceAllText(name, "*folio*", values.folio);
  ReplaceAllText(name, "*folio8*", folio8);
  ReplaceAllText(name, "*rfcemisor*", values.rfc_emisor);
  ReplaceAllText(name, "*rfcreceptor*", values.rfc_receptor);
  ReplaceAllText(name, "*fechahora12hr*", fechahora12hr);
  ReplaceAllText(name, "*fechahora*", date_digits);
  ReplaceAllText(name, "*fecha*", fecha);
  ReplaceAllText(name, "*last12uuid*", last12uuid);
  // Must follow the replacement of "*fecha*", whose value is written with slashes: 2024/03/15 ends
  // up as 2024-03-15.
  ReplaceAllText(name, "/", "-");
  ReplaceAllText(name, "\\", "-");
  // Runs after the document's values are in place, so that each missing one vanishes from the name
  // instead of showing its marker.
  ReplaceAllText(name, kXmlNotFound, "");

  TMemIniFile ini;
  // Only a CFDI reads the INI text; for a retention receipt ini_value answers "" for every key.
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
