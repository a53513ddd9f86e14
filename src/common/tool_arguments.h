// The command line the tools share: [-q|-v] [-w SECONDS] [switches] AREA for
// sqcheck and sqrepair, [-n] [-C DIR] BATCH for areareap-batch; "--" ends the
// options, and -h/--help and -V/--version stand alone.
#ifndef AREAREAP_COMMON_TOOL_ARGUMENTS_H_
#define AREAREAP_COMMON_TOOL_ARGUMENTS_H_

#include <string>

#include "common/texts.h"
#include "platform/platform.h"

namespace areareap {

// How long a base another program holds locked is waited for, by default.
constexpr unsigned kDefaultWaitSeconds = 30;

enum class Verbosity { kQuiet, kNormal, kVerbose };

// What the command line asks for.
enum class ToolRequest {
  kRun,      // work on AREA
  kHelp,     // print the usage on standard output
  kVersion,  // print the name and version on standard output
  kInvalid,  // print the usage on standard error and exit 2
};

// What a tool's command line takes besides what every tool's does.
struct ToolSyntax {
  const char* switches = "";       // one-letter switches, listed in `switches_seen` as met
  bool verbosity_and_wait = true;  // -q, -v and -w SECONDS
  char value_option = '\0';        // a one-letter option with a value (-C DIR), or none
  const char* no_value = "";       // what is said when it has none
  const char* no_operand = common::texts::kNoArea;
  const char* two_operands = common::texts::kTwoAreas;  // a format naming both
};

struct ToolArguments {
  std::string operand;  // the area, or the batch file
  Verbosity verbosity = Verbosity::kNormal;
  unsigned wait_seconds = kDefaultWaitSeconds;
  std::string switches_seen;
  std::string value;    // the value option's
  std::string problem;  // what was wrong with a command line refused
};
ToolRequest parse_tool_arguments(int argc, const char* const* argv, const ToolSyntax& syntax,
                                 ToolArguments& out);

// Names the program's messages on standard error after `program`, then
// answers -h, -V and a bad command line the way every tool here does: the
// usage on standard output (status 0), the name and version (0), what was
// wrong and the usage on standard error (2). False for kRun: the tool goes
// on.
bool answer_request(Platform& platform, ToolRequest request, const char* usage, const char* program,
                    int& status, const std::string& problem = "");

// A number of seconds: digits only, at most a day.
bool parse_seconds(const std::string& text, unsigned& out);

}  // namespace areareap

#endif  // AREAREAP_COMMON_TOOL_ARGUMENTS_H_
