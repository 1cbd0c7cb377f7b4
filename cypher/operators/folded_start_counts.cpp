#include "cypher/operators/folded_start_counts.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {
namespace {

using namespace folded;

// The position of the node every key reads (the same one), none for other keys.
std::optional<std::size_t> keys_position(const planner::EagerAggregation& plan,
                                         const FoldedChain& chain) {
  if (plan.keys.empty()) return std::nullopt;
  ast::NameSet names;
  for (const auto& key : plan.keys) {
    ast::NameSet read;
    ast::expr_dependencies(key.expr, read);
    if (read.size() != 1) return std::nullopt;
    names.insert(read.begin(), read.end());
  }
  if (names.size() != 1) return std::nullopt;
  for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
    if (chain.nodes[i].name == *names.begin()) return i;
  }
  return std::nullopt;
}

// Whether the item is count(*) or a plain count of an expression reading only `name`.
bool start_count(const ast::ProjectionItem& item, const std::string& name) {
  const auto* call = item.expr.as<ast::FunctionCall>();
  if (call == nullptr || call->distinct || !named(call->name, "count")) return false;
  if (call->args.empty()) return true;
  if (call->args.size() != 1) return false;
  ast::NameSet read;
  ast::expr_dependencies(call->args[0], read);
  return read.size() == 1 && *read.begin() == name;
}

ast::ProjectionItem copy_of(const ast::ProjectionItem& item) {
  return {item.expr.clone(), item.alias, item.source_text};
}

// Fills the count items of `rows` (the other items' rows, keys in their columns) from the paths
// through each node at the keys' position `g`, the scanned position restricted to `ids` where
// given; false where a row's group has no paths counted or a count passes 64 bits.
bool add_start_counts(const planner::EagerAggregation& plan, const FoldedChain& chain,
                      const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      std::size_t g, const std::vector<std::uint64_t>* ids,
                      std::vector<frame::Row>& rows) {
  const std::string& name = chain.nodes[g].name;
  const auto start_slot = layout.slot_of(name);
  if (!start_slot) return false;
  // Per group of the keys' nodes with paths: per count item, the paths whose argument is not
  // null.
  struct Counts {
    std::vector<std::uint64_t> of;
  };
  std::unordered_map<std::string, Counts> by_key;
  std::vector<const ast::FunctionCall*> calls;
  std::vector<std::optional<std::size_t>> slots;
  for (const auto& item : plan.aggregations) {
    if (!start_count(item, name)) continue;
    calls.push_back(item.expr.as<ast::FunctionCall>());
    slots.push_back(layout.slot_of(ast::item_column_name(item)));
  }
  const std::uint64_t node_limit = graph.next_node_id();
  eval::MemoryCharge held;
  std::vector<std::uint8_t> table;
  if (ids != nullptr) {
    table.assign(node_limit, 0);
    held.add(node_limit);
    for (const std::uint64_t id : *ids) {
      if (id < node_limit) table[id] = 1;
    }
  }
  ChainCounts counts(chain, graph, layout, held, ids != nullptr ? &table : nullptr, ids);
  std::vector<std::uint64_t> nodes, weights;
  counts.weights_at(g, false, nodes, weights);
  held.add(nodes.size() * 16);
  frame::Row row = frame::acquire_row(layout.size());
  std::string bytes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (weights[i] == 0) continue;
    row[*start_slot] = frame::SlotValue::node_ref(nodes[i]);
    bytes.clear();
    (void)grouping_values(plan.keys, row, graph, layout, bytes);
    auto [it, added] = by_key.try_emplace(bytes);
    if (added) {
      it->second.of.assign(calls.size(), 0);
      held.add(bytes.size() + 64 + calls.size() * 8);
    }
    for (std::size_t c = 0; c < calls.size(); ++c) {
      if (!calls[c]->args.empty() &&
          eval::eval_expr(calls[c]->args[0], row, graph, layout).is_null()) {
        continue;
      }
      std::uint64_t& n = it->second.of[c];
      if (weights[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - n) {
        return false;
      }
      n += weights[i];
    }
    if ((i & 4095) == 4095) eval::check_query_limits();
  }
  // Each row's group found by its keys' values, read back from their columns.
  std::vector<ast::ProjectionItem> columns;
  for (const auto& key : plan.keys) {
    if (!layout.slot_of(ast::item_column_name(key))) return false;
    columns.push_back(
        {ast::Expr{ast::Variable{ast::item_column_name(key)}}, std::nullopt, std::nullopt});
  }
  for (const frame::Row& out : rows) {
    bytes.clear();
    (void)grouping_values(columns, out, graph, layout, bytes);
    if (!by_key.contains(bytes)) return false;
  }
  for (frame::Row& out : rows) {
    bytes.clear();
    (void)grouping_values(columns, out, graph, layout, bytes);
    const Counts& found = by_key.find(bytes)->second;
    for (std::size_t c = 0; c < calls.size(); ++c) {
      if (slots[c])
        out[*slots[c]] = frame::SlotValue::integer(static_cast<std::int64_t>(found.of[c]));
    }
  }
  return true;
}

}  // namespace

std::uint64_t& folded_start_count_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

bool splits_start_counts(const planner::EagerAggregation& plan, const FoldedChain& chain,
                         planner::EagerAggregation* others) {
  if (chain.optional) return false;
  const auto g = keys_position(plan, chain);
  if (!g) return false;
  const std::string& name = chain.nodes[*g].name;
  std::size_t counts = 0;
  for (const auto& item : plan.aggregations) counts += start_count(item, name) ? 1 : 0;
  if (counts == 0 || counts == plan.aggregations.size()) return false;
  if (others != nullptr) {
    others->keys.clear();
    others->aggregations.clear();
    for (const auto& key : plan.keys) others->keys.push_back(copy_of(key));
    for (const auto& item : plan.aggregations) {
      if (!start_count(item, name)) others->aggregations.push_back(copy_of(item));
    }
  }
  return true;
}

std::optional<std::vector<frame::Row>> with_start_counts(
    const planner::EagerAggregation& plan, const planner::EagerAggregation& others,
    const FoldedChain& chain, const core::GraphAccess& graph, const frame::FrameLayout& layout,
    std::vector<std::string>* group_keys, const FoldedForm& form) {
  const auto g = keys_position(plan, chain);
  if (!g || chain.optional) return std::nullopt;
  const std::string& name = chain.nodes[*g].name;
  const auto start_slot = layout.slot_of(name);
  if (!start_slot) return std::nullopt;
  const std::uint64_t node_limit = graph.next_node_id();
  const std::uint64_t rel_limit = graph.next_edge_id();
  if (node_limit > 4 * graph.node_count() + 4096 || rel_limit > 4 * graph.edge_count() + 4096) {
    return std::nullopt;
  }
  if (!chain_parts_hold(chain, graph, layout)) return std::nullopt;

  // The scan's ids where a leaf seeks them or a parallel pipeline placed a chunk of them: copied,
  // the chunk put back for the form.
  std::optional<std::vector<std::uint64_t>> ids;
  bool taken = false;
  if (chain.seed != nullptr) {
    ids = seeded_starts(chain, graph, layout, taken);
    // A leaf giving one node twice gives its paths twice; from a seek of a few nodes whose paths
    // hardly run together, the levels over the whole graph cost more than the form's walk with
    // the counts in it.
    std::vector<std::uint64_t> sorted = *ids;
    std::sort(sorted.begin(), sorted.end());
    const bool declined =
        std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
        (sorted.size() * 64 < node_limit && !seeded_paths_gather(chain, graph, sorted));
    if (taken) eval::place_seed_ids(*ids);
    if (declined) return std::nullopt;
  } else if (chain.chunked) {
    ids = eval::take_seed_ids();
    taken = ids.has_value();
    if (taken) eval::place_seed_ids(*ids);
  }

  std::optional<std::vector<frame::Row>> rows = form(others, group_keys);
  if (!rows) return std::nullopt;
  // The form spent the chunk: where the counts do not answer, it goes back for the next form or
  // the plain rows.
  const auto give_back = [&] {
    if (taken) eval::place_seed_ids(*ids);
    if (group_keys != nullptr) group_keys->clear();
  };
  try {
    if (!add_start_counts(plan, chain, graph, layout, *g, ids ? &*ids : nullptr, *rows)) {
      give_back();
      return std::nullopt;
    }
  } catch (const CypherError& e) {
    if (!eval::ends_statement(e)) give_back();
    throw;
  }
  ++folded_start_count_runs();
  return rows;
}

}  // namespace lumivale::cypher::operators
