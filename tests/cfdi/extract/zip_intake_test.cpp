// The ZIP intake of "CFDI_Ins" queue rows: archives built with libzip, the
// files that reach VerifyCFDI, the statuses and texts of the rows, and
// nothing left in or outside the work folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract_fixture.h"
#include "office/zip_helpers.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

class ZipIntake : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("INSERT INTO legal_entities (Id) VALUES ('co1')");
  }

  void Row(const std::string& id, const std::string& company = "co1", int status = 10) {
    ASSERT_EQ(session_.InsertRow("process", {{"Id", id}, {"Process_Type", "CFDI_Ins"}, {"Status", status},
                                             {"Company", company}, {"Long_Parameters_0", "before"}}),
              "OK");
  }
  void Attach(const std::string& row, const std::string& bytes) {
    ASSERT_EQ(session_.InsertRow("attachments", {{"Id", "a" + row}, {"Link_Id", row}, {"Company", "co1"},
                                                 {"File", Value::Blob(bytes)}}),
              "OK");
  }
  // The stored archive: the uploaded one as its only entry.
  static std::string Wrapped(const std::vector<TZipEntry>& uploaded) {
    return WriteZipEntries({{"upload.zip", WriteZipEntries(uploaded)}});
  }
  std::string State(const std::string& id) {
    return Scalar("SELECT CONCAT_WS('|', CAST(Status AS SIGNED), Last_Status_Info, COALESCE(Long_Parameters_0, "
                  "'NULL')) FROM process WHERE Id = '" + id + "'");
  }
  fs::path Verify() const { return temp_.Path() / "inbox" / "ent1" / "co1" / "VerifyCFDI"; }
  std::vector<std::string> Delivered() const {
    std::vector<std::string> names;
    if (!fs::exists(Verify())) return names;
    for (const auto& entry : fs::directory_iterator(Verify())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every file under the test's folders but VerifyCFDI.
  std::vector<std::string> Stray() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(temp_.Path()))
      if (entry.is_regular_file() && entry.path().parent_path() != Verify())
        files.push_back(fs::relative(entry.path(), temp_.Path()).string());
    return files;
  }
};

TEST_F(ZipIntake, XmlAndPdfEntriesReachVerifyCfdi) {
  Row("p1");
  Attach("p1", Wrapped({{"a/b/INV1.xml", "<xml/>"}, {"a/INV1.PDF", "%PDF"}, {"notes.txt", "n"}, {"a/", ""}}));
  process_.Execute_Bulk();
  EXPECT_EQ(State("p1"), "70|OK |before");
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"INV1.PDF", "INV1.xml"}));
  EXPECT_EQ(ReadFile(Verify() / "INV1.xml"), "<xml/>");
  EXPECT_TRUE(Stray().empty());
  process_.Execute_Bulk();  // nothing pending
  EXPECT_EQ(State("p1"), "70|OK |before");
}

TEST_F(ZipIntake, RowStatusesAndTexts) {
  const std::string long_name(120, 'n');
  struct Case {
    const char* id;
    std::string stored;  // empty: no attachment
    std::string state;
    std::string answer;
    std::vector<std::string> delivered;
  };
  const std::string invalid = std::string(TProcessCFDIs::kInvalidZip);
  const Case cases[] = {
      {"none", "", "9|" + invalid + " |", invalid, {}},
      {"notzip", "plain text", "9|" + invalid + " |", invalid, {}},
      {"innertext", WriteZipEntries({{"upload.zip", "not a zip"}}), "9|" + invalid + " |", invalid, {}},
      {"noxml", Wrapped({{"readme.txt", "r"}}), "70|OK |before", "", {}},
      {"twice", Wrapped({{"a/X.xml", "first"}, {"b/X.xml", "second"}}),
       "9|Archivos no entregados en VerifyCFDI: X.xml |", "", {"X.xml"}},
      {"long", Wrapped({{"dir/" + long_name + ".xml", "l"}, {"ok.xml", "o"}}),
       "9|Archivos no entregados en VerifyCFDI: " + long_name + ".xml |", "", {"ok.xml"}},
      {"up", Wrapped({{"../x.xml", "x"}, {"y.xml", "y"}}), "9|" + invalid + " ../x.xml |", invalid, {}},
      {"upback", Wrapped({{"..\\x.xml", "x"}}), "9|" + invalid + " ..\\x.xml |", invalid, {}},
      {"absolute", Wrapped({{"/etc/x.xml", "x"}}), "9|" + invalid + " /etc/x.xml |", invalid, {}},
  };
  for (const Case& c : cases) {
    Sql("DELETE FROM process; DELETE FROM attachments");
    fs::remove_all(Verify());
    Row(c.id);
    if (!c.stored.empty()) Attach(c.id, c.stored);
    EXPECT_EQ(process_.CFDI_Insert(c.id), c.answer) << c.id;
    EXPECT_EQ(State(c.id), c.state) << c.id;
    EXPECT_EQ(Delivered(), c.delivered) << c.id;
    EXPECT_TRUE(Stray().empty()) << c.id << ": " << (Stray().empty() ? "" : Stray().front());
  }
  EXPECT_EQ(ReadFile(Verify().parent_path().parent_path().parent_path() / "x.xml"), "");
  EXPECT_EQ(process_.CFDI_Insert("missing"), "Error: No recs");
}

TEST_F(ZipIntake, AFileAlreadyInVerifyCfdiIsNotReplaced) {
  fs::create_directories(Verify());
  {
    std::ofstream(Verify() / "INV1.xml") << "earlier";
  }
  Row("p1");
  Attach("p1", Wrapped({{"INV1.xml", "new"}, {"INV2.xml", "two"}}));
  process_.Execute_Bulk();
  EXPECT_EQ(State("p1"), "9|Archivos no entregados en VerifyCFDI: INV1.xml |");
  EXPECT_EQ(ReadFile(Verify() / "INV1.xml"), "earlier");
  EXPECT_EQ(ReadFile(Verify() / "INV2.xml"), "two");
}

// Archives and folders made to harm: the row ends with its reason, nothing
// is written where a link points, no entry of a refused row stays behind
// and no text names a folder of the server.
TEST_F(ZipIntake, HostileArchivesAndFolders) {
  const fs::path elsewhere = temp_.Path() / "elsewhere";
  const std::string name_too_long(300, 'n');
  std::vector<TZipEntry> many;
  for (int i = 0; i < 20001; ++i) many.push_back({std::to_string(i) + ".txt", ""});
  struct Case {
    const char* id;
    std::string stored;
    std::string verify_cfdi;  // "link": a link to elsewhere; "file": a file in its place
    std::string state_prefix;
  };
  const Case cases[] = {
      {"linked", Wrapped({{"INV1.xml", "x"}}), "link", "9|Error: "},
      {"file", Wrapped({{"INV1.xml", "x"}}), "file", "9|Error: "},
      {"longname", Wrapped({{"A.xml", "a"}, {"B.pdf", "b"}, {name_too_long + ".xml", "l"}}), "",
       "9|Error: no se pudo entregar en VerifyCFDI: "},
      {"toomany", Wrapped(many), "",
       "9|Error: el archivo ZIP tiene demasiadas entradas: 20001 (límite 20000) |"},
  };
  for (const Case& c : cases) {
    Sql("DELETE FROM process; DELETE FROM attachments");
    fs::remove_all(temp_.Path() / "inbox");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(Verify().parent_path());
    if (c.verify_cfdi == "link") fs::create_directory_symlink(elsewhere, Verify());
    if (c.verify_cfdi == "file") std::ofstream(Verify()) << "not a folder";
    Row(c.id);
    Attach(c.id, c.stored);
    process_.Execute_Bulk();
    const std::string state = State(c.id);
    EXPECT_EQ(state.rfind(c.state_prefix, 0), 0u) << c.id << ": " << state;
    EXPECT_EQ(state.find(temp_.Path().string()), std::string::npos) << c.id << ": " << state;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.id;
    if (c.verify_cfdi.empty()) {
      EXPECT_TRUE(Delivered().empty()) << c.id;
    }
    if (c.verify_cfdi != "file") {
      EXPECT_TRUE(Stray().empty()) << c.id << ": " << (Stray().empty() ? "" : Stray().front());
    }
  }
}

// The intake is linear in the entries: 60,000 of them (a 366 KB upload)
// take seconds, not minutes; the limit is a setting of server.ini.
TEST_F(ZipIntake, SixtyThousandEntriesTakeSeconds) {
  fs::create_directories(temp_.Path() / "config");
  std::ofstream(temp_.Path() / "config" / "server.ini") << "[BrulonBackEnd]\nCFDI_Ins_MaxEntries=70000\n";
  controller_.SetConfigDirectory((temp_.Path() / "config").string() + "/");
  std::vector<TZipEntry> entries;
  for (int i = 0; i < 60000; ++i) entries.push_back({"d/" + std::to_string(i) + ".xml", ""});
  Row("p1");
  Attach("p1", Wrapped(entries));
  const auto start = std::chrono::steady_clock::now();
  process_.Execute_Bulk();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(State("p1"), "70|OK |before");
  EXPECT_LT(seconds, 30.0);
  EXPECT_EQ(Delivered().size(), 60000u);
}

TEST_F(ZipIntake, ACompanyThatIsNoFolderNameIsRefused) {
  Row("p1", "../co1");
  Attach("p1", Wrapped({{"INV1.xml", "x"}}));
  process_.Execute_Bulk();
  EXPECT_EQ(State("p1"), "9|Error: la empresa del registro no es válida: ../co1 |");
  EXPECT_TRUE(Stray().empty());
  EXPECT_TRUE(Delivered().empty());
}

// The database goes away while a row's company is read: the row waits
// instead of ending at 9, and the next cycle delivers its files.
TEST_F(ZipIntake, ARowWaitsWhileTheDatabaseIsAway) {
  TAwayCheck check{"CFDI_Ins",
                   [&] {
                     Sql("DELETE FROM process");
                     Sql("DELETE FROM attachments");
                     fs::remove_all(Verify());
                     Row("p1");
                     Attach("p1", Wrapped({{"INV1.xml", "<xml/>"}}));
                   },
                   [&] { process_.Execute_Bulk(); },
                   "legal_entities",
                   "",
                   "SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'p1'",
                   "10",
                   "70"};
  check.gateway = &session_.ZRKDatabase();
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
  EXPECT_EQ(Delivered(), std::vector<std::string>{"INV1.xml"});
}

// A row whose end is refused takes its files back and waits; the next cycle
// delivers them once. A row of a broken archive ends alone.
TEST_F(ZipIntake, ARowIsDoneOnceAndABrokenOneEndsAlone) {
  TQueueCheck check{"CFDI_Ins", {"attachments"}, {},
                    [&] {
                      fs::remove_all(Verify());
                      Row("p1");
                      Attach("p1", Wrapped({{"INV1.xml", "<xml/>"}, {"INV1.pdf", "%PDF"}}));
                    },
                    [&] { process_.Execute_Bulk(); }};
  check.outside = [&] {
    std::string names;
    for (const std::string& name : Delivered()) names += name + " ";
    return names;
  };
  ExpectDoneOnce(*scratch_, check);

  Sql("DELETE FROM process");
  Sql("DELETE FROM attachments");
  fs::remove_all(Verify());
  ExpectBadRowEndsAlone(*scratch_, {"broken archive",
                                    [&] {
                                      Row("bad");
                                      Attach("bad", "plain text");
                                      Row("good");
                                      Attach("good", Wrapped({{"INV2.xml", "<xml/>"}}));
                                    },
                                    [&] { process_.Execute_Bulk(); },
                                    {{"SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'bad'", "9"},
                                     {"SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'good'", "70"}}});
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"INV2.xml"}));
}

}  // namespace
}  // namespace brulon::test
