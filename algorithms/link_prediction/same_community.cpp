#include "algorithms/link_prediction/same_community.h"

#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

#include "algorithms/framework/limits.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/similarity/pair_runner.h"

namespace lumivale::algorithms::link_prediction::same_community {

namespace {

// A statement with one huge community still notices its deadline while the pairs are laid down.
constexpr std::uint64_t kPairsPerCheck = 65536;

}  // namespace

Settings read_config(const ConfigMap& config) {
  Settings settings;
  settings.community_property =
      config_get_string(config, "communityProperty", settings.community_property);
  return settings;
}

std::optional<std::int64_t> community_of(const core::PropertyValue& value) {
  if (value.kind() == core::PropertyKind::Int) return value.as_int();
  if (value.kind() != core::PropertyKind::Float) return std::nullopt;
  const double x = value.as_float();
  if (!std::isfinite(x) || std::trunc(x) != x) return std::nullopt;
  // 2^63 is the first double past the range; -2^63 itself is in it.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings) {
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  if (nodes.empty()) return {};
  check_algorithm_limits();
  // Communities in the order their first node comes.
  std::unordered_map<std::int64_t, std::size_t> index;
  std::vector<std::vector<std::uint64_t>> groups;
  for (const std::uint64_t node : nodes) {
    const std::optional<core::PropertyValue> value =
        graph.node_property(node, settings.community_property);
    if (!value) continue;
    const std::optional<std::int64_t> community = community_of(*value);
    if (!community) continue;
    const auto [it, added] = index.try_emplace(*community, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(node);
  }
  check_algorithm_limits();

  cypher::eval::MemoryCharge charge;
  std::uint64_t total = 0;
  for (const std::vector<std::uint64_t>& members : groups) {
    const std::uint64_t k = members.size();
    const std::uint64_t group_pairs = k % 2 == 0 ? (k / 2) * (k - 1) : k * ((k - 1) / 2);
    checked_buffer_size(group_pairs, sizeof(ScoredPair), charge);
    total += group_pairs;
  }
  std::vector<ScoredPair> pairs;
  try {
    pairs.reserve(total);
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  } catch (const std::length_error&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
  std::uint64_t until_check = kPairsPerCheck;
  for (const std::vector<std::uint64_t>& members : groups) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        pairs.push_back({members[i], members[j], 1.0});
        if (--until_check == 0) {
          check_algorithm_limits();
          until_check = kPairsPerCheck;
        }
      }
    }
  }
  return pairs;
}

namespace {

struct SameCommunity {
  using Settings = same_community::Settings;
  static Settings parse(const ConfigMap& config) { return read_config(config); }
  static std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings) {
    return same_community::compute(graph, settings);
  }
};

}  // namespace

RunnerSet runners(const AlgorithmEntry&) { return similarity::pair_runners<SameCommunity>(); }

}  // namespace lumivale::algorithms::link_prediction::same_community
