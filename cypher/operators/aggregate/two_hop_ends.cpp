#include "cypher/operators/aggregate/two_hop_ends.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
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
      run_walk_chunks(count, chunks, job);
      return;
    }
    job(0, 0, count);
  }

  // The first steps of `starts`, range by range: visit(range, start's index, rel, middle,
  // code). False when a middle lies beyond the tables.
  template <class Visit>
  bool first_steps(std::span<const std::uint64_t> starts, const TwoHopWalk& walk,
                   std::size_t chunks, std::vector<std::uint64_t>* walked, Visit&& visit) const {
    std::atomic<bool> outside{false};
    ranges(starts.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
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
    std::vector<const std::vector<std::uint64_t>*> tables;
    for (const auto& t : locals_) {
      if (!t.empty()) tables.push_back(&t);
    }
    if (tables.empty()) return;
    const std::uint64_t bytes = tables.size() * out_.size() * sizeof(std::uint64_t);
    held_.add(bytes);
    walker_.ranges(out_.size(), id_chunks, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t id = begin; id < end; ++id) {
        std::uint64_t v = out_[id];
        for (const auto* t : tables) v = std::min(v, (*t)[id]);
        out_[id] = v;
      }
    });
    locals_.clear();
    held_.sub(bytes);
  }

 private:
  std::vector<std::uint64_t>& out_;
  const Walker& walker_;
  eval::MemoryCharge& held_;
  tbb::enumerable_thread_specific<std::vector<std::uint64_t>> locals_;
  std::vector<std::vector<std::uint64_t>*> of_range_;
};

}  // namespace

std::optional<std::vector<std::uint64_t>> two_hop_ends(const core::GraphAccess& graph,
                                                       std::span<const std::uint64_t> starts,
                                                       const TwoHopWalk& walk,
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

  // Per middle, the least code of a first step reaching it.
  std::vector<std::uint64_t> first(limit, kNone);
  held.add(limit * sizeof(std::uint64_t));
  std::vector<std::uint64_t> walked(chunks, 0);
  const bool same_way = walk.apart && walk.first == walk.second && walk.first != core::kBoth;
  std::vector<std::vector<Loop>> loops(same_way ? chunks : 0);
  {
    Least least(first, walker, chunks, held);
    if (!walker.first_steps(starts, walk, chunks, &walked,
                            [&](std::size_t c, std::size_t at, std::uint64_t rel, std::uint64_t m,
                                std::uint64_t code) {
                              Least::offer(least.table(c), m, code);
                              if (same_way && m == starts[at]) {
                                loops[c].push_back({m, rel, code});
                              }
                            })) {
      return std::nullopt;
    }
    least.merge(id_chunks);
  }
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
          starts, walk, chunks, nullptr,
          [&](std::size_t, std::size_t, std::uint64_t rel, std::uint64_t m, std::uint64_t code) {
            if (first[m] == code) left_out[m] = rel;
          });
    }
    if (!left_out.empty()) {
      held.add(2 * limit * sizeof(std::uint64_t));
      other.assign(limit, kNone);
      Least least(other, walker, chunks, held);
      (void)walker.first_steps(
          starts, walk, chunks, nullptr,
          [&](std::size_t c, std::size_t, std::uint64_t rel, std::uint64_t m, std::uint64_t code) {
            if (left_out[m] != kNone && left_out[m] != rel) {
              Least::offer(least.table(c), m, code);
            }
          });
      least.merge(id_chunks);
    }
  }
  // The codes become places in the whole walk, which keep their order.
  if (!walk.by_start)
    walker.ranges(limit, id_chunks, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t id = begin; id < end; ++id) {
        for (std::vector<std::uint64_t>* table : {&first, &other}) {
          if (table->empty()) continue;
          std::uint64_t& v = (*table)[id];
          if (v != kNone) v = range_base[v >> kLocalBits] + (v & kLocalMask);
        }
      }
    });

  // Second steps, the middles taken range by range of their ids: per end the least key.
  std::vector<std::uint64_t> best(limit, kNone);
  held.add(limit * sizeof(std::uint64_t));
  std::atomic<bool> unfit{false};
  Least least(best, walker, id_chunks, held);
  walker.ranges(limit, id_chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t>& table = least.table(c);
    std::vector<std::uint64_t> middles;
    for (std::size_t id = begin; id < end; ++id) {
      if (first[id] != kNone) middles.push_back(id);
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
  least.merge(id_chunks);
  first = {};
  left_out = {};
  other = {};

  // The ends reached, by key.
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> parts(id_chunks);
  walker.ranges(limit, id_chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    for (std::size_t id = begin; id < end; ++id) {
      if (best[id] != kNone) parts[c].emplace_back(best[id], id);
    }
  });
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
  std::vector<std::uint64_t> ends(count);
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

  // The middles this batch reaches first, each listed by the range that claimed it.
  std::vector<std::vector<std::uint64_t>> fresh(chunks);
  if (!walker.first_steps(
          starts, walk_, chunks, nullptr,
          [&](std::size_t c, std::size_t, std::uint64_t, std::uint64_t m, std::uint64_t) {
            std::atomic_ref<std::uint8_t> state(state_[m]);
            std::uint8_t unseen = 0;
            if (state.load(std::memory_order_relaxed) == 0 &&
                state.compare_exchange_strong(unseen, 1, std::memory_order_relaxed)) {
              fresh[c].push_back(m);
            }
          })) {
    return std::nullopt;
  }
  // Their second steps: each middle walked by one range.
  std::atomic<bool> outside{false};
  walker.ranges(chunks, chunks, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const std::vector<std::uint64_t>& middles = fresh[c];
      std::vector<std::uint8_t> ends(middles.size(), 0);
      std::uint32_t pulled = 0;
      walk_steps(walker.view(), middles, walk_.second, walk_.second_types,
                 [&](std::size_t at, std::uint64_t rel, std::uint64_t e) {
                   if ((++pulled & 4095) == 0) eval::check_query_limits();
                   if (e >= limit_) {
                     outside.store(true, std::memory_order_relaxed);
                     return;
                   }
                   if (ends[at] >= 2 || !labels_->admits(e)) return;
                   if (ends[at]++ == 0 && walk_.apart) first_rel_[middles[at]] = rel;
                 });
      for (std::size_t i = 0; i < middles.size(); ++i) {
        state_[middles[i]] = static_cast<std::uint8_t>(2 + ends[i]);
      }
    }
  });
  if (outside.load()) return std::nullopt;
  // A start begins a path through a middle with two admitted ends, or with one reached over
  // another relationship than the first step's where the second may not take it again.
  std::vector<std::uint8_t> keep(starts.size(), 0);
  (void)walker.first_steps(
      starts, walk_, chunks, nullptr,
      [&](std::size_t, std::size_t at, std::uint64_t rel, std::uint64_t m, std::uint64_t) {
        const int ends = state_[m] - 2;
        if (ends >= 2 || (ends == 1 && (!walk_.apart || first_rel_[m] != rel))) {
          keep[at] = 1;
        }
      });
  return keep;
}

}  // namespace lumivale::cypher::operators
