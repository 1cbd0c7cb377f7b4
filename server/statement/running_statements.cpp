#include "server/statement/running_statements.h"

#include <algorithm>
#include <variant>

#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/ast/expr_search.h"
#include "cypher/planner/logical_plan.h"
#include "server/statement/autocommit.h"

namespace lumivale::server::statement {

namespace {

namespace ast = cypher::ast;
namespace planner = cypher::planner;

// Whether `e` may read the graph: a pattern or subquery, or a function of a library (which may run
// statements of its own). The listing's values are texts and numbers, so nothing else can.
bool reaches_graph(const ast::Expr& e) {
  return ast::any_expr(e, [](const ast::Expr& x) {
    if (const auto* call = x.as<ast::FunctionCall>()) {
      return call->name.find('.') != std::string::npos;
    }
    return x.as<ast::ExistentialSubquery>() != nullptr ||
           x.as<ast::FullExistentialSubquery>() != nullptr ||
           x.as<ast::PatternPredicate>() != nullptr || x.as<ast::CountSubquery>() != nullptr ||
           x.as<ast::CollectSubquery>() != nullptr || x.as<ast::PatternComprehension>() != nullptr;
  });
}

bool items_stay_off_graph(const std::vector<ast::ProjectionItem>& items) {
  return std::none_of(items.begin(), items.end(),
                      [](const ast::ProjectionItem& item) { return reaches_graph(item.expr); });
}

// Whether the node itself keeps to the listing; its input is looked at by the caller.
bool node_stays_off_graph(const planner::LogicalPlan& plan) {
  return std::visit(
      [](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, planner::Filter>) {
          return !reaches_graph(node.predicate);
        } else if constexpr (std::is_same_v<T, planner::Projection>) {
          return items_stay_off_graph(node.columns) &&
                 !(node.filter && reaches_graph(*node.filter));
        } else if constexpr (std::is_same_v<T, planner::Sort>) {
          return std::none_of(node.items.begin(), node.items.end(),
                              [](const ast::SortItem& item) { return reaches_graph(item.expr); });
        } else if constexpr (std::is_same_v<T, planner::Limit> ||
                             std::is_same_v<T, planner::Skip>) {
          return !reaches_graph(node.count);
        } else if constexpr (std::is_same_v<T, planner::EagerAggregation>) {
          return items_stay_off_graph(node.keys) && items_stay_off_graph(node.aggregations);
        } else if constexpr (std::is_same_v<T, planner::ShowTransactions>) {
          return !node.terminate ||
                 std::none_of(node.terminate->begin(), node.terminate->end(), reaches_graph);
        } else {
          return false;
        }
      },
      plan.node);
}

}  // namespace

bool reads_running_statements_only(const cypher::session::PreparedQuery& query) {
  const planner::LogicalPlan* node = &query.plan;
  for (;;) {
    if (!node_stays_off_graph(*node)) return false;
    if (node->kind() == planner::LogicalPlan::Kind::ShowTransactions) return true;
    const planner::PlanBox* children[2];
    if (node->children(children) != 1 || !*children[0]) return false;
    node = children[0]->get();
  }
}

cypher::session::QueryResult run_on_running_statements(
    core::SharedGraph& graph, const std::shared_ptr<const cypher::session::PreparedQuery>& query,
    const cypher::eval::ParameterMap& parameters, const cypher::session::Principal& caller,
    std::optional<std::int64_t> deadline_ns, std::shared_ptr<const std::atomic<bool>> cancelled,
    std::string_view database, std::string_view text) {
  StatementThreadGuard guard(caller, deadline_ns, std::move(cancelled), database, text);
  const core::UnregisteredReadView view(graph);
  return cypher::session::execute_prepared(view, query, parameters);
}

}  // namespace lumivale::server::statement
