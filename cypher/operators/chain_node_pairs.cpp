// Counts over a chain whose Filters compare two of its nodes (see chain_node_pairs.h): the folds
// count the chain with its steps' orders read one way at a time, and a walk from the nodes where
// the paths meet again takes those paths off.
#include "cypher/operators/chain_node_pairs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/slot_value.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {

std::uint64_t& node_pairs_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::size_t& node_pairs_pool_roots() {
  static std::size_t roots = kParallelWalkNodes;
  return roots;
}

using folded::named;

namespace {

// The most pairs of nodes apart compared.
constexpr std::size_t kMostPairs = 3;

std::optional<std::size_t> position_of(const FoldedChain& chain, const std::string& name) {
  for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
    if (chain.nodes[i].name == name) return i;
  }
  return std::nullopt;
}

// One side of a comparison: a node itself, or one property of it.
struct Side {
  const std::string* name = nullptr;
  const std::string* key = nullptr;  // none: the node itself
};

std::optional<Side> side_of(const ast::Expr& e) {
  if (const auto* v = e.as<ast::Variable>()) return Side{&v->name, nullptr};
  if (const auto* p = e.as<ast::Property>()) {
    if (const auto* v = p->object->as<ast::Variable>()) return Side{&v->name, &p->key};
  }
  return std::nullopt;
}

// A Filter comparing two nodes of the chain, read off its text: a single comparison of the
// nodes themselves (`=`, `<>`) or of a property of each.
struct Compared {
  const ast::Expr* filter = nullptr;
  std::size_t lower = 0, higher = 0;
  ast::ComparisonOperator op = ast::ComparisonOperator::Eq;
  bool nodes = false;     // the nodes themselves
  bool same_key = false;  // one property read of both
  const ast::Expr* lower_side = nullptr;  // what the comparison reads of each
  const ast::Expr* higher_side = nullptr;
};

std::optional<Compared> compared_of(const ast::Expr& f, const FoldedChain& chain) {
  const auto* cmp = f.as<ast::Comparison>();
  if (cmp == nullptr || cmp->chain.size() != 1) return std::nullopt;
  const auto left = side_of(*cmp->first);
  const auto right = side_of(cmp->chain[0].second);
  if (!left || !right || (left->key == nullptr) != (right->key == nullptr)) return std::nullopt;
  const auto a = position_of(chain, *left->name);
  const auto b = position_of(chain, *right->name);
  if (!a || !b || *a == *b) return std::nullopt;
  Compared c;
  c.filter = &f;
  c.lower = std::min(*a, *b);
  c.higher = std::max(*a, *b);
  c.op = *a < *b ? cmp->chain[0].first : ast::mirrored(cmp->chain[0].first);
  c.lower_side = *a < *b ? cmp->first.get() : &cmp->chain[0].second;
  c.higher_side = *a < *b ? &cmp->chain[0].second : cmp->first.get();
  c.nodes = left->key == nullptr;
  c.same_key = !c.nodes && *left->key == *right->key;
  if (c.nodes && c.op != ast::ComparisonOperator::Eq && c.op != ast::ComparisonOperator::Neq) {
    return std::nullopt;
  }
  return c;
}

// What one row of the plain aggregation counts: every path (`expr` none), or the paths whose
// node at `at` gives a value that is not null.
struct Counted {
  const ast::Expr* expr = nullptr;
  std::size_t at = 0;
  std::size_t slot = 0;  // the item's column
};

// Per place of a meeting walk's order, each node's transitions to a node the position there
// admits, listed once and sorted by that node.
struct List {
  std::vector<std::uint32_t> from, size;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // neighbour, relationship
  std::vector<folded::Transition> buffer;
};

// A property of a position's nodes read once per node: an integer, a null, or another kind
// (the comparison then asked as it stands).
struct Values {
  static constexpr std::uint8_t kInteger = 1, kNull = 2, kOther = 3;
  const ast::Expr* expr = nullptr;
  std::size_t slot = 0;
  std::vector<std::uint8_t> kinds;
  std::vector<std::int64_t> values;
};

// What the meeting walks of a statement read of single nodes, shared by them all, on every
// worker and for every set of pairs meeting: each node's values of the comparisons (per test
// reading properties, the lower and the higher side) and per counted expression whether it is
// null there (1), not (2), or not read yet (0). Two walks reading one node keep the same answer.
struct NodeFacts {
  NodeFacts(const FoldedChain& chain, std::span<const Compared> tests,
            std::span<const Counted> counted, const frame::FrameLayout& layout,
            std::uint64_t node_limit, eval::MemoryCharge& held) {
    for (const Compared& c : tests) {
      std::array<Values, 2>& v = compared.emplace_back();
      if (c.nodes) continue;
      const std::pair<const ast::Expr*, std::size_t> sides[2] = {{c.lower_side, c.lower},
                                                                 {c.higher_side, c.higher}};
      for (int i = 0; i < 2; ++i) {
        v[i].expr = sides[i].first;
        v[i].slot = *layout.slot_of(chain.nodes[sides[i].second].name);
        v[i].kinds.assign(node_limit, 0);
        v[i].values.assign(node_limit, 0);
      }
      held.add(node_limit * 18);
    }
    for (const Counted& c : counted) {
      present.emplace_back(c.expr != nullptr ? node_limit : 0, 0);
      held.add(c.expr != nullptr ? node_limit : 0);
    }
  }
  std::vector<std::array<Values, 2>> compared;  // per test: its lower side, its higher
  std::vector<std::vector<std::uint8_t>> present;
};

// The paths where each pair of `meet` is one node, counted per item into `out`, walked from the
// first node of the pairs: up the chain, then down to its first position. Where the pairs leave
// the chain's far end (or its first position) alone, the walk stops a step before it and counts
// that step's transitions there, less those taking a relationship of the path again; with both
// ends so counted, less the pairs of them taking one relationship. False where the walk passes
// its steps.
class MeetingWalk {
 public:
  // `graph`: the view this walk reads through (a pool worker's).
  MeetingWalk(const FoldedChain& chain, std::span<const Compared> tests,
              std::span<const std::pair<std::size_t, std::size_t>> meet,
              std::span<const Counted> counted, NodeFacts& facts, const core::GraphAccess& graph,
              const frame::FrameLayout& layout)
      : chain_(chain), meet_(meet), counted_(counted), graph_(graph), layout_(layout) {
    const std::size_t k = chain.steps.size();
    node_limit_ = graph.next_node_id();
    for (std::size_t i = 0; i <= k; ++i) {
      positions_.push_back(std::make_unique<folded::PositionTest>(graph, layout, chain.nodes[i],
                                                                  node_limit_, nullptr, deciding_));
    }
    for (const auto& s : chain.steps) {
      steps_.push_back(
          std::make_unique<folded::StepTest>(graph, layout, s, graph.next_edge_id(), deciding_));
    }
    std::size_t lo = k, hi = 0;
    for (const auto& [i, l] : meet) lo = std::min(lo, i), hi = std::max(hi, l);
    root_ = lo;
    for (std::size_t p = root_ + 1; p <= k; ++p) order_.push_back(p);
    for (std::size_t p = root_; p-- > 0;) order_.push_back(p);
    // Where no pair reaches an end, its step is counted, not walked.
    if (hi + 2 == k && lo == 0) {
      // The last two steps counted per node.
      tail_at_ = {k - root_ - 2, k - root_ - 1};
      tail_pos_ = {hi, hi + 1, hi + 2};
    } else if (lo == 2 && hi == k) {
      // The first two steps counted per node.
      tail_at_ = {order_.size() - 2, order_.size() - 1};
      tail_pos_ = {2, 1, 0};
    } else {
      if (hi < k) top_at_ = k - root_ - 1;
      if (lo > 0) bottom_at_ = order_.size() - 1;
    }
    for (std::size_t at = 0; at < order_.size(); ++at) {
      if (at != top_at_ && at != bottom_at_ && at != tail_at_[0] && at != tail_at_[1]) {
        seq_.push_back(at);
      }
    }
    if (tail_at_[0] != kNone) {
      c2_.assign(node_limit_ * counted.size(), 0);
      t2_.assign(node_limit_ * counted.size(), 0);
      c2_done_.assign(node_limit_, 0);
      t2_done_.assign(node_limit_, 0);
      held_.add(node_limit_ * (counted.size() * 16 + 2));
    }
    bound_.assign(k + 1, false);
    lists_.resize(order_.size());
    for (List& l : lists_) {
      l.from.assign(node_limit_, kUnlisted);
      l.size.assign(node_limit_, 0);
    }
    held_.add(order_.size() * node_limit_ * 2 * sizeof(std::uint32_t));
    for (std::size_t i = 0; i < tests.size(); ++i) {
      const Compared& c = tests[i];
      Test t;
      t.lower = c.lower;
      t.higher = c.higher;
      t.test = std::make_unique<folded::NamePredicates>(std::vector<const ast::Expr*>{c.filter},
                                                        layout, chain.nodes[c.higher].name);
      t.test->bind_ends(layout, {chain.nodes[c.lower].name, chain.nodes[c.higher].name});
      t.nodes = c.nodes;
      t.op = c.op;
      if (!c.nodes) {
        t.lower_values = &facts.compared[i][0];
        t.higher_values = &facts.compared[i][1];
      }
      tests_.push_back(std::move(t));
    }
    row_ = frame::acquire_row(layout.size());
    nodes_.assign(k + 1, 0);
    rels_.assign(k, kNoRel);
    out_.assign(counted.size(), 0);
    for (const Counted& c : counted) {
      item_slots_.push_back(c.expr != nullptr ? *layout.slot_of(chain.nodes[c.at].name) : 0);
    }
    present_ = &facts.present;
  }

  std::size_t places() const { return order_.size(); }

  // The lists at place `at` of the nodes [b, e) admitted before it, into `part` (from relative to
  // its entries, per node less b; others empty).
  void list_part(std::size_t at, std::uint64_t b, std::uint64_t e, List& part) {
    const std::size_t p = order_[at];
    const std::size_t q = before(at);
    folded::StepTest& step = *steps_[std::min(p, q)];
    part.from.assign(e - b, 0);
    part.size.assign(e - b, 0);
    std::uint32_t asked = 0;
    for (std::uint64_t v = b; v < e; ++v) {
      if ((++asked & 1023) == 0) eval::check_query_limits();
      if (!positions_[q]->admits(v)) continue;
      const std::uint64_t one[1] = {v};
      step.list(one, p > q ? step.direction : core::reversed(step.direction), part.buffer, &graph_);
      const auto first = part.entries.size();
      for (const folded::Transition& t : part.buffer) {
        if (t.neighbour < node_limit_ && positions_[p]->admits(t.neighbour)) {
          part.entries.emplace_back(t.neighbour, t.rel);
        }
      }
      std::sort(part.entries.begin() + static_cast<std::ptrdiff_t>(first), part.entries.end());
      part.from[v - b] = static_cast<std::uint32_t>(first);
      part.size[v - b] = static_cast<std::uint32_t>(part.entries.size() - first);
    }
  }

  // Lists made for every node beforehand, read by every walk (none: each walk lists its own).
  void share(const std::vector<const List*>* lists) { shared_ = lists; }

  // The positions a place's lists go from and to: the same lists wherever a walk takes them.
  std::pair<std::size_t, std::size_t> place(std::size_t at) const {
    return {before(at), order_[at]};
  }

  // Walks from the roots `roots` (each admitted at the first pair's position or not).
  bool count(std::span<const std::uint64_t> roots, std::uint64_t most) {
    most_ = most;
    std::uint32_t asked = 0;
    for (const std::uint64_t v : roots) {
      if ((++asked & 1023) == 0) eval::check_query_limits();
      if (v >= node_limit_ || !positions_[root_]->admits(v)) continue;
      nodes_[root_] = v;
      bound_[root_] = true;
      if (!bind(0)) return false;
    }
    return true;
  }

  // Per item, the paths counted (each less than 2^64: a sum over walks is checked by the caller).
  const std::vector<unsigned __int128>& counts() const { return out_; }

 private:
  static constexpr std::uint32_t kUnlisted = ~std::uint32_t{0};
  static constexpr std::uint64_t kNoRel = ~std::uint64_t{0};
  static constexpr std::size_t kNone = ~std::size_t{0};
  struct Test {
    std::size_t lower = 0, higher = 0;
    std::unique_ptr<folded::NamePredicates> test;
    bool nodes = false;
    ast::ComparisonOperator op = ast::ComparisonOperator::Eq;  // lower op higher
    Values* lower_values = nullptr;  // the walks' shared values (none: the nodes compared)
    Values* higher_values = nullptr;
  };

  // The node's kind of value and the integer where it is one, read where no walk has yet.
  std::pair<std::uint8_t, std::int64_t> kind_of(Values& v, std::uint64_t node) {
    std::atomic_ref<std::uint8_t> known(v.kinds[node]);
    std::atomic_ref<std::int64_t> value(v.values[node]);
    std::uint8_t kind = known.load(std::memory_order_acquire);
    if (kind == 0) {
      row_[v.slot] = frame::SlotValue::node_ref(node);
      const CypherValue x = eval::eval_expr(*v.expr, row_, graph_, layout_);
      kind = Values::kOther;
      if (x.is(ValueKind::Integer)) {
        kind = Values::kInteger;
        value.store(x.as_int(), std::memory_order_relaxed);
      } else if (x.is(ValueKind::Null)) {
        kind = Values::kNull;
      }
      known.store(kind, std::memory_order_release);
    }
    return {kind, kind == Values::kInteger ? value.load(std::memory_order_relaxed) : 0};
  }

  // Whether the comparison holds of the two nodes.
  bool holds(Test& t, std::uint64_t lower, std::uint64_t higher) {
    if (t.nodes) return ast::holds(t.op, lower, higher);
    if (t.lower_values != nullptr) {
      const auto [x, a] = kind_of(*t.lower_values, lower);
      const auto [y, b] = kind_of(*t.higher_values, higher);
      if (x == Values::kNull || y == Values::kNull) return false;
      if (x == Values::kInteger && y == Values::kInteger) return ast::holds(t.op, a, b);
    }
    const core::EdgeEnds ends{lower, higher, 0};
    return t.test->admits(frame::SlotValue::node_ref(higher), graph_, layout_, &ends);
  }

  // The position bound before order_[at] and the step between them.
  std::size_t before(std::size_t at) const {
    const std::size_t p = order_[at];
    return p > root_ ? p - 1 : p + 1;
  }

  const List& listed(std::size_t at, std::uint64_t v) {
    if (shared_ != nullptr) return *(*shared_)[at];
    List& l = lists_[at];
    if (l.from[v] != kUnlisted) return l;
    const std::size_t p = order_[at];
    const std::size_t q = before(at);
    const std::size_t s = std::min(p, q);
    folded::StepTest& step = *steps_[s];
    const std::uint64_t one[1] = {v};
    step.list(one, p > q ? step.direction : core::reversed(step.direction), l.buffer, &graph_);
    const auto first = l.entries.size();
    for (const folded::Transition& t : l.buffer) {
      if (t.neighbour < node_limit_ && positions_[p]->admits(t.neighbour)) {
        l.entries.emplace_back(t.neighbour, t.rel);
      }
    }
    std::sort(l.entries.begin() + static_cast<std::ptrdiff_t>(first), l.entries.end());
    if (l.entries.size() >= kUnlisted) {
      throw CypherError::runtime("internal error: a chain's lists overflow");
    }
    l.from[v] = static_cast<std::uint32_t>(first);
    l.size[v] = static_cast<std::uint32_t>(l.entries.size() - first);
    listed_bytes_ += l.size[v] * 16;
    if (listed_bytes_ >= (std::uint64_t{1} << 24)) held_.add(listed_bytes_), listed_bytes_ = 0;
    return l;
  }

  // Whether the relationship is one the path took at a step other than `step`.
  bool taken(std::uint64_t rel, std::size_t step) const {
    for (std::size_t s = 0; s < rels_.size(); ++s) {
      if (s != step && rels_[s] == rel) return true;
    }
    return false;
  }

  // Whether the comparisons reading position p hold of the positions bound.
  bool tests_hold(std::size_t p) {
    for (Test& t : tests_) {
      if (t.lower != p && t.higher != p) continue;
      const std::size_t other = t.lower == p ? t.higher : t.lower;
      if (!bound_[other]) continue;
      if (!holds(t, nodes_[t.lower], nodes_[t.higher])) return false;
    }
    return true;
  }

  // Binds the positions of seq_[i...] in turn.
  bool bind(std::size_t i) {
    if (i == seq_.size()) return emit();
    const std::size_t at = seq_[i];
    const std::size_t p = order_[at];
    const std::size_t q = before(at);
    const std::size_t step = std::min(p, q);
    // A node this one must be, where its pair is bound already.
    std::optional<std::uint64_t> must;
    for (const auto& [x, y] : meet_) {
      const std::size_t other = x == p ? y : y == p ? x : kNone;
      if (other == kNone || !bound_[other]) continue;
      if (must && *must != nodes_[other]) return true;
      must = nodes_[other];
    }
    const List& l = listed(at, nodes_[q]);
    auto b = l.entries.begin() + l.from[nodes_[q]];
    auto e = b + l.size[nodes_[q]];
    if (must) {
      const auto range =
          std::equal_range(b, e, std::pair<std::uint64_t, std::uint64_t>{*must, 0},
                           [](const auto& x, const auto& y) { return x.first < y.first; });
      b = range.first;
      e = range.second;
    }
    bound_[p] = true;
    bool ok = true;
    for (auto it = b; it != e && ok; ++it) {
      const auto [neighbour, rel] = *it;
      if (++taken_ > most_) ok = false;
      if ((taken_ & 4095) == 0) eval::check_query_limits();
      if (!ok || (chain_.apart && taken(rel, step))) continue;
      rels_[step] = rel;
      nodes_[p] = neighbour;
      if (tests_hold(p)) ok = bind(i + 1);
    }
    rels_[step] = kNoRel;
    bound_[p] = false;
    return ok;
  }

  // The transitions of the counted end at order place `at` (none: 0 of them counted, nothing
  // listed) into `ends`: those taking no relationship of the path, the comparisons holding.
  void end_transitions(std::size_t at, std::vector<std::pair<std::uint64_t, std::uint64_t>>& ends) {
    ends.clear();
    const std::size_t p = order_[at];
    const std::size_t q = p > root_ ? p - 1 : p + 1;
    const std::size_t step = std::min(p, q);
    const List& l = listed(at, nodes_[q]);
    const auto b = l.entries.begin() + l.from[nodes_[q]];
    const auto e = b + l.size[nodes_[q]];
    for (auto it = b; it != e; ++it) {
      if (chain_.apart && taken(it->second, step)) continue;
      nodes_[p] = it->first;
      if (!tests_hold(p)) continue;
      ends.push_back(*it);
    }
    taken_ += static_cast<std::uint64_t>(e - b);
  }

  // The item's weight at a node of an end (1 where it reads another position).
  std::uint64_t weight(std::size_t i, std::size_t p, std::uint64_t node) {
    const Counted& c = counted_[i];
    if (c.expr == nullptr || c.at != p) return 1;
    return value_at(i, node);
  }
  // Whether the item's expression is not null at the node (read once per node).
  std::uint64_t value_at(std::size_t i, std::uint64_t node) {
    std::atomic_ref<std::uint8_t> kept((*present_)[i][node]);
    std::uint8_t known = kept.load(std::memory_order_relaxed);
    if (known == 0) {
      const Counted& c = counted_[i];
      row_[item_slots_[i]] = frame::SlotValue::node_ref(node);
      known = eval::eval_expr(*c.expr, row_, graph_, layout_).is_null() ? 1 : 2;
      kept.store(known, std::memory_order_relaxed);
    }
    return known - 1;
  }

  // Whether the comparisons between positions pa and pb hold of nodes a and b there.
  bool pair_holds(std::size_t pa, std::uint64_t a, std::size_t pb, std::uint64_t b) {
    for (Test& t : tests_) {
      if (!((t.lower == pa && t.higher == pb) || (t.lower == pb && t.higher == pa))) continue;
      const std::uint64_t lower = t.lower == pa ? a : b, higher = t.lower == pa ? b : a;
      if (!holds(t, lower, higher)) return false;
    }
    return true;
  }

  // The entries of node v's list at place `at` reaching `to` (sorted by the node reached).
  std::pair<std::size_t, std::size_t> reaching(std::size_t at, std::uint64_t v, std::uint64_t to) {
    const List& l = listed(at, v);
    const auto b = l.entries.begin() + l.from[v];
    const auto e = b + l.size[v];
    const auto range =
        std::equal_range(b, e, std::pair<std::uint64_t, std::uint64_t>{to, 0},
                         [](const auto& x, const auto& y) { return x.first < y.first; });
    return {static_cast<std::size_t>(range.first - l.entries.begin()),
            static_cast<std::size_t>(range.second - l.entries.begin())};
  }
  // Whether node v's list at place `at` takes relationship `rel` to `to`.
  bool lists(std::size_t at, std::uint64_t v, std::uint64_t to, std::uint64_t rel) {
    const auto [b, e] = reaching(at, v, to);
    for (std::size_t x = b; x < e; ++x) {
      if (listed(at, v).entries[x].second == rel) return true;
    }
    return false;
  }

  // Per item, the last step's weighed transitions at w (a node of the tail's middle position).
  const std::uint64_t* last_of(std::uint64_t w) {
    const std::size_t items = counted_.size();
    std::uint64_t* c = c2_.data() + w * items;
    if (c2_done_[w] != 0) return c;
    const List& l = listed(tail_at_[1], w);
    for (std::uint32_t x = l.from[w]; x < l.from[w] + l.size[w]; ++x) {
      const std::uint64_t to = l.entries[x].first;
      if (!pair_holds(tail_pos_[1], w, tail_pos_[2], to)) continue;
      for (std::size_t i = 0; i < items; ++i) c[i] += weight(i, tail_pos_[2], to);
    }
    c2_done_[w] = 1;
    return c;
  }
  // Whether the tail's last step takes `rel` from w back to v (the comparison holding).
  bool turns_back(std::uint64_t w, std::uint64_t rel, std::uint64_t v) {
    return chain_.apart && lists(tail_at_[1], w, v, rel) &&
           pair_holds(tail_pos_[1], w, tail_pos_[2], v);
  }
  // Per item, the weighed two-step tails from v, no relationship twice among them.
  const std::uint64_t* tails_of(std::uint64_t v) {
    const std::size_t items = counted_.size();
    std::uint64_t* t = t2_.data() + v * items;
    if (t2_done_[v] != 0) return t;
    const List& l = listed(tail_at_[0], v);
    for (std::uint32_t x = l.from[v]; x < l.from[v] + l.size[v]; ++x) {
      const auto [w, rel] = l.entries[x];
      if (!pair_holds(tail_pos_[0], v, tail_pos_[1], w)) continue;
      const std::uint64_t* c = last_of(w);
      const bool back = turns_back(w, rel, v);
      for (std::size_t i = 0; i < items; ++i) {
        t[i] += weight(i, tail_pos_[1], w) * (c[i] - (back ? weight(i, tail_pos_[2], v) : 0));
      }
    }
    t2_done_[v] = 1;
    return t;
  }

  // The path's two-step tail counted: the tails from its node there, less those taking one of the
  // path's relationships (first, or last after a first the path does not take).
  bool emit_tails() {
    const std::size_t items = counted_.size();
    const std::uint64_t v = nodes_[tail_pos_[0]];
    const std::uint64_t* all = tails_of(v);
    std::vector<unsigned __int128>& f = tail_counts_;
    f.assign(all, all + items);
    taken_ += 4;
    if (chain_.apart) {
      for (std::size_t s = 0; s < rels_.size(); ++s) {
        const std::uint64_t r = rels_[s];
        if (r == kNoRel) continue;
        const std::array<std::uint64_t, 2> ends{nodes_[s], nodes_[s + 1]};
        // A first step over r: at v only.
        for (std::size_t side = 0; side < 2; ++side) {
          if (ends[side] != v || (side == 1 && ends[0] == ends[1])) continue;
          const std::uint64_t w = ends[1 - side];
          if (!lists(tail_at_[0], v, w, r) || !pair_holds(tail_pos_[0], v, tail_pos_[1], w)) {
            continue;
          }
          const std::uint64_t* c = last_of(w);
          const bool back = turns_back(w, r, v);
          for (std::size_t i = 0; i < items; ++i) {
            f[i] -= weight(i, tail_pos_[1], w) * (c[i] - (back ? weight(i, tail_pos_[2], v) : 0));
          }
        }
        // The last step over r from w (an end of r), after a first step to w the path does not
        // take.
        for (std::size_t side = 0; side < 2; ++side) {
          if (side == 1 && ends[0] == ends[1]) continue;
          const std::uint64_t w = ends[side], x = ends[1 - side];
          if (!lists(tail_at_[1], w, x, r) || !pair_holds(tail_pos_[1], w, tail_pos_[2], x)) {
            continue;
          }
          if (!pair_holds(tail_pos_[0], v, tail_pos_[1], w)) continue;
          const auto [b, e] = reaching(tail_at_[0], v, w);
          std::uint64_t firsts = 0;
          for (std::size_t y = b; y < e; ++y) {
            const std::uint64_t r3 = listed(tail_at_[0], v).entries[y].second;
            if (!taken(r3, kNone)) ++firsts;
          }
          if (firsts == 0) continue;
          for (std::size_t i = 0; i < items; ++i) {
            f[i] -= static_cast<unsigned __int128>(firsts) * weight(i, tail_pos_[1], w) *
                    weight(i, tail_pos_[2], x);
          }
        }
      }
    }
    for (std::size_t i = 0; i < items; ++i) {
      const Counted& c = counted_[i];
      const bool in_tail = c.expr != nullptr && (c.at == tail_pos_[1] || c.at == tail_pos_[2]);
      if (c.expr != nullptr && !in_tail && value_at(i, nodes_[c.at]) == 0) continue;
      out_[i] += f[i];
    }
    return taken_ <= most_;
  }

  bool emit() {
    if (tail_at_[0] != kNone) return emit_tails();
    const std::size_t k = chain_.steps.size();
    const bool top = top_at_ != kNone, bottom = bottom_at_ != kNone;
    if (top) end_transitions(top_at_, up_);
    if (bottom) end_transitions(bottom_at_, down_);
    if (taken_ > most_) return false;
    // Relationships both ends take: each pair of them taking one is no path.
    std::vector<std::uint64_t>& both = both_;
    both.clear();
    if (top && bottom && chain_.apart) {
      std::vector<std::uint64_t>& down_rels = down_rels_;
      down_rels.clear();
      for (const auto& d : down_) down_rels.push_back(d.second);
      std::sort(down_rels.begin(), down_rels.end());
      for (const auto& u : up_) {
        if (std::binary_search(down_rels.begin(), down_rels.end(), u.second)) {
          both.push_back(u.second);
        }
      }
      std::sort(both.begin(), both.end());
    }
    const unsigned __int128 ups = top ? up_.size() : 1;
    const unsigned __int128 downs = bottom ? down_.size() : 1;
    const unsigned __int128 paths = ups * downs - both.size();
    if (paths == 0) return true;
    for (std::size_t i = 0; i < counted_.size(); ++i) {
      const Counted& c = counted_[i];
      if (c.expr == nullptr) {
        out_[i] += paths;
      } else if (top && c.at == k) {
        for (const auto& u : up_) {
          if (value_at(i, u.first) == 0) continue;
          out_[i] += downs - (std::binary_search(both.begin(), both.end(), u.second) ? 1 : 0);
        }
      } else if (bottom && c.at == 0) {
        for (const auto& d : down_) {
          if (value_at(i, d.first) == 0) continue;
          out_[i] += ups - (std::binary_search(both.begin(), both.end(), d.second) ? 1 : 0);
        }
      } else if (value_at(i, nodes_[c.at]) != 0) {
        out_[i] += paths;
      }
    }
    return true;
  }

  const FoldedChain& chain_;
  std::span<const std::pair<std::size_t, std::size_t>> meet_;
  std::span<const Counted> counted_;
  const core::GraphAccess& graph_;
  const frame::FrameLayout& layout_;
  std::mutex deciding_;
  std::uint64_t node_limit_ = 0;
  std::vector<std::unique_ptr<folded::PositionTest>> positions_;
  std::vector<std::unique_ptr<folded::StepTest>> steps_;
  std::size_t root_ = 0;
  // The positions from the root up to the far end, then down to the first; the places of the
  // ends counted (kNone: walked), and the places walked in turn.
  std::vector<std::size_t> order_;
  std::size_t top_at_ = kNone, bottom_at_ = kNone;
  std::vector<std::size_t> seq_;
  std::vector<bool> bound_;
  std::vector<List> lists_;
  const std::vector<const List*>* shared_ = nullptr;
  std::vector<Test> tests_;
  frame::Row row_;
  std::vector<std::uint64_t> nodes_, rels_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> up_, down_;
  std::vector<std::uint64_t> both_, down_rels_;
  std::vector<unsigned __int128> out_;
  // Per item, its node's slot and per node whether its expression is null (see NodeFacts).
  std::vector<std::size_t> item_slots_;
  std::vector<std::vector<std::uint8_t>>* present_ = nullptr;
  // A two-step tail counted per node: its places in the order and its positions (the bound one,
  // then the two counted); per node and item the last step's weighed transitions and the tails.
  std::array<std::size_t, 2> tail_at_{kNone, kNone};
  std::array<std::size_t, 3> tail_pos_{};
  std::vector<std::uint64_t> c2_, t2_;
  std::vector<std::uint8_t> c2_done_, t2_done_;
  std::vector<unsigned __int128> tail_counts_;
  std::uint64_t most_ = 0, taken_ = 0, listed_bytes_ = 0;
  eval::MemoryCharge held_;
};

// Lists made for the meeting walks of one statement, by the positions they go from and to.
using MadeLists = std::map<std::pair<std::size_t, std::size_t>, List>;

// The paths where the pairs of `meet` meet, per item, into `n`: the roots in ranges on the pool's
// workers where they are many, each worker's walk its own (its lists and answers). False where
// a walk passes its steps.
bool meeting_counts(const FoldedChain& chain, std::span<const Compared> tests,
                    std::span<const std::pair<std::size_t, std::size_t>> meet,
                    std::span<const Counted> counted, NodeFacts& facts,
                    const core::GraphAccess& graph, const frame::FrameLayout& layout,
                    std::uint64_t most, std::vector<unsigned __int128>& n, MadeLists& made,
                    eval::MemoryCharge& held) {
  std::size_t root = chain.steps.size();
  for (const auto& pair : meet) root = std::min(root, pair.first);
  const auto& labels = chain.nodes[root].labels;
  const std::vector<std::uint64_t> roots =
      labels.empty() ? graph.all_node_ids() : graph.nodes_with_label(labels.front());
  const core::GraphAccess* base =
      roots.size() >= node_pairs_pool_roots()
          ? parallel_walk_view(graph, std::max(roots.size(), kParallelWalkNodes))
          : nullptr;
  if (base == nullptr) {
    MeetingWalk walk(chain, tests, meet, counted, facts, graph, layout);
    if (!walk.count(roots, most)) return false;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] += walk.counts()[i];
    return true;
  }
  std::atomic<bool> passed{false};
  // The workers' walks, each taken by one range at a time.
  std::mutex guard;
  std::vector<std::unique_ptr<MeetingWalk>> walks;
  std::vector<MeetingWalk*> idle;
  const auto take = [&] {
    std::lock_guard lock(guard);
    if (!idle.empty()) {
      MeetingWalk* walk = idle.back();
      idle.pop_back();
      return walk;
    }
    walks.push_back(
        std::make_unique<MeetingWalk>(chain, tests, meet, counted, facts, *base, layout));
    return walks.back().get();
  };
  const auto give_back = [&](MeetingWalk* walk) {
    std::lock_guard lock(guard);
    idle.push_back(walk);
  };
  // Every node's lists made first, in ranges of the ids (those an earlier walk made kept): the
  // walks then share them.
  const std::uint64_t limit = graph.next_node_id();
  const std::size_t places = chain.steps.size();
  std::vector<const List*> shared(places, nullptr);
  for (std::size_t at = 0; at < places; ++at) {
    MeetingWalk* first = take();
    const auto key = first->place(at);
    give_back(first);
    if (const auto it = made.find(key); it != made.end()) {
      shared[at] = &it->second;
      continue;
    }
    const std::size_t chunks = walk_chunk_count(limit);
    std::vector<List> parts(chunks);
    std::vector<std::uint64_t> firsts(chunks, 0);
    run_walk_chunks(base, limit, chunks, [&](std::size_t c, std::size_t b, std::size_t e) {
      MeetingWalk* walk = take();
      walk->list_part(at, b, e, parts[c]);
      firsts[c] = b;
      give_back(walk);
    });
    List& l = made[key];
    shared[at] = &l;
    l.from.assign(limit, 0);
    l.size.assign(limit, 0);
    std::size_t total = 0;
    for (const List& part : parts) total += part.entries.size();
    if (total >= (std::size_t{1} << 32)) return false;
    held.add(total * 16 + limit * 8);
    l.entries.reserve(total);
    for (std::size_t c = 0; c < chunks; ++c) {
      const List& part = parts[c];
      const auto offset = static_cast<std::uint32_t>(l.entries.size());
      for (std::size_t i = 0; i < part.from.size(); ++i) {
        l.from[firsts[c] + i] = part.from[i] + offset;
        l.size[firsts[c] + i] = part.size[i];
      }
      l.entries.insert(l.entries.end(), part.entries.begin(), part.entries.end());
    }
  }
  for (const auto& walk : walks) walk->share(&shared);
  run_walk_chunks(base, roots.size(), walk_chunk_count(roots.size()),
                  [&](std::size_t, std::size_t b, std::size_t e) {
                    if (passed.load(std::memory_order_relaxed)) return;
                    MeetingWalk* walk = take();
                    walk->share(&shared);
                    if (!walk->count(std::span(roots).subspan(b, e - b), most)) passed.store(true);
                    give_back(walk);
                  });
  if (passed.load()) return false;
  for (const auto& walk : walks) {
    for (std::size_t i = 0; i < n.size(); ++i) n[i] += walk->counts()[i];
  }
  return true;
}

}  // namespace

std::optional<std::vector<frame::Row>> node_pairs_aggregation(const planner::EagerAggregation& plan,
                                                              const WalkedChain& walked,
                                                              const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout) {
  const FoldedChain& chain = walked.chain;
  const std::size_t k = chain.steps.size();
  if (!plan.keys.empty() || chain.optional || walked.crossing.empty() || k > 4) return std::nullopt;
  for (const FoldedChain::Step& s : chain.steps) {
    if (!s.ends[0].empty()) return std::nullopt;
  }
  // The items: counts of rows or of an expression of one node.
  std::vector<Counted> counted;
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || !named(call->name, "count") || call->distinct || call->args.size() > 1) {
      return std::nullopt;
    }
    const auto slot = layout.slot_of(ast::item_column_name(item));
    if (!slot) return std::nullopt;
    Counted c;
    c.slot = *slot;
    if (!call->args.empty()) {
      const ast::Expr& arg = call->args.front();
      ast::NameSet names;
      ast::expr_dependencies(arg, names);
      if (names.size() > 1) return std::nullopt;
      if (names.size() == 1) {
        const auto p = position_of(chain, *names.begin());
        if (!p || !layout.slot_of(*names.begin())) return std::nullopt;
        // A node the chain binds is never null.
        const auto* v = arg.as<ast::Variable>();
        if (v == nullptr) c.expr = &arg, c.at = *p;
      } else {
        // A constant: counted on the plain rows.
        return std::nullopt;
      }
    }
    counted.push_back(c);
  }

  // The Filters comparing nodes: each step's two nodes read over its relationships (each way
  // round for an order over a step going either way), nodes apart compared as nodes.
  std::vector<Compared> steps_read;                                 // read over a step
  std::vector<std::pair<std::size_t, std::size_t>> unequal, equal;  // nodes apart
  for (const ast::Expr* f : walked.crossing) {
    const auto c = compared_of(*f, chain);
    if (!c) return std::nullopt;
    if (!layout.slot_of(chain.nodes[c->lower].name) ||
        !layout.slot_of(chain.nodes[c->higher].name)) {
      return std::nullopt;
    }
    if (c->higher > c->lower + 1) {
      if (!c->nodes) return std::nullopt;
      (c->op == ast::ComparisonOperator::Eq ? equal : unequal).emplace_back(c->lower, c->higher);
      continue;
    }
    steps_read.push_back(*c);
  }
  if (unequal.size() > kMostPairs || equal.size() > kMostPairs) return std::nullopt;
  if (!folded::chain_parts_hold(chain, graph, layout)) return std::nullopt;
  // A parallel chunk's starts: each fold would take them; the walk answers.
  if (std::optional<std::vector<std::uint64_t>> chunk = eval::take_seed_ids()) {
    eval::place_seed_ids(std::move(*chunk));
    return std::nullopt;
  }

  const std::size_t items = counted.size();
  // Per item, the paths counted with a sign: inclusion and exclusion over the unequal pairs.
  std::vector<__int128> total(items, 0);
  std::optional<std::vector<frame::Row>> shown;
  const std::uint64_t most = chain_walk_most_steps();
  MadeLists made;
  eval::MemoryCharge held;
  // Read by the walks where pairs meet.
  std::optional<NodeFacts> facts;
  if (!unequal.empty() || !equal.empty()) {
    facts.emplace(chain, steps_read, counted, layout, graph.next_node_id(), held);
  }
  for (std::uint32_t subset = 0; subset < (1u << unequal.size()); ++subset) {
    std::vector<std::pair<std::size_t, std::size_t>> meet = equal;
    for (std::size_t i = 0; i < unequal.size(); ++i) {
      if ((subset >> i & 1) != 0) meet.push_back(unequal[i]);
    }
    const int sign = std::popcount(subset) % 2 == 0 ? 1 : -1;
    std::vector<unsigned __int128> n(items, 0);
    if (meet.empty()) {
      // The fold, the comparisons of a step's two nodes read over the step.
      FoldedChain part = chain;
      for (const Compared& c : steps_read) {
        FoldedChain::Step& step = part.steps[c.lower];
        const std::string& a = chain.nodes[c.lower].name;
        const std::string& b = chain.nodes[c.lower + 1].name;
        const bool from_lower = step.direction != core::kIncoming;
        step.ends = {from_lower ? a : b, from_lower ? b : a};
        step.rel_filters.push_back(c.filter);
        // The same with the two nodes swapped: a = b or a <> b of the nodes or of one property.
        const bool symmetric = (c.nodes || c.same_key) && (c.op == ast::ComparisonOperator::Eq ||
                                                           c.op == ast::ComparisonOperator::Neq);
        if (step.direction == core::kBoth && !symmetric) step.oriented = true;
      }
      std::optional<std::vector<frame::Row>> rows =
          folded_chain_aggregation(plan, part, graph, layout);
      if (!rows || rows->size() != 1) return std::nullopt;
      for (std::size_t i = 0; i < items; ++i) {
        const CypherValue v = frame::slot_to_value((*rows)[0][counted[i].slot]);
        if (!v.is(ValueKind::Integer) || v.as_int() < 0) return std::nullopt;
        n[i] += static_cast<unsigned __int128>(v.as_int());
      }
      shown = std::move(rows);
    } else if (!meeting_counts(chain, steps_read, meet, counted, *facts, graph, layout, most, n,
                               made, held)) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < items; ++i) total[i] += sign * static_cast<__int128>(n[i]);
  }
  if (!shown) {
    // Only nodes that must meet: a row of the counts alone.
    shown.emplace();
    shown->push_back(frame::acquire_row(layout.size()));
  }
  frame::Row& row = shown->front();
  for (std::size_t i = 0; i < items; ++i) {
    if (total[i] < 0 || total[i] > INT64_MAX) return std::nullopt;
    row[counted[i].slot] = frame::SlotValue::integer(static_cast<std::int64_t>(total[i]));
  }
  ++node_pairs_runs();
  return shown;
}

}  // namespace lumivale::cypher::operators
