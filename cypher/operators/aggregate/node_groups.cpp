// Weighted node rows grouped without a row per node: the nodes in the rows' order, their keys and
// arguments read in batches, their groups found through one open-addressed table over the keys'
// bytes, and small per-group states that take a node's weight in one step.
#include "cypher/operators/aggregate/node_groups.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compute_aggregate.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"

namespace lumivale::cypher::operators {
namespace {

enum class Kind : std::uint8_t { CountRows, Count, Sum, Avg, Min, Max, Collect };

// One aggregate of the items, and the input column its argument is.
struct Aggregate {
  Kind kind = Kind::CountRows;
  bool distinct = false;
  std::size_t input = 0;  // unused for CountRows
  bool at_end = false;    // the input is one of the ends' (see NodeEnds)
};

// What a key or an argument reads of the node: the node itself, one of its properties (read in
// batches), or another expression evaluated over a row binding the node.
struct Input {
  const ast::Expr* expr = nullptr;
  enum class Form : std::uint8_t { Node, Property, Other } form = Form::Other;
  std::string key;
  std::uint32_t key_id = 0;
  bool known_key = false;
  std::size_t batch_column = 0;  // Property: its column among the batch's
};

std::optional<Kind> kind_of(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "count") return Kind::Count;
  if (lower == "sum") return Kind::Sum;
  if (lower == "avg") return Kind::Avg;
  if (lower == "min") return Kind::Min;
  if (lower == "max") return Kind::Max;
  if (lower == "collect") return Kind::Collect;
  return std::nullopt;
}

bool reads_only(const ast::Expr& expr, std::string_view variable) {
  ast::NameSet names;
  ast::expr_dependencies(expr, names);
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return name == variable; });
}

// The items' inputs and aggregates (the inputs of the arguments reading only `end` apart, in
// `end_inputs`, where an end is named); false for an item of another form.
bool read_items(const std::vector<ast::ProjectionItem>& keys,
                const std::vector<ast::ProjectionItem>& aggregates, std::string_view variable,
                std::vector<Input>& inputs, std::vector<Aggregate>& calls,
                std::string_view end = {}, std::vector<Input>* end_inputs = nullptr) {
  const auto input_of = [&](const ast::Expr& expr, std::string_view name, std::vector<Input>& to) {
    Input in;
    in.expr = &expr;
    if (const auto* v = expr.as<ast::Variable>(); v != nullptr && v->name == name) {
      in.form = Input::Form::Node;
    } else if (const auto* p = expr.as<ast::Property>()) {
      const auto* object = p->object->as<ast::Variable>();
      if (object != nullptr && object->name == name) {
        in.form = Input::Form::Property;
        in.key = p->key;
      }
    }
    to.push_back(std::move(in));
    return to.size() - 1;
  };
  for (const auto& item : keys) {
    if (!reads_only(item.expr, variable)) return false;
    (void)input_of(item.expr, variable, inputs);
  }
  for (const auto& item : aggregates) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || call->args.size() > 1) return false;
    const std::optional<Kind> kind = kind_of(call->name);
    if (!kind) return false;
    Aggregate a{*kind, call->distinct, 0};
    if (call->args.empty()) {
      if (a.kind != Kind::Count || a.distinct) return false;
      a.kind = Kind::CountRows;
    } else {
      // collect is weight-neutral only with DISTINCT.
      if (a.kind == Kind::Collect && !a.distinct) return false;
      if (reads_only(call->args[0], variable)) {
        a.input = input_of(call->args[0], variable, inputs);
      } else if (end_inputs != nullptr && reads_only(call->args[0], end)) {
        a.input = input_of(call->args[0], end, *end_inputs);
        a.at_end = true;
      } else {
        return false;
      }
    }
    calls.push_back(a);
  }
  return true;
}

// What a node gives for one input: null, an INTEGER or a node id held as a word, or another
// value kept aside (`boxed` its place there).
struct Cell {
  enum Kind : std::uint8_t { Null, Int, Node, Boxed };
  std::int64_t word = 0;
  std::uint32_t boxed = 0;
  Kind kind = Null;
};

// A DISTINCT call's values seen in one group beyond the first: by their key bytes.
struct Seen {
  std::string first_bytes;  // the first one's key bytes where it has no word
  std::unordered_set<std::string> more;
};

// One aggregate's state in one group; what DISTINCT calls and collections keep beyond their first
// value is made when first needed.
unsigned __int128 magnitude_of(std::int64_t x) {
  return x < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(x))
               : static_cast<unsigned __int128>(x);
}

struct State {
  struct Rare {
    Seen seen;
    std::vector<CypherValue> kept;  // collect(DISTINCT)
  };
  std::int64_t rows = 0;
  std::int64_t values = 0;
  __int128 total = 0;
  unsigned __int128 magnitude = 0;  // of a sum's or average's values, with their weights
  double float_total = 0.0;
  std::int64_t best = 0;        // the least or greatest value
  std::int64_t first_word = 0;  // a DISTINCT call's first value, and its kind
  bool has_best = false;
  Cell::Kind first_kind = Cell::Null;
  std::unique_ptr<Rare> rare;
  Rare& more() {
    if (!rare) rare = std::make_unique<Rare>();
    return *rare;
  }
};

// The groups by their keys' hash (of the key's word, or of its bytes), through open addressing:
// each slot holds the hash and the group's index plus one side by side, so that a probe costs
// one read. The caller tells keys apart where the hashes are equal (`same`).
class GroupTable {
 public:
  GroupTable() : slots_(1024) {}
  // Room for `groups` groups without growing.
  void reserve(std::size_t groups) {
    std::size_t size = slots_.size();
    while (size < 2 * groups + 2) size *= 2;
    if (size != slots_.size() && count_ == 0) slots_.assign(size, Slot{});
  }
  // Reads the slot `hash` starts at ahead of its use.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(slots_.data() + (hash & (slots_.size() - 1)));
  }
  // The group of the key of `hash` that `same(group)` finds equal, a new one (numbered
  // `count()`) when none is.
  template <class Same>
  std::uint32_t find_or_add(std::uint64_t hash, bool& added, const Same& same) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.group == 0) {
        slot.group = static_cast<std::uint32_t>(count_ + 1);
        slot.hash = hash;
        added = true;
        return static_cast<std::uint32_t>(count_++);
      }
      if (slot.hash == hash && same(slot.group - 1)) {
        added = false;
        return slot.group - 1;
      }
    }
  }
  // The group of the key of `hash` that `same(group)` finds equal, none when there is none.
  template <class Same>
  std::optional<std::uint32_t> find(std::uint64_t hash, const Same& same) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.group == 0) return std::nullopt;
      if (slot.hash == hash && same(slot.group - 1)) return slot.group - 1;
    }
  }
  std::size_t count() const { return count_; }
  std::size_t bytes() const { return slots_.size() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t group = 0;  // group + 1; 0: empty
  };
  void grow() {
    std::vector<Slot> slots(slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.group == 0) continue;
      std::size_t at = slot.hash & mask;
      while (slots[at].group != 0) at = (at + 1) & mask;
      slots[at] = slot;
    }
    slots_ = std::move(slots);
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

constexpr std::size_t kBatch = 1024;

std::uint64_t spread(std::uint64_t w) {
  w ^= w >> 33;
  w *= 0xFF51AFD7ED558CCDULL;
  w ^= w >> 33;
  w *= 0xC4CEB9FE1A85EC53ULL;
  return w ^ (w >> 33);
}

CypherValue value_of(const Cell& cell, const std::vector<CypherValue>& boxed) {
  switch (cell.kind) {
    case Cell::Null:
      return CypherValue::null();
    case Cell::Int:
      return CypherValue::integer(cell.word);
    case Cell::Node:
      return CypherValue::node_ref(static_cast<std::uint64_t>(cell.word));
    case Cell::Boxed:
      return boxed[cell.boxed];
  }
  return CypherValue::null();
}

std::string key_bytes(const Cell& cell, const std::vector<CypherValue>& boxed) {
  std::string bytes;
  eval::append_group_key_bytes(bytes, eval::value_to_group_key(value_of(cell, boxed)));
  return bytes;
}

// Whether a DISTINCT call meets the value for the first time in the group (it is seen now).
bool first_seen(State& s, const Cell& cell, const std::vector<CypherValue>& boxed) {
  if (s.first_kind == Cell::Null) {
    s.first_kind = cell.kind;
    if (cell.kind == Cell::Boxed) {
      s.more().seen.first_bytes = key_bytes(cell, boxed);
    } else {
      s.first_word = cell.word;
    }
    return true;
  }
  if (cell.kind != Cell::Boxed && cell.kind == s.first_kind && cell.word == s.first_word) {
    return false;
  }
  Seen& seen = s.more().seen;
  if (seen.more.empty()) {
    const Cell first{s.first_word, 0, s.first_kind};
    seen.more.insert(s.first_kind == Cell::Boxed ? seen.first_bytes : key_bytes(first, boxed));
  }
  return seen.more.insert(key_bytes(cell, boxed)).second;
}

// Adds a node's value, standing for `w` rows, to a state; false for a value handled only by the
// general aggregation.
bool add_value(const Aggregate& a, State& s, const Cell& cell, std::uint64_t w,
               const std::vector<CypherValue>& boxed) {
  const auto weight = static_cast<std::int64_t>(w);
  s.rows += weight;
  if (a.kind == Kind::CountRows || cell.kind == Cell::Null) return true;
  if (a.kind == Kind::Count && !a.distinct) {
    s.values += weight;
    return true;
  }
  const bool numeric = a.kind != Kind::Count && a.kind != Kind::Collect;
  if (numeric && cell.kind != Cell::Int) return false;
  if (a.distinct) {
    if (cell.kind == Cell::Boxed) {
      // A value with a short key: a string or a boolean.
      const CypherValue& v = boxed[cell.boxed];
      if (!v.is(ValueKind::String) && !v.is(ValueKind::Bool)) return false;
    }
    if (!first_seen(s, cell, boxed)) return true;
    ++s.values;
    switch (a.kind) {
      case Kind::Sum:
      case Kind::Avg:
        s.total += cell.word;
        s.magnitude += magnitude_of(cell.word);
        s.float_total += static_cast<double>(cell.word);
        return true;
      case Kind::Min:
      case Kind::Max:
        break;
      case Kind::Collect:
        s.more().kept.push_back(value_of(cell, boxed));
        return true;
      default:
        return true;
    }
  } else {
    s.values += weight;
    if (a.kind == Kind::Sum || a.kind == Kind::Avg) {
      const std::int64_t x = cell.word;
      s.magnitude += magnitude_of(x) * w;
      if (w == 1) {
        s.total += x;
        s.float_total += static_cast<double>(x);
      } else {
        s.total += static_cast<__int128>(x) * weight;
        s.float_total += static_cast<double>(x) * static_cast<double>(weight);
      }
      return true;
    }
  }
  // The least or greatest: a tie keeps the value met first.
  const std::int64_t x = cell.word;
  if (!s.has_best || (a.kind == Kind::Min ? x < s.best : x > s.best)) {
    s.best = x;
    s.has_best = true;
  }
  return true;
}

CypherValue finish(const Aggregate& a, State& s) {
  switch (a.kind) {
    case Kind::CountRows:
      return CypherValue::integer(s.rows);
    case Kind::Count:
      return CypherValue::integer(s.values);
    case Kind::Sum:
      return CypherValue::integer(eval::checked_integer_total(s.total));
    case Kind::Avg:
      if (s.values == 0) return CypherValue::null();
      return CypherValue::floating(static_cast<double>(s.total) / static_cast<double>(s.values));
    case Kind::Min:
    case Kind::Max:
      return s.has_best ? CypherValue::integer(s.best) : CypherValue::null();
    case Kind::Collect:
      return s.rare ? CypherValue::list(std::move(s.rare->kept)) : CypherValue::list({});
  }
  return CypherValue::null();
}

// The inputs of the nodes `nodes` into `out` (a row of inputs per node), the values without a
// word appended to `boxed` (their places counted from `boxed_base`); properties read in batches
// of the key ids `batch_keys` (see resolve_keys).
void read_range(const std::vector<Input>& inputs, std::span<const std::uint32_t> batch_keys,
                std::span<const std::uint64_t> nodes, std::size_t node_slot,
                const core::GraphAccess& graph, const frame::FrameLayout& layout, Cell* out,
                std::vector<CypherValue>& boxed, std::size_t boxed_base) {
  const std::size_t columns = batch_keys.size();
  const std::size_t width = inputs.size();
  const auto put = [&](Cell& cell, CypherValue&& v) {
    if (v.is_null()) return;
    if (v.is(ValueKind::Integer)) {
      cell.kind = Cell::Int;
      cell.word = v.as_int();
    } else if (v.is(ValueKind::NodeRef)) {
      cell.kind = Cell::Node;
      cell.word = static_cast<std::int64_t>(v.as_node_ref().id);
    } else {
      cell.kind = Cell::Boxed;
      cell.boxed = static_cast<std::uint32_t>(boxed_base + boxed.size());
      boxed.push_back(std::move(v));
    }
  };
  std::vector<std::optional<core::PropertyValue>> read(kBatch * columns);
  frame::Row row = frame::acquire_row(layout.size());
  for (std::size_t start = 0; start < nodes.size(); start += kBatch) {
    const std::size_t n = std::min(kBatch, nodes.size() - start);
    if (columns > 0) {
      graph.node_properties_batch(nodes.subspan(start, n), batch_keys,
                                  std::span(read).first(n * columns));
    }
    for (std::size_t r = 0; r < n; ++r) {
      const std::uint64_t node = nodes[start + r];
      Cell* at = out + (start + r) * width;
      for (std::size_t i = 0; i < width; ++i) {
        const Input& in = inputs[i];
        switch (in.form) {
          case Input::Form::Node:
            at[i].kind = Cell::Node;
            at[i].word = static_cast<std::int64_t>(node);
            break;
          case Input::Form::Property: {
            const auto& stored = read[r * columns + in.batch_column];
            if (!in.known_key || !stored) break;
            if (const auto* x = std::get_if<2>(&stored->data())) {
              at[i].kind = Cell::Int;
              at[i].word = *x;
            } else {
              put(at[i], property_to_value(*stored));
            }
            break;
          }
          case Input::Form::Other:
            row[node_slot] = frame::SlotValue::node_ref(node);
            put(at[i], eval::eval_expr(*in.expr, row, graph, layout));
            break;
        }
      }
    }
    eval::check_query_limits();
  }
}

// Every node's inputs into `cells` (one row of inputs per node, in the nodes' order), the values
// without a word kept in `boxed`; properties read in batches by key id, many nodes in ranges on
// the pool (each range's boxed values kept apart, then placed after those of the ranges before
// it). Throws what evaluating an input throws, that of the first node raising one.
void read_cells(std::vector<Input>& inputs, std::span<const std::uint64_t> nodes,
                std::size_t node_slot, const core::GraphAccess& graph,
                const frame::FrameLayout& layout, std::vector<Cell>& cells,
                std::vector<CypherValue>& boxed) {
  // The properties read in batches: their key ids, once each.
  std::vector<std::uint32_t> batch_keys;
  for (Input& in : inputs) {
    if (in.form != Input::Form::Property) continue;
    const std::optional<std::uint32_t> id = graph.interner().lookup(in.key);
    in.known_key = id.has_value();
    if (!id) continue;
    in.key_id = *id;
    const auto it = std::find(batch_keys.begin(), batch_keys.end(), *id);
    in.batch_column = static_cast<std::size_t>(it - batch_keys.begin());
    if (it == batch_keys.end()) batch_keys.push_back(*id);
  }
  const std::size_t width = inputs.size();
  cells.assign(nodes.size() * width, Cell{});
  const core::GraphAccess* view =
      nodes.size() >= 2 * kParallelWalkNodes ? parallel_walk_view(graph, nodes.size()) : nullptr;
  if (view == nullptr) {
    read_range(inputs, batch_keys, nodes, node_slot, graph, layout, cells.data(), boxed,
               boxed.size());
    return;
  }
  const std::size_t chunks = walk_chunk_count(nodes.size());
  std::vector<std::vector<CypherValue>> parts(chunks);
  std::vector<std::size_t> begins(chunks, 0);
  run_walk_chunks(view, nodes.size(), chunks,
                  [&](std::size_t c, std::size_t begin, std::size_t end) {
                    begins[c] = begin;
                    read_range(inputs, batch_keys, nodes.subspan(begin, end - begin), node_slot,
                               *view, layout, cells.data() + begin * width, parts[c], 0);
                  });
  for (std::size_t c = 0; c < chunks; ++c) {
    if (parts[c].empty()) continue;
    const std::size_t base = boxed.size();
    const std::size_t begin = begins[c];
    const std::size_t end = c + 1 < chunks ? begins[c + 1] : nodes.size();
    for (std::size_t i = begin * width; i < end * width; ++i) {
      if (cells[i].kind == Cell::Boxed) cells[i].boxed += static_cast<std::uint32_t>(base);
    }
    for (CypherValue& v : parts[c]) boxed.push_back(std::move(v));
  }
}

// The bytes grouping_values gives the keys of one node's cells.
void append_key_bytes(std::string& bytes, const Cell* at, std::size_t key_count,
                      const std::vector<CypherValue>& boxed) {
  for (std::size_t k = 0; k < key_count; ++k) {
    const Cell& cell = at[k];
    if (cell.kind == Cell::Boxed) {
      eval::append_group_key_bytes(bytes, eval::value_to_group_key(boxed[cell.boxed]));
      continue;
    }
    // A null is its kind alone; an integer or a node its kind and its word's bytes.
    bytes.push_back(static_cast<char>(cell.kind == Cell::Null  ? 0
                                      : cell.kind == Cell::Int ? 2
                                                               : eval::kNodeKey));
    if (cell.kind == Cell::Null) continue;
    char word[8];
    std::memcpy(word, &cell.word, 8);
    bytes.append(word, 8);
  }
}

}  // namespace

std::vector<std::uint32_t> node_groups_of(const std::vector<ast::ProjectionItem>& keys,
                                          std::string_view variable,
                                          std::span<const std::uint64_t> nodes,
                                          std::span<const std::string> group_keys,
                                          const core::GraphAccess& graph,
                                          const frame::FrameLayout& layout) {
  std::vector<Input> inputs;
  std::vector<Aggregate> calls;
  const std::vector<ast::ProjectionItem> none;
  const auto node_slot = layout.slot_of(variable);
  if (!read_items(keys, none, variable, inputs, calls) || !node_slot) {
    throw CypherError::runtime("internal error: keys of another node than the one grouped");
  }
  GroupTable table;
  const auto hash_of = [](std::string_view bytes) { return std::hash<std::string_view>{}(bytes); };
  for (std::size_t g = 0; g < group_keys.size(); ++g) {
    bool added = false;
    (void)table.find_or_add(hash_of(group_keys[g]), added, [&](std::uint32_t other) {
      return group_keys[other] == group_keys[g];
    });
  }
  std::vector<std::uint32_t> out(nodes.size(), kNoNodeGroup);
  std::vector<Cell> cells;
  std::vector<CypherValue> boxed;
  std::string bytes;
  for (std::size_t start = 0; start < nodes.size(); start += kBatch) {
    const std::size_t n = std::min(kBatch, nodes.size() - start);
    boxed.clear();
    read_cells(inputs, nodes.subspan(start, n), *node_slot, graph, layout, cells, boxed);
    for (std::size_t r = 0; r < n; ++r) {
      bytes.clear();
      append_key_bytes(bytes, cells.data() + r * inputs.size(), keys.size(), boxed);
      const std::optional<std::uint32_t> g = table.find(
          hash_of(bytes), [&](std::uint32_t group) { return group_keys[group] == bytes; });
      if (g) out[start + r] = *g;
    }
  }
  return out;
}

std::size_t& node_groups_parallel_rows() {
  static std::size_t rows = std::size_t{1} << 17;
  return rows;
}

std::uint64_t& node_groups_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

bool node_groups_items(const std::vector<ast::ProjectionItem>& keys,
                       const std::vector<ast::ProjectionItem>& aggregates,
                       std::string_view variable) {
  std::vector<Input> inputs;
  std::vector<Aggregate> calls;
  return read_items(keys, aggregates, variable, inputs, calls);
}

std::optional<std::vector<frame::Row>> node_groups_aggregation(
    const std::vector<ast::ProjectionItem>& keys,
    const std::vector<ast::ProjectionItem>& aggregates, std::string_view variable,
    std::span<const std::uint64_t> nodes, std::span<const std::uint64_t> weights,
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const CountedMet> met, NodeGroupsOut out, const NodeEnds* ends) {
  std::vector<Input> inputs, end_inputs;
  std::vector<Aggregate> calls;
  if (!read_items(keys, aggregates, variable, inputs, calls,
                  ends != nullptr ? ends->variable : std::string_view(),
                  ends != nullptr ? &end_inputs : nullptr)) {
    return std::nullopt;
  }
  const auto end_slot = ends != nullptr ? layout.slot_of(ends->variable) : std::nullopt;
  if (ends != nullptr && !end_slot) return std::nullopt;
  if (weights.size() != nodes.size() || (!met.empty() && met.size() != nodes.size())) {
    return std::nullopt;
  }
  const auto node_slot = layout.slot_of(variable);
  if (!node_slot) return std::nullopt;
  // Without grouping keys the one group is there even without rows: the general aggregation's
  // own form answers that.
  if (keys.empty() && nodes.empty()) return std::nullopt;

  // The nodes' places in the rows' order.
  std::vector<std::uint32_t> order;
  if (!met.empty()) {
    struct Placed {
      CountedMet met;
      std::uint32_t at;
    };
    std::vector<Placed> placed(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      placed[i] = {met[i], static_cast<std::uint32_t>(i)};
    }
    const auto before = [](const Placed& a, const Placed& b) {
      return a.met < b.met || (a.met == b.met && a.at < b.at);
    };
    if (placed.size() >= 16384) {
      tbb::parallel_sort(placed.begin(), placed.end(), before);
    } else {
      std::sort(placed.begin(), placed.end(), before);
    }
    order.resize(nodes.size());
    for (std::size_t i = 0; i < placed.size(); ++i) order[i] = placed[i].at;
  }
  const std::size_t key_count = keys.size();
  const std::size_t call_count = calls.size();
  const std::size_t width = inputs.size();
  eval::MemoryCharge held;

  // Every node's inputs, in the nodes' own order (their properties read in id order).
  std::vector<Cell> cells;
  std::vector<CypherValue> boxed;
  try {
    read_cells(inputs, nodes, *node_slot, graph, layout, cells, boxed);
  } catch (const CypherError& e) {
    if (eval::ends_statement(e)) throw;
    return std::nullopt;
  }
  held.add(static_cast<std::int64_t>(cells.size() * sizeof(Cell)));
  held.add(static_cast<std::int64_t>(boxed.size() * sizeof(CypherValue)));
  // The ends' inputs, once per end whatever the nodes it ends rows of.
  const std::size_t end_width = end_inputs.size();
  std::vector<Cell> end_cells;
  std::vector<CypherValue> end_boxed;
  std::vector<std::uint32_t> end_at;  // per node id: its place among the ends + 1 (0: none)
  std::size_t end_count = 0;          // the ends of all nodes, one per row
  if (ends != nullptr) {
    std::vector<std::uint64_t> distinct_ends;
    const core::GraphAccess* view =
        ends->concurrent && nodes.size() >= node_groups_parallel_rows() / 8
            ? parallel_walk_view(graph, kParallelWalkNodes)
            : nullptr;
    if (view != nullptr) {
      // Each end marked on the pool, then listed by id.
      const std::uint64_t limit = graph.next_node_id();
      end_at.assign(limit, 0);
      std::atomic<std::size_t> total{0};
      std::atomic<bool> outside{false};
      run_walk_chunks(view, nodes.size(), walk_chunk_count(nodes.size()),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        std::size_t n = 0;
                        for (std::size_t i = begin; i < end; ++i) {
                          const std::span<const std::uint64_t> its = ends->of(nodes[i]);
                          n += its.size();
                          for (const std::uint64_t o : its) {
                            if (o >= limit) {
                              outside.store(true, std::memory_order_relaxed);
                              continue;
                            }
                            std::atomic_ref<std::uint32_t>(end_at[o]).store(
                                1, std::memory_order_relaxed);
                          }
                        }
                        total.fetch_add(n, std::memory_order_relaxed);
                      });
      if (outside.load()) return std::nullopt;
      end_count = total.load();
      for (std::uint64_t o = 0; o < limit; ++o) {
        if (end_at[o] == 0) continue;
        distinct_ends.push_back(o);
        end_at[o] = static_cast<std::uint32_t>(distinct_ends.size());
      }
    }
    for (const std::uint64_t u : view != nullptr ? std::span<const std::uint64_t>() : nodes) {
      const std::span<const std::uint64_t> its = ends->of(u);
      end_count += its.size();
      for (const std::uint64_t o : its) {
        if (o >= end_at.size()) end_at.resize(std::max<std::size_t>(o + 1, 2 * end_at.size()), 0);
        if (end_at[o] != 0) continue;
        distinct_ends.push_back(o);
        end_at[o] = static_cast<std::uint32_t>(distinct_ends.size());
      }
    }
    held.add(static_cast<std::int64_t>(end_at.size() * sizeof(std::uint32_t) +
                                       distinct_ends.size() * sizeof(std::uint64_t)));
    if (end_width > 0) {
      try {
        read_cells(end_inputs, distinct_ends, *end_slot, graph, layout, end_cells, end_boxed);
      } catch (const CypherError& e) {
        if (eval::ends_statement(e)) throw;
        return std::nullopt;
      }
      held.add(static_cast<std::int64_t>(end_cells.size() * sizeof(Cell)));
    }
  }
  // One key that is a word for every node (all INTEGERs, or all nodes) is found by its word,
  // whose spread is its hash (no two words share one); other keys by their bytes' hash.
  bool words = key_count == 1 && !nodes.empty();
  const Cell::Kind word_kind = words ? cells[0].kind : Cell::Null;
  words = words && (word_kind == Cell::Int || word_kind == Cell::Node);
  for (std::size_t i = 0; words && i < nodes.size(); ++i)
    words = cells[i * width].kind == word_kind;
  std::string bytes;
  const auto key_of = [&](const Cell* at) {
    bytes.clear();
    append_key_bytes(bytes, at, key_count, boxed);
  };
  std::vector<std::uint64_t> hashes(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Cell* at = cells.data() + i * width;
    if (words) {
      hashes[i] = spread(static_cast<std::uint64_t>(at[0].word));
    } else {
      key_of(at);
      hashes[i] = std::hash<std::string_view>{}(bytes);
    }
  }
  held.add(static_cast<std::int64_t>(hashes.size() * sizeof(std::uint64_t)));

  // The groups in the rows' order: each node's group found once, in that order.
  GroupTable table;
  std::string arena;  // the groups' key bytes, one after another (by their bytes' hash only)
  std::vector<std::size_t> key_at;
  std::vector<CypherValue> shown;  // key_count per group: its first row's values
  std::size_t group_count = 0;
  std::vector<std::uint32_t> first_of;  // per group, its first node (where the keys are asked for)
  std::vector<std::uint32_t> group_of(nodes.size());
  // Keys told by their word are most often one per node.
  if (words) table.reserve(nodes.size());
  constexpr std::size_t kAhead = 16;
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    const std::size_t i = order.empty() ? p : order[p];
    if (p + kAhead < nodes.size()) {
      const std::size_t ahead = order.empty() ? p + kAhead : order[p + kAhead];
      table.prefetch(hashes[ahead]);
      __builtin_prefetch(cells.data() + ahead * width);
    }
    const Cell* at = cells.data() + i * width;
    bool added = false;
    std::uint32_t g = 0;
    if (words) {
      g = table.find_or_add(hashes[i], added, [](std::uint32_t) { return true; });
    } else {
      key_of(at);
      g = table.find_or_add(hashes[i], added, [&](std::uint32_t group) {
        const std::size_t end = group + 1 < key_at.size() ? key_at[group + 1] : arena.size();
        return std::string_view(arena).substr(key_at[group], end - key_at[group]) == bytes;
      });
      if (added) {
        key_at.push_back(arena.size());
        arena += bytes;
      }
    }
    if (added) {
      ++group_count;
      if (out.group_keys != nullptr) first_of.push_back(static_cast<std::uint32_t>(i));
      for (std::size_t k = 0; k < key_count; ++k) shown.push_back(value_of(at[k], boxed));
    }
    group_of[i] = g;
    if ((p & 16383) == 16383) eval::check_query_limits();
  }
  // Each group's nodes in the rows' order, one group after another.
  std::vector<std::uint32_t> member_at(group_count + 1, 0);
  for (const std::uint32_t g : group_of) ++member_at[g + 1];
  for (std::size_t g = 0; g < group_count; ++g) member_at[g + 1] += member_at[g];
  std::vector<std::uint32_t> members(nodes.size());
  {
    std::vector<std::uint32_t> filled(member_at.begin(), member_at.end() - 1);
    for (std::size_t p = 0; p < nodes.size(); ++p) {
      const std::size_t i = order.empty() ? p : order[p];
      members[filled[group_of[i]]++] = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<State> states(group_count * call_count);
  held.add(static_cast<std::int64_t>((group_of.size() + member_at.size() + members.size()) *
                                     sizeof(std::uint32_t)));
  // The aggregates of groups [g0, g1), each group's rows added in the rows' order: the groups
  // apart from each other, a run of them per pool worker where the rows are many.
  const auto fold_groups = [&](std::size_t g0, std::size_t g1) {
    static const Cell kNoEnd;
    std::uint32_t added_rows = 0;
    for (std::size_t g = g0; g < g1; ++g) {
      State* group_states = states.data() + g * call_count;
      for (std::uint32_t m = member_at[g]; m < member_at[g + 1]; ++m) {
        const std::size_t i = members[m];
        const Cell* at = cells.data() + i * width;
        const auto add_row = [&](const Cell* end_row) {
          for (std::size_t c = 0; c < call_count; ++c) {
            const Aggregate& a = calls[c];
            const bool ok =
                a.at_end
                    ? add_value(a, group_states[c], end_row != nullptr ? end_row[a.input] : kNoEnd,
                                weights[i], end_boxed)
                    : add_value(a, group_states[c], at[a.input], weights[i], boxed);
            if (!ok) return false;
          }
          return true;
        };
        if (ends == nullptr) {
          if (!add_row(nullptr)) return false;
        } else {
          // A row per end in their order; without one, a row whose end is null.
          const std::span<const std::uint64_t> its = ends->of(nodes[i]);
          if (its.empty() && !add_row(nullptr)) return false;
          for (const std::uint64_t o : its) {
            if (!add_row(end_cells.data() + (end_at[o] - 1) * end_width)) return false;
          }
          added_rows += static_cast<std::uint32_t>(its.size());
        }
        if ((++added_rows & 16383) == 16383) eval::check_query_limits();
      }
    }
    return true;
  };
  const std::size_t rows_added = ends != nullptr ? end_count + nodes.size() : nodes.size();
  const core::GraphAccess* view = rows_added >= node_groups_parallel_rows() &&
                                          group_count >= node_groups_parallel_rows() / 256 &&
                                          (ends == nullptr || ends->concurrent)
                                      ? parallel_walk_view(graph, kParallelWalkNodes)
                                      : nullptr;
  if (view == nullptr) {
    if (!fold_groups(0, group_count)) return std::nullopt;
  } else {
    std::atomic<bool> refused{false};
    run_walk_chunks(view, group_count, walk_chunk_count(group_count),
                    [&](std::size_t, std::size_t g0, std::size_t g1) {
                      if (refused.load(std::memory_order_relaxed)) return;
                      if (!fold_groups(g0, g1)) refused.store(true, std::memory_order_relaxed);
                    });
    if (refused.load()) return std::nullopt;
  }
  held.add(static_cast<std::int64_t>(table.bytes() + arena.size() +
                                     shown.size() * sizeof(CypherValue) +
                                     states.size() * sizeof(State)));

  std::vector<std::optional<std::size_t>> slots;
  for (const auto& item : keys) slots.push_back(layout.slot_of(ast::item_column_name(item)));
  for (const auto& item : aggregates) slots.push_back(layout.slot_of(ast::item_column_name(item)));
  const std::size_t groups = group_count;
  if (out.group_keys != nullptr) {
    out.group_keys->reserve(out.group_keys->size() + groups);
    for (std::size_t g = 0; g < groups; ++g) {
      append_key_bytes(out.group_keys->emplace_back(), cells.data() + first_of[g] * width,
                       key_count, boxed);
    }
  }
  std::vector<frame::Row> rows(groups);
  const auto make = [&](std::size_t, std::size_t g0, std::size_t g1) {
    for (std::size_t g = g0; g < g1; ++g) {
      frame::Row made = frame::acquire_row(layout.size());
      for (std::size_t k = 0; k < key_count; ++k) {
        if (slots[k]) made[*slots[k]] = frame::slot_from_value(std::move(shown[g * key_count + k]));
      }
      State* group_states = states.data() + g * call_count;
      for (std::size_t c = 0; c < call_count; ++c) {
        CypherValue v = finish(calls[c], group_states[c]);
        if (const auto& slot = slots[key_count + c])
          made[*slot] = frame::slot_from_value(std::move(v));
      }
      rows[g] = std::move(made);
      if ((g & 4095) == 4095) eval::check_query_limits();
    }
  };
  // Many groups' rows are made on the pool, a range of groups per worker.
  if (groups >= node_groups_parallel_rows() / 8 &&
      parallel_walk_view(graph, kParallelWalkNodes) != nullptr) {
    run_walk_chunks(groups, walk_chunk_count(groups), make);
  } else {
    make(0, 0, groups);
  }
  ++node_groups_runs();
  return rows;
}

}  // namespace lumivale::cypher::operators
