// Statement planning: queries, schema commands and SHOW listings.
#include "cypher/planner/plan_statement.h"

#include "cypher/planner/projection_planner.h"
#include "cypher/planner/query_planner.h"

namespace lumivale::cypher::planner {
namespace {

namespace p = planner;

p::LogicalPlan show_node(ast::ShowKind kind) {
  switch (kind) {
    case ast::ShowKind::Indexes:
      return p::ShowIndexes{};
    case ast::ShowKind::Constraints:
      return p::ShowConstraints{};
    case ast::ShowKind::Functions:
      return p::ShowFunctions{};
    case ast::ShowKind::Procedures:
      return p::ShowProcedures{};
    case ast::ShowKind::Transactions:
      return p::ShowTransactions{};
    case ast::ShowKind::Settings:
      break;
  }
  return p::ShowSettings{};
}

p::LogicalPlan plan_show(const ast::ShowQuery& show) {
  p::LogicalPlan plan = show_node(show.kind);
  if (show.type_filter) plan = p::Filter{p::box(std::move(plan)), show.type_filter->clone()};
  if (show.yield_clause) {
    plan = p::plan_with(*show.yield_clause, std::move(plan));
  } else if (show.where_clause) {
    plan = p::Filter{p::box(std::move(plan)), show.where_clause->clone()};
  }
  if (show.return_clause) plan = p::plan_return(*show.return_clause, std::move(plan));
  return plan;
}

}  // namespace

p::LogicalPlan plan_statement(const ast::Statement& statement, const p::LabelPropertySet& hints) {
  return std::visit(
      [&](const auto& s) -> p::LogicalPlan {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, ast::RegularQuery>) {
          return p::plan_query(s, hints);
        } else if constexpr (std::is_same_v<T, ast::CreateIndex>) {
          return p::CreateIndex{s.name, s.label, s.property, s.extra_properties, s.if_not_exists};
        } else if constexpr (std::is_same_v<T, ast::DropIndex>) {
          return p::DropIndex{s.name, s.if_exists};
        } else if constexpr (std::is_same_v<T, ast::CreateVectorIndex>) {
          std::optional<std::uint64_t> dims;
          if (s.dimensions) dims = static_cast<std::uint64_t>(*s.dimensions);
          return p::CreateVectorIndex{s.name,       s.label,        s.property,     dims,
                                      s.similarity, s.quantization, s.if_not_exists};
        } else if constexpr (std::is_same_v<T, ast::CreateFulltextIndex>) {
          return p::CreateFulltextIndex{s.name, s.labels, s.properties, s.analyzer,
                                        s.if_not_exists};
        } else if constexpr (std::is_same_v<T, ast::CreatePointIndex>) {
          return p::CreatePointIndex{s.name, s.label, s.property, s.if_not_exists};
        } else if constexpr (std::is_same_v<T, ast::CreateTextIndex>) {
          return p::CreateTextIndex{s.name, s.label, s.property, s.if_not_exists};
        } else if constexpr (std::is_same_v<T, ast::AnalyzeGraph>) {
          return p::AnalyzeGraph{s.labels};
        } else if constexpr (std::is_same_v<T, ast::CreateConstraint>) {
          return p::CreateConstraint{s.name, s.label,           s.property,     s.extra_properties,
                                     s.kind, s.is_relationship, s.if_not_exists};
        } else if constexpr (std::is_same_v<T, ast::DropConstraint>) {
          return p::DropConstraint{s.name, s.if_exists};
        } else if constexpr (std::is_same_v<T, ast::CreateEdgeIndex>) {
          return p::CreateEdgeIndex{s.name, s.rel_type, s.property, s.extra_properties,
                                    s.if_not_exists};
        } else if constexpr (std::is_same_v<T, ast::DropEdgeIndex>) {
          return p::DropEdgeIndex{s.name};
        } else if constexpr (std::is_same_v<T, ast::ShowIndexes>) {
          return p::ShowIndexes{};
        } else if constexpr (std::is_same_v<T, ast::ShowConstraints>) {
          return p::ShowConstraints{};
        } else if constexpr (std::is_same_v<T, ast::ShowFunctions>) {
          return p::ShowFunctions{};
        } else if constexpr (std::is_same_v<T, ast::ShowProcedures>) {
          return p::ShowProcedures{};
        } else if constexpr (std::is_same_v<T, ast::ShowTransactions>) {
          if (!s.terminate) return p::ShowTransactions{};
          std::vector<ast::Expr> ids;
          for (const ast::Expr& id : *s.terminate) ids.push_back(id.clone());
          return p::ShowTransactions{std::move(ids)};
        } else if constexpr (std::is_same_v<T, ast::ShowSettings>) {
          return p::ShowSettings{};
        } else {
          static_assert(std::is_same_v<T, ast::ShowQuery>);
          return plan_show(s);
        }
      },
      statement.node);
}

}  // namespace lumivale::cypher::planner
