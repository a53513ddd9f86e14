// What the readers of a base are handed: its three files, open for reading,
// and how much a read asks for at once. Below the checker and the salvage,
// which both read a base this way.
#ifndef AREAREAP_SQUISH_FORMAT_BASE_INPUT_H_
#define AREAREAP_SQUISH_FORMAT_BASE_INPUT_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace areareap::squish {

// Which of the base's files a finding or an error concerns.
enum class BaseFile : std::uint8_t { kData, kIndex, kLastread };

// The readers read the files in blocks of this many bytes.
constexpr std::size_t kReadBlock = std::size_t{128} << 10;

// The files of one base, open for reading; the index and the lastread file
// are null when missing. `block` is how much a read asks for at once.
struct BaseInput {
  File* data = nullptr;
  File* index = nullptr;
  File* lastread = nullptr;
  std::size_t block = kReadBlock;
  // The check leaves the free frames out of its table and learns their
  // chain as it meets them, and starts again keeping every frame when the
  // chain is not clean; this keeps every frame from the start. The same
  // findings either way: the tests compare the two.
  bool keep_every_frame = false;
  // Only the verdict is wanted: the check stops at the first damage, and
  // the report's counts are of what it met until then.
  bool verdict_only = false;
};

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_FORMAT_BASE_INPUT_H_
