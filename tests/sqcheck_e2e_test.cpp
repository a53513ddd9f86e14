// The built sqcheck over bases written to disk, alone and as areareap's
// check program.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e_harness.h"
#include "squish_bases.h"
#include "squish_on_disk.h"

namespace areareap {
namespace {

using squish::BaseFiles;
using squish::BaseKind;

// Ten characters, "0x" and eight digits, and the closing NUL fill the buffer exactly. The zero
// padding must match the offsets sqcheck prints, as the result is compared as text.
std::string hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

// Runs sqcheck over bases prepared in one installation and compares exit code, output and error
// text whole. Exit 0 means no damage, 1 a damaged base or a file that is no Squish base, 2 that no
// verdict could be given.
TEST(Sqcheck, Verdicts) {
  BaseFiles five = squish::write_base(BaseKind::kFiveMessages).files({2, 5});
  // Five messages make 6 the next UMSGID, so the 9 in slot 1 is stale and gives the one warning.
  // The 2 in slot 0 is in range and gives none.
  BaseFiles broken = squish::write_base(BaseKind::kFiveMessages).files({2, 9});
  std::uint32_t second = squish::message_offset(broken, 1);
  // One byte more than the frame holds is the smallest excess that counts as damage.
  squish::edit_frame(broken, second,
                     [](squish::FrameHeader& f) { f.msg_length = f.frame_length + 1; });
  // Offset and lengths are read back from the edited bytes, so the expected text follows the
  // writer's layout. The frame finding comes before the lastread one, and the damaged message
  // still counts among the five.
  const std::string broken_lines =
      "m/broken.SQD: frame at " + hex(second) + ": message length " +
      std::to_string(squish::decode_frame_header(squish::bytes(broken.data, second)).msg_length) +
      " exceeds the frame length " +
      std::to_string(squish::decode_frame_header(squish::bytes(broken.data, second)).frame_length) +
      "\nm/broken.SQL: slot 1: UMSGID 9 is not below the next UMSGID 6\n"
      "m/broken: 5 messages, 0 free frames, 1 damage, 1 warnings\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  // Findings are expected on standard output, and reasons for not checking a file as a base on
  // standard error. With -q the damaged base keeps its exit code and loses only its text.
  const Case cases[] = {
      {"sound and quiet", {"m/sound", "-e"}, 0, "", ""},
      {"sound, verbose",
       {"-v", "m/sound", "-e"},
       0,
       "m/sound: 5 messages, 0 free frames, 0 damage, 0 warnings\n",
       ""},
      {"lower-case files and a dotted name",
       {"-v", "m/ru.linux.chainik", "-e"},
       0,
       "m/ru.linux.chainik: 1 messages, 0 free frames, 0 damage, 0 warnings\n",
       ""},
      {"damaged", {"m/broken", "-e"}, 1, broken_lines, ""},
      {"damaged, quiet", {"-q", "m/broken"}, 1, "", ""},
      {"no data file",
       {"m/none", "-e"},
       2,
       "",
       "m/none: no data file m/none.SQD in any letter case\n"},
      {"not a Squish base", {"m/text"}, 1, "", "m/text.SQD: not a Squish message base\n"},
      {"a directory", {"m/dir"}, 2, "", "m/dir.SQD: not a regular file\n"},
  };
  Installation inst;
  write_base_files(inst, "m/sound", five);
  write_base_files(inst, "m/ru.linux.chainik", squish::write_base(BaseKind::kOneMessage).files(),
                   true);
  write_base_files(inst, "m/broken", broken);
  inst.dir.write("m/text.SQD", std::string(300, 'x'));
  // Writing a file below m/dir.SQD makes that name a directory, which must be refused although a
  // data file's name matches.
  inst.dir.write("m/dir.SQD/x", "");
  for (const Case& c : cases) {
    RunOutput r = inst.run_program(SQCHECK_BINARY, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(without_name("sqcheck", r.err), c.err) << c.name;
  }
}

TEST(Sqcheck, ListsTwentyFindingsThenCounts) {
  Installation inst;
  BaseFiles files = squish::write_base(BaseKind::kFiveMessages).files();
  // A slot is four bytes, each 0x7f here, so it reads 0x7f7f7f7f in either byte order, far above
  // the next UMSGID 6.
  files.lastread = std::string(4 * 30, '\x7f');  // 30 stale slots
  write_base_files(inst, "area", files);
  RunOutput r = inst.run_program(SQCHECK_BINARY, {"area"});
  // Stale slots are warnings, and warnings alone leave the exit code at 0.
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_GE(r.out.size(), 2U);
  // Twenty findings, the "and 10 more" line and the summary make 22 lines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 22);
  EXPECT_NE(
      r.out.find("\n... and 10 more\narea: 5 messages, 0 free frames, 0 damage, 30 warnings\n"),
      std::string::npos)
      << r.out;
}

// The data file's own name, as tab completion gives it, names the area; a
// file the base lacks is named in the letter case the base uses, and
// sqrepair makes it so.
TEST(Sqcheck, TheDataFileNameNamesTheArea) {
  Installation inst;
  BaseFiles five = squish::write_base(BaseKind::kFiveMessages).files();
  write_base_files(inst, "msgs/chainik", five, true);
  write_base_files(inst, "msgs/noindex", five, true);
  std::filesystem::remove(inst.dir / "msgs/noindex.sqi");
  // The second name differs in letter case from the file on disk, and all three must report the
  // area without its suffix.
  for (const char* given : {"msgs/chainik.sqd", "msgs/chainik.SQD", "msgs/chainik"}) {
    RunOutput r = inst.run_program(SQCHECK_BINARY, {"-v", given});
    EXPECT_EQ(r.exit_code, 0) << given << r.err;
    EXPECT_EQ(r.out, "msgs/chainik: 5 messages, 0 free frames, 0 damage, 0 warnings\n") << given;
  }
  RunOutput missing = inst.run_program(SQCHECK_BINARY, {"msgs/noindex.sqd"});
  // An index missing while the data file holds messages is damage, not a warning.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "msgs/noindex.sqi: missing, for 5 messages\n"
            "msgs/noindex: 5 messages, 0 free frames, 1 damage, 0 warnings\n");
  RunOutput repaired = inst.run_program(SQREPAIR_BINARY, {"-q", "msgs/noindex.sqd"});
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
  EXPECT_TRUE(inst.dir.exists("msgs/noindex.sqi"));
  EXPECT_TRUE(inst.dir.exists("msgs/noindex.xxd"));
  // Neither name may appear: the first would come from taking the suffix as part of the area's
  // name, the second from ignoring the base's lower case.
  EXPECT_FALSE(inst.dir.exists("msgs/noindex.sqd.XXD") || inst.dir.exists("msgs/noindex.SQI"));
  EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"msgs/noindex"}).exit_code, 0);
  // With no such data file the suffix is not taken off: the whole argument is the area's name,
  // hence .sqd.SQD in the message.
  RunOutput neither = inst.run_program(SQCHECK_BINARY, {"msgs/none.sqd"});
  EXPECT_EQ(neither.exit_code, 2);
  EXPECT_EQ(without_name("sqcheck", neither.err),
            "msgs/none.sqd: no data file msgs/none.sqd.SQD in any letter case\n");
}

// A command line refused says what was wrong, then the usage.
TEST(Sqcheck, CommandLine) {
  Installation inst;
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // The fifth row gives no area either, yet the bad number is what gets reported.
  const Case cases[] = {
      {{}, "no area given"},
      {{"-x", "area"}, "unknown option -x"},
      {{"a", "b"}, "one area at a time, not a and b"},
      {{"-w", "soon", "a"}, "-w wants whole seconds from 0 to 86400, not \"soon\""},
      {{"-w", "abc"}, "-w wants whole seconds from 0 to 86400, not \"abc\""},
      {{"-w"}, "-w wants a number of seconds"},
  };
  for (const Case& c : cases) {
    for (const char* program : {SQCHECK_BINARY, SQREPAIR_BINARY}) {
      RunOutput r = inst.run_program(program, c.args);
      std::string name = std::filesystem::path(program).filename().string();
      EXPECT_EQ(r.exit_code, 2) << c.problem;
      EXPECT_EQ(r.out, "") << c.problem;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The options after the bracket are left open, as the two programs share this loop.
      EXPECT_EQ(r.err.rfind(name + ": " + c.problem + "\nusage: " + name + " [", 0), 0U) << r.err;
    }
  }
}

// A base another program holds locked is waited for, then left alone with
// exit 2, no verdict: a base in use is never handed to a repair or named for
// deletion.
TEST(Sqcheck, LockedBase) {
  Installation inst;
  BaseFiles broken = squish::write_base(BaseKind::kOneMessage).files();
  // The damage makes a finished check exit with 1, which tells it apart from the 2 of a base left
  // alone.
  squish::edit_header(broken, [](squish::BaseHeader& h) { h.high_msg = 7; });
  write_base_files(inst, "area", broken);
  // The descriptor stays open to the end: closing any descriptor of this file in the test process
  // would drop its record locks.
  int fd = ::open((inst.dir / "area.SQD").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Zeroed fields put the start at 0, so the lock covers just the first byte. Record locks belong
  // to a process, so the sqcheck started below meets this one as foreign.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  RunOutput busy = inst.run_program(SQCHECK_BINARY, {"-w", "1", "area", "-e"});
  EXPECT_EQ(busy.exit_code, 2);
  EXPECT_EQ(busy.out, "");
  EXPECT_EQ(without_name("sqcheck", busy.err),
            "area.SQD: locked by another program for 1 seconds; not checked\n");

  // Released while sqcheck waits: it checks.
  RunOutput later = inst.run_program(SQCHECK_BINARY, {"area"}, [&](pid_t) {
    // The pause gives sqcheck time to run into the lock first. No -w is given, so its default wait
    // has to outlast these 300 milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &lock);
  });
  EXPECT_EQ(later.exit_code, 1);
  EXPECT_EQ(later.err, "");

  // Another reader's shared lock does not stand in the way.
  lock.l_type = F_RDLCK;
  // With -w0 there is no waiting, so exit 1 shows that the shared lock was no obstacle at all.
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"-w0", "area"}).exit_code, 1);
  ::close(fd);
}

// areareap with sqcheck as its check program: only the damaged base goes to
// the batch.
TEST(Sqcheck, AsTheCheckProgramOfAreareap) {
  Installation inst;
  BaseFiles broken = squish::write_base(BaseKind::kWithDeletions).files();
  // Losing the last 10 bytes leaves the file shorter than its header and frames say.
  broken.data.resize(broken.data.size() - 10);
  write_base_files(inst, "msgs/sound", squish::write_base(BaseKind::kWithDeletions).files());
  write_base_files(inst, "msgs/lower", squish::write_base(BaseKind::kFiveMessages).files(), true);
  write_base_files(inst, "msgs/broken", broken);
  inst.write_config(
      "EchoArea SOUND msgs/sound\nEchoArea LOWER msgs/lower\nEchoArea BROKEN msgs/broken\n");
  // The check program is given with an argument of its own; -q keeps it silent, so the exit code
  // carries the verdict.
  RunOutput r = inst.run({"-i", std::string(SQCHECK_BINARY) + " -q", "-l", "areareap.log"});
  // This 2 is areareap's own result, the one its log ends with, not sqcheck's "not checked".
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "");
  // The exact comparison also proves that the sound base and the lower-case one are not named for
  // deletion.
  EXPECT_EQ(inst.dir.read("reaper.cmd"),
            "del msgs/broken.SQB\ndel msgs/broken.SQD\ndel msgs/broken.SQI\ndel msgs/broken.SQL\n");
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "# <time> AREP  Bad area BROKEN\n"
            "+ <time> AREP End. Bad=1, fixed=0, result=2\n");
}

}  // namespace
}  // namespace areareap
