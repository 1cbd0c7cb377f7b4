// Plan columns, kinds, the start of a plan and the run to completion.
#include "cypher/executor/plan_execution.h"

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "core/graph/graph_access.h"
#include "core/graph/parallel_jobs.h"
#include "core/graph/pooled_vector.h"
#include "core/tx/read_view.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/generated_name.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/chunk_thread.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/materialize_value.h"
#include "cypher/eval/query_limits.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/executor/stream_source.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/pipeline_par_choice.h"
#include "cypher/operators/pipeline_par_morsel_view.h"
#include "cypher/operators/project_rows.h"
#include "cypher/operators/result_record.h"
#include "cypher/operators/streamed_writes.h"
#include "cypher/procedure/procedure_effects.h"
#include "cypher/subquery/subquery_expr.h"

namespace lumivale::cypher::executor {
namespace {

// From this many rows a statement's records are made on the pool (as a result stream makes
// them from its blocks of this size on).
constexpr std::size_t kPooledRecordRows = 32768;

using planner::LogicalPlan;
using Kind = LogicalPlan::Kind;

// The node below a row-passing node (Filter, Limit, Skip, Sort) or the left side of a Union.
const LogicalPlan* result_source(const LogicalPlan& plan) {
  const LogicalPlan* node = &plan;
  while (true) {
    switch (node->kind()) {
      case Kind::Filter:
      case Kind::Limit:
      case Kind::Skip:
      case Kind::Sort:
        node = planner::single_input(const_cast<LogicalPlan&>(*node))->get();
        break;
      case Kind::Union:
        node = node->as<planner::Union>()->left.get();
        break;
      default:
        return node;
    }
  }
}

std::vector<std::string> item_names(const std::vector<ast::ProjectionItem>& items) {
  std::vector<std::string> names;
  for (const ast::ProjectionItem& item : items) names.push_back(ast::item_column_name(item));
  return names;
}

// Adds a variable the plan binds, unless it is generated or already there.
void append_new(std::vector<std::string>& names, const std::string& name) {
  if (ast::is_generated_name(name)) return;
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

std::vector<std::string_view> show_command_columns(const LogicalPlan& plan) {
  switch (plan.kind()) {
    case Kind::ShowIndexes:
    case Kind::ShowConstraints:
      return {"name", "type", "entityType", "labelsOrTypes", "properties"};
    case Kind::ShowFunctions:
      return {"name", "category", "description", "signature", "aggregating"};
    case Kind::ShowProcedures:
      return {"name", "description", "signature", "mode"};
    case Kind::ShowTransactions:
      if (plan.as<planner::ShowTransactions>()->terminate) {
        return {"transactionId", "username", "message"};
      }
      return {"transactionId", "currentQuery", "username",
              "database",      "status",       "elapsedTimeMillis"};
    case Kind::ShowSettings:
      return {"name", "value", "isDynamic", "defaultValue", "description"};
    default:
      return {};
  }
}

bool plan_has_schema_command(const LogicalPlan& plan) {
  std::vector<const LogicalPlan*> stack = {&plan};
  while (!stack.empty()) {
    const LogicalPlan* node = stack.back();
    stack.pop_back();
    const Kind k = node->kind();
    // The SHOW commands only read the schema: they are reads, open to READERs and read-mode
    // transactions.
    if (k >= Kind::CreateIndex && k < Kind::ShowIndexes) return true;
    if (const auto* call = node->as<planner::ProcedureCall>()) {
      if (procedure::procedure_effect(call->procedure) == procedure::ProcedureEffect::Schema) {
        return true;
      }
    }
    switch (k) {
      case Kind::DistinctExpand:
      case Kind::Filter:
      case Kind::Projection:
      case Kind::Sort:
      case Kind::Limit:
      case Kind::Skip:
      case Kind::EagerAggregation:
      case Kind::Unwind:
      case Kind::LoadCsv:
      case Kind::CreateNode:
      case Kind::CreateRelationship:
      case Kind::SetProperty:
      case Kind::Remove:
      case Kind::Delete:
      case Kind::Merge:
      case Kind::HashJoin:
      case Kind::Union:
      case Kind::BindPath:
      case Kind::BindPathEndpoints:
      case Kind::BindEdgeEndpoints:
      case Kind::ShortestPath:
      case Kind::WeightedShortestPath:
      case Kind::ProcedureCall:
      case Kind::CallSubquery:
      case Kind::CallInTransactions: {
        const planner::PlanBox* children[2];
        const int n = node->children(children);
        for (int i = 0; i < n; ++i) {
          if (*children[i]) stack.push_back(children[i]->get());
        }
        break;
      }
      default:
        break;
    }
  }
  return false;
}

bool plan_returns_rows(const LogicalPlan& plan) {
  const LogicalPlan* node = result_source(plan);
  switch (node->kind()) {
    case Kind::ScanFilterProject:
    case Kind::Projection:
    case Kind::EagerAggregation:
      return true;
    case Kind::ProcedureCall:
      return !node->as<planner::ProcedureCall>()->yields.empty();
    default:
      return !show_command_columns(*node).empty();
  }
}

std::vector<std::string> plan_result_columns(const LogicalPlan& plan) {
  const LogicalPlan* node = result_source(plan);
  if (const auto* p = node->as<planner::ScanFilterProject>()) return item_names(p->columns);
  if (const auto* p = node->as<planner::Projection>()) return item_names(p->columns);
  if (const auto* p = node->as<planner::EagerAggregation>()) {
    std::vector<std::string> names = item_names(p->keys);
    for (std::string& n : item_names(p->aggregations)) names.push_back(std::move(n));
    return names;
  }
  if (const auto* p = node->as<planner::ProcedureCall>()) {
    std::vector<std::string> names;
    for (const auto& [output, variable] : p->yields) names.push_back(variable);
    return names;
  }
  std::vector<std::string> names;
  for (std::string_view n : show_command_columns(*node)) names.emplace_back(n);
  return names;
}

std::vector<std::string> plan_visible_variables(const LogicalPlan& plan) {
  if (const auto* p = plan.as<planner::ScanFilterProject>()) return item_names(p->columns);
  if (const auto* p = plan.as<planner::Projection>()) {
    return p->columns.empty() ? plan_visible_variables(*p->input) : item_names(p->columns);
  }
  if (const auto* p = plan.as<planner::EagerAggregation>()) {
    std::vector<std::string> names = item_names(p->keys);
    for (std::string& n : item_names(p->aggregations)) names.push_back(std::move(n));
    return names;
  }
  switch (plan.kind()) {
    case Kind::Filter:
    case Kind::Limit:
    case Kind::Skip:
    case Kind::Sort:
    case Kind::SetProperty:
    case Kind::Remove:
    case Kind::Delete:
      return plan_visible_variables(**planner::single_input(const_cast<LogicalPlan&>(plan)));
    default:
      break;
  }
  if (const auto* p = plan.as<planner::Unwind>()) {
    std::vector<std::string> names = plan_visible_variables(*p->input);
    append_new(names, p->alias);
    return names;
  }
  if (const auto* p = plan.as<planner::LoadCsv>()) {
    std::vector<std::string> names = plan_visible_variables(*p->input);
    append_new(names, p->row_alias);
    return names;
  }
  if (const auto* p = plan.as<planner::ProcedureCall>()) {
    std::vector<std::string> names = plan_visible_variables(*p->input);
    for (const auto& [output, variable] : p->yields) append_new(names, variable);
    return names;
  }
  if (plan.kind() == Kind::Union) return {};
  // Scans, expansions, joins and the other pattern nodes make visible what they bind (in slot
  // order), so `MATCH (a)-[r]->(b) RETURN *` returns a, r and b rather than no column.
  frame::FrameLayout layout;
  bind_plan_variables(plan, layout);
  std::vector<std::string> names;
  for (const std::string& name : layout.names()) append_new(names, name);
  return names;
}

QueryKind query_kind(const LogicalPlan& plan, const eval::QueryStatistics& statistics) {
  if (plan_has_schema_command(plan)) return QueryKind::Schema;
  if (operators::plan_has_writes(plan) || statistics != eval::QueryStatistics{}) {
    return plan_returns_rows(plan) ? QueryKind::ReadWrite : QueryKind::Write;
  }
  return QueryKind::Read;
}

std::vector<std::string> result_columns(const LogicalPlan& plan, const frame::FrameLayout& layout,
                                        const std::vector<frame::Row>* rows) {
  std::vector<std::string> columns = plan_result_columns(plan);
  if (columns.empty()) {
    if (const auto* p = result_source(plan)->as<planner::Projection>()) {
      columns = plan_visible_variables(*p->input);
    }
  }
  if (columns.empty() && rows != nullptr) {
    const auto used = std::make_unique<bool[]>(layout.size());
    for (std::size_t s = 0; s < layout.size(); ++s) {
      used[s] = std::any_of(rows->begin(), rows->end(), [&](const frame::Row& row) {
        return s < row.size() && !row[s].is_null();
      });
    }
    columns = eval::visible_column_names(layout.names(), {used.get(), layout.size()});
  }
  return columns;
}

Record row_to_record(frame::Row row, const std::vector<std::string>& columns,
                     const frame::FrameLayout& layout, const core::GraphAccess& graph) {
  std::vector<std::optional<std::size_t>> slots;
  slots.reserve(columns.size());
  for (const std::string& name : columns) slots.push_back(layout.slot_of(name));
  return row_to_record(std::move(row), slots, graph);
}

Record row_to_record(frame::Row row, std::span<const std::optional<std::size_t>> column_slots,
                     const core::GraphAccess& graph) {
  return operators::row_record(std::move(row), column_slots, graph);
}

Execution start_execution(const LogicalPlan& plan, const core::GraphAccess& graph,
                          const frame::FrameLayout& layout) {
  subquery::install_subquery_runner();
  // Entries of the identity map belong to the statement that made them.
  eval::clear_statement_caches();
  if (auto started = operators::pipeline_par::start_pipeline(plan, graph, layout)) {
    return std::visit([](auto& form) { return Execution(std::move(form)); }, *started);
  }
  return operators::build_operator(plan);
}

namespace {

// Many rows made records on the pool, as a result stream makes them: each block is allocated and
// filled on a worker, since one thread allocating millions of records would keep the pool waiting
// on it. The reader frees them on its own thread; the allocator hands such frees back to the
// worker's heap, which reuses them on its next allocations and returns them to the system when
// the pool's memory is collected. The first row that fails fails the statement, as one by one.
void make_records_on_pool(std::vector<frame::Row>& rows,
                          std::span<const std::optional<std::size_t>> slots,
                          const core::GraphAccess& graph, std::vector<Record>& records) {
  const std::size_t n = rows.size();
  // Blocks small enough that every worker soon has some, large enough to pay for their start.
  const std::size_t block = std::clamp<std::size_t>(
      n / (8 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())), 1024, 16384);
  core::resize_on_pool(records, n);
  const operators::MorselView shared(*const_cast<core::GraphAccess&>(graph).base_access());
  const eval::QueryContext* owner = eval::current_query_context();
  const eval::DeadlineWatch watch;
  std::atomic<std::size_t> failed_at = SIZE_MAX;
  std::mutex error_lock;
  std::exception_ptr error;
  const auto fail = [&](std::size_t begin) {
    std::lock_guard lock(error_lock);
    if (begin < failed_at.load(std::memory_order_relaxed)) {
      error = std::current_exception();
      failed_at.store(begin, std::memory_order_release);
    }
  };
  tbb::task_group fills;
  tbb::this_task_arena::isolate([&] {
    for (std::size_t begin = 0; begin < n; begin += block) {
      const std::size_t end = std::min(n, begin + block);
      // A statement ended meanwhile makes no more blocks.
      try {
        watch.check();
      } catch (...) {
        fail(begin);
        break;
      }
      if (failed_at.load(std::memory_order_acquire) != SIZE_MAX) break;
      fills.run([&, begin, end] {
        if (begin > failed_at.load(std::memory_order_acquire)) return;
        std::optional<eval::ChunkThreadState> thread;
        try {
          if (owner != nullptr) thread.emplace(*owner);
          const core::StripeReadGuard held = core::hold_reads(shared);
          std::uint32_t made = 0;
          for (std::size_t i = begin; i < end; ++i) {
            watch.tick(made);
            if (i + frame::kRowsAhead < end) frame::prefetch_row(rows[i + frame::kRowsAhead]);
            records[i].resize(slots.size());
            operators::place_row_record(std::move(rows[i]), slots, shared, records[i].data());
          }
        } catch (...) {
          fail(begin);
        }
      });
    }
    fills.wait();
  });
  if (error) std::rethrow_exception(error);
}

// Frees the records and empties the vector: many on the pool, so that a statement ended by an
// error while making them answers as soon as its rows are gone, not after one thread freed each.
void release_records(std::vector<Record>& records) noexcept {
  if (records.size() >= kPooledRecordRows && tbb::this_task_arena::max_concurrency() > 1) {
    try {
      core::isolated([&] {
        core::parallel_loop(tbb::blocked_range<std::size_t>(0, records.size(), 1 << 13),
                            [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) {
                                Record().swap(records[i]);
                              }
                            });
      });
    } catch (...) {
      // The records not freed yet go below, on this thread.
    }
  }
  records.clear();
}

}  // namespace

std::vector<Record> rows_to_records(std::vector<frame::Row>& rows,
                                    std::span<const std::optional<std::size_t>> column_slots,
                                    const core::GraphAccess& graph, bool pooled) {
  std::vector<Record> records;
  if (pooled && rows.size() >= kPooledRecordRows && tbb::this_task_arena::max_concurrency() > 1 &&
      const_cast<core::GraphAccess&>(graph).base_access() != nullptr) {
    try {
      make_records_on_pool(rows, column_slots, graph, records);
    } catch (...) {
      release_records(records);
      throw;
    }
    return records;
  }
  records.reserve(rows.size());
  std::uint32_t made = 0;
  for (frame::Row& row : rows) {
    if ((++made & 4095) == 0) eval::check_deadline();
    records.push_back(row_to_record(std::move(row), column_slots, graph));
  }
  return records;
}

QueryResult run_plan(const LogicalPlan& plan, const core::GraphAccess& graph) {
  // The parameters may have changed since the context's last statement.
  if (eval::QueryContext* context = eval::current_query_context()) {
    context->found_parameters.forget();
  }
  frame::FrameLayout layout;
  bind_plan_variables(plan, layout);
  const bool returns_rows = plan_returns_rows(plan);
  Execution execution = [&]() -> Execution {
    if (!returns_rows) {
      if (operators::OperatorPtr streamed = operators::build_streamed_writes(plan)) {
        subquery::install_subquery_runner();
        eval::clear_statement_caches();
        return streamed;
      }
    }
    return start_execution(plan, graph, layout);
  }();
  if (std::holds_alternative<std::unique_ptr<operators::pipeline_par::BatchedMorsels>>(execution) &&
      const_cast<core::GraphAccess&>(graph).base_access() == nullptr) {
    throw CypherError::runtime("Batched requires sync graph");
  }
  std::vector<frame::Row> rows;
  // Rows not made records yet when the statement ends with an error are many to free.
  const frame::RowsRelease release(rows);
  {
    // A statement that returns nothing runs for its effects: its rows are dropped as they come.
    StreamSource source(std::move(execution));
    std::size_t pulled = 0;
    // A root holding all its rows hands them over whole.
    if (returns_rows) (void)source.take_rest_rows(graph, layout, rows);
    while (auto row = source.next_row(graph, layout)) {
      if (returns_rows) rows.push_back(std::move(*row));
      if ((++pulled & 4095) == 0) eval::check_deadline();
    }
  }
  QueryResult result;
  if (const eval::QueryStatistics* stats = eval::query_statistics()) result.statistics = *stats;
  result.kind = query_kind(plan, result.statistics);
  if (!returns_rows) return result;
  result.columns = result_columns(plan, layout, &rows);
  // Each column's slot is looked up once, not once per row.
  std::vector<std::optional<std::size_t>> slots;
  slots.reserve(result.columns.size());
  for (const std::string& name : result.columns) slots.push_back(layout.slot_of(name));
  result.records = rows_to_records(rows, slots, graph, !operators::plan_has_writes(plan));
  return result;
}

}  // namespace lumivale::cypher::executor
