#include "cypher/operators/aggregate/node_scan_route.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/node_column_cache.h"
#include "core/interner.h"
#include "cypher/ast/comparison.h"
#include "cypher/ast/expression_text.h"
#include "cypher/bytecode/program.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/property_columns.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/filter_columns.h"
#include "cypher/operators/partial_agg.h"
#include "cypher/operators/seek_operators.h"

namespace lumivale::cypher::operators {
namespace {

using ItemSpec = ColumnAggSpec;

struct GroupKeysHash {
  std::size_t operator()(const std::vector<eval::GroupKey>& key) const {
    std::size_t h = 0x9E3779B97F4A7C15ULL;
    for (const auto& part : key) h = (h ^ eval::hash_group_key(part)) * 0xC4CEB9FE1A85EC53ULL;
    return h;
  }
};

// The item's aggregate over the scan variable, none for any other expression.
std::optional<std::pair<PropertyAggKind, std::optional<std::string>>> recognise(
    const ast::Expr& expr, const std::string& variable) {
  const auto* call = expr.as<ast::FunctionCall>();
  if (call == nullptr || call->distinct) return std::nullopt;
  if (call->name == "count" && call->args.empty()) {
    return std::pair{PropertyAggKind::CountRows, std::optional<std::string>()};
  }
  if (call->args.size() != 1) return std::nullopt;
  if (const auto* v = call->args[0].as<ast::Variable>()) {
    // The scanned node is never null: counting it counts the rows.
    if (call->name == "count" && v->name == variable) {
      return std::pair{PropertyAggKind::CountRows, std::optional<std::string>()};
    }
    return std::nullopt;
  }
  const auto* property = call->args[0].as<ast::Property>();
  if (property == nullptr) return std::nullopt;
  const auto* object = property->object->as<ast::Variable>();
  if (object == nullptr || object->name != variable) return std::nullopt;
  static constexpr std::pair<std::string_view, PropertyAggKind> kKinds[] = {
      {"count", PropertyAggKind::CountProperty},
      {"sum", PropertyAggKind::Sum},
      {"min", PropertyAggKind::Min},
      {"max", PropertyAggKind::Max},
      {"avg", PropertyAggKind::Avg},
  };
  for (const auto& [name, kind] : kKinds) {
    if (call->name == name) return std::pair{kind, std::optional<std::string>(property->key)};
  }
  return std::nullopt;
}

// The property key of `expr` when it is a property of the scanned node.
std::optional<std::string> scan_property(const ast::Expr& expr, const std::string& variable) {
  const auto* property = expr.as<ast::Property>();
  if (property == nullptr) return std::nullopt;
  const auto* object = property->object->as<ast::Variable>();
  if (object == nullptr || object->name != variable) return std::nullopt;
  return property->key;
}

using IntKey = std::vector<std::optional<std::int64_t>>;

struct IntKeyHash {
  std::size_t operator()(const IntKey& key) const {
    std::size_t h = 0x9E3779B97F4A7C15ULL;
    for (const auto& part : key) {
      const std::uint64_t v = part ? static_cast<std::uint64_t>(*part) * 0xFF51AFD7ED558CCDULL : 7;
      h = (h ^ (v + (part ? 1 : 0))) * 0xC4CEB9FE1A85EC53ULL;
    }
    return h;
  }
};

// The groups of the integer columns in order of first appearance, the null key included. One key,
// the common case, is looked up by its integer alone.
struct IntGroups {
  std::unordered_map<IntKey, std::size_t, IntKeyHash> index;
  std::unordered_map<std::int64_t, std::size_t> single;
  std::optional<std::size_t> single_null;
  std::vector<IntKey> keys;
  std::vector<std::vector<PartialAgg>> states;

  template <class NewStates>
  std::size_t find_or_add(const IntKey& key, const NewStates& new_states) {
    const std::size_t next = keys.size();
    std::size_t at;
    if (key.size() == 1 && key[0]) {
      at = single.try_emplace(*key[0], next).first->second;
    } else if (key.size() == 1) {
      at = single_null ? *single_null : *(single_null = next);
    } else {
      at = index.try_emplace(key, next).first->second;
    }
    if (at == next) {
      keys.push_back(key);
      states.push_back(new_states());
    }
    return at;
  }
};

// The groups a node-scan route found: the key values shown (those of each group's first node)
// and the states, both in order of first appearance.
struct ScanGroups {
  std::vector<std::vector<CypherValue>> keys;
  std::vector<std::vector<PartialAgg>> states;
};

struct ScanInput {
  std::span<const std::uint64_t> ids;
  std::span<const std::uint32_t> key_ids;
  std::span<const std::size_t> group_columns;
  std::span<const ItemSpec> specs;
};

std::vector<PartialAgg> new_states(std::span<const ItemSpec> specs) {
  std::vector<PartialAgg> states;
  states.reserve(specs.size());
  for (const ItemSpec& spec : specs) states.push_back(PartialAgg::make(spec.kind));
  return states;
}

// Grouped by integer columns on the calling thread; none as soon as a grouping or aggregated cell
// holds another kind than INTEGER.
std::optional<ScanGroups> group_integer_columns(const core::GraphAccess& graph,
                                                const ScanInput& in) {
  const std::size_t m = in.key_ids.size();
  IntGroups groups;
  ColumnBatch batch;
  batch.columns = m;
  batch.values.resize(kColumnBatchRows * m);
  batch.present.resize(kColumnBatchRows * m);
  std::uint32_t batches = 0;
  IntKey key(in.group_columns.size());
  const auto fresh = [&] { return new_states(in.specs); };
  for (std::size_t start = 0; start < in.ids.size(); start += kColumnBatchRows) {
    const std::size_t n = std::min(kColumnBatchRows, in.ids.size() - start);
    graph.node_property_columns(in.ids.subspan(start, n), in.key_ids,
                                std::span(batch.values).first(n * m),
                                std::span(batch.present).first(n * m));
    if (std::any_of(batch.present.begin(), batch.present.begin() + n * m,
                    [](std::uint8_t p) { return p == core::kPresentOther; })) {
      return std::nullopt;
    }
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t at = r * m;
      for (std::size_t k = 0; k < in.group_columns.size(); ++k) {
        const std::size_t cell = at + in.group_columns[k];
        key[k] = batch.present[cell] ? std::optional(batch.values[cell]) : std::nullopt;
      }
      std::vector<PartialAgg>& states = groups.states[groups.find_or_add(key, fresh)];
      for (std::size_t i = 0; i < in.specs.size(); ++i) {
        if (!in.specs[i].column) {
          states[i].add_integer(PropertyAggKind::CountRows, 0);
        } else if (const std::size_t cell = at + *in.specs[i].column; batch.present[cell]) {
          states[i].add_integer(in.specs[i].kind, batch.values[cell]);
        }
      }
    }
    if ((++batches & 63) == 0) eval::check_query_limits();
  }
  ScanGroups out;
  for (const IntKey& k : groups.keys) {
    std::vector<CypherValue>& shown = out.keys.emplace_back();
    for (const auto& part : k) {
      shown.push_back(part ? CypherValue::integer(*part) : CypherValue::null());
    }
  }
  out.states = std::move(groups.states);
  return out;
}

// From the stored values themselves, whatever their kinds: grouping keys compared as grouping
// compares values (1 and 1.0 alike), sums and averages refusing what is not a number.
ScanGroups group_values(const core::GraphAccess& graph, const ScanInput& in) {
  const std::size_t m = in.key_ids.size();
  const std::size_t g = in.group_columns.size();
  ScanGroups out;
  std::unordered_map<std::vector<eval::GroupKey>, std::size_t, GroupKeysHash> index;
  if (g == 0) out.states.push_back(new_states(in.specs));
  std::vector<std::optional<core::PropertyValue>> cells(kColumnBatchRows * m);
  std::vector<eval::GroupKey> key(g);
  std::vector<CypherValue> shown(g);
  std::uint32_t batches = 0;
  for (std::size_t start = 0; start < in.ids.size(); start += kColumnBatchRows) {
    const std::size_t n = std::min(kColumnBatchRows, in.ids.size() - start);
    graph.node_properties_batch(in.ids.subspan(start, n), in.key_ids,
                                std::span(cells).first(n * m));
    for (std::size_t r = 0; r < n; ++r) {
      const auto row = std::span(cells).subspan(r * m, m);
      std::size_t at = 0;
      if (g > 0) {
        for (std::size_t k = 0; k < g; ++k) {
          const auto& cell = row[in.group_columns[k]];
          shown[k] = cell ? property_to_value(*cell) : CypherValue::null();
          key[k] = eval::value_to_group_key(shown[k]);
        }
        const auto [it, added] = index.try_emplace(key, out.states.size());
        if (added) {
          out.keys.push_back(shown);
          out.states.push_back(new_states(in.specs));
        }
        at = it->second;
      }
      std::vector<PartialAgg>& states = out.states[at];
      for (std::size_t i = 0; i < in.specs.size(); ++i) {
        static const std::optional<core::PropertyValue> kNone;
        const auto& spec = in.specs[i];
        states[i].accumulate_cell(spec.kind, spec.column ? row[*spec.column] : kNone);
      }
    }
    if ((++batches & 63) == 0) eval::check_query_limits();
  }
  return out;
}

}  // namespace

namespace {

// What the items of an aggregation over the scanned node read: the property keys, the grouping
// keys' columns and one spec per aggregate; none when an item is of another form.
struct ItemShape {
  std::vector<std::string> key_names;
  std::vector<std::size_t> group_columns;
  std::vector<ItemSpec> specs;
  // One flag per item of `specs`: 1 where it counts the distinct nodes (count(DISTINCT n)): over a
  // scan each node comes once and the rows count them; weighted nodes are counted apart.
  std::vector<std::uint8_t> once;
};

// Whether `expr` is count(DISTINCT variable).
bool counts_distinct_nodes(const ast::Expr& expr, const std::string& variable) {
  const auto* call = expr.as<ast::FunctionCall>();
  if (call == nullptr || !call->distinct || call->name != "count" || call->args.size() != 1) {
    return false;
  }
  const auto* v = call->args[0].as<ast::Variable>();
  return v != nullptr && v->name == variable;
}

std::optional<ItemShape> item_shape(const planner::EagerAggregation& plan,
                                    const std::string& variable) {
  if (plan.aggregations.empty()) return std::nullopt;
  ItemShape shape;
  const auto column_of = [&](const std::string& key) {
    auto it = std::find(shape.key_names.begin(), shape.key_names.end(), key);
    const auto column = static_cast<std::size_t>(it - shape.key_names.begin());
    if (it == shape.key_names.end()) shape.key_names.push_back(key);
    return column;
  };
  for (const auto& item : plan.keys) {
    const auto key = scan_property(item.expr, variable);
    if (!key) return std::nullopt;
    shape.group_columns.push_back(column_of(*key));
  }
  for (const auto& item : plan.aggregations) {
    if (counts_distinct_nodes(item.expr, variable)) {
      shape.specs.push_back({PropertyAggKind::CountRows, std::nullopt});
      shape.once.push_back(1);
      continue;
    }
    const auto recognised = recognise(item.expr, variable);
    if (!recognised) return std::nullopt;
    ItemSpec spec{recognised->first, std::nullopt};
    if (const auto& key = recognised->second) spec.column = column_of(*key);
    shape.specs.push_back(spec);
    shape.once.push_back(0);
  }
  return shape;
}

bool counts_only(const ItemShape& shape) {
  return std::all_of(shape.specs.begin(), shape.specs.end(),
                     [](const ItemSpec& s) { return s.kind == PropertyAggKind::CountRows; });
}

// A test of one property of the scanned node that the integer columns answer: a comparison with
// an integer, or whether the property is null.
struct ColumnTest {
  enum class Kind : std::uint8_t { Compare, IsNull, IsNotNull };
  Kind kind = Kind::Compare;
  std::size_t column = 0;
  ast::ComparisonOperator op = ast::ComparisonOperator::Eq;
  std::int64_t value = 0;
};

// The integer of a literal or a parameter, none for anything else.
std::optional<std::int64_t> integer_operand(const ast::Expr& expr, const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout) {
  if (const auto* literal = expr.as<ast::Literal>()) {
    if (const auto* v = std::get_if<std::int64_t>(&literal->value)) return *v;
    return std::nullopt;
  }
  if (expr.as<ast::Parameter>() == nullptr) return std::nullopt;
  const frame::Row no_row = frame::acquire_row(layout.size());
  const CypherValue value = eval::eval_expr(expr, no_row, graph, layout);
  if (!value.is(ValueKind::Integer)) return std::nullopt;
  return value.as_int();
}

// Appends the tests of `expr`, a conjunction of such tests; false for any other form.
bool add_column_tests(const ast::Expr& expr, const std::string& variable,
                      const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      std::vector<std::string>& key_names, std::vector<ColumnTest>& tests) {
  if (const auto* both = expr.as<ast::BinaryOp>()) {
    return both->op == ast::BinaryOperator::And &&
           add_column_tests(*both->left, variable, graph, layout, key_names, tests) &&
           add_column_tests(*both->right, variable, graph, layout, key_names, tests);
  }
  const auto column_of = [&](const std::string& key) {
    auto it = std::find(key_names.begin(), key_names.end(), key);
    const auto column = static_cast<std::size_t>(it - key_names.begin());
    if (it == key_names.end()) key_names.push_back(key);
    return column;
  };
  for (const auto kind : {ColumnTest::Kind::IsNull, ColumnTest::Kind::IsNotNull}) {
    const ast::ExprBox* operand = nullptr;
    if (const auto* test = expr.as<ast::IsNull>();
        test != nullptr && kind == ColumnTest::Kind::IsNull) {
      operand = &test->operand;
    }
    if (const auto* test = expr.as<ast::IsNotNull>();
        test != nullptr && kind == ColumnTest::Kind::IsNotNull) {
      operand = &test->operand;
    }
    if (operand == nullptr) continue;
    const auto key = scan_property(**operand, variable);
    if (!key) return false;
    tests.push_back({kind, column_of(*key)});
    return true;
  }
  const auto* comparison = expr.as<ast::Comparison>();
  if (comparison == nullptr || comparison->chain.size() != 1) return false;
  const ast::Expr& left = *comparison->first;
  const ast::Expr& right = comparison->chain[0].second;
  ast::ComparisonOperator op = comparison->chain[0].first;
  std::optional<std::string> key = scan_property(left, variable);
  std::optional<std::int64_t> value;
  if (key) {
    value = integer_operand(right, graph, layout);
  } else if ((key = scan_property(right, variable))) {
    value = integer_operand(left, graph, layout);
    op = ast::mirrored(op);
  }
  if (!key || !value) return false;
  tests.push_back({ColumnTest::Kind::Compare, column_of(*key), op, *value});
  return true;
}

bool compare(ast::ComparisonOperator op, std::int64_t v, std::int64_t c) {
  using Op = ast::ComparisonOperator;
  switch (op) {
    case Op::Eq:
      return v == c;
    case Op::Neq:
      return v != c;
    case Op::Lt:
      return v < c;
    case Op::Lte:
      return v <= c;
    case Op::Gt:
      return v > c;
    case Op::Gte:
      return v >= c;
  }
  return false;
}

// Integer keys to group indexes: small non-negative keys (ages, counts, codes) by a table,
// the others by open addressing with linear probing.
class IntGroupIndex {
 public:
  IntGroupIndex() : dense_(kDense, 0), keys_(64), slots_(64, 0) {}
  // The group of `key`, `next` when it is new.
  std::size_t find_or_add(std::int64_t key, std::size_t next) {
    if (static_cast<std::uint64_t>(key) < kDense) {
      std::size_t& slot = dense_[static_cast<std::size_t>(key)];
      if (slot == 0) slot = next + 1;
      return slot - 1;
    }
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t at = slot_of(key);
    if (slots_[at] == 0) {
      keys_[at] = key;
      slots_[at] = next + 1;
      ++used_;
    }
    return slots_[at] - 1;
  }

 private:
  std::size_t slot_of(std::int64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = (static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> 40 & mask;
    while (slots_[at] != 0 && keys_[at] != key) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<std::int64_t> keys = std::move(keys_);
    std::vector<std::size_t> slots = std::move(slots_);
    keys_.assign(keys.size() * 2, 0);
    slots_.assign(slots.size() * 2, 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == 0) continue;
      const std::size_t at = slot_of(keys[i]);
      keys_[at] = keys[i];
      slots_[at] = slots[i];
    }
  }
  static constexpr std::size_t kDense = 1024;
  std::vector<std::size_t> dense_;  // group + 1 of keys 0 .. kDense - 1; 0: none yet
  std::vector<std::int64_t> keys_;
  std::vector<std::size_t> slots_;  // group + 1; 0: empty
  std::size_t used_ = 0;
};

// Adds an integer value met `w` times to its column's summary as the weighted rows add it: the
// value times the weight, once. `magnitude`, when given, adds up the values' sizes, which tell
// later whether the floating total is the same in any order.
void add_weighted_int(ColumnSummary& s, std::int64_t x, std::uint64_t w,
                      unsigned __int128* magnitude) {
  if (magnitude != nullptr) {
    const auto size =
        static_cast<unsigned __int128>(x < 0 ? -static_cast<unsigned __int128>(x) : x);
    *magnitude += size * w;
  }
  s.count += w;
  if (w == 1) {
    s.total += x;
    s.float_total += static_cast<double>(x);
  } else {
    s.total += static_cast<__int128>(x) * static_cast<__int128>(w);
    s.float_total += static_cast<double>(x) * static_cast<double>(w);
  }
  s.min = std::min(s.min, x);
  s.max = std::max(s.max, x);
}

// Adds what `add` summed up of a column's values to `into` (ranges of rows summed apart).
void add_summary(ColumnSummary& into, const ColumnSummary& add) {
  into.count += add.count;
  into.total += add.total;
  into.float_total += add.float_total;
  into.min = std::min(into.min, add.min);
  into.max = std::max(into.max, add.max);
}

// Adds one row's values, met `w` times, to its group's summaries (one per value column); false
// as soon as a present cell holds another kind than INTEGER. `magnitudes`, when given, are the
// group's magnitude totals, kept for the averaged columns.
bool add_weighted_values(ColumnSummary* summary, std::span<const std::size_t> value_columns,
                         const std::uint8_t* p, const std::int64_t* x, std::uint64_t w,
                         const std::vector<std::uint8_t>& averaged, unsigned __int128* magnitudes) {
  for (std::size_t j = 0; j < value_columns.size(); ++j) {
    const std::size_t c = value_columns[j];
    if (p[c] == 0) continue;
    if (p[c] != core::kPresentInt) return false;
    add_weighted_int(summary[j], x[c], w,
                     magnitudes != nullptr && averaged[j] ? magnitudes + j : nullptr);
  }
  return true;
}

// Calls `run` with a function object comparing a value with a constant as `op` does.
template <class Run>
void with_comparison(ast::ComparisonOperator op, Run&& run) {
  using Op = ast::ComparisonOperator;
  switch (op) {
    case Op::Eq:
      return run(std::equal_to<std::int64_t>{});
    case Op::Neq:
      return run(std::not_equal_to<std::int64_t>{});
    case Op::Lt:
      return run(std::less<std::int64_t>{});
    case Op::Lte:
      return run(std::less_equal<std::int64_t>{});
    case Op::Gt:
      return run(std::greater<std::int64_t>{});
    case Op::Gte:
      return run(std::greater_equal<std::int64_t>{});
  }
}

// Which rows of a batch pass every test, a flag per row, the tests asked test by test over the
// batch; false when a cell a row's earlier tests let through holds another kind than INTEGER
// for a comparison (the rows would meet it).
bool passing_rows(std::span<const ColumnTest> tests, std::size_t m, std::size_t n,
                  const std::uint8_t* present, const std::int64_t* ints, std::uint8_t* keep) {
  std::fill(keep, keep + n, std::uint8_t{1});
  std::uint8_t other = 0;
  for (const ColumnTest& test : tests) {
    const std::uint8_t* p = present + test.column;
    const std::int64_t* x = ints + test.column;
    switch (test.kind) {
      case ColumnTest::Kind::IsNull:
        for (std::size_t r = 0; r < n; ++r) keep[r] &= static_cast<std::uint8_t>(p[r * m] == 0);
        break;
      case ColumnTest::Kind::IsNotNull:
        for (std::size_t r = 0; r < n; ++r) keep[r] &= static_cast<std::uint8_t>(p[r * m] != 0);
        break;
      case ColumnTest::Kind::Compare:
        with_comparison(test.op, [&](auto cmp) {
          for (std::size_t r = 0; r < n; ++r) {
            const std::uint8_t cell = p[r * m];
            other |= keep[r] & static_cast<std::uint8_t>(cell == core::kPresentOther);
            keep[r] &= static_cast<std::uint8_t>(cell == core::kPresentInt) &
                       static_cast<std::uint8_t>(cmp(x[r * m], test.value));
          }
        });
        break;
    }
  }
  return other == 0;
}

// Keys 0 .. kSmallKeys - 1 of a counted column are tallied by a table, the absent key at
// kSmallKeys; the others by a map.
constexpr std::size_t kSmallKeys = 1024;
constexpr std::uint64_t kUnseen = std::numeric_limits<std::uint64_t>::max();

// The fewest rows count_column_groups tallies in one range on the pool.
constexpr std::size_t kTallyRangeRows = 8192;

// Where many rows are grouped in consecutive ranges on the pool: the view the workers read and
// the number of ranges (one: on this thread). Only aggregates whose results do not depend on the
// order go there: counts, integer totals, minima and maxima, and averages where the magnitudes of
// their values are added up and checked (`magnitudes`), so their floating totals are exact.
struct GroupingPool {
  const core::GraphAccess* view = nullptr;
  std::size_t ranges = 1;
};
GroupingPool grouping_pool(const core::GraphAccess& graph, std::size_t rows,
                           std::span<const ItemSpec> specs, bool magnitudes) {
  const bool order_free =
      magnitudes || std::none_of(specs.begin(), specs.end(), [](const ItemSpec& spec) {
        return spec.kind == PropertyAggKind::Avg;
      });
  GroupingPool pool;
  if (!order_free) return pool;
  pool.view = parallel_walk_view(graph, rows);
  if (pool.view == nullptr) return pool;
  const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  pool.ranges = std::max<std::size_t>(1, std::min(2 * workers, rows / kTallyRangeRows));
  return pool;
}

// What count_column_groups finds over one range of rows: per key the passing rows and the first
// of them (a row number of the whole source).
struct KeyTally {
  struct Group {
    std::uint64_t rows = 0;
    std::uint64_t first = kUnseen;
  };
  // The small keys and the absent one; the others are first counted together at kSmallKeys + 1.
  std::vector<std::uint64_t> tally = std::vector<std::uint64_t>(kSmallKeys + 2, 0);
  std::vector<std::uint64_t> first = std::vector<std::uint64_t>(kSmallKeys + 2, kUnseen);
  std::unordered_map<std::int64_t, Group> others;

  // Adds the tallies of another range.
  void merge(const KeyTally& part) {
    for (std::size_t at = 0; at < tally.size(); ++at) {
      tally[at] += part.tally[at];
      first[at] = std::min(first[at], part.first[at]);
    }
    for (const auto& [key, g] : part.others) {
      Group& mine = others[key];
      mine.rows += g.rows;
      mine.first = std::min(mine.first, g.first);
    }
  }
};

// Tallies rows [begin, end) of `cells` into `out`; false as soon as a row met holds another kind
// than INTEGER where a test or the key reads it (the rows then answer).
bool tally_key_rows(const core::GraphAccess& graph, const CellSource& cells,
                    std::span<const std::uint32_t> key_ids, std::span<const ColumnTest> tests,
                    std::size_t grouped_by, std::size_t begin, std::size_t end, KeyTally& out) {
  const std::size_t m = key_ids.size();
  constexpr std::size_t kLarge = kSmallKeys + 1;
  std::vector<std::int64_t> ints(kColumnBatchRows * m);
  std::vector<std::uint8_t> present(kColumnBatchRows * m);
  std::vector<std::uint8_t> keep(kColumnBatchRows);
  std::uint32_t batches = 0;
  // One whole-table column is read where it lies.
  const bool in_place = m == 1 && !cells.columns.empty();
  for (std::size_t start = begin; start < end; start += kColumnBatchRows) {
    const std::size_t n = std::min(kColumnBatchRows, end - start);
    const std::uint8_t* cells_present = present.data();
    const std::int64_t* cells_ints = ints.data();
    if (in_place) {
      cells_present = cells.columns[0]->present.data() + start;
      cells_ints = cells.columns[0]->values.data() + start;
    } else {
      cells.read(graph, key_ids, start, n, std::span(ints).first(n * m),
                 std::span(present).first(n * m));
    }
    if (!passing_rows(tests, m, n, cells_present, cells_ints, keep.data())) return false;
    const std::uint8_t* p = cells_present + grouped_by;
    const std::int64_t* x = cells_ints + grouped_by;
    const std::uint8_t* passes = keep.data();
    std::uint64_t* counts = out.tally.data();
    std::uint64_t* firsts = out.first.data();
    std::uint8_t other = 0;
    std::uint64_t large = 0;
    for (std::size_t r = 0; r < n; ++r) {
      const std::uint8_t cell = p[r * m];
      const std::uint64_t k = passes[r];
      other |= passes[r] & static_cast<std::uint8_t>(cell == core::kPresentOther);
      const auto key = static_cast<std::uint64_t>(x[r * m]);
      const std::size_t at = cell != core::kPresentInt ? kSmallKeys
                             : key < kSmallKeys        ? static_cast<std::size_t>(key)
                                                       : kLarge;
      large |= static_cast<std::uint64_t>(at == kLarge) & k;
      // The tallies of a range start at zero: a key's first passing row is where its tally
      // leaves zero.
      const std::uint64_t before = counts[at];
      if ((before == 0) & (k != 0)) [[unlikely]] {
        firsts[at] = start + r;
      }
      counts[at] = before + k;
    }
    if (large != 0) {
      for (std::size_t r = 0; r < n; ++r) {
        const auto key = static_cast<std::uint64_t>(x[r * m]);
        if (passes[r] == 0 || p[r * m] != core::kPresentInt || key < kSmallKeys) continue;
        KeyTally::Group& g = out.others[static_cast<std::int64_t>(key)];
        g.rows += 1;
        g.first = std::min<std::uint64_t>(g.first, start + r);
      }
    }
    if (other != 0) return false;
    if ((++batches & 63) == 0) eval::check_query_limits();
  }
  return true;
}

// group_tested_columns for rows counted once each into groups of one integer column, with no
// aggregated values: the rows tallied per key without a branch on the tests, small keys by a
// table, the groups then put in the order of their first passing row. Many rows are tallied in
// consecutive ranges on the pool and the ranges' tallies added up: counts and first rows, hence
// the groups and their order, are those of one pass.
std::optional<std::pair<ScanGroups, std::uint64_t>> count_column_groups(
    const core::GraphAccess& graph, const CellSource& cells, std::span<const std::uint32_t> key_ids,
    const ItemShape& shape, std::span<const ColumnTest> tests, std::size_t grouped_by) {
  const std::size_t rows = cells.rows();
  // Tests of the grouping column alone pass or refuse whole groups: the rows are tallied
  // untested, and the groups the tests refuse are dropped.
  const bool key_tests = std::all_of(tests.begin(), tests.end(), [&](const ColumnTest& test) {
    return test.column == grouped_by;
  });
  const std::span<const ColumnTest> row_tests = key_tests ? std::span<const ColumnTest>() : tests;
  const auto group_passes = [&](const std::optional<std::int64_t>& key) {
    if (!key_tests) return true;
    for (const ColumnTest& test : tests) {
      switch (test.kind) {
        case ColumnTest::Kind::IsNull:
          if (key) return false;
          break;
        case ColumnTest::Kind::IsNotNull:
          if (!key) return false;
          break;
        case ColumnTest::Kind::Compare:
          if (!key || !compare(test.op, *key, test.value)) return false;
          break;
      }
    }
    return true;
  };
  KeyTally tally;
  if (const core::GraphAccess* view = parallel_walk_view(graph, rows)) {
    // Ranges of at least kTallyRangeRows rows, two per worker: a range's tallies take longer to
    // set up and add up than a few thousand rows take to tally.
    const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    const std::size_t chunks = std::min(2 * workers, rows / kTallyRangeRows);
    std::vector<KeyTally> parts(chunks);
    std::atomic<bool> other{false};
    run_walk_chunks(view, rows, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
      if (other.load(std::memory_order_relaxed)) return;
      if (!tally_key_rows(*view, cells, key_ids, row_tests, grouped_by, begin, end, parts[c])) {
        other.store(true, std::memory_order_relaxed);
      }
    });
    if (other.load()) return std::nullopt;
    for (const KeyTally& part : parts) tally.merge(part);
  } else if (!tally_key_rows(graph, cells, key_ids, row_tests, grouped_by, 0, rows, tally)) {
    return std::nullopt;
  }
  // The groups in the order their first passing rows come.
  struct Found {
    std::uint64_t first;
    std::optional<std::int64_t> key;
    std::uint64_t rows;
  };
  std::vector<Found> found;
  std::uint64_t passing = 0;
  for (std::size_t at = 0; at <= kSmallKeys; ++at) {
    if (tally.first[at] == kUnseen) continue;
    found.push_back(
        {tally.first[at],
         at == kSmallKeys ? std::nullopt : std::optional<std::int64_t>(std::int64_t(at)),
         tally.tally[at]});
  }
  for (const auto& [key, g] : tally.others) found.push_back({g.first, key, g.rows});
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.first < b.first; });
  std::pair<ScanGroups, std::uint64_t> out;
  for (const Found& g : found) {
    if (!group_passes(g.key)) continue;
    passing += g.rows;
    out.first.keys.push_back({g.key ? CypherValue::integer(*g.key) : CypherValue::null()});
    std::vector<PartialAgg>& states = out.first.states.emplace_back(new_states(shape.specs));
    ColumnSummary counted;
    counted.count = g.rows;
    for (std::size_t i = 0; i < shape.specs.size(); ++i) {
      states[i].add_summary(PropertyAggKind::CountRows, counted);
    }
  }
  out.second = passing;
  return out;
}

// The groups of the nodes of `ids` passing every test, by at most one integer column, the tests,
// keys and aggregated values read from the same batch of columns; with the number of passing
// nodes. None as soon as a cell read holds another kind than INTEGER.
//
// Nodes given in another order than the rows' (`unordered`) are put back in it: the groups come
// in the order of their first node met, and an average whose floating total could come out
// otherwise in another order (its values' magnitudes adding up to 2^53 or more) sets
// `order_matters` and gives none.
struct Unordered {
  std::span<const CountedMet> met;  // per node; empty: the groups' order does not matter
  bool order_matters = false;
};

std::optional<std::pair<ScanGroups, std::uint64_t>> group_tested_columns(
    const core::GraphAccess& graph, const CellSource& cells, std::span<const std::uint32_t> key_ids,
    const ItemShape& shape, std::span<const ColumnTest> tests,
    std::span<const std::uint64_t> weights = {}, Unordered* unordered = nullptr) {
  if (shape.group_columns.size() > 1) return std::nullopt;
  const std::size_t m = key_ids.size();
  const bool group_column = !shape.group_columns.empty();
  const std::size_t grouped_by = group_column ? shape.group_columns[0] : 0;
  // The columns the aggregates read, each summarised once per group.
  std::vector<std::size_t> value_columns;
  std::vector<std::optional<std::size_t>> summary_of(shape.specs.size());
  for (std::size_t i = 0; i < shape.specs.size(); ++i) {
    if (!shape.specs[i].column) continue;
    const std::size_t c = *shape.specs[i].column;
    auto it = std::find(value_columns.begin(), value_columns.end(), c);
    summary_of[i] = static_cast<std::size_t>(it - value_columns.begin());
    if (it == value_columns.end()) value_columns.push_back(c);
  }
  const std::size_t v = value_columns.size();
  if (group_column && v == 0 && weights.empty() && unordered == nullptr) {
    return count_column_groups(graph, cells, key_ids, shape, tests, grouped_by);
  }
  const bool met = unordered != nullptr && !unordered->met.empty();
  // Out of order: per averaged column and group, the magnitudes of its values added up.
  std::vector<std::uint8_t> averaged(v, 0);
  if (unordered != nullptr) {
    for (std::size_t i = 0; i < shape.specs.size(); ++i) {
      if (summary_of[i] && shape.specs[i].kind == PropertyAggKind::Avg)
        averaged[*summary_of[i]] = 1;
    }
  }
  const bool magnitudes = std::find(averaged.begin(), averaged.end(), 1) != averaged.end();
  // Weighted nodes stand for several rows each, and a node may come more than once: the distinct
  // nodes are counted apart, each where it is first marked seen (its group and tests are its own).
  const bool count_nodes =
      !weights.empty() && std::find(shape.once.begin(), shape.once.end(), 1) != shape.once.end();
  const std::uint64_t id_limit = count_nodes ? graph.next_node_id() : 0;
  std::unique_ptr<std::atomic<std::uint64_t>[]> seen;
  if (count_nodes) {
    if (cells.ids.size() != cells.rows()) return std::nullopt;
    seen = std::make_unique<std::atomic<std::uint64_t>[]>(id_limit / 64 + 1);
  }

  // The groups of a range of rows, in the order of their first passing rows.
  struct Groups {
    std::vector<std::optional<std::int64_t>> keys;
    std::vector<std::uint64_t> rows;
    std::vector<std::uint64_t> nodes;  // where count_nodes
    std::vector<ColumnSummary> sums;   // v per group
    std::vector<CountedMet> met;
    std::vector<unsigned __int128> magnitude;  // v per group, where averages are checked
    IntGroupIndex index;
    std::optional<std::size_t> null_group;
    std::uint64_t passing = 0;
  };
  const auto add_group = [&](Groups& to, std::optional<std::int64_t> key) {
    to.keys.push_back(key);
    to.rows.push_back(0);
    if (count_nodes) to.nodes.push_back(0);
    ColumnSummary empty;
    empty.min = std::numeric_limits<std::int64_t>::max();
    empty.max = std::numeric_limits<std::int64_t>::min();
    to.sums.insert(to.sums.end(), v, empty);
    if (met) to.met.emplace_back();
    if (magnitudes) to.magnitude.insert(to.magnitude.end(), v, 0);
  };
  const auto group_of = [&](Groups& to, const std::optional<std::int64_t>& key) -> std::size_t {
    if (!group_column) return 0;
    if (key) {
      const std::size_t g = to.index.find_or_add(*key, to.keys.size());
      if (g == to.keys.size()) add_group(to, key);
      return g;
    }
    if (!to.null_group) {
      to.null_group = to.keys.size();
      add_group(to, std::nullopt);
    }
    return *to.null_group;
  };
  const auto fresh_groups = [&](Groups& to) {
    if (!group_column) add_group(to, std::nullopt);
  };
  // Rows [begin, end) into `to`; false as soon as a cell the rows would meet is not an INTEGER.
  const auto group_range = [&](const core::GraphAccess& from, std::size_t begin, std::size_t end,
                               Groups& to) {
    std::vector<std::int64_t> ints(kColumnBatchRows * m);
    std::vector<std::uint8_t> present(kColumnBatchRows * m);
    std::uint32_t batches = 0;
    for (std::size_t start = begin; start < end; start += kColumnBatchRows) {
      const std::size_t n = std::min(kColumnBatchRows, end - start);
      if (m > 0) {
        cells.read(from, key_ids, start, n, std::span(ints).first(n * m),
                   std::span(present).first(n * m));
      }
      for (std::size_t r = 0; r < n; ++r) {
        const std::uint8_t* p = present.data() + r * m;
        const std::int64_t* x = ints.data() + r * m;
        bool keep = true;
        for (const ColumnTest& test : tests) {
          const std::uint8_t cell = p[test.column];
          switch (test.kind) {
            case ColumnTest::Kind::IsNull:
              keep = cell == 0;
              break;
            case ColumnTest::Kind::IsNotNull:
              keep = cell != 0;
              break;
            case ColumnTest::Kind::Compare:
              if (cell == core::kPresentOther) return false;
              keep = cell == core::kPresentInt && compare(test.op, x[test.column], test.value);
              break;
          }
          if (!keep) break;
        }
        if (!keep) continue;
        // A weighted node stands for that many equal rows.
        const std::uint64_t w = weights.empty() ? 1 : weights[start + r];
        to.passing += w;
        std::size_t g = 0;
        if (group_column) {
          const std::uint8_t cell = p[grouped_by];
          if (cell == core::kPresentOther) return false;
          g = group_of(to, cell == core::kPresentInt ? std::optional<std::int64_t>(x[grouped_by])
                                                     : std::nullopt);
        }
        to.rows[g] += w;
        if (count_nodes) {
          const std::uint64_t id = cells.ids[start + r];
          if (id >= id_limit) return false;
          const std::uint64_t bit = std::uint64_t{1} << (id & 63);
          if ((seen[id / 64].fetch_or(bit, std::memory_order_relaxed) & bit) == 0) ++to.nodes[g];
        }
        if (met && unordered->met[start + r] < to.met[g]) to.met[g] = unordered->met[start + r];
        if (!add_weighted_values(to.sums.data() + g * v, value_columns, p, x, w, averaged,
                                 magnitudes ? &to.magnitude[g * v] : nullptr)) {
          return false;
        }
      }
      if ((++batches & 63) == 0) eval::check_query_limits();
    }
    return true;
  };

  Groups all;
  fresh_groups(all);
  const std::size_t rows = cells.rows();
  // The ranges' groups are added up in range order: the groups then come in the order of one pass.
  const GroupingPool pool = grouping_pool(graph, rows, shape.specs, magnitudes);
  const core::GraphAccess* view = pool.view;
  const std::size_t chunks = pool.ranges;
  if (chunks > 1) {
    std::vector<Groups> parts(chunks);
    std::atomic<bool> other{false};
    run_walk_chunks(view, rows, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
      if (other.load(std::memory_order_relaxed)) return;
      fresh_groups(parts[c]);
      if (!group_range(*view, begin, end, parts[c])) other.store(true, std::memory_order_relaxed);
    });
    if (other.load()) return std::nullopt;
    for (const Groups& part : parts) {
      all.passing += part.passing;
      for (std::size_t g = 0; g < part.keys.size(); ++g) {
        const std::size_t to = group_of(all, part.keys[g]);
        all.rows[to] += part.rows[g];
        if (count_nodes) all.nodes[to] += part.nodes[g];
        if (met && part.met[g] < all.met[to]) all.met[to] = part.met[g];
        for (std::size_t j = 0; j < v; ++j) add_summary(all.sums[to * v + j], part.sums[g * v + j]);
        for (std::size_t j = 0; magnitudes && j < v; ++j) {
          all.magnitude[to * v + j] += part.magnitude[g * v + j];
        }
      }
    }
  } else if (!group_range(graph, 0, rows, all)) {
    return std::nullopt;
  }
  if (magnitudes) {
    constexpr unsigned __int128 kExact = static_cast<unsigned __int128>(1) << 53;
    for (const unsigned __int128 total : all.magnitude) {
      if (total >= kExact) {
        unordered->order_matters = true;
        return std::nullopt;
      }
    }
  }
  // The groups in the order their first nodes are met.
  std::vector<std::size_t> group_order(all.keys.size());
  for (std::size_t g = 0; g < group_order.size(); ++g) group_order[g] = g;
  if (met) {
    std::sort(group_order.begin(), group_order.end(),
              [&](std::size_t a, std::size_t b) { return all.met[a] < all.met[b]; });
  }
  std::pair<ScanGroups, std::uint64_t> out;
  out.second = all.passing;
  for (const std::size_t g : group_order) {
    if (group_column) {
      out.first.keys.push_back(
          {all.keys[g] ? CypherValue::integer(*all.keys[g]) : CypherValue::null()});
    }
    std::vector<PartialAgg>& states = out.first.states.emplace_back(new_states(shape.specs));
    for (std::size_t i = 0; i < shape.specs.size(); ++i) {
      if (summary_of[i]) {
        states[i].add_summary(shape.specs[i].kind, all.sums[g * v + *summary_of[i]]);
      } else {
        ColumnSummary counted;
        counted.count = count_nodes && shape.once[i] ? all.nodes[g] : all.rows[g];
        states[i].add_summary(PropertyAggKind::CountRows, counted);
      }
    }
  }
  return out;
}

// The key ids of the shape's property names; a name no node was ever given has none, and no
// property carries kNoKeyId.
std::vector<std::uint32_t> key_ids_of(const core::GraphAccess& graph, const ItemShape& shape) {
  std::vector<std::uint32_t> key_ids;
  for (const std::string& name : shape.key_names) {
    key_ids.push_back(graph.interner().lookup(name).value_or(kNoKeyId));
  }
  return key_ids;
}

// The view's whole-table columns of `key_ids` when a scan of `label` (none: every node) reads
// exactly the table's nodes in its order — every node, or a label every node carries while the
// ids rise with storage position, as the label's ascending list then does — and every cell is an
// integer or absent; none otherwise, the ids then being read one by one.
std::optional<std::vector<std::shared_ptr<const core::NodeIntColumn>>> table_columns(
    const core::GraphAccess& graph, const std::optional<std::string>& label,
    std::span<const std::uint32_t> key_ids) {
  // More keys than the store keeps columns for would have each statement rebuild them.
  if (key_ids.empty() || key_ids.size() > core::NodeColumnCache::kMaxColumns) return std::nullopt;
  const std::uint64_t nodes = graph.node_count();
  // Too small a table pays more for the columns' look-up than it saves.
  if (nodes < 256) return std::nullopt;
  if (label && graph.node_count_with_label(*label) != nodes) return std::nullopt;
  std::vector<std::shared_ptr<const core::NodeIntColumn>> columns;
  for (std::size_t c = 0; c < key_ids.size(); ++c) {
    if (key_ids[c] == kNoKeyId ||
        std::find(key_ids.begin(), key_ids.begin() + c, key_ids[c]) != key_ids.begin() + c) {
      return std::nullopt;
    }
    auto column = graph.node_int_column(key_ids[c]);
    if (!column || !column->all_ints || column->values.size() != nodes ||
        (label && !column->ascending) || (c > 0 && column->stamp != columns[0]->stamp)) {
      return std::nullopt;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

// The groups of every row of whole-table columns, by at most one grouping column; none where
// the shape needs more (the ids then answer).
std::optional<ScanGroups> group_table(const core::GraphAccess& graph,
                                      std::span<const std::shared_ptr<const core::NodeIntColumn>> columns,
                                      std::span<const std::uint32_t> key_ids,
                                      const ItemShape& shape) {
  const CellSource cells(columns);
  if (shape.group_columns.size() == 1) {
    if (auto grouped = group_tested_columns(graph, cells, key_ids, shape, {})) {
      return std::move(grouped->first);
    }
    return std::nullopt;
  }
  if (!shape.group_columns.empty()) return std::nullopt;
  ScanGroups out;
  out.states.push_back(new_states(shape.specs));
  if (!fold_property_columns(graph, cells, key_ids, shape.specs, out.states[0])) {
    return std::nullopt;
  }
  return out;
}

// The one group of an ungrouped shape of counts alone (of rows and of property values) over a
// scan of `label` (none: every node) that reads every node of the table, from the number of
// cells each whole-table column holds a value in: no cell is read, and the kinds of the values
// do not matter. None when the view keeps no such column (a snapshot with older versions).
std::optional<ScanGroups> count_table_values(const core::GraphAccess& graph,
                                             const std::optional<std::string>& label,
                                             std::span<const std::uint32_t> key_ids,
                                             const ItemShape& shape) {
  if (!shape.group_columns.empty() || key_ids.size() > core::NodeColumnCache::kMaxColumns) {
    return std::nullopt;
  }
  for (const ItemSpec& spec : shape.specs) {
    if (spec.kind != PropertyAggKind::CountRows && spec.kind != PropertyAggKind::CountProperty) {
      return std::nullopt;
    }
  }
  const std::uint64_t nodes = graph.node_count();
  if (nodes < 256 || (label && graph.node_count_with_label(*label) != nodes)) return std::nullopt;
  std::vector<std::uint64_t> held(key_ids.size(), 0);
  for (std::size_t c = 0; c < key_ids.size(); ++c) {
    // A key no node was ever given is held by none.
    if (key_ids[c] == kNoKeyId) continue;
    const auto column = graph.node_int_column(key_ids[c]);
    if (!column || column->values.size() != nodes) return std::nullopt;
    held[c] = column->held;
  }
  ScanGroups out;
  out.states.push_back(new_states(shape.specs));
  for (std::size_t i = 0; i < shape.specs.size(); ++i) {
    if (!shape.specs[i].column) continue;
    ColumnSummary counted;
    counted.count = held[*shape.specs[i].column];
    out.states[0][i].add_summary(PropertyAggKind::CountProperty, counted);
  }
  return out;
}

// The groups of the nodes `ids`, from the integer columns where every cell read is an integer or
// absent, from the values otherwise.
ScanGroups group_ids(const core::GraphAccess& graph, std::span<const std::uint64_t> ids,
                     const ItemShape& shape, bool parallel) {
  const std::vector<std::uint32_t> key_ids = key_ids_of(graph, shape);
  const ScanInput in{ids, key_ids, shape.group_columns, shape.specs};
  std::optional<ScanGroups> integers;
  if (shape.group_columns.size() == 1) {
    if (auto grouped = group_tested_columns(graph, ids, key_ids, shape, {})) {
      return std::move(grouped->first);
    }
  }
  if (shape.group_columns.empty()) {
    integers.emplace();
    integers->states.push_back(new_states(shape.specs));
    if (!fold_property_columns_chunked(graph, ids, key_ids, shape.specs, integers->states[0],
                                       parallel)) {
      integers.reset();
    }
  } else {
    integers = group_integer_columns(graph, in);
  }
  // A value of another kind than INTEGER: the values answer, from the first node on.
  return integers ? std::move(*integers) : group_values(graph, in);
}

std::vector<frame::Row> group_rows(const planner::EagerAggregation& plan,
                                   const frame::FrameLayout& layout, const ItemShape& shape,
                                   ScanGroups& groups, std::uint64_t rows, bool weighted = false) {
  std::vector<frame::Row> out;
  for (std::size_t g = 0; g < groups.states.size(); ++g) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t k = 0; k < plan.keys.size(); ++k) {
      if (const auto slot = layout.slot_of(ast::item_column_name(plan.keys[k]))) {
        row[*slot] = frame::slot_from_value(groups.keys[g][k]);
      }
    }
    for (std::size_t i = 0; i < shape.specs.size(); ++i) {
      const auto slot = layout.slot_of(ast::item_column_name(plan.aggregations[i]));
      if (!slot) continue;
      // Weighted, the distinct nodes are counted in the states.
      if (shape.specs[i].kind == PropertyAggKind::CountRows && shape.group_columns.empty() &&
          !(weighted && shape.once[i])) {
        row[*slot] = frame::SlotValue::integer(static_cast<std::int64_t>(rows));
      } else {
        row[*slot] = frame::slot_from_value(groups.states[g][i].finish());
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The ids of `ids` that pass every filter (lowest first), in order, each filter evaluated over
// one reused row binding only the scanned node; none when a filter raised an error, which the
// rows then raise where they meet it.
std::optional<std::vector<std::uint64_t>> passing_ids(std::span<const std::uint64_t> ids,
                                                      std::span<const ast::Expr* const> filters,
                                                      std::string_view variable,
                                                      const core::GraphAccess& graph,
                                                      const frame::FrameLayout& layout) {
  const auto slot = layout.slot_of(variable);
  if (!slot) return std::nullopt;
  struct Test {
    const ast::Expr* expr = nullptr;
    std::optional<bytecode::Program> program;
    FilterColumns columns;
  };
  std::vector<Test> tests(filters.size());
  for (std::size_t t = 0; t < filters.size(); ++t) {
    tests[t].expr = filters[t];
    tests[t].program = bytecode::Program::compile(*filters[t], layout);
    if (tests[t].program) tests[t].columns.start(*tests[t].program, graph);
  }
  frame::Row row = frame::acquire_row(layout.size());
  std::vector<std::uint64_t> out;
  try {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if ((i & 4095) == 0) eval::check_query_limits();
      row[*slot] = frame::SlotValue::node_ref(ids[i]);
      bool keep = true;
      for (Test& test : tests) {
        if (test.program) {
          keep = test.program->eval(row, graph, test.columns.at(ids, i, graph));
        } else {
          keep = eval::condition_truth(eval::eval_expr(*test.expr, row, graph, layout))
                     .value_or(false);
        }
        if (!keep) break;
      }
      if (keep) out.push_back(ids[i]);
    }
  } catch (...) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::vector<frame::Row>> node_scan_aggregation(const planner::EagerAggregation& plan,
                                                             const core::GraphAccess& graph,
                                                             const frame::FrameLayout& layout,
                                                             bool parallel) {
  if (plan.aggregations.empty() || !plan.input) return std::nullopt;
  const auto* scan = plan.input->as<planner::AllNodesScan>();
  if (scan == nullptr) return std::nullopt;
  const std::optional<ItemShape> shape = item_shape(plan, scan->variable);
  if (!shape) return std::nullopt;
  ScanGroups groups;
  std::uint64_t rows = 0;
  if (shape->group_columns.empty() && counts_only(*shape)) {
    // Counting the scan's rows needs no node: the store keeps the counts.
    rows = scan->label ? graph.node_count_with_label(*scan->label) : graph.node_count();
    groups.states.push_back(new_states(shape->specs));
    return group_rows(plan, layout, *shape, groups, rows);
  }
  const std::vector<std::uint32_t> key_ids = key_ids_of(graph, *shape);
  if (auto counted = count_table_values(graph, scan->label, key_ids, *shape)) {
    return group_rows(plan, layout, *shape, *counted, graph.node_count());
  }
  if (const auto columns = table_columns(graph, scan->label, key_ids)) {
    if (auto grouped = group_table(graph, *columns, key_ids, *shape)) {
      return group_rows(plan, layout, *shape, *grouped, (*columns)[0]->values.size());
    }
  }
  const auto ids = scan->label ? graph.nodes_with_label(*scan->label) : graph.all_node_ids();
  rows = ids.size();
  groups = group_ids(graph, ids, *shape, parallel);
  return group_rows(plan, layout, *shape, groups, rows);
}

std::optional<std::vector<frame::Row>> weighted_nodes_aggregation(
    const planner::EagerAggregation& plan, std::string_view variable,
    std::span<const std::uint64_t> nodes, std::span<const std::uint64_t> weights,
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const CountedMet> met, bool* order_matters) {
  const std::optional<ItemShape> shape = item_shape(plan, std::string(variable));
  if (!shape || shape->group_columns.size() > 1 || weights.size() != nodes.size()) {
    return std::nullopt;
  }
  const std::vector<std::uint32_t> key_ids = key_ids_of(graph, *shape);
  Unordered unordered{met};
  auto grouped = group_tested_columns(graph, nodes, key_ids, *shape, {}, weights,
                                      order_matters != nullptr ? &unordered : nullptr);
  if (order_matters != nullptr) *order_matters = unordered.order_matters;
  if (!grouped) return std::nullopt;
  ++batched_scan_aggregation_runs();
  return group_rows(plan, layout, *shape, grouped->first, grouped->second, true);
}

namespace {

// Whether grouped together the values are alike too (no 1 beside 1.0): only values of the kinds
// whose equal keys are equal values count as alike.
bool same_values(const std::vector<CypherValue>& a, const std::vector<CypherValue>& b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].kind() != b[k].kind()) return false;
    switch (a[k].kind()) {
      case ValueKind::Null:
        break;
      case ValueKind::Bool:
        if (a[k].as_bool() != b[k].as_bool()) return false;
        break;
      case ValueKind::Integer:
        if (a[k].as_int() != b[k].as_int()) return false;
        break;
      case ValueKind::String:
        if (a[k].as_string() != b[k].as_string()) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<frame::Row>> weighted_keys_aggregation(
    const planner::EagerAggregation& plan, std::string_view variable,
    std::span<const std::uint64_t> nodes, std::span<const std::uint64_t> weights,
    const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::span<const CountedMet> met, bool* order_matters) {
  const auto slot = layout.slot_of(variable);
  if (plan.keys.empty() || plan.aggregations.empty() || !slot) return std::nullopt;
  const std::string name(variable);
  // The aggregates' property columns first, then each key program's, one batch read for all.
  std::vector<std::string> column_names;
  std::vector<ItemSpec> specs;
  for (const auto& item : plan.aggregations) {
    const auto recognised = recognise(item.expr, name);
    if (!recognised) return std::nullopt;
    ItemSpec spec{recognised->first, std::nullopt};
    if (const auto& key = recognised->second) {
      const auto it = std::find(column_names.begin(), column_names.end(), *key);
      spec.column = static_cast<std::size_t>(it - column_names.begin());
      if (it == column_names.end()) column_names.push_back(*key);
    }
    specs.push_back(spec);
  }
  std::vector<std::size_t> value_columns;
  std::vector<std::optional<std::size_t>> summary_of(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i].column) continue;
    const auto it = std::find(value_columns.begin(), value_columns.end(), *specs[i].column);
    summary_of[i] = static_cast<std::size_t>(it - value_columns.begin());
    if (it == value_columns.end()) value_columns.push_back(*specs[i].column);
  }
  const std::size_t v = value_columns.size();
  struct Key {
    const ast::Expr* expr;
    std::optional<bytecode::Program> program;
    std::size_t first_column = 0;  // where its program's integer reads are in a row of cells
  };
  std::vector<Key> keys;
  for (const auto& item : plan.keys) {
    Key key{&item.expr, bytecode::Program::compile(item.expr, layout), column_names.size()};
    if (key.program) {
      column_names.insert(column_names.end(), key.program->key_names().begin(),
                          key.program->key_names().end());
    }
    keys.push_back(std::move(key));
  }
  std::vector<std::uint32_t> key_ids;
  for (const std::string& key : column_names) {
    key_ids.push_back(graph.interner().lookup(key).value_or(kNoKeyId));
  }
  const std::size_t m = key_ids.size();
  const bool tagged = !met.empty();
  // Which columns an average reads: out of order, their values' magnitudes are added up.
  std::vector<std::uint8_t> averaged(v, 0);
  if (order_matters != nullptr) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (summary_of[i] && specs[i].kind == PropertyAggKind::Avg) averaged[*summary_of[i]] = 1;
    }
  }
  const bool magnitudes = std::find(averaged.begin(), averaged.end(), 1) != averaged.end();

  struct Group {
    std::vector<CypherValue> shown;  // the key values of the node met first
    CountedMet met;
    std::uint64_t rows = 0;
  };
  // The groups of a range of nodes.
  struct Part {
    std::vector<Group> groups;
    std::vector<ColumnSummary> sums;           // v per group
    std::vector<unsigned __int128> magnitude;  // v per group, where averages are checked
    std::unordered_map<std::int64_t, std::size_t> by_integer;  // one key: its integer values
    std::unordered_map<std::vector<eval::GroupKey>, std::size_t, GroupKeysHash> index;
    std::uint64_t bytes = 0;             // what its groups hold, where not charged at once
    eval::MemoryCharge* held = nullptr;  // on the calling thread: where the groups are charged
  };
  enum class Ranged : std::uint8_t { Done, Other, OrderMatters };
  // The group of `values` in `to`, added when new (with `at` as where it is first met).
  const auto group_of = [&](Part& to, const std::vector<CypherValue>& values,
                            std::vector<eval::GroupKey>& group_key, const CountedMet& at,
                            bool& added) -> std::size_t {
    const bool one_integer = keys.size() == 1 && values[0].is(ValueKind::Integer);
    std::size_t g = to.groups.size();
    if (one_integer) {
      if (const auto it = to.by_integer.find(values[0].as_int()); it != to.by_integer.end()) {
        g = it->second;
      }
    }
    if (g == to.groups.size()) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        group_key[k] = eval::value_to_group_key(values[k]);
      }
      g = to.index.try_emplace(group_key, to.groups.size()).first->second;
      if (one_integer) to.by_integer.emplace(values[0].as_int(), g);
    }
    added = g == to.groups.size();
    if (added) {
      std::uint64_t bytes =
          sizeof(Group) + 2 * eval::kHashEntryBytes + v * (sizeof(ColumnSummary) + 16);
      for (const CypherValue& value : values) {
        bytes += 2 * (sizeof(CypherValue) + eval::value_heap_bytes(value));
      }
      if (to.held != nullptr) {
        to.held->add(bytes);
      } else {
        to.bytes += bytes;
      }
      to.groups.push_back({values, at, 0});
      ColumnSummary empty;
      empty.min = std::numeric_limits<std::int64_t>::max();
      empty.max = std::numeric_limits<std::int64_t>::min();
      to.sums.insert(to.sums.end(), v, empty);
      if (magnitudes) to.magnitude.insert(to.magnitude.end(), v, 0);
    }
    return g;
  };
  // Nodes [begin, end) into `to`.
  const auto group_range = [&](const core::GraphAccess& from, std::size_t begin, std::size_t end,
                               Part& to) -> Ranged {
    std::vector<CypherValue> values(keys.size());
    std::vector<eval::GroupKey> group_key(keys.size());
    std::vector<std::int64_t> ints(kColumnBatchRows * m);
    std::vector<std::uint8_t> present(kColumnBatchRows * m);
    frame::Row row = frame::acquire_row(layout.size());
    std::uint32_t batches = 0;
    try {
      for (std::size_t start = begin; start < end; start += kColumnBatchRows) {
        const std::size_t n = std::min(kColumnBatchRows, end - start);
        if (m > 0) {
          from.node_property_columns(nodes.subspan(start, n), key_ids, std::span(ints).first(n * m),
                                     std::span(present).first(n * m));
        }
        for (std::size_t r = 0; r < n; ++r) {
          const std::size_t i = start + r;
          const std::uint8_t* p = present.data() + r * m;
          const std::int64_t* x = ints.data() + r * m;
          row[*slot] = frame::SlotValue::node_ref(nodes[i]);
          for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k].program) {
              const bytecode::NodeColumns cells{nodes[i], x + keys[k].first_column,
                                                p + keys[k].first_column};
              values[k] = keys[k].program->eval_value(row, from, &cells);
            } else {
              values[k] = eval::eval_expr(*keys[k].expr, row, from, layout);
            }
          }
          const CountedMet at = tagged ? met[i] : CountedMet{i, 0};
          bool added = false;
          const std::size_t g = group_of(to, values, group_key, at, added);
          if (!added && order_matters != nullptr && !tagged &&
              !same_values(values, to.groups[g].shown)) {
            // Out of order, which node's values the group shows would depend on the order.
            return Ranged::OrderMatters;
          }
          if (!added && at < to.groups[g].met) {
            to.groups[g].met = at;
            to.groups[g].shown = values;
          }
          const std::uint64_t w = weights[i];
          to.groups[g].rows += w;
          if (!add_weighted_values(to.sums.data() + g * v, value_columns, p, x, w, averaged,
                                   magnitudes ? &to.magnitude[g * v] : nullptr)) {
            return Ranged::Other;
          }
        }
        if ((++batches & 63) == 0) eval::check_query_limits();
      }
    } catch (...) {
      // The weighted rows raise the error where the plain steps meet it.
      return Ranged::Other;
    }
    return Ranged::Done;
  };

  eval::MemoryCharge held;
  Part all;
  all.held = &held;
  // The ranges' groups are added up (the groups are put in the order they are met below); only
  // key programs go to the pool, which read nothing but the row and the graph.
  const bool programs =
      std::all_of(keys.begin(), keys.end(), [](const Key& key) { return key.program.has_value(); });
  const GroupingPool pool =
      programs ? grouping_pool(graph, nodes.size(), specs, magnitudes) : GroupingPool{};
  const core::GraphAccess* view = pool.view;
  const std::size_t chunks = pool.ranges;
  Ranged ranged = Ranged::Done;
  if (chunks > 1) {
    std::vector<Part> parts(chunks);
    std::vector<Ranged> outcome(chunks, Ranged::Done);
    run_walk_chunks(view, nodes.size(), chunks,
                    [&](std::size_t c, std::size_t begin, std::size_t end) {
                      outcome[c] = group_range(*view, begin, end, parts[c]);
                    });
    for (const Ranged r : outcome) {
      if (r != Ranged::Done && ranged != Ranged::OrderMatters) ranged = r;
    }
    // The ranges' groups are charged; the merged ones are no more than those.
    all.held = nullptr;
    std::vector<eval::GroupKey> group_key(keys.size());
    for (std::size_t c = 0; c < chunks && ranged == Ranged::Done; ++c) {
      Part& part = parts[c];
      held.add(part.bytes);
      for (std::size_t pg = 0; pg < part.groups.size(); ++pg) {
        Group& from = part.groups[pg];
        bool added = false;
        const std::size_t g = group_of(all, from.shown, group_key, from.met, added);
        Group& into = all.groups[g];
        if (!added && order_matters != nullptr && !tagged && !same_values(from.shown, into.shown)) {
          ranged = Ranged::OrderMatters;
          break;
        }
        if (!added && from.met < into.met) {
          into.met = from.met;
          into.shown = std::move(from.shown);
        }
        into.rows += from.rows;
        for (std::size_t j = 0; j < v; ++j) {
          add_summary(all.sums[g * v + j], part.sums[pg * v + j]);
        }
        for (std::size_t j = 0; magnitudes && j < v; ++j) {
          all.magnitude[g * v + j] += part.magnitude[pg * v + j];
        }
      }
    }
  } else {
    ranged = group_range(graph, 0, nodes.size(), all);
  }
  if (ranged == Ranged::OrderMatters) *order_matters = true;
  if (ranged != Ranged::Done) return std::nullopt;
  std::vector<Group>& groups = all.groups;
  const std::vector<ColumnSummary>& sums = all.sums;
  constexpr unsigned __int128 kExact = static_cast<unsigned __int128>(1) << 53;
  for (const unsigned __int128 total : all.magnitude) {
    if (total >= kExact) {
      *order_matters = true;
      return std::nullopt;
    }
  }
  std::vector<std::size_t> order(groups.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return groups[a].met < groups[b].met; });
  ++batched_scan_aggregation_runs();
  std::vector<frame::Row> out;
  out.reserve(groups.size());
  for (const std::size_t g : order) {
    frame::Row result = frame::acquire_row(layout.size());
    for (std::size_t k = 0; k < plan.keys.size(); ++k) {
      if (const auto at = layout.slot_of(ast::item_column_name(plan.keys[k]))) {
        result[*at] = frame::slot_from_value(groups[g].shown[k]);
      }
    }
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const auto at = layout.slot_of(ast::item_column_name(plan.aggregations[i]));
      if (!at) continue;
      PartialAgg state = PartialAgg::make(specs[i].kind);
      if (summary_of[i]) {
        state.add_summary(specs[i].kind, sums[g * v + *summary_of[i]]);
      } else {
        ColumnSummary rows;
        rows.count = groups[g].rows;
        state.add_summary(PropertyAggKind::CountRows, rows);
      }
      result[*at] = frame::slot_from_value(state.finish());
    }
    out.push_back(std::move(result));
  }
  return out;
}

bool weighted_items(const planner::EagerAggregation& plan, std::string_view variable) {
  const std::string name(variable);
  if (const std::optional<ItemShape> shape = item_shape(plan, name);
      shape && shape->group_columns.size() <= 1) {
    return true;
  }
  if (plan.keys.empty() || plan.aggregations.empty()) return false;
  return std::all_of(plan.aggregations.begin(), plan.aggregations.end(),
                     [&](const auto& item) { return recognise(item.expr, name).has_value(); });
}

bool ungrouped_column_items(const planner::EagerAggregation& plan, std::string_view variable) {
  const std::optional<ItemShape> shape = item_shape(plan, std::string(variable));
  return shape && shape->group_columns.empty();
}

std::uint64_t& batched_scan_aggregation_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::optional<std::vector<frame::Row>> filtered_node_scan_aggregation(
    const planner::EagerAggregation& plan, const core::GraphAccess& graph,
    const frame::FrameLayout& layout) {
  if (!plan.input) return std::nullopt;
  std::vector<const ast::Expr*> filters;
  const planner::LogicalPlan* at = plan.input.get();
  while (const auto* filter = at->as<planner::Filter>()) {
    if (!filter->input) return std::nullopt;
    filters.push_back(&filter->predicate);
    at = filter->input.get();
  }
  // The lowest filter sees each node first.
  std::reverse(filters.begin(), filters.end());
  const auto* scan = at->as<planner::AllNodesScan>();
  const auto* range = at->as<planner::NodeIndexRangeScan>();
  if (scan == nullptr && range == nullptr) return std::nullopt;
  const std::string& variable = scan != nullptr ? scan->variable : range->variable;
  const std::optional<ItemShape> shape = item_shape(plan, variable);
  if (!shape) return std::nullopt;
  // A parallel pipeline may have placed the chunk of ids the source runs over; they go back
  // where the rows are to answer.
  std::optional<std::vector<std::uint64_t>> seeded = eval::take_seed_ids();
  const bool was_seeded = seeded.has_value();
  if (!was_seeded && scan != nullptr && filters.empty()) {
    ++batched_scan_aggregation_runs();
    return node_scan_aggregation(plan, graph, layout);
  }
  // Filters the integer columns answer run over the same batches as the aggregates.
  ItemShape tested = *shape;
  std::vector<ColumnTest> tests;
  std::vector<std::uint32_t> key_ids;
  bool column_tests = !filters.empty() && shape->group_columns.size() <= 1;
  for (const ast::Expr* filter : filters) {
    column_tests = column_tests &&
                   add_column_tests(*filter, variable, graph, layout, tested.key_names, tests);
  }
  if (column_tests) key_ids = key_ids_of(graph, tested);
  if (column_tests && !was_seeded && scan != nullptr) {
    if (const auto columns = table_columns(graph, scan->label, key_ids)) {
      if (auto grouped = group_tested_columns(graph, CellSource(*columns), key_ids, tested, tests)) {
        ++batched_scan_aggregation_runs();
        return group_rows(plan, layout, *shape, grouped->first, grouped->second);
      }
    }
  }
  std::vector<std::uint64_t> ids = seeded            ? std::move(*seeded)
                                   : scan == nullptr ? index_range_ids(*range, graph, layout)
                                   : scan->label     ? graph.nodes_with_label(*scan->label)
                                                     : graph.all_node_ids();
  if (column_tests) {
    if (auto grouped = group_tested_columns(graph, CellSource(ids), key_ids, tested, tests)) {
      ++batched_scan_aggregation_runs();
      return group_rows(plan, layout, *shape, grouped->first, grouped->second);
    }
  }
  std::optional<std::vector<std::uint64_t>> passing =
      filters.empty() ? std::optional(std::move(ids))
                      : passing_ids(ids, filters, variable, graph, layout);
  if (!passing) {
    if (was_seeded) eval::place_seed_ids(std::move(ids));
    return std::nullopt;
  }
  ++batched_scan_aggregation_runs();
  ScanGroups groups = group_ids(graph, *passing, *shape, true);
  return group_rows(plan, layout, *shape, groups, passing->size());
}

}  // namespace lumivale::cypher::operators
