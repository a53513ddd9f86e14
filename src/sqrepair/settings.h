// sqrepair's command line, as the run sees it.
#ifndef AREAREAP_SQREPAIR_SETTINGS_H_
#define AREAREAP_SQREPAIR_SETTINGS_H_

#include <string>

#include "common/tool_arguments.h"

namespace areareap::sqrepair {

// -n: say what a repair would do, and change nothing.
inline constexpr ToolSyntax kSyntax{"n"};

struct Settings : ToolArguments {
  bool dry_run() const { return switches_seen.find('n') != std::string::npos; }
};

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_SETTINGS_H_
