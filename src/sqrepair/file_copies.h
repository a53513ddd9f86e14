// Reading, hashing and copying whole files: the backups a repair makes,
// the originals it puts back, and where a file stands between two contents.
#ifndef AREAREAP_SQREPAIR_FILE_COPIES_H_
#define AREAREAP_SQREPAIR_FILE_COPIES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace areareap::sqrepair {

// What a file held: its length and a hash of its bytes (FNV-1a, 64 bits).
struct Contents {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const Contents& other) const { return size == other.size && hash == other.hash; }
  bool operator!=(const Contents& other) const { return !(*this == other); }
};

// Reads `file` from its start. Returns 0 or the error code.
int contents_of(File& file, Contents& out);
// The whole of `file`, from its start. Returns 0 or the error code.
int text_of(File& file, std::string& out);

// Whether the bytes of `part` are those `whole` starts with (all of them,
// or fewer), both read from their starts. Returns 0 or the error code of a
// read that failed.
int starts_alike(File& part, File& whole, bool& alike);

// Gives `copy` the owner, group and mode of `from` (a file of the base), as
// each file a repair makes beside the base is given them: never the
// directory's group, never wider than the base's file. Where the group
// cannot be given (not root, not a member), `copy` gets no access but its
// owner's. Returns 0 or the error code.
int take_owner_and_mode(File& from, File& copy);

// Copies `from` (read from its start) into `to`, a file this call creates
// (never through a symbolic link, never over anything), with `from`'s
// permission bits, forces it to the disk, and reads it back through the
// same file: EIO unless it holds what was copied. `copy` keeps the file
// open whenever it was made: whatever is read of the copy later is read
// through it, and a copy that failed is taken away only while its name
// still leads to it, never by its name alone, which another program may
// have given to another file meanwhile. Returns 0 or the error code;
// `created` says whether `to` was made.
int copy_to_new_file(Platform& platform, File& from, const std::string& to, Contents& copied,
                     bool& created, std::unique_ptr<File>& copy);

// Writes `from` (read from its start) over `to` from its start and cuts `to`
// to the same length, then forces it to the disk.
int copy_over(File& from, File& to);

// The `size` bytes of `file` from `at` into `out` (fewer where it ends
// first). Returns 0 or the error code.
int bytes_at(File& file, std::uint64_t at, std::uint64_t size, std::string& out);

// Whether `current` is a state that writing `planned` over `original` from
// its start, then cutting it to the planned length, passes through: the
// planned bytes up to some place and the original's bytes from there on,
// or the planned bytes alone. `original` is null for a file the repair
// made. Returns 0 or the error code of a read that failed.
int between(File& current, const std::string& planned, File* original, bool& possible);

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_FILE_COPIES_H_
