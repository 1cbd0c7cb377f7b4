// The three families behind call_graph_function, each answering for its own names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::functions::graph_functions {

enum class GraphOp : std::uint8_t {
  // entity accessors, conversions, JSON, property maps, node lists, virtual nodes
  RelId,
  NodeId,
  RelType,
  RelStartNode,
  RelEndNode,
  NodeLabels,
  LabelExists,
  AnyProperty,
  AnyProperties,
  DiffNodes,
  ToNode,
  ToRelationship,
  ToNodeList,
  ToRelationshipList,
  ToJson,
  GetJsonProperty,
  GetJsonPropertyMap,
  MapFromNodes,
  MetaNodesCount,
  SortNodes,
  VirtualFromNode,
  // degrees and relationship existence
  Degree,
  DegreeIn,
  DegreeOut,
  IsDense,
  RelationshipExists,
  RelationshipsExist,
  RelationshipTypes,
  NodesRelationshipTypes,
  NodesRelationshipsExist,
  Connected,
  // fingerprints and schema existence
  Fingerprint,
  Fingerprinting,
  FingerprintGraph,
  NodeIndexExists,
  NodeConstraintExists,
  RelationshipIndexExists,
  RelationshipConstraintExists,
};

// None only for apoc.label.exists called without arguments.
std::optional<CypherValue> entity_function(GraphOp op, std::span<const CypherValue> args,
                                           const core::GraphAccess& graph);
CypherValue degree_function(GraphOp op, std::span<const CypherValue> args,
                            const core::GraphAccess& graph);
CypherValue fingerprint_function(GraphOp op, std::span<const CypherValue> args,
                                 const core::GraphAccess& graph);

}  // namespace lumivale::cypher::functions::graph_functions
