#include "ml/pipeline/driver.h"

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include "ml/error.h"
#include "ml/graph_features/feature_matrix.h"
#include "ml/pipeline/split.h"

namespace lumivale::ml {
namespace {

// 1, −1 or 0 (equal, or either side NaN).
int compare(float a, float b) {
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

std::uint64_t seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::vector<Trial> trials_of(const PipelineConfig& config) {
  const std::vector<double> rates =
      config.learning_rates.empty() ? std::vector<double>{config.learning_rate} : config.learning_rates;
  std::vector<Trial> trials;
  for (const ModelCandidate& c : config.candidates)
    for (double rate : rates) {
      if (config.hidden_sizes.empty()) {
        trials.push_back(Trial{c.kind, c.hidden, rate});
      } else {
        for (std::uint64_t hidden : config.hidden_sizes) trials.push_back(Trial{c.kind, hidden, rate});
      }
    }
  return trials;
}

std::string trial_description(const Trial& trial) {
  char buf[40];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, trial.learning_rate);
  const std::string rate = ec == std::errc() ? std::string(buf, end) : std::string("?");
  return std::string(candidate_kind_name(trial.kind)) + "-h" + std::to_string(trial.hidden) + "-lr" + rate;
}

std::size_t choose_best(const std::vector<TrialSummary>& trials) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < trials.size(); ++k) {
    int c = compare(trials[best].val_acc, trials[k].val_acc);
    if (c == 0) c = compare(trials[best].test_acc, trials[k].test_acc);
    if (c <= 0) best = k;
  }
  return best;
}

TrainingOutcome train_candidates(const PipelineConfig& config, const TrainingGraph& graph,
                                 ModelRegistry& registry, const std::atomic<bool>& cancelled,
                                 const TrialObserver& observer) {
  if (config.candidates.empty())
    throw MlError(ErrorKind::InvalidInput,
                  "pipeline has no model candidates \u2014 call add_model_candidate at least once");

  CandidateData data;
  data.features = build_feature_matrix(config.feature_steps, graph);
  const auto width = static_cast<std::uint64_t>(data.features.cols());
  TrainingOutcome outcome;
  outcome.masks = seeded_split(graph.labels, config.seed, config.train_fraction, config.validation_fraction);
  data.labels = graph.labels;
  data.training_labels = graph.labels;
  for (auto& label : data.training_labels)
    if (label < 0) label = 0;
  data.train_mask = outcome.masks.train;
  data.validation_mask = outcome.masks.val;
  data.test_mask = outcome.masks.test;
  data.adjacency = &graph.adjacency;

  bool any_sage = false;
  for (const ModelCandidate& c : config.candidates) any_sage = any_sage || c.kind == CandidateKind::GraphSage;
  std::optional<CsrAdjacency> row_normalized;
  if (any_sage) {
    row_normalized = row_normalize(graph.adjacency);
    data.row_normalized = &*row_normalized;
  }

  const std::vector<Trial> trials = trials_of(config);
  struct Result {
    std::string description;
    TrainedCandidate trained;
  };
  std::vector<Result> results;
  results.reserve(trials.size());
  for (const Trial& trial : trials) {
    if (cancelled.load(std::memory_order_relaxed))
      throw MlError(ErrorKind::Interrupted, "training cancelled before all candidates finished");
    // The operands of a model type are made once, on its first trial.
    if (trial.kind == CandidateKind::Gcn && !data.gcn_operand)
      data.gcn_operand = std::make_unique<const ModelOperand>(ModelType::Gcn, graph.adjacency, data.features);
    if (trial.kind == CandidateKind::GraphSage && !data.graphsage_operand)
      data.graphsage_operand =
          std::make_unique<const ModelOperand>(ModelType::GraphSage, *row_normalized, data.features);
    CandidateSettings settings;
    settings.kind = trial.kind;
    settings.hidden = trial.hidden;
    settings.learning_rate = trial.learning_rate;
    settings.epochs = config.epochs;
    settings.patience = config.patience;
    settings.in = width;
    settings.classes = graph.num_classes;
    settings.seed = config.seed;
    Result r{trial_description(trial), train_candidate(settings, data, cancelled)};
    // A candidate stops at its next epoch once cancelled: what it holds is part-trained.
    if (cancelled.load(std::memory_order_relaxed))
      throw MlError(ErrorKind::Interrupted, "training cancelled before all candidates finished");
    if (observer) observer(trial, r.description, r.trained);
    results.push_back(std::move(r));
  }

  for (const Result& r : results) {
    const TrainedCandidate& t = r.trained;
    outcome.trials.push_back(
        TrialSummary{t.model_kind, t.hidden, t.learning_rate, t.epochs_run, t.val_acc, t.test_acc, t.final_loss});
  }
  outcome.best = choose_best(outcome.trials);
  Result& chosen = results[outcome.best];

  ModelEntry entry;
  entry.model_kind = chosen.trained.model_kind;
  entry.weights = std::move(chosen.trained.weights);
  ModelInfo& info = entry.info;
  info.trained_at = seconds_since_epoch();
  info.feature_dim = width;
  info.num_classes = graph.num_classes;
  info.node_count = graph.labels.size();
  info.edge_entries = graph.adjacency.entries();
  info.metrics["val_acc"] = chosen.trained.val_acc;
  info.metrics["test_acc"] = chosen.trained.test_acc;
  info.metrics["final_loss"] = chosen.trained.final_loss;
  info.metadata["pipeline"] = config.name;
  info.metadata["architecture"] = chosen.description;
  info.metadata["epochs"] = std::to_string(chosen.trained.epochs_run);
  info.fingerprint = schema_fingerprint(info.node_count, info.edge_entries, info.feature_dim, info.num_classes);

  outcome.model_key = config.name + "-" + chosen.description;
  registry.insert(outcome.model_key, std::move(entry));
  return outcome;
}

}  // namespace lumivale::ml
