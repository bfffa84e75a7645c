// XLSX workbooks through the OOXML package: the workbook part, its sheets,
// shared and inline strings, numbers, booleans, errors, and each cell's
// number format from the styles part.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <pugixml.hpp>

#include "office/number_format.h"
#include "office/ooxml_package.h"
#include "office/spreadsheet_readers.h"
#include "base/strings.h"
#include "base/value.h"

namespace brulon {
namespace {

// Keeps a text that is only blanks (a cell of blanks is data too).
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

const char* LocalName(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

bool Is(const pugi::xml_node& node, const char* local) {
  return std::strcmp(LocalName(node.name()), local) == 0;
}

pugi::xml_node Child(const pugi::xml_node& node, const char* local) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (Is(child, local)) return child;
  return {};
}

pugi::xml_document ParsePart(const std::string& bytes, std::string_view part) {
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(), kParseOptions);
  if (!result)
    throw EWorkbookError("Cannot read the XML of part '" + std::string(part) + "': " + result.description());
  return doc;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Characters the XML cannot carry are written as _xHHHH_ (_x000D_ for a
// carriage return); "_x005F_" escapes a literal underscore.
std::string DecodeEscapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      int code = 0;
      bool ok = true;
      for (size_t k = 2; k < 6 && ok; ++k) {
        int digit = HexDigit(text[i + k]);
        ok = digit >= 0;
        code = code * 16 + digit;
      }
      if (ok) {
        AppendUtf8(out, static_cast<uint32_t>(code));
        i += 6;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A forward-only scanner of XML text for the two large parts of a workbook
// (the sheet data and the shared strings), which a document tree would
// make many times larger than the file. It knows elements, attributes,
// character references and the predefined entities; comments, processing
// instructions and CDATA are handled; a DTD is refused.
class XmlScanner {
 public:
  enum Kind { Open, Close, Text, End };

  XmlScanner(std::string_view text, std::string_view part) : text_(text), part_(part) {}

  // The next piece: an element opening (self-closing ones are followed by
  // their Close), an element closing, or character data.
  Kind Next() {
    if (pending_close_) {
      pending_close_ = false;
      return Close;
    }
    if (at_ >= text_.size()) return End;
    if (text_[at_] != '<') {
      size_t lt = text_.find('<', at_);
      if (lt == std::string_view::npos) lt = text_.size();
      raw_text_ = text_.substr(at_, lt - at_);
      at_ = lt;
      return Text;
    }
    if (Starts("<!--")) return Skip("-->", 4), Next();
    if (Starts("<?")) return Skip("?>", 2), Next();
    if (Starts("<![CDATA[")) {
      size_t end = text_.find("]]>", at_ + 9);
      if (end == std::string_view::npos) Fail("unterminated CDATA");
      cdata_ = true;
      raw_text_ = text_.substr(at_ + 9, end - at_ - 9);
      at_ = end + 3;
      return Text;
    }
    if (Starts("<!")) Fail("a document type declaration is not allowed");
    bool closing = Starts("</");
    size_t name_at = at_ + (closing ? 2 : 1);
    size_t name_end = text_.find_first_of(" \t\r\n/>", name_at);
    if (name_end == std::string_view::npos || name_end == name_at) Fail("malformed tag");
    name_ = text_.substr(name_at, name_end - name_at);
    if (size_t colon = name_.find(':'); colon != std::string_view::npos) name_.remove_prefix(colon + 1);
    attributes_.clear();
    size_t i = name_end;
    while (true) {
      while (i < text_.size() && IsSpace(text_[i])) ++i;
      if (i >= text_.size()) Fail("unterminated tag");
      if (text_[i] == '>') {
        at_ = i + 1;
        return closing ? Close : Open;
      }
      if (text_[i] == '/' && i + 1 < text_.size() && text_[i + 1] == '>') {
        at_ = i + 2;
        if (closing) Fail("malformed closing tag");
        pending_close_ = true;
        return Open;
      }
      size_t eq = text_.find('=', i);
      if (eq == std::string_view::npos || closing) Fail("malformed attribute");
      std::string_view attribute = Trimmed(text_.substr(i, eq - i));
      if (size_t colon = attribute.find(':'); colon != std::string_view::npos) attribute.remove_prefix(colon + 1);
      size_t quote_at = eq + 1;
      while (quote_at < text_.size() && IsSpace(text_[quote_at])) ++quote_at;
      if (quote_at >= text_.size() || (text_[quote_at] != '"' && text_[quote_at] != '\'')) Fail("unquoted attribute");
      size_t close_quote = text_.find(text_[quote_at], quote_at + 1);
      if (close_quote == std::string_view::npos) Fail("unterminated attribute");
      attributes_.emplace_back(attribute, text_.substr(quote_at + 1, close_quote - quote_at - 1));
      i = close_quote + 1;
    }
  }

  // Local name of the element just opened or closed.
  std::string_view Name() const { return name_; }
  // A raw attribute value of the element just opened (entities undecoded;
  // the attributes read here never hold any).
  std::string_view Attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes_)
      if (key == name) return value;
    return {};
  }
  // Appends the character data just read, decoded.
  void AppendText(std::string& out) {
    if (cdata_) {
      cdata_ = false;
      out.append(raw_text_);
      return;
    }
    std::string_view rest = raw_text_;
    while (!rest.empty()) {
      size_t amp = rest.find('&');
      out.append(rest.substr(0, amp));
      if (amp == std::string_view::npos) break;
      size_t semi = rest.find(';', amp);
      if (semi == std::string_view::npos) Fail("unterminated entity");
      std::string_view entity = rest.substr(amp + 1, semi - amp - 1);
      if (entity == "lt") out.push_back('<');
      else if (entity == "gt") out.push_back('>');
      else if (entity == "amp") out.push_back('&');
      else if (entity == "quot") out.push_back('"');
      else if (entity == "apos") out.push_back('\'');
      else if (entity.size() > 1 && entity[0] == '#') AppendUtf8(out, CharacterReference(entity));
      else Fail("unknown entity &" + std::string(entity) + ";");
      rest.remove_prefix(semi + 1);
    }
  }
  void SkipText() { cdata_ = false; }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static std::string_view Trimmed(std::string_view v) {
    while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
    return v;
  }
  bool Starts(std::string_view prefix) const { return text_.substr(at_, prefix.size()) == prefix; }
  void Skip(std::string_view terminator, size_t from) {
    size_t end = text_.find(terminator, at_ + from);
    if (end == std::string_view::npos) Fail("unterminated markup");
    at_ = end + terminator.size();
  }
  uint32_t CharacterReference(std::string_view entity) const {
    bool hex = entity.size() > 2 && (entity[1] == 'x' || entity[1] == 'X');
    uint32_t code = 0;
    auto digits = entity.substr(hex ? 2 : 1);
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || code > 0x10FFFF)
      Fail("bad character reference &" + std::string(entity) + ";");
    return code;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw EWorkbookError("Cannot read the XML of part '" + std::string(part_) + "': " + what + " at offset " +
                         std::to_string(at_));
  }

  std::string_view text_;
  std::string_view part_;
  size_t at_ = 0;
  bool pending_close_ = false;
  bool cdata_ = false;
  std::string_view name_;
  std::string_view raw_text_;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
};

// Reads the text of a string item (<si> or <is>) whose opening was just
// read: its own <t>, or the <t> of each run; phonetic runs (<rPh>) are no
// part of the text.
std::string ReadStringItem(XmlScanner& xml) {
  std::string text;
  int depth = 1, phonetic = 0;
  bool in_t = false;
  while (depth > 0) {
    switch (xml.Next()) {
      case XmlScanner::Open:
        ++depth;
        if (xml.Name() == "rPh") ++phonetic;
        else if (xml.Name() == "t") in_t = true;
        break;
      case XmlScanner::Close:
        --depth;
        if (xml.Name() == "rPh") --phonetic;
        else if (xml.Name() == "t") in_t = false;
        break;
      case XmlScanner::Text:
        if (in_t && phonetic == 0) xml.AppendText(text);
        else xml.SkipText();
        break;
      case XmlScanner::End:
        throw EWorkbookError("Cannot read the XML of a string item: the part ends inside it");
    }
  }
  return DecodeEscapes(text);
}

std::vector<std::string> ReadSharedStrings(const TOoxmlPackage& package, const std::string& part) {
  std::vector<std::string> strings;
  if (part.empty() || !package.HasPart(part)) return strings;
  XmlScanner xml(package.Part(part), part);
  for (XmlScanner::Kind kind; (kind = xml.Next()) != XmlScanner::End;) {
    if (kind == XmlScanner::Text) xml.SkipText();
    else if (kind == XmlScanner::Open && xml.Name() == "si") strings.push_back(ReadStringItem(xml));
  }
  return strings;
}

// The workbook's format slot of each cell style (xf) index.
std::vector<uint32_t> ReadCellFormats(const TOoxmlPackage& package, const std::string& part,
                                      TXlsWorkbook& workbook) {
  std::vector<uint32_t> slots;
  if (part.empty() || !package.HasPart(part)) return slots;
  pugi::xml_document doc = ParsePart(package.Part(part), part);
  pugi::xml_node root = doc.document_element();
  std::unordered_map<int, std::string_view> custom;
  for (pugi::xml_node fmt : Child(root, "numFmts").children())
    if (Is(fmt, "numFmt")) custom[fmt.attribute("numFmtId").as_int()] = fmt.attribute("formatCode").value();
  // Many styles may name one format: its code is looked up once.
  std::unordered_map<int, uint32_t> slot_of_id;
  for (pugi::xml_node xf : Child(root, "cellXfs").children()) {
    if (!Is(xf, "xf")) continue;
    const int id = xf.attribute("numFmtId").as_int();
    auto [known, added] = slot_of_id.try_emplace(id, 0);
    if (added) {
      auto found = custom.find(id);
      const std::string code = found != custom.end() ? std::string(found->second) : BuiltinNumberFormat(id);
      known->second = code == "General" ? 0 : workbook.AddNumberFormat(code);
    }
    slots.push_back(known->second);
  }
  return slots;
}

// "BC12" -> column 55, row 12; false when it is no cell reference.
// Past the limits of a sheet (16,384 columns, 1,048,576 rows) a reference
// is refused before its number can grow further.
constexpr int kMostColumns = 16384, kMostRows = 1048576;

bool ParseReference(const char* ref, int& col, int& row) {
  int c = 0, r = 0;
  const char* p = ref;
  auto outside = [&] { throw EWorkbookError("The cell reference " + ValidUtf8(ref) + " is outside the sheet"); };
  for (; (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'); ++p)
    if ((c = c * 26 + ((*p | 0x20) - 'a' + 1)) > kMostColumns) outside();
  for (; *p >= '0' && *p <= '9'; ++p)
    if ((r = r * 10 + (*p - '0')) > kMostRows) outside();
  if (*p != '\0' || c == 0) return false;
  col = c;
  row = r;
  return true;
}

bool ParseDouble(std::string_view view, double& value) {
  while (!view.empty() && (view.front() == ' ' || view.front() == '+')) view.remove_prefix(1);
  while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
  auto result = std::from_chars(view.data(), view.data() + view.size(), value);
  return result.ec == std::errc() && result.ptr == view.data() + view.size() && !view.empty();
}

int ParseInt(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A cell as read: its place, type, style and the text of <v> or <is>.
struct RawCell {
  int row = 0, col = 0;
  std::string ref;
  std::string type;
  unsigned style = 0;
  bool has_value = false, has_inline = false;
  std::string value;
};

// What a workbook's cells read: its shared strings, its cells' number
// formats, and how much more text its cells may hold. A cell names a
// shared string with a few bytes and gets a copy of it: without a bound a
// workbook of kilobytes would take gigabytes.
struct TSheetInputs {
  const TXlsWorkbook* workbook = nullptr;  // whose formats make the texts of its formatted cells
  std::vector<std::string> strings;
  std::vector<uint32_t> formats;
  size_t text_budget = 0;
};

void StoreCell(RawCell& raw, const std::string& part, TSheetInputs& inputs, TXlsSheet& sheet) {
  const std::vector<std::string>& strings = inputs.strings;
  const std::vector<uint32_t>& formats = inputs.formats;
  TXlsCell cell;
  cell.format = raw.style < formats.size() ? formats[raw.style] : 0;
  const std::string& type = raw.type;
  if (type == "inlineStr") {
    if (!raw.has_inline) return;
    cell.kind = TXlsCellKind::Text;
    cell.text = std::move(raw.value);
  } else if (!raw.has_value) {
    return;  // formatted but empty
  } else if (type == "s") {
    // Only a whole number in range names a string: "x" or a number past
    // the integer range must not read string 0.
    size_t index = 0;
    std::string_view digits = raw.value;
    auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() ||
        index >= strings.size())
      throw EWorkbookError("Cell " + raw.ref + " of part '" + part + "' names shared string " + raw.value +
                           ", which does not exist");
    cell.kind = TXlsCellKind::Text;
    cell.text = strings[index];
  } else if (type == "str") {
    cell.kind = TXlsCellKind::Text;
    cell.text = DecodeEscapes(raw.value);
  } else if (type == "b") {
    cell.kind = TXlsCellKind::Boolean;
    cell.number = (raw.value == "1" || raw.value == "true") ? 1 : 0;
  } else if (type == "e") {
    cell.kind = TXlsCellKind::Error;
    cell.text = std::move(raw.value);
  } else if (type == "d") {
    if (auto serial = SqlTextToDateTime(raw.value)) {
      cell.kind = TXlsCellKind::Number;
      cell.number = *serial;
    } else {
      cell.kind = TXlsCellKind::Text;
      cell.text = std::move(raw.value);
    }
  } else {
    if (raw.value.empty()) return;
    cell.kind = TXlsCellKind::Number;
    if (!ParseDouble(raw.value, cell.number))
      throw EWorkbookError("Cell " + raw.ref + " of part '" + part + "' holds '" + raw.value +
                           "', which is not a number");
  }
  const size_t shown = inputs.workbook->ShownTextSize(cell);
  if (shown > inputs.text_budget)
    throw EWorkbookError("The cells of part '" + part + "' repeat more text than a workbook of its size can hold");
  inputs.text_budget -= shown;
  sheet.At(raw.row, raw.col) = std::move(cell);
}

void ReadSheet(const std::string& bytes, const std::string& part, TSheetInputs& inputs, TXlsSheet& sheet) {
  XmlScanner xml(bytes, part);
  int row_number = 0, col_number = 0;
  bool in_data = false, in_cell = false, in_value = false;
  RawCell raw;
  for (XmlScanner::Kind kind; (kind = xml.Next()) != XmlScanner::End;) {
    if (kind == XmlScanner::Text) {
      if (in_value) xml.AppendText(raw.value);
      else xml.SkipText();
      continue;
    }
    std::string_view name = xml.Name();
    if (kind == XmlScanner::Close) {
      if (name == "v" && in_value) in_value = false;
      else if (name == "c" && in_cell) {
        StoreCell(raw, part, inputs, sheet);
        in_cell = false;
      } else if (name == "sheetData") {
        in_data = false;
      }
      continue;
    }
    if (name == "sheetData") {
      in_data = true;
    } else if (!in_data) {
      continue;
    } else if (name == "row") {
      const int r = ParseInt(xml.Attribute("r"));
      if (r > kMostRows) throw EWorkbookError("Part '" + part + "' has a row outside the sheet (" + std::to_string(r) + ")");
      row_number = r > 0 ? r : row_number + 1;
      col_number = 0;
    } else if (name == "c") {
      raw = RawCell();
      raw.row = row_number;
      raw.col = col_number + 1;
      raw.ref = std::string(xml.Attribute("r"));
      if (!raw.ref.empty()) {
        int ref_row = 0;
        if (ParseReference(raw.ref.c_str(), raw.col, ref_row) && ref_row > 0) raw.row = ref_row;
      }
      col_number = raw.col;
      raw.type = std::string(xml.Attribute("t"));
      raw.style = static_cast<unsigned>(ParseInt(xml.Attribute("s")));
      in_cell = true;
    } else if (in_cell && name == "v") {
      raw.has_value = true;
      raw.value.clear();
      in_value = true;
    } else if (in_cell && name == "is") {
      raw.has_inline = true;
      raw.value = ReadStringItem(xml);
    }
  }
}

pugi::xml_attribute RelationshipId(const pugi::xml_node& sheet) {
  for (pugi::xml_attribute attribute = sheet.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    const char* name = attribute.name();
    if (std::strchr(name, ':') && std::strcmp(LocalName(name), "id") == 0) return attribute;
  }
  return {};
}

}  // namespace

TXlsWorkbook ReadXlsxWorkbook(std::string_view bytes, std::string_view name) {
  TOoxmlPackage package = TOoxmlPackage::FromBytes(bytes, "'" + std::string(name) + "'");
  std::string workbook_part = package.RelatedPart("", "officeDocument");
  if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
  if (!package.HasPart(workbook_part))
    throw EWorkbookError("'" + std::string(name) + "' is not a spreadsheet: it has no workbook part");

  TXlsWorkbook workbook;
  pugi::xml_document doc = ParsePart(package.Part(workbook_part), workbook_part);
  pugi::xml_node root = doc.document_element();
  std::string_view date1904 = Child(root, "workbookPr").attribute("date1904").value();
  workbook.SetDate1904(date1904 == "1" || date1904 == "true");

  std::unordered_map<std::string, TOoxmlRelationship> relationships;
  std::string shared_part, styles_part;
  for (TOoxmlRelationship& rel : package.Relationships(workbook_part)) {
    if (rel.TypeIs("sharedStrings")) shared_part = rel.target;
    if (rel.TypeIs("styles")) styles_part = rel.target;
    relationships.emplace(rel.id, std::move(rel));
  }
  TSheetInputs inputs;
  inputs.workbook = &workbook;
  inputs.strings = ReadSharedStrings(package, shared_part);
  inputs.formats = ReadCellFormats(package, styles_part, workbook);
  // As much text as the XLS reader lets a workbook's cells hold.
  inputs.text_budget = 32 * bytes.size() + (size_t{64} << 20);

  std::unordered_set<std::string> read_parts;
  for (pugi::xml_node sheet : Child(root, "sheets").children()) {
    if (!Is(sheet, "sheet")) continue;
    TXlsSheet& target = workbook.AddSheet(sheet.attribute("name").value());
    auto rel = relationships.find(RelationshipId(sheet).value());
    // Chart and dialog sheets count as sheets but hold no cells.
    if (rel != relationships.end() && rel->second.TypeIs("worksheet") && package.HasPart(rel->second.target)) {
      // A part is read once: sheets naming one part would multiply it.
      if (!read_parts.insert(rel->second.target).second)
        throw EWorkbookError("'" + std::string(name) + "' is damaged: the sheet '" + target.name +
                             "' names the worksheet part '" + rel->second.target + "' of another sheet");
      ReadSheet(package.Part(rel->second.target), rel->second.target, inputs, target);
    }
    target.Finish();
  }
  if (workbook.SheetCount() == 0)
    throw EWorkbookError("'" + std::string(name) + "' is not a spreadsheet: its workbook has no sheets");
  int active = Child(Child(root, "bookViews"), "workbookView").attribute("activeTab").as_int() + 1;
  workbook.SetInitialActiveSheet(active >= 1 && active <= workbook.SheetCount() ? active : 1);
  return workbook;
}

}  // namespace brulon
