#include "core/graph/vector/hnsw_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include "core/graph/vector/int8_dot_avx2.h"
#endif

#include "core/graph/vector/kernels.h"
#include "core/graph/vector/quantization.h"

namespace lumivale::core {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Distance order with NaN after every number, so heaps and sorts stay well defined when a
// vector holds NaN components.
bool closer(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Heap orders: equal distances fall back to the slot so runs are reproducible.
struct NearestOnTop {
  bool operator()(const SlotDistance& a, const SlotDistance& b) const {
    if (closer(b.first, a.first)) return true;
    if (closer(a.first, b.first)) return false;
    return a.second > b.second;
  }
};
struct FarthestOnTop {
  bool operator()(const SlotDistance& a, const SlotDistance& b) const {
    if (closer(a.first, b.first)) return true;
    if (closer(b.first, a.first)) return false;
    return a.second < b.second;
  }
};

void sort_by_distance(std::vector<SlotDistance>& items) {
  std::stable_sort(items.begin(), items.end(), [](const SlotDistance& a, const SlotDistance& b) {
    return closer(a.first, b.first);
  });
}

// Marks of visited slots, one stamp per slot kept per thread and reused across searches: a
// new search only bumps the generation, so nothing is cleared or allocated per call beyond
// growing to the index size.
class VisitedSet {
 public:
  explicit VisitedSet(std::size_t slots) {
    thread_local std::vector<std::uint32_t> stamps;
    thread_local std::uint32_t generation = 0;
    if (stamps.size() < slots) stamps.resize(slots, 0);
    if (++generation == 0) {
      std::fill(stamps.begin(), stamps.end(), 0);
      generation = 1;
    }
    stamps_ = stamps.data();
    generation_ = generation;
  }

  // True when the slot was not yet visited.
  bool insert(std::uint32_t slot) {
    if (stamps_[slot] == generation_) return false;
    stamps_[slot] = generation_;
    return true;
  }

 private:
  std::uint32_t* stamps_;
  std::uint32_t generation_;
};

#if defined(__x86_64__)
// 1 − a·b / c over codes, with the integer dot product inlined: the distance between stored
// codes is the hottest call of graph construction.
__attribute__((target("avx2,fma"))) float code_distance_avx2(const std::int8_t* a,
                                                             const std::int8_t* b, std::size_t n,
                                                             float c) {
  return 1.0f - static_cast<float>(detail::int8_dot_avx2_raw(a, b, n)) / c;
}
#endif

}  // namespace

HnswGraph::HnswGraph(std::uint64_t dimension, VectorSimilarity similarity, const HnswConfig& config)
    : layers_(1),
      m_(config.m),
      ef_construction_(config.ef_construction),
      ef_search_(config.ef_search),
      dimension_(dimension),
      rng_state_(config.seed | 1),
      similarity_(similarity),
      quantized_(config.quantization && similarity == VectorSimilarity::Cosine),
      dot_(dot_product_kernel()),
      squared_l2_(squared_l2_kernel()),
      int8_dot_(int8_dot_kernel()),
      accelerated_(vector_kernels_accelerated()) {}

std::span<const float> HnswGraph::vector_of(std::uint32_t slot) const {
  return {vectors_.data() + static_cast<std::size_t>(slot) * dimension_, dimension_};
}

std::span<const std::int8_t> HnswGraph::codes_of(std::uint32_t slot) const {
  return {codes_.data() + static_cast<std::size_t>(slot) * dimension_, dimension_};
}

std::span<const std::uint32_t> HnswGraph::neighbors(std::size_t level, std::uint32_t slot) const {
  if (level >= layers_.size() || slot >= layers_[level].size()) return {};
  return layers_[level][slot];
}

std::uint8_t HnswGraph::draw_level() {
  std::uint64_t x = rng_state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  rng_state_ = x;
  double u = static_cast<double>((x * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
  u = std::max(u, 1e-12);
  double mult = -1.0 / std::log(std::max(static_cast<double>(m_), 2.0));
  double level = std::floor(std::log(u) * mult);
  if (!(level > 0)) return 0;
  if (level >= 255) return 255;
  return static_cast<std::uint8_t>(level);
}

QueryVector HnswGraph::prepare_query(std::span<const float> v) const {
  QueryVector q;
  q.components.assign(v.begin(), v.end());
  if (similarity_ == VectorSimilarity::Cosine) q.norm = std::sqrt(dot_product(v, v));
  if (quantized_) {
    QuantizedVector code = quantize_vector(v);
    q.codes = std::move(code.codes);
    q.code_norm = code.code_norm;
  }
  return q;
}

float HnswGraph::distance_to_query(std::uint32_t slot, const QueryVector& q) const {
  if (quantized_) {
    float c = q.code_norm * code_norms_[slot];
    if (c == 0) return 1.0f;
#if defined(__x86_64__)
    if (accelerated_) {
      return code_distance_avx2(q.codes.data(), codes_of(slot).data(), dimension_, c);
    }
#endif
    return 1.0f - static_cast<float>(int8_dot_(q.codes, codes_of(slot))) / c;
  }
  if (similarity_ == VectorSimilarity::Euclidean) {
    return std::sqrt(squared_l2_(q.components, vector_of(slot)));
  }
  float c = q.norm * norms_[slot];
  if (c == 0) return 1.0f;
  return 1.0f - dot_(q.components, vector_of(slot)) / c;
}

float HnswGraph::distance_between(std::uint32_t a, std::uint32_t b) const {
  if (quantized_) {
    float c = code_norms_[a] * code_norms_[b];
    if (c == 0) return 1.0f;
#if defined(__x86_64__)
    if (accelerated_) {
      return code_distance_avx2(codes_of(a).data(), codes_of(b).data(), dimension_, c);
    }
#endif
    return 1.0f - static_cast<float>(int8_dot_(codes_of(a), codes_of(b))) / c;
  }
  if (similarity_ == VectorSimilarity::Euclidean) {
    return std::sqrt(squared_l2_(vector_of(a), vector_of(b)));
  }
  float c = norms_[a] * norms_[b];
  if (c == 0) return 1.0f;
  return 1.0f - dot_(vector_of(a), vector_of(b)) / c;
}

void HnswGraph::prefetch_slot(std::uint32_t slot) const {
  if (quantized_) {
    __builtin_prefetch(codes_.data() + static_cast<std::size_t>(slot) * dimension_);
    __builtin_prefetch(codes_.data() + static_cast<std::size_t>(slot) * dimension_ + 64);
  } else {
    __builtin_prefetch(vectors_.data() + static_cast<std::size_t>(slot) * dimension_);
  }
}

void HnswGraph::greedy_descent(const QueryVector& q, std::uint32_t& current, float& distance,
                               std::size_t level) const {
  // Tombstoned slots are stepped through like any other: the walk only navigates here.
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::uint32_t n : neighbors(level, current)) {
      float d = distance_to_query(n, q);
      if (closer(d, distance)) {
        current = n;
        distance = d;
        changed = true;
      }
    }
  }
}

std::vector<SlotDistance> HnswGraph::search_layer(const QueryVector& q, std::uint32_t entry,
                                                  std::uint64_t ef, std::size_t level) const {
  VisitedSet visited(levels_.size());
  std::vector<SlotDistance> candidates;  // heap, nearest on top
  std::vector<SlotDistance> results;     // heap, farthest on top; live slots only
  auto push_result = [&](SlotDistance item) {
    results.push_back(item);
    std::push_heap(results.begin(), results.end(), FarthestOnTop{});
    if (results.size() > ef) {
      std::pop_heap(results.begin(), results.end(), FarthestOnTop{});
      results.pop_back();
    }
  };
  auto push_candidate = [&](SlotDistance item) {
    candidates.push_back(item);
    std::push_heap(candidates.begin(), candidates.end(), NearestOnTop{});
  };

  // A tombstoned entry still seeds the walk; it is expanded but never answered.
  visited.insert(entry);
  SlotDistance start{distance_to_query(entry, q), entry};
  push_candidate(start);
  if (!is_tombstoned(entry)) push_result(start);

  while (!candidates.empty()) {
    std::pop_heap(candidates.begin(), candidates.end(), NearestOnTop{});
    SlotDistance c = candidates.back();
    candidates.pop_back();
    if (!results.empty() && results.size() >= ef && closer(results.front().first, c.first)) break;
    auto list = neighbors(level, c.second);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::uint32_t n = list[i];
      if (i + 1 < list.size()) prefetch_slot(list[i + 1]);
      if (!visited.insert(n)) continue;
      float d = distance_to_query(n, q);
      float worst = results.empty() ? kInfinity : results.front().first;
      if (closer(d, worst) || results.size() < ef) {
        push_candidate({d, n});
        if (!is_tombstoned(n)) push_result({d, n});
      }
    }
  }
  return results;
}

std::vector<std::uint32_t> HnswGraph::select_neighbors(std::uint32_t base,
                                                       std::span<const SlotDistance> candidates,
                                                       std::uint64_t budget) const {
  std::vector<std::uint32_t> chosen;
  for (const auto& [distance, slot] : candidates) {
    if (chosen.size() >= budget) break;
    if (slot == base || is_tombstoned(slot)) continue;
    bool diverse = true;
    for (std::uint32_t r : chosen) {
      if (!(distance_between(slot, r) >= distance)) {
        diverse = false;
        break;
      }
    }
    if (diverse) chosen.push_back(slot);
  }
  if (chosen.size() < budget) {
    for (const auto& [distance, slot] : candidates) {
      if (chosen.size() >= budget) break;
      if (slot == base || is_tombstoned(slot)) continue;
      if (std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) continue;
      chosen.push_back(slot);
    }
  }
  return chosen;
}

std::uint32_t HnswGraph::insert(std::span<const float> v) {
  const auto slot = static_cast<std::uint32_t>(levels_.size());
  vectors_.insert(vectors_.end(), v.begin(), v.end());
  QueryVector q = prepare_query(v);
  if (quantized_) {
    codes_.insert(codes_.end(), q.codes.begin(), q.codes.end());
    code_norms_.push_back(q.code_norm);
    norms_.push_back(std::sqrt(dot_product(v, v)));
  } else {
    norms_.push_back(similarity_ == VectorSimilarity::Euclidean ? 0.0f
                                                                : std::sqrt(dot_product(v, v)));
  }
  tombstones_.push_back(0);
  const std::uint8_t level = draw_level();
  levels_.push_back(level);
  while (layers_.size() < static_cast<std::size_t>(level) + 1) layers_.emplace_back();
  for (std::size_t l = 0; l <= level; ++l) {
    if (layers_[l].size() <= slot) layers_[l].resize(static_cast<std::size_t>(slot) + 1);
  }

  if (!entry_point_) {
    entry_point_ = slot;
    return slot;
  }
  std::uint32_t current = *entry_point_;
  const std::size_t top = levels_[current];
  float current_distance = distance_to_query(current, q);
  for (std::size_t l = top; l > level; --l) greedy_descent(q, current, current_distance, l);

  for (std::size_t l = std::min<std::size_t>(top, level) + 1; l-- > 0;) {
    std::vector<SlotDistance> w = search_layer(q, current, ef_construction_, l);
    if (!w.empty()) {
      auto best = w.begin();
      for (auto it = w.begin(); it != w.end(); ++it) {
        if (closer(it->first, best->first)) best = it;
      }
      current = best->second;
    }
    const std::uint64_t budget = l == 0 ? 2 * m_ : m_;
    sort_by_distance(w);
    std::vector<std::uint32_t> chosen = select_neighbors(slot, w, budget);
    layers_[l][slot] = chosen;
    for (std::uint32_t n : chosen) {
      if (layers_[l].size() <= n) layers_[l].resize(static_cast<std::size_t>(n) + 1);
      auto& list = layers_[l][n];
      list.push_back(slot);
      if (list.size() <= budget) continue;
      std::vector<SlotDistance> pairs;
      pairs.reserve(list.size());
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i + 1 < list.size()) prefetch_slot(list[i + 1]);
        pairs.emplace_back(distance_between(n, list[i]), list[i]);
      }
      sort_by_distance(pairs);
      layers_[l][n] = select_neighbors(n, pairs, budget);
    }
  }
  if (level > levels_[*entry_point_]) entry_point_ = slot;
  return slot;
}

void HnswGraph::tombstone(std::uint32_t slot) {
  if (tombstones_[slot]) return;
  tombstones_[slot] = 1;
  ++tombstone_count_;
}

void HnswGraph::revive(std::uint32_t slot) {
  if (!tombstones_[slot]) return;
  tombstones_[slot] = 0;
  --tombstone_count_;
}

std::vector<SlotDistance> HnswGraph::search(std::span<const float> query, std::uint64_t k,
                                            std::optional<std::uint64_t> ef) const {
  if (query.size() != dimension_ || k == 0 || !entry_point_) return {};
  QueryVector q = prepare_query(query);
  const std::uint64_t ef_used = std::max(ef.value_or(ef_search_), k);
  std::uint32_t current = *entry_point_;
  float current_distance = distance_to_query(current, q);
  for (std::size_t l = levels_[current]; l >= 1; --l) {
    greedy_descent(q, current, current_distance, l);
  }
  std::vector<SlotDistance> w = search_layer(q, current, ef_used, 0);
  if (quantized_) {
    // Codes steer the walk; the answer is ranked on the exact vectors.
    for (auto& [distance, slot] : w) {
      float c = q.norm * norms_[slot];
      distance = c == 0 ? 1.0f : 1.0f - dot_product(q.components, vector_of(slot)) / c;
    }
  }
  sort_by_distance(w);
  if (w.size() > k) w.resize(k);
  return w;
}

}  // namespace lumivale::core
