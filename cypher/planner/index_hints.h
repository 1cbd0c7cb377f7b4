// The node property indexes a graph view holds, as the planner's (label, property) pairs.
#pragma once

#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::planner {

// One pair per node property index whose label and key have names (a composite index: its keys
// joined by U+001F).
LabelPropertySet index_hints(const core::GraphAccess& graph);

}  // namespace lumivale::cypher::planner
