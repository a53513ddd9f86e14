// The journal of a repair: complete backups of the originals, the mark that
// says they hold them, how far the repair has gone (its phase), and what is
// undone when it stops. The flow tells it when the base's own files begin
// to be written (`begin_overwriting`).
#ifndef AREAREAP_SQREPAIR_JOURNAL_H_
#define AREAREAP_SQREPAIR_JOURNAL_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sqrepair/file_copies.h"
#include "sqrepair/held_base.h"
#include "sqrepair/mark.h"
#include "squish/format/base_input.h"

namespace areareap::sqrepair {

// How far a repair has gone; what is undone when it stops depends on it.
enum class Phase {
  kUntouched,    // nothing made yet
  kBackupsMade,  // complete copies of the originals are on the disk
  kMarked,       // the mark says the backups hold the originals
  kOverwriting,  // the base's own files are being written
  kDone,         // the base is repaired and its mark gone
};

// Where a complete copy of one of the base's files goes.
struct Backup {
  std::string name;
  // The backup, as it was written or as a later run hashed and compared it:
  // read while the base's file is written, and never by its name again.
  std::unique_ptr<File> original;
  Contents contents;            // what the original held
  bool holds_original = false;  // the base had this file: the backup holds it
  bool created = false;         // this run made the backup
};

class Journal {
 public:
  Journal(Platform& platform, HeldBase& base) : platform_(platform), base_(base) {}

  // Names the backups and the mark, once the base is held.
  void name_files();

  // Earlier backups are never replaced: they take the next free number.
  // A set that is this program's own and holds the base's very bytes, left
  // by a run stopped between its backups and its mark, is no earlier
  // backup: it goes, said, and the new backups hold the same.
  Failure keep_earlier_backups();
  // Complete copies of the originals under the backup names, on the disk
  // with their directory entries.
  Failure make_backups();
  // The mark that says the backups hold the originals, on the disk with its
  // directory entry. What fails takes the mark away again.
  Failure mark();
  // The base's own files are about to be written.
  void begin_overwriting() { phase_ = Phase::kOverwriting; }
  // Nothing of the base was written: the mark goes, and what this run made.
  void take_back_mark();
  // The originals go back from the backups, because a write over the base
  // failed or its result did not check. Ends the run: the status it ends
  // with, what was done said.
  int put_back();
  // The repaired base is proven: the mark says so, and goes.
  void close();
  // What this run made and no longer needs, when it ends without a repair.
  void remove_created();
  // The backups stay for a report on a repair that did not check.
  void keep_backups() { keep_backups_ = true; }

  // An earlier run's journal: its mark read, borne out by the backups it
  // names, and taken over at the phase where that run stopped.
  //
  // The mark, read only where it is this program's (`trust` says why not);
  // `owner` gets who owns what is there.
  MarkRead find_mark(Mark& mark, int& error, Trust& trust, std::uint32_t& owner);
  // Null when every backup the mark names is this program's own, is the
  // file the mark names (where the mark names it) and holds what the mark
  // says, and the base's files are the very files the mark was written for:
  // then the backups hold their originals, and are held open to be read
  // from. Else why not.
  const char* borne_out(const Mark& mark);
  // Removes the name `name` only while it still names `held`, the file this
  // run made or read under it, which is let go; else says so and leaves it.
  // Returns 0 (and where `held` is null or the name gone already), or the
  // error code.
  int remove_held(const std::string& name, std::unique_ptr<File>& held);
  // Removes the mark this run wrote, or the one an earlier run left that
  // this run read, under the same rule (one it could not open, a link or
  // no plain file, by its name). Returns 0 (and where there is none), or the
  // error code: EEXIST, said, where the name leads to another file now.
  int remove_mark();
  // The base's files as this run found them, when they differ from the
  // originals a stopped repair kept: what a writer added since is kept too.
  Failure keep_as_found();
  // Every backup that holds an original, back at its start to be read.
  Failure rewind_originals();
  // -n: the lines keep_as_found() would add to the report.
  void say_kept_as_found();
  // The stopped repair's originals and mail written to the base since, as
  // one set of originals: `sources` (null for a file the base lacks) are
  // copied under the next numbered backup names, and a mark for them
  // replaces the stopped repair's in one step. At every moment the mark is
  // the one or the other, and each names backups that hold what it says.
  Failure take_new_originals(File* const (&sources)[kRoles]);
  // The stopped run had got as far as `phase`.
  void take_over(Phase phase) { phase_ = phase; }

  Phase phase() const { return phase_; }
  const std::string& mark_name() const { return mark_; }
  Backup& operator[](int role) { return backups_[role]; }
  const Backup& operator[](int role) const { return backups_[role]; }
  squish::BaseInput originals() const {
    return {backups_[kData].original.get(), backups_[kIndex].original.get(),
            backups_[kLastread].original.get()};
  }
  // The lines the report says of backups this run moved or made aside.
  const std::vector<std::string>& kept_lines() const { return kept_lines_; }

 private:
  void note_state(MarkState state);
  Failure stopped_runs_copy(std::unique_ptr<File> (&found)[kRoles], FileId (&ids)[kRoles],
                            bool& copy);
  Failure mark_entries(const Backup (&backups)[kRoles], std::vector<MarkEntry>& entries);
  // Removes `name` while it names the file `id` (said where it names
  // another now): 0, also where it is gone, or the error code.
  int remove_as(const std::string& name, const FileId& id);

  Platform& platform_;
  HeldBase& base_;
  Backup backups_[kRoles];
  std::string mark_;
  std::unique_ptr<File> mark_file_;  // the mark this run wrote, held for its state lines
  FileId earlier_mark_;              // the earlier run's mark this run read
  bool earlier_mark_read_ = false;
  Phase phase_ = Phase::kUntouched;
  bool keep_backups_ = false;
  std::vector<std::string> kept_lines_;
};

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_JOURNAL_H_
