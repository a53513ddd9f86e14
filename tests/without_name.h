// The programs' messages on standard error begin with their names; tests
// compare the rest of each line.
#ifndef AREAREAP_TESTS_WITHOUT_NAME_H_
#define AREAREAP_TESTS_WITHOUT_NAME_H_

#include <string>

namespace areareap {

// What `program` wrote on standard error with its name taken off the front
// of each line, where it must be ("sqrepair: m/area: ..."); a line without
// it is marked, so that it matches no expected text.
inline std::string without_name(const std::string& program, const std::string& err) {
  const std::string name = program + ": ";
  std::string out;
  for (std::size_t from = 0; from < err.size();) {
    std::size_t end = err.find('\n', from);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(from, end - from);
    out += line.compare(0, name.size(), name) == 0 ? line.substr(name.size())
                                                   : "[not named by " + program + "] " + line;
    from = end;
  }
  return out;
}

}  // namespace areareap

#endif  // AREAREAP_TESTS_WITHOUT_NAME_H_
