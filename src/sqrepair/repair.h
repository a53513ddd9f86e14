// sqrepair's repair, taken apart by concern: holding the base (its files
// open, leases, lock and identity; holding.cpp), the journal (backups, mark,
// trust and redo; journal.cpp), the repair's flow (repair.cpp) and its
// report (report.cpp). Private to sqrepair.
#ifndef AREAREAP_SQREPAIR_REPAIR_H_
#define AREAREAP_SQREPAIR_REPAIR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/area_files.h"
#include "common/tool_arguments.h"
#include "platform/platform.h"
#include "sqrepair/repair_files.h"
#include "sqrepair/sqrepair.h"
#include "squish/checker.h"
#include "squish/salvage.h"

namespace areareap::sqrepair {

// -n: say what a repair would do, and change nothing.
constexpr char kSwitches[] = "n";

struct Settings : ToolArguments {
  bool dry_run() const { return switches_seen.find('n') != std::string::npos; }
};

// Why a file of this program's name is not taken for its own.
const char* why(Trust trust);

// The mark's name beside the data file.
constexpr char kMarkSuffix[] = ".repair";
// How often the files are opened again when another program replaced one
// of them while this one waited for the lock.
constexpr unsigned kMostAttempts = 5;

// The base's files, indexed as the format library numbers them.
constexpr int kData = static_cast<int>(squish::BaseFile::kData);
constexpr int kIndex = static_cast<int>(squish::BaseFile::kIndex);
constexpr int kLastread = static_cast<int>(squish::BaseFile::kLastread);
constexpr const char* kRoleNames[kRoles] = {"data", "index", "lastread"};

// Where the base's files stand against a stopped repair's: as the
// originals, the repaired base or part of the way from the one to the
// other (kOverwriting), part of the way back (kPuttingBack), or none of
// these (something else wrote to them since).
enum class Left { kNowhere, kOverwriting, kPuttingBack };

// How far a repair has gone; what is undone when it stops depends on it.
enum class Phase {
  kUntouched,    // nothing made yet
  kBackupsMade,  // complete copies of the originals are on the disk
  kMarked,       // the mark says the backups hold the originals
  kOverwriting,  // the base's own files are being written
  kDone,         // the base is repaired and its mark gone
};

// One of the base's files: held open, alone where the platform allows, from
// the start of the repair to its end, and overwritten in place, so that its
// links, owner, group and mode stay as they were.
struct HeldFile {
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
  int abandon();

 private:
  int look();
  int take_files();
  int open_files();
  bool may_follow(const OpenedFile& f);
  bool wait_until_alone();
  int not_done(const std::string& name, int error);
  bool rewind();
  bool is_sound(bool& sound);
  int plan(const squish::BaseInput& input);
  int plan_as_found(bool& planned);
  int keep_earlier_backups();
  int make_backups();
  int keep_as_found();
  int open_originals();
  int overwrite();
  int restore();
  bool checks_sound(const squish::BaseInput& input, const std::string (&names)[kRoles]);
  int prove_and_finish(bool redone);
  int finish(bool redone);
  int act_on_mark(bool& go_on);
  int unplaced(const std::string& why, bool& go_on);
  const char* borne_out(const Mark& mark);
  int place_stopped_repair(bool putting_back, Left& left);
  int redo();
  int finish_put_back();
  void note_state(MarkState state);
  bool lease_wanted();
  bool no_base();
  int note_owners();
  std::uint32_t base_owner(std::ptrdiff_t role) const;
  void remove_created();
  void release_plan();
  void report(bool redone);
  void report_dropped(const squish::DroppedMessage& d);
  void report_kept(const squish::KeptMessage& k);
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
  HeldFile files_[kRoles];
  std::unique_ptr<File> mark_file_;  // the mark this run wrote, held for its state lines
  squish::SalvagePlan plan_;
  std::size_t kept_count_ = 0;                  // of the plan, once released
  std::vector<squish::KeptMessage> shortened_;  // the kept messages cut short or mended
  std::vector<std::string> kept_lines_;
  Phase phase_ = Phase::kUntouched;
  bool keep_backups_ = false;  // for a report on a repair that did not check
  bool lease_refused_ = false;
};

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_REPAIR_H_
