#include "test_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace areareap {

TestDir::TestDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/areareap-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TestDir::~TestDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TestDir::write(const std::string& name, const std::string& text, int mode) const {
  std::filesystem::path full(*this / name);
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
  ::chmod(full.c_str(), static_cast<mode_t>(mode));
}

std::string TestDir::read(const std::string& name) const {
  std::ifstream in(*this / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TestDir::exists(const std::string& name) const {
  struct stat st;
  return ::lstat((*this / name).c_str(), &st) == 0;
}

}  // namespace areareap
