// Database file format hot paths: the record codec and the node archive of a typical node.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/storage/database_file.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_file.h"
#include "core/storage/snapshot_records.h"

namespace {

using namespace lumivale::core;

// Two labels and three small properties (an int, a short string, a bool).
const std::vector<std::uint32_t> kLabels{1, 4};

// The record codec alone: 60 bytes (below the compression threshold, stored as is) and a
// compressible 1000-byte payload (LZ4 and back).
void BM_RecordCodec(benchmark::State& state) {
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 13);
  std::vector<std::uint8_t> record, scratch;
  for (auto _ : state) {
    encode_record_into(payload, record);
    auto out = decode_record_view(record, scratch);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordCodec)->Arg(60)->Arg(1000);

// A node record end to end: archive, record codec, back through the codec and the archive.
// Property bytes 16: a 56-byte archive stored as is (57-byte record); 22: a 64-byte archive,
// which the codec compresses.
void BM_NodeRecordEncodeDecode(benchmark::State& state) {
  std::vector<std::uint8_t> props(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < props.size(); ++i) props[i] = static_cast<std::uint8_t>(i % 5);
  std::vector<std::uint8_t> record, scratch;
  for (auto _ : state) {
    std::vector<std::uint8_t> archive = encode_snapshot_node(77, kLabels, props, 3);
    encode_record_into(archive, record);
    StoredNode node = decode_snapshot_node(decode_record_view(record, scratch));
    benchmark::DoNotOptimize(node.id);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["record_bytes"] = static_cast<double>(record.size());
}
BENCHMARK(BM_NodeRecordEncodeDecode)->Arg(16)->Arg(22);

// The same with reused buffers and the in-place view, as the hot save and load paths run it.
void BM_NodeRecordEncodeView(benchmark::State& state) {
  std::vector<std::uint8_t> props(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < props.size(); ++i) props[i] = static_cast<std::uint8_t>(i % 5);
  std::vector<std::uint8_t> archive, record, scratch;
  for (auto _ : state) {
    encode_snapshot_node_into(archive, 77, kLabels, props, 3);
    encode_record_into(archive, record);
    SnapshotNodeView node = view_snapshot_node(decode_record_view(record, scratch));
    benchmark::DoNotOptimize(node.label(1));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["record_bytes"] = static_cast<double>(record.size());
}
BENCHMARK(BM_NodeRecordEncodeView)->Arg(16)->Arg(22);

}  // namespace

// File level only (no graph store yet): 1,000,000 node records (2 labels, 3 small properties)
// and 2,000,000 relationship records (half with one property) written through the temporary
// file and read back with checksums and parallel decoding. The final flush is included.
namespace {

using namespace lumivale::core;

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdges = 2'000'000;

std::filesystem::path bench_file() {
  return std::filesystem::temp_directory_path() / "lumivale-lmvb-bench.lmvb";
}

void write_bench_file() {
  CompactProps edge_props;
  edge_props.insert(4, PropertyValue(std::int64_t{2020}));
  SnapshotFileWriter w(bench_file());
  const std::vector<std::uint32_t> labels{0, 1};
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    CompactProps p;
    p.insert(2, PropertyValue(static_cast<std::int64_t>(i)));
    p.insert(3, PropertyValue("n" + std::to_string(i % 1000)));
    p.insert(5, PropertyValue(i % 2 == 0));
    w.add_node(i, labels, p.bytes(), p.count());
  }
  const CompactProps none;
  for (std::uint64_t i = 0; i < kEdges; ++i) {
    const CompactProps& p = i % 2 ? none : edge_props;
    w.add_edge(i, 6, i % kNodes, (i * 31) % kNodes, p.bytes(), p.count());
  }
  std::array<std::vector<std::uint8_t>, kMetaSectionCount> sections;
  sections[0] = encode_snapshot_header({{"A", "B", "x", "y", "since", "z", "R"}, kNodes, kEdges});
  for (std::size_t s : {1, 3, 4, 5, 6, 7, 8}) sections[s] = encode_index_defs({});
  w.commit(sections, {}, 0);
}

void BM_SaveRecords1M(benchmark::State& state) {
  for (auto _ : state) write_bench_file();
  state.counters["file_MiB"] =
      static_cast<double>(std::filesystem::file_size(bench_file())) / (1 << 20);
}
BENCHMARK(BM_SaveRecords1M)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadRecords1M(benchmark::State& state) {
  if (!std::filesystem::exists(bench_file())) write_bench_file();
  for (auto _ : state) {
    SnapshotContents c = read_snapshot_file(bench_file());
    benchmark::DoNotOptimize(c.nodes.size());
  }
  std::filesystem::remove(bench_file());
}
BENCHMARK(BM_LoadRecords1M)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The graph store saved and loaded whole: 1,000,000 nodes (2 labels, 3 small properties) and
// 2,000,000 relationships (half without properties). Save includes the final flush and rename;
// load includes checksums, decoding, the rebuild and the definitions.
namespace {

const GraphStore& bench_graph() {
  static const GraphStore g = [] {
    GraphStore s;
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      PropertyMap p;
      p["id"] = PropertyValue(static_cast<std::int64_t>(i));
      p["name"] = PropertyValue("n" + std::to_string(i % 1000));
      p["flag"] = PropertyValue(i % 2 == 0);
      s.create_node({"Person", i % 2 ? "Employee" : "Customer"}, std::move(p));
    }
    for (std::uint64_t i = 0; i < kEdges; ++i) {
      PropertyMap p;
      if (i % 2 == 0) p["since"] = PropertyValue(static_cast<std::int64_t>(2000 + i % 20));
      s.create_edge(i % kNodes, (i * 31) % kNodes, "KNOWS", std::move(p));
    }
    return s;
  }();
  return g;
}

std::filesystem::path graph_file() {
  return std::filesystem::temp_directory_path() / "lumivale-lmvb-graph-bench.lmvb";
}

void BM_SaveGraph1M(benchmark::State& state) {
  const GraphStore& g = bench_graph();
  for (auto _ : state) write_database_file(graph_file(), g, {}, 0);
}
BENCHMARK(BM_SaveGraph1M)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadGraph1M(benchmark::State& state) {
  if (!std::filesystem::exists(graph_file()))
    write_database_file(graph_file(), bench_graph(), {}, 0);
  std::optional<tbb::global_control> limit;
  if (state.range(0) == 1) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  for (auto _ : state) {
    LoadedFile loaded = load_database_file(graph_file());
    benchmark::DoNotOptimize(loaded.graph.node_count());
  }
}
// Argument: 1 = one worker, 0 = all workers.
BENCHMARK(BM_LoadGraph1M)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

// Loading a file whose meta page is full of definitions: property indexes with short names, as
// many as one page holds. Each re-created definition must not re-encode all the others.
std::filesystem::path definitions_file() {
  return std::filesystem::temp_directory_path() / "lumivale-lmvb-definitions-bench.lmvb";
}

std::size_t write_definitions_file() {
  static const std::size_t count = [] {
    GraphStore g;
    g.create_node({"L"}, {});
    std::size_t n = 0;
    try {
      for (; n < 20000; ++n) {
        g.create_index("i" + std::to_string(n), "L", "p" + std::to_string(n));
      }
    } catch (const GraphError&) {
      // The page is full.
    }
    write_database_file(definitions_file(), g, {}, 0);
    return n;
  }();
  return count;
}

void BM_LoadManyDefinitions(benchmark::State& state) {
  const std::size_t count = write_definitions_file();
  for (auto _ : state) {
    LoadedFile loaded = load_database_file(definitions_file());
    benchmark::DoNotOptimize(loaded.graph.node_count());
  }
  state.counters["definitions"] = static_cast<double>(count);
}
BENCHMARK(BM_LoadManyDefinitions)->Unit(benchmark::kMillisecond);

}  // namespace
