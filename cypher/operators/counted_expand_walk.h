// The counted steps' walk over the levels, and the tables and tests it keeps per level: the paths
// reaching each node, the nodes a level admits, the candidates listed in batches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/counted_expand.h"

namespace lumivale::cypher::operators::counted {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kNoPosition = std::numeric_limits<std::uint32_t>::max();

// A node reached on one level: the paths reaching it and whether its Filters admit it (0 not
// asked yet, 1 admitted, 2 refused).
struct Reach {
  std::uint64_t paths = 0;
  std::uint8_t state = 0;
};

// The same in walks keeping the plain order, with where the first path to it is met (its rank
// and position) in the same entry. On the first level before a step that may not take its
// relationship again: the first path's relationship in, and whether a path in over another one
// was met (its rank then kept in the table's side list).
struct OrderedReach {
  std::uint64_t paths = 0;
  std::uint64_t rank = kNever;
  std::uint64_t first_rel = 0;
  std::uint32_t position = kNoPosition;
  std::uint8_t state = 0;
  bool other = false;
  void meet(std::uint64_t r, std::uint32_t p) {
    if (r < rank || (r == rank && p < position)) rank = r, position = p;
  }
  CountedMet met() const { return {rank, position == kNoPosition ? kNever : position}; }
};
static_assert(sizeof(OrderedReach) == 32);

constexpr std::uint8_t kAdmitted = 1, kRefused = 2;

// The nodes of one level: tables over the id range when the level is expected to be large, maps
// otherwise; `touched` lists the nodes asked about, in the order first asked.
template <class Entry>
class LevelTable {
 public:
  LevelTable(const core::GraphAccess& graph, bool large) {
    const std::uint64_t limit = graph.next_node_id();
    if (large && limit <= 4 * graph.node_count() + 4096) reach_.assign(limit, Entry{});
  }
  // The entry of a node; one not asked about yet has state 0 (the caller decides it and lists
  // the node in `touched`).
  Entry& at(std::uint64_t node) { return node < reach_.size() ? reach_[node] : reach_map_[node]; }
  // Asks the memory for a node's entry ahead of its use: the entries are met in neighbour order,
  // all over the table.
  void prefetch(std::uint64_t node) const {
    if (node < reach_.size()) __builtin_prefetch(&reach_[node], 1);
  }
  // The side list: the rank of the first path into a node over another relationship than its
  // first path's.
  void set_other(std::uint64_t node, std::uint64_t rank) {
    if (!reach_.empty() && node < reach_.size()) {
      if (other_.empty()) other_.assign(reach_.size(), kNever);
      other_[node] = rank;
    } else {
      other_map_[node] = rank;
    }
  }
  std::uint64_t other(std::uint64_t node) const {
    if (node < other_.size()) return other_[node];
    const auto it = other_map_.find(node);
    return it == other_map_.end() ? kNever : it->second;
  }
  bool dense() const { return reach_map_.empty() && !reach_.empty(); }
  // The table over the whole id range, for workers updating distinct entries at once (the side
  // list then made up front); empty when the level keeps its entries in the map.
  std::span<Entry> table(const core::GraphAccess& graph) {
    if (reach_.size() != graph.next_node_id() || !reach_map_.empty()) return {};
    return reach_;
  }
  std::span<std::uint64_t> other_table() {
    if (other_.empty()) other_.assign(reach_.size(), kNever);
    return other_;
  }
  template <class Visit>
  void each_in_id_order(Visit&& visit) const {
    for (std::uint64_t id = 0; id < reach_.size(); ++id) {
      if (reach_[id].state != 0) visit(id, reach_[id]);
    }
  }
  std::uint64_t bytes() const {
    return reach_.size() * sizeof(Entry) + reach_map_.size() * (sizeof(Entry) + 48) +
           other_.size() * sizeof(std::uint64_t) + other_map_.size() * 64 +
           touched.capacity() * sizeof(std::uint64_t);
  }
  std::vector<std::uint64_t> touched;

 private:
  std::vector<Entry> reach_;
  std::unordered_map<std::uint64_t, Entry> reach_map_;
  std::vector<std::uint64_t> other_;
  std::unordered_map<std::uint64_t, std::uint64_t> other_map_;
};

// Whether a node passes a level's Filters, for walks that keep no entry per node: a byte per id
// when ids are dense, a map otherwise (0 not asked yet).
class AdmitTable {
 public:
  explicit AdmitTable(const core::GraphAccess& graph) {
    const std::uint64_t limit = graph.next_node_id();
    if (limit <= 4 * graph.node_count() + 4096) state_.assign(limit, 0);
  }
  std::uint8_t& at(std::uint64_t node) { return node < state_.size() ? state_[node] : map_[node]; }
  std::uint64_t bytes() const { return state_.size() + map_.size() * 32; }

 private:
  std::vector<std::uint8_t> state_;
  std::unordered_map<std::uint64_t, std::uint8_t> map_;
};
struct RelKey {
  std::uint64_t node;
  std::uint64_t rel;
  friend bool operator==(const RelKey&, const RelKey&) = default;
};
struct RelKeyHash {
  std::size_t operator()(const RelKey& k) const {
    const std::uint64_t h = (k.rel * 0x9E3779B97F4A7C15ULL) ^ (k.node * 0xC4CEB9FE1A85EC53ULL);
    return h ^ (h >> 29);
  }
};

// Paths per (node, relationship), in one open-addressed table: a level names up to one entry per
// relationship it takes, millions of them, where a table with a node per entry would allocate
// for each. Used as a map: find, count, operator[], iteration (in no particular order).
class RelCounts {
 public:
  struct Entry {
    RelKey first{kFree, 0};
    std::uint64_t second = 0;
  };
  template <class E>
  class Iterator {
   public:
    Iterator(E* at, E* stop) : at_(at), stop_(stop) { skip(); }
    E& operator*() const { return *at_; }
    E* operator->() const { return at_; }
    Iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    void skip() {
      while (at_ != stop_ && at_->first.node == kFree) ++at_;
    }
    E* at_;
    E* stop_;
  };
  using iterator = Iterator<Entry>;
  using const_iterator = Iterator<const Entry>;

  iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const {
    return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Entry{});
    size_ = 0;
  }
  iterator find(const RelKey& key) {
    Entry* e = lookup(key);
    return e != nullptr ? iterator(e, slots_.data() + slots_.size()) : end();
  }
  const_iterator find(const RelKey& key) const {
    const Entry* e = const_cast<RelCounts*>(this)->lookup(key);
    return e != nullptr ? const_iterator(e, slots_.data() + slots_.size()) : end();
  }
  std::size_t count(const RelKey& key) const {
    return const_cast<RelCounts*>(this)->lookup(key) != nullptr ? 1 : 0;
  }
  std::uint64_t& operator[](const RelKey& key) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = RelKeyHash{}(key)&mask;; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (e.first == key) return e.second;
      if (e.first.node == kFree) {
        e.first = key;
        ++size_;
        return e.second;
      }
    }
  }

 private:
  // No node has this id: it marks a free slot.
  static constexpr std::uint64_t kFree = std::numeric_limits<std::uint64_t>::max();

  Entry* lookup(const RelKey& key) {
    if (size_ == 0) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = RelKeyHash{}(key)&mask;; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (e.first == key) return &e;
      if (e.first.node == kFree) return nullptr;
    }
  }
  void grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Entry{});
    size_ = 0;
    for (const Entry& e : old) {
      if (e.first.node != kFree) (*this)[e.first] = e.second;
    }
  }

  std::vector<Entry> slots_;
  std::size_t size_ = 0;
};

// The Filters of one level, each compiled once when it compiles; evaluated on a row binding only
// the level's node.
class LevelFilters {
 public:
  LevelFilters(const std::vector<const ast::Expr*>& filters, const frame::FrameLayout& layout,
               std::optional<std::size_t> slot)
      : scratch_(frame::acquire_row(layout.size())) {
    if (slot) slot_ = *slot;
    for (const ast::Expr* f : filters) {
      Entry e{f, bytecode::Program::compile(*f, layout)};
      entries_.push_back(std::move(e));
    }
  }
  bool empty() const { return entries_.empty(); }
  // Whether every Filter runs as a compiled program, which workers may run at once (each with
  // Filters of its own).
  bool compiled() const {
    return std::all_of(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return e.program.has_value(); });
  }
  bool admits(std::uint64_t node, const core::GraphAccess& graph,
              const frame::FrameLayout& layout) {
    scratch_[slot_] = frame::SlotValue::node_ref(node);
    for (const Entry& e : entries_) {
      const bool keep =
          e.program ? e.program->eval(scratch_, graph)
                    : eval::condition_truth(eval::eval_expr(*e.expr, scratch_, graph, layout))
                          .value_or(false);
      if (!keep) return false;
    }
    return true;
  }

 private:
  struct Entry {
    const ast::Expr* expr;
    std::optional<bytecode::Program> program;
  };
  std::vector<Entry> entries_;
  frame::Row scratch_;
  std::size_t slot_ = 0;
};

// Whether each of `ids` carries the labels (none given: every node does; listed already) and
// passes `filters` over a row binding only `name`, asked on the pool's workers through `base`:
// for each id in turn kAdmitted or kRefused. None when a Filter does not compile or raised an
// error: the nodes are then asked one at a time where the plain steps meet them, which raises
// that error where they do.
std::optional<std::vector<std::uint8_t>> admitted_on_pool(
    const core::GraphAccess& base, const frame::FrameLayout& layout,
    const std::vector<const ast::Expr*>& filters, std::string_view name,
    std::span<const std::uint64_t> ids, const EndLabels* labels);

// The labels and Filters of `step` asked of every node carrying the labels on the pool, where
// its level, walked from `from` nodes, meets about every node: per node id kAdmitted or kRefused
// (0: not a node then, without labels to ask). Empty where the nodes are better asked as they are
// met, or cannot be asked on the pool (admitted_on_pool), and for a step without Filters unless
// `labels_alone` (for walks sharing the answers, each of which would list the labels again).
std::vector<std::uint8_t> decided_nodes(const core::GraphAccess& graph,
                                        const frame::FrameLayout& layout, const CountedStep& step,
                                        std::size_t from, bool labels_alone = false);

// One step's candidates of a batch of nodes: (position in the batch, relationship, neighbour,
// position in the node's list), with the relationship's type and whether it is listed going out
// of the node.
struct Candidate {
  std::uint32_t at;
  std::uint32_t position;
  std::uint64_t rel;
  std::uint64_t neighbour;
  std::uint32_t type;
  bool outgoing;
};

inline void candidates_of(const core::GraphAccess& graph, std::span<const std::uint64_t> nodes,
                          core::Direction direction,
                          const std::vector<std::optional<std::uint32_t>>& types,
                          std::vector<Candidate>& out) {
  out.clear();
  std::size_t walked = ~std::size_t{0};
  std::uint32_t position = 0;
  walk_entries(graph, nodes, direction, types,
               [&](std::size_t at, const core::AdjEntry& e, bool outgoing) {
                 if (at != walked) walked = at, position = 0;
                 out.push_back({static_cast<std::uint32_t>(at), position++, e.edge_id,
                                e.neighbor_id, e.type_id, outgoing});
               });
}

// A number per node of one level: a table over the id range when the level is large and ids
// dense, a map otherwise (0: none).
class LevelValues {
 public:
  LevelValues() = default;  // none: every node's number 0
  LevelValues(const core::GraphAccess& graph, std::size_t nodes) {
    const std::uint64_t limit = graph.next_node_id();
    if (nodes > 0 && nodes * 64 >= limit && limit <= 4 * graph.node_count() + 4096) {
      table_.assign(limit, 0);
    }
  }
  void set(std::uint64_t node, std::uint64_t value) {
    if (node < table_.size()) {
      table_[node] = value;
    } else {
      map_[node] = value;
    }
  }
  std::uint64_t get(std::uint64_t node) const {
    if (node < table_.size()) return table_[node];
    const auto it = map_.find(node);
    return it == map_.end() ? 0 : it->second;
  }
  // Asks the memory for a node's value ahead of its use.
  void prefetch(std::uint64_t node) const {
    if (node < table_.size()) __builtin_prefetch(&table_[node]);
  }
  std::uint64_t bytes() const { return table_.size() * sizeof(std::uint64_t) + map_.size() * 48; }

 private:
  std::vector<std::uint64_t> table_;
  std::unordered_map<std::uint64_t, std::uint64_t> map_;
};

// Whether a step lists a relationship at a node: of one of its types, on a side it walks (a
// self-loop is on both).
class StepLists {
 public:
  StepLists() = default;  // lists none
  StepLists(const core::GraphAccess& graph, const CountedStep& step)
      : out_(step.direction != core::kIncoming), in_(step.direction != core::kOutgoing) {
    for (const auto& type : type_filters(graph, step.types)) {
      if (!type) {
        every_type_ = true;
        break;
      }
      types_.push_back(*type);
    }
  }
  // `outgoing`: the relationship goes out of the node.
  bool operator()(std::uint32_t type, bool outgoing, bool loop) const {
    if (!loop && !(outgoing ? out_ : in_)) return false;
    return every_type_ || std::find(types_.begin(), types_.end(), type) != types_.end();
  }

 private:
  bool out_ = false, in_ = false;
  bool every_type_ = false;
  std::vector<std::uint32_t> types_;
};

// The paths a step brought into each node of its level over one relationship, for a next step
// that may not take that relationship again: read off the level below, as a path into y over r
// from x is one of x's paths wherever the step takes r from x to y (x has each of its paths once,
// and the step takes r once from x). Only for the level above the first: the step below it keeps
// all its paths.
class CameBy {
 public:
  CameBy() = default;  // no step below to leave out
  CameBy(const core::GraphAccess& graph, const CountedStep& below,
         std::span<const std::uint64_t> nodes, std::span<const std::uint64_t> paths)
      : paths_(graph, nodes.size()), below_(graph, below), active_(true) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (paths[i] != 0) paths_.set(nodes[i], paths[i]);
    }
  }
  bool active() const { return active_; }
  // The paths into `node` over a relationship of `type` from `neighbour`, listed at `node` going
  // out of it or into it.
  std::uint64_t paths(std::uint64_t node, std::uint64_t neighbour, std::uint32_t type,
                      bool outgoing) const {
    // The step below took it from `neighbour`, where it is listed on the other side.
    if (!below_(type, !outgoing, neighbour == node)) return 0;
    return paths_.get(neighbour);
  }
  void prefetch(std::uint64_t neighbour) const { paths_.prefetch(neighbour); }
  std::uint64_t bytes() const { return paths_.bytes(); }

 private:
  LevelValues paths_;
  StepLists below_;
  bool active_ = false;
};

// How many nodes' candidates are listed at a time: their buffer stays in the processor's cache.
constexpr std::size_t kCandidateBatch = 512;

}  // namespace lumivale::cypher::operators::counted

namespace lumivale::cypher::operators {

// The walk over the levels: `nodes` (each once, with the paths reaching each) become the last
// level's nodes with theirs, each level's nodes admitted by the step's labels and Filters (each
// node asked once).
struct CountedExpand::Walk {
  const core::GraphAccess& graph;
  const frame::FrameLayout& layout;
  eval::MemoryCharge& held;
  CountedOrder order;
  // Given (in any order): the last level's paths are only added up here, its nodes not listed.
  std::uint64_t* total = nullptr;
  // Given in the Tagged order: where each of the last level's nodes is first met.
  std::vector<CountedMet>* met = nullptr;
  // paths_from: the last step's ends decided ahead (decided_nodes), where given.
  const std::vector<std::uint8_t>* ends_decided = nullptr;

  void operator()(const std::vector<CountedStep>& steps, std::vector<std::uint64_t>& nodes,
                  std::vector<std::uint64_t>& paths);
  // The number of paths from each of `starts` (each once) over the steps, in any order: out to
  // the last level but one, then back down adding up each node's paths on.
  void paths_from(const std::vector<CountedStep>& steps, const std::vector<std::uint64_t>& starts,
                  std::vector<std::uint64_t>& out);
  // The same for one or two steps walked from many starts on the pool, every level's labels and
  // Filters asked of every node first (decided_nodes) and the second step's ends counted once
  // per node; false (nothing given) where the walk does not fit that.
  bool pooled_paths_from(const std::vector<CountedStep>& steps,
                         const std::vector<std::uint64_t>& starts, std::vector<std::uint64_t>& out);

 private:
  // What one level hands the next, besides its nodes and their paths.
  struct Carry {
    Carry(std::vector<std::uint64_t>& n, std::vector<std::uint64_t>& p) : nodes(n), paths(p) {}
    std::vector<std::uint64_t>& nodes;
    std::vector<std::uint64_t>& paths;
    // Ordered: per node, the rank that orders the paths through it.
    std::vector<std::uint64_t> ranks;
    // Where this level's step may not take the relationship the step below came by: the paths
    // into each node over each relationship, read off the level below.
    counted::CameBy came_by;
    // Where the next step may not take this level's relationship again: the paths this level
    // brought over self-loops into its nodes (the only ones a next step going the same one way
    // can take again).
    std::uint64_t looped = 0;
    // Ordered, from the first level before such a step: per node the first path's relationship
    // in and the rank of the first path in over another one.
    std::vector<std::uint64_t> in_rel, in_other;
    std::vector<counted::Candidate> batch;
    std::uint64_t walk = 0;  // the first level's walk position: the rank of its paths
    // The level `decided_at`'s labels and Filters asked of every node carrying the labels ahead
    // of its walk: per node id kAdmitted or kRefused (0: not listed then, asked when met). Empty
    // where each node is asked as the walk meets it.
    std::vector<std::uint8_t> decided;
    std::size_t decided_at = ~std::size_t{0};
    // The admission of a node met on the level decided: 0 where it is asked when met.
    std::uint8_t decided_state(std::uint64_t node) const {
      return node < decided.size() ? decided[node] : 0;
    }
  };
  // Asks the labels and Filters of level `at` (carry.decided) of every node on the pool, where
  // the level has Filters and meets about every node; each level asked about once.
  void decide(const std::vector<CountedStep>& steps, std::size_t at, Carry& carry);
  // The paths into the next level over each relationship, where the next step may not take the
  // one its paths came by (none otherwise).
  counted::CameBy came_by_next(const std::vector<CountedStep>& steps, std::size_t at, Carry& carry);
  // The step's labels as ids; none when the graph does not know one (no node carries it).
  std::optional<std::vector<std::uint32_t>> label_ids(const CountedStep& step) const;
  // One level's step: `carry` holds the level below, then this one.
  template <class Entry>
  void level(const std::vector<CountedStep>& steps, std::size_t at, Carry& carry);
  // The candidates of one level walked on the pool, each entry of `table` updated by one worker
  // in the order the walk on one thread meets its candidates, so each comes out as that walk
  // leaves it; false (part of the table filled) when a neighbour is outside the table. Only for
  // levels without Filters whose labels are listed, the nodes then put out in id order.
  template <class Entry>
  bool parallel_level(const core::GraphAccess& base, const CountedStep& step,
                      const std::vector<std::optional<std::uint32_t>>& types,
                      const EndLabels& labels, Carry& carry, std::span<Entry> table,
                      std::span<std::uint64_t> other, bool walk_ranks, bool positions,
                      bool next_apart);
  // The same for a level in any order without Filters, its paths added up straight from the
  // lists into a table over the id range; false (nothing done) where the level does not fit it.
  bool sum_level(const std::vector<CountedStep>& steps, std::size_t at, Carry& carry);
  // The adds of sum_level from nodes [begin, end) of the level into `sums`, atomically (workers
  // share it), the paths over self-loops listed in `loops` where given; false when a neighbour's
  // id is not below `limit`.
  static bool shared_sum_range(const core::GraphAccess& graph, const CountedStep& step,
                               const std::vector<std::optional<std::uint32_t>>& types,
                               const Carry& carry, std::size_t begin, std::size_t end,
                               std::uint64_t limit, std::vector<std::uint64_t>& sums,
                               std::vector<std::pair<std::uint64_t, std::uint64_t>>* loops);
  void count_last(const std::vector<CountedStep>& steps, std::size_t at, Carry& carry);
  // Whether the type filters admit every relationship of the graph.
  bool every_type(const std::vector<std::optional<std::uint32_t>>& types) const;
};

// The exact walk (CountedChain::exact) from `starts`, each with its paths, to the last step's
// ends with theirs; and the paths from each of `starts` (each once) over its steps.
void exact_steps(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                 const CountedChain& chain, const std::vector<std::uint64_t>& starts,
                 const std::vector<std::uint64_t>& start_paths, eval::MemoryCharge& held,
                 std::vector<std::uint64_t>& ends, std::vector<std::uint64_t>& weights);
void exact_paths_from(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      const CountedChain& chain, const std::vector<std::uint64_t>& starts,
                      eval::MemoryCharge& held, std::vector<std::uint64_t>& out);

}  // namespace lumivale::cypher::operators
