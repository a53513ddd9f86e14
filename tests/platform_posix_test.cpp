// The POSIX platform against the real system, in a temporary directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "run/config_reader.h"
#include "test_dir.h"

namespace areareap {
namespace {

class PosixPlatformTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> platform = make_system_platform();
  TestDir dir;
};

TEST_F(PosixPlatformTest, CommandStatus) {
  struct Case {
    const char* line;
    int status;
  };
  const Case cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"no-such-program-areareap", 127},  // not found, as the shell says
      {"kill -TERM $$", 128 + SIGTERM},   // killed: a non-zero status
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform->run_command(c.line), c.status) << c.line;
  }
}

TEST_F(PosixPlatformTest, QuotedWordReachesTheChildWhole) {
  struct Case {
    const char* word;
    const char* quoted;  // null: only the round trip is checked
  };
  const Case cases[] = {
      {"/msgs/net/area", "/msgs/net/area"},
      {"d:msgs/a_b-c.d,e+f=g@h%i", "d:msgs/a_b-c.d,e+f=g@h%i"},
      {"a;touch${IFS}x", "'a;touch${IFS}x'"},
      {"it's", "'it'\\''s'"},
      {"d:\\msgs\\net", "'d:\\msgs\\net'"},
      {"$(touch x)`touch x`", nullptr},
      {"*", nullptr},
      {"~root", nullptr},
      {"a b\tc", nullptr},
      {"'", nullptr},
      {"\xe1\xf2\xe5|&<>", nullptr},
  };
  for (const Case& c : cases) {
    std::string quoted;
    ASSERT_EQ(platform->quote_argument(c.word, quoted), 0) << c.word;
    if (c.quoted != nullptr) {
      EXPECT_EQ(quoted, c.quoted) << c.word;
    }
    std::string out = dir / "out";
    ASSERT_EQ(platform->run_command("cd " + dir.path() + " && printf %s " + quoted + " >out"), 0)
        << quoted;
    EXPECT_EQ(dir.read("out"), c.word) << quoted;
    EXPECT_FALSE(dir.exists("x")) << quoted;
  }
}

// Every area path of the real configurations and the fuzzing seeds, quoted
// and put through /bin/sh in one command line, comes back as exactly one
// word, unchanged.
TEST_F(PosixPlatformTest, QuotedCorpusPathsAreOneWordEach) {
  std::vector<std::string> paths = {"a;touch${IFS}x", "x'y'z", "'", "\\'", "\x01\r\x7f\xff"};
  for (const char* corpus : {AREAREAP_REAL_CONFIGS, AREAREAP_FUZZ_SEEDS}) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      std::ifstream in(entry.path(), std::ios::binary);
      for (std::string line; std::getline(in, line);) {
        EchoArea area;
        if (parse_echo_area(line, area)) {
          paths.push_back(area.path);
        }
      }
    }
  }
  ASSERT_GT(paths.size(), 100u);
  std::string line = "cd " + dir.path() + " && printf '%s\\0' >out";
  for (const std::string& path : paths) {
    std::string quoted;
    ASSERT_EQ(platform->quote_argument(path, quoted), 0);
    line += " " + quoted;
  }
  ASSERT_EQ(platform->run_command(line), 0);
  std::string out = dir.read("out");
  std::vector<std::string> words;
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
       start = end + 1) {
    words.push_back(out.substr(start, end - start));
  }
  EXPECT_EQ(words, paths);
  EXPECT_FALSE(dir.exists("x"));
}

TEST_F(PosixPlatformTest, ExistsFindsNamesInAnyLetterCase) {
  dir.write("msgs/net.SQD", "");
  dir.write("msgs/Lower.sqd", "");
  std::filesystem::create_directories(dir / "msgs/dirarea.SQD");
  struct Case {
    const char* name;
    bool exists;
  };
  const Case cases[] = {
      {"msgs/net.SQD", true},     {"msgs/lower.SQD", true},   {"msgs/LOWER.SQD", true},
      {"msgs/dirarea.SQD", true}, {"msgs/DIRAREA.sqd", true}, {"MSGS/net.SQD", false},
      {"msgs/other.SQD", false},  {"nodir/net.SQD", false},   {"msgs/", true},
      {"msgs/net.SQD/x", false},  {"msgs/lower.SQDx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform->exists(dir / c.name), c.exists) << c.name;
  }
}

TEST_F(PosixPlatformTest, ExistsSeesTheDirectoryChange) {
  dir.write("msgs/old.sqd", "");
  EXPECT_FALSE(platform->exists(dir / "msgs/new.SQD"));  // the listing is read now
  EXPECT_TRUE(platform->exists(dir / "msgs/OLD.SQD"));
  dir.write("msgs/new.sqd", "");
  std::filesystem::remove(dir / "msgs/old.sqd");
  EXPECT_TRUE(platform->exists(dir / "msgs/new.SQD"));
  EXPECT_FALSE(platform->exists(dir / "msgs/OLD.SQD"));
}

TEST_F(PosixPlatformTest, OpenForReadingWantsAFile) {
  EXPECT_EQ(platform->open(dir.path(), OpenMode::kRead).error, EISDIR);
  EXPECT_EQ(platform->open(dir / "missing", OpenMode::kRead).error, ENOENT);
  EXPECT_EQ(platform->open(dir / "missing", OpenMode::kWrite).file == nullptr, false);
}

TEST_F(PosixPlatformTest, WriteEmptiesAndAppendKeepsWhatOthersWrote) {
  dir.write("f", "old\n");
  OpenResult emptied = platform->open(dir / "f", OpenMode::kWrite);
  ASSERT_TRUE(emptied.file);
  EXPECT_EQ(emptied.file->close(), 0);
  EXPECT_EQ(dir.read("f"), "");

  OpenResult appended = platform->open(dir / "f", OpenMode::kAppend);
  ASSERT_TRUE(appended.file);
  ASSERT_EQ(appended.file->write("one\n", 4), 0);
  std::ofstream(dir / "f", std::ios::app) << "other\n";  // another program meanwhile
  ASSERT_EQ(appended.file->write("two\n", 4), 0);
  EXPECT_EQ(appended.file->close(), 0);
  EXPECT_EQ(dir.read("f"), "one\nother\ntwo\n");
}

TEST_F(PosixPlatformTest, WriteReportsAFullDisk) {
  OpenResult full = platform->open("/dev/full", OpenMode::kWrite);
  ASSERT_TRUE(full.file);
  EXPECT_EQ(full.file->write("del x.SQB\n", 10), ENOSPC);
}

}  // namespace
}  // namespace areareap
