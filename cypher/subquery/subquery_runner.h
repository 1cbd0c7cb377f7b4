// Running a subquery body's plan over rows of named values: the body starts from one row holding
// the environment (the outer row's names), runs through the ordinary operators and hands back its
// rows as name-to-value maps. Also the endpoint binding of relationship lists that the
// BindPathEndpoints operator uses, and the row emitter of relationship endpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::subquery {

using BindingMap = frame::NamedValueMap;

// The body's rows, each a map of every name it holds a non-null value for, in order. The plan's
// empty-row leaves start from `env`; the plan must have been planned with env's names bound.
// Throws CypherError: the body's errors, and the Runtime refusal "subquery body contains an
// operation not yet supported inside CALL/EXISTS/COUNT subqueries: " + what, for what cannot run
// inside a body ("CALL in transactions", "procedure call (name)" for a procedure that is not
// read-only, "operation" for a write).
std::vector<BindingMap> run_subquery_plan(const planner::LogicalPlan& plan, const BindingMap& env,
                                          const core::GraphAccess& graph);

// Whether a body may change the graph: a CALL subquery's body may, an expression's body may not.
enum class BodyWrites { Refused, Allowed };

// Throws the refusal above for the first part of `plan` a body may not hold: CALL … IN
// TRANSACTIONS anywhere (it runs only at the top of a statement), and, where writes are refused,
// a write or a procedure that is not read-only.
void check_body_plan(const planner::LogicalPlan& plan, BodyWrites writes = BodyWrites::Refused);

// The rows of `input` (run from `env`, or from an empty environment) whose relationship list
// under `list` forms a chain in `direction`, with `start` and `end` bound to the chain's first
// and last nodes. Rows whose list is missing, empty, holds a non-relationship or breaks the chain,
// and rows already holding another node under `start` or `end`, are dropped. A null input plan
// is a single empty row.
std::vector<BindingMap> bind_path_endpoints_rows(std::string_view list, std::string_view start,
                                                 std::string_view end, planner::Direction direction,
                                                 const planner::LogicalPlan* input,
                                                 const BindingMap* env,
                                                 const core::GraphAccess& graph);

// Appends `row` with `start` = node a and `end` = node b, unless the row already holds something
// other than null or that node under either name.
void emit_row_with_endpoints(const BindingMap& row, std::string_view start, std::string_view end,
                             std::uint64_t a, std::uint64_t b, std::vector<BindingMap>& out);

// The id of the node (full or reference) the row holds under `name`.
std::optional<std::uint64_t> row_node_id(const BindingMap& row, std::string_view name);

}  // namespace lumivale::cypher::subquery
