/*
 * Makes a randomly named directory under the system's temporary directory and resolves the names
 * passed in against it. A relative name is joined to that directory; an absolute one can reach
 * outside, where the destructor removes nothing.
 */
#include "test_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace areareap {

namespace fs = std::filesystem;

TestDir::TestDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("areareap-test-" + std::to_string(random()));
    std::error_code error;
    // False both when the name is taken and on an error, so either way another random name is
    // tried, up to 100 times.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TestDir::~TestDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TestDir::operator/(const std::string& name) const {
  return fs::path(name).is_absolute() ? name : path_ + "/" + name;
}

void TestDir::write(const std::string& name, const std::string& text, int mode) const {
  fs::path full(*this / name);
  fs::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(full, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

std::string TestDir::read(const std::string& name) const {
  std::ifstream in(*this / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TestDir::exists(const std::string& name) const {
  std::error_code error;
  // symlink_status does not follow a link, so a symlink whose target is gone still counts as
  // existing.
  return fs::exists(fs::symlink_status(*this / name, error));
}

}  // namespace areareap
