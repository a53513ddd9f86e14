// The files a repair makes beside a base: complete copies of the originals
// under the backup names, earlier backups moved to numbered names, and the
// mark that says which backups hold the originals while the base's own
// files are being overwritten.
#ifndef AREAREAP_SQREPAIR_REPAIR_FILES_H_
#define AREAREAP_SQREPAIR_REPAIR_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Copies `from` (read from its start) into `to`, a file this call creates
// (never through a symbolic link, never over anything), with `from`'s
// permission bits, and forces it to the disk. Returns 0 or the error code;
// `created` says whether `to` was made, so that a failure can take it away.
int copy_to_new_file(Platform& platform, File& from, const std::string& to, Contents& copied,
                     bool& created);

// Writes `from` (read from its start) over `to` from its start and cuts `to`
// to the same length, then forces it to the disk.
int copy_over(File& from, File& to);

// Whether a file this program finds under a name of its own (its mark, a
// backup) can be taken for one it made: a plain file, not a symbolic link,
// owned by this program's user or by `base_owner`, the owner of the base's
// file that a backup copies (backups are given it), or who ran the repair.
// Anything else is never read. A second name (a hard-link snapshot of the
// directory) does not matter: such a file is only ever read, a backup is
// taken only when it holds what the mark says, and the mark only for the
// files whose identity it records.
enum class Trust {
  kOwn,
  kMissing,    // no such file
  kLink,       // a symbolic link
  kNotPlain,   // a directory, a FIFO, a device
  kOtherUser,  // owned by another user
  kFailed,     // it could not be looked at: `error`
};
// `owner` gets who owns the file, where that could be read.
Trust open_own(Platform& platform, const std::string& name, std::unique_ptr<File>& file, int& error,
               std::uint32_t base_owner, std::uint32_t* owner = nullptr);

// Whether `current` is a state that writing `planned` over `original` from
// its start, then cutting it to the planned length, passes through: the
// planned bytes up to some place and the original's bytes from there on,
// or the planned bytes alone. `original` is null for a file the repair
// made. Returns 0 or the error code of a read that failed.
int between(File& current, const std::string& planned, File* original, bool& possible);

// The names a backup set of the base takes: NAME.XXD, NAME.XXI, NAME.XXL,
// or with a number, NAME.1.XXD and so on.
std::string backup_name(const std::string& area, bool lower, int role, unsigned number = 0);
constexpr int kRoles = 3;  // data, index, lastread

// Moves the files of the unnumbered backup set to the first number none of
// whose names exists, by links (or renames where there are none), so that
// an earlier backup is never replaced. `moved` gets (old name, new name)
// for each. Returns 0 or the error code.
int number_earlier_backups(Platform& platform, const std::string& area, bool lower,
                           std::vector<std::pair<std::string, std::string>>& moved);

// The first number none of whose backup names exists.
unsigned free_backup_number(Platform& platform, const std::string& area, bool lower);

// The mark: for each original kept (role data, index or lastread), its
// backup's name in the mark's own directory, what it held, and the identity
// of the base's file it is the original of; then, once known, how far the
// repair got. The next run goes by these, not by how the area is spelled.
struct MarkEntry {
  std::string role;
  std::string backup;  // the last part of its name: the mark's directory is its
  Contents contents;
  FileId base;
};
enum class MarkState {
  kOverwriting,  // the base's own files may be partly written
  kProven,       // the repaired base was written whole and checked sound
  kPuttingBack,  // the repaired base did not check: the originals go back
};
struct Mark {
  std::vector<MarkEntry> entries;
  MarkState state = MarkState::kOverwriting;
};

// Writes the mark, new, and forces it to the disk; `held` keeps it open for
// its state lines. Returns 0 or the error code.
int write_mark(Platform& platform, const std::string& name, const std::vector<MarkEntry>& entries,
               std::unique_ptr<File>& held);
// Adds how far the repair got to the mark held open, forced to the disk.
int note_mark_state(File& held, MarkState state);

enum class MarkRead {
  kNone,        // there is no mark
  kMark,        // a mark of ours, read
  kIncomplete,  // a mark of ours cut short: written before anything was overwritten
  kEarlier,     // a mark of an earlier sqrepair, whose journal this one does not read
  kNotOurs,     // a file of ours of that name that is no mark
  kUntrusted,   // a file this program cannot have made (`trust` says why): not read
  kFailed,      // it could not be read: `error`
};
// `base_owner`, the owner of the base's data file, may have made it too.
// `owner` gets who owns the file found under the mark's name.
MarkRead read_mark(Platform& platform, const std::string& name, Mark& mark, int& error,
                   Trust& trust, std::uint32_t base_owner, std::uint32_t& owner);

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_REPAIR_FILES_H_
