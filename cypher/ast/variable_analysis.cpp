// Variable dependencies of expressions, patterns and clauses.
#include "cypher/ast/variable_analysis.h"

#include <algorithm>
#include <variant>

namespace lumivale::cypher::ast {
namespace {

void add_node_reads(const ast::NodePattern& n, NameSet& set) {
  for (const ast::Expr& e : n.dynamic_labels) expr_dependencies(e, set);
  if (n.properties) expr_dependencies(*n.properties, set);
  if (n.where_pred) expr_dependencies(*n.where_pred, set);
}

// The pattern's names, and what its property maps, inline WHEREs and dynamic labels and types
// read: a subquery body that writes (b {k: x}) reads x from outside.
void add_pattern(const ast::Pattern& pattern, NameSet& set) {
  for (std::string& name : pattern_variables(pattern.parts)) set.insert(std::move(name));
  for (const ast::PatternPart& part : pattern.parts) {
    add_node_reads(part.element.node, set);
    for (const ast::PatternChain& step : part.element.chain) {
      const ast::RelPattern& rel = step.rel;
      for (const ast::Expr& e : rel.dynamic_types) expr_dependencies(e, set);
      if (rel.properties) expr_dependencies(*rel.properties, set);
      if (rel.where_pred) expr_dependencies(*rel.where_pred, set);
      if (rel.qpp_group) {
        add_node_reads(rel.qpp_group->start, set);
        add_node_reads(rel.qpp_group->end, set);
      }
      add_node_reads(step.node, set);
    }
  }
}

void add_match(const ast::MatchClause& m, NameSet& set) {
  add_pattern(m.pattern, set);
  if (m.where_clause) expr_dependencies(*m.where_clause, set);
}

void add_items(const ast::ProjectionItems& items, NameSet& set) {
  if (items.all) return;
  for (const ast::ProjectionItem& item : items.items) expr_dependencies(item.expr, set);
}

void add_query(const ast::SingleQuery& q, NameSet& set) {
  for (const ast::QueryPart& part : q.parts) {
    for (const ast::Clause& c : part.clauses) clause_dependencies(c, set);
    add_items(part.with.items, set);
    if (part.with.where_clause) expr_dependencies(*part.with.where_clause, set);
  }
  for (const ast::Clause& c : q.final_part.clauses) clause_dependencies(c, set);
  if (q.final_part.return_clause) add_items(q.final_part.return_clause->items, set);
}

void add_node_var(const ast::NodePattern& n, std::vector<std::string>& out) {
  if (n.variable) out.push_back(*n.variable);
}

}  // namespace

void expr_dependencies(const ast::Expr& expr, NameSet& set) {
  const ast::Expr* e = &expr;
  // Loops on the last child instead of recursing, so long right-nested chains stay flat.
  while (e != nullptr) {
    const ast::Expr* next = nullptr;
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, ast::Variable>) {
            set.insert(n.name);
          } else if constexpr (std::is_same_v<T, ast::Property>) {
            next = n.object.get();
          } else if constexpr (std::is_same_v<T, ast::BinaryOp> ||
                               std::is_same_v<T, ast::StringOp>) {
            expr_dependencies(*n.left, set);
            next = n.right.get();
          } else if constexpr (std::is_same_v<T, ast::In>) {
            expr_dependencies(*n.element, set);
            next = n.list.get();
          } else if constexpr (std::is_same_v<T, ast::ListIndex>) {
            expr_dependencies(*n.subject, set);
            next = n.index.get();
          } else if constexpr (std::is_same_v<T, ast::UnaryOp> || std::is_same_v<T, ast::IsNull> ||
                               std::is_same_v<T, ast::IsNotNull>) {
            next = n.operand.get();
          } else if constexpr (std::is_same_v<T, ast::IsTyped>) {
            next = n.expr.get();
          } else if constexpr (std::is_same_v<T, ast::Comparison>) {
            expr_dependencies(*n.first, set);
            for (const auto& [op, operand] : n.chain) expr_dependencies(operand, set);
          } else if constexpr (std::is_same_v<T, ast::BinaryChain>) {
            expr_dependencies(*n.first, set);
            for (const auto& [op, operand] : n.rest) expr_dependencies(operand, set);
          } else if constexpr (std::is_same_v<T, ast::FunctionCall>) {
            for (const ast::Expr& a : n.args) expr_dependencies(a, set);
          } else if constexpr (std::is_same_v<T, ast::ListLiteral>) {
            for (const ast::Expr& a : n.elements) expr_dependencies(a, set);
          } else if constexpr (std::is_same_v<T, ast::MapLiteral>) {
            for (const auto& [k, v] : n.entries) expr_dependencies(v, set);
          } else if constexpr (std::is_same_v<T, ast::Case>) {
            if (n.operand) expr_dependencies(*n.operand, set);
            for (const auto& [w, t] : n.whens) {
              expr_dependencies(w, set);
              expr_dependencies(t, set);
            }
            next = n.else_expr.get();
          } else if constexpr (std::is_same_v<T, ast::ListSlice>) {
            expr_dependencies(*n.subject, set);
            if (n.from) expr_dependencies(*n.from, set);
            next = n.to.get();
          } else if constexpr (std::is_same_v<T, ast::ListComprehension>) {
            expr_dependencies(*n.list_expr, set);
            if (n.filter) expr_dependencies(*n.filter, set);
            if (n.map_expr) expr_dependencies(*n.map_expr, set);
            set.insert(n.variable);
          } else if constexpr (std::is_same_v<T, ast::QuantifierExpr>) {
            expr_dependencies(*n.list_expr, set);
            next = n.predicate.get();
          } else if constexpr (std::is_same_v<T, ast::Reduce>) {
            set.insert(n.accumulator);
            set.insert(n.variable);
            expr_dependencies(*n.initial, set);
            expr_dependencies(*n.list_expr, set);
            next = n.update_expr.get();
          } else if constexpr (std::is_same_v<T, ast::MapProjection>) {
            expr_dependencies(*n.expr, set);
            for (const auto& [k, v] : n.literal_entries) expr_dependencies(v, set);
          } else if constexpr (std::is_same_v<T, ast::ExistentialSubquery> ||
                               std::is_same_v<T, ast::PatternPredicate> ||
                               std::is_same_v<T, ast::CountSubquery>) {
            if (n.match) add_match(*n.match, set);
          } else if constexpr (std::is_same_v<T, ast::PatternComprehension>) {
            if (n.match_clause) add_match(*n.match_clause, set);
            next = n.projection.get();
          } else if constexpr (std::is_same_v<T, ast::FullExistentialSubquery> ||
                               std::is_same_v<T, ast::CollectSubquery>) {
            if (n.query) add_query(*n.query, set);
          }
          // Literal and Parameter read nothing.
        },
        e->node);
    e = next;
  }
}

std::vector<std::string> pattern_variables(const std::vector<ast::PatternPart>& parts) {
  std::vector<std::string> out;
  for (const ast::PatternPart& part : parts) {
    add_node_var(part.element.node, out);
    for (const ast::PatternChain& step : part.element.chain) {
      if (step.rel.variable) out.push_back(*step.rel.variable);
      add_node_var(step.node, out);
      if (step.rel.qpp_group) {
        add_node_var(step.rel.qpp_group->start, out);
        add_node_var(step.rel.qpp_group->end, out);
      }
    }
    for (const auto& [name, members] : part.qpp_list_groups) out.push_back(name);
  }
  return out;
}

void clause_dependencies(const ast::Clause& clause, NameSet& set) {
  if (const ast::MatchClause* m = clause.as_match()) {
    add_match(*m, set);
  } else if (const auto* u = clause.as<ast::UnwindClause>()) {
    expr_dependencies(u->expr, set);
  }
}

namespace {

bool chain_of(const ast::BinaryChain& chain, ast::BinaryOperator op) {
  return std::all_of(chain.rest.begin(), chain.rest.end(),
                     [op](const auto& link) { return link.first == op; });
}

// The operands of nested `op`s (AND or OR), left first: the trees of short runs and the chains of
// long ones alike.
std::vector<const ast::Expr*> operand_refs(const ast::Expr& expr, ast::BinaryOperator op) {
  std::vector<const ast::Expr*> out;
  std::vector<const ast::Expr*> work{&expr};
  while (!work.empty()) {
    const ast::Expr* e = work.back();
    work.pop_back();
    const auto* b = e->as<ast::BinaryOp>();
    if (b != nullptr && b->op == op && b->left && b->right) {
      work.push_back(b->right.get());
      work.push_back(b->left.get());
    } else if (const auto* chain = e->as<ast::BinaryChain>();
               chain != nullptr && chain->first && chain_of(*chain, op)) {
      for (auto it = chain->rest.rbegin(); it != chain->rest.rend(); ++it) {
        work.push_back(&it->second);
      }
      work.push_back(chain->first.get());
    } else {
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace

std::vector<const ast::Expr*> and_conjunct_refs(const ast::Expr& expr) {
  return operand_refs(expr, ast::BinaryOperator::And);
}

std::vector<const ast::Expr*> or_disjunct_refs(const ast::Expr& expr) {
  return operand_refs(expr, ast::BinaryOperator::Or);
}

bool is_and_chain(const ast::BinaryChain& chain) {
  return chain_of(chain, ast::BinaryOperator::And);
}

bool expr_reads_variable(const ast::Expr& expr, std::string_view name) {
  NameSet set;
  expr_dependencies(expr, set);
  return set.contains(std::string(name));
}

}  // namespace lumivale::cypher::ast
