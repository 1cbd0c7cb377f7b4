#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/synthetic_classes.h"
#include "ml/error.h"
#include "ml/graph_features/preparation.h"
#include "ml/sparse/sparse_adjacency_product.h"

namespace lumivale::ml {
namespace {

std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> out(v.size());
  std::memcpy(out.data(), v.data(), sizeof(float) * v.size());
  return out;
}

TEST(MlGraphPrep, RowNormalizeScalesRowsWithANonZeroSum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> row;  // one row holding every entry, columns 0, 1, …
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"halves", {1.0f, 1.0f}, {0.5f, 0.5f}},
      // The reciprocal is taken once and multiplied: 1/3 · 1, not 1 / 3.
      {"thirds", {1.0f, 1.0f, 1.0f}, {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}},
      {"sum to zero stays", {1.0f, -1.0f}, {1.0f, -1.0f}},
      {"negative zeros stay", {-0.0f, -0.0f}, {-0.0f, -0.0f}},
      {"negative sum", {-1.0f, -3.0f}, {0.25f, 0.75f}},
      {"not a number spreads", {nan, 1.0f}, {nan, nan}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CsrAdjacency a;
    a.rows = c.row.size();
    a.row_offsets.assign(a.rows + 1, static_cast<std::uint32_t>(c.row.size()));
    a.row_offsets[0] = 0;
    for (std::uint32_t k = 0; k < c.row.size(); ++k) a.col_indices.push_back(k);
    a.values = c.row;
    const CsrAdjacency r = row_normalize(a);
    EXPECT_EQ(bits(r.values), bits(c.expected));
    EXPECT_EQ(r.col_indices, a.col_indices);
  }
}

TEST(MlGraphPrep, RowNormalizedMeansOfOnesAreOnes) {
  // Every row with a non-zero sum averages all-ones features to one; an empty row stays zero.
  auto data = core::synthetic_classes(60, 3, 4);
  CsrAdjacency a = normalized_adjacency(60, data.relationships);
  // Node 59's row emptied by hand (the builder always adds a self loop).
  const auto cut = a.row_offsets[59];
  a.col_indices.resize(cut);
  a.values.resize(cut);
  a.row_offsets[60] = cut;
  const MatrixF y = sparse_adjacency_product(row_normalize(a), MatrixF(MatrixF::Ones(60, 3)));
  for (Eigen::Index r = 0; r < 59; ++r)
    for (Eigen::Index c = 0; c < 3; ++c) EXPECT_NEAR(y(r, c), 1.0f, 1e-6f) << r;
  EXPECT_EQ(y.row(59), MatrixF::Zero(1, 3));
}

TEST(MlGraphPrep, NormalizedAdjacencyOfASmallGraph) {
  // 0–1 twice (parallel), 1–2, a self loop on 2, node 3 alone.
  const CsrAdjacency a = normalized_adjacency(4, {{0, 1}, {1, 0}, {2, 1}, {2, 2}});
  EXPECT_EQ(a.row_offsets, (std::vector<std::uint32_t>{0, 3, 7, 9, 10}));
  EXPECT_EQ(a.col_indices, (std::vector<std::uint32_t>{0, 1, 1, 0, 0, 1, 2, 1, 2, 3}));
  // Degrees (value sums before scaling): 3, 4, 2, 1.
  const float d[] = {3, 4, 2, 1};
  std::vector<float> expected;
  for (std::uint32_t r = 0; r < 4; ++r)
    for (auto k = a.row_offsets[r]; k < a.row_offsets[r + 1]; ++k)
      expected.push_back(1.0f * (1.0f / std::sqrt(d[r])) * (1.0f / std::sqrt(d[a.col_indices[k]])));
  EXPECT_EQ(bits(a.values), bits(expected));
  try {
    normalized_adjacency(2, {{0, 2}});
    ADD_FAILURE() << "accepted";
  } catch (const MlError& e) {
    EXPECT_EQ(std::string(e.what()), "relationship (0, 2) outside 2 nodes");
  }
}

// Seeded graphs spread over many row blocks: parallel relationships, self loops (some doubled),
// isolated nodes past the last end node, and one node at the end of every tenth relationship.
std::vector<std::pair<std::uint32_t, std::uint32_t>> seeded_relationships(std::uint64_t seed, std::uint32_t nodes,
                                                                          std::size_t count) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state % (nodes - nodes / 8));  // the last eighth stays isolated
  };
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t a = next(), b = next();
    switch (k % 10) {
      case 0: out.emplace_back(7, a); break;              // the high-degree node
      case 1: out.emplace_back(a, a); break;              // a self loop
      case 2: out.emplace_back(a, b); out.emplace_back(b, a); break;  // parallel, both ways
      default: out.emplace_back(a, b);
    }
  }
  out.emplace_back(3, 3);
  out.emplace_back(3, 3);
  return out;
}

std::vector<std::uint8_t> bytes_of(const CsrAdjacency& a) {
  std::vector<std::uint8_t> out;
  auto add = [&](const void* p, std::size_t n) {
    out.insert(out.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
  };
  add(&a.rows, sizeof a.rows);
  add(a.row_offsets.data(), a.row_offsets.size() * sizeof(std::uint32_t));
  add(a.col_indices.data(), a.col_indices.size() * sizeof(std::uint32_t));
  add(a.values.data(), a.values.size() * sizeof(float));
  return out;
}

TEST(MlGraphPrep, NormalizedAdjacencyIsTheSameForAnyWorkerCount) {
  struct Case {
    std::uint64_t seed;
    std::uint32_t nodes;
    std::size_t relationships;
  };
  for (const Case c : {Case{1, 30000, 90000}, Case{2, 5000, 200000}, Case{3, 100, 50}}) {
    SCOPED_TRACE(c.seed);
    const auto rels = seeded_relationships(c.seed, c.nodes, c.relationships);
    CsrAdjacency one, many;
    tbb::task_arena(1).execute([&] { one = normalized_adjacency(c.nodes, rels); });
    tbb::task_arena(16).execute([&] { many = normalized_adjacency(c.nodes, rels); });
    EXPECT_EQ(bytes_of(one), bytes_of(many));

    // The rows as the plain definition builds them: each relationship in both end rows (a self
    // loop once), a weight 1.0 self loop added where missing, sorted; the degree summed in float.
    std::vector<std::vector<std::uint32_t>> rows(c.nodes);
    for (const auto& [from, to] : rels) {
      rows[from].push_back(to);
      if (from != to) rows[to].push_back(from);
    }
    std::vector<std::uint32_t> offsets{0}, cols;
    std::vector<float> inv(c.nodes);
    for (std::uint32_t i = 0; i < c.nodes; ++i) {
      auto& row = rows[i];
      if (std::find(row.begin(), row.end(), i) == row.end()) row.push_back(i);
      std::sort(row.begin(), row.end());
      cols.insert(cols.end(), row.begin(), row.end());
      offsets.push_back(static_cast<std::uint32_t>(cols.size()));
      float d = 0.0f;
      for (std::size_t k = 0; k < row.size(); ++k) d += 1.0f;
      inv[i] = 1.0f / std::sqrt(d);
    }
    std::vector<float> values;
    for (std::uint32_t i = 0; i < c.nodes; ++i)
      for (auto k = offsets[i]; k < offsets[i + 1]; ++k) values.push_back(inv[i] * inv[cols[k]]);
    EXPECT_EQ(many.row_offsets, offsets);
    EXPECT_EQ(many.col_indices, cols);
    EXPECT_EQ(bits(many.values), bits(values));
    EXPECT_EQ(many.degree(c.nodes - 1), 1u);  // isolated: its self loop only
  }

  // Of several relationships outside the graph, in different blocks, the first is reported.
  auto rels = seeded_relationships(4, 30000, 60000);
  rels[50000] = {30000, 1};
  rels[20000] = {2, 30001};
  tbb::task_arena(16).execute([&] {
    try {
      normalized_adjacency(30000, rels);
      ADD_FAILURE() << "accepted";
    } catch (const MlError& e) {
      EXPECT_EQ(std::string(e.what()), "relationship (2, 30001) outside 30000 nodes");
    }
  });
}

TEST(MlGraphPrep, SchemaFingerprint) {
  // FNV-1a 64 over 32 bytes, computed here byte by byte from the definition.
  auto reference = [](std::vector<std::uint64_t> counts) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (auto v : counts)
      for (int b = 0; b < 8; ++b) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 0x100000001b3ULL;
    return h;
  };
  EXPECT_EQ(schema_fingerprint(300, 900, 3, 2), reference({300, 900, 3, 2}));
  EXPECT_EQ(schema_fingerprint(0, 0, 0, 0), reference({0, 0, 0, 0}));
  // Every count matters, and in its own position.
  EXPECT_NE(schema_fingerprint(300, 900, 3, 2), schema_fingerprint(900, 300, 3, 2));
  EXPECT_NE(schema_fingerprint(300, 900, 3, 2), schema_fingerprint(300, 900, 2, 3));
  EXPECT_TRUE(fingerprint_matches(schema_fingerprint(5, 6, 7, 8), 5, 6, 7, 8));
  EXPECT_FALSE(fingerprint_matches(schema_fingerprint(5, 6, 7, 8), 5, 6, 7, 9));
}

TEST(MlGraphPrep, HiddenWidthFromTheArchitectureText) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> hidden;
  };
  const Case cases[] = {
      {"gcn-2layer-h64-lr0", 64},
      {"graphsage-2layer", std::nullopt},
      {"gcn-hx-h16", std::nullopt},  // the first piece with 'h' decides
      {"hidden-h8", std::nullopt},
      {"h+12", 12},
      {"h+", std::nullopt},
      {"h", std::nullopt},
      {"h-5", std::nullopt},
      {"--h7--", 7},
      {"a-h18446744073709551615", 18446744073709551615ULL},
      {"a-h18446744073709551616", std::nullopt},
      {"a-h 5", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.value_or("(absent)")));
    EXPECT_EQ(hidden_from_architecture(c.text), c.hidden);
  }
}

TEST(MlGraphPrep, SyntheticClassesAreDeterministicAndMostlyInsideTheirClass) {
  const auto a = core::synthetic_classes(1000, 4);
  const auto b = core::synthetic_classes(1000, 4, 42);
  EXPECT_EQ(a.relationships, b.relationships);
  EXPECT_EQ(bits(a.features), bits(b.features));
  EXPECT_NE(a.relationships, core::synthetic_classes(1000, 4, 43).relationships);
  ASSERT_EQ(a.relationships.size(), 8000u);
  std::size_t inside = 0;
  for (const auto& [from, to] : a.relationships) inside += a.labels[from] == a.labels[to];
  EXPECT_GT(inside, 7000u);  // 90% plus the random tenth's share
  EXPECT_LT(inside, 7600u);
  for (std::size_t i = 0; i < a.labels.size(); ++i) ASSERT_EQ(a.labels[i], static_cast<int>(i % 4));
  // Class means differ: the feature sums of class 0 and class 1 are apart.
  double sum[2] = {0, 0};
  for (std::size_t i = 0; i < 1000; ++i)
    if (i % 4 < 2)
      for (int f = 0; f < 8; ++f) sum[i % 4] += a.features[i * 8 + f];
  EXPECT_GT(std::abs(sum[0] - sum[1]) / 250, 1.0);
  const TrainingGraph g = from_synthetic(a);
  EXPECT_EQ(g.num_classes, 4u);
  EXPECT_NO_THROW(check_adjacency(g.adjacency));
}

}  // namespace
}  // namespace lumivale::ml
