#include "common/names.h"

#include <algorithm>

namespace areareap {

void find_file(Platform& platform, const std::string& name, FoundFile& found) {
  platform.find_names(name, found.names);
  auto exact = std::find(found.names.begin(), found.names.end(), name);
  if (exact != found.names.end()) {
    std::rotate(found.names.begin(), exact, exact + 1);
  }
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace areareap
