#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/graph/synthetic_classes.h"
#include "ml/graph_features/preparation.h"
#include "ml/models/two_layer.h"
#include "ml/tensor/gradient_check.h"
#include "tests/ml/same_bits.h"

namespace lumivale::ml {
namespace {

using testing::same_bits;

MatrixF features_of(const core::SyntheticClasses& data) {
  MatrixF x(static_cast<Eigen::Index>(data.nodes), core::SyntheticClasses::kFeatureWidth);
  std::memcpy(x.data(), data.features.data(), sizeof(float) * data.features.size());
  return x;
}

// The graph operand of each model type: GCN the normalised adjacency, GraphSAGE its rows scaled.
CsrAdjacency operand_of(ModelType type, const CsrAdjacency& a) {
  return type == ModelType::Gcn ? a : row_normalize(a);
}

const ModelType kTypes[] = {ModelType::Gcn, ModelType::GraphSage};

TEST(MlModels, EndToEndGradientsMatchFiniteDifferences) {
  const auto data = core::synthetic_classes(30, 3, 5);
  const TrainingGraph g = from_synthetic(data);
  std::vector<std::uint8_t> mask(30);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = i % 5 != 0;
  for (ModelType type : kTypes) {
    SCOPED_TRACE(model_kind_name(type));
    const CsrAdjacency a = operand_of(type, g.adjacency);
    const SparseOperand sparse(a);
    const auto p = initial_params(type, 8, 6, 3, 17).cast<double>();
    const MatrixD x = features_of(data).cast<double>();
    const auto check = gradient_check({p.weight1, p.bias1, p.weight2, p.bias2, x},
                                      [&](Tape<double>& t, const std::vector<Var>& v) {
                                        const Var logits = model_forward(t, type, {v[0], v[1], v[2], v[3]}, sparse, v[4]);
                                        return nll_loss(t, logits, g.labels, mask);
                                      });
    ASSERT_EQ(check.relative_errors.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_LT(check.relative_errors[i], 1e-6) << "leaf " << i;
    EXPECT_GT(check.loss, 0.0);
  }
}

TEST(MlModels, TrackedAndPlainForwardsGiveTheSameBits) {
  const auto data = core::synthetic_classes(200, 4, 9);
  const TrainingGraph g = from_synthetic(data);
  const MatrixF x = features_of(data);
  for (ModelType type : kTypes) {
    SCOPED_TRACE(model_kind_name(type));
    const CsrAdjacency a = operand_of(type, g.adjacency);
    const auto p = initial_params(type, 8, 16, 4, 3);
    Tape<float> t;
    const Var logits = model_forward(t, type, leaves_of(t, p), SparseOperand(a), t.constant(x));
    EXPECT_TRUE(same_bits(t.value(logits), model_forward(type, p, a, x)));
  }
}

TEST(MlModels, ParameterShapesAndInitialisation) {
  struct Case {
    ModelType type;
    Eigen::Index w1_rows, w2_rows;  // fan-in of each layer
  };
  // in 5, hidden 7, classes 3.
  for (const Case& c : {Case{ModelType::Gcn, 5, 7}, Case{ModelType::GraphSage, 10, 14}}) {
    SCOPED_TRACE(model_kind_name(c.type));
    const auto p = initial_params(c.type, 5, 7, 3, 42);
    EXPECT_EQ(p.weight1.rows(), c.w1_rows);
    EXPECT_EQ(p.weight1.cols(), 7);
    EXPECT_EQ(p.bias1.rows(), 1);
    EXPECT_EQ(p.bias1.cols(), 7);
    EXPECT_EQ(p.weight2.rows(), c.w2_rows);
    EXPECT_EQ(p.weight2.cols(), 3);
    EXPECT_EQ(p.bias2.cols(), 3);
    // Weights and biases alike within ±1/√fan_in, and spread over it (not all near zero).
    const float b1 = 1.0f / std::sqrt(static_cast<float>(c.w1_rows));
    const float b2 = 1.0f / std::sqrt(static_cast<float>(c.w2_rows));
    EXPECT_LE(p.weight1.cwiseAbs().maxCoeff(), b1);
    EXPECT_LE(p.bias1.cwiseAbs().maxCoeff(), b1);
    EXPECT_LE(p.weight2.cwiseAbs().maxCoeff(), b2);
    EXPECT_LE(p.bias2.cwiseAbs().maxCoeff(), b2);
    EXPECT_GT(p.weight1.cwiseAbs().maxCoeff(), b1 / 2);
    // The same seed draws the same parameters, another seed others.
    EXPECT_TRUE(same_bits(p.weight2, initial_params(c.type, 5, 7, 3, 42).weight2));
    EXPECT_FALSE(same_bits(p.weight1, initial_params(c.type, 5, 7, 3, 43).weight1));
  }
}

TEST(MlModels, NodesWithoutNeighbours) {
  // Node 2 has an empty row: under GCN both products give it zero rows, so its logits are the
  // second bias; GraphSAGE sees its own features beside a zero neighbour mean.
  const CsrAdjacency a{{0, 2, 4, 4}, {0, 1, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, 3};
  MatrixF x(3, 2);
  x << 1, 2, 3, 4, 5, 6;
  const auto gcn = initial_params(ModelType::Gcn, 2, 4, 2, 1);
  const MatrixF logits = gcn_forward(gcn, a, x);
  EXPECT_TRUE(same_bits(MatrixF(logits.row(2)), gcn.bias2));
  EXPECT_FALSE(same_bits(MatrixF(logits.row(0)), gcn.bias2));

  const auto sage = initial_params(ModelType::GraphSage, 2, 4, 2, 1);
  MatrixF own(1, 4);
  own << 5, 6, 0, 0;
  const MatrixF h = relu_values(linear_values(own, sage.weight1, sage.bias1));
  MatrixF c1(1, 8);
  c1 << h, MatrixF::Zero(1, 4);
  EXPECT_TRUE(same_bits(MatrixF(graphsage_forward(sage, a, x).row(2)), linear_values(c1, sage.weight2, sage.bias2)));
}

TEST(MlModels, SameBitsForOneAndSixteenWorkers) {
  const auto data = core::synthetic_classes(9000, 4, 21);
  const TrainingGraph g = from_synthetic(data);
  const MatrixF x = features_of(data);
  for (ModelType type : kTypes) {
    SCOPED_TRACE(model_kind_name(type));
    const CsrAdjacency a = operand_of(type, g.adjacency);
    const SparseOperand sparse(a);
    const auto p = initial_params(type, 8, 16, 4, 2);
    auto run = [&](int workers) {
      std::vector<MatrixF> out;
      tbb::task_arena(workers).execute([&] {
        Tape<float> t;
        const ParamVars v = leaves_of(t, p);
        const Var loss = nll_loss(t, model_forward(t, type, v, sparse, t.constant(x)), g.labels, g.train_mask);
        t.backward(loss);
        out = {t.value(loss), t.grad(v.weight1), t.grad(v.bias1), t.grad(v.weight2), t.grad(v.bias2)};
      });
      return out;
    };
    const auto one = run(1), sixteen = run(16);
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same_bits(one[i], sixteen[i])) << i;
  }
}

}  // namespace
}  // namespace lumivale::ml
