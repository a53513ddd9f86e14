#include "sqcheck/sqcheck.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "common/area_files.h"
#include "common/report.h"
#include "common/texts.h"
#include "common/tool_arguments.h"
#include "sqcheck/texts.h"
#include "squish/check/checker.h"

namespace areareap::sqcheck {
namespace {

using Settings = ToolArguments;

// -e, which areareap adds to every check: accepted, and nothing to do here.
constexpr ToolSyntax kSyntax{"e"};

// The error report, in the shape areareap gives it: "name: error text".
int cannot_check(Platform& platform, const std::string& name, int error) {
  report_error(platform, name, error);
  return EXIT_CANNOT_CHECK;
}

void print_report(Platform& platform, const Settings& settings, const std::string& area,
                  const squish::CheckReport& report, const std::string& data,
                  const std::string& index, const std::string& lastread) {
  // At normal verbosity a base with neither damage nor warnings prints nothing; a single warning
  // is enough to bring the report out.
  if (settings.verbosity == Verbosity::kQuiet ||
      (settings.verbosity == Verbosity::kNormal && report.damage == 0 && report.warnings == 0)) {
    return;
  }
  std::string out;
  for (const squish::Finding& finding : report.findings) {
    out += squish::describe(finding, data, index, lastread) + "\n";
  }
  unsigned long long total = report.damage + report.warnings;
  // The counts can exceed the findings kept: 25 damage and 2 warnings with 20 listed gives "and 7
  // more". The test also keeps the unsigned subtraction from wrapping.
  if (total > report.findings.size()) {
    out += format(texts::kMore, total - report.findings.size());
  }
  out += format(texts::kSummary, area.c_str(), static_cast<unsigned long long>(report.messages),
                static_cast<unsigned long long>(report.free_frames),
                static_cast<unsigned long long>(report.damage),
                static_cast<unsigned long long>(report.warnings));
  platform.write_stdout(out);
}

}  // namespace

namespace {

int check(Platform& platform, const Settings& settings) {
  const std::string& area = settings.operand;
  AreaFiles files = open_area_waiting(platform, area, OpenMode::kRead, settings.wait_seconds);
  if (const OpenedFile* failed = files.failed()) {
    report_trouble(platform, area, *failed);
    return EXIT_CANNOT_CHECK;
  }
  OpenedFile& data = files.data;
  OpenedFile& index = files.index;
  OpenedFile& lastread = files.lastread;

  // Only read: where no lock can be had, the base is checked without one.
  if (lock_waiting(platform, *data.file, LockKind::kShared, settings.wait_seconds, kLockPollMs) ==
      EAGAIN) {
    // Not checked, so no verdict: a base in use is never handed to a repair
    // or named for deletion.
    platform.write_stderr(format(texts::kBusy, data.name.c_str(), settings.wait_seconds));
    return EXIT_CANNOT_CHECK;
  }

  squish::BaseInput input{data.file.get(), index.file.get(), lastread.file.get()};
  squish::CheckReport report = squish::check_base(input, kMaxListed);
  switch (report.error) {
    case squish::CheckError::kUnreadable: {
      const std::string& name = report.error_file == squish::BaseFile::kData    ? data.name
                                : report.error_file == squish::BaseFile::kIndex ? index.name
                                                                                : lastread.name;
      return cannot_check(platform, name, report.error_code);
    }
    case squish::CheckError::kNotSquish:
      // Content, and a repair may find messages in it.
      platform.write_stderr(format(common::texts::kNotSquish, data.name.c_str()));
      return EXIT_DAMAGED;
    case squish::CheckError::kNone:
      break;
  }
  print_report(platform, settings, files.area, report, data.name, index.name, lastread.name);
  return report.damage == 0 ? EXIT_SOUND : EXIT_DAMAGED;
}

}  // namespace

int sqcheck_main(int argc, const char* const* argv, Platform& platform) {
  Settings settings;
  // When answer_request returns true the run ends here with the status it set, before any file is
  // opened.
  if (int status = 0; answer_request(platform, parse_tool_arguments(argc, argv, kSyntax, settings),
                                     texts::kUsage, "sqcheck", status, settings.problem)) {
    return status;
  }
  // By the time the handler runs, check's locals are destroyed, so their memory is free again for
  // building the message.
  try {
    return check(platform, settings);
  } catch (const std::bad_alloc&) {
    // A base too large for the memory given is not checked: no verdict.
    platform.write_stderr(format(common::texts::kOutOfMemory, settings.operand.c_str()));
    return EXIT_CANNOT_CHECK;
  }
}

}  // namespace areareap::sqcheck
