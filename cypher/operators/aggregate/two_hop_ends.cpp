#include "cypher/operators/aggregate/two_hop_ends.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::cypher::operators {
namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// A first step's place while the ranges walk: its range in the high bits, its place in the
// range's walk below; turned into its place in the whole walk once every range is done.
constexpr unsigned kLocalBits = 40;
constexpr std::uint64_t kLocalMask = (std::uint64_t{1} << kLocalBits) - 1;
// An end's key: the middle's place in the high half, the second step's place in the middle's
// list in the low one.
constexpr unsigned kPositionBits = 32;
constexpr std::uint64_t kPlaces = std::uint64_t{1} << kPositionBits;

// A first step over a self-loop of its start, which a second step the same way round could take
// again.
struct Loop {
  std::uint64_t middle;
  std::uint64_t rel;
  std::uint64_t code;
};

class Walker {
 public:
  Walker(const core::GraphAccess& view, bool pooled, std::uint64_t limit)
      : view_(view), pooled_(pooled), limit_(limit) {}

  // job(range, begin, end) over [0, count) in `chunks` consecutive ranges: at once on the pool,
  // or in order here.
  void ranges(std::size_t count, std::size_t chunks,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& job) const {
    if (count == 0) return;
    if (pooled_) {
      run_walk_chunks(&view_, count, chunks, job);
      return;
    }
    job(0, 0, count);
  }

  // The same over the consecutive ranges of `cuts` (as step_cuts gives them).
  void ranges(std::span<const std::size_t> cuts,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& job) const {
    if (cuts.size() < 2) return;
    if (pooled_) {
      run_walk_ranges(&view_, cuts, job);
      return;
    }
    job(0, 0, cuts.back());
  }

  // `nodes` cut into at most `parts` ranges of about equal steps `direction` takes; one range
  // on one thread.
  std::vector<std::size_t> cuts(std::span<const std::uint64_t> nodes, core::Direction direction,
                                std::size_t parts) const {
    if (!pooled_) return {0, nodes.size()};
    return step_cuts(view_, nodes, direction, parts);
  }

  // The first steps of `starts`, range by range of `cuts`: visit(range, start's index, rel,
  // middle, code). False when a middle lies beyond the tables.
  template <class Visit>
  bool first_steps(std::span<const std::uint64_t> starts, const TwoHopWalk& walk,
                   std::span<const std::size_t> cuts, std::vector<std::uint64_t>* walked,
                   Visit&& visit) const {
    std::atomic<bool> outside{false};
    ranges(cuts, [&](std::size_t c, std::size_t begin, std::size_t end) {
      std::uint64_t local = 0;
      const std::uint64_t high = std::uint64_t{c} << kLocalBits;
      walk_steps(view_, starts.subspan(begin, end - begin), walk.first, walk.first_types,
                 [&](std::size_t at, std::uint64_t rel, std::uint64_t middle) {
                   if ((++local & 4095) == 0) eval::check_query_limits();
                   if (middle >= limit_) {
                     outside.store(true, std::memory_order_relaxed);
                     return;
                   }
                   visit(c, begin + at, rel, middle,
                         walk.by_start ? begin + at : high | (local - 1));
                 });
      if (walked != nullptr) (*walked)[c] = local;
    });
    return !outside.load();
  }

  const core::GraphAccess& view() const { return view_; }
  bool pooled() const { return pooled_; }

 private:
  const core::GraphAccess& view_;
  bool pooled_;
  std::uint64_t limit_;
};

// The least value per node that the ranges of a walk offer: on one thread straight in the result;
// on the pool first in a table per worker thread, so that workers never write the same memory
// (hub nodes are offered values by every worker at once), then merged.
class Least {
 public:
  Least(std::vector<std::uint64_t>& out, const Walker& walker, std::size_t ranges,
        eval::MemoryCharge& held)
      : out_(out), walker_(walker), held_(held), of_range_(ranges, nullptr) {}
  // The table range `range` writes (only its own thread asks for it).
  std::vector<std::uint64_t>& table(std::size_t range) {
    if (!walker_.pooled()) return out_;
    std::vector<std::uint64_t>*& at = of_range_[range];
    if (at == nullptr) {
      at = &locals_.local();
      if (at->empty()) at->assign(out_.size(), kNone);
    }
    return *at;
  }
  static void offer(std::vector<std::uint64_t>& table, std::uint64_t node, std::uint64_t value) {
    if (value < table[node]) table[node] = value;
  }
  // Once every range is done: the least of every table in the result.
  void merge(std::size_t id_chunks) {
    gather();
    if (tables_.empty()) return;
    walker_.ranges(out_.size(), id_chunks, [&](std::size_t, std::size_t begin, std::size_t end) {
      merge_range(begin, end);
    });
    release();
  }
  // The same in parts: gather() once every range is done, then merge_range() over disjoint ranges
  // (at once), then release().
  void gather() {
    if (!tables_.empty()) return;
    for (const auto& t : locals_) {
      if (!t.empty()) tables_.push_back(&t);
    }
    bytes_ = tables_.size() * out_.size() * sizeof(std::uint64_t);
    held_.add(bytes_);
  }
  void merge_range(std::size_t begin, std::size_t end) {
    if (tables_.empty()) return;
    for (std::size_t id = begin; id < end; ++id) out_[id] = at(id);
  }
  // A node's least value, the tables gathered.
  std::uint64_t at(std::uint64_t id) const {
    std::uint64_t v = out_[id];
    for (const auto* t : tables_) v = std::min(v, (*t)[id]);
    return v;
  }
  void release() {
    tables_.clear();
    locals_.clear();
    held_.sub(bytes_);
    bytes_ = 0;
  }

 private:
  std::vector<std::uint64_t>& out_;
  const Walker& walker_;
  eval::MemoryCharge& held_;
  tbb::enumerable_thread_specific<std::vector<std::uint64_t>> locals_;
  std::vector<std::vector<std::uint64_t>*> of_range_;
  std::vector<const std::vector<std::uint64_t>*> tables_;
  std::uint64_t bytes_ = 0;
};

// Per node the first range of a walk that meets it. On one thread a bit per node, set as the walk
// meets the node: its one range meets everything first. On the pool each range first marks what
// it meets in a bit table of its own, so that no worker writes memory the others read (a table
// of first ranges written by every worker at once cost more than the walk itself); settle()
// then leaves each node in the table of the first range that met it only, and the walk is taken
// again: a range takes a node it owns the first time it meets it.
class FirstMet {
 public:
  FirstMet(bool pooled, std::size_t ranges, std::uint64_t limit)
      : pooled_(pooled),
        words_((limit + 63) / 64),
        bits_((pooled ? ranges : 1) * words_, 0),
        owned_(pooled ? ranges : 1, 0) {}

  // Before settle(): range `c` met `node`.
  void mark(std::size_t c, std::uint64_t node) { bits_[c * words_ + (node >> 6)] |= bit(node); }

  // Once every range has marked what it met: each node left to the first range that met it where
  // `keep` takes the node, else to none. On the pool, in ranges of the nodes.
  template <class Keep>
  void settle(const Walker& walker, const Keep& keep) {
    const std::size_t ranges = owned_.size();
    const std::size_t parts = std::max<std::size_t>(1, walk_chunk_count(words_ * 16));
    std::vector<std::size_t> counts(parts * ranges, 0);
    walker.ranges(words_, parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
      std::vector<std::uint64_t> seen(end - begin, 0);
      for (std::size_t c = 0; c < ranges; ++c) {
        std::uint64_t* words = bits_.data() + c * words_;
        std::size_t n = 0;
        for (std::size_t w = begin; w < end; ++w) {
          const std::uint64_t met = words[w];
          std::uint64_t own = met & ~seen[w - begin];
          seen[w - begin] |= met;
          for (std::uint64_t left = own; left != 0; left &= left - 1) {
            if (!keep(w * 64 + static_cast<std::uint64_t>(std::countr_zero(left)))) {
              own &= ~(left & -left);
            }
          }
          words[w] = own;
          n += static_cast<std::size_t>(std::popcount(own));
        }
        counts[part * ranges + c] = n;
      }
    });
    std::fill(owned_.begin(), owned_.end(), 0);
    for (std::size_t part = 0; part < parts; ++part) {
      for (std::size_t c = 0; c < ranges; ++c) owned_[c] += counts[part * ranges + c];
    }
  }

  // In place of settle(), where the caller found each node's first range itself and marked the
  // node there only (nodes within 64 of each other by one thread): how many nodes each range owns.
  void count_owned(const Walker& walker) {
    walker.ranges(owned_.size(), owned_.size(),
                  [&](std::size_t, std::size_t first, std::size_t last) {
                    for (std::size_t c = first; c < last; ++c) {
                      std::size_t n = 0;
                      for (std::size_t w = 0; w < words_; ++w) {
                        n += static_cast<std::size_t>(std::popcount(bits_[c * words_ + w]));
                      }
                      owned_[c] = n;
                    }
                  });
  }

  // Whether range `c` takes `node` now: at most once per node; on the pool only a node it owns.
  bool take(std::size_t c, std::uint64_t node) {
    std::uint64_t& word = bits_[(pooled_ ? c * words_ : 0) + (node >> 6)];
    const std::uint64_t b = bit(node);
    if (pooled_) {
      if ((word & b) == 0) return false;
      word &= ~b;
      return true;
    }
    if ((word & b) != 0) return false;
    word |= b;
    return true;
  }
  // For the next walk. On the pool the walk taken again after settle() took every node left in
  // the tables, which are clear again.
  void restart() {
    if (!pooled_) std::fill(bits_.begin(), bits_.end(), 0);
  }
  // How many ranges the tables tell apart.
  std::size_t ranges() const { return owned_.size(); }
  // After settle(): how many nodes range `c` owns.
  std::size_t owned(std::size_t c) const { return owned_[c]; }
  std::uint64_t bytes() const { return bits_.size() * sizeof(std::uint64_t); }

 private:
  static std::uint64_t bit(std::uint64_t node) { return std::uint64_t{1} << (node & 63); }

  bool pooled_;
  std::size_t words_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::size_t> owned_;
};

// What one range met first, in the order it met it: the node and the place that orders it (the
// start's index in the distinct expansion's order). Where no place orders the ends, the node
// alone (half the memory the ranges' lists take).
struct Met {
  std::uint32_t node;
  std::uint32_t place;
};
using Plain = std::uint32_t;

std::uint32_t node_of(const Met& m) { return m.node; }
std::uint32_t node_of(Plain m) { return m; }
std::uint32_t place_of(const Met& m) { return m.place; }
std::uint32_t place_of(Plain) { return 0; }

template <class Entry>
Entry entry(std::uint64_t node, std::uint64_t place) {
  if constexpr (std::is_same_v<Entry, Met>) {
    return {static_cast<std::uint32_t>(node), static_cast<std::uint32_t>(place)};
  } else {
    return static_cast<std::uint32_t>(node);
  }
}

template <class Entry>
using Entries = core::UninitializedVector<Entry>;

// On the pool each node's first range, from a walk that marks what every range meets.
template <class Walk, class Keep>
auto walk_owners(const Walker& walker, FirstMet& met, const Walk& walk, const Keep& keep) {
  return [&walker, &met, &walk, &keep] {
    if (!walk([&](std::size_t c, std::uint64_t node, const auto&) { met.mark(c, node); })) {
      return false;
    }
    met.settle(walker, keep);
    return true;
  };
}

// Each node a walk in ranges meets, once, where the first range meeting it first meets it, the
// ranges' entries one range after another: the order one thread walking them in turn would meet
// them in. walk(visit) walks every range, calling visit(range, node, make) per step, where make()
// gives the step's entry; false when the walk does not fit. keep(node) says which nodes are
// listed at all. On the pool owners() first tells `met` each node's first range (false when the
// walk does not fit); walk_owners() is the plain way.
template <class Entry, class Walk, class Keep, class Owners>
std::optional<Entries<Entry>> first_met_entries(const Walker& walker, FirstMet& met,
                                                const Walk& walk, const Keep& keep,
                                                const Owners& owners, eval::MemoryCharge& held) {
  met.restart();
  Entries<Entry> out;
  if (!walker.pooled()) {
    const bool fits = walk([&](std::size_t, std::uint64_t node, const auto& make) {
      if (met.take(0, node) && keep(node)) out.push_back(make());
    });
    if (!fits) return std::nullopt;
    held.add(out.size() * sizeof(Entry));
    return out;
  }
  if (!owners()) return std::nullopt;
  // Each range writes its own part of the result, where its entries go in the end.
  struct alignas(64) Cursor {
    std::size_t at;
  };
  std::vector<Cursor> cursors(met.ranges());
  std::size_t total = 0;
  for (std::size_t c = 0; c < met.ranges(); ++c) {
    cursors[c].at = total;
    total += met.owned(c);
  }
  held.add(total * sizeof(Entry));
  out.resize(total);
  if (!walk([&](std::size_t c, std::uint64_t node, const auto& make) {
        if (met.take(c, node)) out[cursors[c].at++] = make();
      })) {
    return std::nullopt;
  }
  return out;
}

// An end's first range is the least range of a middle stepping to it (`range_of`, kNoRange for a
// node that is no middle), marked in `met` for each end the labels admit: read from the end's
// side in ranges of 64 ids at a time on the pool, where the ends' lists are read in id order (the
// middles' lists, in the order first met, lie all over memory).
constexpr std::uint8_t kNoRange = 0xFF;
void owners_from_ends(const Walker& walker, const TwoHopWalk& walk, const EndLabels& labels,
                      std::uint64_t limit, std::span<const std::uint8_t> range_of, FirstMet& met) {
  const core::Direction back = core::reversed(walk.second);
  const std::uint64_t words = (limit + 63) / 64;
  walker.ranges(
      words, walk_chunk_count(words * 16), [&](std::size_t, std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t> ends;
        for (std::uint64_t e = begin * 64; e < std::min<std::uint64_t>(end * 64, limit); ++e) {
          if (labels.admits(e) && walker.view().has_node(e)) ends.push_back(e);
        }
        std::uint8_t least = kNoRange;
        std::size_t walking = ~std::size_t{0};
        std::uint32_t pulled = 0;
        const auto settle = [&] {
          if (walking != ~std::size_t{0} && least != kNoRange) {
            met.mark(least, ends[walking]);
          }
        };
        walk_steps(walker.view(), ends, back, walk.second_types,
                   [&](std::size_t at, std::uint64_t, std::uint64_t m) {
                     if ((++pulled & 4095) == 0) eval::check_query_limits();
                     if (at != walking) {
                       settle();
                       walking = at;
                       least = kNoRange;
                     }
                     if (m < limit) least = std::min(least, range_of[m]);
                   });
        settle();
      });
  met.count_owned(walker);
}

// The ends in order without tables of keys: the middles in the order the ranges of starts first
// meet them (each range's own, one range after another), then in that order the ends the ranges
// of middles first meet. None when the walk does not fit (a node beyond the id range or ids past
// 32 bits, a middle first met over a self-loop its second step may not take again, steps against
// each other that may not share a relationship). Entry is Met in the distinct expansion's order
// (walk.by_start), Plain otherwise.
template <class Entry>
std::optional<EndIds> ordered_ends(const Walker& walker, std::span<const std::uint64_t> starts,
                                   const TwoHopWalk& walk, const EndLabels& labels,
                                   std::uint64_t limit, std::size_t chunks,
                                   eval::MemoryCharge& held) {
  constexpr std::uint64_t kIds = std::numeric_limits<std::uint32_t>::max();
  if (limit > kIds || starts.size() > kIds) return std::nullopt;
  const bool same_way = walk.apart && walk.first == walk.second && walk.first != core::kBoth;
  if (walk.apart && !same_way) return std::nullopt;

  // Both levels' ranges: at most `chunks` on the pool.
  FirstMet first_met(walker.pooled(), chunks, limit);
  held.add(first_met.bytes());

  // First steps: the middles, each with where it is first met.
  const std::vector<std::size_t> start_cuts = walker.cuts(starts, walk.first, chunks);
  std::atomic<bool> looped{false};
  const auto first_walk = [&](const auto& visit) {
    return walker.first_steps(
        starts, walk, start_cuts, nullptr,
        [&](std::size_t c, std::size_t at, std::uint64_t, std::uint64_t m, std::uint64_t) {
          visit(c, m, [&] {
            // First met over its own loop, which its second step could take again.
            if (same_way && m == starts[at]) looped.store(true, std::memory_order_relaxed);
            return entry<Entry>(m, at);
          });
        });
  };
  const auto every = [](std::uint64_t) { return true; };
  std::optional<Entries<Entry>> middles =
      first_met_entries<Entry>(walker, first_met, first_walk, every,
                               walk_owners(walker, first_met, first_walk, every), held);
  if (!middles || looped.load()) return std::nullopt;

  // Second steps from the middles in that order, cut into ranges of about equal steps (in the
  // distinct expansion's order never between two middles of one start, whose ends are sorted
  // together).
  const std::size_t n = middles->size();
  core::UninitializedVector<std::uint64_t> nodes(n);
  walker.ranges(n, walker.pooled() ? walk_chunk_count(n) : 1,
                [&](std::size_t, std::size_t begin, std::size_t end) {
                  for (std::size_t i = begin; i < end; ++i) nodes[i] = node_of((*middles)[i]);
                });
  std::vector<std::size_t> cut{0};
  if (n > 0) {
    const std::vector<std::size_t> even = walker.cuts(nodes, walk.second, chunks);
    for (std::size_t c = 1; c + 1 < even.size(); ++c) {
      std::size_t at = std::max(cut.back(), even[c]);
      if (walk.by_start) {
        while (at > cut.back() && at < n &&
               place_of((*middles)[at]) == place_of((*middles)[at - 1])) {
          ++at;
        }
      }
      if (at > cut.back() && at < n) cut.push_back(at);
    }
  }
  cut.push_back(n);
  const std::size_t ranges = cut.size() - 1;
  const auto second_walk = [&](const auto& visit) {
    std::atomic<bool> outside{false};
    walker.ranges(ranges, ranges, [&](std::size_t, std::size_t first, std::size_t last) {
      for (std::size_t c = first; c < last; ++c) {
        std::uint32_t pulled = 0;
        walk_steps(
            walker.view(), std::span(nodes).subspan(cut[c], cut[c + 1] - cut[c]), walk.second,
            walk.second_types, [&](std::size_t at, std::uint64_t, std::uint64_t e) {
              if ((++pulled & 4095) == 0) eval::check_query_limits();
              if (e >= limit) {
                outside.store(true, std::memory_order_relaxed);
                return;
              }
              visit(c, e, [&] { return entry<Entry>(e, place_of((*middles)[cut[c] + at])); });
            });
      }
    });
    return !outside.load();
  };
  // An end met again is not asked about its labels again.
  const auto admitted = [&](std::uint64_t e) { return labels.admits(e); };
  // On the pool the ends' first ranges are read from the ends' side.
  const auto pulled_owners = [&] {
    // A byte per middle, so that the table stays in the workers' caches.
    if (ranges >= kNoRange) return walk_owners(walker, first_met, second_walk, admitted)();
    std::vector<std::uint8_t> range_of(limit, kNoRange);
    held.add(limit);
    walker.ranges(ranges, ranges, [&](std::size_t, std::size_t first, std::size_t last) {
      for (std::size_t c = first; c < last; ++c) {
        for (std::size_t i = cut[c]; i < cut[c + 1]; ++i) {
          range_of[nodes[i]] = static_cast<std::uint8_t>(c);
        }
      }
    });
    owners_from_ends(walker, walk, labels, limit, range_of, first_met);
    held.sub(limit);
    return true;
  };
  std::optional<Entries<Entry>> met =
      first_met_entries<Entry>(walker, first_met, second_walk, admitted, pulled_owners, held);
  if (!met) return std::nullopt;
  held.sub(n * sizeof(Entry));
  middles.reset();
  nodes = {};
  EndIds out(met->size());
  // In ranges of the entries, each taking the starts whose first entry lies in it: the nodes, and
  // in the distinct expansion's order the ends of one start sorted by id.
  const auto continues_start = [&](std::size_t i) {
    return walk.by_start && i > 0 && i < met->size() &&
           place_of((*met)[i]) == place_of((*met)[i - 1]);
  };
  walker.ranges(met->size(), walker.pooled() ? walk_chunk_count(met->size()) : 1,
                [&](std::size_t, std::size_t begin, std::size_t end) {
                  std::size_t from = begin;
                  while (from < end && continues_start(from)) ++from;
                  if (from == end) return;
                  std::size_t to = end;
                  while (continues_start(to)) ++to;
                  for (std::size_t i = from; i < to; ++i) out[i] = node_of((*met)[i]);
                  if (!walk.by_start) return;
                  for (std::size_t i = from + 1; i <= to; ++i) {
                    if (i == to || place_of((*met)[i]) != place_of((*met)[from])) {
                      std::sort(out.begin() + static_cast<std::ptrdiff_t>(from),
                                out.begin() + static_cast<std::ptrdiff_t>(i));
                      from = i;
                    }
                  }
                });
  return out;
}

}  // namespace

std::optional<EndIds> two_hop_ends(const core::GraphAccess& graph,
                                   std::span<const std::uint64_t> starts, const TwoHopWalk& walk,
                                   const EndLabels& labels) {
  if (!PerNode<std::uint8_t>::tabled(graph)) return std::nullopt;
  const std::uint64_t limit = graph.next_node_id();
  const core::GraphAccess* base = parallel_walk_view(graph, starts.size());
  // The workers may ask the labels only once they are listed.
  const bool pooled = base != nullptr && labels.list_now();
  const Walker walker(pooled ? *base : graph, pooled, limit);
  const std::size_t chunks = pooled ? walk_chunk_count(starts.size()) : 1;
  const std::size_t id_chunks = pooled ? walk_chunk_count(limit) : 1;
  eval::MemoryCharge held;
  // Each range of the ordered walk lists what it meets first: a few ranges per worker.
  const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const std::size_t lists = pooled ? std::min(chunks, 4 * threads) : 1;
  auto ordered = walk.by_start
                     ? ordered_ends<Met>(walker, starts, walk, labels, limit, lists, held)
                     : ordered_ends<Plain>(walker, starts, walk, labels, limit, lists, held);
  if (ordered) return ordered;

  // Otherwise the least places per node. Per middle, the least code of a first step reaching it.
  std::vector<std::uint64_t> first(limit, kNone);
  held.add(limit * sizeof(std::uint64_t));
  std::vector<std::uint64_t> walked(chunks, 0);
  const bool same_way = walk.apart && walk.first == walk.second && walk.first != core::kBoth;
  std::vector<std::vector<Loop>> loops(same_way ? chunks : 0);
  Least least_first(first, walker, chunks, held);
  const std::vector<std::size_t> start_cuts = walker.cuts(starts, walk.first, chunks);
  if (!walker.first_steps(starts, walk, start_cuts, &walked,
                          [&](std::size_t c, std::size_t at, std::uint64_t rel, std::uint64_t m,
                              std::uint64_t code) {
                            Least::offer(least_first.table(c), m, code);
                            if (same_way && m == starts[at]) loops[c].push_back({m, rel, code});
                          })) {
    return std::nullopt;
  }
  // Merged at once, so the workers' tables are given back before the second steps take theirs.
  least_first.merge(id_chunks);
  std::vector<std::uint64_t> range_base(chunks, 0);
  std::uint64_t total = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    if (walked[c] > kLocalMask) return std::nullopt;
    range_base[c] = total;
    total += walked[c];
  }
  if (!walk.by_start && total >= kPlaces) return std::nullopt;

  // Where the second step may not take the first step's relationship again: per middle the
  // relationship of its first step in (none: any second step may follow it), and the least code
  // of a first step in over another relationship.
  std::vector<std::uint64_t> left_out;
  std::vector<std::uint64_t> other;
  if (walk.apart) {
    if (same_way) {
      // The same way round, only a self-loop can be both steps.
      for (const auto& list : loops) {
        for (const Loop& l : list) {
          if (first[l.middle] != l.code) continue;
          if (left_out.empty()) left_out.assign(limit, kNone);
          left_out[l.middle] = l.rel;
        }
      }
    } else {
      left_out.assign(limit, kNone);
      // Only the least code's step writes its middle's cell.
      (void)walker.first_steps(
          starts, walk, start_cuts, nullptr,
          [&](std::size_t, std::size_t, std::uint64_t rel, std::uint64_t m, std::uint64_t code) {
            if (first[m] == code) left_out[m] = rel;
          });
    }
    if (!left_out.empty()) {
      held.add(2 * limit * sizeof(std::uint64_t));
      other.assign(limit, kNone);
      Least least(other, walker, chunks, held);
      (void)walker.first_steps(
          starts, walk, start_cuts, nullptr,
          [&](std::size_t c, std::size_t, std::uint64_t rel, std::uint64_t m, std::uint64_t code) {
            if (left_out[m] != kNone && left_out[m] != rel) {
              Least::offer(least.table(c), m, code);
            }
          });
      least.merge(id_chunks);
    }
  }
  // A code as the place of its step in the whole walk, in the same order.
  const auto place_of = [&](std::uint64_t code) {
    return walk.by_start || code == kNone ? code
                                          : range_base[code >> kLocalBits] + (code & kLocalMask);
  };

  // Second steps, the middles taken range by range of their ids: per end the least key.
  std::vector<std::uint64_t> best(limit, kNone);
  held.add(limit * sizeof(std::uint64_t));
  std::atomic<bool> unfit{false};
  Least least(best, walker, id_chunks, held);
  walker.ranges(limit, id_chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t>& table = least.table(c);
    // The middles of the range, their codes made places (read by this range only).
    std::vector<std::uint64_t> middles;
    for (std::size_t id = begin; id < end; ++id) {
      if (first[id] == kNone) continue;
      middles.push_back(id);
      first[id] = place_of(first[id]);
      if (!other.empty()) other[id] = place_of(other[id]);
    }
    std::size_t walking = ~std::size_t{0};
    std::uint64_t position = 0;
    std::uint32_t pulled = 0;
    walk_steps(walker.view(), middles, walk.second, walk.second_types,
               [&](std::size_t at, std::uint64_t rel, std::uint64_t e) {
                 if (at != walking) walking = at, position = 0;
                 const std::uint64_t p = position++;
                 if ((++pulled & 4095) == 0) eval::check_query_limits();
                 if (e >= limit || p >= kPlaces) {
                   unfit.store(true, std::memory_order_relaxed);
                   return;
                 }
                 if (!labels.admits(e)) return;
                 const std::uint64_t m = middles[at];
                 std::uint64_t place = first[m];
                 if (!left_out.empty() && left_out[m] == rel) {
                   place = other[m];
                   if (place == kNone) return;
                 }
                 Least::offer(table, e, walk.by_start ? place : (place << kPositionBits) | p);
               });
  });
  if (unfit.load()) return std::nullopt;
  first = {};
  left_out = {};
  other = {};

  // The ends reached, by key.
  least.gather();
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> parts(id_chunks);
  walker.ranges(limit, id_chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    least.merge_range(begin, end);
    for (std::size_t id = begin; id < end; ++id) {
      if (best[id] != kNone) parts[c].emplace_back(best[id], id);
    }
  });
  least.release();
  std::size_t count = 0;
  for (const auto& part : parts) count += part.size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keyed;
  keyed.reserve(count);
  held.add(count * sizeof(keyed[0]));
  for (auto& part : parts) {
    keyed.insert(keyed.end(), part.begin(), part.end());
    part = {};
  }
  best = {};
  if (pooled) {
    tbb::parallel_sort(keyed.begin(), keyed.end());
  } else {
    std::sort(keyed.begin(), keyed.end());
  }
  EndIds ends(count);
  for (std::size_t i = 0; i < count; ++i) ends[i] = keyed[i].second;
  return ends;
}

std::optional<TwoHopStarts> TwoHopStarts::make(const core::GraphAccess& graph, TwoHopWalk walk,
                                               const EndLabels& labels) {
  if (!PerNode<std::uint8_t>::tabled(graph)) return std::nullopt;
  return TwoHopStarts(graph, std::move(walk), labels);
}

TwoHopStarts::TwoHopStarts(const core::GraphAccess& graph, TwoHopWalk walk, const EndLabels& labels)
    : graph_(&graph), walk_(std::move(walk)), labels_(&labels), limit_(graph.next_node_id()) {
  held_.add(limit_);
  state_.assign(limit_, 0);
  if (walk_.apart) {
    held_.add(limit_ * sizeof(std::uint64_t));
    first_rel_.assign(limit_, 0);
  }
}

std::optional<std::vector<std::uint8_t>> TwoHopStarts::batch(
    std::span<const std::uint64_t> starts) {
  const core::GraphAccess* base = parallel_walk_view(*graph_, starts.size());
  const bool pooled = base != nullptr && labels_->list_now();
  const Walker walker(pooled ? *base : *graph_, pooled, limit_);
  const std::size_t chunks = pooled ? walk_chunk_count(starts.size()) : 1;
  const std::vector<std::size_t> start_cuts = walker.cuts(starts, walk_.first, chunks);

  // The middles this batch reaches that no batch reached before: marked, to be walked below.
  if (!walker.first_steps(
          starts, walk_, start_cuts, nullptr,
          [&](std::size_t, std::size_t, std::uint64_t, std::uint64_t m, std::uint64_t) {
            // Ranges meeting one middle at once all mark it alike.
            std::atomic_ref<std::uint8_t> state(state_[m]);
            if (state.load(std::memory_order_relaxed) == 0) {
              state.store(1, std::memory_order_relaxed);
            }
          })) {
    return std::nullopt;
  }
  // Their second steps, a range of ids per worker, in id order through the lists; each middle
  // only until two admitted ends are met (a hub's long list read no further).
  const bool both = walk_.second == core::kBoth;
  const auto walk = [&](std::span<const std::uint64_t> middles, std::uint32_t& pulled) {
    walker.view().visit_adjacent(
        middles, walk_.second, [&](std::size_t i, core::AdjList out, core::AdjList in) {
          const std::uint64_t m = middles[i];
          std::uint8_t ends = 0;
          const auto count = [&](core::AdjList list, const std::optional<std::uint32_t>& type,
                                 bool outgoing) {
            for (const core::AdjEntry& e : list) {
              if (ends >= 2) return;
              if (type && e.type_id != *type) continue;
              // Both ways a self-loop is listed on both sides and walked once.
              if (both && !outgoing && e.neighbor_id == m) continue;
              if ((++pulled & 4095) == 0) eval::check_query_limits();
              if (!labels_->admits(e.neighbor_id)) continue;
              if (ends++ == 0 && walk_.apart) first_rel_[m] = e.edge_id;
            }
          };
          for (const auto& type : walk_.second_types) {
            count(out, type, true);
            count(in, type, false);
          }
          state_[m] = static_cast<std::uint8_t>(2 + ends);
        });
  };
  const std::size_t id_chunks = pooled ? walk_chunk_count(limit_) : 1;
  walker.ranges(limit_, id_chunks, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> middles;
    middles.reserve(kWalkBatch);
    std::uint32_t pulled = 0;
    try {
      for (std::uint64_t id = begin; id < end; ++id) {
        if (state_[id] != 1) continue;
        middles.push_back(id);
        if (middles.size() == kWalkBatch) {
          walk(middles, pulled);
          middles.clear();
        }
      }
      walk(middles, pulled);
    } catch (const core::GraphError& e) {
      throw CypherError(e);
    }
  });
  // A start begins a path through a middle with two admitted ends, or with one reached over
  // another relationship than the first step's where the second may not take it again.
  std::vector<std::uint8_t> keep(starts.size(), 0);
  (void)walker.first_steps(
      starts, walk_, start_cuts, nullptr,
      [&](std::size_t, std::size_t at, std::uint64_t rel, std::uint64_t m, std::uint64_t) {
        const int ends = state_[m] - 2;
        if (ends >= 2 || (ends == 1 && (!walk_.apart || first_rel_[m] != rel))) {
          keep[at] = 1;
        }
      });
  return keep;
}

}  // namespace lumivale::cypher::operators
