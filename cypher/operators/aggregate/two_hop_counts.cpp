#include "cypher/operators/aggregate/two_hop_counts.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/graph/compact_props.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::operators {
namespace {

struct Shape {
  TwoSteps steps;
  std::optional<std::string> group_property;
};

std::optional<Shape> two_hop_shape(const planner::EagerAggregation& plan) {
  if (!plan.input || plan.aggregations.empty() || plan.keys.size() > 1) return std::nullopt;
  auto steps = two_steps_of(plan.input.get());
  if (!steps) return std::nullopt;
  Shape shape{std::move(*steps), std::nullopt};
  const planner::ExpandFields& f = *shape.steps.first.expand;
  const planner::ExpandFields& s = *shape.steps.second.expand;
  const std::string& start = f.from;
  const std::string& middle = f.to;
  const std::string& end = s.to;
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

// Where the plain steps would meet a path first: (first step's walk, second step's position in
// the middle node's list).
using Met = std::pair<std::uint64_t, std::uint64_t>;
constexpr Met kNeverMet{~std::uint64_t{0}, ~std::uint64_t{0}};

// For the order of groups, where the plain steps first reach a middle node, over which
// relationship, and where first over another one.
struct FirstReach {
  std::uint64_t walk = 0;
  std::uint64_t rel = 0;
  std::uint64_t other_walk = ~std::uint64_t{0};
};

// An end node: the paths reaching it and where the first of them is met.
struct End {
  std::uint64_t paths = 0;
  Met met = kNeverMet;
  friend bool operator==(const End&, const End&) = default;
};

struct Group {
  CypherValue shown;
  std::uint64_t paths = 0;
  Met first_met;
};

// Every count of the row is the number of paths.
void fill_counts(const planner::EagerAggregation& plan, const frame::FrameLayout& layout,
                 frame::Row& row, std::uint64_t paths) {
  for (const auto& item : plan.aggregations) {
    if (const auto slot = layout.slot_of(ast::item_column_name(item))) {
      row[*slot] = frame::SlotValue::integer(static_cast<std::int64_t>(paths));
    }
  }
}

// Whether the type filters admit every relationship of the graph.
bool every_type(const core::GraphAccess& graph,
                const std::vector<std::optional<std::uint32_t>>& types) {
  if (types.size() == 1 && !types[0]) return true;
  std::uint64_t typed = 0;
  for (const auto& type : types) typed += graph.edge_count_with_type(graph.interner().name(*type));
  return typed == graph.edge_count();
}

// Whether every node carries each of the labels.
bool every_node(const core::GraphAccess& graph, const std::vector<std::string>& labels) {
  const std::uint64_t nodes = graph.node_count();
  return std::all_of(labels.begin(), labels.end(),
                     [&](const std::string& l) { return graph.node_count_with_label(l) == nodes; });
}

// Whether every entry the second step lists ends a counted path, so a middle's share is its
// list length: one way round (both ways lists a self-loop twice), every relationship of an
// admitted type, every node carrying the end labels, and a first step the second could take
// again only the same way round (those are taken off apart).
bool every_step_counts(const core::GraphAccess& graph, const TwoSteps& steps,
                       const std::vector<std::optional<std::uint32_t>>& second_types,
                       const std::optional<std::vector<std::uint32_t>>& label_ids) {
  if (!label_ids || steps.second.direction == core::kBoth) return false;
  if (steps.apart && steps.first.direction != steps.second.direction) return false;
  return every_type(graph, second_types) && every_node(graph, steps.end_labels);
}

// ---- The two walks cut into chunks on the pool, each node's state updated by one worker in the
// order the walk on one thread would update it, so the results are the same.

using OverMap = std::unordered_map<MiddleRel, std::uint64_t, MiddleRelHash>;

// The first steps from `starts`: per middle node how many reach it and where first, and the
// steps a second step may take back; false when the tables do not cover a node met.
bool parallel_first_steps(const core::GraphAccess& base, std::span<const std::uint64_t> starts,
                          core::Direction d1,
                          const std::vector<std::optional<std::uint32_t>>& types, bool apart,
                          bool same_way, PerNode<std::uint32_t>& reached,
                          std::optional<PerNode<FirstReach>>& first_reach, OverMap& over) {
  struct Step {
    std::uint64_t rel = 0;
    bool back = false;  // a second step may take it back
  };
  const std::span<std::uint32_t> counts = reached.table();
  const std::span<FirstReach> reach = first_reach ? first_reach->table() : std::span<FirstReach>{};
  std::vector<OverMap> overs(walk_ranges());
  const bool covered = partitioned_walk<Step>(
      base, starts, d1, types, counts.size(),
      [&](std::size_t at, std::uint64_t rel, std::uint64_t b, std::uint64_t, Step& step) {
        step.rel = rel;
        step.back = apart && (!same_way || b == starts[at]);
        return true;
      },
      [&](std::size_t range, std::uint64_t b, const Step& step, std::uint64_t walk) {
        const bool first = counts[b]++ == 0;
        if (!reach.empty()) {
          FirstReach& m = reach[b];
          if (first) {
            m.walk = walk;
            m.rel = step.rel;
          } else if (m.other_walk == ~std::uint64_t{0} && step.rel != m.rel) {
            m.other_walk = walk;
          }
        }
        if (step.back) ++overs[range][{b, step.rel}];
      });
  for (OverMap& part : overs) {
    for (const auto& [key, n] : part) over[key] += n;
  }
  return covered;
}

// The second steps from `middles`: the count of paths, or per end node its paths and where the
// first is met; false when the tables do not cover a node met.
bool parallel_second_steps(const core::GraphAccess& base, std::span<const std::uint64_t> middles,
                           core::Direction d2,
                           const std::vector<std::optional<std::uint32_t>>& types,
                           const EndLabels& end_labels, PerNode<std::uint32_t>& reached,
                           std::optional<PerNode<FirstReach>>& first_reach, const OverMap& over,
                           bool same_way, std::uint64_t& total, std::optional<PerNode<End>>& end) {
  struct Step {
    std::uint64_t paths = 0;
    Met met;
  };
  const std::span<const std::uint32_t> counts = reached.table();
  const std::span<const FirstReach> reach =
      first_reach ? first_reach->table() : std::span<FirstReach>{};
  const std::span<End> ends = end ? end->table() : std::span<End>{};
  std::vector<std::uint64_t> totals(walk_ranges(), 0);
  const bool covered = partitioned_walk<Step>(
      base, middles, d2, types, counts.size(),
      [&](std::size_t at, std::uint64_t rel, std::uint64_t c, std::uint64_t i, Step& step) {
        if (!end_labels.admits(c)) return false;
        const std::uint64_t b = middles[at];
        std::uint64_t back = 0;
        if (!over.empty() && (!same_way || c == b)) {
          if (const auto it = over.find({b, rel}); it != over.end()) back = it->second;
        }
        step.paths = counts[b] - back;
        if (step.paths == 0) return false;
        if (!reach.empty()) {
          const FirstReach& m = reach[b];
          step.met = {back > 0 && rel == m.rel ? m.other_walk : m.walk, i};
        }
        return true;
      },
      [&](std::size_t range, std::uint64_t c, const Step& step, std::uint64_t) {
        if (ends.empty()) {
          totals[range] += step.paths;
          return;
        }
        End& e = ends[c];
        e.paths += step.paths;
        e.met = std::min(e.met, step.met);
      });
  for (const std::uint64_t t : totals) total += t;
  return covered;
}

}  // namespace

std::optional<std::vector<frame::Row>> aggregate_two_hop_counts(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout) {
  const auto shape = two_hop_shape(plan);
  if (!shape) return std::nullopt;
  const planner::ExpandFields& f = *shape->steps.first.expand;
  const auto start_slot = layout.slot_of(f.from);
  if (!start_slot) return std::nullopt;

  std::vector<std::uint64_t> starts;
  bool every_start = false;  // every node of the graph, once
  if (const auto* scan = f.input->as<planner::AllNodesScan>(); scan != nullptr) {
    // The ids the scan would put on its rows, without the rows.
    auto ids = eval::take_seed_ids();
    if (!ids) {
      ids = scan->label ? graph.nodes_with_label(*scan->label) : graph.all_node_ids();
      every_start = ids->size() == graph.node_count();
    }
    starts = std::move(*ids);
  } else {
    const OperatorPtr source = build_operator(*f.input);
    std::uint32_t pulled = 0;
    while (auto row = source->next(graph, layout)) {
      const frame::SlotValue& slot = (*row)[*start_slot];
      if (!slot.is_null()) starts.push_back(eval::slot_node_id(slot));
      if ((++pulled & 4095) == 0) eval::check_query_limits();
    }
  }

  const auto first_types = step_type_filters(graph, f);
  const auto second_types = step_type_filters(graph, *shape->steps.second.expand);
  const core::Direction d1 = shape->steps.first.direction;
  const core::Direction d2 = shape->steps.second.direction;
  const auto label_ids = end_label_ids(graph, shape->steps.end_labels);
  const bool unknown_label = !label_ids;
  const std::optional<std::uint32_t> group_key =
      shape->group_property ? graph.interner().lookup(*shape->group_property) : std::nullopt;
  // Steps the same way round can share a relationship only where the first is a self-loop.
  const bool same_way = d1 == d2 && d1 != core::kBoth;
  const bool grouped = shape->group_property.has_value();

  if (!grouped && every_start && d1 != core::kBoth && every_type(graph, first_types) &&
      every_step_counts(graph, shape->steps, second_types, label_ids)) {
    // Every node starts a path and every relationship is a step: a middle is reached over each
    // entry of its list facing the first step and leaves over each of the other, so its paths
    // are the product of the two lengths, less its self-loops where both steps go the same way
    // round (one relationship may not be both steps).
    const bool back_in = d1 == core::kOutgoing;
    const bool on_in = d2 == core::kIncoming;
    const auto paths_through = [&](const core::GraphAccess& view,
                                   std::span<const std::uint64_t> nodes) {
      std::uint64_t total = 0;
      for (std::size_t from = 0; from < nodes.size(); from += kWalkBatch) {
        const std::span<const std::uint64_t> batch =
            nodes.subspan(from, std::min(kWalkBatch, nodes.size() - from));
        view.visit_adjacent(batch, core::kBoth,
                            [&](std::size_t i, core::AdjList out, core::AdjList in) {
                              const auto second = on_in ? in : out;
                              total += (back_in ? in : out).size() * second.size();
                              if (!shape->steps.apart) return;
                              for (const core::AdjEntry& e : second) {
                                if (e.neighbor_id == batch[i]) --total;
                              }
                            });
      }
      return total;
    };
    std::uint64_t total = 0;
    try {
      if (const core::GraphAccess* view = parallel_walk_view(graph, starts.size())) {
        // Ranges of the nodes on the pool, their sums added once all are done.
        const std::size_t chunks = walk_chunk_count(starts.size());
        std::vector<std::uint64_t> sums(chunks, 0);
        run_walk_chunks(
            starts.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
              sums[c] = paths_through(*view, std::span(starts).subspan(begin, end - begin));
            });
        for (const std::uint64_t s : sums) total += s;
      } else {
        total = paths_through(graph, starts);
      }
    } catch (const core::GraphError& e) {
      throw CypherError(e);
    }
    std::vector<frame::Row> out;
    frame::Row row = frame::acquire_row(layout.size());
    fill_counts(plan, layout, row, total);
    out.push_back(std::move(row));
    return out;
  }

  // First steps: per middle node, how many reach it and, where the second step could walk back
  // over one, how many over each relationship.
  PerNode<std::uint32_t> reached(graph);
  std::optional<PerNode<FirstReach>> first_reach;
  if (grouped) first_reach.emplace(graph);
  std::vector<std::uint64_t> middles;
  std::unordered_map<MiddleRel, std::uint64_t, MiddleRelHash> over;
  std::uint64_t walk = 0;
  // Cut into chunks, the walks need the tables over the id range that workers update in place.
  const core::GraphAccess* base =
      PerNode<End>::tabled(graph) ? parallel_walk_view(graph, starts.size()) : nullptr;
  bool first_walked = false;
  if (!unknown_label && base != nullptr) {
    first_walked = parallel_first_steps(*base, starts, d1, first_types, shape->steps.apart,
                                        same_way, reached, first_reach, over);
    if (!first_walked) {
      // A node the tables do not cover: the walk on one thread starts over.
      reached = PerNode<std::uint32_t>(graph);
      if (grouped) first_reach.emplace(graph);
      over.clear();
    }
  }
  if (!unknown_label && !first_walked) {
    walk_steps(graph, starts, d1, first_types,
               [&](std::size_t at, std::uint64_t rel, std::uint64_t b) {
                 const bool first = reached[b]++ == 0;
                 if (first) middles.push_back(b);
                 if (grouped) {
                   FirstReach& m = (*first_reach)[b];
                   if (first) {
                     m.walk = walk;
                     m.rel = rel;
                   } else if (m.other_walk == ~std::uint64_t{0} && rel != m.rel) {
                     m.other_walk = walk;
                   }
                 }
                 if (shape->steps.apart && (!same_way || b == starts[at])) ++over[{b, rel}];
                 ++walk;
               });
  }
  // The second steps read the middles' lists in id order, near each other in memory; where the
  // paths are first met is kept per path, so the order walked does not matter.
  if (reached.dense()) middles = reached.ids_set();

  // Second steps: each contributes the first steps into its middle node, less those over itself.
  std::uint64_t total = 0;
  std::optional<PerNode<End>> end;
  if (grouped) end.emplace(graph);
  std::vector<std::uint64_t> ends;  // grouped: in the order first met
  if (!grouped && every_step_counts(graph, shape->steps, second_types, label_ids)) {
    // Every relationship the second step lists is a path's last: the count is the list length.
    try {
      for (std::size_t from = 0; from < middles.size(); from += kWalkBatch) {
        const std::size_t n = std::min(kWalkBatch, middles.size() - from);
        graph.visit_adjacent(std::span(middles).subspan(from, n), d2,
                             [&](std::size_t i, core::AdjList out, core::AdjList in) {
                               total += std::uint64_t{reached[middles[from + i]]} *
                                        (out.size() + in.size());
                             });
      }
    } catch (const core::GraphError& e) {
      throw CypherError(e);
    }
    // A first step that the second takes again is no path.
    for (const auto& [key, n] : over) total -= n;
  } else {
    const EndLabels end_labels(graph, label_ids.value_or(std::vector<std::uint32_t>{}),
                               shape->steps.end_labels);
    const core::GraphAccess* second_base =
        first_walked && reached.dense() ? parallel_walk_view(graph, middles.size()) : nullptr;
    bool second_walked = false;
    if (second_base != nullptr && end_labels.list_now()) {
      second_walked = parallel_second_steps(*second_base, middles, d2, second_types, end_labels,
                                            reached, first_reach, over, same_way, total, end);
      if (!second_walked) {
        total = 0;
        if (grouped) end.emplace(graph);
      }
    }
    std::size_t walked = ~std::size_t{0};
    std::uint64_t position = 0;
    if (!second_walked)
      walk_steps(graph, middles, d2, second_types,
                 [&](std::size_t at, std::uint64_t rel, std::uint64_t c) {
                   if (at != walked) {
                     walked = at;
                     position = 0;
                   }
                   const std::uint64_t i = position++;
                   if (!end_labels.admits(c)) return;
                   const std::uint64_t b = middles[at];
                   std::uint64_t back = 0;
                   // The same way round, only a self-loop can be both steps.
                   if (!over.empty() && (!same_way || c == b)) {
                     if (const auto it = over.find({b, rel}); it != over.end()) back = it->second;
                   }
                   const std::uint64_t paths = reached[b] - back;
                   if (paths == 0) return;
                   if (!grouped) {
                     total += paths;
                     return;
                   }
                   const FirstReach& m = (*first_reach)[b];
                   End& e = (*end)[c];
                   if (e.paths == 0) ends.push_back(c);
                   e.paths += paths;
                   const Met met{back > 0 && rel == m.rel ? m.other_walk : m.walk, i};
                   e.met = std::min(e.met, met);
                 });
  }

  std::vector<frame::Row> out;
  if (!grouped) {
    frame::Row row = frame::acquire_row(layout.size());
    fill_counts(plan, layout, row, total);
    out.push_back(std::move(row));
    return out;
  }

  // The key is read once per end node, integers a column at a time; the value shown is that of
  // the path met first.
  std::vector<Group> groups;
  std::unordered_map<eval::GroupKey, std::size_t, eval::GroupKeyHash> group_index;
  const auto add = [&](CypherValue value, std::uint64_t paths, const Met& met) {
    const auto [it, added] =
        group_index.try_emplace(eval::value_to_group_key(value), groups.size());
    if (added) {
      groups.push_back({std::move(value), paths, met});
      return;
    }
    Group& g = groups[it->second];
    g.paths += paths;
    if (met < g.first_met) {
      g.first_met = met;
      g.shown = std::move(value);
    }
  };
  if (end->dense()) ends = end->ids_set();
  End absent;  // ends without the key
  std::unordered_map<std::int64_t, End> by_int;
  const auto merge = [](End& into, const End& e) {
    into.paths += e.paths;
    into.met = std::min(into.met, e.met);
  };
  const std::uint32_t keys[] = {group_key.value_or(0)};
  std::vector<std::int64_t> ints(kWalkBatch);
  std::vector<std::uint8_t> present(kWalkBatch);
  try {
    for (std::size_t from = 0; from < ends.size(); from += kWalkBatch) {
      const std::span<const std::uint64_t> batch =
          std::span(ends).subspan(from, std::min(kWalkBatch, ends.size() - from));
      if (group_key) graph.node_property_columns(batch, keys, ints, present);
      for (std::size_t r = 0; r < batch.size(); ++r) {
        const End& e = (*end)[batch[r]];
        if (!group_key || present[r] == 0) {
          merge(absent, e);
        } else if (present[r] == core::kPresentInt) {
          merge(by_int[ints[r]], e);
        } else {
          const auto stored = graph.node_property_by_key(batch[r], keys[0]);
          add(stored ? property_to_value(*stored) : CypherValue::null(), e.paths, e.met);
        }
      }
    }
  } catch (const core::GraphError& error) {
    throw CypherError(error);
  }
  for (const auto& [v, e] : by_int) add(CypherValue::integer(v), e.paths, e.met);
  if (absent.paths != 0) add(CypherValue::null(), absent.paths, absent.met);
  std::sort(groups.begin(), groups.end(),
            [](const Group& x, const Group& y) { return x.first_met < y.first_met; });
  const auto key_slot = layout.slot_of(ast::item_column_name(plan.keys[0]));
  for (Group& g : groups) {
    frame::Row row = frame::acquire_row(layout.size());
    if (key_slot) row[*key_slot] = frame::slot_from_value(std::move(g.shown));
    fill_counts(plan, layout, row, g.paths);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::operators
