// The base a repair works on: its three files opened once each and kept to
// this program from the start of the repair to its end (leases on Linux, no
// sharing on Windows, the writers' lock), and overwritten in place, so that
// their links, owner, group and mode stay as they were.
#ifndef AREAREAP_SQREPAIR_HELD_BASE_H_
#define AREAREAP_SQREPAIR_HELD_BASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/area_files.h"
#include "platform/platform.h"
#include "sqrepair/backup_sets.h"
#include "squish/format/base_input.h"

namespace areareap::sqrepair {

// The base's files, indexed as the format library numbers them.
constexpr int kData = static_cast<int>(squish::BaseFile::kData);
constexpr int kIndex = static_cast<int>(squish::BaseFile::kIndex);
constexpr int kLastread = static_cast<int>(squish::BaseFile::kLastread);
constexpr const char* kRoleNames[kRoles] = {"data", "index", "lastread"};

// How often the files are opened again when another program replaced one
// of them while this one waited for the lock.
constexpr unsigned kMostAttempts = 5;

// What stopped a step of the repair: the file it concerns and the error
// code. No failure when the code is 0.
struct Failure {
  std::string name;
  int error = 0;
  explicit operator bool() const { return error != 0; }
};

// One of the base's files, as it is held.
struct HeldFile {
  std::string main;  // the name it was found under, or is created under
  std::unique_ptr<File> file;
  std::uint32_t owner = 0;  // who owns it (for a file the base lacks: its data file)
  bool created = false;     // the base had no such file; this run made it
};

class HeldBase {
 public:
  HeldBase(Platform& platform, const std::string& area, unsigned wait_seconds)
      : platform_(platform), area_(area), wait_seconds_(wait_seconds) {}

  // Opens the files, makes sure no other program has them open, takes the
  // writers' lock, and checks that the names still lead to the files
  // opened. Returns 0, or the status the run ends with, its reason said.
  int take();
  // For a look that changes nothing: the files opened to read, under a
  // reader's lock. Returns 0 or the status the run ends with, said.
  int take_to_read();

  // Makes the file the base lacks for `role`, given the data file's owner,
  // group and mode.
  Failure create(int role);
  // Every file held back at its start.
  Failure rewind();
  // Whether another program asked for a file of the base (a lease broken).
  bool lease_wanted() const;

  HeldFile& operator[](int role) { return files_[role]; }
  const HeldFile& operator[](int role) const { return files_[role]; }
  squish::BaseInput input() const {
    return {files_[kData].file.get(), files_[kIndex].file.get(), files_[kLastread].file.get()};
  }
  // As given, or as found: the data file's name without its extension.
  const std::string& area() const { return area_; }
  bool lower() const { return lower_; }
  const std::string& directory() const { return directory_; }

 private:
  int open_files();
  void hold(AreaFiles& found);
  bool may_follow(const OpenedFile& f);
  bool wait_until_alone();
  int note_owners();

  Platform& platform_;
  std::string area_;
  unsigned wait_seconds_;
  bool lower_ = false;
  std::string directory_;
  HeldFile files_[kRoles];
  bool lease_refused_ = false;
  std::string lease_note_;  // said once the lock is held: the lock alone keeps writers out
};

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_HELD_BASE_H_
