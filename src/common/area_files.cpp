#include "common/area_files.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/base_names.h"
#include "common/names.h"
#include "common/report.h"
#include "common/texts.h"
#include "platform/ascii.h"

namespace areareap {
namespace {

OpenedFile open_file(Platform& platform, const std::string& name, OpenMode mode) {
  OpenedFile opened;
  opened.name = name;
  FoundFile found;
  find_file(platform, name, found);
  if (found.missing()) {
    opened.trouble = FileTrouble::kMissing;
    return opened;
  }
  opened.name = found.name();
  if (found.ambiguous()) {
    opened.trouble = FileTrouble::kAmbiguous;
    opened.other = found.names[1];
    return opened;
  }
  OpenResult result = platform.open(opened.name, mode);
  // A base to be written is never opened through a link by its name: the
  // link is judged as it was opened (a name another user swaps between a
  // file and a link would be judged one way and opened the other).
  constexpr int kMostSwaps = 5;
  for (int swaps = 0; mode == OpenMode::kUpdateAlone && result.error == ELOOP; ++swaps) {
    result = platform.open_link_target(opened.name, mode, opened.link_owner, opened.target_owner);
    opened.through_link = result.file != nullptr;
    if (result.error == EAGAIN && swaps < kMostSwaps) {
      result = platform.open(opened.name, mode);
    }
  }
  if (!result.file) {
    opened.trouble = result.error == EISDIR ? FileTrouble::kNotRegular : FileTrouble::kOpenFailed;
    opened.error = result.error;
    return opened;
  }
  if (!result.file->regular()) {
    opened.trouble = FileTrouble::kNotRegular;
    return opened;
  }
  opened.file = std::move(result.file);
  return opened;
}

}  // namespace

const OpenedFile* AreaFiles::failed() const {
  // A base may lack its index or lastread file; it may not lack its data file.
  const std::array<const OpenedFile*, 3> files = {&data, &index, &lastread};
  auto in_trouble = [this](const OpenedFile* f) {
    return f->trouble != FileTrouble::kNone && (f == &data || f->trouble != FileTrouble::kMissing);
  };
  const auto* found = std::find_if(files.begin(), files.end(), in_trouble);
  return found == files.end() ? nullptr : *found;
}

AreaFiles open_area(Platform& platform, const std::string& area, OpenMode mode) {
  AreaFiles files;
  files.area = area;
  files.data = open_file(platform, area + kDataExtension, mode);
  // The data file's own name, as tab completion gives it, names the area
  // too, when no data file is named after the whole of it.
  constexpr std::size_t kExtension = std::string_view(kDataExtension).size();
  if (files.data.trouble == FileTrouble::kMissing && area.size() > kExtension) {
    std::string stem = area.substr(0, area.size() - kExtension);
    if (equal_ignoring_ascii_case(std::string_view(area).substr(stem.size()), kDataExtension)) {
      OpenedFile named = open_file(platform, stem + kDataExtension, mode);
      if (named.trouble != FileTrouble::kMissing) {
        files.area = stem;
        files.data = std::move(named);
      }
    }
  }
  if (!files.data.file) {
    return files;
  }
  // Named by a short name, the base is the long one's: its other files are
  // named from that, never from a stem that may be another file's.
  std::string area_found;
  if (!area_as_found(files.area, files.data.name, area_found)) {
    files.data.file.reset();
    files.data.trouble = FileTrouble::kOtherName;
    return files;
  }
  files.area = area_found;
  // The other files are named in the letter case the data file has, found
  // or not.
  files.lower = files.data.name.back() == 'd';
  const char* const(&extensions)[3] = kBaseFileExtensions[files.lower ? 1 : 0];
  files.index = open_file(platform, files.area + extensions[1], mode);
  files.lastread = open_file(platform, files.area + extensions[2], mode);
  return files;
}

void report_trouble(Platform& platform, const std::string& area, const OpenedFile& file) {
  switch (file.trouble) {
    case FileTrouble::kNone:
      break;
    case FileTrouble::kMissing:
      platform.write_stderr(format(common::texts::kNoDataFile, area.c_str(), area.c_str()));
      break;
    case FileTrouble::kAmbiguous:
      platform.write_stderr(format(common::texts::kAmbiguousFile, file.name.c_str(),
                                   file.name.c_str(), file.other.c_str()));
      break;
    case FileTrouble::kNotRegular:
      platform.write_stderr(format(common::texts::kNotRegular, file.name.c_str()));
      break;
    case FileTrouble::kOtherName:
      platform.write_stderr(format(common::texts::kOtherName, area.c_str(), file.name.c_str()));
      break;
    case FileTrouble::kOpenFailed:
      if (file.error == EBUSY) {
        platform.write_stderr(format(common::texts::kInUse, file.name.c_str()));
      } else {
        report_error(platform, file.name, file.error);
      }
      break;
  }
}

AreaFiles open_area_waiting(Platform& platform, const std::string& area, OpenMode mode,
                            unsigned wait_seconds) {
  AreaFiles files;
  keep_trying(platform, wait_seconds, [&] {
    files = open_area(platform, area, mode);
    const OpenedFile* failed = files.failed();
    return failed == nullptr || failed->trouble != FileTrouble::kOpenFailed ||
           failed->error != EBUSY;
  });
  return files;
}

}  // namespace areareap
