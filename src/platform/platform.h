// The operating system as the four programs see it: files, their locks and
// leases, names and directory listings, child commands, the clock, the
// console, large blocks of memory and page-aligned buffers. No program calls
// the system directly; one implementation per platform sits behind this
// interface, and tests hand the code a fake of it.
#ifndef AREAREAP_PLATFORM_PLATFORM_H_
#define AREAREAP_PLATFORM_PLATFORM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace areareap {

// What tells one file from another, whatever names it has.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const FileId& other) const { return !(*this == other); }
};

// What tells one state of a file from another: which file it is, how long,
// and when it was last written (nanoseconds since 1970 on POSIX, the
// system's 100-nanosecond ticks on Windows; 0 where none is known).
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileStamp& other) const {
    return id == other.id && size == other.size && modified == other.modified;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// Who owns a file, and how many names it has.
struct FileOwner {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 1;
};

enum class LockKind {
  kShared,     // readers: many at a time, none while a writer holds it
  kExclusive,  // a writer: alone
};

// An open file. Reads and writes go straight to the operating system:
// nothing is buffered here, so a write that failed leaves nothing behind that
// a later call could still push into the file.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes. Returns the count, 0 at end of file, or minus
  // the error code (errno style) when reading fails.
  virtual long read(char* data, std::size_t size) = 0;
  // Writes all `size` bytes at once. Returns 0, or the error code (errno
  // style) of the failing call.
  virtual int write(const char* data, std::size_t size) = 0;
  // Moves the place the next read or write starts at. Returns 0 or the
  // error code.
  virtual int seek(std::uint64_t offset) = 0;
  // The file's current length into `length`. Returns 0 or the error code.
  virtual int size(std::uint64_t& length) = 0;
  // Cuts the file back to `length` bytes. Returns 0 or the error code.
  virtual int truncate(std::uint64_t length) = 0;
  // Takes a lock on the file's first byte, the byte Squish writers lock
  // while they change a base, without waiting. Returns 0, EAGAIN while
  // another program holds a lock that conflicts, or another error code. The
  // lock lasts until the file is closed.
  virtual int try_lock(LockKind kind) = 0;
  // Lets go of the lock try_lock took, before the file is closed. Returns 0
  // or the error code.
  virtual int unlock() { return 0; }
  // Makes sure that no other program has the file open, and that one that
  // opens it from now on waits until this file is closed (a write lease on
  // Linux; on Windows a file opened with OpenMode::kUpdateAlone is so
  // already). Returns 0; EAGAIN while another program has it open; or
  // another error code where this cannot be had (no leases on the file
  // system, not the file's owner, no such thing on the platform).
  virtual int try_lease() = 0;
  // The file's identity. Returns 0 or the error code.
  virtual int identity(FileId& id) = 0;
  // The file's identity, length and last write. Returns 0 or the error code.
  virtual int stamp(FileStamp& out) {
    out = {};
    int error = identity(out.id);
    return error != 0 ? error : size(out.size);
  }
  // Forces what was written to the disk. Returns 0 or the error code.
  virtual int sync() = 0;
  // The file's permission bits, and setting them (a no-op where files have
  // none). Return 0 or the error code.
  virtual int permissions(std::uint32_t& mode) = 0;
  virtual int set_permissions(std::uint32_t mode) = 0;
  // False for anything but a plain file: a directory, a FIFO, a device.
  virtual bool regular() = 0;
  // Who owns the file and how many names it has; giving it an owner and a
  // group. Return 0 or the error code; ENOTSUP where files have no owners.
  virtual int owner(FileOwner& out) {
    out = {};
    return ENOTSUP;
  }
  virtual int set_owner(const FileOwner& /*owner*/) { return ENOTSUP; }
  // True once another program has asked for the file that this one holds a
  // lease on (File::try_lease): the system lets it in after a while, lease
  // or not. False where no lease is held.
  virtual bool lease_broken() { return false; }
  // Returns 0, or the error code of the failing close. Called at most once.
  virtual int close() = 0;
};

// Opening for reading never waits (a FIFO with no writer opens at once).
enum class OpenMode {
  kRead,    // an existing file, not a directory
  kWrite,   // created when missing, emptied when present
  kAppend,  // created when missing; every write lands at the file's current end
  kUpdate,  // an existing file, not a directory, for reading and writing, left as it is
  // Created, for writing byte for byte and reading back what was written
  // through the same file: fails with EEXIST when anything of that name
  // exists, a symbolic link included (which is never followed).
  kCreateNew,
  // As kUpdate, but never through a symbolic link (ELOOP: see
  // Platform::open_link_target); where the platform can keep other programs
  // from opening the file while it is open (Windows), it does, and the open
  // fails with EBUSY while another program has it open.
  kUpdateAlone,
  // An existing plain file, for reading, never through a symbolic link
  // (ELOOP) and never anything but a plain file (EINVAL): no FIFO or device
  // is ever opened for reading this way.
  kReadPlain,
};

struct OpenResult {
  std::unique_ptr<File> file;  // null when the open failed
  int error = 0;               // the error code when it failed
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs `line` through the command interpreter and waits for it. Returns its
  // exit status: 0 for success; a child that cannot be started or that ends
  // abnormally gives a non-zero status. When the child was ended by an
  // interrupt from the user, the call does not return: the whole run stops
  // the way the child did.
  virtual int run_command(const std::string& line) = 0;

  // True when `status`, as run_command returned it, says that the command
  // could not be started at all (not found, not executable): the program
  // never ran, so the status is no verdict of its own.
  virtual bool cannot_start(int status) = 0;

  // True when `status`, as run_command returned it, says that the command
  // died (a signal, a crash) rather than ended with an exit status of its
  // own: whatever it was doing, it gave no verdict.
  virtual bool died(int status) = 0;

  // Writes `word` into `out` so that the command interpreter hands it to the
  // child as exactly one argument, unchanged. Returns 0, or an error code
  // when the word cannot be passed safely at all.
  virtual int quote_argument(std::string_view word, std::string& out) = 0;

  // Writes the file name `name` into `out` as a del line of the batch file
  // names it: quoted where the command interpreter that carries out the
  // batch would act on a character of it (cmd.exe), as it is where the batch
  // is read word for word (POSIX). Returns 0, or an error code when the name
  // cannot be written safely at all.
  virtual int quote_batch_name(std::string_view name, std::string& out) = 0;
  // The other way: the file name a batch line's name stands for, as
  // quote_batch_name wrote it (its quotes taken off, read in the code page
  // the batch is in). Returns 0 or EINVAL for a name it never writes.
  virtual int unquote_batch_name(std::string_view name, std::string& out) {
    out.assign(name);
    return 0;
  }

  // Every existing file or directory whose name equals `name` once the
  // letters A-Z of its last part are folded to one case, each written with
  // the directory part of `name` as given, into `found` (cleared first).
  // Where the file system does not tell case apart, that is `name` alone.
  virtual void find_names(const std::string& name, std::vector<std::string>& found) = 0;

  virtual OpenResult open(const std::string& name, OpenMode mode) = 0;

  // Gives the file `from` the name `to`, replacing a file of that name in one
  // step: at every moment `to` names the old file or the new one.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // The identity of the file the name refers to now (following a symbolic
  // link). Returns 0 or the error code.
  virtual int identity(const std::string& name, FileId& id) = 0;
  // Gives the file `existing` the further name `name`, which must not exist.
  // Fails with EXDEV, EPERM or ENOTSUP where the file system has no links.
  virtual int link(const std::string& existing, const std::string& name) = 0;
  // Opens, with `mode`, the file that the symbolic link `name` leads to,
  // judged on the link as it was opened and on the file as it was opened,
  // never on the names a moment later: who owns the link, and who owns the
  // file opened. One link is followed; the file it names is opened without
  // following another. EAGAIN when `name` was no link by then (the caller
  // may open it again), ENOTSUP where there are no links.
  virtual OpenResult open_link_target(const std::string& name, OpenMode mode,
                                      std::uint32_t& link_owner, std::uint32_t& target_owner) {
    (void)name;
    (void)mode;
    link_owner = target_owner = 0;
    return {nullptr, ENOTSUP};
  }
  // The user this program acts as, and a user's name for messages.
  virtual std::uint32_t effective_user() { return 0; }
  virtual std::string user_name(std::uint32_t user) { return std::to_string(user); }
  // Removes the name. Returns 0, ENOENT when there is none, or the error code.
  virtual int remove(const std::string& name) = 0;
  // Removes the name while it names the file `id`, and only then, in a way
  // that another program renaming files in the directory meanwhile cannot
  // turn into the removal of another file (of another user, say): judged on
  // the very file removed, never on the name a moment earlier. Returns 0,
  // ENOENT when there is none, EEXIST when the name leads to another file
  // (left as it is), or the error code.
  virtual int remove_same(const std::string& name, const FileId& id) = 0;
  // Forces the directory's entries (new names, renames) to the disk.
  virtual int sync_directory(const std::string& directory) = 0;
  // How many bytes this program may still write on the file system that
  // holds `directory`. Returns 0 or the error code.
  virtual int free_space(const std::string& directory, std::uint64_t& bytes) {
    (void)directory;
    bytes = 0;
    return ENOTSUP;
  }

  // The current local date and time of the system clock.
  virtual std::tm local_time() = 0;

  // Waits this long.
  virtual void sleep_ms(unsigned milliseconds) = 0;

  // The platform's text for an error code.
  virtual std::string error_text(int error) = 0;

  virtual void write_stdout(std::string_view text) = 0;

  // Writes on standard error in one write. Once the program has named its
  // messages, each line of them begins with that name ("sqrepair: ..."), as
  // err(3) has it, for one mail mixes the output of several programs; a
  // usage is written `unnamed`.
  void write_stderr(std::string_view text, bool unnamed = false) {
    if (message_name_.empty() || unnamed) {
      put_stderr(text);
      return;
    }
    std::string named;
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find('\n', from);
      end = end == std::string_view::npos ? text.size() : end + 1;
      if (at_line_start_) {
        named += message_name_;
      }
      named += text.substr(from, end - from);
      at_line_start_ = text[end - 1] == '\n';
      from = end;
    }
    put_stderr(named);
  }
  void name_messages(std::string_view program) { message_name_ = std::string(program) + ": "; }

 protected:
  virtual void put_stderr(std::string_view text) = 0;

 private:
  std::string message_name_;
  bool at_line_start_ = true;
};

// Opens the null device on any of standard input, output and error that is
// closed, so that no file this program opens later takes their place and
// receives its messages. Called first thing in main.
void open_missing_standard_streams();

// Memory for a table that grows a large block at a time. Where the system
// has them and `huge` is asked, the block is backed by huge pages, which
// the first touch maps 2 MiB at once rather than 4 KiB at a time: filling a
// table of millions of entries then costs no page fault per 4 KiB. Null
// when there is no memory. What allocate_block gave goes back through
// free_block, with the same `huge`.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
void* allocate_block(std::size_t bytes, bool huge);
void free_block(void* block, bool huge);

// Memory for a buffer that files are read into or written from: aligned
// to a page and a whole number of pages long, since the system copies into
// and out of such an address several times faster than into one a few
// bytes past a page. Null when there is no memory; goes back through
// free_page_aligned.
constexpr std::size_t kPageSize = 4096;
void* allocate_page_aligned(std::size_t bytes);
void free_page_aligned(void* block);

// A page-aligned buffer that frees itself; throws std::bad_alloc as new[]
// does when there is no memory.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t bytes)
      : size_((bytes + kPageSize - 1) / kPageSize * kPageSize),
        data_(static_cast<std::uint8_t*>(allocate_page_aligned(size_))) {
    if (data_ == nullptr) {
      throw std::bad_alloc();
    }
  }
  ~PageBuffer() { free_page_aligned(data_); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  std::uint8_t* get() const { return data_; }
  char* chars() const { return reinterpret_cast<char*>(data_); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::uint8_t* data_;
};

// The implementation for the platform this program was built for. With
// `start_directly`, a command line that needs nothing from the command
// interpreter may start its program without it, to the same effect.
std::unique_ptr<Platform> make_system_platform(bool start_directly = true);

}  // namespace areareap

#endif  // AREAREAP_PLATFORM_PLATFORM_H_
