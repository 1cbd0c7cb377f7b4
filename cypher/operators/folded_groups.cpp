#include "cypher/operators/folded_groups.h"

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/parallel_jobs.h"
#include "core/graph/pooled_vector.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/end_bits.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/operators/folded_chain_steps.h"
#include "cypher/operators/folded_start_counts.h"
#include "cypher/operators/group_node_set.h"

namespace lumivale::cypher::operators {
namespace {

using namespace folded;

// What an item asks of each group.
enum class ItemKind : std::uint8_t {
  Paths,    // count(*) or a plain count of a node of the chain: the group's number of paths
  Nodes,    // count(DISTINCT v) of the node v at its position: the group's nodes reached there
  Generic,  // any other aggregate, fed the nodes reached at its position with their paths
};

// How a generic item that is one aggregate call over one argument is made from its nodes' values
// (each node's value asked once for every group, see ArgumentValues): None for any other item.
enum class Fold : std::uint8_t {
  None,   // aggregated over the group's nodes by a GroupedAggregation
  State,  // a DISTINCT call or the least or greatest value: fed the values of the nodes
  Count,  // count(x): the paths through the nodes whose value is not null
  Sum,    // sum(x) of integers: each value times its paths
  Avg,    // avg(x) of integers: the same over the paths through nodes whose value is not null
};

struct Item {
  ItemKind kind = ItemKind::Generic;
  std::size_t at = kNoPosition;  // the position read (Paths: none)
  Fold fold = Fold::None;
};

// From this many rows on, the groups' rows are put in their places on the pool.
constexpr std::size_t kPooledPlacingRows = std::size_t{1} << 16;

// The fold of a call standing alone as an item (see Fold).
Fold fold_of(const ast::FunctionCall& call) {
  if (call.args.size() != 1) return Fold::None;
  if (named(call.name, "min") || named(call.name, "max")) return Fold::State;
  const bool sum = named(call.name, "sum"), avg = named(call.name, "avg");
  if (call.distinct && (sum || avg || named(call.name, "count") || named(call.name, "collect"))) {
    return Fold::State;
  }
  if (call.distinct) return Fold::None;
  if (named(call.name, "count")) return Fold::Count;
  return sum ? Fold::Sum : avg ? Fold::Avg : Fold::None;
}

// The position of the chain a name binds (k + 1: the OPTIONAL step's end), none for another.
std::optional<std::size_t> position_of(const FoldedChain& chain, const std::string& name) {
  for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
    if (chain.nodes[i].name == name) return i;
  }
  if (chain.optional && chain.optional->node.name == name) return chain.steps.size() + 1;
  return std::nullopt;
}

// The items' kinds and positions, none for an item the walk does not answer. `counts_only`: every
// aggregate is a count, whose value does not depend on the order its rows come in.
std::optional<std::vector<Item>> items_of(const planner::EagerAggregation& plan,
                                          const FoldedChain& chain, bool* counts_only = nullptr) {
  if (counts_only != nullptr) *counts_only = true;
  const auto note_kind = [&](const ast::FunctionCall& call) {
    if (counts_only != nullptr && !named(call.name, "count")) *counts_only = false;
  };
  std::vector<Item> items;
  // Without DISTINCT every path is a row of its own: only aggregates for which rows alike
  // weigh as one row with their number (a count, a sum) or not at all (the least, the greatest).
  // An average alone as an item: its total is checked to stay exact (see Fold::Avg).
  const auto weighs_alike = [](const ast::FunctionCall& call, bool alone) {
    return call.distinct || named(call.name, "count") || named(call.name, "min") ||
           named(call.name, "max") || named(call.name, "sum") || (alone && named(call.name, "avg"));
  };
  for (const auto& projection : plan.aggregations) {
    const auto* call = projection.expr.as<ast::FunctionCall>();
    if (call == nullptr || !checks::is_aggregate_function(call->name)) {
      // An expression over aggregates: each of them one the walk answers.
      bool alike = true;
      std::size_t counter = 0;
      eval::BindingMap unused;
      const eval::AggregateValue note = [&](const ast::FunctionCall& inner) {
        alike = alike && weighs_alike(inner, false);
        note_kind(inner);
        return CypherValue::null();
      };
      (void)eval::substitute_aggregate_calls(projection.expr, note, counter, unused);
      if (!alike || counter == 0) return std::nullopt;
      call = nullptr;
    } else if (!weighs_alike(*call, true)) {
      return std::nullopt;
    } else {
      note_kind(*call);
    }
    Item item;
    if (call == nullptr) {
      ast::NameSet names;
      ast::expr_dependencies(projection.expr, names);
      if (names.size() > 1) return std::nullopt;
      item.at = chain.steps.size();
      if (names.size() == 1) {
        const auto p = position_of(chain, *names.begin());
        if (!p) return std::nullopt;
        item.at = *p;
      }
      items.push_back(item);
      continue;
    }
    const bool counts = named(call->name, "count");
    if (counts && !call->distinct && call->args.empty()) {
      item.kind = ItemKind::Paths;
      items.push_back(item);
      continue;
    }
    if (call->args.size() != 1) return std::nullopt;
    // A plain count of the OPTIONAL step's end counts its matches: a generic item.
    if (const auto* v = call->args[0].as<ast::Variable>(); v != nullptr && counts) {
      if (const auto p = position_of(chain, v->name);
          p && (call->distinct || *p <= chain.steps.size())) {
        item.kind = call->distinct ? ItemKind::Nodes : ItemKind::Paths;
        item.at = call->distinct ? *p : kNoPosition;
        items.push_back(item);
        continue;
      }
    }
    ast::NameSet names;
    ast::expr_dependencies(projection.expr, names);
    if (names.size() > 1) return std::nullopt;
    item.at = chain.steps.size();  // reading nothing: any position's nodes stand for the rows
    if (names.size() == 1) {
      const auto p = position_of(chain, *names.begin());
      if (!p) return std::nullopt;
      item.at = *p;
    }
    item.fold = fold_of(*call);
    items.push_back(item);
  }
  return items;
}

// The positions of the chain the grouping keys read: one, or two where each key reads one node
// (or none) and one of the two is an end of the chain (`first`: the walk's start, an end; the
// chain's first node where the plan walks it from there in order, else the end the plan scans);
// none when they read anything else.
struct KeyPositions {
  std::size_t first = 0;
  std::size_t second = kNoPosition;
};
std::optional<KeyPositions> key_positions(const planner::EagerAggregation& plan,
                                          const FoldedChain& chain) {
  if (plan.keys.empty()) return std::nullopt;
  std::vector<std::size_t> at;
  for (const auto& key : plan.keys) {
    ast::NameSet names;
    ast::expr_dependencies(key.expr, names);
    if (names.size() > 1) return std::nullopt;
    if (names.empty()) continue;
    const auto p = position_of(chain, *names.begin());
    if (!p || *p > chain.steps.size()) return std::nullopt;
    if (std::find(at.begin(), at.end(), *p) == at.end()) at.push_back(*p);
  }
  if (at.size() == 1) return KeyPositions{at[0]};
  if (at.size() != 2) return std::nullopt;
  const std::size_t k = chain.steps.size();
  std::sort(at.begin(), at.end());
  const bool low_end = at[0] == 0, high_end = at[1] == k;
  if (!low_end && !high_end) return std::nullopt;
  bool from_low = low_end;
  if (low_end && high_end) from_low = walked_in_order(chain) || chain.scanned != k;
  return from_low ? KeyPositions{at[0], at[1]} : KeyPositions{at[1], at[0]};
}

// How the walk goes: from the keys' position, the positions it binds in turn towards one end.
// From a middle position, the paths from there to the other end (the far halves) are listed
// first for each start, and each path walked to the end is joined to each far half taking none
// of its relationships.
struct Walk {
  std::size_t from = 0;  // the keys' position
  bool up = true;        // towards the higher positions
  std::size_t span = 0;  // the steps walked
  bool middle = false;   // keyed by neither end
  bool in_plain_order = false;
  // Keys reading a second node too: its position (none: the keys read one). Each group of the
  // first node's keys is split by the second's keys of the nodes it reaches there.
  std::size_t pair_at = kNoPosition;
  // Items showing only which nodes of one position are reached (DISTINCT aggregates, least and
  // greatest values, all indifferent to the order their nodes come in but for floats): each
  // group's nodes there feed them one per class of alike values.
  bool reach_items = false;
  std::size_t reach_at = kNoPosition;  // the position they read
  // Those reading the far end over two steps: each group's nodes taken level by level, each
  // node of the middle once with the relationship it was first reached over (and whether over
  // another too), where a walk from each start would take every path.
  bool by_levels = false;
  // Sums, averages, least and greatest values fed their nodes in another order than the plain
  // rows: a float among their values leaves the statement to the plain rows.
  bool floats_checked = false;
  std::size_t position(std::size_t depth) const { return up ? from + depth : from - depth; }
  std::size_t step(std::size_t depth) const { return up ? from + depth : from - 1 - depth; }
  core::Direction way(const StepTest& step) const { return up ? step.up() : step.down(); }
  // The same for the far halves, going the other way.
  std::size_t far_span(std::size_t k) const { return up ? from : k - from; }
  std::size_t far_position(std::size_t depth) const { return up ? from - depth : from + depth; }
  std::size_t far_step(std::size_t depth) const { return up ? from - 1 - depth : from + depth; }
  core::Direction far_way(const StepTest& step) const { return up ? step.down() : step.up(); }
  // The depth at which the walk binds a position (none: a far half's).
  std::size_t depth_of(std::size_t p) const {
    if (up ? p < from : p > from) return kNoPosition;
    return up ? p - from : from - p;
  }
};

// Whether every item shows only which nodes of one position other than the keys' are reached
// (Walk::reach_items): a count, a sum, an average, a least or a greatest value, DISTINCT unless a
// least or greatest one, all reading that position (into `at`).
bool reach_items(const planner::EagerAggregation& plan, const std::vector<Item>& items,
                 std::size_t keys_at, std::size_t& at) {
  at = kNoPosition;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* call = plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (call == nullptr || !checks::is_aggregate_function(call->name)) return false;
    if (items[i].at == kNoPosition || items[i].at == keys_at) return false;
    if (at != kNoPosition && items[i].at != at) return false;
    at = items[i].at;
    const bool least = named(call->name, "min") || named(call->name, "max");
    if (!call->distinct && !least) return false;
    if (!(least || named(call->name, "count") || named(call->name, "sum") ||
          named(call->name, "avg"))) {
      return false;
    }
  }
  return at != kNoPosition;
}

std::optional<Walk> walk_of(const planner::EagerAggregation& plan, const FoldedChain& chain) {
  // One step is the expansion route's (it walks each start's relationships once already) but
  // with an OPTIONAL step, which it leaves to the plain rows.
  if (chain.steps.size() < (chain.optional ? 1 : 2)) return std::nullopt;
  const auto keys = key_positions(plan, chain);
  bool counts_only = false;
  if (!keys || !items_of(plan, chain, &counts_only)) return std::nullopt;
  const std::optional<std::size_t> end = keys->first;
  const bool pairs = keys->second != kNoPosition;
  const auto items = items_of(plan, chain);
  // Aggregates reading only the keys' node (or nothing) are counted once for every group by the
  // counts per node: the walk is for those reading another node, or for keys reading two.
  if (!pairs && std::none_of(items->begin(), items->end(), [&](const Item& item) {
        return item.at != kNoPosition && item.at != *end;
      })) {
    return std::nullopt;
  }
  const std::size_t k = chain.steps.size();
  // Keys reading two nodes: no item reads the OPTIONAL step's end (listed from the nodes it
  // hangs off for a whole group, not for each of its parts).
  if (pairs && std::any_of(items->begin(), items->end(),
                           [&](const Item& item) { return item.at == k + 1; })) {
    return std::nullopt;
  }
  Walk walk{*end, *end != chain.steps.size(), 0, false, *end == 0 && walked_in_order(chain)};
  walk.pair_at = keys->second;
  std::size_t at = kNoPosition;
  walk.middle = *end != 0 && *end != k;
  if (walk.middle) {
    // Towards the side the items read, the other side's paths listed as far halves: the longer
    // side where they read both or neither.
    bool low = false, high = false;
    for (const Item& item : *items) {
      std::size_t p = item.at;
      if (p == k + 1) p = chain.optional->at;  // the OPTIONAL step's end: from its node
      if (p == kNoPosition || p == *end) continue;
      (p < *end ? low : high) = true;
    }
    walk.up = low == high ? k - *end >= *end : high;
  }
  walk.span = walk.up ? k - *end : *end;
  // Items reading the OPTIONAL step's end take its nodes from those it hangs off.
  walk.reach_items = !pairs && reach_items(plan, *items, *end, at) && at <= k;
  walk.reach_at = walk.reach_items ? at : kNoPosition;
  walk.by_levels = walk.reach_items && k == 2 && !walk.middle && at == (*end == 0 ? k : 0);
  walk.floats_checked = !counts_only && (walk.reach_items || !walk.in_plain_order);
  // Walked in another order than the plain rows: only counts, which do not show it, or items the
  // order shows only through floats, which are checked (no collection: its list shows it).
  const bool order_free = std::all_of(items->begin(), items->end(), [&](const Item& item) {
    if (item.kind != ItemKind::Generic) return true;
    if (item.fold == Fold::None) return false;
    const auto* call = plan.aggregations[&item - items->data()].expr.as<ast::FunctionCall>();
    return !named(call->name, "collect");
  });
  if (!walk.in_plain_order && !counts_only && !walk.reach_items && !order_free) {
    return std::nullopt;
  }
  return walk;
}

// One worker's tables over the node ids, reused from group to group: per position read, the
// nodes the group reached and the paths through each. A bit per node tells which are reached: the
// walk asks about a node at every path's end, and a bit set small enough to stay in the core's
// cache answers that where a word per node would not; the nodes listed clear it for the next group.
struct Marks {
  std::vector<std::uint64_t> seen;
  std::vector<std::uint64_t> weight;
  std::vector<std::uint64_t> order;  // the nodes reached in the group, in the order first met
  // Some nodes' ends OR-ed in as words (see EndBits), not listed in `order`: listed from the bits
  // (in id order) once the group is walked.
  bool merged = false;
  void list_merged() {
    if (!merged) return;
    order.clear();
    list_set_bits(seen, order);
    merged = false;
  }
  // How many nodes the group reached: counted from the bits where some came in merged, which
  // spares listing them where only their number is asked.
  std::size_t reached() const {
    if (!merged) return order.size();
    std::size_t n = 0;
    for (const std::uint64_t word : seen) n += static_cast<std::size_t>(std::popcount(word));
    return n;
  }
  void size_for(std::uint64_t node_limit) { seen.assign((node_limit + 63) / 64, 0); }
  bool met(std::uint64_t v) const { return (seen[v >> 6] >> (v & 63) & 1) != 0; }
  // Sets v's bit; whether it was clear.
  bool meet(std::uint64_t v) {
    std::uint64_t& word = seen[v >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (v & 63);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }
  // Every node with its bit set is listed in `order` (the OPTIONAL step's null end too, with none).
  void forget() {
    if (merged) {
      std::fill(seen.begin(), seen.end(), 0);
      merged = false;
    }
    for (const std::uint64_t v : order) {
      if ((v >> 6) < seen.size()) seen[v >> 6] = 0;
    }
    order.clear();
    first_start.clear();
  }
  // Keys reading two nodes, at the second keys' position: per node of `order` the start (its
  // index among the starts) whose walk first met it.
  std::vector<std::uint32_t> first_start;
};

// Keys reading two nodes, per other position read: the pairs of the second keys' node and the
// node there on the group's paths, in the order first met, with the paths through both. Node ids
// are below 2^32: a pair is one word.
class PairMarks {
 public:
  static std::uint64_t key(std::uint64_t b, std::uint64_t x) { return b << 32 | x; }
  static std::uint64_t first(std::uint64_t pair) { return pair >> 32; }
  static std::uint64_t second(std::uint64_t pair) { return pair & 0xffffffffu; }
  // Adds `n` paths through the pair; the bytes newly taken (for the statement's charge).
  std::uint64_t add(std::uint64_t b, std::uint64_t x, std::uint64_t n) {
    std::uint64_t grown = 0;
    if ((pairs_.size() + 1) * 2 > slots_.size()) grown = grow();
    const std::uint64_t k = key(b, x);
    std::size_t i = place(k);
    while (slots_[i] != kEmpty) {
      if (slots_[i] == k) {
        weights_[entries_[i]] += n;
        return grown;
      }
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = k;
    entries_[i] = static_cast<std::uint32_t>(pairs_.size());
    pairs_.push_back(k);
    weights_.push_back(n);
    taken_.push_back(static_cast<std::uint32_t>(i));
    return grown;
  }
  void clear() {
    for (const std::uint32_t i : taken_) slots_[i] = kEmpty;
    pairs_.clear();
    weights_.clear();
    taken_.clear();
  }
  const std::vector<std::uint64_t>& pairs() const { return pairs_; }
  const std::vector<std::uint64_t>& weights() const { return weights_; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::size_t place(std::uint64_t k) const {
    return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  std::uint64_t grow() {
    const std::size_t size = std::max<std::size_t>(64, slots_.size() * 2);
    bits_ = std::countr_zero(size);
    slots_.assign(size, kEmpty);
    entries_.assign(size, 0);
    taken_.clear();
    for (std::uint32_t e = 0; e < pairs_.size(); ++e) {
      std::size_t i = place(pairs_[e]);
      while (slots_[i] != kEmpty) i = (i + 1) & (size - 1);
      slots_[i] = pairs_[e];
      entries_[i] = e;
      taken_.push_back(static_cast<std::uint32_t>(i));
    }
    return size * 12 + size * 8;
  }

  std::vector<std::uint64_t> slots_;
  std::vector<std::uint32_t> entries_;  // per slot taken: its pair's place in pairs_
  std::vector<std::uint64_t> pairs_, weights_;
  std::vector<std::uint32_t> taken_;  // the slots taken
  int bits_ = 0;
};

// Keys reading two nodes: one class of the second keys' values (equal grouping bytes), with the
// values of the node that first gave it; `exact` where every node of the class shows the same
// values (each null, an integer, a string or a boolean).
struct KeyClass {
  std::uint32_t id = 0;
  std::vector<CypherValue> values;
  // The values as a row holds them, made once for the many rows of the class.
  std::vector<frame::SlotValue> slots;
  bool exact = true;
};

// Keys reading two nodes at the far end, the walk's items all counts, sums or averages of the far
// end's values (or of the paths): per node one step short of the far end, its steps there
// folded once for every group and path reaching it. Its ends in the order listed, each with its
// relationship and the class of its keys' values; per class in the order first listed, the ends
// there and per folded item the values counted and their total; and the ends by relationship, for
// the paths taking one of them already.
struct LastStep {
  struct End {
    std::uint64_t rel = 0;
    std::uint64_t node = 0;
    std::uint32_t cls = 0;
    std::uint64_t rows = 1;  // the OPTIONAL step's matches from it, at least one, where it weighs
  };
  struct Total {
    std::uint32_t cls = 0;
    std::uint32_t first = 0;  // its first end's place
    std::uint64_t ends = 0;
  };
  std::vector<End> ends;
  std::vector<Total> totals;
  std::vector<std::uint64_t> counted;                           // per total and folded item
  std::vector<__int128> sum, magnitude;                         // the same
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_rel;  // sorted: relationship, end
  bool integral = true;  // every value a sum or average reads null or an integer
  std::uint64_t footprint() const {
    return ends.capacity() * sizeof(End) + totals.capacity() * sizeof(Total) +
           counted.capacity() * 8 + (sum.capacity() + magnitude.capacity()) * 16 +
           by_rel.capacity() * 16;
  }
};

// Keys reading two nodes, the plan walking the chain from another node than the walk: a path's
// place among the plain rows, compared in order: the scanned node's place in the scan, then for
// each step the plan takes in turn the relationship's place in the list it is taken from.
constexpr std::size_t kRankedSteps = 4;
using PathRank = std::array<std::uint32_t, kRankedSteps + 1>;
constexpr PathRank kLastRank = {~0u, ~0u, ~0u, ~0u, ~0u};

// Whether equal grouping bytes show this value alike for every row giving them.
bool shown_alike(const CypherValue& v) {
  return v.is_null() || v.is(ValueKind::Integer) || v.is(ValueKind::String) ||
         v.is(ValueKind::Bool);
}

struct WorkerState {
  std::vector<Marks> marks;                      // per position read
  std::vector<std::vector<Transition>> buffers;  // per step
  std::uint32_t epoch = 0;
  eval::MemoryCharge held;
  // Taken level by level: per node of the middle, the group that last reached it, the
  // relationship it was first reached over and whether over another too; the group's nodes
  // there in the order reached, and its starts.
  std::vector<std::uint32_t> mid_stamp;
  std::vector<std::uint64_t> mid_rel;
  std::vector<std::uint8_t> mid_twice;
  std::vector<std::uint64_t> mid, group_starts;
  std::vector<std::uint32_t> class_stamp;  // per class of alike values: the group that last fed it
  // The OPTIONAL step's matches listed, and the group's paths through nodes it has none from
  // (whose rows have its end null: fed as kNoNode).
  std::vector<Transition> pendant_buffer;
  std::uint64_t null_weight = 0;
  bool null_met = false;
  // Keyed by a middle node: the far halves from the start walked, each its relationships, its
  // nodes at the far positions read and the rows it stands for; the buffers listing them.
  std::vector<std::uint64_t> half_rels, half_nodes, half_rows;
  std::uint64_t halves_charged = 0;  // their room charged to `held`
  std::vector<std::vector<Transition>> far_buffers;
  // Per depth short of the far end: the nodes the group walked on from there with nothing kept
  // out (see memo_walks).
  std::vector<GroupNodeSet> walked;
  // One step short of the far end: per node the ends it passed over for a relationship of its
  // path when first walked on from in the group (their place in `skipped`).
  std::vector<std::uint32_t> skip_from, skip_count;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped;  // relationship, end
  std::vector<std::uint64_t> merge_scratch;                      // EndBits::merge_into's
  std::uint64_t merged_ends = 0;  // the nodes whose ends it merged (for tests)
  std::uint64_t shared_steps = 0;  // the steps it took from the lists made for every group
  // Keys reading two nodes: per position read, the pairs (none at the second keys' own); per
  // class of the second keys the group's part it makes (class_stamp tells the group); per
  // second keys' node its part; the group's parts; per node the part and weight last fed.
  std::vector<PairMarks> pairs;
  std::vector<std::uint32_t> class_part, part_of, fed_stamp;
  std::vector<std::uint64_t> fed_weight, fed;
  std::uint32_t fed_epoch = 0;
  std::vector<std::uint32_t> part_at;  // the nodes (or pairs) read, by part: where each part starts
  std::vector<std::uint64_t> by_part;
  // The parts' totals where the far end's nodes are folded per node one step short of them (see
  // LastStep): per part and folded item, the values counted, their total and its magnitude.
  std::vector<std::uint64_t> part_counted;
  std::vector<__int128> part_total, part_magnitude;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> moved;  // a visit's classes by first end
  // A class's totals less the ends left out, per folded item (kept from visit to visit).
  std::vector<std::uint64_t> less_counted;
  std::vector<__int128> less_sum, less_magnitude;
  std::vector<std::uint32_t> left_out;                         // entries over the path's own
  LastStep own_step;  // a node's steps folded here while another worker folds them for all
  // Ranked: per node at the second keys' position the least place of its group's paths, and the
  // group that last set it.
  std::vector<PathRank> best_rank;
  std::vector<std::uint32_t> best_stamp;
};

// The OPTIONAL step's end where it has no match.
constexpr std::uint64_t kNoNode = ~std::uint64_t{0};

// Nodes' ends kept as bits (see EndBits): the room they take together at most, and the fewest
// ends a node has for them, at least, and against the words of a set over every node.
constexpr std::int64_t kEndBitsRoom = std::int64_t{64} << 20;
constexpr std::size_t kEndBitsLeast = 32;
constexpr std::size_t kEndBitsRatio = 8;

// A node's class of values (see folded_group_aggregation): a float among them, or a value alike
// no other.
constexpr std::uint32_t kFloatClass = ~std::uint32_t{0} - 1;
constexpr std::uint32_t kOwnClass = ~std::uint32_t{0} - 2;

// Per node of one position, the value an aggregate's argument takes there, asked once for every
// group reaching the node (the pool's workers share the answers): kept where it is null, an
// integer or a float; any other value is asked again each time.
class ArgumentValues {
 public:
  enum Kind : std::uint8_t { kUnknown, kNull, kInteger, kFloat, kOther };
  ArgumentValues(const ast::Expr& arg, std::size_t slot, std::uint64_t node_limit)
      : arg_(arg), slot_(slot), kinds_(node_limit, kUnknown), bits_(node_limit, 0) {}
  const ast::Expr& arg() const { return arg_; }
  // The kind of the node's value, its integer (or the float's bits) in `bits`. `row` is the
  // caller's own scratch row.
  Kind kind(std::uint64_t v, frame::Row& row, const core::GraphAccess& view,
            const frame::FrameLayout& layout, std::int64_t& bits) {
    if (v == kNoNode) return classify(evaluate(v, row, view, layout), bits);
    std::atomic_ref<std::uint8_t> known(kinds_[v]);
    std::atomic_ref<std::int64_t> kept(bits_[v]);
    if (const auto k = static_cast<Kind>(known.load(std::memory_order_acquire)); k != kUnknown) {
      bits = kept.load(std::memory_order_relaxed);
      return k;
    }
    const Kind k = classify(evaluate(v, row, view, layout), bits);
    kept.store(bits, std::memory_order_relaxed);
    known.store(k, std::memory_order_release);
    return k;
  }
  CypherValue value(std::uint64_t v, frame::Row& row, const core::GraphAccess& view,
                    const frame::FrameLayout& layout) {
    std::int64_t bits = 0;
    switch (kind(v, row, view, layout, bits)) {
      case kNull:
        return CypherValue::null();
      case kInteger:
        return CypherValue::integer(bits);
      case kFloat:
        return CypherValue::floating(std::bit_cast<double>(bits));
      default:
        return evaluate(v, row, view, layout);
    }
  }

 private:
  CypherValue evaluate(std::uint64_t v, frame::Row& row, const core::GraphAccess& view,
                       const frame::FrameLayout& layout) const {
    row[slot_] = v == kNoNode ? frame::SlotValue::null() : frame::SlotValue::node_ref(v);
    return eval::eval_expr(arg_, row, view, layout);
  }
  static Kind classify(const CypherValue& x, std::int64_t& bits) {
    bits = 0;
    if (x.is_null()) return kNull;
    if (x.is(ValueKind::Integer)) {
      bits = x.as_int();
      return kInteger;
    }
    if (x.is(ValueKind::Float)) {
      bits = std::bit_cast<std::int64_t>(x.as_float());
      return kFloat;
    }
    return kOther;
  }

  const ast::Expr& arg_;
  std::size_t slot_;
  std::vector<std::uint8_t> kinds_;
  std::vector<std::int64_t> bits_;
};

// A generic item folded from its nodes' values (Item::fold other than None).
struct FoldedItem {
  std::size_t item = 0;
  Fold fold = Fold::None;
  std::optional<eval::AggregateState> blank;  // Fold::State: the call over no rows
  ArgumentValues* values = nullptr;
};

// The admitted starts (of `starts`) put in groups by the bytes of their keys, each group's members
// in scan order and the groups numbered by their first members, as one pass in scan order would
// make them; made on the pool: the admits and the bytes in consecutive ranges of the starts, then
// the starts spread over shards by the bytes' hash (each shard's in scan order) and each shard's
// groups found apart from the others'.
template <class Group>
void group_starts_on_pool(const core::GraphAccess& view, std::span<const std::uint64_t> starts,
                          PositionTest& position, const std::vector<ast::ProjectionItem>& keys,
                          std::size_t start_slot, const frame::FrameLayout& layout,
                          eval::MemoryCharge& held, std::vector<Group>& groups) {
  constexpr std::uint32_t kNoGroupIndex = ~std::uint32_t{0};
  struct Keyed {
    std::uint64_t hash = 0;
    std::string_view bytes;
    std::uint32_t start = 0;
  };
  constexpr std::size_t kShards = 64;
  const std::size_t chunks = walk_chunk_count(starts.size());
  struct Range {
    std::deque<std::string> bytes;  // whole blocks: the views into them stay put
    std::vector<Keyed> keyed;
    std::array<std::uint32_t, kShards> per_shard{};
  };
  std::vector<Range> ranges(chunks);
  held.add(starts.size() * (sizeof(Keyed) * 2 + 2 * sizeof(std::uint32_t)));
  std::vector<std::uint64_t> range_bytes(chunks, 0);
  run_walk_chunks(
      &view, starts.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
        Range& range = ranges[c];
        range.keyed.reserve(end - begin);
        const std::unique_ptr<NamePredicates> own = position.own_filters();
        frame::Row row = frame::acquire_row(layout.size());
        std::string bytes;
        // Blocks growing from small to a cap: a range of few starts holds little.
        constexpr std::size_t kFirstBlockBytes = 1 << 8, kBlockBytes = 1 << 16;
        for (std::size_t i = begin; i < end; ++i) {
          if (((i - begin) & 4095) == 4095) eval::check_query_limits();
          const std::uint64_t s = starts[i];
          if (!position.admits_via(s, view, own.get())) continue;
          row[start_slot] = frame::SlotValue::node_ref(s);
          (void)grouping_values(keys, row, view, layout, bytes);
          if (range.bytes.empty() ||
              range.bytes.back().size() + bytes.size() > range.bytes.back().capacity()) {
            const std::size_t last =
                range.bytes.empty() ? kFirstBlockBytes / 2 : range.bytes.back().capacity();
            range.bytes.emplace_back().reserve(
                std::max(std::min(kBlockBytes, 2 * last), bytes.size()));
          }
          std::string& block = range.bytes.back();
          const std::size_t at = block.size();
          block.append(bytes);
          const std::string_view kept(block.data() + at, bytes.size());
          const std::uint64_t hash = std::hash<std::string_view>{}(kept);
          range.keyed.push_back({hash, kept, static_cast<std::uint32_t>(i)});
          ++range.per_shard[hash % kShards];
        }
        for (const std::string& block : range.bytes) range_bytes[c] += block.capacity();
      });
  for (const std::uint64_t b : range_bytes) held.add(b);

  // Each shard's starts in one run, in scan order: the ranges in turn.
  std::array<std::size_t, kShards + 1> shard_begin{};
  std::vector<std::array<std::size_t, kShards>> place(chunks);
  for (std::size_t s = 0, at = 0; s < kShards; ++s) {
    shard_begin[s] = at;
    for (std::size_t c = 0; c < chunks; ++c) {
      place[c][s] = at;
      at += ranges[c].per_shard[s];
    }
    shard_begin[s + 1] = at;
  }
  std::vector<Keyed> spread;
  core::resize_on_pool(spread, shard_begin[kShards]);
  const core::ClearedOnPool clear_spread(spread);
  run_walk_chunks(chunks, chunks, [&](std::size_t c, std::size_t, std::size_t) {
    eval::check_query_limits();
    std::array<std::size_t, kShards>& at = place[c];
    for (const Keyed& k : ranges[c].keyed) spread[at[k.hash % kShards]++] = k;
    std::vector<Keyed>().swap(ranges[c].keyed);
  });

  // Per shard its groups, each start given its group's first start for now, the firsts marked.
  std::vector<std::uint32_t> group(starts.size(), kNoGroupIndex);
  std::vector<std::uint8_t> first(starts.size(), 0);
  held.add(starts.size() * (1 + sizeof(std::uint32_t)));
  run_walk_chunks(kShards, kShards, [&](std::size_t s, std::size_t, std::size_t) {
    eval::check_query_limits();
    const std::span<const Keyed> mine(spread.data() + shard_begin[s],
                                      shard_begin[s + 1] - shard_begin[s]);
    if (mine.empty()) return;
    // Open addressing over the shard's starts: per slot a group's first start + 1.
    const std::size_t size = std::bit_ceil(mine.size() * 2);
    std::vector<std::uint32_t> slots(size, 0);
    std::uint32_t seen = 0;
    for (std::size_t j = 0; j < mine.size(); ++j) {
      if ((++seen & 4095) == 0) eval::check_query_limits();
      const Keyed& k = mine[j];
      // The hash's low bits chose the shard: the slot comes from the high ones.
      std::size_t at = (k.hash >> 16) & (size - 1);
      while (true) {
        const std::uint32_t in = slots[at];
        if (in == 0) {
          slots[at] = static_cast<std::uint32_t>(j) + 1;
          first[k.start] = 1;
          group[k.start] = k.start;
          break;
        }
        const Keyed& f = mine[in - 1];
        if (f.hash == k.hash && f.bytes == k.bytes) {
          group[k.start] = f.start;
          break;
        }
        at = (at + 1) & (size - 1);
      }
    }
  });
  // The groups numbered by their first starts in scan order (a group's first comes before the
  // rest of its starts).
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if ((i & 65535) == 65535) eval::check_query_limits();
    if (first[i] != 0) {
      group[i] = count++;
    } else if (group[i] != kNoGroupIndex) {
      group[i] = group[group[i]];
    }
  }
  groups.resize(count);
  held.add(count * std::uint64_t{64});
  // Each shard's starts to their groups' members, in scan order: a group's starts are all in one
  // shard.
  run_walk_chunks(kShards, kShards, [&](std::size_t s, std::size_t, std::size_t) {
    eval::check_query_limits();
    std::uint32_t seen = 0;
    for (std::size_t j = shard_begin[s]; j < shard_begin[s + 1]; ++j) {
      if ((++seen & 4095) == 0) eval::check_query_limits();
      const std::uint32_t start = spread[j].start;
      groups[group[start]].members.push_back(start);
    }
  });
}

}  // namespace

std::uint64_t& folded_group_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& folded_group_pooled_starts() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::int64_t& folded_group_shared_steps_room() {
  static std::int64_t room = std::int64_t{64} << 20;
  return room;
}

std::size_t& folded_group_shared_steps_percent() {
  static std::size_t percent = 75;
  return percent;
}

std::uint64_t& folded_group_shared_steps() {
  thread_local std::uint64_t steps = 0;
  return steps;
}

std::uint64_t& folded_group_merged_ends() {
  thread_local std::uint64_t merged = 0;
  return merged;
}

bool folded_groups_apply(const planner::EagerAggregation& plan, const FoldedChain& chain) {
  return walk_of(plan, chain).has_value();
}

bool folded_groups_first(const planner::EagerAggregation& plan, const FoldedChain& chain) {
  const auto walk = walk_of(plan, chain);
  if (!walk) return false;
  const std::size_t k = chain.steps.size();
  // Keys reading two nodes: the counts per group would count the chain once per pair of keys.
  if (walk->pair_at != kNoPosition) return true;
  // One step and an OPTIONAL one: the counts per node take each relationship once, where they
  // answer.
  if (k == 1) return false;
  // Keyed by a middle node: items showing only which nodes are reached at most two steps away,
  // the other way no more than two steps, stop the walk as from an end (below); otherwise the
  // counts per group go first where they answer (few groups).
  if (walk->middle) {
    return walk->reach_items && walk->depth_of(walk->reach_at) <= 2 && walk->far_span(k) <= 2;
  }
  // Items showing only which nodes are reached at most two steps from the keys' end stop the walk
  // at each node reached there: it takes no more than the paths of two steps from each start
  // (and one path on), where the counts per group count every level once per group. Not where
  // the plan starts from a middle node its Filters make few of (below).
  const std::size_t depth = walk->from == 0 ? walk->reach_at : k - walk->reach_at;
  if (walk->reach_items && depth <= 2 && (chain.scanned == 0 || chain.scanned == k)) return true;
  // Over two steps the walk takes each path once, as one group's count would: the counts per
  // group take them once per group. Longer chains' paths outnumber the counts' levels: the walk
  // answers there only where the counts per group do not.
  if (k > 2) return false;
  // Where the plan starts elsewhere (a node its Filters make few of), the walk from the keys' end
  // would go over the paths those Filters end late: the counts per group go first there. Taken
  // level by level from the keys' end where the plan scans the other end, a group costs its own
  // nodes' relationships where counting it walks from every node of that end.
  const std::size_t far = walk->from == 0 ? k : 0;
  return walk->in_plain_order || (walk->by_levels && chain.scanned == far);
}

std::optional<std::vector<frame::Row>> folded_group_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::string>* group_keys) {
  const auto walk_shape = walk_of(plan, chain);
  if (!walk_shape) return std::nullopt;
  // Plain counts of the keys' node beside items showing only which nodes are reached: those
  // counted from the paths through each start, the walk stopping at the nodes reached already.
  if (planner::EagerAggregation others; splits_start_counts(plan, chain, &others)) {
    if (const auto reach = walk_of(others, chain); reach && reach->reach_items) {
      const FoldedForm walk_others = [&](const planner::EagerAggregation& p,
                                         std::vector<std::string>* keys) {
        return folded_group_aggregation(p, chain, graph, layout, keys);
      };
      if (auto rows =
              with_start_counts(plan, others, chain, graph, layout, group_keys, walk_others)) {
        return rows;
      }
      if (group_keys != nullptr) group_keys->clear();
    }
  }
  const Walk how = *walk_shape;
  const std::vector<Item> items = *items_of(plan, chain);
  const std::size_t k = chain.steps.size();
  const std::uint64_t node_limit = graph.next_node_id();
  if (node_limit > 4 * graph.node_count() + 4096 || node_limit >= (std::uint64_t{1} << 32)) {
    return std::nullopt;
  }
  const auto first_slot = layout.slot_of(chain.nodes[how.from].name);
  if (!first_slot) return std::nullopt;
  // The positions read, each with its nodes' slot: those the walk binds, then the OPTIONAL
  // step's end (k + 1), whose nodes are listed from those the step hangs off (read in the walk).
  const std::size_t pendant = k + 1;
  const auto name_at = [&](std::size_t p) -> const std::string& {
    return p == pendant ? chain.optional->node.name : chain.nodes[p].name;
  };
  std::vector<std::size_t> read;
  bool weighed = false;  // a count of paths needs the number of paths through each node
  bool pendant_read = false;
  for (const Item& item : items) {
    if (item.kind == ItemKind::Paths) weighed = true;
    if (item.at == kNoPosition) continue;
    if (!layout.slot_of(name_at(item.at))) return std::nullopt;
    if (item.at == pendant) {
      pendant_read = true;
    } else if (std::find(read.begin(), read.end(), item.at) == read.end()) {
      read.push_back(item.at);
    }
  }
  // A plain count, sum or average inside a generic item counts the paths through each node.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != ItemKind::Generic) continue;
    std::size_t counter = 0;
    eval::BindingMap unused;
    const eval::AggregateValue note = [&](const ast::FunctionCall& call) {
      weighed = weighed || (!call.distinct && (named(call.name, "count") ||
                                               named(call.name, "sum") || named(call.name, "avg")));
      return CypherValue::null();
    };
    (void)eval::substitute_aggregate_calls(plan.aggregations[i].expr, note, counter, unused);
  }
  if (pendant_read) {
    const std::size_t carrier = chain.optional->at;
    if (!layout.slot_of(name_at(carrier))) return std::nullopt;
    if (std::find(read.begin(), read.end(), carrier) == read.end()) read.push_back(carrier);
  }
  // Keys reading two nodes: the second keys' nodes read (each group split by their keys).
  const bool pairs = how.pair_at != kNoPosition;
  if (pairs) {
    if (!layout.slot_of(name_at(how.pair_at))) return std::nullopt;
    if (std::find(read.begin(), read.end(), how.pair_at) == read.end()) {
      read.push_back(how.pair_at);
    }
  }
  if (read.empty()) read.push_back(how.position(how.span));  // paths counted at the far end
  const std::size_t walked = read.size();                    // the positions the walk reads
  const std::size_t carrier_r =
      pendant_read ? static_cast<std::size_t>(
                         std::find(read.begin(), read.end(), chain.optional->at) - read.begin())
                   : kNoPosition;
  if (pendant_read) read.push_back(pendant);
  // Each path weighs as many rows as the OPTIONAL step has matches from its node, at least one.
  const bool multiplied = weighed && chain.optional.has_value();
  const std::size_t span = how.span;
  const std::size_t far_span = how.middle ? how.far_span(k) : 0;
  // The far depth binding the OPTIONAL step's node where a far half binds it (else none).
  const std::size_t far_pendant =
      chain.optional && how.middle && how.depth_of(chain.optional->at) == kNoPosition
          ? (how.up ? how.from - chain.optional->at : chain.optional->at - how.from)
          : kNoPosition;
  // The depth binding the OPTIONAL step's node (none: a far half's).
  const std::size_t pendant_depth = chain.optional ? how.depth_of(chain.optional->at) : kNoPosition;
  // The depth of the walk at which the position read is bound.
  std::size_t first_read = span;
  for (std::size_t d = 0; d <= span; ++d) {
    if (std::find(read.begin(), read.end(), how.position(d)) != read.end()) {
      first_read = std::min(first_read, d);
    }
  }
  // Per position read, the depth binding it; for the far halves' positions none, and their
  // place among the nodes each far half keeps.
  std::vector<std::size_t> read_depth, far_index(walked, kNoPosition);
  std::vector<std::size_t> far_reads;  // the far halves' positions read, in that order
  for (std::size_t r = 0; r < walked; ++r) {
    read_depth.push_back(how.depth_of(read[r]));
    if (read_depth[r] == kNoPosition) {
      far_index[r] = far_reads.size();
      far_reads.push_back(read[r]);
    }
  }
  // Only nodes reached matter: once a path through a node at the one position read is found, the
  // walk on from it stops.
  // Keys reading two nodes, the groups' order asked where the plan walks the chain otherwise:
  // each part first met at the least place of its paths among the plain rows (see PathRank), so
  // every path is walked.
  const bool ranked = pairs && group_keys != nullptr && !how.in_plain_order && chain.chunked &&
                      chain.walk.size() == k && k <= kRankedSteps;
  const bool reach_only = !weighed && walked == 1 && far_reads.empty() && !ranked;
  // Only the far end's nodes reached matter, over two steps or more from the keys' end (or, keyed
  // by an end, those of a position two steps or more away): a node walked on from at some depth
  // short of it is walked on from there once per group (see the walk).
  const bool memo_walks = reach_only && first_read >= 2 && (first_read == span || !how.middle);
  // Keys reading two nodes: the second keys' position among those read, and the depth at which
  // each position read is marked: another than theirs in pairs with their node, once both are
  // bound.
  const std::size_t pair_r =
      pairs ? static_cast<std::size_t>(std::find(read.begin(), read.end(), how.pair_at) -
                                       read.begin())
            : kNoPosition;
  std::vector<std::size_t> mark_depth = read_depth;
  if (pairs) {
    for (std::size_t r = 0; r < walked; ++r) {
      if (r != pair_r) mark_depth[r] = std::max(read_depth[r], read_depth[pair_r]);
    }
  }
  // The keys reading the walk's start (or nothing), and those reading the second keys' node.
  std::vector<ast::ProjectionItem> start_keys, pair_keys;
  std::vector<std::optional<std::size_t>> start_key_slots, pair_key_slots;
  if (pairs) {
    for (const auto& key : plan.keys) {
      ast::NameSet names;
      ast::expr_dependencies(key.expr, names);
      const bool second = !names.empty() && *names.begin() == name_at(how.pair_at);
      (second ? pair_keys : start_keys).push_back({key.expr.clone(), key.alias, key.source_text});
      (second ? pair_key_slots : start_key_slots)
          .push_back(layout.slot_of(ast::item_column_name(key)));
    }
  }
  const auto pair_slot = pairs ? layout.slot_of(name_at(how.pair_at)) : std::nullopt;

  if (!chain_parts_hold(chain, graph, layout)) return std::nullopt;

  // The scanned node's ids where the plan seeks them or a parallel pipeline gives a chunk of them
  // (put back for the plain rows where the walk does not answer).
  TakenScanIds scanned(chain, graph, layout);
  const std::vector<std::uint64_t>* scanned_ids = scanned.ids();
  // The starts: in the order the plain rows take them where the plan scans the keys' end, else
  // every node the keys' end admits, the scanned position restricted to its ids.
  std::vector<std::uint64_t> starts;
  std::vector<std::uint8_t> scanned_table;
  const bool starts_scanned = chain.scanned == how.from && chain.chunked;
  if (starts_scanned && scanned_ids) {
    starts = *scanned_ids;
  } else {
    const auto& start_labels = chain.nodes[how.from].labels;
    starts =
        start_labels.empty() ? graph.all_node_ids() : graph.nodes_with_label(start_labels.front());
    if (scanned_ids) {
      if (!chain.chunked) return std::nullopt;
      scanned_table.assign(node_limit, 0);
      for (const std::uint64_t id : *scanned_ids) {
        // A node sought twice gives its paths twice: left to the plain rows.
        if (id >= node_limit || scanned_table[id] != 0) return std::nullopt;
        scanned_table[id] = 1;
      }
    }
  }

  eval::MemoryCharge held;
  std::mutex deciding;
  std::vector<std::unique_ptr<PositionTest>> positions;
  for (std::size_t i = 0; i <= k; ++i) {
    const bool restricted = i == chain.scanned && !scanned_table.empty();
    positions.push_back(std::make_unique<PositionTest>(graph, layout, chain.nodes[i], node_limit,
                                                       restricted ? &scanned_table : nullptr,
                                                       deciding));
  }
  if (chain.optional) {
    positions.push_back(std::make_unique<PositionTest>(graph, layout, chain.optional->node,
                                                       node_limit, nullptr, deciding));
  }
  const std::uint64_t rel_limit = graph.next_edge_id();
  std::vector<std::unique_ptr<StepTest>> steps;
  for (const auto& s : chain.steps) {
    steps.push_back(std::make_unique<StepTest>(graph, layout, s, rel_limit, deciding));
  }
  std::unique_ptr<StepTest> pendant_step;
  if (chain.optional) {
    pendant_step =
        std::make_unique<StepTest>(graph, layout, chain.optional->step, rel_limit, deciding);
  }
  // Per node the OPTIONAL step hangs off: its number of matches + 1 (0: not asked yet).
  std::vector<std::uint32_t> matches(multiplied ? node_limit : 0, 0);
  held.add(matches.size() * sizeof(std::uint32_t));
  held.add(2 * (k + 1) * node_limit);

  // The groups of the admitted starts, each with its starts in scan order.
  struct Group {
    std::vector<std::uint32_t> members;  // indexes into `starts`
  };
  std::vector<Group> groups;
  // Lists per group, as many as the starts: freed on the pool however the statement ends.
  const core::ClearedOnPool clear_groups(groups);
  const auto& start_key_items = pairs ? start_keys : plan.keys;
  if (const core::GraphAccess* base =
          starts.size() >= std::min<std::uint64_t>(kParallelWalkNodes, folded_chain_parallel_work())
              ? parallel_walk_view(graph, kParallelWalkNodes)
              : nullptr;
      base != nullptr) {
    group_starts_on_pool(*base, starts, *positions[how.from], start_key_items, *first_slot, layout,
                         held, groups);
    ++folded_group_pooled_starts();
  } else {
    std::unordered_map<std::string, std::uint32_t> index;
    frame::Row row = frame::acquire_row(layout.size());
    std::string bytes;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::uint64_t s = starts[i];
      if (!positions[how.from]->admits(s)) continue;
      row[*first_slot] = frame::SlotValue::node_ref(s);
      (void)grouping_values(start_key_items, row, graph, layout, bytes);
      const auto [it, added] = index.try_emplace(bytes, static_cast<std::uint32_t>(groups.size()));
      if (added) {
        groups.emplace_back();
        held.add(bytes.size() + 64);
      }
      groups[it->second].members.push_back(static_cast<std::uint32_t>(i));
      if ((i & 4095) == 4095) eval::check_query_limits();
    }
    held.add(starts.size() * 12);
  }

  // Per group: its row and the first of its starts (in scan order) with a path.
  std::vector<std::optional<frame::Row>> rows(groups.size());
  const core::ClearedOnPool clear_rows(rows);
  // Keys reading two nodes: per group its rows, one per part (class of the second keys' values),
  // and per row the start whose walk first met it; with the bytes of its keys to be given, its
  // node at the second keys' position.
  const bool pair_bytes = pairs && group_keys != nullptr && !how.in_plain_order && !ranked;
  std::vector<std::vector<frame::Row>> part_rows(pairs ? groups.size() : 0);
  // Left full where the walk ends with an error: many rows to free.
  const frame::RowsRelease release_parts(part_rows);
  std::vector<std::vector<std::uint32_t>> part_starts(pairs ? groups.size() : 0);
  std::vector<std::vector<PathRank>> part_ranks(ranked ? groups.size() : 0);
  const core::ClearedOnPool clear_starts(part_starts);
  const core::ClearedOnPool clear_ranks(part_ranks);
  // Ranked: per node the scanned position's place in the scan, and per step the plan takes in
  // turn each relationship's place in the lists of its two ends (source side first).
  std::vector<std::uint32_t> scan_rank(ranked ? node_limit : 0, ~0u);
  std::vector<std::vector<std::uint32_t>> list_place(ranked ? k : 0);
  if (ranked) {
    std::vector<std::uint64_t> scanned_order;
    if (scanned_ids) {
      scanned_order = *scanned_ids;
    } else {
      const auto& labels = chain.nodes[chain.scanned].labels;
      scanned_order =
          labels.empty() ? graph.all_node_ids() : graph.nodes_with_label(labels.front());
    }
    for (std::size_t i = scanned_order.size(); i-- > 0;) {
      if (scanned_order[i] < node_limit)
        scan_rank[scanned_order[i]] = static_cast<std::uint32_t>(i);
    }
    const std::vector<std::uint64_t> all = graph.all_node_ids();
    held.add((node_limit + 2 * k * rel_limit) * sizeof(std::uint32_t));
    for (std::size_t w = 0; w < k; ++w) {
      std::vector<std::uint32_t>& place = list_place[w];
      place.assign(2 * rel_limit, ~0u);
      StepTest& step = *steps[chain.walk[w].step];
      const core::Direction way = chain.walk[w].upwards ? step.up() : step.down();
      const auto list_from = [&](std::size_t begin, std::size_t end, const core::GraphAccess* via) {
        std::vector<Transition> buffer;
        for (std::size_t i = begin; i < end; ++i) {
          const std::uint64_t one[1] = {all[i]};
          step.list(std::span<const std::uint64_t>(one, 1), way, buffer, via);
          for (std::uint32_t at = 0; at < buffer.size(); ++at) {
            const Transition& t = buffer[at];
            if (t.rel >= rel_limit) continue;
            place[2 * t.rel + t.leave] = at;
            if (t.neighbour == all[i]) place[2 * t.rel + (1 - t.leave)] = at;  // a self-loop
          }
          if ((i & 4095) == 4095) eval::check_query_limits();
        }
      };
      if (const core::GraphAccess* base = parallel_walk_view(graph, all.size()); base != nullptr) {
        run_walk_chunks(
            base, all.size(), walk_chunk_count(all.size()),
            [&](std::size_t, std::size_t begin, std::size_t end) { list_from(begin, end, base); });
      } else {
        list_from(0, all.size(), nullptr);
      }
    }
  }
  std::vector<std::vector<std::uint64_t>> part_nodes(pair_bytes ? groups.size() : 0);
  const core::ClearedOnPool clear_nodes(part_nodes);
  std::vector<std::uint32_t> first_found(groups.size(), ~std::uint32_t{0});

  std::mutex states_lock;
  std::vector<std::unique_ptr<WorkerState>> spare;
  const auto take_state = [&]() {
    {
      std::lock_guard lock(states_lock);
      if (!spare.empty()) {
        auto state = std::move(spare.back());
        spare.pop_back();
        return state;
      }
    }
    auto state = std::make_unique<WorkerState>();
    state->marks.resize(read.size());
    if (pairs) {
      state->pairs.resize(read.size());
      state->part_of.assign(node_limit, 0);
      state->fed_stamp.assign(node_limit, 0);
      state->fed_weight.assign(node_limit, 0);
      state->held.add(node_limit * 16);
      if (ranked) {
        state->best_rank.assign(node_limit, kLastRank);
        state->best_stamp.assign(node_limit, 0);
        state->held.add(node_limit * (sizeof(PathRank) + 4));
      }
    }
    for (Marks& m : state->marks) {
      m.size_for(node_limit);
      if (weighed) m.weight.assign(node_limit, 0);
    }
    state->buffers.resize(k);
    state->far_buffers.resize(k);
    if (memo_walks) {
      state->walked.resize(span);
      for (GroupNodeSet& w : state->walked) w.size_for(node_limit);
      state->skip_from.assign(node_limit, 0);
      state->skip_count.assign(node_limit, 0);
      state->held.add(span * state->walked[0].footprint() + 2 * node_limit * sizeof(std::uint32_t));
    }
    state->held.add(read.size() * (node_limit / 8 + 8 + (weighed ? node_limit * 8 : 0)));
    if (how.by_levels) {
      state->mid_stamp.assign(node_limit, 0);
      state->mid_rel.assign(node_limit, 0);
      state->mid_twice.assign(node_limit, 0);
      state->held.add(node_limit * 13);
    }
    return state;
  };
  const auto give_back = [&](std::unique_ptr<WorkerState> state) {
    std::lock_guard lock(states_lock);
    spare.push_back(std::move(state));
  };
  // The run counted, with what the workers' walks took (for tests), however the rows are put.
  const auto count_run = [&] {
    ++folded_group_runs();
    ++folded_chain_runs();
    for (const auto& state : spare) {
      folded_group_merged_ends() += state->merged_ends;
      folded_group_shared_steps() += state->shared_steps;
    }
  };

  const std::vector<ast::ProjectionItem> no_keys;
  // Each position's generic items, aggregated over its nodes.
  std::vector<std::vector<ast::ProjectionItem>> generic(read.size());
  std::vector<std::vector<std::size_t>> generic_items(read.size());
  // And those folded from their nodes' values, each argument's values asked once per node.
  std::vector<std::vector<FoldedItem>> folded_items(read.size());
  std::deque<ArgumentValues> argument_values;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != ItemKind::Generic) continue;
    const std::size_t r =
        static_cast<std::size_t>(std::find(read.begin(), read.end(), items[i].at) - read.begin());
    const auto& projection = plan.aggregations[i];
    if (items[i].fold != Fold::None) {
      const auto& call = *projection.expr.as<ast::FunctionCall>();
      FoldedItem f{i, items[i].fold, std::nullopt, nullptr};
      if (f.fold == Fold::State) f.blank.emplace(call);
      const std::string text = ast::expression_text(call.args[0]);
      for (FoldedItem& other : folded_items[r]) {
        if (ast::expression_text(other.values->arg()) == text) f.values = other.values;
      }
      if (f.values == nullptr) {
        f.values = &argument_values.emplace_back(call.args[0], *layout.slot_of(name_at(read[r])),
                                                 node_limit);
        held.add(node_limit * 9);
      }
      folded_items[r].push_back(std::move(f));
      continue;
    }
    generic[r].push_back({projection.expr.clone(), projection.alias, projection.source_text});
    generic_items[r].push_back(i);
  }
  std::vector<std::optional<std::size_t>> item_slots(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    item_slots[i] = layout.slot_of(ast::item_column_name(plan.aggregations[i]));
  }
  std::vector<std::size_t> read_slots;
  for (const std::size_t p : read) read_slots.push_back(*layout.slot_of(name_at(p)));
  // A float (or another value) met that leaves the statement to the plain rows.
  std::atomic<bool> declined = false;
  // Per node read one step before the far end (where only which are reached matters): how many
  // ways on it has, at most k, + 1 (0: not asked yet).
  std::vector<std::uint8_t> ways_on(reach_only ? node_limit : 0, 0);
  held.add(ways_on.size());
  // Only which nodes of the far end are reached mattering, per depth a node is walked on from
  // once per group and per node there: its steps on to the nodes the next position admits, listed
  // once for every group (a node many groups reach, as one with many relationships is, is not
  // asked about again and again; nor are the nodes it leads to). Per node: 0 not listed yet, 1
  // being listed (by another worker: listed again on its own), 2 listed, 3 listed on its own
  // each time (short of the far end, once the room for such lists is taken).
  const bool shared_last = memo_walks && span >= 2;
  std::vector<std::vector<std::vector<Transition>>> shared_ends(shared_last ? span : 0);
  std::vector<std::vector<std::uint8_t>> shared_listed(shared_last ? span : 0);
  for (std::size_t j = 1; j < std::min(span, first_read) && shared_last; ++j) {
    shared_ends[j].resize(node_limit);
    shared_listed[j].assign(node_limit, 0);
    held.add(node_limit * (sizeof(std::vector<Transition>) + 1));
  }
  std::atomic<std::int64_t> shared_room = folded_group_shared_steps_room();
  // Those nodes with many ends there, where the far end's nodes feed only aggregates their order
  // does not show (counts of them; DISTINCT counts; DISTINCT sums and averages, whose integer
  // totals are exact in any order, least and greatest values, their floats checked): their ends
  // as bits (see EndBits), built once for every group, within a bound on their room together.
  // Per node: 0 not built, 1 being built (by another worker: its ends taken one by one
  // meanwhile), 2 built, 3 not built for want of room.
  // Not with keys reading two nodes: their parts need the start that first met each end, which
  // merged bits do not record; nor keyed by a middle node: each end is joined to the far halves.
  bool merge_ends = shared_last && first_read == span && !pendant_read && generic[0].empty() &&
                    !pairs && !how.middle;
  for (const FoldedItem& f : folded_items[0]) {
    if (f.fold != Fold::State) continue;
    const std::string& name = plan.aggregations[f.item].expr.as<ast::FunctionCall>()->name;
    merge_ends =
        merge_ends && !named(name, "collect") && (named(name, "count") || how.floats_checked);
  }
  // The merged ends listed only for the aggregates fed their nodes: a count of them reads the bits.
  const bool list_merged = !folded_items[0].empty() || !generic[0].empty();
  std::vector<std::unique_ptr<EndBits>> end_bits(merge_ends ? node_limit : 0);
  std::vector<std::uint8_t> end_bits_state(merge_ends ? node_limit : 0, 0);
  held.add(end_bits.size() * (sizeof(std::unique_ptr<EndBits>) + 1));
  std::atomic<std::int64_t> end_bits_room = kEndBitsRoom;
  // A node's ends are merged as words where they are many against the words a set over every
  // node takes.
  const std::size_t merged_least =
      std::max<std::size_t>(kEndBitsLeast, node_limit / 64 / kEndBitsRatio);
  // Items showing only which nodes are reached take them one per class of alike values (an
  // integer, a string, a boolean or null per argument; every other value a class of its own):
  // DISTINCT aggregates and least and greatest values see the same values. Each node's class is
  // asked once, one node at a time among the workers; a float among the values of a sum, an
  // average, a least or a greatest value leaves the statement to the plain rows (see
  // Walk::floats_checked).
  std::vector<const ast::Expr*> class_args;
  if (how.reach_items) {
    for (const auto& projection : generic[0]) {
      for (const ast::Expr& a : projection.expr.as<ast::FunctionCall>()->args) {
        class_args.push_back(&a);
      }
    }
    for (const FoldedItem& f : folded_items[0]) class_args.push_back(&f.values->arg());
  }
  std::vector<std::uint32_t> node_class(how.reach_items ? node_limit : 0, 0);  // class + 1
  held.add(node_class.size() * sizeof(std::uint32_t));
  std::unordered_map<std::string, std::uint32_t> classes;
  std::mutex classing;
  frame::Row class_row = frame::acquire_row(layout.size());
  const auto class_of = [&](std::uint64_t v, const core::GraphAccess& view) -> std::uint32_t {
    std::atomic_ref<std::uint32_t> known(node_class[v]);
    if (const std::uint32_t c = known.load(std::memory_order_acquire); c != 0) return c - 1;
    std::lock_guard lock(classing);
    if (const std::uint32_t c = known.load(std::memory_order_acquire); c != 0) return c - 1;
    class_row[read_slots[0]] = frame::SlotValue::node_ref(v);
    std::string values;
    std::uint32_t c = 0;
    bool own = false;
    for (const ast::Expr* e : class_args) {
      const CypherValue x = eval::eval_expr(*e, class_row, view, layout);
      if (x.is(ValueKind::Float) && how.floats_checked) {
        c = kFloatClass;
        break;
      }
      if (!append_alike_bytes(x, values)) own = true;
    }
    if (c != kFloatClass) {
      if (own) {
        c = kOwnClass;
      } else {
        const auto [it, added] =
            classes.try_emplace(std::move(values), static_cast<std::uint32_t>(classes.size()));
        if (added) held.add(64);
        c = it->second;
      }
    }
    known.store(c + 1, std::memory_order_release);
    return c;
  };

  // A folded item's value over the nodes fed (each weighing its paths); none where the plain
  // rows must answer: a float in a plain sum or average (their order makes its total), or in any
  // other where the walk feeds the nodes in another order than theirs; a plain sum's value of
  // another kind, or an average's total that might not be exact as a float.
  const auto fold_values = [&](const FoldedItem& f, const std::vector<std::uint64_t>& fed,
                               const auto& weight_of, frame::Row& scratch,
                               const core::GraphAccess& view) -> std::optional<CypherValue> {
    if (f.fold == Fold::State) {
      eval::AggregateState state = f.blank->blank();
      for (const std::uint64_t v : fed) {
        CypherValue x = f.values->value(v, scratch, view, layout);
        if (how.floats_checked && x.is(ValueKind::Float)) return std::nullopt;
        state.add_value(std::move(x));
      }
      return state.finish(nullptr, view, layout);
    }
    __int128 total = 0, magnitude = 0;
    std::uint64_t counted = 0;
    for (const std::uint64_t v : fed) {
      std::int64_t bits = 0;
      const auto kind = f.values->kind(v, scratch, view, layout, bits);
      if (kind == ArgumentValues::kNull) continue;
      const std::uint64_t w = weight_of(v);
      counted += w;
      if (f.fold == Fold::Count) continue;
      if (kind != ArgumentValues::kInteger) return std::nullopt;
      total += static_cast<__int128>(bits) * w;
      magnitude += static_cast<__int128>(bits < 0 ? -static_cast<__int128>(bits) : bits) * w;
      if (magnitude > (__int128{1} << 120)) return std::nullopt;
    }
    if (f.fold == Fold::Count) return CypherValue::integer(static_cast<std::int64_t>(counted));
    if (f.fold == Fold::Sum) {
      // Past a 64-bit integer the plain rows raise.
      if (total > std::numeric_limits<std::int64_t>::max() ||
          total < std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
      }
      return CypherValue::integer(static_cast<std::int64_t>(total));
    }
    if (counted == 0) return CypherValue::null();
    // The plain rows add the integers as floats one by one: exact while their magnitudes sum to
    // at most 2^53, whatever the order.
    if (magnitude > (__int128{1} << 53)) return std::nullopt;
    return CypherValue::floating(static_cast<double>(total) / static_cast<double>(counted));
  };

  // Keys reading two nodes: per node at the second keys' position the class of their values,
  // asked once for every group reaching it (the workers share the answers; the classes are kept
  // in shards by their bytes, each behind a lock of its own).
  std::vector<const KeyClass*> node_key_class(pairs ? node_limit : 0, nullptr);
  held.add(node_key_class.size() * sizeof(const KeyClass*));
  struct ClassShard {
    std::mutex lock;
    std::unordered_map<std::string, std::unique_ptr<KeyClass>> classes;
    eval::MemoryCharge held;
  };
  constexpr std::size_t kClassShards = 64;
  std::vector<ClassShard> class_shards(pairs ? kClassShards : 0);
  std::atomic<std::uint32_t> class_count = 0;
  const auto key_class_of = [&](std::uint64_t b, frame::Row& row,
                                const core::GraphAccess& view) -> const KeyClass& {
    std::atomic_ref<const KeyClass*> known(node_key_class[b]);
    if (const KeyClass* c = known.load(std::memory_order_acquire)) return *c;
    row[*pair_slot] = frame::SlotValue::node_ref(b);
    std::string bytes;
    std::vector<CypherValue> values = grouping_values(pair_keys, row, view, layout, bytes);
    ClassShard& shard = class_shards[std::hash<std::string>{}(bytes) % kClassShards];
    std::lock_guard lock(shard.lock);
    const auto [it, added] = shard.classes.try_emplace(std::move(bytes));
    if (added) {
      auto c = std::make_unique<KeyClass>();
      c->id = class_count.fetch_add(1, std::memory_order_relaxed);
      c->exact = std::all_of(values.begin(), values.end(), shown_alike);
      c->slots.reserve(values.size());
      for (const CypherValue& v : values) c->slots.push_back(frame::slot_from_value(v));
      c->values = std::move(values);
      const std::size_t slot_bytes = c->slots.size() * sizeof(frame::SlotValue);
      it->second = std::move(c);
      shard.held.add(it->first.size() + 128 + slot_bytes);
    }
    known.store(it->second.get(), std::memory_order_release);
    return *it->second;
  };

  // Keys reading two nodes at the far end, items all counts, sums or averages reading it (or the
  // paths): the steps of each node one step short of it folded once (see LastStep), a path
  // reaching such a node taking each class of its ends at once.
  bool fold_ends = pairs && !ranked && walked == 1 && read_depth[pair_r] == span && !how.middle &&
                   span >= 2 && weighed;
  for (std::size_t i = 0; i < items.size() && fold_ends; ++i) {
    if (items[i].kind == ItemKind::Paths) continue;
    fold_ends = items[i].kind == ItemKind::Generic && items[i].at == how.pair_at &&
                (items[i].fold == Fold::Count || items[i].fold == Fold::Sum ||
                 items[i].fold == Fold::Avg) &&
                generic[pair_r].empty();
  }
  const std::size_t folded_count = pairs ? folded_items[pair_r].size() : 0;
  // Per node: 0 not folded yet, 1 being folded (by another worker: folded again on its own), 2
  // folded.
  std::vector<LastStep> last_steps(fold_ends ? node_limit : 0);
  std::vector<std::uint8_t> last_state(fold_ends ? node_limit : 0, 0);
  held.add(last_steps.size() * (sizeof(LastStep) + 1));
  // Folds x's steps to the far end into `out`, each end weighing the rows `rows_of` gives it.
  const auto fold_last_step = [&](std::uint64_t x, LastStep& out, std::vector<Transition>& buffer,
                                  const auto& admits, const auto& rows_of, frame::Row& row,
                                  frame::Row& values_row, const core::GraphAccess& view,
                                  const core::GraphAccess* via) {
    StepTest& step = *steps[how.step(span - 1)];
    const std::uint64_t one[1] = {x};
    step.list(std::span<const std::uint64_t>(one, 1), how.way(step), buffer, via);
    out.ends.clear();
    for (const Transition& t : buffer) {
      if (!admits(how.position(span), t.neighbour)) continue;
      out.ends.push_back(
          {t.rel, t.neighbour, key_class_of(t.neighbour, row, view).id, rows_of(t.neighbour)});
    }
    out.totals.clear();
    out.counted.clear();
    out.sum.clear();
    out.magnitude.clear();
    out.by_rel.clear();
    out.integral = true;
    // Many ends: their classes' totals found through a map.
    std::unordered_map<std::uint32_t, std::uint32_t> total_of;
    const bool mapped = out.ends.size() > 64;
    for (std::uint32_t e = 0; e < out.ends.size(); ++e) {
      const LastStep::End& end = out.ends[e];
      out.by_rel.emplace_back(end.rel, e);
      std::size_t t = 0;
      if (mapped) {
        t = total_of.try_emplace(end.cls, static_cast<std::uint32_t>(out.totals.size()))
                .first->second;
      } else {
        while (t < out.totals.size() && out.totals[t].cls != end.cls) ++t;
      }
      if (t == out.totals.size()) {
        out.totals.push_back({end.cls, e, 0});
        out.counted.resize(out.counted.size() + folded_count, 0);
        out.sum.resize(out.sum.size() + folded_count, 0);
        out.magnitude.resize(out.magnitude.size() + folded_count, 0);
      }
      out.totals[t].ends += end.rows;
      for (std::size_t f = 0; f < folded_count; ++f) {
        std::int64_t bits = 0;
        const auto kind =
            folded_items[pair_r][f].values->kind(end.node, values_row, view, layout, bits);
        if (kind == ArgumentValues::kNull) continue;
        out.counted[t * folded_count + f] += end.rows;
        if (folded_items[pair_r][f].fold == Fold::Count) continue;
        if (kind != ArgumentValues::kInteger) {
          out.integral = false;
          continue;
        }
        const auto rows = static_cast<__int128>(end.rows);
        out.sum[t * folded_count + f] += bits * rows;
        out.magnitude[t * folded_count + f] +=
            (bits < 0 ? -static_cast<__int128>(bits) : bits) * rows;
      }
    }
    std::sort(out.by_rel.begin(), out.by_rel.end());
  };

  const auto walk_groups = [&](std::size_t begin, std::size_t end, const core::GraphAccess* via) {
    const core::GraphAccess& view = via != nullptr ? *via : graph;
    std::unique_ptr<WorkerState> state = take_state();
    frame::Row scratch = frame::acquire_row(layout.size());
    std::vector<std::uint64_t> nodes(k + 1), rels(k);
    std::vector<std::uint8_t> leaves(k);  // per depth: whether the walk left nodes[j] into rels[j]
    std::vector<PathRank>& best_rank = state->best_rank;
    std::vector<std::uint32_t>& best_stamp = state->best_stamp;
    const auto rank_path = [&] {
      PathRank rank = kLastRank;
      rank[0] = scan_rank[nodes[how.depth_of(chain.scanned)]];
      for (std::size_t w = 0; w < k; ++w) {
        const std::size_t st = chain.walk[w].step;
        const std::size_t from_position = chain.walk[w].upwards ? st : st + 1;
        const std::size_t d = how.up ? st - how.from : how.from - 1 - st;
        // The walk lists the step from how.position(d): the same side as the plan or the other.
        const std::uint32_t side = how.position(d) == from_position ? leaves[d] : 1u - leaves[d];
        rank[w + 1] = list_place[w][2 * rels[d] + side];
      }
      const std::uint64_t b = nodes[read_depth[pair_r]];
      if (best_stamp[b] != state->epoch || rank < best_rank[b]) {
        best_stamp[b] = state->epoch;
        best_rank[b] = rank;
      }
    };
    std::uint64_t paths = 0;
    std::uint32_t pulled = 0;
    // On a worker, each position's Filters its own: the nodes not asked about yet are decided
    // there, the workers not waiting on each other.
    std::vector<std::unique_ptr<NamePredicates>> own(positions.size());
    if (via != nullptr) {
      for (std::size_t i = 0; i < positions.size(); ++i) own[i] = positions[i]->own_filters();
    }
    const auto admits = [&](std::size_t position, std::uint64_t node) {
      return via != nullptr ? positions[position]->admits_via(node, *via, own[position].get())
                            : positions[position]->admits(node);
    };
    // Marks `v`, read as read[r], as reached by `n` more paths.
    // The OPTIONAL step's matches from `x` (into the worker's buffer), and the rows a path
    // through it stands for: as many as its matches, at least one.
    const auto list_matches = [&](std::uint64_t x) -> const std::vector<Transition>& {
      std::vector<Transition>& b = state->pendant_buffer;
      const std::uint64_t one[1] = {x};
      pendant_step->list(one, pendant_step->direction, b, via);
      std::erase_if(b, [&](const Transition& t) { return !admits(pendant, t.neighbour); });
      return b;
    };
    const auto factor = [&](std::uint64_t x) -> std::uint64_t {
      std::atomic_ref<std::uint32_t> known(matches[x]);
      std::uint32_t n = known.load(std::memory_order_acquire);
      if (n == 0) {
        n = static_cast<std::uint32_t>(list_matches(x).size()) + 1;
        known.store(n, std::memory_order_release);
      }
      return std::max<std::uint64_t>(n - 1, 1);
    };
    std::uint64_t rows_per_path = 1;
    // Whether the walk just returned from kept something out for the relationships of its path
    // (a relationship the path took, an end joined to no far half).
    bool kept_out = false;
    // Keyed by a middle node: the far halves from `x` (see WorkerState), none where no path
    // goes on from it that way.
    std::vector<std::uint64_t> far_nodes(far_span + 1), far_rels(far_span);
    const auto list_halves = [&](std::uint64_t x) {
      state->half_rels.clear();
      state->half_nodes.clear();
      state->half_rows.clear();
      far_nodes[0] = x;
      const auto half = [&](auto&& self, std::size_t d) -> void {
        if (d == far_span) {
          state->half_rels.insert(state->half_rels.end(), far_rels.begin(), far_rels.end());
          for (const std::size_t q : far_reads) {
            state->half_nodes.push_back(far_nodes[how.up ? how.from - q : q - how.from]);
          }
          state->half_rows.push_back(
              multiplied && far_pendant != kNoPosition ? factor(far_nodes[far_pendant]) : 1);
          return;
        }
        std::vector<Transition>& buffer = state->far_buffers[d];
        const std::uint64_t one[1] = {far_nodes[d]};
        StepTest& step = *steps[how.far_step(d)];
        step.list(std::span<const std::uint64_t>(one, 1), how.far_way(step), buffer, via);
        if ((pulled += static_cast<std::uint32_t>(buffer.size()) + 1) >= 4096) {
          pulled = 0;
          eval::check_query_limits();
        }
        for (const Transition& t : buffer) {
          if (chain.apart &&
              std::find(far_rels.begin(), far_rels.begin() + static_cast<std::ptrdiff_t>(d),
                        t.rel) != far_rels.begin() + static_cast<std::ptrdiff_t>(d)) {
            continue;
          }
          if (!admits(how.far_position(d + 1), t.neighbour)) continue;
          far_nodes[d + 1] = t.neighbour;
          far_rels[d] = t.rel;
          self(self, d + 1);
        }
      };
      half(half, 0);
      // The lists kept from start to start: their room charged to the statement as it grows.
      const std::uint64_t room = (state->half_rels.capacity() + state->half_nodes.capacity() +
                                  state->half_rows.capacity()) *
                                 sizeof(std::uint64_t);
      if (room > state->halves_charged) {
        state->held.add(room - state->halves_charged);
        state->halves_charged = room;
      }
    };
    std::uint32_t walking = 0;  // the start walked (its index among the starts)
    const auto mark = [&](std::size_t r, std::uint64_t v, std::uint64_t n) {
      Marks& m = state->marks[r];
      if (m.meet(v)) {
        m.order.push_back(v);
        if (r == pair_r) m.first_start.push_back(walking);
        if (weighed) m.weight[v] = 0;
      }
      if (weighed) m.weight[v] += n;
    };
    // Keys reading two nodes: the group's parts (see split_parts).
    struct Part {
      std::uint64_t node = 0;   // its first node at the second keys' position
      std::uint32_t start = 0;  // the start whose walk met it first
      std::uint64_t paths = 0;
      PathRank rank = kLastRank;  // ranked: its least path's place among the plain rows
    };
    std::vector<Part> parts;
    frame::Row key_row = frame::acquire_row(layout.size());
    // The far end's classes reached from x = nodes[j], one step short of it, over its steps
    // folded once (see LastStep): each class taken at once for the path, less the ends over a
    // relationship the path took already; the classes in the order the path's first ends in them
    // are listed. The paths found.
    // The OPTIONAL step hanging off the far end: each end there weighs its matches.
    const auto end_rows = [&](std::uint64_t y) -> std::uint64_t {
      return multiplied && pendant_depth == span ? factor(y) : 1;
    };
    const auto fold_ends_from = [&](std::size_t j) -> std::uint64_t {
      const std::uint64_t x = nodes[j];
      const LastStep* ls = &state->own_step;
      std::atomic_ref<std::uint8_t> ready(last_state[x]);
      const std::uint8_t seen = ready.load(std::memory_order_acquire);
      if (seen == 2) {
        ls = &last_steps[x];
      } else {
        std::uint8_t expected = 0;
        if (seen == 0 && ready.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
          fold_last_step(x, last_steps[x], state->buffers[j], admits, end_rows, key_row, scratch,
                         view, via);
          state->held.add(last_steps[x].footprint());
          ready.store(2, std::memory_order_release);
          ls = &last_steps[x];
        } else {
          fold_last_step(x, state->own_step, state->buffers[j], admits, end_rows, key_row, scratch,
                         view, via);
        }
      }
      if ((pulled += static_cast<std::uint32_t>(ls->ends.size()) + 1) >= 4096) {
        pulled = 0;
        eval::check_query_limits();
      }
      if (ls->ends.empty()) return 0;
      if (!ls->integral) {
        declined = true;
        return 0;
      }
      const std::uint64_t w = rows_per_path;
      const std::size_t nf = folded_count;
      std::uint64_t found = 0;
      const auto add = [&](std::uint32_t cls, std::uint64_t node, std::uint64_t ends,
                           const std::uint64_t* counted, const __int128* sum,
                           const __int128* magnitude) {
        if (state->class_stamp.size() <= cls) {
          state->class_stamp.resize(cls + 1, 0);
          state->class_part.resize(cls + 1, 0);
        }
        if (state->class_stamp[cls] != state->epoch) {
          state->class_stamp[cls] = state->epoch;
          state->class_part[cls] = static_cast<std::uint32_t>(parts.size());
          parts.push_back({node, walking, 0});
          state->part_counted.resize(state->part_counted.size() + nf, 0);
          state->part_total.resize(state->part_total.size() + nf, 0);
          state->part_magnitude.resize(state->part_magnitude.size() + nf, 0);
        }
        const std::uint32_t p = state->class_part[cls];
        parts[p].paths += w * ends;
        found += w * ends;
        for (std::size_t f = 0; f < nf; ++f) {
          state->part_counted[p * nf + f] += w * counted[f];
          state->part_total[p * nf + f] += static_cast<__int128>(w) * sum[f];
          __int128& m = state->part_magnitude[p * nf + f];
          m += static_cast<__int128>(w) * magnitude[f];
          if (m > (__int128{1} << 120)) declined = true;
        }
      };
      // The ends over a relationship of the path (only the one it came over can be x's).
      std::vector<std::uint32_t>& left = state->left_out;
      left.clear();
      if (chain.apart && ls->ends.size() <= 32) {
        // Few ends: read in place (they are read for their nodes all the same).
        for (std::uint32_t e = 0; e < ls->ends.size(); ++e) {
          for (std::size_t a = 0; a < j; ++a) {
            if (ls->ends[e].rel == rels[a]) {
              left.push_back(e);
              break;
            }
          }
        }
      } else if (chain.apart) {
        for (std::size_t a = 0; a < j; ++a) {
          auto it = std::lower_bound(ls->by_rel.begin(), ls->by_rel.end(),
                                     std::pair<std::uint64_t, std::uint32_t>{rels[a], 0});
          for (; it != ls->by_rel.end() && it->first == rels[a]; ++it) left.push_back(it->second);
        }
      }
      if (left.empty()) {
        for (std::size_t t = 0; t < ls->totals.size(); ++t) {
          const LastStep::Total& total = ls->totals[t];
          add(total.cls, ls->ends[total.first].node, total.ends, ls->counted.data() + t * nf,
              ls->sum.data() + t * nf, ls->magnitude.data() + t * nf);
        }
        return found;
      }
      std::sort(left.begin(), left.end());
      left.erase(std::unique(left.begin(), left.end()), left.end());
      const auto is_left = [&](std::uint32_t e) {
        return std::binary_search(left.begin(), left.end(), e);
      };
      // Each class's ends less those left out, from its first end not left out, in that order.
      auto& moved = state->moved;
      moved.clear();
      for (std::uint32_t t = 0; t < ls->totals.size(); ++t) {
        const LastStep::Total& total = ls->totals[t];
        std::uint32_t first = total.first;
        while (first < ls->ends.size() && (ls->ends[first].cls != total.cls || is_left(first))) {
          ++first;
        }
        if (first < ls->ends.size()) moved.emplace_back(first, t);
      }
      std::sort(moved.begin(), moved.end());
      std::vector<std::uint64_t>& counted = state->less_counted;
      std::vector<__int128>& sum = state->less_sum;
      std::vector<__int128>& magnitude = state->less_magnitude;
      counted.resize(nf);
      sum.resize(nf);
      magnitude.resize(nf);
      for (const auto& [first, t] : moved) {
        const LastStep::Total& total = ls->totals[t];
        std::uint64_t ends = total.ends;
        for (std::size_t f = 0; f < nf; ++f) {
          counted[f] = ls->counted[t * nf + f];
          sum[f] = ls->sum[t * nf + f];
          magnitude[f] = ls->magnitude[t * nf + f];
        }
        for (const std::uint32_t e : left) {
          if (ls->ends[e].cls != total.cls) continue;
          const std::uint64_t rows = ls->ends[e].rows;
          ends -= rows;
          for (std::size_t f = 0; f < nf; ++f) {
            std::int64_t bits = 0;
            const auto kind =
                folded_items[pair_r][f].values->kind(ls->ends[e].node, scratch, view, layout, bits);
            if (kind == ArgumentValues::kNull) continue;
            counted[f] -= rows;
            if (kind != ArgumentValues::kInteger) continue;
            sum[f] -= bits * static_cast<__int128>(rows);
            magnitude[f] -=
                (bits < 0 ? -static_cast<__int128>(bits) : bits) * static_cast<__int128>(rows);
          }
        }
        add(total.cls, ls->ends[first].node, ends, counted.data(), sum.data(), magnitude.data());
      }
      return found;
    };
    // The position read as read[r] marked on the path bound in `nodes` (with keys reading two
    // nodes, in a pair with the second keys' node).
    const auto mark_read = [&](std::size_t r, std::uint64_t n) {
      if (!pairs || r == pair_r) {
        mark(r, nodes[read_depth[r]], n);
        return;
      }
      if (const std::uint64_t grown = state->pairs[r].add(nodes[read_depth[pair_r]],
                                                          nodes[read_depth[r]], weighed ? n : 0)) {
        state->held.add(grown);
      }
    };
    // x's ends (listed for every group) as bits: none while another worker builds them, or where
    // they would pass the room left.
    const auto end_bits_of = [&](std::uint64_t x,
                                 const std::vector<Transition>& ends) -> const EndBits* {
      std::atomic_ref<std::uint8_t> ready(end_bits_state[x]);
      std::uint8_t seen = ready.load(std::memory_order_acquire);
      if (seen == 2) return end_bits[x].get();
      if (seen != 0 || !ready.compare_exchange_strong(seen, 1, std::memory_order_acq_rel)) {
        return nullptr;
      }
      auto bits = std::make_unique<EndBits>();
      bits->build(ends);
      const auto room = static_cast<std::int64_t>(bits->footprint() + sizeof(EndBits));
      if (end_bits_room.fetch_sub(room, std::memory_order_relaxed) < room) {
        end_bits_room.fetch_add(room, std::memory_order_relaxed);
        ready.store(3, std::memory_order_release);
        return nullptr;
      }
      state->held.add(static_cast<std::uint64_t>(room));
      end_bits[x] = std::move(bits);
      ready.store(2, std::memory_order_release);
      return end_bits[x].get();
    };
    // Walks the steps from position j; the paths found from there to the far end (none: no
    // path; only which nodes are reached asked, one once a path is found). The nodes read short
    // of the far end are marked once their paths on are walked, with their number: in the order
    // of their first paths all the same, as a node's walks at one depth never overlap.
    const auto walk = [&](auto&& self, std::size_t j) -> std::uint64_t {
      // The rows each path from here stands for: the OPTIONAL step's matches from its node.
      if (multiplied && j == pendant_depth) rows_per_path = factor(nodes[j]);
      if (fold_ends && j + 1 == span) return fold_ends_from(j);
      if (j == span && !how.middle) {
        paths += rows_per_path;
        if (ranked) rank_path();
        for (std::size_t r = 0; r < walked; ++r) {
          if (reach_only || mark_depth[r] == span) mark_read(r, rows_per_path);
        }
        return rows_per_path;
      }
      if (j == span) {
        // Joined to each far half taking none of the path's relationships.
        std::uint64_t total = 0;
        const std::size_t halves = state->half_rows.size();
        for (std::size_t h = 0; h < halves; ++h) {
          // Many far halves joined to each of many paths: the join alone can run long.
          if (++pulled >= 4096) {
            pulled = 0;
            eval::check_query_limits();
          }
          if (chain.apart) {
            const std::uint64_t* taken = state->half_rels.data() + h * far_span;
            bool shared = false;
            for (std::size_t a = 0; a < far_span && !shared; ++a) {
              shared = std::find(rels.begin(), rels.begin() + static_cast<std::ptrdiff_t>(span),
                                 taken[a]) != rels.begin() + static_cast<std::ptrdiff_t>(span);
            }
            if (shared) continue;
          }
          const std::uint64_t w = rows_per_path * state->half_rows[h];
          total += w;
          for (std::size_t r = 0; r < walked; ++r) {
            if (far_index[r] == kNoPosition) continue;
            mark(r, state->half_nodes[h * far_reads.size() + far_index[r]], w);
          }
          if (reach_only) break;
        }
        if (total == 0) {
          kept_out = true;  // by this path's relationships: another path may take the end
          return 0;
        }
        paths += total;
        for (std::size_t r = 0; r < walked; ++r) {
          if (read_depth[r] != kNoPosition && (reach_only || read_depth[r] == span)) {
            mark(r, nodes[read_depth[r]], total);
          }
        }
        return total;
      }
      // Towards the one position read: a node walked on from at this depth in the group already,
      // nothing kept out there for a relationship of its path (nor an end joined to no far half),
      // adds no node there, and any path through it was found then.
      const bool memo = memo_walks && j != 0 && j < first_read;
      // One step short of it (keyed by an end): a node walked on from in the group already gave
      // every end then but those over a relationship its path took, kept with it; only those this
      // path does not take are asked again.
      const bool replay = memo && !how.middle && j + 1 == span;
      const std::uint64_t x = nodes[j];
      if (replay && state->walked[j].has(x)) {
        std::uint64_t found = 0;
        const std::uint32_t from = state->skip_from[x], count = state->skip_count[x];
        if ((pulled += count + 1) >= 4096) {
          pulled = 0;
          eval::check_query_limits();
        }
        for (std::uint32_t i = from; i < from + count; ++i) {
          const auto [rel, y] = state->skipped[i];
          if (std::find(rels.begin(), rels.begin() + static_cast<std::ptrdiff_t>(j), rel) !=
                  rels.begin() + static_cast<std::ptrdiff_t>(j) ||
              state->marks[0].met(y) || !admits(how.position(span), y)) {
            continue;
          }
          ++paths;
          mark(0, y, 1);
          ++found;
        }
        kept_out = count != 0;
        return found;
      }
      if (memo && !replay && state->walked[j].has(x)) {
        kept_out = false;
        return 0;
      }
      const auto skipped_from = static_cast<std::uint32_t>(state->skipped.size());
      bool passed_over = false;
      std::vector<Transition>& buffer = state->buffers[j];
      const std::uint64_t one[1] = {nodes[j]};
      StepTest& step = *steps[how.step(j)];
      // The node read one step before the far end: with more ways on than the path has
      // relationships, one of them is not the path's; with none, no path goes on. Each node's
      // ways are listed once (for all groups).
      if (reach_only && j + 1 == span && j == first_read) {
        std::atomic_ref<std::uint8_t> known(ways_on[nodes[j]]);
        std::uint8_t n = known.load(std::memory_order_acquire);
        if (n == 0) {
          step.list(std::span<const std::uint64_t>(one, 1), how.way(step), buffer, via);
          std::size_t count = 0;
          for (const Transition& t : buffer) {
            if (count < k && admits(how.position(span), t.neighbour)) ++count;
          }
          n = static_cast<std::uint8_t>(count + 1);
          known.store(n, std::memory_order_release);
        }
        if (n == 1) return 0;
        // Keyed by a middle node, a far half taking none of the path's relationships leaves as
        // many ways on as the whole path has other relationships.
        const auto half_fits = [&] {
          if (!chain.apart) return !state->half_rows.empty();
          for (std::size_t h = 0; h < state->half_rows.size(); ++h) {
            if (++pulled >= 4096) {
              pulled = 0;
              eval::check_query_limits();
            }
            const std::uint64_t* taken = state->half_rels.data() + h * far_span;
            bool shared = false;
            for (std::size_t a = 0; a < far_span && !shared; ++a) {
              shared = std::find(rels.begin(), rels.begin() + static_cast<std::ptrdiff_t>(j),
                                 taken[a]) != rels.begin() + static_cast<std::ptrdiff_t>(j);
            }
            if (!shared) return true;
          }
          return false;
        };
        if (n - 1u >= k && (!how.middle || half_fits())) {
          mark(0, nodes[j], 1);
          return 1;
        }
      }
      const std::vector<Transition>* listed = &buffer;
      bool admitted = false;    // the ends listed are those the next position admits
      bool own_listed = false;  // listed into the buffer already
      if (memo && shared_last && !shared_ends[j].empty()) {
        std::atomic_ref<std::uint8_t> ready(shared_listed[j][x]);
        const std::uint8_t seen = ready.load(std::memory_order_acquire);
        std::uint8_t expected = 0;
        if (seen == 2) {
          listed = &shared_ends[j][x];
          admitted = true;
          ++state->shared_steps;
        } else if (seen == 0 &&
                   ready.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
          step.list(std::span<const std::uint64_t>(one, 1), how.way(step), buffer, via);
          own_listed = true;
          std::vector<Transition>& ends = shared_ends[j][x];
          for (const Transition& t : buffer) {
            if (admits(how.position(j + 1), t.neighbour)) ends.push_back(t);
          }
          ends.shrink_to_fit();
          // Short of the far end, a list holding most of the step's ends is read for each group
          // as dearly as the step is listed again (its transitions take more room than the
          // adjacency's entries), and it is walked on from once per group at most: it is kept
          // only where the next position leaves out a good share of the ends, within the room
          // for such lists.
          const auto room = static_cast<std::int64_t>(ends.capacity() * sizeof(Transition));
          bool keep = true;
          if (j + 1 != span) {
            keep = ends.size() * 100 <= buffer.size() * folded_group_shared_steps_percent();
            if (keep && shared_room.fetch_sub(room, std::memory_order_relaxed) < room) {
              shared_room.fetch_add(room, std::memory_order_relaxed);
              keep = false;
            }
          }
          if (keep) {
            state->held.add(static_cast<std::uint64_t>(room));
            ready.store(2, std::memory_order_release);
            listed = &ends;
            admitted = true;
          } else {
            std::vector<Transition>().swap(ends);
            ready.store(3, std::memory_order_release);
          }
        }
      }
      if (admitted && merge_ends && j + 1 == span && listed->size() >= merged_least) {
        if (const EndBits* bits = end_bits_of(x, *listed)) {
          if ((pulled += static_cast<std::uint32_t>(bits->words()) / 8 + 1) >= 4096) {
            pulled = 0;
            eval::check_query_limits();
          }
          Marks& m = state->marks[0];
          const bool fresh = bits->merge_into(
              m.seen, std::span<const std::uint64_t>(rels.data(), chain.apart ? j : 0),
              state->skipped, state->merge_scratch);
          m.merged = true;
          ++state->merged_ends;
          state->walked[j].add(x);
          state->skip_from[x] = skipped_from;
          state->skip_count[x] = static_cast<std::uint32_t>(state->skipped.size()) - skipped_from;
          kept_out = state->skip_count[x] != 0;
          return fresh ? 1 : 0;  // only which ends are reached matters
        }
      }
      if (!admitted && !own_listed) {
        step.list(std::span<const std::uint64_t>(one, 1), how.way(step), buffer, via);
      }
      if ((pulled += static_cast<std::uint32_t>(listed->size()) + 1) >= 4096) {
        pulled = 0;
        eval::check_query_limits();
      }
      std::uint64_t found = 0;
      // The buffer is the step's own: the walk further up lists into the others.
      for (const Transition& t : *listed) {
        if (chain.apart && std::find(rels.begin(), rels.begin() + static_cast<std::ptrdiff_t>(j),
                                     t.rel) != rels.begin() + static_cast<std::ptrdiff_t>(j)) {
          passed_over = true;
          if (replay) state->skipped.emplace_back(t.rel, t.neighbour);
          continue;
        }
        const std::uint64_t y = t.neighbour;
        if (reach_only && j + 1 == first_read && state->marks[0].met(y)) {
          continue;  // reached already
        }
        if (!admitted && !admits(how.position(j + 1), y)) continue;
        nodes[j + 1] = y;
        rels[j] = t.rel;
        leaves[j] = static_cast<std::uint8_t>(t.leave);
        kept_out = false;
        if (const std::uint64_t n = self(self, j + 1); n != 0) {
          found += n;
          if (reach_only && j >= first_read) return found;
        }
        passed_over = passed_over || kept_out;
      }
      if (found != 0 && !reach_only) {
        for (std::size_t r = 0; r < walked; ++r) {
          if (mark_depth[r] == j) mark_read(r, found);
        }
      }
      if (replay) {
        state->walked[j].add(x);
        state->skip_from[x] = skipped_from;
        state->skip_count[x] = static_cast<std::uint32_t>(state->skipped.size()) - skipped_from;
      } else if (memo && !passed_over) {
        state->walked[j].add(x);
      }
      kept_out = passed_over;
      return found;
    };
    // Keys reading two nodes: the group's rows, one per part of the nodes it reached at the
    // second keys' position (a part per class of their keys' values, in the order first met),
    // each part's items over its nodes and the nodes paired with them, with their paths. False
    // where the plain rows must answer.
    frame::Row keyed = frame::acquire_row(layout.size());
    std::vector<frame::SlotValue> start_values;
    const auto split_parts = [&](std::size_t g) -> bool {
      const Marks& bm = state->marks[pair_r];
      for (std::uint32_t i = 0; i < bm.order.size() && !fold_ends; ++i) {
        const std::uint64_t b = bm.order[i];
        const std::uint32_t c = key_class_of(b, key_row, view).id;
        if (state->class_stamp.size() <= c) {
          state->class_stamp.resize(c + 1, 0);
          state->class_part.resize(c + 1, 0);
        }
        if (state->class_stamp[c] != state->epoch) {
          state->class_stamp[c] = state->epoch;
          state->class_part[c] = static_cast<std::uint32_t>(parts.size());
          parts.push_back({b, bm.first_start[i], 0});
        }
        const std::uint32_t p = state->class_part[c];
        state->part_of[b] = p;
        if (weighed) parts[p].paths += bm.weight[b];
        if (ranked) parts[p].rank = std::min(parts[p].rank, best_rank[b]);
      }
      // The keys as each part's first row shows them: the start's the same for every part where
      // its values show alike.
      start_values.clear();
      bool start_exact = true;
      keyed[*first_slot] = frame::SlotValue::node_ref(starts[parts.front().start]);
      for (const auto& key : start_keys) {
        const CypherValue v = eval::eval_expr(key.expr, keyed, view, layout);
        start_exact = start_exact && shown_alike(v);
        start_values.push_back(frame::slot_from_value(v));
      }
      std::vector<frame::Row>& out = part_rows[g];
      out.reserve(parts.size());
      part_starts[g].reserve(parts.size());
      if (ranked) part_ranks[g].reserve(parts.size());
      if (pair_bytes) part_nodes[g].reserve(parts.size());
      for (const Part& part : parts) {
        // A group of many parts makes many rows: each asks about as much as a step's few ends.
        if ((pulled += 16) >= 4096) {
          pulled = 0;
          eval::check_query_limits();
        }
        frame::Row row = frame::acquire_row(layout.size());
        if (!start_exact) {
          keyed[*first_slot] = frame::SlotValue::node_ref(starts[part.start]);
          for (std::size_t i = 0; i < start_keys.size(); ++i) {
            start_values[i] =
                frame::slot_from_value(eval::eval_expr(start_keys[i].expr, keyed, view, layout));
          }
        }
        for (std::size_t i = 0; i < start_keys.size(); ++i) {
          if (start_key_slots[i]) row[*start_key_slots[i]].clone_into_null(start_values[i]);
        }
        const std::uint64_t b = part.node;
        const KeyClass& c = key_class_of(b, key_row, view);
        if (!c.exact) key_row[*pair_slot] = frame::SlotValue::node_ref(b);
        for (std::size_t i = 0; i < pair_keys.size(); ++i) {
          if (!pair_key_slots[i]) continue;
          if (c.exact) {
            row[*pair_key_slots[i]].clone_into_null(c.slots[i]);
          } else {
            row[*pair_key_slots[i]] =
                frame::slot_from_value(eval::eval_expr(pair_keys[i].expr, key_row, view, layout));
          }
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (items[i].kind == ItemKind::Paths && item_slots[i]) {
            row[*item_slots[i]] = frame::SlotValue::integer(static_cast<std::int64_t>(part.paths));
          }
        }
        out.push_back(std::move(row));
        part_starts[g].push_back(part.start);
        if (ranked) part_ranks[g].push_back(part.rank);
        if (pair_bytes) part_nodes[g].push_back(b);
      }
      state->held.add(parts.size() * (layout.size() * sizeof(frame::SlotValue) + 48));
      if (fold_ends) {
        // The folded items from each part's totals.
        const std::size_t nf = folded_count;
        for (std::size_t p = 0; p < parts.size(); ++p) {
          frame::Row& out_row = out[out.size() - parts.size() + p];
          for (std::size_t f = 0; f < nf; ++f) {
            const FoldedItem& fi = folded_items[pair_r][f];
            const std::uint64_t counted = state->part_counted[p * nf + f];
            const __int128 total = state->part_total[p * nf + f];
            CypherValue value = CypherValue::null();
            if (fi.fold == Fold::Count) {
              value = CypherValue::integer(static_cast<std::int64_t>(counted));
            } else if (fi.fold == Fold::Sum) {
              // Past a 64-bit integer the plain rows raise.
              if (total > std::numeric_limits<std::int64_t>::max() ||
                  total < std::numeric_limits<std::int64_t>::min()) {
                return false;
              }
              value = CypherValue::integer(static_cast<std::int64_t>(total));
            } else if (counted != 0) {
              // The plain rows add the integers as floats one by one: exact while their
              // magnitudes sum to at most 2^53, whatever the order.
              if (state->part_magnitude[p * nf + f] > (__int128{1} << 53)) return false;
              value =
                  CypherValue::floating(static_cast<double>(total) / static_cast<double>(counted));
            }
            if (item_slots[fi.item]) out_row[*item_slots[fi.item]] = frame::slot_from_value(value);
          }
        }
        return true;
      }
      // Each position's nodes (or pairs) by part, in the order first met.
      for (std::size_t r = 0; r < read.size(); ++r) {
        if (generic[r].empty() && folded_items[r].empty() &&
            std::none_of(items.begin(), items.end(), [&](const Item& item) {
              return item.kind == ItemKind::Nodes && item.at == read[r];
            })) {
          continue;
        }
        const bool own = r == pair_r;
        const std::vector<std::uint64_t>& listed = own ? bm.order : state->pairs[r].pairs();
        const auto part_of = [&](std::uint64_t e) {
          return state->part_of[own ? e : PairMarks::first(e)];
        };
        std::vector<std::uint32_t>& at = state->part_at;
        at.assign(parts.size() + 1, 0);
        for (const std::uint64_t e : listed) ++at[part_of(e) + 1];
        for (std::size_t p = 0; p < parts.size(); ++p) at[p + 1] += at[p];
        std::vector<std::uint64_t>& by = state->by_part;
        by.resize(listed.size());
        {
          std::vector<std::uint32_t> cursor(at.begin(), at.end() - 1);
          for (std::size_t i = 0; i < listed.size(); ++i) by[cursor[part_of(listed[i])]++] = i;
        }
        for (std::size_t p = 0; p < parts.size(); ++p) {
          if ((pulled += static_cast<std::uint32_t>(at[p + 1] - at[p]) + 16) >= 4096) {
            pulled = 0;
            eval::check_query_limits();
          }
          std::vector<std::uint64_t>& fed = state->fed;
          fed.clear();
          if (own) {
            for (std::uint32_t i = at[p]; i < at[p + 1]; ++i) fed.push_back(listed[by[i]]);
          } else {
            if (++state->fed_epoch == 0) {
              std::fill(state->fed_stamp.begin(), state->fed_stamp.end(), 0);
              state->fed_epoch = 1;
            }
            const std::vector<std::uint64_t>& weights = state->pairs[r].weights();
            for (std::uint32_t i = at[p]; i < at[p + 1]; ++i) {
              const std::uint64_t x = PairMarks::second(listed[by[i]]);
              if (state->fed_stamp[x] != state->fed_epoch) {
                state->fed_stamp[x] = state->fed_epoch;
                state->fed_weight[x] = 0;
                fed.push_back(x);
              }
              state->fed_weight[x] += weights[by[i]];
            }
          }
          const auto weight_of = [&](std::uint64_t v) -> std::uint64_t {
            if (!weighed) return 1;
            return own ? bm.weight[v] : state->fed_weight[v];
          };
          frame::Row& out_row = out[out.size() - parts.size() + p];
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].kind == ItemKind::Nodes && items[i].at == read[r] && item_slots[i]) {
              out_row[*item_slots[i]] =
                  frame::SlotValue::integer(static_cast<std::int64_t>(fed.size()));
            }
          }
          for (const FoldedItem& f : folded_items[r]) {
            const std::optional<CypherValue> value = fold_values(f, fed, weight_of, scratch, view);
            if (!value) return false;
            if (item_slots[f.item]) out_row[*item_slots[f.item]] = frame::slot_from_value(*value);
          }
          if (generic[r].empty()) continue;
          GroupedAggregation aggregation(no_keys, generic[r]);
          frame::Row fed_row = frame::acquire_row(layout.size());
          for (const std::uint64_t v : fed) {
            fed_row[read_slots[r]] = frame::SlotValue::node_ref(v);
            aggregation.add(fed_row, view, layout, weight_of(v));
          }
          if (weighed && aggregation.ungrouped_float_total()) return false;
          std::vector<frame::Row> finished = aggregation.finish(view, layout);
          for (const std::size_t i : generic_items[r]) {
            if (item_slots[i])
              out_row[*item_slots[i]] = std::move(finished.front()[*item_slots[i]]);
          }
        }
      }
      return true;
    };
    // Whether a path goes on from `s` (taken level by level: its first start with one).
    const auto has_path = [&](std::uint64_t s) {
      std::vector<Transition>& first = state->buffers[0];
      std::vector<Transition> second;
      const std::uint64_t one[1] = {s};
      StepTest& a = *steps[how.step(0)];
      StepTest& b = *steps[how.step(1)];
      a.list(one, how.way(a), first, via);
      for (const Transition& t : first) {
        if (!admits(how.position(1), t.neighbour)) continue;
        const std::uint64_t y[1] = {t.neighbour};
        b.list(y, how.way(b), second, via);
        for (const Transition& u : second) {
          if (chain.apart && u.rel == t.rel) continue;
          if (admits(how.position(2), u.neighbour)) return true;
        }
      }
      return false;
    };
    // The group's nodes of the far end reached, level by level.
    const auto take_levels = [&](const Group& group) {
      Marks& m = state->marks[0];
      std::vector<std::uint64_t>& mid = state->mid;
      std::vector<std::uint64_t>& from = state->group_starts;
      mid.clear();
      from.clear();
      for (const std::uint32_t i : group.members) from.push_back(starts[i]);
      StepTest& a = *steps[how.step(0)];
      StepTest& b = *steps[how.step(1)];
      const std::uint32_t epoch = state->epoch;
      // A pool worker's view may be asked inside its own visit: the transitions are visited as the
      // lists are read, not listed first.
      const auto each = [&](StepTest& step, std::span<const std::uint64_t> nodes,
                            core::Direction dir, std::vector<Transition>& buffer, auto&& visit) {
        if (via != nullptr) {
          each_transition_direct(step, nodes, dir, buffer, visit, via);
        } else {
          each_transition(step, nodes, dir, buffer, visit, via);
        }
      };
      each(a, from, how.way(a), state->buffers[0], [&](std::size_t, const Transition& t) {
        const std::uint64_t y = t.neighbour;
        if (state->mid_stamp[y] == epoch) {
          if (state->mid_rel[y] != t.rel) state->mid_twice[y] = 1;
          return;
        }
        if (!admits(how.position(1), y)) return;
        state->mid_stamp[y] = epoch;
        state->mid_rel[y] = t.rel;
        state->mid_twice[y] = 0;
        mid.push_back(y);
      });
      each(b, mid, how.way(b), state->buffers[1], [&](std::size_t at, const Transition& t) {
        const std::uint64_t y = mid[at];
        if (chain.apart && state->mid_twice[y] == 0 && t.rel == state->mid_rel[y]) return;
        const std::uint64_t z = t.neighbour;
        if (m.met(z) || !admits(how.position(2), z)) return;
        m.meet(z);
        m.order.push_back(z);
      });
    };
    for (std::size_t g = begin; g < end; ++g) {
      if (++state->epoch == 0) {
        std::fill(state->mid_stamp.begin(), state->mid_stamp.end(), 0);
        std::fill(state->class_stamp.begin(), state->class_stamp.end(), 0);
        std::fill(state->best_stamp.begin(), state->best_stamp.end(), 0);
        state->epoch = 1;
      }
      for (Marks& m : state->marks) m.forget();
      for (GroupNodeSet& w : state->walked) w.clear();
      for (PairMarks& p : state->pairs) p.clear();
      parts.clear();
      state->part_counted.clear();
      state->part_total.clear();
      state->part_magnitude.clear();
      state->skipped.clear();
      paths = 0;
      if (how.by_levels) {
        take_levels(groups[g]);
        if (!state->marks[0].order.empty()) {
          for (const std::uint32_t i : groups[g].members) {
            if (has_path(starts[i])) {
              first_found[g] = i;
              break;
            }
          }
        }
      } else {
        for (const std::uint32_t i : groups[g].members) {
          nodes[0] = starts[i];
          walking = i;
          if (how.middle) {
            list_halves(starts[i]);
            if (state->half_rows.empty()) continue;
          }
          const bool found = walk(walk, 0) != 0;
          if (declined) {
            give_back(std::move(state));
            return;
          }
          if (found && first_found[g] == ~std::uint32_t{0}) first_found[g] = i;
        }
        if (list_merged) state->marks[0].list_merged();
      }
      if (first_found[g] == ~std::uint32_t{0}) continue;  // no path: no row
      if (pairs) {
        if (!split_parts(g)) {
          declined = true;
          give_back(std::move(state));
          return;
        }
        continue;
      }
      if (pendant_read) {
        // The OPTIONAL step's ends from each node it hangs off in the order first reached, each
        // match weighing that node's paths, and where it has none a null end.
        const Marks& c = state->marks[carrier_r];
        Marks& e = state->marks[walked];
        state->null_weight = 0;
        state->null_met = false;
        for (const std::uint64_t x : c.order) {
          const std::uint64_t w = weighed ? c.weight[x] / factor(x) : 1;
          const std::vector<Transition>& b = list_matches(x);
          if (b.empty()) {
            if (!state->null_met) e.order.push_back(kNoNode);
            state->null_met = true;
            state->null_weight += w;
          }
          for (const Transition& t : b) {
            const std::uint64_t o = t.neighbour;
            if (e.meet(o)) {
              e.order.push_back(o);
              if (weighed) e.weight[o] = 0;
            }
            if (weighed) e.weight[o] += w;
          }
        }
      }
      frame::Row out = frame::acquire_row(layout.size());
      // The keys as the group's first row shows them.
      {
        frame::Row keyed = frame::acquire_row(layout.size());
        keyed[*first_slot] = frame::SlotValue::node_ref(starts[first_found[g]]);
        for (const auto& key : plan.keys) {
          if (const auto slot = layout.slot_of(ast::item_column_name(key))) {
            out[*slot] = frame::slot_from_value(eval::eval_expr(key.expr, keyed, view, layout));
          }
        }
      }
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!item_slots[i]) continue;
        if (items[i].kind == ItemKind::Paths) {
          out[*item_slots[i]] = frame::SlotValue::integer(static_cast<std::int64_t>(paths));
        } else if (items[i].kind == ItemKind::Nodes) {
          const std::size_t r = static_cast<std::size_t>(
              std::find(read.begin(), read.end(), items[i].at) - read.begin());
          const bool null_end = r == walked && state->null_met;  // no node: not counted
          out[*item_slots[i]] = frame::SlotValue::integer(
              static_cast<std::int64_t>(state->marks[r].reached() - (null_end ? 1 : 0)));
        }
      }
      for (std::size_t r = 0; r < read.size(); ++r) {
        if (generic[r].empty() && folded_items[r].empty()) continue;
        const Marks& m = state->marks[r];
        const std::vector<std::uint64_t>* fed = &m.order;
        if (how.reach_items) {
          // One node of each class of alike values, in the order first reached.
          std::vector<std::uint64_t>& firsts = state->group_starts;
          firsts.clear();
          for (const std::uint64_t v : m.order) {
            const std::uint32_t c = class_of(v, view);
            if (c == kFloatClass) {
              declined = true;
              give_back(std::move(state));
              return;
            }
            if (c != kOwnClass) {
              if (state->class_stamp.size() <= c) state->class_stamp.resize(c + 1, 0);
              if (state->class_stamp[c] == state->epoch) continue;
              state->class_stamp[c] = state->epoch;
            }
            firsts.push_back(v);
          }
          fed = &firsts;
        }
        const auto weight_of = [&](std::uint64_t v) -> std::uint64_t {
          if (how.reach_items || !weighed) return 1;
          return v == kNoNode ? state->null_weight : m.weight[v];
        };
        for (const FoldedItem& f : folded_items[r]) {
          const std::optional<CypherValue> value = fold_values(f, *fed, weight_of, scratch, view);
          if (!value) {
            declined = true;
            give_back(std::move(state));
            return;
          }
          if (item_slots[f.item]) out[*item_slots[f.item]] = frame::slot_from_value(*value);
        }
        if (generic[r].empty()) continue;
        GroupedAggregation aggregation(no_keys, generic[r]);
        frame::Row row = frame::acquire_row(layout.size());
        for (const std::uint64_t v : *fed) {
          row[read_slots[r]] =
              v == kNoNode ? frame::SlotValue::null() : frame::SlotValue::node_ref(v);
          aggregation.add(row, view, layout, weight_of(v));
        }
        // A plain sum weighing its nodes adds a float in another order than the plain rows.
        if (weighed && aggregation.ungrouped_float_total()) {
          declined = true;
          give_back(std::move(state));
          return;
        }
        std::vector<frame::Row> finished = aggregation.finish(view, layout);
        for (const std::size_t i : generic_items[r]) {
          if (item_slots[i]) out[*item_slots[i]] = std::move(finished.front()[*item_slots[i]]);
        }
      }
      rows[g] = std::move(out);
    }
    give_back(std::move(state));
  };

  // The groups split among the pool's workers where they are many, or few with many starts
  // between them (then a group per chunk).
  std::size_t admitted = 0;
  for (const Group& group : groups) admitted += group.members.size();
  const bool many = groups.size() >= 64;
  const core::GraphAccess* base =
      many || (groups.size() >= 2 && admitted * 64 >= folded_chain_parallel_work())
          ? parallel_walk_view(graph, kParallelWalkNodes)
          : nullptr;
  if (base != nullptr) {
    const std::size_t chunks =
        many ? walk_chunk_count(std::max(groups.size() * 16, kParallelWalkNodes)) : groups.size();
    run_walk_chunks(
        base, groups.size(), chunks,
        [&](std::size_t, std::size_t begin, std::size_t end) { walk_groups(begin, end, base); });
  } else {
    walk_groups(0, groups.size(), nullptr);
  }

  if (declined) return std::nullopt;
  if (pairs) {
    if (ranked) {
      // In the order the plain rows first meet them: by the least place of their paths there.
      std::vector<std::pair<PathRank, std::pair<std::uint32_t, std::uint32_t>>> order;
      for (std::uint32_t g = 0; g < part_ranks.size(); ++g) {
        for (std::uint32_t i = 0; i < part_ranks[g].size(); ++i) {
          order.push_back({part_ranks[g][i], {g, i}});
        }
      }
      held.add(order.size() * sizeof(order[0]));
      std::sort(order.begin(), order.end());
      std::vector<frame::Row> out;
      out.reserve(order.size());
      std::uint32_t moved = 0;
      for (const auto& [rank, at] : order) {
        if ((++moved & 16383) == 0) eval::check_deadline();
        out.push_back(std::move(part_rows[at.first][at.second]));
      }
      scanned.spend();
      count_run();
      return out;
    }
    // In the order the plain rows first meet them: by the start whose walk met each first (one
    // start's rows, all of its group, in the order its walk met them).
    std::vector<std::uint32_t> at(starts.size() + 1, 0);
    std::size_t total = 0;
    for (const auto& firsts : part_starts) {
      total += firsts.size();
      for (const std::uint32_t s : firsts) ++at[s + 1];
    }
    for (std::size_t s = 0; s < starts.size(); ++s) at[s + 1] += at[s];
    std::vector<frame::Row> out;
    core::resize_on_pool(out, total);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> met;
    core::resize_on_pool(met, pair_bytes ? total : 0);
    // A start is one group's only, so the groups place their rows apart: many on the pool.
    const eval::DeadlineWatch watch;
    const auto place_groups = [&](std::size_t begin, std::size_t end) {
      watch.check();
      for (std::size_t g = begin; g < end; ++g) {
        if ((g & 1023) == 1023) watch.check();
        for (std::size_t i = 0; i < part_rows[g].size(); ++i) {
          const std::uint32_t place = at[part_starts[g][i]]++;
          out[place] = std::move(part_rows[g][i]);
          if (pair_bytes) met[place] = {starts[part_starts[g][i]], part_nodes[g][i]};
        }
        std::vector<frame::Row>().swap(part_rows[g]);
      }
    };
    if (total >= kPooledPlacingRows && groups.size() >= 64 &&
        tbb::this_task_arena::max_concurrency() > 1) {
      core::isolated([&] {
        core::parallel_loop(
            tbb::blocked_range<std::size_t>(0, part_rows.size(), 1024),
            [&](const tbb::blocked_range<std::size_t>& r) { place_groups(r.begin(), r.end()); });
      });
    } else {
      place_groups(0, part_rows.size());
    }
    if (pair_bytes) {
      // The caller puts the rows in the plain rows' order by their keys.
      frame::Row row = frame::acquire_row(layout.size());
      std::string bytes;
      std::uint32_t made = 0;
      for (const auto& [start, b] : met) {
        if ((++made & 4095) == 0) eval::check_deadline();
        row[*first_slot] = frame::SlotValue::node_ref(start);
        row[*pair_slot] = frame::SlotValue::node_ref(b);
        (void)grouping_values(plan.keys, row, graph, layout, bytes);
        group_keys->push_back(bytes);
      }
    }
    scanned.spend();
    count_run();
    return out;
  }
  // The groups in the order the plain rows first meet them: by their first start with a path.
  std::vector<std::uint32_t> order;
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    if (rows[g]) order.push_back(g);
  }
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return first_found[a] < first_found[b]; });
  std::vector<frame::Row> out;
  out.reserve(order.size());
  std::uint32_t moved = 0;
  for (const std::uint32_t g : order) {
    if ((++moved & 16383) == 0) eval::check_deadline();
    out.push_back(std::move(*rows[g]));
  }
  if (group_keys != nullptr && !how.in_plain_order && out.size() > 1 && chain.chunked &&
      chain.walk.size() == k) {
    // The plain rows' order found level by level from the plan's scan, where it can be.
    folded::ChainCounts counts(chain, graph, layout, held, scanned.table(node_limit), scanned_ids);
    std::vector<std::uint32_t> group_of(node_limit, folded::ChainCounts::kNoGroup);
    held.add(node_limit * (sizeof(std::uint32_t) + 1));
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      for (const std::uint32_t m : groups[order[i]].members) group_of[starts[m]] = i;
    }
    if (const auto met = counts.first_met_by_levels(how.from, group_of, out.size())) {
      rows_in_order(out, *met);
      ++folded_groups_ordered_by_levels();
      group_keys = nullptr;
    }
  }
  if (group_keys != nullptr && !how.in_plain_order) {
    // The caller puts the groups in the plain rows' order by their keys.
    std::vector<std::uint64_t> firsts;
    firsts.reserve(order.size());
    for (const std::uint32_t g : order) firsts.push_back(starts[first_found[g]]);
    node_group_keys(plan, *first_slot, firsts, graph, layout, *group_keys);
  }
  scanned.spend();
  count_run();
  return out;
}

}  // namespace lumivale::cypher::operators
