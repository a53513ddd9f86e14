// Bases the writer produced, each damaged in one way: the rule the checker
// must name, whether the base still counts as sound, and what a salvage
// keeps of it (by UMSGID) and drops.
#ifndef AREAREAP_TESTS_SQUISH_DAMAGE_H_
#define AREAREAP_TESTS_SQUISH_DAMAGE_H_

#include <functional>
#include <vector>

#include "squish_bases.h"

namespace areareap::squish {

// One row of the table. The first half makes the broken base: `kind` picks what write_base()
// writes, and `damage` then changes the files in memory. The second half holds what to expect:
// `rule` and `sound` for the checker, `kept` and `dropped` for a salvage. Rows are filled in field
// order without field names, so a field added in the middle shifts the meaning of every row below.
struct Damage {
  const char* name;
  // The base to start from. It also fixes what a 0-based index position means: position 1 is
  // UMSGID 2 in kFiveMessages, but UMSGID 3 in kWithDeletions, where 2 and 4 were removed.
  BaseKind kind;
  // Changes the files in place and assumes an undamaged base. Many rows add to or subtract from
  // what they find, or look up offsets through the index, so running one twice or after another
  // gives different damage.
  std::function<void(BaseFiles&)> damage;
  // The rule that belongs to this damage. It need not be the only finding: a row that wipes a
  // frame header and also takes the index away names just the missing index.
  Rule rule;
  bool sound;  // still sound: the rule is a warning
  // UMSGIDs, not positions, in ascending order: an untouched kWithDeletions base gives {1, 3, 5,
  // 6}.
  std::vector<std::uint32_t> kept;
  // A frame that was properly free does not count here, so the kWithDeletions rows expect 0,
  // except the one that marks the free frame as a normal message.
  int dropped;  // message frames found and not kept
};

// The header and the index as they were when only the first `linked`
// messages were written: the frames of the later ones lie whole past the
// end of the frames, on no chain.
inline void cut_off_after(BaseFiles& f, std::uint32_t linked) {
  // Both offsets come from the index, so they must be read before it is shortened below. `linked`
  // must be at least 1 and less than the number of messages, as records `linked` - 1 and `linked`
  // are both read. With 4 of five messages, `last` is the fourth frame and `end` is where the
  // fifth begins.
  std::uint32_t end = message_offset(f, linked);
  std::uint32_t last = message_offset(f, linked - 1);
  // Ends the chain at the last linked message. With the old link left in place, the chain would
  // still lead to the frames that are meant to lie on no chain.
  edit_frame(f, last, [](FrameHeader& frame) { frame.next_frame = 0; });
  // All the fields that tell of later messages go back together, so that the frames past the end
  // are the only thing out of place. For `linked` = 4 the count is 4 and the next UMSGID is 5,
  // although the cut-off frame holds message 5 already. The free chain is not touched, so this
  // suits a base without deletions.
  edit_header(f, [&](BaseHeader& h) {
    h.num_msg = h.high_msg = linked;
    h.last_frame = last;
    h.end_frame = end;
    h.uid = linked + 1;
  });
  // Drops the records of the cut-off messages. From here on message_offset() cannot find them, so
  // a row that also damages one of those frames must fetch its offset before calling this
  // function.
  f.index.resize(std::size_t{linked} * kIndexRecordSize);
}

// A row whose damage is the missing index is checked without one.
inline bool with_index(const Damage& c) {
  // The files are strings and a string cannot be absent, so these rows put a single byte in the
  // index and are recognised by their rule instead. The result fits the `with_index` argument of
  // check_files(), which then passes a null index. A new row without an index must therefore name
  // one of these two rules.
  return c.rule != Rule::kIndexMissing && c.rule != Rule::kIndexMissingEmpty;
}

// Builds the whole table anew on each call. The inner lambdas that capture by reference are run
// before the edit function returns, so the locals they use are still alive.
inline std::vector<Damage> damage_cases() {
  using K = BaseKind;
  return {
      // The header.
      {"header length",
       K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.len = 255; }); },
       Rule::kHeaderLength,
       false,
       {1},
       0},
      {"frame header size",
       K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.sz_sqhdr = 32; }); },
       Rule::kFrameHeaderSize,
       false,
       {1},
       0},
      {"highest message",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.high_msg = 4; }); },
       Rule::kHighMessage,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"next UMSGID at the count",
       K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.uid = 1; }); },
       Rule::kUidTooLow,
       false,
       {1},
       0},
      {"no chain start with messages",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.begin_frame = 0; }); },
       Rule::kMessageChainEnds,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"one end of the free chain",
       K::kWithDeletions,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.last_free_frame = 0; }); },
       Rule::kFreeChainEnds,
       false,
       {1, 3, 5, 6},
       0},
      {"first link into a message",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.begin_frame += 4; }); },
       Rule::kBeginNotFrame,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"last link into a message",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.last_frame += 4; }); },
       Rule::kLastNotFrame,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"last free link past the end",
       K::kWithDeletions,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.last_free_frame = 0x7fffffff; }); },
       Rule::kLastFreeNotFrame,
       false,
       {1, 3, 5, 6},
       0},
      {"first free link past the end",
       K::kWithDeletions,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.free_frame = 0x7fffffff; }); },
       Rule::kFreeNotFrame,
       false,
       {1, 3, 5, 6},
       0},
      {"last message link at another message",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // A real frame on the message chain, so the link itself is valid. It is wrong only
         // because the chain goes on from the third message to the fifth.
         std::uint32_t third = message_offset(f, 2);
         edit_header(f, [&](BaseHeader& h) { h.last_frame = third; });
       },
       Rule::kMessageChainEnd,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"message count above the chain",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // The count says six while the chain holds five. `high_msg` rises with it so that the two
         // fields still agree, and the blank 12-byte record added next keeps the index long enough
         // for six.
         edit_header(f, [](BaseHeader& h) { h.num_msg = h.high_msg = 6; });
         f.index += std::string(12, '\0');
       },
       Rule::kMessageChainCount,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"last free link at a message",
       K::kWithDeletions,
       [](BaseFiles& f) {
         // The offset of a real frame, unlike the rows that use 0x7fffffff: the link leads to a
         // frame, but not to the one where the free chain ends.
         std::uint32_t first = message_offset(f, 0);
         edit_header(f, [&](BaseHeader& h) { h.last_free_frame = first; });
       },
       Rule::kFreeChainEnd,
       false,
       {1, 3, 5, 6},
       0},
      {"high-water mark",
       K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.high_water = 7; }); },
       Rule::kHighWater,
       true,
       {1},
       0},
      {"reserved header bytes",
       K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.rsvd2[5] = 1; }); },
       Rule::kHeaderReserved,
       true,
       {1},
       0},
      {"end inside the header",
       K::kEmpty,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.end_frame = 0; }); },
       Rule::kEndInHeader,
       false,
       {},
       0},
      // The data file's length.
      {"cut short",
       K::kFiveMessages,
       [](BaseFiles& f) { f.data.resize(f.data.size() - 100); },
       Rule::kTruncated,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"orphaned tail",
       K::kFiveMessages,
       [](BaseFiles& f) { f.data += std::string(50, 'q'); },
       Rule::kTail,
       true,
       {1, 2, 3, 4, 5},
       0},
      {"one whole frame past the end (an interrupted append)",
       K::kFiveMessages,
       [](BaseFiles& f) { cut_off_after(f, 4); },
       Rule::kTail,
       true,
       {1, 2, 3, 4, 5},
       0},
      {"three whole frames past the end",
       K::kFiveMessages,
       [](BaseFiles& f) { cut_off_after(f, 2); },
       Rule::kTailFrames,
       false,
       {1, 2, 3, 4, 5},
       0},
      // The first frame past the end links on to a frame whose header is
      // gone: two frames, though only one has a signature. Only its link
      // vouches for the second, which is too little to make its header anew:
      // it is named as dropped.
      {"two frames past the end, the second's header gone",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // Read before the cut, which leaves only three records in the index. Position 4 is the
         // fifth message, the second of the two frames cut off.
         std::uint32_t second_cut_off = message_offset(f, 4);
         cut_off_after(f, 3);
         // Only the frame header is blanked; the message behind it stays. The fourth frame, first
         // past the end, still has its link to this one.
         std::fill_n(f.data.begin() + second_cut_off, kFrameHeaderSize, '\0');
       },
       Rule::kTailFrames,
       false,
       {1, 2, 3, 4},
       1},
      // The walk from the end of the frames stops at the first one; its
      // signature search finds the rest.
      {"a lying length on the first frame past the end",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // The second message is the first one cut off, and its record is gone after the next
         // call, so the offset is saved here.
         std::uint32_t first_cut_off = message_offset(f, 1);
         cut_off_after(f, 1);
         // About 2 GB, far more than the file holds, so adding the length to the offset cannot
         // lead to the next frame.
         edit_frame(f, first_cut_off, [](FrameHeader& h) { h.frame_length = 0x7fff0000; });
       },
       Rule::kTailFrames,
       false,
       {1, 2, 3, 4, 5},
       0},
      // Frames.
      // Only the signature is gone: the old index and the neighbours' links
      // vouch for the message.
      {"signature",
       K::kFiveMessages,
       [](BaseFiles& f) { f.data[message_offset(f, 2)] = 'X'; },
       Rule::kNoSignature,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"frame length past the end",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // The fifth frame is the last in the file, so 100 more bytes reach past the end of the
         // frames and not into a neighbour.
         edit_frame(f, message_offset(f, 4), [](FrameHeader& h) { h.frame_length += 100; });
       },
       Rule::kFramePastEnd,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"frame length into the next frame",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // A walk by length now lands 8 bytes into the third frame's header, where there is no
         // signature. That is why the rule is the missing signature, though both signatures are
         // intact.
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_length += 8; });
       },
       Rule::kNoSignature,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"message longer than its frame",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // Here it is the message length that is wrong, by one byte over the frame's, and the
         // message is lost. The rows below that lower the frame length break the same rule, but
         // leave the message length true and keep the message.
         edit_frame(f, message_offset(f, 1),
                    [](FrameHeader& h) { h.msg_length = h.frame_length + 1; });
       },
       Rule::kMessageTooLong,
       false,
       {1, 3, 4, 5},
       1},
      {"control information past the message",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // The second message has 35 bytes of kludges and 6 of text after its message header, so
         // 200 bytes of control information cannot fit.
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.clen = 200; });
       },
       Rule::kControlTooLong,
       false,
       {1, 3, 4, 5},
       1},
      // Damage to the frame header of a message that the old index and both
      // neighbours vouch for: the message is kept whole.
      {"frame length one below the message's",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // The writer's frame is exactly as long as its message, so taking off a single byte is
         // enough to break the rule.
         edit_frame(f, message_offset(f, 2), [](FrameHeader& h) { h.frame_length -= 1; });
       },
       Rule::kMessageTooLong,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"frame length 237 below the message's",
       K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 4), [](FrameHeader& h) { h.frame_length -= 237; });
       },
       Rule::kMessageTooLong,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"frame type 0xffff",
       K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 4), [](FrameHeader& h) { h.frame_type = 0xffff; });
       },
       Rule::kUnknownType,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"the whole frame header gone",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // Replaces the bytes with as many others, so nothing behind them moves and the offsets in
         // the index and the links stay right. The signature, both links and the lengths are lost
         // together.
         f.data.replace(message_offset(f, 1), kFrameHeaderSize, kFrameHeaderSize, '\0');
       },
       Rule::kNoSignature,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"the whole frame header gone, no index",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // This must come before the index is overwritten, since message_offset() reads it. With
         // no index to go by, only the links of the second and fourth frames still point at this
         // one.
         f.data.replace(message_offset(f, 2), kFrameHeaderSize, kFrameHeaderSize, '\xee');
         f.index = "\x01";
       },
       Rule::kIndexMissing,
       false,
       {1, 2, 3, 4, 5},
       0},
      // Vouched for, but its message header fails the tests too: lost.
      {"the whole frame header gone, the sender's name unended",
       K::kFiveMessages,
       [](BaseFiles& f) {
         std::uint32_t at = message_offset(f, 1);
         f.data.replace(at, kFrameHeaderSize, kFrameHeaderSize, '\0');
         // Fills the whole field, leaving no room for a NUL. `at` is the start of the frame, so
         // `kFromAt` counts from there and not from the message header.
         f.data.replace(at + kFromAt, kNameFieldSize, kNameFieldSize, 'x');
       },
       Rule::kNoSignature,
       false,
       {1, 3, 4, 5},
       1},
      // The same damage where nothing vouches for the frame: no index record
      // points at it and the frame after it links back elsewhere.
      {"frame type 0x100, vouched for by nothing",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // The record's offset is cleared last because message_offset(f, 1) reads that same
         // record; the other way round, this edit would hit offset 0, the base header.
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_type = 0x100; });
         edit_frame(f, message_offset(f, 2), [](FrameHeader& h) { h.prev_frame = 0; });
         edit_record(f, 1, [](IndexRecord& r) { r.ofs = 0; });
       },
       Rule::kUnknownType,
       false,
       {1, 3, 4, 5},
       1},
      {"next link into a message",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // Offset 16 lies inside the base header at the front of the file, where no frame can
         // start.
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.next_frame = 0x10; });
       },
       Rule::kNextNotFrame,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"previous link",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // The fourth frame should link back to the third, which lies further on than 256 because
         // two whole frames come before it.
         edit_frame(f, message_offset(f, 3), [](FrameHeader& h) { h.prev_frame = 256; });
       },
       Rule::kPrevMismatch,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"a message frame marked free",
       K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_type = kFrameFree; });
       },
       Rule::kWrongTypeOnMessageChain,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"a free frame marked normal",
       K::kWithDeletions,
       [](BaseFiles& f) {
         // The index lists only messages, so a free frame has to be found through the header's
         // free chain. Once marked normal it counts as a message frame that was found, hence the 1
         // dropped: the deleted message does not come back.
         BaseHeader h = decode_base_header(bytes(f.data, 0));
         edit_frame(f, h.free_frame, [](FrameHeader& fr) { fr.frame_type = kFrameNormal; });
       },
       Rule::kWrongTypeOnFreeChain,
       false,
       {1, 3, 5, 6},
       1},
      {"a loop in the message chain",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // The chain now runs 1, 2, 3, 4, 2 and so on, and never gets to the fifth message, which
         // is still expected among the kept.
         std::uint32_t second = message_offset(f, 1);
         edit_frame(f, message_offset(f, 3), [&](FrameHeader& h) { h.next_frame = second; });
       },
       Rule::kMessageLoop,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"a loop in the free chain",
       K::kWithDeletions,
       [](BaseFiles& f) {
         BaseHeader h = decode_base_header(bytes(f.data, 0));
         // The shortest loop there is: the first free frame links to itself.
         edit_frame(f, h.free_frame, [&](FrameHeader& fr) { fr.next_frame = h.free_frame; });
       },
       Rule::kFreeLoop,
       false,
       {1, 3, 5, 6},
       0},
      {"a message on both chains",
       K::kWithDeletions,
       [](BaseFiles& f) {
         std::uint32_t first = message_offset(f, 0);
         // Both ends are moved to the first message's frame, so the free chain starts on a frame
         // that the message chain holds too. The frame that was really free is left on neither
         // chain.
         edit_header(f, [&](BaseHeader& h) { h.free_frame = h.last_free_frame = first; });
       },
       Rule::kOnBothChains,
       false,
       {1, 3, 5, 6},
       0},
      {"a leaked free frame",
       K::kWithDeletions,
       [](BaseFiles& f) {
         // Both ends are cleared, which makes a valid empty chain; clearing one alone is the
         // damage of the row "one end of the free chain". What remains wrong is a free frame that
         // no chain reaches.
         edit_header(f, [](BaseHeader& h) { h.free_frame = h.last_free_frame = 0; });
       },
       Rule::kLeaked,
       false,
       {1, 3, 5, 6},
       0},
      // A type that is no frame type, on a frame the old index and both
      // neighbours vouch for: the message is kept, its type written back as 0.
      {"compressed frame type",
       K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_type = kFrameLzss; });
       },
       Rule::kUnknownType,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"an unfinished update",
       K::kFiveMessages,
       [](BaseFiles& f) {
         // Only the type changes. The message in the frame is whole, so it is kept.
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_type = kFrameUpdate; });
       },
       Rule::kUpdateFrame,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"reserved frame field",
       K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.rsvd = 9; });
       },
       Rule::kFrameReserved,
       true,
       {1, 2, 3, 4, 5},
       0},
      // The index.
      {"index size",
       K::kFiveMessages,
       [](BaseFiles& f) { f.index += "abc"; },
       Rule::kIndexSize,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"index short",
       K::kFiveMessages,
       [](BaseFiles& f) { f.index.resize(48); },
       Rule::kIndexShort,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"blank records past the count",
       K::kFiveMessages,
       [](BaseFiles& f) { f.index += std::string(12 * 63, '\0') + std::string(12, '\xff'); },
       Rule::kIndexTailBlank,
       true,
       {1, 2, 3, 4, 5},
       0},
      {"other records past the count",
       K::kFiveMessages,
       [](BaseFiles& f) { f.index += f.index.substr(0, 12); },
       Rule::kIndexTailOther,
       true,
       {1, 2, 3, 4, 5},
       0},
      {"record offset",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 2, [](IndexRecord& r) { r.ofs += 1; }); },
       Rule::kRecordOffset,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"record UMSGID 0",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 2, [](IndexRecord& r) { r.umsgid = 0; }); },
       Rule::kRecordUmsgidInvalid,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"records out of order",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 2, [](IndexRecord& r) { r.umsgid = 1; }); },
       Rule::kRecordUmsgidOrder,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"record UMSGID from the future",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 4, [](IndexRecord& r) { r.umsgid = 99; }); },
       Rule::kRecordUmsgidHigh,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"record and header UMSGID differ",
       K::kWithDeletions,
       [](BaseFiles& f) {
         // Position 1 is UMSGID 3 in this base. The salvage goes by the message header and not by
         // the record, so 4 is kept in place of 3. The number is free because message 4 was
         // deleted, and it still lies between its neighbours 1 and 5.
         edit_message(f, message_offset(f, 1), [](MessageHeader& m) { m.umsgid = 4; });
       },
       Rule::kRecordUmsgidMismatch,
       false,
       {1, 4, 5, 6},
       0},
      {"record hash",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 1, [](IndexRecord& r) { r.hash ^= 0x10; }); },
       Rule::kRecordHash,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"record hash of an 8-bit name",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 2, [](IndexRecord& r) { r.hash ^= 0x10; }); },
       Rule::kRecordHash8Bit,
       true,
       {1, 2, 3, 4, 5},
       0},
      {"read bit",
       K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 1, [](IndexRecord& r) { r.hash ^= kHashReadBit; }); },
       Rule::kRecordReadBit,
       false,
       {1, 2, 3, 4, 5},
       0},
      {"addressee without NUL, hashed on into the subject as writers do",
       K::kOneMessage,
       [](BaseFiles& f) {
         // With all 36 bytes filled there is no NUL to stop the hash, which runs on through the
         // subject. The record gets the hash of that longer string, so that it agrees with the
         // message and the unended name stays a mere warning.
         edit_message(f, message_offset(f, 0), [](MessageHeader& m) { m.to.fill('N'); });
         // The hash of 36 N's and "Welcome", worked out from the format's
         // description.
         edit_record(f, 0, [](IndexRecord& r) { r.hash = 0x600F1075U; });
       },
       Rule::kToUnterminated,
       true,
       {1},
       0},
      {"index missing, no message",
       K::kEmpty,
       [](BaseFiles& f) { f.index = "\x01"; },
       Rule::kIndexMissingEmpty,
       true,
       {},
       0},
      {"index missing",
       K::kOneMessage,
       [](BaseFiles& f) { f.index = "\x01"; },
       Rule::kIndexMissing,
       false,
       {1},
       0},
      {"control information a lone NUL, no index",
       K::kLoneNul,
       [](BaseFiles& f) { f.index = "\x01"; },
       Rule::kIndexMissing,
       false,
       {1, 2, 3, 4, 5},
       0},
      // The lastread file.
      {"lastread size",
       K::kOneMessage,
       [](BaseFiles& f) { f.lastread = "\x01\0\0\0\0"; },
       Rule::kLastreadSize,
       false,
       {1},
       0},
      {"stale lastread",
       K::kOneMessage,
       [](BaseFiles& f) { f.lastread = std::string("\x09\0\0\0", 4); },
       Rule::kLastreadStale,
       true,
       {1},
       0},
  };
}

}  // namespace areareap::squish

#endif  // AREAREAP_TESTS_SQUISH_DAMAGE_H_
