// INI archives attached to queue rows, unpacked into the in-box folders:
// archives built here, rows through both processes, and after every case a
// listing of the temporary and in-box trees.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfdi/ini/ini_files_intake.h"
#include "cfdi/ini/ps_ini_create.h"
#include "ini_documents_fixture.h"
#include "office/zip_helpers.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

// The attachment: an archive whose first entry is the INI archive.
std::string Wrapped(const std::vector<TZipEntry>& inner) {
  // other.ini sits beside the inner archive and appears in no expected listing, which shows that
  // only the first entry is unpacked.
  return WriteZipEntries({{"upload.zip", WriteZipEntries(inner)}, {"other.ini", "[Other]"}});
}

class IniFilesIntake : public IniDocumentsTest {
 protected:
  void SetUp() override {
    IniDocumentsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cfdi_.SetZRKUserSession(&session_);
    ps_.SetZRKUserSession(&session_);
  }
  void TearDown() override {
    // The limit is set through a free function and would outlast the test, so 512 MiB is put back
    // here even when a case stopped halfway.
    SetUnzipSizeLimit(512ull * 1024 * 1024);
    IniDocumentsTest::TearDown();
  }

  // A queue row with its attachment (none when `attachment` is null).
  void Row(const std::string& id, const std::string& type, const std::string& company, const std::string* attachment,
           int status = 10) {
    // 'kept' is a marker: the expected outcomes show it surviving a row that ends at 70 and
    // emptied on one that ends at 9. The attachment is filed under co1 whatever the row's company,
    // and is tied to the row by Link_Id.
    Sql("INSERT INTO process (Id, Process_Type, Status, Company, Long_Parameters_0) VALUES ('" + id + "', '" + type +
        "', " + std::to_string(status) + ", '" + company + "', 'kept')");
    if (attachment)
      Sql("INSERT INTO attachments (Id, Link_Id, Company, File) VALUES ('at" + id + "', '" + id + "', 'co1', 0x" +
          Hex(*attachment) + ")");
  }
  static std::string Hex(const std::string& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string hex;
    // Each byte gives its high digit, then its low one: 0x4B gives 4 and 11, hence "4B". The
    // unsigned char keeps bytes above 127 from becoming negative indexes.
    for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
    return hex;
  }
  std::string Outcome(const std::string& id) {
    // The status text is compared exactly, with its trailing space in "OK ". Without COALESCE a
    // NULL parameter would turn the whole CONCAT into NULL.
    return Scalar("SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info, '|', COALESCE(Long_Parameters_0, "
                  "'NULL')) FROM process WHERE Id = '" + id + "'");
  }
  // Every file under the temporary and in-box folders, relative to the test folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(temp_.Path()))
      if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), temp_.Path()).string());
    // Directory iteration has no defined order, so the list is sorted before it is compared with
    // the expected one.
    std::sort(files.begin(), files.end());
    return files;
  }
  // remove_all deletes a symbolic link itself, not what it points to, and does nothing when the
  // path is missing, so this also works before the first run and after the linked-folder cases.
  void RemoveFolders() {
    fs::remove_all(temp_.Path() / "temp");
    fs::remove_all(temp_.Path() / "inbox");
  }

  TprocessCFDIs_Inis cfdi_;
  TprocessPurchasesSalesIniCreate ps_;
};

TEST_F(IniFilesIntake, RowsEndWithTheirTextAndOnlyTheTargetGetsFiles) {
  const std::string kCfdi = "inbox/ent1/co1/CreateCFDI/";
  const std::string big(4000, 'x');
  struct Case {
    const char* name;
    std::vector<TZipEntry> inner;     // used when `attachment` is empty
    std::string attachment;           // the attachment as it stands, when not empty
    bool no_attachment = false;
    std::string company = "co1";
    std::vector<std::string> waiting;  // files already in the target folder
    uint64_t size_limit = 0;
    std::string outcome;               // Status|Last_Status_Info|Long_Parameters_0
    // This is the full listing of the test folder, so a leftover in the temporary folder fails the
    // case just as a missing delivery does.
    std::vector<std::string> files;    // afterwards, the waiting ones included
  };
  // Rows worth tracing: the long name loses its folder and is cut from 105 to 100 characters, 96
  // n's, one ñ and ".in", with ñ counted once although it takes two bytes; it still counts as an
  // INI entry because the uncut name ends in .IN1. In the cases that fail on a later entry, such
  // as docs/a.ini after a.ini and b.ini, the empty listing means that the earlier files are not
  // left behind. The empty outer archive is a lone end record of 22 bytes: a ZIP that opens but
  // has no first entry.
  const std::vector<Case> cases = {
      {"INI and IN1 entries, others ignored", {{"a.ini", "[A]"}, {"b.IN1", "[B]"}, {"notes.txt", "n"}}, "", false,
       "co1", {}, 0, "70|OK |kept", {kCfdi + "a.ini", kCfdi + "b.IN1"}},
      {"folders of the entry dropped", {{"docs/2024/a.INI", "[A]"}, {"docs/", ""}}, "", false, "co1", {}, 0,
       "70|OK |kept", {kCfdi + "a.INI"}},
      {"no INI entry", {{"notes.txt", "n"}}, "", false, "co1", {}, 0, "70|OK |kept", {}},
      {"names that would leave the folder", {{"../x.ini", "x"}, {"..\\y.ini", "y"}, {"/etc/z.ini", "z"}}, "",
       false, "co1", {}, 0, "70|OK |kept", {kCfdi + "x.ini", kCfdi + "y.ini", kCfdi + "z.ini"}},
      {"a long name cut to 100 characters", {{"lotes/" + std::string(96, 'n') + "ñ.ini.IN1", "[A]"}}, "", false,
       "co1", {}, 0, "70|OK |kept", {kCfdi + std::string(96, 'n') + "ñ.in"}},
      {"first entry is an INI", {}, WriteZipEntries({{"a.ini", "[A]"}}), false, "co1", {}, 0,
       "9|Error: No se puede abrir el archivo ZIP |", {}},
      {"empty outer archive", {}, std::string("PK\x05\x06", 4) + std::string(18, '\0'), false, "co1", {}, 0,
       "9|Error: No se puede abrir el archivo ZIP |", {}},
      {"attachment is no ZIP", {}, "plain text", false, "co1", {}, 0, "9|Archivo ZIP Inválido...|", {}},
      {"no attachment", {}, "", true, "co1", {}, 0, "9|Archivo ZIP Inválido...|", {}},
      {"an entry over the size limit", {{"a.ini", "[A]"}, {"b.ini", big}}, "", false, "co1", {}, 2000,
       "9|Error: Unpacking INI archive stopped: more than 2000 bytes uncompressed |", {}},
      {"one plain name twice", {{"a.ini", "[A]"}, {"b.ini", "[B]"}, {"docs/a.ini", "[A2]"}}, "", false, "co1", {},
       0, "9|Error: Ya existe el archivo a.ini |", {}},
      {"a name already waiting", {{"b.ini", "[B]"}, {"a.ini", "[A]"}}, "", false, "co1", {"a.ini"}, 0,
       "9|Error: Ya existe el archivo a.ini |", {kCfdi + "a.ini"}},
      // (libzip reads other control characters as signs of code page 437)
      {"a control character in a name", {{"b.ini", "[B]"}, {"a\n.ini", "[A]"}}, "", false, "co1", {}, 0,
       "9|Error: Nombre de archivo no válido en el ZIP: a?.ini |", {}},
      {"unknown company", {{"a.ini", "[A]"}}, "", false, "co9", {}, 0, "9|Error: No existe la compañía co9 |", {}},
      {"company id with a slash", {{"a.ini", "[A]"}}, "", false, "co/1", {}, 0,
       "9|Error: No existe la compañía co/1 |", {}},
  };
  // With this row the company does exist, so the refusal of co/1 cannot come from a missing
  // record. The loop clears only process and attachments, which leaves it in place.
  Sql("INSERT INTO legal_entities (Id, Company) VALUES ('co/1', 'co/1')");
  int next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_->Clear(TSchemaDatabase::Company, {"process", "attachments"});
    // Files from the previous case would otherwise trigger the "Ya existe" error, since many cases
    // deliver a.ini.
    RemoveFolders();
    for (const std::string& name : c.waiting) {
      fs::create_directories(InBox("CreateCFDI"));
      temp_.Write("inbox/ent1/co1/CreateCFDI/" + name, "old");
    }
    // Zero means that the case keeps the usual limit. The limit is restored right after the run so
    // that the next case does not inherit it.
    if (c.size_limit) SetUnzipSizeLimit(c.size_limit);
    std::string attachment = c.no_attachment ? "" : c.attachment.empty() ? Wrapped(c.inner) : c.attachment;
    std::string id = "p" + std::to_string(++next);
    // A null pointer leaves out the attachments row altogether, which is not the same as an
    // attachment with bad content, though both end with the same text.
    Row(id, "CFDICreate", c.company, c.no_attachment ? nullptr : &attachment);
    cfdi_.Execute_Bulk();
    SetUnzipSizeLimit(512ull * 1024 * 1024);
    EXPECT_EQ(Outcome(id), c.outcome);
    EXPECT_EQ(Files(), c.files);
    // A name clash must leave the waiting file as it was: "old" shows that it was neither
    // overwritten nor replaced.
    for (const std::string& name : c.waiting) EXPECT_EQ(ReadFile(InBox("CreateCFDI") / name), "old");
  }
}

TEST_F(IniFilesIntake, DeliveredFilesKeepTheirBytes) {
  // CRLF line ends and a non-ASCII letter would show any conversion of text or line ends on the
  // way to the folder.
  const std::string kIni = "[Comprobante]\r\nSerie=Ñ\r\n";
  std::string attachment = Wrapped({{"lotes/A1.IN1", kIni}, {"b2.ini", "[B]"}, {"notes.txt", "n"}});
  Row("p1", "PSCreate", "co1", &attachment);
  Row("p2", "PSCreate", "co1", &attachment, 9);  // ended before: left alone
  EXPECT_EQ(ps_.Execute_Bulk(), "");
  EXPECT_EQ(Outcome("p1"), "70|OK |kept");
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'p2'"), "9");
  EXPECT_EQ(ReadFile(InBox("CreatePurchasesSales") / "A1.IN1"), kIni);
  EXPECT_EQ(Files(), (std::vector<std::string>{"inbox/ent1/co1/CreatePurchasesSales/A1.IN1",
                                               "inbox/ent1/co1/CreatePurchasesSales/b2.ini"}));
}

// A level of the target that is a link (the folder itself or the company's
// folder above it) is refused: nothing lands where it points.
TEST_F(IniFilesIntake, ALinkedTargetFolderGetsNothing) {
  const fs::path elsewhere = temp_.Path() / "elsewhere";
  for (const std::string linked : {"inbox/ent1/co1/CreateCFDI", "inbox/ent1/co1"}) {
    SCOPED_TRACE(linked);
    scratch_->Clear(TSchemaDatabase::Company, {"process", "attachments"});
    RemoveFolders();
    // This folder lies outside the two that RemoveFolders deletes, so it is reset separately for
    // each round.
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere / "CreateCFDI");
    // Only the parent is created: making the link fails if something already exists under its
    // name.
    fs::create_directories((temp_.Path() / linked).parent_path());
    // A linked company folder points to elsewhere, a linked target folder to elsewhere/CreateCFDI.
    // Either way the path through the link ends in the same real folder, the one checked for
    // emptiness below.
    fs::create_directory_symlink(linked == "inbox/ent1/co1" ? elsewhere : elsewhere / "CreateCFDI",
                                 temp_.Path() / linked);
    std::string attachment = Wrapped({{"a.ini", "[A]"}});
    Row("p1", "CFDICreate", "co1", &attachment);
    // The refusal is reported in the row, not in the return value, which stays empty.
    EXPECT_EQ(cfdi_.Execute_Bulk(), "");
    const std::string outcome = Outcome("p1");
    // rfind with position 0 matches only at the start, so this is a prefix test. The next check
    // makes sure that the message does not give away the absolute path.
    EXPECT_EQ(outcome.rfind("9|Error: the folder ent1/co1", 0), 0u) << outcome;
    EXPECT_EQ(outcome.find(temp_.Path().string()), std::string::npos) << outcome;
    EXPECT_TRUE(fs::is_empty(elsewhere / "CreateCFDI"));
  }
}

// A row whose end is refused once takes its files back and waits: the next
// cycle delivers them once and ends the row as a clean run does.
TEST_F(IniFilesIntake, ARowIsDoneOnceWhenItsEndFails) {
  const std::string attachment = Wrapped({{"a.ini", "[A]"}, {"b.IN1", "[B]"}});
  // The preparation clears the folders too, so that files of an earlier run cannot make this one
  // fail on a name that already exists.
  TQueueCheck check{"two INI files", {"attachments"}, {}, [&] {
                      RemoveFolders();
                      Row("p1", "CFDICreate", "co1", &attachment);
                    },
                    [&] { cfdi_.Execute_Bulk(); }};
  // Delivered files live outside the database, so the check gets them as one string; Files() sorts
  // them, which keeps two equal states equal as text.
  check.outside = [&] {
    std::string listing;
    for (const std::string& file : Files()) listing += file + " ";
    return listing;
  };
  ExpectDoneOnce(*scratch_, check);
}

// The database goes away while the row's company is read: the row waits at
// 10 with no file delivered instead of ending at 9, and the next cycle
// delivers its files.
TEST_F(IniFilesIntake, ARowWaitsWhileTheDatabaseIsAway) {
  const std::string attachment = Wrapped({{"a.ini", "[A]"}});
  TAwayCheck check{"one INI file",
                   [&] {
                     RemoveFolders();
                     // Row uses the fixed ids p1 and atp1 here, so both tables are emptied before
                     // it inserts them again.
                     Sql("DELETE FROM process");
                     Sql("DELETE FROM attachments");
                     Row("p1", "CFDICreate", "co1", &attachment);
                   },
                   [&] { cfdi_.Execute_Bulk(); },
                   "legal_entities",
                   "",
                   "SELECT CONCAT(CAST(Status AS SIGNED), '|', COALESCE(Long_Parameters_0, 'NULL')) FROM process "
                   "WHERE Id = 'p1'",
                   "10|kept",
                   "70|kept"};
  // This is the session's own database object, the one the process under test was given through
  // SetZRKUserSession.
  check.gateway = &session_.ZRKDatabase();
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
  // Exactly one file in the whole test folder: delivered once, with nothing left in the temporary
  // folder.
  EXPECT_EQ(Files().size(), 1u);
}

// Calls the per-row methods directly, without Execute_Bulk. They return the error text itself, and
// for a bad attachment it is the same text that the bulk run leaves in Last_Status_Info.
TEST_F(IniFilesIntake, MissingRowIsNoRecsAndChangesNothing) {
  EXPECT_EQ(cfdi_.INIS_Insert("nope"), "Error: No recs");
  EXPECT_EQ(ps_.MovePSInboxIni("nope"), "Error: No recs");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM process"), "0");
  std::string attachment = "no zip";
  Row("p1", "CFDICreate", "co1", &attachment);
  EXPECT_EQ(cfdi_.INIS_Insert("p1"), "Archivo ZIP Inválido...");
}

}  // namespace
}  // namespace brulon::test
