#include "sqcheck/sqcheck.h"

#include <cerrno>
#include <memory>
#include <string>

#include "run/report.h"
#include "sqcheck/texts.h"
#include "squish/checker.h"

namespace areareap::sqcheck {
namespace {

enum class Verbosity { kQuiet, kNormal, kVerbose };

struct Settings {
  std::string area;
  Verbosity verbosity = Verbosity::kNormal;
  unsigned wait_seconds = kDefaultWaitSeconds;
};

// A number of seconds, digits only.
bool parse_seconds(const std::string& text, unsigned& out) {
  constexpr unsigned kMostSeconds = 86400;
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  out = static_cast<unsigned>(std::stoul(text));
  return out <= kMostSeconds;
}

bool parse_arguments(int argc, const char* const* argv, Settings& settings) {
  bool options_over = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_over || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!settings.area.empty()) {
        return false;
      }
      settings.area = arg;
    } else if (arg == "--") {
      options_over = true;
    } else if (arg == "-q") {
      settings.verbosity = Verbosity::kQuiet;
    } else if (arg == "-v") {
      settings.verbosity = Verbosity::kVerbose;
    } else if (arg == "-e") {
      // What areareap adds to every check: nothing to do here.
    } else if (arg.compare(0, 2, "-w") == 0) {
      std::string value = arg.size() > 2 ? arg.substr(2) : (i + 1 < argc ? argv[++i] : "");
      if (!parse_seconds(value, settings.wait_seconds)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return !settings.area.empty();
}

struct OpenedFile {
  std::unique_ptr<File> file;
  std::string name;  // the name it was found under, or would be
  int error = 0;     // why it could not be opened, when not simply missing
};

// Opens AREA with one of the two extensions, `first` tried first.
OpenedFile open_either(Platform& platform, const std::string& area, const std::string& first,
                       const std::string& second) {
  OpenedFile opened;
  opened.name = area + first;
  for (const std::string* extension : {&first, &second}) {
    OpenResult result = platform.open(area + *extension, OpenMode::kRead);
    if (result.file) {
      opened.file = std::move(result.file);
      opened.name = area + *extension;
      return opened;
    }
    if (result.error != ENOENT) {
      opened.error = result.error;
      opened.name = area + *extension;
      return opened;
    }
  }
  return opened;
}

// The error report, in the shape areareap gives it: "name: error text".
int cannot_check(Platform& platform, const std::string& name, int error) {
  report_error(platform, name, error);
  return EXIT_CANNOT_CHECK;
}

// Waits for a shared lock on the data file. False when another program
// kept it locked all the while. A file system without locks is checked as
// it is.
bool lock_shared(Platform& platform, File& data, unsigned wait_seconds) {
  for (unsigned waited = 0;; waited += kLockPollMs) {
    if (data.try_lock(LockKind::kShared) != EAGAIN) {
      return true;
    }
    if (waited >= wait_seconds * 1000U) {
      return false;
    }
    platform.sleep_ms(kLockPollMs);
  }
}

void print_report(Platform& platform, const Settings& settings, const squish::CheckReport& report,
                  const std::string& data, const std::string& index, const std::string& lastread) {
  if (settings.verbosity == Verbosity::kQuiet ||
      (settings.verbosity == Verbosity::kNormal && report.damage == 0 && report.warnings == 0)) {
    return;
  }
  std::string out;
  for (const squish::Finding& finding : report.findings) {
    out += squish::describe(finding, data, index, lastread) + "\n";
  }
  unsigned long long total = report.damage + report.warnings;
  if (total > report.findings.size()) {
    out += format(texts::kMore, total - report.findings.size());
  }
  out += format(texts::kSummary, settings.area.c_str(),
                static_cast<unsigned long long>(report.messages),
                static_cast<unsigned long long>(report.free_frames),
                static_cast<unsigned long long>(report.damage),
                static_cast<unsigned long long>(report.warnings));
  platform.write_stdout(out);
}

}  // namespace

int sqcheck_main(int argc, const char* const* argv, Platform& platform) {
  Settings settings;
  if (!parse_arguments(argc, argv, settings)) {
    platform.write_stderr(texts::kUsage);
    return EXIT_CANNOT_CHECK;
  }
  const std::string& area = settings.area;
  OpenedFile data = open_either(platform, area, ".SQD", ".sqd");
  if (!data.file) {
    if (data.error != 0) {
      return cannot_check(platform, data.name, data.error);
    }
    platform.write_stderr(format(texts::kNoDataFile, area.c_str(), area.c_str(), area.c_str()));
    return EXIT_CANNOT_CHECK;
  }
  // The other files most likely share the data file's letter case.
  bool lower = data.name.back() == 'd';
  OpenedFile index = open_either(platform, area, lower ? ".sqi" : ".SQI", lower ? ".SQI" : ".sqi");
  OpenedFile lastread =
      open_either(platform, area, lower ? ".sql" : ".SQL", lower ? ".SQL" : ".sql");
  for (const OpenedFile* other : {&index, &lastread}) {
    if (other->error != 0) {
      return cannot_check(platform, other->name, other->error);
    }
  }

  if (!lock_shared(platform, *data.file, settings.wait_seconds)) {
    // A base in use is never handed to a repair or named for deletion.
    platform.write_stderr(format(texts::kBusy, data.name.c_str(), settings.wait_seconds));
    return EXIT_SOUND;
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
      platform.write_stderr(format(texts::kNotSquish, data.name.c_str()));
      return EXIT_CANNOT_CHECK;
    case squish::CheckError::kNone:
      break;
  }
  print_report(platform, settings, report, data.name, index.name, lastread.name);
  return report.damage == 0 ? EXIT_SOUND : EXIT_DAMAGED;
}

}  // namespace areareap::sqcheck
