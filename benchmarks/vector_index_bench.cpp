// Vector index: build time, and k = 10 searches at the default settings with their queries per
// second and recall@10 against brute force, on independent random vectors and on clustered
// ones, for both similarities; also the dot-product kernel. Route "search" is what queries
// get; "walk" and "pass" are its two routes held on their own (the walk alone was the whole
// search before the pass existed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "core/graph/vector/kernels.h"
#include "core/graph/vector/vector_index.h"

namespace lumivale::core {
namespace {

constexpr std::size_t kDim = 128;
constexpr std::size_t kCount = 100000;
constexpr std::size_t kQueries = 200;
constexpr std::size_t kRecallQueries = 100;

std::vector<float> random_vectors(std::size_t count, std::size_t dim, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> normal(0, 1);
  std::vector<float> out(count * dim);
  for (auto& x : out) x = normal(rng);
  return out;
}

// Embedding-like data: points scattered around 1,000 random centres (plus i.i.d. noise data,
// whose neighbourhoods carry no structure and are the hardest case for any graph index).
std::vector<float> clustered_vectors(std::size_t count, std::size_t dim, std::uint64_t seed) {
  auto centres = random_vectors(1000, dim, 99);
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> noise(0, 0.35f);
  std::vector<float> out(count * dim);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t c = rng() % 1000;
    for (std::size_t d = 0; d < dim; ++d) out[i * dim + d] = centres[c * dim + d] + noise(rng);
  }
  return out;
}

const std::vector<float>& base_vectors(bool clustered) {
  static const std::vector<float> iid = random_vectors(kCount, kDim, 1);
  static const std::vector<float> grouped = clustered_vectors(kCount, kDim, 1);
  return clustered ? grouped : iid;
}

const std::vector<float>& query_vectors(bool clustered) {
  static const std::vector<float> iid = random_vectors(kQueries, kDim, 2);
  static const std::vector<float> grouped = clustered_vectors(kQueries, kDim, 2);
  return clustered ? grouped : iid;
}

std::span<const float> row(const std::vector<float>& v, std::size_t i) {
  return {v.data() + i * kDim, kDim};
}

struct Built {
  std::unique_ptr<VectorIndex> index;
  double seconds = 0;
};

Built build_index(bool clustered, VectorSimilarity similarity) {
  Built built;
  const auto start = std::chrono::steady_clock::now();
  built.index = std::make_unique<VectorIndex>("bench", 1, 2, kDim, similarity, HnswConfig{});
  const auto& v = base_vectors(clustered);
  for (std::size_t i = 0; i < kCount; ++i) built.index->insert_node(i, row(v, i));
  built.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return built;
}

// Built once per data set and similarity; later benchmarks reuse it.
const Built& shared_index(bool clustered, VectorSimilarity similarity) {
  static std::map<std::pair<bool, VectorSimilarity>, Built> built;
  auto key = std::make_pair(clustered, similarity);
  if (!built.contains(key)) built.emplace(key, build_index(clustered, similarity));
  return built.at(key);
}

// Node ids of the exact 10 nearest base vectors of each recall query.
const std::vector<std::set<std::uint64_t>>& true_neighbours(bool clustered,
                                                            VectorSimilarity similarity) {
  static std::map<std::pair<bool, VectorSimilarity>, std::vector<std::set<std::uint64_t>>> all;
  auto key = std::make_pair(clustered, similarity);
  if (all.contains(key)) return all.at(key);
  const auto& base = base_vectors(clustered);
  const auto& queries = query_vectors(clustered);
  std::vector<std::set<std::uint64_t>> truth;
  for (std::size_t i = 0; i < kRecallQueries; ++i) {
    auto query = row(queries, i);
    const double qn = std::sqrt(dot_product(query, query));
    std::vector<std::pair<double, std::uint64_t>> ranked;
    for (std::size_t n = 0; n < kCount; ++n) {
      auto v = row(base, n);
      ranked.emplace_back(similarity == VectorSimilarity::Euclidean
                              ? squared_l2(query, v)
                              : 1 - dot_product(query, v) / (qn * std::sqrt(dot_product(v, v))),
                          n);
    }
    std::partial_sort(ranked.begin(), ranked.begin() + 10, ranked.end());
    std::set<std::uint64_t> expected;
    for (int k = 0; k < 10; ++k) expected.insert(ranked[k].second);
    truth.push_back(std::move(expected));
  }
  return all.emplace(key, std::move(truth)).first->second;
}

enum Route { kSearch = 0, kWalk = 1, kPass = 2 };

// Node ids of the k = 10 answer at the default search width.
std::vector<std::uint64_t> answer(const VectorIndex& index, Route route,
                                  std::span<const float> query) {
  std::vector<std::uint64_t> nodes;
  if (route == kSearch) {
    for (const auto& [node, score] : index.search(query, 10, std::nullopt)) nodes.push_back(node);
    return nodes;
  }
  const auto& g = index.graph();
  auto found = route == kWalk ? g.walk(query, 10, std::nullopt) : g.scan(query, 10, std::nullopt);
  for (const auto& [distance, slot] : found) nodes.push_back(index.slot_nodes()[slot]);
  return nodes;
}

void BM_Build100k(benchmark::State& state) {
  const bool clustered = state.range(0) != 0;
  const auto similarity = static_cast<VectorSimilarity>(state.range(1));
  for (auto _ : state) {
    const auto& built = shared_index(clustered, similarity);
    state.SetIterationTime(built.seconds);
    state.counters["walk_share"] = built.index->graph().walk_share();
    state.counters["walk_recall_estimate"] = built.index->graph().walk_recall();
  }
}
BENCHMARK(BM_Build100k)
    ->ArgNames({"clustered", "euclidean"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_SearchK10(benchmark::State& state) {
  const bool clustered = state.range(0) != 0;
  const auto similarity = static_cast<VectorSimilarity>(state.range(1));
  const auto route = static_cast<Route>(state.range(2));
  const auto& index = *shared_index(clustered, similarity).index;
  const auto& queries = query_vectors(clustered);
  std::size_t q = 0;
  for (auto _ : state) {
    auto hits = answer(index, route, row(queries, q % kQueries));
    benchmark::DoNotOptimize(hits.data());
    ++q;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(q));
  const auto& truth = true_neighbours(clustered, similarity);
  double found = 0;
  for (std::size_t i = 0; i < kRecallQueries; ++i) {
    for (auto node : answer(index, route, row(queries, i))) found += truth[i].count(node);
  }
  state.counters["recall@10"] = found / (10.0 * kRecallQueries);
  state.counters["pass"] = index.graph().scans(index.config().ef_search) ? 1 : 0;
}
// route: 0 search, 1 walk only, 2 pass only.
BENCHMARK(BM_SearchK10)
    ->ArgNames({"clustered", "euclidean", "route"})
    ->ArgsProduct({{0, 1}, {0, 1}, {kSearch, kWalk, kPass}})
    ->Unit(benchmark::kMicrosecond);

// The products of one pass's kernel alone, over the codes of N slots of 128 components in
// blocks of 64 slots, as the pass reads them: 100,000 slots come from memory, 2,000 from the
// core's own cache (the kernel's arithmetic alone).
template <CodeDotsKernel Kernel>
void BM_CodeDotsPass(benchmark::State& state) {
  if ((Kernel == code_dots_avx2 && !vector_kernels_accelerated()) ||
      (Kernel == code_dots_vnni && !vector_dot_instructions())) {
    state.SkipWithError("not on this processor");
    return;
  }
  std::mt19937_64 rng(5);
  const auto slots = static_cast<std::size_t>(state.range(0));
  std::vector<std::int8_t> codes(slots * kDim), query(kDim);
  for (auto& c : codes) c = static_cast<std::int8_t>(static_cast<int>(rng() % 255) - 127);
  for (auto& c : query) c = static_cast<std::int8_t>(static_cast<int>(rng() % 255) - 127);
  std::vector<std::int32_t> sums(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    for (std::size_t d = 0; d < kDim; ++d) sums[i] += codes[i * kDim + d];
  }
  const CodeQuery prepared(query);
  std::int32_t out[64];
  for (auto _ : state) {
    for (std::size_t from = 0; from < slots; from += 64) {
      Kernel(prepared, codes.data() + from * kDim, sums.data() + from,
             std::min<std::size_t>(64, slots - from), out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * slots));
}
BENCHMARK(BM_CodeDotsPass<code_dots_portable>)
    ->Name("BM_CodeDotsPass/portable")
    ->Arg(100000)
    ->Arg(2000)
    ->Arg(192)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodeDotsPass<code_dots_avx2>)
    ->Name("BM_CodeDotsPass/avx2")
    ->Arg(100000)
    ->Arg(2000)
    ->Arg(192)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodeDotsPass<code_dots_vnni>)
    ->Name("BM_CodeDotsPass/vnni")
    ->Arg(100000)
    ->Arg(2000)
    ->Arg(192)
    ->Unit(benchmark::kMicrosecond);

template <float (*Kernel)(std::span<const float>, std::span<const float>)>
void BM_Dot1536(benchmark::State& state) {
  if (Kernel == dot_product_avx2 && !vector_kernels_accelerated()) {
    state.SkipWithError("no AVX2+FMA");
    return;
  }
  const auto a = random_vectors(1, 1536, 3), b = random_vectors(1, 1536, 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Kernel(a, b));
  }
}
BENCHMARK(BM_Dot1536<dot_product_portable>)->Name("BM_Dot1536/portable");
BENCHMARK(BM_Dot1536<dot_product_avx2>)->Name("BM_Dot1536/avx2");
BENCHMARK(BM_Dot1536<dot_product>)->Name("BM_Dot1536/dispatched");

}  // namespace
}  // namespace lumivale::core
