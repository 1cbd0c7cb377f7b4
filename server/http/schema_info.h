// What a database holds, gathered for the front ends that describe it (the MCP schema tool, the
// schema route): names from the graph's schema overview and property samples, each property
// described as "key: Type".
#pragma once

#include "cypher/functions/json.h"

namespace lumivale::core {
class ReadTx;
class SharedGraph;
}  // namespace lumivale::core

namespace lumivale::server::http {

// An object with "labels", "labels_detail", "property_keys", "relationship_types" and
// "relationship_types_detail".
cypher::functions::JsonObject gather_schema_names(core::SharedGraph& graph);

// The property indexes ("entries": node ids over all values, "label", "property") in the index
// map's order, and the constraints ("label", "property", "type": "unique", "exists", "node_key"
// or "type:" and the type name) in their list's order, read through `read`. Entries whose label or
// key id has no name are left out.
struct SchemaRules {
  cypher::functions::JsonArray indexes;
  cypher::functions::JsonArray constraints;
};
SchemaRules gather_schema_rules(const core::ReadTx& read);

}  // namespace lumivale::server::http
