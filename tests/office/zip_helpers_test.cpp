// Round trips through the zip helpers on disk and in memory, and archives
// that try to write outside their folder or to fill the disk.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <fstream>

#include "office/zip_helpers.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempFolder;

// An archive written with libzip directly, entries named as given.
void WriteRawArchive(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, data] : entries) {
    // The last argument, 0, leaves the bytes with the caller: libzip neither copies nor frees them
    // and reads them in zip_close, so entries must stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW), 0) << name;
  }
  // The file is written here, not by the calls above. A failed ASSERT leaves only this helper, and
  // the calling test goes on with whatever is on disk.
  ASSERT_EQ(zip_close(archive), 0);
}

// Begins with an empty vector because ZipListFiles adds to what it is given.
std::vector<std::string> List(const fs::path& zip) {
  std::vector<std::string> names;
  ZipListFiles(zip, names);
  return names;
}

TEST(ZipHelpers, ZipOneFileReplacesTheArchive) {
  TempFolder folder;
  auto zip = folder.Path() / "out.zip";
  auto first = folder.Write("first.txt", "one");
  auto second = folder.Write("second.xml", std::string(10000, 'x'));
  ASSERT_TRUE(ZipOneFile(zip, first, "inner/renamed.txt"));
  EXPECT_EQ(List(zip), std::vector<std::string>{"inner\\renamed.txt"});
  // An empty entry name takes the file's own name. The list must then hold one entry, so the
  // second call replaces the first archive instead of adding to it.
  ASSERT_TRUE(ZipOneFile(zip, second, ""));
  EXPECT_EQ(List(zip), std::vector<std::string>{"second.xml"});
  EXPECT_LT(fs::file_size(zip), 1000u);  // deflated

  std::vector<std::string> names = {"kept"};
  ZipListFiles(zip, names);  // appends
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "second.xml"}));
}

// A target that already exists gives false; a bad index or an unusable archive throws. Callers
// have to handle both.
TEST(ZipHelpers, UnzipOneFileExtractsRenamesAndRefusesToOverwrite) {
  TempFolder folder;
  auto zip = folder.Path() / "in.zip";
  WriteRawArchive(zip, {{"folder/file.xml", "<a/>"}, {"b.txt", "bee"}});
  // Neither "new" nor "deep" exists yet, so the call has to create the folders above the target.
  auto target = folder.Path() / "new" / "deep" / "target.xml";
  ASSERT_TRUE(UnzipOneFile(zip, 0, target));
  EXPECT_EQ(ReadFile(target), "<a/>");
  EXPECT_FALSE(fs::exists(folder.Path() / "new" / "deep" / "folder" / "file.xml"));  // renamed away
  EXPECT_TRUE(fs::is_directory(folder.Path() / "new" / "deep" / "folder"));          // its folder stays
  EXPECT_FALSE(UnzipOneFile(zip, 0, target));  // the target exists now

  ASSERT_TRUE(UnzipOneFile(zip, 1, ""));  // next to the archive
  EXPECT_EQ(ReadFile(folder.Path() / "b.txt"), "bee");
  EXPECT_FALSE(UnzipOneFile(zip, 1, ""));

  // Indexes count from 0, so 2 is one past the last of the two entries.
  EXPECT_THROW(UnzipOneFile(zip, 2, ""), EZipError);
  EXPECT_THROW(UnzipOneFile(folder.Path() / "missing.zip", 0, ""), EZipError);
  // Has the signature of a local file header but no central directory, which libzip needs to open
  // an archive.
  auto broken = folder.Write("broken.zip", "PK\x03\x04 not really");
  EXPECT_THROW(UnzipAll(broken, folder.Path() / "x"), EZipError);
}

TEST(ZipHelpers, UnzipAllReplacesFiles) {
  TempFolder folder;
  auto zip = folder.Path() / "all.zip";
  // "sub/" is a folder entry without data, and "sub/b.txt" then goes into the folder it made. The
  // last name separates its folder with a backslash.
  WriteRawArchive(zip, {{"a.txt", "new a"}, {"sub/", ""}, {"sub/b.txt", "bee"}, {"win\\c.txt", "sea"}});
  auto dir = folder.Path() / "made" / "here";
  fs::create_directories(dir);
  { std::ofstream(dir / "a.txt") << "old a"; }
  ASSERT_TRUE(UnzipAll(zip, dir));
  EXPECT_EQ(ReadFile(dir / "a.txt"), "new a");
  EXPECT_EQ(ReadFile(dir / "sub" / "b.txt"), "bee");
  EXPECT_EQ(ReadFile(dir / "win" / "c.txt"), "sea");  // "\" is a folder separator

  auto beside = folder.Path() / "beside.zip";
  WriteRawArchive(beside, {{"z.txt", "zed"}});
  // An empty folder stands for the one that holds the archive, as the empty target does in
  // UnzipOneFile.
  ASSERT_TRUE(UnzipAll(beside, ""));
  EXPECT_EQ(ReadFile(folder.Path() / "z.txt"), "zed");
}

TEST(ZipHelpers, HostileNamesStayInsideTheFolder) {
  TempFolder folder;
  auto zip = folder.Path() / "hostile.zip";
  WriteRawArchive(zip, {{"../x", "1"}, {"/etc/x", "2"}, {"..\\x", "3"}, {"C:\\temp\\x", "4"},
                        {"a/../../x", "5"}, {"./ok.txt", "6"}});
  // Two levels down, so that a name climbing one level would land in "level", still inside the
  // temporary folder, where the checks below can find it.
  auto dir = folder.Path() / "level" / "target";
  fs::create_directories(dir);
  EXPECT_THROW(UnzipOneFile(zip, 0, ""), EZipError);
  // The name is refused even though the target is explicit and inside the folder. The same goes
  // for entry 2 with backslashes and entry 4, which climbs out only after entering "a".
  EXPECT_THROW(UnzipOneFile(zip, 0, dir / "t"), EZipError);
  EXPECT_THROW(UnzipOneFile(zip, 2, dir / "t"), EZipError);
  EXPECT_THROW(UnzipOneFile(zip, 4, dir / "t"), EZipError);
  // Rooted names are not refused: with "/etc/x" and "C:\temp\x" the data reaches the given target.
  ASSERT_TRUE(UnzipOneFile(zip, 1, dir / "from-etc"));
  EXPECT_EQ(ReadFile(dir / "from-etc"), "2");
  ASSERT_TRUE(UnzipOneFile(zip, 3, dir / "from-drive"));
  EXPECT_EQ(ReadFile(dir / "from-drive"), "4");
  EXPECT_THROW(UnzipAll(zip, dir), EZipError);
  EXPECT_FALSE(fs::exists(folder.Path() / "level" / "x"));
  EXPECT_FALSE(fs::exists(folder.Path() / "x"));
  // A real /etc/x on the machine is tolerated; only one holding this entry's "2" fails the test.
  EXPECT_FALSE(fs::exists("/etc/x") && ReadFile("/etc/x") == "2");

  // "." and empty parts are dropped and a backslash separates folders, which leaves a, b and
  // c.xml. A name with no part left, such as "/", throws.
  EXPECT_EQ(SafeEntryPath("./a//b\\c.xml"), fs::path("a/b/c.xml"));
  EXPECT_THROW(SafeEntryPath("/"), EZipError);

  // A link already in the folder does not lead an entry out of it.
  auto outside = folder.Path() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dir / "link");
  auto linked = folder.Path() / "linked.zip";
  // "link/evil.txt" has no ".." and looks harmless as text; only the link on disk leads it to the
  // outside folder.
  WriteRawArchive(linked, {{"link/evil.txt", "7"}});
  EXPECT_THROW(UnzipAll(linked, dir), EZipError);
  EXPECT_FALSE(fs::exists(outside / "evil.txt"));
}

TEST(ZipHelpers, UnpackingStopsAtTheSizeLimit) {
  TempFolder folder;
  auto zip = folder.Path() / "bomb.zip";
  // 200,000 zero bytes deflate to under 2,000, so the size of the archive says nothing about what
  // it unpacks to. The limit has to count unpacked bytes.
  WriteRawArchive(zip, {{"small.txt", "ok"}, {"zeros.bin", std::string(200000, '\0')}});
  EXPECT_LT(fs::file_size(zip), 2000u);
  // The limit is shared by the whole process, so it is put back below before other tests run.
  const uint64_t saved = UnzipSizeLimit();
  SetUnzipSizeLimit(100000);
  auto dir = folder.Path() / "out";
  EXPECT_THROW(UnzipAll(zip, dir), EZipError);
  EXPECT_FALSE(fs::exists(dir / "zeros.bin"));  // the partial file is removed
  EXPECT_THROW(UnzipOneFile(zip, 1, dir / "z.bin"), EZipError);
  // The limit also holds for archives read from memory, here and in the stream call below.
  EXPECT_THROW(ReadZipEntries(ReadFile(zip), "bomb"), EZipError);
  TMemoryStream archive(ReadFile(zip)), out;
  TMemoryStream zeros(std::string(200000, '\0'));
  TMemoryStream memory_bomb;
  AddStreamToZipStream(zeros, "zeros.bin", memory_bomb);
  EXPECT_THROW(ZipStreamFirstEntryToStream(memory_bomb, out), EZipError);
  SetUnzipSizeLimit(saved);
  // The same archive unpacks once the limit is back, so the limit alone caused the failures above.
  EXPECT_TRUE(UnzipAll(zip, dir));
  EXPECT_EQ(fs::file_size(dir / "zeros.bin"), 200000u);
}

TEST(ZipHelpers, MemoryArchivesRoundTrip) {
  TMemoryStream zip;
  TMemoryStream first("first content"), second(std::string(5000, 'b'));
  // An empty stream is a valid start: the first call makes the archive, the second adds to it.
  // Each leaves the position at 0, ready for reading.
  ASSERT_TRUE(AddStreamToZipStream(first, "uno.txt", zip));
  ASSERT_TRUE(AddStreamToZipStream(second, "dos/dos.txt", zip));
  EXPECT_EQ(zip.Position(), 0u);
  // A duplicate name throws and leaves the archive as it was, with the two entries read below.
  EXPECT_THROW(AddStreamToZipStream(first, "uno.txt", zip), EZipError);

  std::vector<TZipEntry> entries = ReadZipEntries(zip.Bytes(), "memory");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "uno.txt");
  EXPECT_EQ(entries[0].data, "first content");
  EXPECT_EQ(entries[1].name, "dos/dos.txt");
  EXPECT_EQ(entries[1].data, std::string(5000, 'b'));

  TMemoryStream out("head:");
  // Position 5 is the end of "head:". The entry is written from the current position, so the text
  // before it stays.
  out.SetPosition(5);
  ASSERT_TRUE(ZipStreamFirstEntryToStream(zip, out));
  EXPECT_EQ(out.Bytes(), "head:first content");

  // A memory archive saved to disk unpacks like any other.
  TempFolder folder;
  auto file = folder.Write("mem.zip", zip.Bytes());
  ASSERT_TRUE(UnzipAll(file, folder.Path() / "x"));
  EXPECT_EQ(ReadFile(folder.Path() / "x" / "dos" / "dos.txt"), std::string(5000, 'b'));
}

TEST(ZipHelpers, EmptyFirstEntryAndEmptyArchive) {
  TMemoryStream zip, empty, data("later");
  AddStreamToZipStream(empty, "empty.txt", zip);
  AddStreamToZipStream(data, "later.txt", zip);
  TMemoryStream out;
  // An empty first entry gives false and no output; the call does not move on to "later.txt".
  EXPECT_FALSE(ZipStreamFirstEntryToStream(zip, out));
  EXPECT_EQ(out.Size(), 0u);
  TMemoryStream nothing;
  // A stream of no bytes is not an archive, which throws instead of giving false.
  EXPECT_THROW(ZipStreamFirstEntryToStream(nothing, out), EZipError);
}

// The archive tools as the oracle: what unzip tests and zipinfo lists.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  // Reads to the end of the output before pclose, so the command is not cut off. If popen failed,
  // the loop does not start and the result is empty.
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // A nonzero exit status marks the text, so a failed command cannot match an expected output by
  // chance.
  if (pipe && pclose(pipe) != 0) out += "\n(failed)";
  return out;
}

TEST(ZipStreamWriter, EntriesFromFilesAndBytesWithUtf8Names) {
  TempFolder folder;
  const auto zip = folder.Path() / "month.zip";
  std::string big;
  // Repeats an 18-byte line but raises each 1013th byte by one, starting with "<" to "=" at 0. As
  // 18 and 1013 share no factor, the change wanders through the line and the data is not a plain
  // repetition.
  for (int i = 0; i < 700000; ++i) big += static_cast<char>("<cfdi:Concepto/>\r\n"[i % 18] + (i % 1013 == 0));
  const auto file = folder.Write("big.xml", big);
  {
    TZipStreamWriter writer(zip);
    writer.AddFile("A1-EKU9003173C9-XAXX010101000.xml", file);
    // The literal is split because a hex escape takes all the hex digits after it: "\x91A" would
    // be read as one escape.
    writer.AddBytes("\xC3\x91" "A\xC3\x91" "O-&.pdf", "%PDF-1.4");  // "ÑAÑO-&.pdf"
    writer.AddBytes("empty.xml", "");
    writer.Close();
  }
  // unzip -t unpacks each entry and checks its CRC without writing files; "ok" appears only if it
  // exits with 0.
  EXPECT_EQ(Shell("unzip -tq '" + zip.string() + "' >/dev/null 2>&1 && echo ok"), "ok\n");
  EXPECT_EQ(Shell("zipinfo -1 '" + zip.string() + "'"),
            "A1-EKU9003173C9-XAXX010101000.xml\n\xC3\x91" "A\xC3\x91" "O-&.pdf\nempty.xml\n");
  const auto entries = ReadZipEntries(ReadFile(zip), "month");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].data, big);
  EXPECT_EQ(entries[1].data, "%PDF-1.4");
  EXPECT_LT(fs::file_size(zip), big.size() / 4);  // deflated
}

TEST(ZipStreamWriter, MoreEntriesThanTheClassicDirectoryCounts) {
  TempFolder folder;
  const auto zip = folder.Path() / "many.zip";
  TZipStreamWriter writer(zip);
  // The classic end record counts entries in 16 bits, up to 65,535. 70,000 entries need the Zip64
  // records, and both tools must read them.
  for (int i = 0; i < 70000; ++i) writer.AddBytes(std::to_string(i) + ".xml", "<a/>");
  writer.Close();
  EXPECT_NE(Shell("zipinfo -t '" + zip.string() + "'").find("70000 files"), std::string::npos);
  EXPECT_EQ(Shell("unzip -tq '" + zip.string() + "' >/dev/null 2>&1 && echo ok"), "ok\n");
}

TEST(ZipStreamWriter, AFileThatCannotBeReadIsAZipError) {
  TempFolder folder;
  TZipStreamWriter writer(folder.Path() / "x.zip");
  EXPECT_THROW(writer.AddFile("gone.xml", folder.Path() / "gone.xml"), EZipError);
  // The writer does not create missing folders, unlike UnzipOneFile, and fails in its constructor
  // instead of at the first entry.
  EXPECT_THROW(TZipStreamWriter(folder.Path() / "no" / "such" / "x.zip"), EZipError);
}

}  // namespace
}  // namespace brulon
