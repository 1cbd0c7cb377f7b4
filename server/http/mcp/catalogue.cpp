#include "server/http/mcp/catalogue.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivale::server::http::mcp {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

JsonValue text(std::string s) { return JsonValue{std::move(s)}; }

struct Arg {
  const char* name;
  const char* type;  // null: any JSON value
  const char* description;
  std::vector<const char*> choices = {};
};

constexpr char kDatabaseText[] = "Database name (optional, uses default if omitted)";

JsonValue tool(const char* name, const char* description, std::initializer_list<Arg> args,
               std::initializer_list<const char*> required) {
  JsonObject properties;
  for (const Arg& a : args) {
    JsonObject p;
    p["description"] = text(a.description);
    if (a.type) p["type"] = text(a.type);
    if (!a.choices.empty()) {
      JsonArray choices;
      for (const char* c : a.choices) choices.push_back(text(c));
      p["enum"] = JsonValue{std::move(choices)};
    }
    properties[a.name] = JsonValue{std::move(p)};
  }
  JsonObject schema;
  schema["type"] = text("object");
  schema["properties"] = JsonValue{std::move(properties)};
  if (required.size() > 0) {
    JsonArray names;
    for (const char* r : required) names.push_back(text(r));
    schema["required"] = JsonValue{std::move(names)};
  }
  JsonObject t;
  t["name"] = text(name);
  t["description"] = text(description);
  t["inputSchema"] = JsonValue{std::move(schema)};
  return JsonValue{std::move(t)};
}

}  // namespace

JsonValue mcp_tool_catalogue() {
  JsonArray tools;
  tools.push_back(tool(
      "query",
      "Run a Cypher query against the graph database. Returns columns and rows. Supports "
      "parameterized queries.",
      {{"cypher", "string", "The Cypher query to execute"},
       {"database", "string", kDatabaseText},
       {"parameters", "object",
        "Query parameters (optional). Keys are parameter names, values are the parameter "
        "values."}},
      {"cypher"}));
  tools.push_back(tool("schema",
                       "Get the database schema including node labels, relationship types, "
                       "property keys (with types), indexes, and constraints.",
                       {{"database", "string", kDatabaseText}}, {}));
  tools.push_back(tool(
      "databases",
      "List all available databases with their names, node/edge counts, and status.", {}, {}));
  tools.push_back(tool("search_nodes",
                       "Find nodes by label and optional property filter. Returns matching nodes "
                       "with their properties. Limited to 100 results.",
                       {{"label", "string", "Node label to search for"},
                        {"property", "string", "Property name to filter on (optional)"},
                        {"value", nullptr, "Property value to match (optional, requires property)"},
                        {"database", "string", kDatabaseText}},
                       {"label"}));
  tools.push_back(tool("shortest_path",
                       "Find the shortest path between two nodes by their internal IDs. Returns "
                       "the path as a sequence of nodes and edges.",
                       {{"from_id", "integer", "Internal ID of the start node"},
                        {"to_id", "integer", "Internal ID of the end node"},
                        {"max_depth", "integer", "Maximum path length (default: 10)"},
                        {"database", "string", kDatabaseText}},
                       {"from_id", "to_id"}));
  tools.push_back(tool("neighbors",
                       "Get the neighbors of a node by its internal ID. Returns connected nodes "
                       "and the edges connecting them.",
                       {{"node_id", "integer", "Internal ID of the node"},
                        {"direction", "string", "Edge direction filter (default: both)",
                         {"outgoing", "incoming", "both"}},
                        {"edge_type", "string", "Filter by edge type (optional)"},
                        {"limit", "integer", "Maximum number of neighbors to return (default: 50)"},
                        {"database", "string", kDatabaseText}},
                       {"node_id"}));
  return JsonValue{std::move(tools)};
}

}  // namespace lumivale::server::http::mcp
