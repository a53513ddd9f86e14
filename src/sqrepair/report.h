// What a repair says on standard output: the messages it dropped, those it
// kept but had to mend or cut, the backups it moved aside, and its summary.
#ifndef AREAREAP_SQREPAIR_REPORT_H_
#define AREAREAP_SQREPAIR_REPORT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sqrepair/held_base.h"
#include "sqrepair/settings.h"
#include "squish/salvage/salvage.h"

namespace areareap::sqrepair {

class Report {
 public:
  Report(Platform& platform, const Settings& settings) : platform_(platform), settings_(settings) {}

  // Said unless -q.
  void print(const std::string& text) {
    if (settings_.verbosity != Verbosity::kQuiet) {
      platform_.write_stdout(text);
    }
  }
  // What the report needs of the plan is put aside, and the rest of the
  // plan let go: the proof that follows the writing then needs no memory of
  // its own beside it.
  void take_from(squish::SalvagePlan& plan);
  // The whole report, once the plan was taken from. `moved` are the lines
  // said of backups moved or made aside.
  void say(const squish::SalvagePlan& plan, const HeldBase& base,
           const std::vector<std::string>& moved, bool redone);

 private:
  void say_dropped(const squish::SalvagePlan& plan, const std::string& name,
                   const squish::DroppedMessage& d);
  void say_kept(const squish::SalvagePlan& plan, const std::string& name,
                const squish::KeptMessage& k);

  Platform& platform_;
  const Settings& settings_;
  std::size_t kept_count_ = 0;                  // of the plan, once let go
  std::vector<squish::KeptMessage> shortened_;  // the kept messages cut short or mended
};

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_REPORT_H_
