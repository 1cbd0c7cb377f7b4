// The transitions of a folded chain's steps kept per node: sorted by neighbour, placed in blocks
// that never move, each node listed once and the lists shared by the pool's workers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators::folded {

// Blocks of values that never move: lists placed one after another, a long one in a block of
// its own.
template <class T>
class Blocks {
 public:
  // pick(v) of each value of `list`, placed together; their bytes are added to `bytes`.
  template <class From, class Pick>
  const T* place(std::span<const From> list, Pick&& pick, std::uint64_t& bytes) {
    const std::size_t n = list.size();
    T* at = nullptr;
    // Written over at once: not cleared first.
    if (n > kBlock / 4) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(n));
      at = blocks_.back().get();
      bytes += n * sizeof(T);
    } else if (n > 0) {
      if (current_ == nullptr || used_ + n > kBlock) {
        blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
        current_ = blocks_.back().get();
        used_ = 0;
        bytes += kBlock * sizeof(T);
      }
      at = current_ + used_;
      used_ += n;
    }
    std::transform(list.begin(), list.end(), at, pick);
    return at;
  }
  // Takes the other's blocks over (what was placed there stays where it is).
  void adopt(Blocks& other) {
    for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
    other.blocks_.clear();
    other.current_ = nullptr;
  }

 private:
  static constexpr std::size_t kBlock = 4096;
  std::vector<std::unique_ptr<T[]>> blocks_;
  T* current_ = nullptr;
  std::size_t used_ = 0;
};

// A node's sorted transitions, and their neighbours alone (what the counts of walks between two
// nodes read, a quarter of the bytes).
class TransitionBlocks {
 public:
  void place(std::span<const Transition> list, std::uint64_t& bytes, const Transition*& data,
             const std::uint64_t*& neighbours) {
    data = transitions_.place(
        list, [](const Transition& t) { return t; }, bytes);
    neighbours = neighbours_.place(
        list, [](const Transition& t) { return t.neighbour; }, bytes);
  }
  void adopt(TransitionBlocks& other) {
    transitions_.adopt(other.transitions_);
    neighbours_.adopt(other.neighbours_);
  }

 private:
  Blocks<Transition> transitions_;
  Blocks<std::uint64_t> neighbours_;
};

// One step's transitions of each node asked about, the way the step goes or the reverse, sorted
// by neighbour (then relationship): each node listed once, into blocks that never move, so that a
// list stays valid while others are listed.
class SortedTransitions {
 public:
  void bind(StepTest* step, core::Direction dir) {
    step_ = step;
    dir_ = dir;
  }
  // Made ready on this thread before workers ask (`node_limit` entries).
  void prepare(std::uint64_t node_limit) {
    if (!lists_.empty()) return;
    lists_.assign(node_limit, List{});
    held_.add(node_limit * sizeof(List));
  }
  // `via`: the view a pool worker lists through; workers list one node at a time.
  std::span<const Transition> of(std::uint64_t node, std::uint64_t node_limit,
                                 const core::GraphAccess* via = nullptr) {
    const std::uint32_t size = listed(node, node_limit, via);
    return {lists_[node].data, size};
  }
  // The neighbours of of(), in its order.
  std::span<const std::uint64_t> neighbours(std::uint64_t node, std::uint64_t node_limit,
                                            const core::GraphAccess* via = nullptr) {
    const std::uint32_t size = listed(node, node_limit, via);
    return {lists_[node].neighbours, size};
  }
  // Lists those of `nodes` (none twice) not listed yet on the pool's workers, each taking a range
  // of them through `via`, before the workers ask.
  void list_on_pool(std::span<const std::uint64_t> nodes, std::uint64_t node_limit,
                    const core::GraphAccess* via) {
    prepare(node_limit);
    const std::size_t chunks = walk_chunk_count(std::max(nodes.size(), kParallelWalkNodes));
    std::vector<TransitionBlocks> blocks(chunks);
    std::vector<std::uint64_t> bytes(chunks, 0);
    run_walk_chunks(via, nodes.size(), chunks,
                    [&](std::size_t c, std::size_t begin, std::size_t end) {
                      std::vector<Transition> buffer;
                      std::vector<std::uint64_t> batch;
                      for (std::size_t at = begin; at < end; at += kBatch) {
                        // The nodes not listed yet, listed together: their transitions come node
                        // after node.
                        batch.clear();
                        for (std::size_t i = at; i < std::min(end, at + kBatch); ++i) {
                          if (lists_[nodes[i]].size == kUnlisted) batch.push_back(nodes[i]);
                        }
                        step_->list(batch, dir_, buffer, via);
                        std::size_t from = 0;
                        for (std::size_t b = 0; b < batch.size(); ++b) {
                          std::size_t to = from;
                          while (to < buffer.size() && buffer[to].at == b) buffer[to++].at = 0;
                          const std::span<Transition> own(buffer.data() + from, to - from);
                          sort_by_neighbour(own);
                          // Only this range's worker writes it.
                          List& list = lists_[batch[b]];
                          blocks[c].place(std::span<const Transition>(own), bytes[c], list.data,
                                          list.neighbours);
                          list.size = static_cast<std::uint32_t>(own.size());
                          from = to;
                        }
                        eval::check_query_limits();
                      }
                    });
    for (std::size_t c = 0; c < chunks; ++c) {
      blocks_.adopt(blocks[c]);
      held_.add(bytes[c]);
    }
  }
  // Asks the cache for where the node's lists lie (`entry`), or for its neighbours where it is
  // listed, ahead of a walk reading them: the walks between nodes far apart in
  // memory read many such lists, each read a wait otherwise.
  void prefetch_entry(std::uint64_t node) const {
    if (node < lists_.size()) __builtin_prefetch(&lists_[node]);
  }
  void prefetch_neighbours(std::uint64_t node) const {
    if (node >= lists_.size()) return;
    const List& list = lists_[node];
    const std::uint32_t size = std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(list.size))
                                   .load(std::memory_order_acquire);
    if (size == kUnlisted) return;
    // A few cache lines of it: the walks read a short list whole.
    const char* at = reinterpret_cast<const char*>(list.neighbours);
    const std::size_t bytes = std::min<std::size_t>(size, 32) * sizeof(std::uint64_t);
    for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(at + b);
  }
  // How many transitions of a sorted list reach `n` (`list`: their neighbours).
  static std::uint64_t reaching(std::span<const std::uint64_t> list, std::uint64_t n) {
    if (list.size() <= 16) {
      std::uint64_t c = 0;
      for (const std::uint64_t v : list) {
        if (v > n) break;
        c += v == n ? 1 : 0;
      }
      return c;
    }
    const auto lo = std::lower_bound(list.begin(), list.end(), n);
    auto hi = lo;
    while (hi != list.end() && *hi == n) ++hi;
    return static_cast<std::uint64_t>(hi - lo);
  }

 private:
  static constexpr std::uint32_t kUnlisted = ~std::uint32_t{0};
  // The node's transitions into `out`, sorted by neighbour, then relationship.
  void sorted_list(std::uint64_t node, const core::GraphAccess* via, std::vector<Transition>& out) {
    const std::uint64_t one[1] = {node};
    step_->list(std::span<const std::uint64_t>(one, 1), dir_, out, via);
    sort_by_neighbour(out);
  }
  static void sort_by_neighbour(std::span<Transition> list) {
    std::sort(list.begin(), list.end(), [](const Transition& a, const Transition& b) {
      return a.neighbour != b.neighbour ? a.neighbour < b.neighbour : a.rel < b.rel;
    });
  }
  // The size of the node's list, listed first where it is not yet.
  std::uint32_t listed(std::uint64_t node, std::uint64_t node_limit, const core::GraphAccess* via) {
    prepare(node_limit);
    std::uint32_t size =
        std::atomic_ref<std::uint32_t>(lists_[node].size).load(std::memory_order_acquire);
    if (size == kUnlisted) {
      std::lock_guard lock(listing_);
      size = lists_[node].size;
      if (size == kUnlisted) size = list(node, via);
    }
    return size;
  }
  std::uint32_t list(std::uint64_t node, const core::GraphAccess* via) {
    sorted_list(node, via, buffer_);
    std::uint64_t bytes = 0;
    List& list = lists_[node];
    blocks_.place(std::span<const Transition>(buffer_), bytes, list.data, list.neighbours);
    held_.add(bytes);
    const auto n = static_cast<std::uint32_t>(buffer_.size());
    std::atomic_ref<std::uint32_t>(list.size).store(n, std::memory_order_release);
    if ((listed_ += n + 1) >= 4096) {
      listed_ = 0;
      eval::check_query_limits();
    }
    return n;
  }
  std::mutex listing_;
  eval::MemoryCharge held_;  // charged under listing_
  StepTest* step_ = nullptr;
  core::Direction dir_ = core::kOutgoing;
  // Per node id: where its lists lie and their length (kUnlisted: not listed yet), together so
  // that a node's lists are found with one read.
  struct List {
    const Transition* data = nullptr;
    const std::uint64_t* neighbours = nullptr;
    std::uint32_t size = kUnlisted;
  };
  std::vector<List> lists_;
  TransitionBlocks blocks_;
  std::size_t listed_ = 0;
  std::vector<Transition> buffer_;
};

}  // namespace lumivale::cypher::operators::folded
