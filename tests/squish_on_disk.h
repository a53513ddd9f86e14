// Bases the writer produced, put on disk in a test installation.
#ifndef AREAREAP_TESTS_SQUISH_ON_DISK_H_
#define AREAREAP_TESTS_SQUISH_ON_DISK_H_

#include <string>

#include "e2e_harness.h"
#include "squish/writer/base_writer.h"

namespace areareap {

// Writes the base's files under `path`, with the extensions in upper or in
// lower case; no lastread file when it is empty.
inline void write_base_files(const Installation& inst, const std::string& path,
                             const squish::BaseFiles& files, bool lower = false) {
  inst.dir.write(path + (lower ? ".sqd" : ".SQD"), files.data);
  inst.dir.write(path + (lower ? ".sqi" : ".SQI"), files.index);
  if (!files.lastread.empty()) {
    inst.dir.write(path + (lower ? ".sql" : ".SQL"), files.lastread);
  }
}

}  // namespace areareap

#endif  // AREAREAP_TESTS_SQUISH_ON_DISK_H_
