// A data file that holds a few patches of bytes and zeros elsewhere, of
// any length: a base that has grown past 4 GiB, without 4 GiB of memory.
// Reads, seeks and sizes are its own; the rest is a memory file's.
#ifndef AREAREAP_TESTS_SPARSE_FILE_H_
#define AREAREAP_TESTS_SPARSE_FILE_H_

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/memory_file.h"

namespace areareap {

class SparseFile : public MemoryFile {
 public:
  explicit SparseFile(std::uint64_t length) : length_(length) {}
  void put(std::uint64_t at, std::string bytes) { patches_.emplace_back(at, std::move(bytes)); }

  long read(char* data, std::size_t size) override {
    std::size_t n = pos_ < length_
                        ? static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - pos_))
                        : 0;
    std::memset(data, 0, n);
    for (const auto& [at, bytes] : patches_) {
      std::uint64_t from = std::max(at, pos_);
      std::uint64_t to = std::min(at + bytes.size(), pos_ + n);
      if (from < to) {
        std::memcpy(data + (from - pos_), bytes.data() + (from - at),
                    static_cast<std::size_t>(to - from));
      }
    }
    pos_ += n;
    return static_cast<long>(n);
  }
  int write(const char* /*data*/, std::size_t /*size*/) override { return EROFS; }
  int seek(std::uint64_t offset) override {
    pos_ = offset;
    return 0;
  }
  int size(std::uint64_t& length) override {
    length = length_;
    return 0;
  }
  int truncate(std::uint64_t /*length*/) override { return EROFS; }

 private:
  std::uint64_t length_;
  std::uint64_t pos_ = 0;
  std::vector<std::pair<std::uint64_t, std::string>> patches_;
};

}  // namespace areareap

#endif  // AREAREAP_TESTS_SPARSE_FILE_H_
