/*
 * Reads, hashes, copies and compares whole files through open File handles, block by block. One
 * loop, read_all, seeks to the start, hashes what it reads and passes each block to a callback, so
 * hashing, loading into a string and both kinds of copy share it. File reads return a negated
 * error code, zero at the end, or a count that may be short; the functions here return positive
 * codes and stop at the first failure. Every pass moves the position of the handles it is given,
 * so callers cannot rely on it afterwards.
 */
#include "sqrepair/file_copies.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace areareap::sqrepair {
namespace {

// 131072 bytes, a multiple of the 8-byte word, so full reads leave nothing pending in the hasher.
constexpr std::size_t kCopyBuffer = std::size_t{128} << 10;
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kHashPrime = 0x100000001b3ULL;

// FNV-1a over the file's 8-byte words (the last one padded with zeros), so
// that a large base is hashed as fast as it is read; what a read hands over
// is split anywhere, and a word is taken only when it is whole.
class Hasher {
 public:
  // Split points do not affect the hash: reads of 5 and 11 bytes fill the pending word with 5 + 3,
  // then take the other 8 directly, just as one read of 16 gives two words. The bytes go through
  // memcpy since they may be unaligned, and words are in the machine's byte order, so hashes
  // compare only between machines that share it.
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
      // Overwrites what an earlier word left in the buffer, which would otherwise leak into the
      // hash.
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
  // After a failure the size counts the bytes read so far and the hash is still 0, so the contents
  // mean something only when 0 is returned.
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
      // Zero padding makes "ab" and "ab" plus a zero byte the same word; mixing in the length
      // tells them apart.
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

namespace {

// Reads up to `size` bytes, as many as the file has, over short counts.
long read_full(File& file, char* data, std::size_t size) {
  // A count below `size` therefore means the file has ended, which starts_alike relies on.
  std::size_t got = 0;
  while (got < size) {
    long n = file.read(data + got, size - got);
    if (n < 0) {
      return n;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

}  // namespace

int starts_alike(File& part, File& whole, bool& alike) {
  alike = false;
  if (int error = part.seek(0); error != 0) {
    return error;
  }
  if (int error = whole.seek(0); error != 0) {
    return error;
  }
  PageBuffer pages(2 * kCopyBuffer);
  char* left = pages.chars();
  char* right = left + kCopyBuffer;
  for (;;) {
    long n = read_full(part, left, kCopyBuffer);
    long m = n < 0 ? 0 : read_full(whole, right, kCopyBuffer);
    if (n < 0 || m < 0) {
      return static_cast<int>(n < 0 ? -n : -m);
    }
    // Only the part's n bytes are compared, as the whole may go on. A part of exactly 131072 bytes
    // matches in the first round and ends in the second with n = 0; an empty part is alike at
    // once.
    if (n > m || std::memcmp(left, right, static_cast<std::size_t>(n)) != 0) {
      return 0;
    }
    if (n < static_cast<long>(kCopyBuffer)) {
      alike = true;  // the part has ended
      return 0;
    }
  }
}

// The copy is made readable by this program's user alone, then given the
// original's owner, group and mode before a byte goes in.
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
      // The copy keeps another owner or group than the original, so group and other bits would
      // admit the wrong users: 0660 becomes 0600. With ENOTSUP the mode stays as it was.
      mode &= 0700;
      error = 0;
    }
  }
  if (error != 0 && error != ENOTSUP) {
    return error;
  }
  // Last, so that the group bits never apply to the group the copy was created with.
  return copy.set_permissions(mode);
}

int copy_to_new_file(Platform& platform, File& from, const std::string& to, Contents& copied,
                     bool& created, std::unique_ptr<File>& copy) {
  created = false;
  copy.reset();
  OpenResult opened = platform.open(to, OpenMode::kCreateNew);
  if (!opened.file) {
    return opened.error;
  }
  created = true;
  File& file = *opened.file;
  int error = take_owner_and_mode(from, file);
  if (error == 0) {
    error = read_all(from, copied,
                     [&](const char* data, std::size_t size) { return file.write(data, size); });
  }
  if (error == 0) {
    error = file.sync();
  }
  Contents held;
  if (error == 0) {
    error = contents_of(file, held);
  }
  // The first error skips all later steps, so `held` is compared only after a complete write and
  // sync.
  if (error == 0 && held != copied) {
    error = EIO;
  }
  // Handed over after a failure too, so the caller can identify the file it has to remove.
  copy = std::move(opened.file);
  return error;
}

int bytes_at(File& file, std::uint64_t at, std::uint64_t size, std::string& out) {
  // The full size is allocated up front, so it must fit in memory. On an error `out` still has
  // this length, padded with zeros, and is not to be used.
  out.assign(static_cast<std::size_t>(size), '\0');
  if (int error = file.seek(at); error != 0) {
    return error;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    long n = file.read(&out[done], out.size() - done);
    if (n < 0) {
      return static_cast<int>(-n);
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return 0;
}

int copy_over(File& from, File& to) {
  if (int error = to.seek(0); error != 0) {
    return error;
  }
  Contents copied;
  int error = read_all(from, copied,
                       [&](const char* data, std::size_t size) { return to.write(data, size); });
  if (error == 0) {
    // Cutting comes after writing: 3000 bytes over a file of 5000 leave 2000 old ones behind until
    // here.
    error = to.truncate(copied.size);
  }
  return error != 0 ? error : to.sync();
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
  // One past the last byte that differs from the original, so from here on the file is the
  // original's. It grows in the loop only while the file is no longer than the original.
  std::uint64_t suffix_from = size > original_size ? size : 0;
  PageBuffer now_page(kCopyBuffer);
  PageBuffer before_page(kCopyBuffer);
  char* now = now_page.chars();
  char* before = before_page.chars();
  for (std::uint64_t at = 0; at < size;) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, size - at));
    long n = current.read(now, want);
    if (n <= 0) {
      // The size was taken beforehand, so an early end means the file shrank meanwhile.
      return n < 0 ? static_cast<int>(-n) : EIO;
    }
    auto got = static_cast<std::size_t>(n);
    std::size_t old_got = 0;
    if (original != nullptr && at < original_size) {
      auto old_want = static_cast<std::size_t>(std::min<std::uint64_t>(got, original_size - at));
      // Filled over short counts, so that both buffers hold the same offsets.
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
        // Closed for good at the first mismatch; later matches do not extend the prefix.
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
    // Original "aaaa", planned "bbb": "bbaa" has prefix 2 and suffix_from 2, so it is possible;
    // "baba" has 1 and 3, so it is not. The two may overlap where planned and original agree.
    possible = suffix_from <= std::min(prefix, whole);
  } else if (size > original_size) {
    // Past the original's end only planned bytes can have been written. A file shorter than the
    // original is possible only at the planned length, the case above, since the cut is a single
    // step.
    possible = prefix == size && size <= whole;
  }
  return 0;
}

}  // namespace areareap::sqrepair
