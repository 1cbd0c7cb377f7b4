// What a database holds, gathered for the front ends that describe it (the MCP schema tool, the
// schema route): names from the graph's schema overview and property samples, each property
// described as "key: Type".
#pragma once

#include "cypher/functions/json.h"

namespace lumivale::core {
class SharedGraph;
}

namespace lumivale::server::http {

// An object with "labels", "labels_detail", "property_keys", "relationship_types" and
// "relationship_types_detail".
cypher::functions::JsonObject gather_schema_names(core::SharedGraph& graph);

}  // namespace lumivale::server::http
