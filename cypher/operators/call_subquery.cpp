#include "cypher/operators/call_subquery.h"

#include <string>

#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/join_operators.h"
#include "cypher/subquery/subquery_runner.h"

namespace lumivale::cypher::operators {
namespace {

constexpr std::int64_t kDefaultBatchSize = 1000;

// The slots of `names` the layout holds.
std::vector<std::size_t> slots_of(const std::vector<std::string>& names,
                                  const frame::FrameLayout& layout) {
  std::vector<std::size_t> out;
  for (const std::string& name : names) {
    if (auto slot = layout.slot_of(name)) out.push_back(*slot);
  }
  return out;
}

// The row the body starts from: the whole outer row, or only its imported names.
frame::Row seed_row(const frame::Row& outer, const std::optional<std::vector<std::string>>& imports,
                    const frame::FrameLayout& layout) {
  if (!imports) return frame::clone_row(outer.slots());
  frame::Row seed = frame::acquire_row(outer.size());
  for (std::size_t slot : slots_of(*imports, layout)) {
    if (slot < outer.size()) seed[slot] = outer[slot].clone();
  }
  return seed;
}

std::int64_t batch_size(const planner::CallInTransactions& plan, const core::GraphAccess& graph,
                        const frame::FrameLayout& layout) {
  if (!plan.batch_size) return kDefaultBatchSize;
  const frame::Row empty = frame::acquire_row(layout.size());
  const CypherValue v = eval::eval_expr(*plan.batch_size, empty, graph, layout);
  if (!v.is(ValueKind::Integer) || v.as_int() <= 0) {
    throw CypherError::semantic(
        "CALL { \u2026 } IN TRANSACTIONS OF requires a positive integer batch size");
  }
  return v.as_int();
}

CypherValue status_record(const std::optional<std::string>& error) {
  CypherValue::Map m;
  m.emplace("committed", CypherValue::boolean(!error));
  m.emplace("errorMessage", error ? CypherValue::string(*error) : CypherValue::null());
  m.emplace("transactionId", CypherValue::string("lumivale-transaction-1"));
  return CypherValue::map(std::move(m));
}

}  // namespace

CallSubqueryOperator::CallSubqueryOperator(OperatorPtr input, const planner::CallSubquery& plan)
    : input_(std::move(input)), plan_(plan), body_(std::make_unique<SeededPlan>(*plan.body)) {}

CallSubqueryOperator::~CallSubqueryOperator() = default;

std::optional<frame::Row> CallSubqueryOperator::next(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout) {
  if (!outer_) {
    outer_ = drain_operator(*input_, graph, layout);
    input_.reset();
    // Refused before the first body runs.
    if (!outer_->empty()) subquery::check_body_plan(*plan_.body, subquery::BodyWrites::Allowed);
  }
  const std::vector<std::size_t> yields = slots_of(plan_.yields, layout);
  while (pending_position_ >= pending_.size()) {
    pending_.clear();
    pending_position_ = 0;
    if (outer_position_ >= outer_->size()) return std::nullopt;
    frame::Row outer = std::move((*outer_)[outer_position_++]);
    if (outer_position_ % 4096 == 0) eval::check_query_limits();
    std::vector<frame::Row> found =
        body_->run(seed_row(outer, plan_.imports, layout), graph, layout);
    if (plan_.yields.empty()) {
      pending_.push_back(std::move(outer));
      continue;
    }
    for (const frame::Row& r : found) {
      frame::Row out = frame::clone_row(outer.slots());
      for (std::size_t slot : yields) {
        if (slot < r.size() && slot < out.size()) out[slot] = r[slot].clone();
      }
      pending_.push_back(std::move(out));
    }
  }
  return std::move(pending_[pending_position_++]);
}

std::vector<frame::Row> CallInTransactionsOperator::compute_rows(const core::GraphAccess& graph,
                                                                 const frame::FrameLayout& layout) {
  std::vector<frame::Row> input;
  {
    OperatorPtr op = build_operator(*plan_.input);
    input = drain_operator(*op, graph, layout);
  }
  const auto size = static_cast<std::size_t>(batch_size(plan_, graph, layout));
  auto* tx = dynamic_cast<core::WriteTx*>(const_cast<core::GraphAccess*>(&graph));
  // The status column's slot; none: past every row's end.
  const std::size_t status_slot =
      plan_.report_status ? layout.slot_of(*plan_.report_status).value_or(~std::size_t{0})
                          : ~std::size_t{0};
  const bool returns = !plan_.yields.empty();
  if (!input.empty()) subquery::check_body_plan(*plan_.body, subquery::BodyWrites::Allowed);
  SeededPlan body(*plan_.body);
  std::vector<frame::Row> out;
  for (std::size_t start = 0; start < input.size(); start += size) {
    eval::check_query_limits();
    const std::size_t end = std::min(input.size(), start + size);
    const std::size_t out_mark = out.size();
    std::optional<core::WriteTx::Savepoint> savepoint;
    if (tx != nullptr) savepoint = tx->savepoint();
    std::optional<eval::QueryStatistics> counters;
    if (const eval::QueryStatistics* s = eval::query_statistics()) counters = *s;
    std::optional<std::string> error;
    for (std::size_t i = start; i < end; ++i) {
      try {
        std::vector<frame::Row> rows = body.run(input[i], graph, layout);
        if (returns) {
          for (frame::Row& r : rows) out.push_back(std::move(r));
        }
      } catch (const CypherError& e) {
        if (plan_.on_error == planner::OnErrorMode::Fail) throw;
        error = e.what();
        break;
      }
    }
    if (error) {
      // The failed batch leaves nothing but its status.
      if (tx != nullptr && savepoint) tx->rollback_to(*savepoint);
      if (counters) *eval::query_statistics() = *counters;
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(out_mark), out.end());
    }
    if (plan_.report_status) {
      frame::Row status = frame::acquire_row(layout.size());
      if (status_slot < status.size()) {
        status[status_slot] = frame::slot_from_value(status_record(error));
      }
      out.push_back(std::move(status));
    }
    if (error && plan_.on_error == planner::OnErrorMode::Break) break;
  }
  if (!returns && !plan_.report_status) return input;
  return out;
}

}  // namespace lumivale::cypher::operators
