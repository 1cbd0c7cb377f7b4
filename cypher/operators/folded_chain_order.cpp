// The order the plain steps first meet the groups of one position's nodes, found level by level
// where the plan walks the chain from a scan at one end to the other, however many the groups.
//
// The plain rows come in the order of their paths' steps: by the scan's order of the first node,
// then by the order each node's relationships are listed in, step after step. So the first path
// reaching a node at a level is the first path reaching any node of the level below that has a
// step to it, taken on by its first such step: taking the nodes of each level in the order their
// first paths come and listing their steps in turn reaches each node of the next level first by
// its first path. Paths taking no relationship twice are looked for: a path may not take back
// the relationship it just arrived over, so each node keeps its first path and its first one
// arriving over another relationship (taken on only over the relationship the first arrived
// over). At the grouped position each group comes with its first node reached by a path that
// goes on to the far end. A relationship met again two or three steps on (parallel
// relationships, self-loops) can leave the first path so found not a path of the plain rows:
// each group's path is checked, and where one does not hold the order is left to the caller.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators::folded {
namespace {

constexpr std::uint32_t kNone = ~std::uint32_t{0};
constexpr std::uint64_t kNoRel = ~std::uint64_t{0};

// The first steps of a path, as far as one level: its node there, the relationship it arrived
// over and the place of that step among those listed from the node below, the path one level
// down it goes on from, and for a node's second path the node's first.
struct Reached {
  std::uint64_t node;
  std::uint64_t rel;
  std::uint32_t index;
  std::uint32_t from;
  std::uint32_t first;  // kNone: the node's first path
};

// Where a group's first path comes among the paths of the grouped level: `place` 2 (i + 1) for
// the level's i-th path itself, 2 (i + 1) + 1 for a path coming after it and before the next
// (`steps` then tells such paths apart: the start's place in the scan and each step's place
// among its node's, compared in turn).
struct Place {
  std::uint64_t place = ~std::uint64_t{0};
  std::vector<std::uint32_t> steps;
  bool operator<(const Place& o) const {
    return place != o.place ? place < o.place : steps < o.steps;
  }
};

// A step offered to a level: the node reached, over which relationship, the step's place among
// those listed from its node, and the path it goes on from.
struct Offered {
  std::uint64_t node;
  std::uint64_t rel;
  std::uint32_t index;
  std::uint32_t at;
};

// Per node of a level found on the pool: the least key (path << 32 | place of the step among
// its node's) of the steps offered to it, the relationship of that step, and the least key of
// those arriving over another (keys ~0: none). Reset for the nodes reached after each level.
struct OfferKeys {
  std::vector<std::uint64_t> first, second, rel;
};

inline std::uint64_t offer_key(const Offered& o) { return std::uint64_t{o.at} << 32 | o.index; }

inline void lower_to(std::uint64_t& slot, std::uint64_t key) {
  std::atomic_ref<std::uint64_t> at(slot);
  std::uint64_t seen = at.load(std::memory_order_relaxed);
  while (key < seen && !at.compare_exchange_weak(seen, key, std::memory_order_relaxed)) {
  }
}

// One level's steps from the paths `here` (to position q over `step` going `dir`), found on the
// pool's workers as the level on one thread offers them (see first_met_by_levels): each range of
// paths has its first paths' steps listed on a worker through `pool`, those back over the
// relationship a path arrived over kept apart (per path `from` and `count` of them in its
// range's); then each range's steps in the paths' order, a second path's from its node's first
// path's kept apart, lower each node's least keys; then the steps holding them make each range's
// part of the next level, in order. A worker tells the nodes position q admits by the tables
// given (`reach`, per position and node id below `limit`), else by `position` with its own
// Filters; a step with Filters has them asked of the first paths' steps on the pool first.
// `first` and `second` (per node id, its first and second path in `next`) and `touched` are kept
// as the level on one thread keeps them.
void offer_level_on_pool(const core::GraphAccess* pool, const std::vector<Reached>& here,
                         std::size_t q, StepTest& step, core::Direction dir, bool apart,
                         PositionTest& position, const std::vector<std::uint8_t>* reach,
                         std::uint64_t limit, std::vector<std::uint32_t>& from,
                         std::vector<std::uint32_t>& count, OfferKeys& keys,
                         eval::MemoryCharge& held, std::vector<Reached>& next,
                         std::vector<std::uint32_t>& first, std::vector<std::uint32_t>& second,
                         std::vector<std::uint64_t>& touched) {
  const std::size_t chunks = walk_chunk_count(here.size());
  std::vector<std::size_t> cuts(chunks + 1);
  for (std::size_t c = 0; c <= chunks; ++c) cuts[c] = here.size() * c / chunks;
  if (step.filtered()) {
    std::vector<std::uint64_t> firsts;
    for (const Reached& r : here) {
      if (r.first == kNone) firsts.push_back(r.node);
    }
    step.decide_on_pool(firsts, dir, *pool);
  }
  struct Admits {
    const std::vector<std::uint8_t>* reach;
    std::size_t q;
    std::uint64_t limit;
    PositionTest& position;
    const core::GraphAccess& via;
    std::unique_ptr<NamePredicates> own;
    bool operator()(std::uint64_t y) {
      if (y >= limit) return false;
      if (reach != nullptr) return (*reach)[q * limit + y] != 0;
      return position.admits_via(y, via, own.get());
    }
  };
  const auto admits = [&] {
    return Admits{reach,    q,     limit,
                  position, *pool, reach == nullptr ? position.own_filters() : nullptr};
  };
  std::vector<std::vector<Offered>> offered(chunks), back(chunks);
  run_walk_ranges(pool, cuts, [&](std::size_t c, std::size_t begin, std::size_t end) {
    Admits admitted = admits();
    std::vector<std::uint64_t> nodes;
    std::vector<std::uint32_t> paths;
    for (std::size_t at = begin; at < end; ++at) {
      if (here[at].first != kNone) continue;
      nodes.push_back(here[at].node);
      paths.push_back(static_cast<std::uint32_t>(at));
    }
    std::vector<Offered>& out = offered[c];
    std::vector<Offered>& kept = back[c];
    std::vector<Transition> buffer;
    std::size_t node = ~std::size_t{0};
    std::uint32_t index = 0;
    each_transition_direct(
        step, std::span<const std::uint64_t>(nodes), dir, buffer,
        [&](std::size_t i, const Transition& t) {
          index = i == node ? index + 1 : 0;
          node = i;
          const std::uint32_t at = paths[i];
          if (apart && t.rel == here[at].rel) {
            if (count[at]++ == 0) from[at] = static_cast<std::uint32_t>(kept.size());
            kept.push_back({t.neighbour, t.rel, index, at});
            return;
          }
          if (admitted(t.neighbour)) out.push_back({t.neighbour, t.rel, index, at});
        },
        pool);
  });
  std::uint64_t bytes = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    bytes += (offered[c].size() + back[c].size()) * sizeof(Offered);
  }
  held.add(bytes);
  // Each range's steps in order, the second paths' among them; the least keys lowered.
  run_walk_ranges(pool, cuts, [&](std::size_t c, std::size_t begin, std::size_t end) {
    Admits admitted = admits();
    std::vector<Offered> all;
    all.reserve(offered[c].size());
    const std::vector<Offered>& out = offered[c];
    std::size_t k = 0;
    for (std::size_t at = begin; at < end; ++at) {
      const Reached& r = here[at];
      const auto path = static_cast<std::uint32_t>(at);
      if (r.first == kNone) {
        for (; k < out.size() && out[k].at == path; ++k) all.push_back(out[k]);
        continue;
      }
      // A second path goes on only over the relationship the node's first arrived over.
      const std::uint32_t n = count[r.first];
      if (n == 0) continue;
      const std::size_t owner = static_cast<std::size_t>(
          std::upper_bound(cuts.begin(), cuts.end(), std::size_t{r.first}) - cuts.begin() - 1);
      for (std::uint32_t i = 0; i < n; ++i) {
        const Offered& b = back[owner][from[r.first] + i];
        if (admitted(b.node)) all.push_back({b.node, b.rel, b.index, path});
      }
    }
    for (const Offered& o : all) lower_to(keys.first[o.node], offer_key(o));
    offered[c] = std::move(all);
  });
  if (apart) {
    run_walk_ranges(pool, cuts, [&](std::size_t c, std::size_t, std::size_t) {
      for (const Offered& o : offered[c]) {
        if (keys.first[o.node] == offer_key(o)) keys.rel[o.node] = o.rel;
      }
    });
    run_walk_ranges(pool, cuts, [&](std::size_t c, std::size_t, std::size_t) {
      for (const Offered& o : offered[c]) {
        if (keys.rel[o.node] != o.rel) lower_to(keys.second[o.node], offer_key(o));
      }
    });
  }
  // Each range's part of the next level, `first` marking a node's second path until placed.
  std::vector<std::vector<Reached>> parts(chunks);
  run_walk_ranges(pool, cuts, [&](std::size_t c, std::size_t, std::size_t) {
    for (const Offered& o : offered[c]) {
      const std::uint64_t key = offer_key(o);
      if (keys.first[o.node] == key) {
        parts[c].push_back({o.node, o.rel, o.index, o.at, kNone});
      } else if (keys.second[o.node] == key) {
        parts[c].push_back({o.node, o.rel, o.index, o.at, 0});
      }
    }
  });
  for (const std::vector<Reached>& part : parts) {
    for (const Reached& r : part) {
      const auto at = static_cast<std::uint32_t>(next.size());
      next.push_back(r);
      if (r.first == kNone) {
        first[r.node] = at;
        touched.push_back(r.node);
      } else {
        second[r.node] = at;
        next.back().first = first[r.node];
      }
    }
  }
  for (const std::uint64_t y : touched) keys.first[y] = keys.second[y] = ~std::uint64_t{0};
  held.sub(bytes);
}

}  // namespace

std::optional<std::vector<std::uint32_t>> ChainCounts::first_met_by_levels(
    std::size_t g, const std::vector<std::uint32_t>& group_of, std::size_t groups,
    const std::vector<std::uint8_t>* reach) {
  const std::size_t s = chain_.scanned;
  if ((s != 0 && s != k_) || chain_.walk.size() != k_ || group_of.size() < node_limit_) {
    return std::nullopt;
  }
  const bool up = s == 0;
  for (std::size_t d = 0; d < k_; ++d) {
    const FoldedChain::Walked& w = chain_.walk[d];
    if (w.step != (up ? d : k_ - 1 - d) || w.upwards != up) return std::nullopt;
  }
  if (reach != nullptr && reach->size() < (k_ + 1) * node_limit_) return std::nullopt;
  // The position bound at each depth of the walk, and the step taken from it.
  const auto position = [&](std::size_t d) { return up ? d : k_ - d; };
  const auto step_of = [&](std::size_t d) { return up ? d : k_ - 1 - d; };
  const auto direction = [&](std::size_t d) {
    return up ? steps_[step_of(d)]->up() : steps_[step_of(d)]->down();
  };
  // Whether a node may lie on a path at a position: the level tables given reach it there, or
  // without them the position admits it (the paths are walked whatever the tables tell).
  const auto live = [&](std::size_t q, std::uint64_t y) {
    if (y >= node_limit_) return false;
    if (reach != nullptr) return (*reach)[q * node_limit_ + y] != 0;
    return positions_[q]->admits(y);
  };
  const std::size_t depth = up ? g : k_ - g;

  // Level 0 in the scan's order.
  std::vector<std::uint64_t> starts;
  if (chunk_ids_ != nullptr) {
    starts = *chunk_ids_;
  } else if (!positions_[s]->none()) {
    starts = chain_.nodes[s].labels.empty()
                 ? graph_.all_node_ids()
                 : graph_.nodes_with_label(chain_.nodes[s].labels.front());
  }
  // Where the plain rows meet every group early, walking them in their order costs less than the
  // levels: walked first, for a few steps (a small part of the levels' on a large graph).
  if (std::uint64_t left = folded_groups_walked_steps(); left != 0) {
    std::vector<std::uint8_t> met(groups, 0);
    std::vector<std::uint32_t> order;
    std::vector<std::uint64_t> nodes(k_ + 1), rels;
    std::vector<std::vector<Transition>> lists(k_);
    bool over = false;
    std::uint32_t pulled = 0;
    const auto fresh = [&](std::uint64_t z) {
      const std::uint32_t group = group_of[z];
      return group != kNoGroup && group < groups && met[group] == 0;
    };
    const auto walk = [&](auto&& self, std::size_t d) -> void {
      if (d >= depth && !fresh(nodes[g])) return;  // nothing new on from here
      if (d == k_) {
        met[group_of[nodes[g]]] = 1;
        order.push_back(group_of[nodes[g]]);
        return;
      }
      if ((++pulled & 1023) == 0) eval::check_query_limits();
      const std::uint64_t one[1] = {nodes[position(d)]};
      std::vector<Transition>& list = lists[d];
      steps_[step_of(d)]->list(std::span<const std::uint64_t>(one, 1), direction(d), list);
      if (list.size() + 1 > left) {
        over = true;
        return;
      }
      left -= list.size() + 1;
      const std::size_t q = position(d + 1);
      for (std::size_t i = 0; i < list.size(); ++i) {
        const Transition& t = list[i];
        if (!live(q, t.neighbour) ||
            (chain_.apart && std::find(rels.begin(), rels.end(), t.rel) != rels.end())) {
          continue;
        }
        nodes[q] = t.neighbour;
        rels.push_back(t.rel);
        self(self, d + 1);
        rels.pop_back();
        if (over || order.size() == groups || (d >= depth && !fresh(nodes[g]))) return;
      }
    };
    for (const std::uint64_t x : starts) {
      if (!live(s, x)) continue;
      nodes[s] = x;
      walk(walk, 0);
      if (over || order.size() == groups) break;
    }
    if (!over) {
      if (order.size() != groups) return std::nullopt;
      return order;
    }
  }

  eval::MemoryCharge held;
  std::vector<std::vector<Reached>> levels(depth + 1);
  std::vector<std::uint32_t> first(node_limit_, kNone), second(node_limit_, kNone);
  std::vector<std::uint32_t> start_place(node_limit_, kNone);
  held.add(node_limit_ * 3 * sizeof(std::uint32_t));
  for (const std::uint64_t x : starts) {
    if (!live(s, x) || start_place[x] != kNone) continue;
    start_place[x] = static_cast<std::uint32_t>(levels[0].size());
    levels[0].push_back({x, kNoRel, 0, kNone, kNone});
  }

  // Each level from the one below, its paths in the order they come.
  std::vector<std::pair<Transition, std::uint32_t>> skipped;  // steps back over the arrival
  std::vector<std::uint32_t> skipped_from, skipped_count;
  std::vector<std::uint64_t> batch, touched;
  std::vector<std::uint32_t> batch_paths;
  OfferKeys keys;
  for (std::size_t d = 0; d < depth; ++d) {
    for (const std::uint64_t v : touched) first[v] = second[v] = kNone;
    touched.clear();
    const std::vector<Reached>& here = levels[d];
    std::vector<Reached>& next = levels[d + 1];
    const std::size_t q = position(d + 1);
    StepTest& step = *steps_[step_of(d)];
    const core::Direction dir = direction(d);
    const auto offer_to = [&](std::uint64_t y, std::uint64_t rel, std::uint32_t index,
                              std::uint32_t from) {
      std::uint32_t& a = first[y];
      if (a == kNone) {
        a = static_cast<std::uint32_t>(next.size());
        next.push_back({y, rel, index, from, kNone});
        touched.push_back(y);
        return;
      }
      std::uint32_t& b = second[y];
      if (chain_.apart && b == kNone && next[a].rel != rel) {
        b = static_cast<std::uint32_t>(next.size());
        next.push_back({y, rel, index, from, a});
      }
    };
    const auto offer = [&](const Transition& t, std::uint32_t index, std::uint32_t from) {
      offer_to(t.neighbour, t.rel, index, from);
    };
    skipped.clear();
    skipped_from.assign(here.size(), 0);
    skipped_count.assign(here.size(), 0);
    // A large level: its first paths' steps listed on the pool's workers, a range of paths each,
    // and offered here in the paths' order.
    const core::GraphAccess* pool =
        here.size() >= std::min<std::uint64_t>(kParallelWalkNodes, folded_chain_parallel_work())
            ? parallel_walk_view(graph_, kParallelWalkNodes)
            : nullptr;
    if (pool != nullptr) {
      if (keys.first.empty()) {
        keys.first.assign(node_limit_, ~std::uint64_t{0});
        keys.second.assign(node_limit_, ~std::uint64_t{0});
        keys.rel.assign(node_limit_, 0);
        held.add(node_limit_ * 3 * sizeof(std::uint64_t));
      }
      offer_level_on_pool(pool, here, q, step, dir, chain_.apart, *positions_[q], reach,
                          node_limit_, skipped_from, skipped_count, keys, held, next, first, second,
                          touched);
      held.add(next.size() * sizeof(Reached));
      eval::check_query_limits();
      continue;
    }
    // The first paths of a run of nodes, their steps listed together.
    const auto flush = [&] {
      if (batch.empty()) return;
      std::size_t node = ~std::size_t{0};
      std::uint32_t index = 0;
      const auto visit = [&](std::size_t i, const Transition& t) {
        index = i == node ? index + 1 : 0;
        node = i;
        const std::uint32_t at = batch_paths[i];
        if (chain_.apart && t.rel == here[at].rel) {
          if (skipped_count[at]++ == 0) {
            skipped_from[at] = static_cast<std::uint32_t>(skipped.size());
          }
          skipped.emplace_back(t, index);
          return;
        }
        if (live(q, t.neighbour)) offer(t, index, at);
      };
      // With the tables given, the visit reads no graph: the steps visited as they are read.
      const std::span<const std::uint64_t> nodes(batch);
      if (reach != nullptr) {
        each_transition_direct(step, nodes, dir, buffer_, visit);
      } else {
        each_transition(step, nodes, dir, buffer_, visit);
      }
      batch.clear();
      batch_paths.clear();
    };
    for (std::uint32_t at = 0; at < here.size(); ++at) {
      const Reached& r = here[at];
      if (r.first == kNone) {
        batch.push_back(r.node);
        batch_paths.push_back(at);
        if (batch.size() == kBatch) flush();
        continue;
      }
      // A second path goes on only over the relationship the node's first arrived over.
      flush();
      const std::uint32_t n = skipped_count[r.first];
      for (std::uint32_t i = 0; i < n; ++i) {
        const auto& [t, index] = skipped[skipped_from[r.first] + i];
        if (live(q, t.neighbour)) offer(t, index, at);
      }
    }
    flush();
    held.add((next.size() + skipped.size()) * sizeof(Reached));
    eval::check_query_limits();
  }
  // Per path of a level below the grouped one: how many paths of the level above come from it
  // or from paths before it.
  std::vector<std::vector<std::uint32_t>> upto(depth);
  for (std::size_t d = 0; d < depth; ++d) {
    std::vector<std::uint32_t>& u = upto[d];
    u.assign(levels[d].size(), 0);
    for (std::uint32_t c = 0; c < levels[d + 1].size(); ++c) u[levels[d + 1][c].from] = c + 1;
    for (std::size_t i = 1; i < u.size(); ++i) u[i] = std::max(u[i], u[i - 1]);
  }

  // Whether a path on from `x` (bound at depth `d`) reaches the far end taking none of the
  // relationships of the path so far (kept apart only where the plan keeps them apart), listed
  // in `w.taken`; read through `w.via` on a pool worker. A step without Filters offers its first
  // few transitions leading on, the node's others listed only where those go nowhere.
  struct Onward {
    std::vector<std::uint64_t> taken;
    std::vector<std::vector<Transition>> buffers;
    const core::GraphAccess* via = nullptr;
    std::uint32_t asked = 0;
  };
  const auto taken_in = [&](const std::vector<std::uint64_t>& taken, std::uint64_t rel) {
    return chain_.apart && std::find(taken.begin(), taken.end(), rel) != taken.end();
  };
  const auto goes_on_in = [&](auto&& self, Onward& w, std::size_t d, std::uint64_t x) -> bool {
    if (d == k_) return true;
    if ((++w.asked & 1023) == 0) eval::check_query_limits();
    StepTest& step = *steps_[step_of(d)];
    const std::size_t q = position(d + 1);
    if (w.buffers.size() < k_) w.buffers.resize(k_);
    std::vector<Transition>& buffer = w.buffers[d];
    const auto leads = [&](const Transition& t) {
      return live(q, t.neighbour) && !taken_in(w.taken, t.rel);
    };
    const auto on_over = [&](const Transition& t) {
      w.taken.push_back(t.rel);
      const bool on = self(self, w, d + 1, t.neighbour);
      w.taken.pop_back();
      return on;
    };
    if (!step.filtered()) {
      constexpr std::size_t kFew = 4;
      buffer.clear();
      const bool more = step.any_transition(x, direction(d), w.via, [&](const Transition& t) {
        if (leads(t)) buffer.push_back(t);
        return buffer.size() == kFew;
      });
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (on_over(buffer[i])) return true;
      }
      if (!more) return false;
    }
    const std::uint64_t one[1] = {x};
    step.list(std::span<const std::uint64_t>(one, 1), direction(d), buffer, w.via);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      if (leads(buffer[i]) && on_over(buffer[i])) return true;
    }
    return false;
  };
  // This thread's.
  Onward here_on;
  std::vector<std::uint64_t>& taken = here_on.taken;
  const auto was_taken = [&](std::uint64_t rel) { return taken_in(taken, rel); };
  std::vector<std::vector<Transition>> buffers(k_ + 1);
  std::uint32_t asked = 0;
  const auto goes_on = [&](auto&&, std::size_t d, std::uint64_t x) -> bool {
    return goes_on_in(goes_on_in, here_on, d, x);
  };

  // The first path through `z` taking no relationship twice, walked in the plain order among the
  // nodes with steps to z, and where it comes among the grouped level's paths; none without one.
  // Only for the few nodes whose first path the levels leave unsure.
  std::vector<std::vector<std::uint32_t>> marks;
  std::vector<std::vector<std::uint64_t>> towards(depth + 1);
  std::vector<std::uint32_t> steps(depth + 1);
  std::uint32_t epoch = 0;
  std::uint64_t budget = 64 * static_cast<std::uint64_t>(node_limit_) + (1u << 20);
  bool spent = false;
  const auto first_path = [&](std::uint64_t z) -> std::optional<Place> {
    if (marks.empty()) {
      marks.assign(depth + 1, std::vector<std::uint32_t>(node_limit_, 0));
      held.add((depth + 1) * node_limit_ * sizeof(std::uint32_t));
    }
    ++epoch;
    towards[depth].assign(1, z);
    marks[depth][z] = epoch;
    for (std::size_t d = depth; d-- > 0;) {
      towards[d].clear();
      const std::size_t q = position(d);
      each_transition(*steps_[step_of(d)], std::span<const std::uint64_t>(towards[d + 1]),
                      turned(direction(d)), buffers[k_], [&](std::size_t, const Transition& t) {
                        const std::uint64_t x = t.neighbour;
                        if (!live(q, x) || marks[d][x] == epoch) return;
                        if (d == 0 && start_place[x] == kNone) return;
                        marks[d][x] = epoch;
                        towards[d].push_back(x);
                      });
      const std::uint64_t cost = towards[d + 1].size() + towards[d].size();
      if (cost > budget) {
        spent = true;
        return std::nullopt;
      }
      budget -= cost;
    }
    std::sort(towards[0].begin(), towards[0].end(),
              [&](std::uint64_t a, std::uint64_t b) { return start_place[a] < start_place[b]; });
    std::vector<std::vector<Transition>> lists(depth);
    const auto walk = [&](auto&& self, std::size_t d, std::uint64_t x) -> bool {
      if (d == depth) return depth == k_ || goes_on(goes_on, depth, x);
      if ((++asked & 1023) == 0) eval::check_query_limits();
      const std::uint64_t one[1] = {x};
      std::vector<Transition>& list = lists[d];
      steps_[step_of(d)]->list(std::span<const std::uint64_t>(one, 1), direction(d), list);
      if (list.size() + 1 > budget) {
        spent = true;
        return false;
      }
      budget -= list.size() + 1;
      for (std::uint32_t i = 0; i < list.size(); ++i) {
        const Transition t = list[i];
        if (marks[d + 1][t.neighbour] != epoch || was_taken(t.rel)) continue;
        taken.push_back(t.rel);
        steps[d + 1] = i;
        const bool found = self(self, d + 1, t.neighbour);
        taken.pop_back();
        if (found || spent) return found;
      }
      return false;
    };
    taken.clear();
    for (const std::uint64_t x : towards[0]) {
      steps[0] = start_place[x];
      if (walk(walk, 0, x)) {
        // Where it comes: level by level, among the paths of the levels.
        std::int64_t at = steps[0];
        bool same = true;
        for (std::size_t d = 1; d <= depth; ++d) {
          const std::vector<Reached>& level = levels[d];
          if (!same) {
            at = (at < 0 ? 0 : std::int64_t{upto[d - 1][static_cast<std::size_t>(at)]}) - 1;
            continue;
          }
          const auto parent = static_cast<std::size_t>(at);
          const std::uint32_t begin = parent == 0 ? 0 : upto[d - 1][parent - 1];
          const std::uint32_t end = upto[d - 1][parent];
          std::int64_t found = static_cast<std::int64_t>(begin) - 1;
          for (std::uint32_t c = begin; c < end && level[c].index <= steps[d]; ++c) found = c;
          same = found >= static_cast<std::int64_t>(begin) &&
                 level[static_cast<std::size_t>(found)].index == steps[d];
          at = found;
        }
        Place place;
        place.place = 2 * static_cast<std::uint64_t>(at + 1) + (same ? 0 : 1);
        if (!same) place.steps.assign(steps.begin(), steps.end());
        return place;
      }
      if (spent) return std::nullopt;
    }
    return std::nullopt;
  };

  // Each group's first path: the grouped level's paths in order, each node's first holding where
  // its relationships are all apart and it goes on to the far end; the others looked for.
  std::vector<Place> places(groups);
  std::vector<std::uint8_t> settled(node_limit_, 0);
  held.add(node_limit_);
  const std::vector<Reached>& last = levels[depth];
  // Whether the first paths of the groups' nodes go on (1 yes, 2 no, 0 not asked), asked ahead
  // on the pool's workers where they are many and the tables given leave the workers reading
  // nothing but relationships.
  std::vector<std::uint8_t> onward(last.size(), 0);
  const core::GraphAccess* base = reach != nullptr && !filtered_steps_ && depth < k_ && depth > 0 &&
                                          last.size() * 16 >= folded_chain_parallel_work()
                                      ? parallel_walk_view(graph_, kParallelWalkNodes)
                                      : nullptr;
  if (base != nullptr) {
    held.add(last.size());
    run_walk_chunks(base, last.size(), walk_chunk_count(last.size()),
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                      Onward w;
                      w.via = base;
                      for (std::size_t i = begin; i < end; ++i) {
                        const Reached& r = last[i];
                        if (r.first != kNone || group_of[r.node] == kNoGroup) continue;
                        w.taken.clear();
                        bool apart = true;
                        for (std::size_t d = depth, at = i; d > 0; --d) {
                          const Reached& p = levels[d][at];
                          apart = apart && !taken_in(w.taken, p.rel);
                          w.taken.push_back(p.rel);
                          at = p.from;
                        }
                        if (apart) onward[i] = goes_on_in(goes_on_in, w, depth, r.node) ? 1 : 2;
                      }
                    });
  }
  for (std::uint32_t i = 0; i < last.size(); ++i) {
    const Reached& r = last[i];
    const std::uint64_t z = r.node;
    const std::uint32_t group = group_of[z];
    const std::uint64_t place = 2 * (std::uint64_t{i} + 1);
    if (group == kNoGroup || group >= groups || settled[z] != 0 || places[group].place <= place) {
      continue;
    }
    taken.clear();
    bool apart = true;
    for (std::size_t d = depth, at = i; d > 0; --d) {
      const Reached& p = levels[d][at];
      apart = apart && !was_taken(p.rel);
      taken.push_back(p.rel);
      at = p.from;
    }
    if (apart && (depth == k_ || (onward[i] != 0 ? onward[i] == 1 : goes_on(goes_on, depth, z)))) {
      settled[z] = 1;
      places[group] = {place, {}};
      continue;
    }
    if (apart && depth == 0) {
      settled[z] = 1;  // no path on from z
      continue;
    }
    if (apart) {
      // Where every path on takes the relationship arrived over, so does it from every path
      // arriving over it: the node's first path arriving over another comes next (none: the
      // node has no path). Where another of the path's relationships stops it, a later path
      // arriving over the same one might go on: looked for.
      taken.assign(1, r.rel);
      if (r.first == kNone && !goes_on(goes_on, depth, z)) {
        if (second[z] == kNone) settled[z] = 1;
        continue;
      }
    }
    settled[z] = 1;
    std::optional<Place> found = first_path(z);
    if (spent) return std::nullopt;
    if (found && *found < places[group]) places[group] = std::move(*found);
  }
  std::vector<std::uint32_t> order(groups);
  for (std::uint32_t i = 0; i < groups; ++i) {
    if (places[i].place == ~std::uint64_t{0}) return std::nullopt;
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return places[a] < places[b]; });
  return order;
}

}  // namespace lumivale::cypher::operators::folded
