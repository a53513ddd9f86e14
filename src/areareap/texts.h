// Every text areareap prints or writes, exactly as it appears. The printf
// formats are used with the values named beside them.
#ifndef AREAREAP_AREAREAP_TEXTS_H_
#define AREAREAP_AREAREAP_TEXTS_H_

#include "common/texts.h"

namespace areareap::texts {

inline constexpr const char* kVersion = common::texts::kVersion;
inline constexpr char kVersionDate[] = "Dec 18 1995";

// Banner on standard output: version, then date.
inline constexpr char kBannerVersion[] = "\n               AreaReap version %s\n";
inline constexpr char kBannerDate[] = "               %s\n";

// Option scanner messages: text, then the option letter.
inline constexpr char kOptionMessage[] = "%s%c\n";
inline constexpr char kIllegalOption[] = "Illegal option -";
inline constexpr char kMissingArgument[] = "Missing argument with option -";
inline constexpr char kArgumentTooLong[] = "Argument too long with option -";

inline constexpr char kUsage[] =
    "\n"
    "usage: areareap [options]\n"
    "\n"
    "options:\n"
    "  -b<batchname>  name of batch output (reaper.cmd)\n"
    "  -c<configfile> name of squish config file (squish.cfg)\n"
    "  -e<number>     maximum number of bad areas (20)\n"
    "  -f<fixprog>    name of program to fix area\n"
    "  -i<infoprog>   name of program to check area (basechk.exe)\n"
    "  -l<logfile>    name of the logfile\n";

// Command lines: program, area path.
inline constexpr char kCheckCommand[] = "%s %s -e";
inline constexpr char kFixCommand[] = "%s %s";

// Standard error when the configuration file named no area at all (a wrong
// -c, or areas kept in files it includes): config file.
inline constexpr char kNoEchoAreas[] = "no EchoArea lines in %s\n";
// Standard error when it named areas but none is in Squish format (area
// paths taken from the wrong directory, a moved tree, [variables] of a
// fidoconfig): config file, number of EchoArea lines, the first area path.
// Standard error, once a run, when lines of the configuration lead to areas
// areareap does not check: config file, number of lines; then a line for
// each kind there was: number of lines, the first of them as written.
inline constexpr char kNotFollowed[] = "%s: %llu lines lead to areas areareap does not check:\n";
inline constexpr char kNotFollowedInclude[] = "  %llu include lines (the first: %s)\n";
inline constexpr char kNotFollowedVariable[] =
    "  %llu EchoArea paths with a [variable] and no .SQD file (the first: %s)\n";
inline constexpr char kNotFollowedOtherArea[] =
    "  %llu areas of another kind than EchoArea with a .SQD file (the first: %s)\n";
inline constexpr char kNotFollowedHelp[] =
    "  give areareap a configuration it reads whole (README, \"Husky configurations\")\n";
inline constexpr char kNoSquishAreas[] =
    "no Squish-format area in %s: none of its %llu EchoArea paths has a .SQD file (the first: "
    "%s)\n";

// Standard error when an area's files cannot be named in the batch so that
// its interpreter finds those same files: area path.
// Standard error when a name a line of the area would give is a directory
// (or no plain file), which del under cmd.exe would empty: area path, name.
inline constexpr char kNamesNoFile[] =
    "%s: %s is no plain file (a directory, whose files del would delete); no line of the area "
    "is written\n";
inline constexpr char kCantBatch[] =
    "%s: its files cannot be named in the batch file so that cmd.exe finds those same files; "
    "no line of the area is written\n";

// Standard error at the end of a run without a log: level.
inline constexpr char kResult[] = "Result = %d\n";

// Log lines: the prefix, then the values named.
inline constexpr char kLogBegin[] = "\n%sBegin, AreaReap Version %s\n";    // version
inline constexpr char kLogCantRead[] = "%s Can't read %s\n";               // config file
inline constexpr char kLogCantOpen[] = "%s Can't open %s\n";               // batch name
inline constexpr char kLogCantCheck[] = "%s Can't check %s\n";             // area path
inline constexpr char kLogCantFix[] = "%s Can't fix %s\n";                 // area path
inline constexpr char kLogFixed[] = "%s Fixed %s\n";                       // area tag
inline constexpr char kLogBadArea[] = "%s Bad area %s\n";                  // area tag
inline constexpr char kLogErrorWriting[] = "%s Error writing %s\n";        // batch name
inline constexpr char kLogCantBatch[] = "%s Can't batch %s\n";             // area path
inline constexpr char kLogEnd[] = "%sEnd. Bad=%d, fixed=%d, result=%d\n";  // bad, fixed, level

// Log prefix: symbol, day, month, hours, minutes, seconds.
inline constexpr char kLogPrefix[] = "%c %02d %s %02d:%02d:%02d AREP ";

// Batch output: a line for each file, its name (the area path and the
// extension) as the batch's interpreter wants it.
// The extensions come from common/base_names.h.
inline constexpr char kBatchLine[] = "del %s\n";

}  // namespace areareap::texts

#endif  // AREAREAP_AREAREAP_TEXTS_H_
