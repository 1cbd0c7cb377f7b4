#include "cypher/operators/aggregate/index_keys_route.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/graph/graph_access.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "cypher/ast/expression_text.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/operators/partial_agg.h"

namespace lumivale::cypher::operators {
namespace {

using Kind = PropertyAggKind;
using Op = ast::ComparisonOperator;
using Detail = core::IntIndexGroups::Detail;

// Sums up to this magnitude are exact in a double, whatever the order of the additions: below it
// the row-by-row floating sum of avg() equals the exact one.
constexpr __int128 kExactDouble = __int128{1} << 53;

// The property key of `expr` when it reads a property of `variable`.
const std::string* property_of(const ast::Expr& expr, const std::string& variable) {
  const auto* property = expr.as<ast::Property>();
  if (property == nullptr || !property->object) return nullptr;
  const auto* object = property->object->as<ast::Variable>();
  return object != nullptr && object->name == variable ? &property->key : nullptr;
}

// What the route reads: the scanned variable and label, the one property every item, key and
// test is about, and the test `property op value`.
struct Shape {
  const std::string* variable = nullptr;
  std::optional<std::string> label;
  const std::string* property = nullptr;
  std::optional<Op> op;
  const ast::Expr* value = nullptr;
  std::vector<Kind> kinds;

  // False when `key` differs from the property already named.
  bool name(const std::string* key) {
    if (key == nullptr) return false;
    if (property == nullptr) property = key;
    return *property == *key;
  }
};

std::optional<Kind> item_kind(const ast::Expr& expr, Shape& shape) {
  const auto* call = expr.as<ast::FunctionCall>();
  if (call == nullptr || call->distinct) return std::nullopt;
  if (call->name == "count" && call->args.empty()) return Kind::CountRows;
  if (call->args.size() != 1) return std::nullopt;
  if (const auto* v = call->args[0].as<ast::Variable>()) {
    if (call->name == "count" && v->name == *shape.variable) return Kind::CountRows;
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"count", Kind::CountProperty},
      {"sum", Kind::Sum},
      {"min", Kind::Min},
      {"max", Kind::Max},
      {"avg", Kind::Avg},
  };
  for (const auto& [name, kind] : kKinds) {
    if (call->name == name) {
      if (!shape.name(property_of(call->args[0], *shape.variable))) return std::nullopt;
      return kind;
    }
  }
  return std::nullopt;
}

// The test `n.p op value` (either way round) with a literal or parameter value.
bool read_test(const ast::Expr& predicate, Shape& shape) {
  const auto* c = predicate.as<ast::Comparison>();
  if (c == nullptr || !c->first || c->chain.size() != 1) return false;
  const auto& [op, right] = c->chain.front();
  const auto is_value = [](const ast::Expr& e) {
    return e.as<ast::Literal>() != nullptr || e.as<ast::Parameter>() != nullptr;
  };
  if (is_value(right) && shape.name(property_of(*c->first, *shape.variable))) {
    shape.op = op;
    shape.value = &right;
    return true;
  }
  if (is_value(*c->first) && shape.name(property_of(right, *shape.variable))) {
    static constexpr Op kMirror[] = {Op::Eq, Op::Neq, Op::Gt, Op::Gte, Op::Lt, Op::Lte};
    shape.op = kMirror[static_cast<std::size_t>(op)];
    shape.value = c->first.get();
    return true;
  }
  return false;
}

std::optional<Shape> read_shape(const planner::EagerAggregation& plan) {
  if (plan.aggregations.empty() || plan.keys.size() > 1 || !plan.input) return std::nullopt;
  Shape shape;
  const planner::LogicalPlan* input = plan.input.get();
  const ast::Expr* predicate = nullptr;
  if (const auto* filter = input->as<planner::Filter>()) {
    predicate = &filter->predicate;
    input = filter->input.get();
    if (input == nullptr) return std::nullopt;
  }
  if (const auto* scan = input->as<planner::AllNodesScan>()) {
    shape.variable = &scan->variable;
    shape.label = scan->label;
  } else if (const auto* range = input->as<planner::NodeIndexRangeScan>()) {
    // A seek only narrows what its test, kept above it, decides.
    if (predicate == nullptr || !shape.name(&range->property)) return std::nullopt;
    shape.variable = &range->variable;
    shape.label = range->label;
  } else if (const auto* seek = input->as<planner::NodeIndexScan>()) {
    if (predicate == nullptr || !shape.name(&seek->property)) return std::nullopt;
    shape.variable = &seek->variable;
    shape.label = seek->label;
  } else {
    return std::nullopt;
  }
  if (predicate != nullptr && !read_test(*predicate, shape)) return std::nullopt;
  for (const auto& key : plan.keys) {
    if (!shape.name(property_of(key.expr, *shape.variable))) return std::nullopt;
  }
  for (const auto& item : plan.aggregations) {
    const auto kind = item_kind(item.expr, shape);
    if (!kind) return std::nullopt;
    shape.kinds.push_back(*kind);
  }
  // Counting rows alone is the stored counts' job.
  if (shape.property == nullptr) return std::nullopt;
  return shape;
}

// The groups of the scanned label's index on the property; for a scan of every node, of an index
// whose label every node carries.
std::optional<core::IntIndexGroups> index_groups(const Shape& shape, const core::GraphAccess& graph,
                                                 Detail detail) {
  if (shape.label) return graph.int_index_groups(*shape.label, *shape.property, detail);
  const auto registry = graph.indexes();
  const auto key_id = graph.interner().lookup(*shape.property);
  if (!registry || !key_id) return std::nullopt;
  for (const auto& [pair, index] : registry->by_key()) {
    if (pair.second != *key_id || index->composite) continue;
    const auto label = graph.interner().try_name(pair.first);
    if (!label) continue;
    auto groups = graph.int_index_groups(*label, *shape.property, detail);
    if (groups && groups->label_nodes == groups->all_nodes) return groups;
  }
  return std::nullopt;
}

// One group's running answer: the rows, the values' count, exact sum and the sum of magnitudes.
struct Totals {
  std::uint64_t rows = 0;
  std::uint64_t values = 0;
  __int128 sum = 0;
  __int128 magnitude = 0;
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;

  void add(std::int64_t key, std::uint64_t count) {
    rows += count;
    values += count;
    sum += static_cast<__int128>(key) * count;
    magnitude += static_cast<__int128>(key < 0 ? -static_cast<__int128>(key) : key) * count;
    if (!min || key < *min) min = key;
    if (!max || key > *max) max = key;
  }
};

// The item's value, or none when only the nodes can answer it exactly (a sum outside 64 bits
// raises its error there; a floating sum past 2^53 may round differently there).
std::optional<CypherValue> item_value(Kind kind, const Totals& t) {
  switch (kind) {
    case Kind::CountRows:
      return CypherValue::integer(static_cast<std::int64_t>(t.rows));
    case Kind::CountProperty:
      return CypherValue::integer(static_cast<std::int64_t>(t.values));
    case Kind::Sum:
      if (t.sum < std::numeric_limits<std::int64_t>::min() ||
          t.sum > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
      }
      return CypherValue::integer(static_cast<std::int64_t>(t.sum));
    case Kind::Min:
      return t.min ? CypherValue::integer(*t.min) : CypherValue::null();
    case Kind::Max:
      return t.max ? CypherValue::integer(*t.max) : CypherValue::null();
    case Kind::Avg:
      if (t.values == 0) return CypherValue::null();
      if (t.magnitude > kExactDouble) return std::nullopt;
      return CypherValue::floating(static_cast<double>(static_cast<std::int64_t>(t.sum)) /
                                   static_cast<double>(t.values));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<frame::Row>> index_keys_aggregation(const planner::EagerAggregation& plan,
                                                              const core::GraphAccess& graph,
                                                              const frame::FrameLayout& layout) {
  const std::optional<Shape> shape = read_shape(plan);
  if (!shape) return std::nullopt;
  // The test's value: a number other than NaN compares with every INTEGER key exactly as the
  // index orders them; anything else is left to the nodes.
  std::optional<core::IndexKey> bound;
  if (shape->op) {
    const CypherValue value =
        eval::eval_expr(*shape->value, frame::acquire_row(layout.size()), graph, layout);
    if (value.is(ValueKind::Integer)) {
      bound.emplace(value.as_int());
    } else if (value.is(ValueKind::Float) && !std::isnan(value.as_float())) {
      bound.emplace(value.as_float());
    } else {
      return std::nullopt;
    }
  }
  const bool grouped = !plan.keys.empty();
  const bool counts_only = std::all_of(shape->kinds.begin(), shape->kinds.end(), [](Kind k) {
    return k == Kind::CountRows || k == Kind::CountProperty;
  });
  const Detail detail = grouped                     ? Detail::FirstIds
                        : counts_only && !shape->op ? Detail::Totals
                                                    : Detail::Keys;
  const std::optional<core::IntIndexGroups> groups = index_groups(*shape, graph, detail);
  if (!groups) return std::nullopt;
  const auto passes = [&](std::int64_t key) {
    if (!bound) return true;
    const auto order = core::IndexKey(key) <=> *bound;
    switch (*shape->op) {
      case Op::Eq:
        return order == 0;
      case Op::Neq:
        return order != 0;
      case Op::Lt:
        return order < 0;
      case Op::Lte:
        return order <= 0;
      case Op::Gt:
        return order > 0;
      case Op::Gte:
        return order >= 0;
    }
    return false;
  };

  // Each group with the smallest id of its nodes, which places it where the scan first meets it.
  struct Group {
    std::uint64_t first = 0;
    std::optional<std::int64_t> key;
    Totals totals;
  };
  std::vector<Group> out;
  if (!grouped) {
    Group& all = out.emplace_back();
    if (detail == Detail::Totals) {
      all.totals.rows = groups->label_nodes;
      all.totals.values = groups->entries;
    } else {
      for (std::size_t i = 0; i < groups->keys.size(); ++i) {
        if (passes(groups->keys[i])) all.totals.add(groups->keys[i], groups->counts[i]);
      }
      // Nodes without a value fail every test and count as rows only without one.
      if (!shape->op) all.totals.rows = groups->label_nodes;
    }
  } else {
    for (std::size_t i = 0; i < groups->keys.size(); ++i) {
      if (!passes(groups->keys[i])) continue;
      Group& g = out.emplace_back();
      g.first = groups->first_ids[i];
      g.key = groups->keys[i];
      g.totals.add(groups->keys[i], groups->counts[i]);
    }
    if (!shape->op && groups->entries < groups->label_nodes) {
      if (!groups->first_without) return std::nullopt;
      Group& g = out.emplace_back();
      g.first = *groups->first_without;
      g.totals.rows = groups->label_nodes - groups->entries;
    }
    std::sort(out.begin(), out.end(),
              [](const Group& a, const Group& b) { return a.first < b.first; });
  }

  std::vector<frame::Row> rows;
  rows.reserve(out.size());
  for (const Group& g : out) {
    frame::Row row = frame::acquire_row(layout.size());
    if (grouped) {
      if (const auto slot = layout.slot_of(ast::item_column_name(plan.keys[0]))) {
        row[*slot] =
            frame::slot_from_value(g.key ? CypherValue::integer(*g.key) : CypherValue::null());
      }
    }
    for (std::size_t i = 0; i < shape->kinds.size(); ++i) {
      const auto value = item_value(shape->kinds[i], g.totals);
      if (!value) return std::nullopt;
      if (const auto slot = layout.slot_of(ast::item_column_name(plan.aggregations[i]))) {
        row[*slot] = frame::slot_from_value(*value);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
