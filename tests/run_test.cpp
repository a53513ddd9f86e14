// The whole run over the fake platform: areas that cannot be checked,
// programs that cannot start or give no verdict, names in any letter case,
// short writes and long lines. Each file operation failing in turn is the
// fault injection test's table.
#include "areareap/run.h"

#include <gtest/gtest.h>

#include "areareap/options.h"
#include "fake_installation.h"

namespace areareap {
namespace {

class RunTest : public ::testing::Test, public FakeInstallation {};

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
      {"a check that died does not count towards the limit",
       {{"check m/fixed -e", FakePlatform::kDiedBase + 11}},
       {"-e0"},
       nullptr,
       "!" + p + " Can't check m/fixed\n+" + p + "End. Bad=1, fixed=0, result=3\n",
       ""},
      {"a fix that died stays bad and is not batched",
       {{"fix m/bad", FakePlatform::kDiedBase + 9}},
       {},
       nullptr,
       "*" + p + " Fixed FIXED\n!" + p + " Can't fix m/bad\n+" + p +
           "End. Bad=2, fixed=1, result=3\n",
       fixed_lines},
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

// A full disk takes part of an area's lines: what it took is cut off again,
// and what the file held before stays.
TEST_F(RunTest, ShortWriteToTheBatchOutputLeavesNoHalfLine) {
  platform.files["old.cmd"] = "del earlier.SQB\n";
  platform.faults["old.cmd"] = {0, 0, ENOSPC, 0, 9};
  EXPECT_EQ(run_with({"-i", "check", "-f", "fix", "-b", "+old.cmd"}), RESULT_FIXED);
  EXPECT_EQ(platform.files["old.cmd"], "del earlier.SQB\n");
  EXPECT_EQ(platform.err, "+old.cmd: No space left on device\nResult = 1\n");
}

// A name the batch's interpreter would take for another file (cmd.exe reads
// the batch in another code page) is never written: the area is said and
// logged, none of its lines go in, the level is 3, and the scan goes on.
TEST_F(RunTest, AreaWhoseNamesCannotBeBatchedIsLeftOut) {
  platform.unbatchable = {"m/fixed.XXI", "m/bad.SQB"};
  platform.files["squish.cfg"] += "EchoArea LAST m/last\n";
  platform.files["m/last.SQD"] = "";
  platform.command_status["check m/last -e"] = 1;
  platform.command_status["fix m/last"] = 1;
  EXPECT_EQ(run_default(), RESULT_FAILED);
  const std::string cannot =
      ": its files cannot be named in the batch file so that cmd.exe finds those same files; no "
      "line of the area is written\n";
  EXPECT_EQ(platform.err, "m/fixed" + cannot + "m/bad" + cannot);
  const std::string p = " 18 Dec 21:05:33 AREP ";
  EXPECT_EQ(platform.files["log"], "\n+" + p + "Begin, AreaReap Version 0.1\n*" + p +
                                       " Fixed FIXED\n!" + p + " Can't batch m/fixed\n#" + p +
                                       " Bad area BAD\n!" + p + " Can't batch m/bad\n#" + p +
                                       " Bad area LAST\n+" + p + "End. Bad=3, fixed=1, result=3\n");
  EXPECT_EQ(platform.files["reaper.cmd"],
            "del m/last.SQB\ndel m/last.SQD\ndel m/last.SQI\ndel m/last.SQL\n");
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
