/*
 * Finds files by name and cuts and joins paths as plain strings, with both slash and backslash
 * ending a directory part.
 */
#include "common/names.h"

#include "common/base_names.h"
#include "platform/ascii.h"

#include <algorithm>

namespace areareap {

void find_file(Platform& platform, const std::string& name, FoundFile& found) {
  platform.find_names(name, found.names);
  auto exact = std::find(found.names.begin(), found.names.end(), name);
  if (exact != found.names.end()) {
    // Moves the exact name to the front and keeps the others in their order.
    std::rotate(found.names.begin(), exact, exact + 1);
  }
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return ".";
  }
  // A separator at index 0 is the root and is kept: "/a" gives "/", while "x/a" gives "x".
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool area_as_found(const std::string& area, const std::string& data_file, std::string& out) {
  constexpr std::string_view kExtension = kDataExtension;
  std::string asked = last_part(area) + std::string(kExtension);
  std::string found = last_part(data_file);
  if (equal_ignoring_ascii_case(asked, found)) {
    // A difference in letter case alone keeps the area as the caller spelled it.
    out = area;
    return true;
  }
  // A name that is nothing but the extension fails too, since no base name would be left.
  if (found.size() <= kExtension.size() ||
      !equal_ignoring_ascii_case(std::string_view(found).substr(found.size() - kExtension.size()),
                                 kExtension)) {
    return false;
  }
  out = data_file.substr(0, data_file.size() - kExtension.size());
  return true;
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
  // No second separator is added: "d/" and "f" give "d/f".
  return directory + (last == '/' || last == '\\' ? "" : "/") + std::string(name);
}

}  // namespace areareap
