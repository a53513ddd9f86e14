// Every text sqrepair prints.
#ifndef AREAREAP_SQREPAIR_TEXTS_H_
#define AREAREAP_SQREPAIR_TEXTS_H_

namespace areareap::sqrepair::texts {

inline constexpr char kUsage[] =
    "usage: sqrepair [-n] [-q|-v] [-w SECONDS] AREA\n"
    "  AREA        path and base name of the area, without extension\n"
    "  -n          say what a repair would keep and drop; change nothing\n"
    "  -q          print nothing; the exit status tells\n"
    "  -v          print the sizes of the old and the new data file too\n"
    "  -w SECONDS  wait this long for a base another program has locked (30)\n"
    "  -h, --help  print this text\n"
    "  -V, --version  print the name and version\n"
    "exit status: 0 the base is sound now, 1 no message base in the data file (left as\n"
    "  it is), 2 could not repair (nothing changed);\n"
    "  with -n: 0 the base is sound, 2 a repair would change it\n";

// Standard error: data file name, seconds.
inline constexpr char kBusy[] = "%s: locked by another program for %u seconds; not repaired\n";
// Standard error: data file name, error text.
inline constexpr char kNoLock[] =
    "%s: no lock can be taken on it there (%s), so no writer would be kept out while "
    "sqrepair wrote it\n";
// Standard error: file name, seconds.
inline constexpr char kInUse[] = "%s: in use by another program for %u seconds; not repaired\n";
// Standard error: file name, error text.
inline constexpr char kNoLease[] =
    "%s: cannot tell whether another program has it open (%s); repaired under the lock "
    "alone, so stop the tosser while sqrepair runs\n";
// Standard error: data file name.
inline constexpr char kReplaced[] =
    "%s: replaced by another program again and again while sqrepair waited; not repaired\n";
// Standard error, after the error report: area.
inline constexpr char kNothingChanged[] = "%s: not repaired; its files are as they were\n";
// Standard error: mark name.
inline constexpr char kMarkNotOurs[] = "%s: there, but no mark of sqrepair's; not repaired\n";
inline constexpr char kMarkOfFinished[] =
    "%s: the mark of a repair that was finished; removed, and the base taken as it is\n";
inline constexpr char kMarkOfFinishedWould[] =
    "%s: the mark of a repair that was finished; sqrepair would remove it and take the base as "
    "it is\n";
// Standard error: mark name, why this run cannot place what the stopped
// repair left.
// Standard error: file name.
inline constexpr char kNoLongerOurs[] =
    "%s: no longer the file this run made or read there (another program put another in its "
    "place); left where it is\n";
inline constexpr char kStoppedRepairThere[] =
    "%s: a repair of this base was stopped and is not finished: the originals may be in its "
    "backups; run sqrepair where the base can be written to finish it (sqrepair -n tells what "
    "it would do)\n";
inline constexpr char kMarkUnreadable[] =
    "%s: a repair of this base was stopped, and its mark cannot be read (%s); nothing "
    "changed: run sqrepair as the user who ran that repair (or as root) to finish it\n";
inline constexpr char kMarkUnplaced[] =
    "%s: a repair of this base was stopped, and this run cannot tell how far it got (%s); "
    "nothing changed\n";
inline constexpr char kMarkRemovedSound[] =
    "%s: the mark of a stopped repair (%s), but the base checks sound; the mark is removed\n";
inline constexpr char kMarkWouldBeRemovedSound[] =
    "%s: the mark of a stopped repair (%s), but the base checks sound; sqrepair would remove "
    "the mark\n";
// Standard error: area, the backups' names, mark name.
inline constexpr char kMarkWhatToDo[] =
    "%s: the originals the stopped repair kept are in %s; copy them back over the base's files "
    "(with the tosser stopped) and remove %s, or remove %s alone to have the base repaired as "
    "it is now\n";
// Standard error: area.
inline constexpr char kMarkKeepNewMail[] =
    "%s: it holds mail written since the repair stopped that this run cannot tell apart from "
    "what the repair half wrote: first copy its files as they are to another area's name (they "
    "hold that mail), so that whichever way below you take, you can repair that copy with "
    "sqrepair and move the new mail over with your mail reader\n";
// Why a mark is not acted on.
inline constexpr char kWhyMarkNotOurs[] = "the mark is %s, so not sqrepair's own";  // why
// The mark's owner, twice.
inline constexpr char kWhyOtherUsersMark[] =
    "the mark is owned by %s, whom this run does not trust: if %s ran that repair, run sqrepair "
    "as that user to finish it";
inline constexpr char kWhyEarlierMark[] =
    "a mark of an earlier sqrepair, which this one does not read";
inline constexpr char kWhyBackups[] = "its backups do not hold what it says";
inline constexpr char kWhyOtherFiles[] = "the base's files are not the ones it was written for";
inline constexpr char kWhyWrittenSince[] =
    "the base's files are neither the originals, the repaired base, nor part of the way between: "
    "written to since, new mail perhaps";
// Standard error: area.
inline constexpr char kPutBackFinished[] =
    "%s: a repair that did not check sound was stopped while it put the originals back; they are "
    "put back now, and the backups are kept for a report\n";
inline constexpr char kPutBackWould[] =
    "%s: a repair that did not check sound was stopped while it put the originals back; "
    "sqrepair would put them back whole and keep the backups for a report\n";
// Standard error: file name, why it is not trusted.
inline constexpr char kUntrusted[] = "%s: %s; not sqrepair's own, so ignored and not read\n";
inline constexpr char kWhyLink[] = "a symbolic link";
inline constexpr char kWhyNotPlain[] = "not a plain file";
inline constexpr char kWhyOtherUser[] = "owned by another user";
// Standard error: file name, the link's owner.
inline constexpr char kForeignLink[] = "%s is a symbolic link owned by %s; not followed\n";
// Standard error: data file name.
inline constexpr char kNoBase[] =
    "no Squish message base in %s: neither a Squish header nor a frame, nothing to keep; not "
    "repairable, left as it is\n";
// Standard error: area.
inline constexpr char kLeaseWanted[] = "%s: another program wants the base; not repaired\n";
inline constexpr char kLeaseBrokenDuring[] =
    "%s: another program asked for the base while sqrepair wrote it, and may have read it "
    "half-written\n";
// Standard error, after the findings: area.
inline constexpr char kNotProven[] =
    "%s: the repaired base does not check sound; the originals are put back, and the backups "
    "are kept for a report\n";
inline constexpr char kWouldNotProve[] =
    "%s: the base a repair would write does not check sound; a repair would not be made\n";
// Standard error: area.
inline constexpr char kStoppedHalfWay[] =
    "%s: the repair stopped half-way; the originals are in the backups, and the next run of "
    "sqrepair makes the repair again from them\n";

// Standard output: area, then kept, dropped, shortened, renumbered, free
// frames, bytes reclaimed.
inline constexpr char kSummary[] =
    "%s: %llu messages kept, %llu dropped, %llu shortened, %llu renumbered; "
    "%llu free frames and %llu bytes reclaimed\n";
inline constexpr char kWouldSummary[] =
    "%s: a repair would keep %llu messages, drop %llu, shorten %llu, renumber %llu, "
    "and reclaim %llu free frames and %llu bytes; nothing changed\n";
// Standard output: data file name, offset, UMSGID, subject, cause.
inline constexpr char kDropped[] =
    "%s: dropped the message at 0x%08llx, UMSGID %u, subject \"%s\": %s\n";
// Standard output: data file name, offset, subject, cause.
inline constexpr char kDroppedNoId[] =
    "%s: dropped the message at 0x%08llx, UMSGID unknown, subject \"%s\": %s\n";
// Standard output: data file name, offset, UMSGID, cause.
inline constexpr char kLost[] = "%s: lost the message at 0x%08llx, UMSGID %u: %s\n";
// Standard output: data file name, offset, cause.
inline constexpr char kLostNoId[] = "%s: lost the message at 0x%08llx, UMSGID unknown: %s\n";
// Standard output: data file name, count, first UMSGID, last UMSGID, cause.
inline constexpr char kLostRun[] = "%s: lost %llu messages, UMSGID %u to %u: %s\n";
inline constexpr char kDroppedRun[] = "%s: dropped %llu messages, UMSGID %u to %u: %s\n";
// Why a message was dropped or lost.
inline constexpr char kCauseNotMessage[] = "its frame does not read as a message";
inline constexpr char kCauseHeaderGone[] = "its frame header is gone";
// Data file size.
inline constexpr char kCauseDataEnds[] = "the data file ends at %llu bytes";
inline constexpr char kCauseReplaced[] = "the old text of a replace whose new text is kept";
inline constexpr char kCauseNoUmsgid[] = "no UMSGID is left to give it";
inline constexpr char kCauseNoRoom[] =
    "it lay past 4 GiB, and the new data file has no room left for it below 4 GiB";
// Standard output: data file name, number not listed.
inline constexpr char kMoreDropped[] = "%s: ... and %llu more dropped\n";
// Standard output: data file name, offset, UMSGID, bytes kept, then the
// data file's size or the offset of the frame that begins there.
inline constexpr char kShortened[] =
    "%s: kept the message at 0x%08llx, UMSGID %u, cut short to %u bytes (%llu lost): the data "
    "file ends at %llu bytes\n";
inline constexpr char kCutAtFrame[] =
    "%s: kept the message at 0x%08llx, UMSGID %u, cut short to %u bytes (%llu lost): the frame "
    "at 0x%08llx begins there\n";
// Standard output: data file name, offset, UMSGID; for a raised frame
// length, the message's length.
inline constexpr char kTypeMended[] =
    "%s: kept the message at 0x%08llx, UMSGID %u: its frame type was damaged; written back as "
    "0\n";
inline constexpr char kLengthRaised[] =
    "%s: kept the message at 0x%08llx, UMSGID %u: its frame length was below its %u bytes; "
    "raised to fit\n";
inline constexpr char kHeaderRebuilt[] =
    "%s: kept the message at 0x%08llx, UMSGID %u: frame header rebuilt; its kludge lines are "
    "kept in the text\n";
inline constexpr char kHeaderRebuiltNul[] =
    "%s: kept the message at 0x%08llx, UMSGID %u: frame header rebuilt; the NUL after its "
    "message header is kept as its control information\n";
inline constexpr char kSignatureMended[] =
    "%s: kept the message at 0x%08llx, UMSGID %u: its frame signature was damaged; the rest of "
    "its frame header is used as it is\n";
inline constexpr char kHeaderRebuiltControl[] =
    "%s: kept the message at 0x%08llx, UMSGID %u: frame header rebuilt; its kludge lines end "
    "at a NUL and are kept as its control information\n";
// Standard output: index file name, records listed, messages found.
inline constexpr char kIndexed[] =
    "%s: the old index lists %llu messages; %llu found in the data file\n";
// Standard output: the name a file had, the numbered name it has now.
inline constexpr char kKeptEarlier[] = "%s: an earlier backup, kept as %s\n";
// Standard error: area path, bytes, directory, bytes.
inline constexpr char kBackupsNeed[] =
    "%s: its backups need %llu bytes (a whole copy of each of its files, holes included); %s has "
    "%llu bytes free\n";
// The report: backup name.
inline constexpr char kDroppedOwnCopy[] =
    "%s: a copy of the base as it is, left by a repair stopped before its mark; removed (the "
    "new backup holds the same)\n";
inline constexpr char kKeptAsFound[] = "%s: the file as this run found it, kept as %s\n";
inline constexpr char kWouldKeepAsFound[] =
    "%s: the file as this run found it would be kept as %s\n";
// Standard output: data file name, old size, new size.
inline constexpr char kSizes[] = "%s: %llu bytes before, %llu bytes now\n";
// Standard output: area.
inline constexpr char kSound[] = "%s: sound; nothing changed\n";
inline constexpr char kRedone[] =
    "%s: the repair stopped earlier was made again from its backups\n";
// Standard output: area, messages.
inline constexpr char kNewMailKept[] =
    "%s: %llu messages written to the base since its repair stopped are kept too\n";
inline constexpr char kNewMailWould[] =
    "%s: %llu messages written to the base since its repair stopped would be kept too\n";
inline constexpr char kWouldRedo[] =
    "%s: a repair of this base was stopped; it would be made again from its backups, and this "
    "is that repair\n";

}  // namespace areareap::sqrepair::texts

#endif  // AREAREAP_SQREPAIR_TEXTS_H_
