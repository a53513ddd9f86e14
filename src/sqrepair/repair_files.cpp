#include "sqrepair/repair_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/report.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {
namespace {

constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kHashPrime = 0x100000001b3ULL;
constexpr unsigned kMostNumbered = 9999;
constexpr const char* kExtensions[kRoles][2] = {
    {".XXD", ".xxd"}, {".XXI", ".xxi"}, {".XXL", ".xxl"}};

// FNV-1a over the file's 8-byte words (the last one padded with zeros), so
// that a large base is hashed as fast as it is read; what a read hands over
// is split anywhere, and a word is taken only when it is whole.
class Hasher {
 public:
  void add(const char* data, std::size_t size) {
    while (size > 0) {
      if (pending_ == 0 && size >= sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, data, sizeof(word));
        mix(word);
        data += sizeof(word);
        size -= sizeof(word);
        continue;
      }
      word_[pending_++] = *data++;
      --size;
      if (pending_ == sizeof(word_)) {
        flush();
      }
    }
  }
  std::uint64_t result() {
    if (pending_ != 0) {
      std::memset(word_ + pending_, 0, sizeof(word_) - pending_);
      flush();
    }
    return hash_;
  }

 private:
  void mix(std::uint64_t word) { hash_ = (hash_ ^ word) * kHashPrime; }
  void flush() {
    std::uint64_t word = 0;
    std::memcpy(&word, word_, sizeof(word));
    mix(word);
    pending_ = 0;
  }

  std::uint64_t hash_ = kHashStart;
  char word_[sizeof(std::uint64_t)] = {};
  std::size_t pending_ = 0;
};

// Reads `from` from its start, handing each block to `use`; returns 0 or
// the first error code.
template <typename Use>
int read_all(File& from, Contents& contents, Use use) {
  contents = {};
  if (int error = from.seek(0); error != 0) {
    return error;
  }
  Hasher hasher;
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  for (;;) {
    long n = from.read(buffer.get(), kCopyBuffer);
    if (n < 0) {
      return static_cast<int>(-n);
    }
    if (n == 0) {
      contents.hash = hasher.result() ^ contents.size;
      return 0;
    }
    auto size = static_cast<std::size_t>(n);
    hasher.add(buffer.get(), size);
    contents.size += size;
    if (int error = use(buffer.get(), size); error != 0) {
      return error;
    }
  }
}

// By the name itself: a listing read before this program changed the
// directory would not do.
bool exists_exactly(Platform& platform, const std::string& name) {
  FileId id;
  return platform.identity(name, id) != ENOENT;
}

}  // namespace

int contents_of(File& file, Contents& out) {
  return read_all(file, out, [](const char*, std::size_t) { return 0; });
}

int copy_to_new_file(Platform& platform, File& from, const std::string& to, Contents& copied,
                     bool& created) {
  created = false;
  OpenResult opened = platform.open(to, OpenMode::kCreateNew);
  if (!opened.file) {
    return opened.error;
  }
  created = true;
  File& copy = *opened.file;
  std::uint32_t mode = 0;
  int error = read_all(from, copied,
                       [&](const char* data, std::size_t size) { return copy.write(data, size); });
  if (error == 0) {
    error = from.permissions(mode);
  }
  if (error == 0) {
    error = copy.set_permissions(mode);
  }
  if (error == 0) {
    error = copy.sync();
  }
  int closed = copy.close();
  return error != 0 ? error : closed;
}

int copy_over(File& from, File& to) {
  if (int error = to.seek(0); error != 0) {
    return error;
  }
  Contents copied;
  int error = read_all(from, copied,
                       [&](const char* data, std::size_t size) { return to.write(data, size); });
  if (error == 0) {
    error = to.truncate(copied.size);
  }
  return error != 0 ? error : to.sync();
}

std::string backup_name(const std::string& area, bool lower, int role, unsigned number) {
  std::string name = area;
  if (number != 0) {
    name += "." + std::to_string(number);
  }
  return name + kExtensions[role][lower ? 1 : 0];
}

unsigned free_backup_number(Platform& platform, const std::string& area, bool lower) {
  for (unsigned number = 1;; ++number) {
    bool free = true;
    for (int role = 0; role < kRoles && free; ++role) {
      free = !exists_exactly(platform, backup_name(area, lower, role, number));
    }
    if (free || number == kMostNumbered) {
      return number;
    }
  }
}

int number_earlier_backups(Platform& platform, const std::string& area, bool lower,
                           std::vector<std::pair<std::string, std::string>>& moved) {
  moved.clear();
  for (unsigned number = free_backup_number(platform, area, lower);; ++number) {
    if (number > kMostNumbered) {
      return EEXIST;
    }
    bool taken = false;
    for (int role = 0; role < kRoles && !taken; ++role) {
      std::string from = backup_name(area, lower, role);
      std::string to = backup_name(area, lower, role, number);
      int error = platform.link(from, to);
      if (error == EXDEV || error == EPERM || error == ENOTSUP || error == ENOSYS ||
          error == EMLINK) {
        // No links here: a rename, to a name that was free a moment ago.
        error = exists_exactly(platform, to) ? EEXIST : platform.rename(from, to);
        if (error == 0) {
          moved.emplace_back(from, to);
          continue;
        }
      }
      if (error == EEXIST) {
        taken = true;
      } else if (error == 0) {
        moved.emplace_back(from, to);
      } else if (error != ENOENT) {
        return error;
      }
    }
    if (!taken) {
      break;
    }
    // Another file took a name of this set meanwhile: the next number.
    for (const auto& [from, to] : moved) {
      if (exists_exactly(platform, from)) {
        (void)platform.remove(to);
      } else {
        (void)platform.rename(to, from);
      }
    }
    moved.clear();
  }
  for (const auto& [from, to] : moved) {
    int error = platform.remove(from);
    if (error != 0 && error != ENOENT) {
      return error;
    }
  }
  return 0;
}

int write_mark(Platform& platform, const std::string& name, const std::vector<MarkEntry>& entries) {
  OpenResult opened = platform.open(name, OpenMode::kCreateNew);
  if (!opened.file) {
    return opened.error;
  }
  std::string text = texts::kMarkFirstLine;
  for (const MarkEntry& e : entries) {
    text += format(texts::kMarkLine, e.role.c_str(), e.backup.c_str(),
                   static_cast<unsigned long long>(e.contents.size),
                   static_cast<unsigned long long>(e.contents.hash));
  }
  int error = opened.file->write(text.data(), text.size());
  if (error == 0) {
    error = opened.file->sync();
  }
  int closed = opened.file->close();
  return error != 0 ? error : closed;
}

MarkRead read_mark(Platform& platform, const std::string& name, std::vector<MarkEntry>& entries,
                   int& error) {
  constexpr std::size_t kMostMark = 4096;
  entries.clear();
  error = 0;
  OpenResult opened = platform.open(name, OpenMode::kRead);
  if (!opened.file) {
    if (opened.error == ENOENT) {
      return MarkRead::kNone;
    }
    error = opened.error;
    return opened.error == EISDIR ? MarkRead::kNotOurs : MarkRead::kFailed;
  }
  if (!opened.file->regular()) {
    return MarkRead::kNotOurs;
  }
  std::string text(kMostMark + 1, '\0');
  long n = opened.file->read(text.data(), text.size());
  (void)opened.file->close();
  if (n < 0) {
    error = static_cast<int>(-n);
    return MarkRead::kFailed;
  }
  text.resize(static_cast<std::size_t>(n));
  std::string first = texts::kMarkFirstLine;
  if (text.size() > kMostMark) {
    return MarkRead::kNotOurs;
  }
  // A mark is written whole and forced to the disk before the base is
  // touched: one stopped while it was written is a beginning of one.
  if (text.size() < first.size()) {
    return first.compare(0, text.size(), text) == 0 ? MarkRead::kIncomplete : MarkRead::kNotOurs;
  }
  if (text.compare(0, first.size(), first) != 0) {
    return MarkRead::kNotOurs;
  }
  if (text.back() != '\n') {
    return MarkRead::kIncomplete;
  }
  for (std::size_t at = first.size(), end; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1) {
    std::string line = text.substr(at, end - at);
    std::size_t t1 = line.find('\t');
    std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) {
      return MarkRead::kNotOurs;
    }
    const char* numbers = line.c_str() + t2 + 1;
    char* rest = nullptr;
    errno = 0;
    unsigned long long size = std::strtoull(numbers, &rest, 10);
    bool read = errno == 0 && rest != numbers && *rest == '\t';
    const char* hex = read ? rest + 1 : rest;
    unsigned long long hash = read ? std::strtoull(hex, &rest, 16) : 0;
    if (!read || errno != 0 || rest != hex + 16 || *rest != '\0') {
      return MarkRead::kNotOurs;
    }
    entries.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), {size, hash}});
  }
  return MarkRead::kMark;
}

}  // namespace areareap::sqrepair
