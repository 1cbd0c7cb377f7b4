#include "ml_procedures/dispatcher.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/read_only_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/procedure/named_graphs.h"
#include "ml_procedures/job_store.h"
#include "ml_procedures/ml_error.h"
#include "ml_procedures/model_owner.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/pipeline_catalog.h"
#include "ml_procedures/target_candidates.h"
#include "ml_procedures/train_procedures.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view kNoNames[] = {""};
constexpr Names kNone(kNoNames, 0);
constexpr std::string_view kPipelineName[] = {"pipelineName"};
constexpr std::string_view kPipelineConfiguration[] = {"pipelineName", "configuration"};
constexpr std::string_view kNodePropertyStep[] = {"pipelineName", "procedureName",
                                                  "procedureConfiguration"};
constexpr std::string_view kFeatures[] = {"pipelineName", "nodeProperties"};
constexpr std::string_view kCandidateIndex[] = {"pipelineName", "candidateIndex"};
constexpr std::string_view kGraphConfiguration[] = {"graphName", "configuration"};
constexpr std::string_view kJobId[] = {"jobId"};
constexpr std::string_view kModelName[] = {"modelName"};
constexpr std::string_view kMetadata[] = {"modelName", "key", "value"};

constexpr std::string_view kTrainColumns[] = {"jobId", "status"};
constexpr std::string_view kTrainStatusColumns[] = {
    "jobId", "status", "elapsedSeconds", "trainMillis", "modelInfo", "modelSelectionStats", "error"};
constexpr std::string_view kPredictStreamColumns[] = {"nodeId", "predictedClass",
                                                      "predictedProbabilities"};
constexpr std::string_view kPredictWriteColumns[] = {"nodesWritten", "nodesSkipped",
                                                     "writeProperty"};
constexpr std::string_view kPipelineListColumns[] = {"name", "taskType", "candidateCount",
                                                     "featureStageCount"};
constexpr std::string_view kDroppedPipelineColumns[] = {"name", "dropped"};
constexpr std::string_view kModelListColumns[] = {
    "modelName",     "targetProperty", "architecture", "pipeline", "accuracy",
    "labelledNodes", "trainedAtUnix",  "classLabels",  "metrics"};
constexpr std::string_view kDroppedModelColumns[] = {"modelName", "dropped"};
constexpr std::string_view kExportColumns[] = {"modelName", "format", "base64Bytes", "sizeBytes"};
constexpr std::string_view kMetadataColumns[] = {"modelName", "key", "value"};

constexpr Names kPipelineColumns(kPipelineInfoColumns.data(), kPipelineInfoColumns.size());

#define LUMIVALE_NC "lumivale.ml.pipeline.nodeClassification."
constexpr MlProcedureSpec kTable[] = {
    {LUMIVALE_NC "create", MlProcedure::PipelineCreate, kPipelineName, kPipelineColumns, true},
    {LUMIVALE_NC "addNodeProperty", MlProcedure::AddNodeProperty, kNodePropertyStep,
     kPipelineColumns, true},
    {LUMIVALE_NC "selectFeatures", MlProcedure::SelectFeatures, kFeatures, kPipelineColumns, true},
    {LUMIVALE_NC "configureSplit", MlProcedure::ConfigureSplit, kPipelineConfiguration,
     kPipelineColumns, true},
    {LUMIVALE_NC "configureAutoTuning", MlProcedure::ConfigureAutoTuning, kPipelineConfiguration,
     kPipelineColumns, true},
    {LUMIVALE_NC "addGcn", MlProcedure::AddGcn, kPipelineConfiguration, kPipelineColumns, true},
    {LUMIVALE_NC "addGraphSage", MlProcedure::AddGraphSage, kPipelineConfiguration,
     kPipelineColumns, true},
    {LUMIVALE_NC "removeCandidate", MlProcedure::RemoveCandidate, kCandidateIndex,
     kPipelineColumns, true},
    {LUMIVALE_NC "train", MlProcedure::Train, kGraphConfiguration, kTrainColumns, true},
    {LUMIVALE_NC "trainStatus", MlProcedure::TrainStatus, kJobId, kTrainStatusColumns, false},
    {LUMIVALE_NC "predict.stream", MlProcedure::PredictStream, kGraphConfiguration,
     kPredictStreamColumns, false},
    {LUMIVALE_NC "predict.write", MlProcedure::PredictWrite, kGraphConfiguration,
     kPredictWriteColumns, true},
    {LUMIVALE_NC "targetCandidates", MlProcedure::TargetCandidates, kNone,
     kTargetCandidateColumns, false},
    {"lumivale.ml.pipeline.list", MlProcedure::PipelineList, kNone, kPipelineListColumns, false},
    {"lumivale.ml.pipeline.drop", MlProcedure::PipelineDrop, kPipelineName,
     kDroppedPipelineColumns, true},
    {"lumivale.ml.model.list", MlProcedure::ModelList, kNone, kModelListColumns, false},
    {"lumivale.ml.model.drop", MlProcedure::ModelDrop, kModelName, kDroppedModelColumns, true},
    {"lumivale.ml.model.export", MlProcedure::ModelExport, kModelName, kExportColumns, false},
    {"lumivale.ml.model.setMetadata", MlProcedure::ModelSetMetadata, kMetadata, kMetadataColumns,
     true},
};
#undef LUMIVALE_NC
static_assert(std::size(kTable) == kMlProcedureCount);

constexpr bool table_in_enum_order() {
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    if (static_cast<std::size_t>(kTable[i].procedure) != i) return false;
  }
  return true;
}
static_assert(table_in_enum_order());

// The names of one length, as indexes into the table (at most three share a length).
struct LengthBucket {
  std::array<std::uint8_t, 3> entries{};
  std::uint8_t count = 0;
};
constexpr std::size_t kLongestName = 64;

constexpr std::array<LengthBucket, kLongestName + 1> build_buckets() {
  std::array<LengthBucket, kLongestName + 1> buckets{};
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    LengthBucket& bucket = buckets[kTable[i].name.size()];
    bucket.entries[bucket.count++] = static_cast<std::uint8_t>(i);
  }
  return buckets;
}
constexpr std::array<LengthBucket, kLongestName + 1> kBuckets = build_buckets();

// Metadata numbers are read leniently: the whole text must be the number, else the default.
double metadata_float(const ModelEntry& model, const std::string& key) {
  const auto it = model.info.metadata.find(key);
  if (it == model.info.metadata.end()) return 0.0;
  const std::string& text = it->second;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0.0;
  return value;
}

std::int64_t metadata_integer(const ModelEntry& model, const std::string& key) {
  const auto it = model.info.metadata.find(key);
  if (it == model.info.metadata.end()) return 0;
  std::string_view text = it->second;
  // A leading "+" is a sign like "-"; from_chars takes only the latter.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

std::string metadata_text(const ModelEntry& model, const std::string& key,
                          const std::string& fallback = {}) {
  const auto it = model.info.metadata.find(key);
  return it == model.info.metadata.end() ? fallback : it->second;
}

MlProcedureOutput with_columns(Names columns) {
  MlProcedureOutput out;
  out.columns.assign(columns.begin(), columns.end());
  return out;
}

}  // namespace

std::span<const MlProcedureSpec> ml_procedure_table() { return kTable; }

const MlProcedureSpec* find_ml_procedure(std::string_view name) {
  if (name.size() > kLongestName) return nullptr;
  const LengthBucket& bucket = kBuckets[name.size()];
  for (std::uint8_t i = 0; i < bucket.count; ++i) {
    const MlProcedureSpec& spec = kTable[bucket.entries[i]];
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

MlContext process_ml_context() {
  return MlContext{pipeline_catalog(), model_store(), training_job_store()};
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  char* o = out.data();
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - whole;
  if (rest != 0) {
    const std::uint32_t v =
        (std::uint32_t{in[whole]} << 16) | (rest == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

MlProcedureOutput list_models(const ModelStore& store) {
  // The store copies under its lock and sorts outside it; rows are built here, unlocked too.
  std::vector<std::pair<std::string, ModelEntry>> models = store.list_sorted();
  MlProcedureOutput out = with_columns(kModelListColumns);
  out.rows.reserve(models.size());
  for (auto& [name, model] : models) {
    const std::uint64_t trained = model.info.trained_at;
    const auto trained_at = static_cast<std::int64_t>(
        std::min<std::uint64_t>(trained, std::numeric_limits<std::int64_t>::max()));
    cypher::operators::ProcedureRow row;
    row.cells.reserve(std::size(kModelListColumns));
    row.add("modelName", CypherValue::string(std::move(name)))
        .add("targetProperty", CypherValue::string(metadata_text(model, "targetProperty")))
        .add("architecture",
             CypherValue::string(metadata_text(model, "architecture", model.model_kind)))
        .add("pipeline", CypherValue::string(metadata_text(model, "pipeline")))
        .add("accuracy", CypherValue::floating(metadata_float(model, "accuracy")))
        .add("labelledNodes", CypherValue::integer(metadata_integer(model, "labelledNodes")))
        .add("trainedAtUnix", CypherValue::integer(trained_at))
        .add("classLabels", CypherValue::string(metadata_text(model, "classLabels")))
        .add("metrics", CypherValue::string(metadata_text(model, "metrics")));
    out.rows.push_back(std::move(row));
  }
  return out;
}

MlProcedureOutput drop_model(ModelStore& store, std::span<const CypherValue> arguments) {
  const std::string name = required_string_argument(named_arguments(arguments, kModelName),
                                                    "modelName");
  const auto owned = [&name](const ModelEntry& held) { check_may_change_model(held, name); };
  if (!store.remove_and_delete_file(name, owned)) throw MlError::model_not_found(name);
  MlProcedureOutput out = with_columns(kDroppedModelColumns);
  cypher::operators::ProcedureRow row;
  row.add("modelName", CypherValue::string(name)).add("dropped", CypherValue::boolean(true));
  out.rows.push_back(std::move(row));
  return out;
}

MlProcedureOutput export_model(const ModelStore& store, const ArgumentMap& arguments) {
  const std::string name = required_string_argument(arguments, "modelName");
  const std::optional<ModelEntry> model = store.get(name);
  if (!model) throw MlError::model_not_found(name);
  const std::string bytes = encode_model_record(*model);
  MlProcedureOutput out = with_columns(kExportColumns);
  cypher::operators::ProcedureRow row;
  row.add("modelName", CypherValue::string(name))
      .add("format", CypherValue::string("lmvmodel"))
      .add("base64Bytes", CypherValue::string(base64_encode(bytes)))
      .add("sizeBytes", CypherValue::integer(static_cast<std::int64_t>(bytes.size())));
  out.rows.push_back(std::move(row));
  return out;
}

MlProcedureOutput set_model_metadata(ModelStore& store, const ArgumentMap& arguments) {
  std::string name = required_string_argument(arguments, "modelName");
  std::string key = required_string_argument(arguments, "key");
  std::string value = required_string_argument(arguments, "value");
  std::optional<ModelEntry> model = store.get(name);
  if (!model) throw MlError::model_not_found(name);
  check_may_change_model(*model, name);
  // Another caller may store this name between the copy and the store back: the last store wins,
  // if its caller may change what it replaces. The model keeps its owner.
  model->info.metadata.insert_or_assign(key, value);
  const auto owned = [&name](const ModelEntry& held) { check_may_change_model(held, name); };
  store.store_and_persist(name, std::move(*model), owned);
  MlProcedureOutput out = with_columns(kMetadataColumns);
  cypher::operators::ProcedureRow row;
  row.add("modelName", CypherValue::string(std::move(name)))
      .add("key", CypherValue::string(std::move(key)))
      .add("value", CypherValue::string(std::move(value)));
  out.rows.push_back(std::move(row));
  return out;
}

MlProcedureOutput dispatch_ml_procedure(std::string_view name,
                                        std::span<const CypherValue> arguments,
                                        core::GraphAccess& graph) {
  return dispatch_ml_procedure(name, arguments, graph, process_ml_context());
}

MlProcedureOutput dispatch_ml_procedure(std::string_view name,
                                        std::span<const CypherValue> arguments,
                                        core::GraphAccess& graph, const MlContext& context) {
  const MlProcedureSpec* spec = find_ml_procedure(name);
  if (spec == nullptr) throw MlError::procedure_not_found(name);
  // The plan's rights already keep readers and read-mode transactions out; a read-only view that
  // still gets here is refused before anything changes.
  if (spec->mutating && dynamic_cast<const core::ReadOnlyGraphAccess*>(&graph) != nullptr) {
    throw core::GraphError(core::GraphError::ReadOnlyTransaction{});
  }
  const auto bound = [&] { return named_arguments(arguments, spec->parameters); };
  // A graph name names a graph of the running statement's database.
  const auto named_graph = [](std::string_view graph_name) {
    const cypher::eval::QueryContext* statement = cypher::eval::current_query_context();
    return cypher::procedure::find_named_graph(
        statement ? std::string_view(statement->database) : "", graph_name);
  };
  PipelineCatalog& pipelines = context.pipelines;
  switch (spec->procedure) {
    case MlProcedure::PipelineCreate:
      return pipelines.create(bound());
    case MlProcedure::AddNodeProperty:
      return pipelines.add_node_property_step(bound());
    case MlProcedure::SelectFeatures:
      return pipelines.select_features(bound());
    case MlProcedure::ConfigureSplit:
      return pipelines.configure_split(bound());
    case MlProcedure::ConfigureAutoTuning:
      return pipelines.configure_auto_tuning(bound());
    case MlProcedure::AddGcn:
      return pipelines.add_model_candidate(bound(), "Gcn");
    case MlProcedure::AddGraphSage:
      return pipelines.add_model_candidate(bound(), "GraphSage");
    case MlProcedure::RemoveCandidate:
      return pipelines.remove_model_candidate(bound());
    case MlProcedure::PipelineList:
      return pipelines.list();
    case MlProcedure::PipelineDrop:
      return pipelines.drop_pipeline(bound());
    case MlProcedure::TargetCandidates:
      return target_candidate_stats(graph);
    case MlProcedure::ModelList:
      return list_models(context.models);
    case MlProcedure::ModelDrop:
      return drop_model(context.models, arguments);
    case MlProcedure::ModelExport:
      return export_model(context.models, bound());
    case MlProcedure::ModelSetMetadata:
      return set_model_metadata(context.models, bound());
    // Jobs record into the process's job store through its runner.
    case MlProcedure::Train:
      return train_pipeline(bound(), named_graph,
                            {pipelines, context.models, context.jobs, training_job_runner()});
    case MlProcedure::TrainStatus:
      return training_status(bound(), context.jobs);
    case MlProcedure::PredictStream:
      return predict_stream(bound(), named_graph, pipelines, context.models);
    case MlProcedure::PredictWrite:
      return predict_write(bound(), named_graph, graph, pipelines, context.models);
  }
  throw MlError::procedure_not_found(name);
}

}  // namespace lumivale::ml_procedures
