// Fixed-length trail ends. A walk that reaches a node at the last level is almost always a path
// without a repeated relationship already (a repeat needs a cycle back to an earlier node), so the
// one way remembered per node settles nearly every end; only an end whose remembered way repeats
// one is searched for again, backwards through the levels and over every way in, which is exact.
#include "cypher/operators/trail_ends.h"

#include <algorithm>

#include "cypher/eval/query_limits.h"
#include "cypher/operators/expand_operators.h"

namespace lumivale::cypher::operators {

TrailEnds::TrailEnds(core::Direction direction, std::vector<std::string> types, std::uint32_t hops)
    : direction_(direction),
      back_(direction == core::kOutgoing   ? core::kIncoming
            : direction == core::kIncoming ? core::kOutgoing
                                           : core::kBoth),
      types_(std::move(types)),
      type_ids_(types_.size()),
      hops_(hops),
      levels_(hops + 1),
      places_(hops + 1),
      pending_(hops + 1) {}

std::uint32_t TrailEnds::place(std::size_t level, std::uint64_t node) const {
  const std::uint32_t* at = places_[level].find(node);
  return at != nullptr ? *at : 0;
}

void TrailEnds::clear() {
  for (std::size_t level = 0; level < levels_.size(); ++level) {
    if (!levels_[level].empty()) places_[level].clear();
    levels_[level].clear();
  }
}

bool TrailEnds::way_uses(std::size_t level, std::uint32_t at, std::uint64_t rel) const {
  for (; level > 0; --level) {
    const Entry& e = levels_[level][at];
    if (e.rel == rel) return true;
    at = e.parent;
  }
  return false;
}

void TrailEnds::steps(const core::GraphAccess& graph, std::uint64_t node, core::Direction dir,
                      std::vector<core::AdjacentEdge>& out) {
  out.clear();
  append_steps_by_type(graph, node, dir, types_, type_ids_, out);
  if ((++work_ & 1023) == 0) eval::check_deadline();
}

const std::vector<std::uint64_t>& TrailEnds::ends(const core::GraphAccess& graph,
                                                  std::uint64_t start) {
  clear();
  ends_.clear();
  start_ = start;
  levels_[0].push_back(Entry{start, 0, 0, true});
  places_[0].insert_or_assign(start, 1);
  std::vector<core::AdjacentEdge>& buffer = pending_[0];
  for (std::size_t level = 1; level <= hops_; ++level) {
    std::vector<Entry>& here = levels_[level];
    const std::vector<Entry>& before = levels_[level - 1];
    for (std::uint32_t at = 0; at < before.size(); ++at) {
      steps(graph, before[at].node, direction_, buffer);
      const bool parent_trail = before[at].trail;
      for (const core::AdjacentEdge& step : buffer) {
        const std::uint32_t known = place(level, step.neighbor_id);
        if (known != 0 && here[known - 1].trail) continue;
        const bool trail = parent_trail && !way_uses(level - 1, at, step.edge_id);
        if (known == 0) {
          here.push_back(Entry{step.neighbor_id, step.edge_id, at, trail});
          places_[level].insert_or_assign(step.neighbor_id,
                                          static_cast<std::uint32_t>(here.size()));
        } else if (trail) {
          here[known - 1] = Entry{step.neighbor_id, step.edge_id, at, true};
        }
      }
    }
    if (here.empty()) return ends_;
    eval::check_deadline();
  }
  for (const Entry& e : levels_[hops_]) {
    if (e.trail) {
      ends_.push_back(e.node);
      continue;
    }
    used_.clear();
    if (reaches_back(graph, hops_, e.node)) ends_.push_back(e.node);
  }
  std::sort(ends_.begin(), ends_.end());
  return ends_;
}

bool TrailEnds::reaches_back(const core::GraphAccess& graph, std::size_t level,
                             std::uint64_t node) {
  if (level == 0) return node == start_;
  std::vector<core::AdjacentEdge>& in = pending_[level];
  steps(graph, node, back_, in);
  // The buffer is this level's alone: deeper calls use the levels below.
  for (std::size_t i = 0; i < in.size(); ++i) {
    const core::AdjacentEdge step = in[i];
    if (place(level - 1, step.neighbor_id) == 0) continue;
    if (std::find(used_.begin(), used_.end(), step.edge_id) != used_.end()) continue;
    used_.push_back(step.edge_id);
    if (reaches_back(graph, level - 1, step.neighbor_id)) return true;
    used_.pop_back();
  }
  return false;
}

}  // namespace lumivale::cypher::operators
