// The training core on synthetic labelled graphs (nine in ten relationships inside a class):
// one GCN or GraphSAGE epoch (forward, loss, backward), the forward pass alone, and the model
// record's encoding and decoding; a whole driver run (one candidate, 100 epochs with Adam) and
// the seeded split. Arguments: nodes, feature width, hidden width, classes; the
// graph has eight relationships per node. Run with --benchmark_filter and, for the worker
// count, LUMIVALE_ML_WORKERS (default: one).
//
// The procedure side on the classes:N:C fixture written into a store (eight features, C classes,
// eight relationships per node): the training graph's build, a train call followed to its
// completed state (one GCN candidate, hidden 32, 100 epochs), predict.stream with its rows and
// predict.write. The normalised adjacency alone on the synthetic graph.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/graph/synthetic_classes.h"
#include "ml_procedures/job_runner.h"
#include "ml_procedures/job_store.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/pipeline_catalog.h"
#include "ml_procedures/train_procedures.h"
#include "ml_procedures/training_graph.h"
#include "ml/graph_features/preparation.h"
#include "ml/models/recorder.h"
#include "ml/models/two_layer.h"
#include "ml/pipeline/driver.h"
#include "ml/pipeline/split.h"

namespace lumivale::ml {
namespace {

struct Fixture {
  core::SyntheticClasses data;
  TrainingGraph graph;
  CsrAdjacency row_normalized;
  MatrixF x;
  std::unique_ptr<SparseOperand> gcn_operand, sage_operand;
};

// Graphs are built once per size and kept for the program's run.
const Fixture& fixture(std::uint64_t nodes, std::uint64_t width, std::uint32_t classes) {
  static std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[{nodes, width, classes}];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->data = core::synthetic_classes(nodes, classes);
    slot->graph = from_synthetic(slot->data);
    slot->row_normalized = row_normalize(slot->graph.adjacency);
    slot->x.resize(static_cast<Eigen::Index>(nodes), static_cast<Eigen::Index>(width));
    const auto base = core::SyntheticClasses::kFeatureWidth;
    for (std::uint64_t i = 0; i < nodes; ++i)
      for (std::uint64_t f = 0; f < width; ++f)
        slot->x(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(f)) = slot->data.features[i * base + f % base];
    slot->gcn_operand = std::make_unique<SparseOperand>(slot->graph.adjacency);
    slot->sage_operand = std::make_unique<SparseOperand>(slot->row_normalized);
  }
  return *slot;
}

int workers() {
  const char* w = std::getenv("LUMIVALE_ML_WORKERS");
  return w ? std::max(1, std::atoi(w)) : 1;
}

void epoch(benchmark::State& state, ModelType type) {
  const auto nodes = static_cast<std::uint64_t>(state.range(0));
  const auto width = static_cast<std::size_t>(state.range(1));
  const auto hidden = static_cast<std::size_t>(state.range(2));
  const auto classes = static_cast<std::uint32_t>(state.range(3));
  const Fixture& f = fixture(nodes, width, classes);
  const auto params = initial_params(type, width, hidden, classes, 42);
  // GCN's first product reads only the constant features: computed once per run.
  const MatrixF propagated = sparse_adjacency_product(f.graph.adjacency, f.x);
  tbb::task_arena arena(workers());
  for (auto _ : state) {
    arena.execute([&] {
      Tape<float> t;
      const ParamVars p = leaves_of(t, params);
      Var logits;
      if (type == ModelType::Gcn) {
        const Var h = relu(t, linear(t, t.constant(propagated), p.weight1, p.bias1));
        logits = linear(t, sparse_dense_product(t, *f.gcn_operand, h), p.weight2, p.bias2);
      } else {
        logits = graphsage_forward(t, p, *f.sage_operand, t.constant(f.x));
      }
      const Var loss = nll_loss(t, logits, f.graph.labels, f.graph.train_mask);
      t.backward(loss);
      benchmark::DoNotOptimize(t.grad(p.weight1).data());
    });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nodes));
}

void forward(benchmark::State& state, ModelType type) {
  const auto nodes = static_cast<std::uint64_t>(state.range(0));
  const auto width = static_cast<std::size_t>(state.range(1));
  const auto classes = static_cast<std::uint32_t>(state.range(3));
  const Fixture& f = fixture(nodes, width, classes);
  const auto params = initial_params(type, width, static_cast<std::size_t>(state.range(2)), classes, 42);
  const CsrAdjacency& a = type == ModelType::Gcn ? f.graph.adjacency : f.row_normalized;
  tbb::task_arena arena(workers());
  for (auto _ : state) {
    arena.execute([&] { benchmark::DoNotOptimize(model_forward(type, params, a, f.x).data()); });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nodes));
}

void BM_GcnEpoch(benchmark::State& s) { epoch(s, ModelType::Gcn); }
void BM_GraphSageEpoch(benchmark::State& s) { epoch(s, ModelType::GraphSage); }
void BM_GcnForward(benchmark::State& s) { forward(s, ModelType::Gcn); }
void BM_GraphSageForward(benchmark::State& s) { forward(s, ModelType::GraphSage); }

#define ML_SIZES Args({10000, 16, 32, 4})->Args({100000, 32, 64, 8})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_GcnEpoch)->ML_SIZES;
BENCHMARK(BM_GraphSageEpoch)->ML_SIZES;
BENCHMARK(BM_GcnForward)->ML_SIZES;
BENCHMARK(BM_GraphSageForward)->ML_SIZES;

void BM_RecordEncode(benchmark::State& state) {
  const auto params = initial_params(ModelType::GraphSage, 32, 64, 8, 42);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string r = encode_model_record(params);
    bytes = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RecordEncode);

void BM_RecordDecode(benchmark::State& state) {
  const std::string r = encode_model_record(initial_params(ModelType::GraphSage, 32, 64, 8, 42));
  for (auto _ : state) benchmark::DoNotOptimize(decode_model_record(r).weight1.data());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(r.size()));
}
BENCHMARK(BM_RecordDecode);

// The synthetic graph as a training graph with `width` feature columns (the eight base columns
// repeated), so that the driver's feature matrix has that width.
const TrainingGraph& training_graph(std::uint64_t nodes, std::uint64_t width, std::uint32_t classes) {
  static std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>, std::unique_ptr<TrainingGraph>> cache;
  auto& slot = cache[{nodes, width, classes}];
  if (!slot) {
    const Fixture& f = fixture(nodes, width, classes);
    slot = std::make_unique<TrainingGraph>(f.graph);
    slot->feature_width = width;
    slot->features.assign(f.x.data(), f.x.data() + f.x.size());
  }
  return *slot;
}

// Arguments: nodes, feature width, hidden width, classes; 100 epochs, the default split.
void driver_run(benchmark::State& state, CandidateKind kind) {
  const auto nodes = static_cast<std::uint64_t>(state.range(0));
  const auto width = static_cast<std::uint64_t>(state.range(1));
  const auto classes = static_cast<std::uint32_t>(state.range(3));
  const TrainingGraph& graph = training_graph(nodes, width, classes);
  PipelineConfig config;
  config.name = "bench";
  config.epochs = 100;
  config.candidates = {ModelCandidate{kind, static_cast<std::uint64_t>(state.range(2))}};
  const std::atomic<bool> cancelled{false};
  tbb::task_arena arena(workers());
  for (auto _ : state) {
    arena.execute([&] {
      ModelRegistry registry(std::make_unique<InMemoryStorage>());
      benchmark::DoNotOptimize(train_candidates(config, graph, registry, cancelled).best);
    });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nodes) * 100);
}

void BM_DriverGcn(benchmark::State& s) { driver_run(s, CandidateKind::Gcn); }
void BM_DriverGraphSage(benchmark::State& s) { driver_run(s, CandidateKind::GraphSage); }
BENCHMARK(BM_DriverGcn)->Args({10000, 16, 32, 4})->Args({100000, 32, 32, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverGraphSage)->Args({10000, 16, 32, 4})->Args({100000, 32, 32, 8})->Unit(benchmark::kMillisecond);

void BM_SeededSplit(benchmark::State& state) {
  std::vector<std::int32_t> labels(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::int32_t>(i % 4);
  for (auto _ : state) benchmark::DoNotOptimize(seeded_split(labels, 42, 0.7f, 0.15f).train.data());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SeededSplit)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The symmetric normalised adjacency of the synthetic graph (eight relationships per node).
// Argument: nodes.
void BM_NormalizedAdjacency(benchmark::State& state) {
  const auto nodes = static_cast<std::uint64_t>(state.range(0));
  const core::SyntheticClasses data = core::synthetic_classes(nodes, 4);
  tbb::task_arena arena(workers());
  for (auto _ : state) {
    arena.execute([&] { benchmark::DoNotOptimize(normalized_adjacency(nodes, data.relationships).values.data()); });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.relationships.size()));
}
BENCHMARK(BM_NormalizedAdjacency)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::ml

namespace lumivale::ml_procedures {

using cypher::CypherValue;

namespace {

const std::vector<std::string> kClassFeatures = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};

// The classes fixture of each size, built once, with the tables a train call needs.
struct Tables {
  core::GraphStore graph;
  PipelineCatalog pipelines;
  ModelStore models;
  TrainingJobStore jobs;
  TrainingJobRunner runner{jobs, 2};
  // Every graph name names the whole fixture.
  std::shared_ptr<const cypher::procedure::NamedGraph> named(std::string_view) const {
    return std::make_shared<const WholeGraph>(graph);
  }
};

Tables& tables_of(std::uint64_t nodes, std::uint32_t classes) {
  static std::map<std::pair<std::uint64_t, std::uint32_t>, std::unique_ptr<Tables>> cache;
  auto& slot = cache[{nodes, classes}];
  if (!slot) {
    slot = std::make_unique<Tables>();
    core::build_sample_graph(slot->graph, "classes:" + std::to_string(nodes) + ":" + std::to_string(classes));
    CypherValue::List features;
    for (const auto& f : kClassFeatures) features.push_back(CypherValue::string(f));
    const CypherValue name = CypherValue::string("p");
    slot->pipelines.create({{"pipelineName", name}});
    slot->pipelines.select_features({{"pipelineName", name}, {"nodeProperties", CypherValue::list(features)}});
    slot->pipelines.add_model_candidate({{"pipelineName", name}}, "Gcn");
  }
  return *slot;
}

ArgumentMap call_args(CypherValue::Map config) {
  return {{"graphName", CypherValue::string("g")}, {"configuration", CypherValue::map(std::move(config))}};
}

// A model "m" trained on the fixture, for the prediction cases.
Tables& trained(std::uint64_t nodes, std::uint32_t classes) {
  Tables& t = tables_of(nodes, classes);
  if (!t.models.get("m")) {
    train_pipeline(call_args({{"pipeline", CypherValue::string("p")},
                              {"targetProperty", CypherValue::string("class")},
                              {"modelName", CypherValue::string("m")}}),
                   [&t](std::string_view name) { return t.named(name); },
                   {t.pipelines, t.models, t.jobs, t.runner});
    t.runner.wait_idle();
  }
  return t;
}

// Arguments: nodes, classes.
void BM_BuildTrainingGraph(benchmark::State& state) {
  Tables& t = tables_of(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  tbb::task_arena arena(::lumivale::ml::workers());
  for (auto _ : state) {
    arena.execute([&] { benchmark::DoNotOptimize(build_training_graph(t.graph, kClassFeatures, "class").summary); });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildTrainingGraph)->Args({100000, 4})->Unit(benchmark::kMillisecond);

// From the CALL to the completed state; the job's thread uses the process's whole worker pool.
void BM_TrainToCompleted(benchmark::State& state) {
  Tables& t = tables_of(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  const ArgumentMap args = call_args({{"pipeline", CypherValue::string("p")},
                                      {"targetProperty", CypherValue::string("class")},
                                      {"modelName", CypherValue::string("bench")}});
  for (auto _ : state) {
    const auto named = [&t](std::string_view name) { return t.named(name); };
    benchmark::DoNotOptimize(
        train_pipeline(args, named, {t.pipelines, t.models, t.jobs, t.runner}).rows.size());
    t.runner.wait_idle();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TrainToCompleted)->Args({10000, 4})->Unit(benchmark::kMillisecond);

void BM_PredictStream(benchmark::State& state) {
  Tables& t = trained(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  const ArgumentMap args = call_args({{"modelName", CypherValue::string("m")}});
  const auto named = [&t](std::string_view name) { return t.named(name); };
  tbb::task_arena arena(::lumivale::ml::workers());
  for (auto _ : state) {
    arena.execute([&] {
      benchmark::DoNotOptimize(predict_stream(args, named, t.pipelines, t.models).rows.size());
    });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PredictStream)->Args({10000, 4})->Args({100000, 4})->Unit(benchmark::kMillisecond);

// Every node written each time (overwriteExisting).
void BM_PredictWrite(benchmark::State& state) {
  Tables& t = trained(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  const ArgumentMap args = call_args({{"modelName", CypherValue::string("m")},
                                      {"writeProperty", CypherValue::string("pred")},
                                      {"overwriteExisting", CypherValue::boolean(true)}});
  const auto named = [&t](std::string_view name) { return t.named(name); };
  tbb::task_arena arena(::lumivale::ml::workers());
  for (auto _ : state) {
    arena.execute([&] {
      benchmark::DoNotOptimize(
          predict_write(args, named, t.graph, t.pipelines, t.models).rows.size());
    });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PredictWrite)->Args({10000, 4})->Args({100000, 4})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::ml_procedures
