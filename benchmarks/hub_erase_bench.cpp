// Deleting every relationship of one node with many (a hub), in random order and in list order,
// through the bare store and through a write transaction (with a reader registered, so versions
// are written), committed or rolled back; also detaching the hub in one go.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/session/session.h"

namespace {

using namespace lumivale::core;

// A hub (node 0) with `degree` relationships to as many other nodes, of `types` types taken in
// turn, outgoing from the hub or incoming to it. Folded, as a store read from a file holds them.
struct Hub {
  GraphStore store;
  std::vector<std::uint64_t> edges;
};

std::unique_ptr<Hub> make_hub(std::uint64_t degree, int types, bool outgoing, bool keyed = false) {
  auto hub = std::make_unique<Hub>();
  GraphStore& g = hub->store;
  const std::uint64_t h = g.create_node({"Hub"}, {});
  std::vector<std::uint64_t> leaves(degree);
  for (std::uint64_t i = 0; i < degree; ++i) leaves[i] = g.create_node({"Leaf"}, {});
  const std::string names[] = {"A", "B", "C"};
  for (std::uint64_t i = 0; i < degree; ++i) {
    const std::string& type = names[i % static_cast<std::uint64_t>(types)];
    PropertyMap props;
    if (keyed) props.emplace("k", PropertyValue(static_cast<std::int64_t>(i)));
    hub->edges.push_back(outgoing ? g.create_edge(h, leaves[i], type, std::move(props))
                                  : g.create_edge(leaves[i], h, type, std::move(props)));
  }
  g.compact_adjacency();
  return hub;
}

void shuffle(std::vector<std::uint64_t>& ids) {
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
}

// Arguments: degree, types, outgoing (1) or incoming (0), random order (1) or list order (0).
void BM_StoreEraseHub(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto hub = make_hub(state.range(0), static_cast<int>(state.range(1)), state.range(2) != 0);
    std::vector<std::uint64_t> order = hub->edges;
    if (state.range(3) != 0) shuffle(order);
    state.ResumeTiming();
    for (std::uint64_t e : order) hub->store.delete_edge(e);
    benchmark::DoNotOptimize(hub->store.edge_count());
    state.PauseTiming();
    hub.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreEraseHub)
    ->ArgNames({"degree", "types", "out", "random"})
    ->Args({100'000, 1, 1, 1})
    ->Args({100'000, 1, 0, 1})
    ->Args({100'000, 3, 1, 1})
    ->Args({100'000, 3, 0, 1})
    ->Args({100'000, 3, 1, 0})
    ->Args({1'000'000, 1, 1, 1})
    ->Args({1'000'000, 3, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Runs `change` in one write transaction over the hub with a reader registered (so versions are
// written), timing only the transaction; called with the timer paused. `change` commits or rolls
// back.
template <class Change>
void time_transaction(benchmark::State& state, std::unique_ptr<Hub> hub, Change change) {
  auto shared = std::make_unique<SharedGraph>(std::move(hub->store));
  std::optional<ReadTx> reader(shared->begin_read());
  state.ResumeTiming();
  {
    WriteTx w = shared->begin_write();
    change(w);
  }
  state.PauseTiming();
  reader.reset();
  shared.reset();
  state.ResumeTiming();
}

// One write transaction deleting the hub's relationships in random order, then committing (1)
// or rolling back (0); arguments: degree, types, commit.
void BM_WriteTxDeleteHubEdges(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto hub = make_hub(state.range(0), static_cast<int>(state.range(1)), true);
    std::vector<std::uint64_t> order = hub->edges;
    shuffle(order);
    time_transaction(state, std::move(hub), [&](WriteTx& w) {
      for (std::uint64_t e : order) w.delete_edge(e);
      if (state.range(2) != 0) {
        w.commit();
      } else {
        w.rollback();
      }
    });
  }
}
BENCHMARK(BM_WriteTxDeleteHubEdges)
    ->ArgNames({"degree", "types", "commit"})
    ->Args({100'000, 1, 1})
    ->Args({100'000, 3, 1})
    ->Args({100'000, 1, 0})
    ->Args({100'000, 3, 0})
    ->Args({1'000'000, 3, 1})
    ->Args({1'000'000, 3, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Detaching the hub in one write transaction; arguments: degree, types.
void BM_WriteTxDetachHub(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    time_transaction(state, make_hub(state.range(0), static_cast<int>(state.range(1)), true),
                     [](WriteTx& w) {
                       w.detach_delete_node(0);
                       w.commit();
                     });
  }
}
BENCHMARK(BM_WriteTxDetachHub)
    ->ArgNames({"degree", "types"})
    ->Args({100'000, 1})
    ->Args({100'000, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The statements that delete a hub's relationships, run in one write transaction with a reader
// registered and committed; arguments: degree, statement.
const char* const kStatements[] = {
    "MATCH (:Hub)-[r]->() WITH r ORDER BY rand() DELETE r",
    "MATCH (:Hub)-[r]-() WHERE r.k % 2 = 0 DELETE r",
    "MATCH (h:Hub) DETACH DELETE h",
};
void BM_CypherDeleteHubEdges(benchmark::State& state) {
  const char* const statement = kStatements[state.range(1)];
  state.SetLabel(statement);
  for (auto _ : state) {
    state.PauseTiming();
    time_transaction(state, make_hub(state.range(0), 3, true, true), [&](WriteTx& w) {
      lumivale::cypher::session::execute_query(w, statement, {});
      w.commit();
    });
  }
}
BENCHMARK(BM_CypherDeleteHubEdges)
    ->ArgNames({"degree", "statement"})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({100'000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
