// The POSIX platform against the real system, in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "areareap/config_reader.h"
#include "platform/platform.h"
#include "test_dir.h"

namespace areareap {
namespace {

class PosixPlatformTest : public ::testing::Test {
 protected:
  std::vector<std::string> names(const std::string& name) {
    std::vector<std::string> found;
    platform->find_names(name, found);
    std::sort(found.begin(), found.end());
    return found;
  }
  bool exists(const std::string& name) { return !names(name).empty(); }

  std::unique_ptr<Platform> platform = make_system_platform();
  TestDir dir;
};

TEST_F(PosixPlatformTest, CommandStatus) {
  struct Case {
    const char* line;
    int status;
  };
  constexpr int kDied = -1;
  const Case cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"no-such-program-areareap", 127},  // not found, as the shell says
      {"kill -TERM $$", kDied},           // the shell itself killed
      {"exit 128", 128},
      {"exit 139", kDied},  // what a shell gives for a command that died
      {"exit 130", kDied},  // ... interrupted alone
      {"exit 200", 200},    // past the signals' numbers
  };
  for (const Case& c : cases) {
    int status = platform->run_command(c.line);
    EXPECT_EQ(platform->died(status), c.status == kDied) << c.line;
    EXPECT_FALSE(platform->cannot_start(status) && c.status != 127) << c.line;
    if (c.status != kDied) {
      EXPECT_EQ(status, c.status) << c.line;
    }
  }
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `line` with this process's standard output and error going to files.
Outcome run_capturing(Platform& platform, const std::string& line, const TestDir& dir) {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  int saved_out = ::dup(1);
  int saved_err = ::dup(2);
  int out = ::open((dir / "captured.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open((dir / "captured.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  int status = platform.run_command(line);
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  return {status, dir.read("captured.out"), dir.read("captured.err")};
}

// Sets this process's environment for as long as it lives, then puts the
// old one back. setenv copies, so nothing here has to outlive the call.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::string>& entries) {
    for (char** e = environ; *e != nullptr; ++e) {
      saved_.emplace_back(*e);
    }
    set(entries);
  }
  ~ScopedEnvironment() { set(saved_); }

 private:
  static void set(const std::vector<std::string>& entries) {
    ::clearenv();
    for (const std::string& entry : entries) {
      std::size_t eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  std::vector<std::string> saved_;
};

// A line that needs nothing from the shell starts its program directly; every
// line, whichever way it starts, ends exactly as it does through sh -c.
TEST_F(PosixPlatformTest, DirectStartEndsAsTheShellWould) {
  dir.write("bin/noshebang", "echo script \"$1\"\n", 0755);
  dir.write("bin/notexec", "#!/bin/sh\necho never\n", 0644);
  dir.write("bin/killself", "#!/bin/sh\nkill -$1 $$\n", 0755);
  dir.write("bin/parent", "#!/bin/sh\necho $PPID\n", 0755);
  std::filesystem::create_directories(dir / "bin/adir");
  std::string old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir / "bin");
  // A PWD that does not name the current directory: the shell mends it.
  ScopedEnvironment env({"PATH=" + (dir / "bin") + ":/usr/bin:/bin", "HOME=/nowhere", "PWD=/",
                         "IFS= \t\n", "OPTIND=1", "LANG=C"});
  std::unique_ptr<Platform> direct = make_system_platform(true);
  std::unique_ptr<Platform> shell = make_system_platform(false);

  // The shell hands on the environment in an order of its own: for "env" the
  // lines are compared sorted.
  const char* lines[] = {
      "env",                                        // the environment the program gets
      "/usr/bin/printf [%s] a b\t  c=d,e:f@g%h+i",  // words and blanks
      "  /usr/bin/printf x  ",                      // leading and trailing blanks
      "./noshebang arg",                            // no #!: runs as a script
      "./notexec",                                  // 126
      "./adir",                                     // a directory: 126
      "no-such-program-areareap x",                 // 127
      "./killself TERM",                            // the shell reports the signal
      "./killself KILL",
      "./killself INT",  // ... except for these two
      "./killself PIPE",
      "true",  // built-ins and assignments
      "exit 3",
      "FOO=1 env",
      "env FOO=1",
      "/usr/bin/printf '%s' x",        // quoting
      "/usr/bin/printf x >/dev/null",  // redirection
  };
  auto sorted_lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      out.push_back(l);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const char* line : lines) {
    Outcome a = run_capturing(*direct, line, dir);
    Outcome b = run_capturing(*shell, line, dir);
    EXPECT_EQ(a.status, b.status) << line;
    if (std::string(line).find("env") != std::string::npos) {
      EXPECT_EQ(sorted_lines(a.out), sorted_lines(b.out)) << line;
    } else {
      EXPECT_EQ(a.out, b.out) << line;
    }
    EXPECT_EQ(a.err, b.err) << line;
  }
  // The one difference: without the shell in between, the program's parent
  // is this process. That shows the direct start was taken.
  std::string me = std::to_string(::getpid()) + "\n";
  EXPECT_EQ(run_capturing(*direct, "./parent", dir).out, me);
  EXPECT_NE(run_capturing(*shell, "./parent", dir).out, me);
  std::filesystem::current_path(old_cwd);
}

// An environment the shell would change in other ways than PWD keeps every
// line going through the shell.
TEST_F(PosixPlatformTest, DirectStartOnlyWithAnEnvironmentTheShellKeeps) {
  dir.write("parent", "#!/bin/sh\necho $PPID\n", 0755);
  const std::string path = "PATH=/usr/bin:/bin";
  struct Case {
    std::vector<std::string> env;
    bool direct;
  };
  const Case cases[] = {
      {{path, "A=1"}, true},
      {{path}, true},  // no PWD at all: the shell adds it
      {{path, "A-B=1"}, false},
      {{path, "IFS=x"}, false},
      {{path, "OPTIND=2"}, false},
      {{path, "PPID=1"}, false},
      {{"A=1"}, false},  // no PATH
      {{"PATH=/usr/bin:/bin%builtin"}, false},
  };
  std::string me = std::to_string(::getpid()) + "\n";
  for (const Case& c : cases) {
    ScopedEnvironment env(c.env);
    std::unique_ptr<Platform> platform = make_system_platform(true);
    bool direct = run_capturing(*platform, dir / "parent", dir).out == me;
    EXPECT_EQ(direct, c.direct) << c.env.back();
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
          paths.emplace_back(area.path);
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

TEST_F(PosixPlatformTest, FindsNamesInAnyLetterCase) {
  dir.write("msgs/net.SQD", "");
  dir.write("msgs/Lower.sqd", "");
  std::filesystem::create_directories(dir / "msgs/dirarea.SQD");
  dir.write("msgs/Twin.SQD", "");
  dir.write("msgs/twin.sqd", "");
  struct Case {
    const char* name;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"msgs/net.SQD", {"msgs/net.SQD"}},
      {"msgs/lower.SQD", {"msgs/Lower.sqd"}},
      {"msgs/LOWER.SQD", {"msgs/Lower.sqd"}},
      {"msgs/dirarea.SQD", {"msgs/dirarea.SQD"}},
      {"msgs/DIRAREA.sqd", {"msgs/dirarea.SQD"}},
      {"msgs/TWIN.SQD", {"msgs/Twin.SQD", "msgs/twin.sqd"}},
      {"MSGS/net.SQD", {}},
      {"msgs/other.SQD", {}},
      {"nodir/net.SQD", {}},
      {"msgs/", {"msgs/"}},
      {"msgs/net.SQD/x", {}},
      {"msgs/lower.SQDx", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& name : c.found) {
      expected.push_back(dir / name);
    }
    EXPECT_EQ(names(dir / c.name), expected) << c.name;
  }
}

// A directory's listing is read once and looked at again after each child
// program. Meanwhile a name that appears may be passed over, but one that
// went away is never reported.
TEST_F(PosixPlatformTest, ListingIsLookedAtAgainAfterAChild) {
  dir.write("msgs/old.sqd", "");
  dir.write("msgs/Keep.SQD", "");
  EXPECT_FALSE(exists(dir / "msgs/new.SQD"));  // the listing is read now
  EXPECT_TRUE(exists(dir / "msgs/OLD.SQD"));
  dir.write("msgs/new.sqd", "");
  std::filesystem::remove(dir / "msgs/old.sqd");
  std::filesystem::remove(dir / "msgs/Keep.SQD");
  EXPECT_FALSE(exists(dir / "msgs/OLD.SQD"));
  EXPECT_FALSE(exists(dir / "msgs/Keep.SQD"));
  EXPECT_FALSE(exists(dir / "msgs/new.SQD"));  // not looked at yet
  ASSERT_EQ(platform->run_command("true"), 0);
  EXPECT_TRUE(exists(dir / "msgs/new.SQD"));
  EXPECT_FALSE(exists(dir / "msgs/OLD.SQD"));
}

TEST_F(PosixPlatformTest, OpenForReadingWantsAFile) {
  EXPECT_EQ(platform->open(dir.path(), OpenMode::kRead).error, EISDIR);
  // A FIFO opens at once, with no writer, and says what it is.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kUpdate}) {
    OpenResult fifo = platform->open(dir / "fifo", mode);
    ASSERT_TRUE(fifo.file);
    EXPECT_FALSE(fifo.file->regular());
  }
  dir.write("plain", "x");
  EXPECT_TRUE(platform->open(dir / "plain", OpenMode::kRead).file->regular());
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
