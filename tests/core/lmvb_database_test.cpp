// The Database handle: its lock held for the whole open life, incremental checkpoints through the
// page journal that reopen to the graph in memory, full writes when there is no page image, and
// the hand-over of graph and lock by take_loaded_graph.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/database.h"
#include "core/storage/database_lock.h"
#include "core/storage/page_file.h"
#include "core/storage/page_journal.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_records.h"
#include "platform/file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

namespace fs = std::filesystem;

void populate(GraphStore& g, int nodes) {
  for (int i = 0; i < nodes; ++i) {
    PropertyMap p;
    p["n"] = PropertyValue(static_cast<std::int64_t>(i));
    p["text"] = PropertyValue(std::string(200, static_cast<char>('a' + i % 26)));
    g.create_node({"Person"}, std::move(p));
  }
  for (int i = 0; i + 1 < nodes; ++i) {
    PropertyMap p;
    if (i % 2) p["w"] = PropertyValue(static_cast<std::int64_t>(i));
    g.create_edge(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i + 1), "NEXT", p);
  }
}

TEST(lmvb_roundtrip_database, IncrementalCheckpointReopensToTheGraphInMemory) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  std::vector<std::string> expected;
  {
    auto db = Database::open(path);
    EXPECT_EQ(db->page_file(), nullptr);
    populate(db->shared().graph(), 300);
    db->checkpoint();  // no page image yet: the whole file
    ASSERT_NE(db->page_file(), nullptr);
    GraphStore& g = db->shared().graph();
    // Updates, deletions and creations, then an incremental checkpoint.
    PropertyMap changed;
    changed["n"] = PropertyValue(std::int64_t{-1});
    g.set_node_properties(10, changed);
    g.add_label(11, "Manager");
    g.delete_edge(20);
    g.detach_delete_node(50);
    for (int i = 0; i < 40; ++i) g.detach_delete_node(static_cast<std::uint64_t>(100 + i));
    const std::uint64_t fresh = g.create_node({"New"}, {});
    g.create_edge(fresh, 1, "LINK", {});
    const std::uint64_t pages_before = db->page_file()->page_count();
    db->checkpoint();
    EXPECT_TRUE(g.dirty_nodes().empty());
    EXPECT_FALSE(g.schema_dirty());
    EXPECT_LE(db->page_file()->page_count(), pages_before + 1);
    expected = graph_dump(g);
    // Locations follow the records.
    db->node_locations().for_each([&](std::uint64_t id, RecordLocation loc) {
      auto bytes = read_record(db->page_file()->page(loc.page_id), loc.page_id, loc.slot);
      EXPECT_EQ(view_snapshot_node(decode_record(bytes)).id, id);
    });
  }
  auto db = Database::open(path);
  EXPECT_EQ(graph_dump(db->shared().graph()), expected);
}

TEST(lmvb_roundtrip_database, FailedCheckpointFallsBackToAWholeWrite) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  auto db = Database::open(path);
  GraphStore& g = db->shared().graph();
  populate(g, 50);
  db->checkpoint();
  const std::vector<std::uint8_t> before = file_bytes(path);
  g.detach_delete_node(7);
  g.create_node({"Late"}, {});
  // The flush fails after writing its journal but before making it complete.
  const_cast<PageFile*>(db->page_file())->set_flush_hook([](FlushPoint p, std::size_t) {
    if (p == FlushPoint::kJournalWritten) throw std::runtime_error("injected failure");
  });
  EXPECT_THROW(db->checkpoint(), std::runtime_error);
  EXPECT_EQ(db->page_file(), nullptr);
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_TRUE(g.dirty_nodes().empty());  // the changes were taken out; the whole write covers them
  db->checkpoint();
  ASSERT_NE(db->page_file(), nullptr);
  EXPECT_FALSE(fs::exists(page_journal_path(path)));
  const std::vector<std::string> expected = graph_dump(g);
  db.reset();
  EXPECT_EQ(graph_dump(Database::open(path)->shared().graph()), expected);
}

TEST(lmvb_roundtrip_database, DropCheckpointsChangesAndAnUnchangedGraphWritesNothing) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path);
    populate(db->shared().graph(), 20);
  }  // dropped with changes: written
  const std::string bytes = platform::read_file(path);
  { auto db = Database::open(path); }
  EXPECT_EQ(platform::read_file(path), bytes);
  EXPECT_FALSE(fs::exists(database_lock_path(path)));
  auto db = Database::open(path);
  EXPECT_EQ(db->shared().graph().node_count(), 20u);
}

TEST(page_journal_crash_checkpoint, OnePropertyChangeJournalsAtMostThreePages) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path);
    populate(db->shared().graph(), 500);
    db->checkpoint();
  }
  auto db = Database::open(path);
  PropertyMap changed;
  changed["n"] = PropertyValue(std::int64_t{12345});
  db->shared().graph().set_node_properties(250, changed);
  // Capture the journal's entry count while it is durable.
  std::uint32_t entries = 0;
  const_cast<PageFile*>(db->page_file())->set_flush_hook([&](FlushPoint p, std::size_t) {
    if (p == FlushPoint::kJournalDurable) {
      std::string j = platform::read_file(page_journal_path(path));
      entries = static_cast<std::uint32_t>(static_cast<std::uint8_t>(j[16]) |
                                           (static_cast<std::uint8_t>(j[17]) << 8));
    }
  });
  db->checkpoint();
  EXPECT_GE(entries, 2u);      // at least the node's page and the header
  EXPECT_LE(entries, 3u + 1);  // old page, new page (may be the same), meta page, header
}

TEST(lmvb_lock, OpenDatabaseHoldsItsLock) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  const int rc = with_child_holding(
      [&](const std::function<void()>& hold) {
        auto db = Database::open(path);
        // A second open inside the holder is refused as well.
        if (expect_graph_error([&] { Database::open(path); }) !=
            "database is locked: " + path.string()) {
          return 3;
        }
        hold();
        return 0;
      },
      [&] {
        EXPECT_EQ(expect_graph_error([&] { Database::open(path); }),
                  "database is locked: " + path.string());
      });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(fs::exists(database_lock_path(path)));
  Database::open(path);
}

TEST(lmvb_lock, TakeLoadedGraphKeepsTheLock) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path);
    populate(db->shared().graph(), 5);
  }
  {
    LoadedDatabase loaded = Database::take_loaded_graph(Database::open(path));
    EXPECT_EQ(loaded.graph.node_count(), 5u);
    EXPECT_EQ(expect_graph_error([&] { Database::open(path); }),
              "database is locked: " + path.string());
  }
  EXPECT_FALSE(fs::exists(database_lock_path(path)));
  EXPECT_EQ(Database::open(path)->shared().graph().node_count(), 5u);
}

TEST(lmvb_lock, OpenCleansUpAndLeavesFilesAlone) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  { auto db = Database::open(path); }
  EXPECT_FALSE(fs::exists(path));  // an empty, unchanged database writes nothing
  {
    platform::File f =
        platform::File::open(database_temp_path(path), platform::OpenMode::kTruncate);
    platform::File j = platform::File::open(page_journal_path(path), platform::OpenMode::kTruncate);
  }
  { auto db = Database::open(path); }
  EXPECT_FALSE(fs::exists(database_temp_path(path)));
  EXPECT_FALSE(fs::exists(page_journal_path(path)));
  // A damaged file fails the open and stays as it was.
  {
    platform::File f = platform::File::open(path, platform::OpenMode::kTruncate);
    const std::string junk(5000, 'x');
    f.write_all(std::as_bytes(std::span(junk.data(), junk.size())));
  }
  const std::string before = platform::read_file(path);
  EXPECT_EQ(expect_graph_error([&] { Database::open(path); }),
            "invalid format: bad magic: expected LMVB, got [120, 120, 120, 120]");
  EXPECT_EQ(platform::read_file(path), before);
  EXPECT_FALSE(fs::exists(database_lock_path(path)));
}

TEST(lmvb_roundtrip_database, UserCatalogueThroughTheOpenDatabase) {
  TempDir dir;
  const fs::path path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path);
    db->write_user_catalogue({1, 2, 3});  // no page image yet: the whole file
    populate(db->shared().graph(), 10);
    db->checkpoint();
    const std::uint64_t pages = db->page_file()->page_count();
    db->write_user_catalogue(std::vector<std::uint8_t>(3000, 7));
    EXPECT_EQ(db->page_file()->page_count(), pages);  // the catalogue page is reused
  }
  auto db = Database::open(path);
  EXPECT_EQ(db->user_catalog(), std::vector<std::uint8_t>(3000, 7));
  EXPECT_EQ(db->shared().graph().node_count(), 10u);
  // A catalogue too large for a page is refused and the stored one stays.
  std::vector<std::uint8_t> noise(20000);
  std::mt19937 rng(3);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  EXPECT_NE(expect_graph_error([&] { db->write_user_catalogue(noise); }).find(" is full"),
            std::string::npos);
  EXPECT_EQ(db->user_catalog(), std::vector<std::uint8_t>(3000, 7));
  db->checkpoint();
  db->write_user_catalogue({});
  db.reset();
  EXPECT_TRUE(Database::open(path)->user_catalog().empty());
}

TEST(lmvb_lock, DurabilityModeFromTheEnvironment) {
  struct Case {
    const char* value;
    bool wal;
  };
  for (const Case& c : {Case{"1", true}, Case{"full", true}, Case{"true", true}, Case{"wal", true},
                        Case{"WAL", true}, Case{"Wal", false}, Case{" wal", false},
                        Case{"snapshot", false}, Case{"", false}, Case{"0", false}}) {
    ::setenv("LUMIVALE_DURABILITY", c.value, 1);
    EXPECT_EQ(durability_wal_from_env(), c.wal) << c.value;
  }
  ::unsetenv("LUMIVALE_DURABILITY");
  EXPECT_FALSE(durability_wal_from_env());
}

}  // namespace
}  // namespace lumivale::core
