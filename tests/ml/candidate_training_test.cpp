#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/graph/synthetic_classes.h"
#include "ml/error.h"
#include "ml/graph_features/preparation.h"
#include "ml/models/recorder.h"
#include "ml/pipeline/adam.h"
#include "ml/pipeline/candidate_training.h"
#include "tests/ml/same_bits.h"

namespace lumivale::ml {
namespace {

using testing::same_bits;

// A synthetic graph, its operands and its own stratified split, ready for trials.
struct Fixture {
  TrainingGraph graph;
  CsrAdjacency row_normalized;
  CandidateData data;

  Fixture(std::uint64_t nodes, std::uint32_t classes, std::uint64_t seed = 42)
      : graph(from_synthetic(core::synthetic_classes(nodes, classes, seed))),
        row_normalized(row_normalize(graph.adjacency)) {
    data.features = MatrixF(static_cast<Eigen::Index>(nodes), core::SyntheticClasses::kFeatureWidth);
    std::memcpy(data.features.data(), graph.features.data(), sizeof(float) * graph.features.size());
    data.labels = graph.labels;
    data.training_labels = graph.labels;
    for (auto& l : data.training_labels) l = l < 0 ? 0 : l;
    data.train_mask = graph.train_mask;
    data.validation_mask = graph.val_mask;
    data.test_mask = graph.test_mask;
    data.adjacency = &graph.adjacency;
    data.row_normalized = &row_normalized;
  }

  CandidateSettings settings(CandidateKind kind, std::uint64_t epochs, std::uint64_t hidden = 8) const {
    CandidateSettings s;
    s.kind = kind;
    s.hidden = hidden;
    s.learning_rate = 0.01;
    s.epochs = epochs;
    s.in = core::SyntheticClasses::kFeatureWidth;
    s.classes = graph.num_classes;
    s.seed = 3;
    return s;
  }
};

const CandidateKind kKinds[] = {CandidateKind::Gcn, CandidateKind::GraphSage};

ModelType type_of(CandidateKind kind) { return kind == CandidateKind::Gcn ? ModelType::Gcn : ModelType::GraphSage; }

TEST(MlCandidateTraining, AdamMatchesThreeStepsWorkedByHand) {
  // f(θ) = ½ Σ a_k (θ_k − c_k)², so g_k = a_k (θ_k − c_k). The third coordinate's gradient is
  // about as large as ε: a smaller ε would nearly double its first step.
  const float a[] = {1.0f, 3.0f, 0.001f};
  const float c[] = {0.0f, 1.0f, 0.49f};
  MatrixF theta(1, 3);
  theta << 1.0f, -2.0f, 0.5f;
  // Worked in double from the float constants β1 = 0.9f, β2 = 0.999f, ε = 1e-5f.
  const double expected[3][3] = {{0.90000099999, -1.90000011111, 0.449999999368},
                                 {0.800414268843, -1.80010293095, 0.491663158152},
                                 {0.701589388512, -1.70038186112, 0.520286777898}};
  Adam adam(1);
  for (int t = 0; t < 3; ++t) {
    MatrixF g(1, 3);
    for (int k = 0; k < 3; ++k) g(0, k) = a[k] * (theta(0, k) - c[k]);
    adam.step(0, theta, g, 0.1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(theta(0, k), expected[t][k], 2e-6) << "step " << t + 1 << " k " << k;
  }
  EXPECT_EQ(adam.steps(0), 3u);
  EXPECT_NEAR(adam.first_moment(0)(0, 1), -2.35203141069, 1e-6);
  EXPECT_NEAR(adam.second_moment(0)(0, 1), 0.227014664906, 1e-7);
  // A zero gradient moves nothing; a gradient of another shape is refused.
  Adam fresh(1);
  MatrixF still = theta;
  fresh.step(0, still, MatrixF::Zero(1, 3), 0.1);
  EXPECT_TRUE(same_bits(still, theta));
  EXPECT_THROW(fresh.step(0, still, MatrixF::Zero(3, 1), 0.1), MlError);
}

TEST(MlCandidateTraining, LossAndGradientMatchADoubleReference) {
  MatrixF logits(4, 3);
  logits << 2, -1, 0.5, 0, 0, 0, -3, 4, 1, 10, -10, 0;
  const std::vector<std::int32_t> labels = {0, 2, 1, 2};
  const std::vector<std::uint8_t> mask = {1, 1, 0, 1};
  Tape<float> t;
  const Var z = t.leaf(logits);
  const Var loss = masked_cross_entropy(t, z, labels, mask);
  EXPECT_NEAR(t.value(loss)(0, 0), 3.77998966209518, 2e-6);
  t.backward(loss);
  const double expected[4][3] = {{-0.0714676551369, 0.0130375244236, 0.0584301307133},
                                 {0.111111111111, 0.111111111111, -0.222222222222},
                                 {0, 0, 0},
                                 {0.333318200023, 6.87020015403e-10, -0.33331820071}};
  const MatrixF g = t.grad(z);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g(r, k), expected[r][k], 1e-6) << r << "," << k;
  // The node outside the mask passes no gradient at all, not a tiny one.
  EXPECT_EQ(g(2, 0), 0.0f);
  EXPECT_EQ(g(2, 1), 0.0f);

  // No training node: +0.0 and no gradient.
  Tape<float> e;
  const Var ze = e.leaf(logits);
  const Var empty = masked_cross_entropy(e, ze, labels, {0, 0, 0, 0});
  EXPECT_EQ(e.value(empty)(0, 0), 0.0f);
  EXPECT_FALSE(std::signbit(e.value(empty)(0, 0)));
  e.backward(empty);
  EXPECT_TRUE(same_bits(e.grad(ze), MatrixF::Zero(4, 3)));
}

TEST(MlCandidateTraining, AccuracyCases) {
  MatrixF logits(5, 3);
  // Row 1 ties between classes 1 and 2 (the lower wins); row 4 is all equal (class 0).
  logits << 3, 1, 2, 0, 5, 5, -1, -2, -0.5, 1, 0, 0, 7, 7, 7;
  const std::vector<std::int32_t> labels = {0, 1, 2, 1, 0};
  struct Case {
    std::vector<std::uint8_t> mask;
    float expected;
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 1}, 0.8f},  // all but row 3
      {{0, 0, 0, 1, 0}, 0.0f},
      {{0, 1, 0, 1, 1}, 2.0f / 3.0f},
      {{0, 0, 0, 0, 0}, 0.0f},  // an empty mask
  };
  for (const auto& c : cases) EXPECT_EQ(masked_accuracy(logits, labels, c.mask), c.expected);
  // Tied at class 2 only when 2 is the lower index of the tie.
  EXPECT_EQ(masked_accuracy(logits, {0, 2, 0, 0, 0}, {0, 1, 0, 0, 0}), 0.0f);
}

TEST(MlCandidateTraining, BothModelsLearnATwoClassGraph) {
  const Fixture f(2000, 2);
  const std::atomic<bool> go{false};
  for (CandidateKind kind : kKinds) {
    SCOPED_TRACE(candidate_kind_name(kind));
    const TrainedCandidate r = train_candidate(f.settings(kind, 100, 16), f.data, go);
    EXPECT_EQ(r.model_kind, candidate_kind_name(kind));
    EXPECT_EQ(r.epochs_run, 100u);
    EXPECT_GE(r.test_acc, 0.9f);
    EXPECT_GE(r.val_acc, 0.9f);
    EXPECT_LT(r.final_loss, 0.5f);
    EXPECT_EQ(r.hidden, 16u);
    EXPECT_EQ(r.learning_rate, 0.01);
    // The weights are the trained model: reloaded, it predicts as well as reported.
    const TwoLayerParams<float> p = load_model_record(r.weights, type_of(kind), 8, 16, 2);
    const MatrixF logits = model_forward(type_of(kind), p,
                                         kind == CandidateKind::Gcn ? f.graph.adjacency : f.row_normalized,
                                         f.data.features);
    EXPECT_EQ(masked_accuracy(logits, f.data.labels, f.data.test_mask), r.test_acc);
  }
}

TEST(MlCandidateTraining, PatienceAndEpochCounts) {
  Fixture f(200, 3);
  // An empty validation mask reads 0 every epoch: epoch 1 improves on −1, the rest do not.
  f.data.validation_mask.assign(f.data.validation_mask.size(), 0);
  struct Case {
    std::uint64_t epochs;
    std::optional<std::uint64_t> patience;
    std::uint64_t run;
  };
  const Case cases[] = {{50, 3, 4}, {50, 1, 2}, {50, 0, 2}, {7, std::nullopt, 7}, {3, 5, 3}, {0, 2, 0}};
  const std::atomic<bool> go{false};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.epochs << " epochs, patience " << c.patience.value_or(99));
    CandidateSettings s = f.settings(CandidateKind::Gcn, c.epochs);
    s.patience = c.patience;
    const TrainedCandidate r = train_candidate(s, f.data, go);
    EXPECT_EQ(r.epochs_run, c.run);
    EXPECT_EQ(r.val_acc, 0.0f);
    EXPECT_EQ(std::isnan(r.final_loss), c.run == 0);
  }
}

TEST(MlCandidateTraining, NoEpochOrACancelledRunReturnsTheFreshModel) {
  const Fixture f(120, 3);
  const std::string fresh = encode_model_record(initial_params(ModelType::GraphSage, 8, 8, 3, 3));
  const std::atomic<bool> go{false}, stop{true};
  const TrainedCandidate none = train_candidate(f.settings(CandidateKind::GraphSage, 0), f.data, go);
  const TrainedCandidate cancelled = train_candidate(f.settings(CandidateKind::GraphSage, 40), f.data, stop);
  for (const TrainedCandidate* r : {&none, &cancelled}) {
    EXPECT_EQ(r->epochs_run, 0u);
    EXPECT_TRUE(std::isnan(r->final_loss));
    EXPECT_EQ(r->weights, fresh);
    EXPECT_EQ(r->model_kind, "graphsage-2layer");
  }
  EXPECT_EQ(none.test_acc, cancelled.test_acc);
  // With no training node nothing moves either, however many epochs run.
  Fixture empty(120, 3);
  empty.data.train_mask.assign(empty.data.train_mask.size(), 0);
  const TrainedCandidate still = train_candidate(empty.settings(CandidateKind::GraphSage, 5), empty.data, go);
  EXPECT_EQ(still.epochs_run, 5u);
  EXPECT_EQ(still.final_loss, 0.0f);
  EXPECT_EQ(still.weights, fresh);
}

TEST(MlCandidateTraining, GraphSageNeedsItsOperandGcnDoesNot) {
  Fixture f(60, 2);
  f.data.row_normalized = nullptr;
  const std::atomic<bool> go{false};
  try {
    train_candidate(f.settings(CandidateKind::GraphSage, 2), f.data, go);
    FAIL() << "no error";
  } catch (const MlError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Other);
    EXPECT_STREQ(e.what(), "internal: GraphSage candidate but row-norm graph not prepared");
  }
  EXPECT_EQ(train_candidate(f.settings(CandidateKind::Gcn, 2), f.data, go).epochs_run, 2u);
}

TEST(MlCandidateTraining, LabelsOutsideTheTrainingMaskChangeNothing) {
  const Fixture f(300, 3);
  Fixture changed(300, 3);
  int moved = 0;
  for (std::size_t i = 0; i < changed.data.training_labels.size(); ++i)
    if (!changed.data.train_mask[i]) {
      changed.data.training_labels[i] = (changed.data.training_labels[i] + 1) % 3;
      ++moved;
    }
  ASSERT_GT(moved, 50);
  const std::atomic<bool> go{false};
  for (CandidateKind kind : kKinds) {
    SCOPED_TRACE(candidate_kind_name(kind));
    const TrainedCandidate a = train_candidate(f.settings(kind, 10), f.data, go);
    const TrainedCandidate b = train_candidate(changed.settings(kind, 10), changed.data, go);
    EXPECT_EQ(a.weights, b.weights);
    EXPECT_EQ(a.final_loss, b.final_loss);
  }
  // While a training label does change them.
  changed.data.training_labels = f.data.training_labels;
  for (std::size_t i = 0; i < changed.data.train_mask.size(); ++i)
    if (changed.data.train_mask[i]) {
      changed.data.training_labels[i] = (changed.data.training_labels[i] + 1) % 3;
      break;
    }
  EXPECT_NE(train_candidate(f.settings(CandidateKind::Gcn, 10), f.data, go).weights,
            train_candidate(changed.settings(CandidateKind::Gcn, 10), changed.data, go).weights);
}

TEST(MlCandidateTraining, PassFromTheFirstLayerInputGivesTheWholePassBits) {
  const Fixture f(500, 3);
  for (CandidateKind kind : kKinds) {
    SCOPED_TRACE(candidate_kind_name(kind));
    const ModelType type = type_of(kind);
    const CsrAdjacency& a = kind == CandidateKind::Gcn ? f.graph.adjacency : f.row_normalized;
    const SparseOperand sparse(a);
    const auto p = initial_params(type, 8, 6, 3, 11);
    const MatrixF input = first_layer_input(type, a, f.data.features);
    auto run = [&](bool from_input) {
      Tape<float> t;
      const ParamVars v = leaves_of(t, p);
      const Var logits = from_input ? model_forward_from_input(t, type, v, sparse, input)
                                    : model_forward(t, type, v, sparse, t.constant(f.data.features));
      const Var loss = masked_cross_entropy(t, logits, f.data.training_labels, f.data.train_mask);
      t.backward(loss);
      return std::vector<MatrixF>{t.value(logits), t.grad(v.weight1), t.grad(v.bias1), t.grad(v.weight2),
                                  t.grad(v.bias2)};
    };
    const auto whole = run(false), part = run(true);
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_TRUE(same_bits(whole[i], part[i])) << i;
  }
}

TEST(MlCandidateTraining, SameWeightsForOneAndSixteenWorkers) {
  // Three row blocks, so sixteen workers do split the work.
  const Fixture f(9000, 4, 21);
  const std::atomic<bool> go{false};
  for (CandidateKind kind : kKinds) {
    SCOPED_TRACE(candidate_kind_name(kind));
    auto run = [&](int workers) {
      TrainedCandidate r;
      tbb::task_arena(workers).execute([&] { r = train_candidate(f.settings(kind, 4, 16), f.data, go); });
      return r;
    };
    const TrainedCandidate one = run(1), sixteen = run(16);
    EXPECT_EQ(one.weights, sixteen.weights);
    EXPECT_EQ(std::memcmp(&one.final_loss, &sixteen.final_loss, sizeof(float)), 0);
    EXPECT_EQ(one.test_acc, sixteen.test_acc);
  }
}

}  // namespace
}  // namespace lumivale::ml
