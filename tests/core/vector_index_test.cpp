// Vector index: kernels, quantization, similarity names and scores, the HNSW graph's recall
// against brute force (also after updates and deletions), slot reuse and compaction.
#include "core/graph/vector/vector_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "core/graph/property_value.h"
#include "core/graph/vector/kernels.h"
#include "core/graph/vector/quantization.h"
#include "core/graph/vector/vector_value.h"

namespace lumivale::core {
namespace {

using Vec = std::vector<float>;

Vec random_vector(std::mt19937_64& rng, std::size_t dim) {
  std::normal_distribution<float> normal(0, 1);
  Vec v(dim);
  for (auto& x : v) x = normal(rng);
  return v;
}

double exact_distance(VectorSimilarity sim, const Vec& a, const Vec& b) {
  double dot = 0, na = 0, nb = 0, l2 = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
    l2 += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  if (sim == VectorSimilarity::Euclidean) return std::sqrt(l2);
  return na * nb == 0 ? 1.0 : 1.0 - dot / std::sqrt(na * nb);
}

// Points scattered around a few random centres, as embeddings tend to be.
std::vector<Vec> clustered_vectors(std::mt19937_64& rng, std::size_t count, std::size_t dim) {
  std::vector<Vec> centres;
  for (int c = 0; c < 50; ++c) centres.push_back(random_vector(rng, dim));
  std::normal_distribution<float> noise(0, 0.35f);
  std::vector<Vec> out;
  for (std::size_t i = 0; i < count; ++i) {
    Vec v = centres[rng() % centres.size()];
    for (auto& x : v) x += noise(rng);
    out.push_back(std::move(v));
  }
  return out;
}

// How a recall check asks: the index's search, or only one of the graph's two routes.
enum class Route { Search, Walk, Pass };

// Node ids of the k = 10 answer at the default search width, best first.
std::vector<std::uint64_t> answer(const VectorIndex& index, Route route, const Vec& query) {
  std::vector<std::uint64_t> nodes;
  if (route == Route::Search) {
    auto found = index.search(query, 10, std::nullopt);
    for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].second, found[i].second);
    for (const auto& [node, score] : found) nodes.push_back(node);
    return nodes;
  }
  const auto& g = index.graph();
  auto found =
      route == Route::Walk ? g.walk(query, 10, std::nullopt) : g.scan(query, 10, std::nullopt);
  for (const auto& [distance, slot] : found) nodes.push_back(index.slot_nodes()[slot]);
  return nodes;
}

// Mean top-10 recall of the index against brute force over the live vectors; queries are
// drawn by `make_query` (random vectors when none is given).
double recall_at_10(const VectorIndex& index, const std::map<std::uint64_t, Vec>& live,
                    std::mt19937_64& rng, std::set<std::uint64_t>* returned = nullptr,
                    Route route = Route::Search, const std::vector<Vec>* queries = nullptr) {
  const std::size_t count = queries ? queries->size() : 60;
  double hits = 0;
  for (std::size_t q = 0; q < count; ++q) {
    Vec query = queries ? (*queries)[q] : random_vector(rng, index.dimension());
    std::vector<std::pair<double, std::uint64_t>> truth;
    for (const auto& [node, v] : live) {
      truth.emplace_back(exact_distance(index.similarity(), query, v), node);
    }
    std::partial_sort(truth.begin(), truth.begin() + 10, truth.end());
    std::set<std::uint64_t> expected;
    for (int i = 0; i < 10; ++i) expected.insert(truth[i].second);
    auto found = answer(index, route, query);
    EXPECT_EQ(found.size(), 10u);
    for (auto node : found) {
      hits += expected.count(node);
      if (returned) returned->insert(node);
    }
  }
  return hits / (static_cast<double>(count) * 10.0);
}

TEST(vector_index, SimilarityNames) {
  const std::vector<std::pair<std::string, std::optional<VectorSimilarity>>> cases = {
      {"cosine", VectorSimilarity::Cosine},
      {"Cosine", VectorSimilarity::Cosine},
      {"DOT", VectorSimilarity::Cosine},
      {"dotProduct", VectorSimilarity::Cosine},
      {"L2", VectorSimilarity::Euclidean},
      {"Euclidean", VectorSimilarity::Euclidean},
      {"manhattan", std::nullopt},
      {"", std::nullopt},
      {" cosine", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parse_vector_similarity(name), expected);
  EXPECT_EQ(similarity_name(VectorSimilarity::Cosine), "cosine");
  EXPECT_EQ(similarity_name(VectorSimilarity::Euclidean), "euclidean");
}

TEST(vector_index, VectorsFromValues) {
  using L = PropertyValue::List;
  const std::vector<std::pair<PropertyValue, std::optional<std::vector<float>>>> cases = {
      {L{1, 2.5, -3}, std::vector<float>{1, 2.5f, -3}},
      {L{}, std::vector<float>{}},
      {L{1, "2"}, std::nullopt},
      {L{1, L{2}}, std::nullopt},
      {PropertyValue(PropertyValue::Vector{1, 2}), std::nullopt},
      {PropertyValue(3), std::nullopt},
      {PropertyValue(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(vector_from_value(value), expected);
}

TEST(vector_index, KernelsAgree) {
  if (!vector_kernels_accelerated()) GTEST_SKIP() << "no AVX2+FMA on this processor";
  std::mt19937_64 rng(3);
  for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 33, 64, 100, 128, 1536}) {
    Vec a = random_vector(rng, n), b = random_vector(rng, n);
    auto close = [](float x, float y) {
      return std::fabs(x - y) <= 1e-5f * std::max({std::fabs(x), std::fabs(y), 1.0f});
    };
    EXPECT_TRUE(close(dot_product_portable(a, b), dot_product_avx2(a, b))) << n;
    EXPECT_TRUE(close(squared_l2_portable(a, b), squared_l2_avx2(a, b))) << n;
    std::vector<std::int8_t> ca(n), cb(n);
    for (std::size_t i = 0; i < n; ++i) {
      ca[i] = static_cast<std::int8_t>(static_cast<int>(rng() % 255) - 127);
      cb[i] = static_cast<std::int8_t>(static_cast<int>(rng() % 255) - 127);
    }
    EXPECT_EQ(int8_dot_portable(ca, cb), int8_dot_avx2(ca, cb)) << n;
  }
  // Mismatched lengths use the shorter one.
  Vec a = {1, 2, 3}, b = {4, 5};
  EXPECT_EQ(dot_product(a, b), 14.0f);
  EXPECT_EQ(squared_l2(a, b), 18.0f);
}

// The block kernels of the pass give the exact integer products of every form this processor
// runs, for any remainder of the 32-byte chunks and of the slot groups, with the extreme codes.
TEST(vector_index, CodeDotKernelsAgree) {
  std::vector<std::pair<const char*, CodeDotsKernel>> forms = {{"portable", code_dots_portable}};
  if (vector_kernels_accelerated()) forms.emplace_back("avx2", code_dots_avx2);
  if (vector_dot_instructions()) forms.emplace_back("vnni", code_dots_vnni);
  std::mt19937_64 rng(4);
  for (std::size_t n : {1, 5, 31, 32, 33, 64, 100, 128}) {
    for (std::size_t count : {1, 3, 4, 7, 8, 9, 64}) {
      auto code = [&] { return static_cast<std::int8_t>(static_cast<int>(rng() % 255) - 127); };
      std::vector<std::int8_t> query(n), codes(n * count);
      for (auto& c : query) c = code();
      for (auto& c : codes) c = code();
      // Extremes where the 16-bit steps would saturate first.
      std::fill(query.begin(), query.begin() + n / 2, std::int8_t{-127});
      std::fill(codes.begin(), codes.begin() + n, std::int8_t{127});
      std::vector<std::int32_t> sums(count), expected(count);
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t d = 0; d < n; ++d) {
          sums[i] += codes[i * n + d];
          expected[i] += std::int32_t{query[d]} * codes[i * n + d];
        }
      }
      const CodeQuery prepared(query);
      for (const auto& [name, kernel] : forms) {
        std::vector<std::int32_t> out(count, -1);
        kernel(prepared, codes.data(), sums.data(), count, out.data());
        EXPECT_EQ(out, expected) << name << " n " << n << " count " << count;
      }
    }
  }
}

TEST(vector_index, Quantization) {
  auto q = quantize_vector(Vec{3, 4});
  EXPECT_EQ(q.codes, (std::vector<std::int8_t>{76, 102}));
  EXPECT_FLOAT_EQ(q.code_norm, static_cast<float>(std::sqrt(76.0 * 76 + 102 * 102)));
  auto neg = quantize_vector(Vec{-1, 0});
  EXPECT_EQ(neg.codes, (std::vector<std::int8_t>{-127, 0}));
  auto zero = quantize_vector(Vec{0, 0, 0});
  EXPECT_EQ(zero.codes, (std::vector<std::int8_t>{0, 0, 0}));
  EXPECT_EQ(zero.code_norm, 0.0f);
  auto nan = quantize_vector(Vec{std::nanf(""), 1});
  EXPECT_EQ(nan.codes[0], 0);

  // Affine codes: the range's ends map to ∓127 and every component comes back within half a
  // step; equal components need no step; a non-finite component poisons the offset.
  auto affine = quantize_affine(Vec{10, 14, 11, 12.5f});
  EXPECT_EQ(affine.codes, (std::vector<std::int8_t>{-127, 127, -64, 32}));
  EXPECT_EQ(affine.offset, 12.0f);
  EXPECT_FLOAT_EQ(affine.scale, 2.0f / 127);
  EXPECT_EQ(affine.code_sum, -32.0f);
  const Vec wide = {-3e38f, 3e38f, 1e38f};
  auto big = quantize_affine(wide);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    EXPECT_NEAR(big.offset + big.scale * big.codes[i], wide[i], big.scale * 0.5001f);
  }
  auto flat = quantize_affine(Vec{7, 7});
  EXPECT_EQ(flat.scale, 0.0f);
  EXPECT_EQ(flat.offset, 7.0f);
  EXPECT_EQ(flat.codes, (std::vector<std::int8_t>{0, 0}));
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    EXPECT_TRUE(std::isnan(quantize_affine(Vec{1, bad}).offset));
  }
}

TEST(vector_index, LevelDraw) {
  for (std::uint64_t m : {16u, 2u}) {
    HnswConfig config;
    config.m = m;
    HnswGraph a(4, VectorSimilarity::Cosine, config), b(4, VectorSimilarity::Cosine, config);
    std::size_t above_zero = 0;
    std::uint8_t highest = 0;
    for (int i = 0; i < 200000; ++i) {
      auto level = a.draw_level();
      ASSERT_EQ(level, b.draw_level());
      above_zero += level > 0;
      highest = std::max(highest, level);
    }
    EXPECT_LE(highest, m == 16 ? 9 : 39);
    double expected = 200000.0 / static_cast<double>(std::max<std::uint64_t>(m, 2));
    EXPECT_NEAR(static_cast<double>(above_zero), expected, expected * 0.05);
  }
}

TEST(vector_index, LevelDrawGoldenSequence) {
  struct Case {
    std::uint64_t seed, m;
    std::vector<int> levels;
  };
  const std::vector<Case> cases = {
      {0x9E3779B97F4A7C15ull, 16, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      // Seed 0 runs as 1; m below 2 draws as m = 2.
      {0, 2, {1, 0, 0, 1, 4, 0, 0, 0, 1, 0, 1, 2, 2, 0, 0, 0, 2, 3, 0, 0}},
      {1, 1, {1, 0, 0, 1, 4, 0, 0, 0, 1, 0, 1, 2, 2, 0, 0, 0, 2, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    HnswConfig config;
    config.seed = c.seed;
    config.m = c.m;
    HnswGraph graph(2, VectorSimilarity::Euclidean, config);
    std::vector<int> drawn;
    for (std::size_t i = 0; i < c.levels.size(); ++i) drawn.push_back(graph.draw_level());
    EXPECT_EQ(drawn, c.levels) << c.seed << " m=" << c.m;
  }
}

TEST(vector_index, SelectNeighborsSecondPassAndTombstones) {
  HnswConfig config;
  config.quantization = false;
  HnswGraph graph(2, VectorSimilarity::Euclidean, config);
  const std::uint32_t base = graph.insert(Vec{0, 0});
  const std::uint32_t a = graph.insert(Vec{1, 0});
  const std::uint32_t b = graph.insert(Vec{1.1f, 0});  // hides behind a
  const std::uint32_t c = graph.insert(Vec{0, 2});
  const std::uint32_t d = graph.insert(Vec{0, 2.5f});  // hides behind c
  std::vector<SlotDistance> candidates = {{0.0f, base}, {1.0f, a}, {1.1f, b}, {2.0f, c}, {2.5f, d}};
  EXPECT_EQ(graph.select_neighbors(base, candidates, 2), (std::vector<std::uint32_t>{a, c}));
  // Fewer than the budget pass the diversity test: the second walk tops the list up in order.
  EXPECT_EQ(graph.select_neighbors(base, candidates, 3), (std::vector<std::uint32_t>{a, c, b}));
  EXPECT_EQ(graph.select_neighbors(base, candidates, 9), (std::vector<std::uint32_t>{a, c, b, d}));
  graph.tombstone(a);
  // Without a, b no longer hides; tombstoned slots are never chosen.
  EXPECT_EQ(graph.select_neighbors(base, candidates, 9), (std::vector<std::uint32_t>{b, c, d}));
  EXPECT_EQ(graph.tombstone_count(), 1u);
  graph.revive(a);
  EXPECT_EQ(graph.tombstone_count(), 0u);
}

TEST(vector_index, TombstonedEntryPointStillLeadsTheWay) {
  HnswConfig config;
  config.quantization = false;
  VectorIndex index("v", 1, 2, 2, VectorSimilarity::Euclidean, config);
  for (std::uint64_t node = 0; node < 200; ++node) {
    index.insert_node(node, Vec{static_cast<float>(node % 20), static_cast<float>(node / 20)});
  }
  const auto entry = *index.graph().entry_point();
  // Remove the entry point's node and a band of others, fewer than the live ones.
  const std::uint64_t entry_node = index.slot_nodes()[entry];
  index.remove_node(entry_node);
  for (std::uint64_t node = 0; node < 60; ++node) index.remove_node(node);
  EXPECT_EQ(*index.graph().entry_point(), entry);
  EXPECT_TRUE(index.graph().is_tombstoned(entry));
  auto found = index.search(Vec{10, 9}, 300, std::nullopt);
  EXPECT_EQ(found.size(), index.size());
  for (const auto& [node, score] : found) EXPECT_TRUE(index.contains(node)) << node;
  EXPECT_EQ(found[0].first, 190u);
}

TEST(vector_index, ScoresAndEdgeCases) {
  VectorIndex cosine("c", 1, 2, 3, VectorSimilarity::Cosine, HnswConfig{});
  EXPECT_TRUE(cosine.search(Vec{1, 0, 0}, 5, std::nullopt).empty());  // empty index
  cosine.insert_node(1, Vec{1, 2, 3});
  cosine.insert_node(2, Vec{-1, -2, -3});
  cosine.insert_node(3, Vec{0, 0, 0});
  cosine.insert_node(4, Vec{1, 2});  // wrong length: unchanged
  EXPECT_FALSE(cosine.contains(4));
  auto found = cosine.search(Vec{1, 2, 3}, std::numeric_limits<std::uint64_t>::max(),
                             std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(found.size(), 3u);
  // Identical vectors: 1 up to the f32 rounding of ‖a‖·‖b‖ against a·a.
  EXPECT_EQ(found[0].first, 1u);
  EXPECT_NEAR(found[0].second, 1.0, 1e-6);
  EXPECT_EQ(found[1], (std::pair<std::uint64_t, double>{3, 0.5}));
  EXPECT_EQ(found[2].first, 2u);
  EXPECT_NEAR(found[2].second, 0.0, 1e-6);
  cosine.insert_node(5, Vec{0, 4, 0});
  EXPECT_EQ(cosine.search(Vec{0, 2, 0}, 1, std::nullopt)[0],
            (std::pair<std::uint64_t, double>{5, 1.0}));
  EXPECT_TRUE(cosine.search(Vec{1, 2, 3}, 0, std::nullopt).empty());
  EXPECT_TRUE(cosine.search(Vec{1, 2}, 5, std::nullopt).empty());
  EXPECT_TRUE(cosine.graph().quantized());

  HnswConfig quantize;
  quantize.quantization = true;
  VectorIndex euclid("e", 1, 2, 2, VectorSimilarity::Euclidean, quantize);
  EXPECT_FALSE(euclid.graph().quantized());
  euclid.insert_node(10, Vec{0, 3});
  euclid.insert_node(11, Vec{0, 0});
  auto near = euclid.search(Vec{0, 0}, 2, std::nullopt);
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0], (std::pair<std::uint64_t, double>{11, 1.0}));
  EXPECT_EQ(near[1].first, 10u);
  EXPECT_DOUBLE_EQ(near[1].second, 0.1);
}

TEST(vector_index, RecallSurvivesUpdatesAndDeletes) {
  for (auto sim : {VectorSimilarity::Cosine, VectorSimilarity::Euclidean}) {
    std::mt19937_64 rng(sim == VectorSimilarity::Cosine ? 11 : 12);
    VectorIndex index("v", 1, 2, 64, sim, HnswConfig{});
    EXPECT_EQ(index.graph().quantized(), sim == VectorSimilarity::Cosine);
    std::map<std::uint64_t, Vec> live;
    for (std::uint64_t node = 1; node <= 2000; ++node) {
      live[node] = random_vector(rng, 64);
      index.insert_node(node, live[node]);
    }
    EXPECT_GE(recall_at_10(index, live, rng), 0.9) << similarity_name(sim);
    EXPECT_GE(recall_at_10(index, live, rng, nullptr, Route::Walk), 0.9) << similarity_name(sim);

    // Neighbour budgets hold on every level.
    const auto& g = index.graph();
    for (std::size_t l = 0; l < g.layer_count(); ++l) {
      for (std::uint32_t s = 0; s < g.slot_count(); ++s) {
        EXPECT_LE(g.neighbors(l, s).size(), l == 0 ? 32u : 16u);
      }
      if (l > 0) {
        EXPECT_LE(l, 9u);
      }
    }

    // Update or delete every other node, starting with the first inserted (the entry point).
    std::set<std::uint64_t> deleted;
    for (std::uint64_t node = 1; node <= 2000; node += 2) {
      if (node % 4 == 1) {
        index.remove_node(node);
        live.erase(node);
        deleted.insert(node);
      } else {
        index.remove_node(node);
        live[node] = random_vector(rng, 64);
        index.insert_node(node, live[node]);
      }
    }
    EXPECT_EQ(index.size(), live.size());
    std::set<std::uint64_t> returned;
    EXPECT_GE(recall_at_10(index, live, rng, &returned), 0.9) << similarity_name(sim);
    for (Route route : {Route::Walk, Route::Pass}) {
      EXPECT_GE(recall_at_10(index, live, rng, &returned, route), 0.9) << similarity_name(sim);
    }
    for (auto node : returned) EXPECT_FALSE(deleted.count(node)) << node;
  }
}

// Seeded recall floors at the default settings, on independent random components (no local
// structure for the graph to follow) and on clustered points, for both similarities: what a
// query gets, and what the graph's walk alone reaches. Sizes stay small enough for the
// sanitizer builds.
TEST(vector_index, RecallAgainstBruteForce) {
  struct Case {
    bool clustered;
    VectorSimilarity sim;
  };
  const std::vector<Case> cases = {{false, VectorSimilarity::Cosine},
                                   {true, VectorSimilarity::Cosine},
                                   {false, VectorSimilarity::Euclidean},
                                   {true, VectorSimilarity::Euclidean}};
  constexpr std::size_t kCount = 3000, kDim = 32;
  for (const auto& c : cases) {
    std::mt19937_64 rng(c.clustered ? 21 : 22);
    auto vectors = c.clustered ? clustered_vectors(rng, kCount + 40, kDim) : std::vector<Vec>{};
    for (std::size_t i = 0; !c.clustered && i < kCount + 40; ++i) {
      vectors.push_back(random_vector(rng, kDim));
    }
    const std::vector<Vec> queries(vectors.begin() + kCount, vectors.end());
    VectorIndex index("v", 1, 2, kDim, c.sim, HnswConfig{});
    std::map<std::uint64_t, Vec> live;
    for (std::uint64_t node = 0; node < kCount; ++node) {
      live[node] = vectors[node];
      index.insert_node(node, vectors[node]);
    }
    const std::string what =
        std::string(c.clustered ? "clustered " : "random ") + std::string(similarity_name(c.sim));
    // Both similarities keep codes for the pass, which then ranks ef' candidates exactly.
    EXPECT_TRUE(index.graph().pass_coded()) << what;
    const std::vector<std::pair<Route, double>> floors = {
        {Route::Search, 0.9}, {Route::Walk, 0.9}, {Route::Pass, 0.98}};
    for (const auto& [route, floor] : floors) {
      EXPECT_GE(recall_at_10(index, live, rng, nullptr, route, &queries), floor)
          << what
          << (route == Route::Walk   ? " walk"
              : route == Route::Pass ? " pass"
                                     : " search");
    }
    // The estimate that steers queries between the routes follows the walk.
    EXPECT_GT(index.graph().walk_recall(), 0.8) << what;
  }
}

// The pass over every slot answers the exact nearest, whatever the dimension's remainder of
// the vectorised loops, the block boundaries, tombstones, or a zero vector.
TEST(vector_index, PassMatchesBruteForce) {
  for (std::size_t dim : {1, 5, 31, 32, 33, 100}) {
    for (auto sim : {VectorSimilarity::Cosine, VectorSimilarity::Euclidean}) {
      std::mt19937_64 rng(dim);
      VectorIndex index("v", 1, 2, dim, sim, HnswConfig{});
      std::map<std::uint64_t, Vec> live;
      for (std::uint64_t node = 0; node < 301; ++node) {
        live[node] = node == 7 ? Vec(dim, 0.0f) : random_vector(rng, dim);
        index.insert_node(node, live[node]);
      }
      for (std::uint64_t node = 0; node < 301; node += 3) {
        index.remove_node(node);
        live.erase(node);
      }
      for (int q = 0; q < 20; ++q) {
        Vec query = random_vector(rng, dim);
        std::vector<std::pair<double, std::uint64_t>> truth;
        for (const auto& [node, v] : live) truth.emplace_back(exact_distance(sim, query, v), node);
        std::sort(truth.begin(), truth.end());
        auto found = answer(index, Route::Pass, query);
        ASSERT_EQ(found.size(), 10u);
        for (std::size_t i = 0; i < found.size(); ++i) {
          // Equal up to f32 rounding: a swapped near-tie still has the true distance.
          EXPECT_NEAR(exact_distance(sim, query, live.at(found[i])), truth[i].first, 1e-5)
              << "dim " << dim << " " << similarity_name(sim) << " rank " << i;
        }
      }
    }
  }
}

// A Euclidean pass chooses its candidates on 8-bit codes and answers exact scores: the same
// answer as brute force on data of any scale or offset (a common offset far from zero must not
// swamp the estimates), with deleted vectors never answered, and a vector with a NaN component
// answered last when k reaches it.
TEST(vector_index, EuclideanPassOnCodesIsExact) {
  struct Case {
    const char* name;
    float offset, scale;
  };
  const std::vector<Case> cases = {
      {"unit", 0, 1}, {"offset 1000", 1000, 1}, {"tiny", 0, 1e-3f}, {"huge", -3e4f, 1e4f}};
  constexpr std::size_t kDim = 24;
  for (const auto& c : cases) {
    std::mt19937_64 rng(77);
    VectorIndex index("v", 1, 2, kDim, VectorSimilarity::Euclidean, HnswConfig{});
    std::map<std::uint64_t, Vec> live;
    auto draw = [&] {
      Vec v = random_vector(rng, kDim);
      for (auto& x : v) x = c.offset + c.scale * x;
      return v;
    };
    for (std::uint64_t node = 0; node < 400; ++node) {
      Vec v = node == 3 ? Vec(kDim, 0.0f) : draw();
      index.insert_node(node, v);
      live[node] = v;
    }
    Vec with_nan = draw();
    with_nan[5] = std::numeric_limits<float>::quiet_NaN();
    index.insert_node(1000, with_nan);
    for (std::uint64_t node = 0; node < 400; node += 4) {
      index.remove_node(node);
      live.erase(node);
    }
    ASSERT_TRUE(index.graph().scans(HnswConfig{}.ef_search)) << c.name;  // small: the pass
    auto score_of = [&](const Vec& query, std::uint64_t node) {
      return similarity_score(VectorSimilarity::Euclidean,
                              std::sqrt(squared_l2(query, live.at(node))));
    };
    for (int q = 0; q < 10; ++q) {
      Vec query = q == 0 ? live.at(5) : draw();
      std::vector<std::pair<double, std::uint64_t>> truth;
      for (const auto& [node, v] : live)
        truth.emplace_back(exact_distance(VectorSimilarity::Euclidean, query, v), node);
      std::sort(truth.begin(), truth.end());
      auto found = index.search(query, 10, std::nullopt);
      ASSERT_EQ(found.size(), 10u) << c.name;
      if (q == 0) {
        EXPECT_EQ(found[0], (std::pair<std::uint64_t, double>{5, 1.0})) << c.name;
      }
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].second, score_of(query, found[i].first)) << c.name << " rank " << i;
        EXPECT_NEAR(exact_distance(VectorSimilarity::Euclidean, query, live.at(found[i].first)),
                    truth[i].first, 1e-5 * (std::abs(c.offset) + c.scale) * kDim)
            << c.name << " rank " << i;
      }
    }
    // k beyond the index: every live vector once, in score order, the NaN one last.
    Vec query = draw();
    auto all = index.search(query, 5000, std::nullopt);
    ASSERT_EQ(all.size(), live.size() + 1) << c.name;
    EXPECT_EQ(all.back().first, 1000u) << c.name;
    EXPECT_TRUE(std::isnan(all.back().second)) << c.name;
    all.pop_back();
    std::set<std::uint64_t> seen;
    for (std::size_t i = 0; i < all.size(); ++i) {
      ASSERT_TRUE(live.contains(all[i].first)) << c.name << " answered a deleted node";
      seen.insert(all[i].first);
      EXPECT_EQ(all[i].second, score_of(query, all[i].first)) << c.name;
      if (i > 0) {
        EXPECT_GE(all[i - 1].second, all[i].second) << c.name;
      }
    }
    EXPECT_EQ(seen.size(), live.size()) << c.name;
  }
}

TEST(vector_index, UnrelatedUpdatesReuseTheSlot) {
  std::mt19937_64 rng(5);
  VectorIndex index("v", 1, 2, 16, VectorSimilarity::Cosine, HnswConfig{});
  std::vector<Vec> vectors;
  for (std::uint64_t node = 0; node < 50; ++node) {
    vectors.push_back(random_vector(rng, 16));
    index.insert_node(node, vectors.back());
  }
  const auto slots = index.graph().slot_count();
  for (int i = 0; i < 10000; ++i) {
    std::uint64_t node = i % 50;
    index.remove_node(node);  // what a property change does before re-entering the node
    index.insert_node(node, vectors[node]);
    index.insert_node(node, vectors[node]);  // entering it twice changes nothing either
  }
  EXPECT_EQ(index.graph().slot_count(), slots);
  auto found = index.search(vectors[7], 50, std::nullopt);
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found[0].first, 7u);
  std::set<std::uint64_t> distinct;
  for (auto& [node, score] : found) distinct.insert(node);
  EXPECT_EQ(distinct.size(), 50u);
}

TEST(vector_index, TombstonesAreCompacted) {
  std::mt19937_64 rng(9);
  VectorIndex index("v", 1, 2, 8, VectorSimilarity::Euclidean, HnswConfig{});
  std::map<std::uint64_t, Vec> live;
  for (std::uint64_t node = 0; node < 1000; ++node) {
    live[node] = random_vector(rng, 8);
    index.insert_node(node, live[node]);
  }
  for (std::uint64_t node = 0; node < 700; ++node) {
    index.remove_node(node);
    live.erase(node);
  }
  EXPECT_LE(index.graph().tombstone_count(), live.size());
  EXPECT_LT(index.graph().slot_count(), 1000u);
  for (int round = 0; round < 20; ++round) {
    for (auto& [node, v] : live) {
      v = random_vector(rng, 8);
      index.insert_node(node, v);
    }
  }
  EXPECT_LE(index.graph().slot_count(), 2 * live.size() + 1);
  auto all = index.search(live.begin()->second, 1000, std::nullopt);
  EXPECT_EQ(all.size(), live.size());
  EXPECT_EQ(all[0].first, live.begin()->first);
}

TEST(vector_index, NonFiniteComponentsNeverHang) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (auto sim : {VectorSimilarity::Cosine, VectorSimilarity::Euclidean}) {
    std::mt19937_64 rng(1);
    VectorIndex index("v", 1, 2, 4, sim, HnswConfig{});
    for (std::uint64_t node = 0; node < 300; ++node) {
      Vec v = random_vector(rng, 4);
      if (node % 3 == 0) v[node % 4] = node % 2 ? nan : inf;
      index.insert_node(node, v);
    }
    auto found = index.search(Vec{1, 0, 0, 0}, 1000, std::nullopt);
    EXPECT_FALSE(found.empty());
    EXPECT_LE(found.size(), 300u);
    index.search(Vec{nan, nan, nan, nan}, 10, std::nullopt);
  }
}

}  // namespace
}  // namespace lumivale::core
