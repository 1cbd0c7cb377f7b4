// The aggregation over a folded chain: its items read off the plan, the chain counted once, per
// group or per run of groups, and the rows made from the weights of the nodes the items read
// (each part's rows in folded_chain_rows.cpp), put in the order the plain steps meet them.
#include "cypher/operators/folded_chain.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/node_groups.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/operators/folded_chain_rows.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {

std::uint64_t& folded_chain_parallel_work() {
  static std::uint64_t work = std::uint64_t{1} << 18;
  return work;
}

std::size_t& folded_chain_packed_sums() {
  static std::size_t most = ~std::size_t{0};
  return most;
}

bool& folded_oriented_steps_allowed() {
  thread_local bool allowed = true;
  return allowed;
}

bool& folded_before_counted() {
  thread_local bool allowed = true;
  return allowed;
}

std::uint64_t& folded_chain_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& folded_groups_ordered_by_levels() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

std::uint64_t& folded_groups_walked_steps() {
  static std::uint64_t steps = std::uint64_t{1} << 17;
  return steps;
}

bool walked_in_order(const FoldedChain& chain) {
  if (chain.scanned != 0 || !chain.chunked) return false;
  for (std::size_t d = 0; d < chain.walk.size(); ++d) {
    if (chain.walk[d].step != d || !chain.walk[d].upwards) return false;
  }
  return true;
}

void rows_in_order(std::vector<frame::Row>& out, const std::vector<std::uint32_t>& order) {
  std::vector<frame::Row> in_order;
  in_order.reserve(out.size());
  std::uint32_t moved = 0;
  for (const std::uint32_t i : order) {
    if ((++moved & 16383) == 0) eval::check_deadline();
    in_order.push_back(std::move(out[i]));
  }
  out = std::move(in_order);
}

void node_group_keys(const planner::EagerAggregation& plan, std::size_t slot,
                     std::span<const std::uint64_t> nodes, const core::GraphAccess& graph,
                     const frame::FrameLayout& layout, std::vector<std::string>& group_keys) {
  frame::Row row = frame::acquire_row(layout.size());
  std::string bytes;
  std::uint32_t made = 0;
  for (const std::uint64_t node : nodes) {
    if ((++made & 4095) == 0) eval::check_deadline();
    row[slot] = frame::SlotValue::node_ref(node);
    (void)grouping_values(plan.keys, row, graph, layout, bytes);
    group_keys.push_back(bytes);
  }
}

TakenScanIds::TakenScanIds(const FoldedChain& chain, const core::GraphAccess& graph,
                           const frame::FrameLayout& layout) {
  if (chain.seed != nullptr) {
    bool taken = false;
    ids_ = seeded_starts(chain, graph, layout, taken);
    // The leaf's own rows are made again by the plain rows: nothing to put back.
    if (!taken) spent_ = true;
  } else if (chain.chunked) {
    ids_ = eval::take_seed_ids();
  }
}

TakenScanIds::~TakenScanIds() {
  if (ids_ && !spent_) eval::place_seed_ids(std::move(*ids_));
}

const std::vector<std::uint8_t>* TakenScanIds::table(std::uint64_t limit) {
  if (!ids_) return nullptr;
  table_.assign(limit, 0);
  for (std::uint64_t id : *ids_) {
    if (id < limit) table_[id] = 1;
  }
  return &table_;
}

using namespace folded;

namespace {

// Grouped by another node than the aggregates read, each group counts the chain again: more
// groups than this are left to the plain rows.
constexpr std::size_t kMostGroupRuns = 256;

// Whether every aggregate folds: one a weight stands for, which the nodes coming in another
// order than the plain rows leave alone (no DISTINCT collection, nor another aggregate showing
// its rows' order).
bool aggregates_fold(const planner::EagerAggregation& plan) {
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || !checks::is_aggregate_function(call->name) ||
        !weight_neutral_aggregate(item.expr)) {
      return false;
    }
    if (!(named(call->name, "count") || named(call->name, "sum") || named(call->name, "avg") ||
          named(call->name, "min") || named(call->name, "max"))) {
      return false;
    }
  }
  return true;
}

// The position of the chain a name binds (k + 1: the OPTIONAL step's end), none for another.
std::optional<std::size_t> position_of(const FoldedChain& chain, const std::string& name) {
  const std::size_t k = chain.steps.size();
  for (std::size_t i = 0; i <= k; ++i) {
    if (chain.nodes[i].name == name) return i;
  }
  if (chain.optional && chain.optional->node.name == name) return k + 1;
  return std::nullopt;
}

// What `names` read together, none when more than one position.
std::optional<Focus> focus_of(const FoldedChain& chain, const ast::NameSet& names) {
  const std::size_t pendant = chain.steps.size() + 1;
  Focus f;
  for (const std::string& name : names) {
    const auto p = position_of(chain, name);
    if (!p) return std::nullopt;
    const std::size_t at = *p == pendant ? chain.optional->at : *p;
    if (f.at != kNoPosition && f.at != at) return std::nullopt;
    f.at = at;
    f.pendant = f.pendant || *p == pendant;
  }
  return f;
}

// The items split by the node each reads, and the keys' node where the keys read another; none
// when an item reads more than one node or the keys the OPTIONAL step's end.
std::optional<ItemParts> read_items(const planner::EagerAggregation& plan,
                                    const FoldedChain& chain) {
  const std::size_t k = chain.steps.size();
  if (!aggregates_fold(plan)) return std::nullopt;
  ItemParts read;
  std::vector<Part>& parts = read.parts;
  // Each aggregate counted over the node it reads; those reading nothing join the first.
  // A plain count of a node the chain binds is a count of the rows: it reads nothing.
  std::vector<std::size_t> reading_nothing;
  read.counts_rows.assign(plan.aggregations.size(), false);
  for (std::size_t i = 0; i < plan.aggregations.size(); ++i) {
    const auto* call = plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (named(call->name, "count") && !call->distinct && call->args.size() == 1) {
      const auto* v = call->args[0].as<ast::Variable>();
      const auto p = v != nullptr ? position_of(chain, v->name) : std::nullopt;
      if (p && *p <= k) {
        read.counts_rows[i] = true;
        reading_nothing.push_back(i);
        continue;
      }
    }
    ast::NameSet names;
    ast::expr_dependencies(plan.aggregations[i].expr, names);
    const auto f = focus_of(chain, names);
    if (!f) return std::nullopt;
    if (f->at == kNoPosition) {
      reading_nothing.push_back(i);
      continue;
    }
    auto it =
        std::find_if(parts.begin(), parts.end(), [&](const Part& p) { return p.focus == *f; });
    if (it == parts.end()) {
      parts.push_back({*f, {}});
      it = parts.end() - 1;
    }
    it->items.push_back(i);
  }
  // The grouping keys' node: one position of the chain, never the OPTIONAL step's end.
  std::optional<Focus>& keys_focus = read.keys_focus;
  if (!plan.keys.empty()) {
    ast::NameSet names;
    for (const auto& item : plan.keys) ast::expr_dependencies(item.expr, names);
    keys_focus = focus_of(chain, names);
    if (!keys_focus || keys_focus->pendant) return std::nullopt;
    if (keys_focus->at == kNoPosition) keys_focus->at = parts.empty() ? k : parts.front().focus.at;
    if (parts.size() == 1 && parts.front().focus.at == keys_focus->at) {
      keys_focus.reset();  // one position read by all: its nodes' groups are the groups
    } else if (parts.empty()) {
      parts.push_back({*keys_focus, {}});
      keys_focus.reset();
    }
  }
  if (!reading_nothing.empty()) {
    if (parts.empty()) parts.push_back({Focus{k, false}, {}});
    // Over the keys' own node where a part reads it: no count per group there.
    auto joined = parts.begin();
    if (keys_focus) {
      const auto own = std::find_if(parts.begin(), parts.end(), [&](const Part& p) {
        return p.focus.at == keys_focus->at && !p.focus.pendant;
      });
      if (own != parts.end()) joined = own;
    }
    for (std::size_t i : reading_nothing) joined->items.push_back(i);
  }
  return read;
}

// Grouped by another node than the aggregates read: the groups of the keys' nodes (into
// in.keyed), the tables for counting them one by one, and whether the levels' transitions are
// kept from group to group; false when there are too many groups to count each.
bool find_groups(const FoldInput& in) {
  const std::optional<Focus>& keys_focus = in.read.keys_focus;
  const frame::FrameLayout& layout = in.layout;
  ChainCounts& counts = in.counts;
  KeyGroups& keyed = in.keyed;
  std::vector<Group>& groups = keyed.groups;
  const std::vector<Part>& parts = in.read.parts;
  // The parts summing a value over the paths are counted by weighing, for every group at once;
  // the others once per group, for a few hundred groups at most.
  std::size_t per_group = 0;
  for (const Part& p : parts) {
    if (p.focus.at == keys_focus->at) continue;
    if (sums_over_paths(in.plan, in.read, p)) {
      keyed.weighed = true;
    } else {
      ++per_group;
    }
  }
  // A part over the keys' own node takes its groups from the exact counts there, unless it sums
  // over the paths beside weighed parts: their counts give it the paths through its nodes.
  keyed.exact = std::any_of(parts.begin(), parts.end(), [&](const Part& p) {
    return p.focus.at == keys_focus->at && !(keyed.weighed && sums_over_paths(in.plan, in.read, p));
  });
  const std::size_t runs_per_group = keyed.weighed ? per_group : parts.size();
  // The levels' transitions kept for the counts per group, unless their tables do not fit.
  counts.keep_transitions(true);
  if (keyed.exact) {
    counts.weights_at(keys_focus->at, in.chain.optional.has_value(), keyed.listed_nodes,
                      keyed.listed_weights);
    in.nodes = keyed.listed_nodes;
  } else {
    counts.reached_at(keys_focus->at, in.chain.optional.has_value(), in.nodes);
  }
  std::unordered_map<std::string, std::size_t> index;
  const std::size_t slot = *layout.slot_of(in.chain.nodes[keys_focus->at].name);
  std::string bytes;
  frame::Row row = frame::acquire_row(layout.size());
  for (std::uint64_t u : in.nodes) {
    row[slot] = frame::SlotValue::node_ref(u);
    (void)grouping_values(in.plan.keys, row, in.graph, layout, bytes);
    const auto [it, added] = index.try_emplace(bytes, groups.size());
    if (added) {
      // Each group counts the chain again: many groups are left to the plain rows.
      if (groups.size() * runs_per_group >= kMostGroupRuns) return false;
      groups.push_back({u, {}, bytes});
    }
    groups[it->second].members.push_back(u);
  }
  in.held.add(in.nodes.size() * sizeof(std::uint64_t));
  keyed.only.assign(in.node_limit, 0);
  in.held.add(in.node_limit);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (std::uint64_t u : groups[i].members) {
      keyed.group_of_node.emplace(u, static_cast<std::uint32_t>(i));
    }
  }
  in.held.add(keyed.group_of_node.size() * 32);
  counts.group_repeats(keys_focus->at, &keyed.group_of_node);
  keyed.runs = groups.size();
  counts.keep_transitions(per_group != 0 && counts.groups_fit(keyed.runs));
  return true;
}

// Grouped by the far end: the counts of the parts over positions below it for every group at
// once, where their tables fit, counted back from the far end once for all of them with each
// multiplier; per part, none where they are counted otherwise.
std::vector<std::optional<ChainCounts::GroupLists>> far_group_counts(const FoldInput& in) {
  const std::vector<Part>& parts = in.read.parts;
  const std::optional<Focus>& keys_focus = in.read.keys_focus;
  std::vector<std::optional<ChainCounts::GroupLists>> far_counts(parts.size());
  if (!keys_focus) return far_counts;
  const auto multiplied = [&](const Part& part) {
    return in.chain.optional && !part.focus.pendant;
  };
  for (const bool multiply : {false, true}) {
    std::vector<std::size_t> ps, asking;
    for (std::size_t at = 0; at < parts.size(); ++at) {
      const std::size_t q = parts[at].focus.at;
      if (q >= keys_focus->at || multiplied(parts[at]) != multiply) continue;
      if (in.keyed.weighed && sums_over_paths(in.plan, in.read, parts[at])) continue;
      asking.push_back(at);
      if (std::find(ps.begin(), ps.end(), q) == ps.end()) ps.push_back(q);
    }
    std::vector<ChainCounts::GroupLists> lists;
    if (ps.empty() || !in.counts.weights_by_far_group(ps, multiply, in.keyed.runs, lists)) {
      continue;
    }
    for (std::size_t a = 0; a < asking.size(); ++a) {
      const std::size_t q = parts[asking[a]].focus.at;
      const auto i = static_cast<std::size_t>(std::find(ps.begin(), ps.end(), q) - ps.begin());
      const bool again =
          std::any_of(asking.begin() + static_cast<std::ptrdiff_t>(a) + 1, asking.end(),
                      [&](std::size_t later) { return parts[later].focus.at == q; });
      far_counts[asking[a]] = again ? lists[i] : std::move(lists[i]);
    }
  }
  return far_counts;
}

// The groups with rows, in their order (`rows` of them), and the group of each of their nodes.
void keep_groups_with_rows(KeyGroups& keyed, std::size_t rows) {
  std::vector<Group>& groups = keyed.groups;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!keyed.alive[i]) continue;
    if (kept != i) groups[kept] = std::move(groups[i]);
    ++kept;
  }
  groups.resize(kept);
  if (rows != groups.size()) {
    throw CypherError::runtime("internal error: a folded chain's groups disagree with its rows");
  }
  keyed.group_of_node.clear();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (std::uint64_t u : groups[i].members) {
      keyed.group_of_node.emplace(u, static_cast<std::uint32_t>(i));
    }
  }
}

// The groups in the order the plain steps first meet them, found by walking in that order where
// the plan walks the chain from a node scan (the keys in in.group_keys then cleared); else left
// for the caller's plain rows to tell.
void order_as_walked(const FoldInput& in, std::vector<frame::Row>& out) {
  const FoldedChain& chain = in.chain;
  const std::optional<Focus>& keys_focus = in.read.keys_focus;
  std::vector<std::string>* group_keys = in.group_keys;
  const std::size_t g = keys_focus ? keys_focus->at : in.read.parts.front().focus.at;
  ast::NameSet key_names;
  for (const auto& item : in.plan.keys) ast::expr_dependencies(item.expr, key_names);
  if (!chain.chunked || chain.walk.size() != chain.steps.size() ||
      (chain.optional && key_names.count(chain.optional->node.name) != 0)) {
    return;
  }
  // Each node's group at g: the keys' nodes' groups, or those of the nodes the level tables
  // reach there with a group's key (a node without paths is never met).
  std::vector<std::uint32_t> group_of(in.node_limit, ChainCounts::kNoGroup);
  in.held.add(in.node_limit * sizeof(std::uint32_t));
  if (keys_focus) {
    for (const auto& [u, i] : in.keyed.group_of_node) {
      if (u < in.node_limit) group_of[u] = i;
    }
  } else {
    const std::vector<std::uint8_t>& reach = *in.loose_reach;
    if (reach.empty()) {
      in.counts.reached_at(g, false, in.nodes);
    } else {
      in.nodes.clear();
      for (std::uint64_t u = 0; u < in.node_limit; ++u) {
        if (reach[g * in.node_limit + u] != 0) in.nodes.push_back(u);
      }
    }
    const std::string& name = chain.nodes[g].name;
    if (node_groups_items(in.plan.keys, {}, name)) {
      // The keys read in batches, each node's group found by their bytes.
      const std::vector<std::uint32_t> found =
          node_groups_of(in.plan.keys, name, in.nodes, *group_keys, in.graph, in.layout);
      for (std::size_t i = 0; i < found.size(); ++i) {
        const std::uint64_t u = in.nodes[i];
        if (found[i] != kNoNodeGroup && u < in.node_limit) group_of[u] = found[i];
      }
    } else {
      std::unordered_map<std::string_view, std::uint32_t> index;
      for (std::size_t i = 0; i < group_keys->size(); ++i) {
        index.emplace((*group_keys)[i], static_cast<std::uint32_t>(i));
      }
      const std::size_t slot = *in.layout.slot_of(name);
      std::string bytes;
      frame::Row row = frame::acquire_row(in.layout.size());
      std::uint32_t asked = 0;
      for (std::uint64_t u : in.nodes) {
        row[slot] = frame::SlotValue::node_ref(u);
        (void)grouping_values(in.plan.keys, row, in.graph, in.layout, bytes);
        const auto it = index.find(bytes);
        if (it != index.end() && u < in.node_limit) group_of[u] = it->second;
        if ((++asked & 4095) == 0) eval::check_query_limits();
      }
    }
  }
  std::optional<std::vector<std::uint32_t>> found = in.counts.first_met_by_levels(
      g, group_of, out.size(), in.loose_reach->empty() ? nullptr : in.loose_reach);
  if (found) ++folded_groups_ordered_by_levels();
  if (!found) {
    // The walk in the plain order, with a table of the groups met on from each node: only for a
    // few groups.
    const std::size_t words = (out.size() + 63) / 64;
    const std::size_t reach = g > chain.scanned ? g - chain.scanned : chain.scanned - g;
    if (out.size() > 1024 ||
        in.node_limit * words * std::max<std::size_t>(reach, 1) > (16u << 20)) {
      return;
    }
    std::unordered_map<std::uint64_t, std::uint32_t> group;
    for (std::uint64_t u = 0; u < in.node_limit; ++u) {
      if (group_of[u] != ChainCounts::kNoGroup) group.emplace(u, group_of[u]);
    }
    found = in.counts.first_met(g, group, out.size());
  }
  std::vector<std::uint32_t>& order = *found;
  std::vector<bool> placed(out.size(), false);
  for (std::uint32_t i : order) placed[i] = true;
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    if (!placed[i]) order.push_back(i);
  }
  rows_in_order(out, order);
  group_keys->clear();
}

}  // namespace

std::optional<std::vector<frame::Row>> folded_chain_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::string>* group_keys) {
  const std::optional<ItemParts> read = read_items(plan, chain);
  if (!read) return std::nullopt;
  const std::uint64_t node_limit = graph.next_node_id();
  const std::uint64_t rel_limit = graph.next_edge_id();
  if (node_limit > 4 * graph.node_count() + 4096 || rel_limit > 4 * graph.edge_count() + 4096) {
    return std::nullopt;
  }
  for (const Part& part : read->parts) {
    if (!layout.slot_of(chain.nodes[part.focus.at].name)) return std::nullopt;
    if (part.focus.pendant && !layout.slot_of(chain.optional->node.name)) return std::nullopt;
  }

  if (!chain_parts_hold(chain, graph, layout)) return std::nullopt;

  TakenScanIds chunk(chain, graph, layout);
  if (chain.seed != nullptr) {
    // Sought starts: a leaf giving one node twice gives its paths twice; from a seek of a few
    // nodes whose paths hardly run together, the plain rows cost less than the fold's levels.
    std::vector<std::uint64_t> sorted = *chunk.ids();
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
        (sorted.size() * 64 < node_limit && !seeded_paths_gather(chain, graph, sorted))) {
      return std::nullopt;
    }
  }
  eval::MemoryCharge held;
  const std::vector<std::uint8_t>* chunk_table = chunk.table(node_limit);
  ChainCounts counts(chain, graph, layout, held, chunk_table, chunk.ids());
  std::vector<std::uint64_t> nodes, weights;
  std::vector<std::uint8_t> loose_reach;
  KeyGroups keyed;
  const FoldInput in{plan,  chain,      graph,       layout,      counts,
                     held,  node_limit, *read,       keyed,       group_keys,
                     nodes, weights,    chunk_table, chunk.ids(), &loose_reach};
  const bool keys_focus = read->keys_focus.has_value();
  if (keys_focus && !find_groups(in)) return std::nullopt;
  keyed.alive.assign(keyed.groups.size(), keyed.exact);
  std::vector<std::optional<ChainCounts::GroupLists>> far_counts = far_group_counts(in);
  std::vector<frame::Row> out;
  // The weighed parts over other nodes than the keys' first: their counts give the paths through
  // the keys' nodes to the parts after.
  std::vector<std::size_t> order;
  for (const bool weighed_first : {true, false}) {
    for (std::size_t at = 0; at < read->parts.size(); ++at) {
      const Part& part = read->parts[at];
      const bool early = keyed.weighed && part.focus.at != read->keys_focus->at &&
                         sums_over_paths(plan, *read, part);
      if (early == weighed_first) order.push_back(at);
    }
  }
  for (const std::size_t at : order) {
    if (!fold_part(in, at, far_counts[at], out, at == order.front())) return std::nullopt;
  }
  if (keys_focus && !keyed.exact) keep_groups_with_rows(keyed, out.size());
  if (group_keys != nullptr && keys_focus) {
    for (const Group& g : keyed.groups) group_keys->push_back(g.key);
  }
  if (group_keys != nullptr && out.size() > 1) order_as_walked(in, out);
  chunk.spend();
  ++folded_chain_runs();
  return out;
}

}  // namespace lumivale::cypher::operators
