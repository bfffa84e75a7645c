// The fixed-column layouts (DAT, EXT2) counted in characters, end to end:
// texts with "Ñ", "é", a four-byte character, an invalid byte, a field at
// its limit and one character over go through the action queue, and a
// Windows-1252 file also through the upload, into drafts read back from the
// database; a file whose concepts cannot be read ends at 9.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/character_cuts.h"
#include "base/strings.h"
#include "cfdi/inbox/inbox_upload.h"
#include "drafts_support.h"
#include "inbox_queue_fixture.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

const std::string kE = "\xC3\xA9";                  // é
const std::string kEnye = "\xC3\x91";               // Ñ
const std::string kClef = "\xF0\x9D\x84\x9E";       // a four-byte character
const std::string kReplacement = "\xEF\xBF\xBD";    // what a stray byte becomes

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A field of a fixed-column line: its 1-based first column and width; a
// right-aligned field ends at its last column.
struct TField {
  size_t column, width;
  std::string value;
  bool right = false;
};

// The line counted in characters, as a writer of such files writes it.
std::string FixedLine(size_t width, const std::vector<TField>& fields) {
  std::vector<std::string> cells(width, " ");
  for (const TField& f : fields) {
    const size_t count = CharacterCount(f.value);
    const size_t first = f.column - 1 + (f.right && count < f.width ? f.width - count : 0);
    for (size_t i = 0; i < count && first + i < width; ++i) cells[first + i] = MiddleCharacters(f.value, i, 1);
  }
  std::string line;
  for (const std::string& cell : cells) line += cell;
  return line;
}

// A text edge: what a file's description field holds, what the draft's
// concept must carry, and whether Windows-1252 can write it.
struct TEdge {
  std::string name, description, expected;
  bool ansi = true;
};

const std::vector<TEdge>& DescriptionEdges() {
  static const std::vector<TEdge> edges = {
      {"ASCII", "Tornillo", "Tornillo"},
      {"accent before the numbers", "Tornill\xC3\xB3", "Tornill\xC3\xB3"},
      {"five Ñ", Repeat(kEnye, 5) + " PI" + kEnye + "A", Repeat(kEnye, 5) + " PI" + kEnye + "A"},
      {"four-byte character", "Llave " + kClef + " fina", "Llave " + kClef + " fina", false},
      {"invalid byte", "Tuerca \xFF" "x", "Tuerca " + kReplacement + "x", false},
      {"exactly 60", Repeat(kE, 59) + "z", Repeat(kE, 59) + "z"},
      {"61 characters", Repeat(kE, 61), Repeat(kE, 60)},
  };
  return edges;
}

// The demo DAT invoice with one detail line per edge: item code at 28,
// description at 53 (60 characters; the 61st character reaches column 113,
// which no field reads), right-aligned quantity at 114, unit price at 182
// and amount at 333.
std::string DatInvoice(const std::vector<TEdge>& edges) {
  std::ifstream file(std::string(BRULON_SOURCE_DIR) + "/db/demo/invoice_dat.dat", std::ios::binary);
  std::stringstream demo;
  demo << file.rdbuf();
  const std::string source = demo.str();
  std::vector<std::string_view> lines = SplitLines(source);
  std::vector<std::string> out(lines.begin(), lines.end());
  std::vector<std::string> details;
  for (size_t n = 0; n < edges.size(); ++n)
    details.push_back(FixedLine(680, {{28, 16, "P-" + std::to_string(n + 1)},
                                      {53, 61, edges[n].description},
                                      {114, 16, "2", true},
                                      {165, 16, "Pieza"},
                                      {182, 16, "617.28", true},
                                      {333, 16, "1234.56", true}}));
  // Lines 91 to 93 (from 0) are the demo's detail block, 94 its end marker.
  out.erase(out.begin() + 91, out.begin() + 94);
  out.insert(out.begin() + 91, details.begin(), details.end());
  std::string text;
  for (const std::string& line : out) text += line + "\r\n";
  return text;
}

const std::string kExt2Map =
    "[EXT2]\r\n##(InicioDetalle)##\r\nNoIdentificacion=1,101\r\nDescripcion=102,161\r\nCantidad=163,172\r\n"
    "ValorUnitario=173,187\r\nImporte=188,202\r\nUnidad=203,212\r\n";

// Description at 102 (60 characters; the 61st reaches column 162, which no
// field reads), right-aligned numbers after it.
std::string Ext2Concept(const std::string& code, const std::string& description,
                        const std::string& quantity = "2") {
  return "D=" + FixedLine(212, {{1, 101, code},
                                {102, 61, description},
                                {163, 10, quantity, true},
                                {173, 15, "617.28", true},
                                {188, 15, "1234.56", true},
                                {203, 10, "Pieza"}});
}

std::string Ext2Invoice(const std::vector<std::string>& concepts) {
  std::string text = "#InicioComprobante\r\n:folio=7\r\n:serie=E\r\n:fecha=2026-12-15T09:00:00\r\n"
                     ":SubTotal=1234.56\r\n:Total=1432.09\r\n:TipodeComprobante=ingreso\r\n"
                     "#Emisor\r\n:Rfc=AAA010101AAA\r\n#InicioDetalle\r\ncolumnas\r\n";
  for (const std::string& concept_line : concepts) text += concept_line + "\r\n";
  return text + "#FinDetalle\r\n";
}

const std::string kSatKeys =
    "[processInBox_SendToEInvoice]\r\nLugarExpedicion=64000\r\nFormaPago=03\r\nMetodoPago=PUE\r\n"
    "RegimenFiscal=601\r\nUsoCFDI=G03\r\nClaveProdServ=01010101\r\nClaveUnidad=H87\r\n";

class FixedColumns : public InboxQueueTest {
 protected:
  void SetUp() override {
    InboxQueueTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Parameters(kSatKeys + kExt2Map);
  }
  std::string DraftText(const std::string& unique_id) {
    return Scalar("SELECT Source_Text FROM electronic_invoice WHERE Unique_Id = '" + unique_id + "'");
  }
  // Every edge's concept of a draft: description whole or cut on a
  // character, and the numbers after it exact.
  void ExpectConcepts(const std::string& unique_id, const std::vector<TEdge>& edges) {
    const std::string ini = DraftText(unique_id);
    for (size_t n = 0; n < edges.size(); ++n) {
      const std::string section = "Concepto" + std::to_string(n + 1);
      EXPECT_EQ(IniValue(ini, section, "Descripcion"), edges[n].expected) << unique_id << " " << edges[n].name;
      EXPECT_EQ(IniValue(ini, section, "Cantidad"), "2") << unique_id << " " << edges[n].name;
      EXPECT_EQ(IniValue(ini, section, "ValorUnitario"), "617.28") << unique_id << " " << edges[n].name;
      EXPECT_EQ(IniValue(ini, section, "Importe"), "1234.56") << unique_id << " " << edges[n].name;
      EXPECT_EQ(IniValue(ini, section, "Unidad"), "Pieza") << unique_id << " " << edges[n].name;
    }
    EXPECT_FALSE(IniHasKey(ini, "Concepto" + std::to_string(edges.size() + 1), "Cantidad")) << ini;
  }
};

TEST_F(FixedColumns, DatAndExt2FieldsLandWholeInTheDraft) {
  const std::vector<TEdge>& edges = DescriptionEdges();
  InboxRow("dat", "CFDCreate", "Dat", DatInvoice(edges));
  std::vector<std::string> concepts;
  for (const TEdge& edge : edges) concepts.push_back(Ext2Concept("C", edge.description));
  InboxRow("ext2", "CFDCreate", "Ext2", Ext2Invoice(concepts));
  process_.Execute_Bulk();
  EXPECT_EQ(Row("dat", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");
  EXPECT_EQ(Row("ext2", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");
  ExpectConcepts("DAT501", edges);
  ExpectConcepts("E7", edges);
}

// NoIdentificacion is cut to its first 100 characters, never inside one.
TEST_F(FixedColumns, ItemCodesAreCutToOneHundredCharacters) {
  struct Case {
    std::string code, kept;
  } cases[] = {
      {std::string(99, 'A') + kE, std::string(99, 'A') + kE},
      {std::string(100, 'A') + kE, std::string(100, 'A')},
      {std::string(99, 'A') + kE + kE, std::string(99, 'A') + kE},
      {std::string(98, 'A') + kClef + kEnye + "B", std::string(98, 'A') + kClef + kEnye},
  };
  std::vector<std::string> concepts;
  for (const Case& c : cases) concepts.push_back(Ext2Concept(c.code, "Tornillo"));
  InboxRow("ext2", "CFDCreate", "Ext2", Ext2Invoice(concepts));
  process_.Execute_Bulk();
  ASSERT_EQ(Row("ext2", "CONCAT_WS('|', Status, Last_Status)"), "70|OK");
  const std::string ini = DraftText("E7");
  for (size_t n = 0; n < std::size(cases); ++n)
    EXPECT_EQ(IniValue(ini, "Concepto" + std::to_string(n + 1), "NoIdentificacion"), cases[n].kept) << n + 1;
}

// A file written in Windows-1252, accented text before right-aligned
// numbers, through the upload (which reads it as Windows-1252) and the queue.
TEST_F(FixedColumns, Windows1252FilesThroughTheUploadAndTheQueue) {
  std::vector<TEdge> edges;
  for (const TEdge& edge : DescriptionEdges())
    if (edge.ansi) edges.push_back(edge);
  std::vector<std::string> concepts;
  for (const TEdge& edge : edges) concepts.push_back(Ext2Concept("C", edge.description));
  controller_.SetInBoxDirectory((temp_.Path() / "inbox").string() + "/");
  const fs::path folder = temp_.Path() / "inbox" / "ent1" / "co1" / "CreateCFDI";
  fs::create_directories(folder);
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"factura.dat", DatInvoice(edges)},
                                   {"factura.ex2", Ext2Invoice(concepts)}}) {
    const std::string ansi = Utf8ToAnsi(text);
    ASSERT_EQ(AnsiToUtf8(ansi), text) << name;  // every character has its byte
    std::ofstream(folder / name, std::ios::binary) << ansi;
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::seconds(10));
  }
  TprocessInBox_UploadFiles upload;
  upload.SetZRKUserSession(&session_);
  upload.Execute_Bulk();
  ASSERT_EQ(Count("files_inbox"), "2");
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', File_Layout, Status, Last_Status) ORDER BY File_Layout) "
                   "FROM files_inbox"),
            "Dat|70|OK,Ext2|70|OK");
  ExpectConcepts("DAT501", edges);
  ExpectConcepts("E7", edges);
}

// Concepts that cannot be read end the row at 9 with the reason, and no
// draft is made: never one with fewer concepts, or none, that goes on to
// stamping.
TEST_F(FixedColumns, UnreadableConceptsEndTheRowAtNine) {
  const std::string dat = DatInvoice({DescriptionEdges()[0]});
  std::vector<std::string_view> lines = SplitLines(dat);
  std::string no_quantity, wrong_price;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line(lines[n]);
    if (n == 91) {
      no_quantity += FixedLine(680, {{28, 16, "P-1"}, {53, 60, "Tornillo"}, {182, 16, "617.28", true}}) + "\r\n";
      wrong_price += FixedLine(680, {{28, 16, "P-1"}, {53, 60, "Tornillo"}, {114, 16, "2", true},
                                     {182, 16, "617,28.0", true}}) + "\r\n";
      continue;
    }
    no_quantity += line + "\r\n";
    wrong_price += line + "\r\n";
  }
  std::string no_concepts;
  for (size_t n = 0; n < lines.size(); ++n)
    if (n != 91) no_concepts += std::string(lines[n]) + "\r\n";
  // A blank line between two detail lines.
  std::string gap;
  const std::string two = DatInvoice({DescriptionEdges()[0], DescriptionEdges()[0]});
  const std::vector<std::string_view> two_lines = SplitLines(two);
  for (size_t n = 0; n < two_lines.size(); ++n) {
    gap += std::string(two_lines[n]) + "\r\n";
    if (n == 91) gap += "\r\n";
  }
  struct Case {
    std::string id, layout, text, reason;
  } cases[] = {
      {"gap", "Dat", gap, "Error: concept 3 of the file comes after an empty detail line and would be left out"},
      {"q", "Dat", no_quantity, "Error: concept 1 of the file: quantity (Cantidad) '' is not a number"},
      {"p", "Dat", wrong_price, "Error: concept 1 of the file: unit price (ValorUnitario) '617,28.0' is not a number"},
      {"none", "Dat", no_concepts, "Error: the file has no concept that can be read"},
      {"x", "Ext2", Ext2Invoice({Ext2Concept("C", "Tornillo"), Ext2Concept("C", "Tornillo", "dos")}),
       "Error: concept 2 of the file: quantity (Cantidad) 'dos' is not a number"},
  };
  for (const Case& c : cases) InboxRow(c.id, "CFDCreate", c.layout, c.text);
  process_.Execute_Bulk();
  for (const Case& c : cases) EXPECT_EQ(Row(c.id, "CONCAT_WS('|', Status, Last_Status)"), "9|" + c.reason) << c.id;
  EXPECT_EQ(Count("electronic_invoice"), "0");
}

}  // namespace
}  // namespace brulon::test
