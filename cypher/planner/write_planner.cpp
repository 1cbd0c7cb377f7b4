// Write clause planning.
#include "cypher/planner/write_planner.h"

#include <algorithm>
#include <utility>

#include "cypher/ast/variable_analysis.h"
#include "cypher/planner/generated_names.h"

namespace lumivale::cypher::planner {
namespace {

std::optional<ast::Expr> clone_opt(const std::optional<ast::Expr>& e) {
  if (!e) return std::nullopt;
  return e->clone();
}

// Creates the node unless its name is bound; returns the name. The clause's first operator
// carries `first_checks` (then emptied).
std::string create_node(const ast::NodePattern& node, LogicalPlan& plan, BoundSet& bound,
                        std::vector<std::string>& first_checks) {
  std::string name = node.variable ? *node.variable : generate_name(kUnnamedCreatedNodeStem);
  if (bound.contains(name)) return name;
  plan = CreateNode{box(std::move(plan)),
                    name,
                    node.labels,
                    ast::clone(node.dynamic_labels),
                    clone_opt(node.properties),
                    std::exchange(first_checks, {})};
  bound.insert(name);
  return name;
}

// The pattern's node variables that are bound before the clause, each once, in pattern order.
std::vector<std::string> bound_node_variables(const std::vector<ast::PatternPart>& parts,
                                              const BoundSet& bound) {
  std::vector<std::string> out;
  auto add = [&](const ast::NodePattern& node) {
    if (!node.variable || !bound.contains(*node.variable)) return;
    if (std::find(out.begin(), out.end(), *node.variable) == out.end()) {
      out.push_back(*node.variable);
    }
  };
  for (const ast::PatternPart& part : parts) {
    add(part.element.node);
    for (const ast::PatternChain& step : part.element.chain) add(step.node);
  }
  return out;
}

}  // namespace

std::vector<ast::PatternPart> clone_pattern_parts(const std::vector<ast::PatternPart>& parts) {
  std::vector<ast::PatternPart> out;
  out.reserve(parts.size());
  for (const ast::PatternPart& p : parts) out.push_back(ast::clone(p));
  return out;
}

std::vector<ast::SetItem> clone_set_items(const std::vector<ast::SetItem>& items) {
  std::vector<ast::SetItem> out;
  out.reserve(items.size());
  for (const ast::SetItem& i : items) out.push_back(ast::clone(i));
  return out;
}

std::vector<ast::RemoveItem> clone_remove_items(const std::vector<ast::RemoveItem>& items) {
  std::vector<ast::RemoveItem> out;
  out.reserve(items.size());
  for (const ast::RemoveItem& i : items) out.push_back(ast::clone(i));
  return out;
}

namespace {

// A named path needs a name for each of its elements: the unnamed ones get generated names.
void name_path_elements(ast::PatternPart& part, std::string_view stem) {
  if (!part.element.node.variable) part.element.node.variable = generate_name(stem);
  for (ast::PatternChain& step : part.element.chain) {
    if (!step.rel.variable) step.rel.variable = generate_name(stem);
    if (!step.node.variable) step.node.variable = generate_name(stem);
  }
}

BindPath bind_path_of(const ast::PatternPart& part) {
  BindPath bind{nullptr, *part.variable, {}, {}};
  if (part.element.node.variable) bind.nodes.push_back(*part.element.node.variable);
  for (const ast::PatternChain& step : part.element.chain) {
    if (step.rel.variable) bind.rels.push_back(*step.rel.variable);
    if (step.node.variable) bind.nodes.push_back(*step.node.variable);
  }
  return bind;
}

}  // namespace

LogicalPlan plan_create(const std::vector<ast::PatternPart>& given, LogicalPlan input,
                        BoundSet& bound) {
  // CREATE p = (…): the path is bound from its elements once they exist.
  std::vector<ast::PatternPart> named;
  bool any_path = false;
  for (const ast::PatternPart& p : given) any_path = any_path || p.variable.has_value();
  if (any_path) {
    named = clone_pattern_parts(given);
    for (ast::PatternPart& p : named) {
      if (p.variable) name_path_elements(p, "create_path_");
    }
  }
  const std::vector<ast::PatternPart>& parts = any_path ? named : given;
  std::vector<std::string> first_checks = bound_node_variables(parts, bound);
  LogicalPlan plan = std::move(input);
  for (const ast::PatternPart& part : parts) {
    std::string previous = create_node(part.element.node, plan, bound, first_checks);
    for (const ast::PatternChain& step : part.element.chain) {
      std::string name = create_node(step.node, plan, bound, first_checks);
      const ast::RelPattern& rel = step.rel;
      if (!rel.types.empty() || !rel.dynamic_types.empty()) {
        const bool incoming = rel.direction == ast::PatternDirection::Incoming;
        std::optional<ast::Expr> dynamic_type;
        if (!rel.dynamic_types.empty()) dynamic_type = rel.dynamic_types[0].clone();
        plan = CreateRelationship{box(std::move(plan)),
                                  rel.variable,
                                  incoming ? name : previous,
                                  incoming ? previous : name,
                                  rel.types.empty() ? std::string() : rel.types[0],
                                  std::move(dynamic_type),
                                  clone_opt(rel.properties),
                                  std::exchange(first_checks, {})};
      }
      previous = std::move(name);
    }
  }
  for (const ast::PatternPart& part : parts) {
    if (!part.variable) continue;
    BindPath bind = bind_path_of(part);
    bound.insert(bind.variable);
    bind.input = box(std::move(plan));
    plan = std::move(bind);
  }
  return plan;
}

LogicalPlan plan_merge(const ast::MergeClause& merge, LogicalPlan input, BoundSet& bound) {
  std::vector<ast::PatternPart> parts = clone_pattern_parts(merge.pattern.parts);
  bool any_path = false;
  for (const ast::PatternPart& p : parts) any_path = any_path || p.variable.has_value();
  if (any_path) {
    for (ast::PatternPart& p : parts) name_path_elements(p, "merge_");
  }
  std::optional<std::vector<ast::SetItem>> on_create;
  std::optional<std::vector<ast::SetItem>> on_match;
  if (merge.on_create) on_create = clone_set_items(merge.on_create->items);
  if (merge.on_match) on_match = clone_set_items(merge.on_match->items);
  std::vector<std::string> vars = ast::pattern_variables(parts);
  std::vector<BindPath> paths;
  for (const ast::PatternPart& p : parts) {
    if (p.variable) paths.push_back(bind_path_of(p));
  }
  std::vector<std::string> bound_nodes = bound_node_variables(parts, bound);
  LogicalPlan plan = Merge{box(std::move(input)), std::move(parts), std::move(on_create),
                           std::move(on_match), std::move(bound_nodes)};
  // Every part's variables are bound afterwards: MERGE (a) CREATE (a)-[:R]->(b) connects to the
  // merged a rather than creating another.
  for (std::string& v : vars) bound.insert(std::move(v));
  for (BindPath& bind : paths) {
    bound.insert(bind.variable);
    bind.input = box(std::move(plan));
    plan = std::move(bind);
  }
  return plan;
}

LogicalPlan plan_set(const ast::SetClause& set, LogicalPlan input) {
  return SetProperty{box(std::move(input)), clone_set_items(set.items)};
}

LogicalPlan plan_remove(const ast::RemoveClause& remove, LogicalPlan input) {
  return Remove{box(std::move(input)), clone_remove_items(remove.items)};
}

LogicalPlan plan_delete(const ast::DeleteClause& del, LogicalPlan input) {
  return Delete{box(std::move(input)), ast::clone(del.exprs), del.detach};
}

}  // namespace lumivale::cypher::planner
