// The parts of the end-to-end harness that every platform shares.
#include <csignal>
#include <regex>
#include <sstream>

#include "e2e_harness.h"

namespace areareap {
namespace {

// Turns the statuses a test picks for an area into small files beside it, and reads back what a
// run left behind. add_area stores each status as a word from status_text, in PATH.chk or
// PATH.fix, where the check and fix programs look for it. A status of 0 makes no file. calls and
// log then give the test the recorded calls, and the log with its times masked.
std::string status_text(int status) {
  switch (status) {
    case kCheckSleeps:
      return "sleep";
    case kCheckInterruptsShell:
      return "interrupt";
    default:
      break;
  }
#ifndef _WIN32
  // Tested before the plain signals because its range lies above theirs: 2011 becomes 1011 in the
  // second call, which gives SEGV, so the result is child-SEGV.
  if (status >= kChildDies) {
    return "child-" + status_text(status - kChildDies + kDiesOfSignal);
  }
  // An ordinary status such as 3 gives -997 here, matches no signal and is written as 3.
  switch (status - kDiesOfSignal) {
    case SIGSEGV:
      return "SEGV";
    case SIGKILL:
      return "KILL";
    case SIGABRT:
      return "ABRT";
    default:
      return std::to_string(status);
  }
#else
  return status >= kDiesOfSignal ? "crash" : std::to_string(status);
#endif
}

}  // namespace

void Installation::add_area(const std::string& path, int check_status, int fix_status,
                            const std::string& data_extension) const {
  if (!data_extension.empty()) {
    dir.write(path + data_extension, "");
  }
  if (check_status != 0) {
    dir.write(path + ".chk", status_text(check_status));
  }
  if (fix_status != 0) {
    dir.write(path + ".fix", status_text(fix_status));
  }
}

std::vector<std::string> Installation::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(dir.read("calls"));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string Installation::log(const std::string& name) const {
  static const std::regex prefix(
      "^([-+!*#]) [0-3][0-9] [A-Z][a-z][a-z] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] AREP ");
  std::string text = dir.read(name);
  std::string result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (kTextLineEnd == std::string("\r\n")) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      } else {
        result += "<no CR>";
      }
    }
    if (!line.empty()) {
      std::string replaced = std::regex_replace(line, prefix, "$1 <time> AREP ",
                                                std::regex_constants::format_first_only);
      // A line the pattern did not change lacks the prefix; the mark makes a comparison with the
      // expected log fail visibly.
      result += replaced == line ? "<no prefix>" + line : replaced;
    }
    result += "\n";
  }
  if (!text.empty() && text.back() != '\n') {
    result += "<no line end>";
  }
  return result;
}

}  // namespace areareap
