// Bases whose texts quote frames, byte for byte, with damage near the quote,
// and the judge of what a salvage made of them: a message's text is anyone's
// bytes, and a quoted frame in it must never become a message, cut the one
// that quotes it or take bytes of any other. Shared by the salvage's tests
// and the fuzz target.
#ifndef AREAREAP_TESTS_QUOTED_FRAMES_H_
#define AREAREAP_TESTS_QUOTED_FRAMES_H_

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "squish/salvage/salvage.h"
#include "squish_bases.h"

namespace areareap::squish::quoted {

// What the third message's text quotes.
enum class Quote : std::uint8_t {
  kOwnFourth,    // this base's own fourth frame, as it is in the file
  kOtherSecond,  // the second frame of another base
  kOldCopy,      // an older copy of the quoting message's own frame
  kHeadersOnly,  // the fourth frame's frame header and message header, no text
  kAnyFrame,     // any frame of any of the bases, free ones too (chosen by the seed)
};
constexpr Quote kQuotes[] = {Quote::kOwnFourth, Quote::kOtherSecond, Quote::kOldCopy,
                             Quote::kHeadersOnly, Quote::kAnyFrame};

// Where in the text the quote stands.
enum class Place : std::uint8_t { kStart, kMiddle, kEnd };
constexpr Place kPlaces[] = {Place::kStart, Place::kMiddle, Place::kEnd};

// One damage near the quote (messages are counted from 1).
enum class Hurt : std::uint8_t {
  kNone,
  kSignature2,
  kSignature3,
  kSignature4,
  kHeader2,  // the 28-byte frame header zeroed
  kHeader3,
  kHeader4,
  kNoIndex,
  kIndexCut,        // the index ends before the third message's record
  kRecord3AtQuote,  // the third message's index record points at the quote
  kRecord4AtQuote,
};
constexpr Hurt kHurts[] = {Hurt::kSignature2,    Hurt::kSignature3, Hurt::kSignature4,
                           Hurt::kHeader2,       Hurt::kHeader3,    Hurt::kHeader4,
                           Hurt::kNoIndex,       Hurt::kIndexCut,   Hurt::kRecord3AtQuote,
                           Hurt::kRecord4AtQuote};

struct Case {
  Quote quote = Quote::kOwnFourth;
  Place place = Place::kMiddle;
  Hurt first = Hurt::kNone;
  Hurt second = Hurt::kNone;
  std::uint32_t seed = 0;  // which frame kAnyFrame copies, and which bit a flip takes
  bool lone_nul = false;   // control information a lone NUL (clen 1), else kludge lines
  // The part of the frame's bytes quoted (the fuzz target's choice): from
  // this offset, at most this many bytes.
  std::uint32_t quote_from = 0;
  std::uint32_t quote_length = ~std::uint32_t{0};
};

constexpr std::size_t kMessages = 5;
constexpr std::size_t kQuoting = 2;  // the third message, 0-based

// Two damages that can stand together.
inline bool compatible(Hurt a, Hurt b) {
  auto index = [](Hurt h) {
    return h == Hurt::kNoIndex || h == Hurt::kIndexCut || h == Hurt::kRecord3AtQuote ||
           h == Hurt::kRecord4AtQuote;
  };
  return a != b && !(index(a) && index(b));
}

// A base made for a case, and what it held before the damage.
struct Made {
  BaseFiles original;
  BaseFiles damaged;
  bool with_index = true;
  std::vector<std::uint32_t> offsets;  // of the five message frames
  std::vector<std::string> messages;   // their bytes in use: header, control information, text
  std::uint64_t quote_at = 0;          // where the quote begins in the data file
  std::vector<bool> touched;           // the damage changed the message's own frame
};

inline std::string text_of(std::size_t k) {
  std::string line = "Line of message " + std::to_string(k + 1) + ".\r";
  std::string text;
  while (text.size() < 300 + 70 * k) {
    text += line;
  }
  return text;
}

inline BaseWriter base_with(const std::string& quoting_text, bool lone_nul) {
  const std::string kludges = "\x01MSGID: 2:5020/1 1a2b3c4d\x01PID: test";
  BaseWriter writer;
  for (std::size_t k = 0; k < kMessages; ++k) {
    std::string text = k == kQuoting ? quoting_text : text_of(k);
    writer.add(make_message("Sysop", "All", "Subject " + std::to_string(k + 1), text,
                            lone_nul ? std::string(1, '\0') : kludges));
  }
  return writer;
}

inline std::uint32_t frame_offset(const BaseFiles& files, std::size_t k) {
  return decode_index_record(bytes(files.index, k * kIndexRecordSize)).ofs;
}

inline std::string frame_bytes(const BaseFiles& files, std::uint32_t at, bool whole_frame) {
  FrameHeader frame = decode_frame_header(bytes(files.data, at));
  std::uint64_t length = whole_frame ? frame.frame_length : frame.msg_length;
  return files.data.substr(at, static_cast<std::size_t>(kFrameHeaderSize + length));
}

// Every frame start of a base, walking it from its first frame.
inline std::vector<std::uint32_t> all_frames(const BaseFiles& files) {
  std::vector<std::uint32_t> starts;
  std::uint64_t end = decode_base_header(bytes(files.data, 0)).end_frame;
  for (std::uint64_t at = kBaseHeaderSize; at + kFrameHeaderSize <= end;) {
    starts.push_back(static_cast<std::uint32_t>(at));
    at += kFrameHeaderSize + decode_frame_header(bytes(files.data, at)).frame_length;
  }
  return starts;
}

// The quote's bytes; `plain` is the base with a text of the quote's length
// in its place, whose offsets the quoting base has too.
inline std::string quote_bytes(const Case& c, const BaseFiles& plain, std::mt19937& random) {
  std::uint32_t fourth = frame_offset(plain, kQuoting + 1);
  switch (c.quote) {
    case Quote::kOwnFourth:
      return frame_bytes(plain, fourth, false);
    case Quote::kHeadersOnly:
      return frame_bytes(plain, fourth, false).substr(0, kFramePrefix);
    case Quote::kOtherSecond: {
      BaseWriter other;
      other.add(make_message("Someone", "Else", "Elsewhere", "Far away.\r"));
      other.add(make_message("Someone", "Else", "Second", std::string(150, 'o') + "\r"));
      other.add(make_message("Someone", "Else", "Third", "Near.\r"));
      BaseFiles files = other.files();
      return frame_bytes(files, frame_offset(files, 1), true);
    }
    case Quote::kOldCopy: {
      BaseFiles older = base_with(text_of(kQuoting), c.lone_nul).files();
      return frame_bytes(older, frame_offset(older, kQuoting), true);
    }
    case Quote::kAnyFrame: {
      BaseWriter deletions = write_base(BaseKind::kWithDeletions);
      BaseFiles with_free = deletions.files();
      const BaseFiles* bases[] = {&plain, &with_free};
      const BaseFiles& base = *bases[random() % 2];
      std::vector<std::uint32_t> starts = all_frames(base);
      std::uint32_t at = starts[random() % starts.size()];
      // A frame longer than a quote in a test text is cut to its headers.
      std::string whole = frame_bytes(base, at, true);
      return whole.size() > 4096 ? whole.substr(0, kFramePrefix) : whole;
    }
  }
  return {};
}

inline void flip_signature(Made& m, std::size_t k, std::mt19937& random) {
  m.damaged.data[m.offsets[k] + random() % 4] ^= static_cast<char>(1U << (random() % 8));
  m.touched[k] = true;
}

inline void point_record_at_quote(Made& m, std::size_t k) {
  if (m.damaged.index.size() >= (k + 1) * kIndexRecordSize) {
    edit_record(m.damaged, k,
                [&](IndexRecord& r) { r.ofs = static_cast<std::uint32_t>(m.quote_at); });
  }
}

inline void hurt(Made& m, Hurt h, std::mt19937& random) {
  switch (h) {
    case Hurt::kNone:
      return;
    case Hurt::kSignature2:
    case Hurt::kSignature3:
    case Hurt::kSignature4:
      flip_signature(
          m, static_cast<std::size_t>(h) - static_cast<std::size_t>(Hurt::kSignature2) + 1, random);
      return;
    case Hurt::kHeader2:
    case Hurt::kHeader3:
    case Hurt::kHeader4: {
      std::size_t k = static_cast<std::size_t>(h) - static_cast<std::size_t>(Hurt::kHeader2) + 1;
      std::fill_n(m.damaged.data.begin() + m.offsets[k], kFrameHeaderSize, '\0');
      m.touched[k] = true;
      return;
    }
    case Hurt::kNoIndex:
      m.with_index = false;
      return;
    case Hurt::kIndexCut:
      m.damaged.index.resize(kQuoting * kIndexRecordSize);
      return;
    case Hurt::kRecord3AtQuote:
      point_record_at_quote(m, kQuoting);
      return;
    case Hurt::kRecord4AtQuote:
      point_record_at_quote(m, kQuoting + 1);
      return;
  }
}

inline std::string part_quoted(const Case& c, const std::string& frame) {
  std::size_t from = std::min<std::size_t>(c.quote_from, frame.size());
  return frame.substr(from, c.quote_length);
}

inline Made make(const Case& c) {
  std::mt19937 random(c.seed);
  // The base with a plain text of the quote's length first: its offsets are
  // the quoting base's, so a quote of its own fourth frame is exact.
  BaseFiles probe = base_with(text_of(kQuoting), c.lone_nul).files();
  std::string quote = part_quoted(c, quote_bytes(c, probe, random));
  std::string plain_text = text_of(kQuoting);
  std::size_t cut = c.place == Place::kStart    ? 0
                    : c.place == Place::kMiddle ? 120
                                                : plain_text.size();
  auto text_with = [&](const std::string& inner) {
    return plain_text.substr(0, cut) + inner + plain_text.substr(cut);
  };
  BaseFiles plain = base_with(text_with(std::string(quote.size(), 'p')), c.lone_nul).files();
  if (c.quote == Quote::kOwnFourth || c.quote == Quote::kHeadersOnly) {
    std::mt19937 again(c.seed);
    quote = part_quoted(c, quote_bytes(c, plain, again));
  }
  Made m;
  m.original = base_with(text_with(quote), c.lone_nul).files();
  for (std::size_t k = 0; k < kMessages; ++k) {
    m.offsets.push_back(frame_offset(m.original, k));
    m.messages.push_back(frame_bytes(m.original, m.offsets[k], false).substr(kFrameHeaderSize));
  }
  FrameHeader quoting = decode_frame_header(bytes(m.original.data, m.offsets[kQuoting]));
  m.quote_at = m.offsets[kQuoting] + kFramePrefix + quoting.clen + cut;
  m.touched.assign(kMessages, false);
  m.damaged = m.original;
  hurt(m, c.first, random);
  hurt(m, c.second, random);
  return m;
}

inline std::string describe(const Case& c) {
  static const char* quotes[] = {"own fourth frame", "another base's second frame",
                                 "an old copy of itself", "headers only", "any frame"};
  static const char* places[] = {"at the start", "in the middle", "at the end"};
  static const char* hurts[] = {"",
                                "signature 2",
                                "signature 3",
                                "signature 4",
                                "header 2",
                                "header 3",
                                "header 4",
                                "no index",
                                "index cut",
                                "record 3 at the quote",
                                "record 4 at the quote"};
  std::string s = std::string("quote of ") + quotes[static_cast<int>(c.quote)] + " " +
                  places[static_cast<int>(c.place)];
  for (Hurt h : {c.first, c.second}) {
    if (h != Hurt::kNone) {
      s += std::string(", ") + hurts[static_cast<int>(h)];
    }
  }
  return s + (c.lone_nul ? ", control a lone NUL" : "") + ", seed " + std::to_string(c.seed);
}

inline std::string without_trailing_nuls(std::string s) {
  while (!s.empty() && s.back() == '\0') {
    s.pop_back();
  }
  return s;
}

// What is wrong with a salvage of the case's base, empty when nothing is:
// each kept message is one of the five, kept once and as it was written (or
// reported shortened and a start of it; one whose frame header was rebuilt
// may lack the NULs its text ended with); a message whose own frame the
// damage left alone is kept whole; every one not kept is named as dropped;
// the count of shortened ones is true; and the new base checks sound.
inline std::string judge(const Made& m, const SalvagePlan& plan, const BaseFiles& out,
                         std::size_t block) {
  std::string faults;
  auto fault = [&](const std::string& what) { faults += "  " + what + "\n"; };
  std::vector<bool> kept(kMessages, false);
  std::uint64_t shortened = 0;
  for (const KeptMessage& k : plan.kept) {
    auto found = std::find(m.offsets.begin(), m.offsets.end(), old_at(k));
    if (found == m.offsets.end()) {
      fault("kept a message at " + std::to_string(old_at(k)) + " where none was (UMSGID " +
            std::to_string(k.umsgid) + ")");
      continue;
    }
    auto i = static_cast<std::size_t>(found - m.offsets.begin());
    const std::string name = "message " + std::to_string(i + 1);
    if (kept[i]) {
      fault(name + " kept twice");
    }
    kept[i] = true;
    if (k.umsgid != i + 1) {
      fault(name + " kept as UMSGID " + std::to_string(k.umsgid));
    }
    std::string now = out.data.substr(k.new_offset + kFrameHeaderSize, k.length);
    const std::string& was = m.messages[i];
    bool rebuilt = (k.flags & kKeptHeaderRebuilt) != 0;
    bool said_short = (k.flags & (kKeptShortened | kKeptCutAtFrame)) != 0;
    if (now == was || (rebuilt && now == without_trailing_nuls(was))) {
      if (said_short) {
        fault(name + " kept whole but said shortened");
      }
      continue;
    }
    if (said_short && was.compare(0, now.size(), now) == 0 && now.size() < was.size()) {
      ++shortened;
      if (!m.touched[i]) {
        fault(name + " is undamaged, and cut to " + std::to_string(now.size()) + " of " +
              std::to_string(was.size()) + " bytes");
      }
      continue;
    }
    fault(name + " changed" + (said_short ? "" : " and not said shortened") + " (" +
          std::to_string(now.size()) + " bytes kept of " + std::to_string(was.size()) + ")");
  }
  if (shortened != plan.shortened_count) {
    fault("said " + std::to_string(plan.shortened_count) + " shortened, " +
          std::to_string(shortened) + " were");
  }
  for (std::size_t i = 0; i < kMessages; ++i) {
    if (kept[i]) {
      continue;
    }
    const std::string name = "message " + std::to_string(i + 1);
    if (!m.touched[i]) {
      fault(name + " is undamaged and not kept");
    }
    bool named =
        std::any_of(plan.dropped.begin(), plan.dropped.end(), [&](const DroppedMessage& d) {
          return d.offset == m.offsets[i] ||
                 (d.count > 1 && d.umsgid <= i + 1 && i + 1 <= d.last_umsgid);
        });
    if (!named) {
      fault(name + " lost without being named");
    }
  }
  CheckReport report = check_files(out, true, true, block);
  if (!report.sound() || report.damage != 0) {
    fault("the new base does not check sound");
  }
  return faults;
}

// Every case of one or two damages, each quote at each place.
inline std::vector<Case> all_cases() {
  std::vector<Case> cases;
  std::uint32_t seed = 1;
  for (bool lone_nul : {false, true}) {
    for (Quote q : kQuotes) {
      for (Place p : kPlaces) {
        cases.push_back({q, p, Hurt::kNone, Hurt::kNone, seed++, lone_nul});
        for (std::size_t a = 0; a < std::size(kHurts); ++a) {
          cases.push_back({q, p, kHurts[a], Hurt::kNone, seed++, lone_nul});
          for (std::size_t b = a + 1; b < std::size(kHurts); ++b) {
            if (compatible(kHurts[a], kHurts[b])) {
              cases.push_back({q, p, kHurts[a], kHurts[b], seed++, lone_nul});
            }
          }
        }
      }
    }
  }
  return cases;
}

}  // namespace areareap::squish::quoted

#endif  // AREAREAP_TESTS_QUOTED_FRAMES_H_
