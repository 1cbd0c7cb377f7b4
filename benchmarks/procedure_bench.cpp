// The procedure machinery: the output-column lookup on every CALL's planning path, the token
// catalogue and the sampled schema through whole statements, and the display text of values.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/procedure/output_columns.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

// Every known name and as many misses of the same lengths (last byte changed), alternating.
void BM_OutputColumnsLookup(benchmark::State& state) {
  std::vector<std::string> names;
  for (std::string_view n : procedure::known_procedure_names()) {
    names.emplace_back(n);
    std::string miss(n);
    miss.back() = '#';
    names.push_back(std::move(miss));
  }
  for (auto _ : state) {
    for (const std::string& n : names) {
      benchmark::DoNotOptimize(procedure::procedure_output_columns(n));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_OutputColumnsLookup);

void BM_CallLabels1000(benchmark::State& state, const char* query) {
  core::GraphStore graph;
  for (int i = 0; i < 1000; ++i) graph.create_node({"L" + std::to_string(i)}, {});
  const session::ParameterMap params;
  const session::PreparedQuery prepared = session::prepare_query(graph, query, params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, params));
  }
}
BENCHMARK_CAPTURE(BM_CallLabels1000, yield_return, "CALL db.labels() YIELD label RETURN label")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CallLabels1000, standalone, "CALL db.labels()")->Unit(benchmark::kMicrosecond);

// The same 1,000 text rows through UNWIND: what the executor spends on the rows themselves.
void BM_UnwindNames1000(benchmark::State& state) {
  core::GraphStore graph;
  CypherValue::List names;
  for (int i = 0; i < 1000; ++i) names.push_back(CypherValue::string("L" + std::to_string(i)));
  session::ParameterMap params;
  params["names"] = CypherValue::list(std::move(names));
  const session::PreparedQuery prepared =
      session::prepare_query(graph, "UNWIND $names AS label RETURN label", params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, params));
  }
}
BENCHMARK(BM_UnwindNames1000)->Unit(benchmark::kMicrosecond);

// 1,000,000 nodes in 20 labels with five properties each; 10,000 sampled per label.
void BM_NodeTypeProperties1M(benchmark::State& state) {
  static const core::GraphStore* graph = [] {
    auto* g = new core::GraphStore();
    for (int i = 0; i < 1'000'000; ++i) {
      core::PropertyMap props;
      props.emplace("a", core::PropertyValue(i));
      props.emplace("b", core::PropertyValue(static_cast<double>(i) / 3));
      props.emplace("c", core::PropertyValue("text"));
      props.emplace("d", core::PropertyValue(i % 2 == 0));
      props.emplace("e", core::PropertyValue(core::PropertyValue::List{1, 2}));
      g->create_node({"Label" + std::to_string(i % 20)}, std::move(props));
    }
    return g;
  }();
  const session::ParameterMap params;
  const session::PreparedQuery prepared =
      session::prepare_query(*graph, "CALL db.schema.nodeTypeProperties()", params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_prepared(*graph, prepared, params));
  }
}
BENCHMARK(BM_NodeTypeProperties1M)->Unit(benchmark::kMillisecond);

void BM_FmtValueFloatList10k(benchmark::State& state) {
  CypherValue::List items;
  for (int i = 0; i < 10'000; ++i) items.push_back(CypherValue::floating(i * 0.37 + 0.001));
  const CypherValue list = CypherValue::list(std::move(items));
  for (auto _ : state) benchmark::DoNotOptimize(values::fmt_value(list));
}
BENCHMARK(BM_FmtValueFloatList10k)->Unit(benchmark::kMicrosecond);

}  // namespace
