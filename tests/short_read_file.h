// A file held in a string whose reads hand over at most a given number of
// bytes, as a network file system's may, so that what a reader looks for
// falls on every possible boundary.
#ifndef AREAREAP_TESTS_SHORT_READ_FILE_H_
#define AREAREAP_TESTS_SHORT_READ_FILE_H_

#include <algorithm>
#include <cstddef>

#include "common/memory_file.h"

namespace areareap {

class ShortReadFile : public MemoryFile {
 public:
  using MemoryFile::MemoryFile;

  void read_at_most(std::size_t bytes) { most_ = std::max<std::size_t>(bytes, 1); }
  long read(char* data, std::size_t size) override {
    return MemoryFile::read(data, std::min(size, most_));
  }

 private:
  std::size_t most_ = static_cast<std::size_t>(-1);
};

}  // namespace areareap

#endif  // AREAREAP_TESTS_SHORT_READ_FILE_H_
