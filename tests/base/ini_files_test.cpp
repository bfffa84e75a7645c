#include "base/ini_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/temp_folder.h"

namespace brulon {
namespace {

TEST(IniText, ReadingRules) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"[A]\r\nK=1\r\n", "a", "k", "1"},                      // names ignore case
      {"[A]\r\nK=1\r\n[A]\r\nK=2\r\n", "A", "K", "1"},        // first section wins
      {"[A]\r\nK=1\r\n[B]\r\n[a]\r\nL=3\r\n", "A", "L", "def"},  // repeated section ignored
      {"[A]\r\nK=1\r\nK=2\r\n", "A", "K", "1"},               // first key wins
      {"[A]\r\n  K = x  \r\n", "A", "K", "x"},                // trimmed around "="
      {"[A]\r\nK= a = b\r\n", "A", "K", "a = b"},             // value after the first "="
      {"[A]\r\nK=\r\n", "A", "K", ""},                        // empty value is not the default
      {"[A]\r\nK\r\n", "A", "K", "def"},                      // no "=": reads as absent
      {"K=0\r\n[A]\r\n", "A", "K", "def"},                    // before any section
      {"K=0\r\n[A]\r\n", "", "K", "def"},
      {"[A]\r\n;K=1\r\n", "A", "K", "def"},                   // comment
      {"[A]\r\n  ;K=1\r\nK=2", "A", "K", "2"},                // comment after blanks
      {"[A]\r\nK=1;not a comment", "A", "K", "1;not a comment"},
      {"[ Sec One ]\nK=1\n", "sec one", "K", "1"},            // LF lines, trimmed name
      {"[A]\rK=1\rL=2\r", "A", "L", "2"},                     // CR-only lines
      {"\t[A]\t\r\n\tK=1\t\r\n", "A", "K", "1"},              // tabs trimmed too
      {"[AÑO]\r\nMES=3\r\n", "año", "mes", "3"},
      {"[A]\r\nK=1\r\n", "B", "K", "def"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniTextReadString(c.text, c.section, c.key, "def"), c.expected)
        << c.text << " / " << c.section << " / " << c.key;
}

TEST(IniText, EmptyTextGivesEmptyNotDefault) {
  EXPECT_EQ(IniTextReadString("", "A", "K", "def"), "");
  EXPECT_EQ(IniTextReadString("\r\n", "A", "K", "def"), "def");
}

TEST(MemIni, GetTextWritesSectionsItemsAndBlankLines) {
  TMemIniFile ini;
  MemIniSetText(ini, "[S]\r\nA = 1\r\n");
  EXPECT_EQ(MemIniGetText(ini), "[S]\r\nA=1\r\n\r\n");

  MemIniSetText(ini, "; head\n[S]\nA=1\nFLAG\n[T]\n[s]\nB=2\n");
  EXPECT_EQ(MemIniGetText(ini), "[S]\r\nA=1\r\nFLAG\r\n\r\n[T]\r\n\r\n");
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"S", "T"}));
  EXPECT_TRUE(ini.SectionExists("t"));
  EXPECT_FALSE(ini.SectionExists("U"));
}

// A line break in what is written would add lines of its own to the saved
// text: a value could add a section once the file is read again.
TEST(MemIni, WriteStringRefusesLineBreaks) {
  TMemIniFile ini;
  MemIniSetText(ini, "[S]\nA=1\n");
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"S", "A", "x\r\n[Admin]\r\nPassword=y"}, {"S", "A", "x\ny"}, {"S", "A", "x\r"},
      {"S", "K\nZ", "1"},                      {"S\r\n[T]", "A", "1"},
      {"S", "[Admin", "Password=y]"},          {"S", " ;A", "1"},
      {"S", "A=Password", "1"},
  };
  for (const Case& c : cases) {
    try {
      ini.WriteString(c.section, c.key, c.value);
      ADD_FAILURE() << "accepted " << c.value;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("not written"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("Password=y"), std::string::npos) << e.what();  // the value is not shown
    }
  }
  EXPECT_EQ(MemIniGetText(ini), "[S]\r\nA=1\r\n\r\n");  // nothing was written
  ini.WriteString("S", "A", "2");
  ini.WriteString("New", "B", "tab\tand ; kept");
  EXPECT_EQ(MemIniGetText(ini), "[S]\r\nA=2\r\n\r\n[New]\r\nB=tab\tand ; kept\r\n\r\n");
}

TEST(MemIni, SetTextClearsAndSectionValuesAreCrLfLines) {
  TMemIniFile ini;
  MemIniSetText(ini, "[S]\nA=1\nB = 2\n[E]\n");
  EXPECT_EQ(MemIniReadSectionValues(ini, "s"), "A=1\r\nB=2\r\n");
  EXPECT_EQ(MemIniReadSectionValues(ini, "E"), "");
  EXPECT_EQ(MemIniReadSectionValues(ini, "missing"), "");
  MemIniSetText(ini, "[X]\nC=3\n");
  EXPECT_FALSE(ini.SectionExists("S"));
  EXPECT_EQ(ini.ReadString("X", "c", ""), "3");
}

TEST(IniFile, LoadNormalisesLinesAndSkipsBom) {
  test::TempFolder folder;
  auto file = folder.Write("server.ini", "\xEF\xBB\xBF[Server]\nPort=80\rName=Año\r\nLast");
  EXPECT_EQ(LoadIniText(file), "[Server]\r\nPort=80\r\nName=Año\r\nLast\r\n");
  EXPECT_EQ(IniFileReadString(file, "server", "port", "0"), "80");
  EXPECT_EQ(IniFileReadString(file, "Server", "Name", ""), "Año");
  EXPECT_EQ(IniFileReadString(file, "Server", "Missing", "d"), "d");
}

TEST(IniFile, MissingFileIsEmptyAndInvalidUtf8Raises) {
  test::TempFolder folder;
  EXPECT_EQ(LoadIniText(folder.Path() / "none.ini"), "");
  EXPECT_EQ(IniFileReadString(folder.Path() / "none.ini", "A", "K", "def"), "");
  auto latin1 = folder.Write("latin1.ini", "[A]\r\nK=A\xF1o\r\n");
  EXPECT_THROW(LoadIniText(latin1), std::exception);
}

// A file's parse is kept while the file stays as it was: an edit in place
// (even one of the same size whose modification time is put back), a replace
// by rename and a delete count at the next read, and so does an edit right
// after a read, within the same timestamp tick.
TEST(IniFile, SharedParseSeesEveryChangeAtTheNextRead) {
  test::TempFolder folder;
  auto value = [](const std::filesystem::path& file) {
    const std::shared_ptr<const TMemIniFile> ini = LoadIniFileShared(file);
    return ini ? ini->ReadString("A", "K", "def") : std::string("(none)");
  };
  const auto fresh = folder.Write("fresh.ini", "[A]\nK=1\n");
  EXPECT_EQ(value(fresh), "1");
  folder.Write("fresh.ini", "[A]\nK=2\n");
  EXPECT_EQ(value(fresh), "2");
  // Too new to be trusted: its next edit could keep the stamp where the
  // file system's times move a tick at a time.
  EXPECT_NE(LoadIniFileShared(fresh).get(), LoadIniFileShared(fresh).get());

  const auto edited = folder.Write("edited.ini", "[A]\nK=1\n");
  const auto replaced = folder.Write("replaced.ini", "[A]\nK=1\n");
  const auto deleted = folder.Write("deleted.ini", "[A]\nK=1\n");
  const auto touched = folder.Write("touched.ini", "[A]\nK=1\n");
  // Past the time in which a stamp is not trusted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (const auto& file : {edited, replaced, deleted, touched}) {
    ASSERT_EQ(value(file), "1");
    EXPECT_EQ(LoadIniFileShared(file).get(), LoadIniFileShared(file).get()) << file << " is parsed on every read";
  }
  struct stat before {};
  ASSERT_EQ(stat(edited.c_str(), &before), 0);
  folder.Write("edited.ini", "[A]\nK=2\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);
  const auto next = folder.Write("replaced.ini.new", "[A]\nK=3\n");
  std::filesystem::rename(next, replaced);
  std::filesystem::remove(deleted);
  ASSERT_EQ(chmod(touched.c_str(), 0600), 0);
  folder.Write("touched.ini", "[A]\nK=4\n");
  EXPECT_EQ(value(edited), "2");
  EXPECT_EQ(value(replaced), "3");
  EXPECT_EQ(value(deleted), "(none)");
  EXPECT_EQ(value(touched), "4");
  EXPECT_EQ(IniFileReadString(touched, "A", "K", "def"), "4");
  EXPECT_EQ(IniFileReadString(deleted, "A", "K", "def"), "");
}

}  // namespace
}  // namespace brulon
