// Finding, opening and locking the files of one area, as sqcheck and
// sqrepair both do: AREA is the path without extension, and each file is
// found by the rule areareap tests an area's existence by.
#ifndef AREAREAP_COMMON_AREA_FILES_H_
#define AREAREAP_COMMON_AREA_FILES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/lock_wait.h"
#include "platform/platform.h"

namespace areareap {

// Why a file of the area cannot be worked on.
enum class FileTrouble {
  kNone,
  kMissing,     // no file of that name in any letter case
  kAmbiguous,   // names in two letter cases: which one is live is unknown
  kNotRegular,  // a directory, a FIFO, a device in a file's place
  kOpenFailed,  // `error` says why
  kOtherName,   // the data file found bears a name that tells no base's other files
};

struct OpenedFile {
  std::unique_ptr<File> file;
  std::string name;   // the name it was found under, or would be
  std::string other;  // with kAmbiguous: the second name found
  FileTrouble trouble = FileTrouble::kNone;
  int error = 0;
  // With OpenMode::kUpdateAlone, a file reached through a symbolic link:
  // who owns the link opened through, and who the file opened.
  bool through_link = false;
  std::uint32_t link_owner = 0;
  std::uint32_t target_owner = 0;
};

// The three files of an area, each opened with `mode`. When the data file
// cannot be opened the others are not tried.
struct AreaFiles {
  // The area's path without extension: as given, or, where the data file's
  // own name was given, without its extension.
  std::string area;
  OpenedFile data;
  OpenedFile index;
  OpenedFile lastread;
  bool lower = false;  // the data file's extension ends in lower case

  // The first file that is in trouble (a missing index or lastread file is
  // none: a base may lack them), or null.
  const OpenedFile* failed() const;
};
AreaFiles open_area(Platform& platform, const std::string& area, OpenMode mode);

// As open_area, but a file that another program keeps to itself for a while
// (EBUSY: a repair under way) is tried again, for up to `wait_seconds`.
AreaFiles open_area_waiting(Platform& platform, const std::string& area, OpenMode mode,
                            unsigned wait_seconds);

// Says on standard error why `file` of AREA cannot be worked on.
void report_trouble(Platform& platform, const std::string& area, const OpenedFile& file);

}  // namespace areareap

#endif  // AREAREAP_COMMON_AREA_FILES_H_
