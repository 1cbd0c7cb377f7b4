#include "cypher/operators/streamed_writes.h"

#include <variant>
#include <vector>

#include "cypher/ast/expr_search.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/create_operators.h"
#include "cypher/operators/filter_operators.h"
#include "cypher/operators/load_csv.h"
#include "cypher/operators/projection_operators.h"
#include "cypher/operators/scan_operators.h"
#include "cypher/operators/seek_operators.h"

namespace lumivale::cypher::operators {
namespace {

using planner::LogicalPlan;

// Whether evaluating `e` reads only the row and the nodes it holds (their labels and properties).
bool reads_only_row(const ast::Expr& e) {
  return !ast::any_expr(e, [](const ast::Expr& sub) {
    if (const auto* call = std::get_if<ast::FunctionCall>(&sub.node)) {
      return call->name.find('.') != std::string::npos;
    }
    return std::holds_alternative<ast::ExistentialSubquery>(sub.node) ||
           std::holds_alternative<ast::FullExistentialSubquery>(sub.node) ||
           std::holds_alternative<ast::PatternPredicate>(sub.node) ||
           std::holds_alternative<ast::CountSubquery>(sub.node) ||
           std::holds_alternative<ast::CollectSubquery>(sub.node) ||
           std::holds_alternative<ast::PatternComprehension>(sub.node);
  });
}

bool reads_only_row(const std::optional<ast::Expr>& e) { return !e || reads_only_row(*e); }

// The plan nodes from the top CREATE down to the LOAD CSV or UNWIND, or empty when the shape
// differs.
std::vector<const LogicalPlan*> streamable_chain(const LogicalPlan& top) {
  std::vector<const LogicalPlan*> chain;
  const LogicalPlan* at = &top;
  int node_creates = 0;
  int relationship_creates = 0;
  bool reads_nodes = false;
  while (at != nullptr) {
    chain.push_back(at);
    if (const auto* p = at->as<planner::CreateNode>()) {
      ++node_creates;
      if (!reads_only_row(p->properties)) return {};
      for (const ast::Expr& e : p->dynamic_labels) {
        if (!reads_only_row(e)) return {};
      }
      at = p->input.get();
    } else if (const auto* p = at->as<planner::CreateRelationship>()) {
      ++relationship_creates;
      if (!reads_only_row(p->properties) || !reads_only_row(p->dynamic_type)) return {};
      at = p->input.get();
    } else if (chain.size() == 1) {
      return {};  // no CREATE on top
    } else if (const auto* p = at->as<planner::Filter>()) {
      if (!reads_only_row(p->predicate)) return {};
      at = p->input.get();
    } else if (const auto* p = at->as<planner::Projection>()) {
      if (p->distinct || p->columns.empty() || !reads_only_row(p->filter)) return {};
      for (const ast::ProjectionItem& item : p->columns) {
        if (!reads_only_row(item.expr)) return {};
      }
      at = p->input.get();
    } else if (const auto* p = at->as<planner::NodeIndexLookupJoin>()) {
      if (!reads_only_row(p->key)) return {};
      reads_nodes = true;
      at = p->input.get();
    } else if (at->as<planner::LoadCsv>() != nullptr || at->as<planner::Unwind>() != nullptr) {
      const auto* csv = at->as<planner::LoadCsv>();
      const auto* unwind = at->as<planner::Unwind>();
      const planner::PlanBox& input = csv != nullptr ? csv->input : unwind->input;
      if (!input || input->as<planner::EmptyRow>() == nullptr) return {};
      if (!reads_only_row(csv != nullptr ? csv->url : unwind->list)) return {};
      // A node created by one batch could be found by a later batch's lookup (a CREATE anywhere
      // in the chain writes before the reads of a later batch). Two CREATEs of one kind would
      // interleave their batches and number their entities in another order.
      if ((node_creates > 0 && reads_nodes) || node_creates > 1 || relationship_creates > 1) {
        return {};
      }
      return chain;
    } else {
      return {};
    }
  }
  return {};
}

}  // namespace

OperatorPtr build_streamed_writes(const LogicalPlan& plan, std::size_t batch) {
  const auto* context = eval::current_query_context();
  if (context != nullptr && !context->aggregation_shortcuts) return nullptr;
  const std::vector<const LogicalPlan*> chain = streamable_chain(plan);
  if (chain.empty()) return nullptr;
  OperatorPtr op = std::make_unique<EmptyRow>();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const LogicalPlan& node = **it;
    if (const auto* p = node.as<planner::LoadCsv>()) {
      op = std::make_unique<StreamingLoadCsvOperator>(*p, std::move(op));
    } else if (const auto* p = node.as<planner::Unwind>()) {
      op = std::make_unique<Unwind>(std::move(op), p->list, p->alias, p->consume);
    } else if (const auto* p = node.as<planner::Filter>()) {
      op = std::make_unique<Filter>(std::move(op), p->predicate);
    } else if (const auto* p = node.as<planner::Projection>()) {
      op = std::make_unique<Projection>(std::move(op), p->columns,
                                        p->filter ? &*p->filter : nullptr, p->distinct);
    } else if (const auto* p = node.as<planner::NodeIndexLookupJoin>()) {
      op = std::make_unique<NodeIndexLookupJoinOperator>(std::move(op), *p);
    } else if (const auto* p = node.as<planner::CreateNode>()) {
      auto write = std::make_unique<CreateNodeOperator>(*p, std::move(op));
      write->write_in_batches(batch);
      if (&node == &plan) write->drop_rows_after_writes();
      op = std::move(write);
    } else if (const auto* p = node.as<planner::CreateRelationship>()) {
      auto write = std::make_unique<CreateRelationshipOperator>(*p, std::move(op));
      write->write_in_batches(batch);
      if (&node == &plan) write->drop_rows_after_writes();
      op = std::move(write);
    }
  }
  return op;
}

}  // namespace lumivale::cypher::operators
