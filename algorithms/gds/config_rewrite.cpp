#include "algorithms/gds/config_rewrite.h"

#include <optional>
#include <string>

#include "algorithms/materialized/materialized_graph.h"
#include "cypher/cypher_error.h"

namespace lumivale::algorithms::gds {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

std::optional<std::int64_t> node_id_of(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Integer:
      return value.as_int();
    case ValueKind::Node:
      return static_cast<std::int64_t>(value.as_node().id);
    case ValueKind::NodeRef:
      return static_cast<std::int64_t>(value.as_node_ref().id);
    default:
      return std::nullopt;
  }
}

void move_node_key(std::string_view full_name, ConfigMap& config, std::string_view gds_key,
                   std::string_view native_key, const MaterializedGraph* projected) {
  const auto found = config.find(gds_key);
  if (found == config.end()) return;
  const std::optional<std::int64_t> id = node_id_of(found->second);
  if (!id) return;  // kept under the gds key as given
  std::int64_t native = *id;
  if (projected != nullptr) {
    const std::optional<std::uint32_t> index =
        *id < 0 ? std::nullopt : projected->index_of(static_cast<std::uint64_t>(*id));
    if (!index) {
      throw CypherError::semantic(std::string(full_name) + ": node " + std::to_string(*id) +
                                  " is not in the projected graph");
    }
    native = *index;
  }
  config.erase(found);
  config.insert_or_assign(std::string(native_key), CypherValue::integer(native));
}

}  // namespace

std::string_view rewrite_config(std::string_view full_name, const ResolvedGdsName& resolved,
                                ConfigMap& config, const MaterializedGraph* projected) {
  move_node_key(full_name, config, "sourceNode", "sourceNodeId", projected);
  move_node_key(full_name, config, "targetNode", "targetNodeId", projected);
  const std::string_view name = resolved.algorithm.gds_name;
  std::string_view native = resolved.algorithm.native_name;
  if (name == "nodeSimilarity" && !config.contains("orientation")) {
    config.emplace("orientation", CypherValue::string("NATURAL"));
  }
  if (name == "knn" && config.contains("nodeProperties")) native = "knnProperty";
  // Every mode gives the same scores: mutate stores what stream shows.
  if (name == "pageRank") {
    config.insert_or_assign("__gds_mode", CypherValue::boolean(true));
  }
  return native;
}

}  // namespace lumivale::algorithms::gds
