// Which autocommit reads a front end may answer on its I/O thread instead of handing them to the
// blocking pool: statements whose plan is already compiled and whose work is small and bounded by
// its shape. The two thread hand-offs of the pool cost more than such a statement itself; anything
// the shape cannot bound stays on the pool, so an I/O thread never carries long work.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace lumivale::core {
class SharedGraph;
}
namespace lumivale::cypher::planner {
struct LogicalPlan;
}
namespace lumivale::cypher::session {
struct PreparedQuery;
}

namespace lumivale::server::statement {

// The longest statement text and the largest request considered at all: converting the
// parameters and lifting the literals costs in proportion to them.
inline constexpr std::size_t kInlineTextBytes = 4096;
inline constexpr std::size_t kInlineRequestBytes = 16384;
// Records an inline read sends before it hands its stream to the pool.
inline constexpr std::size_t kInlineRecords = 256;

// Whether the plan only reads and its work per statement is small and bounded by its shape: one
// leaf that yields a single row, nodes by id, or an index equality seek on a plain value; above
// it only filters, projections without DISTINCT, SKIP and LIMIT; every expression of constant
// cost (no subquery, pattern, list iteration, aggregation, procedure, or function outside a short
// list of cheap ones).
bool is_cheap_read_plan(const cypher::planner::LogicalPlan& plan);

// The same for a compiled statement: a plain read (not EXPLAIN or PROFILE) with a cheap plan.
bool is_cheap_read(const cypher::session::PreparedQuery& query);

// The cached plan of `text` on `graph` when the plan cache holds one compiled under the graph's
// current schema and it is a cheap read; null otherwise (nothing is compiled). `text` is the
// statement as the client sent it; its literals are lifted as the runner lifts them.
std::shared_ptr<const cypher::session::PreparedQuery> cached_cheap_read(core::SharedGraph& graph,
                                                                        std::string_view text);

}  // namespace lumivale::server::statement
