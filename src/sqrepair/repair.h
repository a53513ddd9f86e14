// sqrepair's repair: its flow over the objects it works with, the base it
// holds (held_base.h), the journal of backups and mark (journal.h), the
// salvage's plan and the report (report.h). Private to sqrepair.
#ifndef AREAREAP_SQREPAIR_REPAIR_H_
#define AREAREAP_SQREPAIR_REPAIR_H_

#include <optional>
#include <string>

#include "platform/platform.h"
#include "sqrepair/held_base.h"
#include "sqrepair/journal.h"
#include "sqrepair/report.h"
#include "sqrepair/settings.h"
#include "squish/salvage/salvage.h"

namespace areareap::sqrepair {

// A step that may end the run: empty when the repair goes on, else the
// status the run ends with.
using Ended = std::optional<int>;

// Where the base's files stand against a stopped repair's: as the
// originals, the repaired base or part of the way from the one to the
// other (kOverwriting), part of the way back (kPuttingBack), or none of
// these (something else wrote to them since).
enum class Left { kNowhere, kOverwriting, kPuttingBack };

class Repair {
 public:
  Repair(Platform& platform, const Settings& settings)
      : platform_(platform),
        settings_(settings),
        base_(platform, settings.operand, settings.wait_seconds),
        journal_(platform, base_),
        report_(platform, settings) {}

  int run();
  // After a failure that ended the run from anywhere (out of memory): what
  // this run made goes, unless the base's own files are being overwritten.
  int abandon();

 private:
  // repair.cpp: the repair and the look that changes nothing.
  int look();
  int look_at_plan(File& old_data, File* old_lastread, bool redone);
  Ended plan_as_found();
  std::optional<bool> is_sound();
  Ended plan(const squish::BaseInput& input);
  bool no_base();
  int overwrite();
  bool checks_sound(const squish::BaseInput& input);
  int prove_and_finish(bool redone);
  int not_done(const Failure& failure, bool making_backups = false);
  void say_space_needed();
  void say_stopped_repair();

  // resume.cpp: the mark of an earlier run, and the repair it stopped.
  Ended act_on_mark();
  int unplaced(const std::string& why_not);
  int place_stopped_repair(bool putting_back, Left& left);
  bool base_as_kept();
  int look_at_redo();
  int redo();
  Ended take_in_new_mail();
  int finish_put_back();

  Platform& platform_;
  const Settings& settings_;
  HeldBase base_;
  Journal journal_;
  squish::SalvagePlan plan_;
  Report report_;
};

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_REPAIR_H_
