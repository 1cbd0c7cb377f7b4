// The map every apoc.graph.* constructor yields: "name", "nodes", "properties" and
// "relationships", nothing of it stored.
#pragma once

#include <string>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;

// Takes over the lists and the properties (a Map).
CypherValue virtual_graph_map(std::string name, std::vector<CypherValue> nodes,
                              std::vector<CypherValue> relationships, CypherValue properties);

}  // namespace lumivale::apoc
