// Every file operation of a run fails in turn: each run must end with the
// exit code, messages and log lines that failure calls for, and no file may
// lose what it held before the run.
#include <gtest/gtest.h>

#include "fake_installation.h"

namespace areareap {
namespace {

TEST(FaultInjection, EveryFileOperationFailsInTurn) {
  struct Case {
    const char* operation;  // the one that fails; the first row fails none
    int exit_code;
    std::string err;
    std::string log;    // after the earlier text
    std::string batch;  // after the earlier lines
  };
  const std::string p = " 18 Dec 21:05:33 AREP ";
  const std::string earlier_log = "earlier run\n";
  const std::string earlier_batch = "del earlier.SQB\n";
  const std::string begin = "\n+" + p + "Begin, AreaReap Version 0.1\n";
  const std::string fixed = "*" + p + " Fixed FIXED\n";
  const std::string bad = "#" + p + " Bad area BAD\n";
  const std::string error_writing = "!" + p + " Error writing +old.cmd\n";
  auto end = [&](int bad_count, int fixed_count, int level) {
    return "+" + p + "End. Bad=" + std::to_string(bad_count) +
           ", fixed=" + std::to_string(fixed_count) + ", result=" + std::to_string(level) + "\n";
  };
  const std::string fixed_lines = "del m/fixed.XXD\ndel m/fixed.XXI\ndel m/fixed.XXL\n";
  const std::string bad_lines = "del m/bad.SQB\ndel m/bad.SQD\ndel m/bad.SQI\ndel m/bad.SQL\n";
  const std::string whole_log = begin + fixed + bad + end(2, 1, 2);
  const std::string whole_batch = fixed_lines + bad_lines;
  const std::string io_error = ": Input/output error\n";
  const std::string cant_read = "!" + p + " Can't read squish.cfg\n";
  // Taking a file's stamp for the records, or writing the records: a
  // failure costs the lines their record (said when it is the records'
  // own file), never a line or a log line.
  auto unharmed = [&](const char* operation) {
    return Case{operation, 2, "", whole_log, whole_batch};
  };
  auto unrecorded = [&](const char* operation) {
    return Case{operation, 2, "old.cmd.bases" + io_error, whole_log, whole_batch};
  };

  const Case cases[] = {
      {"(none)", 2, "", whole_log, whole_batch},
      {"open log", 2, "log" + io_error + "Result = 2\n", "", whole_batch},
      // A line lost to the log is said, once.
      {"write log", 2, "log" + io_error, fixed + bad + end(2, 1, 2), whole_batch},  // Begin
      {"open squish.cfg", 255, "squish.cfg" + io_error, begin + cant_read, ""},
      {"open old.cmd", 3, "+old.cmd" + io_error,
       begin + "!" + p + " Can't open +old.cmd\n" + fixed + bad + end(2, 1, 3), ""},
      unrecorded("open old.cmd.bases"),
      {"read squish.cfg", 3, "squish.cfg" + io_error, begin + cant_read + end(0, 0, 3), ""},
      unharmed("open m/good.SQD"),
      unharmed("close m/good.SQD"),
      unharmed("open m/fixed.SQD"),
      unharmed("close m/fixed.SQD"),
      {"write log", 2, "log" + io_error, begin + bad + end(2, 1, 2), whole_batch},  // Fixed
      unharmed("open m/fixed.XXD"),
      unharmed("open m/fixed.XXI"),
      unharmed("open m/fixed.XXL"),
      unharmed("open m/fixed.xxd"),
      unharmed("open m/fixed.xxi"),
      unharmed("open m/fixed.xxl"),
      // A file system without locks: the lines go in all the same.
      {"lock old.cmd", 2, "", whole_log, whole_batch},
      {"size old.cmd", 1, "+old.cmd" + io_error, begin + fixed + error_writing + end(1, 1, 1), ""},
      {"seek old.cmd", 1, "+old.cmd" + io_error, begin + fixed + error_writing + end(1, 1, 1), ""},
      {"write old.cmd", 1, "+old.cmd" + io_error, begin + fixed + error_writing + end(1, 1, 1), ""},
      unharmed("open m/bad.SQD"),
      unharmed("close m/bad.SQD"),
      {"write log", 2, "log" + io_error, begin + fixed + end(2, 1, 2), whole_batch},  // Bad area
      // Whether the names the lines give are plain files: one that cannot
      // be opened is no directory.
      unharmed("open m/bad.SQD"),
      unharmed("close m/bad.SQD"),
      {"lock old.cmd", 2, "", whole_log, whole_batch},
      unrecorded("size old.cmd.bases"),
      unrecorded("seek old.cmd.bases"),
      unrecorded("write old.cmd.bases"),
      {"size old.cmd", 3, "+old.cmd" + io_error, begin + fixed + bad + error_writing + end(2, 1, 3),
       fixed_lines},
      {"seek old.cmd", 3, "+old.cmd" + io_error, begin + fixed + bad + error_writing + end(2, 1, 3),
       fixed_lines},
      {"write old.cmd", 3, "+old.cmd" + io_error,
       begin + fixed + bad + error_writing + end(2, 1, 3), fixed_lines},
      // At the end of the text: every area was handled, but the run cannot
      // know that there were no more.
      {"read squish.cfg", 3, "squish.cfg" + io_error,
       begin + fixed + bad + cant_read + end(2, 1, 3), whole_batch},
      {"close squish.cfg", 2, "", whole_log, whole_batch},
      unrecorded("close old.cmd.bases"),
      {"close old.cmd", 3, "", begin + fixed + bad + error_writing + end(2, 1, 3), whole_batch},
      {"write log", 2, "log" + io_error, begin + fixed + bad, whole_batch},  // End
      {"close log", 2, "log" + io_error, whole_log, whole_batch},
  };
  const std::size_t operation_count = std::size(cases) - 1;

  for (std::size_t fail = 0; fail <= operation_count; ++fail) {
    const Case& c = cases[fail];
    FakeInstallation installation;
    FakePlatform& platform = installation.platform;
    platform.files["log"] = earlier_log;
    platform.files["old.cmd"] = earlier_batch;
    platform.fail_operation = fail;

    int exit_code =
        installation.run_with({"-i", "check", "-f", "fix", "-l", "log", "-b", "+old.cmd"});

    std::string trace = std::to_string(fail) + ": " + c.operation;
    if (fail == 0) {
      ASSERT_EQ(platform.operations.size(), operation_count)
          << "a file operation without a row in this table";
    } else {
      ASSERT_GE(platform.operations.size(), fail) << trace;
      EXPECT_EQ(platform.operations[fail - 1], c.operation) << trace;
    }
    EXPECT_EQ(exit_code, c.exit_code) << trace;
    EXPECT_EQ(platform.err, c.err) << trace;
    EXPECT_EQ(platform.files["log"], earlier_log + c.log) << trace;
    EXPECT_EQ(platform.files["old.cmd"], earlier_batch + c.batch) << trace;
  }
}

}  // namespace
}  // namespace areareap
