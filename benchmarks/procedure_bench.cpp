// The procedure machinery: the output-column lookup on every CALL's planning path, the token
// catalogue and the sampled schema through whole statements, the display text of values, and the
// learning procedures (a pipeline call, name matching, model listing and export, target
// candidates).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "libraries/register_libraries.h"
#include "ml_procedures/arguments.h"
#include "ml_procedures/dispatcher.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/pipeline_catalog.h"
#include "ml_procedures/target_candidates.h"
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

// The learning procedures. A pipeline procedure through a whole prepared CALL statement.
void BM_MlPipelineCall(benchmark::State& state) {
  libraries::register_libraries();
  core::GraphStore graph;
  const session::ParameterMap params;
  if (!ml_procedures::pipeline_catalog().contains("bench")) {
    ml_procedures::pipeline_catalog().create(ml_procedures::named_arguments(
        std::vector<CypherValue>{CypherValue::string("bench")}, {"pipelineName"}));
  }
  const session::PreparedQuery prepared = session::prepare_query(
      graph, "CALL lumivale.ml.pipeline.nodeClassification.configureSplit('bench', {seed: 1})",
      params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_prepared(graph, prepared, params));
  }
}
BENCHMARK(BM_MlPipelineCall)->Unit(benchmark::kMicrosecond);

// The nineteen names and a miss of each length (last byte changed), alternating.
void BM_MlNameMatch(benchmark::State& state) {
  std::vector<std::string> names;
  for (const ml_procedures::MlProcedureSpec& spec : ml_procedures::ml_procedure_table()) {
    names.emplace_back(spec.name);
    std::string miss(spec.name);
    miss.back() = '#';
    names.push_back(std::move(miss));
  }
  for (auto _ : state) {
    for (const std::string& n : names)
      benchmark::DoNotOptimize(ml_procedures::find_ml_procedure(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_MlNameMatch);

ml_procedures::ModelEntry bench_model(std::size_t weight_bytes, std::uint64_t trained_at) {
  ml_procedures::ModelEntry model;
  model.model_kind = "gcn-2layer";
  model.info.trained_at = trained_at;
  model.info.metadata = {{"accuracy", "0.91"}, {"labelledNodes", "1200"},
                         {"targetProperty", "class"}, {"pipeline", "p"}};
  model.weights.assign(weight_bytes, '\x5A');
  return model;
}

// 1,000 models of 10 KB, in memory only.
void BM_MlModelList1000(benchmark::State& state) {
  ml_procedures::ModelStore store;
  for (int i = 0; i < 1000; ++i) {
    store.insert("model-" + std::to_string(i), bench_model(10 * 1024, 1000 + i % 97));
  }
  for (auto _ : state) benchmark::DoNotOptimize(ml_procedures::list_models(store));
}
BENCHMARK(BM_MlModelList1000)->Unit(benchmark::kMillisecond);

void BM_MlModelExport10MB(benchmark::State& state) {
  ml_procedures::ModelStore store;
  store.insert("big", bench_model(10 * 1024 * 1024, 1));
  ml_procedures::ArgumentMap arguments;
  arguments.emplace("modelName", CypherValue::string("big"));
  for (auto _ : state) benchmark::DoNotOptimize(ml_procedures::export_model(store, arguments));
}
BENCHMARK(BM_MlModelExport10MB)->Unit(benchmark::kMillisecond);

// 100,000 users shaped like the social graph's: id, age (about one in eight absent) and name.
void BM_MlTargetCandidates100k(benchmark::State& state) {
  core::GraphStore graph;
  for (int i = 1; i <= 100'000; ++i) {
    core::PropertyMap props;
    props.emplace("id", core::PropertyValue(i));
    if (i % 8 != 0) props.emplace("age", core::PropertyValue(13 + i % 70));
    props.emplace("name", core::PropertyValue("user" + std::to_string(i)));
    graph.create_node({"User"}, std::move(props));
  }
  for (auto _ : state) benchmark::DoNotOptimize(ml_procedures::target_candidate_stats(graph));
}
BENCHMARK(BM_MlTargetCandidates100k)->Unit(benchmark::kMillisecond);

}  // namespace
