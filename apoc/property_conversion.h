// The argument conversions the creating and updating apoc.* procedures share: labels, node ids,
// and property maps written onto or read from a stored node. Values are stored through
// eval::value_to_property, the one conversion every writer uses; a procedure stores maps as maps
// and refuses graph values (eval::PropertyMapMode::Procedure).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc {

using cypher::CypherValue;

// A String gives itself, a List its String elements in order (others skipped, repeats kept),
// anything else no label.
std::vector<std::string> labels_from_value(const CypherValue& value);

// The ids of the nodes (full or references) among the values, in order with repeats; every other
// value is skipped.
std::vector<std::uint64_t> collect_node_ids(std::span<const CypherValue> values);

// The properties of a creation by a procedure: a Map (null entries left out, maps kept as maps)
// or a copy of a full node's or relationship's properties. Throws Type "expected map for
// properties, got T" for another value and "graph types not supported as property values" for an
// entry holding a graph value.
core::PropertyMap procedure_property_map(const CypherValue& value);

// Writes each entry of a Map onto the node (a null entry stores a null), between one unindex_node
// and one index_node, adding one to properties_set per entry written; not a Map: nothing. Every
// entry is converted before the first write, so a graph value (Type "graph types not supported as
// property values") changes nothing. Errors of the graph view (a missing node, a read-only view)
// propagate; the index hooks are paired on every exit.
void apply_property_map(core::GraphAccess& graph, std::uint64_t node, const CypherValue& value);

// Every stored property of the node but those named in `skip`; empty for a node the view does not
// have.
core::PropertyMap node_property_map(const core::GraphAccess& graph, std::uint64_t node,
                                    std::span<const std::string> skip);

}  // namespace lumivale::apoc
