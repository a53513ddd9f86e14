// The texts every program of areareap prints alike.
#ifndef AREAREAP_COMMON_TEXTS_H_
#define AREAREAP_COMMON_TEXTS_H_

namespace areareap::common::texts {

inline constexpr char kVersion[] = "0.1";

// Error report: name, error text; or the error text alone for an empty name.
inline constexpr char kErrorReport[] = "%s: %s\n";
inline constexpr char kErrorReportNoName[] = "%s\n";

// -V of sqcheck and sqrepair: program name, version.
inline constexpr char kProgramVersion[] = "%s %s\n";

// Standard error, before the usage: what was wrong (the program's name
// comes first, as on every message of the programs that take this command
// line).
inline constexpr char kBadCommandLine[] = "%s\n";
inline constexpr char kUnknownOption[] = "unknown option %s";  // the option
inline constexpr char kBadSeconds[] =
    "-w wants whole seconds from 0 to 86400, not \"%s\"";  // the value
inline constexpr char kNoSeconds[] = "-w wants a number of seconds";
inline constexpr char kNoArea[] = "no area given";
inline constexpr char kTwoAreas[] = "one area at a time, not %s and %s";  // area, area
inline constexpr char kNoBatchFile[] = "no batch file given";
inline constexpr char kTwoBatchFiles[] = "one batch file at a time, not %s and %s";

// Standard error of sqcheck and sqrepair about an area's files.
inline constexpr char kNoDataFile[] = "%s: no data file %s.SQD in any letter case\n";  // area x2
// Standard error: area path, the file found for it.
inline constexpr char kOtherName[] =
    "%s: names %s, which is no data file of a base: its other files cannot be told\n";
inline constexpr char kAmbiguousFile[] =
    "%s: both %s and %s exist; which one is the live file is unknown\n";  // name, name, other
inline constexpr char kNotRegular[] = "%s: not a regular file\n";         // name
inline constexpr char kInUse[] = "%s: in use by another program\n";       // name
inline constexpr char kOutOfMemory[] = "%s: out of memory\n";             // area
inline constexpr char kNotSquish[] = "%s: not a Squish message base\n";   // data file name

}  // namespace areareap::common::texts

#endif  // AREAREAP_COMMON_TEXTS_H_
