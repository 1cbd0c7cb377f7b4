#include "ml_procedures/pipeline_catalog.h"

#include <string>
#include <utility>

#include "cypher/session/admin_check.h"
#include "cypher/session/owner_releases.h"
#include "ml_procedures/ml_error.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::string_view kPipelineName = "pipelineName";
constexpr std::string_view kNodeProperties = "nodeProperties";
constexpr std::string_view kFeatureExpectation = "STRING or LIST<STRING>";

CypherValue step_map(std::string_view key, std::string text, CypherValue::Map config) {
  CypherValue::Map step;
  step.emplace("config", CypherValue::map(std::move(config)));
  step.emplace(std::string(key), CypherValue::string(std::move(text)));
  return CypherValue::map(std::move(step));
}

// The feature list nodeProperties names, checked before the catalog is touched.
std::vector<std::string> feature_list(const ArgumentMap& arguments) {
  const auto it = arguments.find(kNodeProperties);
  if (it == arguments.end()) throw MlError::missing_argument(kNodeProperties);
  const CypherValue& value = it->second;
  if (value.is(ValueKind::String)) return {value.as_string()};
  if (!value.is(ValueKind::List)) {
    throw MlError::wrong_type(kNodeProperties, kFeatureExpectation, value_kind_name(value));
  }
  const CypherValue::List& items = value.as_list();
  std::vector<std::string> features;
  features.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is(ValueKind::String)) {
      const std::string got = "LIST containing " + std::string(value_kind_name(items[i])) +
                              " at index " + std::to_string(i);
      throw MlError::wrong_type(kNodeProperties, kFeatureExpectation, got);
    }
    features.push_back(items[i].as_string());
  }
  return features;
}

CypherValue list_of_copies(const std::vector<CypherValue>& values) {
  CypherValue::List list;
  list.reserve(values.size());
  for (const CypherValue& v : values) list.push_back(v.clone());
  return CypherValue::list(std::move(list));
}

void merge_into(ConfigMap& target, ConfigMap entries) {
  for (auto& [key, value] : entries) target.insert_or_assign(key, std::move(value));
}

}  // namespace

std::string_view task_type_name(PipelineTaskType type) {
  switch (type) {
    case PipelineTaskType::NodeClassification:
      return "NodeClassification";
    case PipelineTaskType::NodeRegression:
      return "NodeRegression";
    case PipelineTaskType::LinkPrediction:
      return "LinkPrediction";
  }
  return "NodeClassification";
}

Pipeline new_pipeline(std::string name) {
  Pipeline pipeline;
  pipeline.name = std::move(name);
  pipeline.split_config.emplace("testFraction", CypherValue::floating(0.3));
  pipeline.split_config.emplace("validationFolds", CypherValue::integer(3));
  pipeline.auto_tuning_config.emplace("maxTrials", CypherValue::integer(10));
  return pipeline;
}

CypherValue config_map_to_value(const ConfigMap& config) {
  // CypherValue maps keep their keys in byte order, which is the order every caller sees.
  CypherValue::Map map;
  for (const auto& [key, value] : config) map.emplace_hint(map.end(), key, value.clone());
  return CypherValue::map(std::move(map));
}

cypher::operators::ProcedureRow pipeline_info_row(std::string_view name, const Pipeline& pipeline) {
  CypherValue::List features;
  features.reserve(pipeline.feature_properties.size());
  for (const std::string& f : pipeline.feature_properties) features.push_back(CypherValue::string(f));
  cypher::operators::ProcedureRow row;
  row.cells.reserve(kPipelineInfoColumns.size());
  row.add(kPipelineInfoColumns[0], CypherValue::string(std::string(name)))
      .add(kPipelineInfoColumns[1], list_of_copies(pipeline.node_property_steps))
      .add(kPipelineInfoColumns[2], CypherValue::list(std::move(features)))
      .add(kPipelineInfoColumns[3], config_map_to_value(pipeline.split_config))
      .add(kPipelineInfoColumns[4], config_map_to_value(pipeline.auto_tuning_config))
      .add(kPipelineInfoColumns[5], list_of_copies(pipeline.parameter_space));
  return row;
}

MlProcedureOutput pipeline_info_result(std::string_view name, const Pipeline& pipeline) {
  MlProcedureOutput out;
  out.columns.assign(kPipelineInfoColumns.begin(), kPipelineInfoColumns.end());
  out.rows.push_back(pipeline_info_row(name, pipeline));
  return out;
}

template <class Change>
MlProcedureOutput PipelineCatalog::change_pipeline(const std::string& name, Change&& change) {
  std::optional<Pipeline> copy;
  {
    const std::lock_guard lock(mutex_);
    const auto it = pipelines_.find(name);
    if (it != pipelines_.end()) {
      if (!cypher::session::caller_may_change(it->second.owner))
        throw MlError::not_owner("pipeline", name);
      // The change is built to complete or throw before it touches the record (copies made first).
      change(it->second);
      copy = it->second;
    }
  }
  if (!copy) throw MlError::pipeline_not_found(name);
  return pipeline_info_result(name, *copy);
}

MlProcedureOutput PipelineCatalog::create(const ArgumentMap& arguments) {
  const std::string name = required_string_argument(arguments, kPipelineName);
  Pipeline fresh = new_pipeline(name);
  fresh.owner = cypher::session::statement_principal();
  const std::uint64_t owner_mark = cypher::session::statement_owner_mark();
  bool created = false;
  {
    const std::lock_guard lock(mutex_);
    // Under the lock: a drop of the caller either came first (refused here) or, releasing what
    // the name owns, finds this pipeline.
    if (cypher::session::released_since(fresh.owner, owner_mark)) {
      throw MlError::owner_gone(fresh.owner.user.value_or(""),
                                "pipeline '" + name + "' is not created");
    }
    created = pipelines_.try_emplace(name, fresh).second;
  }
  if (!created) throw MlError::pipeline_exists(name);
  return pipeline_info_result(name, fresh);
}

MlProcedureOutput PipelineCatalog::add_node_property_step(const ArgumentMap& arguments) {
  const std::string name = required_string_argument(arguments, kPipelineName);
  std::string procedure = required_string_argument(arguments, "procedureName");
  CypherValue::Map config =
      optional_map_argument(arguments, "procedureConfiguration").value_or(CypherValue::Map{});
  CypherValue step = step_map("procedureName", std::move(procedure), std::move(config));
  return change_pipeline(name, [&](Pipeline& p) { p.node_property_steps.push_back(std::move(step)); });
}

MlProcedureOutput PipelineCatalog::select_features(const ArgumentMap& arguments) {
  const std::string name = required_string_argument(arguments, kPipelineName);
  std::vector<std::string> features = feature_list(arguments);
  return change_pipeline(name, [&](Pipeline& p) { p.feature_properties = std::move(features); });
}

MlProcedureOutput PipelineCatalog::configure_split(const ArgumentMap& arguments) {
  const std::string name = required_string_argument(arguments, kPipelineName);
  ConfigMap entries = required_configuration_map(arguments);
  return change_pipeline(name, [&](Pipeline& p) { merge_into(p.split_config, std::move(entries)); });
}

MlProcedureOutput PipelineCatalog::configure_auto_tuning(const ArgumentMap& arguments) {
  const std::string name = required_string_argument(arguments, kPipelineName);
  ConfigMap entries = required_configuration_map(arguments);
  return change_pipeline(name,
                         [&](Pipeline& p) { merge_into(p.auto_tuning_config, std::move(entries)); });
}

MlProcedureOutput PipelineCatalog::add_model_candidate(const ArgumentMap& arguments,
                                                       std::string_view method) {
  const std::string name = required_string_argument(arguments, kPipelineName);
  CypherValue::Map config =
      optional_map_argument(arguments, "configuration").value_or(CypherValue::Map{});
  CypherValue candidate = step_map("methodName", std::string(method), std::move(config));
  return change_pipeline(name, [&](Pipeline& p) { p.parameter_space.push_back(std::move(candidate)); });
}

MlProcedureOutput PipelineCatalog::remove_model_candidate(const ArgumentMap& arguments) {
  constexpr std::string_view kIndex = "candidateIndex";
  const std::string name = required_string_argument(arguments, kPipelineName);
  const auto it = arguments.find(kIndex);
  if (it == arguments.end() || !it->second.is(ValueKind::Integer)) {
    throw MlError::missing_argument(kIndex);
  }
  const std::int64_t index = it->second.as_int();
  return change_pipeline(name, [&](Pipeline& p) {
    if (index >= 0 && static_cast<std::uint64_t>(index) < p.parameter_space.size()) {
      p.parameter_space.erase(p.parameter_space.begin() + index);
    }
  });
}

MlProcedureOutput PipelineCatalog::drop_pipeline(const ArgumentMap& arguments) {
  const std::string name = required_string_argument(arguments, kPipelineName);
  bool dropped = false;
  {
    const std::lock_guard lock(mutex_);
    const auto it = pipelines_.find(name);
    if (it != pipelines_.end()) {
      if (!cypher::session::caller_may_change(it->second.owner))
        throw MlError::not_owner("pipeline", name);
      pipelines_.erase(it);
      dropped = true;
    }
  }
  if (!dropped) throw MlError::pipeline_not_found(name);
  MlProcedureOutput out;
  out.columns = {"name", "dropped"};
  cypher::operators::ProcedureRow row;
  row.add("name", CypherValue::string(name)).add("dropped", CypherValue::boolean(true));
  out.rows.push_back(std::move(row));
  return out;
}

MlProcedureOutput PipelineCatalog::list() const {
  struct Entry {
    std::string name;
    std::size_t candidates;
    std::size_t steps;
    PipelineTaskType task;
  };
  std::vector<Entry> entries;
  {
    const std::lock_guard lock(mutex_);
    entries.reserve(pipelines_.size());
    // The map keeps its names in byte order, so the copies come out sorted.
    for (const auto& [name, p] : pipelines_) {
      entries.push_back({name, p.parameter_space.size(), p.node_property_steps.size(), p.task_type});
    }
  }
  MlProcedureOutput out;
  out.columns = {"name", "taskType", "candidateCount", "featureStageCount"};
  out.rows.reserve(entries.size());
  for (Entry& e : entries) {
    cypher::operators::ProcedureRow row;
    row.add("name", CypherValue::string(std::move(e.name)))
        .add("taskType", CypherValue::string(std::string(task_type_name(e.task))))
        .add("candidateCount", CypherValue::integer(static_cast<std::int64_t>(e.candidates)))
        .add("featureStageCount", CypherValue::integer(static_cast<std::int64_t>(e.steps)));
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::optional<Pipeline> PipelineCatalog::get(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto it = pipelines_.find(name);
  if (it == pipelines_.end()) return std::nullopt;
  return it->second;
}

bool PipelineCatalog::contains(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  return pipelines_.find(name) != pipelines_.end();
}

std::size_t PipelineCatalog::release_owner(std::string_view user) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t released = 0;
  for (auto& [name, pipeline] : pipelines_) {
    if (!pipeline.owner.is_user(user)) continue;
    pipeline.owner = cypher::session::Principal::administrators_only();
    ++released;
  }
  return released;
}

PipelineCatalog& pipeline_catalog() {
  static PipelineCatalog catalog;
  return catalog;
}

}  // namespace lumivale::ml_procedures
