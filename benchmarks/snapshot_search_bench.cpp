// Text and point searches through a read transaction on 100,000 labelled nodes: with no version
// chains at all (0), and with 1,000 chains that the snapshot sees in full (1: an older reader
// keeps them, nothing changed since this snapshot).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "core/graph/text/text_index.h"
#include "core/tx/shared_graph.h"

namespace lumivale::core {
namespace {

constexpr std::uint64_t kNodes = 100000;

struct Fixture {
  std::unique_ptr<SharedGraph> shared;
  std::optional<ReadTx> older;  // keeps the chains of the changes below
};

Fixture& fixture(bool with_chains) {
  static Fixture plain, chained;
  Fixture& f = with_chains ? chained : plain;
  if (f.shared) return f;
  GraphStore g;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(0, 1000);
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    std::string s;
    for (int k = 0; k < 12; ++k) s += static_cast<char>('a' + rng() % 26);
    g.create_node({"L"}, {{"s", PropertyValue(s)},
                          {"p", PropertyValue(Point2D{coord(rng), coord(rng), 7203})},
                          {"v", PropertyValue(std::int64_t{0})}});
  }
  g.create_text_index("t", "L", "s");
  g.create_point_index("p", "L", "p");
  f.shared = std::make_unique<SharedGraph>(std::move(g));
  if (with_chains) {
    f.older.emplace(f.shared->begin_read());
    WriteTx w = f.shared->begin_write();
    for (std::uint64_t i = 0; i < 1000; ++i) {
      w.set_node_properties(i * 97, {{"v", PropertyValue(std::int64_t{1})}});
    }
    w.commit();
  }
  return f;
}

void BM_SnapshotTextPrefix(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) != 0);
  ReadTx r = f.shared->begin_read();
  const char* prefixes[] = {"abc", "qrs", "xyz", "mno"};
  std::size_t q = 0, found = 0;
  for (auto _ : state) {
    auto hits = r.text_index_search("L", "s", TextMatchMode::Prefix, prefixes[q++ % 4]);
    found += hits ? hits->size() : 0;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(q);
}
BENCHMARK(BM_SnapshotTextPrefix)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SnapshotPointBox(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) != 0);
  ReadTx r = f.shared->begin_read();
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> corner(0, 950);
  std::size_t q = 0, found = 0;
  for (auto _ : state) {
    const double x = corner(rng), y = corner(rng);
    auto hits = r.point_index_within_bbox("L", "p", Coord3{x, y, 0}, Coord3{x + 50, y + 50, 0});
    found += hits ? hits->size() : 0;
    ++q;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(q);
}
BENCHMARK(BM_SnapshotPointBox)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SnapshotPointNearest(benchmark::State& state) {
  Fixture& f = fixture(state.range(0) != 0);
  ReadTx r = f.shared->begin_read();
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> coord(0, 1000);
  for (auto _ : state) {
    auto near = r.point_index_nearest("L", "p", Coord3{coord(rng), coord(rng), 0}, 10, 7203);
    benchmark::DoNotOptimize(near);
  }
}
BENCHMARK(BM_SnapshotPointNearest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumivale::core
