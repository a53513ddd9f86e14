// Names on POSIX: a name is also found when only its letter case differs,
// as it would be on the systems the message bases come from, and every such
// name is found, so that two files that differ only in case are seen.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/posix_platform.h"

namespace areareap {
namespace {

// `name` with A-Z folded to a-z, into `out` (reused, so a lookup allocates
// nothing once the buffer has grown).
void fold_into(std::string_view name, std::string& out) {
  out.resize(name.size());
  std::transform(name.begin(), name.end(), out.begin(), [](char c) { return ascii_lower(c); });
}

// Where the name's last slash is, or npos.
std::size_t last_slash(const std::string& name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/') {
      return i - 1;
    }
  }
  return std::string::npos;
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

void PosixPlatform::find_names(const std::string& name, std::vector<std::string>& found) {
  found.clear();
  std::size_t slash = last_slash(name);
  std::size_t base_at = slash == std::string::npos ? 0 : slash + 1;
  std::string_view dir = slash == std::string::npos ? std::string_view(".")
                         : slash == 0               ? std::string_view("/")
                                                    : std::string_view(name).substr(0, slash);
  std::string_view base = std::string_view(name).substr(base_at);
  const Listing* listing = base.empty() ? nullptr : &listing_of(dir);
  if (listing == nullptr || listing->state == Listing::State::kUnreadable) {
    if (is_there(name)) {
      found.push_back(name);
    }
    return;
  }
  if (listing->state == Listing::State::kMissing) {
    return;
  }
  fold_into(base, folded_);
  auto [first, last] = listing->names.equal_range(folded_);
  for (auto it = first; it != last; ++it) {
    std::string candidate = name.substr(0, base_at) + it->second;
    if (is_there(candidate)) {
      found.push_back(std::move(candidate));
    }
  }
}

// The listing of a directory, looked at when a child program ran since.
// Areas mostly share a few directories, so the last ones used are at hand.
const Listing& PosixPlatform::listing_of(std::string_view dir) {
  auto* recent =
      std::find_if(recent_listings_.begin(), recent_listings_.end(),
                   [&](const RecentListing& r) { return r.listing != nullptr && r.dir == dir; });
  if (recent == recent_listings_.end()) {
    recent = &recent_listings_[next_recent_++ % recent_listings_.size()];
    recent->dir.assign(dir);
    recent->listing = &listings_[recent->dir];
  }
  Listing& listing = *recent->listing;
  if (listing.generation == generation_) {
    return listing;
  }
  listing.generation = generation_;
  struct stat st;
  if (::stat(recent->dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    listing.state = Listing::State::kMissing;
    listing.names.clear();
  } else if (!still_current(listing, st)) {
    read_listing(recent->dir, st, listing);
  }
  return listing;
}

}  // namespace areareap
