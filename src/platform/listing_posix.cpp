// Names on POSIX: a name is also found when only its letter case differs,
// as it would be on the systems the message bases come from.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/posix_platform.h"

namespace areareap {
namespace {

char fold_case(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `name` with A-Z folded to a-z, into `out` (reused, so a lookup allocates
// nothing once the buffer has grown).
void fold_into(std::string_view name, std::string& out) {
  out.assign(name);
  std::transform(out.begin(), out.end(), out.begin(), fold_case);
}

// Whether the listing still shows the directory as `st` does. A directory
// changed within the second the listing was read may have changed again
// without its time moving on: such a listing is read again.
bool still_current(const Listing& listing, const struct stat& st) {
  return listing.state == Listing::State::kListed && listing.device == st.st_dev &&
         listing.inode == st.st_ino && listing.modified.tv_sec == st.st_mtim.tv_sec &&
         listing.modified.tv_nsec == st.st_mtim.tv_nsec &&
         listing.modified.tv_sec < listing.read_at - 1;
}

void read_listing(const std::string& dir, const struct stat& st, Listing& listing) {
  listing.names.clear();
  listing.read_at = std::time(nullptr);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    listing.state = Listing::State::kUnreadable;
    return;
  }
  listing.state = Listing::State::kListed;
  listing.device = st.st_dev;
  listing.inode = st.st_ino;
  listing.modified = st.st_mtim;
  std::string key;
  while (const struct dirent* entry = ::readdir(d)) {
    fold_into(entry->d_name, key);
    listing.names.emplace(key, entry->d_name);
  }
  ::closedir(d);
}

bool is_there(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

}  // namespace

// The name exists as it is, or in the same directory with other letter
// case in A-Z.
bool PosixPlatform::exists(const std::string& name) {
  std::size_t slash = name.rfind('/');
  std::string_view dir =
      slash == std::string::npos ? std::string_view(".") : std::string_view(name).substr(0, slash);
  std::string_view base = slash == std::string::npos ? std::string_view(name)
                                                     : std::string_view(name).substr(slash + 1);
  if (base.empty()) {
    return is_there(name);
  }
  if (dir.empty()) {
    dir = "/";
  }
  const Listing& listing = listing_of(dir);
  switch (listing.state) {
    case Listing::State::kMissing:
      return false;
    case Listing::State::kUnreadable:
      return is_there(name);
    case Listing::State::kListed:
      break;
  }
  fold_into(base, folded_);
  auto found = listing.names.find(folded_);
  if (found == listing.names.end()) {
    return false;
  }
  return is_there(name) ||
         is_there((dir == "/" ? std::string() : std::string(dir)) + "/" + found->second);
}

// The listing of a directory, looked at when a child program ran since.
// Areas mostly share a directory, so the last one is at hand.
const Listing& PosixPlatform::listing_of(std::string_view dir) {
  if (last_listing_ == nullptr || dir != last_dir_) {
    last_dir_.assign(dir);
    last_listing_ = &listings_[last_dir_];
  }
  Listing& listing = *last_listing_;
  if (listing.generation == generation_) {
    return listing;
  }
  listing.generation = generation_;
  struct stat st;
  if (::stat(last_dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    listing.state = Listing::State::kMissing;
    listing.names.clear();
  } else if (!still_current(listing, st)) {
    read_listing(last_dir_, st, listing);
  }
  return listing;
}

}  // namespace areareap
