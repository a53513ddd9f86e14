// A temporary directory for one test, removed with everything in it.
#ifndef AREAREAP_TESTS_TEST_DIR_H_
#define AREAREAP_TESTS_TEST_DIR_H_

#include <string>

namespace areareap {

class TestDir {
 public:
  TestDir();
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` relative to the directory; an absolute name stays as it is.
  std::string operator/(const std::string& name) const;

  // Writes a file (making its directories), with the given mode bits.
  void write(const std::string& name, const std::string& text, int mode = 0644) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace areareap

#endif  // AREAREAP_TESTS_TEST_DIR_H_
