// The aggregation over a folded chain: its items read off the plan, the chain counted once, per
// group or per run of groups, and the rows made from the weights of the nodes the items read.
#include "cypher/operators/folded_chain.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_chain_counts.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {

std::uint64_t& folded_chain_parallel_work() {
  static std::uint64_t work = std::uint64_t{1} << 18;
  return work;
}

bool& folded_before_counted() {
  thread_local bool allowed = true;
  return allowed;
}

std::uint64_t& folded_chain_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

using namespace folded;

namespace {

bool named(const std::string& name, std::string_view want) {
  return name.size() == want.size() &&
         std::equal(name.begin(), name.end(), want.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// A parallel chunk's ids, put back for the plain rows when the fold does not answer.
class ChunkIds {
 public:
  ChunkIds(const FoldedChain& chain, const core::GraphAccess& graph,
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
  ~ChunkIds() {
    if (ids_ && !spent_) eval::place_seed_ids(std::move(*ids_));
  }
  ChunkIds(const ChunkIds&) = delete;
  ChunkIds& operator=(const ChunkIds&) = delete;
  // The ids as a table over the id range, none without a chunk.
  const std::vector<std::uint8_t>* table(std::uint64_t limit) {
    if (!ids_) return nullptr;
    table_.assign(limit, 0);
    for (std::uint64_t id : *ids_) {
      if (id < limit) table_[id] = 1;
    }
    return &table_;
  }
  void spend() { spent_ = true; }
  const std::vector<std::uint64_t>* ids() const { return ids_ ? &*ids_ : nullptr; }

 private:
  std::optional<std::vector<std::uint64_t>> ids_;
  std::vector<std::uint8_t> table_;
  bool spent_ = false;
};

}  // namespace

// Grouped by another node than the aggregates read, each group counts the chain again: more
// groups than this are left to the plain rows.
constexpr std::size_t kMostGroupRuns = 256;

std::optional<std::vector<frame::Row>> folded_chain_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::string>* group_keys) {
  const std::size_t k = chain.steps.size();
  constexpr std::size_t kNone = ~std::size_t{0};
  const std::size_t pendant = k + 1;
  const auto position_of = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i <= k; ++i) {
      if (chain.nodes[i].name == name) return i;
    }
    if (chain.optional && chain.optional->node.name == name) return pendant;
    return std::nullopt;
  };
  // What a part of the items reads: one position of the chain (kNone: nothing), and whether the
  // OPTIONAL step's end there.
  struct Focus {
    std::size_t at = kNone;
    bool pendant = false;
    bool operator==(const Focus&) const = default;
  };
  const auto focus_of = [&](const ast::NameSet& names) -> std::optional<Focus> {
    Focus f;
    for (const std::string& name : names) {
      const auto p = position_of(name);
      if (!p) return std::nullopt;
      const std::size_t at = *p == pendant ? chain.optional->at : *p;
      if (f.at != kNone && f.at != at) return std::nullopt;
      f.at = at;
      f.pendant = f.pendant || *p == pendant;
    }
    return f;
  };
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || !checks::is_aggregate_function(call->name) ||
        !weight_neutral_aggregate(item.expr)) {
      return std::nullopt;
    }
    // The nodes come in another order than the plain rows: a DISTINCT collection (or another
    // aggregate showing its rows' order) is left to them.
    if (!(named(call->name, "count") || named(call->name, "sum") || named(call->name, "avg") ||
          named(call->name, "min") || named(call->name, "max"))) {
      return std::nullopt;
    }
  }
  struct Part {
    Focus focus;
    std::vector<std::size_t> items;
  };
  std::vector<Part> parts;
  // Each aggregate counted over the node it reads; those reading nothing join the first.
  // A plain count of a node the chain binds is a count of the rows: it reads nothing.
  std::vector<std::size_t> reading_nothing;
  std::vector<bool> counts_rows(plan.aggregations.size(), false);
  for (std::size_t i = 0; i < plan.aggregations.size(); ++i) {
    const auto* call = plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (named(call->name, "count") && !call->distinct && call->args.size() == 1) {
      const auto* v = call->args[0].as<ast::Variable>();
      const auto p = v != nullptr ? position_of(v->name) : std::nullopt;
      if (p && *p <= k) {
        counts_rows[i] = true;
        reading_nothing.push_back(i);
        continue;
      }
    }
    ast::NameSet names;
    ast::expr_dependencies(plan.aggregations[i].expr, names);
    const auto f = focus_of(names);
    if (!f) return std::nullopt;
    if (f->at == kNone) {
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
  std::optional<Focus> keys_focus;
  if (!plan.keys.empty()) {
    ast::NameSet names;
    for (const auto& item : plan.keys) ast::expr_dependencies(item.expr, names);
    keys_focus = focus_of(names);
    if (!keys_focus || keys_focus->pendant) return std::nullopt;
    if (keys_focus->at == kNone) keys_focus->at = parts.empty() ? k : parts.front().focus.at;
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
  const std::uint64_t node_limit = graph.next_node_id();
  const std::uint64_t rel_limit = graph.next_edge_id();
  if (node_limit > 4 * graph.node_count() + 4096 || rel_limit > 4 * graph.edge_count() + 4096) {
    return std::nullopt;
  }
  for (const Part& part : parts) {
    if (!layout.slot_of(chain.nodes[part.focus.at].name)) return std::nullopt;
    if (part.focus.pendant && !layout.slot_of(chain.optional->node.name)) return std::nullopt;
  }

  if (!chain_parts_hold(chain, graph, layout)) return std::nullopt;

  ChunkIds chunk(chain, graph, layout);
  if (chain.seed != nullptr) {
    // Sought starts: a seek of a few nodes is walked from those, where the tables span every
    // node id; a leaf giving one node twice gives its paths twice.
    std::vector<std::uint64_t> sorted = *chunk.ids();
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() * 64 < node_limit ||
        std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      return std::nullopt;
    }
  }
  eval::MemoryCharge held;
  ChainCounts counts(chain, graph, layout, held, chunk.table(node_limit), chunk.ids());
  std::vector<std::uint64_t> nodes, weights;

  // Grouped by another node than the aggregates read: the groups of the keys' nodes, each
  // counted on its own with the keys' position admitting only its nodes.
  struct Group {
    std::uint64_t first;                 // its node of the least id, bound on its rows for the keys
    std::vector<std::uint64_t> members;  // its nodes in id order
    std::string key;
  };
  std::vector<Group> groups;
  // Where every part is counted per group, the groups come from the nodes the level tables
  // reach (a group whose paths all take a relationship twice gets no rows and is dropped after);
  // a part over the keys' own node takes its groups from the exact counts, in their order.
  const bool exact_groups =
      keys_focus && std::any_of(parts.begin(), parts.end(),
                                [&](const Part& p) { return p.focus.at == keys_focus->at; });
  // The exact counts at the keys' position, kept for the part reading that position.
  std::vector<std::uint64_t> listed_nodes, listed_weights;
  // The levels' transitions kept for the counts per group, unless their tables do not fit.
  if (keys_focus) counts.keep_transitions(true);
  if (keys_focus) {
    if (exact_groups) {
      counts.weights_at(keys_focus->at, chain.optional.has_value(), listed_nodes, listed_weights);
      nodes = listed_nodes;
    } else {
      counts.reached_at(keys_focus->at, chain.optional.has_value(), nodes);
    }
    std::unordered_map<std::string, std::size_t> index;
    const std::size_t slot = *layout.slot_of(chain.nodes[keys_focus->at].name);
    std::string bytes;
    frame::Row row = frame::acquire_row(layout.size());
    for (std::uint64_t u : nodes) {
      row[slot] = frame::SlotValue::node_ref(u);
      (void)grouping_values(plan.keys, row, graph, layout, bytes);
      const auto [it, added] = index.try_emplace(bytes, groups.size());
      if (added) {
        // Each group counts the chain again: many groups are left to the plain rows.
        if (groups.size() * parts.size() >= kMostGroupRuns) return std::nullopt;
        groups.push_back({u, {}, bytes});
      }
      groups[it->second].members.push_back(u);
    }
    held.add(nodes.size() * sizeof(std::uint64_t));
  }
  // The nodes of the group being counted (one table, marked and cleared per group).
  std::vector<std::uint8_t> only;
  std::unordered_map<std::uint64_t, std::uint32_t> group_of_node;
  if (keys_focus) {
    only.assign(node_limit, 0);
    held.add(node_limit);
    for (std::size_t i = 0; i < groups.size(); ++i) {
      for (std::uint64_t u : groups[i].members) {
        group_of_node.emplace(u, static_cast<std::uint32_t>(i));
      }
    }
    held.add(group_of_node.size() * 32);
    counts.group_repeats(keys_focus->at, &group_of_node);
  }
  const std::size_t runs = keys_focus ? groups.size() : 1;
  if (keys_focus) counts.keep_transitions(counts.groups_fit(runs));
  std::vector<bool> alive(groups.size(), exact_groups);  // a group with rows
  // Grouped by the far end: the counts of the parts over positions below it for every group at
  // once, where their tables fit, counted back from the far end once for all of them with each
  // multiplier.
  std::vector<std::optional<ChainCounts::GroupLists>> far_counts(parts.size());
  const auto multiplied = [&](const Part& part) { return chain.optional && !part.focus.pendant; };
  if (keys_focus) {
    for (const bool multiply : {false, true}) {
      std::vector<std::size_t> ps, asking;
      for (std::size_t at = 0; at < parts.size(); ++at) {
        const std::size_t q = parts[at].focus.at;
        if (q >= keys_focus->at || multiplied(parts[at]) != multiply) continue;
        asking.push_back(at);
        if (std::find(ps.begin(), ps.end(), q) == ps.end()) ps.push_back(q);
      }
      std::vector<ChainCounts::GroupLists> lists;
      if (ps.empty() || !counts.weights_by_far_group(ps, multiply, runs, lists)) continue;
      for (std::size_t a = 0; a < asking.size(); ++a) {
        const std::size_t q = parts[asking[a]].focus.at;
        const auto i = static_cast<std::size_t>(std::find(ps.begin(), ps.end(), q) - ps.begin());
        const bool again =
            std::any_of(asking.begin() + static_cast<std::ptrdiff_t>(a) + 1, asking.end(),
                        [&](std::size_t later) { return parts[later].focus.at == q; });
        far_counts[asking[a]] = again ? lists[i] : std::move(lists[i]);
      }
    }
  }
  std::vector<frame::Row> out;
  for (std::size_t at = 0; at < parts.size(); ++at) {
    const Part& part = parts[at];
    std::vector<ast::ProjectionItem> items;
    for (std::size_t i : part.items) {
      const auto& item = plan.aggregations[i];
      items.push_back(
          {counts_rows[i] ? ast::Expr(ast::FunctionCall{"count", false, {}}) : item.expr.clone(),
           item.alias, item.source_text});
    }
    // Sums and averages over a float could come out otherwise in another order, and the least or
    // greatest of values equal across types (2 and 2.0) is the one met first: asked first.
    std::vector<const ast::Expr*> totals;
    for (const auto& item : items) {
      const auto* call = item.expr.as<ast::FunctionCall>();
      if (!call->args.empty() && (named(call->name, "sum") || named(call->name, "avg") ||
                                  named(call->name, "min") || named(call->name, "max"))) {
        totals.push_back(&call->args[0]);
      }
    }
    const bool multiply = multiplied(part);
    const std::vector<ast::ProjectionItem> no_keys;
    const bool by_rows_keys = !plan.keys.empty();
    GroupedAggregation aggregation(by_rows_keys ? plan.keys : no_keys, items);
    const std::optional<std::size_t> keys_slot =
        keys_focus ? layout.slot_of(chain.nodes[keys_focus->at].name) : std::nullopt;
    // Counted per group, every row of a run has the run's keys: each run aggregates without keys
    // and its row takes the keys of the group's first node after.
    const bool per_group = keys_focus && part.focus.at != keys_focus->at;
    std::optional<GroupedAggregation> run_aggregation;
    std::size_t aggregated_run = 0;
    bool run_added = false;
    std::vector<frame::Row> run_rows;
    // A run's row: its aggregates with the keys of the group's first node.
    const auto run_row = [&](GroupedAggregation& aggregated, std::size_t run,
                             const core::GraphAccess& via) {
      std::vector<frame::Row> finished = aggregated.finish(via, layout);
      frame::Row keyed = frame::acquire_row(layout.size());
      keyed[*keys_slot] = frame::SlotValue::node_ref(groups[run].first);
      for (const auto& key : plan.keys) {
        if (const auto slot = layout.slot_of(ast::item_column_name(key))) {
          finished.front()[*slot] =
              frame::slot_from_value(eval::eval_expr(key.expr, keyed, via, layout));
        }
      }
      return std::move(finished.front());
    };
    const auto finish_run = [&] {
      if (!run_aggregation) return;
      if (run_added) run_rows.push_back(run_row(*run_aggregation, aggregated_run, graph));
      run_aggregation.reset();
      run_added = false;
    };
    const std::size_t node_slot = *layout.slot_of(chain.nodes[part.focus.at].name);
    const std::optional<std::size_t> end_slot =
        part.focus.pendant ? layout.slot_of(chain.optional->node.name) : std::nullopt;
    std::uint32_t added = 0;
    // The groups' keys in the order they come out, when the caller asks for them.
    std::unordered_set<std::string> seen;
    std::string bytes;
    const bool note_keys = group_keys != nullptr && at == 0 && !plan.keys.empty() && !keys_focus;
    // Without the OPTIONAL step's end the totals read only the part's node: asked once per node.
    std::vector<std::uint8_t> floats;  // per node: 1 no float, 2 a float
    if (!totals.empty() && !part.focus.pendant) floats.assign(node_limit, 0);
    const auto add = [&](frame::Row& row, std::uint64_t w, std::uint64_t node) {
      if (note_keys) {
        (void)grouping_values(plan.keys, row, graph, layout, bytes);
        if (seen.insert(bytes).second) group_keys->push_back(bytes);
      }
      if (!totals.empty()) {
        std::uint8_t* known = floats.empty() ? nullptr : &floats[node];
        if (known == nullptr || *known == 0) {
          bool any = false;
          for (const ast::Expr* e : totals) {
            if (eval::eval_expr(*e, row, graph, layout).is(ValueKind::Float)) {
              any = true;
              break;
            }
          }
          if (known != nullptr) *known = any ? 2 : 1;
          if (any) return false;
        } else if (*known == 2) {
          return false;
        }
      }
      if (run_aggregation) {
        run_aggregation->add(row, graph, layout, w);
        run_added = true;
      } else {
        aggregation.add(row, graph, layout, w);
      }
      if ((++added & 4095) == 0) eval::check_query_limits();
      return true;
    };
    // Aggregates over the keys' own node need no group counted apart.
    const std::size_t part_runs = per_group ? runs : keys_focus && runs == 0 ? 0 : 1;
    // Grouped by the far end: every group's counts at once, where their tables fit.
    ChainCounts::GroupLists by_far_group;
    bool at_once = false;
    if (per_group && part.focus.at < keys_focus->at) {
      at_once = far_counts[at].has_value();
      if (at_once) by_far_group = std::move(*far_counts[at]);
      far_counts[at].reset();
    } else if (per_group) {
      at_once = counts.weights_by_first_group(part.focus.at, multiply, runs, by_far_group);
    }
    // Rows told apart only by the part's node, where neither the items nor the keys read it, go
    // in as one weighing their sum: one per OPTIONAL end (or none) in the order first met, and
    // the ends whose aggregated values are all alike (see below) as one.
    bool merge_ends = false;
    if (end_slot && (per_group || plan.keys.empty())) {
      ast::NameSet read;
      for (std::size_t i : part.items) ast::expr_dependencies(plan.aggregations[i].expr, read);
      merge_ends = read.count(chain.nodes[part.focus.at].name) == 0;
    }
    struct MergedEnd {
      std::uint64_t end;  // node_limit: none
      std::uint64_t weight;
      std::uint64_t first;  // the first node met with it
    };
    constexpr std::uint32_t kUnmerged = ~std::uint32_t{0};
    std::vector<MergedEnd> merged;
    std::vector<std::uint32_t> end_index;  // per class of ends: its place in `merged`
    if (merge_ends) {
      end_index.assign(node_limit + 1, kUnmerged);
      held.add((node_limit + 1) * sizeof(std::uint32_t));
    }
    // Rows of nodes whose aggregated values are all alike (equal integers, strings, booleans or
    // nulls) go in as one weighing their sum, where neither the keys nor anything else tells them
    // apart: one per class of a group's nodes, in the order first met.
    const bool merge_values = !end_slot && (per_group || plan.keys.empty());
    std::vector<const ast::Expr*> args;
    std::vector<bool> only_null;  // per argument: a plain count's, telling only null or not
    for (const auto& item : items) {
      const auto* call = item.expr.as<ast::FunctionCall>();
      for (const auto& a : call->args) {
        args.push_back(&a);
        only_null.push_back(!call->distinct && named(call->name, "count"));
      }
    }
    std::vector<std::uint32_t> value_class;  // per node id: its class + 1 (0: not asked yet)
    std::unordered_map<std::string, std::uint32_t> class_of_values;
    std::vector<std::uint64_t> class_node, class_weight;  // per class: a node, the run's weight
    std::vector<std::uint8_t> class_met;
    std::vector<std::uint32_t> class_order;
    frame::Row scratch;
    if (merge_values || merge_ends) {
      value_class.assign(node_limit + 1, 0);
      held.add((node_limit + 1) * sizeof(std::uint32_t));
      scratch = frame::acquire_row(layout.size());
    }
    // The class of a node of the part's position, or with `merge_ends` of an OPTIONAL end
    // (node_limit: none).
    const auto class_of = [&](std::uint64_t v) -> std::uint32_t {
      if (value_class[v] != 0) return value_class[v] - 1;
      if (!merge_ends) {
        scratch[node_slot] = frame::SlotValue::node_ref(v);
      } else if (v == node_limit) {
        scratch[*end_slot] = frame::SlotValue::null();
      } else {
        scratch[*end_slot] = frame::SlotValue::node_ref(v);
      }
      std::string values;
      bool alike = true;
      for (std::size_t i = 0; i < args.size(); ++i) {
        const CypherValue x = eval::eval_expr(*args[i], scratch, graph, layout);
        if (x.is(ValueKind::Null)) {
          values += 'n';
        } else if (only_null[i]) {
          values += 'v';
        } else if (x.is(ValueKind::Bool)) {
          values += x.as_bool() ? 't' : 'f';
        } else if (x.is(ValueKind::Integer)) {
          const std::int64_t n = x.as_int();
          values += 'i';
          values.append(reinterpret_cast<const char*>(&n), sizeof n);
        } else if (x.is(ValueKind::String)) {
          const std::uint64_t size = x.as_string().size();
          values += 's';
          values.append(reinterpret_cast<const char*>(&size), sizeof size);
          values += x.as_string();
        } else {
          alike = false;  // a class of its own
          break;
        }
      }
      auto c = static_cast<std::uint32_t>(class_node.size());
      if (alike) {
        const auto [it, added] = class_of_values.try_emplace(std::move(values), c);
        if (!added) c = it->second;
      }
      if (c == class_node.size()) {
        class_node.push_back(v);
        class_weight.push_back(0);
        class_met.push_back(0);
        held.add(64);
      }
      value_class[v] = c + 1;
      return c;
    };
    // Counted at once for every group, with the nodes of alike values merged: each group's row
    // made from its classes' weights; where the groups' nodes are many (a sixteenth of the least
    // parallel work), on the pool's workers, a range of groups each.
    const bool fed = per_group && at_once && merge_values;
    if (fed) {
      // Every node's class first, and whether a total meets a float (the plain rows answer).
      std::size_t entries = 0;
      for (const auto& counted : by_far_group) {
        entries += counted.size();
        for (const auto& [v, w] : counted) (void)class_of(v);
      }
      if (!totals.empty()) {
        for (const std::uint64_t v : class_node) {
          scratch[node_slot] = frame::SlotValue::node_ref(v);
          for (const ast::Expr* e : totals) {
            if (eval::eval_expr(*e, scratch, graph, layout).is(ValueKind::Float)) {
              return std::nullopt;
            }
          }
        }
      }
      std::vector<std::optional<frame::Row>> made(part_runs);
      const auto make_rows = [&](std::size_t begin, std::size_t end, const core::GraphAccess& via) {
        std::vector<std::uint64_t> weight(class_node.size(), 0);
        std::vector<std::uint8_t> met(class_node.size(), 0);
        std::vector<std::uint32_t> order;
        for (std::size_t run = begin; run < end; ++run) {
          const auto& counted = by_far_group[run];
          if (counted.empty()) continue;
          GroupedAggregation one(no_keys, items);
          for (const auto& [v, w] : counted) {
            const std::uint32_t c = value_class[v] - 1;
            if (met[c] == 0) met[c] = 1, order.push_back(c);
            weight[c] += w;
          }
          for (const std::uint32_t c : order) {
            frame::Row row = frame::acquire_row(layout.size());
            row[*keys_slot] = frame::SlotValue::node_ref(groups[run].first);
            row[node_slot] = frame::SlotValue::node_ref(class_node[c]);
            one.add(row, via, layout, weight[c]);
            met[c] = 0;
            weight[c] = 0;
          }
          order.clear();
          made[run] = run_row(one, run, via);
          eval::check_query_limits();
        }
      };
      const core::GraphAccess* base = entries >= folded_chain_parallel_work() / 16
                                          ? parallel_walk_view(graph, kParallelWalkNodes)
                                          : nullptr;
      if (base != nullptr) {
        run_walk_chunks(
            base, part_runs, walk_chunk_count(std::max(part_runs * 1024, kParallelWalkNodes)),
            [&](std::size_t, std::size_t begin, std::size_t end) { make_rows(begin, end, *base); });
      } else {
        make_rows(0, part_runs, graph);
      }
      for (std::size_t run = 0; run < part_runs; ++run) {
        if (!made[run]) continue;
        alive[run] = true;
        run_rows.push_back(std::move(*made[run]));
      }
    }
    for (std::size_t run = 0; !fed && run < part_runs; ++run) {
      if (per_group) {
        finish_run();
        run_aggregation.emplace(no_keys, items);
        aggregated_run = run;
      }
      if (at_once) {
        const auto& counted = by_far_group[run];
        nodes.resize(counted.size());
        weights.resize(counted.size());
        for (std::size_t i = 0; i < counted.size(); ++i) {
          nodes[i] = counted[i].first;
          weights[i] = counted[i].second;
        }
      } else if (per_group) {
        if (run > 0) {
          for (std::uint64_t u : groups[run - 1].members) only[u] = 0;
        }
        for (std::uint64_t u : groups[run].members) only[u] = 1;
        counts.restrict(keys_focus->at, &only, static_cast<std::uint32_t>(run));
      }
      if (exact_groups && !per_group && multiply == chain.optional.has_value()) {
        nodes = listed_nodes;
        weights = listed_weights;
      } else if (!at_once) {
        counts.weights_at(part.focus.at, multiply, nodes, weights);
      }
      if (per_group && !nodes.empty()) alive[run] = true;
      if (merge_values) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
          const std::uint32_t c = class_of(nodes[i]);
          if (class_met[c] == 0) {
            class_met[c] = 1;
            class_order.push_back(c);
          }
          class_weight[c] += weights[i];
        }
        for (const std::uint32_t c : class_order) {
          frame::Row row = frame::acquire_row(layout.size());
          if (per_group) row[*keys_slot] = frame::SlotValue::node_ref(groups[run].first);
          row[node_slot] = frame::SlotValue::node_ref(class_node[c]);
          if (!add(row, class_weight[c], class_node[c])) return std::nullopt;
          class_met[c] = 0;
          class_weight[c] = 0;
        }
        class_order.clear();
        continue;
      }
      if (merge_ends) {
        const std::uint64_t no_end[1] = {node_limit};  // no end: one row of null
        for (std::size_t i = 0; i < nodes.size(); ++i) {
          std::span<const std::uint64_t> ends = counts.pendant_ends(nodes[i]);
          if (ends.empty()) ends = no_end;
          for (const std::uint64_t o : ends) {
            const std::uint32_t c = class_of(o);
            std::uint32_t& at = end_index[c];
            if (at == kUnmerged) {
              at = static_cast<std::uint32_t>(merged.size());
              merged.push_back({class_node[c], 0, nodes[i]});
            }
            merged[at].weight += weights[i];
          }
        }
        for (const MergedEnd& m : merged) {
          end_index[value_class[m.end] - 1] = kUnmerged;
          frame::Row row = frame::acquire_row(layout.size());
          if (per_group) row[*keys_slot] = frame::SlotValue::node_ref(groups[run].first);
          row[node_slot] = frame::SlotValue::node_ref(m.first);
          if (m.end != node_limit) row[*end_slot] = frame::SlotValue::node_ref(m.end);
          if (!add(row, m.weight, m.first)) return std::nullopt;
        }
        merged.clear();
        continue;
      }
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        frame::Row row = frame::acquire_row(layout.size());
        if (per_group) row[*keys_slot] = frame::SlotValue::node_ref(groups[run].first);
        row[node_slot] = frame::SlotValue::node_ref(nodes[i]);
        if (!end_slot) {
          if (!add(row, weights[i], nodes[i])) return std::nullopt;
          continue;
        }
        const std::span<const std::uint64_t> ends = counts.pendant_ends(nodes[i]);
        if (ends.empty()) {
          if (!add(row, weights[i], nodes[i])) return std::nullopt;
          continue;
        }
        for (std::uint64_t o : ends) {
          row[*end_slot] = frame::SlotValue::node_ref(o);
          if (!add(row, weights[i], nodes[i])) return std::nullopt;
        }
      }
    }
    if (per_group && part_runs > 0) {
      for (std::uint64_t u : groups[part_runs - 1].members) only[u] = 0;
    }
    if (keys_focus) counts.restrict(keys_focus->at, nullptr);
    finish_run();
    std::vector<frame::Row> rows =
        per_group ? std::move(run_rows) : aggregation.finish(graph, layout);
    if (parts.size() == 1) {
      out = std::move(rows);
      break;
    }
    if (at == 0) {
      out = std::move(rows);
      continue;
    }
    // The same groups in the same order (every group has paths through each position).
    if (rows.size() != out.size()) {
      throw CypherError::runtime("internal error: a folded chain's parts disagree on groups");
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (const auto& item : items) {
        if (const auto slot = layout.slot_of(ast::item_column_name(item))) {
          out[r][*slot] = std::move(rows[r][*slot]);
        }
      }
    }
  }
  if (keys_focus && !exact_groups) {
    // The groups with rows, in their order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (!alive[i]) continue;
      if (kept != i) groups[kept] = std::move(groups[i]);
      ++kept;
    }
    groups.resize(kept);
    if (out.size() != groups.size()) {
      throw CypherError::runtime("internal error: a folded chain's groups disagree with its rows");
    }
    group_of_node.clear();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      for (std::uint64_t u : groups[i].members) {
        group_of_node.emplace(u, static_cast<std::uint32_t>(i));
      }
    }
  }
  if (group_keys != nullptr && keys_focus) {
    for (const Group& g : groups) group_keys->push_back(g.key);
  }
  if (group_keys != nullptr && out.size() > 1) {
    // The groups in the order the plain steps first meet them, found by walking in that order
    // where the plan walks the chain from a node scan; else the caller's plain rows tell.
    const std::size_t g = keys_focus ? keys_focus->at : parts.front().focus.at;
    const std::size_t words = (out.size() + 63) / 64;
    ast::NameSet key_names;
    for (const auto& item : plan.keys) ast::expr_dependencies(item.expr, key_names);
    const std::size_t reach = g > chain.scanned ? g - chain.scanned : chain.scanned - g;
    const bool plain_walk = chain.chunked && chain.walk.size() == k && out.size() <= 1024 &&
                            node_limit * words * std::max<std::size_t>(reach, 1) <= (16u << 20) &&
                            (!chain.optional || key_names.count(chain.optional->node.name) == 0);
    if (plain_walk) {
      std::unordered_map<std::uint64_t, std::uint32_t> group;
      if (keys_focus) {
        group = group_of_node;
      } else {
        std::unordered_map<std::string, std::uint32_t> index;
        for (std::size_t i = 0; i < group_keys->size(); ++i) {
          index.emplace((*group_keys)[i], static_cast<std::uint32_t>(i));
        }
        counts.weights_at(g, false, nodes, weights);
        const std::size_t slot = *layout.slot_of(chain.nodes[g].name);
        std::string bytes;
        for (std::uint64_t u : nodes) {
          frame::Row row = frame::acquire_row(layout.size());
          row[slot] = frame::SlotValue::node_ref(u);
          (void)grouping_values(plan.keys, row, graph, layout, bytes);
          const auto it = index.find(bytes);
          if (it != index.end()) group.emplace(u, it->second);
        }
      }
      std::vector<std::uint32_t> order = counts.first_met(g, group, out.size());
      std::vector<bool> placed(out.size(), false);
      for (std::uint32_t i : order) placed[i] = true;
      for (std::uint32_t i = 0; i < out.size(); ++i) {
        if (!placed[i]) order.push_back(i);
      }
      std::vector<frame::Row> in_order;
      in_order.reserve(out.size());
      for (std::uint32_t i : order) in_order.push_back(std::move(out[i]));
      out = std::move(in_order);
      group_keys->clear();
    }
  }
  chunk.spend();
  ++folded_chain_runs();
  return out;
}

}  // namespace lumivale::cypher::operators
