/*
 * Finds an area's files by trying two spellings of each extension, polls for a lock, and turns a
 * command line into settings. The data file is opened first, because the case of its extension
 * decides which spelling of the other two is tried first. The parsers return false on bad input,
 * and by then `out` may be partly filled.
 */
#include "squish/area_files.h"

#include <cerrno>

namespace areareap::squish {

OpenedFile open_either(Platform& platform, const std::string& area, const std::string& first,
                       const std::string& second, OpenMode mode) {
  OpenedFile opened;
  opened.name = area + first;
  for (const std::string* extension : {&first, &second}) {
    OpenResult result = platform.open(area + *extension, mode);
    if (result.file) {
      opened.file = std::move(result.file);
      opened.name = area + *extension;
      return opened;
    }
    // Only a missing file lets the second spelling be tried: with EACCES on AREA.SQD, AREA.sqd is
    // not looked at and the error goes to the caller. When both are missing, `error` stays 0 and
    // the name is the first spelling.
    if (result.error != ENOENT) {
      opened.error = result.error;
      opened.name = area + *extension;
      return opened;
    }
  }
  return opened;
}

AreaFiles open_area(Platform& platform, const std::string& area, OpenMode data_mode) {
  AreaFiles files;
  files.data = open_either(platform, area, ".SQD", ".sqd", data_mode);
  if (!files.data.file) {
    return files;
  }
  files.lower = files.data.name.back() == 'd';
  bool lower = files.lower;
  files.index = open_either(platform, area, lower ? ".sqi" : ".SQI", lower ? ".SQI" : ".sqi",
                            OpenMode::kRead);
  files.lastread = open_either(platform, area, lower ? ".sql" : ".SQL", lower ? ".SQL" : ".sql",
                               OpenMode::kRead);
  return files;
}

bool lock_waiting(Platform& platform, File& file, LockKind kind, unsigned wait_seconds,
                  unsigned poll_ms) {
  constexpr unsigned kMsPerSecond = 1000;
  // `waited` adds up the sleeps asked for, not clock time: 30 seconds in steps of 100 ms make 300
  // sleeps and 301 tries. A wait of 0 tries once.
  for (unsigned waited = 0;; waited += poll_ms) {
    if (file.try_lock(kind) != EAGAIN) {
      return true;
    }
    if (waited >= wait_seconds * kMsPerSecond) {
      return false;
    }
    platform.sleep_ms(poll_ms);
  }
}

bool parse_tool_arguments(int argc, const char* const* argv, const std::string& switches,
                          ToolArguments& out) {
  bool options_over = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_over || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!out.area.empty()) {
        return false;
      }
      out.area = arg;
    } else if (arg == "--") {
      options_over = true;
    } else if (arg == "-q") {
      out.verbosity = Verbosity::kQuiet;
    } else if (arg == "-v") {
      out.verbosity = Verbosity::kVerbose;
    } else if (arg.compare(0, 2, "-w") == 0) {
      // Both `-w5` and `-w 5` work; a `-w` that comes last yields an empty value, which
      // parse_seconds refuses.
      std::string value = arg.size() > 2 ? arg.substr(2) : (i + 1 < argc ? argv[++i] : "");
      if (!parse_seconds(value, out.wait_seconds)) {
        return false;
      }
    } else if (arg.size() == 2 && switches.find(arg[1]) != std::string::npos) {
      out.switches_seen += arg[1];
    } else {
      return false;
    }
  }
  return !out.area.empty();
}

bool parse_seconds(const std::string& text, unsigned& out) {
  constexpr std::size_t kMostDigits = 5;
  constexpr unsigned kMostSeconds = 86400;
  // The length is limited first so that stoul cannot overflow: 99999 gets through here and fails
  // the range test below, 86400 passes.
  if (text.empty() || text.size() > kMostDigits ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  out = static_cast<unsigned>(std::stoul(text));
  return out <= kMostSeconds;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return ".";
  }
  // A slash in first place is kept: "/x" gives "/", while "a/b" gives "a".
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace areareap::squish
