// One training job: the pipeline's candidates trained on the job's own thread, the chosen model
// evaluated on the nodes it never trained on, stored (and written to its file), and the job's
// final state recorded once.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ml/model/pipeline_config.h"
#include "ml/pipeline/driver.h"
#include "ml_procedures/job_store.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/training_graph.h"

namespace lumivale::ml_procedures {

using PipelineConfig = ml::PipelineConfig;

// Everything a job reads, owned by its thread.
struct TrainingJob {
  PipelineConfig config;
  TrainingGraph graph;
  std::string job_id;
  std::string target_property;
  std::vector<std::string> feature_properties;
  std::string model_name;
  TrainingGraphSummary graph_stats;
  // Who started the job: the model's owner. A model stored under the name meanwhile is replaced
  // only if it is the owner's, or the starter could administer both when it started the job and
  // when the job stores its model. An owner dropped meanwhile (even if a user of the name was
  // created again) keeps no model: the store is refused.
  ml::ModelOwner owner;
  bool owner_administers = false;
  // cypher::session::owner_release_mark when the job was started (none: the owner is not
  // checked, as for a job made without a catalogue).
  std::optional<std::uint64_t> owner_mark;
};

struct ClassCounts {
  std::uint64_t true_positives = 0, false_positives = 0, false_negatives = 0, support = 0;
};

// Predicted against true classes over the evaluated nodes: those in `mask` with a label of 0 or
// more (a node past the end of `predicted` counts as predicted 0). Classes at or above
// `num_classes` enter only the totals.
struct Evaluation {
  std::uint64_t evaluated = 0, correct = 0;
  std::vector<ClassCounts> per_class;  // num_classes entries
};
Evaluation evaluate(const std::vector<std::int32_t>& labels, const std::vector<std::uint8_t>& mask,
                    const std::vector<std::int32_t>& predicted, std::uint64_t num_classes);

// The report as a compact JSON object, keys in byte order: accuracy, f1_macro (over the classes
// with support), f1_weighted, per_class (class, f1, precision, recall, support), test_count; a
// non-finite figure as null.
std::string evaluation_report_json(const Evaluation& evaluation);

// The job's two status texts, compact JSON with keys in byte order.
std::string model_info_json(const TrainingJob& job, const ml::TrialSummary& best);
// valAcc, testAcc, finalLoss widened to double; a non-finite figure as 0.0.
std::string selection_stats_json(const ml::TrialSummary& best);

// A figure with exactly four digits after the point ("0.5000").
std::string four_digits(float value);

// Runs the job to its end and records it as completed or failed in `jobs` (every error, faults
// included, ends as failed). The model is in `models` before the job reads as completed; a model
// of another user under the name fails the job and stays.
void run_training_job(TrainingJob job, const std::atomic<bool>& cancelled, TrainingJobStore& jobs,
                      ModelStore& models);

}  // namespace lumivale::ml_procedures
