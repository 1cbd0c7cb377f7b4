#include "cypher/operators/aggregate/two_hop_counts.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::operators {
namespace {

struct Step {
  const planner::ExpandFields* expand = nullptr;
  core::Direction direction = core::kOutgoing;
};

std::optional<Step> step_of(const planner::LogicalPlan* node) {
  if (node == nullptr) return std::nullopt;
  Step step;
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

struct Shape {
  Step first;
  Step second;
  std::vector<std::string> end_labels;
  // The second step may not take the first step's relationship again.
  bool apart = false;
  std::optional<std::string> group_property;
};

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

std::optional<Shape> two_hop_shape(const planner::EagerAggregation& plan) {
  if (!plan.input || plan.aggregations.empty() || plan.keys.size() > 1) return std::nullopt;
  std::vector<const ast::Expr*> predicates;
  const planner::LogicalPlan* node = plan.input.get();
  while (node != nullptr && node->as<planner::Filter>() != nullptr) {
    predicates.push_back(&node->as<planner::Filter>()->predicate);
    node = node->as<planner::Filter>()->input.get();
  }
  Shape shape;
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
  // Every pattern variable is set on every path: counting one counts the paths.
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || call->name != "count" || call->distinct || call->args.size() > 1) {
      return std::nullopt;
    }
    if (call->args.empty()) continue;
    const auto* v = call->args[0].as<ast::Variable>();
    if (v == nullptr) return std::nullopt;
    if (v->name != start && v->name != middle && v->name != end && v->name != f.rel &&
        v->name != s.rel) {
      return std::nullopt;
    }
  }
  if (!plan.keys.empty()) {
    const auto* property = plan.keys[0].expr.as<ast::Property>();
    const auto* object = property != nullptr ? property->object->as<ast::Variable>() : nullptr;
    if (object == nullptr || object->name != end) return std::nullopt;
    shape.group_property = property->key;
  }
  return shape;
}

// The type filters of a step: one per distinct known name in order, every type when none is
// named; a name the graph does not know has no relationships.
std::vector<std::optional<std::uint32_t>> type_filters(const core::GraphAccess& graph,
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

void append_steps(const core::GraphAccess& graph, std::uint64_t node, core::Direction direction,
                  const std::vector<std::optional<std::uint32_t>>& types,
                  std::vector<core::AdjacentEdge>& out) {
  out.clear();
  try {
    for (const auto& type : types) graph.append_adjacent_pairs(node, direction, type, out);
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

// Per node id, how many first steps reach it: a table over the id range when ids are that dense
// (an increment is then one memory access), else a map.
class ReachCounts {
 public:
  explicit ReachCounts(const core::GraphAccess& graph) {
    const std::uint64_t limit = graph.next_node_id();
    if (limit <= 4 * graph.node_count() + 4096) table_.assign(limit, 0);
  }
  std::uint64_t& operator[](std::uint64_t node) {
    return node < table_.size() ? table_[node] : map_[node];
  }

 private:
  std::vector<std::uint64_t> table_;
  std::unordered_map<std::uint64_t, std::uint64_t> map_;
};

// Where the plain steps first reach a middle node (counted in the order they walk the first
// steps), over which relationship, and where first over another one: the order of groups.
struct FirstReach {
  std::uint64_t walk = 0;
  std::uint64_t rel = 0;
  std::uint64_t other_walk = ~std::uint64_t{0};
};

struct MiddleRel {
  std::uint64_t middle;
  std::uint64_t rel;
  friend bool operator==(const MiddleRel&, const MiddleRel&) = default;
};
struct MiddleRelHash {
  std::size_t operator()(const MiddleRel& k) const {
    return (k.rel * 0x9E3779B97F4A7C15ULL) ^ (k.middle * 0xC4CEB9FE1A85EC53ULL);
  }
};

struct Group {
  CypherValue shown;
  std::uint64_t paths = 0;
  // Where the plain steps would meet the group first: (first step's walk, second step's index).
  std::pair<std::uint64_t, std::size_t> first_met;
};

}  // namespace

std::optional<std::vector<frame::Row>> aggregate_two_hop_counts(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout) {
  const auto shape = two_hop_shape(plan);
  if (!shape) return std::nullopt;
  const planner::ExpandFields& f = *shape->first.expand;
  const auto start_slot = layout.slot_of(f.from);
  if (!start_slot) return std::nullopt;

  const OperatorPtr source = build_operator(*f.input);
  const std::vector<frame::Row> rows = drain_operator(*source, graph, layout);

  const auto first_types = type_filters(graph, f);
  const auto second_types = type_filters(graph, *shape->second.expand);
  const core::Direction d1 = shape->first.direction;
  const core::Direction d2 = shape->second.direction;
  std::vector<std::uint32_t> labels;
  bool unknown_label = false;
  for (const std::string& name : shape->end_labels) {
    const auto id = graph.interner().lookup(name);
    unknown_label = unknown_label || !id;
    if (id) labels.push_back(*id);
  }
  const std::optional<std::uint32_t> group_key =
      shape->group_property ? graph.interner().lookup(*shape->group_property) : std::nullopt;
  // Steps the same way round can share a relationship only where the first is a self-loop.
  const bool same_way = d1 == d2 && d1 != core::kBoth;

  // First steps: per middle node, how many reach it and, where the second step could walk back
  // over one, how many over each relationship.
  ReachCounts reached(graph);
  std::vector<std::uint64_t> middles;                         // in the order first reached
  std::unordered_map<std::uint64_t, FirstReach> first_reach;  // grouped only
  std::unordered_map<MiddleRel, std::uint64_t, MiddleRelHash> over;
  std::vector<core::AdjacentEdge> steps;
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t walk = 0;
  const bool grouped = shape->group_property.has_value();
  if (!unknown_label) {
    for (const frame::Row& row : rows) {
      const frame::SlotValue& slot = row[*start_slot];
      if (slot.is_null()) continue;
      const std::uint64_t a = eval::slot_node_id(slot);
      append_steps(graph, a, d1, first_types, steps);
      if (d1 == core::kBoth) seen.clear();
      for (const core::AdjacentEdge& e : steps) {
        // Both ways, a self-loop is listed twice and walked once.
        if (d1 == core::kBoth && !seen.insert(e.edge_id).second) continue;
        const std::uint64_t b = e.neighbor_id;
        if (reached[b]++ == 0) middles.push_back(b);
        if (shape->apart && (!same_way || b == a)) ++over[{b, e.edge_id}];
        if (grouped) {
          const auto [it, added] = first_reach.try_emplace(b, FirstReach{walk, e.edge_id});
          if (!added && it->second.other_walk == ~std::uint64_t{0} && e.edge_id != it->second.rel) {
            it->second.other_walk = walk;
          }
        }
        ++walk;
      }
    }
  }

  // Second steps: each contributes the first steps into its middle node, less those over itself.
  std::uint64_t total = 0;
  std::vector<Group> groups;
  std::unordered_map<eval::GroupKey, std::size_t, eval::GroupKeyHash> group_index;
  for (const std::uint64_t b : middles) {
    const std::uint64_t k = reached[b];
    append_steps(graph, b, d2, second_types, steps);
    if (d2 == core::kBoth) seen.clear();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const core::AdjacentEdge& e = steps[i];
      if (d2 == core::kBoth && !seen.insert(e.edge_id).second) continue;
      if (!std::all_of(labels.begin(), labels.end(),
                       [&](std::uint32_t l) { return graph.has_label(e.neighbor_id, l); })) {
        continue;
      }
      std::uint64_t back = 0;
      if (!over.empty()) {
        if (const auto it = over.find({b, e.edge_id}); it != over.end()) back = it->second;
      }
      const std::uint64_t paths = k - back;
      if (paths == 0) continue;
      if (!grouped) {
        total += paths;
        continue;
      }
      std::optional<core::PropertyValue> stored;
      if (group_key) {
        try {
          stored = graph.node_property_by_key(e.neighbor_id, *group_key);
        } catch (const core::GraphError& error) {
          throw CypherError(error);
        }
      }
      CypherValue value = stored ? property_to_value(*stored) : CypherValue::null();
      const FirstReach& first = first_reach.at(b);
      const std::pair<std::uint64_t, std::size_t> met{
          back > 0 && e.edge_id == first.rel ? first.other_walk : first.walk, i};
      const auto [it, added] =
          group_index.try_emplace(eval::value_to_group_key(value), groups.size());
      if (added) {
        groups.push_back({std::move(value), paths, met});
      } else {
        Group& g = groups[it->second];
        g.paths += paths;
        // The value shown is that of the path met first.
        if (met < g.first_met) {
          g.first_met = met;
          g.shown = std::move(value);
        }
      }
    }
  }

  std::vector<frame::Row> out;
  const auto fill = [&](frame::Row& row, std::uint64_t paths) {
    for (const auto& item : plan.aggregations) {
      if (const auto slot = layout.slot_of(ast::item_column_name(item))) {
        row[*slot] = frame::SlotValue::integer(static_cast<std::int64_t>(paths));
      }
    }
  };
  if (!shape->group_property) {
    frame::Row row = frame::acquire_row(layout.size());
    fill(row, total);
    out.push_back(std::move(row));
    return out;
  }
  std::sort(groups.begin(), groups.end(),
            [](const Group& x, const Group& y) { return x.first_met < y.first_met; });
  const auto key_slot = layout.slot_of(ast::item_column_name(plan.keys[0]));
  for (Group& g : groups) {
    frame::Row row = frame::acquire_row(layout.size());
    if (key_slot) row[*key_slot] = frame::slot_from_value(std::move(g.shown));
    fill(row, g.paths);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::operators
