#include "cypher/operators/aggregate/two_step_walk.h"

#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::operators {
namespace {

std::optional<TwoStep> step_of(const planner::LogicalPlan* node) {
  if (node == nullptr) return std::nullopt;
  TwoStep step;
  if (const auto* p = node->as<planner::ExpandAll>()) {
    step = {p, core::kOutgoing};
  } else if (const auto* p = node->as<planner::ExpandInto>()) {
    step = {p, core::kIncoming};
  } else if (const auto* p = node->as<planner::ExpandBoth>()) {
    step = {p, core::kBoth};
  } else {
    return std::nullopt;
  }
  if (step.expand->range || !step.expand->input) return std::nullopt;
  return step;
}

// The end label a conjunct tests, none for any other conjunct.
std::optional<std::string> end_label(const ast::Expr& conjunct, const std::string& end) {
  const auto* call = conjunct.as<ast::FunctionCall>();
  if (call == nullptr || call->name != ast::kHasLabelFunction || call->args.size() != 2) {
    return std::nullopt;
  }
  const auto* v = call->args[0].as<ast::Variable>();
  const auto* label = call->args[1].as<ast::Literal>();
  if (v == nullptr || v->name != end || label == nullptr ||
      label->kind() != ast::Literal::Kind::String) {
    return std::nullopt;
  }
  return std::get<std::string>(label->value);
}

}  // namespace

std::optional<TwoSteps> two_steps_of(const planner::LogicalPlan* node) {
  std::vector<const ast::Expr*> predicates;
  while (node != nullptr && node->as<planner::Filter>() != nullptr) {
    predicates.push_back(&node->as<planner::Filter>()->predicate);
    node = node->as<planner::Filter>()->input.get();
  }
  TwoSteps shape;
  const auto second = step_of(node);
  if (!second) return std::nullopt;
  const auto first = step_of(second->expand->input.get());
  if (!first) return std::nullopt;
  shape.first = *first;
  shape.second = *second;
  const planner::ExpandFields& f = *first->expand;
  const planner::ExpandFields& s = *second->expand;
  const std::string& start = f.from;
  const std::string& middle = f.to;
  const std::string& end = s.to;
  if (!f.exclude_rels.empty() || s.from != middle || start == middle || end == start ||
      end == middle || f.rel == s.rel) {
    return std::nullopt;
  }
  for (const std::string& name : s.exclude_rels) {
    if (name != f.rel) return std::nullopt;
  }
  shape.apart = !s.exclude_rels.empty();
  // A name bound below would turn a step into a test of it.
  ast::NameSet bound;
  planner::bound_variables(*f.input, bound);
  if (bound.count(start) == 0) return std::nullopt;
  for (const std::string* name : {&middle, &end, &f.rel, &s.rel}) {
    if (bound.count(*name) != 0) return std::nullopt;
  }
  for (const ast::Expr* predicate : predicates) {
    for (const ast::Expr* conjunct : ast::and_conjunct_refs(*predicate)) {
      auto label = end_label(*conjunct, end);
      if (!label) return std::nullopt;
      shape.end_labels.push_back(std::move(*label));
    }
  }
  return shape;
}

std::vector<std::optional<std::uint32_t>> step_type_filters(const core::GraphAccess& graph,
                                                            const planner::ExpandFields& step) {
  if (step.types.empty()) return {std::nullopt};
  std::vector<std::optional<std::uint32_t>> out;
  for (const std::string& name : step.types) {
    const auto id = graph.interner().lookup(name);
    if (id && std::find(out.begin(), out.end(), std::optional(*id)) == out.end()) {
      out.emplace_back(*id);
    }
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> end_label_ids(const core::GraphAccess& graph,
                                                        const std::vector<std::string>& names) {
  std::vector<std::uint32_t> ids;
  for (const std::string& name : names) {
    const auto id = graph.interner().lookup(name);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

EndLabels::EndLabels(const core::GraphAccess& graph, std::vector<std::uint32_t> ids,
                     const std::vector<std::string>& names)
    : graph_(graph), ids_(std::move(ids)), names_(names) {
  if (!ids_.empty() && ids_.size() == names.size() && names.size() <= 255) {
    list_after_ = graph.next_node_id() / 8 + 1;
  }
}

void EndLabels::list() const {
  const std::uint64_t limit = graph_.next_node_id();
  if (limit > 4 * graph_.node_count() + 4096) return;
  members_.assign(limit, 0);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    for (const std::uint64_t id : graph_.nodes_with_label(names_[i])) {
      if (id < limit && members_[id] == i) ++members_[id];
    }
  }
  listed_ = true;
}

}  // namespace lumivale::cypher::operators
