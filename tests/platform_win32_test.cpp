// The Windows platform against the real system (under Wine in CI).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "test_dir.h"

namespace areareap {
namespace {

class Win32PlatformTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> platform = make_system_platform();
  TestDir dir;
};

TEST_F(Win32PlatformTest, QuotingForCmd) {
  struct Case {
    const char* word;
    int error;
    const char* quoted;
  };
  const Case cases[] = {
      {"d:\\msgs\\net", 0, "d:\\msgs\\net"},
      {"m\\a&b", 0, "\"m\\a&b\""},
      {"m\\(x)|y<z>^,;=", 0, "\"m\\(x)|y<z>^,;=\""},
      {"m\\50%", EINVAL, ""},
      {"m\\hey!", EINVAL, ""},
      {"m\\\"q", EINVAL, ""},
      {"m\\\x01", EINVAL, ""},
  };
  for (const Case& c : cases) {
    std::string quoted;
    EXPECT_EQ(platform->quote_argument(c.word, quoted), c.error) << c.word;
    if (c.error == 0) {
      EXPECT_EQ(quoted, c.quoted) << c.word;
    }
  }
}

TEST_F(Win32PlatformTest, CommandStatusThroughCmd) {
  EXPECT_EQ(platform->run_command("exit /b 0"), 0);
  EXPECT_EQ(platform->run_command("exit /b 3"), 3);
  EXPECT_NE(platform->run_command("no-such-program-areareap"), 0);
}

// Found in any letter case, and given back in the file's own; a DOS device
// and a wildcard name no file.
TEST_F(Win32PlatformTest, FindsNamesInAnyLetterCase) {
  dir.write("msgs/net.sqd", "");
  std::vector<std::string> found;
  platform->find_names(dir / "msgs/net.SQD", found);
  EXPECT_EQ(found, std::vector<std::string>{dir / "msgs/net.sqd"});
  platform->find_names(dir / "MSGS/NET.SQD", found);
  EXPECT_EQ(found, std::vector<std::string>{dir / "MSGS/net.sqd"});
  for (const char* none :
       {"msgs/other.SQD", "msgs/con.SQD", "msgs/NUL.sqd", "msgs/*.sqd", "msgs/net.sq?"}) {
    platform->find_names(dir / none, found);
    EXPECT_TRUE(found.empty()) << none;
  }
}

TEST_F(Win32PlatformTest, FilesGetCrLfAndAppendKeepsWhatWasThere) {
  EXPECT_EQ(platform->open(dir.path(), OpenMode::kRead).error, EISDIR);
  EXPECT_EQ(platform->open(dir / "missing", OpenMode::kRead).error, ENOENT);

  dir.write("f", "old\r\n");
  OpenResult appended = platform->open(dir / "f", OpenMode::kAppend);
  ASSERT_TRUE(appended.file);
  ASSERT_EQ(appended.file->write("one\n", 4), 0);
  std::ofstream(dir / "f", std::ios::app | std::ios::binary) << "other\r\n";  // another program
  ASSERT_EQ(appended.file->write("two\n", 4), 0);
  // A file opened for appending can still be cut back to a length it had.
  std::uint64_t length = 0;
  ASSERT_EQ(appended.file->size(length), 0);
  EXPECT_EQ(length, 22u);
  ASSERT_EQ(appended.file->truncate(length - 5), 0);
  ASSERT_EQ(appended.file->write("2\n", 2), 0);
  EXPECT_EQ(appended.file->close(), 0);
  EXPECT_EQ(dir.read("f"), "old\r\none\r\nother\r\n2\r\n");

  OpenResult emptied = platform->open(dir / "f", OpenMode::kWrite);
  ASSERT_TRUE(emptied.file);
  EXPECT_EQ(emptied.file->close(), 0);
  EXPECT_EQ(dir.read("f"), "");

  // The configuration file is read as it stands: CR LF and Ctrl-Z are the
  // reader's to handle, the same on every platform.
  dir.write("cfg", "a\r\nb\x1a");
  OpenResult config = platform->open(dir / "cfg", OpenMode::kRead);
  ASSERT_TRUE(config.file);
  char buffer[16];
  EXPECT_EQ(config.file->read(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), "a\r\nb\x1a");
}

}  // namespace
}  // namespace areareap
