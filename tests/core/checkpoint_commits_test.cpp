// Checkpoints and the commits around them: while a checkpoint encodes records and writes the file
// the writer lock is free, and a commit made then is in the log but not in the file, which holds
// exactly the graph as of the checkpoint's position; under a steady stream of commits checkpoints
// still get their turn. (Crashes inside such a checkpoint: tests/crash/checkpoint_crash_kill.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/database_file.h"
#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

// The nodes and relationships every case starts from, all changed since the last checkpoint.
struct Base {
  std::uint64_t a = 0, b = 0, c = 0;
  std::uint64_t ab = 0, bc = 0;  // with properties, without
};

Base make_base(SharedGraph& shared) {
  Base base;
  WriteTx tx = shared.begin_write();
  base.a = tx.create_node({"N"}, {{"n", PropertyValue(1)}, {"name", PropertyValue("a")}});
  base.b = tx.create_node({"N"}, {{"n", PropertyValue(2)}});
  base.c = tx.create_node({"N", "M"}, {{"n", PropertyValue(3)}});
  base.ab = tx.create_edge(base.a, base.b, "R", {{"w", PropertyValue(0.5)}});
  base.bc = tx.create_edge(base.b, base.c, "S", {});
  tx.commit();
  return base;
}

struct Change {
  const char* name;
  std::function<void(WriteTx&, const Base&)> apply;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"set_property",
       [](WriteTx& tx, const Base& x) {
         tx.set_node_properties(x.a, {{"n", PropertyValue(10)}, {"name", PropertyValue("A")}});
       }},
      {"add_label", [](WriteTx& tx, const Base& x) { tx.add_label(x.b, "Later"); }},
      {"remove_label", [](WriteTx& tx, const Base& x) { tx.remove_label(x.c, "M"); }},
      {"delete_node", [](WriteTx& tx, const Base& x) { tx.detach_delete_node(x.c); }},
      {"create_node",
       [](WriteTx& tx, const Base&) {
         tx.create_node({"N"}, {{"n", PropertyValue(4)}});
       }},
      {"create_relationships",
       [](WriteTx& tx, const Base& x) {
         tx.create_edge(x.c, x.a, "R", {{"w", PropertyValue(2.0)}});
         tx.create_edge(x.a, x.c, "S", {});
       }},
      {"set_relationship_property",
       [](WriteTx& tx, const Base& x) {
         tx.set_edge_properties(x.ab, {{"w", PropertyValue(9)}});
       }},
      {"delete_relationships",
       [](WriteTx& tx, const Base& x) {
         tx.delete_edge(x.ab);
         tx.delete_edge(x.bc);
       }},
  };
  return all;
}

// graph_dump with each line's labels and properties in name order: a record read at a snapshot
// lists the properties and labels changed since after the others (the log replayed above the
// file's position puts them where they were, see the reopens below).
std::vector<std::string> unordered_dump(const GraphStore& g) {
  std::vector<std::string> out;
  for (const std::string& line : graph_dump(g)) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (std::size_t space; (space = line.find(' ', at)) != std::string::npos; at = space + 1) {
      words.push_back(line.substr(at, space - at));
    }
    words.push_back(line.substr(at));
    if (words.size() > 2) std::sort(words.begin() + 2, words.end());
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    out.push_back(text);
  }
  return out;
}

class checkpoint_commits : public ::testing::TestWithParam<Change> {
 protected:
  std::filesystem::path path() const { return dir_.path() / "g.lmvb"; }
  // The graph the file alone holds, without the log.
  std::vector<std::string> file_dump() const {
    return unordered_dump(load_database_file(path()).graph);
  }
  TempDir dir_;
};

// The change commits from inside the checkpoint, after the change sets were taken: it finds the
// writer lock free and completes before the checkpoint ends. The file holds the graph as it was
// before the change; the change is in the log above the file's position, so a reopen after a
// crash has both, and the next checkpoint writes it.
TEST_P(checkpoint_commits, ACommitDuringTheCheckpointLandsInTheLogNotInTheFile) {
  auto db = Database::open(path(), true);
  commit_node(db->shared(), {{"n", PropertyValue(0)}});
  db->checkpoint();  // the whole file: from here on checkpoints write changed records
  const Base base = make_base(db->shared());
  const std::vector<std::string> before = unordered_dump(db->shared().graph());
  std::vector<std::string> events;
  db->set_checkpoint_hooks_for_testing(
      [&] {
        events.push_back("unlocked");
        if (!db->shared().writer_lock().try_acquire().holds()) {
          ADD_FAILURE() << "the writer lock is held while the checkpoint writes";
          return;
        }
        WriteTx tx = db->shared().begin_write();
        GetParam().apply(tx, base);
        tx.commit();
        events.push_back("committed");
      },
      [&](FlushPoint point, std::size_t) {
        if (point == FlushPoint::kJournalDurable) events.push_back("journal durable");
      });
  db->checkpoint();
  events.push_back("checkpoint returned");
  EXPECT_EQ(events, (std::vector<std::string>{"unlocked", "committed", "journal durable",
                                              "checkpoint returned"}));
  const std::vector<std::string> after = graph_dump(db->shared().graph());
  ASSERT_NE(before, unordered_dump(db->shared().graph()));
  EXPECT_EQ(file_dump(), before);
  crash_close(std::move(db));
  {
    auto again = Database::open(path(), true);
    EXPECT_EQ(graph_dump(again->shared().graph()), after);
    again->checkpoint();
    EXPECT_EQ(graph_dump(load_database_file(path()).graph), after);
    crash_close(std::move(again));
  }
  auto last = Database::open(path(), true);
  EXPECT_EQ(graph_dump(last->shared().graph()), after);
}

// Without a free reader slot the records cannot be read at a snapshot: the checkpoint keeps the
// writer lock and writes the graph as it stands.
TEST_P(checkpoint_commits, WithEveryReaderSlotTakenTheCheckpointKeepsTheWriterLock) {
  auto db = Database::open(path(), true);
  commit_node(db->shared(), {{"n", PropertyValue(0)}});
  db->checkpoint();
  const Base base = make_base(db->shared());
  {
    WriteTx tx = db->shared().begin_write();
    GetParam().apply(tx, base);
    tx.commit();
  }
  bool unlocked = false;
  db->set_checkpoint_hooks_for_testing([&] { unlocked = true; }, {});
  {
    std::vector<ReadTx> readers;
    for (std::size_t i = 0; i < ReaderSlots::kMaxReaders; ++i) {
      readers.push_back(db->shared().begin_read());
    }
    db->checkpoint();
  }
  EXPECT_FALSE(unlocked);
  EXPECT_EQ(graph_dump(load_database_file(path()).graph), graph_dump(db->shared().graph()));
}

INSTANTIATE_TEST_SUITE_P(changes, checkpoint_commits, ::testing::ValuesIn(changes()),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return std::string(info.param.name);
                         });

// Writers that never pause: each checkpoint still gets the writer lock (a commit waiting for its
// flush holds it up only until that flush, not until no commit is in flight any more), and the
// commits made around the checkpoints are there once after a crash.
TEST(checkpoint_turns, CheckpointsGetTheirTurnUnderASteadyStreamOfCommits) {
  TempDir dir;
  SmallSegments small;
  const auto path = dir.path() / "g.lmvb";
  auto db = Database::open(path, true);
  std::atomic<bool> stop{false};
  std::atomic<int> committed{0};
  constexpr int kWriters = 4;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        commit_node(db->shared(), {{"n", PropertyValue(w * 1'000'000 + i)}});
        committed.fetch_add(1);
      }
    });
  }
  for (int s = 0; s < 4; ++s) db->checkpoint();
  stop = true;
  for (std::thread& t : writers) t.join();
  ASSERT_NE(db->page_file(), nullptr);
  const std::size_t total = static_cast<std::size_t>(committed.load());
  crash_close(std::move(db));
  auto again = Database::open(path, true);
  expect_each_once(again->shared().graph(), total);
}

}  // namespace
}  // namespace lumivale::core
