// Formatting the programs' texts, and the error report on standard error.
#ifndef AREAREAP_COMMON_REPORT_H_
#define AREAREAP_COMMON_REPORT_H_

#include <string>

#include "platform/platform.h"

namespace areareap {

// printf into a string of whatever length it needs.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "name: <error text>" on standard error, or the error text alone for an
// empty name.
void report_error(Platform& platform, const std::string& name, int error);

}  // namespace areareap

#endif  // AREAREAP_COMMON_REPORT_H_
