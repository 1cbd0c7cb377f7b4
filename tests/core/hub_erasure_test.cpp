// Many entries erased from one long list in any order: erased places are marked and moved out
// later, so the list, its positions and its undo must stay exactly what erasing each entry in
// turn would leave, for lists of one type and of several, interleaved with appends and
// insertions, through the store, through write transactions (committed, rolled back, with a
// reader's snapshot held across) and through the replay of what the commits logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/erased_places.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/replay.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "tests/core/graph_compare.h"
#include "tests/core/tx_fake_sink.h"

namespace lumivale::core {
namespace {

std::vector<AdjEntry> entries_of(const AdjList& list) {
  return std::vector<AdjEntry>(list.begin(), list.end());
}

// Position and place agree with a plain list of flags through marks, restores and appends that
// cross word and tree boundaries.
TEST(erased_places, PositionsAndPlacesMatchAPlainListOfMarks) {
  std::mt19937 rng(3);
  for (const std::uint32_t n : {1u, 63u, 64u, 65u, 700u, 5000u}) {
    SCOPED_TRACE(n);
    ErasedPlaces places(n, {0});
    std::vector<bool> erased(n, false);
    for (int round = 0; round < 4000; ++round) {
      const std::uint32_t op = rng() % 10;
      if (op < 6) {
        const std::uint32_t p = rng() % erased.size();
        if (erased[p]) {
          places.restore(p);
        } else {
          places.erase(p);
        }
        erased[p] = !erased[p];
      } else if (op < 7) {
        places.append(true);
        erased.push_back(false);
      }
      if (round % 97 != 0 && round != 3999) continue;
      ASSERT_EQ(places.places(), erased.size());
      std::uint32_t before = 0;
      std::vector<std::uint32_t> kept;
      for (std::uint32_t p = 0; p < erased.size(); ++p) {
        ASSERT_EQ(places.erased_before(p), before) << "place " << p;
        ASSERT_EQ(places.is_erased(p), erased[p]);
        if (erased[p]) {
          ++before;
        } else {
          kept.push_back(p);
        }
      }
      ASSERT_EQ(places.erased(), before);
      for (std::uint32_t pos = 0; pos < kept.size(); ++pos) {
        ASSERT_EQ(places.place_of(pos), kept[pos]) << "position " << pos;
      }
    }
  }
}

// The shapes a long changed list takes: one type (compacted), several types grouped by type as a
// fold leaves them (each group ascending), several types interleaved (ascending throughout).
enum class Shape { kOneType, kGrouped, kInterleaved };
const Shape kShapes[] = {Shape::kOneType, Shape::kGrouped, Shape::kInterleaved};
const char* name_of(Shape s) {
  return s == Shape::kOneType ? "one type" : s == Shape::kGrouped ? "grouped types" : "interleaved";
}

std::vector<AdjEntry> initial_entries(Shape shape, std::uint32_t n) {
  std::vector<AdjEntry> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    out.push_back(AdjEntry{2 * i, i + 1, shape == Shape::kOneType ? 4 : i % 3});
  }
  if (shape == Shape::kGrouped) {
    std::stable_sort(out.begin(), out.end(),
                     [](const AdjEntry& a, const AdjEntry& b) { return a.type_id < b.type_id; });
  }
  return out;
}

// Random-order erasures of most of a long list, with appends, insertions at random positions and
// position look-ups between them, checked against a plain vector. The list is read only now and
// then, so long stretches of erasures mark places before a read moves them out.
TEST(hub_erasure, RandomErasuresWithAppendsAndInsertionsKeepTheOrder) {
  for (const Shape shape : kShapes) {
    for (const std::uint32_t n : {200u, 5000u}) {
      SCOPED_TRACE(std::string(name_of(shape)) + ", " + std::to_string(n));
      std::mt19937 rng(n);
      std::vector<AdjEntry> expected = initial_entries(shape, n);
      OverlayList list;
      for (const AdjEntry& e : expected) list.push_back(e);
      std::uint32_t next_id = 2 * n + 1;
      bool marked = false;
      for (int round = 0; round < 3 * static_cast<int>(n); ++round) {
        marked = marked || list.has_erased_places();
        const std::uint32_t op = rng() % 16;
        if (op < 11 && !expected.empty()) {
          const std::size_t at = rng() % expected.size();
          ASSERT_EQ(list.position(expected[at].edge_id), at);
          ASSERT_EQ(list.erase_edge(expected[at].edge_id), 1u);
          ASSERT_EQ(list.erase_edge(expected[at].edge_id), 0u);
          expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (op < 13) {
          const AdjEntry e{next_id++, 7, shape == Shape::kOneType ? 4u : rng() % 3};
          list.push_back(e);
          expected.push_back(e);
        } else if (op < 14) {
          const std::size_t at = expected.empty() ? 0 : rng() % expected.size();
          const AdjEntry e{next_id++, 9, shape == Shape::kOneType ? 4u : rng() % 3};
          list.insert(at, e);
          expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), e);
        } else if (!expected.empty()) {
          // An absent relationship has no position and erases nothing.
          ASSERT_EQ(list.position(next_id + 1000), std::nullopt);
          ASSERT_EQ(list.erase_edge(next_id + 1000), 0u);
        }
        ASSERT_EQ(list.size(), expected.size());
        if (round % 911 == 0) ASSERT_EQ(entries_of(list.view()), expected) << "round " << round;
      }
      // Long enough lists mark places (the route under test), short ones move entries.
      EXPECT_EQ(marked, n >= OverlayList::kMarkFrom);
      EXPECT_EQ(entries_of(list.view()), expected);
      EXPECT_FALSE(list.has_erased_places());
      const OverlayList copy(list);
      EXPECT_EQ(entries_of(copy.view()), expected);
      // The buffer stays in proportion to the entries left.
      EXPECT_LE(list.heap_bytes(), 3 * sizeof(AdjEntry) * (expected.size() + 8));
    }
  }
}

// Erasures undone in reverse order (a rollback) refill the marked places: the list comes back
// whole, in its old order, whether or not a read moved the places out between.
TEST(hub_erasure, ReinsertionsAtTheOldPositionsRestoreTheList) {
  for (const Shape shape : kShapes) {
    for (const std::size_t erasures : {2000u, 3000u}) {
      for (const bool read_between : {false, true}) {
        SCOPED_TRACE(std::string(name_of(shape)) + ", " + std::to_string(erasures) + " erased" +
                     (read_between ? ", read between" : ""));
        const std::vector<AdjEntry> original = initial_entries(shape, 3000);
        OverlayList list;
        for (const AdjEntry& e : original) list.push_back(e);
        std::vector<std::uint32_t> order(original.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        order.resize(erasures);
        std::vector<std::pair<std::size_t, AdjEntry>> undo;
        for (const std::uint32_t i : order) {
          const std::optional<std::size_t> at = list.position(original[i].edge_id);
          ASSERT_TRUE(at.has_value());
          undo.emplace_back(*at, original[i]);
          ASSERT_EQ(list.erase_edge(original[i].edge_id), 1u);
        }
        ASSERT_TRUE(list.has_erased_places());
        if (read_between) ASSERT_EQ(list.view().size(), original.size() - order.size());
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) list.insert(it->first, it->second);
        EXPECT_EQ(entries_of(list.view()), original);
        // Emptied again, the list takes a new entry as its only one.
        for (const AdjEntry& e : original) ASSERT_EQ(list.erase_edge(e.edge_id), 1u);
        ASSERT_TRUE(list.empty());
        list.push_back(AdjEntry{99999, 1, 4});
        EXPECT_EQ(entries_of(list.view()), (std::vector<AdjEntry>{AdjEntry{99999, 1, 4}}));
      }
    }
  }
}

// A hub with several thousand relationships of three types both ways, folded or still changed,
// loses them at random through the store: its lists keep the rest in order, and each list
// read while places are marked shows exactly the relationships left.
TEST(hub_erasure, StoreDeletionsAtRandomKeepBothListsOfTheHub) {
  constexpr std::uint32_t kEdges = 6000;
  for (const bool folded : {false, true}) {
    SCOPED_TRACE(folded ? "folded lists" : "changed lists");
    GraphStore g;
    const std::uint64_t hub = g.create_node({"Hub"}, {});
    const std::uint64_t other = g.create_node({}, {});
    const std::string types[] = {"A", "B", "C"};
    std::vector<std::uint64_t> ids;
    for (std::uint32_t i = 0; i < kEdges; ++i) {
      ids.push_back(i % 2 ? g.create_edge(hub, other, types[i % 3], {})
                          : g.create_edge(other, hub, types[i % 3], {}));
    }
    if (folded) g.compact_adjacency();
    std::vector<AdjEntry> out_before = entries_of(g.outgoing().slice(hub));
    std::vector<AdjEntry> in_before = entries_of(g.incoming().slice(hub));
    std::vector<std::uint64_t> order = ids;
    std::shuffle(order.begin(), order.end(), std::mt19937(17));
    std::vector<bool> gone(kEdges, false);
    const auto left = [&](const std::vector<AdjEntry>& before) {
      std::vector<AdjEntry> out;
      for (const AdjEntry& e : before) {
        if (!gone[e.edge_id - ids[0]]) out.push_back(e);
      }
      return out;
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
      g.delete_edge(order[k]);
      gone[order[k] - ids[0]] = true;
      if (k % 1499 == 0 || k + 1 == order.size()) {
        ASSERT_EQ(entries_of(g.outgoing().slice(hub)), left(out_before)) << k;
        ASSERT_EQ(entries_of(g.incoming().slice(hub)), left(in_before)) << k;
        ASSERT_EQ(entries_of(g.outgoing().slice(other)).size(), left(in_before).size());
      }
    }
    EXPECT_EQ(g.outgoing().count(hub), 0u);
    EXPECT_EQ(g.incoming().count(hub), 0u);
  }
}

// Many readers reading one list at once just after a writer marked places in it all see the
// same entries (the first moves the places out, the others wait for it), whether they read it
// whole or look entries up.
TEST(hub_erasure, ReadersMeetingMarkedPlacesAtOnceSeeTheSameList) {
  Adjacency lists;
  std::vector<AdjEntry> expected;
  for (std::uint32_t i = 0; i < 4000; ++i) {
    lists.push(0, AdjEntry{i, i, 1});
    expected.push_back(AdjEntry{i, i, 1});
  }
  for (int round = 0; round < 20; ++round) {
    for (int k = 0; k < 50; ++k) {
      const std::size_t at = 100 + (round * 131 + k * 17) % (expected.size() - 200);
      lists.remove_edge(0, expected[at].edge_id);
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Two readers read the list whole, two look its entries up one by one meanwhile.
    std::vector<std::vector<AdjEntry>> seen(4);
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < seen.size(); ++r) {
      readers.emplace_back([&, r] {
        if (r % 2 == 0) {
          seen[r] = entries_of(lists.slice(0));
          return;
        }
        for (const AdjEntry& e : expected) {
          const std::optional<AdjEntry> found = lists.find_entry(0, e.edge_id);
          if (found) seen[r].push_back(*found);
        }
      });
    }
    for (std::thread& t : readers) t.join();
    for (const auto& s : seen) ASSERT_EQ(s, expected) << "round " << round;
  }
}

// A hub (node 0) with `n` relationships to leaves in three types, outgoing for even ones and
// incoming for odd ones, folded; the shared graph logs its commits to a sink.
struct HubFixture : ::testing::Test {
  void make(std::uint32_t n) {
    GraphStore g;
    hub = g.create_node({"Hub"}, {});
    const std::string types[] = {"A", "B", "C"};
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t leaf = g.create_node({}, {});
      edges.push_back(i % 2 ? g.create_edge(leaf, hub, types[i % 3], {})
                            : g.create_edge(hub, leaf, types[i % 3], {{"k", PropertyValue(i)}}));
    }
    g.compact_adjacency();
    pre = std::make_unique<GraphStore>(g);
    shared = std::make_unique<SharedGraph>(std::move(g));
    shared->attach_commit_sink(sink);
  }
  std::vector<std::uint64_t> shuffled() const {
    std::vector<std::uint64_t> order = edges;
    std::shuffle(order.begin(), order.end(), std::mt19937(23));
    return order;
  }
  std::shared_ptr<testing::FakeSink> sink = std::make_shared<testing::FakeSink>();
  std::unique_ptr<GraphStore> pre;
  std::unique_ptr<SharedGraph> shared;
  std::uint64_t hub = 0;
  std::vector<std::uint64_t> edges;
};

using hub_erasure_tx = HubFixture;

// Deletions at random in one transaction, rolled back: both lists of the hub come back exactly,
// in their old order, and so does the whole graph. A reader's snapshot held across sees every
// relationship of the hub all along.
TEST_F(hub_erasure_tx, RandomDeletionsRolledBackRestoreTheOrderAndReadersSeeTheirSnapshot) {
  make(3000);
  const std::vector<AdjEntry> out_before = entries_of(shared->graph().outgoing().slice(hub));
  const std::vector<AdjEntry> in_before = entries_of(shared->graph().incoming().slice(hub));
  ReadTx reader = shared->begin_read();
  const auto seen_by_reader = [&] {
    std::vector<std::uint64_t> ids;
    for (const AdjacentEdge& e : reader.adjacent_pairs(hub, kBoth, std::nullopt)) {
      ids.push_back(e.edge_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  {
    WriteTx w = shared->begin_write();
    const std::vector<std::uint64_t> order = shuffled();
    for (std::size_t k = 0; k < order.size(); ++k) {
      w.delete_edge(order[k]);
      if (k % 997 == 0) ASSERT_EQ(seen_by_reader(), edges) << k;
    }
    EXPECT_EQ(shared->graph().outgoing().count(hub) + shared->graph().incoming().count(hub), 0u);
    w.rollback();
  }
  EXPECT_EQ(entries_of(shared->graph().outgoing().slice(hub)), out_before);
  EXPECT_EQ(entries_of(shared->graph().incoming().slice(hub)), in_before);
  EXPECT_EQ(seen_by_reader(), edges);
  testing::expect_same_graph(*pre, shared->graph());
}

// Every other relationship, then the rest at random in many small transactions, then a fresh
// relationship and the hub detached: the logged operations replayed onto the graph as it was
// give the same graph, lists in the same order, after each stage.
TEST_F(hub_erasure_tx, ReplayOfRandomDeletionsGivesTheSameLists) {
  make(2000);
  const std::vector<std::uint64_t> order = shuffled();
  const auto replayed = [&] {
    auto copy = std::make_unique<SharedGraph>(GraphStore(*pre));
    replay_log_batches(*copy, sink->op_batches());
    return copy;
  };
  ReadTx reader = shared->begin_read();
  {
    WriteTx w = shared->begin_write();
    for (std::size_t i = 0; i < edges.size(); i += 2) w.delete_edge(edges[i]);
    w.commit();
  }
  testing::expect_same_graph(shared->graph(), replayed()->graph());
  std::size_t left = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if ((order[k] - edges[0]) % 2 == 0) continue;
    if (++left > 600) break;
    WriteTx w = shared->begin_write();
    w.delete_edge(order[k]);
    w.commit();
  }
  testing::expect_same_graph(shared->graph(), replayed()->graph());
  {
    WriteTx w = shared->begin_write();
    w.create_edge(hub, hub, "A", {});
    w.detach_delete_node(hub);
    w.commit();
  }
  testing::expect_same_graph(shared->graph(), replayed()->graph());
  // The reader registered before the first deletion still sees every relationship of the hub.
  EXPECT_EQ(reader.adjacent_pairs(hub, kBoth, std::nullopt).size(), edges.size());
}

}  // namespace
}  // namespace lumivale::core
