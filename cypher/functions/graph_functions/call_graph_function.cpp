#include "cypher/functions/graph_functions/call_graph_function.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "cypher/eval/builtin_entry.h"
#include "cypher/functions/graph_functions/graph_families.h"

namespace lumivale::cypher::functions {
namespace {

using graph_functions::GraphOp;

struct Named {
  std::string_view name;
  GraphOp op;
};

// Sorted by name for a binary search.
constexpr auto kNames = [] {
  std::array<Named, 38> names{{
      {"apoc.any.properties", GraphOp::AnyProperties},
      {"apoc.any.property", GraphOp::AnyProperty},
      {"apoc.coll.sortnodes", GraphOp::SortNodes},
      {"apoc.convert.getjsonproperty", GraphOp::GetJsonProperty},
      {"apoc.convert.getjsonpropertymap", GraphOp::GetJsonPropertyMap},
      {"apoc.convert.tojson", GraphOp::ToJson},
      {"apoc.convert.tonode", GraphOp::ToNode},
      {"apoc.convert.tonodelist", GraphOp::ToNodeList},
      {"apoc.convert.torelationship", GraphOp::ToRelationship},
      {"apoc.convert.torelationshiplist", GraphOp::ToRelationshipList},
      {"apoc.create.virtual.fromnode", GraphOp::VirtualFromNode},
      {"apoc.diff.nodes", GraphOp::DiffNodes},
      {"apoc.hashing.fingerprint", GraphOp::Fingerprint},
      {"apoc.hashing.fingerprintgraph", GraphOp::FingerprintGraph},
      {"apoc.hashing.fingerprinting", GraphOp::Fingerprinting},
      {"apoc.label.exists", GraphOp::LabelExists},
      {"apoc.map.fromnodes", GraphOp::MapFromNodes},
      {"apoc.meta.nodes.count", GraphOp::MetaNodesCount},
      {"apoc.node.degree", GraphOp::Degree},
      {"apoc.node.degree.in", GraphOp::DegreeIn},
      {"apoc.node.degree.out", GraphOp::DegreeOut},
      {"apoc.node.id", GraphOp::NodeId},
      {"apoc.node.labels", GraphOp::NodeLabels},
      {"apoc.node.relationship.exists", GraphOp::RelationshipExists},
      {"apoc.node.relationship.types", GraphOp::RelationshipTypes},
      {"apoc.node.relationships.exist", GraphOp::RelationshipsExist},
      {"apoc.nodes.connected", GraphOp::Connected},
      {"apoc.nodes.isdense", GraphOp::IsDense},
      {"apoc.nodes.relationship.types", GraphOp::NodesRelationshipTypes},
      {"apoc.nodes.relationships.exist", GraphOp::NodesRelationshipsExist},
      {"apoc.rel.endnode", GraphOp::RelEndNode},
      {"apoc.rel.id", GraphOp::RelId},
      {"apoc.rel.startnode", GraphOp::RelStartNode},
      {"apoc.rel.type", GraphOp::RelType},
      {"apoc.schema.node.constraintexists", GraphOp::NodeConstraintExists},
      {"apoc.schema.node.indexexists", GraphOp::NodeIndexExists},
      {"apoc.schema.relationship.constraintexists", GraphOp::RelationshipConstraintExists},
      {"apoc.schema.relationship.indexexists", GraphOp::RelationshipIndexExists},
  }};
  std::sort(names.begin(), names.end(),
            [](const Named& a, const Named& b) { return a.name < b.name; });
  return names;
}();

}  // namespace

std::optional<CypherValue> call_graph_function(std::string_view name,
                                               std::span<const CypherValue> args,
                                               const core::GraphAccess& graph) {
  const auto* it = std::lower_bound(kNames.begin(), kNames.end(), name,
                                    [](const Named& a, std::string_view n) { return a.name < n; });
  if (it == kNames.end() || it->name != name) return std::nullopt;
  const GraphOp op = it->op;
  if (op >= GraphOp::Fingerprint) return graph_functions::fingerprint_function(op, args, graph);
  if (op >= GraphOp::Degree) return graph_functions::degree_function(op, args, graph);
  return graph_functions::entity_function(op, args, graph);
}

}  // namespace lumivale::cypher::functions

namespace lumivale::cypher::eval {

std::optional<CypherValue> call_graph_aware_function(std::string_view name,
                                                     const std::vector<CypherValue>& args,
                                                     const core::GraphAccess& graph) {
  return functions::call_graph_function(name, args, graph);
}

}  // namespace lumivale::cypher::eval
