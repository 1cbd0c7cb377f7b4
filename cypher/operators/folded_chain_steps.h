// What the folds over a chain ask of its nodes and steps: each node's labels and Filters and each
// relationship's type and Filters, asked once per id and kept, so that the pool's workers share
// the answers; and the transitions of a step listed in batches.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/property_value.h"
#include "core/interner.h"
#include "cypher/ast/comparison.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/expr.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/folded_chain.h"

namespace lumivale::cypher::operators::folded {

// Whether a function's name is `want` (lower case), in any case.
inline bool named(const std::string& name, std::string_view want) {
  return name.size() == want.size() &&
         std::equal(name.begin(), name.end(), want.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// Whether every node of the graph carries the label: a position asking it asks nothing of a node.
inline bool every_node_carries(const core::GraphAccess& graph, const std::string& label) {
  return graph.node_count_with_label(label) == graph.node_count();
}

constexpr std::uint8_t kAdmitted = 1, kRefused = 2;

// An answer kept per id, read by the pool's workers while one of them may keep another.
inline std::uint8_t kept_answer(const std::vector<std::uint8_t>& state, std::uint64_t id) {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(state[id]))
      .load(std::memory_order_acquire);
}
inline void keep_answer(std::vector<std::uint8_t>& state, std::uint64_t id, bool ok) {
  std::atomic_ref<std::uint8_t>(state[id]).store(ok ? kAdmitted : kRefused,
                                                 std::memory_order_release);
}

// Predicates on one name, compiled once; evaluated on a scratch row binding only that name.
class NamePredicates {
 public:
  NamePredicates(const std::vector<const ast::Expr*>& filters, const frame::FrameLayout& layout,
                 const std::string& name)
      : scratch_(frame::acquire_row(layout.size())) {
    if (filters.empty()) return;
    const auto slot = layout.slot_of(name);
    if (!slot) throw CypherError::runtime("internal error: a folded chain's name has no slot");
    slot_ = *slot;
    for (const ast::Expr* f : filters)
      entries_.push_back({f, bytecode::Program::compile(*f, layout)});
  }
  bool empty() const { return entries_.empty(); }
  // A relationship's predicates reading its two nodes too: the names bound to its source and its
  // target (see FoldedChain::Step::ends).
  void bind_ends(const frame::FrameLayout& layout, const std::array<std::string, 2>& ends) {
    const auto source = layout.slot_of(ends[0]);
    const auto target = layout.slot_of(ends[1]);
    if (!source || !target) {
      throw CypherError::runtime("internal error: a folded chain's name has no slot");
    }
    ends_ = {*source, *target};
  }
  bool admits(frame::SlotValue value, const core::GraphAccess& graph,
              const frame::FrameLayout& layout, const core::EdgeEnds* ends = nullptr) {
    if (ends_ && ends != nullptr) {
      scratch_[ends_->first] = frame::SlotValue::node_ref(ends->source);
      scratch_[ends_->second] = frame::SlotValue::node_ref(ends->target);
    }
    scratch_[slot_] = std::move(value);
    for (const auto& [expr, program] : entries_) {
      const bool keep = program
                            ? program->eval(scratch_, graph)
                            : eval::condition_truth(eval::eval_expr(*expr, scratch_, graph, layout))
                                  .value_or(false);
      if (!keep) return false;
    }
    return true;
  }

 private:
  std::vector<std::pair<const ast::Expr*, std::optional<bytecode::Program>>> entries_;
  frame::Row scratch_;
  std::size_t slot_ = 0;
  std::optional<std::pair<std::size_t, std::size_t>> ends_;
};

// Whether the parts split off a conjunction holding one that may raise give a truth value on
// every node (`relationships`: every relationship) of the graph; a part's error raises. Then they
// filter as the conjunction, whatever rows the plain steps would have asked it of. A test of a
// relationship's type gives one everywhere; the others are asked on the pool's workers where the
// graph is large (each with its own row), a range of the ids each.
inline bool parts_hold(const std::vector<const ast::Expr*>& parts, const std::string& name,
                       bool relationships, const core::GraphAccess& graph,
                       const frame::FrameLayout& layout) {
  std::vector<const ast::Expr*> asked;
  for (const ast::Expr* part : parts) {
    bool equal = true;
    if (relationships && ast::compared_type_name(*part, name, equal) != nullptr) continue;
    asked.push_back(part);
  }
  if (asked.empty()) return true;
  const auto slot = layout.slot_of(name);
  if (!slot) return false;
  const core::IdList ids = relationships ? graph.all_edge_ids() : graph.all_node_ids();
  const auto hold = [&](std::span<const std::uint64_t> part, const core::GraphAccess& view,
                        const std::atomic<bool>* given_up) {
    frame::Row row = frame::acquire_row(layout.size());
    std::uint32_t tried = 0;
    for (const std::uint64_t id : part) {
      if (relationships) {
        core::EdgeEnds e;
        try {
          e = view.edge_ends(id);
        } catch (const core::GraphError& error) {
          throw CypherError(error);
        }
        row[*slot] = frame::SlotValue::edge_ref(EdgeRefValue{id, e.type_id, e.source, e.target});
      } else {
        row[*slot] = frame::SlotValue::node_ref(id);
      }
      for (const ast::Expr* p : asked) {
        const CypherValue v = eval::eval_expr(*p, row, view, layout);
        if (!v.is(ValueKind::Bool) && !v.is(ValueKind::Null)) return false;
      }
      if ((++tried & 1023) == 0) {
        eval::check_query_limits();
        if (given_up != nullptr && given_up->load(std::memory_order_relaxed)) return false;
      }
    }
    return true;
  };
  const core::GraphAccess* base =
      ids.size() >= std::min<std::uint64_t>(kParallelWalkNodes, folded_chain_parallel_work())
          ? parallel_walk_view(graph, kParallelWalkNodes)
          : nullptr;
  if (base == nullptr) return hold(ids, graph, nullptr);
  std::atomic<bool> failed{false};
  run_walk_chunks(base, ids.size(), walk_chunk_count(ids.size()),
                  [&](std::size_t, std::size_t begin, std::size_t end) {
                    if (failed.load(std::memory_order_relaxed)) return;
                    if (!hold(std::span(ids).subspan(begin, end - begin), *base, &failed)) {
                      failed.store(true, std::memory_order_relaxed);
                    }
                  });
  return !failed.load();
}

inline bool chain_parts_hold(const FoldedChain& chain, const core::GraphAccess& graph,
                             const frame::FrameLayout& layout) {
  for (const auto& n : chain.nodes) {
    if (!parts_hold(n.checked, n.name, false, graph, layout)) return false;
  }
  for (const auto& st : chain.steps) {
    if (!parts_hold(st.rel_checked, st.rel, true, graph, layout)) return false;
  }
  if (chain.optional) {
    const auto& o = *chain.optional;
    if (!parts_hold(o.node.checked, o.node.name, false, graph, layout) ||
        !parts_hold(o.step.rel_checked, o.step.rel, true, graph, layout)) {
      return false;
    }
  }
  return true;
}

// Whether a node may stand at one position: its labels and Filters (each node asked once), and
// a parallel chunk's ids at the scanned position.
class PositionTest {
 public:
  // `deciding`: held while a node is asked about (one at a time among all a count's tests, which
  // read through the statement's view).
  PositionTest(const core::GraphAccess& graph, const frame::FrameLayout& layout,
               const FoldedChain::Position& position, std::uint64_t id_limit,
               const std::vector<std::uint8_t>* chunk, std::mutex& deciding)
      : deciding_(deciding),
        graph_(graph),
        layout_(layout),
        position_(position),
        filters_(position.filters, layout, position.name),
        state_(id_limit, 0),
        chunk_(chunk) {
    for (const std::string& name : position.labels) {
      const auto id = graph.interner().lookup(name);
      if (!id) {
        none_ = true;
        break;
      }
      if (every_node_carries(graph, name)) continue;
      labels_.push_back(*id);
      label_names_.push_back(name);
    }
    open_ = !none_ && labels_.empty() && filters_.empty() && chunk_ == nullptr;
  }
  bool admits(std::uint64_t node) {
    if (only_ != nullptr && node < only_->size() && (*only_)[node] == 0) return false;
    return admits_all(node);
  }
  // The same without the restriction to `only`.
  bool admits_all(std::uint64_t node) {
    if (open_) return node < state_.size();  // nothing to ask
    if (node < state_.size()) {
      if (const std::uint8_t known = kept_answer(state_, node); known != 0) {
        return known == kAdmitted;
      }
    }
    return decide(node);
  }
  // A pool worker's own copy of the Filters (none where there are none), for admits_via.
  std::unique_ptr<NamePredicates> own_filters() const {
    if (filters_.empty()) return nullptr;
    return std::make_unique<NamePredicates>(position_.filters, layout_, position_.name);
  }
  // admits() on a pool worker reading through `via` with its own Filters (`own`, from
  // own_filters): a node not asked about yet is decided there, the others not waiting; two workers
  // deciding one node keep the same answer.
  bool admits_via(std::uint64_t node, const core::GraphAccess& via, NamePredicates* own) {
    if (only_ != nullptr && node < only_->size() && (*only_)[node] == 0) return false;
    return admits_all_via(node, via, own);
  }
  // The same without the restriction to `only`.
  bool admits_all_via(std::uint64_t node, const core::GraphAccess& via, NamePredicates* own) {
    if (open_) return node < state_.size();
    if (node >= state_.size()) return false;
    if (const std::uint8_t known = kept_answer(state_, node); known != 0) {
      return known == kAdmitted;
    }
    if (none_ || (!filters_.empty() && own == nullptr)) return decide(node);
    bool ok = chunk_ == nullptr || (node < chunk_->size() && (*chunk_)[node] != 0);
    for (std::uint32_t l : labels_) ok = ok && via.has_label(node, l);
    ok = ok && (own == nullptr || own->admits(frame::SlotValue::node_ref(node), via, layout_));
    keep_answer(state_, node, ok);
    return ok;
  }
  // Decides every node now where its labels (and a chunk) alone decide it, so that admits()
  // reads no graph after (a walk may then ask it while the adjacency is read); false where
  // Filters are left to ask.
  bool settle() {
    if (open_ || settled_ || none_) return true;
    if (!filters_.empty()) return false;
    if (labels_.empty()) {
      for (std::uint64_t v = 0; v < state_.size(); ++v) {
        state_[v] = v < chunk_->size() && (*chunk_)[v] != 0 ? kAdmitted : kRefused;
      }
    } else {
      std::fill(state_.begin(), state_.end(), kRefused);
      for (const std::uint64_t v : graph_.nodes_with_label(label_names_.front())) {
        if (v >= state_.size()) continue;
        bool ok = chunk_ == nullptr || (v < chunk_->size() && (*chunk_)[v] != 0);
        for (std::size_t l = 1; l < labels_.size() && ok; ++l) ok = graph_.has_label(v, labels_[l]);
        state_[v] = ok ? kAdmitted : kRefused;
      }
    }
    settled_ = true;
    return true;
  }
  // Whether every node is admitted but for the restriction to `only`, nothing asked.
  bool open() const { return open_; }
  const std::vector<std::uint32_t>& labels() const { return labels_; }
  bool none() const { return none_; }
  // Admits only the nodes `only` marks besides (none: no such restriction).
  void restrict(const std::vector<std::uint8_t>* only) { only_ = only; }
  const std::vector<std::uint8_t>* restriction() const { return only_; }

 private:
  // A node not asked about yet (asked once: its answer kept). Workers of a parallel count ask
  // one at a time.
  [[gnu::noinline]] bool decide(std::uint64_t node) {
    if (none_ || node >= state_.size()) return false;
    std::lock_guard lock(deciding_);
    if (const std::uint8_t known = kept_answer(state_, node); known != 0) {
      return known == kAdmitted;
    }
    bool ok = chunk_ == nullptr || (node < chunk_->size() && (*chunk_)[node] != 0);
    for (std::uint32_t l : labels_) ok = ok && graph_.has_label(node, l);
    ok = ok &&
         (filters_.empty() || filters_.admits(frame::SlotValue::node_ref(node), graph_, layout_));
    keep_answer(state_, node, ok);
    return ok;
  }

  std::mutex& deciding_;

  const core::GraphAccess& graph_;
  const frame::FrameLayout& layout_;
  const FoldedChain::Position& position_;
  NamePredicates filters_;
  std::vector<std::uint32_t> labels_;
  std::vector<std::string> label_names_;  // of labels_
  bool settled_ = false;                  // every node decided (see settle)
  bool none_ = false;  // a label the graph does not know
  bool open_ = false;  // no label, Filter or chunk: every node admitted
  std::vector<std::uint8_t> state_;
  const std::vector<std::uint8_t>* chunk_;
  const std::vector<std::uint8_t>* only_ = nullptr;
};

// Appends the bytes that tell a value's class apart from other values' (a null, a boolean, an
// integer or a string: equal values give equal bytes); false for any other kind, whose values
// each stand alone.
inline bool append_alike_bytes(const CypherValue& x, std::string& out) {
  if (x.is(ValueKind::Null)) {
    out += 'n';
  } else if (x.is(ValueKind::Bool)) {
    out += x.as_bool() ? 't' : 'f';
  } else if (x.is(ValueKind::Integer)) {
    const std::int64_t n = x.as_int();
    out += 'i';
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
  } else if (x.is(ValueKind::String)) {
    const std::uint64_t size = x.as_string().size();
    out += 's';
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += x.as_string();
  } else {
    return false;
  }
  return true;
}

// One transition of a step: the relationship, the neighbour, and the sides of the relationship
// the node left and the neighbour reached (0 its source, 1 its target; a self-loop is 0).
struct Transition {
  std::uint32_t at;
  std::uint32_t leave;
  std::uint32_t arrive;
  std::uint32_t type;
  std::uint64_t rel;
  std::uint64_t neighbour;
};

// The relationship's ends and type, from a transition of it out of `node`.
inline core::EdgeEnds ends_of(std::uint64_t node, const Transition& t) {
  return t.leave == 0 ? core::EdgeEnds{node, t.neighbour, t.type}
                      : core::EdgeEnds{t.neighbour, node, t.type};
}

// The ways a walk goes over a step going either way whose Filters read its two nodes in an order
// (FoldedChain::Step::oriented), up the chain and down it: the lists read as both ways, the
// Filters bound with the node at the lower position where the walk leaves it or reaches it. Such
// a step walked plainly both ways is refused (an internal error, the plain rows then answer).
inline constexpr core::Direction kBothFromHigher = 3;
inline constexpr core::Direction kBothFromLower = 4;

// The way a walk takes the step: from its lower position to its higher (`up`), or back.
inline core::Direction walked_way(const FoldedChain::Step& step, bool up) {
  if (step.oriented) return up ? kBothFromLower : kBothFromHigher;
  return up ? step.direction : core::reversed(step.direction);
}

// The way back along a walk going `way`.
inline core::Direction turned(core::Direction way) {
  if (way == kBothFromHigher) return kBothFromLower;
  if (way == kBothFromLower) return kBothFromHigher;
  return core::reversed(way);
}

// Whether a walk going `dir` reads both lists.
inline bool both_ways(core::Direction dir) {
  return dir == core::kBoth || dir == kBothFromHigher || dir == kBothFromLower;
}

// How many nodes' transitions are listed at a time.
constexpr std::size_t kBatch = 512;

// A step's relationships: their types and Filters (each relationship asked once).
class StepTest {
  // No node has this id.
  static constexpr std::uint64_t kNoNode = ~std::uint64_t{0};

 public:
  StepTest(const core::GraphAccess& graph, const frame::FrameLayout& layout,
           const FoldedChain::Step& step, std::uint64_t rel_limit, std::mutex& deciding)
      : deciding_(deciding),
        graph_(graph),
        layout_(layout),
        direction(step.direction),
        types(type_filters(graph, step.types)),
        any_type_(step.types.empty()),
        filter_list_(untyped_filters(graph, step, type_tests_)),
        rel_(step.rel),
        filters_(filter_list_, layout, step.rel),
        oriented_(step.oriented && !filters_.empty()) {
    // An oriented step keeps two answers per relationship: its source at the lower position, and
    // at the higher.
    if (!filters_.empty()) state_.assign(oriented_ ? 2 * rel_limit : rel_limit, 0);
    if (!step.ends[0].empty()) {
      filters_.bind_ends(layout, step.ends);
      ends_ = step.ends;
      if (!filters_.empty()) compare_ends(graph);
    }
    for (const auto& t : types) {
      if (t) known_types_.push_back(*t);
    }
  }
  // The ways a walk takes the step up the chain and down it (see walked_way).
  core::Direction up() const { return oriented_ ? kBothFromLower : direction; }
  core::Direction down() const { return oriented_ ? kBothFromHigher : core::reversed(direction); }
  bool type_ok(std::uint32_t type) const {
    if (any_type_) return true;
    for (const std::uint32_t t : known_types_) {
      if (t == type) return true;
    }
    return false;
  }
  bool rel_admits(std::uint64_t rel, std::uint32_t type, const core::EdgeEnds* ends = nullptr) {
    if (!types_admit(type)) return false;
    return filters_admit(rel, ends);
  }
  // rel_admits' tests of the type alone.
  bool types_admit(std::uint32_t type) const {
    for (const TypeTest& test : type_tests_) {
      if ((test.type && *test.type == type) != test.equal) return false;
    }
    return true;
  }
  // rel_admits' Filters alone.
  bool filters_admit(std::uint64_t rel, const core::EdgeEnds* ends) {
    if (filters_.empty()) return true;
    if (oriented_) {
      // Which way round its Filters read the relationship is not told here.
      throw CypherError::runtime("internal error: an oriented step asked without its way");
    }
    if (rel < state_.size()) {
      if (const std::uint8_t known = kept_answer(state_, rel); known != 0) {
        return known == kAdmitted;
      }
    }
    return decide(rel, ends);
  }
  // The Filters' answer for the relationship with ends `e` walked as a transition `t` out of a
  // node going `dir` (see walked_way).
  bool filters_admit_over(const core::EdgeEnds& e, const Transition& t, core::Direction dir) {
    return filters_admit_as(t.rel, e, flipped(t, dir));
  }
  // Whether the step, walked `way` (see walked_way), takes the relationship of a transition
  // another step listed from `from` to `to`, `from` at its side `leave`: its type and Filters.
  bool admits_listed(core::Direction way, std::uint64_t from, std::uint64_t to, std::uint32_t leave,
                     std::uint32_t type, std::uint64_t rel) {
    if (!type_ok(type) || !types_admit(type)) return false;
    if (filters_.empty()) return true;
    const core::EdgeEnds e =
        leave == 0 ? core::EdgeEnds{from, to, type} : core::EdgeEnds{to, from, type};
    const std::uint64_t lower = way == kBothFromHigher ? to : from;
    return filters_admit_as(rel, e, oriented_ && lower != e.source);
  }
  // The (from, to) pairs the step takes the relationship as, when its type and Filters admit it.
  std::size_t orientations(std::uint64_t rel, const core::EdgeEnds& e,
                           std::array<std::pair<std::uint64_t, std::uint64_t>, 2>& out) {
    if (!type_ok(e.type_id) || !types_admit(e.type_id)) return 0;
    std::size_t n = 0;
    if (direction != core::kIncoming && filters_admit_as(rel, e, false)) {
      out[n++] = {e.source, e.target};
    }
    if (direction != core::kOutgoing && (direction == core::kIncoming || e.source != e.target) &&
        filters_admit_as(rel, e, oriented_)) {
      out[n++] = {e.target, e.source};
    }
    return n;
  }
  // Whether the step goes from `from` to `to` over a relationship whose side at `from` is `leave`
  // (as a transition from `from` gives it): its direction only.
  bool goes(std::uint64_t from, std::uint64_t to, std::uint32_t leave) const {
    if (direction == core::kOutgoing) return leave == 0;
    if (direction == core::kIncoming) return leave == 1 || from == to;
    return true;
  }
  // Whether the step takes the relationship of a transition another step listed from `from` (at
  // its lower position) to `to` the same way: goes() with its type and Filters.
  bool takes_listed(std::uint64_t from, std::uint64_t to, std::uint32_t leave, std::uint32_t type,
                    std::uint64_t rel) {
    return goes(from, to, leave) && admits_listed(up(), from, to, leave, type, rel);
  }
  bool takes(std::uint64_t rel, const core::EdgeEnds& e, std::uint64_t from, std::uint64_t to) {
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o;
    const std::size_t n = orientations(rel, e, o);
    for (std::size_t i = 0; i < n; ++i) {
      if (o[i].first == from && o[i].second == to) return true;
    }
    return false;
  }
  // The transitions of nodes[from, from + n) the way `dir` goes (the step's direction or its
  // reverse), relationship Filters asked.
  // `via`: the view a pool worker reads through.
  // With `filters` false, the Filters are left for the caller to ask (filters_admit).
  void list(std::span<const std::uint64_t> nodes, core::Direction dir, std::vector<Transition>& out,
            const core::GraphAccess* via = nullptr, bool filters = true) {
    out.clear();
    (void)visit_transitions(nodes, dir, via, [&](const Transition& t) {
      out.push_back(t);
      return false;
    });
    if (!filters) {
      if (!type_tests_.empty()) {
        std::erase_if(out, [&](const Transition& t) { return !types_admit(t.type); });
      }
      return;
    }
    if (!filters_.empty() || !type_tests_.empty()) {
      // On a pool worker the relationships not asked about yet are asked there, with the
      // worker's own copy of the Filters: the other workers go on meanwhile.
      if (via != nullptr && !filters_.empty()) decide_listed(nodes, dir, out, *via);
      // The ends from the transition: no look-up of the relationship.
      std::erase_if(out, [&](const Transition& t) {
        if (!types_admit(t.type)) return true;
        if (filters_.empty()) return false;
        return !filters_admit_as(t.rel, ends_of(nodes[t.at], t), flipped(t, dir));
      });
    }
  }
  // Visits the transitions of `node` as list() gives them, in its order, until `take` returns
  // true; false when it never does. For a step without Filters only (whose answers are decided
  // apart from a visit); `take` must not visit adjacency itself.
  template <class Take>
  bool any_transition(std::uint64_t node, core::Direction dir, const core::GraphAccess* via,
                      Take&& take) {
    const std::uint64_t one[1] = {node};
    return visit_transitions(one, dir, via, [&](const Transition& t) {
      return (type_tests_.empty() || rel_admits(t.rel, t.type)) && take(t);
    });
  }
  // Visits the transitions of `nodes` as list() gives them (Transition::at the node's index),
  // node after node, until `take` returns true; false when it never does. As any_transition: for
  // a step without Filters, and `take` must not visit adjacency itself.
  template <class Take>
  bool visit_each(std::span<const std::uint64_t> nodes, core::Direction dir,
                  const core::GraphAccess* via, Take&& take) {
    return visit_transitions(nodes, dir, via, [&](const Transition& t) {
      return (type_tests_.empty() || rel_admits(t.rel, t.type)) && take(t);
    });
  }
  // As visit_each, but a node's visit ends where `take` returns true for it, and the next node's
  // begins: each node offers its transitions until one is taken.
  template <class Take>
  void visit_each_until(std::span<const std::uint64_t> nodes, core::Direction dir,
                        const core::GraphAccess* via, Take&& take) {
    (void)visit_transitions<true>(nodes, dir, via, [&](const Transition& t) {
      return (type_tests_.empty() || rel_admits(t.rel, t.type)) && take(t);
    });
  }
  // The transitions of each of `nodes` the way `dir` goes into counts[i] (added to it), for a
  // step without Filters: a compacted list counted by the length of its type's run, a wide one
  // and a test on the type entry by entry; both ways round a self-loop, listed on both sides,
  // counts once.
  void count_each(std::span<const std::uint64_t> nodes, core::Direction dir,
                  const core::GraphAccess* via, std::uint32_t* counts) {
    const bool both = both_ways(dir);
    const core::GraphAccess& graph = via != nullptr ? *via : graph_;
    const auto count = [&](core::AdjList list, const std::optional<std::uint32_t>& type,
                           std::uint64_t skip_loops_of) {
      if (type) list = list.of_type(*type);
      if (list.is_compacted() && type_tests_.empty() && skip_loops_of == kNoNode) {
        return static_cast<std::uint32_t>(list.size());
      }
      std::uint32_t n = 0;
      for (const core::AdjEntry e : list) {
        if (type && e.type_id != *type) continue;
        if (e.neighbor_id == skip_loops_of) continue;
        if (type_tests_.empty() || rel_admits(e.edge_id, e.type_id)) ++n;
      }
      return n;
    };
    try {
      graph.visit_adjacent(
          nodes, both ? core::kBoth : dir, [&](std::size_t i, core::AdjList o, core::AdjList in) {
            for (const auto& type : types) {
              counts[i] += count(o, type, kNoNode) + count(in, type, both ? nodes[i] : kNoNode);
            }
          });
    } catch (const core::GraphError& e) {
      throw CypherError(e);
    }
  }
  std::uint64_t bytes() const {
    std::uint64_t n = state_.size();
    for (const KeyValues& v : values_) n += v.kinds.size() * (1 + sizeof(std::int64_t));
    return n;
  }
  bool filtered() const { return !filters_.empty(); }
  // Asks the Filters of every transition of `nodes` the way `dir` goes on the pool's workers,
  // reading through `via` (a parallel walk's view), each worker with its own copy of them: a walk
  // of those transitions after finds every answer kept, no worker waiting on another to decide.
  // The Filters raise no error (those that may are asked of every relationship first). An
  // oriented step asked both ways has each relationship asked each way round.
  void decide_on_pool(std::span<const std::uint64_t> nodes, core::Direction dir,
                      const core::GraphAccess& via) {
    if (filters_.empty()) return;
    if (oriented_ && dir == core::kBoth) {
      // Every relationship at the nodes, each way round.
      decide_on_pool(nodes, kBothFromLower, via);
      decide_on_pool(nodes, kBothFromHigher, via);
      return;
    }
    run_walk_chunks(
        &via, nodes.size(), walk_chunk_count(std::max(nodes.size(), kParallelWalkNodes)),
        [&](std::size_t, std::size_t begin, std::size_t end) {
          NamePredicates own(filter_list_, layout_, rel_);
          if (ends_) own.bind_ends(layout_, *ends_);
          std::vector<Transition> buffer;
          std::uint32_t asked = 0;
          for (std::size_t at = begin; at < end; at += kBatch) {
            const auto part = nodes.subspan(at, std::min(kBatch, end - at));
            list(part, dir, buffer, &via, false);
            for (const Transition& t : buffer) {
              const bool flip = flipped(t, dir);
              const std::uint64_t at = answer_at(t.rel, flip);
              if (at >= state_.size() || kept_answer(state_, at) != 0) continue;
              const core::EdgeEnds e = ends_of(part[t.at], t);
              keep_answer(state_, at, answer_of(own, t.rel, e, bound_ends(e, flip), via));
              if ((++asked & 1023) == 0) eval::check_query_limits();
            }
          }
        });
  }

 private:
  // Offers take() the transitions of nodes[from, from + n) the way `dir` goes, types matched and
  // the relationship Filters left aside, until it returns true (then true); `each_node`: until
  // it does for a node, then the next node's (false).
  template <bool each_node = false, class Take>
  bool visit_transitions(std::span<const std::uint64_t> nodes, core::Direction dir,
                         const core::GraphAccess* via, Take&& take) {
    const bool both = both_ways(dir);
    const core::GraphAccess& graph = via != nullptr ? *via : graph_;
    bool stopped = false;
    try {
      graph.visit_adjacent(nodes, both ? core::kBoth : dir,
                           [&](std::size_t i, core::AdjList o, core::AdjList in) {
                             if (stopped) return;
                             const std::uint64_t x = nodes[i];
                             const auto at = static_cast<std::uint32_t>(i);
                             for (const auto& type : types) {
                               core::AdjList outs = type ? o.of_type(*type) : o;
                               for (const core::AdjEntry e : outs) {
                                 if (type && e.type_id != *type) continue;
                                 if (take(Transition{at, 0, e.neighbor_id == x ? 0u : 1u, e.type_id,
                                                     e.edge_id, e.neighbor_id})) {
                                   stopped = !each_node;
                                   return;
                                 }
                               }
                               core::AdjList ins = type ? in.of_type(*type) : in;
                               for (const core::AdjEntry e : ins) {
                                 if (type && e.type_id != *type) continue;
                                 if (both && e.neighbor_id == x)
                                   continue;  // walked once, from the outgoing side
                                 if (take(Transition{at, e.neighbor_id == x ? 0u : 1u, 0, e.type_id,
                                                     e.edge_id, e.neighbor_id})) {
                                   stopped = !each_node;
                                   return;
                                 }
                               }
                             }
                           });
    } catch (const core::GraphError& e) {
      throw CypherError(e);
    }
    return stopped;
  }

  // A Filter comparing the relationship's type with a name, type(r) = 'T' or type(r) <> 'T':
  // answered from its type id (none: a type the graph does not know).
  struct TypeTest {
    std::optional<std::uint32_t> type;
    bool equal = true;
  };
  // The step's Filters but those, which go to `tests`.
  static std::vector<const ast::Expr*> untyped_filters(const core::GraphAccess& graph,
                                                       const FoldedChain::Step& step,
                                                       std::vector<TypeTest>& tests) {
    std::vector<const ast::Expr*> rest;
    for (const ast::Expr* f : step.rel_filters) {
      bool equal = true;
      if (const std::string* name = ast::compared_type_name(*f, step.rel, equal)) {
        tests.push_back({graph.interner().lookup(*name), equal});
      } else {
        rest.push_back(f);
      }
    }
    return rest;
  }
  std::vector<TypeTest> type_tests_;
  // Decides the listed transitions' relationships no answer is kept for yet (of a type the type
  // tests admit: those alone are asked, as rel_admits asks them), reading through `via`. Two
  // workers deciding one relationship keep the same answer.
  void decide_listed(std::span<const std::uint64_t> nodes, core::Direction dir,
                     const std::vector<Transition>& listed, const core::GraphAccess& via) {
    std::unique_ptr<NamePredicates> own;
    for (const Transition& t : listed) {
      const bool flip = flipped(t, dir);
      const std::uint64_t at = answer_at(t.rel, flip);
      if (at >= state_.size() || kept_answer(state_, at) != 0 || !types_admit(t.type)) {
        continue;
      }
      const core::EdgeEnds e = ends_of(nodes[t.at], t);
      const core::EdgeEnds bound = bound_ends(e, flip);
      if (const std::optional<bool> compared = compared_answer(bound, via)) {
        keep_answer(state_, at, *compared);
        continue;
      }
      if (!own) own = spare_filters();
      const bool ok = own->admits(
          frame::SlotValue::edge_ref(EdgeRefValue{t.rel, e.type_id, e.source, e.target}), via,
          layout_, &bound);
      keep_answer(state_, at, ok);
    }
    if (own) {
      std::lock_guard lock(spare_lock_);
      spare_.push_back(std::move(own));
    }
  }
  // A worker's copy of the Filters: one another worker gave back, or a new one.
  std::unique_ptr<NamePredicates> spare_filters() {
    {
      std::lock_guard lock(spare_lock_);
      if (!spare_.empty()) {
        std::unique_ptr<NamePredicates> own = std::move(spare_.back());
        spare_.pop_back();
        return own;
      }
    }
    auto own = std::make_unique<NamePredicates>(filter_list_, layout_, rel_);
    if (ends_) own->bind_ends(layout_, *ends_);
    return own;
  }
  // Where an oriented step keeps the answer for the relationship read with its source at the
  // higher position (`flip`), or at the lower.
  std::uint64_t answer_at(std::uint64_t rel, bool flip) const {
    return oriented_ ? 2 * rel + (flip ? 1 : 0) : rel;
  }
  // Whether the Filters read a transition out of a node going `dir` with the relationship's source
  // at the higher position: an oriented step walked up from its target, or down from its source.
  bool flipped(const Transition& t, core::Direction dir) const {
    if (!oriented_) return false;
    if (dir == core::kBoth) {
      throw CypherError::runtime("internal error: an oriented step walked without its way");
    }
    return (dir == kBothFromHigher ? t.arrive : t.leave) == 1;
  }
  // The ends the Filters bind: the nodes at the lower and the higher position (see Step::ends).
  static core::EdgeEnds bound_ends(const core::EdgeEnds& e, bool flip) {
    return flip ? core::EdgeEnds{e.target, e.source, e.type_id} : e;
  }
  // The answer of `filters` (the step's own or a worker's copy) for relationship `rel` with ends
  // `e`, the Filters' nodes bound as `bound`, read through `via`.
  bool answer_of(NamePredicates& filters, std::uint64_t rel, const core::EdgeEnds& e,
                 const core::EdgeEnds& bound, const core::GraphAccess& via) {
    if (const std::optional<bool> compared = compared_answer(bound, via)) return *compared;
    return filters.admits(
        frame::SlotValue::edge_ref(EdgeRefValue{rel, e.type_id, e.source, e.target}), via, layout_,
        &bound);
  }
  // filters_admit with the relationship's source at the higher position where `flip`.
  bool filters_admit_as(std::uint64_t rel, const core::EdgeEnds& e, bool flip) {
    if (filters_.empty()) return true;
    const std::uint64_t at = answer_at(rel, flip);
    if (at < state_.size()) {
      if (const std::uint8_t known = kept_answer(state_, at); known != 0) {
        return known == kAdmitted;
      }
    }
    return decide_as(rel, e, flip);
  }
  [[gnu::noinline]] bool decide_as(std::uint64_t rel, const core::EdgeEnds& e, bool flip) {
    const std::uint64_t at = answer_at(rel, flip);
    if (at >= state_.size()) return false;
    std::lock_guard lock(deciding_);
    if (const std::uint8_t known = kept_answer(state_, at); known != 0) {
      return known == kAdmitted;
    }
    const bool ok = answer_of(filters_, rel, e, bound_ends(e, flip), graph_);
    keep_answer(state_, at, ok);
    return ok;
  }
  // A relationship not asked about yet (asked once: its answer kept).
  // Workers of a parallel count ask one at a time.
  [[gnu::noinline]] bool decide(std::uint64_t rel, const core::EdgeEnds* ends) {
    if (rel >= state_.size()) return false;
    std::lock_guard lock(deciding_);
    if (const std::uint8_t known = kept_answer(state_, rel); known != 0) {
      return known == kAdmitted;
    }
    const core::EdgeEnds e = ends != nullptr ? *ends : graph_.edge_ends(rel);
    const bool ok = answer_of(filters_, rel, e, e, graph_);
    keep_answer(state_, rel, ok);
    return ok;
  }

  // Filters that each compare a property of the relationship's source with one of its target
  // (a.x < b.y, either way round): every node's value is read once and kept, shared by the pool's
  // workers, and a relationship whose ends hold integers or nulls is answered from those values
  // without evaluating its Filters (they answer as the Filters would: null compares to false).
  static constexpr std::uint8_t kValueInt = 1, kValueNull = 2, kValueOther = 3;
  struct KeyValues {
    std::string key;
    std::optional<std::uint32_t> key_id;  // none: a name the graph does not know
    std::vector<std::uint8_t> kinds;      // per node: 0 not read yet, or a kValue
    std::vector<std::int64_t> ints;
  };
  struct EndsCompared {
    ast::ComparisonOperator op = ast::ComparisonOperator::Eq;  // the source's value op the target's
    std::size_t source = 0, target = 0;                        // into values_
  };
  void compare_ends(const core::GraphAccess& graph) {
    const auto property_of = [](const ast::Expr& e) -> const ast::Property* {
      const auto* p = e.as<ast::Property>();
      return p != nullptr && p->object->as<ast::Variable>() != nullptr ? p : nullptr;
    };
    const auto values_of = [&](const std::string& key) {
      for (std::size_t i = 0; i < values_.size(); ++i) {
        if (values_[i].key == key) return i;
      }
      KeyValues v;
      v.key = key;
      v.key_id = graph.interner().lookup(key);
      v.kinds.assign(graph.next_node_id(), 0);
      v.ints.assign(graph.next_node_id(), 0);
      values_.push_back(std::move(v));
      return values_.size() - 1;
    };
    std::vector<EndsCompared> compared;
    for (const ast::Expr* f : filter_list_) {
      const auto* c = f->as<ast::Comparison>();
      if (c == nullptr || c->chain.size() != 1) return;
      const ast::Property* left = property_of(*c->first);
      const ast::Property* right = property_of(c->chain[0].second);
      if (left == nullptr || right == nullptr) return;
      const std::string& a = left->object->as<ast::Variable>()->name;
      const std::string& b = right->object->as<ast::Variable>()->name;
      const ast::ComparisonOperator op = c->chain[0].first;
      if (op != ast::ComparisonOperator::Eq && op != ast::ComparisonOperator::Neq &&
          op != ast::ComparisonOperator::Lt && op != ast::ComparisonOperator::Lte &&
          op != ast::ComparisonOperator::Gt && op != ast::ComparisonOperator::Gte) {
        return;
      }
      EndsCompared e;
      if (a == (*ends_)[0] && b == (*ends_)[1]) {
        e.op = op;
        e.source = values_of(left->key);
        e.target = values_of(right->key);
      } else if (a == (*ends_)[1] && b == (*ends_)[0]) {
        e.op = ast::mirrored(op);
        e.source = values_of(right->key);
        e.target = values_of(left->key);
      } else {
        return;
      }
      compared.push_back(e);
    }
    compared_ = std::move(compared);
  }
  // A node's value of a key, read through `view` where not kept yet; two workers reading one
  // node keep the same value.
  std::pair<std::uint8_t, std::int64_t> node_value(KeyValues& v, std::uint64_t node,
                                                   const core::GraphAccess& view) {
    if (!v.key_id) return {kValueNull, 0};
    if (node >= v.kinds.size()) return {kValueOther, 0};
    std::atomic_ref<std::uint8_t> kind(v.kinds[node]);
    std::atomic_ref<std::int64_t> value(v.ints[node]);
    std::uint8_t k = kind.load(std::memory_order_acquire);
    if (k == 0) {
      k = kValueOther;
      try {
        const std::optional<core::PropertyValue> p = view.node_property_by_key(node, *v.key_id);
        if (!p || p->is_null()) {
          k = kValueNull;
        } else if (p->kind() == core::PropertyKind::Int) {
          value.store(p->as_int(), std::memory_order_relaxed);
          k = kValueInt;
        }
      } catch (const core::GraphError&) {
        // Evaluated as the Filter stands, which meets the same error.
      }
      kind.store(k, std::memory_order_release);
    }
    return {k, k == kValueInt ? value.load(std::memory_order_relaxed) : 0};
  }
  // The Filters' answer from the kept values (none: a value of another kind, or Filters that are
  // not such comparisons).
  std::optional<bool> compared_answer(const core::EdgeEnds& e, const core::GraphAccess& view) {
    if (compared_.empty()) return std::nullopt;
    bool all = true;
    for (const EndsCompared& c : compared_) {
      const auto [kx, x] = node_value(values_[c.source], e.source, view);
      const auto [ky, y] = node_value(values_[c.target], e.target, view);
      if (kx == kValueOther || ky == kValueOther) return std::nullopt;
      if (kx == kValueNull || ky == kValueNull || !ast::holds(c.op, x, y)) all = false;
    }
    return all;
  }
  std::mutex& deciding_;
  const core::GraphAccess& graph_;
  const frame::FrameLayout& layout_;

 public:
  const core::Direction direction;
  const std::vector<std::optional<std::uint32_t>> types;

 private:
  bool any_type_;
  std::vector<std::uint32_t> known_types_;  // the types the graph knows of those named
  std::vector<const ast::Expr*> filter_list_;  // the Filters but the type tests
  std::string rel_;
  std::optional<std::array<std::string, 2>> ends_;  // the names a Filter reads the ends by
  NamePredicates filters_;
  bool oriented_;  // answered per way round the relationship is walked (Step::oriented)
  std::vector<std::uint8_t> state_;
  std::mutex spare_lock_;
  std::vector<std::unique_ptr<NamePredicates>> spare_;  // workers' copies of the Filters
  std::vector<KeyValues> values_;
  std::vector<EndsCompared> compared_;  // every Filter's, or none
};

// each_transition where `visit` reads no graph: for a step without Filters, each transition
// visited as the adjacency is read, listed nowhere.
template <class Visit>
void each_transition_direct(StepTest& step, std::span<const std::uint64_t> nodes,
                            core::Direction dir, std::vector<Transition>& buffer, Visit&& visit,
                            const core::GraphAccess* via = nullptr);

// Every transition of `nodes` in batches: visit(position in nodes, transition).
template <class Visit>
void each_transition(StepTest& step, std::span<const std::uint64_t> nodes, core::Direction dir,
                     std::vector<Transition>& buffer, Visit&& visit,
                     const core::GraphAccess* via = nullptr) {
  std::uint32_t pulled = 0;
  for (std::size_t from = 0; from < nodes.size(); from += kBatch) {
    const std::size_t n = std::min(kBatch, nodes.size() - from);
    step.list(nodes.subspan(from, n), dir, buffer, via);
    for (const Transition& t : buffer) {
      if ((++pulled & 4095) == 0) eval::check_query_limits();
      visit(from + t.at, t);
    }
  }
  eval::check_query_limits();
}

// each_transition where the step's relationship Filters are asked last: visit(position in nodes,
// transition, admitted) makes its own tests first and calls admitted() for the Filters' answer
// (true for a step without them), so that a relationship no path needs is never asked about.
template <class Visit>
void each_transition_asked_last(StepTest& step, std::span<const std::uint64_t> nodes,
                                core::Direction dir, std::vector<Transition>& buffer, Visit&& visit,
                                const core::GraphAccess* via = nullptr) {
  if (!step.filtered()) {
    each_transition(
        step, nodes, dir, buffer,
        [&](std::size_t i, const Transition& t) { visit(i, t, [] { return true; }); }, via);
    return;
  }
  std::uint32_t pulled = 0;
  for (std::size_t from = 0; from < nodes.size(); from += kBatch) {
    const std::size_t n = std::min(kBatch, nodes.size() - from);
    step.list(nodes.subspan(from, n), dir, buffer, via, false);
    for (const Transition& t : buffer) {
      if ((++pulled & 4095) == 0) eval::check_query_limits();
      const std::size_t i = from + t.at;
      visit(i, t, [&] { return step.filters_admit_over(ends_of(nodes[i], t), t, dir); });
    }
  }
  eval::check_query_limits();
}

template <class Visit>
void each_transition_direct(StepTest& step, std::span<const std::uint64_t> nodes,
                            core::Direction dir, std::vector<Transition>& buffer, Visit&& visit,
                            const core::GraphAccess* via) {
  if (step.filtered()) {
    each_transition(step, nodes, dir, buffer, visit, via);
    return;
  }
  for (std::size_t from = 0; from < nodes.size(); from += kBatch) {
    const std::size_t n = std::min(kBatch, nodes.size() - from);
    (void)step.visit_each(nodes.subspan(from, n), dir, via, [&](const Transition& t) {
      visit(from + t.at, t);
      return false;
    });
    eval::check_query_limits();
  }
}

}  // namespace lumivale::cypher::operators::folded
