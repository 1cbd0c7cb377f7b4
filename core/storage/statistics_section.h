// Section 2 of a snapshot: the graph's cached statistics in their stored form, with hash maps
// keyed by label, relationship-type and property-key name. The save path fills it from the
// graph's statistics and the load path turns it back; an empty section means "no statistics".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumivale::core {

// A statistics value: Bool, Int, Float or String (in that tag order).
using StatValue = std::variant<bool, std::int64_t, double, std::string>;

struct StoredLabelStats {
  std::uint64_t node_count = 0;
  double avg_degree = 0;
  bool operator==(const StoredLabelStats&) const = default;
};

struct StoredEdgeTypeStats {
  std::uint64_t count = 0;
  std::uint64_t distinct_sources = 0;
  std::uint64_t distinct_targets = 0;
  bool operator==(const StoredEdgeTypeStats&) const = default;
};

struct StoredHistogram {
  std::vector<StatValue> boundaries;
  double values_per_bucket = 0;
  std::uint64_t distinct_count = 0;
  bool operator==(const StoredHistogram&) const = default;
};

struct StoredPropertyStats {
  std::uint64_t non_null_count = 0;
  std::uint64_t distinct_count = 0;
  std::optional<StoredHistogram> histogram;
  std::optional<StatValue> min;
  std::optional<StatValue> max;
  bool operator==(const StoredPropertyStats&) const = default;
};

// The maps keep the order in which they were given (writing) or found in the slots (reading).
struct StatisticsSection {
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::vector<std::pair<std::string, StoredLabelStats>> labels;
  std::vector<std::pair<std::string, StoredEdgeTypeStats>> edge_types;
  std::vector<std::pair<std::string, StoredPropertyStats>> properties;
  std::uint64_t generation = 0;
  bool operator==(const StatisticsSection&) const = default;
};

// The archive of section 2; Serialization when a string is too long to archive.
std::vector<std::uint8_t> encode_statistics(const StatisticsSection& stats);
// Reads section 2; Serialization for an archive whose offsets, counts or tags do not hold.
StatisticsSection decode_statistics(std::span<const std::uint8_t> archive);

}  // namespace lumivale::core
