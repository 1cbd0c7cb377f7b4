#include "core/graph/vector/hnsw_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#if defined(__x86_64__)
#include "core/graph/vector/int8_dot_avx2.h"
#endif

#include "core/graph/vector/kernels.h"
#include "core/graph/vector/quantization.h"

namespace lumivale::core {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Cost of one slot visited by a walk of the graph over one slot of a pass in slot order, for
// 8-bit codes and for f32 vectors (measured on 100,000 slots of 128 components).
constexpr double kWalkVisitPerCodeSlot = 24.0;
constexpr double kWalkVisitPerVectorSlot = 7.5;
// A walk over f32 vectors (Euclidean graphs) against a pass over 8-bit codes.
constexpr double kVectorWalkVisitPerCodeSlot = 30.0;
// Below this estimated top-10 recall of a walk, a pass costing up to kPassCostCeiling walks
// answers instead.
constexpr double kWalkRecallFloor = 0.9;
constexpr double kPassCostCeiling = 3.0;
// The walk of insertion is checked against a pass now and then: first at slot 256, then after
// every max(64, slots / 256) insertions, so the checks cost a bounded share of insertion. The
// estimate follows the last kRecallWindow checks.
constexpr std::size_t kRecallSampleSize = 10;
constexpr std::uint64_t kRecallWindow = 32;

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

// The same with the 8-bit dot-product instructions; `b_sum` is Σ bᵢ.
__attribute__((target("avx512vnni,avx512vl,avx2,fma"))) float code_distance_vnni(
    const std::int8_t* a, const std::int8_t* b, std::int32_t b_sum, std::size_t n, float c) {
  const std::int32_t dot = detail::biased_int8_dot_vnni_raw(a, b, n) - 128 * b_sum;
  return 1.0f - static_cast<float>(dot) / c;
}

// Cosine code distances of a block, 1 − dots[i] / c with c = query_norm × norms[i] (1 when c
// is 0), written to `out` with the marks (bit i) of those below `bound`. The arithmetic is that
// of distance_to_query, lane by lane, so both routes rank codes alike.
__attribute__((target("avx2,fma"))) std::uint64_t cosine_marks_avx2(const std::int32_t* dots,
                                                                    const float* norms,
                                                                    float query_norm,
                                                                    std::size_t count, float bound,
                                                                    float* out) {
  std::uint64_t marks = 0;
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 qn = _mm256_set1_ps(query_norm);
  const __m256 limit = _mm256_set1_ps(bound);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 c = _mm256_mul_ps(qn, _mm256_loadu_ps(norms + i));
    __m256 dot = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(dots + i)));
    __m256 d = _mm256_sub_ps(one, _mm256_div_ps(dot, c));
    d = _mm256_blendv_ps(d, one, _mm256_cmp_ps(c, zero, _CMP_EQ_OQ));
    _mm256_storeu_ps(out + i, d);
    marks |= static_cast<std::uint64_t>(_mm256_movemask_ps(_mm256_cmp_ps(d, limit, _CMP_LT_OQ)))
             << i;
  }
  for (; i < count; ++i) {
    const float c = query_norm * norms[i];
    out[i] = c == 0 ? 1.0f : 1.0f - static_cast<float>(dots[i]) / c;
    if (out[i] < bound) marks |= std::uint64_t{1} << i;
  }
  return marks;
}

// Euclidean estimates of a block: ‖q − v‖² ≈ ‖q‖² + ‖v‖² − 2(offset·Σq + q_offset·scale·Σcodes
// + q_scale·scale·dots), written to `out`, with the marks (bit i) of the slots whose estimate
// is below `bound` or NaN (a slot with non-finite components must still be answerable, last).
__attribute__((target("avx2,fma"))) std::uint64_t squared_l2_marks_avx2(
    const std::int32_t* dots, const float* squared_norms, const float* offsets, const float* scales,
    const float* sum_terms, const QueryVector& q, std::size_t count, float bound, float* out) {
  std::uint64_t marks = 0;
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 qsq = _mm256_set1_ps(q.squared_norm);
  const __m256 qsum = _mm256_set1_ps(q.component_sum);
  const __m256 qoff = _mm256_set1_ps(q.code_offset);
  const __m256 qscale = _mm256_set1_ps(q.code_scale);
  const __m256 limit = _mm256_set1_ps(bound);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 dot = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(dots + i)));
    __m256 cross = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(scales + i), qscale), dot);
    cross = _mm256_fmadd_ps(_mm256_loadu_ps(sum_terms + i), qoff, cross);
    cross = _mm256_fmadd_ps(_mm256_loadu_ps(offsets + i), qsum, cross);
    __m256 d = _mm256_fnmadd_ps(two, cross, _mm256_add_ps(_mm256_loadu_ps(squared_norms + i), qsq));
    _mm256_storeu_ps(out + i, d);
    marks |= static_cast<std::uint64_t>(_mm256_movemask_ps(_mm256_cmp_ps(d, limit, _CMP_NGE_UQ)))
             << i;
  }
  for (; i < count; ++i) {
    float cross = scales[i] * q.code_scale * static_cast<float>(dots[i]);
    cross = std::fma(sum_terms[i], q.code_offset, cross);
    cross = std::fma(offsets[i], q.component_sum, cross);
    out[i] = std::fma(-2.0f, cross, squared_norms[i] + q.squared_norm);
    if (!(out[i] >= bound)) marks |= std::uint64_t{1} << i;
  }
  return marks;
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
      pass_coded_(config.quantization),
      dot_(dot_product_kernel()),
      squared_l2_(squared_l2_kernel()),
      int8_dot_(int8_dot_kernel()),
      code_dots_(code_dots_kernel()),
      accelerated_(vector_kernels_accelerated()),
      dot_instructions_(vector_dot_instructions()) {}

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
  } else if (pass_coded_) {
    std::vector<float> shifted(v.begin(), v.end());
    for (std::size_t i = 0; i < code_origin_.size() && i < shifted.size(); ++i) {
      shifted[i] -= code_origin_[i];
    }
    AffineCodes code = quantize_affine(shifted);
    q.codes = std::move(code.codes);
    q.code_offset = code.offset;
    q.code_scale = code.scale;
    q.squared_norm = dot_product(shifted, shifted);
    for (float x : shifted) q.component_sum += x;
  }
  return q;
}

float HnswGraph::code_squared_l2(std::uint32_t slot, const QueryVector& q, std::int32_t dot) const {
  float cross = code_scales_[slot] * q.code_scale * static_cast<float>(dot);
  cross = std::fma(code_sum_terms_[slot], q.code_offset, cross);
  cross = std::fma(code_offsets_[slot], q.component_sum, cross);
  return std::fma(-2.0f, cross, squared_norms_[slot] + q.squared_norm);
}

float HnswGraph::distance_to_query(std::uint32_t slot, const QueryVector& q) const {
  if (quantized_) {
    float c = q.code_norm * code_norms_[slot];
    if (c == 0) return 1.0f;
#if defined(__x86_64__)
    if (dot_instructions_) {
      return code_distance_vnni(q.codes.data(), codes_of(slot).data(), code_sums_[slot], dimension_,
                                c);
    }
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
    if (dot_instructions_) {
      return code_distance_vnni(codes_of(a).data(), codes_of(b).data(), code_sums_[b], dimension_,
                                c);
    }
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
                                                  std::uint64_t ef, std::size_t level,
                                                  std::uint64_t* visits) const {
  std::uint64_t computed = 1;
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
      ++computed;
      float d = distance_to_query(n, q);
      float worst = results.empty() ? kInfinity : results.front().first;
      if (closer(d, worst) || results.size() < ef) {
        push_candidate({d, n});
        if (!is_tombstoned(n)) push_result({d, n});
      }
    }
  }
  if (visits) *visits += computed;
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
  if (slot == 0 && pass_coded_ && !quantized_ &&
      std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); })) {
    code_origin_.assign(v.begin(), v.end());
  }
  QueryVector q = prepare_query(v);
  if (quantized_) {
    codes_.insert(codes_.end(), q.codes.begin(), q.codes.end());
    code_norms_.push_back(q.code_norm);
    norms_.push_back(std::sqrt(dot_product(v, v)));
  } else {
    norms_.push_back(similarity_ == VectorSimilarity::Euclidean ? 0.0f
                                                                : std::sqrt(dot_product(v, v)));
    if (pass_coded_) {
      codes_.insert(codes_.end(), q.codes.begin(), q.codes.end());
      squared_norms_.push_back(q.squared_norm);
      code_offsets_.push_back(q.code_offset);
      code_scales_.push_back(q.code_scale);
    }
  }
  if (pass_coded_) {
    code_sums_.push_back(std::accumulate(q.codes.begin(), q.codes.end(), std::int32_t{0}));
    if (!quantized_)
      code_sum_terms_.push_back(q.code_scale * static_cast<float>(code_sums_.back()));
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
    std::uint64_t visits = 0;
    std::vector<SlotDistance> w = search_layer(q, current, ef_construction_, l, &visits);
    if (l == 0) {
      // Over the last few hundred insertions: the graph's character, not its first slots.
      ++walks_;
      const double share = static_cast<double>(visits) / static_cast<double>(slot);
      walk_share_ +=
          (share - walk_share_) / static_cast<double>(std::min<std::uint64_t>(walks_, 256));
    }
    if (!w.empty()) {
      auto best = w.begin();
      for (auto it = w.begin(); it != w.end(); ++it) {
        if (closer(it->first, best->first)) best = it;
      }
      current = best->second;
    }
    const std::uint64_t budget = l == 0 ? 2 * m_ : m_;
    sort_by_distance(w);
    if (l == 0 && slot >= next_recall_sample_) {
      sample_walk_recall(q, w, slot);
      next_recall_sample_ = slot + std::max<std::uint32_t>(64, slot / 256);
    }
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

void HnswGraph::rank_exactly(const QueryVector& q, std::vector<SlotDistance>& w) const {
  for (auto& [distance, slot] : w) {
    if (similarity_ == VectorSimilarity::Euclidean) {
      distance = std::sqrt(squared_l2_(q.components, vector_of(slot)));
    } else {
      float c = q.norm * norms_[slot];
      distance = c == 0 ? 1.0f : 1.0f - dot_product(q.components, vector_of(slot)) / c;
    }
  }
}

void HnswGraph::finish(const QueryVector& q, std::vector<SlotDistance>& w, std::uint64_t k,
                       bool estimated) const {
  // Codes steer the walk or the pass; the answer is ranked on the exact vectors.
  if (estimated) rank_exactly(q, w);
  sort_by_distance(w);
  if (w.size() > k) w.resize(k);
}

bool HnswGraph::scans(std::uint64_t ef_used) const {
  // Costs in slots of a pass. A walk's visits grow about linearly with its list size; one
  // visit (a jump to a random slot, a visited mark, heap upkeep) costs many slots of a pass
  // in slot order. The pass reads tombstoned slots' marks too, but computes only live ones.
  const double pass_cost = static_cast<double>(levels_.size() - tombstone_count_);
  const double visit_cost = quantized_    ? kWalkVisitPerCodeSlot
                            : pass_coded_ ? kVectorWalkVisitPerCodeSlot
                                          : kWalkVisitPerVectorSlot;
  const double walk_cost =
      walk_share_ * static_cast<double>(levels_.size()) * static_cast<double>(ef_used) /
      static_cast<double>(std::max<std::uint64_t>(ef_construction_, 1)) * visit_cost;
  if (pass_cost <= walk_cost) return true;
  // Walks that miss many true neighbours are worth a pass of a few walks' cost.
  return walk_recall_ < kWalkRecallFloor && pass_cost <= kPassCostCeiling * walk_cost;
}

std::vector<SlotDistance> HnswGraph::search(std::span<const float> query, std::uint64_t k,
                                            std::optional<std::uint64_t> ef) const {
  if (query.size() != dimension_ || k == 0 || !entry_point_) return {};
  const std::uint64_t ef_used = std::max(ef.value_or(ef_search_), k);
  return scans(ef_used) ? scan(query, k, ef) : walk(query, k, ef);
}

std::vector<SlotDistance> HnswGraph::scan(std::span<const float> query, std::uint64_t k,
                                          std::optional<std::uint64_t> ef) const {
  if (query.size() != dimension_ || k == 0 || !entry_point_) return {};
  QueryVector q = prepare_query(query);
  // Distances on f32 vectors are exact: only k are kept. Codes keep ef' for the exact ranking.
  const std::uint64_t keep = pass_coded_ ? std::max(ef.value_or(ef_search_), k) : k;
  std::vector<SlotDistance> best = pass(q, keep, slot_count());
  finish(q, best, k, pass_coded_);
  return best;
}

std::vector<SlotDistance> HnswGraph::pass(const QueryVector& q, std::uint64_t keep,
                                          std::uint32_t end) const {
  std::vector<SlotDistance> best;  // heap, farthest on top
  auto offer = [&](SlotDistance item) {
    if (best.size() >= keep && !FarthestOnTop{}(item, best.front())) return;
    best.push_back(item);
    std::push_heap(best.begin(), best.end(), FarthestOnTop{});
    if (best.size() > keep) {
      std::pop_heap(best.begin(), best.end(), FarthestOnTop{});
      best.pop_back();
    }
  };
  if (!pass_coded_) {
    for (std::uint32_t slot = 0; slot < end; ++slot) {
      if (!tombstones_[slot]) offer({distance_to_query(slot, q), slot});
    }
    return best;
  }
  // Blocks of products first, then the distances: the product loop stays free of branches.
  constexpr std::uint32_t kBlock = 64;
  std::int32_t dots[kBlock];
  float estimates[kBlock];
  const CodeQuery query(q.codes);
  for (std::uint32_t from = 0; from < end; from += kBlock) {
    const std::uint32_t count = std::min(kBlock, end - from);
    code_dots_(query, codes_.data() + static_cast<std::size_t>(from) * dimension_,
               code_sums_.data() + from, count, dots);
    // Only slots nearer than the farthest kept one can enter (a tie never does: it comes
    // later in slot order); until `keep` are held, every slot can.
    const float bound = best.size() < keep ? kInfinity : best.front().first;
    std::uint64_t marks = block_estimates(q, from, count, dots, bound, estimates);
    for (; marks != 0; marks &= marks - 1) {
      const auto i = static_cast<std::uint32_t>(__builtin_ctzll(marks));
      if (!tombstones_[from + i]) offer({estimates[i], from + i});
    }
  }
  return best;
}

std::uint64_t HnswGraph::block_estimates(const QueryVector& q, std::uint32_t from,
                                         std::uint32_t count, const std::int32_t* dots, float bound,
                                         float* out) const {
#if defined(__x86_64__)
  if (accelerated_) {
    if (quantized_) {
      return cosine_marks_avx2(dots, code_norms_.data() + from, q.code_norm, count, bound, out);
    }
    return squared_l2_marks_avx2(dots, squared_norms_.data() + from, code_offsets_.data() + from,
                                 code_scales_.data() + from, code_sum_terms_.data() + from, q,
                                 count, bound, out);
  }
#endif
  std::uint64_t marks = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t slot = from + i;
    if (quantized_) {
      const float c = q.code_norm * code_norms_[slot];
      out[i] = c == 0 ? 1.0f : 1.0f - static_cast<float>(dots[i]) / c;
    } else {
      out[i] = code_squared_l2(slot, q, dots[i]);
    }
    if (!(out[i] >= bound)) marks |= std::uint64_t{1} << i;
  }
  return marks;
}

void HnswGraph::sample_walk_recall(const QueryVector& q, std::span<const SlotDistance> walked,
                                   std::uint32_t end) {
  // A Euclidean walk runs on the exact vectors: its check takes a few more candidates from the
  // codes and ranks them exactly.
  const bool estimates = pass_coded_ && !quantized_;
  std::vector<SlotDistance> truth =
      pass(q, estimates ? 4 * kRecallSampleSize : kRecallSampleSize, end);
  if (estimates) finish(q, truth, kRecallSampleSize, true);
  if (truth.empty()) return;
  std::size_t hits = 0;
  const std::size_t top = std::min(walked.size(), truth.size());
  for (const auto& [distance, slot] : truth) {
    for (std::size_t i = 0; i < top; ++i) hits += walked[i].second == slot;
  }
  ++recall_samples_;
  const double recall = static_cast<double>(hits) / static_cast<double>(truth.size());
  walk_recall_ += (recall - walk_recall_) /
                  static_cast<double>(std::min<std::uint64_t>(recall_samples_, kRecallWindow));
}

std::vector<SlotDistance> HnswGraph::walk(std::span<const float> query, std::uint64_t k,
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
  finish(q, w, k, quantized_);
  return w;
}

}  // namespace lumivale::core
