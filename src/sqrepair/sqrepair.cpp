#include "sqrepair/sqrepair.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/memory_file.h"
#include "common/report.h"
#include "common/texts.h"
#include "common/tool_arguments.h"
#include "sqrepair/repair_files.h"
#include "sqrepair/texts.h"
#include "squish/area_files.h"
#include "squish/checker.h"
#include "squish/salvage.h"

namespace areareap::sqrepair {
namespace {

// -n: say what a repair would do, and change nothing.
constexpr char kSwitches[] = "n";

struct Settings : ToolArguments {
  bool dry_run() const { return switches_seen.find('n') != std::string::npos; }
};

// Why a file of this program's name is not taken for its own.
const char* why(Trust trust) {
  switch (trust) {
    case Trust::kLink:
      return texts::kWhyLink;
    case Trust::kNotPlain:
      return texts::kWhyNotPlain;
    case Trust::kOtherUser:
      return texts::kWhyOtherUser;
    case Trust::kMoreNames:
      return texts::kWhyMoreNames;
    default:
      return "";
  }
}

// The mark's name beside the data file.
constexpr char kMarkSuffix[] = ".repair";
// How often the files are opened again when another program replaced one
// of them while this one waited for the lock.
constexpr unsigned kMostAttempts = 5;

enum Role { kData, kIndex, kLastread };
constexpr const char* kRoleNames[kRoles] = {"data", "index", "lastread"};

// One of the base's files: held open, alone where the platform allows, from
// the start of the repair to its end, and overwritten in place, so that its
// links, owner, group and mode stay as they were.
struct BaseFile {
  std::string main;    // the name it was found under, or is created under
  std::string backup;  // where a complete copy of the original goes
  std::unique_ptr<File> file;
  std::unique_ptr<File> original;  // the backup, read while the main file is written
  Contents contents;               // what the original held
  bool has_original = false;       // the base had this file: `backup` holds it
  bool main_created = false;       // the base had no such file; this run made it
  bool backup_created = false;     // this run made the backup
  std::uint32_t owner = 0;         // who owns it (for a file the base lacks: its data file)
};

class Repair {
 public:
  Repair(Platform& platform, const Settings& settings)
      : platform_(platform), settings_(settings), area_(settings.area) {}

  int run();
  // After a failure that ended the run from anywhere (out of memory): what
  // this run made goes, unless the base's own files are being overwritten.
  void abandon() {
    if (!overwriting_) {
      remove_created();
    }
  }

 private:
  int look();
  int take_files();
  int open_files();
  bool may_follow(const std::string& name);
  bool wait_until_alone();
  int not_done(const std::string& name, int error);
  bool rewind();
  bool is_sound(bool& sound);
  int plan(const squish::BaseInput& input);
  int keep_earlier_backups();
  int make_backups();
  int keep_as_found();
  int open_originals();
  int overwrite();
  int restore();
  bool checks_sound(const squish::BaseInput& input, const std::string (&names)[kRoles]);
  int prove_and_finish(bool redone);
  int finish(bool redone);
  bool borne_out(const std::vector<MarkEntry>& entries);
  int left_by_stopped_repair(bool& left);
  int redo();
  bool lease_wanted();
  bool no_base();
  int note_owners();
  std::uint32_t base_owner(std::ptrdiff_t role) const;
  void remove_created();
  void report(bool redone);
  void report_dropped(const squish::DroppedMessage& d);
  std::string cause_text(squish::DropCause cause) const;
  void print(const std::string& text) {
    if (settings_.verbosity != Verbosity::kQuiet) {
      platform_.write_stdout(text);
    }
  }

  Platform& platform_;
  const Settings& settings_;
  std::string area_;  // as given, or as found: the data file's name without extension
  std::string directory_;
  std::string mark_;
  bool lower_ = false;
  BaseFile files_[kRoles];
  squish::SalvagePlan plan_;
  std::vector<std::string> kept_lines_;
  bool mark_written_ = false;
  bool overwriting_ = false;
  bool keep_backups_ = false;  // for a report on a repair that did not check
  bool lease_refused_ = false;
};

int Repair::not_done(const std::string& name, int error) {
  report_error(platform_, name, error);
  remove_created();
  platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
  return EXIT_CANNOT_REPAIR;
}

// Opens the base's three files, waiting while another program has one
// open where the platform tells at the open (Windows, or a repair's lease).
int Repair::open_files() {
  squish::AreaFiles found =
      squish::open_area_waiting(platform_, area_, OpenMode::kUpdateAlone, settings_.wait_seconds);
  if (const squish::OpenedFile* failed = found.failed()) {
    if (failed->trouble == squish::FileTrouble::kOpenFailed && failed->error == EBUSY) {
      platform_.write_stderr(
          format(texts::kInUse, found.data.name.c_str(), settings_.wait_seconds));
      return EXIT_CANNOT_REPAIR;
    }
    squish::report_trouble(platform_, area_, *failed);
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
  lower_ = found.lower;
  area_ = found.area;
  squish::OpenedFile* opened[kRoles] = {&found.data, &found.index, &found.lastread};
  for (squish::OpenedFile* f : opened) {
    if (f->file && !may_follow(f->name)) {
      return EXIT_CANNOT_REPAIR;
    }
  }
  const char* extensions[kRoles] = {".SQD", ".SQI", ".SQL"};
  const char* lower_extensions[kRoles] = {".sqd", ".sqi", ".sql"};
  for (int role = 0; role < kRoles; ++role) {
    BaseFile& f = files_[role];
    f.file = std::move(opened[role]->file);
    f.main =
        f.file ? opened[role]->name : area_ + (lower_ ? lower_extensions[role] : extensions[role]);
    f.backup = backup_name(area_, lower_, role);
  }
  mark_ = files_[kData].main + kMarkSuffix;
  directory_ = directory_of(files_[kData].main);
  return 0;
}

// A file of the base that is a symbolic link is followed only when the
// link is this user's or its target's owner's, as the system's protection
// of links in shared directories has it: else another user's link could
// have a repair written into any file this one may write.
bool Repair::may_follow(const std::string& name) {
  bool is_link = false;
  std::uint32_t link_owner = 0;
  std::uint32_t target_owner = 0;
  if (int error = platform_.symbolic_link(name, is_link, link_owner, target_owner); error != 0) {
    not_done(name, error);
    return false;
  }
  if (is_link && link_owner != platform_.effective_user() && link_owner != target_owner) {
    platform_.write_stderr(
        format(texts::kForeignLink, name.c_str(), platform_.user_name(link_owner).c_str()));
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return false;
  }
  return true;
}

// Waits until no other program has a file of the base open, and this one's
// leases keep every program that opens one waiting until the repair is done.
bool Repair::wait_until_alone() {
  for (unsigned waited = 0;; waited += squish::kLockPollMs) {
    bool busy = false;
    for (BaseFile& f : files_) {
      if (!f.file) {
        continue;
      }
      int error = f.file->try_lease();
      if (error == EAGAIN) {
        busy = true;
        break;
      }
      if (error != 0 && !lease_refused_) {
        // Refused (not the owner, a file system or a system without leases):
        // go on under the lock alone, and say so.
        lease_refused_ = true;
        platform_.write_stderr(
            format(texts::kNoLease, f.main.c_str(), platform_.error_text(error).c_str()));
      }
    }
    if (!busy) {
      return true;
    }
    if (waited >= settings_.wait_seconds * squish::kMsPerSecond) {
      return false;
    }
    platform_.sleep_ms(squish::kLockPollMs);
  }
}

// Opens the files, makes sure no other program has them open, takes the
// writers' lock, and checks that the names still lead to the files opened:
// a base that another program replaced meanwhile is opened again.
int Repair::take_files() {
  for (unsigned attempt = 0; attempt < kMostAttempts; ++attempt) {
    if (int status = open_files(); status != 0) {
      return status;
    }
    if (!wait_until_alone()) {
      platform_.write_stderr(
          format(texts::kInUse, files_[kData].main.c_str(), settings_.wait_seconds));
      return EXIT_CANNOT_REPAIR;
    }
    if (!squish::lock_waiting(platform_, *files_[kData].file, LockKind::kExclusive,
                              settings_.wait_seconds, squish::kLockPollMs)) {
      platform_.write_stderr(
          format(texts::kBusy, files_[kData].main.c_str(), settings_.wait_seconds));
      return EXIT_CANNOT_REPAIR;
    }
    bool same = true;
    for (BaseFile& f : files_) {
      FileId held;
      FileId named;
      same = same && (!f.file || (f.file->identity(held) == 0 &&
                                  platform_.identity(f.main, named) == 0 && held == named));
    }
    if (same) {
      return note_owners();
    }
    for (BaseFile& f : files_) {
      f.file.reset();
    }
  }
  platform_.write_stderr(format(texts::kReplaced, files_[kData].main.c_str()));
  return EXIT_CANNOT_REPAIR;
}

bool Repair::rewind() {
  for (BaseFile& f : files_) {
    if (f.file) {
      if (int error = f.file->seek(0); error != 0) {
        not_done(f.main, error);
        return false;
      }
    }
  }
  return true;
}

bool Repair::is_sound(bool& sound) {
  if (!rewind()) {
    return false;
  }
  squish::BaseInput input{files_[kData].file.get(), files_[kIndex].file.get(),
                          files_[kLastread].file.get()};
  squish::CheckReport checked = squish::check_base(input, 0);
  if (checked.error == squish::CheckError::kUnreadable) {
    not_done(files_[static_cast<int>(checked.error_file)].main, checked.error_code);
    return false;
  }
  sound = checked.sound();
  return true;
}

int Repair::plan(const squish::BaseInput& input) {
  if (squish::SalvageError e = squish::plan_salvage(input, kMaxListed, plan_); e.code != 0) {
    return not_done(files_[static_cast<int>(e.file)].main, e.code);
  }
  return 0;
}

// Earlier backups are never replaced: they take the next free number.
int Repair::keep_earlier_backups() {
  std::vector<std::pair<std::string, std::string>> moved;
  if (int error = number_earlier_backups(platform_, area_, lower_, moved); error != 0) {
    return not_done(files_[kData].backup, error);
  }
  for (const auto& [from, to] : moved) {
    kept_lines_.push_back(format(texts::kKeptEarlier, from.c_str(), to.c_str()));
  }
  return 0;
}

// Complete copies of the originals under the backup names, on the disk with
// their directory entries before anything of the base is overwritten.
int Repair::make_backups() {
  for (BaseFile& f : files_) {
    if (!f.file) {
      continue;
    }
    int error = copy_to_new_file(platform_, *f.file, f.backup, f.contents, f.backup_created);
    if (error != 0) {
      return not_done(f.backup, error);
    }
    f.has_original = true;
  }
  if (int error = platform_.sync_directory(directory_); error != 0) {
    return not_done(directory_, error);
  }
  return 0;
}

// The base's files as this run found them, when they differ from the
// originals a stopped repair kept: what a writer added since is kept too.
int Repair::keep_as_found() {
  unsigned number = free_backup_number(platform_, area_, lower_);
  for (int role = 0; role < kRoles; ++role) {
    BaseFile& f = files_[role];
    if (!f.file) {
      continue;
    }
    std::string name = backup_name(area_, lower_, role, number);
    Contents copied;
    bool created = false;
    if (int error = copy_to_new_file(platform_, *f.file, name, copied, created); error != 0) {
      if (created) {
        (void)platform_.remove(name);
      }
      return not_done(name, error);
    }
    kept_lines_.push_back(format(texts::kKeptAsFound, f.main.c_str(), name.c_str()));
  }
  if (int error = platform_.sync_directory(directory_); error != 0) {
    return not_done(directory_, error);
  }
  return 0;
}

int Repair::open_originals() {
  for (BaseFile& f : files_) {
    if (!f.has_original || f.original) {
      continue;
    }
    int error = 0;
    if (open_own(platform_, f.backup, f.original, error, base_owner(&f - files_)) != Trust::kOwn) {
      return not_done(f.backup, error != 0 ? error : EPERM);
    }
  }
  return 0;
}

// Writes the repaired base over the base's own files, from the backups.
int Repair::overwrite() {
  BaseFile& index = files_[kIndex];
  if (!index.file) {
    OpenResult created = platform_.open(index.main, OpenMode::kCreateNew);
    if (!created.file) {
      report_error(platform_, index.main, created.error);
      return restore();
    }
    index.file = std::move(created.file);
    index.main_created = true;
    // As the data file is: owner, group and mode.
    FileOwner owner;
    std::uint32_t mode = 0;
    if (files_[kData].file->owner(owner) == 0) {
      (void)index.file->set_owner(owner);
    }
    if (files_[kData].file->permissions(mode) == 0) {
      (void)index.file->set_permissions(mode);
    }
  }
  overwriting_ = true;
  for (BaseFile& f : files_) {
    if (f.file) {
      if (int error = f.file->seek(0); error != 0) {
        report_error(platform_, f.main, error);
        return restore();
      }
    }
  }
  BaseFile& lastread = files_[kLastread];
  squish::SalvageOutput out{files_[kData].file.get(), index.file.get(), lastread.original.get(),
                            lastread.file.get()};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *files_[kData].original, out);
      e.code != 0) {
    report_error(platform_, files_[static_cast<int>(e.file)].main, e.code);
    return restore();
  }
  std::uint64_t whole =
      plan_.old_lastread_size - plan_.old_lastread_size % squish::kLastreadSlotSize;
  const std::uint64_t lengths[kRoles] = {
      plan_.new_data_size, std::uint64_t{plan_.chain.size()} * squish::kIndexRecordSize, whole};
  for (int role = 0; role < kRoles; ++role) {
    BaseFile& f = files_[role];
    if (!f.file) {
      continue;
    }
    int error = f.file->sync();
    if (error == 0) {
      error = f.file->truncate(lengths[role]);
    }
    if (error == 0) {
      error = f.file->sync();
    }
    if (error != 0) {
      report_error(platform_, f.main, error);
      return restore();
    }
  }
  return 0;
}

// A write over the base failed: the originals go back from the backups.
// Where that fails too, the mark stays, and the next run makes the repair
// again from the backups.
int Repair::restore() {
  bool restored = true;
  for (BaseFile& f : files_) {
    if (f.main_created) {
      f.file.reset();
      restored = platform_.remove(f.main) == 0 && restored;
      f.main_created = false;
    } else if (f.file && f.original) {
      restored = copy_over(*f.original, *f.file) == 0 && restored;
    }
  }
  if (!restored) {
    platform_.write_stderr(format(texts::kStoppedHalfWay, area_.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
  overwriting_ = false;
  if (mark_written_ && platform_.remove(mark_) == 0) {
    mark_written_ = false;
  }
  remove_created();
  platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
  return EXIT_CANNOT_REPAIR;
}

// What this run made and no longer needs, when it ends without a repair.
void Repair::remove_created() {
  for (BaseFile& f : files_) {
    if (f.backup_created && !mark_written_ && !keep_backups_) {
      f.original.reset();
      (void)platform_.remove(f.backup);
      f.backup_created = false;
    }
  }
}

// A base as checked by sqcheck's rules: true when sound, else its findings
// (or why it could not be read) are said on standard error.
bool Repair::checks_sound(const squish::BaseInput& input, const std::string (&names)[kRoles]) {
  squish::CheckReport checked = squish::check_base(input, kMaxListed);
  if (checked.sound()) {
    return true;
  }
  if (checked.error == squish::CheckError::kUnreadable) {
    report_error(platform_, names[static_cast<int>(checked.error_file)], checked.error_code);
  } else if (checked.error == squish::CheckError::kNotSquish) {
    platform_.write_stderr(format(common_texts::kNotSquish, names[kData].c_str()));
  }
  for (const squish::Finding& finding : checked.findings) {
    if (squish::severity_of(finding.rule) == squish::Severity::kDamage) {
      platform_.write_stderr(
          squish::describe(finding, names[kData], names[kIndex], names[kLastread]) + "\n");
    }
  }
  return false;
}

// What was written is proven before the mark goes and anything says the
// base is sound: checked as sqcheck checks it. A base that does not check
// gets its originals back; the backups stay for a report.
int Repair::prove_and_finish(bool redone) {
  if (lease_wanted()) {
    platform_.write_stderr(format(texts::kLeaseBrokenDuring, area_.c_str()));
  }
  bool rewound = true;
  for (BaseFile& f : files_) {
    if (int error = f.file ? f.file->seek(0) : 0; error != 0 && rewound) {
      report_error(platform_, f.main, error);
      rewound = false;
    }
  }
  const std::string names[kRoles] = {files_[kData].main, files_[kIndex].main,
                                     files_[kLastread].main};
  // An index this run created was opened for writing only: it is read
  // through a second handle.
  std::unique_ptr<File> created_index;
  File* index = files_[kIndex].file.get();
  if (files_[kIndex].main_created) {
    OpenResult opened = platform_.open(files_[kIndex].main, OpenMode::kRead);
    if (!opened.file && rewound) {
      report_error(platform_, files_[kIndex].main, opened.error);
    }
    created_index = std::move(opened.file);
    index = created_index.get();
    rewound = rewound && index != nullptr;
  }
  squish::BaseInput written{files_[kData].file.get(), index, files_[kLastread].file.get()};
  if (rewound && checks_sound(written, names)) {
    return finish(redone);
  }
  platform_.write_stderr(format(texts::kNotProven, area_.c_str()));
  keep_backups_ = true;
  return restore();
}

int Repair::finish(bool redone) {
  overwriting_ = false;
  if (int error = platform_.remove(mark_); error != 0 && error != ENOENT) {
    report_error(platform_, mark_, error);
  }
  mark_written_ = false;
  if (int error = platform_.sync_directory(directory_); error != 0) {
    report_error(platform_, directory_, error);
  }
  report(redone);
  return EXIT_REPAIRED;
}

// Whether every backup the mark names is this program's own and holds
// what the mark says: then they hold the originals.
bool Repair::borne_out(const std::vector<MarkEntry>& entries) {
  if (entries.empty() || entries[0].role != kRoleNames[kData]) {
    return false;
  }
  for (const MarkEntry& e : entries) {
    int role = 0;
    while (role < kRoles && e.role != kRoleNames[role]) {
      ++role;
    }
    if (role == kRoles || e.backup != files_[role].backup) {
      return false;
    }
    std::unique_ptr<File> backup;
    int error = 0;
    Trust trust = open_own(platform_, e.backup, backup, error, base_owner(role));
    if (trust != Trust::kOwn) {
      if (trust != Trust::kMissing && trust != Trust::kFailed) {
        platform_.write_stderr(format(texts::kUntrusted, e.backup.c_str(), why(trust)));
      }
      return false;
    }
    Contents held;
    if (contents_of(*backup, held) != 0 || held != e.contents) {
      return false;
    }
    files_[role].contents = e.contents;
    files_[role].has_original = true;
  }
  return true;
}

// Whether the base's files are what the stopped repair could have left:
// each its new content up to some place and the original's bytes after it,
// or its new content whole. The new content follows from the originals:
// the repair is planned again from them, and written in memory.
int Repair::left_by_stopped_repair(bool& left) {
  left = false;
  if (int status = open_originals(); status != 0) {
    return status;
  }
  squish::BaseInput input{files_[kData].original.get(), files_[kIndex].original.get(),
                          files_[kLastread].original.get()};
  if (int status = plan(input); status != 0) {
    return status;
  }
  MemoryFile planned[kRoles];
  File* old_lastread = files_[kLastread].original.get();
  squish::SalvageOutput out{&planned[kData], &planned[kIndex], old_lastread,
                            old_lastread ? &planned[kLastread] : nullptr};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *files_[kData].original, out);
      e.code != 0) {
    return not_done(files_[static_cast<int>(e.file)].backup, e.code);
  }
  for (int role = 0; role < kRoles; ++role) {
    BaseFile& f = files_[role];
    bool possible = !f.has_original;  // a repair removes no file
    if (f.file) {
      if (int error = between(*f.file, planned[role].text(), f.original.get(), possible);
          error != 0) {
        return not_done(f.main, error);
      }
    }
    if (!possible) {
      return 0;
    }
  }
  left = true;
  return 0;
}

// A mark that the base's files bear out: the repair that was stopped is
// made again from the originals, planned already.
int Repair::redo() {
  bool sound = false;
  if (!is_sound(sound)) {
    return EXIT_CANNOT_REPAIR;
  }
  if (sound) {
    // The stopped run had written the repaired base; only its mark was left.
    if (int error = platform_.remove(mark_); error != 0) {
      return not_done(mark_, error);
    }
    print(format(texts::kSound, area_.c_str()));
    return EXIT_REPAIRED;
  }
  bool as_kept = true;
  for (const BaseFile& f : files_) {
    Contents now;
    as_kept =
        as_kept &&
        (f.has_original ? f.file && contents_of(*f.file, now) == 0 && now == f.contents : !f.file);
  }
  if (!as_kept) {
    if (int status = keep_as_found(); status != 0) {
      return status;
    }
  }
  mark_written_ = true;
  if (lease_wanted()) {
    platform_.write_stderr(format(texts::kLeaseWanted, area_.c_str()));
    return EXIT_CANNOT_REPAIR;  // the mark stays for the next run
  }
  if (int status = overwrite(); status != 0) {
    return status;
  }
  return prove_and_finish(true);
}

// Who owns each of the base's files (a file it lacks: as its data file):
// the backup of one is given its owner, and is trusted owned so.
int Repair::note_owners() {
  for (BaseFile& f : files_) {
    File* file = f.file ? f.file.get() : files_[kData].file.get();
    FileOwner owner;
    int error = file->owner(owner);
    if (error == ENOTSUP) {
      owner.user = platform_.effective_user();
    } else if (error != 0) {
      report_error(platform_, f.file ? f.main : files_[kData].main, error);
      platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
      return EXIT_CANNOT_REPAIR;
    }
    f.owner = owner.user;
  }
  return 0;
}

std::uint32_t Repair::base_owner(std::ptrdiff_t role) const {
  return files_[role].owner;
}

bool Repair::lease_wanted() {
  bool wanted = false;
  for (BaseFile& f : files_) {
    wanted = wanted || (f.file && f.file->lease_broken());
  }
  return wanted;
}

// A data file that holds something, but neither a Squish header nor a
// single frame, is no message base: nothing in it to keep, and it may be
// anything else.
bool Repair::no_base() {
  if (plan_.old_data_size == 0 || plan_.header_found || plan_.frames_met != 0) {
    return false;
  }
  platform_.write_stderr(format(texts::kNoBase, files_[kData].main.c_str()));
  return true;
}

std::string Repair::cause_text(squish::DropCause cause) const {
  switch (cause) {
    case squish::DropCause::kNotAMessage:
      return texts::kCauseNotMessage;
    case squish::DropCause::kHeaderGone:
      return texts::kCauseHeaderGone;
    case squish::DropCause::kDataEnds:
      return format(texts::kCauseDataEnds, static_cast<unsigned long long>(plan_.old_data_size));
    case squish::DropCause::kReplaced:
      return texts::kCauseReplaced;
    case squish::DropCause::kNoUmsgidLeft:
      return texts::kCauseNoUmsgid;
  }
  return "";
}

void Repair::report_dropped(const squish::DroppedMessage& d) {
  const char* name = files_[kData].main.c_str();
  std::string cause = cause_text(d.cause);
  if (d.count > 1) {
    print(format(d.no_frame ? texts::kLostRun : texts::kDroppedRun, name,
                 static_cast<unsigned long long>(d.count), d.umsgid, d.last_umsgid, cause.c_str()));
  } else if (d.no_frame || d.subject.empty()) {
    print(d.umsgid != 0 ? format(texts::kLost, name, d.offset, d.umsgid, cause.c_str())
                        : format(texts::kLostNoId, name, d.offset, cause.c_str()));
  } else if (d.umsgid != 0) {
    print(format(texts::kDropped, name, d.offset, d.umsgid, d.subject.c_str(), cause.c_str()));
  } else {
    print(format(texts::kDroppedNoId, name, d.offset, d.subject.c_str(), cause.c_str()));
  }
}

void Repair::report(bool redone) {
  const char* name = files_[kData].main.c_str();
  if (plan_.had_index) {
    print(format(texts::kIndexed, files_[kIndex].main.c_str(),
                 static_cast<unsigned long long>(plan_.indexed),
                 static_cast<unsigned long long>(plan_.kept.size())));
  }
  std::uint64_t listed = 0;
  for (const squish::DroppedMessage& d : plan_.dropped) {
    report_dropped(d);
    listed += d.count;
  }
  if (plan_.dropped_count > listed) {
    print(format(texts::kMoreDropped, name,
                 static_cast<unsigned long long>(plan_.dropped_count - listed)));
  }
  for (const squish::KeptMessage& k : plan_.kept) {
    if ((k.flags & squish::kKeptShortened) != 0) {
      print(format(texts::kShortened, name, k.old_offset, k.umsgid, k.length,
                   static_cast<unsigned long long>(plan_.old_data_size)));
    } else if ((k.flags & squish::kKeptCutAtFrame) != 0) {
      print(format(texts::kCutAtFrame, name, k.old_offset, k.umsgid, k.length,
                   static_cast<std::uint32_t>(k.old_offset + squish::kFrameHeaderSize + k.length)));
    }
  }
  for (const std::string& line : kept_lines_) {
    print(line);
  }
  if (redone) {
    print(format(texts::kRedone, area_.c_str()));
  }
  std::uint64_t reclaimed =
      plan_.old_data_size > plan_.new_data_size ? plan_.old_data_size - plan_.new_data_size : 0;
  print(format(settings_.dry_run() ? texts::kWouldSummary : texts::kSummary, area_.c_str(),
               static_cast<unsigned long long>(plan_.kept.size()),
               static_cast<unsigned long long>(plan_.dropped_count),
               static_cast<unsigned long long>(plan_.shortened_count),
               static_cast<unsigned long long>(plan_.renumbered_count),
               static_cast<unsigned long long>(plan_.free_frames),
               static_cast<unsigned long long>(reclaimed)));
  if (settings_.verbosity == Verbosity::kVerbose) {
    print(format(texts::kSizes, name, static_cast<unsigned long long>(plan_.old_data_size),
                 static_cast<unsigned long long>(plan_.new_data_size)));
  }
}

// -n: under a reader's lock, whether the base is sound; if not, the plan
// and its report, and the planned base written in memory and checked as
// the repair's would be. Nothing is written: 0 sound, 2 a repair would
// change it.
int Repair::look() {
  squish::AreaFiles found =
      squish::open_area_waiting(platform_, area_, OpenMode::kRead, settings_.wait_seconds);
  if (const squish::OpenedFile* failed = found.failed()) {
    squish::report_trouble(platform_, area_, *failed);
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
  area_ = found.area;
  files_[kData].main = found.data.name;
  files_[kIndex].main = found.index.name;
  files_[kLastread].main = found.lastread.name;
  for (int role = 0; role < kRoles; ++role) {
    files_[role].file = std::move(role == kData    ? found.data.file
                                  : role == kIndex ? found.index.file
                                                   : found.lastread.file);
  }
  if (!squish::lock_waiting(platform_, *files_[kData].file, LockKind::kShared,
                            settings_.wait_seconds, squish::kLockPollMs)) {
    platform_.write_stderr(format(texts::kBusy, found.data.name.c_str(), settings_.wait_seconds));
    return EXIT_CANNOT_REPAIR;
  }
  bool sound = false;
  if (!is_sound(sound)) {
    return EXIT_CANNOT_REPAIR;
  }
  if (sound) {
    print(format(texts::kSound, area_.c_str()));
    return EXIT_REPAIRED;
  }
  if (!rewind()) {
    return EXIT_CANNOT_REPAIR;
  }
  squish::BaseInput input{files_[kData].file.get(), files_[kIndex].file.get(),
                          files_[kLastread].file.get()};
  if (int status = plan(input); status != 0) {
    return status;
  }
  if (no_base()) {
    return EXIT_CANNOT_REPAIR;
  }
  report(false);
  MemoryFile data;
  MemoryFile index;
  MemoryFile lastread;
  File* old_lastread = files_[kLastread].file.get();
  squish::SalvageOutput out{&data, &index, old_lastread, old_lastread ? &lastread : nullptr};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *files_[kData].file, out);
      e.code != 0) {
    return not_done(files_[static_cast<int>(e.file)].main, e.code);
  }
  (void)data.seek(0);
  (void)index.seek(0);
  (void)lastread.seek(0);
  const std::string names[kRoles] = {files_[kData].main, files_[kIndex].main,
                                     files_[kLastread].main};
  if (!checks_sound({&data, &index, old_lastread ? &lastread : nullptr}, names)) {
    platform_.write_stderr(format(texts::kWouldNotProve, area_.c_str()));
  }
  return EXIT_WOULD_REPAIR;
}

int Repair::run() {
  if (settings_.dry_run()) {
    return look();
  }
  if (int status = take_files(); status != 0) {
    return status;
  }
  std::vector<MarkEntry> entries;
  int error = 0;
  Trust trust = Trust::kOwn;
  switch (read_mark(platform_, mark_, entries, error, trust)) {
    case MarkRead::kNone:
      break;
    case MarkRead::kFailed:
      return not_done(mark_, error);
    case MarkRead::kNotOurs:
      platform_.write_stderr(format(texts::kMarkNotOurs, mark_.c_str()));
      return EXIT_CANNOT_REPAIR;
    case MarkRead::kUntrusted:
      // Another user's file, or no file, where this program's mark goes:
      // never read, and out of the way of the mark this run writes.
      platform_.write_stderr(format(texts::kUntrustedRemoved, mark_.c_str(), why(trust)));
      if (int removed = platform_.remove(mark_); removed != 0) {
        return not_done(mark_, removed);
      }
      break;
    case MarkRead::kIncomplete:
      // Stopped while the mark was written: nothing of the base was touched.
      if (int removed = platform_.remove(mark_); removed != 0) {
        return not_done(mark_, removed);
      }
      break;
    case MarkRead::kMark: {
      if (borne_out(entries)) {
        bool left = false;
        if (int status = left_by_stopped_repair(left); status != 0) {
          return status;
        }
        if (left) {
          return redo();
        }
        // New mail, or a repair since: the mark belongs to an older base,
        // and redoing it would roll this one back.
        platform_.write_stderr(format(texts::kMarkOutOfDate, mark_.c_str()));
      } else {
        platform_.write_stderr(format(texts::kMarkUntrusted, mark_.c_str()));
      }
      for (BaseFile& f : files_) {
        f.contents = {};
        f.has_original = false;
        f.original.reset();
      }
      if (int removed = platform_.remove(mark_); removed != 0) {
        return not_done(mark_, removed);
      }
      break;
    }
  }

  bool sound = false;
  if (!is_sound(sound)) {
    return EXIT_CANNOT_REPAIR;
  }
  if (sound) {
    print(format(texts::kSound, area_.c_str()));
    return EXIT_REPAIRED;
  }
  if (!rewind()) {
    return EXIT_CANNOT_REPAIR;
  }
  squish::BaseInput input{files_[kData].file.get(), files_[kIndex].file.get(),
                          files_[kLastread].file.get()};
  if (int status = plan(input); status != 0) {
    return status;
  }
  if (no_base()) {
    return EXIT_CANNOT_REPAIR;
  }
  if (int status = keep_earlier_backups(); status != 0) {
    return status;
  }
  if (int status = make_backups(); status != 0) {
    return status;
  }
  std::vector<MarkEntry> mark;
  for (int role = 0; role < kRoles; ++role) {
    if (files_[role].file) {
      mark.push_back({kRoleNames[role], files_[role].backup, files_[role].contents});
    }
  }
  if (int written = write_mark(platform_, mark_, mark); written != 0) {
    (void)platform_.remove(mark_);
    return not_done(mark_, written);
  }
  mark_written_ = true;
  if (int synced = platform_.sync_directory(directory_); synced != 0) {
    (void)platform_.remove(mark_);
    mark_written_ = false;
    return not_done(directory_, synced);
  }
  if (int status = open_originals(); status != 0) {
    return status;
  }
  if (lease_wanted()) {
    // Nothing of the base is written yet: it goes to the program that
    // wants it as it was.
    (void)platform_.remove(mark_);
    mark_written_ = false;
    remove_created();
    platform_.write_stderr(format(texts::kLeaseWanted, area_.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
  if (int status = overwrite(); status != 0) {
    return status;
  }
  return prove_and_finish(false);
}

}  // namespace

int sqrepair_main(int argc, const char* const* argv, Platform& platform) {
  Settings settings;
  if (int status = 0;
      answer_request(platform, parse_tool_arguments(argc, argv, kSwitches, settings), texts::kUsage,
                     "sqrepair", status, settings.problem)) {
    return status;
  }
  Repair repair(platform, settings);
  try {
    return repair.run();
  } catch (const std::bad_alloc&) {
    repair.abandon();
    platform.write_stderr(format(common_texts::kOutOfMemory, settings.area.c_str()));
    platform.write_stderr(format(texts::kNothingChanged, settings.area.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
}

}  // namespace areareap::sqrepair
