// The node-classification pipelines users assemble before training: one process-wide table,
// shared by every database, session and protocol, kept in memory only. A pipeline is a recipe
// (node-property steps, feature properties, split and tuning settings, model candidates); nothing
// here checks what the recipe says, the training reads what it knows.
//
// Every operation reads and checks its arguments first, then holds the one lock for the lookup,
// the change and a copy of the pipeline, and builds its rows from the copy after releasing it: a
// failed operation changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/session/principal.h"
#include "ml_procedures/arguments.h"
#include "ml_procedures/procedure_output.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;

enum class PipelineTaskType : std::uint8_t {
  NodeClassification = 0,
  NodeRegression = 1,
  LinkPrediction = 2,
};

// "NodeClassification", "NodeRegression" or "LinkPrediction".
std::string_view task_type_name(PipelineTaskType type);

// Split and tuning settings: every key a user gave, kept in key order.
using ConfigMap = CypherValue::Map;

struct Pipeline {
  std::string name;
  std::vector<CypherValue> node_property_steps;  // MAPs {procedureName: STRING, config: MAP}
  std::vector<std::string> feature_properties;
  std::vector<CypherValue> parameter_space;  // MAPs {methodName: "Gcn" | "GraphSage", config: MAP}
  ConfigMap split_config;                    // testFraction 0.3, validationFolds 3 at creation
  ConfigMap auto_tuning_config;              // maxTrials 10 at creation
  PipelineTaskType task_type = PipelineTaskType::NodeClassification;
  // Who created it: only that caller or an administrator changes or drops it.
  cypher::session::Principal owner;
};

// A pipeline as create makes it.
Pipeline new_pipeline(std::string name);

// The six pipeline columns: name, nodePropertySteps, featureProperties, splitConfig,
// autoTuningConfig, parameterSpace.
inline constexpr std::array<std::string_view, 6> kPipelineInfoColumns = {
    "name",        "nodePropertySteps", "featureProperties",
    "splitConfig", "autoTuningConfig",  "parameterSpace"};

cypher::operators::ProcedureRow pipeline_info_row(std::string_view name, const Pipeline& pipeline);
MlProcedureOutput pipeline_info_result(std::string_view name, const Pipeline& pipeline);
CypherValue config_map_to_value(const ConfigMap& config);

// The operations take the arguments bound to their procedure's parameter names (named_arguments)
// and read "pipelineName" first. They throw MlError; a change or drop of a pipeline another
// caller created (and the caller may not administer) throws NotOwner.
class PipelineCatalog {
 public:
  // pipelineName. PipelineExists when the name is taken.
  MlProcedureOutput create(const ArgumentMap& arguments);
  // pipelineName, procedureName (any text), procedureConfiguration (optional MAP).
  MlProcedureOutput add_node_property_step(const ArgumentMap& arguments);
  // pipelineName, nodeProperties (STRING or LIST of STRING): replaces the feature list.
  MlProcedureOutput select_features(const ArgumentMap& arguments);
  // pipelineName, configuration (MAP): merged into the settings key by key.
  MlProcedureOutput configure_split(const ArgumentMap& arguments);
  MlProcedureOutput configure_auto_tuning(const ArgumentMap& arguments);
  // pipelineName, configuration (optional MAP): appends {methodName: method, config}.
  MlProcedureOutput add_model_candidate(const ArgumentMap& arguments, std::string_view method);
  // pipelineName, candidateIndex (INTEGER; any other kind counts as missing). An index outside
  // the candidates removes nothing.
  MlProcedureOutput remove_model_candidate(const ArgumentMap& arguments);
  // pipelineName. Columns name, dropped.
  MlProcedureOutput drop_pipeline(const ArgumentMap& arguments);
  // Columns name, taskType, candidateCount, featureStageCount; one row per pipeline in name order.
  MlProcedureOutput list() const;

  std::optional<Pipeline> get(std::string_view name) const;
  bool contains(std::string_view name) const;
  // Hands every pipeline the catalogue user `user` owns to the administrators alone; returns how
  // many.
  std::size_t release_owner(std::string_view user);

 private:
  // Under the lock: applies `change` to the named pipeline and copies it, or PipelineNotFound.
  template <class Change>
  MlProcedureOutput change_pipeline(const std::string& name, Change&& change);

  mutable std::mutex mutex_;
  std::map<std::string, Pipeline, std::less<>> pipelines_;
};

// The one catalog of the process, created empty on first use.
PipelineCatalog& pipeline_catalog();

}  // namespace lumivale::ml_procedures
