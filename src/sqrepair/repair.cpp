// The repair's flow: check, plan, journal, overwrite, prove; and the look
// that changes nothing (-n).
#include "sqrepair/repair.h"

#include <new>
#include <vector>

#include "common/base_names.h"
#include "common/memory_file.h"
#include "common/report.h"
#include "common/texts.h"
#include "sqrepair/sqrepair.h"
#include "sqrepair/texts.h"
#include "squish/check/checker.h"

namespace areareap::sqrepair {

int Repair::not_done(const Failure& failure, bool making_backups) {
  report_error(platform_, failure.name, failure.error);
  journal_.remove_created();
  if (making_backups && failure.error == ENOSPC) {
    say_space_needed();
  }
  platform_.write_stderr(format(texts::kNothingChanged, base_.area().c_str()));
  return EXIT_NO_VERDICT;
}

// A backup is a whole copy of a base's file: one with holes (a sparse data
// file) takes its whole length on the disk. Said with what is free once
// this run's own copies are gone.
void Repair::say_space_needed() {
  std::uint64_t needed = 0;
  for (int role = 0; role < kRoles; ++role) {
    std::uint64_t length = 0;
    if (base_[role].file && base_[role].file->size(length) == 0) {
      needed += length;
    }
  }
  std::uint64_t free = 0;
  if (platform_.free_space(base_.directory(), free) == 0) {
    platform_.write_stderr(
        format(texts::kBackupsNeed, base_.area().c_str(), static_cast<unsigned long long>(needed),
               base_.directory().c_str(), static_cast<unsigned long long>(free)));
  }
}

// Whether the base as it is held checks sound; empty when it could not be
// read (said, and the run ends).
std::optional<bool> Repair::is_sound() {
  if (Failure failed = base_.rewind()) {
    not_done(failed);
    return std::nullopt;
  }
  squish::BaseInput input = base_.input();
  input.verdict_only = true;  // a damaged base is repaired whatever its damage
  squish::CheckReport checked = squish::check_base(input, 0);
  if (checked.error == squish::CheckError::kUnreadable) {
    not_done({base_[static_cast<int>(checked.error_file)].main, checked.error_code});
    return std::nullopt;
  }
  return checked.sound();
}

Ended Repair::plan(const squish::BaseInput& input) {
  if (squish::SalvageError e = squish::plan_salvage(input, kMaxListed, plan_); e.code != 0) {
    return not_done({base_[static_cast<int>(e.file)].main, e.code});
  }
  return std::nullopt;
}

// A data file that holds something, but neither a Squish header nor a
// single frame, is no message base: nothing in it to keep, and it may be
// anything else.
bool Repair::no_base() {
  if (plan_.old_data_size == 0 || plan_.header_found || plan_.frames_met != 0) {
    return false;
  }
  platform_.write_stderr(format(texts::kNoBase, base_[kData].main.c_str()));
  return true;
}

// The base as it is found: left alone when sound (said so), else planned,
// and the repair goes on. A plan that cannot be made ends the run, and so
// does a file that is no base.
Ended Repair::plan_as_found() {
  std::optional<bool> sound = is_sound();
  if (!sound) {
    return EXIT_NO_VERDICT;
  }
  if (*sound) {
    report_.print(format(texts::kSound, base_.area().c_str()));
    return EXIT_REPAIRED;
  }
  if (Failure failed = base_.rewind()) {
    return not_done(failed);
  }
  if (Ended ended = plan(base_.input())) {
    return ended;
  }
  if (no_base()) {
    // A verdict on the content, so areareap names the files for review;
    // not with -n, whose run batches nothing.
    return settings_.dry_run() ? EXIT_NO_VERDICT : EXIT_NOT_REPAIRABLE;
  }
  return std::nullopt;
}

// Writes the repaired base over the base's own files, from the backups.
int Repair::overwrite() {
  if (!base_[kIndex].file) {
    if (Failure failed = base_.create(kIndex)) {
      report_error(platform_, failed.name, failed.error);
      return journal_.put_back();
    }
  }
  journal_.begin_overwriting();
  Failure failed = base_.rewind();
  if (!failed) {
    failed = journal_.rewind_originals();
  }
  if (failed) {
    report_error(platform_, failed.name, failed.error);
    return journal_.put_back();
  }
  squish::SalvageOutput out{base_[kData].file.get(), base_[kIndex].file.get(),
                            journal_[kLastread].original.get(), base_[kLastread].file.get()};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *journal_[kData].original, out);
      e.code != 0) {
    report_error(platform_, base_[static_cast<int>(e.file)].main, e.code);
    return journal_.put_back();
  }
  std::uint64_t whole =
      plan_.old_lastread_size - plan_.old_lastread_size % squish::kLastreadSlotSize;
  const std::uint64_t lengths[kRoles] = {
      plan_.new_data_size, std::uint64_t{plan_.chain.size()} * squish::kIndexRecordSize, whole};
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = base_[role];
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
      return journal_.put_back();
    }
  }
  return 0;
}

// A base as checked by sqcheck's rules: true when sound, else its findings
// (or why it could not be read) are said on standard error, under the names
// of the base's files (what is checked may be the planned base in memory).
bool Repair::checks_sound(const squish::BaseInput& input) {
  const std::string& data = base_[kData].main;
  squish::CheckReport checked = squish::check_base(input, kMaxListed);
  if (checked.sound()) {
    return true;
  }
  if (checked.error == squish::CheckError::kUnreadable) {
    report_error(platform_, base_[static_cast<int>(checked.error_file)].main, checked.error_code);
  } else if (checked.error == squish::CheckError::kNotSquish) {
    platform_.write_stderr(format(common::texts::kNotSquish, data.c_str()));
  }
  for (const squish::Finding& finding : checked.findings) {
    if (squish::severity_of(finding.rule) == squish::Severity::kDamage) {
      platform_.write_stderr(
          squish::describe(finding, data, base_[kIndex].main, base_[kLastread].main) + "\n");
    }
  }
  return false;
}

// What was written is proven before the mark goes and anything says the
// base is sound: checked as sqcheck checks it. A base that does not check
// gets its originals back; the backups stay for a report.
int Repair::prove_and_finish(bool redone) {
  report_.take_from(plan_);
  if (base_.lease_wanted()) {
    platform_.write_stderr(format(texts::kLeaseBrokenDuring, base_.area().c_str()));
  }
  Failure failed = base_.rewind();
  bool rewound = !failed;
  if (failed) {
    report_error(platform_, failed.name, failed.error);
  }
  // What was written is read back through the files it was written through,
  // an index this run created included.
  if (rewound && checks_sound(base_.input())) {
    journal_.close();
    report_.say(plan_, base_, journal_.kept_lines(), redone);
    return EXIT_REPAIRED;
  }
  platform_.write_stderr(format(texts::kNotProven, base_.area().c_str()));
  journal_.keep_backups();
  return journal_.put_back();
}

// -n: under a reader's lock, whether the base is sound; if not, the plan
// and its report, and the planned base written in memory and checked as
// the repair's would be. Nothing is written: 0 sound, 2 a repair would
// change it.
int Repair::look() {
  if (int status = base_.take_to_read(); status != 0) {
    return status;
  }
  // A stopped repair's mark is judged as the repair would judge it, and
  // what finishing it would do is told.
  journal_.name_files();
  if (Ended ended = act_on_mark()) {
    return *ended;
  }
  if (Ended ended = plan_as_found()) {
    return *ended;
  }
  return look_at_plan(*base_[kData].file, base_[kLastread].file.get(), false);
}

// The plan's report, and the planned base written in memory from
// `old_data` (and `old_lastread`) and checked as the repair's would be.
// Returns 2: a repair would change the base.
int Repair::look_at_plan(File& old_data, File* old_lastread, bool redone) {
  MemoryFile data;
  MemoryFile index;
  MemoryFile lastread;
  squish::SalvageOutput out{&data, &index, old_lastread, old_lastread ? &lastread : nullptr};
  if (squish::SalvageError e = squish::write_salvaged(plan_, old_data, out); e.code != 0) {
    return not_done({base_[static_cast<int>(e.file)].main, e.code});
  }
  report_.take_from(plan_);
  report_.say(plan_, base_, journal_.kept_lines(), redone);
  (void)data.seek(0);
  (void)index.seek(0);
  (void)lastread.seek(0);
  if (!checks_sound({&data, &index, old_lastread ? &lastread : nullptr})) {
    platform_.write_stderr(format(texts::kWouldNotProve, base_.area().c_str()));
  }
  return EXIT_NO_VERDICT;
}

// A base that cannot be taken to be repaired (a read-only file system, say)
// beside the mark of a stopped repair: the message names that repair.
void Repair::say_stopped_repair() {
  std::vector<std::string> marks;
  platform_.find_names(base_.area() + kDataExtension + kMarkSuffix, marks);
  if (!marks.empty()) {
    platform_.write_stderr(format(texts::kStoppedRepairThere, marks.front().c_str()));
  }
}

int Repair::run() {
  if (settings_.dry_run()) {
    return look();
  }
  if (int status = base_.take(); status != 0) {
    say_stopped_repair();
    return status;
  }
  journal_.name_files();
  if (Ended ended = act_on_mark()) {
    return *ended;
  }
  if (Ended ended = plan_as_found()) {
    return *ended;
  }
  if (Failure failed = journal_.keep_earlier_backups()) {
    return not_done(failed);
  }
  if (Failure failed = journal_.make_backups()) {
    return not_done(failed, true);
  }
  if (Failure failed = journal_.mark()) {
    return not_done(failed);
  }
  if (base_.lease_wanted()) {
    // Nothing of the base is written yet: it goes to the program that
    // wants it as it was.
    journal_.take_back_mark();
    platform_.write_stderr(format(texts::kLeaseWanted, base_.area().c_str()));
    return EXIT_NO_VERDICT;
  }
  if (int status = overwrite(); status != 0) {
    return status;
  }
  return prove_and_finish(false);
}

// After running out of memory: the plan is let go, and a base whose own
// files were being written gets its originals back from the backups.
int Repair::abandon() {
  plan_ = squish::SalvagePlan();
  if (journal_.phase() == Phase::kOverwriting) {
    return journal_.put_back();
  }
  if (journal_.phase() == Phase::kDone) {
    return EXIT_REPAIRED;  // repaired and proven; only its report was cut short
  }
  journal_.remove_created();
  platform_.write_stderr(format(texts::kNothingChanged, base_.area().c_str()));
  return EXIT_NO_VERDICT;
}

int sqrepair_main(int argc, const char* const* argv, Platform& platform) {
  Settings settings;
  if (int status = 0; answer_request(platform, parse_tool_arguments(argc, argv, kSyntax, settings),
                                     texts::kUsage, "sqrepair", status, settings.problem)) {
    return status;
  }
  Repair repair(platform, settings);
  try {
    return repair.run();
  } catch (const std::bad_alloc&) {
    platform.write_stderr(format(common::texts::kOutOfMemory, settings.operand.c_str()));
  }
  try {
    return repair.abandon();
  } catch (const std::bad_alloc&) {
    // Not even the originals could be copied back: the mark and the
    // backups stay for the next run.
    platform.write_stderr(format(texts::kStoppedHalfWay, settings.operand.c_str()));
    return EXIT_NO_VERDICT;
  }
}

}  // namespace areareap::sqrepair
