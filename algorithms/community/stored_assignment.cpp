#include "algorithms/community/stored_assignment.h"

#include <bit>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "algorithms/community/neighbour_source.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

constexpr std::string_view kCommunityProperty = "communityProperty";

// Indices by value, one table per kind, so that values of different kinds never meet.
class CommunityKeys {
 public:
  explicit CommunityKeys(std::uint32_t& count) : count_(count) {}
  std::uint32_t of(const std::optional<core::PropertyValue>& value) {
    if (!value) return next();
    switch (value->kind()) {
      case core::PropertyKind::Bool:
        return find(booleans_[value->as_bool() ? 1 : 0]);
      case core::PropertyKind::Int:
        return find(integers_, static_cast<std::uint64_t>(value->as_int()));
      case core::PropertyKind::Float:
        return find(floats_, std::bit_cast<std::uint64_t>(value->as_float()));
      case core::PropertyKind::String: {
        const auto [at, added] = strings_.try_emplace(value->as_string(), count_);
        if (added) ++count_;
        return at->second;
      }
      default:
        return next();
    }
  }

 private:
  std::uint32_t next() { return count_++; }
  std::uint32_t find(std::uint32_t& slot) {
    if (slot == kNoIndex) slot = next();
    return slot;
  }
  std::uint32_t find(std::unordered_map<std::uint64_t, std::uint32_t>& map, std::uint64_t bits) {
    const auto [at, added] = map.try_emplace(bits, count_);
    if (added) ++count_;
    return at->second;
  }
  std::uint32_t& count_;
  std::uint32_t booleans_[2] = {kNoIndex, kNoIndex};
  std::unordered_map<std::uint64_t, std::uint32_t> integers_;
  std::unordered_map<std::uint64_t, std::uint32_t> floats_;
  std::unordered_map<std::string, std::uint32_t> strings_;
};

// One pass over the out-visits in node order on this thread: every figure is added in the same
// order whatever the number of workers, so the sums are deterministic for any weights (exact for
// unit weights, whose addends are all multiples of 0.5), and no in-lists are built.
template <class Visits>
CommunitySums sum_visits(const std::vector<std::uint64_t>& nodes,
                         const CommunityAssignment& assignment, bool count_inside,
                         const Visits& visits, cypher::eval::MemoryCharge& charge) {
  const std::vector<std::uint32_t>& community = assignment.community_of;
  const std::uint64_t bound = community.size();
  CommunitySums out;
  out.volume = checked_buffer<double>(assignment.count, 0.0, charge);
  out.shared = checked_buffer<double>(assignment.count, 0.0, charge);
  double* const volume = out.volume.data();
  double* const shared = out.shared.data();
  double half = 0.0;
  for (const std::uint64_t u : nodes) {
    const std::uint32_t cu = community[u];
    visits.out(u, [&](std::uint64_t v, double w) {
      if (v >= bound) return;
      const std::uint32_t cv = community[v];
      if (cv == kNoIndex) return;
      const double x = w * 0.5;
      volume[cu] += x;
      volume[cv] += x;
      half += x;
      if (cu == cv) {
        if (count_inside) shared[cu] += x;
      } else if (!count_inside) {
        shared[cu] += x;
        shared[cv] += x;
      }
    });
  }
  out.half_volume = half;
  return out;
}

// The unweighted visits: every entry of the lists at 1.0.
template <class Lists>
struct UnitVisits {
  const Lists& lists;
  template <class Visit>
  void out(std::uint64_t v, const Visit& f) const {
    for (const auto& entry : lists.out(v)) f(neighbour_of(entry), 1.0);
  }
};

struct WeightedVisits {
  const CsrView& view;
  template <class Visit>
  void out(std::uint64_t v, const Visit& f) const {
    for (std::uint64_t k = view.offsets[v]; k < view.offsets[v + 1]; ++k)
      f(std::uint64_t{view.neighbours[k]}, view.weights.empty() ? 1.0 : view.weights[k]);
  }
};

}  // namespace

std::string parse_community_property(const ConfigMap& config) {
  const CypherValue* value = config_find(config, kCommunityProperty);
  if (value == nullptr) throw AlgorithmError::invalid_config("communityProperty is required");
  if (!value->is(ValueKind::String))
    throw ConfigError::wrong_type(kCommunityProperty, "string", value->type_name());
  return std::string(value->as_string());
}

CommunityAssignment assign_communities(const ProjectedGraph& graph, const std::string& property,
                                       cypher::eval::MemoryCharge& charge) {
  CommunityAssignment assignment;
  assignment.community_of = checked_buffer<std::uint32_t>(graph.node_id_bound(), kNoIndex, charge);
  const core::GraphAccess& access = graph.graph_access();
  const std::optional<std::uint32_t> key = access.interner().lookup(property);
  CommunityKeys keys(assignment.count);
  assignment.nodes = graph.node_ids();
  for (const std::uint64_t node : assignment.nodes) {
    std::optional<core::PropertyValue> value;
    if (key) {
      try {
        value = access.node_property_by_key(node, *key);
      } catch (const std::exception&) {
        // A value that cannot be read names no community: the node stays alone.
        value.reset();
      }
    }
    assignment.community_of[node] = keys.of(value);
  }
  return assignment;
}

CommunitySums community_sums(const ProjectedGraph& graph, const CommunityAssignment& assignment,
                             bool count_inside, cypher::eval::MemoryCharge& charge) {
  const std::vector<std::uint64_t>& nodes = assignment.nodes;
  if (graph.is_unweighted()) {
    return with_neighbour_lists(graph, false, [&](const auto& lists) {
      const UnitVisits<std::decay_t<decltype(lists)>> visits{lists};
      return sum_visits(nodes, assignment, count_inside, visits, charge);
    });
  }
  const CsrSnapshot csr =
      CsrSnapshot::of(graph, {.out = true, .in = false, .ids = false, .weights = true});
  const WeightedVisits visits{*csr.out()};
  return sum_visits(nodes, assignment, count_inside, visits, charge);
}

AlgorithmOutput graph_stats_row(StatsMap map, double compute_millis) {
  map.insert_or_assign("computeMillis", CypherValue::floating(compute_millis));
  return single_row(map);
}

}  // namespace lumivale::algorithms::community
