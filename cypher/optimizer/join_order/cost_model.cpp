// Cardinality and cost estimation. Counts come from the statistics when the graph has been
// analysed, else from the live lists (label and type lists are only counted). NaN operands are
// ignored where two estimates are combined by max or min (std::fmax / std::fmin).
#include "cypher/optimizer/join_order/cost_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/graph/graph_access.h"
#include "core/graph/statistics.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::LogicalPlan;
using K = LogicalPlan::Kind;

using Figures = PlanFigures;

double at_least_one(double x) { return std::fmax(x, 1.0); }

std::optional<double> integer_literal(const ast::Expr& e) {
  const auto* lit = e.as<ast::Literal>();
  const auto* i = lit != nullptr ? std::get_if<std::int64_t>(&lit->value) : nullptr;
  if (i == nullptr) return std::nullopt;
  return static_cast<double>(*i);
}

class Estimator {
 public:
  explicit Estimator(const core::GraphAccess& graph) : graph_(graph), stats_(graph.statistics()) {}

  Figures walk(const LogicalPlan& plan) const;

 private:
  const core::GraphStatistics* stats() const { return stats_.get(); }
  double node_count() const { return static_cast<double>(graph_.node_count()); }

  std::optional<double> stat_label_count(const std::string& label) const {
    if (stats() == nullptr) return std::nullopt;
    const auto it = stats()->label_stats.find(label);
    if (it == stats()->label_stats.end()) return std::nullopt;
    return static_cast<double>(it->second.count);
  }
  // Rows of a labelled scan (any label) or of all nodes; at least one.
  double label_rows(const std::optional<std::string>& label) const {
    if (!label) return at_least_one(node_count());
    if (auto c = stat_label_count(*label)) return at_least_one(*c);
    return at_least_one(static_cast<double>(graph_.node_count_with_label(*label)));
  }
  // Label rows for the index scans: no minimum, node count as the fallback.
  double index_label_rows(const std::string& label) const {
    return stat_label_count(label).value_or(node_count());
  }

  double expand_rows(const planner::ExpandFields& e, K kind, double in) const {
    if (stats() == nullptr) return in * 2.0;
    if (!e.types.empty() && !stats()->type_stats.empty()) {
      const auto it = stats()->type_stats.find(e.types.front());
      if (it != stats()->type_stats.end()) {
        const double src = at_least_one(static_cast<double>(it->second.distinct_sources));
        const double dst = at_least_one(static_cast<double>(it->second.distinct_targets));
        const double m = kind == K::ExpandAll    ? src
                         : kind == K::ExpandInto ? dst
                                                 : std::min(src, dst);
        return in * (static_cast<double>(it->second.count) / m);
      }
    }
    if (stats()->node_count != 0) {
      return in *
             (static_cast<double>(stats()->edge_count) / static_cast<double>(stats()->node_count));
    }
    return in;
  }

  double index_scan_rows(const planner::NodeIndexScan& s) const {
    const auto c = stat_label_count(s.label);
    if (!c) return at_least_one(node_count() * 0.01);
    const auto it = stats()->property_stats.find(s.label + "." + s.property);
    if (it != stats()->property_stats.end() && it->second.distinct_count != 0) {
      return at_least_one(*c / static_cast<double>(it->second.distinct_count));
    }
    return at_least_one(*c * 0.01);
  }

  double id_range_rows(const planner::NodeByIdRangeScan& s) const {
    const double n = at_least_one(node_count());
    double lo = 0.0;
    if (s.lower) lo = std::fmax(integer_literal(*s.lower).value_or(0.0), 0.0);
    double hi = n;
    if (s.upper) {
      const auto u = integer_literal(*s.upper);
      hi = u ? std::fmax(*u, 0.0) : 0.5 * n;
    }
    double f = 1.0;
    if (s.label) {
      if (auto c = stat_label_count(*s.label)) f = std::fmin(1.0, *c / n);
    }
    return at_least_one(at_least_one(hi - lo) * f);
  }

  double edge_type_rows(const planner::EdgeTypeScan& s) const {
    double total = 0.0;
    for (const std::string& t : s.edge_types) {
      total += static_cast<double>(graph_.edge_count_with_type(t));
    }
    if (s.direction == planner::Direction::Both) total *= 2.0;
    return at_least_one(total);
  }

  const core::GraphAccess& graph_;
  std::shared_ptr<const core::GraphStatistics> stats_;
};

Figures Estimator::walk(const LogicalPlan& plan) const {
  const LogicalPlan* kids[2] = {nullptr, nullptr};
  {
    const planner::PlanBox* slots[2];
    const int n = plan.children(slots);
    for (int i = 0; i < n; ++i) kids[i] = slots[i]->get();
  }
  Figures a;  // first child: input, left
  Figures b;  // second child: right, body, inner
  if (kids[0] != nullptr) a = walk(*kids[0]);
  if (kids[1] != nullptr) b = walk(*kids[1]);
  const double in = a.est;
  Figures out;
  const auto pass_through = [&] { return Figures{in, a.rows, a.cost}; };
  switch (plan.kind()) {
    case K::AllNodesScan: {
      const double est = label_rows(plan.as<planner::AllNodesScan>()->label);
      return {est, est, est};
    }
    case K::NodeByIdRangeScan: {
      const double est = id_range_rows(*plan.as<planner::NodeByIdRangeScan>());
      return {est, est, est};
    }
    case K::EdgeTypeScan: {
      const double est = edge_type_rows(*plan.as<planner::EdgeTypeScan>());
      return {est, est, est};
    }
    case K::ScanFilterProject: {
      const auto& s = *plan.as<planner::ScanFilterProject>();
      double rows = label_rows(s.label);
      if (s.filter) rows = at_least_one(rows * predicate_selectivity(*s.filter));
      if (s.distinct) rows = at_least_one(rows * 0.9);
      if (s.limit) rows = std::min(rows, static_cast<double>(*s.limit));
      return {rows, rows, 1.3 * rows};
    }
    case K::ExpandAll:
    case K::ExpandInto:
    case K::ExpandBoth: {
      const double est = expand_rows(*expand_fields(plan), plan.kind(), in);
      return {est, est, a.cost + 2.0 * est};
    }
    case K::DistinctExpand:
      return {10.0 * in, 10.0 * a.rows, a.cost + 5.0 * a.rows};
    case K::Filter:
      return filter_figures(a, plan.as<planner::Filter>()->predicate);
    case K::Projection: {
      const bool distinct = plan.as<planner::Projection>()->distinct;
      return {distinct ? at_least_one(in * 0.9) : in, a.rows, a.cost + 0.1 * a.rows};
    }
    case K::Sort: {
      const double r = a.rows;
      return {in, r, a.cost + (r > 1.0 ? 1.5 * r * std::log2(r) : 0.0)};
    }
    case K::Limit: {
      const auto n = integer_literal(plan.as<planner::Limit>()->count);
      if (!n) return pass_through();
      return {std::min(in, *n), std::min(a.rows, *n), a.cost};
    }
    case K::Skip: {
      const auto n = integer_literal(plan.as<planner::Skip>()->count);
      if (!n) return pass_through();
      return {std::max(in - *n, 0.0), std::max(a.rows - *n, 0.0), a.cost};
    }
    case K::EagerAggregation:
      return {at_least_one(0.1 * in), at_least_one(0.1 * a.rows), a.cost + 0.5 * a.rows};
    case K::Union: {
      const double f = plan.as<planner::Union>()->all ? 1.0 : 0.8;
      return {(a.est + b.est) * f, (a.rows + b.rows) * f, a.cost + b.cost};
    }
    case K::Unwind:
      return {5.0 * in, 5.0 * in, a.cost + 0.5 * in};
    case K::ForEach:
      return {in, a.rows, a.cost + b.cost * a.rows};
    case K::SeededRows: {
      const double n = static_cast<double>(plan.as<planner::SeededRows>()->rows.size());
      return {at_least_one(n), n, 0.0};
    }
    case K::ContextSeed:
    case K::EmptyRow:
      return {1.0, 1.0, 0.0};
    case K::LoadCsv:
      return {100.0 * in, 100.0 * in, a.cost + 100.0 * in};
    case K::CreateNode:
    case K::CreateRelationship:
    case K::SetProperty:
    case K::Remove:
    case K::Delete:
    case K::Merge:
    case K::BindPath:
    case K::BindVarLists:
    case K::BindQppGroups:
    case K::BindPathEndpoints:
    case K::BindEdgeEndpoints:
    case K::ProcedureCall:
    case K::ShortestPath:
    case K::WeightedShortestPath:
      return pass_through();
    case K::OptionalExpand: {
      const double est = std::fmax(in, b.est);
      return {est, est, a.cost + b.cost + 0.1 * a.rows};
    }
    case K::CartesianProduct:
      return product_figures(a, b);
    case K::HashJoin: {
      const double est = std::fmax(0.01 * a.est * b.est, std::fmin(a.est, b.est));
      return {est, est, a.cost + b.cost + 1.5 * a.rows + 0.5 * b.rows};
    }
    case K::NodeIndexScan: {
      const double est = index_scan_rows(*plan.as<planner::NodeIndexScan>());
      return {est, est, 0.5 * est + 2.0};
    }
    case K::NodeIndexRangeScan: {
      const double est =
          at_least_one(index_label_rows(plan.as<planner::NodeIndexRangeScan>()->label) * 0.33);
      return {est, est, 0.5 * est + 2.0};
    }
    case K::NodeTextIndexScan: {
      const double est =
          at_least_one(index_label_rows(plan.as<planner::NodeTextIndexScan>()->label) * 0.15);
      return {est, est, 0.5 * est + 2.0};
    }
    case K::NodePointIndexScan: {
      const auto& s = *plan.as<planner::NodePointIndexScan>();
      const double ir = index_label_rows(s.label);
      const double est = s.query.kind == planner::PointQuery::Kind::Knn
                             ? at_least_one(std::fmin(ir, 10.0))
                             : at_least_one(ir * 0.01);
      return {est, est, 0.5 * est + 2.0};
    }
    case K::NodeIndexLookupJoin:
      return {at_least_one(in), at_least_one(a.rows), a.cost + 2.5 * a.rows};
    case K::NodeByIdSeek: {
      const auto& seek = *plan.as<planner::NodeByIdSeek>();
      if (!seek.list) return {1.0, 1.0, 1.0};
      // A written list holds at most its length of ids; a parameter's is unknown.
      const auto* written = seek.id_expr.as<ast::ListLiteral>();
      const double est =
          written != nullptr ? at_least_one(static_cast<double>(written->elements.size())) : 100.0;
      return {est, est, est};
    }
    case K::VectorSearch: {
      const double k = integer_literal(plan.as<planner::VectorSearch>()->limit).value_or(10.0);
      const double est = at_least_one(at_least_one(in) * k);
      return {est, est, a.cost + 2.0 * at_least_one(a.rows) + 0.5 * est};
    }
    case K::CallSubquery:
    case K::CallInTransactions: {
      const double est = in * b.est;
      return {est, est, a.cost + b.cost * a.rows};
    }
    default:  // schema and SHOW commands
      return out;
  }
}

}  // namespace

PlanFigures plan_figures(const LogicalPlan& plan, const core::GraphAccess& graph) {
  return Estimator(graph).walk(plan);
}

PlanFigures product_figures(const PlanFigures& left, const PlanFigures& right) {
  const double est = left.est * right.est;
  return {est, est, left.cost + right.cost + est};
}

PlanFigures filter_figures(const PlanFigures& input, const ast::Expr& predicate) {
  const double est = at_least_one(input.est * predicate_selectivity(predicate));
  return {est, est, input.cost + 0.2 * input.rows};
}

double estimate_rows(const LogicalPlan& plan, const core::GraphAccess& graph) {
  return Estimator(graph).walk(plan).est;
}

CostEstimate estimate_cost(const LogicalPlan& plan, const core::GraphAccess& graph) {
  const Figures f = Estimator(graph).walk(plan);
  return {f.rows, f.cost};
}

double predicate_selectivity(const ast::Expr& predicate) {
  using E = ast::Expr::Kind;
  switch (predicate.kind()) {
    case E::BinaryOp: {
      const auto& b = *predicate.as<ast::BinaryOp>();
      if (!b.left || !b.right) return 0.5;
      if (b.op == ast::BinaryOperator::And) {
        return predicate_selectivity(*b.left) * predicate_selectivity(*b.right);
      }
      if (b.op == ast::BinaryOperator::Or) {
        const double x = predicate_selectivity(*b.left);
        const double y = predicate_selectivity(*b.right);
        return x + y - x * y;
      }
      return 0.5;
    }
    case E::BinaryChain: {
      // As the BinaryOp tree the chain stands for, innermost first.
      const auto& c = *predicate.as<ast::BinaryChain>();
      double s = predicate_selectivity(*c.first);
      for (const auto& [op, operand] : c.rest) {
        if (op == ast::BinaryOperator::And) {
          s = s * predicate_selectivity(operand);
        } else if (op == ast::BinaryOperator::Or) {
          const double y = predicate_selectivity(operand);
          s = s + y - s * y;
        } else {
          s = 0.5;
        }
      }
      return s;
    }
    case E::UnaryOp: {
      const auto& u = *predicate.as<ast::UnaryOp>();
      if (u.op == ast::UnaryOperator::Not && u.operand)
        return 1.0 - predicate_selectivity(*u.operand);
      return 0.5;
    }
    case E::Comparison: {
      double s = 1.0;
      for (const auto& link : predicate.as<ast::Comparison>()->chain) {
        switch (link.first) {
          case ast::ComparisonOperator::Eq:
            s *= 0.01;
            break;
          case ast::ComparisonOperator::Neq:
            s *= 0.99;
            break;
          default:
            s *= 0.33;
        }
      }
      return s;
    }
    case E::In:
    case E::IsNull:
      return 0.05;
    case E::IsNotNull:
      return 0.95;
    case E::StringOp:
      return 0.15;
    case E::ExistentialSubquery:
    case E::FullExistentialSubquery:
    case E::PatternPredicate:
      return 0.3;
    default:
      return 0.5;
  }
}

}  // namespace lumivale::cypher::optimizer
