#include "base/resource_failure.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;

// A file is written whole or not at all: a full disk (the full device,
// reached through a link so that only the link is removed) leaves no part
// of it, and the reason names the file and the system's cause.
TEST(WriteFileBytes, WritesWholeOrLeavesNothingAndSaysWhy) {
  test::TempFolder folder;
  const fs::path file = folder.Path() / "a.xml";
  WriteFileBytes(file, "\xEF\xBB\xBF", "<a/>");
  EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBF<a/>");
  WriteFileBytes(file, "b");  // made anew, not appended to
  EXPECT_EQ(ReadFileBytes(file), "b");

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const fs::path full = folder.Path() / "full.xml";
  fs::create_symlink("/dev/full", full);
  try {
    WriteFileBytes(full, std::string(70000, 'x'));
    FAIL() << "a write to a full disk passed";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(full.string()), std::string::npos) << text;
    EXPECT_TRUE(ResourceRanOut(text)) << text;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(full)));
  EXPECT_TRUE(fs::exists("/dev/full"));

  try {
    WriteFileBytes(folder.Path() / "no-such-folder" / "a.xml", "a");
    FAIL() << "a write into a missing folder passed";
  } catch (const std::runtime_error& error) {
    EXPECT_FALSE(ResourceRanOut(error.what())) << error.what();
  }
}

}  // namespace
}  // namespace brulon
