// The training and prediction procedures.
#include "ml_procedures/train_procedures.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "core/storage/memory_limit.h"
#include "cypher/functions/json.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/owner_releases.h"
#include "ml/error.h"
#include "ml_procedures/ml_error.h"
#include "ml_procedures/model_owner.h"
#include "ml_procedures/prediction.h"
#include "ml_procedures/train.h"
#include "ml_procedures/training_graph.h"
#include "platform/random.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using cypher::operators::ProcedureRow;

constexpr std::string_view kTrainColumns[] = {"jobId", "status"};
constexpr std::string_view kStatusColumns[] = {"jobId", "status", "elapsedSeconds", "trainMillis",
                                               "modelInfo", "modelSelectionStats", "error"};
constexpr std::string_view kStreamColumns[] = {"nodeId", "predictedClass", "predictedProbabilities"};
constexpr std::string_view kWriteColumns[] = {"nodesWritten", "nodesSkipped", "writeProperty"};

template <std::size_t N>
MlProcedureOutput with_columns(const std::string_view (&columns)[N]) {
  MlProcedureOutput out;
  out.columns.assign(std::begin(columns), std::end(columns));
  return out;
}

const CypherValue* setting(const CypherValue::Map& config, std::string_view key) {
  auto it = config.find(key);
  return it == config.end() ? nullptr : &it->second;
}

// A required text setting: absent, NULL or any other kind is missing, never the wrong type.
std::string required_setting(const CypherValue::Map& config, std::string_view key) {
  const CypherValue* v = setting(config, key);
  if (v == nullptr || v->kind() != ValueKind::String) throw MlError::missing_argument(key);
  return v->as_string();
}

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  std::string out;
  cypher::functions::write_json_float(out, v);
  return out;
}

CypherValue count_value(std::uint64_t n) { return CypherValue::integer(static_cast<std::int64_t>(n)); }

// What a job holds at its peak: the graph it owns and one trial's activations and gradients
// (its first-layer input, about ten hidden-wide and six class-wide matrices).
std::uint64_t training_bytes(const TrainingGraph& g, std::uint64_t widest_hidden) {
  const std::uint64_t n = g.node_count();
  const std::uint64_t graph = 8 * g.adjacency.entries() + 4 * n * g.feature_width + 16 * n;
  const std::uint64_t trial = 4 * n * (4 * g.feature_width + 10 * widest_hidden + 6 * g.num_classes);
  return graph + trial;
}

// The pipeline a model predicts with: its own if it still exists, else the features the model
// recorded.
Pipeline prediction_pipeline(const ModelEntry& model, const PipelineCatalog& pipelines) {
  std::string name;
  if (auto it = model.info.metadata.find("pipeline"); it != model.info.metadata.end()) name = it->second;
  if (std::optional<Pipeline> p = pipelines.get(name)) return std::move(*p);
  return pipeline_from_model_metadata(model.info.metadata, std::move(name));
}

struct Prepared {
  BuiltTrainingGraph built;
  core::IdList ids;
  std::vector<std::int32_t> classes;
};

// The common steps of both predict procedures after their own settings.
Prepared predict_classes_of(const ModelEntry& model, const std::string& model_name,
                            GraphByName graphs, const std::string& graph_name,
                            const PipelineCatalog& pipelines, std::string_view no_features_tail) {
  const Pipeline pipeline = prediction_pipeline(model, pipelines);
  if (pipeline.feature_properties.empty()) {
    throw MlError::prediction_failed("model '" + model_name + "' " + std::string(no_features_tail));
  }
  const std::shared_ptr<const cypher::procedure::NamedGraph> graph = graphs(graph_name);
  Prepared p;
  p.ids.assign(graph->node_ids().begin(), graph->node_ids().end());
  p.built = build_training_graph(*graph, pipeline.feature_properties, "");
  if (model.model_kind != "gcn-2layer" && model.model_kind != "graphsage-2layer") {
    throw MlError::wrong_type("modelKind", "gcn-2layer | graphsage-2layer", model.model_kind);
  }
  try {
    p.classes = predict_classes({FeatureStep{FeatureStep::Named{"raw"}}}, model, p.built.graph);
  } catch (const ml::MlError& e) {
    throw MlError::prediction_failed(e.what());
  }
  return p;
}

// The graph name and the configuration, read in that order; the graph is looked up where it is
// read, after the settings.
struct GraphAndConfig {
  std::string graph_name;
  CypherValue::Map config;
};

GraphAndConfig graph_and_config(const ArgumentMap& arguments) {
  GraphAndConfig out;
  out.graph_name = required_string_argument(arguments, "graphName");
  out.config = required_configuration_map(arguments);
  return out;
}

std::pair<std::string, ModelEntry> model_of(const ModelStore& models,
                                            const CypherValue::Map& config) {
  std::string name = required_setting(config, "modelName");
  std::optional<ModelEntry> model = models.get(name);
  if (!model) throw MlError::model_not_found(name);
  return {std::move(name), std::move(*model)};
}

}  // namespace

std::string new_job_id(std::uint64_t unix_seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "job-%llx-%016llx", static_cast<unsigned long long>(unix_seconds),
                static_cast<unsigned long long>(platform::os_random_u64()));
  return buffer;
}

MlProcedureOutput train_pipeline(const ArgumentMap& arguments, GraphByName graphs,
                                 const TrainingTables& tables) {
  const auto [graph_name, config] = graph_and_config(arguments);
  const std::string pipeline_name = required_setting(config, "pipeline");
  const std::string target = required_setting(config, "targetProperty");
  const std::string model_name = required_setting(config, "modelName");
  std::int64_t epochs = 100;
  if (const CypherValue* v = setting(config, "epochs"); v && v->kind() == ValueKind::Integer) epochs = v->as_int();
  double learning_rate = 0.01;
  if (const CypherValue* v = setting(config, "learningRate")) {
    if (v->kind() == ValueKind::Float) learning_rate = v->as_float();
    if (v->kind() == ValueKind::Integer) learning_rate = static_cast<double>(v->as_int());
  }

  std::optional<Pipeline> pipeline = tables.pipelines.get(pipeline_name);
  if (!pipeline) throw MlError::pipeline_not_found(pipeline_name);
  // Training over a stored model replaces it: refused before any work unless the caller may
  // change it. The job checks again when it stores.
  if (const std::optional<ModelEntry> held = tables.models.get(model_name)) {
    check_may_change_model(*held, model_name);
  }

  BuiltTrainingGraph built =
      build_training_graph(*graphs(graph_name), pipeline->feature_properties, target);
  if (built.summary.labelled_nodes == 0) {
    throw MlError::training_failed("None of the " + std::to_string(built.summary.node_count) +
                                   " nodes have an integer value for '" + target +
                                   "'. Training needs examples \u2014 add the property to at least "
                                   "some of your nodes first (e.g. `MATCH (n) SET n." +
                                   target + " = 0`), then try again.");
  }

  PipelineConfig training;
  training.name = pipeline_name;
  training.learning_rate = learning_rate;
  training.seed = 42;
  training.validation_fraction = 0.0f;
  const std::optional<double> test_fraction = split_test_fraction(pipeline->split_config);
  training.train_fraction = test_fraction ? 1.0f - static_cast<float>(*test_fraction) : 0.7f;

  std::vector<std::int64_t> hiddens;
  for (const CypherValue& entry : pipeline->parameter_space) {
    if (entry.kind() != ValueKind::Map) continue;
    const CypherValue::Map& m = entry.as_map();
    ml::CandidateKind kind = ml::CandidateKind::Gcn;
    if (const CypherValue* method = setting(m, "methodName")) {
      const std::string name = method->kind() == ValueKind::String ? method->as_string() : "";
      if (name == "GraphSage") {
        kind = ml::CandidateKind::GraphSage;
      } else if (name != "Gcn") {
        throw MlError::wrong_type("methodName", "'Gcn' | 'GraphSage'",
                                  method->kind() == ValueKind::String ? name : std::string(value_kind_name(*method)));
      }
    }
    std::int64_t hidden = 32;
    if (const CypherValue* c = setting(m, "config"); c && c->kind() == ValueKind::Map) {
      if (const CypherValue* h = setting(c->as_map(), "hidden"); h && h->kind() == ValueKind::Integer) {
        hidden = h->as_int();
      }
    }
    hiddens.push_back(hidden);
    training.candidates.push_back({kind, static_cast<std::uint64_t>(std::max<std::int64_t>(hidden, 0))});
  }
  if (training.candidates.empty()) {
    throw MlError::wrong_type("parameterSpace", "at least one candidate (call addGcn/addGraphSage)", "empty");
  }

  // A job must end and fit: every figure it would loop over or allocate by is bounded here.
  if (epochs < 0 || epochs > kMaxEpochs) {
    throw MlError::training_failed("epochs must be between 0 and " + std::to_string(kMaxEpochs) + ", got " +
                                   std::to_string(epochs));
  }
  training.epochs = static_cast<std::uint64_t>(epochs);
  std::int64_t widest = 0;
  for (const std::int64_t hidden : hiddens) {
    if (hidden < 1 || hidden > kMaxHidden) {
      throw MlError::training_failed("hidden must be between 1 and " + std::to_string(kMaxHidden) + ", got " +
                                     std::to_string(hidden));
    }
    widest = std::max(widest, hidden);
  }
  if (!std::isfinite(learning_rate) || learning_rate <= 0) {
    throw MlError::training_failed("learningRate must be a positive finite number, got " + float_text(learning_rate));
  }
  if (test_fraction && !(*test_fraction >= 0 && *test_fraction <= 1)) {
    throw MlError::training_failed("testFraction must be between 0 and 1, got " + float_text(*test_fraction));
  }
  const std::uint64_t need = training_bytes(built.graph, static_cast<std::uint64_t>(widest));
  if (const std::uint64_t limit = core::memory_limit(); limit != 0 && need + core::last_working_set() > limit) {
    throw MlError::training_failed("the training would need " + std::to_string(need) +
                                   " bytes, over the memory limit");
  }

  auto job = std::make_shared<TrainingJob>();
  job->config = std::move(training);
  job->graph = std::move(built.graph);
  job->graph_stats = built.summary;
  job->job_id = new_job_id(unix_seconds_now());
  job->target_property = target;
  job->feature_properties = pipeline->feature_properties;
  job->model_name = model_name;
  job->owner = statement_model_owner();
  job->owner_administers = cypher::session::caller_may_administer();
  job->owner_mark = cypher::session::statement_owner_mark();
  const std::string job_id = job->job_id;
  TrainingJobStore& jobs = tables.jobs;
  ModelStore& models = tables.models;
  const std::optional<std::string> refused =
      tables.runner.start(job_id, [job, &jobs, &models](const std::atomic<bool>& cancelled) {
        run_training_job(std::move(*job), cancelled, jobs, models);
      });
  if (refused) throw MlError::training_failed(*refused);

  MlProcedureOutput out = with_columns(kTrainColumns);
  out.rows.push_back(ProcedureRow{}.add("jobId", CypherValue::string(job_id)).add("status", CypherValue::string("running")));
  return out;
}

MlProcedureOutput training_status(const ArgumentMap& arguments, const TrainingJobStore& jobs) {
  const CypherValue* id_value = setting(arguments, "jobId");
  if (id_value == nullptr || id_value->kind() != ValueKind::String) throw MlError::missing_argument("jobId");
  const std::string& id = id_value->as_string();
  const std::optional<JobRecord> record = jobs.get(id);
  if (!record) throw MlError::job_not_found(id);
  const std::uint64_t elapsed = jobs.elapsed_seconds(id);

  std::uint64_t millis = 0;
  CypherValue info = CypherValue::map({});
  CypherValue stats = CypherValue::map({});
  std::string error;
  if (const auto* done = std::get_if<JobCompleted>(&record->state)) {
    millis = done->train_millis;
    info = json_object_to_map(done->model_info);
    stats = json_object_to_map(done->selection_stats);
  } else if (const auto* failed = std::get_if<JobFailed>(&record->state)) {
    error = failed->message;
  }
  MlProcedureOutput out = with_columns(kStatusColumns);
  out.rows.push_back(ProcedureRow{}
                         .add("jobId", CypherValue::string(id))
                         .add("status", CypherValue::string(std::string(job_state_name(record->state))))
                         .add("elapsedSeconds", count_value(elapsed))
                         .add("trainMillis", count_value(millis))
                         .add("modelInfo", std::move(info))
                         .add("modelSelectionStats", std::move(stats))
                         .add("error", CypherValue::string(std::move(error))));
  return out;
}

MlProcedureOutput predict_stream(const ArgumentMap& arguments, GraphByName graphs,
                                 const PipelineCatalog& pipelines, const ModelStore& models) {
  const auto [graph_name, config] = graph_and_config(arguments);
  const auto [name, model] = model_of(models, config);
  const Prepared p = predict_classes_of(
      model, name, graphs, graph_name, pipelines,
      "has no feature-property metadata \u2014 it was trained with a server version before model "
      "persistence. Retrain the model to use it with predict.");
  MlProcedureOutput out = with_columns(kStreamColumns);
  out.rows.reserve(p.classes.size());
  for (std::size_t i = 0; i < p.classes.size() && i < p.ids.size(); ++i) {
    out.rows.push_back(ProcedureRow{}
                           .add("nodeId", CypherValue::integer(static_cast<std::int64_t>(p.ids[i])))
                           .add("predictedClass", CypherValue::integer(p.classes[i]))
                           .add("predictedProbabilities", CypherValue::list({})));
  }
  return out;
}

MlProcedureOutput predict_write(const ArgumentMap& arguments, GraphByName graphs,
                                core::GraphAccess& live, const PipelineCatalog& pipelines,
                                const ModelStore& models) {
  const auto [graph_name, config] = graph_and_config(arguments);
  const auto [name, model] = model_of(models, config);
  std::string property;
  if (const CypherValue* v = setting(config, "writeProperty"); v && v->kind() == ValueKind::String) {
    property = v->as_string();
  } else if (auto it = model.info.metadata.find("targetProperty"); it != model.info.metadata.end()) {
    property = it->second;
  }
  if (property.empty()) {
    throw MlError::prediction_failed(
        "model has no targetProperty metadata and no writeProperty was given \u2014 pass "
        "{writeProperty: '...'} or retrain the model");
  }
  const CypherValue* overwrite_value = setting(config, "overwriteExisting");
  const bool overwrite =
      overwrite_value && overwrite_value->kind() == ValueKind::Bool && overwrite_value->as_bool();
  const Prepared p =
      predict_classes_of(model, name, graphs, graph_name, pipelines,
                         "has no feature-property metadata \u2014 retrain to enable predict.write");
  WriteBackCounts counts;
  try {
    counts = write_predictions(live, p.ids, p.classes, property, overwrite);
  } catch (const ml::MlError& e) {
    throw MlError::prediction_failed(e.what());
  }
  MlProcedureOutput out = with_columns(kWriteColumns);
  out.rows.push_back(ProcedureRow{}
                         .add("nodesWritten", count_value(counts.nodes_written))
                         .add("nodesSkipped", count_value(counts.nodes_skipped))
                         .add("writeProperty", CypherValue::string(property)));
  return out;
}

}  // namespace lumivale::ml_procedures
