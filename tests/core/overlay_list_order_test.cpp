// A changed node's list keeps exactly its entries, in order, however its entries go: from the
// front (the order the list holds them), from the back, at random, from both ends in turn, and
// with appends and insertions between erasures, for lists of one type (compacted) and of several,
// directly and through the store's relationship deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

std::vector<AdjEntry> entries_of(const AdjList& list) {
  return std::vector<AdjEntry>(list.begin(), list.end());
}

// The order in which the entries of a list of `n` go, by the position each had at the start.
std::vector<std::uint32_t> deletion_order(const std::string& order, std::uint32_t n) {
  std::vector<std::uint32_t> out(n);
  std::iota(out.begin(), out.end(), 0);
  if (order == "back first") std::reverse(out.begin(), out.end());
  if (order == "random") std::shuffle(out.begin(), out.end(), std::mt19937(n));
  if (order == "ends in turn") {
    std::vector<std::uint32_t> turns;
    for (std::uint32_t lo = 0, hi = n; lo < hi;) {
      turns.push_back(lo++);
      if (lo < hi) turns.push_back(--hi);
    }
    out = turns;
  }
  if (order == "middle out") {
    std::sort(out.begin(), out.end(), [n](std::uint32_t a, std::uint32_t b) {
      const auto da = std::abs(2 * static_cast<long>(a) - static_cast<long>(n));
      const auto db = std::abs(2 * static_cast<long>(b) - static_cast<long>(n));
      return da != db ? da < db : a < b;
    });
  }
  return out;
}

const char* const kOrders[] = {"front first", "back first", "random", "ends in turn", "middle out"};

AdjEntry entry(std::uint32_t i, bool mixed) { return AdjEntry{i, i * 7 + 1, mixed ? i % 3 : 5}; }

TEST(overlay_list_order, ErasuresInEveryOrderKeepTheRestInOrder) {
  for (const bool mixed : {false, true}) {
    for (const std::uint32_t n : {1u, 2u, 3u, 7u, 100u, 1000u}) {
      for (const char* order : kOrders) {
        SCOPED_TRACE(std::string(order) + ", " + std::to_string(n) +
                     (mixed ? " entries of three types" : " entries of one type"));
        OverlayList list;
        std::vector<AdjEntry> expected;
        for (std::uint32_t i = 0; i < n; ++i) {
          list.push_back(entry(i, mixed));
          expected.push_back(entry(i, mixed));
        }
        std::uint32_t step = 0;
        for (const std::uint32_t at : deletion_order(order, n)) {
          ASSERT_EQ(list.erase_edge(at), 1u);
          expected.erase(std::find(expected.begin(), expected.end(), entry(at, mixed)));
          ASSERT_EQ(list.erase_edge(at), 0u);
          if (++step % 37 == 0 || expected.size() < 4) {
            ASSERT_EQ(entries_of(list.view()), expected);
            // A copy holds the same entries.
            const OverlayList copy(list);
            ASSERT_EQ(entries_of(copy.view()), expected);
          }
        }
        EXPECT_TRUE(list.empty());
        // An emptied list takes new entries from the start.
        list.push_back(entry(9, mixed));
        EXPECT_EQ(entries_of(list.view()), std::vector<AdjEntry>{entry(9, mixed)});
      }
    }
  }
}

// Appends, insertions near either end and erasures from the front in turn (a queue), then a
// turn to entries of another type: the places freed at the front are used and given back.
TEST(overlay_list_order, AppendsAndInsertionsBetweenErasuresKeepTheOrder) {
  std::mt19937 rng(11);
  for (const bool widen_midway : {false, true}) {
    SCOPED_TRACE(widen_midway ? "turning to several types midway" : "one type");
    OverlayList list;
    std::vector<AdjEntry> expected;
    std::uint32_t next = 0;
    for (int round = 0; round < 20000; ++round) {
      const std::uint32_t op = rng() % 8;
      const std::uint32_t type = widen_midway && round > 10000 ? rng() % 2 : 0;
      if (op < 3 || expected.empty()) {
        const AdjEntry e{next++, 1, type};
        list.push_back(e);
        expected.push_back(e);
      } else if (op < 5) {
        // Near the front or anywhere.
        const std::size_t at =
            op == 3 ? rng() % std::min<std::size_t>(3, expected.size()) : rng() % expected.size();
        const AdjEntry e{next++, 2, type};
        list.insert(at, e);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), e);
      } else {
        // Mostly the front, sometimes anywhere.
        const std::size_t at = op < 7 ? 0 : rng() % expected.size();
        ASSERT_EQ(list.erase_edge(expected[at].edge_id), 1u);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (round % 101 == 0) ASSERT_EQ(entries_of(list.view()), expected) << "round " << round;
    }
    EXPECT_EQ(entries_of(list.view()), expected);
    // The buffer stays in proportion to the entries however many went from the front.
    EXPECT_LE(list.heap_bytes(), 4 * sizeof(AdjEntry) * (expected.size() + 8));
  }
}

// A hub's relationships deleted through the store in each order: its list and every leaf's
// list keep the remaining relationships in order.
TEST(overlay_list_order, StoreDeletionsOfAHubsRelationshipsInEveryOrder) {
  constexpr std::uint32_t kEdges = 600;
  for (const bool compacted : {false, true}) {
    for (const char* order : kOrders) {
      SCOPED_TRACE(std::string(order) + (compacted ? ", folded lists" : ", overlay lists"));
      GraphStore g;
      const std::uint64_t hub = g.create_node({}, {});
      for (int i = 0; i < 5; ++i) g.create_node({}, {});
      std::vector<std::uint64_t> ids;
      for (std::uint32_t i = 0; i < kEdges; ++i) {
        ids.push_back(i % 2 ? g.create_edge(hub, 1 + i % 5, i % 4 ? "T" : "U", {})
                            : g.create_edge(1 + i % 5, hub, "T", {}));
      }
      if (compacted) g.compact_adjacency();
      std::vector<bool> alive(kEdges, true);
      const auto expect_lists = [&] {
        for (std::uint64_t node = 0; node < 6; ++node) {
          for (const bool out : {true, false}) {
            std::vector<std::uint32_t> want;
            for (std::uint32_t i = 0; i < kEdges; ++i) {
              const bool from_hub = i % 2 != 0;
              const std::uint64_t source = from_hub ? hub : 1 + i % 5;
              const std::uint64_t target = from_hub ? 1 + i % 5 : hub;
              if (alive[i] && (out ? source : target) == node) {
                want.push_back(static_cast<std::uint32_t>(ids[i]));
              }
            }
            // Folded lists are grouped by type: within each type the order is the ids'.
            std::vector<std::uint32_t> got;
            std::uint32_t last_of_type[2] = {0, 0};
            for (const AdjEntry& e : (out ? g.outgoing() : g.incoming()).slice(node)) {
              ASSERT_LT(e.type_id, 2u);
              ASSERT_LT(last_of_type[e.type_id], e.edge_id + 1) << "out of order";
              last_of_type[e.type_id] = e.edge_id + 1;
              got.push_back(e.edge_id);
            }
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, want) << "node " << node << (out ? " out" : " in");
          }
        }
      };
      std::uint32_t step = 0;
      for (const std::uint32_t i : deletion_order(order, kEdges)) {
        g.delete_edge(ids[i]);
        alive[i] = false;
        if (++step % 53 == 0) expect_lists();
      }
      expect_lists();
      EXPECT_EQ(g.edge_count(), 0u);
    }
  }
}

}  // namespace
}  // namespace lumivale::core
