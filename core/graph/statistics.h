// GraphStatistics: what ANALYZE records for the planner — nodes per label with their mean degree,
// relationships per type with their distinct endpoints, and per label and property the value
// counts, extremes and an equal-depth histogram. Computed on request only; never refreshed by
// writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph/index_key.h"
#include "core/graph/property_value.h"

namespace lumivale::core {

class GraphStore;

struct LabelStats {
  std::uint64_t count = 0;
  double avg_degree = 0.0;  // outgoing plus incoming, a self-loop twice
  friend bool operator==(const LabelStats&, const LabelStats&) = default;
};

struct TypeStats {
  std::uint64_t count = 0;
  std::uint64_t distinct_sources = 0;
  std::uint64_t distinct_targets = 0;
  friend bool operator==(const TypeStats&, const TypeStats&) = default;
};

// At most kMaxHistogramBuckets bounds, ascending; bound k is the largest value of bucket k.
struct Histogram {
  std::vector<IndexKey> bounds;
  double rows_per_bucket = 0.0;
  std::uint64_t distinct_count = 0;
  friend bool operator==(const Histogram&, const Histogram&) = default;
};

inline constexpr std::size_t kMaxHistogramBuckets = 64;

struct PropertyStats {
  std::optional<Histogram> histogram;  // when at least two values could be ordered
  std::optional<IndexKey> min;
  std::optional<IndexKey> max;
  std::uint64_t non_null_count = 0;
  std::uint64_t distinct_count = 0;  // by the values' text form: Int 1 and Float 1.0 are two
  friend bool operator==(const PropertyStats&, const PropertyStats&) = default;

  // Statistics of one property's values over a label's nodes. Never fails: Null, lists, maps
  // and NaN are all taken; the orderable values are sorted by the total IndexKey order.
  static PropertyStats compute(std::span<const PropertyValue> values);
};

struct GraphStatistics {
  std::unordered_map<std::string, LabelStats> label_stats;
  std::unordered_map<std::string, TypeStats> type_stats;
  std::unordered_map<std::string, PropertyStats> property_stats;  // "label.property"
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t generation = 0;  // 1 for the first analysis, then one more each time
  friend bool operator==(const GraphStatistics&, const GraphStatistics&) = default;

  // A new record from the store's current contents. `labels` empty: every label in use and a
  // fresh `type_stats`; otherwise the named labels in use only, `type_stats` kept. Entries of
  // `previous` are kept unless replaced. Reads the store only; never fails.
  static GraphStatistics compute(const GraphStore& store, const std::vector<std::string>& labels,
                                 const GraphStatistics* previous);
};

}  // namespace lumivale::core
