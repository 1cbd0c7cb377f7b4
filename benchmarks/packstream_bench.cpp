// The Bolt wire's hot paths: RECORD messages written from result rows, RUN messages decoded,
// large string lists decoded, and nodes converted and encoded for a client.
#include <benchmark/benchmark.h>

#include "core/graph/graph_store.h"
#include "cypher/frame/row.h"
#include "server/bolt/bolt_type.h"
#include "server/bolt/messages.h"
#include "server/bolt/record_row.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"

namespace lumivale::server::packstream {
namespace {

// Rows of (INTEGER, FLOAT, 16-byte STRING, NULL) written as RECORD messages.
void BM_EncodeRecordRow(benchmark::State& state) {
  constexpr std::size_t kRows = 1024;
  std::vector<cypher::frame::Row> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    cypher::frame::Row row = cypher::frame::acquire_row(4);
    row[0] = cypher::frame::SlotValue::integer(static_cast<std::int64_t>(i * 7919));
    row[1] = cypher::frame::SlotValue::floating(static_cast<double>(i) * 0.25);
    row[2] = cypher::frame::SlotValue::boxed(
        cypher::CypherValue::string("sixteen-bytes-" + std::to_string(i % 10) + "x"));
    rows.push_back(std::move(row));
  }
  const std::vector<std::optional<std::size_t>> columns{0, 1, 2, 3};
  core::GraphStore graph;
  ByteBuffer out;
  out.reserve(kRows * 64);
  for (auto _ : state) {
    out.clear();
    for (const cypher::frame::Row& row : rows)
      encode_record_row(out, row.slots(), columns, graph, 5);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_EncodeRecordRow);

// A RUN message with a query, ten parameters of mixed kinds and a small extra map.
void BM_DecodeRunMessage(benchmark::State& state) {
  PackStreamValue::Map params;
  for (int i = 0; i < 10; ++i) {
    PackStreamValue v = i % 3 == 0   ? PackStreamValue::integer(i * 1000)
                        : i % 3 == 1 ? PackStreamValue::string("value number " + std::to_string(i))
                                     : PackStreamValue::floating(i * 1.5);
    params.emplace_back("param" + std::to_string(i), std::move(v));
  }
  const PackStreamValue message = PackStreamValue::structure(
      bolt::kRunTag,
      {PackStreamValue::string("MATCH (n:Person) WHERE n.age > $param0 RETURN n.name"),
       PackStreamValue::map(std::move(params)),
       PackStreamValue::map(
           {{"db", PackStreamValue::string("neo4j")}, {"mode", PackStreamValue::string("r")}})});
  ByteBuffer bytes;
  encode_value(message, bytes);
  for (auto _ : state) {
    bolt::BoltRequest request = bolt::decode_client_message(decode_value(bytes));
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_DecodeRunMessage);

// A 4 MiB list of 100-byte strings.
void BM_DecodeStringList(benchmark::State& state) {
  constexpr std::size_t kCount = (4 << 20) / 102;
  PackStreamValue::List items;
  for (std::size_t i = 0; i < kCount; ++i) {
    std::string text(100, static_cast<char>('a' + i % 26));
    items.push_back(PackStreamValue::string(std::move(text)));
  }
  ByteBuffer bytes;
  encode_value(PackStreamValue::list(std::move(items)), bytes);
  for (auto _ : state) {
    PackStreamValue value = decode_value(bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeStringList)->Unit(benchmark::kMillisecond);

// Nodes with two labels and three properties converted for Bolt 5 and encoded as the record
// encoder does, 1,000,000 per iteration (10,000 distinct nodes, each sent 100 times).
void BM_NodesOutbound(benchmark::State& state) {
  constexpr std::size_t kDistinct = 10'000;
  std::vector<cypher::CypherValue> nodes;
  nodes.reserve(kDistinct);
  for (std::size_t i = 0; i < kDistinct; ++i) {
    core::PropertyMap props;
    props.emplace("age", core::PropertyValue(static_cast<std::int64_t>(i % 90)));
    props.emplace("name", core::PropertyValue("person " + std::to_string(i)));
    props.emplace("score", core::PropertyValue(static_cast<double>(i) / 7.0));
    nodes.push_back(cypher::CypherValue::node({i, {"Person", "Employee"}, std::move(props)}));
  }
  ByteBuffer out;
  for (auto _ : state) {
    for (int round = 0; round < 100; ++round) {
      out.clear();
      for (const cypher::CypherValue& node : nodes) bolt::encode_bolt_value(node, 5, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDistinct * 100));
}
BENCHMARK(BM_NodesOutbound)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::server::packstream
