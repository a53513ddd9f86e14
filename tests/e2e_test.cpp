// The built binary, run in a temporary installation.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e_harness.h"

namespace areareap {
namespace {

// Compared byte for byte with standard output, for rejected command lines and unreadable
// configurations as well as for complete scans.
const std::string kBanner = "\n               AreaReap version 0.1\n               Dec 18 1995\n";
const std::string kUsage =
    "\n"
    "usage: areareap [options]\n"
    "\n"
    "options:\n"
    "  -b<batchname>  name of batch output (reaper.cmd)\n"
    "  -c<configfile> name of squish config file (squish.cfg)\n"
    "  -e<number>     maximum number of bad areas (20)\n"
    "  -f<fixprog>    name of program to fix area\n"
    "  -i<infoprog>   name of program to check area (basechk.exe)\n"
    "  -l<logfile>    name of the logfile\n";

// The numbers are the answers the check and fix programs give for this area. The defaults describe
// a sound area: 0 from check is no fault, while 1 and also 7 make the area bad; 0 from fix means
// repaired.
struct Area {
  std::string path;
  int check = 0;
  int fix = 0;
  std::string data_extension = ".SQD";  // empty: no data file
};

// One recorded call as inst.calls() returns it. The brackets mark where each argument begins and
// ends, so a path split or altered on its way through a shell would show.
std::string check(const std::string& path) {
  return "check [" + path + "] [-e]";
}
std::string fix(const std::string& path) {
  return "fix [" + path + "]";
}
// After a successful repair only these three leftover files are named; the .SQ? files of the base
// must stay out of the batch.
std::string repaired_lines(const std::string& p) {
  return "del " + p + ".XXD\ndel " + p + ".XXI\ndel " + p + ".XXL\n";
}
// An area that stays bad loses its whole base, whether the fix program failed or none was given.
std::string unrepaired_lines(const std::string& p) {
  return "del " + p + ".SQB\ndel " + p + ".SQD\ndel " + p + ".SQI\ndel " + p + ".SQL\n";
}

// Many bad areas, one per line, for the limit.
std::string bad_areas(const Installation& inst, int count, std::vector<std::string>& calls,
                      std::string& batch, int batched) {
  std::string config;
  // Sets up the areas on disk and appends what the run should do with them. With count 22 and
  // batched 20, calls grows by 22 checks but batch only by the lines of m/a1 to m/a20.
  for (int i = 1; i <= count; ++i) {
    std::string path = "m/a" + std::to_string(i);
    inst.add_area(path, 1);
    config += "EchoArea A" + std::to_string(i) + " " + path + "\n";
    calls.push_back(check(path));
    if (i <= batched) {
      batch += unrepaired_lines(path);
    }
  }
  return config;
}

TEST(EndToEnd, Scan) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<Area> areas;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
    std::vector<std::string> calls;
    std::string batch;
  };
  const Case cases[] = {
      {"areas passed over without a word",
       "; EchoArea lines in every style\r\n"
       "NetArea NET m/net\n"
       ";EchoArea COMMENTED m/commented\n"
       "EchoArea TAGONLY\n"
       "EchoArea NOSQD m/nosqd -$\n"
       "EchoAreaDefaults -b Squish\n"
       "\t echoarea  SOUND\tm/sound  -b Squish 1:2/3  \r\n"
       "\x1a"
       "EchoArea AFTER m/after\n",
       {{"m/net", 1}, {"m/commented", 1}, {"m/nosqd", 1, 0, ""}, {"m/sound"}, {"m/after", 1}},
       {},
       0,
       "Result = 0\n",
       {check("m/sound")},
       ""},
      {"bad areas with a fix program",
       "ECHOAREA FIXED m/fixed\nEchoArea BAD m/bad\nEchoArea GOOD m/good\n",
       {{"m/fixed", 1}, {"m/bad", 1, 1}, {"m/good"}},
       {"-f", "fix"},
       2,
       "Result = 2\n",
       {check("m/fixed"), fix("m/fixed"), check("m/bad"), fix("m/bad"), check("m/good")},
       repaired_lines("m/fixed") + unrepaired_lines("m/bad")},
      {"bad areas without a fix program",
       "EchoArea ONE m/one\nEchoArea TWO m/two\n",
       {{"m/one", 7}, {"m/two", 1}},
       {},
       2,
       "Result = 2\n",
       {check("m/one"), check("m/two")},
       unrepaired_lines("m/one") + unrepaired_lines("m/two")},
      {"only repaired areas",
       "EchoArea ONE m/one\n",
       {{"m/one", 1}},
       {"-ffix"},
       1,
       "Result = 1\n",
       {check("m/one"), fix("m/one")},
       repaired_lines("m/one")},
      {"limit 0 stops at the first bad area",
       "EchoArea ONE m/one\nEchoArea TWO m/two\n",
       {{"m/one", 1}, {"m/two", 1}},
       {"-e0", "-f", "fix"},
       0,
       "Result = 0\n",
       {check("m/one")},
       ""},
      {"a negative limit too",
       "EchoArea ONE m/one\nEchoArea TWO m/two\n",
       {{"m/one", 1}, {"m/two", 1}},
       {"-e", "-3"},
       0,
       "Result = 0\n",
       {check("m/one")},
       ""},
      {"a path that is not a word for the shell runs nothing",
       "EchoArea EVIL a;touch${IFS}x\nEchoArea EVIL2 $(touch${IFS}y)'`touch${IFS}z`\n",
       {{"a;touch${IFS}x", 1}, {"$(touch${IFS}y)'`touch${IFS}z`", 0}},
       {},
       2,
       "Result = 2\n",
       {check("a;touch${IFS}x"), check("$(touch${IFS}y)'`touch${IFS}z`")},
       unrepaired_lines("a;touch${IFS}x")},
      {"no EchoArea line at all, and an include line not followed: said, and the run is "
       "otherwise a clean one; the netmail area is no echo area and counts for nothing",
       "; areas are in the files this one includes\ninclude areas.cfg\nNetArea NET m/net\n",
       {{"m/net", 1}},
       {},
       0,
       "squish.cfg: 1 lines lead to areas areareap does not check:\n"
       "  1 include lines (the first: include areas.cfg)\n"
       "  give areareap a configuration it reads whole (README, \"Husky configurations\")\n"
       "no EchoArea lines in squish.cfg\nResult = 0\n",
       {},
       ""},
      {"EchoArea lines, but no area in Squish format: said once",
       "EchoArea ONE m/one\nEchoArea TWO /nowhere/two\nEchoArea THREE m/three\n",
       {{"m/one", 1, 0, ""}, {"m/three", 1, 0, ".MSG"}},
       {},
       0,
       "no Squish-format area in squish.cfg: none of its 3 EchoArea paths has a .SQD file (the "
       "first: m/one)\nResult = 0\n",
       {},
       ""},
      {"data files in lower case count",
       "EchoArea LOW m/low\n",
       {{"m/low", 1, 0, ".sqd"}},
       {},
       2,
       "Result = 2\n",
       {check("m/low")},
       unrepaired_lines("m/low")},
  };
  for (const Case& c : cases) {
    Installation inst;
    inst.write_config(c.config);
    for (const Area& a : c.areas) {
      inst.add_area(a.path, a.check, a.fix, a.data_extension);
    }
    RunOutput r = inst.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, kBanner) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(inst.calls(), c.calls) << c.name;
    EXPECT_EQ(inst.dir.read("reaper.cmd"), c.batch) << c.name;
    EXPECT_FALSE(inst.dir.exists("x") || inst.dir.exists("y") || inst.dir.exists("z")) << c.name;
  }
}

TEST(EndToEnd, TwentyFirstBadAreaEndsTheScanUnhandled) {
  Installation inst;
  std::vector<std::string> calls;
  std::string batch;
  // The default limit is 20. Areas 1 to 20 are batched; the 21st takes the count to 21, over the
  // limit, and ends the scan without a batch line of its own.
  inst.write_config(bad_areas(inst, 22, calls, batch, 20));
  calls.pop_back();  // the 22nd is never checked
  RunOutput r = inst.run({"-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(inst.calls(), calls);
  EXPECT_EQ(inst.dir.read("reaper.cmd"), batch);
  std::string log = inst.log("areareap.log");
  // The two lines are searched for as one string, which shows that nothing was logged between the
  // 20th area and the end. The 21st is still counted, hence Bad=21.
  EXPECT_NE(log.find("# <time> AREP  Bad area A20\n+ <time> AREP End. Bad=21, fixed=0, result=2\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("A21"), std::string::npos) << log;
}

// A check program that never ran says nothing about the areas: none of them
// may be named for deletion.
TEST(EndToEnd, CheckProgramThatCannotStartGivesNoVerdict) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // In the last row the blank in the name makes the shell look for a program called "no".
  const Case cases[] = {
      {"the default check program absent", {}},
      {"a check program without execute bit", {"-i", "bin/noexec"}},
      {"a name the shell splits", {"-i", "no such/dir"}},
  };
  for (const Case& c : cases) {
    Installation inst;
    std::vector<std::string> unused;
    std::string batch;
    inst.write_config(bad_areas(inst, 3, unused, batch, 3));
    // This matters to the first row only; the other two name their own program with -i.
    std::remove((inst.dir / "bin/basechk.exe").c_str());
    // Mode 0644 leaves out the execute bit. If the script did run, its exit status 1 would count
    // as a bad area and the batch would not stay empty.
    inst.dir.write("bin/noexec", "#!/bin/sh\nexit 1\n", 0644);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-l", "areareap.log"});
    RunOutput r = inst.run(args);
    EXPECT_EQ(r.exit_code, 3) << c.name;
    EXPECT_NE(r.err, "") << c.name;  // the shell's own word on it
    // With a log open the result goes there, so standard error holds only the complaint about the
    // program.
    EXPECT_EQ(r.err.find("Result"), std::string::npos) << c.name;
    EXPECT_EQ(inst.dir.read("reaper.cmd"), "") << c.name;
    // Only m/a1 is named although three areas are configured: a check program that cannot start
    // ends the scan at the first area, with nothing counted as bad.
    EXPECT_EQ(inst.log("areareap.log"),
              "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
              "! <time> AREP  Can't check m/a1\n"
              "+ <time> AREP End. Bad=0, fixed=0, result=3\n")
        << c.name;
  }
}

// A file that cannot be read past its start (the kernel answers EIO).
TEST(EndToEnd, ConfigurationFileThatFailsToRead) {
  Installation inst;
  // This file opens without error, but reading at offset 0 fails because no memory is mapped at
  // address 0. The failure therefore comes from the read, not from the open.
  RunOutput r = inst.run({"-c", "/proc/self/mem", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "/proc/self/mem: Input/output error\n");
  // Unlike a configuration that is missing or is a directory, which gives 255 and no End line, a
  // failed read gives 3 and a finished log record.
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "! <time> AREP  Can't read /proc/self/mem\n"
            "+ <time> AREP End. Bad=0, fixed=0, result=3\n");
}

// The disk fills in the middle of an area's lines: the next run that appends
// must not find half a line to join its own to.
TEST(EndToEnd, BatchWriteCutShortLeavesNoHalfLine) {
  Installation inst;
  inst.write_config("EchoArea A m/a\n");
  inst.add_area("m/a", 1);
  // The limit holds for every file the run writes: the batch output is the
  // only one that reaches it.
  std::string earlier;
  for (int i = 0; i < 20; ++i) {
    earlier += "del earlier" + std::to_string(i) + ".SQB\n";
  }
  inst.dir.write("old.cmd", earlier);
  // The earlier text is 350 bytes (ten lines of 17 and ten of 18), so the limit is 360. The first
  // new line, "del m/a.SQB" with its line end, needs 12 bytes and is cut after 10.
  inst.file_size_limit = static_cast<long long>(earlier.size()) + 10;
  RunOutput r = inst.run({"-b", "+old.cmd"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "+old.cmd: File too large\nResult = 3\n");
  // The 10 bytes that did fit must be gone again, leaving the file exactly as it was before the
  // run.
  EXPECT_EQ(inst.dir.read("old.cmd"), earlier);
}

// Started with standard error closed, the run must not take descriptor 2
// for its log and write its messages into it.
TEST(EndToEnd, ClosedStandardErrorIsNotTheLog) {
  Installation inst;
  inst.write_config("EchoArea A m/a\n");
  inst.add_area("m/a", 1);
  // An open takes the lowest free descriptor, so with 2 closed the next file opened could land
  // there and receive what is meant for standard error.
  inst.close_stderr = true;
  // The batch path cannot be opened, which gives the run a message to write to standard error.
  RunOutput r = inst.run({"-l", "areareap.log", "-b", "nodir/out.cmd"});
  EXPECT_EQ(r.exit_code, 3);
  // The exact comparison is the proof: a message written to descriptor 2 would show up here as an
  // extra line.
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "! <time> AREP  Can't open nodir/out.cmd\n"
            "# <time> AREP  Bad area A\n"
            "+ <time> AREP End. Bad=1, fixed=0, result=3\n");
}

TEST(EndToEnd, ConfigurationFileThatCannotBeRead) {
  struct Case {
    const char* config;
    const char* err;
  };
  // "m" is a directory because add_area puts m/bad in it. For the empty name the message has no
  // name and colon in front.
  const Case cases[] = {
      {"missing.cfg", "missing.cfg: No such file or directory\n"},
      {"m", "m: Is a directory\n"},
      {"", "No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Installation inst;
    inst.add_area("m/bad", 1);
    // The earlier batch must survive, so the configuration has to be read before the batch file is
    // emptied.
    inst.dir.write("reaper.cmd", "del kept.SQB\n");
    inst.dir.write("areareap.log", "earlier run\n");
    RunOutput r = inst.run({"-c", c.config, "-l", "areareap.log"});
    EXPECT_EQ(r.exit_code, 255) << c.config;
    EXPECT_EQ(r.out, kBanner) << c.config;
    EXPECT_EQ(r.err, c.err) << c.config;
    EXPECT_EQ(inst.dir.read("reaper.cmd"), "del kept.SQB\n") << c.config;
    // The log is opened before the configuration is read, so the failure is recorded, but the
    // record has no End line. The old text stays in front and shows up marked as a line without a
    // prefix.
    EXPECT_EQ(inst.log("areareap.log"),
              std::string("<no prefix>earlier run\n\n+ <time> AREP Begin, AreaReap Version 0.1\n"
                          "! <time> AREP  Can't read ") +
                  c.config + "\n")
        << c.config;
  }
}

TEST(EndToEnd, LogRecordsEveryRun) {
  Installation inst;
  inst.write_config("EchoArea FIXED m/fixed\nEchoArea BAD m/bad\nEchoArea GOOD m/good\n");
  inst.add_area("m/fixed", 1);
  inst.add_area("m/bad", 1, 1);
  inst.add_area("m/good");
  // A repaired area counts under Bad as well as under fixed, so two bad areas with one repair give
  // Bad=2, fixed=1. The result is 2 because one area is still bad. The sound area leaves no line.
  const std::string record =
      "\n"
      "+ <time> AREP Begin, AreaReap Version 0.1\n"
      "* <time> AREP  Fixed FIXED\n"
      "# <time> AREP  Bad area BAD\n"
      "+ <time> AREP End. Bad=2, fixed=1, result=2\n";
  RunOutput first = inst.run({"-f", "fix", "-l", "areareap.log"});
  EXPECT_EQ(first.exit_code, 2);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(inst.log("areareap.log"), record);
  // Nothing in the installation has changed, so the second run must append an identical record.
  inst.run({"-f", "fix", "-l", "areareap.log"});
  EXPECT_EQ(inst.log("areareap.log"), record + record);

  // Text already in a log stays byte for byte, even without a last line end.
  inst.dir.write("other.log", "kept \xe1\r\nno line end");
  inst.run({"-f", "fix", "-lother.log"});
  std::string text = inst.dir.read("other.log");
  // The 22 bytes are the 19 of the old text, one line end and the "+ " of the new record. The line
  // end that starts a record here closes the open line; after a complete line it makes the blank
  // line seen in record.
  EXPECT_EQ(text.substr(0, 22), "kept \xe1\r\nno line end\n+ ");
}

TEST(EndToEnd, RunsWithoutALog) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An empty name means no log and no complaint. A log that cannot be opened is reported, but the
  // run goes on with its normal exit code, and in both rows the result goes to standard error.
  const Case cases[] = {
      {{"-l", ""}, "Result = 0\n"},
      {{"-l", "nodir/areareap.log"}, "nodir/areareap.log: No such file or directory\nResult = 0\n"},
  };
  for (const Case& c : cases) {
    Installation inst;
    inst.write_config("EchoArea GOOD m/good\n");
    inst.add_area("m/good");
    RunOutput r = inst.run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.err);
    // The missing directory must not be created to make room for the log.
    EXPECT_FALSE(inst.dir.exists("nodir"));
  }
}

TEST(EndToEnd, RejectedCommandLine) {
  // With 260 characters the name is over the length accepted for an option's argument.
  const std::string too_long(260, 'l');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The valid options come before the faulty one in three of the rows, so a program that opened
  // files while still parsing would leave one behind. The -L row shows that option letters are
  // case-sensitive.
  const Case cases[] = {
      {{"-l", "areareap.log", "-x"}, "Illegal option -x\n"},
      {{"-l", "areareap.log", "-b"}, "Missing argument with option -b\n"},
      {{"-L", "areareap.log"}, "Illegal option -L\n"},
      {{"-b", "out.cmd", "-l", too_long}, "Argument too long with option -l\n"},
  };
  for (const Case& c : cases) {
    Installation inst;
    inst.write_config("EchoArea BAD m/bad\n");
    inst.add_area("m/bad", 1);
    RunOutput r = inst.run(c.args);
    EXPECT_EQ(r.exit_code, 255) << c.message;
    EXPECT_EQ(r.out, kBanner) << c.message;
    EXPECT_EQ(r.err, c.message + kUsage);
    EXPECT_TRUE(inst.calls().empty()) << c.message;
    // The default batch name is in the list too, as no file may be created or emptied before the
    // whole command line is accepted.
    for (const char* name : {"areareap.log", "reaper.cmd", "out.cmd"}) {
      EXPECT_FALSE(inst.dir.exists(name)) << c.message << name;
    }
  }
}

TEST(EndToEnd, BatchOutputIsCreatedEmptiedOrAppended) {
  Installation inst;
  inst.write_config("EchoArea GOOD m/good\n");
  inst.add_area("m/good");
  inst.dir.write("reaper.cmd", "del stale.SQB\n");
  inst.dir.write("old.cmd", "del earlier.SQB\n");
  // The runs in this test share one installation on purpose: each starts from the files the one
  // before it left.
  EXPECT_EQ(inst.run({}).exit_code, 0);
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "");  // emptied even when no area fails
  // The plus sign asks for appending and is not part of the file name. It is given here attached
  // to -b and further down as an argument of its own.
  EXPECT_EQ(inst.run({"-b+old.cmd"}).exit_code, 0);
  EXPECT_EQ(inst.dir.read("old.cmd"), "del earlier.SQB\n");

  // An absolute path goes into the lines as written.
  std::string area = inst.dir / "msgs/net/area";
  inst.write_config("EchoArea NET " + area + "\n");
  inst.add_area(area, 1);
  EXPECT_EQ(inst.run({"-b", "+old.cmd"}).exit_code, 2);
  // The old line is still there once, followed by the four new ones, so the earlier run without a
  // bad area added nothing.
  EXPECT_EQ(inst.dir.read("old.cmd"), "del earlier.SQB\n" + unrepaired_lines(area));
  EXPECT_FALSE(inst.dir.exists("+old.cmd"));
}

TEST(EndToEnd, BatchOutputThatCannotBeOpened) {
  Installation inst;
  inst.write_config("EchoArea FIXED m/fixed\nEchoArea BAD m/bad\nEchoArea LAST m/last\n");
  inst.add_area("m/fixed", 1);
  inst.add_area("m/bad", 1, 1);
  inst.add_area("m/last", 1, 1);
  RunOutput r = inst.run({"-b", "+nodir/old.cmd", "-f", "fix", "-l", "areareap.log"});
  // The areas are still checked and fixed, but the lines for them are lost, which turns the result
  // 2 into 3.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "+nodir/old.cmd: No such file or directory\n");
  // The batch failure comes before the first area because the file is opened ahead of the scan.
  // The bad areas after it are logged and counted as usual.
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "! <time> AREP  Can't open +nodir/old.cmd\n"
            "* <time> AREP  Fixed FIXED\n"
            "# <time> AREP  Bad area BAD\n"
            "# <time> AREP  Bad area LAST\n"
            "+ <time> AREP End. Bad=3, fixed=1, result=3\n");
}

// A log or batch file that is a FIFO, with a reader or without, would hold
// the run up or swallow its lines: refused as a file that cannot be opened,
// and the run goes on as it does then. A character device such as
// /dev/null is taken.
TEST(EndToEnd, FifoAsLogOrBatchIsRefused) {
  Installation inst;
  inst.write_config("EchoArea BAD m/bad\n");
  inst.add_area("m/bad", 1, 1);
  ASSERT_EQ(::mkfifo((inst.dir / "log.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((inst.dir / "batch.fifo").c_str(), 0600), 0);
  // A reader on the log's FIFO, so that it opens for writing at once.
  int reader = ::open((inst.dir / "log.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RunOutput r = inst.run({"-l", "log.fifo", "-b", "batch.fifo"}, within_seconds(20));
  ::close(reader);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "log.fifo: No such device or address\n"
            "batch.fifo: No such device or address\n"
            "Result = 3\n");
  RunOutput devices = inst.run({"-l", "/dev/null", "-b", "/dev/null"}, within_seconds(20));
  EXPECT_EQ(devices.exit_code, 2);
  EXPECT_EQ(devices.err, "");
  // Lines sent to a device get no records: nothing is made beside it.
  EXPECT_FALSE(std::filesystem::exists("/dev/null.bases"));
}

// A log that cannot take a line (a full disk) is said once on standard
// error; the run, its batch and its exit code are as they would be.
TEST(EndToEnd, LogThatCannotBeWrittenIsSaidOnce) {
  Installation inst;
  inst.write_config("EchoArea BAD m/bad\nEchoArea FIXED m/fixed\n");
  inst.add_area("m/bad", 1, 1);
  inst.add_area("m/fixed", 1, 0);
  // /dev/full can be opened, but every write to it fails with "No space left on device".
  RunOutput r = inst.run({"-l", "/dev/full", "-f", "fix"});
  EXPECT_EQ(r.exit_code, 2);
  // Several log lines fail in this run but the message comes once. The result line is not moved to
  // standard error either.
  EXPECT_EQ(r.err, "/dev/full: No space left on device\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), unrepaired_lines("m/bad") + repaired_lines("m/fixed"));
}

TEST(EndToEnd, BatchOutputThatCannotBeWritten) {
  struct Case {
    const char* name;
    int first_fix;  // the fix program's answer for the first area
    int exit_code;
    std::string log;
  };
  const Case cases[] = {
      {"after an unrepaired area", 1, 3,
       "# <time> AREP  Bad area FIRST\n! <time> AREP  Error writing /dev/full\n"
       "+ <time> AREP End. Bad=1, fixed=0, result=3\n"},
      {"after a repaired area", 0, 1,
       "* <time> AREP  Fixed FIRST\n! <time> AREP  Error writing /dev/full\n"
       "+ <time> AREP End. Bad=1, fixed=1, result=1\n"},
  };
  for (const Case& c : cases) {
    Installation inst;
    inst.write_config("EchoArea FIRST m/first\nEchoArea SECOND m/second\n");
    inst.add_area("m/first", 1, c.first_fix);
    inst.add_area("m/second", 1, 1);
    RunOutput r = inst.run({"-b", "/dev/full", "-f", "fix", "-l", "areareap.log"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.err, "/dev/full: No space left on device\n") << c.name;
    EXPECT_EQ(inst.log("areareap.log"), "\n+ <time> AREP Begin, AreaReap Version 0.1\n" + c.log)
        << c.name;
    EXPECT_EQ(inst.calls(), (std::vector<std::string>{check("m/first"), fix("m/first")})) << c.name;
    EXPECT_FALSE(std::filesystem::exists("/dev/full.bases")) << c.name;
  }
}

// A name a line would give that is a directory gets no line of its area:
// under cmd.exe, del would delete the files in it.
TEST(EndToEnd, NoLineNamesADirectory) {
  Installation inst;
  inst.write_config("EchoArea DIR m/dir\nEchoArea FIXED m/fixed\n");
  inst.add_area("m/dir", 1, 1);
  inst.add_area("m/fixed", 1, 0);
  std::filesystem::create_directories(inst.dir / "m/dir.sqb");
  std::filesystem::create_directories(inst.dir / "m/fixed.XXL");
  RunOutput r = inst.run({"-f", "fix", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "m/dir: m/dir.sqb is no plain file (a directory, whose files del would delete); no "
            "line of the area is written\n"
            "m/fixed: m/fixed.XXL is no plain file (a directory, whose files del would delete); no "
            "line of the area is written\n");
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "# <time> AREP  Bad area DIR\n"
            "! <time> AREP  Can't batch m/dir\n"
            "* <time> AREP  Fixed FIXED\n"
            "! <time> AREP  Can't batch m/fixed\n"
            "+ <time> AREP End. Bad=2, fixed=1, result=3\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "");
}

TEST(EndToEnd, AreaThatCannotBeCheckedIsReportedAndNeverBatched) {
  Installation inst;
  // Quoted for the shell, every ' takes four characters: the check command
  // line would be longer than the interpreter is handed.
  const std::string quotes = "m/" + std::string(126, '\'') + "/" + std::string(126, '\'');
  inst.write_config("EchoArea QUOTES " + quotes + "\nEchoArea BAD m/bad\n");
  // The path is split into two names of 126 characters because one name of 252 plus an extension
  // would pass the usual limit of 255 bytes. Quoted for the shell, the 252 quotes alone take 1008
  // characters.
  inst.add_area(quotes, 1);
  inst.add_area("m/bad", 1);
  RunOutput r = inst.run({"-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, quotes + ": File name too long\n");
  // The first area never reached the check program, yet the scan went on to the next one. A check
  // program that cannot start at all ends the scan instead.
  EXPECT_EQ(inst.calls(), std::vector<std::string>{check("m/bad")});
  EXPECT_EQ(inst.dir.read("reaper.cmd"), unrepaired_lines("m/bad"));
  // The unchecked area is not counted, so Bad=1 stands for m/bad alone; the exit code 3 is what
  // tells that the scan had a gap.
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "! <time> AREP  Can't check " +
                quotes +
                "\n"
                "# <time> AREP  Bad area BAD\n"
                "+ <time> AREP End. Bad=1, fixed=0, result=3\n");
}

// Interrupting a check stops the run by the same signal; the area that was
// being checked is in no output, and what came before it is kept.
TEST(EndToEnd, InterruptDuringACheck) {
  struct Case {
    const char* name;
    int check;
    bool signal_the_group;
    const char* check_program;  // with a redirection, it runs through the shell
  };
  // The second and third rows add a redirection so that a shell stands between the run and the
  // check program, and the interrupt has to be noticed through it.
  const Case cases[] = {
      {"Ctrl-C to the process group", kCheckSleeps, true, "basechk.exe"},
      {"Ctrl-C to the process group, through the shell", kCheckSleeps, true, "basechk.exe 2>&1"},
      {"the interpreter interrupted alone", kCheckInterruptsShell, false, "basechk.exe 2>&1"},
  };
  for (const Case& c : cases) {
    Installation inst;
    inst.write_config("EchoArea BAD m/bad\nEchoArea SLOW m/slow\nEchoArea LATER m/later\n");
    inst.add_area("m/bad", 1);
    inst.add_area("m/slow", c.check);
    inst.add_area("m/later", 1);
    RunOutput r = inst.run({"-l", "areareap.log", "-i", c.check_program}, [&](pid_t group) {
      if (!c.signal_the_group) {
        return;
      }
      // The second recorded call shows that m/slow is being checked; a signal sent before that
      // could hit the check of m/bad. The wait gives up after 500 steps of 10 ms, about 5 seconds,
      // and the signal is then sent anyway, so a stuck run does not hang the test here.
      for (int i = 0; i < 500 && inst.calls().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(-group, SIGINT);
    });
    // The run has to die by the signal itself, not exit with a code, so that whoever started it
    // can see it was interrupted.
    EXPECT_EQ(r.signal, SIGINT) << c.name;
    // m/later is missing from the calls: the interrupt ends the whole scan, not just the check in
    // progress.
    EXPECT_EQ(inst.calls(), (std::vector<std::string>{check("m/bad"), check("m/slow")})) << c.name;
    EXPECT_EQ(inst.dir.read("reaper.cmd"), unrepaired_lines("m/bad")) << c.name;
    // There is no End line, and m/slow is reported neither as bad nor as unchecked.
    EXPECT_EQ(inst.log("areareap.log"),
              "\n+ <time> AREP Begin, AreaReap Version 0.1\n# <time> AREP  Bad area BAD\n")
        << c.name;
  }
}

// A check or fix program that died (a signal, a crash) said nothing of the
// area, on each road to it: started directly, through the shell, or a
// script whose own program died and that exits as a shell then does. The
// area is neither counted as checked bad nor batched, the run says it could
// not check or fix it, and goes on.
TEST(EndToEnd, ProgramThatDiesGivesNoVerdict) {
  struct Signal {
    int number;
    const char* text;  // what the shell says of it
  };
  const Signal signals[] = {
      {SIGSEGV, "Segmentation fault\n"}, {SIGKILL, "Killed\n"}, {SIGABRT, "Aborted\n"}};
  struct Road {
    const char* name;
    // After the program's name: a redirection runs it through the shell,
    // which then says what the signal was on standard output.
    const char* suffix;
    int base;
  };
  const Road roads[] = {{"direct", "", kDiesOfSignal},
                        {"through the shell", " 2>&1", kDiesOfSignal},
                        {"its program died", "", kChildDies}};
  for (bool fixing : {false, true}) {
    for (const Signal& s : signals) {
      for (const Road& road : roads) {
        std::string name = std::string(fixing ? "fix, " : "check, ") + road.name + ", " + s.text;
        Installation inst;
        inst.write_config("EchoArea DIES m/dies\nEchoArea LATER m/later\n");
        int dies = road.base + s.number;
        inst.add_area("m/dies", fixing ? 1 : dies, fixing ? dies : 0);
        inst.add_area("m/later", 1, 1);
        RunOutput r =
            inst.run({"-l", "areareap.log", "-i", std::string("basechk.exe") + road.suffix, "-f",
                      std::string("fix") + road.suffix});
        EXPECT_EQ(r.exit_code, 3) << name;
        bool redirected = *road.suffix != '\0';
        EXPECT_EQ(r.out, kBanner + (redirected ? s.text : "")) << name;
        EXPECT_EQ(r.err, redirected ? "" : s.text) << name;
        std::vector<std::string> calls = {check("m/dies")};
        if (fixing) {
          calls.push_back(fix("m/dies"));
        }
        calls.insert(calls.end(), {check("m/later"), fix("m/later")});
        EXPECT_EQ(inst.calls(), calls) << name;
        EXPECT_EQ(inst.dir.read("reaper.cmd"), unrepaired_lines("m/later")) << name;
        EXPECT_EQ(inst.log("areareap.log"),
                  std::string("\n+ <time> AREP Begin, AreaReap Version 0.1\n") +
                      (fixing ? "! <time> AREP  Can't fix m/dies\n"
                              : "! <time> AREP  Can't check m/dies\n") +
                      "# <time> AREP  Bad area LATER\n"
                      "+ <time> AREP End. Bad=" +
                      (fixing ? "2" : "1") + ", fixed=0, result=3\n")
            << name;
      }
    }
  }
}

}  // namespace
}  // namespace areareap
