// Finding a file by name the way areareap tests an area for existence: the
// name as it is, else a name in the same directory that differs from it only
// in the letter case of A-Z (base name and extension alike), as the systems
// the message bases come from do not tell case apart.
#ifndef AREAREAP_COMMON_NAMES_H_
#define AREAREAP_COMMON_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace areareap {

struct FoundFile {
  // Every name that matches, the exact one first when it exists. More than
  // one means that nobody can tell which of them is the live file.
  std::vector<std::string> names;

  bool missing() const { return names.empty(); }
  bool ambiguous() const { return names.size() > 1; }
  const std::string& name() const { return names.front(); }
};

// Fills `found` (reused from call to call, so that a scan over many missing
// areas allocates nothing).
void find_file(Platform& platform, const std::string& name, FoundFile& found);

// An area's path as the file system names its data file: where `data_file`
// (the data file as found for `area`) bears another name than the one asked
// for beyond letter case - the long name of an 8.3 short name - the area
// is taken by that name, its directory as given. False when the name found
// is no data file of an area (another extension): the area's other files
// cannot be told from it.
bool area_as_found(const std::string& area, const std::string& data_file, std::string& out);

// The directory part of a path, "." when it has none.
std::string directory_of(const std::string& path);
// The last part of a path: the name in its directory.
std::string last_part(const std::string& path);
// `name` as a program started in `directory` takes it: as it is when it is
// absolute or the directory is "" or ".".
std::string in_directory(const std::string& directory, std::string_view name);

}  // namespace areareap

#endif  // AREAREAP_COMMON_NAMES_H_
