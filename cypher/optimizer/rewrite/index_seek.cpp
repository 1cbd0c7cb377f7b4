// Index seeks on labelled scans. Composite indexes are one hint whose property joins the member
// keys with U+001F; the hint set is ordered, so the same composite index wins on every run.
#include "cypher/optimizer/rewrite/index_seek.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/statistics.h"
#include "core/graph/stored_text.h"
#include "cypher/ast/comparison.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/optimizer/rewrite/rule_support.h"

namespace lumivale::cypher::optimizer {
namespace {

using planner::AllNodesScan;
using planner::Filter;
using planner::LogicalPlan;
using Op = ast::ComparisonOperator;

constexpr char kCompositeSeparator = '\x1f';

// Fills key -> value from the equalities among the AND conjuncts; the first value per key wins.
void collect_property_equalities(const ast::Expr& predicate, std::string_view variable,
                                 std::map<std::string, const ast::Expr*, std::less<>>& out) {
  const ast::Expr* e = &predicate;
  std::vector<const ast::Expr*> pending{e};
  while (!pending.empty()) {
    e = pending.back();
    pending.pop_back();
    if (const auto* b = e->as<ast::BinaryOp>(); b != nullptr && b->op == ast::BinaryOperator::And) {
      pending.push_back(b->right.get());
      pending.push_back(b->left.get());
      continue;
    }
    const auto* c = e->as<ast::Comparison>();
    const auto* pair = c != nullptr && c->first ? single_pair(*c) : nullptr;
    if (pair == nullptr || pair->first != Op::Eq) continue;
    const auto is_value = [](const ast::Expr& x) {
      return x.as<ast::Literal>() != nullptr || x.as<ast::Parameter>() != nullptr;
    };
    if (auto key = property_key_of(*c->first, variable); key && is_value(pair->second)) {
      out.emplace(std::string(*key), &pair->second);
    } else if (auto key2 = property_key_of(pair->second, variable); key2 && is_value(*c->first)) {
      out.emplace(std::string(*key2), c->first.get());
    }
  }
}

std::vector<std::string_view> split_composite(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == kCompositeSeparator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::optional<std::pair<std::string, ast::Expr>> match_indexable_comparison(
    const ast::Expr& property_side, const ast::Expr& value_side, std::string_view variable) {
  auto key = property_key_of(property_side, variable);
  if (!key) return std::nullopt;
  if (value_side.as<ast::Literal>() == nullptr && value_side.as<ast::Parameter>() == nullptr) {
    return std::nullopt;
  }
  return std::make_pair(std::string(*key), value_side.clone());
}

namespace {

// The key of a literal boolean, number (not NaN) or string.
std::optional<core::IndexKey> literal_key(const ast::Expr& value) {
  const auto* literal = value.as<ast::Literal>();
  if (literal == nullptr) return std::nullopt;
  return std::visit(
      [](const auto& v) -> std::optional<core::IndexKey> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(v)) return std::nullopt;
          return core::IndexKey(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return core::IndexKey(core::stored_user_text(v));
        } else {
          return core::IndexKey(v);
        }
      },
      literal->value);
}

// Counted in the index: the ids filed under keys that pass, over the label's nodes. The count
// stops once the share passes kRangeSeekMaxSelectivity, so past it the answer is only "more".
std::optional<double> index_share(const core::GraphAccess& graph, const std::string& label,
                                  const std::string& property, Op op, const core::IndexKey& key) {
  const std::uint64_t nodes = graph.node_count_with_label(label);
  if (nodes == 0) return std::nullopt;
  auto [lower, upper] = core::same_kind_range(key);
  if (op == Op::Lt || op == Op::Lte) {
    upper = op == Op::Lt ? core::IndexBound::excluded(key) : core::IndexBound::included(key);
  } else {
    lower = op == Op::Gt ? core::IndexBound::excluded(key) : core::IndexBound::included(key);
  }
  const auto enough =
      static_cast<std::uint64_t>(static_cast<double>(nodes) * kRangeSeekMaxSelectivity) + 1;
  const auto count =
      graph.index_range_count(label, property, std::move(lower), std::move(upper), enough);
  if (!count) return std::nullopt;
  return std::min(1.0, static_cast<double>(*count) / static_cast<double>(nodes));
}

// From the analysed statistics: the histogram's buckets whose bound passes, scaled by the nodes
// holding a value.
std::optional<double> histogram_share(const core::GraphAccess& graph, const std::string& label,
                                      const std::string& property, Op op,
                                      const core::IndexKey& key) {
  const auto stats = graph.statistics();
  if (stats == nullptr) return std::nullopt;
  const auto label_it = stats->label_stats.find(label);
  const auto property_it = stats->property_stats.find(label + "." + property);
  if (label_it == stats->label_stats.end() || property_it == stats->property_stats.end()) {
    return std::nullopt;
  }
  const core::PropertyStats& ps = property_it->second;
  const double nodes = static_cast<double>(label_it->second.count);
  if (ps.non_null_count == 0 || nodes == 0) return 0.0;
  if (!ps.histogram || ps.histogram->bounds.empty()) return std::nullopt;
  // Booleans, numbers and strings: a comparison holds only within one of them.
  const auto family = [](const core::IndexKey& k) {
    const std::size_t i = k.data().index();
    return i == 0 ? 0 : i == 3 ? 2 : 1;
  };
  std::size_t passing = 0;
  for (const core::IndexKey& bound : ps.histogram->bounds) {
    if (family(bound) != family(key)) continue;
    const auto order = bound <=> key;
    const bool pass = op == Op::Lt    ? order < 0
                      : op == Op::Lte ? order <= 0
                      : op == Op::Gt  ? order > 0
                                      : order >= 0;
    if (pass) ++passing;
  }
  const double share =
      static_cast<double>(passing) / static_cast<double>(ps.histogram->bounds.size());
  return std::min(1.0, share * static_cast<double>(ps.non_null_count) / nodes);
}

}  // namespace

std::optional<double> range_selectivity(const core::GraphAccess& graph, const std::string& label,
                                        const std::string& property, Op op,
                                        const ast::Expr& value) {
  const std::optional<core::IndexKey> key = literal_key(value);
  if (!key) return std::nullopt;
  if (auto share = index_share(graph, label, property, op, *key)) return share;
  return histogram_share(graph, label, property, op, *key);
}

namespace {

// The list of `conjunct` when it is `v.key IN list` with a list of literals and parameters, or a
// parameter.
const ast::Expr* in_list_of(const ast::Expr& conjunct, std::string_view variable,
                            std::string& key) {
  const auto* in = conjunct.as<ast::In>();
  if (in == nullptr || !in->element || !in->list) return nullptr;
  auto k = property_key_of(*in->element, variable);
  if (!k) return nullptr;
  const ast::Expr& list = *in->list;
  if (const auto* l = list.as<ast::ListLiteral>()) {
    for (const ast::Expr& e : l->elements) {
      if (e.as<ast::Literal>() == nullptr && e.as<ast::Parameter>() == nullptr) return nullptr;
    }
  } else if (list.as<ast::Parameter>() == nullptr) {
    return nullptr;
  }
  key = std::string(*k);
  return &list;
}

// The values of `conjunct` when it is an OR of equalities of one property of `variable` with
// literals or parameters (v.key = 1 OR v.key = $x OR ...), in their order; none for another form.
std::optional<std::vector<const ast::Expr*>> or_equality_values(const ast::Expr& conjunct,
                                                                std::string_view variable,
                                                                std::string& key) {
  const auto* top = conjunct.as<ast::BinaryOp>();
  if (top == nullptr || top->op != ast::BinaryOperator::Or) return std::nullopt;
  std::vector<const ast::Expr*> values;
  std::vector<const ast::Expr*> pending{&conjunct};
  std::optional<std::string> found;
  while (!pending.empty()) {
    const ast::Expr* e = pending.back();
    pending.pop_back();
    if (const auto* b = e->as<ast::BinaryOp>(); b != nullptr && b->op == ast::BinaryOperator::Or) {
      if (!b->left || !b->right) return std::nullopt;
      pending.push_back(b->right.get());
      pending.push_back(b->left.get());
      continue;
    }
    const auto* c = e->as<ast::Comparison>();
    const auto* pair = c != nullptr && c->first ? single_pair(*c) : nullptr;
    if (pair == nullptr || pair->first != Op::Eq) return std::nullopt;
    auto m = match_indexable_comparison(*c->first, pair->second, variable);
    const ast::Expr* value = &pair->second;
    if (!m) {
      m = match_indexable_comparison(pair->second, *c->first, variable);
      value = c->first.get();
    }
    if (!m || (found && *found != m->first)) return std::nullopt;
    found = std::move(m->first);
    values.push_back(value);
  }
  key = std::move(*found);
  return values;
}

}  // namespace

LogicalPlan introduce_index_seek(LogicalPlan node, const RuleContext& context) {
  const planner::LabelPropertySet& hints = context.hints;
  auto* f = node.as<Filter>();
  if (f == nullptr || !f->input) return node;
  const auto* scan = f->input->as<AllNodesScan>();
  if (scan == nullptr || !scan->label) return node;
  const std::string& v = scan->variable;
  const std::string& label = *scan->label;
  // Each seek keeps the whole predicate above it: the index only narrows the candidates.
  const auto seek_filter = [&](LogicalPlan seek) {
    return make_filter(std::move(f->predicate), std::move(seek));
  };

  std::map<std::string, const ast::Expr*, std::less<>> equalities;
  collect_property_equalities(f->predicate, v, equalities);
  if (equalities.size() >= 2) {
    for (auto it = hints.lower_bound({label, std::string()});
         it != hints.end() && it->first == label; ++it) {
      if (it->second.find(kCompositeSeparator) == std::string::npos) continue;
      std::vector<ast::Expr> values;
      bool all = true;
      for (std::string_view part : split_composite(it->second)) {
        const auto found = equalities.find(part);
        if (found == equalities.end()) {
          all = false;
          break;
        }
        values.push_back(found->second->clone());
      }
      if (!all) continue;
      ast::Expr key =
          ast::FunctionCall{std::string(ast::kCompositeKeyFunction), false, std::move(values)};
      return seek_filter(planner::NodeIndexScan{v, label, it->second, std::move(key)});
    }
  }

  // Any conjunct may carry the seek, an equality first, then a list, then a range.
  const std::vector<const ast::Expr*> conjuncts = ast::and_conjunct_refs(f->predicate);
  for (const ast::Expr* conjunct : conjuncts) {
    const auto* c = conjunct->as<ast::Comparison>();
    const auto* pair = c != nullptr && c->first ? single_pair(*c) : nullptr;
    if (pair == nullptr || pair->first != Op::Eq) continue;
    auto m = match_indexable_comparison(*c->first, pair->second, v);
    if (!m) m = match_indexable_comparison(pair->second, *c->first, v);
    if (m && hints.count({label, m->first}) != 0) {
      return seek_filter(
          planner::NodeIndexScan{v, label, std::move(m->first), std::move(m->second)});
    }
  }
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    std::string key;
    const ast::Expr* list = in_list_of(*conjuncts[i], v, key);
    if (list == nullptr || hints.count({label, key}) == 0) continue;
    // The seek answers the test itself (see the operator), so the Filter keeps only the rest:
    // testing each candidate against a long list again would cost the product of the two.
    std::vector<ast::Expr> args;
    args.push_back(list->clone());
    args.push_back(conjuncts[i]->clone());
    ast::Expr value = ast::FunctionCall{std::string(ast::kAnyKeyFunction), false, std::move(args)};
    LogicalPlan seek = planner::NodeIndexScan{v, label, std::move(key), std::move(value)};
    std::optional<ast::Expr> rest;
    for (std::size_t j = 0; j < conjuncts.size(); ++j) {
      if (j == i) continue;
      ast::Expr c = conjuncts[j]->clone();
      rest = rest ? make_and(std::move(*rest), std::move(c)) : std::move(c);
    }
    return rest ? make_filter(std::move(*rest), std::move(seek)) : std::move(seek);
  }
  // An OR of equalities of one property seeks each value, as the list of them would; the test
  // itself stays in the Filter.
  for (const ast::Expr* conjunct : conjuncts) {
    std::string key;
    const auto values = or_equality_values(*conjunct, v, key);
    if (!values || hints.count({label, key}) == 0) continue;
    ast::ListLiteral list;
    for (const ast::Expr* value : *values) list.elements.push_back(value->clone());
    std::vector<ast::Expr> args;
    args.push_back(ast::Expr(std::move(list)));
    args.push_back(conjunct->clone());
    ast::Expr value = ast::FunctionCall{std::string(ast::kAnyKeyFunction), false, std::move(args)};
    return seek_filter(planner::NodeIndexScan{v, label, std::move(key), std::move(value)});
  }
  for (const ast::Expr* conjunct : conjuncts) {
    const auto* c = conjunct->as<ast::Comparison>();
    const auto* pair = c != nullptr && c->first ? single_pair(*c) : nullptr;
    if (pair == nullptr || pair->first == Op::Eq || pair->first == Op::Neq) continue;
    Op op = pair->first;
    auto m = match_indexable_comparison(*c->first, pair->second, v);
    if (!m) {
      m = match_indexable_comparison(pair->second, *c->first, v);
      op = ast::mirrored(op);
    }
    if (m && hints.count({label, m->first}) != 0) {
      if (context.graph.node_count_with_label(label) >= kRangeSeekMinLabelNodes) {
        const auto share = range_selectivity(context.graph, label, m->first, op, m->second);
        if (share && *share > kRangeSeekMaxSelectivity) continue;
      }
      return seek_filter(
          planner::NodeIndexRangeScan{v, label, std::move(m->first), std::move(m->second), op});
    }
  }
  return node;
}

}  // namespace lumivale::cypher::optimizer
