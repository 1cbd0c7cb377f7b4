// Whether an OPTIONAL part that is a chain of single steps has a path from a start, walked depth
// first and stopped at the first path found; the walks of several pool workers share what they
// learn of the graph. Private to optional_starts.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {

// Whether a chain has a path from a node at one of its ends, walked depth first and stopped at
// the first path found. Each node's labels and Filters and each relationship's are asked once and
// kept; a node from which no path goes on, whatever relationships the path took before it, is
// kept as such, so that a start meeting it again does not walk past it. What is kept are facts
// of the graph, the same whichever walk finds them: walks on several threads share them, each
// with a Walker of its own.
class StartWalk {
 public:
  // One walk's own state: the path's relationships and the lists it looks at.
  struct Walker {
    explicit Walker(const core::GraphAccess* via = nullptr) : via(via) {}
    const core::GraphAccess* via;  // the view a pool worker reads through (none: the statement's)
    std::vector<std::vector<folded::Transition>> lists;  // per depth: the node's transitions
    std::vector<std::uint64_t> taken;                    // the path's relationships
    std::vector<std::uint64_t> rels;
    std::uint32_t visited = 0;
  };

  // `from_top`: the starts stand at the chain's last position, and the walk goes down.
  StartWalk(const FoldedChain& chain, bool from_top, const core::GraphAccess& graph,
            const frame::FrameLayout& layout)
      : k_(chain.steps.size()), apart_(chain.apart), node_limit_(graph.next_node_id()) {
    const std::uint64_t rel_limit = graph.next_edge_id();
    for (std::size_t d = 0; d <= k_; ++d) {
      const std::size_t p = from_top ? k_ - d : d;
      positions_.push_back(std::make_unique<folded::PositionTest>(graph, layout, chain.nodes[p],
                                                                  node_limit_, nullptr, deciding_));
      // A position testing labels alone is answered by the pool's view itself: asking it there
      // costs less than waiting for the one thread that may decide at a time.
      std::optional<Labels>& plain = plain_.emplace_back();
      if (chain.nodes[p].filters.empty() && chain.nodes[p].checked.empty()) {
        plain.emplace();
        for (const std::string& name : chain.nodes[p].labels) {
          const auto id = graph.interner().lookup(name);
          if (!id) plain->none = true;
          if (id && !folded::every_node_carries(graph, name)) {
            plain->ids.push_back(*id);
          }
        }
      }
    }
    for (std::size_t d = 0; d < k_; ++d) {
      const FoldedChain::Step& step = chain.steps[from_top ? k_ - 1 - d : d];
      steps_.push_back(
          std::make_unique<folded::StepTest>(graph, layout, step, rel_limit, deciding_));
      directions_.push_back(from_top ? core::reversed(step.direction) : step.direction);
    }
    // Each position's and filtered step's answers per id, the dead nodes per depth and the last
    // step's counts per node.
    dead_.assign(k_, std::vector<std::uint8_t>(node_limit_, 0));
    last_.assign(node_limit_, 0);
    std::uint64_t answers =
        (k_ + 1) * node_limit_ + k_ * node_limit_ + node_limit_ * sizeof(std::uint8_t);
    for (const auto& step : steps_) answers += step->bytes();
    held_.add(answers);
  }
  StartWalk(const StartWalk&) = delete;
  StartWalk& operator=(const StartWalk&) = delete;

  // Two steps, neither with Filters, and the nodes past the start asked for labels at most:
  // starts are then answered a batch at a time (unmatched()), from the last step's counts taken
  // ahead for every node (count_last_steps()).
  bool answers_in_batches() const {
    return k_ == 2 && !steps_[0]->filtered() && !steps_[1]->filtered() && plain_[1] && plain_[2];
  }

  // Whether the start's position asks nothing of the nodes a scan of `label` gives (none: every
  // node) but that they are the scan's.
  bool start_admits_scan(const std::optional<std::string>& label,
                         const core::GraphAccess& graph) const {
    const std::optional<Labels>& plain = plain_.front();
    if (!plain || plain->none) return false;
    if (plain->ids.empty()) return true;
    if (!label || plain->ids.size() != 1) return false;
    return graph.interner().lookup(*label) == plain->ids.front();
  }

  // A node's last-step count as another count over the same steps found it (the relationships
  // the last step takes from it, every end admitted), kept for every walk.
  void keep_last_steps(std::uint64_t node, std::uint64_t count) {
    if (node < last_.size()) {
      std::atomic_ref(last_[node])
          .store(
              kept_count(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMostCounted))),
              std::memory_order_relaxed);
    }
  }

  // The last step's counts of `nodes` (nodes of the graph), kept for every walk.
  void count_last_steps(std::span<const std::uint64_t> nodes, Walker& w) {
    std::uint32_t counts[folded::kBatch];
    const bool every_end = admits_every(2);
    for (std::size_t from = 0; from < nodes.size(); from += folded::kBatch) {
      const auto batch = nodes.subspan(from, std::min(folded::kBatch, nodes.size() - from));
      std::fill_n(counts, batch.size(), 0);
      if (every_end) {
        steps_[1]->count_each(batch, directions_[1], w.via, counts);
      } else {
        (void)steps_[1]->visit_each(batch, directions_[1], w.via, [&](const folded::Transition& t) {
          if (admits(2, t.neighbour, w)) ++counts[t.at];
          return false;
        });
      }
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i] < last_.size()) {
          std::atomic_ref(last_[batch[i]]).store(kept_count(counts[i]), std::memory_order_relaxed);
        }
      }
      eval::check_query_limits();
    }
  }

  // How many of `starts` the chain has no path from, answered a batch at a time: a start with a
  // neighbour whose last step has more than one relationship has a path (one of them is not the
  // relationship the first step took); one whose neighbours have none has none; the others are
  // walked one by one. `admitted`: the starts are known to be admitted by the first position
  // (they are the nodes of the label it asks for). `each` (per node id, where given): 1 for the
  // starts the chain has a path from.
  std::uint64_t unmatched(std::span<const std::uint64_t> starts, bool admitted, Walker& w,
                          std::uint8_t* each = nullptr) {
    enum : std::uint8_t { kOpen, kFound, kWalk };
    std::uint64_t alone = 0;
    std::vector<std::uint64_t> batch;
    std::uint8_t state[folded::kBatch];
    if (w.lists.size() < k_) w.lists.resize(k_);
    const bool every_middle = admits_every(1);
    for (std::size_t from = 0; from < starts.size(); from += folded::kBatch) {
      batch.clear();
      for (std::size_t i = from; i < std::min(starts.size(), from + folded::kBatch); ++i) {
        if (admitted || admits(0, starts[i], w)) {
          batch.push_back(starts[i]);
        } else {
          ++alone;
        }
      }
      std::fill_n(state, batch.size(), kOpen);
      // A start's visit ends at its first neighbour showing a path.
      steps_[0]->visit_each_until(batch, directions_[0], w.via, [&](const folded::Transition& t) {
        if (!every_middle && !admits(1, t.neighbour, w)) return false;
        const std::uint32_t known =
            t.neighbour < last_.size()
                ? std::atomic_ref(last_[t.neighbour]).load(std::memory_order_relaxed)
                : 1;
        if (known == 1) return false;  // no last step from there
        const bool found = known != 0 && (!apart_ || known > 2);
        state[t.at] = found ? kFound : kWalk;
        return found;
      });
      for (std::size_t i = 0; i < batch.size(); ++i) {
        bool found = state[i] == kFound;
        if (state[i] == kWalk) {
          w.taken.clear();
          found = reach(0, batch[i], w) == Reach::Found;
        }
        if (!found) {
          ++alone;
        } else if (each != nullptr) {
          each[batch[i]] = 1;
        }
      }
      eval::check_query_limits();
    }
    return alone;
  }

  bool matches(std::uint64_t start, Walker& w) {
    if (!admits(0, start, w)) return false;
    w.taken.clear();
    if (w.lists.size() < k_) w.lists.resize(k_);
    return reach(0, start, w) == Reach::Found;
  }

 private:
  // Found: a path; Dead: none from the node whatever came before; Blocked: none but for one
  // taking a relationship the path took already.
  enum class Reach : std::uint8_t { Found, Dead, Blocked };

  // The labels a position asks for, when that is all it asks.
  struct Labels {
    bool none = false;  // a label the graph does not know: no node has it
    std::vector<std::uint32_t> ids;
  };

  // Whether the position asks nothing of its nodes.
  bool admits_every(std::size_t d) const {
    return plain_[d] && !plain_[d]->none && plain_[d]->ids.empty();
  }

  bool admits(std::size_t d, std::uint64_t node, const Walker& w) {
    const std::optional<Labels>& plain = plain_[d];
    if (w.via == nullptr || !plain) return positions_[d]->admits(node);
    if (plain->none || node >= node_limit_) return false;
    for (const std::uint32_t label : plain->ids) {
      if (!w.via->has_label(node, label)) return false;
    }
    return true;
  }

  Reach reach(std::size_t d, std::uint64_t node, Walker& w) {
    if (d == k_) return Reach::Found;
    // The last step: more relationships to admitted ends than the path took leave one free.
    if (d + 1 == k_) {
      const std::uint32_t free = last_steps(node, w);
      if (free == 0) return Reach::Dead;
      if (!apart_ || free > w.taken.size()) return Reach::Found;
    }
    std::vector<std::uint8_t>& dead = dead_[d];
    if (node < dead.size() && std::atomic_ref(dead[node]).load(std::memory_order_relaxed) != 0) {
      return Reach::Dead;
    }
    if ((++w.visited & 4095) == 0) eval::check_query_limits();
    if (w.via != nullptr && d + 2 == k_ && !steps_[d]->filtered())
      return reach_last_two(d, node, w);
    std::vector<folded::Transition>& list = w.lists[d];
    const std::uint64_t one[1] = {node};
    steps_[d]->list(std::span<const std::uint64_t>(one, 1), directions_[d], list, w.via);
    bool blocked = false;
    // The list is the walker's own until the next call at this depth: the deeper calls use
    // their own depths' lists.
    for (std::size_t i = 0; i < list.size(); ++i) {
      const folded::Transition t = list[i];
      if (!admits(d + 1, t.neighbour, w)) continue;
      if (apart_ && std::find(w.taken.begin(), w.taken.end(), t.rel) != w.taken.end()) {
        blocked = true;
        continue;
      }
      w.taken.push_back(t.rel);
      const Reach r = reach(d + 1, t.neighbour, w);
      w.taken.pop_back();
      if (r == Reach::Found) return r;
      if (r == Reach::Blocked) blocked = true;
    }
    if (blocked) return Reach::Blocked;
    if (node < dead.size()) std::atomic_ref(dead[node]).store(1, std::memory_order_relaxed);
    return Reach::Dead;
  }

  // reach() two steps from the end, over a step without Filters, on a pool worker (whose view
  // may be asked inside its own visit): the node's relationships are visited until one leads to a
  // neighbour with a free last step, so that a node with a path usually stops at its first.
  Reach reach_last_two(std::size_t d, std::uint64_t node, Walker& w) {
    bool blocked = false;
    // A neighbour not known yet ends the visit: it is walked, and the visit goes on after it.
    std::size_t resume = 0;
    for (;;) {
      std::size_t offered = 0;
      std::optional<folded::Transition> unknown;
      const bool stopped =
          steps_[d]->any_transition(node, directions_[d], w.via, [&](const folded::Transition& t) {
            if (offered++ < resume) return false;
            if (!admits(d + 1, t.neighbour, w)) return false;
            if (apart_ && std::find(w.taken.begin(), w.taken.end(), t.rel) != w.taken.end()) {
              blocked = true;
              return false;
            }
            const std::uint32_t known =
                t.neighbour < last_.size()
                    ? std::atomic_ref(last_[t.neighbour]).load(std::memory_order_relaxed)
                    : 1;
            if (known == 1) return false;  // no last step from there
            // Free when more relationships than the path would have taken with this one.
            if (known != 0 && (!apart_ || known - 1 > w.taken.size() + 1)) return true;
            unknown = t;
            return true;
          });
      if (!stopped) break;
      if (!unknown) return Reach::Found;
      resume = offered;
      w.taken.push_back(unknown->rel);
      const Reach r = reach(d + 1, unknown->neighbour, w);
      w.taken.pop_back();
      if (r == Reach::Found) return r;
      if (r == Reach::Blocked) blocked = true;
    }
    if (blocked) return Reach::Blocked;
    if (node < dead_[d].size()) std::atomic_ref(dead_[d][node]).store(1, std::memory_order_relaxed);
    return Reach::Dead;
  }

  // The distinct relationships the last step takes from `node` to an end it admits (asked once
  // per node; walks racing on one node both find the same number).
  std::uint32_t last_steps(std::uint64_t node, Walker& w) {
    if (node >= last_.size()) return 0;
    if (const std::uint32_t known = std::atomic_ref(last_[node]).load(std::memory_order_relaxed);
        known != 0) {
      return known - 1;
    }
    // A step's transitions take each relationship once (its types are distinct, and a
    // self-loop walked both ways is offered once): counted as they are visited where neither
    // the step nor the end asks a Filter (which could visit adjacency itself).
    std::uint32_t distinct = 0;
    if (!steps_[k_ - 1]->filtered() && plain_[k_]) {
      (void)steps_[k_ - 1]->any_transition(node, directions_[k_ - 1], w.via,
                                           [&](const folded::Transition& t) {
                                             if (admits(k_, t.neighbour, w)) ++distinct;
                                             return false;
                                           });
    } else {
      std::vector<folded::Transition>& list = w.lists[k_ - 1];
      const std::uint64_t one[1] = {node};
      steps_[k_ - 1]->list(std::span<const std::uint64_t>(one, 1), directions_[k_ - 1], list,
                           w.via);
      for (const folded::Transition& t : list) {
        if (admits(k_, t.neighbour, w)) ++distinct;
      }
    }
    std::atomic_ref(last_[node]).store(kept_count(distinct), std::memory_order_relaxed);
    return std::min(distinct, kMostCounted);
  }

  // A count kept as at most this many (over the steps a chain can have).
  static constexpr std::uint32_t kMostCounted = 254;
  static std::uint8_t kept_count(std::uint32_t distinct) {
    return static_cast<std::uint8_t>(std::min(distinct, kMostCounted) + 1);
  }

  const std::size_t k_;
  const bool apart_;
  const std::uint64_t node_limit_;
  std::mutex deciding_;
  eval::MemoryCharge held_;                                       // the tables per node id
  std::vector<std::unique_ptr<folded::PositionTest>> positions_;  // in the walk's order
  std::vector<std::optional<Labels>> plain_;                      // the same order
  std::vector<std::unique_ptr<folded::StepTest>> steps_;
  std::vector<core::Direction> directions_;
  std::vector<std::vector<std::uint8_t>> dead_;  // per depth and node id
  // Per node id: last_steps + 1 once asked, else 0. A byte each, so that the table stays in every
  // worker's cache: the counts matter only up to the relationships a path can take.
  std::vector<std::uint8_t> last_;
};

}  // namespace lumivale::cypher::operators
