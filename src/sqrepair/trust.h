// Whether a file found under one of this program's own names can be taken
// for one it made.
#ifndef AREAREAP_SQREPAIR_TRUST_H_
#define AREAREAP_SQREPAIR_TRUST_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace areareap::sqrepair {

// Whether a file this program finds under a name of its own (its mark, a
// backup) can be taken for one it made: a plain file, not a symbolic link,
// owned by this program's user or by `base_owner`, the owner of the base's
// file that a backup copies (backups are given it), or who ran the repair.
// Anything else is never read. A second name (a hard-link snapshot of the
// directory) does not matter: such a file is only ever read, a backup is
// taken only when it holds what the mark says, and the mark only for the
// files whose identity it records.
enum class Trust {
  kOwn,
  kMissing,    // no such file
  kLink,       // a symbolic link
  kNotPlain,   // a directory, a FIFO, a device
  kOtherUser,  // owned by another user
  kFailed,     // it could not be looked at: `error`
};
// `owner` gets who owns the file, where that could be read; `id` its
// identity, where it was opened (then `*id_known` is true).
Trust open_own(Platform& platform, const std::string& name, std::unique_ptr<File>& file, int& error,
               std::uint32_t base_owner, std::uint32_t* owner = nullptr, FileId* id = nullptr,
               bool* id_known = nullptr);

// Why a file of this program's name is not taken for its own.
const char* why(Trust trust);

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_TRUST_H_
