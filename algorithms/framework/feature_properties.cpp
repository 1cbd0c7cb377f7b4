#include "algorithms/framework/feature_properties.h"

#include <optional>

#include "algorithms/framework/algorithm_error.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms {

namespace {

// Nodes read between two limit checks.
constexpr std::size_t kReadRound = 1 << 16;

}  // namespace

void check_feature_properties(const ProjectedGraph& graph, const std::vector<std::uint64_t>& nodes,
                              std::string_view setting, const std::vector<std::string>& names,
                              FeatureValues accepted) {
  for (const std::string& name : names) {
    bool held = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i % kReadRound == kReadRound - 1) check_algorithm_limits();
      const std::optional<core::PropertyValue> value = graph.node_property(nodes[i], name);
      if (!value || value->is_null()) continue;
      held = true;
      if (const std::optional<std::string> refused =
              cypher::procedure::refused_feature_kind(*value, accepted)) {
        throw AlgorithmError::invalid_config(cypher::procedure::feature_refused_text(
            setting, name, *refused, graph.reported_node_id(nodes[i]), accepted));
      }
    }
    if (!held && !nodes.empty()) {
      throw AlgorithmError::invalid_config(cypher::procedure::feature_not_held_text(setting, name));
    }
  }
}

}  // namespace lumivale::algorithms
