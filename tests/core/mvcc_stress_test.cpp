// Readers against a committing writer and running collections: whatever a reader reads twice in its
// life, it reads the same way both times.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

// The shared reader of each round pins every version of the round; rounds keep chains short.
constexpr int kRoundTransactions = 500;
#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 6;
#else
constexpr int kRounds = 40;  // 20,000 transactions
#endif

// What a reader checks: counts, a property sum over every node and the hub's adjacency.
struct View {
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::int64_t sum = 0;
  std::size_t labelled = 0;
  IdList hub_neighbours;

  friend bool operator==(const View&, const View&) = default;
};

View look_once(const ReadTx& r, std::uint64_t hub) {
  View v;
  v.nodes = r.node_count();
  v.edges = r.edge_count();
  for (std::uint64_t id : r.all_node_ids()) {
    if (auto p = r.node_property(id, "p"); p && p->kind() == PropertyKind::Int)
      v.sum += p->as_int();
  }
  v.labelled = r.nodes_with_label("L").size();
  v.hub_neighbours = r.neighbor_ids(hub, kBoth, std::nullopt);
  std::sort(v.hub_neighbours.begin(), v.hub_neighbours.end());
  return v;
}

// A read that fails (a node the snapshot holds reported missing) counts as a change too.
std::optional<View> look(const ReadTx& r, std::uint64_t hub) {
  try {
    return look_once(r, hub);
  } catch (const GraphError&) {
    return std::nullopt;
  }
}

TEST(mvcc_stress, RepeatedReadsNeverChange) {
  GraphStore g;
  const std::uint64_t hub = g.create_node({"Hub"}, {});
  SharedGraph shared(std::move(g));
  std::atomic<bool> stop{false};
  std::atomic<bool> round_over{false};
  std::atomic<int> changed{0};
  std::atomic<long> looks{0};
  std::vector<std::thread> threads;
  // Readers that come and go.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        ReadTx r = shared.begin_read();
        const std::optional<View> a = look(r, hub);
        std::this_thread::yield();
        if (!a || look(r, hub) != a) changed.fetch_add(1);
        looks.fetch_add(1);
      }
    });
  }
  // Collections.
  threads.emplace_back([&] {
    while (!stop.load()) {
      shared.collect_old_versions();
      std::this_thread::yield();
    }
  });

  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> alive;
  for (int round = 0; round < kRounds; ++round) {
    // Eight workers share one read transaction, as the parallel pipelines do.
    const ReadTx shared_reader = shared.begin_read();
    const std::optional<View> first = look(shared_reader, hub);
    ASSERT_TRUE(first.has_value());
    round_over = false;
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back([&] {
        do {
          if (!(look(shared_reader, hub) == first)) changed.fetch_add(1);
          looks.fetch_add(1);
        } while (!round_over.load());
      });
    }
    for (int i = 0; i < kRoundTransactions; ++i) {
      WriteTx w = shared.begin_write();
      const std::vector<std::uint64_t> alive_before = alive;
      const int ops = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < ops; ++k) {
        const auto pick = [&] { return alive[rng() % alive.size()]; };
        const std::uint64_t choice = alive.empty() ? 0 : alive.size() > 200 ? 2 : rng() % 6;
        switch (choice) {
          case 0: {
            const std::uint64_t n = w.create_node({}, {{"p", PropertyValue(i)}});
            if (rng() % 2) w.create_edge(hub, n, "R", {});
            alive.push_back(n);
            break;
          }
          case 1:
            w.set_node_properties(pick(),
                                  {{"p", PropertyValue(static_cast<std::int64_t>(rng() % 100))}});
            break;
          case 2: {
            const std::size_t at = rng() % alive.size();
            w.detach_delete_node(alive[at]);
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(at));
            break;
          }
          case 3: {
            const std::uint64_t n = pick();
            if (w.has_label(n, w.interner().lookup("L").value_or(~0u))) {
              w.remove_label(n, "L");
            } else {
              w.add_label(n, "L");
            }
            break;
          }
          case 4: {
            // An in-place change, bracketed by the index hooks.
            const std::uint64_t n = pick();
            const std::uint32_t key = w.intern_property_key("p");
            w.unindex_node(n);
            w.node_mut(n).properties.insert(key, PropertyValue(static_cast<std::int64_t>(i)));
            w.index_node(n);
            break;
          }
          default:
            w.create_edge(pick(), hub, "S", {});
            break;
        }
      }
      if (rng() % 4 == 0) {
        w.rollback();
        alive = alive_before;
      } else {
        w.commit();
      }
    }
    round_over = true;
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(look(shared_reader, hub), first);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(changed.load(), 0);
  EXPECT_GT(looks.load(), 0);
  shared.collect_old_versions();
  EXPECT_FALSE(shared.graph().has_versions());
  EXPECT_EQ(shared.versions().live_chunks(), 0u);
  EXPECT_EQ(shared.versions().live_stamps(), 0u);
}

}  // namespace
}  // namespace lumivale::core
