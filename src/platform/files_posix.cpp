// Files on POSIX: plain descriptors, read and written straight through.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/posix_platform.h"

namespace areareap {
namespace {

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  long read(char* data, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, data, size);
      if (n >= 0) {
        return static_cast<long>(n);
      }
      if (errno != EINTR) {
        return -static_cast<long>(errno);
      }
    }
  }

  int write(const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }

  int seek(std::uint64_t offset) override {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
  }

  int size(std::uint64_t& length) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      return errno;
    }
    length = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int truncate(std::uint64_t length) override {
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) {
        return errno;
      }
    }
    return 0;
  }

  int try_lock(LockKind kind) override { return lock_first_byte(fd_, kind); }
  int unlock() override { return unlock_first_byte(fd_); }

  int identity(FileId& id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      return errno;
    }
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return 0;
  }

  int stamp(FileStamp& out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      return errno;
    }
    constexpr std::int64_t kNanoseconds = 1000000000;
    out.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanoseconds + st.st_mtim.tv_nsec;
    return 0;
  }

  int sync() override { return ::fsync(fd_) == 0 ? 0 : errno; }

  int permissions(std::uint32_t& mode) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      return errno;
    }
    mode = st.st_mode & 07777;
    return 0;
  }

  int set_permissions(std::uint32_t mode) override {
    return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  }

  bool regular() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }

  int owner(FileOwner& out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      return errno;
    }
    out = {st.st_uid, st.st_gid, static_cast<std::uint64_t>(st.st_nlink)};
    return 0;
  }

  int set_owner(const FileOwner& owner) override {
    return ::fchown(fd_, owner.user, owner.group) == 0 ? 0 : errno;
  }

  int try_lease() override {
    int error = lease(fd_);
    leased_ = leased_ || error == 0;
    return error;
  }

  bool lease_broken() override { return leased_ && lease_held(fd_) == 0; }

  int close() override {
    int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is gone even when close is interrupted; only a
    // real error (a delayed write failing, say) counts.
    if (::close(fd) != 0 && errno != EINTR) {
      return errno;
    }
    return 0;
  }

 private:
  int fd_;
  bool leased_ = false;
};

// Opened without waiting, so that a FIFO in a file's place cannot hold the
// program up; reads and writes wait as usual from here on. Returns 0 or the
// error code.
int reads_wait(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return errno;
  }
  return 0;
}

// A plain file by its own name: not a symbolic link, not a FIFO or device,
// opened only once it is known to be none of them, and checked again once
// it is open.
OpenResult open_plain(const std::string& name) {
  OpenResult result;
  struct stat named;
  if (::lstat(name.c_str(), &named) != 0) {
    result.error = errno;
    return result;
  }
  if (!S_ISREG(named.st_mode)) {
    result.error = S_ISLNK(named.st_mode) ? ELOOP : EINVAL;
    return result;
  }
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino || reads_wait(fd) != 0) {
    ::close(fd);
    result.error = EINVAL;  // replaced meanwhile: not the file looked at
    return result;
  }
  result.file = std::make_unique<PosixFile>(fd);
  return result;
}

}  // namespace

OpenResult PosixPlatform::open(const std::string& name, OpenMode mode) {
  if (mode == OpenMode::kReadPlain) {
    return open_plain(name);
  }
  int flags = O_CLOEXEC;
  // What this program creates anew (backups, its mark) starts readable by
  // its user alone, and is given its owner and mode after.
  mode_t create_mode = mode == OpenMode::kCreateNew ? 0600 : 0666;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case OpenMode::kWrite:
      flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK;
      break;
    case OpenMode::kUpdate:
      flags |= O_RDWR | O_NONBLOCK;
      break;
    case OpenMode::kUpdateAlone:  // leases keep others out here: File::try_lease
      flags |= O_RDWR | O_NONBLOCK | O_NOFOLLOW;
      break;
    case OpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case OpenMode::kReadPlain:
      break;
  }
  OpenResult result;
  int fd = ::open(name.c_str(), flags, create_mode);
  if (fd < 0) {
    // Opened without waiting, a file another program holds a lease on says
    // "would block": it is in use.
    result.error = errno == EWOULDBLOCK && (flags & O_NONBLOCK) != 0 ? EBUSY : errno;
    return result;
  }
  if ((flags & O_NONBLOCK) != 0) {
    struct stat st;
    int error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && (flags & O_ACCMODE) == O_WRONLY) {
      // A log or batch file is written a line at a time and kept: a FIFO or
      // socket in its place would hold the run up or swallow the lines. The
      // system's own answer for a FIFO without a reader says so for both.
      error = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? ENXIO : 0;
    } else if (error == 0) {
      // The configuration file must be a file: a directory opens, but reads
      // as nothing useful.
      error = S_ISDIR(st.st_mode) ? EISDIR : 0;
    }
    if (error == 0) {
      error = reads_wait(fd);
    }
    if (error != 0) {
      result.error = error;
      ::close(fd);
      return result;
    }
  }
  result.file = std::make_unique<PosixFile>(fd);
  return result;
}

int PosixPlatform::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixPlatform::identity(const std::string& name, FileId& id) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    return errno;
  }
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return 0;
}

int PosixPlatform::link(const std::string& existing, const std::string& name) {
  if (::link(existing.c_str(), name.c_str()) == 0) {
    return 0;
  }
  // Some file systems say "not permitted" or "no such operation" for links.
  return errno == EOPNOTSUPP ? ENOTSUP : errno;
}

OpenResult PosixPlatform::open_link_target(const std::string& name, OpenMode mode,
                                           std::uint32_t& link_owner, std::uint32_t& target_owner) {
  OpenResult result;
  link_owner = target_owner = 0;
#ifdef O_PATH
  // The link itself, held: its owner and what it says are read from it, so
  // that another link swapped into its name meanwhile is never judged.
  int link = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) {
    result.error = errno;
    return result;
  }
  struct stat st;
  char target[PATH_MAX];
  ssize_t length = -1;
  bool failed =
      ::fstatat(link, "", &st, AT_EMPTY_PATH) != 0 ||
      (S_ISLNK(st.st_mode) && (length = ::readlinkat(link, "", target, sizeof(target))) < 0);
  if (failed) {
    result.error = errno;
  } else if (!S_ISLNK(st.st_mode)) {
    result.error = EAGAIN;  // swapped for a file meanwhile: opened again by the caller
  } else if (static_cast<std::size_t>(length) == sizeof(target)) {
    result.error = ENAMETOOLONG;
  }
  ::close(link);
  if (result.error != 0) {
    return result;
  }
  link_owner = st.st_uid;
  std::string to(target, static_cast<std::size_t>(length));
  if (to.empty() || to[0] != '/') {
    std::size_t slash = name.rfind('/');
    to = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + to;
  }
  int flags = (mode == OpenMode::kUpdate || mode == OpenMode::kUpdateAlone ? O_RDWR : O_RDONLY) |
              O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(to.c_str(), flags);
  if (fd < 0) {
    result.error = errno == EWOULDBLOCK ? EBUSY : errno;
    return result;
  }
  int error = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
  if (error == 0) {
    error = reads_wait(fd);
  }
  if (error != 0) {
    ::close(fd);
    result.error = error;
    return result;
  }
  target_owner = st.st_uid;
  result.file = std::make_unique<PosixFile>(fd);
#else
  (void)name;
  (void)mode;
  result.error = ENOTSUP;
#endif
  return result;
}

std::uint32_t PosixPlatform::effective_user() {
  return ::geteuid();
}

std::string PosixPlatform::user_name(std::uint32_t user) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(user, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

int PosixPlatform::remove(const std::string& name) {
  return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

namespace {

// A directory this program made, that no one else may change: opened by its
// descriptor, owned by this user and closed to everyone else.
bool own_private_directory(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

// No system call removes a file by its descriptor: the name is moved, in
// one step, into a directory of this program's own, where no one else can
// move anything, and the file there is judged and removed, or put back.
int PosixPlatform::remove_same(const std::string& name, const FileId& id) {
  std::size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  int parent = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    return errno;
  }
  std::string held = (slash == std::string::npos ? "" : directory) + ".areareap-remove-XXXXXX";
  if (::mkdtemp(held.data()) == nullptr) {
    int error = errno;
    ::close(parent);
    return error;
  }
  std::string held_leaf = held.substr(held.rfind('/') + 1);
  int own = ::openat(parent, held_leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = own < 0 ? errno : own_private_directory(own) ? 0 : EPERM;
  const char kHere[] = "file";
  if (error == 0 && ::renameat(parent, leaf.c_str(), own, kHere) != 0) {
    error = errno;
  } else if (error == 0) {
    struct stat st;
    bool same = ::fstatat(own, kHere, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                static_cast<std::uint64_t>(st.st_dev) == id.device &&
                static_cast<std::uint64_t>(st.st_ino) == id.inode;
    if (same) {
      error = ::unlinkat(own, kHere, 0) == 0 ? 0 : errno;
    } else {
      // Another file: back under its name, unless the name was taken again.
      error = ::renameat2(own, kHere, parent, leaf.c_str(), RENAME_NOREPLACE) == 0 ? EEXIST : errno;
    }
  }
  if (own >= 0) {
    ::close(own);
    (void)::unlinkat(parent, held_leaf.c_str(), AT_REMOVEDIR);  // only when empty
  }
  ::close(parent);
  return error;
}

// Root may write into the blocks kept back for it too.
int PosixPlatform::free_space(const std::string& directory, std::uint64_t& bytes) {
  struct statvfs st;
  if (::statvfs(directory.c_str(), &st) != 0) {
    return errno;
  }
  std::uint64_t blocks = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
  bytes = blocks * static_cast<std::uint64_t>(st.f_frsize);
  return 0;
}

int PosixPlatform::sync_directory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a directory; what was renamed is still
  // renamed.
  return error == EINVAL ? 0 : error;
}

void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is the one missing, so it lands there.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::close(opened);
    }
  }
}

}  // namespace areareap
