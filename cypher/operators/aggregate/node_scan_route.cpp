#include "cypher/operators/aggregate/node_scan_route.h"

#include <algorithm>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "cypher/ast/expression_text.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/partial_agg.h"

namespace lumivale::cypher::operators {
namespace {

struct ItemSpec {
  PropertyAggKind kind = PropertyAggKind::CountRows;
  std::optional<std::size_t> column;  // into the distinct key list; none for CountRows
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

using GroupKey = std::vector<std::optional<std::int64_t>>;

struct GroupKeyHash {
  std::size_t operator()(const GroupKey& key) const {
    std::size_t h = 0x9E3779B97F4A7C15ULL;
    for (const auto& part : key) {
      const std::uint64_t v = part ? static_cast<std::uint64_t>(*part) * 0xFF51AFD7ED558CCDULL : 7;
      h = (h ^ (v + (part ? 1 : 0))) * 0xC4CEB9FE1A85EC53ULL;
    }
    return h;
  }
};

// Groups in order of first appearance, the null key included. One key, the common case, is looked
// up by its integer alone.
struct Groups {
  std::unordered_map<GroupKey, std::size_t, GroupKeyHash> index;
  std::unordered_map<std::int64_t, std::size_t> single;
  std::optional<std::size_t> single_null;
  std::vector<GroupKey> keys;
  std::vector<std::vector<PartialAgg>> states;

  template <class NewStates>
  std::size_t find_or_add(const GroupKey& key, const NewStates& new_states) {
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

}  // namespace

std::optional<std::vector<frame::Row>> node_scan_aggregation(const planner::EagerAggregation& plan,
                                                             const core::GraphAccess& graph,
                                                             const frame::FrameLayout& layout) {
  if (plan.aggregations.empty() || !plan.input) return std::nullopt;
  const auto* scan = plan.input->as<planner::AllNodesScan>();
  if (scan == nullptr) return std::nullopt;
  std::vector<std::string> key_names;
  const auto column_of = [&](const std::string& key) {
    auto it = std::find(key_names.begin(), key_names.end(), key);
    const auto column = static_cast<std::size_t>(it - key_names.begin());
    if (it == key_names.end()) key_names.push_back(key);
    return column;
  };
  std::vector<std::size_t> group_columns;
  for (const auto& item : plan.keys) {
    const auto key = scan_property(item.expr, scan->variable);
    if (!key) return std::nullopt;
    group_columns.push_back(column_of(*key));
  }
  std::vector<ItemSpec> specs;
  for (const auto& item : plan.aggregations) {
    const auto recognised = recognise(item.expr, scan->variable);
    if (!recognised) return std::nullopt;
    ItemSpec spec{recognised->first, std::nullopt};
    if (const auto& key = recognised->second) spec.column = column_of(*key);
    specs.push_back(spec);
  }

  if (group_columns.empty() && std::all_of(specs.begin(), specs.end(), [](const ItemSpec& s) {
        return s.kind == PropertyAggKind::CountRows;
      })) {
    // Counting the scan's rows needs no node: the store keeps the counts.
    const std::uint64_t count =
        scan->label ? graph.node_count_with_label(*scan->label) : graph.node_count();
    frame::Row row = frame::acquire_row(layout.size());
    for (const auto& item : plan.aggregations) {
      if (auto slot = layout.slot_of(ast::item_column_name(item))) {
        row[*slot] = frame::SlotValue::integer(static_cast<std::int64_t>(count));
      }
    }
    std::vector<frame::Row> out;
    out.push_back(std::move(row));
    return out;
  }

  const auto ids = scan->label ? graph.nodes_with_label(*scan->label) : graph.all_node_ids();
  // A key no node was ever given stays without an id: its columns are all absent.
  std::vector<std::uint32_t> key_ids;
  std::vector<bool> key_known;
  for (const std::string& name : key_names) {
    const auto id = graph.interner().lookup(name);
    key_ids.push_back(id.value_or(0));
    key_known.push_back(id.has_value());
  }
  const auto new_states = [&] {
    std::vector<PartialAgg> states;
    for (const ItemSpec& spec : specs) states.push_back(PartialAgg::make(spec.kind));
    return states;
  };
  Groups groups;
  if (group_columns.empty()) {
    groups.keys.emplace_back();
    groups.states.push_back(new_states());
  }

  const std::size_t m = key_ids.size();
  ColumnBatch batch;
  batch.columns = m;
  batch.values.resize(kColumnBatchRows * m);
  batch.present.resize(kColumnBatchRows * m);
  std::uint32_t batches = 0;
  GroupKey key(group_columns.size());
  for (std::size_t start = 0; start < ids.size(); start += kColumnBatchRows) {
    const std::size_t n = std::min(kColumnBatchRows, ids.size() - start);
    const auto nodes = std::span(ids).subspan(start, n);
    if (m > 0) {
      std::fill(batch.present.begin(), batch.present.begin() + n * m, 0);
      graph.node_property_columns(nodes, key_ids, std::span(batch.values).first(n * m),
                                  std::span(batch.present).first(n * m));
    }
    for (std::size_t c = 0; c < m; ++c) {
      if (!key_known[c]) {
        for (std::size_t r = 0; r < n; ++r) batch.present[r * m + c] = 0;
        continue;
      }
      // A cell without an INTEGER may still hold another kind, which the integer columns cannot
      // answer for: then the general aggregation computes everything.
      for (std::size_t r = 0; r < n; ++r) {
        if (batch.present[r * m + c] == 0 && graph.node_property_by_key(nodes[r], key_ids[c])) {
          return std::nullopt;
        }
      }
    }
    if (group_columns.empty()) {
      for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].column) {
          groups.states[0][i].accumulate_column(specs[i].kind, batch, *specs[i].column, n);
        }
      }
    } else {
      for (std::size_t r = 0; r < n; ++r) {
        const std::size_t at = r * m;
        for (std::size_t k = 0; k < group_columns.size(); ++k) {
          const std::size_t cell = at + group_columns[k];
          key[k] = batch.present[cell] ? std::optional(batch.values[cell]) : std::nullopt;
        }
        std::vector<PartialAgg>& states = groups.states[groups.find_or_add(key, new_states)];
        for (std::size_t i = 0; i < specs.size(); ++i) {
          if (!specs[i].column) {
            states[i].add_integer(PropertyAggKind::CountRows, 0);
          } else if (const std::size_t cell = at + *specs[i].column; batch.present[cell]) {
            states[i].add_integer(specs[i].kind, batch.values[cell]);
          }
        }
      }
    }
    if ((++batches & 63) == 0) eval::check_query_limits();
  }

  std::vector<frame::Row> out;
  for (std::size_t g = 0; g < groups.keys.size(); ++g) {
    frame::Row row = frame::acquire_row(layout.size());
    for (std::size_t k = 0; k < plan.keys.size(); ++k) {
      const auto slot = layout.slot_of(ast::item_column_name(plan.keys[k]));
      if (slot && groups.keys[g][k]) row[*slot] = frame::SlotValue::integer(*groups.keys[g][k]);
    }
    for (std::size_t i = 0; i < specs.size(); ++i) {
      const auto slot = layout.slot_of(ast::item_column_name(plan.aggregations[i]));
      if (!slot) continue;
      if (specs[i].kind == PropertyAggKind::CountRows && group_columns.empty()) {
        row[*slot] = frame::SlotValue::integer(static_cast<std::int64_t>(ids.size()));
      } else {
        row[*slot] = frame::slot_from_value(groups.states[g][i].finish());
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::operators
