// The level tables of a folded chain's counts: the paths to each node forwards from the first
// position and on from it back from the far end, the weights of one position's nodes from them,
// and the order the plain steps first meet a position's groups in.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators::folded {
namespace {

// A set of node ids as bits: a level's nodes, asked about at every step a walk takes, in a table
// small enough to stay in cache where the level's counts would not.
class IdBits {
 public:
  IdBits(std::span<const std::uint64_t> ids, std::uint64_t limit)
      : limit_(limit), words_((limit + 63) / 64, 0) {
    for (const std::uint64_t v : ids) {
      if (v < limit) words_[v >> 6] |= std::uint64_t{1} << (v & 63);
    }
  }
  bool has(std::uint64_t v) const { return v < limit_ && ((words_[v >> 6] >> (v & 63)) & 1) != 0; }

 private:
  std::uint64_t limit_;
  std::vector<std::uint64_t> words_;
};

}  // namespace

const core::GraphAccess* ChainCounts::level_pool_view(std::size_t nodes, bool asks) const {
  // Relationships asked about as the steps go: the workers would wait on each other there.
  if ((asks && filtered_steps_) || nodes == 0) return nullptr;
  const std::uint64_t degree = std::max<std::uint64_t>(
      1, 2 * graph_.edge_count() / std::max<std::uint64_t>(1, graph_.node_count()));
  if (nodes * degree < folded_chain_parallel_work()) return nullptr;
  return parallel_walk_view(graph_, kParallelWalkNodes);
}

void ChainCounts::compute_omega(std::size_t j) {
  if (!multiply_ || !chain_.optional || chain_.optional->at != j) return;
  table(omega_, node_limit_);
  const std::vector<std::uint64_t>& level = level_[j];
  const auto count = [&](std::span<const std::uint64_t> part, std::vector<Transition>& buffer,
                         const core::GraphAccess* via) {
    const std::unique_ptr<NamePredicates> own =
        via != nullptr ? pendant_node_->own_filters() : nullptr;
    each_transition(
        *pendant_step_, part, pendant_step_->direction, buffer,
        [&](std::size_t i, const Transition& t) {
          const bool ok = via != nullptr ? pendant_node_->admits_via(t.neighbour, *via, own.get())
                                         : pendant_node_->admits(t.neighbour);
          if (ok) ++omega_[part[i]];
        },
        via);
  };
  // The OPTIONAL step's Filters asked of the level's transitions on the pool first.
  const core::GraphAccess* base = level_pool_view(level.size(), false);
  if (base != nullptr) pendant_step_->decide_on_pool(level, pendant_step_->direction, *base);
  if (base == nullptr) {
    count(level, buffer_, nullptr);
  } else {
    // Each node's matches are its own: a range of the level per worker.
    run_walk_chunks(base, level.size(), walk_chunk_count(level.size()),
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                      std::vector<Transition> buffer;
                      count(std::span(level).subspan(begin, end - begin), buffer, base);
                    });
  }
  for (std::uint64_t v : level) omega_[v] = std::max<std::uint64_t>(omega_[v], 1);
}

std::span<const std::uint64_t> ChainCounts::pendant_ends(std::uint64_t node) {
  // Asked again for every group: each node's ends listed once.
  if (pendant_known_.empty()) {
    pendant_known_.assign(node_limit_, 0);
    pendant_memo_.resize(node_limit_);
    held_.add(node_limit_ * (1 + sizeof(std::vector<std::uint64_t>)));
  }
  if (node < pendant_known_.size() && pendant_known_[node] != 0) return pendant_memo_[node];
  std::vector<std::uint64_t>& out = node < pendant_known_.size() ? pendant_memo_[node] : ends_;
  out.clear();
  const std::uint64_t one[1] = {node};
  each_transition(*pendant_step_, std::span<const std::uint64_t>(one, 1), pendant_step_->direction,
                  buffer_, [&](std::size_t, const Transition& t) {
                    if (pendant_node_->admits(t.neighbour)) out.push_back(t.neighbour);
                  });
  if (node < pendant_known_.size()) {
    pendant_known_[node] = 1;
    held_.add(out.size() * sizeof(std::uint64_t));
  }
  return out;
}

void ChainCounts::forward() {
  // The levels below the lowest position whose admission changed since are kept.
  const std::size_t kept = multiply_ == kept_multiply_ ? std::min(valid_below_, k_ + 1) : 0;
  valid_below_ = k_ + 1;
  if (kept <= k_) backed_to_ = kNoPosition;
  drop_lists(kept);
  kept_multiply_ = multiply_;
  f_.resize(k_ + 1);
  level_.resize(k_ + 1);
  for (std::size_t j = kept; j <= k_; ++j) level_[j].clear();
  if (chain_.optional && chain_.optional->at >= kept) {
    held_.sub(omega_.size() * sizeof(std::uint64_t));
    omega_.clear();
  }
  const auto finish_level = [&](std::size_t j) {
    compute_omega(j);
    if (!multiplied(j)) return;
    for (std::uint64_t v : level_[j]) f_[j][v] *= om(j, v);
  };
  if (kept == 0) forward_first(finish_level);
  for (std::size_t j = std::max<std::size_t>(kept, 1); j <= k_; ++j) {
    forward_level(j);
    finish_level(j);
  }
}

std::vector<std::uint64_t> ChainCounts::position_candidates(std::size_t p) const {
  const PositionTest& test = *positions_[p];
  if (test.none()) return {};
  std::vector<std::uint64_t> ids = chain_.nodes[p].labels.empty()
                                       ? graph_.all_node_ids()
                                       : graph_.nodes_with_label(chain_.nodes[p].labels.front());
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids.erase(std::lower_bound(ids.begin(), ids.end(), node_limit_), ids.end());
  return ids;
}

void ChainCounts::forward_level(std::size_t j) {
  Values& f = table(f_[j], node_limit_);
  const Values& below = f_[j - 1];
  const bool less_back = chain_.apart && j >= 2;
  // Two steps going the same one way arrive at a node over another side of a relationship than
  // they leave it by, but over a self-loop: only those come back over the one they came by.
  const bool loops_only = less_back && one_way(j - 2);
  const std::vector<std::uint64_t>& from = level_[j - 1];
  PositionTest& here = *positions_[j];
  StepTest& step = *steps_[j - 1];
  std::vector<std::uint64_t>& level = level_[j];
  // The paths a transition from x (level j - 1) to y carries: those to x but those that came to
  // it over the same relationship side.
  const auto carried = [&](std::uint64_t x, std::uint64_t y, std::uint64_t rel, std::uint32_t type,
                           std::uint32_t side_x, std::uint32_t side_y) {
    std::uint64_t c = below[x];
    if (less_back && (!loops_only || x == y)) {
      c -= om(j - 1, x) * arrived(j - 1, y, x, rel, type, side_y, side_x);
    }
    return c;
  };
  // A large level is counted on the pool without keeping its transitions (the counts per group
  // list them on the pool again where they walk it). A step with Filters has them asked of the
  // level's transitions on the pool first.
  const core::GraphAccess* base = level_pool_view(from.size(), false);
  if (base != nullptr && step.filtered()) step.decide_on_pool(from, step.up(), *base);
  if (base == nullptr) {
    std::vector<std::uint64_t> touched;
    const auto add = [&](std::size_t i, const Transition& t, auto&& admitted) {
      const std::uint64_t x = from[i];
      const std::uint64_t c = carried(x, t.neighbour, t.rel, t.type, t.leave, t.arrive);
      if (c == 0 || !here.admits(t.neighbour) || !admitted()) return;
      if (f[t.neighbour] == 0) touched.push_back(t.neighbour);
      f[t.neighbour] += c;
    };
    const bool listed = j - 1 < listed_.size() && listed_[j - 1].ready;
    if (!keep_lists_ && !listed && !filtered_steps_ && here.settle()) {
      // Nothing the visit asks reads the graph: each transition visited as the adjacency is
      // read, listed nowhere.
      each_transition_direct(
          step, from, step.up(), buffer_,
          [&](std::size_t i, const Transition& t) { add(i, t, [] { return true; }); });
    } else if (keep_lists_ || !step.filtered()) {
      walk_and_keep(j - 1,
                    [&](std::size_t i, const Transition& t) { add(i, t, [] { return true; }); });
    } else {
      // The relationships' Filters asked only on the way to a node the level admits.
      each_transition_asked_last(step, from, step.up(), buffer_, add);
    }
    level_from_touched(j, touched);
    return;
  }
  std::vector<std::uint64_t> candidates = position_candidates(j);
  // Counted at the arriving end, the step would list relationships to nodes off the level, whose
  // Filters are not asked yet.
  if (!step.filtered() && candidates.size() <= 4 * from.size()) {
    // Counted at the arriving end: each worker takes a range of the position's nodes and sums
    // what the step brings each of them from the level below, so that every node's count is
    // written by one worker, and its part of the level comes out in id order.
    const std::size_t chunks = walk_chunk_count(std::max(candidates.size(), kParallelWalkNodes));
    std::vector<std::vector<std::uint64_t>> parts(chunks);
    const core::Direction back = step.down();
    run_walk_chunks(base, candidates.size(), chunks,
                    [&](std::size_t c, std::size_t begin, std::size_t end) {
                      const std::unique_ptr<NamePredicates> own = here.own_filters();
                      std::vector<std::uint64_t> ys;
                      std::vector<Transition> buffer;
                      for (std::size_t at = begin; at < end; at += kBatch) {
                        ys.clear();
                        for (std::size_t i = at; i < std::min(end, at + kBatch); ++i) {
                          if (here.admits_via(candidates[i], *base, own.get()))
                            ys.push_back(candidates[i]);
                        }
                        each_transition_direct(
                            step, ys, back, buffer,
                            [&](std::size_t i, const Transition& t) {
                              const std::uint64_t x = t.neighbour;
                              if (x >= node_limit_ || below[x] == 0) return;
                              f[ys[i]] += carried(x, ys[i], t.rel, t.type, t.arrive, t.leave);
                            },
                            base);
                        for (const std::uint64_t y : ys) {
                          if (f[y] != 0) parts[c].push_back(y);
                        }
                      }
                    });
    for (const auto& part : parts) level.insert(level.end(), part.begin(), part.end());
    return;
  }
  // Few of the position's nodes are reached: walked from the level below, a range per worker,
  // the counts added atomically (integers, in any order).
  const std::size_t chunks = walk_chunk_count(std::max(from.size(), kParallelWalkNodes));
  std::vector<std::vector<std::uint64_t>> touched(chunks);
  run_walk_chunks(
      base, from.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
        const std::unique_ptr<NamePredicates> own = here.own_filters();
        std::vector<Transition> buffer;
        const std::span<const std::uint64_t> part(from.data() + begin, end - begin);
        each_transition(
            step, part, step.up(), buffer,
            [&](std::size_t i, const Transition& t) {
              const std::uint64_t y = t.neighbour;
              const std::uint64_t n = carried(part[i], y, t.rel, t.type, t.leave, t.arrive);
              if (n == 0 || !here.admits_via(y, *base, own.get())) return;
              if (std::atomic_ref<std::uint64_t>(f[y]).fetch_add(n, std::memory_order_relaxed) ==
                  0) {
                touched[c].push_back(y);
              }
            },
            base);
      });
  std::vector<std::uint64_t> all;
  for (const auto& t : touched) all.insert(all.end(), t.begin(), t.end());
  level_from_touched(j, all);
}

void ChainCounts::level_from_touched(std::size_t j, std::vector<std::uint64_t>& touched) {
  // The level in id order: read off the table where it holds many of the ids, else sorted.
  const Values& f = f_[j];
  std::vector<std::uint64_t>& level = level_[j];
  if (touched.size() >= node_limit_ / 16) {
    for (std::uint64_t v = 0; v < node_limit_; ++v) {
      if (f[v] != 0) level.push_back(v);
    }
  } else {
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    std::copy_if(touched.begin(), touched.end(), std::back_inserter(level),
                 [&](std::uint64_t v) { return f[v] != 0; });
  }
}

template <class Finish>
void ChainCounts::forward_first(Finish&& finish_level) {
  // Level 0: the nodes the first position admits.
  std::vector<std::uint64_t> candidates;
  if (chunk_ids_ != nullptr && chain_.scanned == 0) {
    candidates = *chunk_ids_;
  } else if (!positions_[0]->none()) {
    candidates = chain_.nodes[0].labels.empty()
                     ? graph_.all_node_ids()
                     : graph_.nodes_with_label(chain_.nodes[0].labels.front());
  }
  table(f_[0], node_limit_);
  PositionTest& first = *positions_[0];
  // The first position's own Filters alone asked here.
  const core::GraphAccess* base =
      first.open() ? nullptr : level_pool_view(candidates.size(), false);
  if (first.open() && first.restriction() == nullptr) {
    // Nothing to ask: every node below the id limit.
    level_[0] = std::move(candidates);
    std::erase_if(level_[0], [&](std::uint64_t v) { return v >= node_limit_; });
  } else if (base == nullptr) {
    for (std::uint64_t v : candidates) {
      if (first.admits(v)) level_[0].push_back(v);
    }
  } else {
    // Asked on the workers, a range each, kept in the scan's order.
    const std::size_t chunks = walk_chunk_count(candidates.size());
    std::vector<std::vector<std::uint64_t>> parts(chunks);
    run_walk_chunks(base, candidates.size(), chunks,
                    [&](std::size_t c, std::size_t begin, std::size_t end) {
                      const std::unique_ptr<NamePredicates> own = first.own_filters();
                      for (std::size_t i = begin; i < end; ++i) {
                        if (first.admits_via(candidates[i], *base, own.get())) {
                          parts[c].push_back(candidates[i]);
                        }
                        if (((i - begin) & 1023) == 1023) eval::check_query_limits();
                      }
                    });
    for (const auto& part : parts) level_[0].insert(level_[0].end(), part.begin(), part.end());
  }
  scan_order_ = level_[0];
  if (!std::is_sorted(level_[0].begin(), level_[0].end())) {
    std::sort(level_[0].begin(), level_[0].end());
  }
  level_[0].erase(std::unique(level_[0].begin(), level_[0].end()), level_[0].end());
  for (std::uint64_t v : level_[0]) f_[0][v] = 1;
  finish_level(0);
}

// B down to `lowest`; at `p` the paths counted twice through it over one relationship (in over
// it, out over it again) into `cross`.
void ChainCounts::backward(std::size_t lowest, std::size_t p, Values& cross) {
  // Asked again without the crossings: the levels counted since the forward levels last changed
  // hold, and the count goes on below them.
  const bool resumed = p == kNoPosition && backed_to_ != kNoPosition;
  if (resumed && backed_to_ <= lowest) return;
  const std::size_t top = resumed ? backed_to_ : k_;
  backed_to_ = lowest;
  b_.resize(k_ + 1);
  // The nodes of the level above with paths on from them.
  std::vector<std::uint64_t> live, next;
  if (resumed) {
    for (std::uint64_t v : level_[top]) {
      if (b_[top][v] != 0) live.push_back(v);
    }
  } else {
    table(b_[k_], node_limit_);
    for (std::uint64_t v : level_[k_]) b_[k_][v] = 1;
    live = level_[k_];
  }
  for (std::size_t j = top; j > lowest; --j) {
    Values& b = table(b_[j - 1], node_limit_);
    const Values& above = b_[j];
    const bool less_back = chain_.apart && j < k_;
    // As forward_level's: steps going the same one way go back over a self-loop only.
    const bool loops_only = less_back && one_way(j - 1);
    // The nodes above with paths on from them (those whose count there is not 0: each among the
    // level's nodes).
    const IdBits live_bits(live, node_limit_);
    const bool crossing = chain_.apart && j - 1 == p && p >= 1;
    const bool cross_loops_only = crossing && one_way(p - 1);
    next.clear();
    // The paths on from y (level j) a step from x (level j - 1) to y over `rel` carries back,
    // sides as a transition from x gives them: those on from y but those going back over the
    // same relationship side.
    const auto carried = [&](std::uint64_t x, std::uint64_t y, std::uint64_t rel,
                             std::uint32_t type, std::uint32_t side_x, std::uint32_t side_y) {
      std::uint64_t c = above[y];
      if (less_back && (!loops_only || x == y)) c -= onward(j, y, x, rel, type, side_y, side_x);
      return c * om(j, y);
    };
    // Adds what that step carries to x, and to the crossings at p.
    const auto add = [&](std::uint64_t x, std::uint64_t y, std::uint64_t rel, std::uint32_t type,
                         std::uint32_t side_x, std::uint32_t side_y, std::uint64_t c) {
      b[x] += c;
      if (crossing && (!cross_loops_only || x == y)) {
        cross[x] += om(p, x) * arrived(p, y, x, rel, type, side_y, side_x) * c;
      }
    };
    const std::vector<std::uint64_t>& below = level_[j - 1];
    const core::GraphAccess* base =
        live.size() * 4 >= below.size() ? level_pool_view(below.size(), false) : nullptr;
    if (base != nullptr && steps_[j - 1]->filtered()) {
      steps_[j - 1]->decide_on_pool(below, steps_[j - 1]->up(), *base);
    }
    if (base != nullptr) {
      // Each worker takes a range of the level below and sums what each of its nodes' steps
      // bring back: every count written by one worker, the nodes with paths on in id order.
      const std::size_t chunks = walk_chunk_count(std::max(below.size(), kParallelWalkNodes));
      std::vector<std::vector<std::uint64_t>> parts(chunks);
      run_walk_chunks(
          base, below.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
            std::vector<Transition> buffer;
            const std::span<const std::uint64_t> part(below.data() + begin, end - begin);
            // Tables alone read here (the step's Filters were asked of these transitions).
            each_transition_direct(
                *steps_[j - 1], part, steps_[j - 1]->up(), buffer,
                [&](std::size_t i, const Transition& t) {
                  const std::uint64_t y = t.neighbour;
                  if (!live_bits.has(y)) return;
                  const std::uint64_t n = carried(part[i], y, t.rel, t.type, t.leave, t.arrive);
                  if (n != 0) add(part[i], y, t.rel, t.type, t.leave, t.arrive, n);
                },
                base);
            for (const std::uint64_t x : part) {
              if (b[x] != 0) parts[c].push_back(x);
            }
          });
      for (const auto& part : parts) next.insert(next.end(), part.begin(), part.end());
    } else if (live.size() < below.size()) {
      // Fewer nodes above with paths on: walked back from them, the relationships' Filters
      // asked last.
      const IdBits below_bits(below, node_limit_);
      const auto from_live = [&](std::size_t i, const Transition& t, auto&& admitted) {
        const std::uint64_t x = t.neighbour, y = live[i];
        if (!below_bits.has(x)) return;
        const std::uint64_t n = carried(x, y, t.rel, t.type, t.arrive, t.leave);
        if (n == 0 || !admitted()) return;
        if (b[x] == 0) next.push_back(x);
        add(x, y, t.rel, t.type, t.arrive, t.leave, n);
      };
      const core::GraphAccess* spread =
          filtered_steps_ ? nullptr : level_pool_view(live.size(), false);
      if (spread != nullptr) {
        // Still many: walked back from them on the pool's workers, a range each, the counts
        // added atomically (integers, in any order); no Filter read.
        run_walk_chunks(
            spread, live.size(), walk_chunk_count(std::max(live.size(), kParallelWalkNodes)),
            [&](std::size_t, std::size_t begin, std::size_t end) {
              std::vector<Transition> buffer;
              const std::span<const std::uint64_t> part(live.data() + begin, end - begin);
              each_transition_direct(
                  *steps_[j - 1], part, steps_[j - 1]->down(), buffer,
                  [&](std::size_t i, const Transition& t) {
                    const std::uint64_t x = t.neighbour, y = part[i];
                    if (!below_bits.has(x)) return;
                    const std::uint64_t n = carried(x, y, t.rel, t.type, t.arrive, t.leave);
                    if (n == 0) return;
                    std::atomic_ref<std::uint64_t>(b[x]).fetch_add(n, std::memory_order_relaxed);
                    if (!crossing || (cross_loops_only && x != y)) return;
                    const std::uint64_t twice =
                        om(p, x) * arrived(p, y, x, t.rel, t.type, t.leave, t.arrive) * n;
                    if (twice != 0) {
                      std::atomic_ref<std::uint64_t>(cross[x]).fetch_add(twice,
                                                                         std::memory_order_relaxed);
                    }
                  },
                  spread);
            });
      } else if (!filtered_steps_) {
        // No Filter read: each transition visited as the adjacency is read.
        each_transition_direct(
            *steps_[j - 1], live, steps_[j - 1]->down(), buffer_,
            [&](std::size_t i, const Transition& t) { from_live(i, t, [] { return true; }); });
      } else {
        each_transition_asked_last(*steps_[j - 1], live, steps_[j - 1]->down(), buffer_, from_live);
      }
      // In id order: read off the level below where they are many of it (a node of it has
      // paths on exactly where its count is not 0), else sorted.
      if (spread != nullptr || next.size() * 8 >= below.size()) {
        next.clear();
        for (const std::uint64_t x : below) {
          if (b[x] != 0) next.push_back(x);
        }
      } else {
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
      }
    } else {
      // Walked from the level below in id order: its nodes with paths on come out in order.
      const auto back = [&](std::size_t i, const Transition& t, auto&& admitted) {
        const std::uint64_t x = below[i], y = t.neighbour;
        if (!live_bits.has(y)) return;
        const std::uint64_t n = carried(x, y, t.rel, t.type, t.leave, t.arrive);
        if (n == 0 || !admitted()) return;
        if (b[x] == 0) next.push_back(x);
        add(x, y, t.rel, t.type, t.leave, t.arrive, n);
      };
      if (j - 1 < listed_.size() && listed_[j - 1].ready) {
        walk_step(j - 1, buffer_, nullptr,
                  [&](std::size_t i, const Transition& t) { back(i, t, [] { return true; }); });
      } else if (!filtered_steps_) {
        each_transition_direct(
            *steps_[j - 1], below, steps_[j - 1]->up(), buffer_,
            [&](std::size_t i, const Transition& t) { back(i, t, [] { return true; }); });
      } else {
        each_transition_asked_last(*steps_[j - 1], below, steps_[j - 1]->up(), buffer_, back);
      }
      next.erase(std::unique(next.begin(), next.end()), next.end());
    }
    live.swap(next);
  }
}

[[gnu::always_inline]] inline const std::vector<Transition>& ChainCounts::out_of(std::size_t step,
                                                                                 std::uint64_t node,
                                                                                 bool back) {
  auto& memos = back ? back_of_[step] : out_of_[step];
  if (memos.empty()) {
    memos.resize(node_limit_);
    held_.add(node_limit_ * sizeof(void*));
  }
  std::unique_ptr<std::vector<Transition>>& memo = memos[node];
  if (!memo) {
    memo = std::make_unique<std::vector<Transition>>();
    const std::uint64_t one[1] = {node};
    const core::Direction dir = back ? steps_[step]->down() : steps_[step]->up();
    each_transition(*steps_[step], std::span<const std::uint64_t>(one, 1), dir, one_buffer_,
                    [&](std::size_t, const Transition& t) { memo->push_back(t); });
    held_.add(memo->size() * sizeof(Transition) + 64);
  }
  return *memo;
}
std::vector<std::uint32_t> ChainCounts::first_met(
    std::size_t g, const std::unordered_map<std::uint64_t, std::uint32_t>& group,
    std::size_t groups) {
  multiply_ = false;
  forward();
  Values unused;
  backward(0, kNoPosition, unused);
  const std::size_t s = chain_.scanned;
  const std::size_t words = (groups + 63) / 64;
  const auto live = [&](std::size_t q, std::uint64_t y) { return f_[q][y] != 0 && b_[q][y] != 0; };
  // Per position between the scan and g (g itself left out), per node: the groups met at g on
  // from it, away from the scan.
  std::vector<std::vector<std::uint64_t>> reach(k_ + 1);
  const auto mark = [&](std::size_t q, std::size_t next, std::uint64_t x, std::uint64_t y) {
    std::uint64_t* to = &reach[q][x * words];
    if (next == g) {
      const auto it = group.find(y);
      if (it != group.end()) to[it->second / 64] |= 1ULL << (it->second % 64);
    } else {
      const std::uint64_t* above = &reach[next][y * words];
      for (std::size_t w = 0; w < words; ++w) to[w] |= above[w];
    }
  };
  for (std::size_t q = g; q-- > s;) {
    reach[q].assign(node_limit_ * words, 0);
    held_.add(node_limit_ * words * sizeof(std::uint64_t));
    const std::vector<std::uint64_t>& from = level_[q];
    each_transition(*steps_[q], from, steps_[q]->up(), buffer_,
                    [&](std::size_t i, const Transition& t) {
                      if (live(q + 1, t.neighbour)) mark(q, q + 1, from[i], t.neighbour);
                    });
  }
  for (std::size_t q = g + 1; q <= s; ++q) {
    reach[q].assign(node_limit_ * words, 0);
    held_.add(node_limit_ * words * sizeof(std::uint64_t));
    const std::vector<std::uint64_t>& from = level_[q];
    each_transition(*steps_[q - 1], from, steps_[q - 1]->down(), buffer_,
                    [&](std::size_t i, const Transition& t) {
                      if (live(q - 1, t.neighbour)) mark(q, q - 1, from[i], t.neighbour);
                    });
  }
  std::vector<std::uint64_t> met(words, 0);
  std::vector<std::uint32_t> order;
  std::vector<std::uint64_t> nodes(k_ + 1), rels(k_);
  const auto new_group = [&](std::uint64_t node) -> std::optional<std::uint32_t> {
    const auto it = group.find(node);
    if (it == group.end() || (met[it->second / 64] >> (it->second % 64)) & 1) return std::nullopt;
    return it->second;
  };
  const auto leads_to_new = [&](std::size_t q, std::uint64_t node) {
    const std::uint64_t* r = &reach[q][node * words];
    for (std::size_t w = 0; w < words; ++w) {
      if (r[w] & ~met[w]) return true;
    }
    return false;
  };
  // Whether a node newly bound at q may still lead to a group not met.
  const auto promising = [&](std::size_t q, std::uint64_t y) {
    if (q == g) return new_group(y).has_value();
    const bool towards_g = s < g ? s < q && q < g : g < q && q < s;
    return !towards_g || leads_to_new(q, y);
  };
  std::uint32_t pulled = 0;
  // The plan's steps from the d-th on, over the positions [lo, hi] bound.
  const std::function<void(std::size_t, std::size_t, std::size_t)> walk =
      [&](std::size_t d, std::size_t lo, std::size_t hi) {
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        const bool g_bound = lo <= g && g <= hi;
        if (d == k_) {
          if (const auto fresh = new_group(nodes[g])) {
            met[*fresh / 64] |= 1ULL << (*fresh % 64);
            order.push_back(*fresh);
          }
          return;
        }
        const FoldedChain::Walked& step = chain_.walk[d];
        const std::size_t j = step.step;
        const std::size_t from = step.upwards ? j : j + 1;
        const std::size_t to = step.upwards ? j + 1 : j;
        for (const Transition& t : out_of(j, nodes[from], !step.upwards)) {
          if (g_bound && !new_group(nodes[g])) return;  // its group is met: nothing new on
          const std::uint64_t y = t.neighbour;
          if (!live(to, y)) continue;
          if (chain_.apart) {
            bool taken = false;
            for (std::size_t i = lo; i < hi && !taken; ++i) taken = rels[i] == t.rel;
            if (taken) continue;
          }
          if (!g_bound && !promising(to, y)) continue;
          nodes[to] = y;
          rels[j] = t.rel;
          walk(d + 1, std::min(lo, to), std::max(hi, to));
          if (order.size() == groups) return;
        }
      };
  // The scanned position's nodes in the scan's order.
  std::vector<std::uint64_t> scanned_ids;
  if (s != 0) {
    if (chunk_ids_ != nullptr) {
      scanned_ids = *chunk_ids_;
    } else if (!positions_[s]->none()) {
      scanned_ids = chain_.nodes[s].labels.empty()
                        ? graph_.all_node_ids()
                        : graph_.nodes_with_label(chain_.nodes[s].labels.front());
    }
  }
  for (std::uint64_t x : s == 0 ? scan_order_ : scanned_ids) {
    if (order.size() == groups) break;
    if (x >= node_limit_) continue;
    if (!live(s, x)) continue;
    if (g == s ? !new_group(x) : !leads_to_new(s, x)) continue;
    nodes[s] = x;
    walk(0, s, s);
  }
  for (auto& r : reach) held_.sub(r.size() * sizeof(std::uint64_t));
  return order;
}

ChainCounts::CountBounds ChainCounts::count_bounds(std::size_t p, bool multiply) {
  multiply_ = multiply;
  forward();
  // The backward levels weights_at counts.
  const std::size_t lowest = chain_.apart && k_ == 4 ? std::min<std::size_t>(p, 3) : p;
  Values unused;
  if (lowest < k_) backward(lowest, kNoPosition, unused);
  CountBounds bounds;
  for (std::size_t j = 0; j <= k_; ++j) {
    for (const std::uint64_t v : level_[j]) bounds.largest = std::max(bounds.largest, f_[j][v]);
  }
  for (std::size_t j = lowest; j < k_; ++j) {
    for (const std::uint64_t v : level_[j]) bounds.largest = std::max(bounds.largest, b_[j][v]);
  }
  // The paths through a node take no relationship twice in a row: among those the tables count.
  for (const std::uint64_t v : level_[p]) {
    const std::uint64_t on = p == k_ ? 1 : b_[p][v];
    bounds.paths = std::max(bounds.paths, static_cast<unsigned __int128>(f_[p][v]) * on);
  }
  return bounds;
}

void ChainCounts::reached_at(std::size_t p, bool multiply, std::vector<std::uint64_t>& nodes) {
  multiply_ = multiply;
  forward();
  Values unused;
  if (p < k_) backward(p, kNoPosition, unused);
  nodes.clear();
  for (std::uint64_t v : level_[p]) {
    if (p == k_ || b_[p][v] != 0) nodes.push_back(v);
  }
}

void ChainCounts::weights_at(std::size_t p, bool multiply, std::vector<std::uint64_t>& nodes,
                             std::vector<std::uint64_t>& weights) {
  multiply_ = multiply;
  const GroupRepeats* repeats = repeats_by_group(p) ? &repeats_of_groups(p) : nullptr;
  forward();
  std::size_t lowest = p;
  if (chain_.apart && k_ == 4) lowest = std::min<std::size_t>(p, 3);
  // The tables of the paths crossing p over one relationship and of the repeats' changes, over
  // every node id: cleared only where a count writes them (asked once per group, they would cost
  // more than the levels otherwise).
  const bool crossed = chain_.apart && p >= 1 && p < k_;
  const bool fixed = repeats != nullptr || (chain_.apart && k_ >= 3);
  Values none;
  Values& cross = crossed ? table(cross_, node_limit_) : none;
  backward(lowest, p, cross);
  Values& fix = fixed ? table(fix_, node_limit_) : none;
  if (repeats != nullptr) {
    if (current_group_ < repeats->by_group.size()) {
      for (const auto& [v, d] : repeats->by_group[current_group_]) fix[v] += d;
    }
  } else if (fixed) {
    take_off_repeats(p, fix);
  }
  nodes.clear();
  weights.clear();
  nodes.reserve(level_[p].size());
  weights.reserve(level_[p].size());
  for (std::uint64_t v : level_[p]) {
    std::uint64_t w = p == k_ ? f_[p][v] : f_[p][v] * b_[p][v] - (crossed ? cross[v] : 0);
    if (fixed) w += fix[v];
    if (w == 0) continue;
    nodes.push_back(v);
    weights.push_back(w);
  }
}

}  // namespace lumivale::cypher::operators::folded
