#include "common/names.h"

#include <algorithm>

namespace areareap {

void find_file(Platform& platform, const std::string& name, FoundFile& found) {
  platform.find_names(name, found.names);
  auto exact = std::find(found.names.begin(), found.names.end(), name);
  if (exact != found.names.end()) {
    // Puts the exact name in front, where name() reads it: asked for a.sqd, {A.SQD, a.sqd} becomes
    // {a.sqd, A.SQD}.
    std::rotate(found.names.begin(), exact, exact + 1);
  }
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return ".";
  }
  // A slash in first place is kept, so "/x" gives "/" and not an empty directory.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string last_part(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string in_directory(const std::string& directory, std::string_view name) {
  if (directory.empty() || directory == "." || (!name.empty() && name[0] == '/')) {
    return std::string(name);
  }
  char last = directory.back();
  return directory + (last == '/' || last == '\\' ? "" : "/") + std::string(name);
}

}  // namespace areareap
