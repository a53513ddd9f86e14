// Every text areareap-batch prints.
#ifndef AREAREAP_AREAREAP_BATCH_TEXTS_H_
#define AREAREAP_AREAREAP_BATCH_TEXTS_H_

namespace areareap::batch::texts {

inline constexpr char kUsage[] =
    "usage: areareap-batch [-n] [-C DIR] BATCHFILE\n"
    "  BATCHFILE   the batch file areareap wrote\n"
    "  -n          list the files it would remove; remove nothing\n"
    "  -C DIR      work in DIR, the directory areareap ran in: the batch file's name\n"
    "              and the paths in its lines are taken from there\n"
    "  -h, --help  print this text\n"
    "  -V, --version  print the name and version\n"
    "Carries out the lines \"del PATH.EXT\" areareap writes, EXT being SQB, SQD, SQI, SQL,\n"
    "XXD, XXI or XXL: removes PATH.EXT and PATH.ext, as rm -f does, and with PATH.XXD\n"
    "the numbered backups PATH.N.XXD of repeated repairs. A line is carried out only\n"
    "against the files areareap recorded for it in BATCHFILE.bases: a message base as it\n"
    "was judged, and only when it does not check sound now; the backups a repair left.\n"
    "Nothing in a line is expanded or run. The lines carried out are taken out of the\n"
    "batch file, and so are the lines of a base that checks sound now or is not the one\n"
    "recorded (said); the others stay in it, said on standard error: a line without a\n"
    "record, a line naming no file here, any other line. Each file is named once.\n"
    "exit status: 0 every line carried out and the batch file emptied, 1 lines kept in\n"
    "it, lines dropped without being carried out, or a file not removed, 2 the batch\n"
    "file could not be read or taken, or a bad command line\n";

inline constexpr char kProgram[] = "areareap-batch";

// The command the batch file's lines give.
inline constexpr char kDelete[] = "del ";

// Standard error, before the usage.
inline constexpr char kNoDirectory[] = "-C wants a directory";

// Standard output: file name.
inline constexpr char kRemoved[] = "removed %s\n";
inline constexpr char kWouldRemove[] = "would remove %s\n";
// Standard output: batch file name.
inline constexpr char kEmptied[] = "emptied %s\n";

// Standard error: batch file name, line number.
inline constexpr char kSkipped[] = "%s:%llu: not a del line of areareap; skipped\n";
// What becomes of a line whose base is no reason to remove anything.
inline constexpr char kDropped[] = "the line dropped";
inline constexpr char kWouldDrop[] = "the line would be dropped";
// Standard error: batch file name, line number, area path, kDropped or kWouldDrop.
inline constexpr char kSoundNow[] =
    "%s:%llu: %s checks sound now (repaired or put back since); nothing removed, %s: a sound "
    "base is no reason to remove it later\n";
inline constexpr char kNotTheBase[] =
    "%s:%llu: %s is not the base this line was written for (made anew, or written to, since "
    "areareap judged it); nothing of it removed, %s (areareap judges it again on its next "
    "run)\n";
// Standard error: batch file name, line number, area path, records' file name.
inline constexpr char kNoRecord[] =
    "%s:%llu: %s: %s holds no record of the files this line was written for; nothing removed, "
    "the line kept (look at the area, then remove its files by hand or the line)\n";
// Standard error: batch file name, line number, file name.
inline constexpr char kNotRecorded[] =
    "%s:%llu: %s is not a backup areareap recorded for this line (a later repair's, or put "
    "there since); not removed\n";
// Standard error: batch file name, line number, area path.
inline constexpr char kNotChecked[] =
    "%s:%llu: %s could not be checked now; not removed, the line kept\n";
inline constexpr char kBaseNotFree[] =
    "%s:%llu: %s may be held by a repair or a writer now; its backups are not removed, the line "
    "kept\n";
// Standard error: batch file name, line number, area path, mark name.
inline constexpr char kRepairStopped[] =
    "%s:%llu: a repair of %s was stopped and its mark %s is there: the backups may be the only "
    "copy of the originals; nothing of it removed, the line kept (run sqrepair on the area "
    "first)\n";
// Standard error: batch file name, line number, file name.
inline constexpr char kNothingHere[] =
    "%s:%llu: neither %s nor any other file of its area is here, and no earlier line removed "
    "one; the line kept (run areareap-batch from the directory areareap ran in, or give -C "
    "DIR)\n";
// Standard error: batch file name, lines kept.
inline constexpr char kLinesKept[] =
    "%s: %llu lines kept in it for another look; the lines carried out are taken out\n";
// Standard error: batch file name, seconds.
inline constexpr char kLocked[] =
    "%s: locked by another program for %u seconds; nothing carried out\n";

}  // namespace areareap::batch::texts

#endif  // AREAREAP_AREAREAP_BATCH_TEXTS_H_
