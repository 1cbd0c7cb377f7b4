// weighted_keys_aggregation: the items over weighted nodes grouped by any keys reading only the
// node, the keys' integer reads read ahead with the aggregates' columns, ranges of nodes grouped
// on the worker pool where only key programs read them.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "cypher/ast/expression_text.h"
#include "cypher/bytecode/program.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/node_scan_parts.h"
#include "cypher/operators/aggregate/node_scan_route.h"
#include "cypher/operators/aggregate/two_step_walk.h"

namespace lumivale::cypher::operators {

using namespace node_scan;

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
    } catch (const CypherError& e) {
      if (eval::ends_statement(e)) throw;
      // The weighted rows raise the error where the plain steps meet it.
      return Ranged::Other;
    } catch (...) {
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

}  // namespace lumivale::cypher::operators
