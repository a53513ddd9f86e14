// The mark of an earlier run, and the repair it stopped: finished where the
// base's files are a state it could have left, else left for the sysop.
#include <cerrno>
#include <string>
#include <unordered_set>

#include "common/memory_file.h"
#include "common/report.h"
#include "sqrepair/repair.h"
#include "sqrepair/sqrepair.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {

// A mark this run cannot place never lets a half-written base pass for one
// to salvage: unless the base checks sound, nothing is changed (2), and
// what was found and what to do is said. Empty when the repair goes on with
// the base as it is.
Ended Repair::act_on_mark() {
  const bool dry = settings_.dry_run();  // -n: what the repair would do, doing nothing
  Mark mark;
  int error = 0;
  Trust trust = Trust::kOwn;
  std::uint32_t owner = 0;
  const std::string& name = journal_.mark_name();
  switch (journal_.find_mark(mark, error, trust, owner)) {
    case MarkRead::kNone:
      return std::nullopt;
    case MarkRead::kFailed:
      if (error == EACCES || error == EPERM) {
        // Still the mark of a stopped repair: the base may be half-written
        // and the originals in the backups.
        platform_.write_stderr(
            format(texts::kMarkUnreadable, name.c_str(), platform_.error_text(error).c_str()));
        return EXIT_NO_VERDICT;
      }
      return not_done({name, error});
    case MarkRead::kNotOurs:
      platform_.write_stderr(format(texts::kMarkNotOurs, name.c_str()));
      return EXIT_NO_VERDICT;
    case MarkRead::kUntrusted:
      if (trust == Trust::kOtherUser) {
        return unplaced(format(texts::kWhyOtherUsersMark, platform_.user_name(owner).c_str(),
                               platform_.user_name(owner).c_str()));
      }
      return unplaced(format(texts::kWhyMarkNotOurs, why(trust)));
    case MarkRead::kEarlier:
      return unplaced(texts::kWhyEarlierMark);
    case MarkRead::kIncomplete:
      // Stopped while the mark was written: nothing of the base was touched.
      if (int removed = dry ? 0 : journal_.remove_mark(); removed != 0) {
        return not_done({name, removed});
      }
      return std::nullopt;
    case MarkRead::kMark:
      break;
  }
  if (mark.state == MarkState::kProven) {
    // A finished repair's mark: the base is taken as it is now.
    platform_.write_stderr(
        format(dry ? texts::kMarkOfFinishedWould : texts::kMarkOfFinished, name.c_str()));
    if (int removed = dry ? 0 : journal_.remove_mark(); removed != 0) {
      return not_done({name, removed});
    }
    return std::nullopt;
  }
  if (const char* not_borne_out = journal_.borne_out(mark); not_borne_out != nullptr) {
    return unplaced(not_borne_out);
  }
  Left left = Left::kNowhere;
  if (int status = place_stopped_repair(mark.state == MarkState::kPuttingBack, left); status != 0) {
    return status;
  }
  switch (left) {
    case Left::kOverwriting:
      return dry ? look_at_redo() : redo();
    case Left::kPuttingBack:
      if (dry) {
        platform_.write_stderr(format(texts::kPutBackWould, base_.area().c_str()));
        return EXIT_NO_VERDICT;
      }
      return finish_put_back();
    case Left::kNowhere:
      break;
  }
  // Written to since the repair stopped while it wrote the base: new mail,
  // perhaps. (One stopped putting the originals back had no repair to make.)
  if (mark.state == MarkState::kOverwriting) {
    if (Ended ended = take_in_new_mail()) {
      return *ended;
    }
  }
  return unplaced(texts::kWhyWrittenSince);
}

namespace {

// A message's bytes as they identify it: all of them but its UMSGID (and
// the attribute bit that says one is there), which a salvage may give anew.
std::string message_key(std::string bytes) {
  if (bytes.size() >= squish::kMessageHeaderSize) {
    auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
    squish::put_u32(p + squish::message_at::kUmsgid, 0);
    squish::put_u32(p + squish::message_at::kAttr,
                    squish::get_u32(p + squish::message_at::kAttr) & ~squish::kAttrUmsgidValid);
  }
  return bytes;
}

}  // namespace

// The base was written to since its repair stopped. Every whole message of
// it that the repair made again from the backups would not hold is mail
// written since: that repair's base with that mail after it becomes one set
// of originals, journaled under a mark of its own, and the repair is made
// from them. (The stopped repair's own originals stay where they are.) A message that is neither
// the repair's, the originals' nor plainly new (whole, past what the stopped repair wrote) may be a
// part the stopped repair half wrote: then nothing changes. Empty when this is not the case at all.
Ended Repair::take_in_new_mail() {
  MemoryFile planned;
  MemoryFile planned_index;
  MemoryFile planned_lastread;
  File* old_lastread = journal_[kLastread].original.get();
  squish::SalvageOutput out{&planned, &planned_index, old_lastread,
                            old_lastread ? &planned_lastread : nullptr};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *journal_[kData].original, out);
      e.code != 0) {
    return not_done({journal_[static_cast<int>(e.file)].name, e.code});
  }
  std::unordered_set<std::string> held;
  std::unordered_set<std::uint64_t> planned_frames;
  for (const squish::KeptMessage& k : plan_.kept) {
    held.insert(
        message_key(planned.text().substr(k.new_offset + squish::kFrameHeaderSize, k.length)));
    planned_frames.insert(k.new_offset);
  }
  if (Failure failed = base_.rewind()) {
    return not_done(failed);
  }
  squish::SalvagePlan now;
  if (squish::SalvageError e = squish::plan_salvage(base_.input(), 0, now); e.code != 0) {
    return not_done({base_[static_cast<int>(e.file)].main, e.code});
  }
  constexpr std::uint16_t kNotWhole = squish::kKeptShortened | squish::kKeptCutAtFrame |
                                      squish::kKeptHeaderRebuilt | squish::kKeptWasUpdate |
                                      squish::kKeptLengthRaised | squish::kKeptSignatureMended |
                                      squish::kKeptTypeMended;
  std::string added;  // the new mail's frames, end to end
  unsigned long long new_messages = 0;
  for (const squish::KeptMessage& k : now.kept) {
    std::uint64_t at = squish::old_at(k);
    std::string frame;
    std::string original;
    std::uint64_t size = squish::kFrameHeaderSize + std::uint64_t{k.length};
    if (int error = bytes_at(*base_[kData].file, at, size, frame); error != 0) {
      return not_done({base_[kData].main, error});
    }
    if (int error = bytes_at(*journal_[kData].original, at, size, original); error != 0) {
      return not_done({journal_[kData].name, error});
    }
    if (held.count(message_key(frame.substr(squish::kFrameHeaderSize))) != 0 || frame == original ||
        (at < plan_.new_data_size && planned_frames.count(at) != 0)) {
      continue;  // the repair's, an original left as it was, or part of one the repair wrote
    }
    if (at < plan_.new_data_size || (k.flags & kNotWhole) != 0) {
      return std::nullopt;  // cannot tell: the mark is not acted on
    }
    // Its frame as a writer leaves it, on no chain: the salvage links it.
    squish::FrameHeader header =
        squish::decode_frame_header(reinterpret_cast<const std::uint8_t*>(frame.data()));
    header.next_frame = header.prev_frame = 0;
    header.frame_length = header.msg_length = k.length;
    header.frame_type = squish::kFrameNormal;
    squish::encode_frame_header(header, reinterpret_cast<std::uint8_t*>(frame.data()));
    added += frame;
    ++new_messages;
  }
  const bool dry = settings_.dry_run();
  if (new_messages == 0) {
    // All of it is the repair's: nothing written since is lost.
    return dry ? look_at_redo() : redo();
  }
  if (!base_as_kept()) {
    if (dry) {
      journal_.say_kept_as_found();
    } else if (Failure failed = journal_.keep_as_found()) {
      return not_done(failed);
    }
  }
  // The repair made again, which ends where its last frame does, with the
  // new mail after it: what the repair of the base keeps, in a base of its
  // own, and the new messages beyond its end for the salvage to take in.
  MemoryFile joined_data(planned.text() + added);
  (void)planned_index.seek(0);
  (void)planned_lastread.seek(0);
  File* sources[kRoles] = {&joined_data, &planned_index,
                           old_lastread ? &planned_lastread : nullptr};
  if (dry) {
    if (Ended ended = plan({sources[kData], sources[kIndex], sources[kLastread]})) {
      return *ended;
    }
    report_.print(format(texts::kNewMailWould, base_.area().c_str(), new_messages));
    (void)planned_lastread.seek(0);
    return look_at_plan(joined_data, sources[kLastread], true);
  }
  if (Failure failed = journal_.take_new_originals(sources)) {
    return not_done(failed);
  }
  if (Failure failed = journal_.rewind_originals()) {
    return not_done(failed);
  }
  if (Ended ended = plan(journal_.originals())) {
    return *ended;
  }
  report_.print(format(texts::kNewMailKept, base_.area().c_str(), new_messages));
  journal_.take_over(Phase::kMarked);
  if (base_.lease_wanted()) {
    platform_.write_stderr(format(texts::kLeaseWanted, base_.area().c_str()));
    return EXIT_NO_VERDICT;  // the new mark stays for the next run
  }
  if (int status = overwrite(); status != 0) {
    return status;
  }
  return prove_and_finish(true);
}

// A mark this run does not act on. A base that checks sound loses it (said)
// and is left alone; any other is left exactly as it is, and the sysop is
// told which mark, which backups hold what, and what finishes it.
int Repair::unplaced(const std::string& why_not) {
  const std::string& name = journal_.mark_name();
  std::optional<bool> sound = is_sound();
  if (!sound) {
    return EXIT_NO_VERDICT;
  }
  if (*sound) {
    const bool dry = settings_.dry_run();
    platform_.write_stderr(format(dry ? texts::kMarkWouldBeRemovedSound : texts::kMarkRemovedSound,
                                  name.c_str(), why_not.c_str()));
    if (int removed = dry ? 0 : journal_.remove_mark(); removed != 0) {
      return not_done({name, removed});
    }
    report_.print(format(texts::kSound, base_.area().c_str()));
    return EXIT_REPAIRED;
  }
  std::string backups;
  for (int role = 0; role < kRoles; ++role) {
    backups += (backups.empty() ? "" : ", ") + journal_[role].name;
  }
  platform_.write_stderr(format(texts::kMarkUnplaced, name.c_str(), why_not.c_str()));
  // Written to since: either way of the advice would lose the new mail
  // alone; with a copy of the files as they are first, nothing is lost.
  if (why_not == texts::kWhyWrittenSince) {
    platform_.write_stderr(format(texts::kMarkKeepNewMail, base_.area().c_str()));
  }
  platform_.write_stderr(format(texts::kMarkWhatToDo, base_.area().c_str(), backups.c_str(),
                                name.c_str(), name.c_str()));
  return EXIT_NO_VERDICT;
}

// Where the base's files stand against the stopped repair: each its new
// content up to some place and the original's bytes after it, or its new
// content whole (overwriting); each the original's bytes up to some place
// and the new content's after it (putting back). The new content follows
// from the originals: the repair is planned again from them, and written
// in memory. A mark that says the originals were going back is taken at
// its word: only the way back is looked for.
int Repair::place_stopped_repair(bool putting_back, Left& left) {
  left = Left::kNowhere;
  if (Failure failed = journal_.rewind_originals()) {
    return not_done(failed);
  }
  if (Ended ended = plan(journal_.originals())) {
    return *ended;
  }
  MemoryFile planned[kRoles];
  File* old_lastread = journal_[kLastread].original.get();
  squish::SalvageOutput out{&planned[kData], &planned[kIndex], old_lastread,
                            old_lastread ? &planned[kLastread] : nullptr};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *journal_[kData].original, out);
      e.code != 0) {
    return not_done({journal_[static_cast<int>(e.file)].name, e.code});
  }
  bool forward = !putting_back;
  for (int role = 0; role < kRoles && forward; ++role) {
    const HeldFile& f = base_[role];
    bool possible = !journal_[role].holds_original;  // a repair removes no file
    if (f.file) {
      if (int error =
              between(*f.file, planned[role].text(), journal_[role].original.get(), possible);
          error != 0) {
        return not_done({f.main, error});
      }
    }
    forward = possible;
  }
  if (forward) {
    left = Left::kOverwriting;
    return 0;
  }
  // The way back: the original's bytes in front, the new content behind;
  // a file the repair made is there with new content, or gone.
  bool back = true;
  for (int role = 0; role < kRoles && back; ++role) {
    const HeldFile& f = base_[role];
    const Backup& b = journal_[role];
    bool possible = !f.file;
    if (f.file && b.holds_original) {
      std::string original;
      if (int error = text_of(*b.original, original); error != 0) {
        return not_done({b.name, error});
      }
      (void)planned[role].seek(0);
      if (int error = between(*f.file, original, &planned[role], possible); error != 0) {
        return not_done({f.main, error});
      }
    } else if (f.file) {
      if (int error = between(*f.file, planned[role].text(), nullptr, possible); error != 0) {
        return not_done({f.main, error});
      }
    }
    back = possible;
  }
  if (back) {
    left = Left::kPuttingBack;
  }
  return 0;
}

// Whether the base's files hold the originals the stopped repair kept, and
// no more: else they are kept as they are found before the repair is made
// again.
bool Repair::base_as_kept() {
  bool as_kept = true;
  for (int role = 0; role < kRoles; ++role) {
    const HeldFile& f = base_[role];
    const Backup& b = journal_[role];
    Contents now;
    as_kept =
        as_kept && (b.holds_original ? f.file && contents_of(*f.file, now) == 0 && now == b.contents
                                     : !f.file);
  }
  return as_kept;
}

// -n: what the repair that finishes the stopped one would do.
int Repair::look_at_redo() {
  if (!base_as_kept()) {
    journal_.say_kept_as_found();
  }
  return look_at_plan(*journal_[kData].original, journal_[kLastread].original.get(), true);
}

// A mark that the base's files bear out: the repair that was stopped is
// made again from the originals, planned already, and proven and reported
// as the uninterrupted repair is, even where the stopped one had written
// all of it (its index may not have been cut yet).
int Repair::redo() {
  if (!base_as_kept()) {
    if (Failure failed = journal_.keep_as_found()) {
      return not_done(failed);
    }
  }
  journal_.take_over(Phase::kMarked);  // by the stopped run
  if (base_.lease_wanted()) {
    platform_.write_stderr(format(texts::kLeaseWanted, base_.area().c_str()));
    return EXIT_NO_VERDICT;  // the mark stays for the next run
  }
  if (int status = overwrite(); status != 0) {
    return status;
  }
  return prove_and_finish(true);
}

// The stopped run's repair did not check, and it was putting the originals
// back: they are put back whole, as that run would have ended.
int Repair::finish_put_back() {
  report_.take_from(plan_);
  journal_.take_over(Phase::kOverwriting);  // by the stopped run
  for (int role = 0; role < kRoles; ++role) {
    if (base_[role].file && !journal_[role].holds_original) {
      base_[role].created = true;  // the stopped repair made it
    }
  }
  journal_.keep_backups();
  platform_.write_stderr(format(texts::kPutBackFinished, base_.area().c_str()));
  return journal_.put_back();
}

}  // namespace areareap::sqrepair
