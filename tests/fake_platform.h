// A platform held in memory: files are strings, commands answer with the
// status they are told to, and any file operation can be told to fail.
#ifndef AREAREAP_TESTS_FAKE_PLATFORM_H_
#define AREAREAP_TESTS_FAKE_PLATFORM_H_

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "without_name.h"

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
  std::set<std::string> unquotable;   // words quote_argument refuses with EINVAL
  std::set<std::string> unbatchable;  // names quote_batch_name refuses with EILSEQ
  // When not empty, the reads hand over at most these many bytes in turn
  // (one read the first, the next read the second, ...), as a network file
  // system may: a reader must loop.
  std::vector<std::size_t> read_sizes;
  std::size_t reads_cut = 0;
  std::map<std::string, LockKind> locked;      // files another program holds locked
  std::map<std::string, int> lock_errors;      // files whose lock cannot be had: the error
  std::map<std::string, std::uint32_t> modes;  // permission bits, 0644 when unlisted
  std::set<std::string> not_regular;           // FIFOs, devices
  std::set<std::string> symlinks;              // names that are symbolic links
  // Owners of files (and of the links among them) other than this
  // program's user, 1000; and files with further names.
  std::map<std::string, std::uint32_t> owners;
  std::map<std::string, std::uint32_t> link_owners;
  std::set<std::string> more_links;
  static constexpr std::uint32_t kUser = 1000;
  // Once set, a lease this program holds counts as asked for by another
  // program; `break_lease_at` sets it when that file operation happens.
  bool lease_wanted = false;
  std::string break_lease_at;
  std::set<std::string> open_elsewhere;  // files another program has open
  bool no_leases = false;                // leases refused, as on NFS
  std::uint64_t free_bytes = 0;          // what free_space() tells
  // The last write to each inode, as a count of the writes made so far.
  std::map<std::uint64_t, std::int64_t> written_at;
  std::int64_t write_clock = 0;
  std::map<std::string, std::uint64_t> inodes;
  std::uint64_t last_inode = 0;
  // Names for which link() fails as on a file system without links.
  bool no_links = false;
  unsigned slept_ms = 0;
  std::function<void()> on_sleep;  // called at the first sleep
  // The process dies after this many file operations (0: never): every
  // later operation fails and changes nothing, as if it never ran.
  std::size_t die_after = 0;
  // The next write that covers this byte of this file puts another value
  // there, once: a writer that spoils what it writes.
  std::string spoil_name;
  std::size_t spoil_at = 0;
  // The first read of this file after something was written to it runs
  // out of memory: a program that cannot hold what it reads back.
  std::string out_of_memory_name;
  // The first write to standard output runs out of memory.
  bool out_of_memory_on_output = false;
  std::tm now{};
  std::string out;
  std::string err;

  // Records a file operation; returns the error it must fail with, or 0.
  int injected(const char* operation, const std::string& name, int fault) {
    if (die_after != 0 && operations.size() >= die_after) {
      return EIO;
    }
    operations.push_back(std::string(operation) + " " + name);
    if (!break_lease_at.empty() && operations.back() == break_lease_at) {
      lease_wanted = true;
    }
    return operations.size() == fail_operation ? fail_error : fault;
  }

  int run_command(const std::string& line) override {
    commands.push_back(line);
    auto found = command_status.find(line);
    return found == command_status.end() ? 0 : found->second;
  }

  bool cannot_start(int status) override { return cannot_start_statuses.count(status) != 0; }
  // As the system's platform on POSIX gives a death: 256 and the signal.
  bool died(int status) override { return status >= kDiedBase; }
  static constexpr int kDiedBase = 256;

  int quote_argument(std::string_view word, std::string& quoted) override {
    quoted.assign(word);
    return unquotable.count(std::string(word)) != 0 ? EINVAL : 0;
  }

  int quote_batch_name(std::string_view name, std::string& quoted) override {
    quoted.assign(name);
    return unbatchable.count(std::string(name)) != 0 ? EILSEQ : 0;
  }

  // Names differ in letter case here only where a test says so: every name
  // that folds to the same as `name`, in the same directory.
  void find_names(const std::string& name, std::vector<std::string>& found) override {
    found.clear();
    std::size_t base_at = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
    for (const auto& [file, text] : files) {
      if (file.size() == name.size() && file.compare(0, base_at, name, 0, base_at) == 0 &&
          std::equal(file.begin() + static_cast<long>(base_at), file.end(),
                     name.begin() + static_cast<long>(base_at),
                     [](char a, char b) { return fold(a) == fold(b); })) {
        found.push_back(file);
      }
    }
  }
  static char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

  int rename(const std::string& from, const std::string& to) override {
    if (int error = injected("rename", from + " " + to, 0); error != 0) {
      return error;
    }
    if (files.count(from) == 0) {
      return ENOENT;
    }
    files[to] = files[from];
    modes[to] = mode_of(from);
    inodes[to] = inode_of(from);
    files.erase(from);
    inodes.erase(from);
    for (FakeFile* file : open_files) {
      file->renamed(from, to);
    }
    return 0;
  }

  int identity(const std::string& name, FileId& id) override {
    if (files.count(name) == 0) {
      return ENOENT;
    }
    id = {1, inode_of(name)};
    return 0;
  }

  // Each name's file, numbered as it was made; another program replacing a
  // file gives the name a new number.
  std::uint64_t inode_of(const std::string& name) {
    auto found = inodes.find(name);
    if (found == inodes.end()) {
      found = inodes.emplace(name, ++last_inode).first;
    }
    return found->second;
  }
  void replace_file(const std::string& name) { inodes[name] = ++last_inode; }

  // A link is a copy here: nothing writes to a file that has two names.
  int link(const std::string& existing, const std::string& name) override {
    if (int error = injected("link", existing + " " + name, no_links ? EPERM : 0); error != 0) {
      return error;
    }
    if (files.count(existing) == 0) {
      return ENOENT;
    }
    if (files.count(name) != 0) {
      return EEXIST;
    }
    files[name] = files[existing];
    inodes[name] = inode_of(existing);  // one file under two names
    modes[name] = mode_of(existing);
    if (owners.count(existing) != 0) {
      owners[name] = owners[existing];
    }
    if (not_regular.count(existing) != 0) {
      not_regular.insert(name);
    }
    return 0;
  }

  // Nothing renames here between the look and the removal.
  int remove_same(const std::string& name, const FileId& id) override {
    FileId named;
    if (int error = identity(name, named); error != 0) {
      return error;
    }
    return named == id ? remove(name) : EEXIST;
  }

  int remove(const std::string& name) override {
    if (int error = injected("remove", name, 0); error != 0) {
      return error;
    }
    inodes.erase(name);
    symlinks.erase(name);
    not_regular.erase(name);
    more_links.erase(name);
    owners.erase(name);
    link_owners.erase(name);
    return files.erase(name) != 0 ? 0 : ENOENT;
  }

  // A link here leads to the file of its own name: its owner is the
  // target's, the link's own is in link_owners.
  OpenResult open_link_target(const std::string& name, OpenMode mode, std::uint32_t& link_owner,
                              std::uint32_t& target_owner) override {
    link_owner = link_owners.count(name) != 0 ? link_owners.at(name) : kUser;
    target_owner = owner_of(name);
    OpenResult result;
    if (symlinks.count(name) == 0) {
      result.error = EAGAIN;
      return result;
    }
    symlinks.erase(name);
    result = open(name, mode);
    symlinks.insert(name);
    return result;
  }
  std::uint32_t effective_user() override { return kUser; }
  std::string user_name(std::uint32_t user) override {
    return user == kUser ? "sysop" : "user" + std::to_string(user);
  }
  std::uint32_t owner_of(const std::string& name) const {
    auto found = owners.find(name);
    return found == owners.end() ? kUser : found->second;
  }

  int free_space(const std::string& /*directory*/, std::uint64_t& bytes) override {
    bytes = free_bytes;
    return 0;
  }
  int sync_directory(const std::string& directory) override {
    return injected("sync_directory", directory, 0);
  }

  std::uint32_t mode_of(const std::string& name) const {
    auto found = modes.find(name);
    return found == modes.end() ? 0644 : found->second;
  }

  OpenResult open(const std::string& name, OpenMode mode) override {
    OpenResult result;
    if (int error = injected("open", name, faults[name].open); error != 0) {
      result.error = error;
    } else if ((mode == OpenMode::kRead || mode == OpenMode::kUpdate ||
                mode == OpenMode::kUpdateAlone || mode == OpenMode::kReadPlain) &&
               files.count(name) == 0) {
      result.error = ENOENT;
    } else if ((mode == OpenMode::kReadPlain || mode == OpenMode::kUpdateAlone) &&
               symlinks.count(name) != 0) {
      result.error = ELOOP;
    } else if (mode == OpenMode::kReadPlain && not_regular.count(name) != 0) {
      result.error = EINVAL;
    } else if (mode == OpenMode::kCreateNew &&
               (files.count(name) != 0 || symlinks.count(name) != 0)) {
      result.error = EEXIST;
    } else {
      if (mode == OpenMode::kWrite || mode == OpenMode::kCreateNew) {
        files[name].clear();
        modes.erase(name);
        owners.erase(name);
        more_links.erase(name);
      }
      if (mode == OpenMode::kCreateNew) {
        modes[name] = 0600;
      }
      std::uint64_t inode = inode_of(name);
      if (mode == OpenMode::kWrite || mode == OpenMode::kCreateNew) {
        written_at[inode] = ++write_clock;  // made or emptied now
      }
      result.file = std::make_unique<FakeFile>(*this, name, mode == OpenMode::kAppend);
    }
    return result;
  }

  std::tm local_time() override { return now; }
  void sleep_ms(unsigned milliseconds) override {
    slept_ms += milliseconds;
    if (on_sleep) {
      std::function<void()> once = std::move(on_sleep);
      on_sleep = nullptr;
      once();
    }
  }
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
      case ENOTSUP:
        return "Operation not supported";
      case ENOLCK:
        return "No locks available";
      default:
        return "error " + std::to_string(error);
    }
  }
  void write_stdout(std::string_view text) override {
    if (out_of_memory_on_output) {
      out_of_memory_on_output = false;
      throw std::bad_alloc();
    }
    out.append(text);
  }
  void put_stderr(std::string_view text) override { err.append(text); }

 private:
  class FakeFile;
  std::set<FakeFile*> open_files;  // a rename takes them along

  class FakeFile : public File {
   public:
    FakeFile(FakePlatform& platform, std::string name, bool append)
        : platform_(platform),
          name_(std::move(name)),
          inode_(platform.inode_of(name_)),
          append_(append) {
      platform_.open_files.insert(this);
    }
    ~FakeFile() override { platform_.open_files.erase(this); }
    FakeFile(const FakeFile&) = delete;
    FakeFile& operator=(const FakeFile&) = delete;
    // A rename takes the open file along, as it does an inode.
    void renamed(const std::string& from, const std::string& to) {
      if (name_ == from) {
        name_ = to;
      }
    }

    long read(char* data, std::size_t size) override {
      if (written_ && platform_.out_of_memory_name == name_) {
        platform_.out_of_memory_name.clear();
        throw std::bad_alloc();
      }
      if (int error = platform_.injected("read", name_, platform_.faults[name_].read); error != 0) {
        return -error;
      }
      const std::string& text = platform_.files[name_];
      std::size_t n = pos_ < text.size() ? std::min(size, text.size() - pos_) : 0;
      if (!platform_.read_sizes.empty()) {
        const std::vector<std::size_t>& sizes = platform_.read_sizes;
        n = std::min(n, sizes[platform_.reads_cut++ % sizes.size()]);
      }
      std::memcpy(data, text.data() + pos_, n);
      pos_ += n;
      return static_cast<long>(n);
    }

    int write(const char* data, std::size_t size) override {
      int error = platform_.injected("write", name_, platform_.faults[name_].write);
      std::size_t from = pos_;
      written_ = true;
      put(data, error != 0 ? std::min(size, platform_.faults[name_].short_write) : size);
      if (platform_.spoil_name == name_ && platform_.spoil_at >= from &&
          platform_.spoil_at < pos_) {
        platform_.files[name_][platform_.spoil_at] ^= 0x5a;
        platform_.spoil_name.clear();
      }
      return error;
    }

    // At the file's end when appending, else where the last read, write or
    // seek left off, as the system writes.
    void put(const char* data, std::size_t size) {
      std::string& text = platform_.files[name_];
      if (append_) {
        pos_ = text.size();
      }
      if (text.size() < pos_ + size) {
        text.resize(pos_ + size);
      }
      text.replace(pos_, size, data, size);
      pos_ += size;
      platform_.written_at[inode_] = ++platform_.write_clock;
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
      platform_.written_at[inode_] = ++platform_.write_clock;
      return 0;
    }

    int try_lock(LockKind kind) override {
      auto refused = platform_.lock_errors.find(name_);
      if (int error = platform_.injected(
              "lock", name_, refused != platform_.lock_errors.end() ? refused->second : 0);
          error != 0) {
        return error;
      }
      return platform_.locked.count(name_) != 0 &&
                     (kind == LockKind::kExclusive ||
                      platform_.locked.at(name_) == LockKind::kExclusive)
                 ? EAGAIN
                 : 0;
    }

    int seek(std::uint64_t offset) override {
      if (int error = platform_.injected("seek", name_, 0); error != 0) {
        return error;
      }
      pos_ = static_cast<std::size_t>(offset);
      return 0;
    }

    int sync() override { return platform_.injected("sync", name_, 0); }

    int permissions(std::uint32_t& mode) override {
      if (int error = platform_.injected("permissions", name_, 0); error != 0) {
        return error;
      }
      mode = platform_.mode_of(name_);
      return 0;
    }

    int set_permissions(std::uint32_t mode) override {
      if (int error = platform_.injected("set_permissions", name_, 0); error != 0) {
        return error;
      }
      platform_.modes[name_] = mode;
      return 0;
    }

    bool regular() override { return platform_.not_regular.count(name_) == 0; }

    int owner(FileOwner& out) override {
      if (int error = platform_.injected("owner", name_, 0); error != 0) {
        return error;
      }
      out = {platform_.owner_of(name_), 100,
             platform_.more_links.count(name_) != 0 ? std::uint64_t{2} : 1};
      return 0;
    }

    int set_owner(const FileOwner& owner) override {
      if (int error = platform_.injected("set_owner", name_, 0); error != 0) {
        return error;
      }
      platform_.owners[name_] = owner.user;
      return 0;
    }

    bool lease_broken() override { return platform_.lease_wanted; }

    int try_lease() override {
      if (int error = platform_.injected("lease", name_, 0); error != 0) {
        return error;
      }
      return platform_.open_elsewhere.count(name_) != 0 ? EAGAIN
             : platform_.no_leases                      ? ENOTSUP
                                                        : 0;
    }

    int identity(FileId& id) override {
      id = {1, inode_};
      return 0;
    }

    // The last write: when this program last wrote it, and what it holds
    // (a test may have set that directly).
    int stamp(FileStamp& out) override {
      const std::string& text = platform_.files[name_];
      std::int64_t written = platform_.written_at[inode_];
      auto held = static_cast<std::int64_t>(std::hash<std::string>{}(text)&0xffffffffU);
      out = {{1, inode_}, text.size(), written * (std::int64_t{1} << 32) + held};
      return 0;
    }

    int close() override {
      return platform_.injected("close", name_, platform_.faults[name_].close);
    }

   private:
    FakePlatform& platform_;
    std::string name_;
    std::uint64_t inode_;
    bool append_;
    std::size_t pos_ = 0;
    bool written_ = false;
  };
};

}  // namespace areareap

#endif  // AREAREAP_TESTS_FAKE_PLATFORM_H_
