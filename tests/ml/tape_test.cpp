#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ml/error.h"
#include "ml/sparse/sparse_dense_product.h"
#include "ml/tensor/gradient_check.h"
#include "ml/tensor/ops.h"
#include "tests/ml/same_bits.h"

namespace lumivale::ml {
namespace {

MatrixD random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed, double floor = 0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  MatrixD m(rows, cols);
  for (Eigen::Index i = 0; i < m.size(); ++i) {
    double v = u(gen);
    // Away from ReLU's kink, where a finite difference straddles two slopes.
    if (std::abs(v) < floor) v = v < 0 ? v - floor : v + floor;
    m.data()[i] = v;
  }
  return m;
}

// Rows with different label and mask patterns, so that a gradient sent to the wrong row shows.
const std::vector<std::int32_t> kLabels = {0, 2, 1, -1, 2, 0};
const std::vector<std::uint8_t> kMask = {1, 1, 0, 1, 1, 1};

// A non-symmetric adjacency of 6 nodes with an empty row (3) and a repeated column in row 0.
const CsrAdjacency kGraph{{0, 3, 4, 6, 6, 8, 9}, {1, 1, 4, 0, 2, 5, 3, 4, 0},
                          {0.5f, 0.25f, -1.0f, 2.0f, 1.0f, 0.75f, -0.5f, 1.5f, 1.0f}, 6};

// Turns any n × d value (n = 6) into the loss of three classes: Y·R, then the labels' mean
// negative log-probability over the mask.
Var probe(Tape<double>& t, Var y) {
  const Var r = t.constant(random_matrix(t.value(y).cols(), 3, 99));
  return nll_loss(t, matmul(t, y, r), kLabels, kMask);
}

struct OpCase {
  const char* name;
  std::vector<MatrixD> leaves;
  std::function<Var(Tape<double>&, const std::vector<Var>&)> build;
};

TEST(MlTape, EveryOperationMatchesFiniteDifferences) {
  static const SparseOperand graph(kGraph);
  const std::vector<OpCase> cases = {
      {"matmul", {random_matrix(6, 4, 1), random_matrix(4, 5, 2)},
       [](Tape<double>& t, const std::vector<Var>& v) { return probe(t, matmul(t, v[0], v[1])); }},
      {"add_row_bias", {random_matrix(6, 4, 3), random_matrix(1, 4, 4)},
       [](Tape<double>& t, const std::vector<Var>& v) { return probe(t, add_row_bias(t, v[0], v[1])); }},
      {"relu", {random_matrix(6, 4, 5, 0.05)},
       [](Tape<double>& t, const std::vector<Var>& v) { return probe(t, relu(t, v[0])); }},
      {"concat_cols", {random_matrix(6, 2, 6), random_matrix(6, 3, 7)},
       [](Tape<double>& t, const std::vector<Var>& v) { return probe(t, concat_cols(t, v[0], v[1])); }},
      {"sparse_dense_product", {random_matrix(6, 4, 8)},
       [](Tape<double>& t, const std::vector<Var>& v) {
         return probe(t, sparse_dense_product(t, graph, v[0]));
       }},
      // One value used twice: both paths must add into its gradient.
      {"own and neighbour columns", {random_matrix(6, 3, 9)},
       [](Tape<double>& t, const std::vector<Var>& v) {
         return probe(t, concat_cols(t, v[0], sparse_dense_product(t, graph, v[0])));
       }},
      {"log_softmax_rows", {random_matrix(6, 3, 10)},
       [](Tape<double>& t, const std::vector<Var>& v) {
         return scale(t, masked_mean(t, gather_labels(t, log_softmax_rows(t, v[0]), kLabels), kMask), -1.0);
       }},
      {"masked_mean", {random_matrix(6, 1, 11)},
       [](Tape<double>& t, const std::vector<Var>& v) {
         return masked_mean(t, relu(t, add_row_bias(t, v[0], t.constant(MatrixD::Constant(1, 1, 2.0)))), kMask);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GradientCheck check = gradient_check(c.leaves, c.build);
    ASSERT_EQ(check.relative_errors.size(), c.leaves.size());
    for (std::size_t i = 0; i < c.leaves.size(); ++i)
      EXPECT_LT(check.relative_errors[i], 1e-6) << "leaf " << i;
  }
}

TEST(MlTape, GradientsOfTheLossByHand) {
  // Two nodes, two classes, logits equal: softmax 1/2 each, loss ln 2 over the one masked node.
  Tape<double> t;
  const Var z = t.leaf(MatrixD::Zero(2, 2));
  const Var loss = nll_loss(t, z, {1, 0}, {1, 0});
  EXPECT_NEAR(t.value(loss)(0, 0), std::log(2.0), 1e-15);
  t.backward(loss);
  MatrixD expected(2, 2);
  expected << 0.5, -0.5, 0, 0;
  EXPECT_EQ(t.grad(z), expected);
}

TEST(MlTape, LargeLogitsStayFinite) {
  // exp(1000) overflows; the row maximum taken out first keeps the log-probabilities exact.
  Tape<float> t;
  MatrixF z(1, 3);
  z << 1000.0f, 999.0f, -1000.0f;
  const Var logp = log_softmax_rows(t, t.leaf(z));
  const MatrixF& v = t.value(logp);
  EXPECT_TRUE(v.allFinite()) << v;
  EXPECT_NEAR(v(0, 0), -std::log1p(std::exp(-1.0f)), 1e-6);
}

TEST(MlTape, BadShapesAndLabelsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Tape<float>&)> run;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"matmul shapes",
       [](Tape<float>& t) { matmul(t, t.leaf(MatrixF::Ones(2, 3)), t.leaf(MatrixF::Ones(2, 3))); },
       "matmul of 2 x 3 by 2 x 3"},
      {"label past the classes",
       [](Tape<float>& t) { gather_labels(t, t.leaf(MatrixF::Zero(2, 3)), {0, 3}); },
       "node 1 has label 3, classes are 0 to 2"},
      {"labels short", [](Tape<float>& t) { gather_labels(t, t.leaf(MatrixF::Zero(2, 3)), {0}); },
       "1 labels for 2 nodes"},
      {"mask short", [](Tape<float>& t) { masked_mean(t, t.leaf(MatrixF::Zero(3, 1)), {1, 1}); },
       "a mask of 2 bytes for 3 nodes"},
      {"backward of a matrix",
       [](Tape<float>& t) { t.backward(t.leaf(MatrixF::Zero(2, 2))); },
       "backward needs a 1 x 1 value, not 2 x 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tape<float> t;
    try {
      c.run(t);
      ADD_FAILURE() << "accepted";
    } catch (const MlError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(MlTape, EmptyMaskGivesZeroLossAndNoGradient) {
  Tape<double> t;
  const Var z = t.leaf(random_matrix(3, 2, 12));
  const Var loss = nll_loss(t, z, {0, 1, 0}, {0, 0, 0});
  EXPECT_EQ(t.value(loss)(0, 0), 0.0);
  t.backward(loss);
  EXPECT_EQ(t.grad(z), MatrixD::Zero(3, 2));
}

using testing::same_bits;

TEST(MlTape, SameGradientBitsForOneAndSixteenWorkers) {
  // Weight and bias gradients sum over 10,000 nodes in blocks; the block order must not change.
  const Eigen::Index n = 10000;
  std::vector<std::int32_t> labels(n);
  std::vector<std::uint8_t> mask(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    labels[i] = static_cast<std::int32_t>(i % 3);
    mask[i] = i % 7 != 0;
  }
  const MatrixF x = random_matrix(n, 8, 13).cast<float>();
  const MatrixF w = random_matrix(8, 3, 14).cast<float>();
  const MatrixF b = random_matrix(1, 3, 15).cast<float>();
  auto run = [&](int workers) {
    std::vector<MatrixF> out;
    tbb::task_arena(workers).execute([&] {
      Tape<float> t;
      const Var wv = t.leaf(w), bv = t.leaf(b);
      const Var loss = nll_loss(t, add_row_bias(t, matmul(t, t.constant(x), wv), bv), labels, mask);
      t.backward(loss);
      out = {t.value(loss), t.grad(wv), t.grad(bv)};
    });
    return out;
  };
  const auto one = run(1);
  const auto sixteen = run(16);
  for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same_bits(one[i], sixteen[i])) << i;
}

}  // namespace
}  // namespace lumivale::ml
