// Every CALL of a "lumivale.ml." procedure ends here: the name is matched exactly against the
// nineteen learning procedures, the positional arguments are bound to the procedure's parameter
// names, and the procedure's rows or its MlError come back. No other dispatcher is tried for such
// a name. Pipelines, models and jobs belong to the process, not to a transaction: what a
// procedure changes there stays when the calling transaction rolls back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"
#include "ml_procedures/arguments.h"
#include "ml_procedures/procedure_output.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::ml_procedures {

using cypher::CypherValue;

class PipelineCatalog;
class ModelStore;
class TrainingJobStore;

enum class MlProcedure : std::uint8_t {
  PipelineCreate,
  AddNodeProperty,
  SelectFeatures,
  ConfigureSplit,
  ConfigureAutoTuning,
  AddGcn,
  AddGraphSage,
  RemoveCandidate,
  Train,
  TrainStatus,
  PredictStream,
  PredictWrite,
  TargetCandidates,
  PipelineList,
  PipelineDrop,
  ModelList,
  ModelDrop,
  ModelExport,
  ModelSetMetadata,
};
inline constexpr std::size_t kMlProcedureCount = 19;

struct MlProcedureSpec {
  std::string_view name;
  MlProcedure procedure;
  std::span<const std::string_view> parameters;  // positional, in order
  std::span<const std::string_view> columns;     // the result's columns, in order
  // Changes a pipeline, a model, a job table or the graph: needs write rights, and is refused on
  // a read-only view of the graph.
  bool mutating;
};

// The nineteen procedures in the order above.
std::span<const MlProcedureSpec> ml_procedure_table();

// The procedure of exactly this name (case-sensitive, no alias), or nullptr. Selects by length
// first, so a name is compared with at most three others.
const MlProcedureSpec* find_ml_procedure(std::string_view name);

// The tables a call works on; the process's own unless a test hands in others.
struct MlContext {
  PipelineCatalog& pipelines;
  ModelStore& models;
  TrainingJobStore& jobs;
};
MlContext process_ml_context();

// Answers one call: the procedure's rows, or a thrown MlError (ProcedureNotFound for a name of
// none of the nineteen). A mutating procedure on a read-only view throws the GraphError
// ReadOnlyTransaction before it reads an argument.
MlProcedureOutput dispatch_ml_procedure(std::string_view name,
                                        std::span<const CypherValue> arguments,
                                        core::GraphAccess& graph);
MlProcedureOutput dispatch_ml_procedure(std::string_view name,
                                        std::span<const CypherValue> arguments,
                                        core::GraphAccess& graph, const MlContext& context);

// The model procedures. Each throws MlError.
// Columns modelName .. metrics; one row per model, newest first (equal times in name order).
MlProcedureOutput list_models(const ModelStore& store);
// modelName: the model and its file removed; columns modelName, dropped.
MlProcedureOutput drop_model(ModelStore& store, std::span<const CypherValue> arguments);
// modelName: the model-file bytes as Base64; columns modelName, format, base64Bytes, sizeBytes.
MlProcedureOutput export_model(const ModelStore& store, const ArgumentMap& arguments);
// modelName, key, value: one metadata entry set, the model stored and its file rewritten.
MlProcedureOutput set_model_metadata(ModelStore& store, const ArgumentMap& arguments);

// Standard Base64 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace lumivale::ml_procedures
