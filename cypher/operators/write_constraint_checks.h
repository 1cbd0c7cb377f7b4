// The checks every writer runs right after changing a node or relationship, so uniqueness,
// existence, property-type and key constraints stay true. A failed check leaves the write in the
// view: the statement fails and its transaction undoes it.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// Every node constraint of the node's labels, labels in record order and per label the
// uniqueness, existence and type passes in registry order. Throws CypherError Graph: the
// ConstraintViolation of the first rule broken, or the node's read error.
void check_node_constraints(const core::GraphAccess& graph, std::uint64_t node);

// Every constraint of the relationship's type, in the same three passes.
void check_relationship_constraints(const core::GraphAccess& graph, std::uint64_t edge);

// The node constraints of the node's labels that involve the property `key`.
void check_node_property_constraints(const core::GraphAccess& graph, std::uint64_t node,
                                     std::string_view key);

}  // namespace lumivale::cypher::operators
