// The node-scan aggregation's entry points and its plain forms: the items' shapes read off the
// plan, the counts the store keeps, whole-table integer columns, the integer and value grouping
// of a list of ids, and the filters evaluated row by row. The tested columns are in
// node_scan_columns.cpp, the grouping by computed keys in node_scan_weighted_keys.cpp.
#include "cypher/operators/aggregate/node_scan_route.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/node_column_cache.h"
#include "core/interner.h"
#include "cypher/ast/expression_text.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/aggregate/node_scan_parts.h"
#include "cypher/operators/aggregate/property_columns.h"
#include "cypher/operators/filter_columns.h"
#include "cypher/operators/partial_agg.h"
#include "cypher/operators/seek_operators.h"

namespace lumivale::cypher::operators {

using namespace node_scan;

namespace node_scan {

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

}  // namespace node_scan

namespace {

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

struct ScanInput {
  std::span<const std::uint64_t> ids;
  std::span<const std::uint32_t> key_ids;
  std::span<const std::size_t> group_columns;
  std::span<const ItemSpec> specs;
};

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
  } catch (const CypherError& e) {
    if (eval::ends_statement(e)) throw;
    return std::nullopt;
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
