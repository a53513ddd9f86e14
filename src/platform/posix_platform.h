// The POSIX platform, one file per concern: processes (process_posix.cpp),
// files (files_posix.cpp), locks (lock_posix.cpp), names and directory
// listings (listing_posix.cpp), clock and console (console_posix.cpp).
// Private to src/platform.
#ifndef AREAREAP_PLATFORM_POSIX_PLATFORM_H_
#define AREAREAP_PLATFORM_POSIX_PLATFORM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace areareap {

// What is known of one directory: its names keyed by their case-folded form,
// read once and kept while the directory stays unchanged. Until the next
// child program runs nothing of this program's changes it, so it is trusted
// without a look; after that one stat of the directory tells whether it
// changed (a fix program renames files). A name it lacks is missing at no
// cost; a name it holds is confirmed with a stat, so a listing that is a
// moment old can only pass over an area that just appeared, never invent one.
struct Listing {
  enum class State { kMissing, kUnreadable, kListed };
  State state = State::kMissing;
  std::uint64_t generation = 0;  // the child generation it was last looked at in
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  std::time_t read_at = 0;
  std::unordered_multimap<std::string, std::string> names;
};

// Takes the lock on the first byte of the file open as `fd` without waiting
// (lock_posix.cpp): 0, EAGAIN while another program holds a conflicting
// one, or the error code.
int lock_first_byte(int fd, LockKind kind);
int unlock_first_byte(int fd);

// Takes a write lease on the file open as `fd` (lock_posix.cpp): 0, EAGAIN
// while another process has the file open, or the error code (ENOTSUP
// where the system has no leases).
int lease(int fd);
// Whether the write lease on `fd` still stands: 0 once another program has
// asked for the file (the lease is being broken, or was), 1 while it holds.
int lease_held(int fd);

class PosixPlatform : public Platform {
 public:
  explicit PosixPlatform(bool start_directly);

  int run_command(const std::string& line) override;
  bool cannot_start(int status) override;
  bool died(int status) override;
  int quote_argument(std::string_view word, std::string& out) override;
  int quote_batch_name(std::string_view name, std::string& out) override {
    out.assign(name);
    return 0;
  }
  void find_names(const std::string& name, std::vector<std::string>& found) override;
  OpenResult open(const std::string& name, OpenMode mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int identity(const std::string& name, FileId& id) override;
  int link(const std::string& existing, const std::string& name) override;
  OpenResult open_link_target(const std::string& name, OpenMode mode, std::uint32_t& link_owner,
                              std::uint32_t& target_owner) override;
  std::uint32_t effective_user() override;
  std::string user_name(std::uint32_t user) override;
  int remove(const std::string& name) override;
  int remove_same(const std::string& name, const FileId& id) override;
  int sync_directory(const std::string& directory) override;
  int free_space(const std::string& directory, std::uint64_t& bytes) override;
  std::tm local_time() override;
  void sleep_ms(unsigned milliseconds) override;
  std::string error_text(int error) override;
  void write_stdout(std::string_view text) override;
  void put_stderr(std::string_view text) override;

 private:
  const Listing& listing_of(std::string_view dir);

  // Node-based: a listing stays where it is while others are added.
  std::unordered_map<std::string, Listing> listings_;
  // The directories looked up last, and their listings.
  struct RecentListing {
    std::string dir;
    Listing* listing = nullptr;
  };
  std::array<RecentListing, 4> recent_listings_;
  std::size_t next_recent_ = 0;
  std::string folded_;
  // Counts the child programs started (from 1), so that listings are looked
  // at again after each.
  std::uint64_t generation_ = 1;
  bool direct_start_ = false;
  std::vector<std::string> environment_;
  std::vector<char*> environment_pointers_;
  std::vector<std::string> words_;
};

}  // namespace areareap

#endif  // AREAREAP_PLATFORM_POSIX_PLATFORM_H_
