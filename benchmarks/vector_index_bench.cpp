// Vector index: build time, k = 10 search latency with its recall, and the dot-product kernel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>

#include "core/graph/vector/kernels.h"
#include "core/graph/vector/vector_index.h"

namespace lumivale::core {
namespace {

constexpr std::size_t kDim = 128;
constexpr std::size_t kCount = 100000;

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

const std::vector<float>& base_vectors(bool clustered = false) {
  static const std::vector<float> iid = random_vectors(kCount, kDim, 1);
  static const std::vector<float> grouped = clustered_vectors(kCount, kDim, 1);
  return clustered ? grouped : iid;
}

std::unique_ptr<VectorIndex> build_index(bool clustered = false) {
  auto index =
      std::make_unique<VectorIndex>("bench", 1, 2, kDim, VectorSimilarity::Cosine, HnswConfig{});
  const auto& v = base_vectors(clustered);
  for (std::size_t i = 0; i < kCount; ++i) {
    index->insert_node(i, std::span<const float>(v.data() + i * kDim, kDim));
  }
  return index;
}

const VectorIndex& shared_index(bool clustered) {
  static const std::unique_ptr<VectorIndex> iid = build_index(false);
  if (!clustered) return *iid;
  static const std::unique_ptr<VectorIndex> grouped = build_index(true);
  return *grouped;
}

void BM_BuildCosine100k(benchmark::State& state) {
  for (auto _ : state) {
    auto index = build_index();
    benchmark::DoNotOptimize(index.get());
  }
}
BENCHMARK(BM_BuildCosine100k)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SearchK10Ef100(benchmark::State& state) {
  const bool clustered = state.range(0) != 0;
  const auto& index = shared_index(clustered);
  const auto queries = clustered ? clustered_vectors(200, kDim, 2) : random_vectors(200, kDim, 2);
  std::size_t q = 0;
  for (auto _ : state) {
    auto hits =
        index.search(std::span<const float>(queries.data() + (q % 200) * kDim, kDim), 10, 100);
    benchmark::DoNotOptimize(hits.data());
    ++q;
  }
  // Recall@10 against brute force over 50 of the queries.
  const auto& base = base_vectors(clustered);
  double hits_total = 0;
  for (std::size_t i = 0; i < 50; ++i) {
    std::span<const float> query(queries.data() + i * kDim, kDim);
    std::vector<std::pair<float, std::uint64_t>> truth;
    float qn = std::sqrt(dot_product(query, query));
    for (std::size_t n = 0; n < kCount; ++n) {
      std::span<const float> v(base.data() + n * kDim, kDim);
      truth.emplace_back(1 - dot_product(query, v) / (qn * std::sqrt(dot_product(v, v))), n);
    }
    std::partial_sort(truth.begin(), truth.begin() + 10, truth.end());
    std::set<std::uint64_t> expected;
    for (int k = 0; k < 10; ++k) expected.insert(truth[k].second);
    for (const auto& [node, score] : index.search(query, 10, 100))
      hits_total += expected.count(node);
  }
  state.counters["recall@10"] = hits_total / 500.0;
}
BENCHMARK(BM_SearchK10Ef100)->ArgName("clustered")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
