// The pattern-part planner, with variable-length relationships and quantified groups.
#include "cypher/planner/pattern_part_planner.h"

#include "cypher/ast/engine_functions.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/planner/generated_names.h"
#include "cypher/planner/pattern_predicates.h"

namespace lumivale::cypher::planner {
namespace {

class PartBuilder {
 public:
  PartBuilder(const ast::PatternPart& part, const BoundSet& bound, const LabelPropertySet& indexes)
      : part_(part), bound_(bound), indexes_(indexes) {}

  PatternPartPlan build() {
    const auto& chain = part_.element.chain;
    // One expansion per step, each at least one level: refused before anything is built for it.
    if (chain.size() >= kMaxPlanDepth) {
      throw CypherError::semantic("query plan is too deep (more than 10000 levels)");
    }
    if (chain.size() == 1 && chain[0].rel.variable && bound_.contains(*chain[0].rel.variable)) {
      return bound_relationship_shortcut();
    }
    start();
    for (const ast::PatternChain& step : chain) walk_step(step);
    finish();
    return take();
  }

 private:
  // ---- Small builders ----
  void add_earlier_rel(const std::string& name) {
    earlier_rels_.push_back(name);
    earlier_rels_bytes_ += sizeof(std::string) + (name.size() > 15 ? name.size() + 1 : 0);
  }
  void filter(ast::Expr predicate) { plan_ = Filter{box(std::move(plan_)), std::move(predicate)}; }
  void split(const std::string& name, const std::optional<ast::Expr>& properties) {
    if (!properties) return;
    auto [local, deferred] = split_property_map(name, *properties);
    if (!is_true_literal(local)) filter(std::move(local));
    if (!is_true_literal(deferred)) out_.residual_predicates.push_back(std::move(deferred));
  }
  void labels_from(const std::string& name, const ast::NodePattern& node, std::size_t first) {
    for (std::size_t i = first; i < node.labels.size(); ++i) {
      filter(label_predicate(name, node.labels[i]));
    }
  }
  void dynamic_labels(const std::string& name, const ast::NodePattern& node) {
    for (const ast::Expr& e : node.dynamic_labels) {
      filter(dynamic_label_predicate(name, e.clone()));
    }
  }
  // Labels, dynamic labels and inline properties of a node whose name is already bound.
  void node_conditions(const std::string& name, const ast::NodePattern& node) {
    labels_from(name, node, 0);
    dynamic_labels(name, node);
    split(name, node.properties);
  }
  static ast::Expr node_visible(const std::string& name) {
    std::vector<ast::Expr> args;
    args.push_back(ast::Variable{name});
    return ast::FunctionCall{std::string(ast::kNodeVisibleFunction), false, std::move(args)};
  }
  static std::string name_or_anon(const ast::NodePattern& node) {
    return node.variable ? *node.variable : generate_name("anon_");
  }
  // Per-hop property tests of a variable-length relationship named `rel`. A value that reads a
  // variable not yet bound at this point waits among the residual predicates.
  void per_hop_properties(const std::string& rel, const std::optional<ast::Expr>& properties,
                          const std::string& to) {
    const auto* map = properties ? properties->as<ast::MapLiteral>() : nullptr;
    if (map == nullptr) return;
    BoundSet known = local_;
    known.insert(rel);
    known.insert(to);
    for (const auto& [key, value] : map->entries) {
      const std::string hop = generate_name("hop_");
      ast::Expr test = all_over(rel, hop, equals_expr(property_expr(hop, key), value.clone()));
      if (reads_only(value, known)) {
        filter(std::move(test));
      } else {
        out_.residual_predicates.push_back(std::move(test));
      }
    }
  }
  void bind_path_and_lists() {
    if (part_.variable && part_.walked_backwards) {
      plan_ = BindPath{box(std::move(plan_)), *part_.variable,
                       std::vector<std::string>(path_nodes_.rbegin(), path_nodes_.rend()),
                       std::vector<std::string>(path_rels_.rbegin(), path_rels_.rend())};
    } else if (part_.variable) {
      plan_ = BindPath{box(std::move(plan_)), *part_.variable, path_nodes_, path_rels_};
    }
    if (!part_.qpp_list_groups.empty()) {
      plan_ = BindVarLists{box(std::move(plan_)), part_.qpp_list_groups};
    }
  }
  PatternPartPlan take() {
    out_.plan = std::move(plan_);
    return std::move(out_);
  }

  // ---- Bound relationship shortcuts ----
  // The direction of a step walked backwards as it was written (both ways stays both ways).
  static Direction written_direction(ast::PatternDirection d) {
    const Direction walked = plan_direction(d);
    return walked == Direction::Outgoing   ? Direction::Incoming
           : walked == Direction::Incoming ? Direction::Outgoing
                                           : walked;
  }

  PatternPartPlan bound_relationship_shortcut() {
    const ast::PatternChain& step = part_.element.chain[0];
    const ast::RelPattern& rel = step.rel;
    const std::string start = name_or_anon(part_.element.node);
    const std::string end = name_or_anon(step.node);
    const std::string& edge = *rel.variable;
    const Direction dir = plan_direction(rel.direction);
    if (rel.range && rel.range->walked_backwards) {
      // The list runs in the written order, from the step's far end to the node walked from.
      plan_ =
          BindPathEndpoints{box(EmptyRow{}), edge, end, start, written_direction(rel.direction)};
    } else if (rel.range) {
      plan_ = BindPathEndpoints{box(EmptyRow{}), edge, start, end, dir};
    } else {
      // With dynamic types the type test is one disjunction below, as for an expansion.
      plan_ = BindEdgeEndpoints{box(EmptyRow{}),
                                edge,
                                start,
                                end,
                                rel.dynamic_types.empty() ? rel.types : std::vector<std::string>{},
                                dir};
    }
    labels_from(start, part_.element.node, 0);
    dynamic_labels(start, part_.element.node);
    labels_from(end, step.node, 0);
    dynamic_labels(end, step.node);
    split(start, part_.element.node.properties);
    split(end, step.node.properties);
    local_ = bound_;
    local_.insert(start);
    local_.insert(end);
    if (rel.range) {
      per_hop_properties(edge, rel.properties, end);
    } else {
      split(edge, rel.properties);
    }
    if (!rel.dynamic_types.empty()) filter(type_alternatives(edge, rel.types, rel.dynamic_types));
    path_nodes_ = {start, end};
    path_rels_ = {edge};
    bind_path_and_lists();
    for (ast::Expr& e : collect_where(part_.element)) {
      out_.residual_predicates.push_back(std::move(e));
    }
    out_.seeded = true;
    return take();
  }

  // ---- Start of the part ----
  void start() {
    const ast::NodePattern& node = part_.element.node;
    std::string name;
    if (part_.element.chain.empty()) {
      if (!node.variable) {
        name = generate_name("anon_");
        scan(name, node);
      } else if (bound_.contains(*node.variable)) {
        // The input row already holds the node: test it where it stands. Scanning for it again
        // under a fresh name costs the whole graph per row, and subquery bodies, run once per
        // outer row, get no optimizer pass to turn the scan into a join.
        name = *node.variable;
        out_.seeded = true;
        plan_ = EmptyRow{};
        filter(node_visible(name));
        node_conditions(name, node);
      } else {
        name = *node.variable;
        scan(name, node);
      }
    } else if (!node.variable) {
      name = generate_name("anon_");
      scan(name, node);
    } else if (bound_.contains(*node.variable)) {
      name = *node.variable;
      out_.seeded = true;
      plan_ = EmptyRow{};
      node_conditions(name, node);
    } else {
      name = *node.variable;
      scan(name, node);
    }
    local_.insert(name);
    if (node.variable) local_.insert(*node.variable);
    if (out_.seeded) local_.insert(bound_.begin(), bound_.end());
    path_nodes_.push_back(name);
    cur_ = name;
  }

  void scan(const std::string& n, const ast::NodePattern& node) {
    const auto* map = node.properties ? node.properties->as<ast::MapLiteral>() : nullptr;
    const ast::Expr* chosen_value = nullptr;
    const std::string* chosen_key = nullptr;
    if (!node.labels.empty() && map != nullptr) {
      for (const auto& [key, value] : map->entries) {
        const auto k = value.kind();
        if ((k == ast::Expr::Kind::Literal || k == ast::Expr::Kind::Parameter) &&
            indexes_.contains({node.labels[0], key})) {
          chosen_key = &key;
          chosen_value = &value;
          break;
        }
      }
    }
    if (chosen_value != nullptr) {
      plan_ = NodeIndexScan{n, node.labels[0], *chosen_key, chosen_value->clone()};
      // The seek's own entry stays as a filter too: the answer must not rest on the index and
      // the evaluator agreeing about every key.
      split(n, node.properties);
    } else {
      std::optional<std::string> label;
      if (!node.labels.empty()) label = node.labels[0];
      plan_ = AllNodesScan{n, std::move(label)};
      split(n, node.properties);
    }
    labels_from(n, node, 1);
    dynamic_labels(n, node);
  }

  // ---- One step of the chain ----
  void walk_step(const ast::PatternChain& step) {
    const ast::RelPattern& rel = step.rel;
    const ast::NodePattern& node = step.node;
    if (rel.range && rel.variable && bound_.contains(*rel.variable)) {
      rebind_relationship_list(step);
      return;
    }
    std::string rel_name;
    if (!rel.variable) {
      rel_name = generate_name("anon_rel_");
    } else if (!rel.range && bound_.contains(*rel.variable)) {
      rel_name = generate_recheck_name(*rel.variable);
      out_.identity_pairs.emplace_back(rel_name, *rel.variable);
    } else {
      rel_name = *rel.variable;
    }
    std::string node_name;
    if (!node.variable) {
      node_name = generate_name("anon_");
    } else if (local_.contains(*node.variable)) {
      node_name = *node.variable;
    } else if (bound_.contains(*node.variable)) {
      node_name = generate_recheck_name(*node.variable);
      out_.identity_pairs.emplace_back(node_name, *node.variable);
    } else {
      node_name = *node.variable;
    }

    // Each expansion keeps its own list of the relationships before it, so a long chain costs
    // the square of its length: counted against the memory limit as it grows.
    memory_.add(earlier_rels_bytes_);
    ExpandFields fields{box(std::move(plan_)),
                        cur_,
                        rel_name,
                        node_name,
                        rel.dynamic_types.empty() ? rel.types : std::vector<std::string>{},
                        rel.range,
                        earlier_rels_};
    switch (rel.direction) {
      case ast::PatternDirection::Outgoing:
        plan_ = ExpandAll{std::move(fields)};
        break;
      case ast::PatternDirection::Incoming:
        plan_ = ExpandInto{std::move(fields)};
        break;
      case ast::PatternDirection::Both:
        plan_ = ExpandBoth{std::move(fields)};
        break;
    }
    if (!rel.dynamic_types.empty()) {
      filter(type_alternatives(rel_name, rel.types, rel.dynamic_types));
    }
    if (rel.range && rel.qpp_group) quantified_group(rel_name, *rel.qpp_group);
    add_earlier_rel(rel_name);
    if (!rel.variable || !bound_.contains(*rel.variable)) {
      out_.matched_rels.push_back(rel_name);
    }
    if (rel.range) {
      per_hop_properties(rel_name, rel.properties, node_name);
    } else {
      split(rel_name, rel.properties);
    }
    path_rels_.push_back(rel_name);
    path_nodes_.push_back(node_name);
    if (!node.labels.empty()) filter(label_predicate(node_name, node.labels[0]));
    split(node_name, node.properties);
    labels_from(node_name, node, 1);
    dynamic_labels(node_name, node);
    if (node.variable) local_.insert(*node.variable);
    cur_ = node_name;
  }

  // A relationship list bound earlier: re-bind its end nodes instead of expanding again, and
  // test them and its relationships as an expansion would.
  void rebind_relationship_list(const ast::PatternChain& step) {
    const ast::RelPattern& rel = step.rel;
    const std::string& name = *rel.variable;
    const std::string node_name = name_or_anon(step.node);
    if (rel.range && rel.range->walked_backwards) {
      // The list runs in the written order, from the step's far end to the node walked from.
      plan_ = BindPathEndpoints{box(std::move(plan_)), name, node_name, cur_,
                                written_direction(rel.direction)};
    } else {
      plan_ = BindPathEndpoints{box(std::move(plan_)), name, cur_, node_name,
                                plan_direction(rel.direction)};
    }
    add_earlier_rel(name);
    path_rels_.push_back(name);
    path_nodes_.push_back(node_name);
    if (step.node.variable) local_.insert(*step.node.variable);
    local_.insert(node_name);
    node_conditions(node_name, step.node);
    per_hop_properties(name, rel.properties, node_name);
    cur_ = node_name;
  }

  void quantified_group(const std::string& rel_name, const ast::QppGroupInner& group) {
    const auto needs_name = [](const ast::NodePattern& n) {
      return n.variable || !n.labels.empty() || !n.dynamic_labels.empty() || n.properties;
    };
    std::optional<std::string> src;
    std::optional<std::string> dst;
    if (needs_name(group.start)) {
      src = group.start.variable ? *group.start.variable : generate_name("qpp_src_");
    }
    if (needs_name(group.end)) {
      dst = group.end.variable ? *group.end.variable : generate_name("qpp_dst_");
    }
    if (!src && !dst) return;
    plan_ = BindQppGroups{box(std::move(plan_)), cur_, rel_name, src, dst};
    const auto per_hop = [&](const std::string& g, const ast::NodePattern& n) {
      for (const std::string& label : n.labels) {
        const std::string h = generate_name("qpp_hop_");
        filter(all_over(g, h, label_predicate(h, label)));
      }
      for (const ast::Expr& e : n.dynamic_labels) {
        const std::string h = generate_name("qpp_hop_");
        filter(all_over(g, h, dynamic_label_predicate(h, e.clone())));
      }
      const auto* map = n.properties ? n.properties->as<ast::MapLiteral>() : nullptr;
      if (map == nullptr) return;
      for (const auto& [key, value] : map->entries) {
        const std::string h = generate_name("qpp_hop_");
        filter(all_over(g, h, equals_expr(property_expr(h, key), value.clone())));
      }
    };
    if (src) per_hop(*src, group.start);
    if (dst) per_hop(*dst, group.end);
  }

  void finish() {
    bind_path_and_lists();
    for (ast::Expr& e : collect_where(part_.element)) {
      out_.residual_predicates.push_back(std::move(e));
    }
  }

  const ast::PatternPart& part_;
  const BoundSet& bound_;
  const LabelPropertySet& indexes_;
  PatternPartPlan out_{{}, EmptyRow{}, false, {}, {}};
  LogicalPlan plan_{EmptyRow{}};
  BoundSet local_;
  std::string cur_;
  std::vector<std::string> path_nodes_;
  std::vector<std::string> path_rels_;
  std::vector<std::string> earlier_rels_;
  std::uint64_t earlier_rels_bytes_ = 0;  // what one copy of earlier_rels_ holds
  // What the part's expansions hold while it is planned; given back when it is done.
  eval::MemoryCharge memory_;
};

bool graftable(LogicalPlan::Kind k) {
  using K = LogicalPlan::Kind;
  switch (k) {
    case K::ExpandAll:
    case K::ExpandInto:
    case K::ExpandBoth:
    case K::Filter:
    case K::BindPath:
    case K::BindVarLists:
    case K::BindQppGroups:
    case K::BindPathEndpoints:
    case K::BindEdgeEndpoints:
    case K::WeightedShortestPath:
    case K::ShortestPath:
      return true;
    default:
      return false;
  }
}

}  // namespace

Direction plan_direction(ast::PatternDirection d) {
  switch (d) {
    case ast::PatternDirection::Outgoing:
      return Direction::Outgoing;
    case ast::PatternDirection::Incoming:
      return Direction::Incoming;
    case ast::PatternDirection::Both:
      break;
  }
  return Direction::Both;
}

PatternPartPlan plan_pattern_part(const ast::PatternPart& part, const BoundSet& bound,
                                  const LabelPropertySet& indexes) {
  return PartBuilder(part, bound, indexes).build();
}

LogicalPlan graft_input(LogicalPlan fragment, LogicalPlan input) {
  if (fragment.kind() == LogicalPlan::Kind::EmptyRow) return input;
  LogicalPlan* cur = &fragment;
  while (graftable(cur->kind())) {
    PlanBox* in = single_input(*cur);
    if ((*in)->kind() == LogicalPlan::Kind::EmptyRow) {
      **in = std::move(input);
      return fragment;
    }
    cur = in->get();
  }
  return fragment;  // no EmptyRow at the bottom of the chain: the input is not needed
}

}  // namespace lumivale::cypher::planner
