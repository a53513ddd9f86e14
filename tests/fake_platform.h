// A platform held in memory: files are strings, commands answer with the
// status they are told to, and any file operation can be told to fail.
#ifndef AREAREAP_TESTS_FAKE_PLATFORM_H_
#define AREAREAP_TESTS_FAKE_PLATFORM_H_

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace areareap {

class FakePlatform : public Platform {
 public:
  // What a file operation on a name should fail with (0: it succeeds).
  struct Faults {
    int open = 0;
    int read = 0;
    int write = 0;
    int close = 0;
    // With a write fault: the failing write puts this much of its data into
    // the file first, as a full disk does.
    std::size_t short_write = 0;
  };

  std::map<std::string, std::string> files;
  std::map<std::string, Faults> faults;
  // Every file operation in turn ("open NAME", "read NAME", "write NAME",
  // "size NAME", "truncate NAME", "close NAME"); the one at position `fail_operation` (from 1)
  // fails with `fail_error`.
  std::vector<std::string> operations;
  std::size_t fail_operation = 0;
  int fail_error = EIO;
  std::map<std::string, int> command_status;  // unlisted commands give 0
  std::set<int> cannot_start_statuses = {126, 127};
  std::vector<std::string> commands;
  std::set<std::string> unquotable;        // words quote_argument refuses with EINVAL
  std::map<std::string, LockKind> locked;  // files another program holds locked
  unsigned slept_ms = 0;
  std::tm now{};
  std::string out;
  std::string err;

  // Records a file operation; returns the error it must fail with, or 0.
  int injected(const char* operation, const std::string& name, int fault) {
    operations.push_back(std::string(operation) + " " + name);
    return operations.size() == fail_operation ? fail_error : fault;
  }

  int run_command(const std::string& line) override {
    commands.push_back(line);
    auto found = command_status.find(line);
    return found == command_status.end() ? 0 : found->second;
  }

  bool cannot_start(int status) override { return cannot_start_statuses.count(status) != 0; }

  int quote_argument(std::string_view word, std::string& quoted) override {
    quoted.assign(word);
    return unquotable.count(std::string(word)) != 0 ? EINVAL : 0;
  }

  bool exists(const std::string& name) override { return files.count(name) != 0; }

  OpenResult open(const std::string& name, OpenMode mode) override {
    OpenResult result;
    if (int error = injected("open", name, faults[name].open); error != 0) {
      result.error = error;
    } else if (mode == OpenMode::kRead && files.count(name) == 0) {
      result.error = ENOENT;
    } else {
      if (mode == OpenMode::kWrite) {
        files[name].clear();
      }
      result.file = std::make_unique<FakeFile>(*this, name);
    }
    return result;
  }

  std::tm local_time() override { return now; }
  void sleep_ms(unsigned milliseconds) override { slept_ms += milliseconds; }
  // The same texts whatever C runtime the tests are built with.
  std::string error_text(int error) override {
    switch (error) {
      case EACCES:
        return "Permission denied";
      case EINVAL:
        return "Invalid argument";
      case EIO:
        return "Input/output error";
      case ENAMETOOLONG:
        return "File name too long";
      case ENOENT:
        return "No such file or directory";
      case ENOSPC:
        return "No space left on device";
      default:
        return "error " + std::to_string(error);
    }
  }
  void write_stdout(std::string_view text) override { out.append(text); }
  void write_stderr(std::string_view text) override { err.append(text); }

 private:
  class FakeFile : public File {
   public:
    FakeFile(FakePlatform& platform, std::string name)
        : platform_(platform), name_(std::move(name)) {}

    long read(char* data, std::size_t size) override {
      if (int error = platform_.injected("read", name_, platform_.faults[name_].read); error != 0) {
        return -error;
      }
      const std::string& text = platform_.files[name_];
      std::size_t n = std::min(size, text.size() - pos_);
      std::memcpy(data, text.data() + pos_, n);
      pos_ += n;
      return static_cast<long>(n);
    }

    int write(const char* data, std::size_t size) override {
      if (int error = platform_.injected("write", name_, platform_.faults[name_].write);
          error != 0) {
        platform_.files[name_].append(data, std::min(size, platform_.faults[name_].short_write));
        return error;
      }
      platform_.files[name_].append(data, size);
      return 0;
    }

    int size(std::uint64_t& length) override {
      if (int error = platform_.injected("size", name_, 0); error != 0) {
        return error;
      }
      length = platform_.files[name_].size();
      return 0;
    }

    int truncate(std::uint64_t length) override {
      if (int error = platform_.injected("truncate", name_, 0); error != 0) {
        return error;
      }
      platform_.files[name_].resize(length);
      return 0;
    }

    int try_lock(LockKind kind) override {
      if (int error = platform_.injected("lock", name_, 0); error != 0) {
        return error;
      }
      return platform_.locked.count(name_) != 0 &&
                     (kind == LockKind::kExclusive ||
                      platform_.locked.at(name_) == LockKind::kExclusive)
                 ? EAGAIN
                 : 0;
    }

    int close() override {
      return platform_.injected("close", name_, platform_.faults[name_].close);
    }

   private:
    FakePlatform& platform_;
    std::string name_;
    std::size_t pos_ = 0;
  };
};

}  // namespace areareap

#endif  // AREAREAP_TESTS_FAKE_PLATFORM_H_
