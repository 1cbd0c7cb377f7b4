// Hierarchical navigable small-world graph over f32 vectors, optionally traversed on 8-bit
// codes. Slots are appended in insertion order and tombstoned on removal; tombstoned slots
// still carry traffic through the graph (so removing a hub or the entry point never strands
// live slots) but are never returned nor chosen as new neighbours.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/graph/vector/kernels.h"
#include "core/graph/vector/similarity.h"

namespace lumivale::core {

struct HnswConfig {
  std::uint64_t m = 16;                 // neighbours per slot above level 0 (2·m on level 0)
  std::uint64_t ef_construction = 100;  // candidate list size while inserting
  std::uint64_t ef_search = 100;        // candidate list size of a query that names none
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  // Cosine: 8-bit codes steer the walk. Euclidean: the walk stays on the f32 vectors, and the
  // codes only choose the candidates of a pass over every slot.
  bool quantization = true;

  bool operator==(const HnswConfig&) const = default;
};

// A query prepared against one graph.
struct QueryVector {
  std::vector<float> components;
  float norm = 0;  // 0 for a Euclidean graph
  std::vector<std::int8_t> codes;
  float code_norm = 0;
  // Euclidean graphs with codes: the affine code of q − origin (codes above) and the exact
  // terms of ‖q − v‖² that only depend on the query.
  float code_offset = 0;
  float code_scale = 0;
  float component_sum = 0;
  float squared_norm = 0;
};

// (distance, slot)
using SlotDistance = std::pair<float, std::uint32_t>;

class HnswGraph {
 public:
  // Insertion checks its walk against a pass from this many slots on.
  static constexpr std::uint32_t kRecallSampleFrom = 256;

  HnswGraph(std::uint64_t dimension, VectorSimilarity similarity, const HnswConfig& config);

  // Appends a slot for `v` (exactly `dimension` components) and links it; answers the slot.
  std::uint32_t insert(std::span<const float> v);

  // Marks a slot removed; its vector and links stay for traversal. No-op when already so.
  void tombstone(std::uint32_t slot);
  // Brings a tombstoned slot back (its vector and out-links are unchanged).
  void revive(std::uint32_t slot);

  // Up to k live (slot, distance) pairs, nearest first; ef' = max(ef or ef_search, k).
  // Wrong-length queries, k = 0 and an empty graph answer nothing. Answers come from a walk
  // of the graph, or from a pass over every slot when a walk is expected to touch so large a
  // share of the graph that the pass costs less (small graphs, and data without the local
  // structure a graph can follow, such as independent random components).
  std::vector<SlotDistance> search(std::span<const float> query, std::uint64_t k,
                                   std::optional<std::uint64_t> ef) const;
  // The two routes of `search`, callable on their own so tests and benchmarks can hold
  // either to account. Same contract as `search`.
  std::vector<SlotDistance> walk(std::span<const float> query, std::uint64_t k,
                                 std::optional<std::uint64_t> ef) const;
  std::vector<SlotDistance> scan(std::span<const float> query, std::uint64_t k,
                                 std::optional<std::uint64_t> ef) const;
  // True when `search` with this ef' passes over every slot instead of walking.
  bool scans(std::uint64_t ef_used) const;
  // Running mean of the share of the graph's slots one level-0 walk of insertion touched.
  double walk_share() const { return walk_share_; }
  // Running estimate of a walk's top-10 recall, from insertion walks checked against a pass.
  double walk_recall() const { return walk_recall_; }

  QueryVector prepare_query(std::span<const float> v) const;
  float distance_to_query(std::uint32_t slot, const QueryVector& q) const;
  float distance_between(std::uint32_t a, std::uint32_t b) const;

  // Nearest-first walk of one level from `entry`; answers live slots only, unsorted. Adds
  // the number of slots it computed a distance to onto `*visits` when given.
  std::vector<SlotDistance> search_layer(const QueryVector& q, std::uint32_t entry,
                                         std::uint64_t ef, std::size_t level,
                                         std::uint64_t* visits = nullptr) const;
  // Chooses up to `budget` neighbours of `base` from candidates sorted nearest first.
  std::vector<std::uint32_t> select_neighbors(std::uint32_t base,
                                              std::span<const SlotDistance> candidates,
                                              std::uint64_t budget) const;
  // The next level from the xorshift generator.
  std::uint8_t draw_level();

  std::uint64_t dimension() const { return dimension_; }
  VectorSimilarity similarity() const { return similarity_; }
  bool quantized() const { return quantized_; }
  // True when a pass reads 8-bit codes: quantized cosine graphs, and Euclidean ones whose
  // configuration asks for quantization.
  bool pass_coded() const { return pass_coded_; }
  std::uint32_t slot_count() const { return static_cast<std::uint32_t>(levels_.size()); }
  std::uint64_t tombstone_count() const { return tombstone_count_; }
  bool is_tombstoned(std::uint32_t slot) const { return tombstones_[slot] != 0; }
  std::uint8_t level_of(std::uint32_t slot) const { return levels_[slot]; }
  std::optional<std::uint32_t> entry_point() const { return entry_point_; }
  std::size_t layer_count() const { return layers_.size(); }
  // Neighbour list of a slot at a level; empty when the level has no entry for it.
  std::span<const std::uint32_t> neighbors(std::size_t level, std::uint32_t slot) const;
  std::span<const float> vector_of(std::uint32_t slot) const;

 private:
  void greedy_descent(const QueryVector& q, std::uint32_t& current, float& distance,
                      std::size_t level) const;
  std::span<const std::int8_t> codes_of(std::uint32_t slot) const;
  void prefetch_slot(std::uint32_t slot) const;
  // The `keep` nearest live slots below `end` from a pass in slot order, unsorted; by code
  // distance when the pass reads codes (squared for Euclidean), else exactly.
  std::vector<SlotDistance> pass(const QueryVector& q, std::uint64_t keep, std::uint32_t end) const;
  // ‖q − v‖² estimated from the affine codes of both (NaN when either has a non-finite
  // component).
  float code_squared_l2(std::uint32_t slot, const QueryVector& q, std::int32_t dot) const;
  // Estimated distances of the slots [from, from + count) from their code products `dots`,
  // written to `out`; answers the marks (bit i) of those below `bound` (or NaN, Euclidean).
  std::uint64_t block_estimates(const QueryVector& q, std::uint32_t from, std::uint32_t count,
                                const std::int32_t* dots, float bound, float* out) const;
  // The exact distance of each slot to the query, in place of an estimate.
  void rank_exactly(const QueryVector& q, std::vector<SlotDistance>& w) const;
  // Checks an insertion's level-0 walk (sorted nearest first) against a pass over the slots
  // below `end` and folds its top-10 recall into walk_recall_.
  void sample_walk_recall(const QueryVector& q, std::span<const SlotDistance> walked,
                          std::uint32_t end);
  // Ranks the candidates again on the exact vectors when their distances are estimates; then
  // sorts and keeps k.
  void finish(const QueryVector& q, std::vector<SlotDistance>& w, std::uint64_t k,
              bool estimated) const;

  std::vector<float> vectors_;
  std::vector<std::int8_t> codes_;
  std::vector<float> code_norms_;
  std::vector<float> norms_;
  // Euclidean graphs with codes code v − origin, the origin being the first vector inserted
  // (none when it had non-finite components): data far from zero then keep the f32 terms of
  // the estimates small enough not to cancel. Per slot: ‖v − origin‖², the code's offset and
  // scale, and scale·Σcodes.
  std::vector<float> code_origin_;
  std::vector<std::int32_t> code_sums_;  // per slot Σ codes, both similarities
  std::vector<float> squared_norms_;
  std::vector<float> code_offsets_;
  std::vector<float> code_scales_;
  std::vector<float> code_sum_terms_;
  std::vector<std::vector<std::vector<std::uint32_t>>> layers_;
  std::vector<std::uint8_t> levels_;
  std::vector<std::uint8_t> tombstones_;
  std::optional<std::uint32_t> entry_point_;
  std::uint64_t m_, ef_construction_, ef_search_;
  std::uint64_t dimension_;
  std::uint64_t rng_state_;
  VectorSimilarity similarity_;
  bool quantized_;
  bool pass_coded_;
  std::uint64_t tombstone_count_ = 0;
  double walk_share_ = 1.0;
  std::uint64_t walks_ = 0;
  double walk_recall_ = 1.0;
  std::uint64_t recall_samples_ = 0;
  std::uint32_t next_recall_sample_ = kRecallSampleFrom;
  // Kernels chosen once for this processor.
  FloatKernel dot_;
  FloatKernel squared_l2_;
  Int8Kernel int8_dot_;
  CodeDotsKernel code_dots_;
  bool accelerated_;
  bool dot_instructions_;
};

}  // namespace lumivale::core
