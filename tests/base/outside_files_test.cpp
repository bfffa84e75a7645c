// Outside files and folders at their smallest hostile forms: each is refused
// at once, nothing is read or written through a link, nothing waits.
#include "base/outside_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

TEST(OutsideFile, OnlyARegularFileIsRead) {
  test::TempFolder temp;
  const fs::path secret = temp.Write("secret.key", "SECRET");
  temp.Write("a.xml", "<r/>");
  fs::create_symlink(secret, temp.Path() / "link.xml");
  ASSERT_EQ(::mkfifo((temp.Path() / "fifo.xml").c_str(), 0600), 0);
  fs::create_directory(temp.Path() / "folder.xml");
  struct Case {
    const char* what;
    fs::path file;
    uint64_t max_bytes;
    std::string refusal;  // empty: read as "<r/>"
  };
  const Case cases[] = {
      {"regular file", temp.Path() / "a.xml", 4, ""},
      {"link to a file the server can read", temp.Path() / "link.xml", 100, "the entry is a link"},
      {"FIFO without a writer", temp.Path() / "fifo.xml", 100, "no regular file"},
      {"device without end", "/dev/zero", 100, "no regular file"},
      {"folder", temp.Path() / "folder.xml", 100, "no regular file"},
      {"missing", temp.Path() / "none.xml", 100, "cannot open"},
      {"larger than allowed", temp.Path() / "a.xml", 3, "holds more than 3 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = std::async(std::launch::async, [&] {
      try {
        return "read:" + ReadOutsideFile(c.file, c.max_bytes);
      } catch (const EOutsideFile& e) {
        return std::string(e.what());
      }
    });
    if (read.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      ADD_FAILURE() << "the read waited";
      // Frees a reader blocked on the FIFO, so that the test can end.
      const int fd = ::open(c.file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const std::string got = read.get();
    if (c.refusal.empty())
      EXPECT_EQ(got, "read:<r/>");
    else
      EXPECT_NE(got.find(c.refusal), std::string::npos) << got;
    EXPECT_EQ(got.find(temp.Path().string()), std::string::npos) << got;
  }
}

TEST(RealFolder, NoLevelAndNoEntryIsFollowedThroughALink) {
  test::TempFolder temp;
  const fs::path base = temp.Path() / "inbox", elsewhere = temp.Path() / "elsewhere";
  const fs::path victim = temp.Write("victim.txt", "server secret");
  fs::create_directories(elsewhere / "out");
  fs::create_directories(base / "ent1");
  fs::create_directory_symlink(elsewhere, base / "ent1" / "co1");
  try {
    TRealFolder linked(base, {"ent1", "co1", "out"});
    ADD_FAILURE() << "a linked level was opened";
  } catch (const EOutsideFile& e) {
    EXPECT_EQ(std::string(e.what()), "the folder ent1/co1 is a link or no folder");
  }
  EXPECT_THROW(TRealFolder(base, {"ent1", ".."}), EOutsideFile);
  EXPECT_TRUE(fs::is_empty(elsewhere / "out"));

  const TRealFolder from(base, {"ent1", "from"}), into(base, {"ent1", "into"});
  fs::create_symlink(victim, into.Path() / "kept.csv");
  fs::create_symlink(victim, into.Path() / "replaced.csv");
  EXPECT_FALSE(into.WriteFile("kept.csv", "new", false));
  EXPECT_TRUE(into.WriteFile("replaced.csv", "new", true));
  EXPECT_TRUE(fs::is_symlink(into.Path() / "kept.csv"));
  EXPECT_FALSE(fs::is_symlink(into.Path() / "replaced.csv"));
  EXPECT_EQ(test::ReadFile(into.Path() / "replaced.csv"), "new");
  EXPECT_THROW(into.WriteFile("../escape.csv", "new", true), EOutsideFile);

  // A moved link stays a link; an entry of the name in the target is kept.
  fs::create_symlink(victim, from.Path() / "a.dat");
  EXPECT_TRUE(into.TakeFrom(from, "a.dat"));
  EXPECT_TRUE(fs::is_symlink(into.Path() / "a.dat"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(from.Path() / "a.dat")));
  std::ofstream(from.Path() / "kept.csv") << "mine";
  EXPECT_FALSE(into.TakeFrom(from, "kept.csv"));
  EXPECT_EQ(test::ReadFile(from.Path() / "kept.csv"), "mine");
  EXPECT_THROW(into.TakeFrom(from, "none"), EOutsideFile);
  EXPECT_EQ(test::ReadFile(victim), "server secret");
}

// Servers on several hosts deliver into one shared folder, each with process
// ids and counters of its own: a writer on another host whose process has
// this one's id has left its temporary files mid-write. This server's writes
// go through beside them and leave them as they are.
TEST(RealFolder, AWriteTakesNoTemporaryNameOfAWriterOnAnotherHost) {
  test::TempFolder temp;
  const TRealFolder shared(temp.Path() / "delivery", {"ent1"});
  for (int counter = 0; counter < 5000; ++counter)
    std::ofstream(shared.Path() / (".brulon-" + std::to_string(::getpid()) + "-" + std::to_string(counter) + ".part"))
        << "another host's";
  EXPECT_TRUE(shared.WriteFile("a.csv", "mine", false));
  EXPECT_TRUE(shared.WriteFile("a.csv", "mine again", true));
  EXPECT_EQ(test::ReadFile(shared.Path() / "a.csv"), "mine again");
  EXPECT_EQ(shared.List().size(), 5001u);
  EXPECT_EQ(test::ReadFile(shared.Path() / (".brulon-" + std::to_string(::getpid()) + "-0.part")), "another host's");
}

}  // namespace
}  // namespace brulon
