// The training job.
#include "ml_procedures/train.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "cypher/functions/json.h"
#include "cypher/session/admin_check.h"
#include "ml/error.h"
#include "ml/model/model_storage.h"
#include "ml_procedures/ml_error.h"
#include "ml_procedures/model_owner.h"
#include "ml_procedures/prediction.h"

namespace lumivale::ml_procedures {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

JsonValue number(double v) {
  if (!std::isfinite(v)) return JsonValue{};
  return JsonValue{v};
}
JsonValue count(std::uint64_t v) { return JsonValue{v}; }
JsonValue text(std::string v) { return JsonValue{std::move(v)}; }

std::string compact(const JsonObject& object) {
  std::string out;
  cypher::functions::write_json(out, JsonValue{object});
  return out;
}

double ratio(std::uint64_t a, std::uint64_t b) {
  return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

// A selection figure: widened, 0 when it is not finite.
JsonValue figure(float v) { return JsonValue{std::isfinite(v) ? static_cast<double>(v) : 0.0}; }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
  }
  return out;
}

}  // namespace

Evaluation evaluate(const std::vector<std::int32_t>& labels, const std::vector<std::uint8_t>& mask,
                    const std::vector<std::int32_t>& predicted, std::uint64_t num_classes) {
  Evaluation e;
  e.per_class.resize(num_classes);
  const auto known = [&](std::int32_t c) { return c >= 0 && static_cast<std::uint64_t>(c) < num_classes; };
  for (std::size_t i = 0; i < labels.size() && i < mask.size(); ++i) {
    if (mask[i] == 0 || labels[i] < 0) continue;
    const std::int32_t label = labels[i];
    const std::int32_t guess = i < predicted.size() ? predicted[i] : 0;
    ++e.evaluated;
    if (known(label)) ++e.per_class[label].support;
    if (guess == label) {
      ++e.correct;
      if (known(label)) ++e.per_class[label].true_positives;
    } else {
      if (known(guess)) ++e.per_class[guess].false_positives;
      if (known(label)) ++e.per_class[label].false_negatives;
    }
  }
  return e;
}

std::string evaluation_report_json(const Evaluation& e) {
  JsonArray per_class;
  double f1_sum = 0, f1_weighted_sum = 0;
  std::uint64_t with_support = 0;
  for (std::size_t c = 0; c < e.per_class.size(); ++c) {
    const ClassCounts& k = e.per_class[c];
    const double precision = ratio(k.true_positives, k.true_positives + k.false_positives);
    const double recall = ratio(k.true_positives, k.true_positives + k.false_negatives);
    const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
    if (k.support > 0) {
      f1_sum += f1;
      ++with_support;
    }
    f1_weighted_sum += f1 * static_cast<double>(k.support);
    per_class.push_back(JsonValue{JsonObject{{"class", count(c)},
                                             {"f1", number(f1)},
                                             {"precision", number(precision)},
                                             {"recall", number(recall)},
                                             {"support", count(k.support)}}});
  }
  const double evaluated = static_cast<double>(e.evaluated);
  return compact({{"accuracy", number(ratio(e.correct, e.evaluated))},
                  {"f1_macro", number(with_support == 0 ? 0.0 : f1_sum / static_cast<double>(with_support))},
                  {"f1_weighted", number(e.evaluated == 0 ? 0.0 : f1_weighted_sum / evaluated)},
                  {"per_class", JsonValue{std::move(per_class)}},
                  {"test_count", count(e.evaluated)}});
}

std::string model_info_json(const TrainingJob& job, const ml::TrialSummary& best) {
  const TrainingGraphSummary& s = job.graph_stats;
  return compact({{"bestCandidate", text(best.model_kind)},
                  {"bestHidden", count(best.hidden)},
                  {"edgeCount", count(s.adjacency_entries)},
                  {"labelledNodes", count(s.labelled_nodes)},
                  {"modelName", text(job.model_name)},
                  {"modelType", text("NodeClassification")},
                  {"nodeCount", count(s.node_count)},
                  {"numClasses", count(s.num_classes)},
                  {"testSamples", count(s.test_samples)},
                  {"trainSamples", count(s.train_samples)},
                  {"valSamples", count(s.val_samples)}});
}

std::string selection_stats_json(const ml::TrialSummary& best) {
  return compact({{"finalLoss", figure(best.final_loss)},
                  {"testAcc", figure(best.test_acc)},
                  {"valAcc", figure(best.val_acc)}});
}

std::string four_digits(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(value));
  return buffer;
}

void run_training_job(TrainingJob job, const std::atomic<bool>& cancelled, TrainingJobStore& jobs,
                      ModelStore& models) {
  std::optional<JobState> state;
  try {
    ml::ModelRegistry registry(std::make_unique<ml::InMemoryStorage>());
    const auto start = std::chrono::steady_clock::now();
    const ml::TrainingOutcome outcome =
        ml::train_candidates(job.config, job.graph, registry, cancelled);
    // A trial cut short by the flag still returns its model; a cancelled job keeps none, so a
    // shutdown never replaces a stored model with a half-trained one.
    if (cancelled.load()) {
      throw ml::MlError(ml::ErrorKind::Interrupted,
                        "training cancelled before all candidates finished");
    }
    const auto train_millis = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    std::optional<ModelEntry> chosen = registry.get(outcome.model_key);
    if (!chosen)
      throw ml::MlError(ml::ErrorKind::Internal,
                        "the chosen model is missing from the run's registry");
    ModelEntry entry = std::move(*chosen);
    const ml::TrialSummary& best = outcome.trials.at(outcome.best);

    auto& metadata = entry.info.metadata;
    metadata["targetProperty"] = job.target_property;
    metadata["architecture"] = best.model_kind;
    metadata["accuracy"] = four_digits(best.test_acc);
    metadata["labelledNodes"] = std::to_string(job.graph_stats.labelled_nodes);
    metadata["trainMillis"] = std::to_string(train_millis);
    metadata["featureProperties"] = joined(job.feature_properties);

    // Judged on the run's own test nodes, which the chosen model never trained on. A model that
    // cannot predict its own graph is still stored, only without the report.
    std::optional<std::vector<std::int32_t>> predicted;
    try {
      predicted = predict_classes(job.config.feature_steps, entry, job.graph);
    } catch (const ml::MlError&) {
    }
    if (predicted) {
      metadata["metrics"] = evaluation_report_json(
          evaluate(job.graph.labels, outcome.masks.test, *predicted, job.graph_stats.num_classes));
    }

    entry.owner = job.owner;
    // The right to replace another's model is the starter's as it stands now: one who lost the
    // role while the job ran no longer has it.
    cypher::session::Principal starter(job.owner.user);
    starter.by_api_key = job.owner.by_api_key;
    const bool administers =
        job.owner_administers && cypher::session::principal_may_administer(starter);
    const auto replaceable = [&job, administers](const ModelEntry& held) {
      check_may_replace_model(held, job.model_name, job.owner, administers);
    };
    models.store_and_persist(job.model_name, std::move(entry), replaceable, job.owner_mark);
    state = JobCompleted{model_info_json(job, best), selection_stats_json(best), job.model_name, train_millis};
  } catch (const ml::MlError& e) {
    state = JobFailed{e.what()};
  } catch (const MlError& e) {
    state = JobFailed{e.text()};
  } catch (const std::exception& e) {
    state = JobFailed{std::string("internal error: ") + e.what()};
  } catch (...) {
    state = JobFailed{"internal error: unknown exception"};
  }
  jobs.update_job_status(job.job_id, std::move(*state));
}

}  // namespace lumivale::ml_procedures
