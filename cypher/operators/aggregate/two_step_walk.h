// Two relationship steps walked as whole lists, not path by path: the plan shape of a pattern
// (a)-[r1]-(b)-[r2]-(c) whose end may be tested for labels, the steps of many nodes read from
// the graph in batches, per-node tables and the end-label test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

struct TwoStep {
  const planner::ExpandFields* expand = nullptr;
  core::Direction direction = core::kOutgoing;
};

struct TwoSteps {
  TwoStep first;
  TwoStep second;
  std::vector<std::string> end_labels;
  // The second step may not take the first step's relationship again.
  bool apart = false;
};

// The two steps at `node` (under Filters that only test the end node's labels): one step over
// another, no variable-length range, nothing below binding the steps' relationships, middle or
// end node, the start bound below. None for any other shape.
std::optional<TwoSteps> two_steps_of(const planner::LogicalPlan* node);

// The type filters of a step: one per distinct known name in order, every type when none is
// named; a name the graph does not know has no relationships.
std::vector<std::optional<std::uint32_t>> step_type_filters(const core::GraphAccess& graph,
                                                            const planner::ExpandFields& step);

// The ids of the end labels; none when the graph does not know one of them (nothing matches).
std::optional<std::vector<std::uint32_t>> end_label_ids(const core::GraphAccess& graph,
                                                        const std::vector<std::string>& names);

// How many nodes the graph's views read in one call: large enough that the call costs nothing per
// node, small enough that a writer never waits long for the view's lock.
inline constexpr std::size_t kWalkBatch = 4096;

// The steps of each node of `nodes` in turn, in the order the expansion walks them (type after
// type for each node), each relationship once: both ways, a self-loop is listed twice and walked
// once. visit(position in `nodes`, relationship, neighbour). Throws the graph's errors as
// CypherError.
template <class Visit>
void walk_steps(const core::GraphAccess& graph, std::span<const std::uint64_t> nodes,
                core::Direction direction, const std::vector<std::optional<std::uint32_t>>& types,
                Visit&& visit) {
  std::vector<std::uint64_t> loops;  // both ways: the self-loops of the node being walked
  std::size_t loops_of = ~std::size_t{0};
  const auto step = [&](std::size_t at, std::uint64_t rel, std::uint64_t neighbour) {
    if (direction == core::kBoth && neighbour == nodes[at]) {
      if (loops_of != at) {
        loops.clear();
        loops_of = at;
      }
      if (std::find(loops.begin(), loops.end(), rel) != loops.end()) return;
      loops.push_back(rel);
    }
    visit(at, rel, neighbour);
  };
  try {
    if (types.size() == 1) {
      for (std::size_t from = 0; from < nodes.size(); from += kWalkBatch) {
        const std::size_t n = std::min(kWalkBatch, nodes.size() - from);
        graph.visit_adjacent(nodes.subspan(from, n), direction, types[0],
                             [&](std::size_t i, std::uint64_t rel, std::uint64_t neighbour) {
                               step(from + i, rel, neighbour);
                             });
      }
      return;
    }
    for (std::size_t at = 0; at < nodes.size(); ++at) {
      for (const auto& type : types) {
        graph.visit_adjacent(nodes.subspan(at, 1), direction, type,
                             [&](std::size_t, std::uint64_t rel, std::uint64_t neighbour) {
                               step(at, rel, neighbour);
                             });
      }
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

// A value per node id: a table over the id range when ids are that dense (a look-up is then one
// memory access), else a map.
template <class T>
class PerNode {
 public:
  explicit PerNode(const core::GraphAccess& graph) {
    const std::uint64_t limit = graph.next_node_id();
    if (limit <= 4 * graph.node_count() + 4096) table_.assign(limit, T{});
  }
  T& operator[](std::uint64_t node) { return node < table_.size() ? table_[node] : map_[node]; }

 private:
  std::vector<T> table_;
  std::unordered_map<std::uint64_t, T> map_;
};

// Whether a node carries every end label: asked node by node, until the nodes asked about
// outnumber an eighth of the node ids; then, when ids are dense, from the label listings read
// once. A walk from one start asks a few thousand times and never pays for the listings; the
// listings are read when the walk asks, so they hold what the statement wrote before it.
class EndLabels {
 public:
  EndLabels(const core::GraphAccess& graph, std::vector<std::uint32_t> ids,
            const std::vector<std::string>& names);
  bool admits(std::uint64_t node) const {
    if (ids_.empty()) return true;
    if (listed_) return node < members_.size() && members_[node] == ids_.size();
    if (++asked_ == list_after_) list();
    return std::all_of(ids_.begin(), ids_.end(),
                       [&](std::uint32_t l) { return graph_.has_label(node, l); });
  }

 private:
  void list() const;

  const core::GraphAccess& graph_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::string> names_;
  std::uint64_t list_after_ = 0;  // 0: never
  // Read on demand behind a const test: one walk's own state, never shared between threads.
  mutable std::uint64_t asked_ = 0;
  mutable std::vector<std::uint8_t> members_;  // how many of the labels, in order, a node carries
  mutable bool listed_ = false;
};

}  // namespace lumivale::cypher::operators
