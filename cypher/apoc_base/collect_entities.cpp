#include "cypher/apoc_base/collect_entities.h"

namespace lumivale::cypher::apoc_base {

void collect_nodes_and_relationships(const CypherValue& value, std::vector<CypherValue>& nodes,
                                     std::vector<CypherValue>& relationships) {
  switch (value.kind()) {
    case ValueKind::List:
      for (const CypherValue& element : value.as_list()) {
        collect_nodes_and_relationships(element, nodes, relationships);
      }
      return;
    case ValueKind::Node:
    case ValueKind::NodeRef:
      nodes.push_back(value);
      return;
    case ValueKind::Edge:
    case ValueKind::EdgeRef:
      relationships.push_back(value);
      return;
    case ValueKind::Path:
      nodes.insert(nodes.end(), value.as_path().nodes.begin(), value.as_path().nodes.end());
      relationships.insert(relationships.end(), value.as_path().edges.begin(),
                           value.as_path().edges.end());
      return;
    default:
      return;
  }
}

}  // namespace lumivale::cypher::apoc_base
