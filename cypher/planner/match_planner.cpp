// MATCH pattern planning: re-anchoring, combining parts, shortest paths.
#include "cypher/planner/match_planner.h"

#include <optional>

#include "cypher/ast/engine_functions.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/planner/generated_names.h"
#include "cypher/planner/pattern_predicates.h"
#include "cypher/statement_deadline.h"

namespace lumivale::cypher::planner {
namespace {

ast::PatternDirection reversed(ast::PatternDirection d) {
  switch (d) {
    case ast::PatternDirection::Outgoing:
      return ast::PatternDirection::Incoming;
    case ast::PatternDirection::Incoming:
      return ast::PatternDirection::Outgoing;
    case ast::PatternDirection::Both:
      break;
  }
  return ast::PatternDirection::Both;
}

ast::RelPattern reversed(const ast::RelPattern& rel) {
  ast::RelPattern out = ast::clone(rel);
  out.direction = reversed(rel.direction);
  if (out.range) out.range->walked_backwards = !out.range->walked_backwards;
  // Walked backwards, each hop enters at the node that used to be its end.
  if (out.qpp_group) std::swap(out.qpp_group->start, out.qpp_group->end);
  return out;
}

ast::PatternPart plain_part(ast::NodePattern start) {
  ast::PatternPart part;
  part.element.node = std::move(start);
  return part;
}

void add_part_variables(const ast::PatternPart& part, BoundSet& seen, bool with_path = true) {
  if (part.element.node.variable) seen.insert(*part.element.node.variable);
  for (const ast::PatternChain& step : part.element.chain) {
    if (step.rel.variable) seen.insert(*step.rel.variable);
    if (step.node.variable) seen.insert(*step.node.variable);
  }
  if (with_path && part.variable) seen.insert(*part.variable);
}

void filter(LogicalPlan& plan, ast::Expr predicate) {
  plan = Filter{box(std::move(plan)), std::move(predicate)};
}

class MatchBuilder {
 public:
  MatchBuilder(LogicalPlan input, const BoundSet& bound, const LabelPropertySet& hints)
      : local_(bound), hints_(hints) {
    // An empty row that already holds bound names (an OPTIONAL MATCH or a subquery body starting
    // from its outer row) is a real input: a part unconnected to it is joined with it, never
    // planned in its place, which would lose the row's values.
    if (input.kind() != LogicalPlan::Kind::EmptyRow || !bound.empty()) {
      acc_.emplace(std::move(input));
    }
  }

  void part(const ast::PatternPart& part) {
    if (part.shortest_path.kind != ast::ShortestPathKind::Kind::None) {
      shortest_path(part);
      return;
    }
    PatternPartPlan r = plan_pattern_part(part, local_, hints_);
    add_part_variables(part, local_, /*with_path=*/false);
    LogicalPlan plan{EmptyRow{}};
    if (r.seeded) {
      plan = acc_ ? graft_input(std::move(r.plan), std::move(*acc_)) : std::move(r.plan);
    } else if (acc_) {
      plan = CartesianProduct{box(std::move(*acc_)), box(std::move(r.plan))};
    } else {
      plan = std::move(r.plan);
    }
    // Identity pairs hold even without an accumulated plan: the part re-matched a variable of
    // the enclosing rows (OPTIONAL MATCH, subquery bodies) and must not multiply them.
    for (const auto& [fresh, original] : r.identity_pairs) {
      filter(plan, identity_predicate(fresh, original));
    }
    for (ast::Expr& p : r.residual_predicates) filter(plan, std::move(p));
    // One MATCH never uses a relationship twice, across its parts as within one.
    for (const std::string& rel : r.matched_rels) {
      for (const std::string& earlier : matched_rels_) {
        if (rel != earlier) filter(plan, distinct_rels(rel, earlier));
      }
    }
    matched_rels_.insert(matched_rels_.end(), r.matched_rels.begin(), r.matched_rels.end());
    acc_.emplace(std::move(plan));
  }

  LogicalPlan finish() { return acc_ ? std::move(*acc_) : LogicalPlan(EmptyRow{}); }

 private:
  void shortest_path(const ast::PatternPart& part) {
    const ast::NodePattern& start = part.element.node;
    const ast::PatternChain& step = part.element.chain.at(0);
    const ast::RelPattern& rel = step.rel;
    const ast::NodePattern& end = step.node;
    const auto* props = rel.properties ? rel.properties->as<ast::MapLiteral>() : nullptr;
    const bool inner_conditions =
        rel.qpp_group &&
        (rel.qpp_group->start.where_pred || rel.qpp_group->end.where_pred ||
         !rel.qpp_group->start.labels.empty() || !rel.qpp_group->end.labels.empty() ||
         !rel.qpp_group->start.dynamic_labels.empty() ||
         !rel.qpp_group->end.dynamic_labels.empty() || rel.qpp_group->start.properties ||
         rel.qpp_group->end.properties);
    if (inner_conditions || (rel.properties && props == nullptr)) {
      throw CypherError::not_built(
          CypherError::Kind::Semantic,
          "shortest-path conditions on quantified inner nodes or through a property map that is "
          "not written out are not supported yet");
    }
    // A condition on the relationships must steer the search itself; a filter on the found
    // path would miss longer paths that qualify. It tests one relationship at a time, under the
    // relationship variable's name (an inline WHERE reads it so).
    std::optional<ast::Expr> hop_predicate;
    std::vector<std::string> types = rel.types;
    {
      const std::string hop = rel.variable ? *rel.variable : generate_name("hop_");
      std::vector<ast::Expr> tests;
      if (props != nullptr) {
        for (const auto& [key, value] : props->entries) {
          tests.push_back(equals_expr(property_expr(hop, key), value.clone()));
        }
      }
      if (!rel.dynamic_types.empty()) {
        tests.push_back(type_alternatives(hop, rel.types, rel.dynamic_types));
        types.clear();
      }
      if (rel.where_pred) tests.push_back(rel.where_pred->clone());
      if (!tests.empty()) hop_predicate = all_over(hop, hop, and_all(std::move(tests)));
    }
    const std::string from = start.variable ? *start.variable : generate_name("anon_");
    const std::string to = end.variable ? *end.variable : generate_name("anon_");
    const bool from_bound = local_.contains(from);
    const bool to_bound = local_.contains(to);
    const auto described = [](const ast::NodePattern& n) {
      return !n.labels.empty() || n.properties.has_value();
    };
    if (!from_bound && !to_bound && !described(start) && !described(end)) {
      throw CypherError::semantic(
          "shortest-path pattern with both endpoints fully unbound is not supported: bind or "
          "label at least one endpoint, or add inline property predicates");
    }
    std::vector<ast::Expr> above;
    const auto endpoint = [&](const std::string& name, const ast::NodePattern& n, bool bound) {
      std::size_t first_label = 0;
      if (!bound) {
        std::optional<std::string> label;
        if (!n.labels.empty()) label = n.labels[0];
        first_label = 1;
        LogicalPlan scan = AllNodesScan{name, std::move(label)};
        acc_.emplace(
            acc_ ? LogicalPlan(CartesianProduct{box(std::move(*acc_)), box(std::move(scan))})
                 : std::move(scan));
      } else if (!acc_) {
        acc_.emplace(EmptyRow{});  // the enclosing row carries the endpoint
      }
      known_.insert(name);
      for (std::size_t i = first_label; i < n.labels.size(); ++i) {
        filter(*acc_, label_predicate(name, n.labels[i]));
      }
      for (const ast::Expr& e : n.dynamic_labels) {
        filter(*acc_, dynamic_label_predicate(name, e.clone()));
      }
      if (n.properties) {
        auto [local, deferred] = split_property_map(name, *n.properties);
        if (!is_true_literal(local)) filter(*acc_, std::move(local));
        if (!is_true_literal(deferred)) above.push_back(std::move(deferred));
      }
      if (n.where_pred) {
        if (reads_only(*n.where_pred, known_)) {
          filter(*acc_, n.where_pred->clone());
        } else {
          above.push_back(n.where_pred->clone());
        }
      }
    };
    known_ = local_;
    endpoint(from, start, from_bound);
    endpoint(to, end, to_bound);
    const std::uint64_t min_hops = rel.range && rel.range->min ? *rel.range->min : 1;
    const std::uint64_t max_hops = rel.range && rel.range->max ? *rel.range->max : 4294967295u;
    LogicalPlan input = std::move(*acc_);
    const Direction dir = plan_direction(rel.direction);
    const auto kind = part.shortest_path.kind;
    using K = ast::ShortestPathKind::Kind;
    LogicalPlan plan{EmptyRow{}};
    if (kind == K::WeightedSingle) {
      plan = WeightedShortestPath{
          box(std::move(input)),   from,         to,
          std::move(types),        dir,          part.weight_property.value_or(""),
          part.variable,           rel.variable, part.total_cost_var,
          std::move(hop_predicate)};
    } else {
      std::optional<std::uint64_t> k;
      if (kind == K::Counted || kind == K::CountedGroups) {
        k = std::max<std::uint64_t>(part.shortest_path.count, 1);
      }
      plan = ShortestPath{box(std::move(input)),
                          from,
                          to,
                          std::move(types),
                          dir,
                          min_hops,
                          max_hops,
                          part.variable,
                          rel.variable,
                          kind == K::All,
                          kind == K::CountedGroups,
                          k,
                          std::move(hop_predicate)};
    }
    for (ast::Expr& p : above) filter(plan, std::move(p));
    local_.insert(from);
    local_.insert(to);
    if (rel.variable) local_.insert(*rel.variable);
    if (part.variable) local_.insert(*part.variable);
    if (part.total_cost_var) local_.insert(*part.total_cost_var);
    acc_.emplace(std::move(plan));
  }

  // True when the two relationships (or lists of them) share none.
  static ast::Expr distinct_rels(const std::string& a, const std::string& b) {
    std::vector<ast::Expr> args;
    args.push_back(variable_expr(a));
    args.push_back(variable_expr(b));
    return ast::FunctionCall{std::string(ast::kRelsApartFunction), false, std::move(args)};
  }

  BoundSet local_;
  BoundSet known_;
  std::vector<std::string> matched_rels_;
  const LabelPropertySet& hints_;
  std::optional<LogicalPlan> acc_;
};

}  // namespace

std::vector<ast::PatternPart> reanchor_pattern_parts(const std::vector<ast::PatternPart>& parts,
                                                     const BoundSet& bound) {
  BoundSet seen = bound;
  std::vector<ast::PatternPart> out;
  out.reserve(parts.size());
  for (const ast::PatternPart& part : parts) {
    const auto& chain = part.element.chain;
    // A part with list groups binds them along its written order; it is never turned around.
    // A named path is turned around only from its last node, in one piece that binds it.
    const bool eligible = part.shortest_path.kind == ast::ShortestPathKind::Kind::None &&
                          !chain.empty() && part.qpp_list_groups.empty();
    std::optional<std::size_t> anchor;
    if (eligible && !seen.empty() &&
        (!part.element.node.variable || !seen.contains(*part.element.node.variable))) {
      for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].node.variable && seen.contains(*chain[i].node.variable)) {
          anchor = i;
          break;
        }
      }
    }
    if (anchor && part.variable && *anchor + 1 != chain.size()) anchor.reset();
    if (!anchor) {
      out.push_back(ast::clone(part));
      add_part_variables(out.back(), seen);
      continue;
    }
    const std::size_t i = *anchor;
    ast::PatternPart back = plain_part(ast::clone(chain[i].node));
    for (std::size_t j = i + 1; j-- > 0;) {
      ast::PatternChain step{reversed(chain[j].rel),
                             ast::clone(j == 0 ? part.element.node : chain[j - 1].node)};
      back.element.chain.push_back(std::move(step));
    }
    if (part.variable) {
      back.variable = part.variable;
      back.walked_backwards = !part.walked_backwards;
    }
    out.push_back(std::move(back));
    add_part_variables(out.back(), seen);
    if (i + 1 < chain.size()) {
      ast::PatternPart forward = plain_part(ast::clone(chain[i].node));
      for (std::size_t j = i + 1; j < chain.size(); ++j) {
        forward.element.chain.push_back(ast::clone(chain[j]));
      }
      out.push_back(std::move(forward));
      add_part_variables(out.back(), seen);
    }
  }
  return out;
}

LogicalPlan plan_match_pattern(const std::vector<ast::PatternPart>& parts, LogicalPlan input,
                               const BoundSet& bound, const LabelPropertySet& hints) {
  MatchBuilder builder(std::move(input), bound, hints);
  std::size_t planned = 0;
  for (const ast::PatternPart& part : parts) {
    if ((++planned & 63) == 0) check_statement_deadline();
    builder.part(part);
  }
  return builder.finish();
}

}  // namespace lumivale::cypher::planner
