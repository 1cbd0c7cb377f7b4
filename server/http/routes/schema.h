// The schema route: what one database holds (labels, relationship types, property keys with the
// kind of their first value, node property indexes with their sizes, constraints, and the keys
// seen on a sample of each label and type).
#pragma once

#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::core {
class ConstraintRegistry;
class Interner;
class NodeIndexRegistry;
class ReadTx;
class SharedGraph;
}  // namespace lumivale::core

namespace lumivale::server::http {

// One row per index of `indexes` in its own order: "entries" (node ids over all values), "label",
// "name", "property". Indexes whose label or key id has no name in `names` are left out.
cypher::functions::JsonArray schema_index_rows(const core::NodeIndexRegistry& indexes,
                                               const core::Interner& names);

// One row per constraint in the registry's order: "label", "name", "property", "type" ("unique",
// "exists", "node_key", or "type:" and the declared type's name). Constraints whose label or key
// id has no name in `names` are left out.
cypher::functions::JsonArray schema_constraint_rows(const core::ConstraintRegistry& constraints,
                                                    const core::Interner& names);

// The seven-member answer for `graph`, read through `read` (a transaction on it) and inside its
// stripe, so that no writer changes the store between the parts.
cypher::functions::JsonValue schema_answer(core::SharedGraph& graph, const core::ReadTx& read);

// GET /api/schema[?database=NAME]: the default database without a name; 404 {"error":"database
// 'NAME' not found"}; 500 with the store's text when no read transaction can be begun. Runs on the
// blocking pool: the property scan may visit every node.
boost::asio::awaitable<HttpResponse> schema_handler(HttpState state, HttpRequest& request);

}  // namespace lumivale::server::http
