/*
 * Opens a file and hands it over only when its owner is the effective user or the base's owner;
 * every other outcome leaves the caller's pointer empty and comes back as a Trust value, which
 * why() can put into words.
 */
#include "sqrepair/trust.h"

#include <cerrno>

#include "sqrepair/texts.h"

namespace areareap::sqrepair {

Trust open_own(Platform& platform, const std::string& name, std::unique_ptr<File>& file, int& error,
               std::uint32_t base_owner, std::uint32_t* owner_out, FileId* id, bool* id_known) {
  file.reset();
  error = 0;
  if (id_known != nullptr) {
    *id_known = false;
  }
  OpenResult opened = platform.open(name, OpenMode::kReadPlain);
  // Taken before the owner check, so a file refused as kOtherUser can still be identified.
  if (opened.file && id != nullptr && id_known != nullptr) {
    *id_known = opened.file->identity(*id) == 0;
  }
  if (!opened.file) {
    error = opened.error;
    return error == ELOOP    ? Trust::kLink
           : error == EINVAL ? Trust::kNotPlain
           : error == ENOENT ? Trust::kMissing
                             : Trust::kFailed;
  }
  FileOwner owner;
  error = opened.file->owner(owner);
  if (error == ENOTSUP) {
    error = 0;  // files without owners: this user's
    owner = {platform.effective_user(), 0, 1};
  }
  if (error != 0) {
    return Trust::kFailed;
  }
  // Set ahead of the refusal below, where error stays 0, so the caller can name the foreign owner.
  if (owner_out != nullptr) {
    *owner_out = owner.user;
  }
  if (owner.user != platform.effective_user() && owner.user != base_owner) {
    return Trust::kOtherUser;
  }
  file = std::move(opened.file);
  return Trust::kOwn;
}

// Why a file of this program's name is not taken for its own.
const char* why(Trust trust) {
  switch (trust) {
    case Trust::kLink:
      return texts::kWhyLink;
    case Trust::kNotPlain:
      return texts::kWhyNotPlain;
    case Trust::kOtherUser:
      return texts::kWhyOtherUser;
    // kMissing and kFailed get no text here; open_own leaves their cause in error.
    default:
      return "";
  }
}

}  // namespace areareap::sqrepair
