// The query route, POST /api/query: one Cypher (or GQL) text as one autocommit statement on a
// database named by name or alias, answered with the whole result as JSON (columns, at most
// 10,000 rows, the distinct nodes and relationships met anywhere in the result, the query kind,
// the update counters and timings), and the error bodies of failed queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cypher/cypher_error.h"
#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::http {

using cypher::functions::JsonArray;
using cypher::functions::JsonValue;

inline constexpr std::size_t kQueryRowLimit = 10'000;
inline constexpr std::size_t kQueryEntityLimit = 100'000;
inline constexpr std::string_view kRoutesTarget = "lumivale_server::http::routes";

// The 400 body of a failed query: {"error": text}, and in GQL also the GQL status object, whose
// position (Syntax errors only) gives the byte offset with its line and column in characters.
JsonValue map_query_error(bool gql, const cypher::CypherError& error, std::string_view query);

// The distinct nodes and relationships of one request, in the order first met, each already
// written as its JSON text (the elements of the answer's "nodes" and "edges" arrays, joined by
// commas).
struct GraphEntities {
  std::unordered_set<std::uint64_t> node_ids;
  std::unordered_set<std::uint64_t> edge_ids;
  std::string nodes;
  std::string edges;
  std::size_t node_count = 0;
  std::size_t edge_count = 0;
  // Set once either list held kQueryEntityLimit entries and another one came; nothing is
  // collected after.
  bool stopped = false;
};

// Walks `value` (lists in order, maps by key, paths nodes then relationships) and adds every
// materialised node and relationship not met before. References are not collected.
void collect_graph_entities(const cypher::CypherValue& value, GraphEntities& entities);

// The dialect a request chose: true for GQL. The `x-query-dialect` header decides when present
// (an empty value means Cypher) unless it holds a byte outside tab and visible ASCII; then the
// body's `dialect` string; "gql" in any ASCII case selects GQL, anything else Cypher.
bool chooses_gql(const HttpRequest& request, const JsonValue& body);

// A GQL text tried as a catalog statement the route carries out itself: a lone CREATE GRAPH of
// one plain name (no graph type, or ANY), DROP GRAPH of one plain name, or USE. Anything else,
// a text that does not parse included, is NotCatalog and goes to the GQL runner. DROP GRAPH is
// refused when drops are off (DropDisabled) and when another database operation holds `guard`
// (Busy); `current` (the request's database) is never dropped. Failed carries the registry's
// message. Writes files: call it off the I/O threads.
enum class CatalogOutcome { NotCatalog, Handled, DropDisabled, Busy, Failed };
struct CatalogResult {
  CatalogOutcome outcome = CatalogOutcome::NotCatalog;
  std::string message;
};
CatalogResult run_gql_catalog_statement(registry::DatabaseRegistry& registry, std::string_view text,
                                        std::string_view current, bool allow_drop,
                                        DbOperationGuard& guard);

// The handler of POST /api/query. A cheap read whose plan is cached (statement/inline_read.h) is
// answered on the I/O thread within the server's inline budget; what would run past it starts
// again on the blocking pool, like every other statement.
boost::asio::awaitable<HttpResponse> query_handler(HttpState state, HttpRequest& request);

// Queries of this process answered on the I/O thread, and those started there but sent to the
// blocking pool after all (for tests).
struct InlineQueryCounts {
  std::uint64_t answered = 0;
  std::uint64_t sent_to_pool = 0;
};
InlineQueryCounts inline_query_counts();

}  // namespace lumivale::server::http
