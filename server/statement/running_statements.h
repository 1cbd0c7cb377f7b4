// Statements that read only the server's list of running statements: SHOW TRANSACTIONS (with its
// YIELD, WHERE and RETURN) and TERMINATE TRANSACTIONS. They take no snapshot and no reader slot,
// so an administrator lists and stops the statements that hold every slot; every front end runs
// them through run_on_running_statements instead of opening a read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "cypher/eval/query_context.h"
#include "cypher/session/principal.h"
#include "cypher/session/session.h"

namespace lumivale::core {
class SharedGraph;
}

namespace lumivale::server::statement {

// Whether `query` is such a statement: a SHOW TRANSACTIONS or TERMINATE TRANSACTIONS leaf under
// nothing but filters, projections, sorts, SKIP, LIMIT and aggregations, none of whose
// expressions can reach the graph (no pattern, subquery or namespaced function). EXPLAIN and
// PROFILE forms count too.
bool reads_running_statements_only(const cypher::session::PreparedQuery& query);

// Runs `query` (see reads_running_statements_only) to its end with `caller` installed and lists
// it among the running statements under `text` while it runs. The expressions see `graph` as
// prepare does, without a snapshot (they reach no graph data). Throws the statement's
// CypherError.
cypher::session::QueryResult run_on_running_statements(
    core::SharedGraph& graph, const std::shared_ptr<const cypher::session::PreparedQuery>& query,
    const cypher::eval::ParameterMap& parameters, const cypher::session::Principal& caller,
    std::optional<std::int64_t> deadline_ns, std::shared_ptr<const std::atomic<bool>> cancelled,
    std::string_view database, std::string_view text);

}  // namespace lumivale::server::statement
