// The two tools that read the registry and the graph without a statement.
#pragma once

#include "cypher/functions/json.h"

namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::http::mcp {

struct ToolOutcome;

ToolOutcome mcp_schema_tool(const cypher::functions::JsonValue& arguments,
                            const registry::DatabaseRegistry& registry);
// Never fails: a database that vanished or has no free reader slot is listed with zero counts.
ToolOutcome mcp_databases_tool(const registry::DatabaseRegistry& registry);

}  // namespace lumivale::server::http::mcp
