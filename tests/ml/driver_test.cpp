#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/synthetic_classes.h"
#include "ml/error.h"
#include "ml/graph_features/preparation.h"
#include "ml/models/recorder.h"
#include "ml/pipeline/driver.h"
#include "ml/pipeline/split.h"

namespace lumivale::ml {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::size_t count(const std::vector<std::uint8_t>& mask) { return std::accumulate(mask.begin(), mask.end(), std::size_t{0}); }

ModelRegistry fresh_registry() { return ModelRegistry(std::make_unique<InMemoryStorage>()); }

PipelineConfig config_with(std::vector<ModelCandidate> candidates, std::uint64_t epochs = 5) {
  PipelineConfig c;
  c.name = "p";
  c.epochs = epochs;
  c.candidates = std::move(candidates);
  c.train_fraction = 0.6f;
  c.validation_fraction = 0.2f;
  return c;
}

MlError error_of(const PipelineConfig& config, const TrainingGraph& graph, const std::atomic<bool>& flag,
                 ModelRegistry& registry) {
  try {
    train_candidates(config, graph, registry, flag);
  } catch (const MlError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return MlError(ErrorKind::Other, "");
}

TEST(MlDriver, SplitSizes) {
  struct Case {
    std::uint64_t labelled;
    float train, validation;
    std::uint64_t t, v;
  };
  const Case cases[] = {
      {10, 0.7f, 0.15f, 7, 1},  // 1.5 truncated
      {3, 0.7f, 0.0f, 2, 0},    // 2.1 truncated, the third node tests
      {0, 0.7f, 0.15f, 0, 0},
      {1, 0.7f, 0.0f, 0, 0},  // the one node tests
      {10, 1.0f, 0.0f, 10, 0},
      {10, 0.0f, 1.0f, 0, 10},
      {10, 0.0f, 0.0f, 0, 0},
      {1000000, 0.7f, 0.3f, 700000, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.labelled << " at " << c.train << "/" << c.validation);
    const SplitSizes s = split_sizes(c.labelled, c.train, c.validation);
    EXPECT_EQ(s.train, c.t);
    EXPECT_EQ(s.validation, c.v);
  }
  EXPECT_EQ(split_count(5, -0.5f), 0u);
  EXPECT_EQ(split_count(5, kNaN), 0u);
  EXPECT_EQ(split_count(5, std::numeric_limits<float>::infinity()), std::numeric_limits<std::uint64_t>::max());

  struct Bad {
    std::uint64_t labelled;
    float train, validation;
    const char* message;
  };
  const Bad bad[] = {
      {10, 1.5f, 0.0f, "split fractions must lie in [0, 1] and add up to at most 1 (train 1.5, validation 0)"},
      {10, -0.25f, 0.0f, "split fractions must lie in [0, 1] and add up to at most 1 (train -0.25, validation 0)"},
      {10, 0.5f, kNaN, "split fractions must lie in [0, 1] and add up to at most 1 (train 0.5, validation nan)"},
      {10, 0.6f, 0.5f, "split fractions must lie in [0, 1] and add up to at most 1 (train 0.6, validation 0.5)"},
      // Out of range even where the product would leave nothing to index.
      {0, 2.0f, 0.0f, "split fractions must lie in [0, 1] and add up to at most 1 (train 2, validation 0)"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    try {
      split_sizes(b.labelled, b.train, b.validation);
      ADD_FAILURE() << "accepted";
    } catch (const MlError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(MlDriver, SeededShuffleIsPinnedBySeed) {
  // Worked out independently of this code: ChaCha12 keyed by PCG-32, Lemire's bounded draws.
  struct Case {
    std::uint64_t seed;
    std::vector<std::uint32_t> order;
  };
  const Case cases[] = {{42, {9, 1, 3, 7, 11, 0, 10, 5, 8, 2, 6, 4}}, {7, {5, 3, 9, 0, 7, 8, 2, 6, 10, 1, 4, 11}}};
  for (const auto& c : cases) {
    std::vector<std::uint32_t> items(12);
    std::iota(items.begin(), items.end(), 0u);
    seeded_shuffle(items, c.seed);
    EXPECT_EQ(items, c.order) << "seed " << c.seed;
  }
  std::vector<std::uint32_t> one = {5};
  seeded_shuffle(one, 42);
  EXPECT_EQ(one, std::vector<std::uint32_t>{5});
}

TEST(MlDriver, SeededSplitKeepsTheLabelledNodesApart) {
  std::vector<std::int32_t> labels(400);
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = i % 5 == 4 ? -1 : static_cast<std::int32_t>(i % 3);
  EXPECT_EQ(labelled_nodes({-1, 0, 2, -1, 1}), (std::vector<std::uint32_t>{1, 2, 4}));
  const SplitMasks a = seeded_split(labels, 42, 0.7f, 0.15f);
  const SplitMasks again = seeded_split(labels, 42, 0.7f, 0.15f);
  const SplitMasks other = seeded_split(labels, 43, 0.7f, 0.15f);
  EXPECT_EQ(a.train, again.train);
  EXPECT_EQ(a.val, again.val);
  EXPECT_EQ(a.test, again.test);
  EXPECT_NE(a.train, other.train);
  EXPECT_EQ(count(a.train), 224u);  // 320 labelled
  EXPECT_EQ(count(a.val), 48u);
  EXPECT_EQ(count(a.test), 48u);
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(a.train[i] + a.val[i] + a.test[i], labels[i] >= 0 ? 1 : 0) << i;
}

TEST(MlDriver, TrialOrderAndDescriptions) {
  PipelineConfig c;
  c.candidates = {{CandidateKind::GraphSage, 8}, {CandidateKind::Gcn, 32}};
  c.learning_rate = 0.05;
  std::vector<Trial> expected = {{CandidateKind::GraphSage, 8, 0.05}, {CandidateKind::Gcn, 32, 0.05}};
  EXPECT_EQ(trials_of(c), expected);

  c.candidates = {{CandidateKind::Gcn, 8}};
  c.learning_rates = {0.1, 0.01};
  c.hidden_sizes = {16, 64};
  expected = {{CandidateKind::Gcn, 16, 0.1}, {CandidateKind::Gcn, 64, 0.1}, {CandidateKind::Gcn, 16, 0.01},
              {CandidateKind::Gcn, 64, 0.01}};
  EXPECT_EQ(trials_of(c), expected);
  std::vector<std::string> names;
  for (const Trial& t : trials_of(c)) names.push_back(trial_description(t));
  EXPECT_EQ(names, (std::vector<std::string>{"gcn-2layer-h16-lr0.1", "gcn-2layer-h64-lr0.1", "gcn-2layer-h16-lr0.01",
                                             "gcn-2layer-h64-lr0.01"}));
  EXPECT_EQ(trial_description({CandidateKind::GraphSage, 32, 1.0}), "graphsage-2layer-h32-lr1");
  EXPECT_EQ(trial_description({CandidateKind::Gcn, 4, 1e-5}), "gcn-2layer-h4-lr1e-05");
}

TEST(MlDriver, BestTrialCases) {
  struct Case {
    std::vector<std::pair<float, float>> accuracies;  // (validation, test) per trial
    std::size_t best;
  };
  const Case cases[] = {
      {{{0.5f, 0.5f}}, 0},
      {{{0.9f, 0.1f}, {0.8f, 1.0f}}, 0},              // validation decides first
      {{{0.8f, 0.7f}, {0.8f, 0.7f}}, 1},              // a full tie goes to the later trial
      {{{0.8f, 0.9f}, {0.8f, 0.7f}, {0.8f, 0.9f}}, 2},  // equal validation: test decides, then lateness
      {{{0.0f, 0.6f}, {0.0f, 0.9f}, {0.0f, 0.4f}}, 1},  // no validation set
      {{{kNaN, 0.5f}, {0.9f, 0.4f}}, 0},              // NaN is equal: the test accuracy decides
      {{{0.9f, 0.4f}, {kNaN, 0.5f}}, 1},
      {{{kNaN, 0.5f}, {0.3f, kNaN}}, 1},              // equal on both keys
      // A NaN trial in between displaces 0.7 and is displaced by 0.6 in turn.
      {{{0.7f, 0.5f}, {kNaN, kNaN}, {0.6f, 0.9f}}, 2},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    std::vector<TrialSummary> trials;
    for (auto [v, t] : c.accuracies) trials.push_back(TrialSummary{"gcn-2layer", 8, 0.01, 1, v, t, 0.5f});
    EXPECT_EQ(choose_best(trials), c.best) << "case " << k;
  }
}

TEST(MlDriver, StoresTheChosenTrialUnderItsKey) {
  const TrainingGraph graph = from_synthetic(core::synthetic_classes(300, 3, 5));
  PipelineConfig config = config_with({{CandidateKind::GraphSage, 8}, {CandidateKind::Gcn, 16}}, 20);
  config.name = "pipe";
  config.feature_steps = {FeatureStep{FeatureStep::Degree{}}};
  ModelRegistry registry = fresh_registry();
  const std::atomic<bool> go{false};
  std::vector<std::string> seen;
  std::vector<std::string> weights;
  const TrainingOutcome out = train_candidates(config, graph, registry, go,
                                               [&](const Trial&, const std::string& d, const TrainedCandidate& t) {
                                                 seen.push_back(d);
                                                 weights.push_back(t.weights);
                                               });
  ASSERT_EQ(out.trials.size(), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"graphsage-2layer-h8-lr0.01", "gcn-2layer-h16-lr0.01"}));
  EXPECT_EQ(out.best, choose_best(out.trials));
  EXPECT_EQ(out.model_key, "pipe-" + seen[out.best]);
  EXPECT_EQ(out.trials[0].model_kind, "graphsage-2layer");
  EXPECT_EQ(out.trials[1].hidden, 16u);
  EXPECT_EQ(count(out.masks.train), 180u);
  EXPECT_EQ(count(out.masks.val), 60u);
  EXPECT_EQ(count(out.masks.test), 60u);

  ASSERT_EQ(registry.size(), 1u);
  const auto entry = registry.get(out.model_key);
  ASSERT_TRUE(entry);
  const TrialSummary& best = out.trials[out.best];
  EXPECT_EQ(entry->model_kind, best.model_kind);
  EXPECT_EQ(entry->weights, weights[out.best]);
  const ModelInfo& info = entry->info;
  EXPECT_EQ(info.feature_dim, 9u);  // eight base columns and the degree
  EXPECT_EQ(info.num_classes, 3u);
  EXPECT_EQ(info.node_count, 300u);
  EXPECT_EQ(info.edge_entries, graph.adjacency.entries());
  EXPECT_EQ(info.fingerprint, schema_fingerprint(300, graph.adjacency.entries(), 9, 3));
  EXPECT_GT(info.trained_at, 1700000000u);
  EXPECT_EQ(info.metrics.size(), 3u);
  EXPECT_EQ(info.metrics.at("val_acc"), best.val_acc);
  EXPECT_EQ(info.metrics.at("test_acc"), best.test_acc);
  EXPECT_EQ(info.metrics.at("final_loss"), best.final_loss);
  EXPECT_EQ(info.metadata.size(), 3u);
  EXPECT_EQ(info.metadata.at("pipeline"), "pipe");
  EXPECT_EQ(info.metadata.at("architecture"), seen[out.best]);
  EXPECT_EQ(info.metadata.at("epochs"), "20");
  const ModelType type = best.model_kind == "gcn-2layer" ? ModelType::Gcn : ModelType::GraphSage;
  EXPECT_NO_THROW(load_model_record(entry->weights, type, 9, best.hidden, 3));

  // The same run again: the same split, the same weights, the same choice.
  ModelRegistry second = fresh_registry();
  const TrainingOutcome again = train_candidates(config, graph, second, go);
  EXPECT_EQ(again.model_key, out.model_key);
  EXPECT_EQ(again.masks.train, out.masks.train);
  EXPECT_EQ(second.get(out.model_key)->weights, entry->weights);
}

TEST(MlDriver, FailuresLeaveTheRegistryEmpty) {
  const TrainingGraph graph = from_synthetic(core::synthetic_classes(80, 2, 1));
  const std::atomic<bool> go{false}, stop{true};
  ModelRegistry registry = fresh_registry();

  MlError e = error_of(config_with({}), graph, go, registry);
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
  EXPECT_STREQ(e.what(), "pipeline has no model candidates \u2014 call add_model_candidate at least once");

  e = error_of(config_with({{CandidateKind::Gcn, 4}}), graph, stop, registry);
  EXPECT_EQ(e.kind(), ErrorKind::Interrupted);
  EXPECT_STREQ(e.what(), "training cancelled before all candidates finished");

  PipelineConfig bad = config_with({{CandidateKind::Gcn, 4}});
  bad.train_fraction = 1.5f;
  bad.validation_fraction = 0.0f;
  e = error_of(bad, graph, go, registry);
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
  EXPECT_STREQ(e.what(), "split fractions must lie in [0, 1] and add up to at most 1 (train 1.5, validation 0)");

  // Cancelled after the first of three trials: the results so far are dropped.
  std::atomic<bool> flag{false};
  int trained = 0;
  try {
    train_candidates(config_with({{CandidateKind::Gcn, 4}, {CandidateKind::GraphSage, 4}, {CandidateKind::Gcn, 8}}),
                     graph, registry, flag, [&](const Trial&, const std::string&, const TrainedCandidate&) {
                       ++trained;
                       flag = true;
                     });
    ADD_FAILURE() << "no error";
  } catch (const MlError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::Interrupted);
  }
  EXPECT_EQ(trained, 1);
  EXPECT_EQ(registry.size(), 0u);

  // Cancelled while its only candidate trains (far more epochs than the run can reach): the
  // candidate stops part way, and a part-trained model is neither stored nor reported as done.
  std::atomic<bool> later{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later = true;
  });
  e = error_of(config_with({{CandidateKind::Gcn, 4}}, 1'000'000'000), graph, later, registry);
  stopper.join();
  EXPECT_EQ(e.kind(), ErrorKind::Interrupted);
  EXPECT_STREQ(e.what(), "training cancelled before all candidates finished");
  EXPECT_EQ(registry.size(), 0u);
}

TEST(MlDriver, EdgeRuns) {
  const std::atomic<bool> go{false};
  // No labelled node: every mask empty, the trial still runs and its model is stored.
  TrainingGraph unlabelled = from_synthetic(core::synthetic_classes(50, 2, 3));
  unlabelled.labels.assign(50, -1);
  ModelRegistry r1 = fresh_registry();
  const TrainingOutcome none = train_candidates(config_with({{CandidateKind::GraphSage, 4}}), unlabelled, r1, go);
  EXPECT_EQ(count(none.masks.train) + count(none.masks.val) + count(none.masks.test), 0u);
  EXPECT_EQ(none.trials[0].epochs_run, 5u);
  EXPECT_EQ(none.trials[0].final_loss, 0.0f);
  EXPECT_EQ(r1.size(), 1u);

  // No epochs: the metadata says 0 and the loss is NaN.
  const TrainingGraph graph = from_synthetic(core::synthetic_classes(60, 2, 3));
  ModelRegistry r2 = fresh_registry();
  const TrainingOutcome zero = train_candidates(config_with({{CandidateKind::Gcn, 4}}, 0), graph, r2, go);
  EXPECT_EQ(zero.model_key, "p-gcn-2layer-h4-lr0.01");
  const auto entry = r2.get(zero.model_key);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->info.metadata.at("epochs"), "0");
  EXPECT_TRUE(std::isnan(entry->info.metrics.at("final_loss")));

  // Without a validation set every trial reads 0 there; patience then stops each after 1 + p.
  PipelineConfig c = config_with({{CandidateKind::Gcn, 4}, {CandidateKind::Gcn, 8}}, 30);
  c.validation_fraction = 0.0f;
  c.patience = 3;
  ModelRegistry r3 = fresh_registry();
  const TrainingOutcome novalid = train_candidates(c, graph, r3, go);
  for (const auto& t : novalid.trials) {
    EXPECT_EQ(t.val_acc, 0.0f);
    EXPECT_EQ(t.epochs_run, 4u);
  }
  EXPECT_EQ(novalid.best, novalid.trials[1].test_acc >= novalid.trials[0].test_acc ? 1u : 0u);
}

}  // namespace
}  // namespace lumivale::ml
