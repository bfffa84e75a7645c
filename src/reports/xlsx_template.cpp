/*
 * Fills an XLSX template with dataset rows and returns the new workbook as bytes. Cells with
 * dataset tags are compiled into segments, and defined names wrapped in double underscores mark
 * bands of rows that repeat once per record, a detail band following its master's current record.
 * Rendering writes rows as text and notes in CopyMaps where each template row went; formulas,
 * merges and other references are rewritten from those maps afterwards. So the sheets must be
 * compiled first, then rendered, then finished. Unresolved tags show an error text in their cell,
 * while broken structure throws ETemplateError.
 */
#include "reports/xlsx_template.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include <pugixml.hpp>

#include "base/dataset.h"
#include "base/numbers.h"
#include "office/ooxml_package.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "base/value.h"
#include "reports/cell_references.h"

namespace brulon {
namespace {

constexpr int kMaxRows = 1048576;
// Must equal the comment node CompileSheet leaves in place of the rows. Comments of the template
// itself are dropped on parsing, since parse_default leaves out parse_comments, so the text occurs
// once in a sheet.
constexpr std::string_view kSheetDataMarker = "<!--brulon-sheet-data-->";
// Keeps the XML declaration, and keeps text of blanks alone when it is an element's sole content;
// otherwise a shared string of one space would turn empty.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;

// --- small helpers ----------------------------------------------------------

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    // Unsigned, because bytes of UTF-8 sequences are negative in a signed char and would be
    // dropped as control characters.
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) out += "&quot;"; else out += c;
        break;
      default:
        // Control characters are not allowed in XML 1.0; they are dropped.
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
}

void AppendNumber(std::string& out, double value) {
  char buffer[32];
  // to_chars writes the shortest digits that read back to the same double, with a point whatever
  // the locale: 0.1 gives 0.1.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

std::string NodeXml(const pugi::xml_node& node) {
  StringWriter writer;
  node.print(writer, "", pugi::format_raw);
  return writer.text;
}

std::string DocumentXml(const pugi::xml_document& doc) {
  StringWriter writer;
  doc.save(writer, "", pugi::format_raw);
  return writer.text;
}

void ParseXml(pugi::xml_document& doc, const std::string& bytes, std::string_view part) {
  pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), kParseOptions);
  if (!parsed) throw ETemplateError("Template part " + std::string(part) + ": " + parsed.description());
}

// The visible text of a shared string or inline string (runs joined, phonetic hints left out).
std::string StringItemText(const pugi::xml_node& item) {
  std::string text;
  for (pugi::xml_node child : item.children()) {
    std::string_view name = child.name();
    if (name == "t") text += child.text().get();
    else if (name == "r") text += child.child("t").text().get();
  }
  return text;
}

// "A1:B7" or "A1" into the rows; nullopt when it is not a cell range.
std::optional<std::pair<TCellRef, TCellRef>> ParseRange(std::string_view text) {
  // The corners come in the order written: B7:A1 stays reversed, and callers that need the top row
  // take the minimum.
  size_t colon = text.find(':');
  auto first = ParseCellRef(text.substr(0, colon));
  if (!first) return std::nullopt;
  if (colon == std::string_view::npos) return std::make_pair(*first, *first);
  auto last = ParseCellRef(text.substr(colon + 1));
  if (!last) return std::nullopt;
  return std::make_pair(*first, *last);
}

// Whole-row references "$5:$7" as well as cell ranges; the rows only.
std::optional<std::pair<int, int>> ParseRowSpan(std::string_view text) {
  if (auto range = ParseRange(text)) return std::make_pair(range->first.row, range->second.row);
  auto row_of = [](std::string_view part) -> int {
    if (!part.empty() && part[0] == '$') part.remove_prefix(1);
    int row = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), row);
    return ec == std::errc() && ptr == part.data() + part.size() ? row : 0;
  };
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  int first = row_of(text.substr(0, colon)), last = row_of(text.substr(colon + 1));
  if (first < 1 || last < 1) return std::nullopt;
  return std::make_pair(first, last);
}

// "'Sheet 1'!$A$5:$F$7" into sheet name and range text.
std::pair<std::string, std::string> SplitSheetRef(std::string_view text) {
  // The last exclamation mark separates, since a quoted sheet name may hold one itself. Doubled
  // quotes become one: 'It''s'!A1 gives It's and A1.
  size_t bang = text.rfind('!');
  if (bang == std::string_view::npos) return {std::string(), std::string(text)};
  std::string_view sheet = text.substr(0, bang);
  std::string name;
  if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
    sheet = sheet.substr(1, sheet.size() - 2);
    for (size_t i = 0; i < sheet.size(); ++i) {
      name += sheet[i];
      if (sheet[i] == '\'' && i + 1 < sheet.size() && sheet[i + 1] == '\'') ++i;
    }
  } else {
    name = sheet;
  }
  return {name, std::string(text.substr(bang + 1))};
}

// --- the tables -------------------------------------------------------------

struct TableState {
  const TTemplateTable* def = nullptr;
  bool open = false;
  int master = -1;
  std::vector<int> master_fields, detail_fields;
  std::vector<size_t> all_rows;
  // groups is filled on first use by Rows and not changed after that, so references to its lists
  // stay valid while bands render.
  bool grouped = false;
  std::unordered_map<std::string, std::vector<size_t>> groups;  // detail rows by link key
  // While a band of this table renders: its rows and the current one.
  const std::vector<size_t>* active = nullptr;
  size_t position = 0;
};

// Master and detail rows belong together when their keys are equal. Numbers of different kinds go
// through one format, so integer 5 matches float 5. The end mark after each field keeps the pairs
// "ab", "c" and "a", "bc" apart, and null has its own mark, so null links to null.
std::string LinkKey(const TDataset& data, size_t row, const std::vector<int>& fields) {
  std::string key;
  const TDataset::Row& values = data.RowAt(row);
  for (int field : fields) {
    const Value& v = values[static_cast<size_t>(field)];
    switch (v.Kind()) {
      case TValueKind::Null:
      case TValueKind::Empty: key += '\x02'; break;
      case TValueKind::Integer:
      case TValueKind::Float:
      case TValueKind::Currency:
      case TValueKind::Boolean:
      case TValueKind::DateTime: key += FormatGeneral(v.AsFloat()); break;
      default: key += LowerCase(v.AsText());  // the database compares texts without regard to case
    }
    key += '\x1f';
  }
  return key;
}

// --- the compiled template --------------------------------------------------

struct Segment {
  bool tag = false;
  std::string literal;  // text, or the error text of a tag that cannot be resolved
  int table = -1;
  int field = -1;  // -1 with a table: #RowCount
};

enum class CellKind { Plain, Tagged, Formula };

struct TemplateCell {
  int col = 0;
  std::string letters;
  CellKind kind = CellKind::Plain;
  std::string attrs;       // every attribute but r
  // For cells whose value is written anew: the template's type, say shared string, would make a
  // reader misread it.
  std::string attrs_no_t;  // every attribute but r and t
  std::string inner;       // children, for plain cells
  std::vector<Segment> segments;
  std::string formula;
};

struct TemplateRow {
  std::string attrs;  // every attribute but r
  std::vector<TemplateCell> cells;
};

// Where the template rows of one band copy (or of the whole sheet) went.
struct RowSpan {
  int first = 0;
  int last = -1;  // last < first: no output row (an empty band)
  bool set = false;
};

// Maps template rows to output rows for one copy of a band, or for the whole sheet at the root.
// Entry 0 stands for template row `first`. A row outside the copy is looked up in the enclosing
// copy, and so on to the root, so a formula in a band sees its own copy of the rows inside the
// band and the full spread of the bands outside it.
struct CopyMap {
  int first = 1;
  std::vector<RowSpan> rows;
  const CopyMap* parent = nullptr;
  int beyond_shift = 0;  // the sheet's map: how far rows past the template moved

  void Set(int row, int out_first, int out_last) {
    RowSpan& span = rows[static_cast<size_t>(row - first)];
    span = {out_first, out_last, true};
  }
  RowSpan Map(int row) const {
    const CopyMap* map = this;
    while (true) {
      if (row >= map->first && row < map->first + static_cast<int>(map->rows.size())) {
        const RowSpan& span = map->rows[static_cast<size_t>(row - map->first)];
        if (span.set) return span;
      }
      if (!map->parent) break;
      map = map->parent;
    }
    // The loop stops at the map without a parent, the root, and its shift applies: with a shift of
    // 4, row 12 gives 16.
    int moved = row + map->beyond_shift;
    return {moved, moved, true};
  }
};

struct Band {
  std::string name;
  int table = -1;
  int first = 0;
  int last = 0;
  std::vector<Band*> children;
  // Copies in output order. A nested band adds to this list under each copy of its parent, so it
  // holds those of the whole sheet.
  std::vector<const CopyMap*> copies;
};

struct DeferredFormula {
  // An index and not a pointer, because the pieces may move as their vector grows.
  size_t piece = 0;
  std::string formula;
  const CopyMap* map = nullptr;
};

struct Sheet {
  std::string name;
  std::string part;
  pugi::xml_document doc;
  std::map<int, TemplateRow> rows;
  int last_row = 0;
  std::vector<std::unique_ptr<Band>> bands;
  std::vector<Band*> top_bands;
  // A deque keeps the address of a map when more are added; bands, formulas and child maps hold
  // pointers to them.
  std::deque<CopyMap> maps;
  CopyMap* root = nullptr;
  int next_out = 1;
  std::vector<std::string> pieces;
  std::vector<DeferredFormula> formulas;
};

// Serves one Fill: the run changes the state of the tables, the sheets and the package.
class TemplateFiller {
 public:
  TemplateFiller(std::string_view template_bytes, const std::vector<TTemplateTable>& tables);
  std::string Fill();

 private:
  void PrepareTables(const std::vector<TTemplateTable>& tables);
  int FindTable(std::string_view name) const;
  const std::vector<size_t>& Rows(int table);
  std::optional<size_t> Current(int table);

  void ReadWorkbook();
  void ReadSharedStrings();
  void CompileSheet(Sheet& sheet);
  TemplateCell CompileCell(const pugi::xml_node& cell, int row, int col,
                           std::map<std::string, std::tuple<std::string, int, int>>& shared);
  std::vector<Segment> CompileTags(std::string_view text) const;
  void BuildBands(Sheet& sheet);

  void RenderSheet(Sheet& sheet);
  void RenderRegion(Sheet& sheet, int first, int last, const std::vector<Band*>& bands, CopyMap& map);
  void RenderBand(Sheet& sheet, Band& band, const CopyMap& parent);
  void EmitRow(Sheet& sheet, int row, CopyMap& map);
  void EmitTagged(std::string& out, const TemplateCell& cell, const std::string& ref);
  std::string SegmentText(const Segment& segment);

  Sheet* FindSheet(std::string_view name);
  std::optional<std::string> MapRef(const Sheet& sheet, const CopyMap& map, const TFormulaRef& ref);
  std::string RewriteFormula(const Sheet& sheet, const CopyMap& map, std::string_view formula);
  std::string MapSqref(const Sheet& sheet, std::string_view sqref);
  void FinishSheet(Sheet& sheet);
  void FinishMerges(Sheet& sheet, pugi::xml_node merges);
  void FinishWorkbook();

  TOoxmlPackage package_;
  std::string workbook_part_;
  pugi::xml_document workbook_;
  std::vector<std::string> shared_strings_;
  std::vector<TableState> tables_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
};

TemplateFiller::TemplateFiller(std::string_view template_bytes, const std::vector<TTemplateTable>& tables)
    : package_(TOoxmlPackage::FromBytes(template_bytes, "report template")) {
  PrepareTables(tables);
}

void TemplateFiller::PrepareTables(const std::vector<TTemplateTable>& tables) {
  tables_.resize(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    TableState& state = tables_[i];
    state.def = &tables[i];
    state.open = tables[i].data && tables[i].data->Active();
    if (state.open)
      for (size_t r = 0; r < tables[i].data->RecordCount(); ++r) state.all_rows.push_back(r);
  }
  // A second pass, since a master may stand later in the list than its detail.
  for (TableState& state : tables_) {
    const TTemplateTable& def = *state.def;
    if (def.master.empty()) continue;
    state.master = FindTable(def.master);
    if (state.master < 0) throw ETemplateError("Dataset " + def.name + ": unknown master dataset " + def.master);
    if (def.master_fields.size() != def.detail_fields.size() || def.master_fields.empty())
      throw ETemplateError("Dataset " + def.name + ": master and detail fields do not pair up");
    const TableState& master = tables_[static_cast<size_t>(state.master)];
    // Climbs from master to master until one has none. Coming back to this dataset is a circle;
    // the step count catches a circle higher up that does not pass through it.
    for (int up = state.master, steps = 0; up >= 0; up = FindTable(tables_[static_cast<size_t>(up)].def->master)) {
      if (tables_[static_cast<size_t>(up)].def == &def || ++steps > static_cast<int>(tables_.size()))
        throw ETemplateError("Dataset " + def.name + ": its master/detail links form a circle");
      if (tables_[static_cast<size_t>(up)].def->master.empty()) break;
    }
    if (!state.open || !master.open) continue;  // a closed side leaves the detail empty
    for (size_t f = 0; f < def.master_fields.size(); ++f) {
      int m = master.def->data->FieldIndex(def.master_fields[f]);
      int d = def.data->FieldIndex(def.detail_fields[f]);
      if (m < 0) throw ETemplateError("Dataset " + master.def->name + ": no field " + def.master_fields[f]);
      if (d < 0) throw ETemplateError("Dataset " + def.name + ": no field " + def.detail_fields[f]);
      state.master_fields.push_back(m);
      state.detail_fields.push_back(d);
    }
  }
}

int TemplateFiller::FindTable(std::string_view name) const {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (SameText(tables_[i].def->name, name)) return static_cast<int>(i);
  return -1;
}

// The rows this table shows at this moment: all of them without a master, else those whose key
// equals that of the master's current row. If the master stands on key 7, the detail gives the
// rows linked to 7, or none. For deeper chains the call climbs through Current, and it ends
// because PrepareTables refuses circles.
const std::vector<size_t>& TemplateFiller::Rows(int table) {
  static const std::vector<size_t> kNone;
  TableState& state = tables_[static_cast<size_t>(table)];
  if (!state.open) return kNone;
  if (state.master < 0) return state.all_rows;
  TableState& master = tables_[static_cast<size_t>(state.master)];
  if (!master.open) return kNone;
  // Grouped once, so that a master row costs one lookup instead of a walk over the detail rows.
  if (!state.grouped) {
    for (size_t row : state.all_rows)
      state.groups[LinkKey(*state.def->data, row, state.detail_fields)].push_back(row);
    state.grouped = true;
  }
  std::optional<size_t> master_row = Current(state.master);
  if (!master_row) return kNone;
  auto found = state.groups.find(LinkKey(*master.def->data, *master_row, state.master_fields));
  return found == state.groups.end() ? kNone : found->second;
}

// Inside a band this is the band's row; outside, the first row the table has, so a tag above or
// below the bands shows the first record. An empty active list is not indexed, as its band then
// renders no row.
std::optional<size_t> TemplateFiller::Current(int table) {
  TableState& state = tables_[static_cast<size_t>(table)];
  if (state.active) return (*state.active)[state.position];
  const std::vector<size_t>& rows = Rows(table);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

// --- reading the template ---------------------------------------------------

void TemplateFiller::ReadWorkbook() {
  workbook_part_ = package_.RelatedPart("", "officeDocument");
  if (workbook_part_.empty()) throw ETemplateError("The report template is not a workbook");
  ParseXml(workbook_, package_.Part(workbook_part_), workbook_part_);
  ReadSharedStrings();
  std::vector<TOoxmlRelationship> rels = package_.Relationships(workbook_part_);
  for (pugi::xml_node node : workbook_.child("workbook").child("sheets").children("sheet")) {
    std::string id = node.attribute("r:id").value();
    auto rel = std::find_if(rels.begin(), rels.end(), [&](const TOoxmlRelationship& r) { return r.id == id; });
    auto sheet = std::make_unique<Sheet>();
    sheet->name = node.attribute("name").value();
    // Chart sheets and missing parts are kept as they are.
    if (rel != rels.end() && rel->TypeIs("worksheet") && package_.HasPart(rel->target)) sheet->part = rel->target;
    // Sheets without a usable part go into the list too, because localSheetId of a defined name
    // counts positions in it.
    sheets_.push_back(std::move(sheet));
  }
}

void TemplateFiller::ReadSharedStrings() {
  std::string part = package_.RelatedPart(workbook_part_, "sharedStrings");
  // A workbook without texts may lack this part. Cells refer to its items by position, so an empty
  // item is stored as well.
  if (part.empty() || !package_.HasPart(part)) return;
  pugi::xml_document doc;
  ParseXml(doc, package_.Part(part), part);
  for (pugi::xml_node item : doc.child("sst").children("si")) shared_strings_.push_back(StringItemText(item));
}

// Splits a cell text into fixed pieces and tags: "Total: " followed by a tag for dataset1.Name and
// a full stop gives three segments. A tag that cannot be resolved becomes an error text in the
// cell, so one typing mistake does not stop the report. An opening mark without its end stays as
// text.
std::vector<Segment> TemplateFiller::CompileTags(std::string_view text) const {
  std::vector<Segment> segments;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("<#", pos);
    size_t close = open == std::string_view::npos ? open : text.find('>', open);
    if (close == std::string_view::npos) {
      segments.push_back({false, std::string(text.substr(pos)), -1, -1});
      break;
    }
    if (open > pos) segments.push_back({false, std::string(text.substr(pos, open - pos)), -1, -1});
    std::string_view tag = text.substr(open + 2, close - open - 2);
    pos = close + 1;
    size_t dot = tag.find('.');
    if (dot == std::string_view::npos) {
      segments.push_back({false, "#ERROR: unsupported tag <#" + std::string(tag) + ">", -1, -1});
      continue;
    }
    std::string_view table_name = Trim(tag.substr(0, dot));
    std::string_view field_name = Trim(tag.substr(dot + 1));
    int table = FindTable(table_name);
    if (table < 0) {
      segments.push_back({false, "#ERROR: unknown dataset " + std::string(table_name), -1, -1});
      continue;
    }
    const TableState& state = tables_[static_cast<size_t>(table)];
    // Asked before the open check, so the count of a closed dataset shows 0 and not an empty cell.
    if (SameText(field_name, "#RowCount")) {
      segments.push_back({true, {}, table, -1});
      continue;
    }
    if (!state.open) {  // a query that failed: its fields show empty
      segments.push_back({false, {}, -1, -1});
      continue;
    }
    int field = state.def->data->FieldIndex(field_name);
    if (field < 0) {
      segments.push_back(
          {false, "#ERROR: unknown field " + std::string(table_name) + "." + std::string(field_name), -1, -1});
      continue;
    }
    segments.push_back({true, {}, table, field});
  }
  return segments;
}

// Sorts the cell into one of three kinds. A formula wins over text; text counts as tagged when it
// holds a tag's opening mark; what is left is copied as it stands, including its index into the
// shared strings, which stay unchanged in the package.
TemplateCell TemplateFiller::CompileCell(const pugi::xml_node& node, int row, int col,
                                         std::map<std::string, std::tuple<std::string, int, int>>& shared) {
  TemplateCell cell;
  cell.col = col;
  cell.letters = ColumnLetters(col);
  std::string_view type = node.attribute("t").value();
  for (pugi::xml_attribute attr : node.attributes()) {
    std::string_view name = attr.name();
    if (name == "r") continue;
    std::string text = " " + std::string(name) + "=\"";
    AppendEscaped(text, attr.value(), true);
    text += '"';
    cell.attrs += text;
    if (name != "t") cell.attrs_no_t += text;
  }
  pugi::xml_node formula = node.child("f");
  if (formula) {
    std::string text = formula.text().get();
    std::string_view kind = formula.attribute("t").value();
    std::string si = formula.attribute("si").value();
    if (kind == "shared" && !si.empty()) {
      // Shared formulas become ordinary ones: band copies cannot share.
      if (!text.empty()) {
        // The first cell of a shared group carries the text, the followers just the group number.
        // With A2*2 stored at B2, a follower at B5 is 3 rows lower and gets A5*2.
        shared[si] = {text, row, col};
      } else if (auto master = shared.find(si); master != shared.end()) {
        auto& [master_text, master_row, master_col] = master->second;
        text = ShiftFormulaRefs(master_text, row - master_row, col - master_col);
      }
    }
    if (!text.empty()) {
      cell.kind = CellKind::Formula;
      cell.formula = std::move(text);
      return cell;
    }
  }
  std::optional<std::string> text;
  if (type == "s") {
    int index = node.child("v").text().as_int(-1);
    if (index >= 0 && static_cast<size_t>(index) < shared_strings_.size()) text = shared_strings_[static_cast<size_t>(index)];
  } else if (type == "inlineStr") {
    text = StringItemText(node.child("is"));
  }
  if (text && text->find("<#") != std::string::npos) {
    cell.kind = CellKind::Tagged;
    cell.segments = CompileTags(*text);
    return cell;
  }
  for (pugi::xml_node child : node.children()) cell.inner += NodeXml(child);
  return cell;
}

void TemplateFiller::CompileSheet(Sheet& sheet) {
  ParseXml(sheet.doc, package_.Part(sheet.part), sheet.part);
  pugi::xml_node data = sheet.doc.child("worksheet").child("sheetData");
  if (!data) throw ETemplateError("Template sheet " + sheet.name + " has no sheetData");
  std::map<std::string, std::tuple<std::string, int, int>> shared;
  int row_number = 0;
  for (pugi::xml_node row : data.children("row")) {
    // The row number is optional in the format; a row without one follows the row before it. Cells
    // below work the same way with columns.
    row_number = row.attribute("r") ? row.attribute("r").as_int() : row_number + 1;
    if (row_number < 1 || row_number > kMaxRows) throw ETemplateError("Template sheet " + sheet.name + ": bad row number");
    TemplateRow& compiled = sheet.rows[row_number];
    for (pugi::xml_attribute attr : row.attributes()) {
      if (std::string_view(attr.name()) == "r") continue;
      compiled.attrs += " " + std::string(attr.name()) + "=\"";
      AppendEscaped(compiled.attrs, attr.value(), true);
      compiled.attrs += '"';
    }
    int col = 0;
    for (pugi::xml_node cell : row.children("c")) {
      auto ref = ParseCellRef(cell.attribute("r").value());
      col = ref ? ref->col : col + 1;
      compiled.cells.push_back(CompileCell(cell, row_number, col, shared));
    }
    sheet.last_row = std::max(sheet.last_row, row_number);
  }
  while (data.first_child()) data.remove_child(data.first_child());
  // The rows now live in sheet.rows. The node marks where FinishSheet splices in the output text,
  // which spares a document tree for the output rows.
  data.append_child(pugi::node_comment).set_value("brulon-sheet-data");
}

// Collects the bands of this sheet from the defined names and nests them. The name __dataset1__ on
// rows 5 to 6 repeats these rows per record of dataset1; a name whose range gives no sheet is
// passed over.
void TemplateFiller::BuildBands(Sheet& sheet) {
  for (pugi::xml_node name : workbook_.child("workbook").child("definedNames").children("definedName")) {
    std::string_view text = name.attribute("name").value();
    if (text.size() <= 4 || !text.starts_with("__") || !text.ends_with("__")) continue;
    auto [sheet_name, range] = SplitSheetRef(name.text().get());
    if (!SameText(sheet_name, sheet.name)) continue;
    auto rows = ParseRowSpan(range);
    if (!rows) continue;
    auto band = std::make_unique<Band>();
    band->name = std::string(text.substr(2, text.size() - 4));
    band->table = FindTable(band->name);
    band->first = std::min(rows->first, rows->second);
    band->last = std::max(rows->first, rows->second);
    if (band->table < 0) continue;  // rows of an unknown dataset stay as they are
    // A band may reach below the last row with cells; its blank rows still have to be repeated.
    sheet.last_row = std::max(sheet.last_row, band->last);
    sheet.bands.push_back(std::move(band));
  }
  std::vector<Band*> order;
  for (auto& band : sheet.bands) order.push_back(band.get());
  // By first row, the longer band first on a tie, so 5 to 9 comes before 5 to 6 and can become its
  // parent.
  std::sort(order.begin(), order.end(), [](const Band* a, const Band* b) {
    return a->first != b->first ? a->first < b->first : a->last > b->last;
  });
  // Stack of the bands around the current position. With 2 to 10, 4 to 6 and 8 to 9, the second is
  // popped at row 8 and the third becomes a child of the first. 2 to 5 with 4 to 7 is refused:
  // neither holds the other, so they cannot be nested.
  std::vector<Band*> open;
  for (Band* band : order) {
    while (!open.empty() && open.back()->last < band->first) open.pop_back();
    if (!open.empty() && band->last > open.back()->last)
      throw ETemplateError("Bands __" + open.back()->name + "__ and __" + band->name + "__ overlap");
    (open.empty() ? sheet.top_bands : open.back()->children).push_back(band);
    open.push_back(band);
  }
}

// --- rendering --------------------------------------------------------------

void TemplateFiller::RenderSheet(Sheet& sheet) {
  sheet.pieces.emplace_back();
  sheet.pieces.back().reserve(1 << 16);
  CopyMap& root = sheet.maps.emplace_back();
  root.first = 1;
  root.rows.resize(static_cast<size_t>(sheet.last_row));
  sheet.root = &root;
  if (sheet.last_row > 0) RenderRegion(sheet, 1, sheet.last_row, sheet.top_bands, root);
  // next_out is one past the last output row. 10 template rows that gave 14 leave it at 15, and 15
  // - 11 = 4 is the shift for references below the template.
  root.beyond_shift = sheet.next_out - (sheet.last_row + 1);
}

// Walks the template rows from first to last once, handing over to RenderBand where a band starts.
// It relies on the bands being sorted and not overlapping, as BuildBands leaves them; a band whose
// first row the counter jumped over would not be drawn.
void TemplateFiller::RenderRegion(Sheet& sheet, int first, int last, const std::vector<Band*>& bands, CopyMap& map) {
  size_t next_band = 0;
  for (int row = first; row <= last;) {
    if (next_band < bands.size() && bands[next_band]->first == row) {
      Band& band = *bands[next_band++];
      int start = sheet.next_out;
      // Copies made under earlier parent copies stay out of the span computed for this one.
      size_t first_copy = band.copies.size();
      RenderBand(sheet, band, map);
      // Seen from outside the band, a row spans its first to its last copy.
      for (int r = band.first; r <= band.last; ++r) {
        // Stays like this for a band without records: last before first says that nothing is
        // there.
        RowSpan span{start, start - 1, true};
        for (size_t c = first_copy; c < band.copies.size(); ++c) {
          RowSpan copy = band.copies[c]->rows[static_cast<size_t>(r - band.first)];
          if (copy.last < copy.first) continue;
          if (span.last < span.first) span = copy;
          else span.last = std::max(span.last, copy.last);
        }
        // A one-row band at 5 with three records fills rows 5 to 7, so the map holds 5 to 7 for
        // row 5, and a total below over B5:B5 becomes B5:B7.
        map.Set(r, span.first, span.last);
      }
      row = band.last + 1;
      continue;
    }
    EmitRow(sheet, row, map);
    ++row;
  }
}

void TemplateFiller::RenderBand(Sheet& sheet, Band& band, const CopyMap& parent) {
  TableState& state = tables_[static_cast<size_t>(band.table)];
  // Taken before active is set: for a detail band this list depends on the master's row, which the
  // band around it has set.
  const std::vector<size_t>& rows = Rows(band.table);
  const std::vector<size_t>* saved_active = state.active;
  size_t saved_position = state.position;
  state.active = &rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    state.position = i;
    CopyMap& copy = sheet.maps.emplace_back();
    copy.first = band.first;
    copy.rows.resize(static_cast<size_t>(band.last - band.first + 1));
    copy.parent = &parent;
    band.copies.push_back(&copy);
    RenderRegion(sheet, band.first, band.last, band.children, copy);
  }
  // Restored for a band of the same table further out, and so that tags after the band show the
  // first record again.
  state.active = saved_active;
  state.position = saved_position;
}

void TemplateFiller::EmitRow(Sheet& sheet, int row, CopyMap& map) {
  // The number is used up even when the template has no such row, so blank rows keep their place
  // in the layout.
  int out_row = sheet.next_out++;
  if (out_row > kMaxRows) throw ETemplateError("The report has more rows than a sheet holds (1048576)");
  map.Set(row, out_row, out_row);
  auto found = sheet.rows.find(row);
  if (found == sheet.rows.end()) return;
  const TemplateRow& source = found->second;
  std::string row_text = std::to_string(out_row);
  std::string* out = &sheet.pieces.back();
  *out += "<row r=\"";
  *out += row_text;
  *out += '"';
  *out += source.attrs;
  *out += '>';
  for (const TemplateCell& cell : source.cells) {
    std::string ref = cell.letters + row_text;
    switch (cell.kind) {
      case CellKind::Plain:
        *out += "<c r=\"" + ref + '"';
        *out += cell.attrs;
        if (cell.inner.empty()) {
          *out += "/>";
        } else {
          *out += '>';
          *out += cell.inner;
          *out += "</c>";
        }
        break;
      case CellKind::Tagged:
        EmitTagged(*out, cell, ref);
        break;
      case CellKind::Formula:
        // The formula text waits until every row has its place.
        *out += "<c r=\"" + ref + '"';
        *out += cell.attrs_no_t;
        *out += "><f>";
        // The formula gets an empty piece of its own and the row goes on in the next one: with one
        // piece so far, the formula lands in piece 1 and the text in piece 2. `out` has to be set
        // again, because growing the vector may move the string it pointed to.
        sheet.formulas.push_back({sheet.pieces.size(), cell.formula, &map});
        sheet.pieces.emplace_back();
        sheet.pieces.emplace_back();
        out = &sheet.pieces.back();
        *out += "</f></c>";
        break;
    }
  }
  *out += "</row>";
}

std::string TemplateFiller::SegmentText(const Segment& segment) {
  if (!segment.tag) return segment.literal;
  if (segment.field < 0) return std::to_string(Rows(segment.table).size());
  std::optional<size_t> row = Current(segment.table);
  if (!row) return {};
  return tables_[static_cast<size_t>(segment.table)].def->data->RowAt(*row)[static_cast<size_t>(segment.field)].AsText();
}

void TemplateFiller::EmitTagged(std::string& out, const TemplateCell& cell, const std::string& ref) {
  out += "<c r=\"" + ref + '"';
  out += cell.attrs_no_t;
  // A cell that is nothing but one tag keeps the value's type, so numbers can be formatted and
  // summed. Tags mixed with text, and error texts, end as one string below.
  if (cell.segments.size() == 1 && cell.segments[0].tag) {
    const Segment& segment = cell.segments[0];
    if (segment.field < 0) {
      out += "><v>" + std::to_string(Rows(segment.table).size()) + "</v></c>";
      return;
    }
    std::optional<size_t> row = Current(segment.table);
    const TDataset& data = *tables_[static_cast<size_t>(segment.table)].def->data;
    const Value* value = row ? &data.RowAt(*row)[static_cast<size_t>(segment.field)] : nullptr;
    if (!value || value->IsNull() || value->IsEmpty()) {
      out += "/>";
      return;
    }
    switch (value->Kind()) {
      case TValueKind::Integer:
      case TValueKind::Float:
      case TValueKind::Currency:
      case TValueKind::DateTime:
        out += "><v>";
        // Dates go out as plain numbers; the cell's style from the template makes them look like
        // dates.
        AppendNumber(out, value->Kind() == TValueKind::DateTime ? value->AsDateTime() : value->AsFloat());
        out += "</v></c>";
        return;
      case TValueKind::Boolean:
        out += value->AsBoolean() ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
        return;
      default:
        // An inline string leaves the shared strings part untouched; the space attribute keeps
        // blanks at either end.
        out += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
        AppendEscaped(out, value->AsText(), false);
        out += "</t></is></c>";
        return;
    }
  }
  std::string text;
  for (const Segment& segment : cell.segments) text += SegmentText(segment);
  out += " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  AppendEscaped(out, text, false);
  out += "</t></is></c>";
}

// --- references after rendering --------------------------------------------

Sheet* TemplateFiller::FindSheet(std::string_view name) {
  for (auto& sheet : sheets_)
    if (SameText(sheet->name, name)) return sheet.get();
  return nullptr;
}

// Gives the new text of a reference, or nullopt when none of its rows is left. A single cell goes
// to the first copy of its row; a range reaches from the first copy of its top row to the last
// copy of its bottom row. Seen from outside a band of rows 5 and 6 with two records, B5:B6 becomes
// B5:B8.
std::optional<std::string> TemplateFiller::MapRef(const Sheet& sheet, const CopyMap& map, const TFormulaRef& ref) {
  const CopyMap* use = &map;
  if (!ref.sheet.empty() && !SameText(ref.sheet, sheet.name)) {
    // Rows on another sheet moved by that sheet's own root map, which exists because Fill renders
    // before it finishes. A sheet that is passed through has none, and the reference stays as
    // written.
    Sheet* other = FindSheet(ref.sheet);
    if (!other || !other->root) return ref.last ? CellRefText(ref.first) + ":" + CellRefText(*ref.last)
                                                : CellRefText(ref.first);
    use = other->root;
  }
  TCellRef first = ref.first;
  if (!ref.last) {
    RowSpan span = use->Map(first.row);
    if (span.last < span.first) return std::nullopt;
    first.row = span.first;
    return CellRefText(first);
  }
  TCellRef last = *ref.last;
  bool reversed = first.row > last.row;
  if (reversed) std::swap(first.row, last.row);
  int out_first = use->Map(first.row).first;
  int out_last = use->Map(last.row).last;
  // An empty band at row 5 gives 5 and 4 and ends here; a range over rows 4 to 6 around it still
  // keeps its outer rows.
  if (out_last < out_first) return std::nullopt;
  first.row = out_first;
  last.row = out_last;
  if (reversed) std::swap(first.row, last.row);
  return CellRefText(first) + ":" + CellRefText(last);
}

std::string TemplateFiller::RewriteFormula(const Sheet& sheet, const CopyMap& map, std::string_view formula) {
  return RewriteFormulaRefs(formula, [&](const TFormulaRef& ref) { return MapRef(sheet, map, ref); });
}

// Conditional formats, validations, links and filters belong to the sheet as a whole, so the root
// map serves. Items that are no cell range, or whose rows vanished, are left out.
std::string TemplateFiller::MapSqref(const Sheet& sheet, std::string_view sqref) {
  std::string out;
  size_t pos = 0;
  while (pos < sqref.size()) {
    size_t space = sqref.find(' ', pos);
    std::string_view item = sqref.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
    pos = space == std::string_view::npos ? sqref.size() : space + 1;
    auto range = ParseRange(item);
    if (!range) continue;
    TFormulaRef ref{{}, range->first, range->second};
    if (auto mapped = MapRef(sheet, *sheet.root, ref)) {
      if (!out.empty()) out += ' ';
      // A one-cell item stays one cell.
      out += range->first.row == range->second.row && range->first.col == range->second.col &&
                     item.find(':') == std::string_view::npos
                 ? mapped->substr(0, mapped->find(':'))
                 : *mapped;
    }
  }
  return out;
}

void TemplateFiller::FinishMerges(Sheet& sheet, pugi::xml_node merges) {
  std::vector<std::string> refs;
  for (pugi::xml_node merge : merges.children("mergeCell")) {
    auto range = ParseRange(merge.attribute("ref").value());
    if (!range) continue;
    int r1 = std::min(range->first.row, range->second.row), r2 = std::max(range->first.row, range->second.row);
    // The innermost band holding the whole merge repeats it once per copy.
    const Band* inner = nullptr;
    const std::vector<Band*>* level = &sheet.top_bands;
    for (bool descended = true; descended;) {
      descended = false;
      for (const Band* band : *level)
        if (band->first <= r1 && r2 <= band->last) {
          inner = band;
          level = &band->children;
          descended = true;
          break;
        }
    }
    std::vector<const CopyMap*> maps;
    // In a band of rows 5 and 6 with three copies, A5:B6 becomes A5:B6, A7:B8 and A9:B10. A band
    // without copies leaves no merge.
    if (inner) maps = inner->copies;
    else maps.push_back(sheet.root);
    for (const CopyMap* map : maps) {
      RowSpan a = map->Map(r1), b = map->Map(r2);
      if (b.last < a.first) continue;
      TCellRef first = range->first, last = range->second;
      first.row = a.first;
      last.row = b.last;
      first.col_absolute = first.row_absolute = last.col_absolute = last.row_absolute = false;
      refs.push_back(CellRefText(first) + ":" + CellRefText(last));
    }
  }
  while (merges.first_child()) merges.remove_child(merges.first_child());
  for (const std::string& ref : refs) merges.append_child("mergeCell").append_attribute("ref").set_value(ref.c_str());
  // The format wants at least one entry in this list, so an empty list is removed whole.
  if (refs.empty()) merges.parent().remove_child(merges);
  else merges.attribute("count") ? merges.attribute("count").set_value(refs.size())
                                 : merges.append_attribute("count").set_value(refs.size());
}

void TemplateFiller::FinishSheet(Sheet& sheet) {
  for (const DeferredFormula& deferred : sheet.formulas) {
    std::string& piece = sheet.pieces[deferred.piece];
    // By now the maps are complete, so references to rows below the formula, or on later sheets,
    // resolve.
    AppendEscaped(piece, RewriteFormula(sheet, *deferred.map, deferred.formula), false);
  }
  pugi::xml_node worksheet = sheet.doc.child("worksheet");
  if (pugi::xml_node merges = worksheet.child("mergeCells")) FinishMerges(sheet, merges);
  // The used range noted in the template no longer fits, and the element is optional.
  if (pugi::xml_node dimension = worksheet.child("dimension")) worksheet.remove_child(dimension);
  for (pugi::xml_node format : worksheet.children("conditionalFormatting"))
    format.attribute("sqref").set_value(MapSqref(sheet, format.attribute("sqref").value()).c_str());
  for (pugi::xml_node validation : worksheet.child("dataValidations").children("dataValidation"))
    validation.attribute("sqref").set_value(MapSqref(sheet, validation.attribute("sqref").value()).c_str());
  for (pugi::xml_node link : worksheet.child("hyperlinks").children("hyperlink"))
    link.attribute("ref").set_value(MapSqref(sheet, link.attribute("ref").value()).c_str());
  if (pugi::xml_attribute filter = worksheet.child("autoFilter").attribute("ref"))
    filter.set_value(MapSqref(sheet, filter.value()).c_str());

  std::string xml = DocumentXml(sheet.doc);
  size_t marker = xml.find(kSheetDataMarker);
  size_t total = 0;
  for (const std::string& piece : sheet.pieces) total += piece.size();
  std::string out;
  out.reserve(xml.size() + total);
  out.append(xml, 0, marker);
  for (const std::string& piece : sheet.pieces) out += piece;
  out.append(xml, marker + kSheetDataMarker.size());
  package_.SetPart(sheet.part, std::move(out));
  // Frees the text; the maps stay for sheets still to be finished and for FinishWorkbook.
  sheet.pieces.clear();
}

void TemplateFiller::FinishWorkbook() {
  pugi::xml_node workbook = workbook_.child("workbook");
  if (pugi::xml_node names = workbook.child("definedNames")) {
    // Removal waits until the loop is over, as removing the current node would break the
    // iteration.
    std::vector<pugi::xml_node> drop;
    for (pugi::xml_node name : names.children("definedName")) {
      std::string_view text = name.attribute("name").value();
      if (text.size() > 4 && text.starts_with("__") && text.ends_with("__")) {  // bands are template markup
        drop.push_back(name);
        continue;
      }
      const Sheet* local = nullptr;
      if (pugi::xml_attribute id = name.attribute("localSheetId"); id && id.as_uint() < sheets_.size())
        local = sheets_[id.as_uint()].get();
      std::string rewritten = RewriteFormulaRefs(name.text().get(), [&](const TFormulaRef& ref) -> std::optional<std::string> {
        // A reference without a sheet belongs to the sheet the name is local to; without such a
        // sheet it stays as written.
        const Sheet* target = ref.sheet.empty() ? local : FindSheet(ref.sheet);
        if (!target || !target->root) return ref.last ? CellRefText(ref.first) + ":" + CellRefText(*ref.last)
                                                       : CellRefText(ref.first);
        TFormulaRef own = ref;
        own.sheet.clear();
        return MapRef(*target, *target->root, own);
      });
      name.text().set(rewritten.c_str());
    }
    for (pugi::xml_node name : drop) names.remove_child(name);
    if (!names.first_child()) workbook.remove_child(names);
  }
  // Totals under the bands must be computed again when the workbook opens.
  pugi::xml_node calc = workbook.child("calcPr");
  if (!calc) {
    pugi::xml_node after;
    // The format fixes the order of these elements. The list runs from the nearest possible
    // predecessor backwards, so calcPr lands after the last of them that exists.
    for (const char* name : {"definedNames", "externalReferences", "functionGroups", "sheets"})
      if (!after) after = workbook.child(name);
    calc = after ? workbook.insert_child_after("calcPr", after) : workbook.append_child("calcPr");
  }
  (calc.attribute("fullCalcOnLoad") ? calc.attribute("fullCalcOnLoad") : calc.append_attribute("fullCalcOnLoad"))
      .set_value("1");
  package_.SetPart(workbook_part_, DocumentXml(workbook_));

  // The calculation chain names cells that moved; the application rebuilds it.
  std::string chain = package_.RelatedPart(workbook_part_, "calcChain");
  if (chain.empty()) return;
  // The part, its relationship and its content type entry go together; a leftover entry would name
  // a part that no longer exists.
  package_.RemovePart(chain);
  std::string rels_part = TOoxmlPackage::RelationshipsPartName(workbook_part_);
  pugi::xml_document rels;
  ParseXml(rels, package_.Part(rels_part), rels_part);
  pugi::xml_node root = rels.child("Relationships");
  for (pugi::xml_node rel = root.first_child(); rel;) {
    // Fetched before the node may be removed, since a removed node has no next one.
    pugi::xml_node next = rel.next_sibling();
    if (std::string_view(rel.attribute("Type").value()).ends_with("/calcChain")) root.remove_child(rel);
    rel = next;
  }
  package_.SetPart(rels_part, DocumentXml(rels));
  if (const std::string* types_bytes = package_.FindPart("[Content_Types].xml")) {
    pugi::xml_document types;
    ParseXml(types, *types_bytes, "[Content_Types].xml");
    pugi::xml_node types_root = types.child("Types");
    for (pugi::xml_node item = types_root.first_child(); item;) {
      pugi::xml_node next = item.next_sibling();
      if (SameText(item.attribute("PartName").value(), "/" + chain)) types_root.remove_child(item);
      item = next;
    }
    package_.SetPart("[Content_Types].xml", DocumentXml(types));
  }
}

// The loop that renders must finish for the whole workbook before the one that finishes sheets
// starts: a formula on the first sheet may point to the last, whose row map exists once it is
// rendered. FinishWorkbook comes last, because it removes the band names that BuildBands reads.
std::string TemplateFiller::Fill() {
  ReadWorkbook();
  for (auto& sheet : sheets_) {
    if (sheet->part.empty()) continue;
    CompileSheet(*sheet);
    BuildBands(*sheet);
  }
  for (auto& sheet : sheets_)
    if (!sheet->part.empty()) RenderSheet(*sheet);
  for (auto& sheet : sheets_)
    if (!sheet->part.empty()) FinishSheet(*sheet);
  FinishWorkbook();
  return package_.ToBytes();
}

}  // namespace

std::string FillXlsxTemplate(std::string_view template_bytes, const std::vector<TTemplateTable>& tables) {
  return TemplateFiller(template_bytes, tables).Fill();
}

}  // namespace brulon
