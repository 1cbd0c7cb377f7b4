// Model selection of a node-classification pipeline: the feature matrix and a seeded split made
// once, every candidate trained over the learning-rate and hidden-size grids, the best trial kept
// in the run's registry under "<pipeline>-<description>".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ml/graph_features/preparation.h"
#include "ml/graph_features/training_graph.h"
#include "ml/model/model_storage.h"
#include "ml/model/pipeline_config.h"
#include "ml/pipeline/candidate_training.h"

namespace lumivale::ml {

struct Trial {
  CandidateKind kind = CandidateKind::Gcn;
  std::uint64_t hidden = 0;
  double learning_rate = 0;
  bool operator==(const Trial&) const = default;
};

struct TrialSummary {
  std::string model_kind;
  std::uint64_t hidden = 0;
  double learning_rate = 0;
  std::uint64_t epochs_run = 0;
  float val_acc = 0, test_acc = 0, final_loss = 0;
};

struct TrainingOutcome {
  std::string model_key;
  std::vector<TrialSummary> trials;  // in trial order
  std::size_t best = 0;              // index into trials
  SplitMasks masks;                  // the run's split (the job evaluates on the test mask)
};

// Candidates in list order; per candidate the learning rates (the grid, else the single rate),
// per rate the hidden sizes (the grid, else the candidate's own).
std::vector<Trial> trials_of(const PipelineConfig& config);

// "<kind>-h<hidden>-lr<rate>", the rate in the shortest decimal that reads back as it
// ("gcn-2layer-h16-lr0.01"), so the trials of a grid have distinct names.
std::string trial_description(const Trial& trial);

// The best of (validation, test) accuracy pairs: the first, replaced by each later one unless it
// is strictly greater by validation accuracy, or equal there and strictly greater by test
// accuracy; a comparison with NaN counts as equal, so ties go to the later trial. 0 for none.
std::size_t choose_best(const std::vector<TrialSummary>& trials);

// Called after each trial with its description and full result (the weights included).
using TrialObserver = std::function<void(const Trial&, const std::string& description, const TrainedCandidate&)>;

// Trains every trial and inserts the chosen one's entry into `registry`, nothing before the
// whole run has succeeded. Throws MlError: InvalidInput without candidates or for bad split
// fractions; Interrupted "training cancelled before all candidates finished" when the flag is
// seen set before a trial; a trial's own error as it is.
TrainingOutcome train_candidates(const PipelineConfig& config, const TrainingGraph& graph,
                                 ModelRegistry& registry, const std::atomic<bool>& cancelled,
                                 const TrialObserver& observer = {});

}  // namespace lumivale::ml
