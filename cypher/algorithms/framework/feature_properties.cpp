#include "cypher/algorithms/framework/feature_properties.h"

#include <optional>

#include "core/graph/property_value.h"
#include "cypher/algorithms/framework/algorithm_error.h"
#include "cypher/algorithms/framework/limits.h"

namespace lumivale::cypher::algorithms {

namespace {

// Nodes read between two limit checks.
constexpr std::size_t kReadRound = 1 << 16;

bool is_number(core::PropertyKind kind) {
  return kind == core::PropertyKind::Int || kind == core::PropertyKind::Float ||
         kind == core::PropertyKind::Bool;
}

// The offending kind's description, or nothing when the value is accepted.
std::optional<std::string> refused_kind(const core::PropertyValue& value, FeatureValues accepted) {
  const core::PropertyKind kind = value.kind();
  if (is_number(kind)) return std::nullopt;
  if (kind == core::PropertyKind::List && accepted == FeatureValues::NumbersOrLists) {
    for (const core::PropertyValue& element : value.as_list()) {
      if (!is_number(element.kind())) {
        return "a List holding a " + std::string(core::property_kind_name(element.kind()));
      }
    }
    return std::nullopt;
  }
  return "a " + std::string(core::property_kind_name(kind));
}

}  // namespace

void check_feature_properties(const ProjectedGraph& graph, const std::vector<std::uint64_t>& nodes,
                              std::string_view setting, const std::vector<std::string>& names,
                              FeatureValues accepted) {
  const char* const expected = accepted == FeatureValues::NumbersOrLists
                                   ? "features must be numbers or lists of numbers"
                                   : "features must be numbers";
  for (const std::string& name : names) {
    bool held = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i % kReadRound == kReadRound - 1) check_algorithm_limits();
      const std::optional<core::PropertyValue> value = graph.node_property(nodes[i], name);
      if (!value || value->is_null()) continue;
      held = true;
      if (const std::optional<std::string> refused = refused_kind(*value, accepted)) {
        throw AlgorithmError::invalid_config(
            std::string(setting) + " names '" + name + "', which holds " + *refused + " on node " +
            std::to_string(graph.reported_node_id(nodes[i])) + "; " + expected);
      }
    }
    if (!held && !nodes.empty()) {
      throw AlgorithmError::invalid_config(std::string(setting) + " names '" + name +
                                           "', which no node of the projection holds");
    }
  }
}

}  // namespace lumivale::cypher::algorithms
