// sqrepair over the fake platform: every file operation of a repair fails in
// turn, and the repair dies after every operation in turn; the originals
// are never lost and a second run always ends with a sound base.
#include "sqrepair/sqrepair.h"

#include "sqrepair/file_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>

#include "fake_platform.h"
#include "squish_bases.h"

namespace areareap {
namespace {

using squish::BaseFiles;
using squish::BaseKind;

const char* const kMains[] = {"m/area.SQD", "m/area.SQI", "m/area.SQL"};
const char* const kBackups[] = {"m/area.XXD", "m/area.XXI", "m/area.XXL"};

// A damaged base with a lastread file, and an older backup of its data file.
struct RepairSetup {
  RepairSetup() {
    BaseFiles files = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
    squish::edit_header(files, [](squish::BaseHeader& h) { h.high_msg = 9; });
    files.data.resize(files.data.size() - 3);
    originals = {files.data, files.index, files.lastread};
    for (std::size_t i = 0; i < 3; ++i) {
      platform.files[kMains[i]] = originals[i];
    }
    platform.modes["m/area.SQD"] = 0640;
    platform.files["m/area.XXD"] = "an older backup";
  }

  int run(std::vector<const char*> args = {}) {
    args.insert(args.begin(), "sqrepair");
    args.push_back("m/area");
    return sqrepair::sqrepair_main(static_cast<int>(args.size()), args.data(), platform);
  }

  squish::CheckReport check() {
    MemoryFile data(platform.files["m/area.SQD"]);
    MemoryFile index(platform.files["m/area.SQI"]);
    MemoryFile lastread(platform.files["m/area.SQL"]);
    return squish::check_base({&data, &index, &lastread}, 10);
  }

  std::vector<std::string> mains() {
    return {platform.files["m/area.SQD"], platform.files["m/area.SQI"],
            platform.files["m/area.SQL"]};
  }

  // Every original is under its main name, its backup name or a numbered
  // backup name, byte for byte.
  void expect_originals_kept(const std::string& trace) {
    for (std::size_t i = 0; i < 3; ++i) {
      bool kept = false;
      for (const auto& [name, text] : platform.files) {
        bool ours = name == kMains[i] || name == kBackups[i] ||
                    std::regex_match(
                        name, std::regex(std::string("m/area\\.[0-9]+\\.XX") + kBackups[i][9]));
        kept = kept || (ours && text == originals[i]);
      }
      EXPECT_TRUE(kept) << trace << ": " << kMains[i];
    }
  }

  // How many backups (numbered or not) hold the original of each file.
  std::vector<int> backup_copies() {
    std::vector<int> copies(3, 0);
    for (std::size_t i = 0; i < 3; ++i) {
      for (const auto& [name, text] : platform.files) {
        bool backup = name == kBackups[i] ||
                      std::regex_match(
                          name, std::regex(std::string("m/area\\.[0-9]+\\.XX") + kBackups[i][9]));
        copies[i] += backup && text == originals[i] ? 1 : 0;
      }
    }
    return copies;
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& [name, text] : platform.files) {
      if (name.find(".repair") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  }

  FakePlatform platform;
  std::vector<std::string> originals;
};

// The repair writes into the base's own files: they keep their identity
// and mode; the originals are the backups, and an earlier backup is kept
// under the first free number.
TEST(Sqrepair, RepairsInPlaceKeepsBackupsAndNumbersEarlierOnes) {
  RepairSetup setup;
  const std::uint64_t inode = setup.platform.inode_of("m/area.SQD");
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_TRUE(setup.check().sound());
  EXPECT_EQ(setup.check().messages, 4U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(setup.platform.files[kBackups[i]] == setup.originals[i]) << kBackups[i];
  }
  EXPECT_EQ(setup.platform.files["m/area.1.XXD"], "an older backup");
  EXPECT_EQ(setup.platform.inode_of("m/area.SQD"), inode);
  EXPECT_EQ(setup.platform.mode_of("m/area.SQD"), 0640U);
  EXPECT_EQ(setup.platform.mode_of("m/area.XXD"), 0640U);
  EXPECT_EQ(setup.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(without_name("sqrepair", setup.platform.err), "");
  EXPECT_EQ(
      setup.platform.out,
      "m/area.SQI: the old index lists 4 messages; 4 found in the data file\n"
      "m/area.SQD: kept the message at 0x000006a8, UMSGID 5, cut short to 205071 bytes (3 lost): "
      "the data file ends at 206803 bytes\n"
      "m/area.XXD: an earlier backup, kept as m/area.1.XXD\n"
      "m/area: 4 messages kept, 0 dropped, 1 shortened, 0 renumbered; "
      "1 free frames and 305 bytes reclaimed\n");

  // A second repair after the base was damaged again: both sets of
  // backups are kept.
  const std::vector<std::string> first = setup.mains();
  setup.platform.files["m/area.SQD"].resize(first[0].size() - 5);
  setup.platform.out.clear();
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_EQ(setup.platform.files["m/area.1.XXD"], "an older backup");
  EXPECT_TRUE(setup.platform.files["m/area.2.XXD"] == setup.originals[0]);
  EXPECT_TRUE(setup.platform.files["m/area.2.XXL"] == setup.originals[2]);
  EXPECT_EQ(setup.platform.files["m/area.XXD"].size(), first[0].size() - 5);
}

// A base with no damage is left alone: nothing written, no backups.
TEST(Sqrepair, SoundBaseIsLeftAlone) {
  RepairSetup setup;
  ASSERT_EQ(setup.run(), 0);
  setup.platform.out.clear();
  std::map<std::string, std::string> before = setup.platform.files;
  setup.platform.files.erase("m/area.XXD");
  before.erase("m/area.XXD");
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_EQ(setup.platform.files, before);
  EXPECT_EQ(setup.platform.out, "m/area: sound; nothing changed\n");
}

// A base without an index gets one, and no backup of what it never had.
TEST(Sqrepair, BaseWithoutAnIndex) {
  RepairSetup setup;
  setup.platform.files.erase("m/area.SQI");
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_TRUE(setup.check().sound());
  EXPECT_EQ(setup.platform.files.count("m/area.XXI"), 0U);
  EXPECT_EQ(setup.leftovers(), std::vector<std::string>{});
}

// -n changes nothing and says by its status whether a repair would: 2 for
// the damaged base, 0 once it is sound.
TEST(Sqrepair, DryRunChangesNothing) {
  RepairSetup setup;
  std::map<std::string, std::string> before = setup.platform.files;
  EXPECT_EQ(setup.run({"-n"}), sqrepair::EXIT_NO_VERDICT);
  EXPECT_EQ(setup.platform.files, before);
  EXPECT_NE(setup.platform.out.find("a repair would keep 4 messages"), std::string::npos);
  EXPECT_EQ(without_name("sqrepair", setup.platform.err), "");
  ASSERT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  setup.platform.out.clear();
  EXPECT_EQ(setup.run({"-n"}), sqrepair::EXIT_REPAIRED);
  EXPECT_EQ(setup.platform.out, "m/area: sound; nothing changed\n");
}

// A writer that spoils one byte of what it writes: the repaired base does
// not check, so the originals go back, the backups stay for a report, and
// nothing says the base is sound.
TEST(Sqrepair, RepairThatDoesNotCheckIsUndone) {
  RepairSetup setup;
  setup.platform.spoil_name = "m/area.SQD";
  setup.platform.spoil_at = 8;  // the highest message number
  EXPECT_EQ(setup.run(), sqrepair::EXIT_NO_VERDICT);
  EXPECT_TRUE(setup.mains() == setup.originals);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(setup.platform.files[kBackups[i]] == setup.originals[i]) << kBackups[i];
  }
  EXPECT_EQ(setup.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(without_name("sqrepair", setup.platform.err),
            "m/area.SQD: header: highest message 94 differs from the message count 4\n"
            "m/area: the repaired base does not check sound; the originals are put back, and the "
            "backups are kept for a report\n"
            "m/area: not repaired; its files are as they were\n");
  EXPECT_EQ(setup.platform.out.find("messages kept"), std::string::npos) << setup.platform.out;
}

// A repair whose result does not check puts the originals back, having
// said so in its mark; killed at every call of that put-back, the next run
// finishes it (the originals back, 2, as the uninterrupted run ends) or,
// where it cannot place the files, changes nothing (2). Killed once the
// mark is gone, the put-back was over: the next run repairs the base.
TEST(Sqrepair, KilledWhilePuttingBack) {
  auto spoiled = [](RepairSetup& setup) {
    setup.platform.spoil_name = "m/area.SQD";
    setup.platform.spoil_at = 8;
  };
  RepairSetup clean;
  spoiled(clean);
  ASSERT_EQ(clean.run(), sqrepair::EXIT_NO_VERDICT);
  const std::vector<std::string>& operations = clean.platform.operations;
  auto said = std::find(operations.begin(), operations.end(), "write m/area.SQD.repair");
  said = std::find(said + 1, operations.end(), "write m/area.SQD.repair");  // "putting back"
  ASSERT_NE(said, operations.end());
  int finished = 0;
  for (auto dies = static_cast<std::size_t>(said - operations.begin()) + 1;
       dies <= operations.size(); ++dies) {
    std::string trace = "killed after " + std::to_string(dies) + ": " + operations[dies - 1];
    RepairSetup setup;
    spoiled(setup);
    setup.platform.die_after = dies;
    setup.run();
    setup.platform.die_after = 0;
    setup.platform.err.clear();
    setup.expect_originals_kept(trace);
    const std::map<std::string, std::string> before = setup.platform.files;
    bool marked = !setup.leftovers().empty();
    // -n tells the same, and changes nothing.
    int look = setup.run({"-n"});
    EXPECT_TRUE(setup.platform.files == before) << trace;
    const std::string looked = setup.platform.err;
    setup.platform.err.clear();
    setup.platform.out.clear();
    int status = setup.run();
    setup.expect_originals_kept(trace);
    if (!marked) {
      EXPECT_EQ(status, sqrepair::EXIT_REPAIRED) << trace << "\n" << setup.platform.err;
      EXPECT_TRUE(setup.check().sound()) << trace;
      continue;
    }
    EXPECT_EQ(status, sqrepair::EXIT_NO_VERDICT) << trace;
    EXPECT_EQ(look, sqrepair::EXIT_NO_VERDICT) << trace;
    if (setup.platform.err.find("they are put back now") != std::string::npos) {
      ++finished;
      EXPECT_NE(looked.find("sqrepair would put them back whole"), std::string::npos)
          << trace << "\n"
          << looked;
      EXPECT_TRUE(setup.mains() == setup.originals) << trace;
      EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << trace;
    } else {
      EXPECT_NE(setup.platform.err.find("cannot tell how far it got"), std::string::npos)
          << trace << "\n"
          << setup.platform.err;
      EXPECT_EQ(setup.platform.files, before) << trace;
      EXPECT_NE(looked.find("cannot tell how far it got"), std::string::npos) << trace << looked;
    }
  }
  EXPECT_GT(finished, 0);
}

// Out of memory once the base's own files are being written (here, while
// reading back what was written to prove it): the originals go back from
// the backups, so that "its files are as they were" is true.
TEST(Sqrepair, OutOfMemorySaysTheTruthAboutTheFiles) {
  RepairSetup setup;
  setup.platform.out_of_memory_name = "m/area.SQD";
  EXPECT_EQ(setup.run(), sqrepair::EXIT_NO_VERDICT);
  EXPECT_TRUE(setup.mains() == setup.originals);
  EXPECT_EQ(setup.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(without_name("sqrepair", setup.platform.err),
            "m/area: out of memory\n"
            "m/area: not repaired; its files are as they were\n");

  // Once the repaired base is proven and its mark gone, only the report is
  // cut short: the base is repaired, and said so by the exit status.
  RepairSetup reporting;
  reporting.platform.out_of_memory_on_output = true;
  EXPECT_EQ(reporting.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_TRUE(reporting.check().sound());
  // Every line of its messages begins with its name, as err(3) has it.
  EXPECT_EQ(reporting.platform.err, "sqrepair: m/area: out of memory\n");
}

// A full disk while the backups are made: the message says how much they
// need (whole copies: a sparse data file takes its whole length) and how
// much is free once this run's copies are gone; nothing is changed. A
// full disk later, writing the mark, says nothing of the backups.
TEST(Sqrepair, NoRoomForTheBackupsSaysHowMuchTheyNeed) {
  for (const char* full : {"m/area.XXI", "m/area.SQD.repair"}) {
    RepairSetup setup;
    setup.platform.faults[full].write = ENOSPC;
    setup.platform.faults[full].short_write = 10;
    setup.platform.free_bytes = 56000000;
    EXPECT_EQ(setup.run(), sqrepair::EXIT_NO_VERDICT) << full;
    EXPECT_TRUE(setup.mains() == setup.originals) << full;
    EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << full;
    const std::size_t needed =
        setup.originals[0].size() + setup.originals[1].size() + setup.originals[2].size();
    const std::string space = std::string(full) == "m/area.XXI"
                                  ? "m/area: its backups need " + std::to_string(needed) +
                                        " bytes (a whole copy of each of its files, holes "
                                        "included); m has 56000000 bytes free\n"
                                  : "";
    EXPECT_EQ(without_name("sqrepair", setup.platform.err),
              std::string(full) + ": No space left on device\n" + space +
                  "m/area: not repaired; its files are as they were\n")
        << full;
    EXPECT_EQ(setup.platform.files.count("m/area.XXI"), 0U) << full;
  }
}

// What the report says of each message not kept whole, exactly: the cause,
// the subject where one can be read, runs of lost messages as one line.
TEST(Sqrepair, ReportNamesEachCause) {
  using squish::FrameHeader;
  BaseFiles five = squish::write_base(BaseKind::kFiveMessages).files();
  const std::uint32_t second = squish::message_offset(five, 1);
  const std::uint32_t third = squish::message_offset(five, 2);
  auto hex = [](std::uint32_t offset) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", offset);
    return std::string(text);
  };
  struct Case {
    const char* name;
    std::function<void(BaseFiles&)> damage;
    std::string out;
  };
  const Case cases[] = {
      {"an empty data file", [](BaseFiles& f) { f.data.clear(); },
       "m/area.SQI: the old index lists 5 messages; 0 found in the data file\n"
       "m/area.SQD: lost 5 messages, UMSGID 1 to 5: the data file ends at 0 bytes\n"},
      {"the data file cut inside the third message's frame header",
       [&](BaseFiles& f) { f.data.resize(third + 10); },
       "m/area.SQI: the old index lists 5 messages; 2 found in the data file\n"
       "m/area.SQD: lost 3 messages, UMSGID 3 to 5: the data file ends at " +
           std::to_string(third + 10) + " bytes\n"},
      {"a message that claims its neighbour's bytes",
       [&](BaseFiles& f) {
         squish::edit_frame(f, second, [](FrameHeader& h) {
           h.frame_length += 100;
           h.msg_length += 100;
         });
       },
       "m/area.SQI: the old index lists 5 messages; 5 found in the data file\n"
       "m/area.SQD: kept the message at " +
           hex(second) + ", UMSGID 2, cut short to " +
           std::to_string(third - second - squish::kFrameHeaderSize) +
           " bytes (100 lost): the frame at " + hex(third) + " begins there\n"},
      {"a message longer than its frame",
       [&](BaseFiles& f) {
         squish::edit_frame(f, second, [](FrameHeader& h) { h.msg_length = h.frame_length + 1; });
       },
       "m/area.SQI: the old index lists 5 messages; 4 found in the data file\n"
       "m/area.SQD: dropped the message at " +
           hex(second) +
           ", UMSGID 2, subject \"Re: test\": its frame does not read as a message\n"},
  };
  for (const Case& c : cases) {
    RepairSetup setup;
    BaseFiles damaged = five;
    c.damage(damaged);
    setup.platform.files["m/area.SQD"] = damaged.data;
    setup.platform.files["m/area.SQI"] = damaged.index;
    setup.platform.files.erase("m/area.SQL");
    EXPECT_EQ(setup.run({"-n"}), sqrepair::EXIT_NO_VERDICT) << c.name;
    std::string lines = setup.platform.out.substr(0, setup.platform.out.rfind("m/area: "));
    EXPECT_EQ(lines, c.out) << c.name;
    EXPECT_EQ(without_name("sqrepair", setup.platform.err), "") << c.name;
  }
}

// Whatever keeps the repair from starting leaves every file as it was.
TEST(Sqrepair, BaseInUseIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::string err;
  };
  const Case cases[] = {
      {"locked by a writer", [](FakePlatform& p) { p.locked["m/area.SQD"] = LockKind::kShared; },
       "m/area.SQD: locked by another program for 2 seconds; not repaired\n"},
      // A network file system whose lock service is down, leases refused
      // too: nothing would keep a writer out.
      {"no lock to be had, and no lease",
       [](FakePlatform& p) {
         p.no_leases = true;
         p.lock_errors["m/area.SQD"] = ENOLCK;
       },
       "m/area.SQD: no lock can be taken on it there (No locks available), so no writer would be "
       "kept out while sqrepair wrote it\nm/area: not repaired; its files are as they were\n"},
      {"no locks on the file system",
       [](FakePlatform& p) { p.lock_errors["m/area.SQD"] = ENOTSUP; },
       "m/area.SQD: no lock can be taken on it there (Operation not supported), so no writer "
       "would be kept out while sqrepair wrote it\nm/area: not repaired; its files are as they "
       "were\n"},
      {"open in another program", [](FakePlatform& p) { p.open_elsewhere.insert("m/area.SQL"); },
       "m/area.SQD: in use by another program for 2 seconds; not repaired\n"},
      {"a mark that is no mark of ours",
       [](FakePlatform& p) { p.files["m/area.SQD.repair"] = "something else"; },
       "m/area.SQD.repair: there, but no mark of sqrepair's; not repaired\n"},
      {"a symbolic link where the backup goes",
       [](FakePlatform& p) {
         p.files.erase("m/area.XXD");
         p.symlinks.insert("m/area.XXD");
       },
       "m/area.XXD: error 17\nm/area: not repaired; its files are as they were\n"},
      {"a symbolic link where the mark goes",
       [](FakePlatform& p) { p.symlinks.insert("m/area.SQD.repair"); },
       "m/area.SQD.repair: error 17\nm/area: not repaired; its files are as they were\n"},
  };
  for (const Case& c : cases) {
    RepairSetup setup;
    c.setup(setup.platform);
    std::map<std::string, std::string> before = setup.platform.files;
    EXPECT_EQ(setup.run({"-w", "2"}), sqrepair::EXIT_NO_VERDICT) << c.name;
    std::map<std::string, std::string> after = setup.platform.files;
    after.erase("m/area.1.XXD");  // the earlier backup, numbered
    before.erase("m/area.XXD");
    after.erase("m/area.XXD");
    EXPECT_EQ(after, before) << c.name;
    EXPECT_EQ(without_name("sqrepair", setup.platform.err), c.err) << c.name;
  }
}

// Where no lease can be had the repair goes on under the lock, and says so.
TEST(Sqrepair, WithoutLeases) {
  RepairSetup setup;
  setup.platform.no_leases = true;
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_TRUE(setup.check().sound());
  EXPECT_EQ(without_name("sqrepair", setup.platform.err),
            "m/area.SQD: cannot tell whether another program has it open (Operation not "
            "supported); repaired "
            "under the lock alone, so stop the tosser while sqrepair runs\n");
}

// Another program put a new base in place while sqrepair waited for the
// lock: the new one is opened and repaired, not the old one.
TEST(Sqrepair, BaseReplacedWhileWaiting) {
  RepairSetup setup;
  setup.platform.locked["m/area.SQD"] = LockKind::kExclusive;
  setup.platform.on_sleep = [&] {
    setup.platform.locked.clear();
    setup.platform.replace_file("m/area.SQD");
  };
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_EQ(std::count(setup.platform.operations.begin(), setup.platform.operations.end(),
                       "open m/area.SQD"),
            2);
  EXPECT_TRUE(setup.check().sound());
}

TEST(Sqrepair, NumbersWhereTheFileSystemHasNoLinks) {
  RepairSetup setup;
  setup.platform.no_links = true;
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_TRUE(setup.check().sound());
  EXPECT_EQ(setup.platform.files["m/area.1.XXD"], "an older backup");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(setup.platform.files[kBackups[i]] == setup.originals[i]) << kBackups[i];
  }
}

// A mark this run cannot place (of an earlier sqrepair, backups that do not
// hold what it says, base files other than those it was written for) never
// lets the base be salvaged as it is: a damaged base is left exactly as it
// is (2), with what was found and what to do; a sound one loses the mark.
TEST(Sqrepair, MarkItCannotPlace) {
  const std::string what_to_do =
      "m/area: the originals the stopped repair kept are in m/area.XXD, m/area.XXI, m/area.XXL; "
      "copy them back over the base's files (with the tosser stopped) and remove "
      "m/area.SQD.repair, or remove m/area.SQD.repair alone to have the base repaired as it is "
      "now\n";
  struct Case {
    const char* name;
    std::string mark;  // the inode of m/area.SQD for its identity
    std::string why;
  };
  const Case cases[] = {
      {"a mark of an earlier sqrepair",
       "sqrepair repair mark 1\ndata\tm/area.XXD\t15\t0123456789abcdef\n",
       "a mark of an earlier sqrepair, which this one does not read"},
      {"backups that do not hold what it says",
       "sqrepair repair mark 2\ndata\tarea.XXD\t15\t0123456789abcdef\t1\t@\n",
       "its backups do not hold what it says"},
      {"written for other files",
       "sqrepair repair mark 2\ndata\tarea.XXD\t15\t0123456789abcdef\t1\t99999\n",
       "the base's files are not the ones it was written for"},
      // What the backup holds, but another file than the one the repair made.
      {"a backup that is another file",
       "sqrepair repair mark 3\ndata\tarea.XXD\t15\t#\t1\t@\t1\t99999\n",
       "its backups do not hold what it says"},
  };
  for (const Case& c : cases) {
    for (bool sound : {false, true}) {
      RepairSetup setup;
      if (sound) {
        BaseFiles files = squish::write_base(BaseKind::kWithDeletions).files();
        setup.platform.files["m/area.SQD"] = files.data;
        setup.platform.files["m/area.SQI"] = files.index;
      }
      std::string mark = c.mark;
      std::size_t at = mark.find('@');
      if (at != std::string::npos) {
        mark.replace(at, 1, std::to_string(setup.platform.inode_of("m/area.SQD")));
      }
      if (std::size_t hash_at = mark.find('#'); hash_at != std::string::npos) {
        MemoryFile backup(setup.platform.files["m/area.XXD"]);
        sqrepair::Contents held;
        ASSERT_EQ(sqrepair::contents_of(backup, held), 0);
        char hex[17];
        std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(held.hash));
        mark.replace(hash_at, 1, hex);
      }
      setup.platform.files["m/area.SQD.repair"] = mark;
      const std::map<std::string, std::string> before = setup.platform.files;
      std::string trace = std::string(c.name) + (sound ? ", sound base" : ", damaged base");
      if (!sound) {
        EXPECT_EQ(setup.run(), sqrepair::EXIT_NO_VERDICT) << trace;
        EXPECT_EQ(without_name("sqrepair", setup.platform.err),
                  "m/area.SQD.repair: a repair of this base was stopped, and this run cannot "
                  "tell how far it got (" +
                      c.why + "); nothing changed\n" + what_to_do)
            << trace;
        EXPECT_EQ(setup.platform.files, before) << trace;
      } else {
        EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED) << trace;
        EXPECT_EQ(without_name("sqrepair", setup.platform.err),
                  "m/area.SQD.repair: the mark of a stopped repair (" + c.why +
                      "), but the base checks sound; the mark is removed\n")
            << trace;
        EXPECT_EQ(setup.platform.out, "m/area: sound; nothing changed\n") << trace;
        EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << trace;
      }
    }
  }
}

// What a file held is the same however its reads split it: the mark's
// hashes are compared with those of a later run's reads.
TEST(Sqrepair, ContentsDoNotDependOnHowReadsSplitTheFile) {
  class Dribble : public MemoryFile {
   public:
    using MemoryFile::MemoryFile;
    long read(char* data, std::size_t size) override {
      return MemoryFile::read(data, std::min<std::size_t>(size, 3));
    }
  };
  const std::string text = squish::write_base(BaseKind::kFiveMessages).files().data;
  MemoryFile whole(text);
  Dribble dribbled(text);
  std::string changed = text;
  changed.back() = static_cast<char>(changed.back() ^ 1);
  MemoryFile other(changed);
  sqrepair::Contents a;
  sqrepair::Contents b;
  sqrepair::Contents c;
  ASSERT_EQ(sqrepair::contents_of(whole, a), 0);
  ASSERT_EQ(sqrepair::contents_of(dribbled, b), 0);
  ASSERT_EQ(sqrepair::contents_of(other, c), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size, text.size());
  EXPECT_NE(a, c);
}

// Which operations of a repair, failing, leave the base repaired anyway:
// those whose failure only means "nothing of the kind here" and those after
// the repair was written. Every other failure leaves every file as it was.
struct OperationRow {
  const char* pattern;
  int exit_code;
};
const OperationRow kOperationRows[] = {
    {"open m/area\\.(SQD|SQI|SQL)", 2},
    {"lease m/area\\.(SQD|SQI|SQL)", 0},  // no lease to be had: the lock alone
    {"lock m/area.SQD", 2},               // no lock to be had: no writer kept out
    {"open m/area.SQD.repair", 2},
    {"(set_owner|set_permissions) m/area.SQD.repair", 2},  // the base owner's, as the backups
    {"(write|sync|close) m/area.SQD.repair", -2},          // the mark: 2; its "proven" line: 0
    {"remove m/area.SQD.repair", 0},                       // repaired; the next run clears the mark
    {"(size|read|seek|permissions|owner) m/area\\.(SQD|SQI|SQL)", 2},
    {"(write|sync|truncate) m/area\\.(SQD|SQI|SQL)", 2},
    {"link m/area\\.XX[DIL] m/area\\.1\\.XX[DIL]", 2},
    {"remove m/area\\.XX[DIL]", 2},
    {"(open|read|seek|write|sync|close|permissions|set_permissions|owner|set_owner) "
     "m/area\\.XX[DIL]",
     2},
    {"sync_directory m", -1},  // the last one, after the repair: 0
};

TEST(Sqrepair, EveryFileOperationFailsInTurn) {
  RepairSetup clean;
  ASSERT_EQ(clean.run(), 0);
  const std::vector<std::string> operations = clean.platform.operations;
  const std::vector<std::string> repaired = clean.mains();
  for (std::size_t fail = 1; fail <= operations.size(); ++fail) {
    const std::string& op = operations[fail - 1];
    std::string trace = std::to_string(fail) + ": " + op;
    const OperationRow* row = nullptr;
    for (const OperationRow& r : kOperationRows) {
      if (std::regex_match(op, std::regex(r.pattern))) {
        row = &r;
        break;
      }
    }
    ASSERT_NE(row, nullptr) << "a file operation without a row in this table: " << trace;
    int expected = row->exit_code;
    if (row->exit_code == -1) {
      expected = fail == operations.size() ? 0 : 2;
    } else if (row->exit_code == -2) {
      // Once the repaired base is proven, a mark that cannot say so is
      // placed by the next run from the files themselves.
      expected =
          std::count(operations.begin(), operations.begin() + static_cast<long>(fail) - 1, op) == 0
              ? 2
              : 0;
    }

    RepairSetup setup;
    setup.platform.fail_operation = fail;
    int exit_code = setup.run();
    EXPECT_EQ(exit_code, expected) << trace << "\n" << setup.platform.err;
    setup.expect_originals_kept(trace);
    if (exit_code == sqrepair::EXIT_NO_VERDICT) {
      EXPECT_TRUE(setup.mains() == setup.originals) << trace;
      EXPECT_NE(
          setup.platform.err.find("sqrepair: m/area: not repaired; its files are as they were\n"),
          std::string::npos)
          << trace << "\n"
          << setup.platform.err;
    } else {
      EXPECT_TRUE(setup.mains() == repaired) << trace;
    }
    // Whatever happened, a second run ends with the base an uninterrupted
    // repair makes.
    setup.platform.fail_operation = 0;
    setup.platform.out.clear();
    EXPECT_EQ(setup.run(), 0) << trace << "\n" << setup.platform.err;
    EXPECT_TRUE(setup.mains() == repaired) << trace;
    EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << trace;
  }
}

// The count of messages kept in a report's summary line.
std::string kept_count(const std::string& summary) {
  std::size_t colon = summary.find(": ");
  return summary.substr(colon + 2, summary.find(' ', colon + 2) - colon - 2);
}

// The repair is killed after every operation in turn, with whole reads and
// with short ones: nothing after that
// point happens. The originals are kept under one name or another, and a
// second run ends with a sound base that holds the messages an
// uninterrupted repair keeps, byte for byte. (Killed after the new content
// was written but before the files were cut to length, the base is sound
// already, with what remains of the old file past its frames.)
TEST(Sqrepair, KilledAtEveryPoint) {
  // Whole reads, and reads that hand over less than was asked (1, 7, 61 and
  // 4096 bytes in turn), as a network file system may: the mark and the
  // backups are read to their ends.
  const std::vector<std::size_t> kWhole;
  const std::vector<std::size_t> kShort = {1, 7, 61, 4096};
  for (const std::vector<std::size_t>& read_sizes : {kWhole, kShort}) {
    RepairSetup clean;
    clean.platform.read_sizes = read_sizes;
    ASSERT_EQ(clean.run(), 0);
    const std::vector<std::string>& operations = clean.platform.operations;
    const std::vector<std::string> repaired = clean.mains();
    const std::string& out = clean.platform.out;
    const std::string summary = out.substr(out.rfind('\n', out.size() - 2) + 1);
    ASSERT_NE(summary.find("messages kept"), std::string::npos) << out;
    int redone = 0;
    int own_copies = 0;
    for (std::size_t dies = 1; dies <= operations.size(); ++dies) {
      std::string trace = std::string(read_sizes.empty() ? "whole" : "short") +
                          " reads, killed after " + std::to_string(dies) + ": " +
                          operations[dies - 1];
      RepairSetup setup;
      setup.platform.read_sizes = read_sizes;
      setup.platform.die_after = dies;
      setup.run();
      setup.expect_originals_kept(trace);
      bool marked = !setup.leftovers().empty();
      setup.platform.die_after = 0;
      // -n reads the mark as the repair does, changes nothing, and tells what
      // the repair would do: make the stopped repair again, keeping what it
      // keeps.
      const std::map<std::string, std::string> stopped = setup.platform.files;
      setup.platform.out.clear();
      setup.platform.err.clear();
      int look = setup.run({"-n"});
      EXPECT_TRUE(setup.platform.files == stopped) << trace;
      const std::string looked = setup.platform.out + setup.platform.err;
      setup.platform.out.clear();
      setup.platform.err.clear();
      EXPECT_EQ(setup.run(), 0) << trace << "\n" << setup.platform.err;
      if (setup.platform.out.find("was made again from its backups") != std::string::npos) {
        ++redone;
        EXPECT_EQ(look, sqrepair::EXIT_NO_VERDICT) << trace;
        EXPECT_NE(looked.find("it would be made again from its backups"), std::string::npos)
            << trace << "\n"
            << looked;
        EXPECT_NE(looked.find("a repair would keep " + kept_count(summary) + " messages"),
                  std::string::npos)
            << trace << "\n"
            << looked;
      } else if (setup.platform.err.find("was finished") != std::string::npos) {
        EXPECT_NE(looked.find("sqrepair would remove it and take the base as it is"),
                  std::string::npos)
            << trace << "\n"
            << looked;
      }
      // A repair finished by the next run is reported as the uninterrupted
      // one is, even where only the cut of a file was left to do.
      if (marked && setup.platform.err.find("was finished") == std::string::npos) {
        EXPECT_NE(setup.platform.out.find(summary), std::string::npos) << trace << "\n"
                                                                       << setup.platform.out;
      }
      EXPECT_TRUE(setup.check().sound()) << trace;
      std::vector<std::string> now = setup.mains();
      EXPECT_TRUE(now[0].compare(0, repaired[0].size(), repaired[0]) == 0) << trace;
      EXPECT_TRUE(now[1] == repaired[1] && now[2] == repaired[2]) << trace;
      setup.expect_originals_kept(trace);
      EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << trace;
      // Killed before its mark, the run left copies of the base (whole or
      // cut short), which the next run takes for its own: each original is
      // kept once.
      if (!marked) {
        EXPECT_EQ(setup.backup_copies(), std::vector<int>(3, 1)) << trace;
      }
      if (setup.platform.out.find("left by a repair stopped before its mark") !=
          std::string::npos) {
        ++own_copies;
      }
    }
    EXPECT_GT(redone, 0);
    EXPECT_GT(own_copies, 0);
  }
}

}  // namespace
}  // namespace areareap

namespace areareap {
namespace {

// The operation of a clean repair at which a run is to die: the first one
// matching `what` (from 1), so that the run stops just before it.
std::size_t operation_before(const std::string& what) {
  RepairSetup clean;
  clean.run();
  const std::vector<std::string>& ops = clean.platform.operations;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i] == what) {
      return i;
    }
  }
  return 0;
}

// A tosser appends to the base of a repair that was stopped while it wrote
// the data file. The stopped repair's originals and the new message become
// one set of originals under a mark of their own, and the repair is made
// from them: the base holds every message the uninterrupted repair keeps
// and the new one; the files as found are kept too. Killed at every call of
// that run, the next run ends the same way.
TEST(Sqrepair, NewMailAfterAStoppedRepairIsKept) {
  RepairSetup clean;
  ASSERT_EQ(clean.run(), 0);
  const std::size_t kept = clean.check().messages;
  const std::size_t stop = operation_before("truncate m/area.SQD");
  auto stopped_then_tossed = [&]() {
    auto setup = std::make_unique<RepairSetup>();
    setup->platform.die_after = stop;
    setup->run();
    setup->platform.die_after = 0;
    squish::BaseWriter tosser(setup->platform.files["m/area.SQD"],
                              setup->platform.files["m/area.SQI"]);
    tosser.add(squish::make_message("Tosser", "All", "Tossed after the stop", "New mail.\r"));
    BaseFiles tossed = tosser.files();
    setup->platform.files["m/area.SQD"] = tossed.data;
    setup->platform.files["m/area.SQI"] = tossed.index;
    setup->platform.err.clear();
    setup->platform.out.clear();
    return setup;
  };
  auto holds_all = [&](RepairSetup& setup, const std::string& trace) {
    squish::CheckReport report = setup.check();
    EXPECT_TRUE(report.sound()) << trace;
    EXPECT_EQ(report.messages, kept + 1) << trace;
    EXPECT_NE(setup.platform.files["m/area.SQD"].find("Tossed after the stop"), std::string::npos)
        << trace;
    EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << trace;
    setup.expect_originals_kept(trace);
  };
  std::unique_ptr<RepairSetup> setup = stopped_then_tossed();
  EXPECT_EQ(setup->run(), 0) << setup->platform.err;
  EXPECT_NE(setup->platform.out.find("m/area: 1 messages written to the base since its repair "
                                     "stopped are kept too\n"),
            std::string::npos)
      << setup->platform.out;
  holds_all(*setup, "uninterrupted");
  const std::vector<std::string> operations = setup->platform.operations;
  for (std::size_t dies = 1; dies <= operations.size(); ++dies) {
    std::string trace = "killed after " + std::to_string(dies) + ": " + operations[dies - 1];
    std::unique_ptr<RepairSetup> killed = stopped_then_tossed();
    killed->platform.operations.clear();
    killed->platform.die_after = dies;
    killed->run();
    killed->platform.die_after = 0;
    int status = killed->run();
    EXPECT_EQ(status, 0) << trace << "\n" << killed->platform.err;
    holds_all(*killed, trace);
  }
}

// A stopped repair's base that cannot be written now (a read-only file
// system): nothing changes, and the message names the stopped repair.
TEST(Sqrepair, StoppedRepairWhereTheBaseCannotBeWritten) {
  RepairSetup setup;
  setup.platform.die_after = operation_before("truncate m/area.SQD");
  setup.run();
  setup.platform.die_after = 0;
  ASSERT_EQ(setup.leftovers(), std::vector<std::string>{"m/area.SQD.repair"});
  const std::map<std::string, std::string> stopped = setup.platform.files;
  setup.platform.faults["m/area.SQD"].open = EROFS;
  setup.platform.err.clear();
  EXPECT_EQ(setup.run(), sqrepair::EXIT_NO_VERDICT);
  EXPECT_NE(setup.platform.err.find("sqrepair: m/area.SQD.repair: a repair of this base was "
                                    "stopped and is not finished"),
            std::string::npos)
      << setup.platform.err;
  EXPECT_TRUE(setup.platform.files == stopped);
}

// The run that finishes a stopped repair is a writer too: killed at every
// call of its own, the run after it still ends with the base the
// uninterrupted repair writes (the redo), or with the originals back and 2
// (the put-back of a repair that did not check).
TEST(Sqrepair, FinishingRunKilledAtEveryPoint) {
  struct Case {
    const char* name;
    bool spoiled;             // the first run's repair does not check
    const char* first_stops;  // the first run stops just before this call
    int finished;             // the last run's exit status
  };
  const Case cases[] = {
      {"a redo", false, "truncate m/area.SQD", sqrepair::EXIT_REPAIRED},
      {"a put-back", true, "truncate m/area.SQI", sqrepair::EXIT_NO_VERDICT},
  };
  for (const Case& c : cases) {
    auto first_run = [&c](RepairSetup& setup) {
      if (c.spoiled) {
        setup.platform.spoil_name = "m/area.SQD";
        setup.platform.spoil_at = 8;
      }
      setup.run();  // the clean one, to count its calls
      std::size_t stop = 0;
      const std::vector<std::string>& ops = setup.platform.operations;
      for (std::size_t i = ops.size(); i-- > 0;) {  // the last such call: the put-back's
        if (ops[i] == c.first_stops) {
          stop = i;
          break;
        }
      }
      return stop;
    };
    RepairSetup counted;
    const std::size_t stop = first_run(counted);
    ASSERT_GT(stop, 0U) << c.name;
    auto stopped = [&]() {
      auto setup = std::make_unique<RepairSetup>();
      if (c.spoiled) {
        setup->platform.spoil_name = "m/area.SQD";
        setup->platform.spoil_at = 8;
      }
      setup->platform.die_after = stop;
      setup->run();
      setup->platform.die_after = 0;
      return setup;
    };
    std::unique_ptr<RepairSetup> clean_finish = stopped();
    const std::size_t from = clean_finish->platform.operations.size();
    ASSERT_EQ(clean_finish->run(), c.finished) << c.name << "\n" << clean_finish->platform.err;
    const std::vector<std::string> finished = clean_finish->mains();
    const std::size_t calls = clean_finish->platform.operations.size() - from;
    ASSERT_GT(calls, 10U) << c.name;
    for (std::size_t dies = 1; dies <= calls; ++dies) {
      std::string trace = std::string(c.name) + ", the finishing run killed after " +
                          std::to_string(dies) + ": " +
                          clean_finish->platform.operations[from + dies - 1];
      std::unique_ptr<RepairSetup> setup = stopped();
      setup->platform.die_after = setup->platform.operations.size() + dies;
      setup->run();
      setup->platform.die_after = 0;
      setup->expect_originals_kept(trace);
      setup->platform.err.clear();
      const std::map<std::string, std::string> before = setup->platform.files;
      int status = setup->run();
      if (status == c.finished && setup->mains() == finished) {
        EXPECT_EQ(setup->leftovers(), std::vector<std::string>{}) << trace;
      } else if (c.spoiled && status == sqrepair::EXIT_REPAIRED) {
        // The put-back was over and its mark gone: a new repair, which checks.
        EXPECT_TRUE(setup->check().sound()) << trace;
      } else {
        EXPECT_EQ(status, sqrepair::EXIT_NO_VERDICT) << trace << "\n" << setup->platform.err;
        EXPECT_EQ(setup->platform.files, before) << trace;
      }
      setup->expect_originals_kept(trace);
    }
  }
}

// A repair stopped half-way through writing the base, and a file of the
// journal that this program cannot have made: a backup or a mark of another
// user, a symbolic link, a FIFO. It is never read, and the half-written base
// is left exactly as it is (2), with what was found and what to do. A file
// with a second name (a hard-link snapshot of the directory) or made by the
// base's owner (who ran the stopped repair) is taken: the repair is
// finished.
TEST(Sqrepair, MarksAndBackupsItCannotHaveMade) {
  const std::size_t overwriting = operation_before("write m/area.SQD") + 1;
  ASSERT_GT(overwriting, 1U);
  auto unplaced = [](const std::string& why) {
    return "m/area.SQD.repair: a repair of this base was stopped, and this run cannot tell how "
           "far it got (" +
           why +
           "); nothing changed\n"
           "m/area: the originals the stopped repair kept are in m/area.XXD, m/area.XXI, "
           "m/area.XXL; copy them back over the base's files (with the tosser stopped) and remove "
           "m/area.SQD.repair, or remove m/area.SQD.repair alone to have the base repaired as it "
           "is now\n";
  };
  const std::string backups = unplaced("its backups do not hold what it says");
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> plant;
    std::string untrusted;  // the file never read; none when it is taken
    std::string err;
  };
  const Case cases[] = {
      {"a backup of another user", [](FakePlatform& p) { p.owners["m/area.XXD"] = 2000; },
       "m/area.XXD",
       "m/area.XXD: owned by another user; not sqrepair's own, so ignored and not read\n" +
           backups},
      {"a backup that is a symbolic link", [](FakePlatform& p) { p.symlinks.insert("m/area.XXD"); },
       "m/area.XXD",
       "m/area.XXD: a symbolic link; not sqrepair's own, so ignored and not read\n" + backups},
      {"a backup that is a FIFO", [](FakePlatform& p) { p.not_regular.insert("m/area.XXI"); },
       "m/area.XXI",
       "m/area.XXI: not a plain file; not sqrepair's own, so ignored and not read\n" + backups},
      {"a mark of another user", [](FakePlatform& p) { p.owners["m/area.SQD.repair"] = 2000; },
       "m/area.SQD.repair",
       unplaced("the mark is owned by user2000, whom this run does not trust: if user2000 ran "
                "that repair, run sqrepair as that user to finish it")},
      {"a hard-link snapshot of the directory",
       [](FakePlatform& p) {
         for (const char* name : {"m/area.SQD", "m/area.SQI", "m/area.SQL", "m/area.XXD",
                                  "m/area.XXI", "m/area.XXL", "m/area.SQD.repair"}) {
           p.more_links.insert(name);
         }
       },
       "", ""},
      {"the base's owner ran the stopped repair",
       [](FakePlatform& p) {
         for (const char* name : {"m/area.SQD", "m/area.SQI", "m/area.SQL", "m/area.XXD",
                                  "m/area.XXI", "m/area.XXL", "m/area.SQD.repair"}) {
           p.owners[name] = 2000;
         }
       },
       "", ""},
  };
  for (const Case& c : cases) {
    RepairSetup setup;
    setup.platform.die_after = overwriting;
    setup.run();
    setup.platform.die_after = 0;
    setup.platform.err.clear();
    c.plant(setup.platform);
    const std::map<std::string, std::string> before = setup.platform.files;
    const std::size_t from = setup.platform.operations.size();
    int status = setup.run();
    EXPECT_EQ(without_name("sqrepair", setup.platform.err), c.err) << c.name;
    if (c.untrusted.empty()) {
      EXPECT_EQ(status, sqrepair::EXIT_REPAIRED) << c.name;
      EXPECT_TRUE(setup.check().sound()) << c.name;
      EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << c.name;
      continue;
    }
    EXPECT_EQ(status, sqrepair::EXIT_NO_VERDICT) << c.name;
    EXPECT_EQ(setup.platform.files, before) << c.name;
    for (std::size_t i = from; i < setup.platform.operations.size(); ++i) {
      EXPECT_NE(setup.platform.operations[i], "read " + c.untrusted) << c.name;
    }
  }
}

// A mark left by a run stopped after its repair was written and proven,
// then new mail and new damage: the mark says the repair was finished, so
// it goes, the base is repaired as it is, and the new message stays.
TEST(Sqrepair, OutOfDateMarkNeverRollsBack) {
  RepairSetup setup;
  setup.platform.die_after = operation_before("remove m/area.SQD.repair");
  ASSERT_GT(setup.platform.die_after, 0U);
  setup.run();
  setup.platform.die_after = 0;
  ASSERT_TRUE(setup.check().sound());
  ASSERT_EQ(setup.leftovers(), std::vector<std::string>{"m/area.SQD.repair"});
  squish::BaseWriter tosser(setup.platform.files["m/area.SQD"], setup.platform.files["m/area.SQI"]);
  tosser.add(squish::make_message("Tosser", "All", "New mail", "Arrived later.\r"));
  BaseFiles now = tosser.files();
  now.data.resize(now.data.size() - 3);  // and new damage
  setup.platform.files["m/area.SQD"] = now.data;
  setup.platform.files["m/area.SQI"] = now.index;
  setup.platform.err.clear();
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_EQ(without_name("sqrepair", setup.platform.err),
            "m/area.SQD.repair: the mark of a repair that was finished; removed, and the base "
            "taken as it is\n");
  EXPECT_TRUE(setup.check().sound());
  EXPECT_EQ(setup.check().messages, 5U);
  EXPECT_EQ(setup.leftovers(), std::vector<std::string>{});
}

// A base whose names hold a tab and a line end: its mark names its backups
// all the same, and the next run completes a repair stopped half-way.
TEST(Sqrepair, AnyNameInTheMark) {
  const std::string area = "m/a\tb\nc";
  auto setup_at = [&](RepairSetup& setup) {
    for (const char* ext : {".SQD", ".SQI", ".SQL", ".XXD"}) {
      auto found = setup.platform.files.find(std::string("m/area") + ext);
      setup.platform.files[area + ext] = found->second;
      setup.platform.files.erase(found);
    }
  };
  std::vector<const char*> args = {"sqrepair", area.c_str()};
  auto run = [&](RepairSetup& setup) {
    return sqrepair::sqrepair_main(static_cast<int>(args.size()), args.data(), setup.platform);
  };
  RepairSetup clean;
  setup_at(clean);
  ASSERT_EQ(run(clean), 0);
  const std::vector<std::string>& ops = clean.platform.operations;
  auto writing = std::find(ops.begin(), ops.end(), "write " + area + ".SQD");
  ASSERT_NE(writing, ops.end());

  RepairSetup setup;
  setup_at(setup);
  setup.platform.die_after = static_cast<std::size_t>(writing - ops.begin()) + 1;
  run(setup);
  setup.platform.die_after = 0;
  setup.platform.out.clear();
  setup.platform.err.clear();
  EXPECT_EQ(run(setup), 0) << setup.platform.err;
  EXPECT_EQ(without_name("sqrepair", setup.platform.err), "");
  EXPECT_NE(setup.platform.out.find("the repair stopped earlier was made again from its backups"),
            std::string::npos)
      << setup.platform.out;
  EXPECT_TRUE(setup.platform.files[area + ".SQD"] == clean.platform.files[area + ".SQD"]);
  EXPECT_EQ(setup.platform.files.count(area + ".SQD.repair"), 0U);
}

// A symbolic link of another user among the base's files is not followed,
// unless it is the link of the file's own owner.
TEST(Sqrepair, SymbolicLinksOfOtherUsers) {
  RepairSetup foreign;
  foreign.platform.symlinks.insert("m/area.SQD");
  foreign.platform.link_owners["m/area.SQD"] = 2000;
  EXPECT_EQ(foreign.run(), sqrepair::EXIT_NO_VERDICT);
  EXPECT_EQ(without_name("sqrepair", foreign.platform.err),
            "m/area.SQD is a symbolic link owned by user2000; not followed\n"
            "m/area: not repaired; its files are as they were\n");
  EXPECT_TRUE(foreign.mains() == foreign.originals);

  RepairSetup owners;
  owners.platform.symlinks.insert("m/area.SQD");
  owners.platform.link_owners["m/area.SQD"] = 2000;
  owners.platform.owners["m/area.SQD"] = 2000;
  EXPECT_EQ(owners.run(), sqrepair::EXIT_REPAIRED) << owners.platform.err;
  EXPECT_TRUE(owners.check().sound());
}

// Another program asks for the base while sqrepair holds it: before the
// base is written the repair gives way and leaves nothing behind; once
// writing, it finishes and says that the other may have read a half-written
// base.
TEST(Sqrepair, LeaseBrokenByAnotherProgram) {
  RepairSetup before;
  before.platform.break_lease_at = "open m/area.XXI";
  EXPECT_EQ(before.run(), sqrepair::EXIT_NO_VERDICT);
  EXPECT_EQ(without_name("sqrepair", before.platform.err),
            "m/area: another program wants the base; not repaired\n");
  EXPECT_TRUE(before.mains() == before.originals);
  for (const char* name : {"m/area.XXD", "m/area.XXI", "m/area.XXL", "m/area.SQD.repair"}) {
    EXPECT_EQ(before.platform.files.count(name), 0U) << name;
  }

  RepairSetup during;
  during.platform.break_lease_at = "write m/area.SQD";
  EXPECT_EQ(during.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_EQ(without_name("sqrepair", during.platform.err),
            "m/area: another program asked for the base while sqrepair wrote it, and may have "
            "read it half-written\n");
  EXPECT_TRUE(during.check().sound());
}

// A data file with neither a Squish header nor a frame in it is no base:
// not repairable (a verdict), left as it is; with -n no verdict.
TEST(Sqrepair, NoBaseIsLeftAlone) {
  const std::pair<const char*, int> runs[] = {{"-q", sqrepair::EXIT_NOT_REPAIRABLE},
                                              {"-n", sqrepair::EXIT_NO_VERDICT}};
  for (const auto& [look, status] : runs) {
    RepairSetup setup;
    setup.platform.files["m/area.SQD"] = "Dear sysop, this is a letter, not a message base.\n";
    std::map<std::string, std::string> before = setup.platform.files;
    EXPECT_EQ(setup.run({look}), status) << look;
    EXPECT_EQ(without_name("sqrepair", setup.platform.err),
              "no Squish message base in m/area.SQD: neither a Squish header nor a frame, nothing "
              "to keep; not repairable, left as it is\n")
        << look;
    EXPECT_EQ(setup.platform.files, before) << look;
  }
}

}  // namespace
}  // namespace areareap
