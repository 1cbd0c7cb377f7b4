// A folded chain's counts per group of the far end's or the first position's nodes: tables per
// node and group, per relationship side the few groups with a count, sliced among the pool's
// workers where large.
#include <tbb/task_arena.h>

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

// Per relationship side, a count per group for the few groups with one: the paths of each group
// arriving over the side (or leaving over it), in order of group. A level of a count per group
// takes as many entries as its steps carry groups, where a table over every side and group would
// be cleared and faulted in whole for each level.
class SideLists {
 public:
  using Entry = std::pair<std::uint32_t, std::uint64_t>;
  explicit SideLists(std::uint64_t sides) : slot_(sides, kNone) {}
  // Empties every side's list.
  void clear() {
    for (const std::uint64_t side : touched_) slot_[side] = kNone;
    touched_.clear();
    pool_.clear();
    spans_.clear();
  }
  // The list of a side, in order of group (empty where none was written).
  std::span<const Entry> of(std::uint64_t side) const {
    const std::uint32_t at = slot_[side];
    if (at == kNone) return {};
    return {pool_.data() + spans_[at].first, spans_[at].second};
  }
  // A side's list is written between open and close, its groups in increasing order.
  void open() { start_ = pool_.size(); }
  void add(std::uint32_t group, std::uint64_t count) {
    if (count != 0) pool_.emplace_back(group, count);
  }
  void close(std::uint64_t side) {
    const std::size_t n = pool_.size() - start_;
    std::uint32_t& at = slot_[side];
    if (at == kNone) {
      if (n == 0) return;
      at = static_cast<std::uint32_t>(spans_.size());
      spans_.emplace_back(start_, n);
      touched_.push_back(side);
      return;
    }
    // Written twice (a type listed twice): the two lists added up.
    std::vector<Entry> merged;
    const Entry* a = pool_.data() + spans_[at].first;
    const Entry* a_end = a + spans_[at].second;
    const Entry* b = pool_.data() + start_;
    const Entry* b_end = b + n;
    while (a != a_end || b != b_end) {
      if (b == b_end || (a != a_end && a->first < b->first)) {
        merged.push_back(*a++);
      } else if (a == a_end || b->first < a->first) {
        merged.push_back(*b++);
      } else {
        merged.emplace_back(a->first, a->second + b->second);
        ++a, ++b;
      }
    }
    pool_.resize(start_);
    spans_[at] = {pool_.size(), merged.size()};
    pool_.insert(pool_.end(), merged.begin(), merged.end());
  }
  std::uint64_t bytes() const {
    return pool_.capacity() * sizeof(Entry) + slot_.size() * sizeof(std::uint32_t);
  }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<std::uint32_t> slot_;  // per side: its span, kNone for none
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<Entry> pool_;
  std::vector<std::uint64_t> touched_;
  std::size_t start_ = 0;
};

// A list's count of each group, asked in increasing order of group.
class SideReader {
 public:
  explicit SideReader(std::span<const SideLists::Entry> list)
      : at_(list.data()), end_(at_ + list.size()) {}
  std::uint64_t operator()(std::uint32_t group) {
    while (at_ != end_ && at_->first < group) ++at_;
    return at_ != end_ && at_->first == group ? at_->second : 0;
  }

 private:
  const SideLists::Entry* at_;
  const SideLists::Entry* end_;
};

// Per node, the groups a table per node and group holds a count other than zero for: the counts
// per group go on only for those.
class NonzeroGroups {
 public:
  void build(const std::vector<std::uint64_t>& table, std::size_t width,
             const std::vector<std::uint64_t>& nodes, std::uint64_t node_limit) {
    if (start_.size() != node_limit) {
      start_.assign(node_limit, 0);
      count_.assign(node_limit, 0);
    }
    groups_.clear();
    for (const std::uint64_t v : nodes) {
      start_[v] = static_cast<std::uint32_t>(groups_.size());
      const std::uint64_t* row = &table[v * width];
      for (std::size_t g = 0; g < width; ++g) {
        if (row[g] != 0) groups_.push_back(static_cast<std::uint32_t>(g));
      }
      count_[v] = static_cast<std::uint32_t>(groups_.size() - start_[v]);
    }
  }
  // Only for the nodes given to build.
  std::span<const std::uint32_t> of(std::uint64_t node) const {
    return {groups_.data() + start_[node], count_[node]};
  }

 private:
  std::vector<std::uint32_t> start_, count_, groups_;
};

}  // namespace

// The most entries the tables per group of the far end take.
constexpr std::uint64_t kMostGroupedEntries = std::uint64_t{4} << 20;

// The entries the tables per group take: per node for each group, and a guess at the relationship
// sides' (they hold only the groups they carry, charged as they grow).
bool ChainCounts::groups_fit(std::size_t width) const {
  return grouped_entries(width) <= kMostGroupedEntries;
}

std::uint64_t ChainCounts::grouped_entries(std::size_t width) const {
  return (3 * node_limit_ + (chain_.apart ? 2 * rel_limit_ : 0)) *
         static_cast<std::uint64_t>(width);
}

template <class Slice>
void ChainCounts::group_slices(std::size_t lo, std::size_t hi, std::size_t width, Slice&& slice) {
  eval::MemoryCharge tables;
  tables.add(grouped_entries(width) * sizeof(std::uint64_t));
  // Each worker counts a range of the groups over the whole chain between the positions, the
  // groups' tables split. Only where those tables are large.
  std::uint64_t work = 0;
  for (std::size_t j = lo; j <= hi; ++j) work += level_[j].size() * width;
  const core::GraphAccess* base = width >= 4 && work >= folded_chain_parallel_work()
                                      ? parallel_walk_view(graph_, kParallelWalkNodes)
                                      : nullptr;
  if (base == nullptr) {
    slice(0, width, nullptr);
    return;
  }
  // The steps listed once for all ranges, on the workers (in the levels' order), then the ranges
  // counted: a range takes two groups at least.
  // Levels whose lists the forward count kept are not listed again; those listed here are
  // dropped after unless lists are kept.
  if (listed_.size() < k_) listed_.resize(k_);
  std::vector<std::size_t> made;
  for (std::size_t j = lo; j < hi && j < k_; ++j) {
    if (listed_[j].ready) continue;
    made.push_back(j);
    const std::vector<std::uint64_t>& level = level_[j];
    const std::size_t chunks = walk_chunk_count(std::max(level.size(), kParallelWalkNodes));
    std::vector<std::vector<Transition>> parts(chunks);
    run_walk_chunks(
        base, level.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
          std::vector<Transition> buffer;
          each_transition(
              *steps_[j], std::span<const std::uint64_t>(level.data() + begin, end - begin),
              steps_[j]->up(), buffer,
              [&](std::size_t i, const Transition& t) {
                parts[c].push_back(t);
                parts[c].back().at = static_cast<std::uint32_t>(begin + i);
              },
              base);
        });
    std::vector<Transition>& all = listed_[j].transitions;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    listed_[j].ready = true;
    held_.add(all.size() * sizeof(Transition));
  }
  const auto drop_made = [&] {
    if (keep_lists_) return;
    for (const std::size_t j : made) drop_list(j);
  };
  const auto threads =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  try {
    run_walk_chunks(base, width, std::min(std::max<std::size_t>(2, width / 2), threads),
                    [&](std::size_t, std::size_t g0, std::size_t g1) { slice(g0, g1, base); });
  } catch (...) {
    drop_made();
    throw;
  }
  drop_made();
}

bool ChainCounts::weights_by_far_group(std::span<const std::size_t> ps, bool multiply,
                                       std::size_t width, std::vector<GroupLists>& out) {
  const std::size_t top = grouped_at_;
  if (repeat_groups_ == nullptr || top == kNoPosition || width == 0 || ps.empty()) return false;
  for (const std::size_t p : ps) {
    if (p >= top) return false;
  }
  if (!groups_fit(width)) return false;
  multiply_ = multiply;
  std::vector<const GroupRepeats*> repeats(ps.size(), nullptr);
  if (chain_.apart && k_ >= 3) {
    count_repeats_of_groups(ps);
    for (std::size_t i = 0; i < ps.size(); ++i) repeats[i] = &repeats_of_groups(ps[i]);
  }
  forward();
  Values unused;
  backward(top, kNoPosition, unused);
  out.assign(ps.size(), GroupLists(width));
  group_slices(*std::min_element(ps.begin(), ps.end()), top, width,
               [&](std::size_t g0, std::size_t g1, const core::GraphAccess* via) {
                 far_group_slice(ps, g0, g1, repeats, out, via);
               });
  return true;
}

void ChainCounts::far_group_slice(std::span<const std::size_t> ps, std::size_t g0, std::size_t g1,
                                  std::span<const GroupRepeats* const> repeats,
                                  std::vector<GroupLists>& out, const core::GraphAccess* via) {
  const std::size_t top = grouped_at_;
  const std::size_t w = g1 - g0;
  const std::size_t lowest = *std::min_element(ps.begin(), ps.end());
  // The index in `ps` of a position asked about (ps.size(): none).
  const auto asked = [&](std::size_t q) {
    return static_cast<std::size_t>(std::find(ps.begin(), ps.end(), q) - ps.begin());
  };
  eval::MemoryCharge sides_held;
  std::vector<Transition> own;  // a worker's; this thread's is kept between runs
  std::vector<Transition>& buffer = via != nullptr ? own : buffer_;
  // B per node and group, and per relationship side the groups it has, for the level above and
  // the one being counted; at the grouped position, B itself for its node's group.
  Values above(node_limit_ * w, 0), here, cross(node_limit_ * w, 0);
  SideLists above_sides(2 * rel_limit_), here_sides(2 * rel_limit_);
  std::vector<std::uint8_t> above_some(node_limit_, 0), here_some;
  for (std::uint64_t v : level_[top]) above_some[v] = 1;
  // The groups of the level above with paths on, and of the level being counted.
  NonzeroGroups above_groups, here_groups;
  std::vector<std::uint64_t> counted;
  std::uint64_t side_bytes = 0;
  // The counts at position q, `ps[i]`, out of B there (`above`), its crossings and its repeats'
  // changes (taken off with the crossings, in the same modular sums).
  const auto emit = [&](std::size_t i, std::size_t q) {
    if (repeats[i] != nullptr) {
      const GroupRepeats& r = *repeats[i];
      for (std::size_t g = g0; g < std::min(g1, r.by_group.size()); ++g) {
        for (const auto& [v, d] : r.by_group[g]) cross[v * w + (g - g0)] -= d;
      }
    }
    // Each group's list made at its size: counted first, then filled.
    const Values& f = f_[q];
    std::vector<std::size_t> sizes(w, 0);
    for (std::uint64_t v : level_[q]) {
      const std::uint64_t* b = &above[v * w];
      const std::uint64_t* c = &cross[v * w];
      for (std::size_t g = 0; g < w; ++g) sizes[g] += f[v] * b[g] != c[g] ? 1 : 0;
    }
    for (std::size_t g = 0; g < w; ++g) out[i][g0 + g].reserve(sizes[g]);
    // Filled a block of the level's nodes at a time, group by group: each list grows in one run
    // while the block's rows stay at hand.
    const std::vector<std::uint64_t>& level = level_[q];
    constexpr std::size_t kRows = 64;
    for (std::size_t from = 0; from < level.size(); from += kRows) {
      const std::size_t to = std::min(level.size(), from + kRows);
      for (std::size_t g = 0; g < w; ++g) {
        auto& list = out[i][g0 + g];
        for (std::size_t r = from; r < to; ++r) {
          const std::uint64_t v = level[r];
          const std::uint64_t n = f[v] * above[v * w + g] - cross[v * w + g];
          if (n != 0) list.emplace_back(v, n);
        }
      }
    }
    if (q > lowest) std::fill(cross.begin(), cross.end(), 0);
  };
  for (std::size_t j = top; j > lowest; --j) {
    here.assign(node_limit_ * w, 0);
    here_some.assign(node_limit_, 0);
    // The relationship sides serve the level below only.
    const bool keep_sides = chain_.apart && j - 1 >= 1 && j - 1 > lowest;
    here_sides.clear();
    const bool less_back = chain_.apart && j < k_;
    // Sides kept and read for self-loops only where the steps on either side go one way.
    const bool loops_kept = keep_sides && one_way(j - 2);
    const bool loops_read = less_back && one_way(j - 1);
    const std::size_t p = j - 1;
    const std::size_t at_p = asked(p);
    const bool crossing = chain_.apart && at_p < ps.size() && p >= 1;
    const std::vector<std::uint64_t>& below = level_[j - 1];
    walk_step(j - 1, buffer, via, [&](std::size_t i, const Transition& t) {
      const std::uint64_t y = t.neighbour;
      if (f_[j][y] == 0 || above_some[y] == 0) return;
      const std::uint64_t x = below[i];
      const std::uint64_t m = om(j, y);
      if (j == top) {
        const std::uint32_t group = group_index_[y];
        if (group == kNoGroup || group < g0 || group >= g1) return;
        std::uint64_t c = b_[top][y];
        if (less_back) c -= onward_over(top, x, t);
        c *= m;
        const std::size_t g = group - g0;
        here[x * w + g] += c;
        if (keep_sides && (!loops_kept || y == x)) {
          here_sides.open();
          here_sides.add(static_cast<std::uint32_t>(g), c);
          here_sides.close(2 * t.rel + t.leave);
        }
        if (crossing) cross[x * w + g] += om(p, x) * arrived_over(p, x, t) * c;
        here_some[x] = 1;
        return;
      }
      const bool back = less_back && (!loops_read || y == x);
      const bool sides = keep_sides && (!loops_kept || y == x);
      const std::uint64_t* a = &above[y * w];
      SideReader as(back ? above_sides.of(2 * t.rel + t.arrive)
                         : std::span<const SideLists::Entry>{});
      std::uint64_t* bx = &here[x * w];
      std::uint64_t* cx = crossing ? &cross[x * w] : nullptr;
      const std::uint64_t cf = crossing ? om(p, x) * arrived_over(p, x, t) : 0;
      if (sides) here_sides.open();
      // The groups with paths on from y (its sides' groups among them).
      for (const std::uint32_t g : above_groups.of(y)) {
        std::uint64_t c = a[g];
        if (back) c -= as(g);
        c *= m;
        bx[g] += c;
        if (sides) here_sides.add(g, c);
        if (cx != nullptr) cx[g] += cf * c;
      }
      if (sides) here_sides.close(2 * t.rel + t.leave);
      here_some[x] = 1;
    });
    if (j - 1 > lowest) {
      counted.clear();
      for (std::uint64_t v : below) {
        if (here_some[v] != 0) counted.push_back(v);
      }
      here_groups.build(here, w, counted, node_limit_);
      std::swap(above_groups, here_groups);
    }
    above.swap(here);
    std::swap(above_sides, here_sides);
    above_some.swap(here_some);
    const std::uint64_t now = above_sides.bytes() + here_sides.bytes();
    if (now > side_bytes) sides_held.add(now - side_bytes), side_bytes = now;
    // `above` holds B at j - 1.
    if (at_p < ps.size()) emit(at_p, p);
  }
}

bool ChainCounts::weights_by_first_group(
    std::size_t p, bool multiply, std::size_t width,
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& out) {
  const std::size_t start = grouped_at_;
  if (repeat_groups_ == nullptr || start == kNoPosition || p <= start || width == 0) return false;
  if (!groups_fit(width)) return false;
  multiply_ = multiply;
  const GroupRepeats* repeats = chain_.apart && k_ >= 3 ? &repeats_of_groups(p) : nullptr;
  forward();
  Values unused;
  if (p < k_) backward(p, kNoPosition, unused);
  out.assign(width, {});
  group_slices(start, std::min(p + 1, k_), width,
               [&](std::size_t g0, std::size_t g1, const core::GraphAccess* via) {
                 first_group_slice(p, g0, g1, repeats, out, via);
               });
  return true;
}

void ChainCounts::first_group_slice(
    std::size_t p, std::size_t g0, std::size_t g1, const GroupRepeats* repeats,
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& out,
    const core::GraphAccess* via) {
  const std::size_t start = grouped_at_;
  const std::size_t w = g1 - g0;
  eval::MemoryCharge sides_held;
  std::vector<Transition> own;  // a worker's; this thread's is kept between runs
  std::vector<Transition>& buffer = via != nullptr ? own : buffer_;
  // F per node and group, and per relationship side arrived over the groups it has, for the
  // level below and the one being counted; at the grouped position, F itself for its node's group.
  Values below, here;
  SideLists below_sides(2 * rel_limit_), here_sides(2 * rel_limit_);
  std::uint64_t side_bytes = 0;
  NonzeroGroups below_groups;  // the groups of the level below with paths to them
  for (std::size_t j = start + 1; j <= p; ++j) {
    here.assign(node_limit_ * w, 0);
    const bool keep_sides = chain_.apart && j < k_;
    here_sides.clear();
    const bool less_back = chain_.apart && j >= 2;
    // Sides kept and read for self-loops only where the steps on either side go one way.
    const bool loops_kept = keep_sides && one_way(j - 1);
    const bool loops_read = less_back && one_way(j - 2);
    const std::vector<std::uint64_t>& from = level_[j - 1];
    walk_step(j - 1, buffer, via, [&](std::size_t i, const Transition& t) {
      const std::uint64_t y = t.neighbour;
      if (f_[j][y] == 0) return;
      const std::uint64_t x = from[i];
      const std::uint64_t m = om(j - 1, x);
      if (j == start + 1) {
        const std::uint32_t group = group_index_[x];
        if (group == kNoGroup || group < g0 || group >= g1) return;
        std::uint64_t c = f_[start][x];
        if (less_back) c -= m * arrived_over(start, x, t);
        here[y * w + (group - g0)] += c;
        if (keep_sides && (!loops_kept || y == x)) {
          here_sides.open();
          here_sides.add(static_cast<std::uint32_t>(group - g0), c);
          here_sides.close(2 * t.rel + t.arrive);
        }
        return;
      }
      const bool back = less_back && (!loops_read || y == x);
      const bool sides = keep_sides && (!loops_kept || y == x);
      const std::uint64_t* a = &below[x * w];
      SideReader as(back ? below_sides.of(2 * t.rel + t.leave)
                         : std::span<const SideLists::Entry>{});
      std::uint64_t* fy = &here[y * w];
      if (sides) here_sides.open();
      // The groups with paths to x (its sides' groups among them).
      for (const std::uint32_t g : below_groups.of(x)) {
        std::uint64_t c = a[g];
        if (back) c -= m * as(g);
        fy[g] += c;
        if (sides) here_sides.add(g, c);
      }
      if (sides) here_sides.close(2 * t.rel + t.arrive);
    });
    if (multiplied(j)) {
      for (std::uint64_t v : level_[j]) {
        const std::uint64_t m = om(j, v);
        for (std::size_t g = 0; g < w; ++g) here[v * w + g] *= m;
      }
    }
    below_groups.build(here, w, level_[j], node_limit_);
    below.swap(here);
    std::swap(below_sides, here_sides);
    const std::uint64_t now = below_sides.bytes() + here_sides.bytes();
    if (now > side_bytes) sides_held.add(now - side_bytes), side_bytes = now;
  }
  // `below` holds F at p; `here` the paths counted twice through a node at p over one
  // relationship, then with the repeats' changes.
  here.assign(node_limit_ * w, 0);
  if (p < k_ && chain_.apart) {
    const bool less_back = p + 1 < k_;
    const std::vector<std::uint64_t>& from = level_[p];
    walk_step(p, buffer, via, [&](std::size_t i, const Transition& t) {
      const std::uint64_t y = t.neighbour;
      if (f_[p + 1][y] == 0) return;
      const std::uint64_t x = from[i];
      std::uint64_t c = b_[p + 1][y];
      if (less_back) c -= onward_over(p + 1, x, t);
      c *= om(p + 1, y);
      if (c == 0) return;
      const std::uint64_t m = om(p, x) * c;
      std::uint64_t* cx = &here[x * w];
      for (const auto& [g, n] : below_sides.of(2 * t.rel + t.leave)) {
        cx[g] -= m * n;
      }
    });
  }
  if (repeats != nullptr) {
    for (std::size_t g = g0; g < std::min(g1, repeats->by_group.size()); ++g) {
      for (const auto& [v, d] : repeats->by_group[g]) here[v * w + (g - g0)] += d;
    }
  }
  for (std::uint64_t v : level_[p]) {
    const std::uint64_t on = p == k_ ? 1 : b_[p][v];
    for (std::size_t g = 0; g < w; ++g) {
      const std::uint64_t n = below[v * w + g] * on + here[v * w + g];
      if (n != 0) out[g0 + g].emplace_back(v, n);
    }
  }
}

}  // namespace lumivale::cypher::operators::folded
