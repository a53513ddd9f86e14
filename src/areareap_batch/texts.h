// Every text areareap-batch prints.
#ifndef AREAREAP_AREAREAP_BATCH_TEXTS_H_
#define AREAREAP_AREAREAP_BATCH_TEXTS_H_

namespace areareap::batch::texts {

inline constexpr char kUsage[] =
    "usage: areareap-batch [-n] BATCHFILE\n"
    "  BATCHFILE   the batch file areareap wrote\n"
    "  -n          list the files it would remove; remove nothing\n"
    "  -h, --help  print this text\n"
    "  -V, --version  print the name and version\n"
    "Carries out the lines \"del PATH.EXT\" areareap writes, EXT being SQB, SQD, SQI, SQL,\n"
    "XXD, XXI or XXL: removes PATH.EXT and PATH.ext, as rm -f does. Any other line is\n"
    "reported and skipped, a blank line skipped silently; nothing in a line is expanded or\n"
    "run. Once every line is carried out, the batch file is emptied (not with -n).\n"
    "exit status: 0 every line carried out, 1 a line skipped or a file not removed,\n"
    "2 the batch file could not be read or a bad command line\n";

inline constexpr char kProgram[] = "areareap-batch";

// The command the batch file's lines give.
inline constexpr char kDelete[] = "del ";
// The extensions areareap names, in its own case; each file goes with its
// twin whose extension is in lower case.
inline constexpr const char* kExtensions[] = {".SQB", ".SQD", ".SQI", ".SQL",
                                              ".XXD", ".XXI", ".XXL"};

// Standard output: file name.
inline constexpr char kRemoved[] = "removed %s\n";
inline constexpr char kWouldRemove[] = "would remove %s\n";
// Standard output: batch file name.
inline constexpr char kEmptied[] = "emptied %s\n";
// Standard error: batch file name.
inline constexpr char kGrew[] = "%s: written to while it was carried out; not emptied\n";
// Standard error: batch file name, line number.
inline constexpr char kSkipped[] = "%s:%llu: not a del line of areareap; skipped\n";

}  // namespace areareap::batch::texts

#endif  // AREAREAP_AREAREAP_BATCH_TEXTS_H_
