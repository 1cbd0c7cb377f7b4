// Running a plan: what a plan returns (its columns, whether it returns rows, its query kind), the
// start of its execution, and the conversion of result rows into records of full values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/operators/pipeline_par_run.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::executor {

// 0 read only, 1 write without result rows, 2 write with result rows, 3 schema.
enum class QueryKind : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2, Schema = 3 };

using Record = std::vector<CypherValue>;

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<Record> records;
  // The plan description of EXPLAIN and PROFILE.
  std::optional<CypherValue> plan;
  eval::QueryStatistics statistics;
  QueryKind kind = QueryKind::Read;
};

// The fixed columns of a SHOW node, empty for every other node.
std::vector<std::string_view> show_command_columns(const planner::LogicalPlan& plan);

bool plan_has_schema_command(const planner::LogicalPlan& plan);
bool plan_returns_rows(const planner::LogicalPlan& plan);
std::vector<std::string> plan_result_columns(const planner::LogicalPlan& plan);
// The names a plan makes visible, used for projections without items.
std::vector<std::string> plan_visible_variables(const planner::LogicalPlan& plan);

// The kind from the plan and the statement's counters.
QueryKind query_kind(const planner::LogicalPlan& plan, const eval::QueryStatistics& statistics);

// The result columns; for `RETURN *` those of the projection's input; failing both, the layout
// names (generated names left out) that hold a value in one of `rows`.
std::vector<std::string> result_columns(const planner::LogicalPlan& plan,
                                        const frame::FrameLayout& layout,
                                        const std::vector<frame::Row>* rows);

// The row's values for the columns, references materialised; consumes the row.
Record row_to_record(frame::Row row, const std::vector<std::string>& columns,
                     const frame::FrameLayout& layout, const core::GraphAccess& graph);
// The same with each column's slot looked up once by the caller (none: the column reads null).
Record row_to_record(frame::Row row, std::span<const std::optional<std::size_t>> column_slots,
                     const core::GraphAccess& graph);

// The records of all the rows (consumed) by the columns' slots, made on the pool from many rows
// where `pooled` and the graph shares a base the workers may read. The statement's time-out and
// cancellation are tested as they are made, on every thread making them.
std::vector<Record> rows_to_records(std::vector<frame::Row>& rows,
                                    std::span<const std::optional<std::size_t>> column_slots,
                                    const core::GraphAccess& graph, bool pooled);

// A started plan: all rows computed (a pipeline that re-applied ORDER BY, DISTINCT or LIMIT),
// the chunks' rows computed in chunk order, a streaming pipeline that computes its windows as
// they are pulled, or the ordinary operator tree, not pulled yet.
using Execution =
    std::variant<std::vector<frame::Row>, operators::pipeline_par::RowBatches,
                 std::unique_ptr<operators::pipeline_par::BatchedMorsels>, operators::OperatorPtr>;

// Starts the plan (which must outlive the execution) on `graph` with the layout its variables
// are bound in: as a batched pipeline when it qualifies, else as its operator tree. Throws what a
// pipeline run throws.
Execution start_execution(const planner::LogicalPlan& plan, const core::GraphAccess& graph,
                          const frame::FrameLayout& layout);

// Binds the layout, runs the plan to completion and converts its rows. Uses the installed
// query context's statistics.
QueryResult run_plan(const planner::LogicalPlan& plan, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::executor
