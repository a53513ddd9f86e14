// The index past the message count, and the lastread file.
#include "squish/check/passes.h"

namespace areareap::squish::check {

// Sums up the records from `from` to the end of the index in at most two findings, however many
// there are. With `from` at or past the record count the loop does nothing. False means a read
// failed, and the counts so far are then dropped unreported.
bool Checker::check_index_tail(std::uint32_t from) {
  std::uint32_t blank = 0;
  std::uint32_t other = 0;
  for (std::uint64_t k = from; k < index_records_; ++k) {
    const std::uint8_t* p = index_->span(k * kIndexRecordSize, kIndexRecordSize);
    if (p == nullptr) {
      return fail(BaseFile::kIndex, index_->error());
    }
    IndexRecord r = decode_index_record(p);
    // An all-zero record counts as blank too, but offset 0 alone is not enough: the other two
    // fields must fit the same pattern.
    bool is_blank = r.ofs == 0 && r.umsgid == kNoUmsgid && r.hash == kBlankHash;
    bool is_zero = r.ofs == 0 && r.umsgid == 0 && r.hash == 0;
    (is_blank || is_zero ? blank : other) += 1;
  }
  if (blank != 0) {
    add(Rule::kIndexTailBlank, 0, blank);
  }
  if (other != 0) {
    add(Rule::kIndexTailOther, 0, other);
  }
  return true;
}

bool Checker::check_lastread() {
  std::uint64_t size = 0;
  if (int error = input_.lastread->size(size); error != 0) {
    return fail(BaseFile::kLastread, error);
  }
  if (size % kLastreadSlotSize != 0) {
    add(Rule::kLastreadSize, 0, size);
  }
  BlockReader reader(*input_.lastread, size, input_.block);
  // The division rounds down: of 10 bytes in 4-byte slots, slots 0 and 1 are read and the last 2
  // bytes are covered only by the size finding.
  for (std::uint64_t slot = 0; slot < size / kLastreadSlotSize; ++slot) {
    const std::uint8_t* p = reader.span(slot * kLastreadSlotSize, kLastreadSlotSize);
    if (p == nullptr) {
      return fail(BaseFile::kLastread, reader.error());
    }
    std::uint32_t value = get_u32(p);
    // The header's uid is the next UMSGID, so a slot equal to it is already stale.
    if (value >= header_.uid) {
      add(Rule::kLastreadStale, static_cast<std::uint32_t>(slot), value, header_.uid);
    }
  }
  return true;
}

}  // namespace areareap::squish::check
