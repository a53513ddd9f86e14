// The built Windows binary, run in a temporary installation: cmd.exe runs
// the check and fix programs, files and consoles get CR LF line ends, and
// the batch file it writes runs under cmd.exe as it is.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e_harness.h"

namespace areareap {
namespace {

const std::string kBanner =
    "\r\n               AreaReap version 0.1\r\n               Dec 18 1995\r\n";

std::string check(const std::string& path) {
  return "check [" + path + "] [-e]";
}
std::string fix(const std::string& path) {
  return "fix [" + path + "]";
}
std::string unrepaired_lines(const std::string& p, const std::string& quote = "") {
  std::string lines;
  for (const char* ext : {".SQB", ".SQD", ".SQI", ".SQL"}) {
    lines += "del " + quote + p + ext + quote + "\r\n";
  }
  return lines;
}
std::string repaired_lines(const std::string& p) {
  return "del " + p + ".XXD\r\ndel " + p + ".XXI\r\ndel " + p + ".XXL\r\n";
}

TEST(EndToEndWindows, Scan) {
  Installation inst;
  inst.write_config(
      "; EchoArea lines in every style\r\n"
      "NetArea NET m\\net\r\n"
      ";EchoArea COMMENTED m\\commented\r\n"
      "EchoArea NOSQD m\\nosqd\r\n"
      "echoarea SOUND m\\sound -$\r\n"
      "EchoArea FIXED m\\fixed\r\n"
      "ECHOAREA BAD m\\bad\r\n"
      "EchoArea LOWER m\\lower\r\n"
      // DOS devices, which answer to any name: no Squish base is there.
      "EchoArea CON m\\con\r\nEchoArea AUX m/aux\r\nEchoArea NUL m\\NUL\r\n"
      "\x1a"
      "EchoArea AFTER m\\after\r\n");
  inst.add_area("m\\net", 1);
  inst.add_area("m\\commented", 1);
  inst.add_area("m\\sound");
  inst.add_area("m\\fixed", 1);
  inst.add_area("m\\bad", 1, 1);
  inst.add_area("m\\after", 1);
  inst.dir.write("m\\lower.sqd", "");  // any letter case will do here
  inst.dir.write("m\\lower.chk", "1");
  inst.dir.write("m\\lower.fix", "1");
  RunOutput r = inst.run({"-f", "fix", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(inst.calls(), (std::vector<std::string>{check("m\\sound"), check("m\\fixed"),
                                                    fix("m\\fixed"), check("m\\bad"), fix("m\\bad"),
                                                    check("m\\lower"), fix("m\\lower")}));
  EXPECT_EQ(inst.dir.read("reaper.cmd"),
            repaired_lines("m\\fixed") + unrepaired_lines("m\\bad") + unrepaired_lines("m\\lower"));
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "* <time> AREP  Fixed FIXED\n"
            "# <time> AREP  Bad area BAD\n"
            "# <time> AREP  Bad area LOWER\n"
            "+ <time> AREP End. Bad=3, fixed=1, result=2\n");
}

// Status 2 through cmd.exe, or a program that crashed (an access
// violation's status): no verdict. A check that could not be made is not
// counted, a repair that could not be tried names nothing for deletion, and
// the scan goes on past each.
TEST(EndToEndWindows, StatusTwoOrACrashIsNoVerdict) {
  Installation inst;
  inst.write_config(
      "EchoArea NOCHECK m\\nocheck\r\nEchoArea NOFIX m\\nofix\r\n"
      "EchoArea CHECKCRASH m\\checkcrash\r\nEchoArea FIXCRASH m\\fixcrash\r\n"
      "EchoArea BAD m\\bad\r\n");
  inst.add_area("m\\nocheck", 2);
  inst.add_area("m\\nofix", 1, 2);
  inst.add_area("m\\checkcrash", kDiesOfSignal);
  inst.add_area("m\\fixcrash", 1, kDiesOfSignal);
  inst.add_area("m\\bad", 1, 1);
  RunOutput r = inst.run({"-f", "fix", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(inst.calls(),
            (std::vector<std::string>{check("m\\nocheck"), check("m\\nofix"), fix("m\\nofix"),
                                      check("m\\checkcrash"), check("m\\fixcrash"),
                                      fix("m\\fixcrash"), check("m\\bad"), fix("m\\bad")}));
  EXPECT_EQ(inst.dir.read("reaper.cmd"), unrepaired_lines("m\\bad"));
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "! <time> AREP  Can't check m\\nocheck\n"
            "! <time> AREP  Can't fix m\\nofix\n"
            "! <time> AREP  Can't check m\\checkcrash\n"
            "! <time> AREP  Can't fix m\\fixcrash\n"
            "# <time> AREP  Bad area BAD\n"
            "+ <time> AREP End. Bad=3, fixed=0, result=3\n");
}

// cmd.exe gives 9009 for a program it cannot find: no verdict on the area.
TEST(EndToEndWindows, CheckProgramThatCannotStartGivesNoVerdict) {
  Installation inst;
  inst.write_config("EchoArea BAD m\\bad\r\n");
  inst.add_area("m\\bad", 1);
  RunOutput r = inst.run({"-i", "no-such-checker", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "");
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "! <time> AREP  Can't check m\\bad\n"
            "+ <time> AREP End. Bad=0, fixed=0, result=3\n");
}

TEST(EndToEndWindows, WithoutALogAndWithoutAConfiguration) {
  Installation inst;
  inst.write_config("EchoArea BAD m\\bad\r\n");
  inst.add_area("m\\bad", 1);
  RunOutput r = inst.run({"-e0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Result = 0\r\n");
  RunOutput missing = inst.run({"-c", "missing.cfg"});
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_EQ(missing.err, "missing.cfg: No such file or directory\r\n");
  RunOutput directory = inst.run({"-c", "m"});
  EXPECT_EQ(directory.exit_code, 255);
  EXPECT_EQ(directory.err.substr(0, 3), "m: ");
  RunOutput rejected = inst.run({"-x"});
  EXPECT_EQ(rejected.exit_code, 255);
  EXPECT_EQ(rejected.err.substr(0, 19), "Illegal option -x\r\n");
}

// A path with a character cmd.exe acts on goes in double quotes; one with a
// character it acts on even there is never checked.
TEST(EndToEndWindows, PathsForCmd) {
  Installation inst;
  inst.write_config(
      "EchoArea AMP m\\a&b(c)\r\nEchoArea PCT m\\p%PATH%q\r\nEchoArea BANG m\\x!y\r\n");
  inst.add_area("m\\a&b(c)", 1);
  inst.add_area("m\\p%PATH%q", 1);
  inst.add_area("m\\x!y", 1);
  RunOutput r = inst.run({"-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(inst.calls(), std::vector<std::string>{check("m\\a&b(c)")});
  EXPECT_EQ(r.err, "m\\p%PATH%q: Invalid argument\r\nm\\x!y: Invalid argument\r\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), unrepaired_lines("m\\a&b(c)", "\""));
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "# <time> AREP  Bad area AMP\n"
            "! <time> AREP  Can't check m\\p%PATH%q\n"
            "! <time> AREP  Can't check m\\x!y\n"
            "+ <time> AREP End. Bad=1, fixed=0, result=3\n");
}

// The batch file the tool wrote, run under cmd /c, deletes exactly the files
// of the failed areas.
TEST(EndToEndWindows, BatchFileRunsUnderCmd) {
  Installation inst;
  const char* extensions[] = {".SQB", ".SQD", ".SQI", ".SQL", ".XXD", ".XXI", ".XXL"};
  for (const char* area : {"m\\sound", "m\\fixed", "m\\bad"}) {
    for (const char* ext : extensions) {
      inst.dir.write(std::string(area) + ext, "x");
    }
  }
  inst.dir.write("m\\fixed.chk", "1");
  inst.dir.write("m\\bad.chk", "1");
  inst.dir.write("m\\bad.fix", "1");
  inst.dir.write("m\\other.SQD", "x");
  // A path with & is quoted: unquoted, "del m\a&b.SQB" would delete m\a and
  // run b.SQB, which cmd.exe finds as b.SQB.cmd.
  inst.write_config(
      "EchoArea SOUND m\\sound\r\nEchoArea FIXED m\\fixed\r\nEchoArea BAD m\\bad\r\n"
      "EchoArea AMP m\\a&b\r\n");
  for (const char* ext : extensions) {
    inst.dir.write(std::string("m\\a&b") + ext, "x");
  }
  inst.dir.write("m\\a&b.chk", "1");
  inst.dir.write("m\\a&b.fix", "1");
  inst.dir.write("m\\a", "x");
  for (const char* ext : {".SQB", ".SQD", ".SQI", ".SQL"}) {
    inst.dir.write(std::string("b") + ext + ".cmd", "@echo ran > ran.txt\r\n");
  }
  RunOutput r = inst.run({"-f", "fix"});
  ASSERT_EQ(r.exit_code, 2);

  ASSERT_GE(run_command_line("cmd.exe /d /c reaper.cmd", inst.dir.path()), 0);

  for (const char* ext : extensions) {
    std::string e = ext;
    EXPECT_TRUE(inst.dir.exists("m\\sound" + e)) << e;
    EXPECT_EQ(inst.dir.exists("m\\fixed" + e), e.substr(0, 3) == ".SQ") << e;
    EXPECT_EQ(inst.dir.exists("m\\bad" + e), e.substr(0, 3) == ".XX") << e;
  }
  for (const char* ext : extensions) {
    std::string e = ext;
    EXPECT_EQ(inst.dir.exists("m\\a&b" + e), e.substr(0, 3) == ".XX") << e;
  }
  EXPECT_TRUE(inst.dir.exists("m\\a"));
  EXPECT_FALSE(inst.dir.exists("ran.txt"));
  EXPECT_TRUE(inst.dir.exists("m\\other.SQD"));
  EXPECT_TRUE(inst.dir.exists("reaper.cmd"));
}

// What cmd.exe cannot carry out as written gets no line: a name that is a
// directory (del would delete the files in it) and a full name longer than
// cmd.exe takes ("File name is too long."). Said, logged, level 3; the
// batch run under cmd.exe then deletes nothing of them.
TEST(EndToEndWindows, NoLineCmdCannotCarryOutAsWritten) {
  Installation inst;
  const std::string deep = "m\\" + std::string(200, 'l') + "\\" + std::string(40, 'a');
  inst.write_config("EchoArea DIR m\\dir\r\nEchoArea DEEP " + deep + "\r\n");
  inst.add_area("m\\dir", 1, 1);
  std::filesystem::create_directories(inst.dir / "m\\dir.SQB");
  inst.dir.write("m\\dir.SQB\\kept.txt", "a file in the directory");
  inst.add_area(deep, 1, 1);
  RunOutput r = inst.run({"-f", "fix", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "m\\dir: m\\dir.SQB is no plain file (a directory, whose files del would delete); no "
            "line of the area is written\r\n" +
                deep +
                ": its files cannot be named in the batch file so that cmd.exe finds those same "
                "files; no line of the area is written\r\n");
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "# <time> AREP  Bad area DIR\n"
            "! <time> AREP  Can't batch m\\dir\n"
            "# <time> AREP  Bad area DEEP\n"
            "! <time> AREP  Can't batch " +
                deep +
                "\n"
                "+ <time> AREP End. Bad=2, fixed=0, result=3\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "");
  ASSERT_GE(run_command_line("cmd.exe /d /c reaper.cmd", inst.dir.path()), 0);
  EXPECT_TRUE(inst.dir.exists("m\\dir.SQB\\kept.txt"));
  EXPECT_TRUE(inst.dir.exists(deep + ".SQD"));
}

// The batch names each file as cmd.exe will look for it: "/" as "\\", and a
// name in the OEM code page cmd.exe reads the batch in. A name it would
// read as another one is not written at all: a bystander base whose name is
// that other reading must never go.
TEST(EndToEndWindows, BatchNamesTheFilesCmdFinds) {
  ASSERT_EQ(::GetACP(), 1252U) << "the test's names are in code page 1252";
  ASSERT_EQ(::GetOEMCP(), 437U) << "the test's names are in code page 437";
  Installation inst;
  const std::string cafe = "m\\caf\xe9";  // caf\u00e9 in 1252; 0xE9 is \u0398 in 437
  const std::string lost = "m\\x\xc3";    // \u00c3 has no place in 437
  inst.write_config("EchoArea FWD m/fwd\r\nEchoArea CAFE " + cafe + "\r\nEchoArea LOST " + lost +
                    "\r\n");
  const char* const extensions[] = {".SQB", ".SQD", ".SQI", ".SQL", ".XXD", ".XXI", ".XXL"};
  for (const std::string& area : {std::string("m\\fwd"), cafe, lost}) {
    for (const char* ext : extensions) {
      inst.dir.write(area + ext, "x");
    }
  }
  inst.dir.write("m\\fwd.chk", "1");
  inst.dir.write(cafe + ".chk", "1");
  inst.dir.write(cafe + ".fix", "1");
  inst.dir.write(lost + ".chk", "1");
  inst.dir.write(lost + ".fix", "1");
  // The bystander, named in Unicode: caf\u0398.
  const std::filesystem::path bystander = std::filesystem::path(inst.dir.path()) / L"m\\caf\u0398";
  for (const char* ext : extensions) {
    std::filesystem::path name = bystander;
    name += ext;
    std::ofstream(name, std::ios::binary) << "x";
  }
  RunOutput r = inst.run({"-f", "fix", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, lost +
                       ": its files cannot be named in the batch file so that cmd.exe finds those "
                       "same files; no line of the area is written\r\n");
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "* <time> AREP  Fixed FWD\n"
            "# <time> AREP  Bad area CAFE\n"
            "# <time> AREP  Bad area LOST\n"
            "! <time> AREP  Can't batch " +
                lost +
                "\n"
                "+ <time> AREP End. Bad=3, fixed=1, result=3\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), repaired_lines("m\\fwd") + unrepaired_lines("m\\caf\x82"));

  ASSERT_GE(run_command_line("cmd.exe /d /c reaper.cmd", inst.dir.path()), 0);
  for (const char* ext : extensions) {
    std::string e = ext;
    EXPECT_EQ(inst.dir.exists("m\\fwd" + e), e.substr(0, 3) == ".SQ") << e;
    EXPECT_EQ(inst.dir.exists(cafe + e), e.substr(0, 3) == ".XX") << e;
    EXPECT_TRUE(inst.dir.exists(lost + e)) << e;
    std::filesystem::path name = bystander;
    name += ext;
    EXPECT_TRUE(std::filesystem::exists(name)) << e;
  }
}

}  // namespace
}  // namespace areareap
