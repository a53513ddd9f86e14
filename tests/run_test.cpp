// The whole run over the fake platform, with each of its files failing in turn.
#include "run/run.h"

#include <gtest/gtest.h>

#include "fake_installation.h"

namespace areareap {
namespace {

constexpr char kBanner[] = "\n               AreaReap version 0.1\n               Dec 18 1995\n";

class RunTest : public ::testing::Test, public FakeInstallation {};

TEST(Run, EachFileFailing) {
  const std::string begin = "\n+ 18 Dec 21:05:33 AREP Begin, AreaReap Version 0.1\n";
  const std::string fixed = "* 18 Dec 21:05:33 AREP  Fixed FIXED\n";
  const std::string bad = "# 18 Dec 21:05:33 AREP  Bad area BAD\n";
  const std::string error_writing = "! 18 Dec 21:05:33 AREP  Error writing reaper.cmd\n";
  const std::string fixed_lines = "del m/fixed.XXD\ndel m/fixed.XXI\ndel m/fixed.XXL\n";
  const std::string bad_lines = "del m/bad.SQB\ndel m/bad.SQD\ndel m/bad.SQI\ndel m/bad.SQL\n";
  struct Case {
    const char* name;
    const char* file;  // the file that fails, or null
    FakePlatform::Faults fault;
    int exit_code;
    std::string err;
    std::string log;
    std::string batch;
  };
  const Case cases[] = {
      {"nothing fails",
       nullptr,
       {},
       2,
       "",
       begin + fixed + bad + "+ 18 Dec 21:05:33 AREP End. Bad=2, fixed=1, result=2\n",
       fixed_lines + bad_lines},
      {"log fails to open",
       "log",
       {EACCES},
       2,
       "log: Permission denied\nResult = 2\n",
       "",
       fixed_lines + bad_lines},
      {"configuration file fails to open",
       "squish.cfg",
       {EIO},
       255,
       "squish.cfg: Input/output error\n",
       begin + "! 18 Dec 21:05:33 AREP  Can't read squish.cfg\n",
       ""},
      {"batch output fails to open",
       "reaper.cmd",
       {EACCES},
       3,
       "reaper.cmd: Permission denied\n",
       begin + "! 18 Dec 21:05:33 AREP  Can't open reaper.cmd\n" + fixed + bad +
           "+ 18 Dec 21:05:33 AREP End. Bad=2, fixed=1, result=3\n",
       ""},
      // The first write is the repaired area's: the scan ends, the level stays.
      {"batch output fails to write",
       "reaper.cmd",
       {0, 0, ENOSPC},
       1,
       "reaper.cmd: No space left on device\n",
       begin + fixed + error_writing + "+ 18 Dec 21:05:33 AREP End. Bad=1, fixed=1, result=1\n",
       ""},
      {"batch output fails to close",
       "reaper.cmd",
       {0, 0, 0, EIO},
       3,
       "",
       begin + fixed + bad + error_writing +
           "+ 18 Dec 21:05:33 AREP End. Bad=2, fixed=1, result=3\n",
       fixed_lines + bad_lines},
  };
  for (const Case& c : cases) {
    FakeInstallation fresh;
    FakePlatform& p = fresh.platform;
    if (c.file != nullptr) {
      p.faults[c.file] = c.fault;
    }
    EXPECT_EQ(fresh.run_default(), c.exit_code) << c.name;
    EXPECT_EQ(p.out, kBanner) << c.name;
    EXPECT_EQ(p.err, c.err) << c.name;
    EXPECT_EQ(p.files["log"], c.log) << c.name;
    EXPECT_EQ(p.files["reaper.cmd"], c.batch) << c.name;
  }
}

TEST_F(RunTest, UnrepairedAreaFailingToWriteSetsThree) {
  platform.command_status["fix m/fixed"] = 1;
  platform.faults["reaper.cmd"].write = ENOSPC;
  EXPECT_EQ(run_default(), RESULT_FAILED);
  EXPECT_EQ(platform.err, "reaper.cmd: No space left on device\n");
  EXPECT_NE(platform.files["log"].find("End. Bad=1, fixed=0, result=3\n"), std::string::npos);
  // The scan ended there: the last area was never checked.
  EXPECT_EQ(platform.commands.back(), "fix m/fixed");
}

TEST_F(RunTest, AreaThatCannotBeCheckedIsNeverBatched) {
  const std::string long_path = "m/" + std::string(kNameMax - 5, 'p');  // + ".SQD" is 260
  platform.files["squish.cfg"] = "EchoArea LONG " + long_path + "\nEchoArea ODD m/o%d\n" +
                                 "EchoArea GONE " + long_path + "x\nEchoArea BAD m/bad\n";
  platform.files[long_path + ".SQD"] = "";
  platform.files["m/o%d.SQD"] = "";
  platform.unquotable.insert("m/o%d");
  EXPECT_EQ(run_default(), RESULT_FAILED);
  EXPECT_EQ(platform.err, long_path + ": File name too long\nm/o%d: Invalid argument\n");
  EXPECT_EQ(platform.files["log"],
            "\n+ 18 Dec 21:05:33 AREP Begin, AreaReap Version 0.1\n"
            "! 18 Dec 21:05:33 AREP  Can't check " +
                long_path +
                "\n"
                "! 18 Dec 21:05:33 AREP  Can't check m/o%d\n"
                "# 18 Dec 21:05:33 AREP  Bad area BAD\n"
                "+ 18 Dec 21:05:33 AREP End. Bad=1, fixed=0, result=3\n");
  EXPECT_EQ(platform.files["reaper.cmd"],
            "del m/bad.SQB\ndel m/bad.SQD\ndel m/bad.SQI\ndel m/bad.SQL\n");
  EXPECT_EQ(platform.commands, (std::vector<std::string>{"check m/bad -e", "fix m/bad"}));
}

// A check program that never ran gave no verdict: nothing may be batched on
// its word, and the scan stops, as every later area would meet the same.
// A fix program that cannot start is a failed repair as before.
TEST(Run, ProgramsThatCannotStart) {
  const std::string p = " 18 Dec 21:05:33 AREP ";
  struct Case {
    const char* name;
    std::string command;
    int status;
    int exit_code;
    std::vector<std::string> commands;
    std::string log;  // between Begin and End
    std::string batch;
  };
  const Case cases[] = {
      {"check program not found",
       "check m/good -e",
       127,
       3,
       {"check m/good -e"},
       "!" + p + " Can't check m/good\n+" + p + "End. Bad=0, fixed=0, result=3\n",
       ""},
      {"check program not executable",
       "check m/fixed -e",
       126,
       3,
       {"check m/good -e", "check m/fixed -e"},
       "!" + p + " Can't check m/fixed\n+" + p + "End. Bad=0, fixed=0, result=3\n",
       ""},
      {"fix program not found",
       "fix m/fixed",
       127,
       2,
       {"check m/good -e", "check m/fixed -e", "fix m/fixed", "check m/bad -e", "fix m/bad"},
       "#" + p + " Bad area FIXED\n#" + p + " Bad area BAD\n+" + p +
           "End. Bad=2, fixed=0, result=2\n",
       "del m/fixed.SQB\ndel m/fixed.SQD\ndel m/fixed.SQI\ndel m/fixed.SQL\n"
       "del m/bad.SQB\ndel m/bad.SQD\ndel m/bad.SQI\ndel m/bad.SQL\n"},
  };
  for (const Case& c : cases) {
    FakeInstallation fresh;
    fresh.platform.command_status[c.command] = c.status;
    EXPECT_EQ(fresh.run_default(), c.exit_code) << c.name;
    EXPECT_EQ(fresh.platform.err, "") << c.name;
    EXPECT_EQ(fresh.platform.commands, c.commands) << c.name;
    EXPECT_EQ(fresh.platform.files["log"], "\n+" + p + "Begin, AreaReap Version 0.1\n" + c.log)
        << c.name;
    EXPECT_EQ(fresh.platform.files["reaper.cmd"], c.batch) << c.name;
  }
}

// Status 2 is no verdict: a check that could not be made counts for
// nothing, and a repair that could not be tried names nothing for deletion;
// either way the run ends at 3 and the scan goes on.
TEST(Run, ProgramsWithoutAVerdict) {
  const std::string p = " 18 Dec 21:05:33 AREP ";
  const std::string fixed_lines = "del m/fixed.XXD\ndel m/fixed.XXI\ndel m/fixed.XXL\n";
  const std::string bad_lines = "del m/bad.SQB\ndel m/bad.SQD\ndel m/bad.SQI\ndel m/bad.SQL\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> statuses;
    std::vector<const char*> extra_args;
    const char* failing_file;  // opens with EACCES, or null
    std::string log;           // between Begin and End
    std::string batch;
  };
  const Case cases[] = {
      {"check 2, then the scan goes on",
       {{"check m/fixed -e", 2}},
       {},
       nullptr,
       "!" + p + " Can't check m/fixed\n#" + p + " Bad area BAD\n+" + p +
           "End. Bad=1, fixed=0, result=3\n",
       bad_lines},
      {"fix 2 stays bad and is not batched",
       {{"fix m/bad", 2}},
       {},
       nullptr,
       "*" + p + " Fixed FIXED\n!" + p + " Can't fix m/bad\n+" + p +
           "End. Bad=2, fixed=1, result=3\n",
       fixed_lines},
      {"check 2 does not count towards the limit",
       {{"check m/fixed -e", 2}},
       {"-e0"},
       nullptr,
       "!" + p + " Can't check m/fixed\n+" + p + "End. Bad=1, fixed=0, result=3\n",
       ""},
      {"fix 2 counts towards the limit",
       {{"fix m/fixed", 2}},
       {"-e1"},
       nullptr,
       "!" + p + " Can't fix m/fixed\n+" + p + "End. Bad=2, fixed=0, result=3\n",
       ""},
      {"fix 2 without a batch output",
       {{"fix m/bad", 2}, {"fix m/fixed", 2}},
       {},
       "reaper.cmd",
       "!" + p + " Can't open reaper.cmd\n!" + p + " Can't fix m/fixed\n!" + p +
           " Can't fix m/bad\n+" + p + "End. Bad=2, fixed=0, result=3\n",
       ""},
  };
  for (const Case& c : cases) {
    FakeInstallation fresh;
    for (const auto& [command, status] : c.statuses) {
      fresh.platform.command_status[command] = status;
    }
    if (c.failing_file != nullptr) {
      fresh.platform.faults[c.failing_file].open = EACCES;
    }
    std::vector<const char*> args = {"-i", "check", "-f", "fix", "-l", "log"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    EXPECT_EQ(fresh.run_with(args), RESULT_FAILED) << c.name;
    EXPECT_EQ(fresh.platform.files["log"], "\n+" + p + "Begin, AreaReap Version 0.1\n" + c.log)
        << c.name;
    EXPECT_EQ(fresh.platform.files["reaper.cmd"], c.batch) << c.name;
  }
}

// The data file is found in any letter case, as the check program finds it.
TEST_F(RunTest, DataFileInAnyLetterCase) {
  platform.files.erase("m/bad.SQD");
  platform.files["m/Bad.sqd"] = "";
  EXPECT_EQ(run_default(), RESULT_BATCHED);
  EXPECT_EQ(platform.commands.back(), "fix m/bad");
}

TEST_F(RunTest, ConfigurationFileThatFailsToReadIsNoCleanEnd) {
  platform.faults["squish.cfg"].read = EIO;
  EXPECT_EQ(run_default(), RESULT_FAILED);
  EXPECT_EQ(platform.err, "squish.cfg: Input/output error\n");
  EXPECT_TRUE(platform.commands.empty());
  EXPECT_EQ(platform.files["log"],
            "\n+ 18 Dec 21:05:33 AREP Begin, AreaReap Version 0.1\n"
            "! 18 Dec 21:05:33 AREP  Can't read squish.cfg\n"
            "+ 18 Dec 21:05:33 AREP End. Bad=0, fixed=0, result=3\n");
}

// A full disk takes part of an area's lines: what it took is cut off again,
// and what the file held before stays.
TEST_F(RunTest, ShortWriteToTheBatchOutputLeavesNoHalfLine) {
  platform.files["old.cmd"] = "del earlier.SQB\n";
  platform.faults["old.cmd"] = {0, 0, ENOSPC, 0, 9};
  EXPECT_EQ(run_with({"-i", "check", "-f", "fix", "-b", "+old.cmd"}), RESULT_FIXED);
  EXPECT_EQ(platform.files["old.cmd"], "del earlier.SQB\n");
  EXPECT_EQ(platform.err, "+old.cmd: No space left on device\nResult = 1\n");
}

// A comment longer than a piece may end in what looks like an echo area.
TEST_F(RunTest, RestOfALongLineIsNeverAnArea) {
  platform.files["squish.cfg"] = ";" + std::string(1022, 'c') + " EchoArea GHOST m/bad\n" +
                                 "EchoArea HUB m/good " + std::string(2000, 'l') + "\n";
  EXPECT_EQ(run_default(), RESULT_CLEAN);
  EXPECT_EQ(platform.commands, std::vector<std::string>{"check m/good -e"});
}

}  // namespace
}  // namespace areareap
