// The in-box upload on the real server, one in-box tree per test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "cfdi/inbox/inbox_upload.h"
#include "inbox_fixture.h"
#include "support/service_log_capture.h"

namespace brulon::test {
namespace {

namespace fs = std::filesystem;

class InboxUploadTest : public InboxTest {
 protected:
  void Upload() {
    TprocessInBox_UploadFiles process;
    process.SetZRKUserSession(&session_);
    process.Execute_Bulk();
  }
  // "Action|File_Layout|File_Extension|Status|File_Compression" of the row of a name, or "none".
  std::string RowOf(const std::string& name, const std::string& company = "co1") {
    return Scalar("SELECT CONCAT_WS('|', Action, File_Layout, IFNULL(File_Extension, ''), Status, "
                  "IFNULL(File_Compression, ''), Source) FROM files_inbox WHERE File_Name = '" + name +
                  "' AND Company = '" + company + "'");
  }
};

TEST_F(InboxUploadTest, FolderTableRoutesEveryFileOnce) {
  const std::string xml = "<?xml version=\"1.0\"?><cfdi:Comprobante Version=\"4.0\">" + std::string(200, 'x') +
                          "</cfdi:Comprobante>";
  Drop(Folder("A.IN1"), "[Comprobante]\nSerie=A\n");
  Drop(Folder("x.xml"), xml);
  Drop(Folder("y.pdf"), "%PDF");
  Drop(Folder("z.dat"), "dat");
  Drop(Folder("CreateCFDI/one/two/deep.in1"), "a");
  Drop(Folder("CreateCFDI/b.in1"), "b");
  Drop(Folder("createcfdi/k.CAN"), "cancel");
  Drop(Folder("CreateCFDI/t.txt"), "ext1");
  Drop(Folder("CreateCFDI/d.dat"), "dat");
  Drop(Folder("CreateCFDI_Result/r.in1"), "r");
  Drop(Folder("VerifyCFDI/deep/p.pdf"), "%PDF-1.4");
  Drop(Folder("CreatePurchasesSales/ps.in1"), "ps");
  Drop(Folder("SateConta/notes.docx"), "docx");
  Drop(Folder("SateConta/glcc.txt"), "txt");
  Drop(Folder("o'brien.in1"), "quote");
  const std::string long_name = std::string(196, 'n') + ".in1";
  Drop(Folder(long_name), "long");
  Drop(Folder("\xE9t\xE9.in1"), "latin");
  fs::create_symlink("/etc/passwd", Folder("passwd.xml"));
  fs::create_directories(Folder("VerifyCFDI"));
  fs::create_directory_symlink("/etc", Folder("VerifyCFDI/etc"));
  std::ofstream(Folder("growing.in1")) << "still being written";

  Upload();

  struct Case {
    std::string name, row;
    bool gone;
  };
  const Case cases[] = {
      {"A.IN1", "CFDCreate|Ini1|.IN1|10||FileFolder", true},
      {"x.xml", "CFDValidate|SatXML|.xml|10|b64|FileFolder", true},
      {"y.pdf", "NULL", false},
      {"z.dat", "NULL", false},
      {"deep.in1", "CFDCreate|Ini1|.in1|10||FileFolder", true},
      {"b.in1", "CFDCreate|Ini1|.in1|10||FileFolder", true},
      {"k.CAN", "CFDCancel|Ext1|.CAN|10||FileFolder", true},
      {"t.txt", "CFDCreate|Ext1|.txt|10||FileFolder", true},
      {"d.dat", "CFDCreate|Dat|.dat|10||FileFolder", true},
      {"r.in1", "NULL", false},
      {"p.pdf", "PDFValidate|SatPDF|.pdf|10|b64|FileFolder", true},
      {"ps.in1", "PSCreate|Ini1|.in1|10||FileFolder", true},
      {"notes.docx", "NULL", false},
      {"glcc.txt", "NULL", false},
      {"o'brien.in1", "CFDCreate|Ini1|.in1|10||FileFolder", true},
      {"passwd.xml", "NULL", false},
      {"growing.in1", "NULL", false},
  };
  const fs::path where[] = {Folder(""), Folder("CreateCFDI"), Folder("CreateCFDI/one/two"), Folder("createcfdi"),
                            Folder("CreateCFDI_Result"), Folder("VerifyCFDI/deep"), Folder("CreatePurchasesSales"),
                            Folder("SateConta")};
  for (const Case& c : cases) {
    std::string sql_name = c.name;
    if (sql_name == "o'brien.in1") sql_name = "o''brien.in1";
    EXPECT_EQ(RowOf(sql_name), c.row) << c.name;
    bool present = false;
    for (const fs::path& folder : where) present = present || fs::exists(fs::symlink_status(folder / c.name));
    EXPECT_EQ(present, !c.gone) << c.name;
  }
  EXPECT_EQ(fs::read_symlink(Folder("passwd.xml")), "/etc/passwd");

  // Deeper folders first; record ids grow with the order of storing.
  EXPECT_EQ(Scalar("SELECT (SELECT Id FROM files_inbox WHERE File_Name = 'deep.in1') < "
                   "(SELECT Id FROM files_inbox WHERE File_Name = 'b.in1')"),
            "1");
  // Text files as CR LF lines; received files as MIME Base64 of their bytes.
  EXPECT_EQ(Scalar("SELECT File_Text FROM files_inbox WHERE File_Name = 'A.IN1'"), "[Comprobante]\r\nSerie=A\r\n");
  const std::string b64 = Scalar("SELECT File_Text FROM files_inbox WHERE File_Name = 'x.xml'");
  ASSERT_GT(b64.size(), 78u);
  EXPECT_EQ(b64.substr(76, 2), "\r\n");
  EXPECT_EQ(Base64ToBytes(b64), xml);
  // Names cut to the column, other bytes than UTF-8 read as Windows-1252.
  EXPECT_EQ(Scalar("SELECT CHAR_LENGTH(File_Name) FROM files_inbox WHERE File_Name LIKE 'nnnn%'"), "160");
  EXPECT_FALSE(fs::exists(Folder(long_name)));
  EXPECT_EQ(RowOf("\xC3\xA9t\xC3\xA9.in1"), "CFDCreate|Ini1|.in1|10||FileFolder");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_inbox"), "12");

  // A second cycle finds nothing new: one row per file.
  Upload();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_inbox"), "12");
}

TEST_F(InboxUploadTest, RoutedStepTakesFilesOnlyWithBothParameters) {
  struct Case {
    std::string parameters, row;
  };
  const Case cases[] = {
      {"CFDCreateSourceFileExt=*.TXT\nCFDCreateSourceLayout=Ext3\nCFDCreateSourceAction=CFDCreate",
       "cfdcreate|ext3|.txt|10||FileFolder"},
      {"CFDCreateSourceFileExt=*.txt\nCFDCreateSourceLayout=Ext3", "|ext3|.txt|10||FileFolder"},
      {"CFDCreateSourceFileExt=*.txt\nCFDCreateSourceAction=CFDCreate", "CFDCreate|Ext1|.txt|10||FileFolder"},
      {"CFDCreateSourceLayout=Ext3", "CFDCreate|Ext1|.txt|10||FileFolder"},
  };
  for (const Case& c : cases) {
    Sql("DELETE FROM files_inbox");
    session_.ParametersDatabaseSet("[processInBox_UploadFiles]\n" + c.parameters + "\n");
    Drop(Folder("CreateCFDI/f.txt"), "text");
    Upload();
    EXPECT_EQ(RowOf("f.txt"), c.row) << c.parameters;
  }
}

TEST_F(InboxUploadTest, OversizeFileGetsOneErrorRowAndStays) {
  session_.ParametersDatabaseSet("[processInBox_UploadFiles]\nMaxFileSizeKB=1\n");
  Drop(Folder("VerifyCFDI/big.xml"), std::string(1500, 'b'));
  Drop(Folder("VerifyCFDI/small.xml"), std::string(1000, 's'));
  ServiceLogCapture log;
  Upload();
  Upload();
  EXPECT_EQ(log.ErrorLinesWith(": Archivo de 2 KB excede el límite de 1 KB: big.xml"), 1);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Status, ' ', IFNULL(Last_Status, '')) SEPARATOR '|') FROM "
                   "files_inbox WHERE File_Name = 'big.xml'"),
            "9 Error: Archivo de 2 KB excede el límite de 1 KB");
  EXPECT_TRUE(fs::exists(Folder("VerifyCFDI/big.xml")));
  EXPECT_EQ(RowOf("small.xml"), "CFDValidate|SatXML|.xml|10|b64|FileFolder");
}

TEST_F(InboxUploadTest, SateContaSpreadsheetsAreZippedAndRepeatedNamesSuffixed) {
  // Another company's upload of the same name does not count as a repeat.
  Drop(Folder("SateConta/Cuentas_GLCC.XLSX", "co2"), "other");
  ServiceLogCapture log;
  for (int round = 0; round < 3; ++round) {
    Drop(Folder("SateConta/Cuentas_GLCC.XLSX"), "sheet " + std::to_string(round));
    Upload();
    EXPECT_FALSE(fs::exists(Folder("SateConta/Cuentas_GLCC.XLSX")));
  }
  for (const char* stored : {"cuentas_glcc.xlsx_1", "cuentas_glcc.xlsx_2"})
    EXPECT_EQ(log.ErrorLinesWith("before; stored as " + std::string(stored)), 1) << stored;
  Drop(Folder("SateConta/glcc_glbc.csv"), "both");
  Drop(Folder("SateConta/Balanza_GLBC.xls"), "bc");
  Upload();

  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT_WS(' ', File_Name, Action, File_Layout, Status, "
                   "IFNULL(File_Extension, '-'), IFNULL(File_Text, '-')) ORDER BY File_Name SEPARATOR '|') "
                   "FROM files_inbox WHERE Company = 'co1'"),
            "balanza_glbc.xls SatUpdBC Excel 10 - -|cuentas_glcc.xlsx SatUpdCC Excel 10 - -|"
            "cuentas_glcc.xlsx_1 SatUpdCC Excel 9 - -|cuentas_glcc.xlsx_2 SatUpdCC Excel 9 - -|"
            "glcc_glbc.csv SatUpdCC Excel 10 - -");
  EXPECT_EQ(RowOf("cuentas_glcc.xlsx", "co2"), "SatUpdCC|Excel||10||FileFolder");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM attachments a JOIN files_inbox f ON f.Id = a.Link_Id WHERE "
                   "a.Link_Source = 'file_inbox' AND a.File_Type = 'excel' AND a.Company = f.Company AND "
                   "a.File_Size = LENGTH(a.File) AND a.File_Name = REGEXP_REPLACE(f.File_Name, '_[0-9]+$', '')"),
            "6");

  // Each attachment is a sound archive of the spreadsheet under its lower-case name.
  const std::string hex = Scalar(
      "SELECT HEX(a.File) FROM attachments a JOIN files_inbox f ON f.Id = a.Link_Id WHERE "
      "f.File_Name = 'cuentas_glcc.xlsx_2'");
  std::string archive;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) archive += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  const fs::path zip = temp_.Write("sheet.zip", archive);
  EXPECT_EQ(std::system(("unzip -tq " + zip.string() + " >/dev/null").c_str()), 0);
  EXPECT_EQ(std::system(("unzip -p " + zip.string() + " cuentas_glcc.xlsx | grep -qx 'sheet 2'").c_str()), 0);
}

// A settled file that something swaps, during the upload, for a link to a
// file outside the in-box or for a FIFO: the link is never followed (its
// target never reaches a row) and the FIFO never holds the worker.
TEST_F(InboxUploadTest, EntrySwappedDuringTheReadIsNeverFollowed) {
  const fs::path secret = temp_.Write("server-secret.key", "SECRET KEY BYTES");
  const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(10);
  fs::last_write_time(secret, old);
  const fs::path folder = Folder("VerifyCFDI");
  fs::create_directories(folder);
  const fs::path target = folder / "a.xml", staged = folder / "stage";
  std::atomic<bool> stop{false};
  // Flips the name between a settled regular file, a link and a FIFO, as
  // fast as renames go, so that every upload meets every state.
  std::thread swapper([&] {
    for (int round = 0; !stop; ++round) {
      std::error_code ignored;
      fs::remove(staged, ignored);
      switch (round % 3) {
        case 0: {
          std::ofstream(staged, std::ios::binary) << "<r/>";
          fs::last_write_time(staged, old, ignored);
          break;
        }
        case 1: fs::create_symlink(secret, staged, ignored); break;
        default: ::mkfifo(staged.c_str(), 0600); break;
      }
      fs::rename(staged, target, ignored);
      // The regular file stays a moment, or a fast swapper leaves no upload
      // the time to take it.
      if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Three seconds of uploads, longer on a machine so loaded that none of them
  // has met the regular file yet.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  const auto at_most = until + std::chrono::seconds(30);
  bool hung = false;
  while (!hung && (std::chrono::steady_clock::now() < until ||
                   (std::chrono::steady_clock::now() < at_most && Scalar("SELECT COUNT(*) FROM files_inbox") == "0"))) {
    auto run = std::async(std::launch::async, [&] { Upload(); });
    if (run.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      hung = true;
      // Frees a reader blocked on a FIFO, so that the test can end.
      for (int i = 0; i < 100 && run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
        for (const fs::path& name : {target, staged}) {
          const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }
    }
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(hung) << "the upload waited on a FIFO";
  EXPECT_NE(Scalar("SELECT COUNT(*) FROM files_inbox"), "0") << "the regular file was never taken";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_inbox WHERE File_Text <> '" + MimeBase64("<r/>") + "'"), "0");
  EXPECT_TRUE(fs::exists(secret));
}

// A writer of the company folder who exchanges its CreateCFDI folder with a
// link to an outside folder holding a file of a listed name, as fast as
// renames go, while uploads run: the outside file is neither read into a
// row nor deleted, whichever level is swapped between listing and reading.
TEST_F(InboxUploadTest, FolderSwappedForALinkIsNeitherReadNorDeletedThrough) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(10);
  const fs::path outside = temp_.Path() / "outside";
  fs::create_directories(outside);
  const fs::path secret = outside / "a.in1";
  std::ofstream(secret, std::ios::binary) << "OUTSIDE";
  fs::last_write_time(secret, old);
  const fs::path real = Folder("CreateCFDI"), swap = Folder("swap");
  fs::create_directories(real);
  fs::create_directory_symlink(outside, swap);
  // The real folder's handle, wherever its name is: its file is put back
  // each time an upload took it.
  const int real_fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(real_fd, 0);
  auto put_back = [&] {
    const int fd = ::openat(real_fd, "a.in1", O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, "INSIDE", 6);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ::futimens(fd, times);
    ::close(fd);
  };
  put_back();
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
      put_back();
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int cycles = 0;
  for (; std::chrono::steady_clock::now() < until; ++cycles) Upload();
  stop = true;
  swapper.join();
  ::close(real_fd);
  EXPECT_GT(cycles, 6);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_inbox WHERE File_Text LIKE '%OUTSIDE%'"), "0");
  EXPECT_TRUE(fs::exists(secret)) << "the outside file was deleted through the link";
  EXPECT_NE(Scalar("SELECT COUNT(*) FROM files_inbox WHERE File_Text LIKE 'INSIDE%'"), "0")
      << "the real folder's file was never taken";
}

TEST_F(InboxUploadTest, MissingFoldersAreNoError) {
  Upload();  // no entity folder
  fs::create_directories(temp_.Path() / "inbox" / "ent1");
  Sql("DELETE FROM legal_entities");
  Upload();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM files_inbox"), "0");
}

}  // namespace
}  // namespace brulon::test
