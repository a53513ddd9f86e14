// The salvage's writing: the new data file, index and lastread file from
// the plan and the old files, in large writes.
#include "squish/salvage/salvage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "squish/format/block_reader.h"

namespace areareap::squish {
namespace {

// Rebuilds the base in three passes: data, index, lastread. Frames go out in the order of
// plan.kept, which is the order their new_offset values were assigned in, while plan.chain gives
// the message order that the frame links and index records follow. Input comes through a
// BlockReader and output through an Output, whose last bytes reach the file only by flush(). The
// first failure ends the work and may leave the new files partly written.
constexpr std::size_t kCopyChunk = BlockReader::kMaxSpan;
constexpr std::size_t kWriteBuffer = std::size_t{128} << 10;

// Collects output into large writes, from a page-aligned buffer.
class Output {
 public:
  explicit Output(File& file) : file_(file), buffer_(kWriteBuffer) {}
  bool put(const std::uint8_t* data, std::size_t size) {
    // Flushing first keeps the bytes in order, also for a piece too large to buffer. With 131000
    // of the 131072 bytes used, 100 more do not fit: the 131000 are written and the 100 start
    // again at 0.
    if (used_ + size > kWriteBuffer && !flush()) {
      return false;
    }
    if (size > kWriteBuffer) {
      return (error_ = file_.write(reinterpret_cast<const char*>(data), size)) == 0;
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return true;
  }
  // The buffer counts as empty even after a failed write, so those bytes are not tried again;
  // error_ stays set, and a further flush() with nothing buffered still returns false.
  bool flush() {
    if (used_ != 0) {
      error_ = file_.write(buffer_.chars(), used_);
      used_ = 0;
    }
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  File& file_;
  PageBuffer buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

// The length of the control information the salvage found for a message
// whose frame header it rebuilt.
std::uint32_t rebuilt_clen(const SalvagePlan& plan, std::uint64_t offset) {
  // The search needs plan.rebuilt in ascending old_offset, as the walk adds them. Entries are
  // matched by offset, not position, since a rebuilt message may have been dropped from plan.kept
  // later.
  auto found =
      std::lower_bound(plan.rebuilt.begin(), plan.rebuilt.end(), offset,
                       [](const RebuiltFrame& r, std::uint64_t o) { return r.old_offset < o; });
  return found != plan.rebuilt.end() && found->old_offset == offset ? found->clen : 0;
}

SalvageError write_data(const SalvagePlan& plan, File& old_data, File& new_data,
                        std::size_t block) {
  // Planning may have left the old file at some dropped message's subject.
  if (int error = old_data.seek(0); error != 0) {
    return {error, BaseFile::kData};
  }
  // The inverse of plan.chain, which must name each kept message once. A chain of {2, 0, 1} gives
  // ranks {1, 2, 0}: message 0 then links back to message 2 and on to message 1.
  std::vector<std::uint32_t> rank(plan.kept.size());
  for (std::uint32_t r = 0; r < plan.chain.size(); ++r) {
    rank[plan.chain[r]] = r;
  }
  // Signed, so that the rank before the first is -1 and, like the one past the last, gives 0: no
  // link.
  auto offset_at_rank = [&](std::int64_t r) -> std::uint32_t {
    return r < 0 || r >= static_cast<std::int64_t>(plan.chain.size())
               ? 0
               : plan.kept[plan.chain[static_cast<std::size_t>(r)]].new_offset;
  };
  BlockReader old(old_data, plan.old_data_size, block);
  Output out(new_data);
  std::uint8_t header[kBaseHeaderSize];
  encode_base_header(plan.header, header);
  if (!out.put(header, sizeof(header))) {
    return {out.error(), BaseFile::kData};
  }
  std::uint8_t chunk[kCopyChunk];
  for (std::size_t i = 0; i < plan.kept.size(); ++i) {
    const KeptMessage& k = plan.kept[i];
    FrameHeader frame;
    frame.next_frame = offset_at_rank(std::int64_t{rank[i]} + 1);
    frame.prev_frame = offset_at_rank(std::int64_t{rank[i]} - 1);
    // No slack is left after a message, which is what the planned new_offset values count on.
    frame.frame_length = frame.msg_length = k.length;
    if ((k.flags & kKeptHeaderRebuilt) != 0) {
      frame.clen = rebuilt_clen(plan, old_at(k));
    } else {
      const std::uint8_t* old_frame = old.span(old_at(k), kFrameHeaderSize);
      if (old_frame == nullptr) {
        // A null span may come without an error code; EIO keeps the result from reading as
        // success.
        return {old.error() != 0 ? old.error() : EIO, BaseFile::kData};
      }
      frame.clen = decode_frame_header(old_frame).clen;
    }
    // A message cut inside its control information keeps what is left of it.
    frame.clen = std::min<std::uint32_t>(
        frame.clen, k.length > kMessageHeaderSize ? k.length - kMessageHeaderSize : 0);
    std::uint8_t frame_bytes[kFrameHeaderSize];
    encode_frame_header(frame, frame_bytes);
    if (!out.put(frame_bytes, sizeof(frame_bytes))) {
      return {out.error(), BaseFile::kData};
    }
    std::uint64_t from = old_at(k) + kFrameHeaderSize;
    for (std::uint32_t done = 0; done < k.length;) {
      std::size_t n = std::min<std::size_t>(kCopyChunk, k.length - done);
      const std::uint8_t* p = old.span(from + done, n);
      if (p == nullptr) {
        return {old.error() != 0 ? old.error() : EIO, BaseFile::kData};
      }
      // Copied because the UMSGID may be changed below and the reader's bytes are const.
      std::memcpy(chunk, p, n);
      // A header that says it holds the UMSGID holds the one kept: a fresh one
      // given to a duplicate, or the index's where the header's was no UMSGID.
      if (done == 0 && (get_u32(chunk) & kAttrUmsgidValid) != 0) {
        // kUmsgidAt counts from the frame's start, but the chunk begins after the frame header.
        put_u32(chunk + (kUmsgidAt - kFrameHeaderSize), k.umsgid);
      }
      if (!out.put(chunk, n)) {
        return {out.error(), BaseFile::kData};
      }
      done += static_cast<std::uint32_t>(n);
    }
  }
  if (!out.flush()) {
    return {out.error(), BaseFile::kData};
  }
  return {};
}

}  // namespace

SalvageError write_salvaged(const SalvagePlan& plan, File& old_data, const SalvageOutput& out) {
  if (SalvageError e = write_data(plan, old_data, *out.new_data, out.block); e.code != 0) {
    return e;
  }
  Output index(*out.new_index);
  // Chain order is ascending UMSGID, which may differ from the order of the frames in the data
  // file.
  for (std::uint32_t position : plan.chain) {
    const KeptMessage& k = plan.kept[position];
    std::uint8_t record[kIndexRecordSize];
    encode_index_record({k.new_offset, k.umsgid, k.hash}, record);
    if (!index.put(record, sizeof(record))) {
      return {index.error(), BaseFile::kIndex};
    }
  }
  if (!index.flush()) {
    return {index.error(), BaseFile::kIndex};
  }
  // Without both lastread files there is nothing to copy, and that is a success.
  if (out.old_lastread == nullptr || out.new_lastread == nullptr) {
    return {};
  }
  // Every whole slot, as it was: the UMSGIDs they hold are kept too.
  std::uint64_t whole = plan.old_lastread_size - plan.old_lastread_size % kLastreadSlotSize;
  if (int error = out.old_lastread->seek(0); error != 0) {
    return {error, BaseFile::kLastread};
  }
  BlockReader lastread(*out.old_lastread, whole, out.block);
  Output copy(*out.new_lastread);
  // With no whole slot the loop is skipped and the flush has nothing to write.
  for (std::uint64_t at = 0; at < whole;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, whole - at));
    const std::uint8_t* p = lastread.span(at, n);
    if (p == nullptr) {
      return {lastread.error() != 0 ? lastread.error() : EIO, BaseFile::kLastread};
    }
    if (!copy.put(p, n)) {
      return {copy.error(), BaseFile::kLastread};
    }
    at += n;
  }
  if (!copy.flush()) {
    return {copy.error(), BaseFile::kLastread};
  }
  return {};
}

}  // namespace areareap::squish
