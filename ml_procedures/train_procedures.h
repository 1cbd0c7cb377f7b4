// The training and prediction procedures: train (checks the request, builds the training graph of
// the named graph on the statement's thread and starts a job), trainStatus, predict.stream and
// predict.write. Each takes the arguments already bound to its parameter names and throws MlError;
// every check comes before any job, model or node changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/function_ref.h"
#include "core/graph/graph_access.h"
#include "cypher/procedure/named_graphs.h"
#include "ml_procedures/arguments.h"
#include "ml_procedures/job_runner.h"
#include "ml_procedures/job_store.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/pipeline_catalog.h"
#include "ml_procedures/procedure_output.h"

namespace lumivale::ml_procedures {

// The tables the procedures work on.
struct TrainingTables {
  PipelineCatalog& pipelines;
  ModelStore& models;
  TrainingJobStore& jobs;
  TrainingJobRunner& runner;  // records into `jobs`
};

// The graph a graphName names; throws for a name it does not know (the process's own is
// procedure::find_named_graph in the statement's database).
using GraphByName =
    core::FunctionRef<std::shared_ptr<const cypher::procedure::NamedGraph>(std::string_view name)>;

// Limits a request is held to before its job starts.
inline constexpr std::int64_t kMaxEpochs = 100000;
inline constexpr std::int64_t kMaxHidden = 4096;

// graphName, configuration {pipeline, targetProperty, modelName, epochs = 100,
// learningRate = 0.01}; the named graph is looked up after the settings and the pipeline, where
// the training graph is built. One row (jobId, status "running"); the job runs on its own thread.
MlProcedureOutput train_pipeline(const ArgumentMap& arguments, GraphByName graphs,
                                 const TrainingTables& tables);

// jobId. One row (jobId, status, elapsedSeconds, trainMillis, modelInfo, modelSelectionStats,
// error).
MlProcedureOutput training_status(const ArgumentMap& arguments, const TrainingJobStore& jobs);

// graphName, configuration {modelName}; the named graph is looked up after the model and its
// features. One row (nodeId, predictedClass, predictedProbabilities) per node of the named graph,
// in its order.
MlProcedureOutput predict_stream(const ArgumentMap& arguments, GraphByName graphs,
                                 const PipelineCatalog& pipelines, const ModelStore& models);

// graphName, configuration {modelName, writeProperty = the model's target property,
// overwriteExisting = false}: predicts on the named graph (looked up as predict_stream does) and
// writes to its nodes through `live`.
// One row (nodesWritten, nodesSkipped, writeProperty).
MlProcedureOutput predict_write(const ArgumentMap& arguments, GraphByName graphs,
                                core::GraphAccess& live, const PipelineCatalog& pipelines,
                                const ModelStore& models);

// "job-" + the UTC seconds in hexadecimal + "-" + 16 hexadecimal digits from the OS random source.
std::string new_job_id(std::uint64_t unix_seconds);

}  // namespace lumivale::ml_procedures
