#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ml/error.h"
#include "ml/sparse/csr_adjacency.h"
#include "ml/sparse/sparse_adjacency_product.h"
#include "tests/ml/same_bits.h"

namespace lumivale::ml {
namespace {

MatrixF matrix(std::initializer_list<std::initializer_list<float>> rows, Eigen::Index cols) {
  MatrixF m(static_cast<Eigen::Index>(rows.size()), cols);
  Eigen::Index r = 0;
  for (const auto& row : rows) {
    Eigen::Index c = 0;
    for (float v : row) m(r, c++) = v;
    ++r;
  }
  return m;
}

// A on a dense copy, in double, to compare products against the definition.
MatrixD dense(const CsrAdjacency& a) {
  MatrixD d = MatrixD::Zero(static_cast<Eigen::Index>(a.rows), static_cast<Eigen::Index>(a.rows));
  for (std::uint64_t r = 0; r < a.rows; ++r)
    for (auto k = a.row_offsets[r]; k < a.row_offsets[r + 1]; ++k)
      d(static_cast<Eigen::Index>(r), a.col_indices[k]) += a.values[k];
  return d;
}

using testing::same_bits;

// A random adjacency with rows of 0 to `max_row` entries, repeated columns possible.
CsrAdjacency random_adjacency(std::uint64_t rows, unsigned max_row, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  CsrAdjacency a;
  a.rows = rows;
  a.row_offsets.push_back(0);
  for (std::uint64_t r = 0; r < rows; ++r) {
    const unsigned count = gen() % (max_row + 1);
    for (unsigned i = 0; i < count; ++i) {
      a.col_indices.push_back(static_cast<std::uint32_t>(gen() % rows));
      a.values.push_back(value(gen));
    }
    a.row_offsets.push_back(static_cast<std::uint32_t>(a.col_indices.size()));
  }
  return a;
}

struct ProductCase {
  const char* name;
  CsrAdjacency a;
  MatrixF x;
  MatrixF y;   // A·X
  MatrixF dx;  // gradient of sum(A·X) with respect to X
};

TEST(MlSparse, ProductAndGradientOfItsSum) {
  const std::vector<ProductCase> cases = {
      {"two by two", {{0, 2, 3}, {0, 1, 1}, {0.5f, 0.5f, 1.0f}, 2},
       matrix({{1, 2}, {3, 4}}, 2), matrix({{2, 3}, {3, 4}}, 2),
       matrix({{0.5f, 0.5f}, {1.5f, 1.5f}}, 2)},
      // Row 1 is empty: a zero row; column 1 is read by nobody: no gradient.
      {"empty row", {{0, 1, 1, 2}, {2, 0}, {2.0f, -1.0f}, 3},
       matrix({{-1, 1}, {5, 6}, {3, -4}}, 2), matrix({{6, -8}, {0, 0}, {1, -1}}, 2),
       matrix({{-1, -1}, {0, 0}, {2, 2}}, 2)},
      // Two entries of one row with the same column both count.
      {"duplicate column", {{0, 2, 3}, {1, 1, 0}, {0.25f, 0.5f, 1.0f}, 2},
       matrix({{1, 1}, {4, -8}}, 2), matrix({{3, -6}, {1, 1}}, 2),
       matrix({{1, 1}, {0.75f, 0.75f}}, 2)},
      {"no entries", {{0, 0, 0}, {}, {}, 2}, matrix({{1, 2, 3}, {4, 5, 6}}, 3),
       MatrixF::Zero(2, 3), MatrixF::Zero(2, 3)},
      {"no rows", {{0}, {}, {}, 0}, MatrixF(0, 4), MatrixF(0, 4), MatrixF(0, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MatrixF y = sparse_adjacency_product(c.a, c.x);
    EXPECT_TRUE(same_bits(y, c.y)) << y;
    const MatrixF ones = MatrixF::Ones(c.y.rows(), c.y.cols());
    const MatrixF dx = sparse_product_backward(transposed(c.a), ones);
    EXPECT_TRUE(same_bits(dx, c.dx)) << dx;
  }
}

TEST(MlSparse, EmptyRowsArePositiveZero) {
  // Every product of row 0 is −0.0; a sum started from −0.0 would stay −0.0.
  const CsrAdjacency a{{0, 1, 1}, {1}, {-1.0f}, 2};
  const MatrixF y = sparse_adjacency_product(a, matrix({{1}, {0}}, 1));
  EXPECT_FALSE(std::signbit(y(0, 0)));
  EXPECT_FALSE(std::signbit(y(1, 0)));
}

TEST(MlSparse, RowsSumInStoredOrder) {
  // 1e8 + 1 − 1e8 is 0 in float when added left to right, 1 when the small term comes last.
  CsrAdjacency a{{0, 3, 3, 3}, {0, 1, 2}, {1.0f, 1.0f, 1.0f}, 3};
  const MatrixF x = matrix({{1e8f}, {1.0f}, {-1e8f}}, 1);
  EXPECT_EQ(sparse_adjacency_product(a, x)(0, 0), 0.0f);
  a.col_indices = {0, 2, 1};
  EXPECT_EQ(sparse_adjacency_product(a, x)(0, 0), 1.0f);
}

TEST(MlSparse, ProductsMatchTheDenseDefinition) {
  // Non-symmetric, with repeated columns and empty rows: the backward must use Aᵀ, not A.
  const CsrAdjacency a = random_adjacency(37, 5, 7);
  const MatrixD dy = MatrixD::Random(37, 3);
  const MatrixD forward = sparse_adjacency_product(a, dy);
  EXPECT_LT((forward - dense(a) * dy).cwiseAbs().maxCoeff(), 1e-12);
  const MatrixD backward = sparse_product_backward(transposed(a), dy);
  EXPECT_LT((backward - dense(a).transpose() * dy).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(MlSparse, FeatureRowsMustMatchTheGraph) {
  const CsrAdjacency five{{0, 0, 0, 0, 0, 0}, {}, {}, 5};
  struct Case {
    Eigen::Index rows;
    const char* message;
  };
  for (const Case& c : {Case{4, "graph has 5 nodes but feature matrix has 4 rows"},
                        Case{6, "graph has 5 nodes but feature matrix has 6 rows"},
                        Case{0, "graph has 5 nodes but feature matrix has 0 rows"}}) {
    try {
      sparse_adjacency_product(five, MatrixF(MatrixF::Zero(c.rows, 2)));
      ADD_FAILURE() << "no error for " << c.rows << " rows";
    } catch (const MlError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(MlSparse, BrokenAdjacenciesAreRefusedBeforeAnyProduct) {
  struct Case {
    const char* name;
    CsrAdjacency a;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"short offsets", {{0, 1}, {0}, {1.0f}, 2},
       "invalid adjacency: 2 rows need 3 row offsets, found 2"},
      {"decreasing offsets", {{0, 2, 1}, {0, 1}, {1.0f, 1.0f}, 2},
       "invalid adjacency: row offsets decrease at row 1 (2 then 1)"},
      {"column at the row count", {{0, 1, 2}, {0, 2}, {1.0f, 1.0f}, 2},
       "invalid adjacency: entry 1 has column 2, not below the row count 2"},
      {"last offset short of the entries", {{0, 1, 1}, {0, 1}, {1.0f, 1.0f}, 2},
       "invalid adjacency: the last row offset is 1 but there are 2 stored entries"},
      {"last offset past the entries", {{0, 1, 3}, {0, 1}, {1.0f, 1.0f}, 2},
       "invalid adjacency: the last row offset is 3 but there are 2 stored entries"},
      {"first offset not zero", {{1, 1, 2}, {0, 1}, {1.0f, 1.0f}, 2},
       "invalid adjacency: the first row offset is 1, not 0"},
      {"values missing", {{0, 1, 2}, {0, 1}, {1.0f}, 2},
       "invalid adjacency: 2 column indices but 1 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      sparse_adjacency_product(c.a, MatrixF(MatrixF::Ones(2, 2)));
      ADD_FAILURE() << "accepted";
    } catch (const MlError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
    }
  }
}

TEST(MlSparse, SameBitsForOneAndSixteenWorkers) {
  // Several blocks of rows, long rows so that any reordering of a sum would show.
  const CsrAdjacency a = random_adjacency(20000, 24, 11);
  const CsrAdjacency at = transposed(a);
  const MatrixF x = MatrixF::Random(20000, 5);
  MatrixF y1, y16, d1, d16;
  tbb::task_arena(1).execute([&] {
    y1 = sparse_adjacency_product(a, x);
    d1 = sparse_product_backward(at, x);
  });
  tbb::task_arena(16).execute([&] {
    y16 = sparse_adjacency_product(a, x);
    d16 = sparse_product_backward(at, x);
  });
  EXPECT_TRUE(same_bits(y1, y16));
  EXPECT_TRUE(same_bits(d1, d16));
}

}  // namespace
}  // namespace lumivale::ml
