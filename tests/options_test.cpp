/*
 * Drives the option scanner, the number parser and the whole command line reader with literal
 * arguments and compares the results with tables. The scanner is stepped by hand until it reports
 * the end, its position carried between calls in an OptionScanner. The reader is judged by the
 * settings it fills or by its refusal. Error text collects in a FakePlatform, made anew for each
 * command line so that messages can't carry over.
 */
#include "areareap/options.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace areareap {
namespace {

struct Step {
  int letter;
  const char* argument;  // null: no argument
  // Compares the text, not the pointers. Null equals only null, so an empty argument, as in "-l"
  // "", stays distinct from none.
  bool operator==(const Step& other) const {
    return letter == other.letter && ((argument == nullptr && other.argument == nullptr) ||
                                      (argument != nullptr && other.argument != nullptr &&
                                       std::string(argument) == other.argument));
  }
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  return out << "(" << step.letter << ", " << (step.argument ? step.argument : "none") << ")";
}

// The scanner as the command line uses it, but going on after a rejection,
// so that the rows show where it stands afterwards.
TEST(NextOption, Table) {
  constexpr int kEnd = kOptionsEnd;
  constexpr int kBad = kOptionRejected;
  struct Case {
    std::vector<const char*> args;  // without the program name
    std::vector<Step> steps;        // up to and with the end
    // Counts the program name as index 0: three arguments all consumed give 4, while a lone "-" is
    // not consumed and leaves 1.
    int final_index;
    const char* messages;
  };
  const Case cases[] = {
      {{}, {{kEnd, nullptr}}, 1, ""},
      {{"-c", "my.cfg", "-bout.cmd"}, {{'c', "my.cfg"}, {'b', "out.cmd"}, {kEnd, nullptr}}, 4, ""},
      {{"-x"}, {{kBad, nullptr}, {kEnd, nullptr}}, 2, "Illegal option -x\n"},
      {{"-b"}, {{kBad, nullptr}, {kEnd, nullptr}}, 2, "Missing argument with option -b\n"},
      {{"-b", "-e"}, {{'b', "-e"}, {kEnd, nullptr}}, 3, ""},
      {{"--", "-x"}, {{kEnd, nullptr}}, 2, ""},
      {{"-", "-x"}, {{kEnd, nullptr}}, 1, ""},
      {{"name", "-x"}, {{kEnd, nullptr}}, 1, ""},
      {{"-lc"}, {{'l', "c"}, {kEnd, nullptr}}, 2, ""},
      {{"-l-x"}, {{'l', "-x"}, {kEnd, nullptr}}, 2, ""},
      {{"-L"}, {{kBad, nullptr}, {kEnd, nullptr}}, 2, "Illegal option -L\n"},
      {{"-:"}, {{kBad, nullptr}, {kEnd, nullptr}}, 2, "Illegal option -:\n"},
      {{"-l", ""}, {{'l', ""}, {kEnd, nullptr}}, 3, ""},
      {{"-f", "", "-e5"}, {{'f', ""}, {'e', "5"}, {kEnd, nullptr}}, 4, ""},
      // Letters of one argument are taken in turn until one takes the rest.
      {{"-xyb", "z"},
       {{kBad, nullptr}, {kBad, nullptr}, {'b', "z"}, {kEnd, nullptr}},
       3,
       "Illegal option -x\nIllegal option -y\n"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"areareap"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    FakePlatform platform;
    OptionScanner scanner;
    std::vector<Step> steps;
    std::string trace;
    for (const char* a : c.args) {
      // Brackets keep an empty argument visible in a failure message.
      trace += std::string(" [") + a + "]";
    }
    do {
      int letter =
          next_option(scanner, platform, static_cast<int>(argv.size()), argv.data(), kOptionString);
      // The argument is looked at only after an accepted letter; the rows promise nothing about it
      // after a rejection or the end.
      steps.push_back(
          {letter, letter == kBad || letter == kEnd ? nullptr : scanner.option_argument});
    } while (steps.back().letter != kEnd && steps.size() < 10);
    EXPECT_EQ(steps, c.steps) << trace;
    EXPECT_EQ(scanner.option_index, c.final_index) << trace;
    EXPECT_EQ(platform.err, c.messages) << trace;
  }
}

// Leading blanks and one sign are accepted, then digits up to the first other character, so "7x"
// gives 7 and "- 3" gives 0. Results stop at the 16-bit limits: 32768 becomes 32767.
TEST(DecimalValue, Table) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"20", 20},
      {" 12", 12},
      {"\t 7", 7},
      {"+5", 5},
      {"-3", -3},
      {"abc", 0},
      {"", 0},
      {"7x", 7},
      {"- 3", 0},
      {"32767", 32767},
      {"32768", 32767},
      {"99999", 32767},
      {"-32768", -32768},
      {"-99999", -32768},
      {"99999999999999999999", 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal_value(c.text), c.value) << "\"" << c.text << "\"";
  }
}

TEST(ReadCommandLine, FillsTheSettings) {
  // "-3" follows "-e" and so is its argument, not an option. "rest" ends the scan, which is why
  // the unknown "-x" after it brings no message.
  std::vector<const char*> argv = {"areareap", "-c",      "a.cfg",    "-b+old.cmd", "-e",
                                   "-3",       "-f",      "fixer -q", "-i",         "checker",
                                   "-llog",    "-cb.cfg", "rest",     "-x"};
  FakePlatform platform;
  RunSettings settings;
  ASSERT_TRUE(read_command_line(platform, static_cast<int>(argv.size()), argv.data(), settings));
  EXPECT_EQ(settings.config_file, "b.cfg");  // the later -c wins
  EXPECT_EQ(settings.batch_name, "+old.cmd");
  EXPECT_EQ(settings.bad_limit, -3);
  EXPECT_EQ(settings.fix_program, "fixer -q");
  EXPECT_EQ(settings.check_program, "checker");
  EXPECT_EQ(settings.log_file, "log");
  EXPECT_EQ(platform.err, "");
}

TEST(ReadCommandLine, RefusesANameTooLongButNotANumber) {
  // The limit is inclusive: exactly kNameMax characters pass, one more is refused, whether joined
  // to the letter or given separately.
  const std::string longest(kNameMax, 'n');
  const std::string too_long = longest + "n";
  struct Case {
    std::vector<std::string> args;
    bool accepted;
    const char* message;
  };
  const Case cases[] = {
      {{"-l", longest}, true, ""},
      {{"-l", too_long}, false, "Argument too long with option -l\n"},
      {{"-b" + too_long}, false, "Argument too long with option -b\n"},
      {{"-c", too_long}, false, "Argument too long with option -c\n"},
      {{"-f", too_long}, false, "Argument too long with option -f\n"},
      {{"-i", too_long}, false, "Argument too long with option -i\n"},
      {{"-e", std::string(300, '0') + "7"}, true, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"areareap"};
    for (const std::string& a : c.args) {
      // The pointers stay valid because the strings belong to the table, which outlives the call.
      argv.push_back(a.c_str());
    }
    FakePlatform platform;
    RunSettings settings;
    EXPECT_EQ(read_command_line(platform, static_cast<int>(argv.size()), argv.data(), settings),
              c.accepted)
        << c.args[0];
    std::string expected = c.message;
    if (!c.accepted) {
      // A blank line separates the message from the usage text, of which only the first line is
      // pinned.
      expected += "\nusage: areareap [options]\n";
    }
    EXPECT_EQ(platform.err.substr(0, expected.size()), expected) << c.args[0];
  }
}

}  // namespace
}  // namespace areareap
