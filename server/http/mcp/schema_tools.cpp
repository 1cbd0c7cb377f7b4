#include "server/http/mcp/schema_tools.h"

#include <optional>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "server/http/mcp/pretty_json.h"
#include "server/http/mcp/tools.h"
#include "server/http/schema_info.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http::mcp {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

ToolOutcome mcp_schema_tool(const JsonValue& arguments, const registry::DatabaseRegistry& registry) {
  auto resolved = mcp_resolve_database(arguments, registry);
  if (auto* e = std::get_if<std::string>(&resolved)) return ToolOutcome{true, std::move(*e)};
  core::SharedGraph& graph = std::get<ResolvedDatabase>(resolved).handle->graph();
  JsonObject schema = gather_schema_names(graph);
  try {
    core::ReadTx read = graph.begin_read();
    SchemaRules rules = gather_schema_rules(read);
    schema["indexes"] = JsonValue{std::move(rules.indexes)};
    schema["constraints"] = JsonValue{std::move(rules.constraints)};
  } catch (const core::GraphError& e) {
    return ToolOutcome{true, e.what()};
  }
  return ToolOutcome{false, pretty_json(JsonValue{std::move(schema)})};
}

ToolOutcome mcp_databases_tool(const registry::DatabaseRegistry& registry) {
  JsonArray list;
  for (registry::DatabaseListEntry& entry : registry.list_databases()) {
    std::uint64_t nodes = 0;
    std::uint64_t edges = 0;
    if (std::shared_ptr<registry::DatabaseHandle> handle = registry.get(entry.name)) {
      try {
        core::ReadTx read = handle->graph().begin_read();
        nodes = read.node_count();
        edges = read.edge_count();
      } catch (const core::GraphError&) {
        // Every reader slot taken: listed with zero counts.
      }
    }
    JsonArray aliases;
    for (std::string& a : entry.aliases) aliases.push_back(JsonValue{std::move(a)});
    JsonObject item;
    item["aliases"] = JsonValue{std::move(aliases)};
    item["default"] = JsonValue{entry.is_default};
    item["edge_count"] = JsonValue{edges};
    item["name"] = JsonValue{std::move(entry.name)};
    item["node_count"] = JsonValue{nodes};
    item["read_only"] = JsonValue{entry.read_only};
    list.push_back(JsonValue{std::move(item)});
  }
  JsonObject out;
  out["databases"] = JsonValue{std::move(list)};
  return ToolOutcome{false, pretty_json(JsonValue{std::move(out)})};
}

}  // namespace lumivale::server::http::mcp
