#include "cypher/operators/aggregate_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "cypher/ast/expression_text.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/eval/compute_aggregate.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/eval/eval_in_env.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/value_nesting.h"
#include "cypher/frame/value_map.h"
#include "cypher/operators/project_rows.h"

namespace lumivale::cypher::operators {

// collect(x)[from..to] collecting no more than the slice keeps: the bounds are read from the
// group's first row, and rows past the slice's end are not evaluated.
struct BoundedCollect {
  std::size_t start = 0;
  std::size_t wanted = 0;
  std::size_t position = 0;
  CypherValue::List out;
};

namespace {

constexpr std::size_t kSliceReserveCap = 4096;

// The next (at most) eight key bytes as a word; a short tail byte by byte, which costs less than
// a copy of a length not known when compiling.
inline std::uint64_t load_word(const char* at, std::size_t size) {
  std::uint64_t word = 0;
  if (size >= 8) {
    std::memcpy(&word, at, 8);
    return word;
  }
  for (std::size_t i = 0; i < size; ++i) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return word;
}

// A hash of the key bytes a word at a time, spread into every bit: the high ones pick the
// partition, the low ones the slot.
std::uint64_t key_hash(std::string_view key) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
  for (std::size_t at = 0; at < key.size(); at += 8) {
    h = (h ^ load_word(key.data() + at, key.size() - at)) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
  }
  h ^= h >> 29;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 32;
  return h;
}

// key_hash of the nine key bytes of a tag and a word (an INTEGER's or a node's), without
// building them.
inline std::uint64_t word_key_hash(unsigned char tag, std::uint64_t word) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ 9;
  h = (h ^ (tag | word << 8)) * 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 31;
  h = (h ^ (word >> 56)) * 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 31;
  h ^= h >> 29;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 32;
  return h;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); at += 8) {
    if (load_word(a.data() + at, a.size() - at) != load_word(b.data() + at, b.size() - at)) {
      return false;
    }
  }
  return true;
}

// The collect call of collect(x)[a..b] when the slice can be taken while collecting.
const ast::FunctionCall* sliced_collect(const ast::Expr& expr) {
  const auto* slice = expr.as<ast::ListSlice>();
  if (slice == nullptr || !slice->subject) return nullptr;
  const auto* call = slice->subject->as<ast::FunctionCall>();
  if (call == nullptr || call->name != "collect" || call->distinct || call->args.size() != 1) {
    return nullptr;
  }
  return call;
}

// A bound the bounded collection can use: absent, or a non-negative INTEGER. Anything else (a
// negative bound counts from the end, null gives null) needs the whole list.
std::optional<std::optional<std::int64_t>> usable_bound(const ast::ExprBox& bound,
                                                        const frame::Row& row,
                                                        const core::GraphAccess& graph,
                                                        const frame::FrameLayout& layout) {
  if (!bound) return std::optional<std::int64_t>();
  CypherValue v = eval::eval_expr(*bound, row, graph, layout);
  if (!v.is(ValueKind::Integer) || v.as_int() < 0) return std::nullopt;
  return std::optional<std::int64_t>(v.as_int());
}

std::optional<BoundedCollect> bounded_collect(const ast::ListSlice& slice, const frame::Row& first,
                                              const core::GraphAccess& graph,
                                              const frame::FrameLayout& layout) {
  auto from = usable_bound(slice.from, first, graph, layout);
  if (!from) return std::nullopt;
  auto to = usable_bound(slice.to, first, graph, layout);
  if (!to) return std::nullopt;
  BoundedCollect bounded;
  bounded.start = static_cast<std::size_t>(from->value_or(0));
  const std::size_t end =
      to->has_value() ? static_cast<std::size_t>(**to) : std::numeric_limits<std::size_t>::max();
  bounded.wanted = end > bounded.start ? end - bounded.start : 0;
  bounded.out.reserve(std::min(end, kSliceReserveCap));
  return bounded;
}

}  // namespace

// How one aggregate item is computed: a call at the top, collect(x)[a..b], or any expression with
// its reachable calls replaced by aggregate placeholder variables.
struct GroupedAggregation::ItemPlan {
  const ast::FunctionCall* call = nullptr;
  const ast::FunctionCall* sliced = nullptr;
  std::optional<ast::Expr> rewritten;
  std::vector<const ast::FunctionCall*> calls;
  // A blank state of each call (the one of `call`, or those of `calls`), which a group's states
  // start as.
  std::vector<eval::AggregateState> blanks;
  // Where the plan's states start among a group's.
  std::size_t state_at = 0;
};

struct GroupedAggregation::Group {
  // The hash of the group's key, and where its bytes are in its table's key store.
  std::uint64_t hash = 0;
  std::uint64_t key_at = 0;
  std::uint32_t key_size = 0;
  // Merged into the same group of an earlier run (see merge_runs_partition).
  bool gone = false;
  // The place of the group's first row (see next_at_).
  std::uint64_t first_at = 0;
};

// The groups of one partition, found by key through open addressing: each slot holds the low
// half of its group's hash (which places it) and the group's index plus one (0 for an empty
// slot).
struct GroupedAggregation::Table {
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t group = 0;
  };
  static constexpr std::size_t kNone = ~std::size_t{0};

  std::vector<Group> groups;
  // Each group's grouping values, its aggregate states and (with a collect(x)[a..b]) its bounded
  // collections, a like run of each per group in group order.
  std::vector<CypherValue> values;
  std::vector<eval::AggregateState> states;
  std::vector<std::optional<BoundedCollect>> bounded;
  // Where an item reads it when finished: each group's first row (none for the group of no rows).
  std::vector<std::optional<frame::Row>> firsts;
  std::vector<Slot> slots;
  // The groups' key bytes, one after another.
  std::string keys;

  std::string_view key_of(const Group& group) const {
    return std::string_view(keys).substr(group.key_at, group.key_size);
  }

  std::size_t find(std::uint64_t hash, std::string_view key) const {
    if (slots.empty()) return kNone;
    const std::size_t mask = slots.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots[at];
      if (slot.group == 0) return kNone;
      if (slot.tag != tag) continue;
      const Group& group = groups[slot.group - 1];
      if (group.hash == hash && same_key(key_of(group), key)) return slot.group - 1;
    }
  }

  // Bytes a new slot array of `size` slots would take.
  static std::uint64_t slot_bytes(std::size_t size) { return size * sizeof(Slot); }

  // Places the last group in the slots (its key stored already), growing them at half full;
  // the growth is charged to `held` before it is made.
  void place_last(eval::MemoryCharge& held) {
    if ((groups.size()) * 2 > slots.size()) {
      const std::size_t size = slots.empty() ? 64 : slots.size() * 2;
      held.add(slot_bytes(size) - slot_bytes(slots.size()));
      std::vector<Slot> grown(size);
      slots.swap(grown);
      for (const Slot& slot : grown) {
        if (slot.group != 0) put(slot);
      }
    }
    put(Slot{static_cast<std::uint32_t>(groups.back().hash),
             static_cast<std::uint32_t>(groups.size())});
  }

  void put(Slot slot) {
    const std::size_t mask = slots.size() - 1;
    std::size_t at = slot.tag & mask;
    while (slots[at].group != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }

  // Drops the groups and hands their memory back.
  void clear() {
    std::vector<Group>().swap(groups);
    std::vector<CypherValue>().swap(values);
    std::vector<eval::AggregateState>().swap(states);
    std::vector<std::optional<BoundedCollect>>().swap(bounded);
    std::vector<std::optional<frame::Row>>().swap(firsts);
    std::vector<Slot>().swap(slots);
    std::string().swap(keys);
  }
};

namespace {

constexpr std::uint64_t kRunShift = 40;

void append_word(std::string& out, std::uint64_t word) {
  char bytes[8];
  std::memcpy(bytes, &word, 8);
  out.append(bytes, 8);
}

// The value's group key bytes, as append_group_key_bytes(value_to_group_key(v)) gives them,
// without building the key for the common kinds.
void append_key_bytes(std::string& out, const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      out.push_back(0);
      return;
    case ValueKind::Integer:
      out.push_back(2);
      append_word(out, static_cast<std::uint64_t>(v.as_int()));
      return;
    case ValueKind::String: {
      const auto& text = v.as_string();
      out.push_back(4);
      append_word(out, text.size());
      out.append(text.data(), text.size());
      return;
    }
    case ValueKind::NodeRef:
      out.push_back(static_cast<char>(eval::kNodeKey));
      append_word(out, v.as_node_ref().id);
      return;
    default:
      eval::append_group_key_bytes(out, eval::value_to_group_key(v));
      return;
  }
}

}  // namespace

GroupedAggregation::GroupedAggregation(const std::vector<ast::ProjectionItem>& keys,
                                       const std::vector<ast::ProjectionItem>& aggregates)
    : keys_(keys), aggregates_(aggregates) {
  for (const auto& item : aggregates) {
    ItemPlan plan;
    if (const auto* call = item.expr.as<ast::FunctionCall>();
        call != nullptr && checks::is_aggregate_function(call->name)) {
      plan.call = call;
    } else {
      plan.sliced = sliced_collect(item.expr);
      std::size_t counter = 0;
      eval::BindingMap unused;
      const eval::AggregateValue note = [&](const ast::FunctionCall& call) {
        plan.calls.push_back(&call);
        return CypherValue::null();
      };
      plan.rewritten = eval::substitute_aggregate_calls(item.expr, note, counter, unused);
    }
    if (plan.call != nullptr) {
      plan.blanks.emplace_back(*plan.call);
    } else {
      for (const ast::FunctionCall* call : plan.calls) plan.blanks.emplace_back(*call);
    }
    if (plan.call == nullptr || plan.blanks[0].reads_first_row()) keeps_first_ = true;
    if (plan.sliced != nullptr) bounds_ = true;
    plan.state_at = state_count_;
    state_count_ += plan.blanks.size();
    for (std::size_t c = 0; c < plan.blanks.size(); ++c) {
      const eval::AggregateState& blank = plan.blanks[c];
      valued_.push_back(!blank.counts_rows());
      values_only_ = values_only_ && blank.takes_value();
      const ast::FunctionCall& call = plan.call != nullptr ? *plan.call : *plan.calls[c];
      if (blank.takes_value() && !blank.counts_rows() && !call.args.empty()) {
        argument_reads_.emplace_back(std::in_place, call.args[0]);
      } else {
        argument_reads_.emplace_back();
      }
    }
    plans_.push_back(std::move(plan));
  }
  if (keys.size() == 1) key_variable_ = keys[0].expr.as<ast::Variable>();
  key_reads_.reserve(keys.size());
  for (const auto& item : keys) key_reads_.emplace_back(item.expr);
  tables_.resize(1);
  held_parts_.resize(1);
}

void GroupedAggregation::make_partial(std::uint32_t run, std::size_t partitions,
                                      bool merged_later) {
  if (merged_later) {
    for (ItemPlan& plan : plans_) {
      for (eval::AggregateState& blank : plan.blanks) blank.keep_first_met();
    }
  }
  next_at_ = static_cast<std::uint64_t>(run) << kRunShift;
  if (!keys_.empty() && partitions > 1) tables_.resize(std::bit_ceil(partitions));
  held_parts_.resize(tables_.size());
}

GroupedAggregation::~GroupedAggregation() = default;
GroupedAggregation::GroupedAggregation(GroupedAggregation&&) noexcept = default;

std::vector<std::optional<BoundedCollect>> GroupedAggregation::bounds_of(
    const frame::Row* first, const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  std::vector<std::optional<BoundedCollect>> out(plans_.size());
  frame::Row empty;
  const frame::Row& bounds_row =
      first != nullptr ? *first : (empty = frame::acquire_row(layout.size()));
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    if (plans_[i].sliced != nullptr) {
      out[i] =
          bounded_collect(*aggregates_[i].expr.as<ast::ListSlice>(), bounds_row, graph, layout);
    }
  }
  return out;
}

void GroupedAggregation::start_group(Table& table, Group&& group, std::optional<frame::Row>&& first,
                                     std::vector<CypherValue>&& values,
                                     std::vector<std::optional<BoundedCollect>>&& bounds) {
  if (keeps_first_) table.firsts.push_back(std::move(first));
  for (CypherValue& v : values) table.values.push_back(std::move(v));
  for (const ItemPlan& plan : plans_) {
    for (const eval::AggregateState& blank : plan.blanks) table.states.push_back(blank.blank());
  }
  if (bounds_) {
    for (auto& b : bounds) table.bounded.push_back(std::move(b));
  }
  table.groups.push_back(std::move(group));
}

namespace {

void fill_grouping_values(const std::vector<ast::ProjectionItem>& keys, const frame::Row& row,
                          const core::GraphAccess& graph, const frame::FrameLayout& layout,
                          std::string& key, std::vector<CypherValue>& values) {
  values.clear();
  values.reserve(keys.size());
  key.clear();
  for (const auto& item : keys) {
    values.push_back(eval::eval_expr(item.expr, row, graph, layout));
    eval::append_group_key_bytes(key, eval::value_to_group_key(values.back()));
  }
}

}  // namespace

std::vector<CypherValue> grouping_values(const std::vector<ast::ProjectionItem>& keys,
                                         const frame::Row& row, const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout, std::string& key) {
  std::vector<CypherValue> values;
  fill_grouping_values(keys, row, graph, layout, key, values);
  return values;
}

void GroupedAggregation::rebind(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  for (eval::RowValueRead& read : key_reads_) read.bind(layout, graph, unchanging_);
  for (auto& read : argument_reads_) {
    if (read) read->bind(layout, graph, unchanging_);
  }
  key_slot_.reset();
  if (key_variable_ != nullptr) key_slot_ = layout.slot_of(*key_variable_);
  key_cell_slots_.clear();
  forget_key_cells();
  if (unchanging_) {
    for (const eval::RowValueRead& read : key_reads_) {
      const std::optional<std::size_t> slot = read.slot();
      if (!slot) {
        key_cell_slots_.clear();
        break;
      }
      key_cell_slots_.push_back(*slot);
    }
  }
  last_cells_.resize(key_cell_slots_.size());
  bound_layout_ = layout.identity();
  bound_graph_ = &graph;
}

namespace {

// A cell whose tag and word tell its value (the same pair, the same value), or false.
bool cell_word(const frame::Row& row, std::size_t slot,
               std::pair<frame::SlotTag, std::uint64_t>& out) {
  if (slot >= row.size()) return false;
  const frame::SlotValue& cell = row[slot];
  switch (cell.tag()) {
    case frame::SlotTag::Null:
      out = {cell.tag(), 0};
      return true;
    case frame::SlotTag::Bool:
      out = {cell.tag(), cell.as_bool() ? 1U : 0U};
      return true;
    case frame::SlotTag::Integer:
      out = {cell.tag(), static_cast<std::uint64_t>(cell.as_int())};
      return true;
    case frame::SlotTag::NodeRef:
      out = {cell.tag(), cell.node_id()};
      return true;
    default:
      return false;
  }
}

}  // namespace

bool GroupedAggregation::same_key_cells(const frame::Row& row) const {
  if (last_table_ == nullptr) return false;
  std::pair<frame::SlotTag, std::uint64_t> cell;
  for (std::size_t k = 0; k < key_cell_slots_.size(); ++k) {
    if (!cell_word(row, key_cell_slots_[k], cell) || cell != last_cells_[k]) return false;
  }
  return true;
}

void GroupedAggregation::note_key_cells(const frame::Row& row, Table* table, std::size_t index) {
  last_table_ = nullptr;
  if (key_cell_slots_.empty()) return;
  for (std::size_t k = 0; k < key_cell_slots_.size(); ++k) {
    if (!cell_word(row, key_cell_slots_[k], last_cells_[k])) return;
  }
  last_table_ = table;
  last_index_ = index;
}

const frame::SlotValue* GroupedAggregation::word_key_cell(const frame::Row& row,
                                                          std::uint64_t& hash) {
  if (!key_slot_ || *key_slot_ >= row.size()) return nullptr;
  const frame::SlotValue& cell = row[*key_slot_];
  unsigned char tag = 0;
  std::uint64_t word = 0;
  if (cell.tag() == frame::SlotTag::Integer) {
    tag = 2;
    word = static_cast<std::uint64_t>(cell.as_int());
  } else if (cell.tag() == frame::SlotTag::NodeRef) {
    tag = eval::kNodeKey;
    word = cell.node_id();
  } else {
    return nullptr;
  }
  key_.push_back(static_cast<char>(tag));
  append_word(key_, word);
  hash = word_key_hash(tag, word);
  return &cell;
}

void GroupedAggregation::add(const frame::Row& row, const core::GraphAccess& graph,
                             const frame::FrameLayout& layout, std::uint64_t weight) {
  const eval::RowReadMemo::RowScope reads(memo_);
  bind_reads(graph, layout);
  const std::uint64_t at = next_at_++;
  // The values of a row that joins an existing group are dropped: their vector is kept.
  std::vector<CypherValue>& values = scratch_;
  Table* table = &tables_[0];
  std::size_t index = 0;
  std::uint64_t hash = 0;
  bool inserted = false;
  bool known_cells = false;
  if (keys_.empty()) {
    // Without grouping keys every row joins the one group: no key to build or look up.
    inserted = table->groups.empty();
  } else if (same_key_cells(row)) {
    // The keys read what they read for the row before: its group.
    table = last_table_;
    index = last_index_;
    known_cells = true;
  } else {
    values.clear();
    key_.clear();
    // A key that is a variable holding an INTEGER or a node: its value is made only for a new
    // group.
    const frame::SlotValue* cell = word_key_cell(row, hash);
    if (cell == nullptr) {
      for (eval::RowValueRead& read : key_reads_) {
        values.push_back(read.value(row, graph, layout));
        append_key_bytes(key_, values.back());
      }
      hash = key_hash(key_);
    }
    if (tables_.size() > 1) table = &tables_[hash >> (64 - std::countr_zero(tables_.size()))];
    index = table->find(hash, key_);
    inserted = index == Table::kNone;
    if (inserted && cell != nullptr) values.push_back(frame::slot_to_value(*cell));
  }
  if (inserted) {
    std::uint64_t bytes = 2 * sizeof(Table::Slot) + key_.size() + sizeof(Group) +
                          state_count_ * sizeof(eval::AggregateState) +
                          plans_.size() * (bounds_ ? sizeof(std::optional<BoundedCollect>) : 0);
    if (keeps_first_) bytes += sizeof(std::optional<frame::Row>) + eval::row_bytes(row);
    for (const CypherValue& v : values) bytes += sizeof(CypherValue) + eval::value_heap_bytes(v);
    std::vector<std::optional<BoundedCollect>> bounds;
    if (bounds_) bounds = bounds_of(&row, graph, layout);
    held_.add(bytes);
    Group group;
    group.hash = hash;
    group.first_at = at;
    std::optional<frame::Row> first;
    if (keeps_first_) first = frame::clone_row(row.slots());
    // The group is found by its key only once it stands complete.
    group.key_at = table->keys.size();
    group.key_size = static_cast<std::uint32_t>(key_.size());
    table->keys += key_;
    index = table->groups.size();
    start_group(*table, std::move(group), std::move(first), std::move(values), std::move(bounds));
    if (!keys_.empty()) table->place_last(held_);
  }
  if (!known_cells && !key_cell_slots_.empty()) note_key_cells(row, table, index);
  eval::AggregateState* states = table->states.data() + index * state_count_;
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    std::optional<BoundedCollect>* bounded =
        bounds_ ? &table->bounded[index * plans_.size() + i] : nullptr;
    if (bounded != nullptr && *bounded) {
      BoundedCollect& b = **bounded;
      if (b.out.size() >= b.wanted) continue;
      CypherValue v = eval::eval_expr(plans_[i].sliced->args[0], row, graph, layout);
      if (v.is_null()) continue;
      if (b.position++ >= b.start) {
        eval::check_nestable(v, "collect");
        held_.add(sizeof(CypherValue) + eval::value_heap_bytes(v));
        b.out.push_back(std::move(v));
      }
      continue;
    }
    add_to_states(i, states, row, graph, layout, weight);
  }
}

void GroupedAggregation::add_to_states(std::size_t i, eval::AggregateState* states,
                                       const frame::Row& row, const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout, std::uint64_t weight) {
  const std::size_t begin = plans_[i].state_at;
  const std::size_t end = begin + plans_[i].blanks.size();
  if (weight != 1) {
    for (std::size_t s = begin; s != end; ++s) states[s].add_weighted(row, graph, layout, weight);
    return;
  }
  for (std::size_t s = begin; s != end; ++s) {
    // add reads the argument as the bound read does, then adds its value.
    if (auto& read = argument_reads_[s]) {
      states[s].add_value(read->value(row, graph, layout));
    } else {
      states[s].add(row, graph, layout);
    }
  }
}

namespace {

// The short forms of routed values: a tag byte and the value's payload; values of other kinds are
// kept as they are, the tag followed by their index among the partition's kept values.
enum RoutedTag : char {
  kRoutedNull,
  kRoutedFalse,
  kRoutedTrue,
  kRoutedInteger,
  kRoutedFloat,
  kRoutedString,
  kRoutedNode,
  kRoutedBoxed,
  // Grouping values whose key bytes tell them (see told_by_key), none kept beside the key.
  kRoutedFromKey
};

// A routed row starts with its place after the run's first, its key's size and how many of the
// aggregate states take the row (all but where an argument failed); its key's bytes and its
// values follow.
struct RoutedHead {
  std::uint32_t at;
  std::uint32_t key_size;
  std::uint32_t states;
};

std::uint64_t get_word(const char*& at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, 8);
  at += 8;
  return word;
}

void put_value(std::string& out, std::vector<CypherValue>& boxed, eval::MemoryCharge& held,
               CypherValue&& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      out.push_back(kRoutedNull);
      return;
    case ValueKind::Bool:
      out.push_back(v.as_bool() ? kRoutedTrue : kRoutedFalse);
      return;
    case ValueKind::Integer:
      out.push_back(kRoutedInteger);
      append_word(out, static_cast<std::uint64_t>(v.as_int()));
      return;
    case ValueKind::Float:
      out.push_back(kRoutedFloat);
      append_word(out, std::bit_cast<std::uint64_t>(v.as_float()));
      return;
    case ValueKind::String: {
      const auto& text = v.as_string();
      out.push_back(kRoutedString);
      append_word(out, text.size());
      out.append(text.data(), text.size());
      return;
    }
    case ValueKind::NodeRef:
      out.push_back(kRoutedNode);
      append_word(out, v.as_node_ref().id);
      return;
    default:
      out.push_back(kRoutedBoxed);
      append_word(out, boxed.size());
      held.add(sizeof(CypherValue) + eval::value_heap_bytes(v));
      boxed.push_back(std::move(v));
      return;
  }
}

CypherValue take_value(const char*& at, std::vector<CypherValue>& boxed) {
  const char tag = *at++;
  switch (tag) {
    case kRoutedNull:
      return CypherValue::null();
    case kRoutedFalse:
    case kRoutedTrue:
      return CypherValue::boolean(tag == kRoutedTrue);
    case kRoutedInteger:
      return CypherValue::integer(static_cast<std::int64_t>(get_word(at)));
    case kRoutedFloat:
      return CypherValue::floating(std::bit_cast<double>(get_word(at)));
    case kRoutedString: {
      const std::size_t size = get_word(at);
      std::string text(at, size);
      at += size;
      return CypherValue::string(std::move(text));
    }
    case kRoutedNode:
      return CypherValue::node_ref(get_word(at));
    default:
      return std::move(boxed[get_word(at)]);
  }
}

// Whether the value's key bytes (see append_key_bytes) tell it back exactly: a null, an INTEGER,
// a STRING or a node (a FLOAT may share an INTEGER's bytes, a list its elements').
bool told_by_key(const CypherValue& v) {
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Integer:
    case ValueKind::String:
    case ValueKind::NodeRef:
      return true;
    default:
      return false;
  }
}

// The grouping values of a kRoutedFromKey, read back from the key's bytes.
void values_of_key(std::string_view key, std::vector<CypherValue>& out) {
  const char* at = key.data();
  const char* const end = at + key.size();
  while (at < end) {
    const auto tag = static_cast<unsigned char>(*at++);
    if (tag == 0) {
      out.push_back(CypherValue::null());
    } else if (tag == 4) {
      const std::size_t size = get_word(at);
      out.push_back(CypherValue::string(std::string(at, size)));
      at += size;
    } else if (tag == eval::kNodeKey) {
      out.push_back(CypherValue::node_ref(get_word(at)));
    } else {
      out.push_back(CypherValue::integer(static_cast<std::int64_t>(get_word(at))));
    }
  }
}

void skip_value(const char*& at) {
  const char tag = *at++;
  switch (tag) {
    case kRoutedNull:
    case kRoutedFalse:
    case kRoutedTrue:
    case kRoutedFromKey:
      return;
    case kRoutedString:
      at += get_word(at);
      return;
    default:
      at += 8;
      return;
  }
}

}  // namespace

bool GroupedAggregation::routable() const {
  return !keys_.empty() && values_only_ && !keeps_first_ && !bounds_;
}

bool GroupedAggregation::merge_may_decline() const {
  for (const ItemPlan& plan : plans_) {
    for (const eval::AggregateState& blank : plan.blanks) {
      if (blank.merge_may_decline()) return true;
    }
  }
  return false;
}

GroupedAggregation::RoutedRows GroupedAggregation::routed_rows() const {
  RoutedRows rows;
  rows.base = next_at_ >> kRunShift << kRunShift;
  rows.parts.resize(tables_.size());
  rows.boxed.resize(tables_.size());
  return rows;
}

std::uint64_t GroupedAggregation::route(const frame::Row& row, const core::GraphAccess& graph,
                                        const frame::FrameLayout& layout, RoutedRows& out) {
  const eval::RowReadMemo::RowScope reads(memo_);
  bind_reads(graph, layout);
  const std::uint64_t at = next_at_++;
  std::vector<CypherValue>& values = scratch_;
  values.clear();
  key_.clear();
  std::uint64_t hash = 0;
  const bool from_key = word_key_cell(row, hash) != nullptr;
  if (!from_key) {
    try {
      for (eval::RowValueRead& read : key_reads_) {
        values.push_back(read.value(row, graph, layout));
        append_key_bytes(key_, values.back());
      }
    } catch (...) {
      out.failed = RowError{std::current_exception(), at, 0};
      throw;
    }
    hash = key_hash(key_);
  }
  const std::size_t p =
      tables_.size() > 1 ? hash >> (64 - std::countr_zero(tables_.size())) : std::size_t{0};
  std::string& part = out.parts[p];
  std::vector<CypherValue>& boxed = out.boxed[p];
  const std::size_t capacity = part.capacity();
  const std::size_t head_at = part.size();
  // The rows of one run stay far fewer than 2^32 (see parallel_aggregation's routed budget).
  RoutedHead head{static_cast<std::uint32_t>(at - out.base),
                  static_cast<std::uint32_t>(key_.size()),
                  static_cast<std::uint32_t>(state_count_)};
  part.append(reinterpret_cast<const char*>(&head), sizeof head);
  part += key_;
  // Values whose key bytes tell them are not kept twice.
  if (from_key || std::all_of(values.begin(), values.end(), told_by_key)) {
    part.push_back(kRoutedFromKey);
  } else {
    for (CypherValue& v : values) put_value(part, boxed, out.held, std::move(v));
  }
  // Every routable item is one call at the top: its state's argument is the call's.
  for (std::size_t s = 0; s < state_count_; ++s) {
    if (!valued_[s]) continue;
    try {
      put_value(part, boxed, out.held, argument_reads_[s]->value(row, graph, layout));
    } catch (...) {
      // The states before it still take the row: one of them may fail first.
      head.states = static_cast<std::uint32_t>(s);
      std::memcpy(part.data() + head_at, &head, sizeof head);
      out.failed = RowError{std::current_exception(), at, static_cast<std::uint32_t>(s + 1)};
      throw;
    }
  }
  if (part.capacity() != capacity) out.held.add(part.capacity() - capacity);
  return hash;
}

std::optional<GroupedAggregation::RowError> GroupedAggregation::add_routed(std::size_t partition,
                                                                           RoutedRows& rows) {
  Table& table = tables_[partition];
  std::string& part = rows.parts[partition];
  std::vector<CypherValue>& boxed = rows.boxed[partition];
  eval::MemoryCharge& held = held_parts_[partition];
  std::vector<CypherValue> values;
  std::optional<RowError> error;
  const char* at = part.data();
  const char* const end = at + part.size();
  for (std::uint32_t seen = 1; at < end; ++seen) {
    if ((seen & 4095) == 0) eval::check_query_limits();
    RoutedHead head;
    std::memcpy(&head, at, sizeof head);
    at += sizeof head;
    const std::string_view key(at, head.key_size);
    at += head.key_size;
    const std::uint64_t hash = key_hash(key);
    const std::uint64_t place = rows.base + head.at;
    std::size_t index = table.find(hash, key);
    if (index == Table::kNone) {
      values.clear();
      std::uint64_t bytes = 2 * sizeof(Table::Slot) + key.size() + sizeof(Group) +
                            state_count_ * sizeof(eval::AggregateState);
      if (*at == kRoutedFromKey) {
        ++at;
        values_of_key(key, values);
      } else {
        for (std::size_t k = 0; k < keys_.size(); ++k) values.push_back(take_value(at, boxed));
      }
      for (const CypherValue& v : values) bytes += sizeof(CypherValue) + eval::value_heap_bytes(v);
      held.add(bytes);
      Group group;
      group.hash = hash;
      group.first_at = place;
      group.key_at = table.keys.size();
      group.key_size = head.key_size;
      table.keys += key;
      index = table.groups.size();
      start_group(table, std::move(group), std::nullopt, std::move(values), {});
      table.place_last(held);
    } else if (*at == kRoutedFromKey) {
      ++at;
    } else {
      for (std::size_t k = 0; k < keys_.size(); ++k) skip_value(at);
    }
    eval::AggregateState* states = table.states.data() + index * state_count_;
    for (std::size_t s = 0; s < head.states; ++s) {
      try {
        states[s].add_value(valued_[s] ? take_value(at, boxed) : CypherValue::null());
      } catch (...) {
        error = RowError{std::current_exception(), place, static_cast<std::uint32_t>(s + 1)};
        break;
      }
    }
    if (error) break;
  }
  std::string().swap(part);
  std::vector<CypherValue>().swap(boxed);
  return error;
}

std::vector<std::optional<std::size_t>> GroupedAggregation::output_slots(
    const frame::FrameLayout& layout) const {
  std::vector<std::optional<std::size_t>> slots;
  slots.reserve(keys_.size() + aggregates_.size());
  for (const auto& item : keys_) slots.push_back(layout.slot_of(ast::item_column_name(item)));
  for (const auto& item : aggregates_) slots.push_back(layout.slot_of(ast::item_column_name(item)));
  return slots;
}

frame::Row GroupedAggregation::group_row(Table& table, std::size_t index,
                                         std::span<const std::optional<std::size_t>> slots,
                                         const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) {
  frame::Row row = frame::acquire_row(layout.size());
  CypherValue* values = table.values.data() + index * keys_.size();
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (slots[i]) row[*slots[i]] = frame::slot_from_value(std::move(values[i]));
  }
  const frame::Row* first = keeps_first_ && table.firsts[index] ? &*table.firsts[index] : nullptr;
  eval::AggregateState* states = table.states.data() + index * state_count_;
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    std::optional<BoundedCollect>* bounded =
        bounds_ ? &table.bounded[index * plans_.size() + i] : nullptr;
    CypherValue value =
        item_value(plans_[i], states + plans_[i].state_at, bounded, first, graph, layout);
    if (const auto& slot = slots[keys_.size() + i])
      row[*slot] = frame::slot_from_value(std::move(value));
  }
  return row;
}

std::vector<frame::Row> GroupedAggregation::finish(const core::GraphAccess& graph,
                                                   const frame::FrameLayout& layout) {
  forget_key_cells();
  if (tables_.size() > 1) {
    std::vector<PartitionRows> parts;
    parts.reserve(tables_.size());
    for (std::size_t p = 0; p < tables_.size(); ++p) {
      parts.push_back(finish_partition(p, graph, layout));
      if (parts.back().error) break;  // the later partitions' errors come after it or not at all
    }
    return interleave(std::move(parts));
  }
  Table& table = tables_[0];
  if (table.groups.empty() && keys_.empty()) {
    std::vector<std::optional<BoundedCollect>> bounds;
    if (bounds_) bounds = bounds_of(nullptr, graph, layout);
    start_group(table, Group{}, std::nullopt, {}, std::move(bounds));
  }
  std::vector<frame::Row> out;
  out.reserve(table.groups.size());
  const auto slots = output_slots(layout);
  for (std::size_t g = 0; g < table.groups.size(); ++g) {
    if ((g & 4095) == 4095) eval::check_deadline();
    out.push_back(group_row(table, g, slots, graph, layout));
  }
  table.clear();
  return out;
}

GroupedAggregation::PartitionRows GroupedAggregation::finish_partition(
    std::size_t partition, const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  // One run, none of whose groups went into another's.
  GroupedAggregation* const self[1] = {this};
  return finish_runs_partition(self, partition, graph, layout);
}

std::vector<frame::Row> GroupedAggregation::interleave(std::vector<PartitionRows>&& parts) {
  const PartitionRows* failed = nullptr;
  std::size_t total = 0;
  for (const PartitionRows& part : parts) {
    if (part.error && (failed == nullptr || part.error_at < failed->error_at)) failed = &part;
    total += part.rows.size();
  }
  if (failed != nullptr) std::rethrow_exception(failed->error);
  std::vector<frame::Row> out;
  out.reserve(total);
  if (parts.size() == 1) return std::move(parts[0].rows);
  // A k-way merge by first row: each partition's rows are in that order already.
  using Head = std::pair<std::uint64_t, std::size_t>;
  std::vector<Head> heap;
  std::vector<std::size_t> next(parts.size(), 0);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (!parts[p].rows.empty()) heap.emplace_back(parts[p].first_at[0], p);
  }
  const auto later = [](const Head& a, const Head& b) { return a.first > b.first; };
  std::make_heap(heap.begin(), heap.end(), later);
  std::uint32_t merged = 0;
  while (!heap.empty()) {
    if ((++merged & 16383) == 0) eval::check_deadline();
    std::pop_heap(heap.begin(), heap.end(), later);
    const std::size_t p = heap.back().second;
    out.push_back(std::move(parts[p].rows[next[p]]));
    if (++next[p] < parts[p].rows.size()) {
      heap.back().first = parts[p].first_at[next[p]];
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  return out;
}

bool GroupedAggregation::merge_runs_partition(std::span<GroupedAggregation* const> runs,
                                              std::size_t partition) {
  const GroupedAggregation& first = *runs[0];
  if (!first.mergeable() || first.bounds_) return false;
  std::size_t total = 0;
  for (const GroupedAggregation* run : runs) {
    if (run->tables_.size() != first.tables_.size() || run->plans_.size() != first.plans_.size()) {
      return false;
    }
    total += run->tables_[partition].groups.size();
  }
  if (total == 0) return true;
  // The groups first met, by key: their run and their index plus one (0 for an empty entry).
  struct Entry {
    std::uint32_t tag = 0;
    std::uint32_t run = 0;
    std::uint32_t group = 0;
  };
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(total * 2, 16));
  eval::MemoryCharge held;
  held.add(size * sizeof(Entry));
  std::vector<Entry> index(size);
  const std::size_t mask = size - 1;
  const std::size_t per_group = first.state_count_;
  std::size_t seen = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    Table& table = runs[r]->tables_[partition];
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
      if ((++seen & 4095) == 0) eval::check_query_limits();
      Group& group = table.groups[g];
      const std::string_view key = table.key_of(group);
      const auto tag = static_cast<std::uint32_t>(group.hash);
      for (std::size_t at = group.hash & mask;; at = (at + 1) & mask) {
        Entry& entry = index[at];
        if (entry.group == 0) {
          entry = Entry{tag, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g + 1)};
          break;
        }
        if (entry.tag != tag) continue;
        Table& earlier = runs[entry.run]->tables_[partition];
        const Group& known = earlier.groups[entry.group - 1];
        if (known.hash != group.hash || !same_key(earlier.key_of(known), key)) continue;
        eval::AggregateState* to = earlier.states.data() + (entry.group - 1) * per_group;
        eval::AggregateState* from = table.states.data() + g * per_group;
        for (std::size_t c = 0; c < per_group; ++c) {
          if (!to[c].merge(std::move(from[c]))) return false;
        }
        group.gone = true;
        break;
      }
    }
  }
  return true;
}

GroupedAggregation::PartitionRows GroupedAggregation::finish_runs_partition(
    std::span<GroupedAggregation* const> runs, std::size_t partition,
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  PartitionRows out;
  const auto slots = runs[0]->output_slots(layout);
  // Run by run, each run's groups in the order met: in the order of their first rows.
  for (GroupedAggregation* run : runs) {
    Table& table = run->tables_[partition];
    for (std::size_t g = 0; g < table.groups.size() && !out.error; ++g) {
      if (table.groups[g].gone) continue;
      try {
        // On a worker with a copy of the statement's context.
        if ((g & 4095) == 4095) eval::check_deadline();
        out.rows.push_back(run->group_row(table, g, slots, graph, layout));
      } catch (...) {
        out.error = std::current_exception();
        out.error_at = table.groups[g].first_at;
        break;
      }
      out.first_at.push_back(table.groups[g].first_at);
    }
    table.clear();
  }
  return out;
}

std::size_t GroupedAggregation::partition_count() const { return tables_.size(); }

std::size_t GroupedAggregation::group_count() const {
  std::size_t n = 0;
  for (const Table& table : tables_) n += table.groups.size();
  return n;
}

bool GroupedAggregation::mergeable() const {
  return std::none_of(plans_.begin(), plans_.end(),
                      [](const ItemPlan& plan) { return plan.sliced != nullptr; });
}

bool GroupedAggregation::merge_partition(GroupedAggregation& later, std::size_t partition) {
  if (!mergeable() || bounds_ || later.plans_.size() != plans_.size() ||
      later.tables_.size() != tables_.size()) {
    return false;
  }
  Table& mine = tables_[partition];
  Table& theirs = later.tables_[partition];
  for (std::size_t g = 0; g < theirs.groups.size(); ++g) {
    if ((g & 4095) == 4095) eval::check_query_limits();
    Group& group = theirs.groups[g];
    std::size_t index = 0;
    bool known = !mine.groups.empty();
    if (!keys_.empty()) {
      index = mine.find(group.hash, theirs.key_of(group));
      known = index != Table::kNone;
    }
    eval::AggregateState* from = theirs.states.data() + g * state_count_;
    if (!known) {
      // First met in the later rows: after every group met here.
      const std::string_view key = theirs.key_of(group);
      group.key_at = mine.keys.size();
      mine.keys += key;
      CypherValue* values = theirs.values.data() + g * keys_.size();
      for (std::size_t k = 0; k < keys_.size(); ++k) mine.values.push_back(std::move(values[k]));
      for (std::size_t c = 0; c < state_count_; ++c) mine.states.push_back(std::move(from[c]));
      if (keeps_first_) mine.firsts.push_back(std::move(theirs.firsts[g]));
      mine.groups.push_back(std::move(group));
      if (!keys_.empty()) mine.place_last(held_parts_[partition]);
      continue;
    }
    eval::AggregateState* to = mine.states.data() + index * state_count_;
    for (std::size_t c = 0; c < state_count_; ++c) {
      if (!to[c].merge(std::move(from[c]))) return false;
    }
  }
  theirs.clear();
  return true;
}

void GroupedAggregation::take_charge(GroupedAggregation& later) {
  forget_key_cells();
  later.forget_key_cells();
  // The later groups' bytes are held here now.
  held_.add(later.held_.bytes());
  later.held_.reset();
  for (eval::MemoryCharge& part : later.held_parts_) {
    held_.add(part.bytes());
    part.reset();
  }
  for (Table& table : later.tables_) table.clear();
}

bool GroupedAggregation::ungrouped_float_total() const {
  if (!keys_.empty() || tables_[0].groups.empty()) return false;
  for (const eval::AggregateState& state : tables_[0].states) {
    if (state.float_total()) return true;
  }
  return false;
}

CypherValue GroupedAggregation::item_value(const ItemPlan& plan, eval::AggregateState* states,
                                           std::optional<BoundedCollect>* bounded,
                                           const frame::Row* first, const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout) {
  if (bounded != nullptr && *bounded) return CypherValue::list(std::move((*bounded)->out));
  if (plan.call != nullptr) return states[0].finish(first, graph, layout);
  if (plan.calls.empty()) {
    if (first == nullptr) return CypherValue::null();
    return eval::eval_expr(aggregates_[&plan - plans_.data()].expr, *first, graph, layout);
  }
  eval::BindingMap env;
  if (first != nullptr) env = frame::row_to_value_map(*first, layout.names());
  for (std::size_t c = 0; c < plan.calls.size(); ++c) {
    env[eval::aggregate_placeholder(c)] = states[c].finish(first, graph, layout);
  }
  return eval::eval_expr_in_env(*plan.rewritten, env, graph);
}

std::vector<frame::Row> aggregate_rows(std::span<const frame::Row> rows,
                                       const std::vector<ast::ProjectionItem>& keys,
                                       const std::vector<ast::ProjectionItem>& aggregates,
                                       const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) {
  GroupedAggregation aggregation(keys, aggregates);
  for (const frame::Row& row : rows) aggregation.add(row, graph, layout);
  return aggregation.finish(graph, layout);
}

}  // namespace lumivale::cypher::operators
