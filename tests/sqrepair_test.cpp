// sqrepair over the fake platform: every file operation of a repair fails in
// turn, and the repair dies after every operation in turn; the originals
// are never lost and a second run always ends with a sound base.
#include "sqrepair/sqrepair.h"

#include <gtest/gtest.h>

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
    squish::MemoryFile data(platform.files["m/area.SQD"]);
    squish::MemoryFile index(platform.files["m/area.SQI"]);
    squish::MemoryFile lastread(platform.files["m/area.SQL"]);
    return squish::check_base({&data, &index, &lastread}, 10);
  }

  // Every original is under its main name or its backup name, byte for byte.
  void expect_originals_kept(const std::string& trace) {
    for (std::size_t i = 0; i < 3; ++i) {
      bool kept =
          platform.files[kMains[i]] == originals[i] ||
          (platform.files.count(kBackups[i]) != 0 && platform.files[kBackups[i]] == originals[i]);
      EXPECT_TRUE(kept) << trace << ": " << kMains[i];
    }
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& [name, text] : platform.files) {
      if (name.find(".new") != std::string::npos || name.find(".switch") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  }

  FakePlatform platform;
  std::vector<std::string> originals;
};

TEST(Sqrepair, RepairsKeepsBackupsAndTheFileModes) {
  RepairSetup setup;
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_TRUE(setup.check().sound());
  EXPECT_EQ(setup.check().messages, 4U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(setup.platform.files[kBackups[i]] == setup.originals[i]) << kBackups[i];
  }
  EXPECT_EQ(setup.platform.mode_of("m/area.SQD"), 0640U);
  EXPECT_EQ(setup.platform.mode_of("m/area.XXD"), 0640U);
  EXPECT_EQ(setup.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(setup.platform.err, "");
  EXPECT_EQ(setup.platform.out,
            "m/area.SQD: kept the message at 0x000006a8, UMSGID 5, cut short to 2271 bytes: "
            "the data file ended\n"
            "m/area.XXD: replaced an older backup\n"
            "m/area: 4 messages kept, 0 dropped, 1 shortened, 0 renumbered; "
            "1 free frames and 305 bytes reclaimed\n");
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

TEST(Sqrepair, DryRunChangesNothing) {
  RepairSetup setup;
  std::map<std::string, std::string> before = setup.platform.files;
  EXPECT_EQ(setup.run({"-n"}), sqrepair::EXIT_REPAIRED);
  EXPECT_EQ(setup.platform.files, before);
  EXPECT_NE(setup.platform.out.find("a repair would keep 4 messages"), std::string::npos);
}

TEST(Sqrepair, LockedBaseIsLeftAlone) {
  RepairSetup setup;
  setup.platform.locked["m/area.SQD"] = LockKind::kShared;
  std::map<std::string, std::string> before = setup.platform.files;
  EXPECT_EQ(setup.run({"-w", "2"}), sqrepair::EXIT_CANNOT_REPAIR);
  EXPECT_EQ(setup.platform.files, before);
  EXPECT_EQ(setup.platform.slept_ms, 2000U);
  EXPECT_EQ(setup.platform.err,
            "m/area.SQD: locked by another program for 2 seconds; not repaired\n");
}

TEST(Sqrepair, CopiesWhereTheFileSystemHasNoLinks) {
  RepairSetup setup;
  setup.platform.no_links = true;
  EXPECT_EQ(setup.run(), sqrepair::EXIT_REPAIRED);
  EXPECT_TRUE(setup.check().sound());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(setup.platform.files[kBackups[i]] == setup.originals[i]) << kBackups[i];
  }
}

// Which operations of a repair, failing, leave the base repaired anyway:
// those whose failure only means "nothing of the kind here" and those after
// the switch. Every other failure leaves every file as it was.
struct OperationRow {
  const char* pattern;
  int exit_code;
};
const OperationRow kOperationRows[] = {
    {"open m/area.SQD.switch", -1},  // read probe (ignored) or the mark (fails): see below
    {"open m/area\\.(SQD|SQI|SQL)", 2},
    {"lock m/area.SQD", 0},  // a file system without locks is checked as it is
    {"(size|read|seek) m/area\\.(SQD|SQI|SQL)", 2},
    {"remove m/area\\.(SQD|SQI|SQL)\\.new", 0},  // stale leftovers, mostly none
    {"remove m/area\\.XX[DIL]\\.new", 0},
    {"(open|permissions|set_permissions|write|sync|lock) m/area\\.(SQD|SQI|SQL)\\.new", 2},
    {"permissions m/area\\.(SQD|SQI|SQL)", 2},
    {"sync_directory m", -2},  // before the switch: 2; after it: 0
    {"link m/area\\.(SQD|SQI|SQL) m/area\\.XX[DIL]\\.new", 2},
    {"open m/area\\.XX[DIL]", 0},  // is there an older backup to say it replaced
    {"close m/area\\.XX[DIL]", 0},
    {"rename m/area\\.XX[DIL]\\.new m/area\\.XX[DIL]", 2},
    {"close m/area.SQD.switch", 2},
    {"rename m/area\\.(SQD|SQI|SQL)\\.new m/area\\.(SQD|SQI|SQL)", 2},
    {"remove m/area.SQD.switch", 0},
    {"close m/area\\.(SQD|SQI|SQL)\\.new", 0},
};

TEST(Sqrepair, EveryFileOperationFailsInTurn) {
  RepairSetup clean;
  ASSERT_EQ(clean.run(), 0);
  const std::vector<std::string> operations = clean.platform.operations;
  std::size_t switched_at = 0;  // the rename that puts the new data file in place
  std::size_t mark_open = 0;    // the open that writes the switch mark
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (operations[i] == "rename m/area.SQD.new m/area.SQD") {
      switched_at = i + 1;
    }
    if (operations[i] == "open m/area.SQD.switch" && i > 10) {
      mark_open = i + 1;
    }
  }
  ASSERT_NE(switched_at, 0U);
  ASSERT_NE(mark_open, 0U);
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
    if (expected == -1) {
      expected = fail == mark_open ? 2 : 0;
    } else if (expected == -2) {
      expected = fail > switched_at ? 0 : 2;
    }

    RepairSetup setup;
    setup.platform.fail_operation = fail;
    int exit_code = setup.run();
    EXPECT_EQ(exit_code, expected) << trace << "\n" << setup.platform.err;
    setup.expect_originals_kept(trace);
    if (exit_code == sqrepair::EXIT_CANNOT_REPAIR) {
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(setup.platform.files[kMains[i]] == setup.originals[i]) << trace << kMains[i];
      }
      EXPECT_NE(setup.platform.err.find("m/area: not repaired; its files are as they were\n"),
                std::string::npos)
          << trace << "\n"
          << setup.platform.err;
    } else {
      EXPECT_TRUE(setup.check().sound()) << trace;
    }
    // Whatever happened, a second run ends with a sound base.
    setup.platform.fail_operation = 0;
    setup.platform.out.clear();
    EXPECT_EQ(setup.run(), 0) << trace;
    EXPECT_TRUE(setup.check().sound()) << trace;
    EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << trace;
  }
}

// The repair is killed after every operation in turn: nothing after that
// point happens. The originals are kept under one name or the other, and a
// second run finishes the repair without losing them. (Once the switch was
// complete the first repair is done, and a second run is a repair of its
// own, whose backups replace the older ones.)
TEST(Sqrepair, KilledAtEveryPoint) {
  RepairSetup clean;
  ASSERT_EQ(clean.run(), 0);
  const std::vector<std::string>& operations = clean.platform.operations;
  std::size_t switched_at = 0;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (operations[i] == "rename m/area.SQD.new m/area.SQD") {
      switched_at = i + 1;
    }
  }
  ASSERT_NE(switched_at, 0U);
  for (std::size_t dies = 1; dies <= operations.size(); ++dies) {
    std::string trace = "killed after " + std::to_string(dies) + ": " + operations[dies - 1];
    RepairSetup setup;
    setup.platform.die_after = dies;
    setup.run();
    setup.expect_originals_kept(trace);
    setup.platform.die_after = 0;
    EXPECT_EQ(setup.run(), 0) << trace << "\n" << setup.platform.err;
    EXPECT_TRUE(setup.check().sound()) << trace;
    if (dies < switched_at) {
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(setup.platform.files[kBackups[i]] == setup.originals[i])
            << trace << ", then run again: " << kBackups[i];
      }
    }
    EXPECT_EQ(setup.leftovers(), std::vector<std::string>{}) << trace;
  }
}

}  // namespace
}  // namespace areareap
