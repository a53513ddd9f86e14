// Finding, opening and locking the files of one area, as sqcheck and
// sqrepair both do: AREA is the path without extension, and each extension
// is found in either letter case.
#ifndef AREAREAP_SQUISH_AREA_FILES_H_
#define AREAREAP_SQUISH_AREA_FILES_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace areareap::squish {

struct OpenedFile {
  std::unique_ptr<File> file;
  std::string name;  // the name it was found under, or would be
  int error = 0;     // why it could not be opened, when not simply missing
};

// Opens AREA + `first`, else AREA + `second`.
OpenedFile open_either(Platform& platform, const std::string& area, const std::string& first,
                       const std::string& second, OpenMode mode);

// The three files of an area: the data file opened with `data_mode`, the
// index and the lastread file for reading, each of these two first in the
// letter case of the data file's extension. When the data file cannot be
// opened the others are not tried.
struct AreaFiles {
  OpenedFile data;
  OpenedFile index;
  OpenedFile lastread;
  bool lower = false;  // the data file's extension is in lower case

  // The index or lastread file that failed to open for another reason than
  // being missing, or null.
  const OpenedFile* failed() const {
    return index.error != 0 ? &index : (lastread.error != 0 ? &lastread : nullptr);
  }
};
AreaFiles open_area(Platform& platform, const std::string& area, OpenMode data_mode);

// Takes the lock on the file's first byte, waiting up to `wait_seconds` for
// another program to let go of it, in steps of `poll_ms`. False when it
// stayed locked. A file system without locks counts as unlocked.
bool lock_waiting(Platform& platform, File& file, LockKind kind, unsigned wait_seconds,
                  unsigned poll_ms);

// How long a base another program holds locked is waited for, by default,
// and how often the lock is tried meanwhile.
constexpr unsigned kDefaultWaitSeconds = 30;
constexpr unsigned kLockPollMs = 100;

enum class Verbosity { kQuiet, kNormal, kVerbose };

// The command line sqcheck and sqrepair share: [-q|-v] [-w SECONDS] AREA,
// with "--" ending the options, and the one-letter switches a program adds
// (given in `switches`; those met are listed in `switches_seen`).
struct ToolArguments {
  std::string area;
  Verbosity verbosity = Verbosity::kNormal;
  unsigned wait_seconds = kDefaultWaitSeconds;
  std::string switches_seen;
};
bool parse_tool_arguments(int argc, const char* const* argv, const std::string& switches,
                          ToolArguments& out);

// A number of seconds: digits only, at most a day.
bool parse_seconds(const std::string& text, unsigned& out);

// The directory part of a path, "." when it has none.
std::string directory_of(const std::string& path);

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_AREA_FILES_H_
