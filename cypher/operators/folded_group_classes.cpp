#include "cypher/operators/folded_group_classes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/storage/memory_limit.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compute_aggregate.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/class_cells.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/operators/folded_chain_steps.h"
#include "cypher/operators/folded_groups.h"

namespace lumivale::cypher::operators {
namespace {

using namespace folded;

constexpr std::uint32_t kNoClass = ~std::uint32_t{0};

// A set of classes in W words; past the aggregated position bit 0 alone: a way on to the
// chain's end.
template <std::size_t W>
struct BitsOf {
  std::uint64_t w[W] = {};
  bool any() const {
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < W; ++i) x |= w[i];
    return x != 0;
  }
  BitsOf& operator|=(const BitsOf& o) {
    for (std::size_t i = 0; i < W; ++i) w[i] |= o.w[i];
    return *this;
  }
  friend BitsOf operator|(BitsOf a, const BitsOf& b) { return a |= b; }
  friend BitsOf operator&(const BitsOf& a, const BitsOf& b) {
    BitsOf c;
    for (std::size_t i = 0; i < W; ++i) c.w[i] = a.w[i] & b.w[i];
    return c;
  }
  BitsOf operator~() const {
    BitsOf c;
    for (std::size_t i = 0; i < W; ++i) c.w[i] = ~w[i];
    return c;
  }
  friend bool operator==(const BitsOf&, const BitsOf&) = default;
  // None where `c` is no class.
  static BitsOf of(std::size_t c) {
    BitsOf b;
    if (c < 64 * W) b.w[c / 64] = std::uint64_t{1} << (c % 64);
    return b;
  }
  // One class at a time and tests without a set made (the wide sets' words are many).
  bool has(std::size_t c) const { return c < 64 * W && ((w[c / 64] >> (c % 64)) & 1) != 0; }
  void set(std::size_t c) {
    if (c < 64 * W) w[c / 64] |= std::uint64_t{1} << (c % 64);
  }
  void reset(std::size_t c) {
    if (c < 64 * W) w[c / 64] &= ~(std::uint64_t{1} << (c % 64));
  }
  // The words [first, second) outside which there is no class, and the tests within them.
  std::pair<std::size_t, std::size_t> words() const {
    std::size_t lo = 0, hi = W;
    while (lo < W && w[lo] == 0) ++lo;
    while (hi > lo && w[hi - 1] == 0) --hi;
    return {lo, hi};
  }
  bool any_in(std::pair<std::size_t, std::size_t> r) const {
    std::uint64_t x = 0;
    for (std::size_t i = r.first; i < r.second; ++i) x |= w[i];
    return x != 0;
  }
  bool meets_in(const BitsOf& o, std::pair<std::size_t, std::size_t> r) const {
    std::uint64_t x = 0;
    for (std::size_t i = r.first; i < r.second; ++i) x |= w[i] & o.w[i];
    return x != 0;
  }
  // Whether a class here is not in `o`.
  bool beyond(const BitsOf& o) const {
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < W; ++i) x |= w[i] & ~o.w[i];
    return x != 0;
  }
  std::size_t count() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < W; ++i) n += static_cast<std::size_t>(std::popcount(w[i]));
    return n;
  }
  std::size_t hash() const {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < W; ++i) h = (h ^ w[i]) * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// The walk's shape: from the keys' position g the tail goes to the chain's end past the aggregated
// position a, the head the other way to the other end (no step where g is that end).
struct Shape {
  std::size_t k = 0, g = 0, a = 0;
  bool up = true;                               // the tail goes towards the higher positions
  std::size_t tail = 0;                         // its steps
  std::size_t at = 0;                           // the tail's depth binding a
  std::size_t head = 0;                         // the head's steps
  std::vector<const ast::FunctionCall*> calls;  // per item
  std::vector<bool> whole;                      // per item: a DISTINCT count of the node itself
  bool per_node = false;                        // each node of the aggregated position a class
  // The keys' node at a and DISTINCT counts of the node at g: each start a group of its own, and
  // per class the starts reaching it counted.
  bool turned = false;
  std::size_t tail_position(std::size_t t) const { return up ? g + t : g - t; }
  std::size_t tail_step(std::size_t t) const { return up ? g + t : g - t - 1; }
  std::size_t head_position(std::size_t h) const { return up ? g - h : g + h; }
  std::size_t head_step(std::size_t h) const { return up ? g - h - 1 : g + h; }
  core::Direction tail_way(const FoldedChain& chain, std::size_t t) const {
    return folded::walked_way(chain.steps[tail_step(t)], up);
  }
  core::Direction head_way(const FoldedChain& chain, std::size_t h) const {
    return folded::walked_way(chain.steps[head_step(h)], !up);
  }
};

std::optional<std::size_t> position_of(const FoldedChain& chain, const std::string& name) {
  for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
    if (chain.nodes[i].name == name) return i;
  }
  return std::nullopt;
}

std::optional<Shape> shape_of(const planner::EagerAggregation& plan, const FoldedChain& chain) {
  if (chain.optional || plan.keys.empty() || plan.aggregations.empty()) return std::nullopt;
  Shape s;
  s.k = chain.steps.size();
  if (s.k < 2 || s.k > 4) return std::nullopt;
  ast::NameSet names;
  for (const auto& key : plan.keys) ast::expr_dependencies(key.expr, names);
  if (names.size() != 1) return std::nullopt;
  const auto g = position_of(chain, *names.begin());
  if (!g) return std::nullopt;
  s.g = *g;
  std::optional<std::size_t> a;
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || !checks::is_aggregate_function(call->name) || call->args.size() != 1) {
      return std::nullopt;
    }
    const bool least = named(call->name, "min") || named(call->name, "max");
    if (!least && !(call->distinct && (named(call->name, "count") || named(call->name, "sum") ||
                                       named(call->name, "avg")))) {
      return std::nullopt;
    }
    // A node itself has a class of its own.
    const bool whole = call->args[0].as<ast::Variable>() != nullptr;
    if (whole && !(call->distinct && named(call->name, "count"))) return std::nullopt;
    s.whole.push_back(whole);
    s.per_node = s.per_node || whole;
    ast::NameSet read;
    ast::expr_dependencies(call->args[0], read);
    if (read.size() != 1) return std::nullopt;
    const auto p = position_of(chain, *read.begin());
    if (!p || *p == s.g || (a && *a != *p)) return std::nullopt;
    a = p;
    s.calls.push_back(call);
  }
  s.a = *a;
  s.up = s.a > s.g;
  s.tail = s.up ? s.k - s.g : s.g;
  s.at = s.up ? s.a - s.g : s.g - s.a;
  s.head = s.up ? s.g : s.k - s.g;
  return s;
}

// The turned form: keys reading one node of the chain, every item a DISTINCT count of another node
// (the same) standing alone. Those nodes are the starts; the keys' values the classes.
std::optional<Shape> turned_shape_of(const planner::EagerAggregation& plan,
                                     const FoldedChain& chain) {
  if (chain.optional || plan.keys.empty() || plan.aggregations.empty()) return std::nullopt;
  Shape s;
  s.k = chain.steps.size();
  if (s.k < 2 || s.k > 4) return std::nullopt;
  ast::NameSet names;
  for (const auto& key : plan.keys) ast::expr_dependencies(key.expr, names);
  if (names.size() != 1) return std::nullopt;
  const auto a = position_of(chain, *names.begin());
  if (!a) return std::nullopt;
  std::optional<std::size_t> g;
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || !call->distinct || !named(call->name, "count") ||
        call->args.size() != 1) {
      return std::nullopt;
    }
    const auto* v = call->args[0].as<ast::Variable>();
    if (v == nullptr) return std::nullopt;
    const auto p = position_of(chain, v->name);
    if (!p || *p == *a || (g && *g != *p)) return std::nullopt;
    g = p;
  }
  s.g = *g;
  s.a = *a;
  s.turned = true;
  s.up = s.a > s.g;
  s.tail = s.up ? s.k - s.g : s.g;
  s.at = s.up ? s.a - s.g : s.g - s.a;
  s.head = s.up ? s.g : s.k - s.g;
  return s;
}

// Whether a step going `way` takes a relationship from `from` to `to`, leaving `from` at the
// relationship's side `leave` (0 its source, 1 its target).
bool goes(core::Direction way, std::uint64_t from, std::uint64_t to, std::uint32_t leave) {
  if (way == core::kOutgoing) return leave == 0;
  if (way == core::kIncoming) return leave == 1 || from == to;
  return true;
}

// A start's neighbour over a relationship, with the relationship's ends and type.
struct Near {
  std::uint64_t node, rel, source, target;
  std::uint32_t type;
};

// Head flags per node: a way on (bit 0) and over two relationships or more (bit 1), and the same
// without the relationships on short cycles (bits 2 and 3).
constexpr std::uint8_t kHeadOn = 1, kHeadTwice = 2, kSafeOn = 4, kSafeTwice = 8;

// The most the wide sets (more than two words) may take together: the levels' cells and the
// groups' sets; above it the other forms answer.
std::uint64_t wide_set_bytes() {
  constexpr std::uint64_t kMost = std::uint64_t{768} << 20;
  const std::uint64_t limit = core::memory_limit();
  return limit == 0 ? kMost : std::min(kMost, limit / 4);
}

// The word counts of the set forms, narrowest first.
constexpr std::size_t kWords[] = {1, 2, 8, 32, 64};

}  // namespace

bool& folded_group_classes_allowed() {
  thread_local bool allowed = true;
  return allowed;
}

bool& folded_group_classes_always() {
  thread_local bool always = false;
  return always;
}

std::uint64_t& folded_class_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& folded_class_path_sum_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& folded_class_split_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

bool& folded_group_classes_turned_first() {
  thread_local bool first = false;
  return first;
}

std::uint64_t& folded_class_turned_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& folded_class_wide_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::size_t& folded_group_classes_least_words() {
  thread_local std::size_t words = 0;
  return words;
}

bool& folded_group_classes_lists_always() {
  thread_local bool always = false;
  return always;
}

std::uint64_t& folded_class_checked_groups() {
  thread_local std::uint64_t groups = 0;
  return groups;
}

namespace {

// The turned form's rows: per class the starts (each a group) whose set holds it, its keys read
// off the class's node at `slot`; none for a class no start reaches. `row_classes`: each row's
// class, in turn.
template <std::size_t W>
std::vector<frame::Row> turned_rows(
    const planner::EagerAggregation& plan, const frame::FrameLayout& layout,
    const core::GraphAccess& graph, const std::vector<BitsOf<W>>& group_classes,
    const std::vector<std::uint32_t>& first_found, const std::vector<std::string>& class_keys,
    const std::vector<std::uint64_t>& class_nodes, std::size_t slot,
    std::vector<std::string>* group_keys, std::vector<std::uint32_t>& row_classes,
    eval::MemoryCharge& held, TakenScanIds& scanned) {
  std::vector<std::int64_t> reached(class_keys.size(), 0);
  for (std::size_t gi = 0; gi < group_classes.size(); ++gi) {
    if (first_found[gi] == ~std::uint32_t{0}) continue;
    for (std::size_t word = 0; word < W; ++word) {
      for (std::uint64_t bits = group_classes[gi].w[word]; bits != 0; bits &= bits - 1) {
        const std::size_t c = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        if (c < reached.size()) ++reached[c];
      }
    }
  }
  std::vector<std::optional<std::size_t>> key_slots, item_slots;
  for (const auto& key : plan.keys) key_slots.push_back(layout.slot_of(ast::item_column_name(key)));
  for (const auto& item : plan.aggregations) {
    item_slots.push_back(layout.slot_of(ast::item_column_name(item)));
  }
  std::vector<frame::Row> out;
  frame::Row keyed = frame::acquire_row(layout.size());
  for (std::size_t c = 0; c < reached.size(); ++c) {
    if (reached[c] == 0) continue;
    frame::Row row = frame::acquire_row(layout.size());
    keyed[slot] = frame::SlotValue::node_ref(class_nodes[c]);
    for (std::size_t i = 0; i < plan.keys.size(); ++i) {
      if (key_slots[i]) {
        row[*key_slots[i]] =
            frame::slot_from_value(eval::eval_expr(plan.keys[i].expr, keyed, graph, layout));
      }
    }
    for (const auto& s : item_slots) {
      if (s) row[*s] = frame::SlotValue::integer(reached[c]);
    }
    out.push_back(std::move(row));
    row_classes.push_back(static_cast<std::uint32_t>(c));
    held.add(64);
    if (group_keys != nullptr) group_keys->push_back(class_keys[c]);
  }
  scanned.spend();
  if (W > 2) ++folded_class_wide_runs();
  ++folded_class_turned_runs();
  ++folded_class_runs();
  ++folded_chain_runs();
  return out;
}

// The class form over sets of W words (64 W classes at most); none, with `needed` set to the
// classes' number, where they are more.
template <std::size_t W>
std::optional<std::vector<frame::Row>> class_rows(const planner::EagerAggregation& plan,
                                                  const FoldedChain& chain, const Shape& shape,
                                                  const core::GraphAccess& graph,
                                                  const frame::FrameLayout& layout,
                                                  std::vector<std::string>* group_keys,
                                                  std::size_t& needed) {
  using Bits = BitsOf<W>;
  constexpr std::size_t kMostClasses = 64 * W;

  const std::size_t k = shape.k, T = shape.tail, H = shape.head;
  const bool apart = chain.apart;
  const std::uint64_t node_limit = graph.next_node_id();
  if (node_limit > 4 * graph.node_count() + 4096 || node_limit >= (std::uint64_t{1} << 32)) {
    return std::nullopt;
  }
  const auto first_slot = layout.slot_of(chain.nodes[shape.g].name);
  const auto value_slot = layout.slot_of(chain.nodes[shape.a].name);
  if (!first_slot || !value_slot) return std::nullopt;
  if (!chain_parts_hold(chain, graph, layout)) return std::nullopt;

  // The starts, as folded_group_aggregation takes them.
  TakenScanIds scanned(chain, graph, layout);
  const std::vector<std::uint64_t>* scanned_ids = scanned.ids();
  std::vector<std::uint64_t> starts;
  std::vector<std::uint8_t> scanned_table;
  const bool starts_scanned = chain.scanned == shape.g && chain.chunked;
  const auto nodes_at = [&](std::size_t p) {
    const auto& labels = chain.nodes[p].labels;
    return labels.empty() ? graph.all_node_ids() : graph.nodes_with_label(labels.front());
  };
  if (starts_scanned && scanned_ids) {
    starts = *scanned_ids;
  } else {
    starts = nodes_at(shape.g);
    if (scanned_ids) {
      if (!chain.chunked) return std::nullopt;
      scanned_table.assign(node_limit, 0);
      for (const std::uint64_t id : *scanned_ids) {
        if (id >= node_limit || scanned_table[id] != 0) return std::nullopt;
        scanned_table[id] = 1;
      }
    }
  }

  // Whether the paths from `count` starts are fewer than the relationships the levels take.
  const auto few_paths = [&](std::uint64_t count) {
    if (folded_group_classes_always()) return false;
    const double per_node = static_cast<double>(graph.edge_count()) /
                            static_cast<double>(std::max<std::uint64_t>(graph.node_count(), 1));
    double paths = static_cast<double>(count);
    for (const auto& st : chain.steps) {
      paths *= std::max(1.0, per_node * (st.direction == core::kBoth ? 2.0 : 1.0));
    }
    return paths < static_cast<double>(k + 2) * 2.0 * static_cast<double>(graph.edge_count());
  };
  // However many the Filters admit (a seek's few starts, say).
  if (few_paths(starts.size())) return std::nullopt;

  eval::MemoryCharge held;
  std::mutex deciding;
  std::vector<std::unique_ptr<PositionTest>> positions;
  for (std::size_t i = 0; i <= k; ++i) {
    const bool restricted = i == chain.scanned && !scanned_table.empty();
    positions.push_back(std::make_unique<PositionTest>(graph, layout, chain.nodes[i], node_limit,
                                                       restricted ? &scanned_table : nullptr,
                                                       deciding));
  }
  const std::uint64_t rel_limit = graph.next_edge_id();
  std::vector<std::unique_ptr<StepTest>> steps;
  for (const auto& s : chain.steps) {
    steps.push_back(std::make_unique<StepTest>(graph, layout, s, rel_limit, deciding));
  }
  held.add(2 * (k + 1) * node_limit);

  const core::GraphAccess* base = parallel_walk_view(graph, kParallelWalkNodes);
  // job(admits, view, begin, end) over [0, n): on the pool's workers where n is large, each with
  // its own Filters of position p.
  const auto pooled = [&](std::size_t n, std::size_t p, auto&& job) {
    if (base != nullptr && n >= kParallelWalkNodes) {
      run_walk_chunks(
          base, n, walk_chunk_count(n), [&](std::size_t, std::size_t begin, std::size_t end) {
            const std::unique_ptr<NamePredicates> own = positions[p]->own_filters();
            job([&](std::uint64_t v) { return positions[p]->admits_via(v, *base, own.get()); },
                *base, begin, end);
          });
    } else {
      job([&](std::uint64_t v) { return positions[p]->admits(v); }, graph, 0, n);
    }
  };

  // A node of its own class each: more admitted nodes than the sets hold leave the form before
  // the starts are grouped (where a Filter throws, the form goes on to throw it in its order).
  if (shape.per_node) {
    const core::IdList at = nodes_at(shape.a);
    if (at.size() > kMostClasses) {
      std::atomic<std::size_t> admitted = 0;
      bool counted = true;
      try {
        pooled(at.size(), shape.a,
               [&](auto&& admit, const core::GraphAccess&, std::size_t begin, std::size_t end) {
                 std::size_t n = 0;
                 for (std::size_t i = begin; i < end; ++i) {
                   if (at[i] < node_limit && admit(at[i])) ++n;
                   if ((i & 4095) == 4095) eval::check_query_limits();
                 }
                 admitted.fetch_add(n, std::memory_order_relaxed);
               });
      } catch (const CypherError& e) {
        if (eval::ends_statement(e)) throw;
        counted = false;
      }
      if (counted && admitted.load() > kMostClasses) {
        needed = admitted.load();
        return std::nullopt;
      }
    }
  }

  // The groups of the admitted starts, each with its starts in scan order: their keys' bytes
  // found on the pool.
  std::vector<std::vector<std::uint32_t>> groups;
  if (shape.turned) {
    // Each start a group of its own: a node sought twice would be counted twice.
    std::vector<std::uint8_t> admitted(starts.size(), 0);
    held.add(starts.size());
    pooled(starts.size(), shape.g,
           [&](auto&& admit, const core::GraphAccess&, std::size_t begin, std::size_t end) {
             for (std::size_t i = begin; i < end; ++i) {
               admitted[i] = admit(starts[i]) ? 1 : 0;
               if ((i & 4095) == 4095) eval::check_query_limits();
             }
           });
    std::vector<std::uint8_t> met(node_limit, 0);
    held.add(node_limit);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (admitted[i] == 0) continue;
      if (starts[i] >= node_limit || met[starts[i]] != 0) return std::nullopt;
      met[starts[i]] = 1;
      groups.push_back({static_cast<std::uint32_t>(i)});
    }
    held.add(groups.size() * 64);
  } else {
    std::vector<std::string> key_of(starts.size());
    // Per start: not admitted (0), admitted (1); a single key's integer kept (null: 2).
    std::vector<std::uint8_t> admitted(starts.size(), 0);
    std::vector<std::int64_t> integer_key(plan.keys.size() == 1 ? starts.size() : 0, 0);
    std::atomic<bool> integers = plan.keys.size() == 1;
    held.add(starts.size() * (sizeof(std::string) + 9));
    pooled(starts.size(), shape.g,
           [&](auto&& admit, const core::GraphAccess& view, std::size_t begin, std::size_t end) {
             frame::Row row = frame::acquire_row(layout.size());
             for (std::size_t i = begin; i < end; ++i) {
               if (!admit(starts[i])) continue;
               admitted[i] = 1;
               row[*first_slot] = frame::SlotValue::node_ref(starts[i]);
               const std::vector<CypherValue> values =
                   grouping_values(plan.keys, row, view, layout, key_of[i]);
               if (!integer_key.empty()) {
                 if (values[0].is(ValueKind::Integer)) {
                   integer_key[i] = values[0].as_int();
                 } else if (values[0].is_null()) {
                   admitted[i] = 2;
                 } else {
                   integers.store(false, std::memory_order_relaxed);
                 }
               }
               if ((i & 4095) == 4095) eval::check_query_limits();
             }
           });
    // Integer keys in a range not much wider than the starts: grouped by a table over it.
    std::int64_t least = std::numeric_limits<std::int64_t>::max(), most = least;
    if (integers) {
      least = std::numeric_limits<std::int64_t>::max();
      most = std::numeric_limits<std::int64_t>::min();
      for (std::size_t i = 0; i < starts.size(); ++i) {
        if (admitted[i] != 1) continue;
        least = std::min(least, integer_key[i]);
        most = std::max(most, integer_key[i]);
      }
    }
    const bool ranged =
        integers && (least > most || static_cast<__int128>(most) - least <=
                                         static_cast<__int128>(4 * starts.size() + 1024));
    if (ranged) {
      // The slot past the range: the null key.
      const std::uint64_t span = least > most ? 0 : static_cast<std::uint64_t>(most - least) + 1;
      std::vector<std::uint32_t> group_at(span + 1, ~std::uint32_t{0});
      held.add(group_at.size() * 4);
      for (std::size_t i = 0; i < starts.size(); ++i) {
        if (admitted[i] == 0) continue;
        std::uint32_t& g =
            group_at[admitted[i] == 2 ? span : static_cast<std::uint64_t>(integer_key[i] - least)];
        if (g == ~std::uint32_t{0}) {
          g = static_cast<std::uint32_t>(groups.size());
          groups.emplace_back();
          held.add(64);
        }
        groups[g].push_back(static_cast<std::uint32_t>(i));
      }
    } else {
      std::unordered_map<std::string, std::uint32_t> index;
      index.reserve(std::min<std::size_t>(starts.size(), 1 << 20));
      for (std::size_t i = 0; i < starts.size(); ++i) {
        if (admitted[i] == 0) continue;
        const auto [it, added] =
            index.try_emplace(std::move(key_of[i]), static_cast<std::uint32_t>(groups.size()));
        if (added) {
          groups.emplace_back();
          held.add(it->first.size() + 64);
        }
        groups[it->second].push_back(static_cast<std::uint32_t>(i));
        if ((i & 4095) == 4095) eval::check_query_limits();
      }
    }
    held.add(starts.size() * 4);
  }
  // Few starts: walking their paths costs less than the levels over every relationship (and
  // the per-group walk answers).
  {
    std::uint64_t admitted = 0;
    for (const auto& group : groups) admitted += group.size();
    if (few_paths(admitted)) return std::nullopt;
  }
  if (groups.empty()) {
    scanned.spend();
    ++folded_class_runs();
    ++folded_chain_runs();
    return std::vector<frame::Row>{};
  }

  // Each node's class at the aggregated position (its values' bytes found on the pool), its
  // values per item kept once per class.
  std::vector<std::uint32_t> class_of(node_limit, kNoClass);
  held.add(node_limit * sizeof(std::uint32_t));
  std::vector<std::vector<CypherValue>> class_values;
  std::size_t far_admitted = 0;  // the aggregated position's nodes its Filters admit
  // Turned: per class its keys' bytes and a node showing them.
  std::vector<std::string> class_keys;
  std::vector<std::uint64_t> class_nodes;
  {
    const core::IdList at = nodes_at(shape.a);
    // Items over one argument ask it once; an integer or null value kept as such, any other's
    // bytes.
    bool one_argument = !shape.turned;
    for (const ast::FunctionCall* call : shape.calls) {
      one_argument = one_argument && ast::expression_text(call->args[0]) ==
                                         ast::expression_text(shape.calls[0]->args[0]);
    }
    enum Kind : std::uint8_t { kNone, kInteger, kNull, kBytes, kNode };
    std::vector<std::uint8_t> kind(at.size(), kNone);
    std::vector<std::int64_t> integer(at.size(), 0);
    std::vector<std::string> bytes_of(at.size());
    held.add(at.size() * (sizeof(std::string) + 9));
    std::atomic<bool> other = false;
    pooled(at.size(), shape.a,
           [&](auto&& admit, const core::GraphAccess& view, std::size_t begin, std::size_t end) {
             frame::Row row = frame::acquire_row(layout.size());
             for (std::size_t i = begin; i < end && !other.load(std::memory_order_relaxed); ++i) {
               const std::uint64_t v = at[i];
               if (v >= node_limit || !admit(v)) continue;
               row[*value_slot] = frame::SlotValue::node_ref(v);
               if (shape.per_node) {
                 kind[i] = kNode;
               } else if (shape.turned) {
                 // Keys shown as any row of the group shows them: values equal as their bytes.
                 kind[i] = kBytes;
                 for (const CypherValue& x :
                      grouping_values(plan.keys, row, view, layout, bytes_of[i])) {
                   if (!(x.is_null() || x.is(ValueKind::Integer) || x.is(ValueKind::String) ||
                         x.is(ValueKind::Bool))) {
                     other = true;
                   }
                 }
               } else if (one_argument) {
                 const CypherValue x = eval::eval_expr(shape.calls[0]->args[0], row, view, layout);
                 if (x.is(ValueKind::Integer)) {
                   kind[i] = kInteger;
                   integer[i] = x.as_int();
                 } else if (x.is_null()) {
                   kind[i] = kNull;
                 } else if (append_alike_bytes(x, bytes_of[i])) {
                   kind[i] = kBytes;
                 } else {
                   other = true;
                 }
               } else {
                 kind[i] = kBytes;
                 for (const ast::FunctionCall* call : shape.calls) {
                   if (!append_alike_bytes(eval::eval_expr(call->args[0], row, view, layout),
                                           bytes_of[i])) {
                     other = true;
                   }
                 }
               }
               if ((i & 4095) == 4095) eval::check_query_limits();
             }
           });
    if (other) return std::nullopt;
    std::unordered_map<std::string, std::uint32_t> classes;
    std::unordered_map<std::int64_t, std::uint32_t> integer_classes;
    std::uint32_t null_class = kNoClass;
    frame::Row row = frame::acquire_row(layout.size());
    std::size_t made = 0;  // the classes, those past kMostClasses only counted
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (kind[i] == kNone) continue;
      ++far_admitted;
      const auto next = static_cast<std::uint32_t>(made);
      std::uint32_t c = next;
      if (kind[i] == kNode) {
        // Each node once: the ids are listed once each.
      } else if (kind[i] == kInteger) {
        c = integer_classes.try_emplace(integer[i], next).first->second;
      } else if (kind[i] == kNull) {
        if (null_class == kNoClass) null_class = next;
        c = null_class;
      } else {
        const auto it = classes.try_emplace(std::move(bytes_of[i]), next).first;
        c = it->second;
        if (shape.turned && c == next && made < kMostClasses) {
          class_keys.push_back(it->first);
          class_nodes.push_back(at[i]);
        }
      }
      if (c == next) {
        if (++made > kMostClasses) continue;
        row[*value_slot] = frame::SlotValue::node_ref(at[i]);
        std::vector<CypherValue> values;
        for (const ast::FunctionCall* call : shape.calls) {
          values.push_back(eval::eval_expr(call->args[0], row, graph, layout));
        }
        class_values.push_back(std::move(values));
      }
      class_of[at[i]] = c;
    }
    if (made > kMostClasses) {
      needed = made;
      return std::nullopt;
    }
  }
  // A sum or average of the classes' values: integers whose magnitudes add up within 64 bits (an
  // average's within 2^53) add alike in any order.
  for (std::size_t i = 0; i < shape.calls.size(); ++i) {
    const bool sum = named(shape.calls[i]->name, "sum");
    if (!sum && !named(shape.calls[i]->name, "avg")) continue;
    __int128 magnitude = 0;
    for (const auto& values : class_values) {
      const CypherValue& x = values[i];
      if (x.is_null()) continue;
      if (!x.is(ValueKind::Integer)) return std::nullopt;
      const std::int64_t n = x.as_int();
      magnitude += n < 0 ? -static_cast<__int128>(n) : static_cast<__int128>(n);
    }
    if (magnitude > (sum ? static_cast<__int128>(std::numeric_limits<std::int64_t>::max())
                         : (static_cast<__int128>(1) << 53))) {
      return std::nullopt;
    }
  }

  // The relationships on a self-loop or a pair of parallel relationships: but around a triangle
  // over four steps, only through them can a walk that never takes a relationship twice in a row
  // take one twice.
  std::vector<std::uint8_t> risky(apart ? rel_limit : 0, 0);
  held.add(risky.size());
  if (apart) {
    const core::IdList all = graph.all_node_ids();
    const auto mark = [&](std::uint64_t rel) {
      if (rel < risky.size())
        std::atomic_ref<std::uint8_t>(risky[rel]).store(1, std::memory_order_relaxed);
    };
    // Self-loops and parallel relationships, node by node.
    const auto pairs = [&](std::size_t begin, std::size_t end, const core::GraphAccess& view) {
      std::vector<std::uint64_t> stamp(node_limit, 0), first(node_limit, 0);
      for (std::size_t from = begin; from < end; from += kBatch) {
        const std::size_t n = std::min(kBatch, end - from);
        const std::span<const std::uint64_t> part(all.data() + from, n);
        try {
          view.visit_adjacent(part, core::kBoth,
                              [&](std::size_t i, core::AdjList o, core::AdjList in) {
                                const std::uint64_t u = part[i];
                                for (const core::AdjList* list : {&o, &in}) {
                                  for (const core::AdjEntry e : *list) {
                                    if (e.neighbor_id == u) {
                                      mark(e.edge_id);
                                      continue;
                                    }
                                    if (stamp[e.neighbor_id] == u + 1) {
                                      if (first[e.neighbor_id] != e.edge_id) {
                                        mark(e.edge_id);
                                        mark(first[e.neighbor_id]);
                                      }
                                      continue;
                                    }
                                    stamp[e.neighbor_id] = u + 1;
                                    first[e.neighbor_id] = e.edge_id;
                                  }
                                }
                              });
        } catch (const core::GraphError& e) {
          throw CypherError(e);
        }
        eval::check_query_limits();
      }
    };
    if (base != nullptr) {
      run_walk_chunks(
          base, all.size(), walk_chunk_count(std::max(all.size(), kParallelWalkNodes)),
          [&](std::size_t, std::size_t begin, std::size_t end) { pairs(begin, end, *base); });
    } else {
      pairs(0, all.size(), graph);
    }
  }

  // Per tail depth 1..T-1 and node: the classes reached over its relationships (bit 0 alone past
  // the aggregated position), those reached over two or more, and the same over the walks going
  // back to no node they left (over two or more neighbours). Per head depth 1..H-1 and node its
  // flags.
  // A node's four sets side by side (one cache line).
  struct Cell {
    Bits reach, twice, safe, safe_twice;
  };
  // The wide sets' cells hold their members where the cells near the keys' side are expected to
  // hold few of the many classes (the aggregated position's share of the nodes, times the ways
  // out of a node over the tail's steps beyond the first): what a list costs per member the
  // words cost per 64 classes, and the words of every node's cell are touched at each level.
  // The narrow sets' words cost less than any list.
  const bool use_lists = [&] {
    if (W <= 2 || T < 2) return false;
    if (folded_group_classes_lists_always()) return true;
    const double nodes = static_cast<double>(std::max<std::uint64_t>(graph.node_count(), 1));
    const double per_node = static_cast<double>(graph.edge_count()) / nodes;
    double reached = static_cast<double>(far_admitted) / nodes;
    for (std::size_t t = 1; t < T; ++t) {
      reached *= per_node * (chain.steps[shape.tail_step(t)].direction == core::kBoth ? 2.0 : 1.0);
    }
    return std::min(reached, static_cast<double>(class_values.size())) <= 2.0 * W;
  }();
  if (W > 2) {
    // (Listed cells take their members' room besides, held within the bound as they are made.)
    const std::uint64_t cell_bytes = use_lists ? ClassCells::kCellBytes : sizeof(Cell);
    const std::uint64_t bytes = (T - 1) * node_limit * cell_bytes + groups.size() * sizeof(Bits) +
                                (groups.size() < 64 ? starts.size() * 2 * sizeof(Bits) : 0);
    if (bytes > wide_set_bytes()) return std::nullopt;
  }
  std::vector<std::vector<Cell>> cells(T);
  std::vector<ClassCells> listed(use_lists ? T : 0);
  // The members' room left, within the bound the wide sets' words would have kept to.
  std::atomic<std::int64_t> listed_room = static_cast<std::int64_t>(wide_set_bytes());
  // Per tail depth and node: whether its cell holds a class (most hold none where the classes
  // are few among the nodes: asked without reading the cell's words).
  std::vector<std::vector<std::uint8_t>> filled(T);
  for (std::size_t t = 1; t < T; ++t) {
    if (use_lists) {
      listed[t].assign(node_limit);
      held.add(listed[t].bytes());
      listed_room.fetch_sub(static_cast<std::int64_t>(listed[t].bytes()));
    } else {
      cells[t].assign(node_limit, Cell{});
      filled[t].assign(node_limit, 0);
      held.add(node_limit * (sizeof(Cell) + 1));
    }
  }
  std::vector<std::vector<std::uint8_t>> head_flags(H);
  for (std::size_t h = 1; h < H; ++h) {
    head_flags[h].assign(node_limit, 0);
    held.add(node_limit);
  }

  // One worker's own Filters and buffers.
  struct Worker {
    const core::GraphAccess* via = nullptr;
    std::vector<std::unique_ptr<NamePredicates>> own;
    std::vector<Transition> tail_buffers[5], head_buffers[5];
    std::vector<std::uint64_t> rels, tail_nodes, head_nodes;
    std::uint32_t pulled = 0;
    // Around a start: its neighbours over relationships not risky, each node's place among them
    // (stamped), and the classes of the walks around a triangle by the tail's first relationship.
    std::vector<Near> near, further;
    std::vector<std::uint32_t> near_stamp, near_at;
    std::vector<std::uint8_t> near_use;
    // Per node: the level pass and the node whose neighbours it lists.
    std::vector<std::uint64_t> seen;
    bool filtered = false;  // `own` made
    eval::MemoryCharge held;
    std::uint32_t epoch = 0;
    std::vector<std::pair<std::uint64_t, Bits>> closing, sure_over;
    // The listed cells': per tail depth the classes tail_lists found there and its own lists;
    // the node whose members the level pass gathers, the members, and the arena.
    struct Lists {
      ClassMembers raw, sure;
    };
    Lists at[6];
    std::uint64_t open = ~std::uint64_t{0};
    ClassGather gather;
    ClassMarks marks;  // the classes a way back reaches, while taken out
    ClassMembers wanted[6];  // per tail depth, the classes tail_search looks for
    ClassArena arena;
    std::uint64_t charged = 0;  // the arena's bytes taken from listed_room
  };
  // Workers' states kept from chunk to chunk (their tables span the node ids).
  std::mutex spare_lock;
  std::vector<std::unique_ptr<Worker>> spare;
  const auto with_worker = [&](const core::GraphAccess* via, auto&& job) {
    std::unique_ptr<Worker> w;
    {
      std::lock_guard lock(spare_lock);
      if (!spare.empty()) {
        w = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (!w) {
      w = std::make_unique<Worker>();
      w->own.resize(positions.size());
      w->rels.assign(k, 0);
      w->tail_nodes.assign(T + 1, 0);
      w->head_nodes.assign(H + 1, 0);
      if (apart) w->seen.assign(node_limit, 0);
      if (use_lists) {
        w->gather.size_for(kMostClasses);
        w->marks.size_for(kMostClasses);
      }
      if (apart && k == 4) {
        w->near_stamp.assign(node_limit, 0);
        w->near_at.assign(node_limit, 0);
      }
      w->held.add(node_limit * (apart ? 8 : 0) + node_limit * (apart && k == 4 ? 8 : 0));
    }
    w->via = via;
    if (via != nullptr && w->own.size() == positions.size() && !w->filtered) {
      for (std::size_t i = 0; i < positions.size(); ++i) w->own[i] = positions[i]->own_filters();
      w->filtered = true;
    }
    job(*w);
    std::lock_guard lock(spare_lock);
    spare.push_back(std::move(w));
  };
  const auto admits = [&](Worker& w, std::size_t p, std::uint64_t node) {
    return w.via != nullptr ? positions[p]->admits_via(node, *w.via, w.own[p].get())
                            : positions[p]->admits(node);
  };
  // Whether the step at tail (head) depth d takes relationship `rel` from `from` to `to`.
  const auto takes = [&](Worker& w, bool tail, std::size_t d, std::uint64_t from, std::uint64_t to,
                         std::uint32_t leave, std::uint32_t type, std::uint64_t rel) {
    StepTest& st = *steps[tail ? shape.tail_step(d) : shape.head_step(d)];
    const core::Direction way = tail ? shape.tail_way(chain, d) : shape.head_way(chain, d);
    return goes(way, from, to, leave) && st.admits_listed(way, from, to, leave, type, rel) &&
           admits(w, tail ? shape.tail_position(d + 1) : shape.head_position(d + 1), to);
  };
  const auto is_risky = [&](std::uint64_t rel) { return apart && risky[rel] != 0; };
  // Whether the cell of `z` at tail depth t (0 < t < T) holds a class.
  const auto cell_filled = [&](std::size_t t, std::uint64_t z) {
    if (use_lists) {
      return listed[t].filled(z);
    } else {
      return filled[t][z] != 0;
    }
  };
  // Whether the cell reaches a class over the walks counted.
  const auto cell_reaches = [&](std::size_t t, std::uint64_t z) {
    if (use_lists) {
      return listed[t].reaches(z);
    } else {
      return cells[t][z].reach.any();
    }
  };
  const Bits on = Bits::of(0);
  // The classes from `z` at tail depth t, arrived at over `rel` from `y`, the walk on not taking
  // `rel` again next (`arrive`: its side at z, `leave`: at y): .first over the walks the levels
  // count, .second (where `checked`) over those going back to no node they left, where `rel`
  // has parallel relationships as if one of them led back.
  const auto tail_values = [&](auto&& self, Worker& w, std::size_t t, std::uint64_t z,
                               std::uint64_t rel, std::uint32_t type, std::uint64_t y,
                               std::uint32_t arrive, std::uint32_t leave,
                               bool checked) -> std::pair<Bits, Bits> {
    Bits raw = on, sure = on;
    if (t < T) {
      // Nothing reached from z (the sets over two relationships lie within these).
      if (filled[t][z] == 0) return {};
      const Cell& cell = cells[t][z];
      if (!apart) {
        raw = sure = cell.reach;
      } else {
        // The word loops fused by hand: the sets are wide and most of their words empty.
        Bits once, sure_once;
        std::uint64_t once_any = 0, sure_once_any = 0;
        for (std::size_t i = 0; i < W; ++i) {
          once.w[i] = cell.reach.w[i] & ~cell.twice.w[i];
          once_any |= once.w[i];
        }
        if (checked) {
          for (std::size_t i = 0; i < W; ++i) {
            sure_once.w[i] = cell.safe.w[i] & ~cell.safe_twice.w[i];
            sure_once_any |= sure_once.w[i];
          }
        }
        raw = cell.twice;
        sure = cell.safe_twice;
        if (once_any != 0 || sure_once_any != 0) {
          const bool taken = takes(w, true, t, z, y, arrive, type, rel);
          const bool sure_back =
              sure_once_any != 0 &&
              (taken || (is_risky(rel) && admits(w, shape.tail_position(t + 1), y)));
          std::pair<Bits, Bits> back;
          if ((taken && once_any != 0) || sure_back) {
            back = self(self, w, t + 1, y, rel, type, z, leave, arrive, sure_back);
          }
          for (std::size_t i = 0; i < W; ++i) {
            raw.w[i] |= taken ? once.w[i] & ~back.first.w[i] : once.w[i];
            sure.w[i] |= sure_back ? sure_once.w[i] & ~back.second.w[i] : sure_once.w[i];
          }
        }
      }
    }
    if (t == shape.at) {
      const Bits c = Bits::of(class_of[z]);
      return {raw.any() ? c : Bits{}, checked && sure.any() ? c : Bits{}};
    }
    return {raw, checked ? sure : Bits{}};
  };
  // tail_values over listed cells: the classes into w.at[t] (.raw and .sure), each once, in no
  // order.
  const auto tail_lists = [&](auto&& self, Worker& w, std::size_t t, std::uint64_t z,
                              std::uint64_t rel, std::uint32_t type, std::uint64_t y,
                              std::uint32_t arrive, std::uint32_t leave, bool checked) -> void {
    auto& o = w.at[t];
    o.raw.clear();
    o.sure.clear();
    if (t >= T) {
      o.raw.push_back(0);
      o.sure.push_back(0);
    } else {
      if (!listed[t].filled(z)) return;
      const ClassCells::View cell = listed[t].view(z);
      if (!apart) {
        o.raw.assign(cell.twice.begin(), cell.twice.end());
        o.raw.insert(o.raw.end(), cell.once.begin(), cell.once.end());
        o.sure = o.raw;
      } else {
        const std::span<const std::uint16_t> safe_once =
            checked ? cell.safe_once : std::span<const std::uint16_t>{};
        o.raw.assign(cell.twice.begin(), cell.twice.end());
        o.sure.assign(cell.safe_twice.begin(), cell.safe_twice.end());
        if (!cell.once.empty() || !safe_once.empty()) {
          const bool taken = takes(w, true, t, z, y, arrive, type, rel);
          const bool sure_back =
              !safe_once.empty() &&
              (taken || (is_risky(rel) && admits(w, shape.tail_position(t + 1), y)));
          const bool back = (taken && !cell.once.empty()) || sure_back;
          if (back) self(self, w, t + 1, y, rel, type, z, leave, arrive, sure_back);
          // `part` joined to `into`, but for what the way back reaches where `less`.
          const auto join = [&](ClassMembers& into, std::span<const std::uint16_t> part, bool less,
                                const ClassMembers& ahead) {
            if (!less) {
              into.insert(into.end(), part.begin(), part.end());
              return;
            }
            for (const std::uint16_t c : ahead) w.marks.set(c);
            for (const std::uint16_t c : part) {
              if (!w.marks.has(c)) into.push_back(c);
            }
            w.marks.clear(ahead);
          };
          const auto& ahead = w.at[std::min<std::size_t>(t + 1, 5)];
          join(o.raw, cell.once, taken && back, ahead.raw);
          join(o.sure, safe_once, sure_back, ahead.sure);
        }
      }
    }
    if (t == shape.at) {
      const std::uint32_t c = class_of[z];
      const bool raw_any = !o.raw.empty(), sure_any = checked && !o.sure.empty();
      o.raw.clear();
      o.sure.clear();
      if (c >= kMostClasses) return;
      if (raw_any) o.raw.push_back(static_cast<std::uint16_t>(c));
      if (sure_any) o.sure.push_back(static_cast<std::uint16_t>(c));
      return;
    }
    if (!checked) o.sure.clear();
  };
  // Whether a head goes on from `x` at head depth h, arrived at over `rel` from `y`.
  const auto head_value = [&](auto&& self, Worker& w, std::size_t h, std::uint64_t x,
                              std::uint64_t rel, std::uint32_t type, std::uint64_t y,
                              std::uint32_t arrive, std::uint32_t leave, bool checked) -> bool {
    if (h == H) return true;
    const std::uint8_t f = head_flags[h][x];
    const bool u = (f & (checked ? kSafeOn : kHeadOn)) != 0;
    if (!apart) return u;
    const bool d = (f & (checked ? kSafeTwice : kHeadTwice)) != 0;
    if (d) return true;
    if (!u) return false;
    const bool back = takes(w, false, h, x, y, arrive, type, rel) ||
                      (checked && is_risky(rel) && admits(w, shape.head_position(h + 1), y));
    return !(back && self(self, w, h + 1, y, rel, type, x, leave, arrive, checked));
  };

  // The levels, from the far end's side towards the keys'.
  const auto run_nodes = [&](const core::IdList& nodes, auto&& each) {
    if (base != nullptr && nodes.size() >= kParallelWalkNodes) {
      run_walk_chunks(base, nodes.size(), walk_chunk_count(nodes.size()),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        with_worker(base, [&](Worker& w) {
                          each(w,
                               std::span<const std::uint64_t>(nodes.data() + begin, end - begin));
                        });
                      });
    } else {
      with_worker(nullptr, [&](Worker& w) { each(w, std::span<const std::uint64_t>(nodes)); });
    }
  };
  std::uint64_t passes = 0;  // the level passes made, for the workers' `seen`
  // The cell of the node whose members the worker gathered, at tail depth t.
  const auto put_gathered = [&](Worker& w, std::size_t t) {
    if (w.open == ~std::uint64_t{0}) return;
    if (!w.gather.empty()) {
      if (listed_room.load(std::memory_order_relaxed) >= 0)
        listed[t].put(w.open, w.gather, w.arena);
      w.gather.clear();
      const std::uint64_t grown = w.arena.bytes() - w.charged;
      if (grown != 0) {
        w.charged += grown;
        w.held.add(grown);
        listed_room.fetch_sub(static_cast<std::int64_t>(grown), std::memory_order_relaxed);
      }
    }
    w.open = ~std::uint64_t{0};
  };
  for (std::size_t t = T - 1; t >= 1 && t < T; --t) {
    const std::uint64_t pass = ++passes << 32;
    const core::IdList nodes = nodes_at(shape.tail_position(t));
    StepTest& st = *steps[shape.tail_step(t)];
    const core::Direction way = shape.tail_way(chain, t);
    run_nodes(nodes, [&](Worker& w, std::span<const std::uint64_t> part) {
      std::vector<std::uint64_t> mine;
      for (const std::uint64_t y : part) {
        if (y < node_limit && admits(w, shape.tail_position(t), y)) mine.push_back(y);
      }
      each_transition(
          st, mine, way, w.tail_buffers[0],
          [&](std::size_t i, const Transition& f) {
            const std::uint64_t y = mine[i], z = f.neighbour;
            if (!admits(w, shape.tail_position(t + 1), z)) return;
            // Checked: no self-loop, each neighbour once.
            const bool checked = apart && z != y && w.seen[z] != (pass | y);
            if (t + 1 < T && !cell_filled(t + 1, z)) {
              if (checked) w.seen[z] = pass | y;  // nothing from z: no set to make
              return;
            }
            if (use_lists) {
              // The members of y's relationships gathered, its cell made once y's are all met.
              if (y != w.open) put_gathered(w, t);
              w.open = y;
              tail_lists(tail_lists, w, t + 1, z, f.rel, f.type, y, f.arrive, f.leave, checked);
              const auto& found = w.at[t + 1];
              w.gather.add(found.raw, false);
              if (checked) {
                w.seen[z] = pass | y;
                w.gather.add(found.sure, true);
              }
              return;
            }
            const auto [v, s] =
                tail_values(tail_values, w, t + 1, z, f.rel, f.type, y, f.arrive, f.leave, checked);
            Cell& cell = cells[t][y];
            if (v.any()) {
              cell.twice |= cell.reach & v;
              cell.reach |= v;
              filled[t][y] = 1;
            }
            if (checked) {
              w.seen[z] = pass | y;
              if (s.any()) {
                cell.safe_twice |= cell.safe & s;
                cell.safe |= s;
                filled[t][y] = 1;
              }
            }
          },
          w.via);
      if (use_lists) put_gathered(w, t);
    });
    if (listed_room.load() < 0) return std::nullopt;
  }
  for (std::size_t h = H - 1; h >= 1 && h < H; --h) {
    const std::uint64_t pass = ++passes << 32;
    const core::IdList nodes = nodes_at(shape.head_position(h));
    StepTest& st = *steps[shape.head_step(h)];
    const core::Direction way = shape.head_way(chain, h);
    run_nodes(nodes, [&](Worker& w, std::span<const std::uint64_t> part) {
      std::vector<std::uint64_t> mine;
      for (const std::uint64_t x : part) {
        if (x < node_limit && admits(w, shape.head_position(h), x)) mine.push_back(x);
      }
      each_transition(
          st, mine, way, w.head_buffers[0],
          [&](std::size_t i, const Transition& f) {
            const std::uint64_t x = mine[i], z = f.neighbour;
            if (!admits(w, shape.head_position(h + 1), z)) return;
            std::uint8_t& flags = head_flags[h][x];
            if (head_value(head_value, w, h + 1, z, f.rel, f.type, x, f.arrive, f.leave, false)) {
              if (flags & kHeadOn) flags |= kHeadTwice;
              flags |= kHeadOn;
            }
            if (apart && z != x && w.seen[z] != (pass | x) &&
                head_value(head_value, w, h + 1, z, f.rel, f.type, x, f.arrive, f.leave, true)) {
              w.seen[z] = pass | x;
              if (flags & kSafeOn) flags |= kSafeTwice;
              flags |= kSafeOn;
            }
          },
          w.via);
    });
  }

  // A start's classes over its paths, each path's relationships apart, found path by path among
  // `want` (the levels' classes bound them at every node).
  const auto head_exists = [&](auto&& self, Worker& w, std::size_t h) -> bool {
    if (h == H) return true;
    std::vector<Transition>& buffer = w.head_buffers[h + 1];
    const std::uint64_t one[1] = {w.head_nodes[h]};
    StepTest& st = *steps[shape.head_step(h)];
    st.list(one, shape.head_way(chain, h), buffer, w.via);
    const auto taken = w.rels.begin() + static_cast<std::ptrdiff_t>(T + h);
    for (std::size_t b = 0; b < buffer.size(); ++b) {
      const Transition f = buffer[b];
      if (apart && std::find(w.rels.begin(), taken, f.rel) != taken) continue;
      const std::uint64_t z = f.neighbour;
      if (!admits(w, shape.head_position(h + 1), z)) continue;
      if (h + 1 < H && (head_flags[h + 1][z] & kHeadOn) == 0) continue;
      w.rels[T + h] = f.rel;
      w.head_nodes[h + 1] = z;
      if (self(self, w, h + 1)) return true;
    }
    return false;
  };
  // Whether the cell of `z` at tail depth d reaches a class of `want` (whose words are `in`).
  // (w.wanted[t]: the classes of `want` when it was listed, some since found.)
  const auto reach_meets = [&](Worker& w, std::size_t t, std::size_t d, std::uint64_t z,
                               const Bits& want, std::pair<std::size_t, std::size_t> in) {
    if (use_lists) {
      if (!listed[d].filled(z)) return false;
      const ClassCells::View cell = listed[d].view(z);
      const ClassMembers& wanted = w.wanted[t];
      for (const auto part : {cell.twice, cell.once}) {
        // Few classes looked for (most often one) are sought in the cell's sorted lists.
        if (wanted.size() * 8 < part.size()) {
          for (const std::uint16_t c : wanted) {
            if (want.has(c) && std::binary_search(part.begin(), part.end(), c)) return true;
          }
          continue;
        }
        for (const std::uint16_t c : part) {
          if (want.has(c)) return true;
        }
      }
      return false;
    } else {
      return cells[d][z].reach.meets_in(want, in);
    }
  };
  const auto tail_search = [&](auto&& self, Worker& w, std::size_t t, Bits& want,
                               Bits& found) -> void {
    if (t == T) {
      const std::uint32_t c = class_of[w.tail_nodes[shape.at]];
      if (!want.has(c)) return;
      w.head_nodes[0] = w.tail_nodes[0];
      if (!head_exists(head_exists, w, 0)) return;
      found.set(c);
      want.reset(c);
      return;
    }
    std::vector<Transition>& buffer = w.tail_buffers[t + 1];
    const std::uint64_t one[1] = {w.tail_nodes[t]};
    StepTest& st = *steps[shape.tail_step(t)];
    st.list(one, shape.tail_way(chain, t), buffer, w.via);
    if ((w.pulled += static_cast<std::uint32_t>(buffer.size()) + 1) >= 4096) {
      w.pulled = 0;
      eval::check_query_limits();
    }
    const auto taken = w.rels.begin() + static_cast<std::ptrdiff_t>(t);
    // The words holding the classes looked for (most often one); they only shrink below.
    const auto in = want.words();
    if (use_lists) {
      ClassMembers& wanted = w.wanted[t];
      wanted.clear();
      for (std::size_t i = in.first; i < in.second; ++i) {
        for (std::uint64_t bits = want.w[i]; bits != 0; bits &= bits - 1) {
          wanted.push_back(static_cast<std::uint16_t>(i * 64 + std::countr_zero(bits)));
        }
      }
    }
    for (std::size_t b = 0; b < buffer.size() && want.any_in(in); ++b) {
      const Transition f = buffer[b];
      if (apart && std::find(w.rels.begin(), taken, f.rel) != taken) continue;
      const std::uint64_t z = f.neighbour;
      const std::size_t d = t + 1;
      if (!admits(w, shape.tail_position(d), z)) continue;
      if (d < shape.at && !reach_meets(w, t, d, z, want, in)) continue;
      if (d == shape.at && !want.has(class_of[z])) continue;
      if (d >= shape.at && d < T && !cell_reaches(d, z)) continue;
      w.rels[t] = f.rel;
      w.tail_nodes[d] = z;
      self(self, w, d, want, found);
    }
  };
  const auto search = [&](Worker& w, std::uint64_t x, Bits want) {
    Bits found;
    w.tail_nodes[0] = x;
    tail_search(tail_search, w, 0, want, found);
    return found;
  };

  // Over four steps, a walk going back to no node it left and over no self-loop takes one
  // relationship twice only around a triangle through its start: n0, n1, n2, n0, n1 along the
  // chain, the first relationship taken again last. The classes of such walks from `s`, by the
  // tail's first relationship, into w.closing.
  // The triangle's roles: x[0] at positions 0 and 3, x[1] at 1 and 4, x[2] at 2; the steps
  // going from role to role, 0 to 1 (steps 0 and 3), 1 to 2 (step 1), 2 to 0 (step 2).
  const auto role_admits = [&](Worker& w, std::uint64_t x, std::size_t role) {
    for (std::size_t p = role; p <= k; p += 3) {
      if (!admits(w, p, x)) return false;
    }
    return true;
  };
  // Whether relationship `e` joining the nodes of roles i and j (ni, nj) is taken by the steps
  // between them.
  const auto roles_joined = [&](const Near& e, std::size_t i, std::uint64_t ni, std::size_t j,
                                std::uint64_t nj) {
    const std::size_t from = (j + 1) % 3 == i ? j : i;  // the role the steps leave
    const std::uint64_t a = from == i ? ni : nj, b = from == i ? nj : ni;
    const core::EdgeEnds ends{e.source, e.target, e.type};
    for (std::size_t q = from; q < k; q += 3) {
      if (!steps[q]->takes(e.rel, ends, a, b)) return false;
    }
    return true;
  };
  const auto closing_walks = [&](Worker& w, std::uint64_t s) {
    w.closing.clear();
    std::size_t rs = 0, ru = 1, rv = 2;  // the start's role, then the others'
    switch (shape.g % 3) {
      case 0:
        rs = 0, ru = 1, rv = 2;
        break;
      case 1:
        rs = 1, ru = 0, rv = 2;
        break;
      default:
        rs = 2, ru = 0, rv = 1;
        break;
    }
    if (!role_admits(w, s, rs)) return;
    const core::GraphAccess& view = w.via != nullptr ? *w.via : graph;
    const auto around = [&](std::uint64_t x, std::vector<Near>& out) {
      out.clear();
      const std::uint64_t one[1] = {x};
      try {
        view.visit_adjacent(one, core::kBoth, [&](std::size_t, core::AdjList o, core::AdjList in) {
          for (const core::AdjEntry e : o) {
            if (e.neighbor_id != x) {
              out.push_back({e.neighbor_id, e.edge_id, x, e.neighbor_id, e.type_id});
            }
          }
          for (const core::AdjEntry e : in) {
            if (e.neighbor_id != x) {
              out.push_back({e.neighbor_id, e.edge_id, e.neighbor_id, x, e.type_id});
            }
          }
        });
      } catch (const core::GraphError& e) {
        throw CypherError(e);
      }
    };
    around(s, w.near);
    if (w.near.size() < 2) return;
    // Each neighbour's relationships side by side, and whether each may be the start's side to
    // the second role's node (bit 0) or the third's (bit 1).
    std::sort(w.near.begin(), w.near.end(),
              [](const Near& p, const Near& q) { return p.node < q.node; });
    w.near_use.assign(w.near.size(), 0);
    bool any_u = false, any_v = false;
    for (std::size_t i = 0; i < w.near.size(); ++i) {
      const Near& e = w.near[i];
      if (role_admits(w, e.node, ru) && roles_joined(e, rs, s, ru, e.node)) {
        w.near_use[i] |= 1;
        any_u = true;
      }
      if (role_admits(w, e.node, rv) && roles_joined(e, rs, s, rv, e.node)) {
        w.near_use[i] |= 2;
        any_v = true;
      }
    }
    if (!any_u || !any_v) return;
    if (++w.epoch == 0) {
      std::fill(w.near_stamp.begin(), w.near_stamp.end(), 0);
      w.epoch = 1;
    }
    for (std::uint32_t i = static_cast<std::uint32_t>(w.near.size()); i-- > 0;) {
      if ((w.near_use[i] & 2) == 0) continue;
      w.near_stamp[w.near[i].node] = w.epoch;
      w.near_at[w.near[i].node] = i;
    }
    const auto add = [&](std::uint64_t first, const Bits& c) {
      for (auto& [rel, classes] : w.closing) {
        if (rel == first) {
          classes |= c;
          return;
        }
      }
      w.closing.emplace_back(first, c);
    };
    for (std::size_t i = 0; i < w.near.size(); ++i) {
      if ((w.near_use[i] & 1) == 0) continue;
      const Near& su = w.near[i];
      const std::uint64_t u = su.node;
      // Each neighbour's relationships listed once, for all those joining it to the start.
      if (i == 0 || w.near[i - 1].node != u || (w.near_use[i - 1] & 1) == 0) {
        around(u, w.further);
      }
      for (const Near& uv : w.further) {
        const std::uint64_t v = uv.node;
        if (v == s || w.near_stamp[v] != w.epoch || !roles_joined(uv, ru, u, rv, v)) continue;
        for (std::size_t j = w.near_at[v]; j < w.near.size() && w.near[j].node == v; ++j) {
          if ((w.near_use[j] & 2) == 0) continue;
          const Near& sv = w.near[j];
          std::uint64_t x[3];
          const Near* by[3][3] = {};  // the relationship between roles
          x[rs] = s, x[ru] = u, x[rv] = v;
          by[rs][ru] = by[ru][rs] = &su;
          by[rs][rv] = by[rv][rs] = &sv;
          by[ru][rv] = by[rv][ru] = &uv;
          const std::size_t q = shape.tail_step(0);  // the tail's first step, between roles
          add(by[q % 3][(q + 1) % 3]->rel, Bits::of(class_of[x[shape.a % 3]]));
        }
      }
    }
  };

  // The aggregated node in the start's role around a triangle: walks around one reach the
  // start's own class.
  const bool self_closing = shape.a % 3 == shape.g % 3;
  // Per group: its classes, the first of its starts (in scan order) with a path.
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<Bits> group_classes(groups.size());
  std::vector<std::uint32_t> first_found(groups.size(), kNone);
  std::atomic<std::uint64_t> checked_groups = 0;
  // A start's classes: over the walks the levels count, and over those sure to be paths.
  // `closing(s)`: whether the walks around triangles are worth taking out of the sure ones.
  const auto start_classes = [&](Worker& w, std::uint64_t x, auto&& closing) {
    std::pair<Bits, Bits> none;
    // The head's first relationships with a way on: how many (two at most) and the first.
    std::uint64_t head_first = 0, safe_first = 0;
    int heads = 0, safe_heads = 0;
    if (H > 0) {
      std::vector<Transition>& buffer = w.head_buffers[0];
      const std::uint64_t one[1] = {x};
      steps[shape.head_step(0)]->list(one, shape.head_way(chain, 0), buffer, w.via);
      for (const Transition& f : buffer) {
        if (!admits(w, shape.head_position(1), f.neighbour)) continue;
        if (heads < 2 &&
            head_value(head_value, w, 1, f.neighbour, f.rel, f.type, x, f.arrive, f.leave, false)) {
          if (heads++ == 0) head_first = f.rel;
        }
        // Checked: the first nodes of the heads, two at most.
        if (apart && safe_heads < 2 && f.neighbour != x &&
            !(safe_heads == 1 && safe_first == f.neighbour) &&
            head_value(head_value, w, 1, f.neighbour, f.rel, f.type, x, f.arrive, f.leave, true)) {
          if (safe_heads++ == 0) safe_first = f.neighbour;
        }
      }
      if (heads == 0) return none;
    }
    // Whether a head leaves the start over another relationship than the tail's first, `rel`
    // (checked: to another node than its first, `node`).
    const auto head_ok = [&](std::uint64_t rel, std::uint64_t node, bool checked) {
      if (H == 0) return true;
      const int n = checked ? safe_heads : heads;
      if (!apart) return n > 0;
      return n >= 2 || (n == 1 && (checked ? safe_first != node : head_first != rel));
    };
    Bits r, s;
    w.sure_over.clear();
    std::vector<Transition>& buffer = w.tail_buffers[0];
    const std::uint64_t one[1] = {x};
    steps[shape.tail_step(0)]->list(one, shape.tail_way(chain, 0), buffer, w.via);
    if ((w.pulled += static_cast<std::uint32_t>(buffer.size()) + 1) >= 4096) {
      w.pulled = 0;
      eval::check_query_limits();
    }
    for (const Transition& f : buffer) {
      const std::uint64_t z = f.neighbour;
      if (!admits(w, shape.tail_position(1), z)) continue;
      const bool counted = head_ok(f.rel, z, false);
      const bool checked = apart && z != x && head_ok(f.rel, z, true);
      if (!counted && !checked) continue;
      if (use_lists) {
        tail_lists(tail_lists, w, 1, z, f.rel, f.type, x, f.arrive, f.leave, checked);
        const auto& found = w.at[1];
        if (counted) {
          for (const std::uint16_t c : found.raw) r.set(c);
        }
        if (checked && !found.sure.empty()) {
          Bits sv;
          for (const std::uint16_t c : found.sure) sv.set(c);
          s |= sv;
          if (k == 4) w.sure_over.emplace_back(f.rel, sv);
        }
        continue;
      }
      const auto [v, sv] =
          tail_values(tail_values, w, 1, z, f.rel, f.type, x, f.arrive, f.leave, checked);
      if (counted) r |= v;
      if (checked) {
        s |= sv;
        if (k == 4 && sv.any()) w.sure_over.emplace_back(f.rel, sv);
      }
    }
    if (!apart) s = r;
    // Walks around a triangle through the start taken out, where they could matter: where the
    // aggregated node is the start's node again, its class; otherwise those of the triangles'
    // walks.
    if (apart && k == 4 && self_closing) {
      s = s & ~Bits::of(class_of[x]);
    } else if (apart && k == 4 && s.any() && closing(s)) {
      closing_walks(w, x);
      if (!w.closing.empty()) {
        s = Bits{};
        for (const auto& [rel, v] : w.sure_over) {
          Bits kept = v;
          for (const auto& [closed, c] : w.closing) {
            if (closed == rel) kept = kept & ~c;
          }
          s |= kept;
        }
      }
    }
    return std::pair{r, s};
  };
  // A group's classes from its starts' (`of(i)`: start i's), the classes not sure looked for
  // path by path.
  const auto finish_group = [&](Worker& w, std::size_t gi, auto&& of) {
    Bits all, sure;
    std::vector<std::pair<std::uint32_t, Bits>> unsure;  // starts with classes not yet sure
    for (const std::uint32_t i : groups[gi]) {
      const auto [r, s] = of(i, sure);
      if (!r.any()) continue;
      all |= r;
      sure |= s;
      if (first_found[gi] == kNone && !s.any()) {
        // The start's classes found path by path: none left in doubt.
        const Bits found = search(w, starts[i], r);
        if (found.any()) first_found[gi] = i;
        sure |= found;
        continue;
      }
      if (first_found[gi] == kNone) first_found[gi] = i;
      if (!(r == s)) unsure.emplace_back(i, r & ~s);
    }
    if (first_found[gi] == kNone) return;
    if (!(all == sure)) {
      // The classes only walks taking a relationship twice might reach: looked for path by path
      // from each start.
      checked_groups.fetch_add(1, std::memory_order_relaxed);
      Bits want = all & ~sure;
      for (const auto& [i, maybe] : unsure) {
        const Bits ask = maybe & want;
        if (!ask.any()) continue;
        const Bits found = search(w, starts[i], ask);
        sure |= found;
        want = want & ~found;
        if (!want.any()) break;
      }
      all = sure;
    }
    group_classes[gi] = all;
  };
  if (base != nullptr && groups.size() >= 64) {
    // Many groups: split among the workers, each start's triangles looked at only where its
    // classes add to those sure already.
    run_walk_chunks(base, groups.size(),
                    walk_chunk_count(std::max(groups.size() * 16, kParallelWalkNodes)),
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                      with_worker(base, [&](Worker& w) {
                        for (std::size_t gi = begin; gi < end; ++gi) {
                          finish_group(w, gi, [&](std::uint32_t i, const Bits& sure) {
                            return start_classes(w, starts[i], [&](const Bits& s) {
                              return first_found[gi] == kNone || s.beyond(sure);
                            });
                          });
                        }
                      });
                    });
  } else {
    // Few groups: their starts split among the workers first.
    std::vector<std::uint32_t> members;
    for (const auto& group : groups) members.insert(members.end(), group.begin(), group.end());
    std::vector<std::pair<Bits, Bits>> of_start(starts.size());
    held.add(starts.size() * sizeof(std::pair<Bits, Bits>) + members.size() * 4);
    const auto each = [&](Worker& w, std::size_t begin, std::size_t end) {
      for (std::size_t m = begin; m < end; ++m) {
        of_start[members[m]] =
            start_classes(w, starts[members[m]], [](const Bits&) { return true; });
      }
    };
    if (base != nullptr && members.size() >= kParallelWalkNodes / 16) {
      run_walk_chunks(base, members.size(), walk_chunk_count(members.size() * 16),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        with_worker(base, [&](Worker& w) { each(w, begin, end); });
                      });
    } else {
      with_worker(nullptr, [&](Worker& w) { each(w, 0, members.size()); });
    }
    with_worker(nullptr, [&](Worker& w) {
      for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        finish_group(w, gi, [&](std::uint32_t i, const Bits&) { return of_start[i]; });
      }
    });
  }

  if (shape.turned) {
    std::vector<std::uint32_t> row_classes;
    std::vector<frame::Row> out =
        turned_rows(plan, layout, graph, group_classes, first_found, class_keys, class_nodes,
                    *value_slot, group_keys, row_classes, held, scanned);
    // The keys' node lies inside the chain or the plan starts elsewhere: the plain rows' order
    // found level by level from the plan's scan, where it can be, rather than the caller listing
    // the plain rows' paths up to the last group's first one.
    const bool keys_in_order = shape.a == 0 && walked_in_order(chain);
    if (group_keys != nullptr && !keys_in_order && out.size() > 1 && chain.chunked &&
        chain.walk.size() == k) {
      folded::ChainCounts counts(chain, graph, layout, held, scanned.table(node_limit),
                                 scanned_ids);
      std::vector<std::uint32_t> row_of(class_keys.size(), folded::ChainCounts::kNoGroup);
      for (std::uint32_t r = 0; r < row_classes.size(); ++r) row_of[row_classes[r]] = r;
      std::vector<std::uint32_t> group_of(node_limit, folded::ChainCounts::kNoGroup);
      held.add(node_limit * sizeof(std::uint32_t));
      for (std::uint64_t v = 0; v < node_limit; ++v) {
        if (class_of[v] != kNoClass && class_of[v] < row_of.size())
          group_of[v] = row_of[class_of[v]];
      }
      if (const auto met = counts.first_met_by_levels(shape.a, group_of, out.size())) {
        rows_in_order(out, *met);
        ++folded_groups_ordered_by_levels();
        group_keys->clear();
      }
    }
    return out;
  }

  // The rows: the keys as each group's first row shows them, each item over its classes' values.
  std::vector<std::optional<std::size_t>> item_slots;
  for (const auto& item : plan.aggregations) {
    item_slots.push_back(layout.slot_of(ast::item_column_name(item)));
  }
  std::vector<std::uint32_t> order;
  for (std::uint32_t gi = 0; gi < groups.size(); ++gi) {
    if (first_found[gi] != kNone) order.push_back(gi);
  }
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return first_found[a] < first_found[b]; });
  // Items over integers (or nulls) are made from each group's classes directly; the others'
  // values once per set of classes, by the aggregate itself.
  enum class Direct : std::uint8_t { None, Count, Sum, Avg, Min, Max };
  std::vector<Direct> direct(shape.calls.size(), Direct::None);
  std::vector<Bits> valued(shape.calls.size());  // per item: the classes with a value
  std::vector<std::vector<std::int64_t>> integer_of(shape.calls.size());
  bool memo_needed = false;
  for (std::size_t i = 0; i < shape.calls.size(); ++i) {
    if (shape.whole[i]) {
      // The node itself: one class per node, counted.
      direct[i] = Direct::Count;
      for (std::size_t c = 0; c < class_values.size(); ++c) valued[i].set(c);
      continue;
    }
    bool integers = true;
    integer_of[i].assign(class_values.size(), 0);
    for (std::size_t c = 0; c < class_values.size(); ++c) {
      const CypherValue& x = class_values[c][i];
      if (x.is_null()) continue;
      if (!x.is(ValueKind::Integer)) {
        integers = false;
        break;
      }
      valued[i].set(c);
      integer_of[i][c] = x.as_int();
    }
    const std::string& name = shape.calls[i]->name;
    const bool least = named(name, "min") || named(name, "max");
    // Classes told apart by another item's values may share this one's: a DISTINCT count, sum
    // or average counts each value once.
    if (integers && !least) {
      std::vector<std::int64_t> seen;
      for (std::size_t c = 0; c < class_values.size(); ++c) {
        if (valued[i].has(c)) seen.push_back(integer_of[i][c]);
      }
      std::sort(seen.begin(), seen.end());
      integers = std::adjacent_find(seen.begin(), seen.end()) == seen.end();
    }
    if (integers) {
      direct[i] = named(name, "min")   ? Direct::Min
                  : named(name, "max") ? Direct::Max
                  : named(name, "sum") ? Direct::Sum
                  : named(name, "avg") ? Direct::Avg
                                       : Direct::Count;
    }
    memo_needed = memo_needed || direct[i] == Direct::None;
  }
  const auto direct_value = [&](std::size_t i, const Bits& classes) {
    const Bits with = classes & valued[i];
    if (direct[i] == Direct::Count) {
      return CypherValue::integer(static_cast<std::int64_t>(with.count()));
    }
    std::int64_t total = 0, count = 0;
    std::optional<std::int64_t> best;
    for (std::size_t word = 0; word < W; ++word) {
      for (std::uint64_t bits = with.w[word]; bits != 0; bits &= bits - 1) {
        const std::int64_t n = integer_of[i][word * 64 + std::countr_zero(bits)];
        total += n;
        ++count;
        if (!best || (direct[i] == Direct::Min ? n < *best : n > *best)) best = n;
      }
    }
    switch (direct[i]) {
      case Direct::Count:
        return CypherValue::integer(count);
      case Direct::Sum:
        return CypherValue::integer(total);
      case Direct::Avg:
        if (count == 0) return CypherValue::null();
        return CypherValue::floating(static_cast<double>(total) / static_cast<double>(count));
      default:
        return best ? CypherValue::integer(*best) : CypherValue::null();
    }
  };
  std::vector<std::uint32_t> set_of(memo_needed ? order.size() : 0);
  std::vector<std::vector<CypherValue>> set_values;
  if (memo_needed) {
    struct SetHash {
      std::size_t operator()(const Bits& b) const { return b.hash(); }
    };
    std::unordered_map<Bits, std::uint32_t, SetHash> sets;
    for (std::size_t j = 0; j < order.size(); ++j) {
      const Bits& classes = group_classes[order[j]];
      const auto [it, added] =
          sets.try_emplace(classes, static_cast<std::uint32_t>(set_values.size()));
      if (added) {
        std::vector<CypherValue> values;
        for (std::size_t i = 0; i < shape.calls.size(); ++i) {
          if (direct[i] != Direct::None) {
            values.emplace_back();
            continue;
          }
          eval::AggregateState state(*shape.calls[i]);
          for (std::size_t c = 0; c < class_values.size(); ++c) {
            if (classes.has(c)) state.add_value(CypherValue(class_values[c][i]));
          }
          values.push_back(state.finish(nullptr, graph, layout));
        }
        set_values.push_back(std::move(values));
      }
      set_of[j] = it->second;
    }
  }
  // The rows on the pool: the keys as each group's first row shows them.
  std::vector<std::optional<frame::Row>> made(order.size());
  pooled(order.size(), shape.g,
         [&](auto&&, const core::GraphAccess& view, std::size_t begin, std::size_t end) {
           frame::Row keyed = frame::acquire_row(layout.size());
           for (std::size_t j = begin; j < end; ++j) {
             frame::Row row = frame::acquire_row(layout.size());
             keyed[*first_slot] = frame::SlotValue::node_ref(starts[first_found[order[j]]]);
             for (const auto& key : plan.keys) {
               if (const auto slot = layout.slot_of(ast::item_column_name(key))) {
                 row[*slot] =
                     frame::slot_from_value(eval::eval_expr(key.expr, keyed, view, layout));
               }
             }
             for (std::size_t i = 0; i < shape.calls.size(); ++i) {
               if (!item_slots[i]) continue;
               row[*item_slots[i]] = frame::slot_from_value(
                   direct[i] != Direct::None ? direct_value(i, group_classes[order[j]])
                                             : set_values[set_of[j]][i]);
             }
             made[j] = std::move(row);
             if ((j & 4095) == 4095) eval::check_query_limits();
           }
         });
  std::vector<frame::Row> out;
  out.reserve(order.size());
  for (auto& row : made) out.push_back(std::move(*row));
  const bool in_plain_order = shape.g == 0 && walked_in_order(chain);
  if (group_keys != nullptr && !in_plain_order && out.size() > 1 && chain.chunked &&
      chain.walk.size() == k) {
    // The plain rows' order found level by level from the plan's scan, where it can be.
    folded::ChainCounts counts(chain, graph, layout, held, scanned.table(node_limit), scanned_ids);
    std::vector<std::uint32_t> group_of(node_limit, folded::ChainCounts::kNoGroup);
    held.add(node_limit * (sizeof(std::uint32_t) + 1));
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      for (const std::uint32_t m : groups[order[i]]) group_of[starts[m]] = i;
    }
    // Per position and node: whether it may lie on a path, from the levels.
    std::vector<std::uint8_t> live((k + 1) * node_limit, 0);
    held.add(live.size());
    for (std::size_t t = 0; t <= T; ++t) {
      std::uint8_t* at = live.data() + shape.tail_position(t) * node_limit;
      for (std::uint64_t v = 0; v < node_limit; ++v) {
        at[v] = t > 0 && t < T ? cell_reaches(t, v) : positions[shape.tail_position(t)]->admits(v);
      }
    }
    for (std::size_t h = 1; h <= H; ++h) {
      std::uint8_t* at = live.data() + shape.head_position(h) * node_limit;
      for (std::uint64_t v = 0; v < node_limit; ++v) {
        at[v] = h < H ? (head_flags[h][v] & kHeadOn) != 0
                      : positions[shape.head_position(h)]->admits(v);
      }
    }
    if (const auto met = counts.first_met_by_levels(shape.g, group_of, out.size(), &live)) {
      rows_in_order(out, *met);
      ++folded_groups_ordered_by_levels();
      group_keys = nullptr;
    }
  }
  if (group_keys != nullptr && !in_plain_order) {
    // The caller puts the groups in the plain rows' order by their keys.
    std::vector<std::uint64_t> firsts;
    firsts.reserve(order.size());
    for (const std::uint32_t gi : order) firsts.push_back(starts[first_found[gi]]);
    node_group_keys(plan, *first_slot, firsts, graph, layout, *group_keys);
  }
  scanned.spend();
  folded_class_checked_groups() += checked_groups.load();
  if (W > 2) ++folded_class_wide_runs();
  ++folded_class_runs();
  ++folded_chain_runs();
  return out;
}

// The class form in the narrowest sets holding the classes.
std::optional<std::vector<frame::Row>> classes_in_words(const planner::EagerAggregation& plan,
                                                        const FoldedChain& chain,
                                                        const Shape& shape,
                                                        const core::GraphAccess& graph,
                                                        const frame::FrameLayout& layout,
                                                        std::vector<std::string>* group_keys) {
  // One word of classes where they are few (most properties' values), the narrowest that holds
  // them otherwise.
  std::size_t needed = 0;
  if (const std::size_t least = folded_group_classes_least_words(); least > 1) {
    needed = 64 * (least - 1) + 1;
  } else if (auto rows = class_rows<1>(plan, chain, shape, graph, layout, group_keys, needed)) {
    return rows;
  }
  if (needed == 0) return std::nullopt;
  const auto in = [&]<std::size_t W>() -> std::optional<std::vector<frame::Row>> {
    if (needed > 64 * W) return std::nullopt;
    std::size_t more = 0;
    return class_rows<W>(plan, chain, shape, graph, layout, group_keys, more);
  };
  if (needed <= 64 * kWords[1]) return in.template operator()<kWords[1]>();
  if (needed <= 64 * kWords[2]) return in.template operator()<kWords[2]>();
  if (needed <= 64 * kWords[3]) return in.template operator()<kWords[3]>();
  return in.template operator()<kWords[4]>();
}

// The run counters as a form found them, put back where a form answering part of a statement
// leaves it all to another.
class RunCounts {
 public:
  RunCounts()
      : chain_(folded_chain_runs()),
        classes_(folded_class_runs()),
        wide_(folded_class_wide_runs()),
        turned_(folded_class_turned_runs()),
        split_(folded_class_split_runs()),
        checked_(folded_class_checked_groups()),
        ordered_(folded_groups_ordered_by_levels()) {}
  void restore() const {
    folded_chain_runs() = chain_;
    folded_class_runs() = classes_;
    folded_class_wide_runs() = wide_;
    folded_class_turned_runs() = turned_;
    folded_class_split_runs() = split_;
    folded_class_checked_groups() = checked_;
    folded_groups_ordered_by_levels() = ordered_;
  }
  std::uint64_t chain() const { return chain_; }
  std::uint64_t classes() const { return classes_; }

 private:
  std::uint64_t chain_, classes_, wide_, turned_, split_, checked_, ordered_;
};

// The scan's ids where a leaf seeks them or a parallel pipeline placed a chunk of them, kept to
// be placed again for each form that runs on them, and for the plain rows where none answers
// (with the run counters as the forms found them).
class FormsScanIds {
 public:
  FormsScanIds(const FoldedChain& chain, const core::GraphAccess& graph,
               const frame::FrameLayout& layout) {
    if (chain.seed != nullptr) {
      ids_ = seeded_starts(chain, graph, layout, taken_);
    } else if (chain.chunked) {
      ids_ = eval::take_seed_ids();
      taken_ = ids_.has_value();
    }
  }
  // The ids placed again for the next form.
  void place() const {
    if (taken_) eval::place_seed_ids(*ids_);
  }
  // The ids placed again and the run counters as they were: nothing has answered.
  void put_back() const {
    place();
    counted_.restore();
  }
  const RunCounts& counted() const { return counted_; }

 private:
  std::optional<std::vector<std::uint64_t>> ids_;
  bool taken_ = false;
  RunCounts counted_;
};

ast::ProjectionItem copy_of(const ast::ProjectionItem& item) {
  return {item.expr.clone(), item.alias, item.source_text};
}

// The items split by the node they read, each part answered by the classes on its own. The
// groups are those of the starts with a path, in the order their first such start gives, whichever
// node's classes a part reads: the parts' rows join row by row (their keys compared).
// The plan's items split by the node they read, none where fewer than two nodes or a part the
// class form does not take.
std::optional<std::vector<planner::EagerAggregation>> class_parts(
    const planner::EagerAggregation& plan, const FoldedChain& chain) {
  if (chain.optional || plan.aggregations.size() < 2) return std::nullopt;
  std::vector<std::string> read_by;
  std::vector<planner::EagerAggregation> parts;
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || call->args.size() != 1) return std::nullopt;
    ast::NameSet read;
    ast::expr_dependencies(call->args[0], read);
    if (read.size() != 1) return std::nullopt;
    const auto j = static_cast<std::size_t>(
        std::find(read_by.begin(), read_by.end(), *read.begin()) - read_by.begin());
    if (j == read_by.size()) {
      read_by.push_back(*read.begin());
      parts.emplace_back();
      for (const auto& key : plan.keys) parts.back().keys.push_back(copy_of(key));
    }
    parts[j].aggregations.push_back(copy_of(item));
  }
  if (parts.size() < 2) return std::nullopt;
  for (const auto& part : parts) {
    if (!shape_of(part, chain)) return std::nullopt;
  }
  return parts;
}

std::optional<std::vector<frame::Row>> split_class_rows(const planner::EagerAggregation& plan,
                                                        const FoldedChain& chain,
                                                        const core::GraphAccess& graph,
                                                        const frame::FrameLayout& layout,
                                                        std::vector<std::string>* group_keys) {
  auto split = class_parts(plan, chain);
  if (!split) return std::nullopt;
  const std::vector<planner::EagerAggregation>& parts = *split;
  std::vector<std::optional<std::size_t>> key_slots;
  for (const auto& key : plan.keys) {
    key_slots.push_back(layout.slot_of(ast::item_column_name(key)));
    if (!key_slots.back()) return std::nullopt;
  }
  // Placed again for each part, and for the plain rows where a part does not answer.
  const FormsScanIds scan(chain, graph, layout);
  const auto put_back = [&] { scan.put_back(); };
  const RunCounts& counted = scan.counted();
  std::vector<frame::Row> out;
  std::vector<std::string> first_keys;
  for (std::size_t j = 0; j < parts.size(); ++j) {
    scan.place();
    std::vector<std::string> keys;
    std::optional<std::vector<frame::Row>> rows;
    try {
      rows = classes_in_words(parts[j], chain, *shape_of(parts[j], chain), graph, layout,
                              group_keys != nullptr ? &keys : nullptr);
    } catch (const CypherError&) {
      put_back();
      throw;
    }
    if (!rows || (j > 0 && (rows->size() != out.size() || keys != first_keys))) {
      put_back();
      return std::nullopt;
    }
    if (j == 0) {
      out = std::move(*rows);
      first_keys = std::move(keys);
      continue;
    }
    for (std::size_t r = 0; r < out.size(); ++r) {
      std::string mine, theirs;
      for (const auto& slot : key_slots) {
        eval::append_group_key_bytes(mine,
                                     eval::value_to_group_key(frame::slot_to_value(out[r][*slot])));
        eval::append_group_key_bytes(
            theirs, eval::value_to_group_key(frame::slot_to_value((*rows)[r][*slot])));
      }
      if (mine != theirs) {
        put_back();
        return std::nullopt;
      }
      for (const auto& item : parts[j].aggregations) {
        if (const auto slot = layout.slot_of(ast::item_column_name(item))) {
          out[r][*slot] = std::move((*rows)[r][*slot]);
        }
      }
    }
  }
  // One answer, counted once.
  folded_class_runs() = counted.classes() + 1;
  folded_chain_runs() = counted.chain() + 1;
  ++folded_class_split_runs();
  if (group_keys != nullptr) *group_keys = std::move(first_keys);
  return out;
}

// The class forms: the items over one node, split by node, or turned.
std::optional<std::vector<frame::Row>> class_forms(const planner::EagerAggregation& plan,
                                                   const FoldedChain& chain,
                                                   const core::GraphAccess& graph,
                                                   const frame::FrameLayout& layout,
                                                   std::vector<std::string>* group_keys) {
  // Counts of the nodes of one position each their own class, too many: the keys' values are the
  // classes instead, reached from each of those nodes.
  const auto turned = turned_shape_of(plan, chain);
  if (turned && folded_group_classes_turned_first()) {
    return classes_in_words(plan, chain, *turned, graph, layout, group_keys);
  }
  if (const auto shape = shape_of(plan, chain)) {
    if (auto rows = classes_in_words(plan, chain, *shape, graph, layout, group_keys)) return rows;
  } else if (auto rows = split_class_rows(plan, chain, graph, layout, group_keys)) {
    return rows;
  }
  if (turned) return classes_in_words(plan, chain, *turned, graph, layout, group_keys);
  return std::nullopt;
}

// Whether the item is a sum over the paths: count(*), or a count, sum or average (none DISTINCT)
// of an expression reading one node.
bool path_sum(const ast::ProjectionItem& item) {
  const auto* call = item.expr.as<ast::FunctionCall>();
  if (call == nullptr || call->distinct) return false;
  if (named(call->name, "count") && call->args.empty()) return true;
  if (call->args.size() != 1 ||
      !(named(call->name, "count") || named(call->name, "sum") || named(call->name, "avg"))) {
    return false;
  }
  ast::NameSet read;
  ast::expr_dependencies(call->args[0], read);
  return read.size() == 1;
}

// The chain without its OPTIONAL step where no key nor item reads the step's end or
// relationship: the step then only repeats each path's row once per match (once where none),
// the rows' values and the order their groups come in the same. None where one reads it, or
// where a Filter of the step could raise (the plain rows ask them).
std::optional<FoldedChain> unread_optional_dropped(const planner::EagerAggregation& plan,
                                                   const FoldedChain& chain,
                                                   const core::GraphAccess& graph,
                                                   const frame::FrameLayout& layout) {
  const FoldedChain::Pendant& o = *chain.optional;
  ast::NameSet names;
  for (const auto& key : plan.keys) ast::expr_dependencies(key.expr, names);
  for (const auto& item : plan.aggregations) ast::expr_dependencies(item.expr, names);
  if (names.count(o.node.name) != 0 || (!o.step.rel.empty() && names.count(o.step.rel) != 0)) {
    return std::nullopt;
  }
  if (!parts_hold(o.node.checked, o.node.name, false, graph, layout) ||
      !parts_hold(o.step.rel_checked, o.step.rel, true, graph, layout)) {
    return std::nullopt;
  }
  FoldedChain bare = chain;
  bare.optional.reset();
  return bare;
}

// Sums over the paths beside items the class forms answer: those by the folded chain's counts
// weighing each node by its values (however many the groups), the others by the classes, each
// class row given its group's sums (found by the keys' values).
// With an OPTIONAL step, the classes walk the chain without it where neither they nor the keys
// read it (see unread_optional_dropped): its matches weigh the sums alone, which may read its end.
std::optional<std::vector<frame::Row>> with_path_sums(const planner::EagerAggregation& plan,
                                                      const FoldedChain& chain,
                                                      const core::GraphAccess& graph,
                                                      const frame::FrameLayout& layout,
                                                      std::vector<std::string>* group_keys) {
  if (plan.keys.empty()) return std::nullopt;
  planner::EagerAggregation sums, others;
  for (const auto& key : plan.keys) {
    sums.keys.push_back(copy_of(key));
    others.keys.push_back(copy_of(key));
  }
  for (const auto& item : plan.aggregations) {
    (path_sum(item) ? sums : others).aggregations.push_back(copy_of(item));
  }
  if (sums.aggregations.empty() || others.aggregations.empty()) return std::nullopt;
  std::optional<FoldedChain> bare;
  if (chain.optional) {
    bare = unread_optional_dropped(others, chain, graph, layout);
    if (!bare) return std::nullopt;
  }
  const FoldedChain& classed = bare ? *bare : chain;
  // The class forms' shapes, before any counting.
  if (!shape_of(others, classed) && !class_parts(others, classed) &&
      !turned_shape_of(others, classed)) {
    return std::nullopt;
  }
  std::vector<std::size_t> key_slots;
  for (const auto& key : plan.keys) {
    const auto slot = layout.slot_of(ast::item_column_name(key));
    if (!slot) return std::nullopt;
    key_slots.push_back(*slot);
  }
  const auto key_of = [&](const frame::Row& row) {
    std::string bytes;
    for (const std::size_t slot : key_slots) {
      eval::append_group_key_bytes(bytes,
                                   eval::value_to_group_key(frame::slot_to_value(row[slot])));
    }
    return bytes;
  };
  // Placed again for each form, and for the plain rows where they do not answer.
  const FormsScanIds scan(chain, graph, layout);
  const auto put_back = [&] { scan.put_back(); };
  const RunCounts& counted = scan.counted();
  put_back();
  std::optional<std::vector<frame::Row>> rows, summed;
  std::vector<std::string> keys;
  // The sums first: the levels without sets cost less than the classes.
  try {
    summed = folded_chain_aggregation(sums, chain, graph, layout, nullptr);
    if (!summed) {
      put_back();
      return std::nullopt;
    }
    scan.place();
    rows = class_forms(others, classed, graph, layout, group_keys != nullptr ? &keys : nullptr);
  } catch (const CypherError&) {
    put_back();
    throw;
  }
  if (!rows || summed->size() != rows->size()) {
    put_back();
    return std::nullopt;
  }
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t r = 0; r < summed->size(); ++r) by_key.emplace(key_of((*summed)[r]), r);
  std::vector<std::size_t> sum_slots;
  for (const auto& item : sums.aggregations) {
    if (const auto slot = layout.slot_of(ast::item_column_name(item))) sum_slots.push_back(*slot);
  }
  for (frame::Row& row : *rows) {
    const auto it = by_key.find(key_of(row));
    if (it == by_key.end()) {
      put_back();
      return std::nullopt;
    }
    for (const std::size_t slot : sum_slots) row[slot] = std::move((*summed)[it->second][slot]);
  }
  folded_chain_runs() = counted.chain() + 1;
  ++folded_class_path_sum_runs();
  if (group_keys != nullptr) *group_keys = std::move(keys);
  return rows;
}

}  // namespace

std::optional<std::vector<frame::Row>> folded_class_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::string>* group_keys) {
  if (!folded_group_classes_allowed()) return std::nullopt;
  if (!chain.optional) {
    if (auto rows = class_forms(plan, chain, graph, layout, group_keys)) return rows;
  } else if (const auto bare = unread_optional_dropped(plan, chain, graph, layout)) {
    // Only the sums over the paths see the repeats an unread OPTIONAL step makes: the classes
    // answer the rest over the chain alone.
    if (auto rows = class_forms(plan, *bare, graph, layout, group_keys)) return rows;
  }
  if (group_keys != nullptr) group_keys->clear();
  return with_path_sums(plan, chain, graph, layout, group_keys);
}

}  // namespace lumivale::cypher::operators
