// Gathering the nodes and relationships a value holds, for the APOC functions that build graphs
// out of arbitrary values.
// Kept in the engine (not apoc/): the apoc.agg.* aggregates of the evaluator use it too.
#pragma once

#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::apoc_base {

// Appends copies of the nodes (node values and references) and relationships (values and
// references) found in `value`: lists are walked element by element, paths give all their nodes
// and relationships; maps and other kinds are ignored.
void collect_nodes_and_relationships(const CypherValue& value, std::vector<CypherValue>& nodes,
                                     std::vector<CypherValue>& relationships);

}  // namespace lumivale::cypher::apoc_base
