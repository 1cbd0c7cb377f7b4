// The rows of a folded chain's part whose items sum a value of its node over the paths, grouped
// by another node: each node of the part's position weighs its value (shifted to be at least 1,
// so that a weighed count is zero only where no path goes), the chain counted once plainly and
// once per value weighed, every group's totals the sums of its nodes' counts at the keys'
// position.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cypher/ast/expression_text.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/folded_chain_rows.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators::folded {
namespace {

// What an item of such a part adds up.
enum class Sum : std::uint8_t { Rows, Count, Total, Mean };

// One argument's values at the part's nodes, and the weighed counts made of them.
struct Weighed {
  const ast::Expr* expr = nullptr;
  std::string text;
  bool totalled = false;  // a sum or average reads it
  bool counted = false;   // a count or average reads it
  // Per node at the keys' position (as KeyGroups::path_nodes): the paths' total of the value
  // and the paths with a value, modulo 2^64.
  std::vector<std::uint64_t> totals, with_value;
  std::int64_t lo = 0, hi = 0;  // over the values met (0 when none)
  bool any_value = false, any_null = false;
  unsigned __int128 magnitude = 0;  // the largest magnitude of a value
};

constexpr unsigned __int128 kOne = 1;

}  // namespace

bool sums_over_paths(const planner::EagerAggregation& plan, const ItemParts& read,
                     const Part& part) {
  if (part.focus.pendant || part.items.empty()) return false;
  for (const std::size_t i : part.items) {
    if (read.counts_rows[i]) continue;
    const auto* call = plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (call == nullptr || call->distinct) return false;
    if (call->args.empty()) continue;  // a count of the rows
    if (call->args.size() != 1 ||
        !(named(call->name, "count") || named(call->name, "sum") || named(call->name, "avg"))) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<frame::Row>> weighed_part_rows(const FoldInput& in, std::size_t at) {
  const Part& part = in.read.parts[at];
  const std::size_t g = in.read.keys_focus->at;
  const std::size_t a = part.focus.at;
  const bool multiply = in.chain.optional.has_value();
  KeyGroups& keyed = in.keyed;
  ChainCounts& counts = in.counts;
  const frame::FrameLayout& layout = in.layout;
  if (!keyed.paths_counted) {
    counts.weights_at(g, multiply, keyed.path_nodes, keyed.paths);
    keyed.largest = counts.largest_count();
    keyed.paths_counted = true;
    in.held.add(keyed.path_nodes.size() * 2 * sizeof(std::uint64_t));
  }
  const std::vector<std::uint64_t>& path_nodes = keyed.path_nodes;
  const std::vector<std::uint64_t>& paths = keyed.paths;

  // What each item adds up, and the arguments read (each once).
  std::vector<Sum> sums;
  std::vector<std::size_t> arg_of;
  std::vector<Weighed> args;
  for (const std::size_t i : part.items) {
    const auto* call = in.plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (in.read.counts_rows[i] || call->args.empty()) {
      sums.push_back(Sum::Rows);
      arg_of.push_back(0);
      continue;
    }
    const Sum sum = named(call->name, "count") ? Sum::Count
                    : named(call->name, "sum") ? Sum::Total
                                               : Sum::Mean;
    std::string text = ast::expression_text(call->args[0]);
    auto it =
        std::find_if(args.begin(), args.end(), [&](const Weighed& w) { return w.text == text; });
    if (it == args.end()) {
      Weighed w;
      w.expr = &call->args[0];
      w.text = std::move(text);
      args.push_back(std::move(w));
      it = args.end() - 1;
    }
    it->totalled = it->totalled || sum != Sum::Count;
    it->counted = it->counted || sum != Sum::Total;
    sums.push_back(sum);
    arg_of.push_back(static_cast<std::size_t>(it - args.begin()));
  }

  // The values at the part's nodes with paths: a sum or average of anything but integers (and
  // nulls) is left to the plain rows.
  std::vector<std::uint64_t> nodes;
  counts.reached_at(a, multiply, nodes);
  const std::size_t node_slot = *layout.slot_of(in.chain.nodes[a].name);
  frame::Row row = frame::acquire_row(layout.size());
  std::vector<std::int64_t> values(nodes.size());
  std::vector<std::uint8_t> present(nodes.size());
  std::vector<std::uint64_t> weight;
  std::vector<std::uint64_t> weighed_nodes, weighed;
  eval::MemoryCharge tables;
  tables.add(nodes.size() * (sizeof(std::int64_t) + 1) + in.node_limit * sizeof(std::uint64_t));
  // A weighed count of every node's paths, less `shift` times their number (the weights
  // shifted by it), per node at the keys' position.
  const auto weighed_count = [&](std::uint64_t shift, std::uint64_t most,
                                 std::vector<std::uint64_t>& out) -> bool {
    // A weighed count of the level tables must stay below 2^64 (see ChainCounts::weigh).
    if (static_cast<unsigned __int128>(keyed.largest) * most >= kOne << 64) return false;
    counts.weigh(a, &weight);
    counts.weights_at(g, multiply, weighed_nodes, weighed);
    counts.weigh(a, nullptr);
    if (weighed_nodes != path_nodes) {
      throw CypherError::runtime("internal error: a folded chain's weighed counts lost paths");
    }
    out.resize(path_nodes.size());
    for (std::size_t i = 0; i < path_nodes.size(); ++i) out[i] = weighed[i] - shift * paths[i];
    return true;
  };
  for (Weighed& w : args) {
    std::uint32_t asked = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      row[node_slot] = frame::SlotValue::node_ref(nodes[i]);
      const CypherValue x = eval::eval_expr(*w.expr, row, in.graph, layout);
      if ((++asked & 4095) == 0) eval::check_query_limits();
      if (x.is(ValueKind::Null)) {
        present[i] = 0;
        w.any_null = true;
        continue;
      }
      present[i] = 1;
      if (!x.is(ValueKind::Integer)) {
        if (w.totalled) return std::nullopt;
        values[i] = 0;
        continue;
      }
      const std::int64_t v = x.as_int();
      values[i] = v;
      w.lo = w.any_value ? std::min(w.lo, v) : v;
      w.hi = w.any_value ? std::max(w.hi, v) : v;
      w.any_value = true;
    }
    w.lo = std::min<std::int64_t>(w.lo, 0);
    w.hi = std::max<std::int64_t>(w.hi, 0);
    w.magnitude = std::max(static_cast<unsigned __int128>(-static_cast<__int128>(w.lo)),
                           static_cast<unsigned __int128>(w.hi));
    if (w.counted) {
      if (!w.any_null) {
        w.with_value = paths;  // every path has a value
      } else {
        // Weighing 2 for a node with a value, 1 for one without.
        weight.assign(in.node_limit, 1);
        for (std::size_t i = 0; i < nodes.size(); ++i) weight[nodes[i]] = 1 + present[i];
        if (!weighed_count(1, 2, w.with_value)) return std::nullopt;
      }
    }
    if (w.totalled) {
      if (!w.any_value || (w.lo == 0 && w.hi == 0)) {
        w.totals.assign(path_nodes.size(), 0);
      } else {
        // Each value shifted by `shift` to weigh at least 1 (a node without one weighs `shift`).
        const auto shift = static_cast<std::uint64_t>(1 - static_cast<__int128>(w.lo));
        const auto most = static_cast<unsigned __int128>(static_cast<__int128>(w.hi) + shift);
        if (most >= kOne << 64) return std::nullopt;
        weight.assign(in.node_limit, 1);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
          weight[nodes[i]] =
              present[i] != 0 ? static_cast<std::uint64_t>(values[i]) + shift : shift;
        }
        if (!weighed_count(shift, static_cast<std::uint64_t>(most), w.totals)) return std::nullopt;
      }
    }
  }

  // Per group, the sums over its nodes.
  const std::size_t groups = keyed.groups.size();
  std::vector<unsigned __int128> group_paths(groups, 0);
  std::vector<std::vector<std::uint64_t>> totals(args.size()), with_value(args.size());
  for (std::size_t j = 0; j < args.size(); ++j) {
    if (args[j].totalled) totals[j].assign(groups, 0);
    if (args[j].counted) with_value[j].assign(groups, 0);
  }
  for (std::size_t i = 0; i < path_nodes.size(); ++i) {
    const auto found = keyed.group_of_node.find(path_nodes[i]);
    if (found == keyed.group_of_node.end()) continue;
    const std::uint32_t group = found->second;
    group_paths[group] += paths[i];
    for (std::size_t j = 0; j < args.size(); ++j) {
      if (args[j].totalled) totals[j][group] += args[j].totals[i];
      if (args[j].counted) with_value[j][group] += args[j].with_value[i];
    }
  }
  // A group's total must stay within what the plain rows keep exactly: an integer sum within
  // 64 bits (past them they raise), the floating total of an average within 2^53 (past it the
  // rows' order could round it otherwise).
  for (std::size_t group = 0; group < groups; ++group) {
    for (std::size_t s = 0; s < sums.size(); ++s) {
      if (sums[s] != Sum::Total && sums[s] != Sum::Mean) continue;
      const Weighed& w = args[arg_of[s]];
      const unsigned __int128 bound = sums[s] == Sum::Total ? (kOne << 63) - 1 : kOne << 53;
      // Both the total and the weighed counts behind it (values shifted by up to the greatest
      // magnitude, plus 1) stay within range.
      if (group_paths[group] != 0 &&
          (w.magnitude > bound / group_paths[group] ||
           2 * w.magnitude + 1 > ((kOne << 64) - 1) / group_paths[group])) {
        return std::nullopt;
      }
    }
  }

  std::vector<frame::Row> out;
  const std::size_t keys_slot = *layout.slot_of(in.chain.nodes[g].name);
  std::vector<std::optional<std::size_t>> item_slots;
  for (const std::size_t i : part.items) {
    item_slots.push_back(layout.slot_of(ast::item_column_name(in.plan.aggregations[i])));
  }
  for (std::size_t group = 0; group < groups; ++group) {
    if (group_paths[group] == 0) continue;
    keyed.alive[group] = true;
    frame::Row made = frame::acquire_row(layout.size());
    frame::Row keyed_row = frame::acquire_row(layout.size());
    keyed_row[keys_slot] = frame::SlotValue::node_ref(keyed.groups[group].first);
    for (const auto& key : in.plan.keys) {
      if (const auto slot = layout.slot_of(ast::item_column_name(key))) {
        made[*slot] =
            frame::slot_from_value(eval::eval_expr(key.expr, keyed_row, in.graph, layout));
      }
    }
    for (std::size_t s = 0; s < sums.size(); ++s) {
      if (!item_slots[s]) continue;
      CypherValue value = CypherValue::null();
      const auto rows = static_cast<std::int64_t>(group_paths[group]);
      switch (sums[s]) {
        case Sum::Rows:
          value = CypherValue::integer(rows);
          break;
        case Sum::Count:
          value = CypherValue::integer(static_cast<std::int64_t>(with_value[arg_of[s]][group]));
          break;
        case Sum::Total:
          value = CypherValue::integer(static_cast<std::int64_t>(totals[arg_of[s]][group]));
          break;
        case Sum::Mean: {
          const auto n = static_cast<std::int64_t>(with_value[arg_of[s]][group]);
          const auto total = static_cast<std::int64_t>(totals[arg_of[s]][group]);
          value = n == 0
                      ? CypherValue::null()
                      : CypherValue::floating(static_cast<double>(total) / static_cast<double>(n));
          break;
        }
      }
      made[*item_slots[s]] = frame::slot_from_value(std::move(value));
    }
    out.push_back(std::move(made));
    if ((out.size() & 4095) == 0) eval::check_query_limits();
  }
  return out;
}

}  // namespace lumivale::cypher::operators::folded
