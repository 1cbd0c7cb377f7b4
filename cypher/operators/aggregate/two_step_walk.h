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
  const bool both = direction == core::kBoth;
  std::vector<std::uint32_t> loops;  // both ways: the self-loops of the node being walked
  const auto list = [&](std::size_t at, core::AdjList entries,
                        const std::optional<std::uint32_t>& type, bool outgoing) {
    for (const core::AdjEntry& e : entries) {
      if (type && e.type_id != *type) continue;
      if (both && e.neighbor_id == nodes[at]) {
        // Listed on both sides; the outgoing side comes first.
        if (outgoing) {
          loops.push_back(e.edge_id);
        } else if (std::find(loops.begin(), loops.end(), e.edge_id) != loops.end()) {
          continue;
        }
      }
      visit(at, std::uint64_t{e.edge_id}, std::uint64_t{e.neighbor_id});
    }
  };
  try {
    for (std::size_t from = 0; from < nodes.size(); from += kWalkBatch) {
      const std::size_t n = std::min(kWalkBatch, nodes.size() - from);
      graph.visit_adjacent(nodes.subspan(from, n), direction,
                           [&](std::size_t i, core::AdjList out,
                               core::AdjList in) {
                             loops.clear();
                             for (const auto& type : types) {
                               list(from + i, out, type, true);
                               list(from + i, in, type, false);
                             }
                           });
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
  // Whether every value sits in the table, so the ids holding one can be listed in order.
  bool dense() const { return map_.empty(); }
  // With dense(): the ids whose value differs from T{}, ascending.
  std::vector<std::uint64_t> ids_set() const {
    std::vector<std::uint64_t> out;
    for (std::uint64_t id = 0; id < table_.size(); ++id) {
      if (table_[id] != T{}) out.push_back(id);
    }
    return out;
  }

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
