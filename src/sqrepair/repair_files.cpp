#include "sqrepair/repair_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/base_names.h"
#include "common/report.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {
namespace {

constexpr std::size_t kCopyBuffer = std::size_t{128} << 10;
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kHashPrime = 0x100000001b3ULL;
constexpr unsigned kMostNumbered = 9999;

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
  PageBuffer page(kCopyBuffer);
  char* buffer = page.chars();
  for (;;) {
    long n = from.read(buffer, kCopyBuffer);
    if (n < 0) {
      return static_cast<int>(-n);
    }
    if (n == 0) {
      contents.hash = hasher.result() ^ contents.size;
      return 0;
    }
    auto size = static_cast<std::size_t>(n);
    hasher.add(buffer, size);
    contents.size += size;
    if (int error = use(buffer, size); error != 0) {
      return error;
    }
  }
}

// A name in the mark: a backslash, a tab or a line end in it is written as
// a backslash and a letter, so that any name fits on the line.
std::string escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool unescape(const std::string& text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) {
      return false;
    }
    switch (text[i]) {
      case '\\':
        name += '\\';
        break;
      case 't':
        name += '\t';
        break;
      case 'n':
        name += '\n';
        break;
      case 'r':
        name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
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

int text_of(File& file, std::string& out) {
  out.clear();
  Contents read;
  return read_all(file, read, [&out](const char* data, std::size_t size) {
    out.append(data, size);
    return 0;
  });
}

// The copy is made readable by this program's user alone, then given the
// original's owner, group and mode before a byte goes in: never the
// directory's group, never wider than the original. Where the group cannot
// be given (not root, not a member), it gets no access at all.
int take_owner_and_mode(File& from, File& copy) {
  std::uint32_t mode = 0;
  if (int error = from.permissions(mode); error != 0) {
    return error;
  }
  FileOwner owner;
  int error = from.owner(owner);
  if (error == 0) {
    error = copy.set_owner(owner);
    if (error == EPERM) {
      mode &= 0700;
      error = 0;
    }
  }
  if (error != 0 && error != ENOTSUP) {
    return error;
  }
  return copy.set_permissions(mode);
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
  int error = take_owner_and_mode(from, copy);
  if (error == 0) {
    error = read_all(from, copied,
                     [&](const char* data, std::size_t size) { return copy.write(data, size); });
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

Trust open_own(Platform& platform, const std::string& name, std::unique_ptr<File>& file, int& error,
               std::uint32_t base_owner, std::uint32_t* owner_out) {
  file.reset();
  error = 0;
  OpenResult opened = platform.open(name, OpenMode::kReadPlain);
  if (!opened.file) {
    error = opened.error;
    return error == ELOOP    ? Trust::kLink
           : error == EINVAL ? Trust::kNotPlain
           : error == ENOENT ? Trust::kMissing
                             : Trust::kFailed;
  }
  FileOwner owner;
  error = opened.file->owner(owner);
  if (error == ENOTSUP) {
    error = 0;  // files without owners: this user's
    owner = {platform.effective_user(), 0, 1};
  }
  if (error != 0) {
    return Trust::kFailed;
  }
  if (owner_out != nullptr) {
    *owner_out = owner.user;
  }
  if (owner.user != platform.effective_user() && owner.user != base_owner) {
    return Trust::kOtherUser;
  }
  file = std::move(opened.file);
  return Trust::kOwn;
}

int between(File& current, const std::string& planned, File* original, bool& possible) {
  possible = false;
  std::uint64_t size = 0;
  std::uint64_t original_size = 0;
  if (int error = current.size(size); error != 0) {
    return error;
  }
  if (original != nullptr) {
    if (int error = original->size(original_size); error != 0) {
      return error;
    }
    if (int error = original->seek(0); error != 0) {
      return error;
    }
  }
  if (int error = current.seek(0); error != 0) {
    return error;
  }
  // The planned bytes it starts with, and where the original's bytes that
  // it ends with begin.
  std::uint64_t prefix = 0;
  bool prefix_open = true;
  std::uint64_t suffix_from = size > original_size ? size : 0;
  PageBuffer now_page(kCopyBuffer);
  PageBuffer before_page(kCopyBuffer);
  char* now = now_page.chars();
  char* before = before_page.chars();
  for (std::uint64_t at = 0; at < size;) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, size - at));
    long n = current.read(now, want);
    if (n <= 0) {
      return n < 0 ? static_cast<int>(-n) : EIO;
    }
    auto got = static_cast<std::size_t>(n);
    std::size_t old_got = 0;
    if (original != nullptr && at < original_size) {
      auto old_want = static_cast<std::size_t>(std::min<std::uint64_t>(got, original_size - at));
      for (std::size_t filled = 0; filled < old_want;) {
        long m = original->read(before + filled, old_want - filled);
        if (m <= 0) {
          return m < 0 ? static_cast<int>(-m) : EIO;
        }
        filled += static_cast<std::size_t>(m);
      }
      old_got = old_want;
    }
    for (std::size_t i = 0; i < got; ++i) {
      std::uint64_t j = at + i;
      if (prefix_open && j < planned.size() && planned[static_cast<std::size_t>(j)] == now[i]) {
        prefix = j + 1;
      } else {
        prefix_open = false;
      }
      if (size <= original_size && (i >= old_got || before[i] != now[i])) {
        suffix_from = j + 1;
      }
    }
    at += got;
  }
  std::uint64_t whole = planned.size();
  if (size == whole && prefix == size) {
    possible = true;  // all of it written, and cut to length
  } else if (size == original_size) {
    possible = suffix_from <= std::min(prefix, whole);
  } else if (size > original_size) {
    possible = prefix == size && size <= whole;
  }
  return 0;
}

std::string backup_name(const std::string& area, bool lower, int role, unsigned number) {
  return backup_file_name(area, number, kBackupFileExtensions[lower ? 1 : 0][role]);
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

int write_mark(Platform& platform, const std::string& name, const std::vector<MarkEntry>& entries,
               std::unique_ptr<File>& held) {
  held.reset();
  OpenResult opened = platform.open(name, OpenMode::kCreateNew);
  if (!opened.file) {
    return opened.error;
  }
  std::string text = texts::kMarkFirstLine;
  for (const MarkEntry& e : entries) {
    text += format(texts::kMarkLine, e.role.c_str(), escape(e.backup).c_str(),
                   static_cast<unsigned long long>(e.contents.size),
                   static_cast<unsigned long long>(e.contents.hash),
                   static_cast<unsigned long long>(e.base.device),
                   static_cast<unsigned long long>(e.base.inode));
  }
  int error = opened.file->write(text.data(), text.size());
  if (error == 0) {
    error = opened.file->sync();
  }
  if (error != 0) {
    (void)opened.file->close();
    return error;
  }
  held = std::move(opened.file);
  return 0;
}

int note_mark_state(File& held, MarkState state) {
  const char* line = state == MarkState::kProven ? texts::kMarkProven : texts::kMarkPuttingBack;
  int error = held.write(line, std::strlen(line));
  return error != 0 ? error : held.sync();
}

namespace {

// One line of the mark after its first: an original kept, or a state.
bool read_mark_line(const std::string& line, Mark& mark) {
  if (line + "\n" == texts::kMarkProven || line + "\n" == texts::kMarkPuttingBack) {
    mark.state = line + "\n" == texts::kMarkProven ? MarkState::kProven : MarkState::kPuttingBack;
    return true;
  }
  if (mark.state != MarkState::kOverwriting) {
    return false;  // a state ends the mark
  }
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) {
      break;
    }
    at = tab + 1;
  }
  constexpr std::size_t kFields = 6;
  if (fields.size() != kFields) {
    return false;
  }
  unsigned long long numbers[4] = {};
  const int bases[4] = {10, 16, 10, 10};
  for (int k = 0; k < 4; ++k) {
    const std::string& field = fields[static_cast<std::size_t>(k) + 2];
    char* rest = nullptr;
    errno = 0;
    numbers[k] = std::strtoull(field.c_str(), &rest, bases[k]);
    bool digits = !field.empty() && std::isxdigit(static_cast<unsigned char>(field[0])) != 0;
    if (!digits || errno != 0 || *rest != '\0' || (k == 1 && field.size() != 16)) {
      return false;
    }
  }
  MarkEntry entry;
  entry.role = fields[0];
  if (!unescape(fields[1], entry.backup) || entry.backup.empty() ||
      entry.backup.find_first_of("/\\") != std::string::npos) {
    return false;
  }
  entry.contents = {numbers[0], numbers[1]};
  entry.base = {numbers[2], numbers[3]};
  mark.entries.push_back(entry);
  return true;
}

}  // namespace

MarkRead read_mark(Platform& platform, const std::string& name, Mark& mark, int& error,
                   Trust& trust, std::uint32_t base_owner, std::uint32_t& owner) {
  constexpr std::size_t kMostMark = 4096;
  mark = {};
  std::unique_ptr<File> file;
  owner = platform.effective_user();
  trust = open_own(platform, name, file, error, base_owner, &owner);
  switch (trust) {
    case Trust::kOwn:
      break;
    case Trust::kMissing:
      error = 0;
      return MarkRead::kNone;
    case Trust::kFailed:
      return MarkRead::kFailed;
    default:
      return MarkRead::kUntrusted;
  }
  // Read to its end: a read may hand over less than there is.
  std::string text;
  char block[kMostMark + 1];
  for (long n = 1; n > 0 && text.size() <= kMostMark;) {
    n = file->read(block, sizeof(block));
    if (n < 0) {
      error = static_cast<int>(-n);
      (void)file->close();
      return MarkRead::kFailed;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  (void)file->close();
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
    std::string earlier = texts::kMarkEarlierFirstLine;
    return text.compare(0, earlier.size(), earlier) == 0 ? MarkRead::kEarlier : MarkRead::kNotOurs;
  }
  std::size_t end = text.rfind('\n');
  std::string whole = text.substr(first.size(), end + 1 - first.size());
  for (std::size_t at = 0, eol; (eol = whole.find('\n', at)) != std::string::npos; at = eol + 1) {
    if (!read_mark_line(whole.substr(at, eol - at), mark)) {
      return MarkRead::kNotOurs;
    }
  }
  // The entries are on the disk whole before the base is touched: a mark
  // that ends in part of one was stopped before. One that ends in part of a
  // state line has the state before it. (No role begins as a state does.)
  std::string tail = text.substr(end + 1);
  std::string proven = texts::kMarkProven;
  std::string putting_back = texts::kMarkPuttingBack;
  bool state_begun = !tail.empty() && (proven.compare(0, tail.size(), tail) == 0 ||
                                       putting_back.compare(0, tail.size(), tail) == 0);
  if (!tail.empty() && !state_begun) {
    return MarkRead::kIncomplete;
  }
  return mark.entries.empty() ? MarkRead::kIncomplete : MarkRead::kMark;
}

}  // namespace areareap::sqrepair
