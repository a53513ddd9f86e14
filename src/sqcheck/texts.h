// Every text sqcheck prints.
#ifndef AREAREAP_SQCHECK_TEXTS_H_
#define AREAREAP_SQCHECK_TEXTS_H_

namespace areareap::sqcheck::texts {

inline constexpr char kUsage[] =
    "usage: sqcheck [-q|-v] [-w SECONDS] AREA [-e]\n"
    "  AREA        path and base name of the area, without extension\n"
    "  -q          print nothing; the exit status tells\n"
    "  -v          print the summary for a sound base too\n"
    "  -w SECONDS  wait this long for a base another program has locked (30)\n"
    "  -e          accepted and ignored (areareap adds it)\n"
    "  -h, --help  print this text\n"
    "  -V, --version  print the name and version\n"
    "exit status: 0 sound, 1 damaged, 2 could not check (no verdict)\n";

// Standard error: data file name, seconds.
inline constexpr char kBusy[] = "%s: locked by another program for %u seconds; not checked\n";

// Standard output, after the findings: the number not listed.
inline constexpr char kMore[] = "... and %llu more\n";
// Standard output: area, messages, free frames, damage, warnings.
inline constexpr char kSummary[] =
    "%s: %llu messages, %llu free frames, %llu damage, %llu warnings\n";

}  // namespace areareap::sqcheck::texts

#endif  // AREAREAP_SQCHECK_TEXTS_H_
