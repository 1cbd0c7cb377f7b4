// Database file format hot paths: the record codec and the node archive of a typical node.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/storage/record_codec.h"
#include "core/storage/snapshot_records.h"

namespace {

using namespace lumivale::core;

// Two labels and three small properties (an int, a short string, a bool).
const std::vector<std::uint32_t> kLabels{1, 4};

// Record codec alone on a 60-byte payload (stored as is: below the compression threshold).
void BM_RecordCodec60(benchmark::State& state) {
  std::vector<std::uint8_t> payload(60);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> record, scratch;
  for (auto _ : state) {
    encode_record_into(payload, record);
    auto out = decode_record_view(record, scratch);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordCodec60);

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
    SnapshotNode node = decode_snapshot_node(decode_record_view(record, scratch));
    benchmark::DoNotOptimize(node.id);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["record_bytes"] = static_cast<double>(record.size());
}
BENCHMARK(BM_NodeRecordEncodeDecode)->Arg(16)->Arg(22);

// A compressible 1000-byte payload through LZ4 and back.
void BM_RecordCodecCompressed1000(benchmark::State& state) {
  std::vector<std::uint8_t> payload(1000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 13);
  std::vector<std::uint8_t> record, scratch;
  for (auto _ : state) {
    encode_record_into(payload, record);
    auto out = decode_record_view(record, scratch);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordCodecCompressed1000);

}  // namespace
