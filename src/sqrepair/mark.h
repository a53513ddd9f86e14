// The mark a repair leaves beside a base while its own files are being
// overwritten: what it says, how it is written, and how it is read back.
#ifndef AREAREAP_SQREPAIR_MARK_H_
#define AREAREAP_SQREPAIR_MARK_H_

#include <memory>
#include <string>
#include <vector>

#include "common/base_names.h"
#include "platform/platform.h"
#include "sqrepair/file_copies.h"
#include "sqrepair/trust.h"

namespace areareap::sqrepair {

// The mark's name beside the data file.
constexpr const char* kMarkSuffix = kRepairMarkSuffix;
// A mark being written to replace the one there, after the mark's name.
constexpr char kNextMarkSuffix[] = ".next";

// The mark of a repair under way: its first line, then one line for each
// original file kept: role, backup name, size, hash, the device and inode
// of the base's file, and the device and inode of the backup; then, once
// known, a line of how far it got. The size and hash tell a backup that no
// longer holds what was copied (cut short, written over); the backup's
// identity tells that the file read is the very one this repair made, since
// a later run reads it through the one file it opened, hashed and compared,
// never by its name again: so the hash need not be one that no other
// contents can have.
inline constexpr char kMarkFirstLine[] = "sqrepair repair mark 3\n";
inline constexpr char kMarkLine[] = "%s\t%s\t%llu\t%016llx\t%llu\t%llu\t%llu\t%llu\n";
// The mark of the sqrepair before, read as well: its lines lack the
// backup's identity.
inline constexpr char kMarkFirstLineWithoutBackupIds[] = "sqrepair repair mark 2\n";
inline constexpr char kMarkProven[] = "proven\n";
inline constexpr char kMarkPuttingBack[] = "putting back\n";
// The first line of the marks of an earlier sqrepair.
inline constexpr char kMarkEarlierFirstLine[] = "sqrepair repair mark ";

// The mark: for each original kept (role data, index or lastread), its
// backup's name in the mark's own directory, what it held, and the identity
// of the base's file it is the original of; then, once known, how far the
// repair got. The next run goes by these, not by how the area is spelled.
struct MarkEntry {
  std::string role;
  std::string backup;  // the last part of its name: the mark's directory is its
  Contents contents;
  FileId base;
  FileId backup_id;
  bool backup_id_known = true;  // not in the marks of the sqrepair before
};
enum class MarkState {
  kOverwriting,  // the base's own files may be partly written
  kProven,       // the repaired base was written whole and checked sound
  kPuttingBack,  // the repaired base did not check: the originals go back
};
struct Mark {
  std::vector<MarkEntry> entries;
  MarkState state = MarkState::kOverwriting;
  // The file found under the mark's name, where it could be opened: only
  // that file is ever removed under the name.
  FileId id;
  bool id_known = false;
};

// Writes the mark, new, with the owner, group and mode of `base_data` (the
// base's data file: its owner's next run must read it), and forces it to
// the disk; `held` keeps it open for its state lines, and, where writing
// failed, for it to be removed. Returns 0 or the error code.
int write_mark(Platform& platform, const std::string& name, const std::vector<MarkEntry>& entries,
               File& base_data, std::unique_ptr<File>& held);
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

#endif  // AREAREAP_SQREPAIR_MARK_H_
