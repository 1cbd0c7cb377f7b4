// The walk of a chain's paths for an aggregation (see chain_walk.h): a depth-first walk from each
// start in the scan's order, each step's relationships listed in the order the plain steps take
// them, so that the first path of every tuple of classes comes where the plain rows' first row
// of it comes.
#include "cypher/operators/chain_walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/ast/comparison.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/chain_node_pairs.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {

std::uint64_t& chain_walk_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& chain_walk_most_steps() {
  static std::uint64_t steps = std::uint64_t{24} << 20;
  return steps;
}

std::size_t& chain_walk_pool_starts() {
  static std::size_t starts = kParallelWalkNodes;
  return starts;
}

std::uint64_t& chain_walk_last_step_counted() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& chain_walk_classes_counted() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

using folded::named;

namespace {

constexpr std::size_t kNowhere = ~std::size_t{0};
// The most tuples of classes the walk keeps.
constexpr std::size_t kMostTuples = std::size_t{4} << 20;
// From this many tuples on, a walk meeting nearly one per path gives way to the plain rows.
constexpr std::size_t kManyTuples = std::size_t{1} << 14;
// How many times the steps the walk takes on the pool's workers before it gives up.
constexpr std::uint64_t kPooledBudget = 4;
// The most values a Filter comparing a chain's ends two steps apart counts the first node's paths
// by, per node between them.
constexpr std::size_t kMostValueClasses = 256;

std::optional<std::size_t> position_of(const FoldedChain& chain, const std::string& name) {
  for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
    if (chain.nodes[i].name == name) return i;
  }
  return std::nullopt;
}

// The one position an expression reads (kNowhere: none), none where it reads several or a name
// the chain's nodes do not bind.
std::optional<std::size_t> one_position(const FoldedChain& chain, const ast::Expr& e) {
  ast::NameSet names;
  ast::expr_dependencies(e, names);
  std::size_t at = kNowhere;
  for (const std::string& name : names) {
    const auto p = position_of(chain, name);
    if (!p || (at != kNowhere && at != *p)) return std::nullopt;
    at = *p;
  }
  return at;
}

// A value an item reads of one position's node; with `only_null`, a plain count's argument, told
// apart only by being null or not.
struct Atom {
  const ast::Expr* expr;
  bool only_null;
};

// What the items read: per position its atoms, the positions a row of the aggregation binds, and
// the arguments of the totals (sums, averages, least and greatest values).
struct Reading {
  std::vector<std::vector<Atom>> atoms;
  std::vector<std::size_t> classed;  // positions with atoms, ascending
  std::vector<std::size_t> bound;    // positions any item names, ascending
  std::vector<const ast::Expr*> totals;
};

std::optional<Reading> read_items(const planner::EagerAggregation& plan, const FoldedChain& chain) {
  Reading r;
  r.atoms.resize(chain.nodes.size());
  std::vector<bool> bound(chain.nodes.size(), false);
  const auto note = [&](const ast::Expr& e) -> bool {
    const auto p = one_position(chain, e);
    if (!p) return false;
    if (*p != kNowhere) bound[*p] = true;
    return true;
  };
  for (const auto& key : plan.keys) {
    const auto p = one_position(chain, key.expr);
    if (!p) return std::nullopt;
    if (*p != kNowhere) r.atoms[*p].push_back({&key.expr, false}), bound[*p] = true;
  }
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || !checks::is_aggregate_function(call->name) ||
        !weight_neutral_aggregate(item.expr)) {
      return std::nullopt;
    }
    const bool count = named(call->name, "count");
    if (!(count || named(call->name, "sum") || named(call->name, "avg") ||
          named(call->name, "min") || named(call->name, "max"))) {
      return std::nullopt;
    }
    const bool plain_count = count && !call->distinct;
    for (const ast::Expr& arg : call->args) {
      if (!note(arg)) return std::nullopt;
      // A node the chain binds is never null: its plain count tells nothing apart.
      if (const auto* v = arg.as<ast::Variable>();
          plain_count && v != nullptr && position_of(chain, v->name)) {
        continue;
      }
      const std::size_t p = *one_position(chain, arg);
      if (p != kNowhere) r.atoms[p].push_back({&arg, plain_count});
      if (!count) r.totals.push_back(&arg);
    }
  }
  for (std::size_t p = 0; p < chain.nodes.size(); ++p) {
    if (!r.atoms[p].empty()) r.classed.push_back(p);
    if (bound[p]) r.bound.push_back(p);
  }
  return r;
}

// The classes of one position's nodes by the values its atoms read: nodes alike in all of them
// share one; a node with a value of another kind (a list, a map, a float, a node...) has its own.
class Classes {
 public:
  Classes(std::uint64_t node_limit, const std::vector<Atom>& atoms, std::size_t slot,
          std::size_t row_size)
      : of_(node_limit, 0), atoms_(atoms), slot_(slot), row_(frame::acquire_row(row_size)) {}
  std::uint32_t of(std::uint64_t node, const core::GraphAccess& graph,
                   const frame::FrameLayout& layout) {
    if (of_[node] != 0) return of_[node] - 1;
    bytes_.clear();
    const bool alike = read(node, graph, layout, row_, bytes_);
    return assign(node, bytes_, alike);
  }
  // The bytes of the node's values (false: one of them stands alone), read through `via` on
  // `row` (a worker's own).
  bool read(std::uint64_t node, const core::GraphAccess& via, const frame::FrameLayout& layout,
            frame::Row& row, std::string& bytes) const {
    row[slot_] = frame::SlotValue::node_ref(node);
    for (const Atom& a : atoms_) {
      const CypherValue x = eval::eval_expr(*a.expr, row, via, layout);
      if (a.only_null) {
        bytes += x.is(ValueKind::Null) ? 'n' : 'v';
      } else if (!folded::append_alike_bytes(x, bytes)) {
        return false;
      }
    }
    return true;
  }
  // The node's class from its bytes, made where new (on this thread).
  std::uint32_t assign(std::uint64_t node, const std::string& bytes, bool alike) {
    auto c = count_;
    if (alike) {
      const auto [it, added] = index_.try_emplace(bytes, c);
      if (!added) c = it->second;
    }
    if (c == count_) ++count_;
    of_[node] = c + 1;
    return c;
  }
  std::size_t bytes() const { return of_.size() * sizeof(std::uint32_t) + index_.size() * 64; }

 private:
  std::vector<std::uint32_t> of_;  // per node id: its class + 1 (0: not asked yet)
  const std::vector<Atom>& atoms_;
  std::size_t slot_;
  frame::Row row_;
  std::string bytes_;
  std::unordered_map<std::string, std::uint32_t> index_;
  std::uint32_t count_ = 0;
};

// The tuples of classes met, each with its number of paths and the nodes of its first path, in
// the order first met: an open-addressed table over the tuples packed into one word.
class Tuples {
 public:
  explicit Tuples(std::size_t bound) : bound_(bound) { rehash(1024); }
  // The tuple's place, made where new (`nodes` then its first path's bound nodes).
  std::uint32_t find(std::uint64_t key, const std::uint64_t* nodes) {
    std::size_t i = mix(key) & mask_;
    while (true) {
      const std::uint32_t at = slots_[i];
      if (at == kEmpty) break;
      if (keys_[at] == key) return at;
      i = (i + 1) & mask_;
    }
    const auto at = static_cast<std::uint32_t>(keys_.size());
    slots_[i] = at;
    keys_.push_back(key);
    weights_.push_back(0);
    nodes_.insert(nodes_.end(), nodes, nodes + bound_);
    if (keys_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
    return at;
  }
  void add(std::uint32_t at, std::uint64_t w) { weights_[at] += w; }
  std::uint64_t key(std::size_t at) const { return keys_[at]; }
  std::uint64_t paths = 0;  // the paths added
  std::size_t size() const { return keys_.size(); }
  std::uint64_t weight(std::size_t at) const { return weights_[at]; }
  const std::uint64_t* nodes(std::size_t at) const { return nodes_.data() + at * bound_; }
  std::size_t bytes() const {
    return slots_.size() * sizeof(std::uint32_t) + keys_.capacity() * 16 +
           nodes_.capacity() * sizeof(std::uint64_t);
  }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
  }
  void rehash(std::size_t size) {
    slots_.assign(size, kEmpty);
    mask_ = size - 1;
    for (std::uint32_t at = 0; at < keys_.size(); ++at) {
      std::size_t i = mix(keys_[at]) & mask_;
      while (slots_[i] != kEmpty) i = (i + 1) & mask_;
      slots_[i] = at;
    }
  }
  std::size_t bound_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::vector<std::uint64_t> keys_, weights_, nodes_;
};

// A property of one position's nodes read once per node: an integer, a null or another kind
// (then asked of the Filter itself).
class IntValues {
 public:
  static constexpr std::uint8_t kInteger = 1, kNull = 2, kOther = 3;
  IntValues(const ast::Expr& expr, std::size_t slot, std::uint64_t node_limit, std::size_t row_size)
      : expr_(expr),
        slot_(slot),
        kinds_(node_limit, 0),
        values_(node_limit, 0),
        row_(frame::acquire_row(row_size)) {}
  std::uint8_t kind(std::uint64_t node, const core::GraphAccess& graph,
                    const frame::FrameLayout& layout) {
    if (kinds_[node] != 0) return kinds_[node];
    return read(node, graph, layout, row_);
  }
  // The node's value read through `via` on `row` (a worker's own; workers read apart nodes).
  std::uint8_t read(std::uint64_t node, const core::GraphAccess& via,
                    const frame::FrameLayout& layout, frame::Row& row) {
    row[slot_] = frame::SlotValue::node_ref(node);
    const CypherValue x = eval::eval_expr(expr_, row, via, layout);
    std::uint8_t kind = kOther;
    if (x.is(ValueKind::Integer)) {
      kind = kInteger;
      values_[node] = x.as_int();
    } else if (x.is(ValueKind::Null)) {
      kind = kNull;
    }
    kinds_[node] = kind;
    return kind;
  }
  std::int64_t value(std::uint64_t node) const { return values_[node]; }

 private:
  const ast::Expr& expr_;
  std::size_t slot_;
  std::vector<std::uint8_t> kinds_;
  std::vector<std::int64_t> values_;
  frame::Row row_;
};

// A Filter comparing two nodes of the chain, asked where the walk has bound the higher one. A
// comparison of the two nodes themselves, or of a property of each that holds integers or nulls,
// is answered from the ids or the values read once per node; anything else asks the Filter.
struct Crossing {
  const ast::Expr* filter = nullptr;
  std::size_t lower = 0, higher = 0;
  std::unique_ptr<folded::NamePredicates> test;
  // Comparing the nodes of one step: asked as the step's transitions are listed.
  bool neighbours = false;
  enum class Form { Filter, Nodes, Values } form = Form::Filter;
  ast::ComparisonOperator op = ast::ComparisonOperator::Eq;  // lower op higher
  std::unique_ptr<IntValues> lower_values, higher_values;
};

// The name a side of a comparison reads as the node itself (`property` false) or as one property
// of it, none for another expression.
const std::string* side_name(const ast::Expr& e, bool& property) {
  if (const auto* v = e.as<ast::Variable>()) {
    property = false;
    return &v->name;
  }
  if (const auto* p = e.as<ast::Property>()) {
    if (const auto* v = p->object->as<ast::Variable>()) {
      property = true;
      return &v->name;
    }
  }
  return nullptr;
}

// Reads the faster forms of a crossing Filter off its text, where it has one.
void read_form(Crossing& c, const ast::Expr& f, const FoldedChain& chain,
               const frame::FrameLayout& layout, std::uint64_t node_limit) {
  const auto* cmp = f.as<ast::Comparison>();
  if (cmp == nullptr || cmp->chain.size() != 1) return;
  const ast::Expr& left = *cmp->first;
  const ast::Expr& right = cmp->chain[0].second;
  bool left_property = false, right_property = false;
  const std::string* a = side_name(left, left_property);
  const std::string* b = side_name(right, right_property);
  if (a == nullptr || b == nullptr || left_property != right_property) return;
  const bool lower_left = *a == chain.nodes[c.lower].name;
  if (!lower_left && *b != chain.nodes[c.lower].name) return;
  c.op = lower_left ? cmp->chain[0].first : ast::mirrored(cmp->chain[0].first);
  if (!left_property) {
    if (c.op != ast::ComparisonOperator::Eq && c.op != ast::ComparisonOperator::Neq) return;
    c.form = Crossing::Form::Nodes;
    return;
  }
  const ast::Expr& lower = lower_left ? left : right;
  const ast::Expr& higher = lower_left ? right : left;
  c.lower_values = std::make_unique<IntValues>(lower, *layout.slot_of(chain.nodes[c.lower].name),
                                               node_limit, layout.size());
  c.higher_values = std::make_unique<IntValues>(higher, *layout.slot_of(chain.nodes[c.higher].name),
                                                node_limit, layout.size());
  c.form = Crossing::Form::Values;
}

// Whether the crossing Filter holds for its two nodes, `test` the copy of the Filter to ask
// where its faster forms do not answer.
bool crossing_admits(Crossing& c, std::uint64_t lower, std::uint64_t higher,
                     folded::NamePredicates& test, const core::GraphAccess& via,
                     const frame::FrameLayout& layout) {
  if (c.form == Crossing::Form::Nodes) return ast::holds(c.op, lower, higher);
  if (c.form == Crossing::Form::Values) {
    const std::uint8_t x = c.lower_values->kind(lower, via, layout);
    const std::uint8_t y = c.higher_values->kind(higher, via, layout);
    if (x == IntValues::kNull || y == IntValues::kNull) return false;
    if (x == IntValues::kInteger && y == IntValues::kInteger) {
      return ast::holds(c.op, c.lower_values->value(lower), c.higher_values->value(higher));
    }
  }
  const core::EdgeEnds ends{lower, higher, 0};
  return test.admits(frame::SlotValue::node_ref(higher), via, layout, &ends);
}

}  // namespace

std::optional<WalkedChain> walked_chain_of(const planner::LogicalPlan& input) {
  WalkedChain walked;
  std::optional<FoldedChain> chain = folded_chain_of(input, &walked.crossing);
  if (!chain) return std::nullopt;
  // Walked from a node scan at the first position, step after step upwards: the plain rows'
  // order is the walk's.
  if (chain->scanned != 0 || chain->seed != nullptr || !chain->chunked ||
      chain->walk.size() != chain->steps.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < chain->walk.size(); ++i) {
    if (chain->walk[i].step != i || !chain->walk[i].upwards) return std::nullopt;
  }
  // A Filter comparing a step's two nodes is asked as the others comparing nodes are: from the
  // values read once per node, where the step would ask it once per relationship.
  for (FoldedChain::Step& step : chain->steps) {
    if (step.ends[0].empty()) continue;
    std::vector<const ast::Expr*> kept;
    for (const ast::Expr* f : step.rel_filters) {
      ast::NameSet names;
      ast::expr_dependencies(*f, names);
      const bool nodes = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return position_of(*chain, n).has_value();
      });
      // The walk's comparisons of nodes bind no relationship.
      if (nodes && names.count(step.rel) != 0) return std::nullopt;
      (nodes ? walked.crossing : kept).push_back(f);
    }
    step.rel_filters = std::move(kept);
    step.ends = {};
    step.oriented = false;
  }
  walked.chain = std::move(*chain);
  return walked;
}

std::optional<std::vector<frame::Row>> chain_walk_aggregation(const planner::EagerAggregation& plan,
                                                              const WalkedChain& walked,
                                                              const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout,
                                                              bool any_order) {
  // Counts whose Filters compare nodes only in the ways the folds take split or take off: no path
  // walked.
  if (auto rows = node_pairs_aggregation(plan, walked, graph, layout)) return rows;
  const FoldedChain& chain = walked.chain;
  const std::size_t k = chain.steps.size();
  const std::optional<Reading> read = read_items(plan, chain);
  if (!read || read->classed.size() > 3) return std::nullopt;
  const std::uint64_t node_limit = graph.next_node_id();
  if (node_limit > 4 * graph.node_count() + 4096) return std::nullopt;
  for (const std::size_t p : read->bound) {
    if (!layout.slot_of(chain.nodes[p].name)) return std::nullopt;
  }
  if (!folded::chain_parts_hold(chain, graph, layout)) return std::nullopt;

  // The crossing Filters, each asked at the higher of its two positions.
  std::vector<Crossing> crossing;
  for (const ast::Expr* f : walked.crossing) {
    ast::NameSet names;
    ast::expr_dependencies(*f, names);
    if (names.size() != 2) return std::nullopt;
    const auto a = position_of(chain, *names.begin());
    const auto b = position_of(chain, *std::next(names.begin()));
    if (!a || !b || *a == *b) return std::nullopt;
    Crossing c;
    c.filter = f;
    c.lower = std::min(*a, *b);
    c.higher = std::max(*a, *b);
    c.neighbours = c.higher == c.lower + 1;
    if (!layout.slot_of(chain.nodes[c.lower].name) || !layout.slot_of(chain.nodes[c.higher].name)) {
      return std::nullopt;
    }
    c.test = std::make_unique<folded::NamePredicates>(std::vector<const ast::Expr*>{f}, layout,
                                                      chain.nodes[c.higher].name);
    c.test->bind_ends(layout, {chain.nodes[c.lower].name, chain.nodes[c.higher].name});
    read_form(c, *f, chain, layout, node_limit);
    crossing.push_back(std::move(c));
  }
  std::sort(crossing.begin(), crossing.end(),
            [](const Crossing& x, const Crossing& y) { return x.higher < y.higher; });

  std::mutex deciding;
  std::vector<std::unique_ptr<folded::PositionTest>> positions;
  for (std::size_t i = 0; i <= k; ++i) {
    positions.push_back(std::make_unique<folded::PositionTest>(graph, layout, chain.nodes[i],
                                                               node_limit, nullptr, deciding));
  }
  std::vector<std::unique_ptr<folded::StepTest>> steps;
  for (const auto& s : chain.steps) {
    steps.push_back(
        std::make_unique<folded::StepTest>(graph, layout, s, graph.next_edge_id(), deciding));
  }
  // The OPTIONAL step: each path stands for as many rows as its node there has matches (one
  // without).
  std::unique_ptr<folded::PositionTest> pendant_node;
  std::unique_ptr<folded::StepTest> pendant_step;
  std::vector<std::uint32_t> matches;  // per node id: its matches + 1 (0: not counted yet)
  if (chain.optional) {
    pendant_node = std::make_unique<folded::PositionTest>(graph, layout, chain.optional->node,
                                                          node_limit, nullptr, deciding);
    pendant_step = std::make_unique<folded::StepTest>(graph, layout, chain.optional->step,
                                                      graph.next_edge_id(), deciding);
    matches.assign(node_limit, 0);
  }
  std::vector<folded::Transition> pendant_buffer;
  const auto multiplier = [&](std::uint64_t v) -> std::uint64_t {
    if (matches[v] == 0) {
      const std::uint64_t one[1] = {v};
      pendant_step->list(one, pendant_step->direction, pendant_buffer);
      std::uint32_t n = 0;
      for (const folded::Transition& t : pendant_buffer) n += pendant_node->admits(t.neighbour);
      matches[v] = n + 1;
    }
    return std::max<std::uint64_t>(1, matches[v] - 1);
  };

  std::vector<std::unique_ptr<Classes>> classes(k + 1);
  for (const std::size_t p : read->classed) {
    classes[p] = std::make_unique<Classes>(node_limit, read->atoms[p],
                                           *layout.slot_of(chain.nodes[p].name), layout.size());
  }
  const std::size_t classed = read->classed.size();
  const unsigned bits = classed <= 2 ? 32 : 21;
  Tuples tuples(read->bound.size());
  eval::MemoryCharge held;
  held.add(node_limit * (classed * sizeof(std::uint32_t) + (chain.optional ? 4 : 0)));

  // The starts in the scan's order: a parallel chunk's own where one is placed.
  std::optional<std::vector<std::uint64_t>> chunk = eval::take_seed_ids();
  struct PutBack {
    std::optional<std::vector<std::uint64_t>>& ids;
    bool spent = false;
    ~PutBack() {
      if (ids && !spent) eval::place_seed_ids(std::move(*ids));
    }
  } put_back{chunk};
  const std::vector<std::uint64_t> all =
      chunk ? std::vector<std::uint64_t>{}
            : (chain.nodes[0].labels.empty() ? graph.all_node_ids()
                                             : graph.nodes_with_label(chain.nodes[0].labels[0]));
  const std::vector<std::uint64_t>& starts = chunk ? *chunk : all;

  const std::uint64_t most = chain_walk_most_steps();
  std::uint32_t pulled = 0;
  // Per step, each node's transitions to a node of the next position from which the chain goes
  // on to its far end, listed once in the order the plain steps take them: walks coming back to a
  // node take its list again, and never a way that ends before the far end.
  struct Listing {
    std::vector<std::uint32_t> from;  // per node id: the list's first entry (kUnlisted: none yet)
    std::vector<std::uint32_t> size;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // relationship, neighbour
    std::vector<folded::Transition> buffer;
  };
  constexpr std::uint32_t kUnlisted = ~std::uint32_t{0};
  // Where nothing the items read nor a Filter comparing nodes apart lies at the far end, the walk
  // stops a step before it (`cut`): each node there has the number of the last step's transitions
  // (each weighing its OPTIONAL matches where the OPTIONAL step hangs off the far end), counted
  // once, and each path walked that far stands for as many.
  std::size_t cut = k;
  if (k >= 2 && (read->bound.empty() || read->bound.back() < k) &&
      std::none_of(crossing.begin(), crossing.end(),
                   [&](const Crossing& c) { return c.higher == k && !c.neighbours; })) {
    cut = k - 1;
  }
  const bool optional_before_cut = chain.optional && (cut == k || chain.optional->at < k);
  // Whether the last step may take back the relationship the one before arrived over.
  const bool turns_back = k >= 2 && (chain.steps[k - 2].direction == core::kBoth ||
                                     chain.steps[k - 1].direction == core::kBoth ||
                                     chain.steps[k - 2].direction != chain.steps[k - 1].direction);
  std::vector<std::uint64_t> last_counts;
  if (cut < k) {
    last_counts.assign(node_limit, 0);
    held.add(node_limit * sizeof(std::uint64_t));
  }
  const auto last_weight = [&](std::uint64_t w) -> std::uint64_t {
    return chain.optional && !optional_before_cut ? multiplier(w) : 1;
  };
  std::vector<Listing> listings(k);
  for (Listing& l : listings) {
    l.from.assign(node_limit, kUnlisted);
    l.size.assign(node_limit, 0);
  }
  held.add(k * node_limit * 2 * sizeof(std::uint32_t));
  std::uint64_t listed_bytes = 0;
  // Lists node v's transitions at step j (v admitted at position j); whether it has any.
  const auto list = [&](auto& self, std::size_t j, std::uint64_t v) -> bool {
    Listing& l = listings[j];
    if (l.from[v] != kUnlisted) return l.size[v] != 0;
    const std::uint64_t one[1] = {v};
    steps[j]->list(one, steps[j]->direction, l.buffer);
    // The buffer is this step's alone: the steps above list into their own.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
    for (const folded::Transition& t : l.buffer) {
      if (!positions[j + 1]->admits(t.neighbour)) continue;
      bool holds = true;
      for (Crossing& c : crossing) {
        if (holds && c.neighbours && c.lower == j) {
          holds = crossing_admits(c, v, t.neighbour, *c.test, graph, layout);
        }
      }
      if (!holds) continue;
      if (j + 1 < k && !self(self, j + 1, t.neighbour)) continue;
      kept.emplace_back(t.rel, t.neighbour);
    }
    if (l.entries.size() + kept.size() >= kUnlisted) {
      throw CypherError::runtime("internal error: a chain walk's lists overflow");
    }
    l.from[v] = static_cast<std::uint32_t>(l.entries.size());
    l.size[v] = static_cast<std::uint32_t>(kept.size());
    l.entries.insert(l.entries.end(), kept.begin(), kept.end());
    if (j + 1 == k && cut < k) {
      std::uint64_t n = 0;
      for (const auto& entry : kept) n += last_weight(entry.second);
      last_counts[v] = n;
    }
    listed_bytes += kept.size() * 16;
    if (listed_bytes >= (std::uint64_t{1} << 24)) held.add(listed_bytes), listed_bytes = 0;
    if ((++pulled & 1023) == 0) eval::check_query_limits();
    return !kept.empty();
  };
  // Where one Filter compares the first node (its value, or itself) with the one two steps on,
  // and the items read only that node, no path is walked: each node between them counts the first
  // nodes' paths into it per value (prefix sums over the values in order; per node for the nodes
  // themselves), and each transition from it takes the sum of the values its end admits.
  // Relationship uniqueness as the walk keeps it: a first step taken back by the second (its end
  // the first node again) and the last step's count less a relationship taken before are taken off,
  // found from the first steps into the node between by their first node. The groups come in the
  // order of their nodes' ids (see order_as_met for the plain rows' order). False where a value is
  // not an integer or there are too many: the walk answers. Every list is made first.
  const bool by_classes = [&] {
    if (crossing.size() != 1 || cut != 2) return false;
    const Crossing& c = crossing.front();
    return (c.form == Crossing::Form::Values || c.form == Crossing::Form::Nodes) && c.lower == 0 &&
           c.higher == 2 &&
           (read->bound.empty() || (read->bound.size() == 1 && read->bound[0] == 2));
  }();
  // Whether the first step is listed from its far side only so far (see the pool's lists).
  bool first_unlisted = false;
  // `pool`: the view the pool's workers read through (none: on this thread).
  const auto count_by_classes = [&](Tuples& out, const core::GraphAccess& via,
                                    const core::GraphAccess* pool) -> bool {
    Crossing& c = crossing.front();
    // Comparing the nodes themselves: each first node a class of its own, found among the first
    // steps into the node between by its id.
    const bool nodes_form = c.form == Crossing::Form::Nodes;
    const bool same_node = c.op == ast::ComparisonOperator::Eq;
    const Listing& first = listings[0];
    const Listing& second = listings[1];
    const auto mult = [&](std::size_t p, std::uint64_t v) -> std::uint64_t {
      return optional_before_cut && chain.optional->at == p ? multiplier(v) : 1;
    };
    const auto starts_here = [&](std::uint64_t s) {
      return s < node_limit && positions[0]->admits(s) &&
             (first_unlisted || (first.from[s] != kUnlisted && first.size[s] != 0));
    };
    // The first node's values in order, each first node's place among them (kNoClass: null)
    // and how many times it starts.
    constexpr std::uint16_t kNoClass = 0xffff;
    std::vector<std::int64_t> values;
    std::vector<std::uint32_t> times(node_limit, 0);
    std::vector<std::uint16_t> place0(node_limit, kNoClass);
    held.add(node_limit * (sizeof(std::uint32_t) + sizeof(std::uint16_t)));
    for (const std::uint64_t s : starts) {
      if (!starts_here(s)) continue;
      ++times[s];
      if (nodes_form) continue;
      const std::uint8_t kind = c.lower_values->kind(s, via, layout);
      if (kind == IntValues::kOther) return false;
      if (kind == IntValues::kInteger && times[s] == 1) values.push_back(c.lower_values->value(s));
    }
    if (nodes_form) values.assign(1, 0);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    const std::size_t width = values.size();
    if (width > kMostValueClasses) return false;
    const auto place = [&](std::int64_t x) {
      return static_cast<std::uint16_t>(std::lower_bound(values.begin(), values.end(), x) -
                                        values.begin());
    };
    for (std::uint64_t s = 0; s < node_limit; ++s) {
      if (times[s] == 0) continue;
      if (nodes_form) {
        place0[s] = 0;
      } else if (c.lower_values->kind(s, via, layout) == IntValues::kInteger) {
        place0[s] = place(c.lower_values->value(s));
      }
    }
    // The first steps into each node between (listed from it the other way), by their first
    // node: sorted by it, each weighing the times it starts and its OPTIONAL matches.
    struct Into {
      std::uint64_t start, rel, weight;
      std::uint16_t place;
    };
    const std::size_t chunks = pool != nullptr ? walk_chunk_count(node_limit) : 1;
    const auto in_chunks =
        [&](const std::function<void(std::size_t, std::size_t, std::size_t)>& job) {
          if (pool != nullptr) {
            run_walk_chunks(pool, node_limit, chunks, job);
          } else {
            job(0, 0, node_limit);
          }
        };
    std::vector<std::vector<Into>> into_parts(chunks);
    std::vector<const Into*> into_begin(node_limit, nullptr);
    std::vector<std::uint32_t> into_size(node_limit, 0);
    held.add(node_limit * (sizeof(const Into*) + sizeof(std::uint32_t)));
    const bool back_on_pool = pool != nullptr && !steps[0]->filtered();
    const auto list_into = [&](std::size_t chunk, std::size_t b, std::size_t e) {
      std::vector<folded::Transition> buffer;
      std::vector<Into>& part = into_parts[chunk];
      std::vector<std::uint32_t> from(e - b, 0);
      std::uint32_t asked = 0;
      for (std::uint64_t m = b; m < e; ++m) {
        if (second.from[m] == kUnlisted || second.size[m] == 0) continue;
        if ((++asked & 1023) == 0) eval::check_query_limits();
        const std::uint64_t one[1] = {m};
        steps[0]->list(one, core::reversed(steps[0]->direction), buffer,
                       back_on_pool ? pool : nullptr);
        const auto at = part.size();
        from[m - b] = static_cast<std::uint32_t>(at);
        for (const folded::Transition& t : buffer) {
          const std::uint64_t x0 = t.neighbour;
          if (x0 >= node_limit || times[x0] == 0) continue;
          part.push_back({x0, t.rel, times[x0] * mult(0, x0), place0[x0]});
        }
        std::sort(part.begin() + static_cast<std::ptrdiff_t>(at), part.end(),
                  [](const Into& x, const Into& y) { return x.start < y.start; });
        into_size[m] = static_cast<std::uint32_t>(part.size() - at);
      }
      for (std::uint64_t m = b; m < e; ++m) {
        if (into_size[m] != 0) into_begin[m] = part.data() + from[m - b];
      }
    };
    if (back_on_pool) {
      in_chunks(list_into);
    } else {
      list_into(0, 0, node_limit);
    }
    {
      std::size_t listed = 0;
      for (const auto& part : into_parts) listed += part.size();
      held.add(listed * sizeof(Into));
    }
    // Per node two steps on, the places of the first values its value admits: [lo, hi) where
    // the operator is an order or `=`, all but them for `<>`; kNoClass: a null, none admitted.
    std::vector<std::uint32_t> admits(node_limit, std::uint32_t{kNoClass} << 16 | kNoClass);
    held.add(node_limit * sizeof(std::uint32_t));
    // The nodes the second step reaches from a node between (its lists keep only those the
    // position admits, with a way on to the far end).
    std::vector<std::uint8_t> reached(node_limit, 0);
    held.add(node_limit);
    for (std::uint64_t m = 0; m < node_limit; ++m) {
      if (into_size[m] == 0) continue;
      for (std::uint32_t t = second.from[m]; t < second.from[m] + second.size[m]; ++t) {
        reached[second.entries[t].second] = 1;
      }
    }
    for (std::uint64_t x = 0; x < node_limit; ++x) {
      if (reached[x] == 0) continue;
      if (nodes_form) {
        admits[x] = std::uint32_t{1} << 16;
        continue;
      }
      const std::uint8_t kind = c.higher_values->kind(x, via, layout);
      if (kind == IntValues::kOther) return false;
      if (kind == IntValues::kNull) continue;
      const std::int64_t y = c.higher_values->value(x);
      const std::uint32_t lo = place(y);
      const auto hi = static_cast<std::uint32_t>(std::upper_bound(values.begin(), values.end(), y) -
                                                 values.begin());
      switch (c.op) {
        case ast::ComparisonOperator::Lt:
          admits[x] = lo << 16;
          break;
        case ast::ComparisonOperator::Lte:
          admits[x] = hi << 16;
          break;
        case ast::ComparisonOperator::Gt:
          admits[x] = hi | static_cast<std::uint32_t>(width) << 16;
          break;
        case ast::ComparisonOperator::Gte:
          admits[x] = lo | static_cast<std::uint32_t>(width) << 16;
          break;
        case ast::ComparisonOperator::Eq:
        case ast::ComparisonOperator::Neq:
          admits[x] = lo | hi << 16;
          break;
      }
    }
    const bool others = !nodes_form && c.op == ast::ComparisonOperator::Neq;
    // The last step's transitions at `v` over relationship `rel`, each weighing its matches.
    const auto last_over = [&](std::uint64_t v, std::uint64_t rel) -> std::uint64_t {
      if (cut == k) return 0;
      const Listing& l = listings[k - 1];
      std::uint64_t n = 0;
      for (std::uint32_t e = l.from[v]; e < l.from[v] + l.size[v]; ++e) {
        if (l.entries[e].first == rel) n += last_weight(l.entries[e].second);
      }
      return n;
    };
    // Each range of the nodes between adds to the weights of the nodes two steps on; the paths
    // each range counts, summed apart, tell an overflow of a weight.
    std::vector<std::uint64_t> weight(node_limit, 0);
    held.add(node_limit * sizeof(std::uint64_t));
    std::vector<unsigned __int128> counted(chunks, 0);
    std::atomic<bool> declined{false};
    const auto count_range = [&](std::size_t chunk, std::size_t b, std::size_t e) {
      std::vector<std::uint64_t> sums(width + 1);
      std::uint32_t asked = 0;
      for (std::uint64_t m = b; m < e; ++m) {
        if (into_size[m] == 0) continue;
        if ((++asked & 1023) == 0) eval::check_query_limits();
        std::fill(sums.begin(), sums.end(), 0);
        const Into* in_begin = into_begin[m];
        const Into* in_end = in_begin + into_size[m];
        for (const Into* i = in_begin; i != in_end; ++i) {
          if (i->place != kNoClass) sums[i->place + 1] += i->weight;
        }
        for (std::size_t x = 0; x < width; ++x) sums[x + 1] += sums[x];
        const std::uint64_t at_m = mult(1, m);
        for (std::uint32_t t = second.from[m]; t < second.from[m] + second.size[m]; ++t) {
          // Named apart: a structured binding cannot be captured by the lambdas below.
          const auto r1 = second.entries[t].first;
          const auto x2 = second.entries[t].second;
          const std::uint32_t range = admits[x2];
          const std::uint32_t lo = range & 0xffff, hi = range >> 16;
          if (lo == kNoClass) continue;
          // The first steps from x2 itself.
          const Into* same_begin = std::lower_bound(
              in_begin, in_end, x2, [](const Into& i, std::uint64_t v) { return i.start < v; });
          const Into* same_end = same_begin;
          std::uint64_t from_x2 = 0;
          for (; same_end != in_end && same_end->start == x2; ++same_end) {
            from_x2 += same_end->weight;
          }
          std::uint64_t a = others ? sums[width] - (sums[hi] - sums[lo]) : sums[hi] - sums[lo];
          if (nodes_form) a = same_node ? from_x2 : a - from_x2;
          if (a == 0) continue;
          const std::uint64_t last = cut == k ? 1 : last_counts[x2];
          const auto holds = [&](const Into& i) {
            if (nodes_form) return (i.start == x2) == same_node;
            const std::uint16_t p = i.place;
            return p != kNoClass && (others ? p < lo || p >= hi : p >= lo && p < hi);
          };
          __int128 paths = static_cast<__int128>(a) * last;
          if (chain.apart) {
            // The first step taken back (the first node x2 again, over r1), or a first
            // relationship at x2 taken again by the last step.
            std::uint64_t back = 0;
            __int128 again = 0;
            for (const Into* same = same_begin; same != same_end; ++same) {
              if (!holds(*same)) continue;
              if (same->rel == r1) {
                back += same->weight;
              } else {
                again += static_cast<__int128>(same->weight) * last_over(x2, same->rel);
              }
            }
            // A self-loop at m: every first relationship into m is at x2.
            if (m == x2 && cut < k) {
              for (const Into* i = in_begin; i != in_end; ++i) {
                if (i->start == x2 || i->rel == r1 || !holds(*i)) continue;
                again += static_cast<__int128>(i->weight) * last_over(x2, i->rel);
              }
            }
            const std::uint64_t turned = cut < k && (turns_back || m == x2) ? last_over(x2, r1) : 0;
            paths =
                (static_cast<__int128>(a) - back) * (static_cast<__int128>(last) - turned) - again;
          }
          if (paths < 0) {
            declined.store(true);
            return;
          }
          const unsigned __int128 w = static_cast<unsigned __int128>(paths) * at_m;
          if (w >> 63 != 0) {
            declined.store(true);
            return;
          }
          counted[chunk] += w;
          std::atomic_ref<std::uint64_t>(weight[x2])
              .fetch_add(static_cast<std::uint64_t>(w), std::memory_order_relaxed);
        }
      }
    };
    in_chunks(count_range);
    if (declined.load()) return false;
    {
      unsigned __int128 all = 0, kept = 0;
      for (const unsigned __int128 n : counted) all += n;
      for (const std::uint64_t n : weight) kept += n;
      if (all != kept) return false;
    }
    std::uint64_t node = 0;
    for (std::uint64_t x2 = 0; x2 < node_limit; ++x2) {
      const unsigned __int128 sum = weight[x2];
      if (sum == 0) continue;
      const unsigned __int128 w = sum * mult(2, x2);
      if (w >> 63 != 0) return false;
      std::uint64_t key = 0;
      if (!read->classed.empty()) {
        const std::uint64_t cl = classes[2]->of(x2, via, layout);
        if (cl >> bits != 0) return false;
        key = cl;
      }
      node = x2;
      out.add(out.find(key, &node), static_cast<std::uint64_t>(w));
      out.paths += static_cast<std::uint64_t>(w);
      if (out.size() > kMostTuples) return false;
    }
    return true;
  };
  // Walking only to find the order the plain rows meet the tuples counted otherwise: a walk of a
  // range of the starts ends once it has met `meeting` of them.
  std::size_t meeting = kNowhere;
  // The tuples counted per value (`counted`) in the order `walk` meets them (into its argument),
  // each showing its first path's nodes; false where the walk gives up first.
  const auto order_as_met = [&](Tuples& counted, const auto& walk) -> bool {
    if (any_order || counted.size() < 2) return true;
    std::unordered_map<std::uint64_t, std::size_t> index;
    for (std::size_t at = 0; at < counted.size(); ++at) index.emplace(counted.key(at), at);
    Tuples met(read->bound.size());
    meeting = counted.size();
    const bool walked = walk(met);
    meeting = kNowhere;
    if (!walked || met.size() != counted.size()) return false;
    Tuples ordered(read->bound.size());
    for (std::size_t at = 0; at < met.size(); ++at) {
      const auto it = index.find(met.key(at));
      if (it == index.end()) return false;
      ordered.add(ordered.find(met.key(at), met.nodes(at)), counted.weight(it->second));
    }
    ordered.paths = counted.paths;
    counted = std::move(ordered);
    return true;
  };
  // The walk of starts[begin, end_at) into `out`, reading through `via`: `tests` the crossing
  // Filters' own copies on a pool worker (none: the shared ones, and the lists made as the walk
  // goes, on this thread). False where it gives up: past the steps it may take, or on its way
  // there by the starts walked so far.
  // The steps taken, the starts walked and the starts looked at (walked or not admitted), over
  // every range.
  std::atomic<std::uint64_t> taken_all{0}, started{0}, looked_at{0};
  std::atomic<bool> gave_up{false};
  std::uint64_t budget = most;
  const auto walk_range = [&](std::size_t begin, std::size_t end_at, Tuples& out,
                              std::vector<std::unique_ptr<folded::NamePredicates>>* tests,
                              const core::GraphAccess& via) -> bool {
    std::vector<std::uint64_t> nodes(k + 1), rels(k), bound_nodes(read->bound.size());
    std::vector<std::size_t> next(k, 0), end(k, 0);
    std::uint64_t taken = 0, counted = 0, seen = 0;
    std::uint32_t pulled = 0;
    // The crossing Filters asked once position `p` is bound.
    const auto crossing_hold = [&](std::size_t p) {
      for (std::size_t i = 0; i < crossing.size(); ++i) {
        Crossing& c = crossing[i];
        if (c.higher != p || c.neighbours) continue;
        folded::NamePredicates& test = tests != nullptr ? *(*tests)[i] : *c.test;
        if (!crossing_admits(c, nodes[c.lower], nodes[c.higher], test, via, layout)) return false;
      }
      return true;
    };
    const auto emit = [&](std::uint64_t weight) -> bool {
      std::uint64_t key = 0;
      for (std::size_t i = 0; i < classed; ++i) {
        const std::size_t p = read->classed[i];
        const std::uint64_t c = classes[p]->of(nodes[p], via, layout);
        if (c >> bits != 0) return false;
        key |= c << (bits * i);
      }
      for (std::size_t i = 0; i < read->bound.size(); ++i) bound_nodes[i] = nodes[read->bound[i]];
      const std::uint32_t at = out.find(key, bound_nodes.data());
      // Nearly a row per path: the plain rows cost no more.
      if (out.size() > kMostTuples) return false;
      if (out.size() >= meeting) return false;
      out.add(at, optional_before_cut ? weight * multiplier(nodes[chain.optional->at]) : weight);
      ++out.paths;
      return true;
    };
    // The paths the last step's count at `v` (position k - 1) stands for after the steps walked:
    // less those taking again a relationship the walk took. Only a relationship at `v` may be
    // taken again, and the one arriving there only by a step going back the way it came (or a
    // self-loop).
    const auto counted_on = [&](std::uint64_t v) -> std::uint64_t {
      std::uint64_t w = last_counts[v];
      if (!chain.apart || w == 0) return w;
      const Listing& l = listings[k - 1];
      for (std::size_t i = 0; i + 1 < k; ++i) {
        const bool at_v =
            i + 2 == k ? turns_back || nodes[i] == v : nodes[i] == v || nodes[i + 1] == v;
        if (!at_v) continue;
        for (std::uint32_t e = l.from[v]; e < l.from[v] + l.size[v]; ++e) {
          if (l.entries[e].first == rels[i]) w -= last_weight(l.entries[e].second);
        }
      }
      return w;
    };
    for (std::size_t s = begin; s < end_at; ++s) {
      const std::uint64_t start = starts[s];
      ++seen;
      if (start >= node_limit || !positions[0]->admits(start)) continue;
      if (tests == nullptr ? !list(list, 0, start) : listings[0].size[start] == 0) continue;
      nodes[0] = start;
      std::size_t j = 0;
      next[0] = listings[0].from[start];
      end[0] = next[0] + listings[0].size[start];
      while (true) {
        if (next[j] == end[j]) {
          if (j == 0) break;
          --j;
          continue;
        }
        const auto [rel, neighbour] = listings[j].entries[next[j]++];
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        ++taken;
        if (chain.apart && std::find(rels.begin(), rels.begin() + static_cast<std::ptrdiff_t>(j),
                                     rel) != rels.begin() + static_cast<std::ptrdiff_t>(j)) {
          continue;
        }
        rels[j] = rel;
        nodes[j + 1] = neighbour;
        if (!crossing_hold(j + 1)) continue;
        if (j + 1 == cut) {
          if (cut == k) {
            if (!emit(1)) return false;
            continue;
          }
          const std::uint64_t w = counted_on(neighbour);
          if (w != 0 && !emit(w)) return false;
          continue;
        }
        ++j;
        // Listed already: the list below kept only neighbours with transitions on.
        next[j] = listings[j].from[neighbour];
        end[j] = next[j] + listings[j].size[neighbour];
      }
      // Past the steps it may take, or on its way there by the starts looked at so far (a
      // thirty-second of them at least, 64 walked): where the first position's Filters admit few
      // starts, the steps so far stand for those of the starts looked at, not of as many walked;
      // or nearly a tuple per path so far, where most steps end in a path (the plain rows take
      // as many steps, but make no row for a path a Filter turns down).
      const std::uint64_t all = taken_all.fetch_add(taken - counted) + (taken - counted);
      counted = taken;
      const std::uint64_t walked = started.fetch_add(1) + 1;
      const std::uint64_t looked = looked_at.fetch_add(seen) + seen;
      seen = 0;
      const bool sampled = walked >= 64 && looked * 32 >= starts.size();
      if (all > budget || gave_up.load(std::memory_order_relaxed) ||
          (sampled && static_cast<double>(all) / static_cast<double>(looked) *
                              static_cast<double>(starts.size()) >
                          static_cast<double>(budget)) ||
          (sampled && out.size() > kManyTuples / 64 && out.size() * 2 > out.paths &&
           out.paths * 4 > taken)) {
        return false;
      }
    }
    return true;
  };

  const core::GraphAccess* base =
      starts.size() >= chain_walk_pool_starts()
          ? parallel_walk_view(graph, std::max(starts.size(), kParallelWalkNodes))
          : nullptr;
  // Few starts admitted reach few nodes: lists made as the walk goes cost less than lists of
  // every node made first.
  if (base != nullptr) {
    std::atomic<std::size_t> admitted{0};
    run_walk_chunks(base, starts.size(), walk_chunk_count(starts.size()),
                    [&](std::size_t, std::size_t b, std::size_t e) {
                      const auto mine = positions[0]->own_filters();
                      std::size_t n = 0;
                      for (std::size_t i = b; i < e; ++i) {
                        n += starts[i] < node_limit &&
                             positions[0]->admits_via(starts[i], *base, mine.get());
                      }
                      admitted += n;
                    });
    if (admitted * 4 < chain_walk_pool_starts()) base = nullptr;
  }
  bool counted_by_classes = false;
  if (base == nullptr) {
    if (by_classes) {
      for (const std::uint64_t s : starts) {
        if (s < node_limit && positions[0]->admits(s)) (void)list(list, 0, s);
      }
      Tuples counted(read->bound.size());
      if (count_by_classes(counted, graph, nullptr)) {
        if (!order_as_met(counted, [&](Tuples& met) {
              return walk_range(0, starts.size(), met, nullptr, graph) || met.size() >= meeting;
            })) {
          return std::nullopt;
        }
        tuples = std::move(counted), counted_by_classes = true;
      }
    }
    if (!counted_by_classes && !walk_range(0, starts.size(), tuples, nullptr, graph)) {
      return std::nullopt;
    }
  } else {
    // The workers take more steps in the time one thread takes its budget.
    budget = most * kPooledBudget;
    // Every test, list, class and value the walk reads made first, on the pool's workers where
    // nothing they ask waits for another (a step's relationship Filters are asked on this
    // thread); the starts then walked in ranges, each range's tuples merged in their order.
    const auto on_pool = [&](std::uint64_t count, const auto& job) {
      const std::size_t chunks = walk_chunk_count(count);
      std::vector<std::pair<std::size_t, std::size_t>> ranges(chunks);
      run_walk_chunks(base, count, chunks, [&](std::size_t c, std::size_t b, std::size_t e) {
        ranges[c] = {b, e};
        job(c, b, e);
      });
      return ranges;
    };
    for (std::size_t j = 0; j <= k; ++j) {
      (void)on_pool(node_limit, [&](std::size_t, std::size_t b, std::size_t e) {
        const auto own = positions[j]->own_filters();
        for (std::uint64_t v = b; v < e; ++v) (void)positions[j]->admits_via(v, *base, own.get());
      });
    }
    for (Crossing& c : crossing) {
      if (c.form != Crossing::Form::Values) continue;
      (void)on_pool(node_limit, [&](std::size_t, std::size_t b, std::size_t e) {
        frame::Row row = frame::acquire_row(layout.size());
        for (std::uint64_t v = b; v < e; ++v) {
          if (positions[c.lower]->admits(v)) (void)c.lower_values->read(v, *base, layout, row);
          if (positions[c.higher]->admits(v)) (void)c.higher_values->read(v, *base, layout, row);
        }
      });
    }
    // Each worker's own copies of the crossing Filters.
    const auto own_tests = [&] {
      std::vector<std::unique_ptr<folded::NamePredicates>> tests;
      for (const Crossing& x : crossing) {
        tests.push_back(std::make_unique<folded::NamePredicates>(
            std::vector<const ast::Expr*>{x.filter}, layout, chain.nodes[x.higher].name));
        tests.back()->bind_ends(layout, {chain.nodes[x.lower].name, chain.nodes[x.higher].name});
      }
      return tests;
    };
    // Step j listed for every node its position admits (the steps above listed first); false
    // where the lists overflow.
    const auto list_level = [&](std::size_t j) -> bool {
      Listing& l = listings[j];
      if (steps[j]->filtered()) {
        for (std::uint64_t v = 0; v < node_limit; ++v) {
          if (positions[j]->admits(v)) (void)list(list, j, v);
        }
        return true;
      }
      std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> parts(
          walk_chunk_count(node_limit));
      const auto ranges = on_pool(node_limit, [&](std::size_t c, std::size_t b, std::size_t e) {
        const auto own = positions[j + 1]->own_filters();
        auto tests = own_tests();
        std::vector<folded::Transition> buffer;
        auto& mine = parts[c];
        std::uint32_t asked = 0;
        for (std::uint64_t v = b; v < e; ++v) {
          if (!positions[j]->admits(v)) continue;
          const std::uint64_t one[1] = {v};
          steps[j]->list(one, steps[j]->direction, buffer, base);
          const auto from = static_cast<std::uint32_t>(mine.size());
          for (const folded::Transition& t : buffer) {
            if (!positions[j + 1]->admits_via(t.neighbour, *base, own.get())) continue;
            if (j + 1 < k && listings[j + 1].size[t.neighbour] == 0) continue;
            bool holds = true;
            for (std::size_t i = 0; i < crossing.size() && holds; ++i) {
              if (crossing[i].neighbours && crossing[i].lower == j) {
                holds = crossing_admits(crossing[i], v, t.neighbour, *tests[i], *base, layout);
              }
            }
            if (!holds) continue;
            mine.emplace_back(t.rel, t.neighbour);
          }
          l.from[v] = from;
          l.size[v] = static_cast<std::uint32_t>(mine.size()) - from;
          if ((++asked & 1023) == 0) eval::check_query_limits();
        }
      });
      std::size_t total = 0;
      for (const auto& part : parts) total += part.size();
      if (total >= kUnlisted) return false;
      held.add(total * 16);
      l.entries.reserve(total);
      for (std::size_t c = 0; c < ranges.size(); ++c) {
        const auto offset = static_cast<std::uint32_t>(l.entries.size());
        for (std::uint64_t v = ranges[c].first; v < ranges[c].second; ++v) {
          if (l.from[v] != kUnlisted) l.from[v] += offset;
        }
        l.entries.insert(l.entries.end(), parts[c].begin(), parts[c].end());
      }
      return true;
    };
    // Counted per value in any order, the first step is listed from its far side only: its own
    // lists are made where the counts do not answer.
    first_unlisted = by_classes && any_order;
    for (std::size_t j = k; j-- > (first_unlisted ? 1 : 0);) {
      if (!list_level(j)) return std::nullopt;
    }
    // The steps the walk would take at most (every path of the lists, none kept apart; the last
    // step's count one step): within its budget, or the plain rows answer before any is taken.
    const auto within_budget = [&]() -> bool {
      std::vector<double> above(node_limit, 0.0), here(node_limit, 0.0);
      for (std::size_t j = cut; j-- > 0;) {
        const Listing& l = listings[j];
        (void)on_pool(node_limit, [&](std::size_t, std::size_t b, std::size_t e) {
          for (std::uint64_t v = b; v < e; ++v) {
            double n = 0;
            if (l.from[v] != kUnlisted) {
              for (std::uint32_t i = l.from[v]; i < l.from[v] + l.size[v]; ++i) {
                n += 1 + above[l.entries[i].second];
              }
            }
            here[v] = n;
          }
        });
        above.swap(here);
      }
      double bound = 0;
      for (const std::uint64_t start : starts) {
        if (start < node_limit) bound += above[start];
      }
      return bound <= static_cast<double>(budget);
    };
    if (!first_unlisted && !within_budget()) return std::nullopt;
    // A node's values read only where a path may come through it (at the first position, every
    // node it admits while the first step is unlisted).
    const auto on_paths = [&](std::size_t p, std::uint64_t v) {
      return positions[p]->admits(v) &&
             (p == k || (p == 0 && first_unlisted) || listings[p].size[v] != 0);
    };
    for (const std::size_t p : read->classed) {
      std::vector<std::string> bytes(node_limit);
      std::vector<std::uint8_t> kind(node_limit, 0);  // 1 alike, 2 its own class
      (void)on_pool(node_limit, [&](std::size_t, std::size_t b, std::size_t e) {
        frame::Row row = frame::acquire_row(layout.size());
        for (std::uint64_t v = b; v < e; ++v) {
          if (!on_paths(p, v)) continue;
          kind[v] = classes[p]->read(v, *base, layout, row, bytes[v]) ? 1 : 2;
        }
      });
      for (std::uint64_t v = 0; v < node_limit; ++v) {
        if (kind[v] != 0) (void)classes[p]->assign(v, bytes[v], kind[v] == 1);
      }
    }
    if (chain.optional) {
      const std::size_t at = chain.optional->at;
      if (pendant_step->filtered()) {
        for (std::uint64_t v = 0; v < node_limit; ++v) {
          if (on_paths(at, v)) (void)multiplier(v);
        }
      } else {
        (void)on_pool(node_limit, [&](std::size_t, std::size_t b, std::size_t e) {
          const auto own = pendant_node->own_filters();
          std::vector<folded::Transition> buffer;
          for (std::uint64_t v = b; v < e; ++v) {
            if (!on_paths(at, v)) continue;
            const std::uint64_t one[1] = {v};
            pendant_step->list(one, pendant_step->direction, buffer, base);
            std::uint32_t n = 0;
            for (const folded::Transition& t : buffer) {
              n += pendant_node->admits_via(t.neighbour, *base, own.get());
            }
            matches[v] = n + 1;
          }
        });
      }
    }
    if (cut < k) {
      const Listing& l = listings[k - 1];
      (void)on_pool(node_limit, [&](std::size_t, std::size_t b, std::size_t e) {
        for (std::uint64_t v = b; v < e; ++v) {
          if (l.from[v] == kUnlisted) continue;
          std::uint64_t n = 0;
          for (std::uint32_t i = l.from[v]; i < l.from[v] + l.size[v]; ++i) {
            n += last_weight(l.entries[i].second);
          }
          last_counts[v] = n;
        }
      });
    }
    if (by_classes) {
      Tuples counted(read->bound.size());
      if (count_by_classes(counted, *base, base)) {
        // Each range of the starts walked on the pool until it has met every tuple, the ranges'
        // tuples then taken in their order.
        if (!order_as_met(counted, [&](Tuples& met) {
              std::vector<std::unique_ptr<Tuples>> parts(walk_chunk_count(starts.size()));
              std::atomic<bool> failed{false};
              (void)on_pool(starts.size(), [&](std::size_t c, std::size_t b, std::size_t e) {
                auto tests = own_tests();
                parts[c] = std::make_unique<Tuples>(read->bound.size());
                if (!walk_range(b, e, *parts[c], &tests, *base) && parts[c]->size() < meeting) {
                  failed.store(true);
                }
              });
              if (failed.load()) return false;
              for (const auto& part : parts) {
                if (part == nullptr) continue;
                for (std::size_t at = 0; at < part->size(); ++at) {
                  (void)met.find(part->key(at), part->nodes(at));
                }
              }
              return true;
            })) {
          return std::nullopt;
        }
        tuples = std::move(counted), counted_by_classes = true;
      }
    }
    if (!counted_by_classes && first_unlisted) {
      first_unlisted = false;
      if (!list_level(0) || !within_budget()) return std::nullopt;
    }
    std::vector<std::unique_ptr<Tuples>> outs(counted_by_classes ? 0
                                                                 : walk_chunk_count(starts.size()));
    if (!counted_by_classes) {
      (void)on_pool(starts.size(), [&](std::size_t c, std::size_t b, std::size_t e) {
        auto tests = own_tests();
        outs[c] = std::make_unique<Tuples>(read->bound.size());
        if (!walk_range(b, e, *outs[c], &tests, *base)) gave_up.store(true);
      });
    }
    if (gave_up.load()) return std::nullopt;
    for (const auto& out : outs) {
      if (out == nullptr) continue;
      for (std::size_t at = 0; at < out->size(); ++at) {
        tuples.add(tuples.find(out->key(at), out->nodes(at)), out->weight(at));
      }
      tuples.paths += out->paths;
      if (tuples.size() > kMostTuples) return std::nullopt;
    }
  }
  const std::uint64_t paths = tuples.paths;
  held.add(tuples.bytes());
  // Nearly a tuple per path, and a path for most steps: the plain rows, in chunks on the pool,
  // aggregate as many rows sooner.
  if (!counted_by_classes && tuples.size() > kManyTuples && tuples.size() * 2 > paths &&
      paths * 4 > taken_all.load()) {
    return std::nullopt;
  }

  // One row per tuple, in the order first met, binding its first path's nodes.
  std::vector<std::size_t> slots;
  for (const std::size_t p : read->bound) slots.push_back(*layout.slot_of(chain.nodes[p].name));
  GroupedAggregation aggregation(plan.keys, plan.aggregations);
  for (std::size_t at = 0; at < tuples.size(); ++at) {
    frame::Row row = frame::acquire_row(layout.size());
    const std::uint64_t* bound = tuples.nodes(at);
    for (std::size_t i = 0; i < slots.size(); ++i)
      row[slots[i]] = frame::SlotValue::node_ref(bound[i]);
    // A total over a float could come out otherwise summed in another order, or a least value
    // equal across types (2 and 2.0) be another row's.
    for (const ast::Expr* e : read->totals) {
      if (eval::eval_expr(*e, row, graph, layout).is(ValueKind::Float)) return std::nullopt;
    }
    aggregation.add(row, graph, layout, tuples.weight(at));
    if ((at & 4095) == 4095) eval::check_query_limits();
  }
  put_back.spent = true;
  ++chain_walk_runs();
  if (cut < k) ++chain_walk_last_step_counted();
  if (counted_by_classes) ++chain_walk_classes_counted();
  return aggregation.finish(graph, layout);
}

}  // namespace lumivale::cypher::operators
