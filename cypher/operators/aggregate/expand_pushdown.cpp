#include "cypher/operators/aggregate/expand_pushdown.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/query.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/bytecode/string_matchers.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/values_equal.h"
#include "cypher/operators/filtered_expand.h"
#include "cypher/operators/seek_operators.h"

namespace lumivale::cypher::operators {

struct ExpandPushdown::Take {
  enum class Kind : std::uint8_t { EndLabel, EndNotEqual, RelNotIn, RelIn };
  Kind kind = Kind::EndLabel;
  std::string name;  // the label, or the property key
  std::optional<std::uint32_t> label_id;
  CypherValue constant;                            // EndNotEqual
  std::unordered_set<std::uint64_t> excluded;      // EndNotEqual: the index's equal nodes
  std::unordered_set<std::string> strings;         // RelNotIn, RelIn
  std::optional<std::vector<std::uint64_t>> bits;  // RelNotIn, RelIn: the index's members
  // EndLabel: once enough candidates were tested against the label (when nothing below the step
  // writes), its members as one bit per node id, which a test reads without a lookup.
  std::optional<std::vector<std::uint64_t>> members;
  std::uint64_t tests_left = 0;  // before the members are listed; none when they never are

  bool has_label(const core::GraphAccess& graph, std::uint64_t node) {
    if (members) {
      return (node >> 6) < members->size() && (((*members)[node >> 6] >> (node & 63)) & 1) != 0;
    }
    if (tests_left > 0 && --tests_left == 0) {
      const core::IdList ids = graph.nodes_with_label(name);
      std::uint64_t words = 0;
      for (std::uint64_t id : ids) words = std::max(words, (id >> 6) + 1);
      // Sparse ids would make the bits outweigh the list.
      if (words <= 8 * ids.size() + 1024) {
        members.emplace(words);
        for (std::uint64_t id : ids) (*members)[id >> 6] |= std::uint64_t{1} << (id & 63);
        return has_label(graph, node);
      }
    }
    return label_id && graph.has_label(node, *label_id);
  }

  bool marked(std::uint64_t edge) const {
    return bits && (edge >> 6) < bits->size() && (((*bits)[edge >> 6] >> (edge & 63)) & 1) != 0;
  }
};

namespace {

using Take = ExpandPushdown::Take;

// The constant a conjunct compares with: a non-null scalar literal or such a parameter.
std::optional<CypherValue> scalar_constant(const ast::Expr& expr) {
  CypherValue value;
  if (const auto* literal = expr.as<ast::Literal>()) {
    value = eval::literal_value(*literal);
  } else if (const auto* parameter = expr.as<ast::Parameter>()) {
    auto found = eval::lookup_query_parameter(parameter->name);
    if (!found) return std::nullopt;
    value = std::move(*found);
  } else {
    return std::nullopt;
  }
  if (value.is(ValueKind::String) || value.is(ValueKind::Integer) || value.is(ValueKind::Float) ||
      value.is(ValueKind::Bool)) {
    return value;
  }
  return std::nullopt;
}

// e:Label, as the planner writes it.
std::optional<Take> end_label(const ast::Expr& conjunct, const planner::ExpandFields& e) {
  const auto* call = conjunct.as<ast::FunctionCall>();
  if (call == nullptr || call->name != ast::kHasLabelFunction || call->args.size() != 2) {
    return std::nullopt;
  }
  const auto* v = call->args[0].as<ast::Variable>();
  const auto* label = call->args[1].as<ast::Literal>();
  if (v == nullptr || v->name != e.to || label == nullptr ||
      label->kind() != ast::Literal::Kind::String) {
    return std::nullopt;
  }
  Take take;
  take.kind = Take::Kind::EndLabel;
  take.name = std::get<std::string>(label->value);
  return take;
}

// e.p <> constant.
std::optional<Take> end_not_equal(const ast::Expr& conjunct, const planner::ExpandFields& e) {
  const auto* comparison = conjunct.as<ast::Comparison>();
  if (comparison == nullptr || comparison->chain.size() != 1 ||
      comparison->chain[0].first != ast::ComparisonOperator::Neq) {
    return std::nullopt;
  }
  const auto* property = comparison->first->as<ast::Property>();
  if (property == nullptr) return std::nullopt;
  const auto* v = property->object->as<ast::Variable>();
  if (v == nullptr || v->name != e.to) return std::nullopt;
  auto constant = scalar_constant(comparison->chain[0].second);
  if (!constant) return std::nullopt;
  Take take;
  take.kind = Take::Kind::EndNotEqual;
  take.name = property->key;
  take.constant = std::move(*constant);
  return take;
}

std::optional<Take> rel_strings(const std::optional<bytecode::StringPredicateMatch>& match,
                                Take::Kind kind, const planner::ExpandFields& e) {
  if (!match || match->variable != e.rel) return std::nullopt;
  Take take;
  take.kind = kind;
  take.name = std::string(match->key);
  take.strings.insert(match->values.begin(), match->values.end());
  return take;
}

}  // namespace

ExpandPushdown::ExpandPushdown(const std::vector<const ast::Expr*>& predicates,
                               const planner::ExpandFields& e, const core::GraphAccess& graph,
                               bool snapshot) {
  if (predicates.empty()) return;
  // Only the lowest predicate's leading conjuncts are taken: the plain Filter decides them first
  // and stops at the first false one, so the rest is never evaluated for a rejected candidate.
  const std::vector<const ast::Expr*> conjuncts = ast::and_conjunct_refs(*predicates[0]);
  bool took_not_in = false, took_in = false;
  std::size_t taken = 0;
  for (; taken < conjuncts.size(); ++taken) {
    const ast::Expr& c = *conjuncts[taken];
    std::optional<Take> take = end_label(c, e);
    if (!take) take = end_not_equal(c, e);
    if (!take && !took_not_in) {
      take = rel_strings(bytecode::match_negated_in_string_list(c), Take::Kind::RelNotIn, e);
      took_not_in = take.has_value();
    }
    if (!take && !took_in) {
      auto match = bytecode::match_string_in_list(c);
      if (!match) match = bytecode::match_string_equality_disjunction(c);
      take = rel_strings(match, Take::Kind::RelIn, e);
      took_in = take.has_value();
    }
    if (!take) break;
    takes_.push_back(std::move(*take));
  }
  std::vector<std::string> labels;
  for (Take& take : takes_) {
    if (take.kind == Take::Kind::EndLabel) labels.push_back(take.name);
  }
  for (Take& take : takes_) {
    if (take.kind == Take::Kind::EndLabel) {
      take.label_id = graph.interner().lookup(take.name);
      // Listing the members pays once the tests outnumber a sixteenth of them.
      if (snapshot && take.label_id) {
        take.tests_left = graph.node_count_with_label(take.name) / 16 + 1;
      }
    }
    if (!snapshot) continue;
    if (take.kind == Take::Kind::EndNotEqual) {
      const auto key = index_key_from_value(take.constant);
      for (const std::string& label : labels) {
        if (!key) break;
        if (auto ids = graph.index_seek(label, take.name, *key)) {
          take.excluded.insert(ids->begin(), ids->end());
        }
      }
    } else if (take.kind == Take::Kind::RelNotIn || take.kind == Take::Kind::RelIn) {
      const std::vector<std::string> values(take.strings.begin(), take.strings.end());
      if (!e.types.empty() && !values.empty()) {
        take.bits = build_relationship_bitset(graph, e.types, take.name, values);
      }
    }
  }

  if (taken > 0 && taken < conjuncts.size()) {
    ast::Expr rest = conjuncts[taken]->clone();
    for (std::size_t i = taken + 1; i < conjuncts.size(); ++i) {
      rest = ast::Expr(ast::BinaryOp{ast::box(std::move(rest)), ast::BinaryOperator::And,
                                     ast::box(conjuncts[i]->clone())});
    }
    remainder_ = std::move(rest);
    residual_.push_back(&*remainder_);
    after_unknown_ = 1;
  } else if (taken == 0) {
    residual_.push_back(predicates[0]);
    after_unknown_ = 1;
  }
  residual_.insert(residual_.end(), predicates.begin() + 1, predicates.end());
}

ExpandPushdown::~ExpandPushdown() = default;

const CypherValue& ExpandPushdown::read_relationship(const core::GraphAccess& graph,
                                                     const core::AdjacentEdge& candidate,
                                                     const Take& take) {
  if (read_key_ == nullptr || *read_key_ != take.name) {
    read_value_ = eval::referenced_edge_property(graph, candidate.edge_id, take.name);
    read_key_ = &take.name;
  }
  return read_value_;
}

const CypherValue* ExpandPushdown::relationship_value(std::string_view key) const {
  return read_key_ != nullptr && *read_key_ == key ? &read_value_ : nullptr;
}

void ExpandPushdown::prefetch(std::uint64_t end) const {
  for (const Take& take : takes_) {
    if (take.kind == Take::Kind::EndLabel && take.members && (end >> 6) < take.members->size()) {
      __builtin_prefetch(take.members->data() + (end >> 6));
    }
  }
}

bool ExpandPushdown::admits(const core::GraphAccess& graph, const core::AdjacentEdge& candidate,
                            bool& unknown) {
  // In the written order: a false test ends the conjunction at once, a null one lets the next
  // decide between false and null.
  read_key_ = nullptr;
  for (Take& take : takes_) {
    switch (take.kind) {
      case Take::Kind::EndLabel:
        // A label first given by a write below the step is found once it exists.
        if (!take.label_id) take.label_id = graph.interner().lookup(take.name);
        if (!take.has_label(graph, candidate.neighbor_id)) return false;
        break;
      case Take::Kind::EndNotEqual: {
        if (take.excluded.count(candidate.neighbor_id) != 0) return false;
        const CypherValue v =
            eval::referenced_node_property(graph, candidate.neighbor_id, take.name);
        if (v.is_null()) {
          unknown = true;
        } else if (eval::values_equal(v, take.constant)) {
          return false;
        }
        break;
      }
      case Take::Kind::RelNotIn: {
        // Nothing, not even null, is in the empty list.
        if (take.strings.empty()) break;
        if (take.marked(candidate.edge_id)) return false;
        const CypherValue& v = read_relationship(graph, candidate, take);
        if (v.is_null()) {
          unknown = true;
        } else if (v.is(ValueKind::String) && take.strings.count(v.as_string()) != 0) {
          return false;
        }
        break;
      }
      case Take::Kind::RelIn: {
        if (take.strings.empty()) return false;
        if (take.marked(candidate.edge_id)) break;
        const CypherValue& v = read_relationship(graph, candidate, take);
        if (v.is_null()) {
          unknown = true;
        } else if (!v.is(ValueKind::String) || take.strings.count(v.as_string()) == 0) {
          return false;
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace lumivale::cypher::operators
