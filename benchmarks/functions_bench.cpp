// Scalar function bodies through the dispatcher, as the evaluator calls them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_value.h"
#include "cypher/functions/call_builtin.h"
#include "cypher/functions/graph_functions/call_graph_function.h"
#include "cypher/unicode_text.h"

namespace {

using lumivale::cypher::CypherValue;
using lumivale::cypher::functions::call_builtin;

void run(benchmark::State& state, const char* name, std::vector<CypherValue> args) {
  for (auto _ : state) benchmark::DoNotOptimize(call_builtin(name, args));
}

void BM_ToUpperAscii16(benchmark::State& state) {
  run(state, "toupper", {CypherValue::string("abcdefghijklmnop")});
}
BENCHMARK(BM_ToUpperAscii16);

void BM_ToUpperGreek16(benchmark::State& state) {
  run(state, "toupper", {CypherValue::string("αβγδεζηθικλμνξοπ")});
}
BENCHMARK(BM_ToUpperGreek16);

const std::string k64(64, 'x');

void BM_Left64(benchmark::State& state) {
  run(state, "left", {CypherValue::string(k64), CypherValue::integer(10)});
}
BENCHMARK(BM_Left64);

// A statement followed by trailing blanks, as the statement classifier sees it.
void BM_TrimWhiteSpace300(benchmark::State& state) {
  const std::string text = "MATCH (n) RETURN n" + std::string(282, ' ');
  for (auto _ : state) benchmark::DoNotOptimize(lumivale::cypher::trim_white_space(text));
}
BENCHMARK(BM_TrimWhiteSpace300);

void BM_Substring64(benchmark::State& state) {
  run(state, "substring",
      {CypherValue::string(k64), CypherValue::integer(10), CypherValue::integer(20)});
}
BENCHMARK(BM_Substring64);

void BM_RangeTenMillion(benchmark::State& state) {
  run(state, "range", {CypherValue::integer(1), CypherValue::integer(10'000'000)});
}
BENCHMARK(BM_RangeTenMillion)->Unit(benchmark::kMillisecond);

// 100,000 nodes with two labels of four and two properties, 200,000 relationships of three types,
// half of them with a property.
void BM_FingerprintGraph(benchmark::State& state) {
  using lumivale::core::PropertyMap;
  static const lumivale::core::GraphStore graph = [] {
    lumivale::core::GraphStore g;
    const std::vector<std::string> labels = {"A", "B", "C", "D"};
    for (std::int64_t i = 0; i < 100'000; ++i) {
      g.create_node({labels[i % 4], labels[(i + 1) % 4]},
                    PropertyMap{{"id", i}, {"name", "node-" + std::to_string(i)}});
    }
    const std::vector<std::string> types = {"KNOWS", "LIKES", "FOLLOWS"};
    for (std::uint64_t i = 0; i < 200'000; ++i) {
      PropertyMap props;
      if (i % 2 == 0) props.emplace("w", static_cast<double>(i) / 7);
      g.create_edge(i % 100'000, (i * 7919) % 100'000, types[i % 3], std::move(props));
    }
    return g;
  }();
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumivale::cypher::functions::call_graph_function(
        "apoc.hashing.fingerprintgraph", {}, graph));
  }
}
BENCHMARK(BM_FingerprintGraph)->Unit(benchmark::kMillisecond);

}  // namespace
