/*
 * Turns a tool's command line into a ToolRequest with its values, then answers the requests that
 * need no work. parse_tool_arguments walks the arguments once, steered by the tool's ToolSyntax,
 * and stops at the first it refuses, leaving the reason in `problem`. answer_request takes both
 * and returns false only for kRun, leaving `status` unset then.
 */
#include "common/tool_arguments.h"

#include <string_view>

#include "common/report.h"
#include "common/texts.h"
#include "common/tool_status.h"

namespace areareap {

ToolRequest parse_tool_arguments(int argc, const char* const* argv, const ToolSyntax& syntax,
                                 ToolArguments& out) {
  // Help and version count only as the sole argument; beside others they go through the loop like
  // any option.
  if (argc == 2) {
    std::string only = argv[1];
    if (only == "-h" || only == "--help") {
      return ToolRequest::kHelp;
    }
    if (only == "-V" || only == "--version") {
      return ToolRequest::kVersion;
    }
  }
  bool options_over = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is an operand. So is an empty argument, but it leaves `operand` empty and ends as
    // no operand given.
    if (options_over || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!out.operand.empty()) {
        out.problem = format(syntax.two_operands, out.operand.c_str(), arg.c_str());
        return ToolRequest::kInvalid;
      }
      out.operand = arg;
    } else if (arg == "--") {
      options_over = true;
    } else if (syntax.verbosity_and_wait && arg == "-q") {
      out.verbosity = Verbosity::kQuiet;
    } else if (syntax.verbosity_and_wait && arg == "-v") {
      out.verbosity = Verbosity::kVerbose;
    } else if (syntax.value_option != '\0' && arg[1] == syntax.value_option) {
      // "-Cdir" and "-C dir" both give "dir"; the second form takes the next argument even when it
      // starts with a dash.
      out.value = arg.size() > 2 ? arg.substr(2) : (i + 1 < argc ? argv[++i] : "");
      if (out.value.empty()) {
        out.problem = syntax.no_value;
        return ToolRequest::kInvalid;
      }
    } else if (syntax.verbosity_and_wait && arg.compare(0, 2, "-w") == 0) {
      // Tells a missing value from a bad one: a final "-w" gets kNoSeconds, "-w x" gets
      // kBadSeconds.
      bool given = arg.size() > 2 || i + 1 < argc;
      std::string value = arg.size() > 2 ? arg.substr(2) : (i + 1 < argc ? argv[++i] : "");
      if (!parse_seconds(value, out.wait_seconds)) {
        out.problem = given ? format(common::texts::kBadSeconds, value.c_str())
                            : std::string(common::texts::kNoSeconds);
        return ToolRequest::kInvalid;
      }
    } else if (arg.size() == 2 &&
               std::string_view(syntax.switches).find(arg[1]) != std::string_view::npos) {
      out.switches_seen += arg[1];
    } else {
      out.problem = format(common::texts::kUnknownOption, arg.c_str());
      return ToolRequest::kInvalid;
    }
  }
  if (out.operand.empty()) {
    out.problem = syntax.no_operand;
    return ToolRequest::kInvalid;
  }
  return ToolRequest::kRun;
}

bool answer_request(Platform& platform, ToolRequest request, const char* usage, const char* program,
                    int& status, const std::string& problem) {
  platform.name_messages(program);
  switch (request) {
    case ToolRequest::kHelp:
      platform.write_stdout(usage);
      status = TOOL_DONE;
      return true;
    case ToolRequest::kVersion:
      platform.write_stdout(
          format(common::texts::kProgramVersion, program, common::texts::kVersion));
      status = TOOL_DONE;
      return true;
    case ToolRequest::kInvalid:
      if (!problem.empty()) {
        platform.write_stderr(format(common::texts::kBadCommandLine, problem.c_str()));
      }
      platform.write_stderr(usage, true);
      status = TOOL_NO_VERDICT;
      return true;
    case ToolRequest::kRun:
      break;
  }
  return false;
}

bool parse_seconds(const std::string& text, unsigned& out) {
  constexpr std::size_t kMostDigits = 5;
  constexpr unsigned kMostSeconds = 86400;
  // The length is checked before the conversion: five digits make at most 99999, so stoul cannot
  // throw.
  if (text.empty() || text.size() > kMostDigits ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // `out` is written before the range check: 90000 returns false but is stored.
  out = static_cast<unsigned>(std::stoul(text));
  return out <= kMostSeconds;
}

}  // namespace areareap
