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
#include "cypher/operators/aggregate/scan_ids.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::operators {
namespace {

struct Shape {
  TwoSteps steps;
};

// Grouped counts are the general path's: its weighted ends group faster than a table of ends
// would here.
std::optional<Shape> two_hop_shape(const planner::EagerAggregation& plan) {
  if (!plan.input || plan.aggregations.empty() || !plan.keys.empty()) return std::nullopt;
  auto steps = two_steps_of(plan.input.get());
  if (!steps) return std::nullopt;
  Shape shape{std::move(*steps)};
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
// again only the same way round (those are taken off apart). With `opposite`, a first step the
// other way round is admitted too: both steps then walk one list.
bool every_step_counts(const core::GraphAccess& graph, const TwoSteps& steps,
                       const std::vector<std::optional<std::uint32_t>>& second_types,
                       const std::optional<std::vector<std::uint32_t>>& label_ids,
                       bool opposite = false) {
  if (!label_ids || steps.second.direction == core::kBoth) return false;
  if (steps.apart && steps.first.direction != steps.second.direction &&
      !(opposite && steps.first.direction != core::kBoth)) {
    return false;
  }
  return every_type(graph, second_types) && every_node(graph, steps.end_labels);
}

// ---- The two walks cut into chunks on the pool, each node's state updated by one worker in the
// order the walk on one thread would update it, so the results are the same.

using OverMap = std::unordered_map<MiddleRel, std::uint64_t, MiddleRelHash>;

// The first steps from `starts`: per middle node how many reach it, and the steps a second step
// may take back; false when the tables do not cover a node met.
bool parallel_first_steps(const core::GraphAccess& base, std::span<const std::uint64_t> starts,
                          core::Direction d1,
                          const std::vector<std::optional<std::uint32_t>>& types, bool apart,
                          bool same_way, PerNode<std::uint32_t>& reached, OverMap& over) {
  struct Step {
    std::uint64_t rel = 0;
    bool back = false;  // a second step may take it back
  };
  const std::span<std::uint32_t> counts = reached.table();
  std::vector<OverMap> overs(walk_ranges());
  const bool covered = partitioned_walk<Step>(
      base, starts, d1, types, counts.size(),
      [&](std::size_t at, std::uint64_t rel, std::uint64_t b, std::uint64_t, Step& step) {
        step.rel = rel;
        step.back = apart && (!same_way || b == starts[at]);
        return true;
      },
      [&](std::size_t range, std::uint64_t b, const Step& step, std::uint64_t) {
        ++counts[b];
        if (step.back) ++overs[range][{b, step.rel}];
      });
  for (OverMap& part : overs) {
    for (const auto& [key, n] : part) over[key] += n;
  }
  return covered;
}

// The second steps from `middles`: the count of paths; false when the tables do not cover a node
// met.
bool parallel_second_steps(const core::GraphAccess& base, std::span<const std::uint64_t> middles,
                           core::Direction d2,
                           const std::vector<std::optional<std::uint32_t>>& types,
                           const EndLabels& end_labels, PerNode<std::uint32_t>& reached,
                           const OverMap& over, bool same_way, std::uint64_t& total) {
  struct Step {
    std::uint64_t paths = 0;
  };
  const std::span<const std::uint32_t> counts = reached.table();
  std::vector<std::uint64_t> totals(walk_ranges(), 0);
  const bool covered = partitioned_walk<Step>(
      base, middles, d2, types, counts.size(),
      [&](std::size_t at, std::uint64_t rel, std::uint64_t c, std::uint64_t, Step& step) {
        if (!end_labels.admits(c)) return false;
        const std::uint64_t b = middles[at];
        std::uint64_t back = 0;
        if (!over.empty() && (!same_way || c == b)) {
          if (const auto it = over.find({b, rel}); it != over.end()) back = it->second;
        }
        step.paths = counts[b] - back;
        return step.paths != 0;
      },
      [&](std::size_t range, std::uint64_t, const Step& step, std::uint64_t) {
        totals[range] += step.paths;
      });
  for (const std::uint64_t t : totals) total += t;
  return covered;
}

}  // namespace

std::optional<std::vector<frame::Row>> aggregate_two_hop_counts(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, SecondLengths* second_lengths) {
  const auto shape = two_hop_shape(plan);
  if (!shape) return std::nullopt;
  const planner::ExpandFields& f = *shape->steps.first.expand;
  const auto start_slot = layout.slot_of(f.from);
  if (!start_slot) return std::nullopt;

  std::vector<std::uint64_t> starts;
  bool every_start = false;  // every node of the graph, once
  // Where every start is every node, they are listed only for the walks that need them listed.
  std::optional<ScanIds> unlisted;
  if (const auto* scan = f.input->as<planner::AllNodesScan>(); scan != nullptr) {
    // The ids the scan would put on its rows, without the rows.
    if (auto ids = eval::take_seed_ids()) {
      starts = std::move(*ids);
    } else {
      ScanIds scanned = ScanIds::of_scan(scan->label, graph);
      every_start = scanned.size() == graph.node_count();
      if (scanned.every_below != 0) {
        unlisted = std::move(scanned);
      } else {
        starts = std::move(scanned).take_listed();
      }
    }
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
  // Steps the same way round can share a relationship only where the first is a self-loop.
  const bool same_way = d1 == d2 && d1 != core::kBoth;

  if (every_start && d1 != core::kBoth && every_type(graph, first_types) &&
      every_step_counts(graph, shape->steps, second_types, label_ids, true)) {
    // Every node starts a path and every relationship is a step: a middle is reached over each
    // entry of its list facing the first step and leaves over each of the other, so its paths
    // are the product of the two lengths, less those taking one relationship as both steps (one
    // relationship may not be both): its self-loops where both steps go the same way round, each
    // entry where they go opposite ways (both then walk the one list).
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
                              if (second_lengths != nullptr) {
                                second_lengths->tell(batch[i], second.size());
                              }
                              if (!shape->steps.apart) return;
                              if (!same_way) {
                                total -= second.size();
                                return;
                              }
                              for (const core::AdjEntry& e : second) {
                                if (e.neighbor_id == batch[i]) --total;
                              }
                            });
      }
      return total;
    };
    std::uint64_t total = 0;
    const ScanIds listed_starts{std::move(starts)};
    const ScanIds& nodes = unlisted ? *unlisted : listed_starts;
    try {
      if (const core::GraphAccess* view = parallel_walk_view(graph, nodes.size())) {
        // Ranges of the nodes on the pool, their sums added once all are done.
        const std::size_t chunks = walk_chunk_count(nodes.size());
        std::vector<std::uint64_t> sums(chunks, 0);
        run_walk_chunks(view, nodes.size(), chunks,
                        [&](std::size_t c, std::size_t begin, std::size_t end) {
                          std::vector<std::uint64_t> own;
                          sums[c] = paths_through(*view, nodes.range(begin, end, own));
                        });
        for (const std::uint64_t s : sums) total += s;
      } else {
        std::vector<std::uint64_t> own;
        total = paths_through(graph, nodes.range(0, nodes.size(), own));
      }
    } catch (const core::GraphError& e) {
      throw CypherError(e);
    }
    if (second_lengths != nullptr) second_lengths->told = true;
    std::vector<frame::Row> out;
    frame::Row row = frame::acquire_row(layout.size());
    fill_counts(plan, layout, row, total);
    out.push_back(std::move(row));
    return out;
  }

  if (unlisted) starts = std::move(*unlisted).take_listed();
  // First steps: per middle node, how many reach it and, where the second step could walk back
  // over one, how many over each relationship.
  PerNode<std::uint32_t> reached(graph);
  std::vector<std::uint64_t> middles;
  std::unordered_map<MiddleRel, std::uint64_t, MiddleRelHash> over;
  // Cut into chunks, the walks need the tables over the id range that workers update in place.
  const core::GraphAccess* base =
      PerNode<std::uint32_t>::tabled(graph) ? parallel_walk_view(graph, starts.size()) : nullptr;
  bool first_walked = false;
  if (!unknown_label && base != nullptr) {
    first_walked = parallel_first_steps(*base, starts, d1, first_types, shape->steps.apart,
                                        same_way, reached, over);
    if (!first_walked) {
      // A node the tables do not cover: the walk on one thread starts over.
      reached = PerNode<std::uint32_t>(graph);
      over.clear();
    }
  }
  if (!unknown_label && !first_walked) {
    walk_steps(graph, starts, d1, first_types,
               [&](std::size_t at, std::uint64_t rel, std::uint64_t b) {
                 if (reached[b]++ == 0) middles.push_back(b);
                 if (shape->steps.apart && (!same_way || b == starts[at])) ++over[{b, rel}];
               });
  }
  // The second steps read the middles' lists in id order, near each other in memory: the order
  // walked does not change the count.
  if (reached.dense()) middles = reached.ids_set();

  // Second steps: each contributes the first steps into its middle node, less those over itself.
  std::uint64_t total = 0;
  if (every_step_counts(graph, shape->steps, second_types, label_ids)) {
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
                                            reached, over, same_way, total);
      if (!second_walked) total = 0;
    }
    if (!second_walked)
      walk_steps(graph, middles, d2, second_types,
                 [&](std::size_t at, std::uint64_t rel, std::uint64_t c) {
                   if (!end_labels.admits(c)) return;
                   const std::uint64_t b = middles[at];
                   std::uint64_t back = 0;
                   // The same way round, only a self-loop can be both steps.
                   if (!over.empty() && (!same_way || c == b)) {
                     if (const auto it = over.find({b, rel}); it != over.end()) back = it->second;
                   }
                   total += reached[b] - back;
                 });
  }

  std::vector<frame::Row> out;
  frame::Row row = frame::acquire_row(layout.size());
  fill_counts(plan, layout, row, total);
  out.push_back(std::move(row));
  return out;
}

}  // namespace lumivale::cypher::operators
