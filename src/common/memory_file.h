// A file held in a string: read from and written to where the last read,
// write or seek left off. sqrepair -n writes the planned base into these to
// check it; the tests and the fuzz targets use them for every file that
// never touches a disk.
#ifndef AREAREAP_COMMON_MEMORY_FILE_H_
#define AREAREAP_COMMON_MEMORY_FILE_H_

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace areareap {

class MemoryFile : public File {
 public:
  MemoryFile() : text_(own_) {}
  // A file over `text`, which it reads and changes in place (what is
  // written to a file over an empty string collects there).
  explicit MemoryFile(std::string& text) : text_(text) {}
  // A file that starts as a copy of `text`.
  explicit MemoryFile(const std::string& text) : own_(text), text_(own_) {}
  explicit MemoryFile(std::string&& text) : own_(std::move(text)), text_(own_) {}

  const std::string& text() const { return text_; }

  long read(char* data, std::size_t size) override {
    std::size_t n = pos_ < text_.size() ? std::min(size, text_.size() - pos_) : 0;
    std::memcpy(data, text_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }
  int write(const char* data, std::size_t size) override {
    if (text_.size() < pos_ + size) {
      text_.resize(pos_ + size);
    }
    text_.replace(pos_, size, data, size);
    pos_ += size;
    return 0;
  }
  int seek(std::uint64_t offset) override {
    pos_ = static_cast<std::size_t>(offset);
    return 0;
  }
  int size(std::uint64_t& length) override {
    length = text_.size();
    return 0;
  }
  int truncate(std::uint64_t length) override {
    text_.resize(static_cast<std::size_t>(length));
    return 0;
  }
  int try_lock(LockKind /*kind*/) override { return 0; }
  int try_lease() override { return ENOTSUP; }
  int identity(FileId& /*id*/) override { return ENOTSUP; }
  int sync() override { return 0; }
  int permissions(std::uint32_t& mode) override {
    mode = 0644;
    return 0;
  }
  int set_permissions(std::uint32_t /*mode*/) override { return 0; }
  bool regular() override { return true; }
  int close() override { return 0; }

 private:
  std::string own_;
  std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace areareap

#endif  // AREAREAP_COMMON_MEMORY_FILE_H_
