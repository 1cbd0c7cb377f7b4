// The rows of one part of a folded chain's items: the weights of the nodes it reads, counted once
// or per group, fed to the aggregation, the rows told apart by nothing the items or keys read
// merged into one weighing their sum (alike values, or alike OPTIONAL ends), and where every
// group's counts come at once, each group's row made on the pool's workers.
#include "cypher/operators/folded_chain_rows.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/aggregate/node_groups.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/aggregate_rows.h"

namespace lumivale::cypher::operators::folded {
namespace {

// An OPTIONAL end (or none) standing for the rows met with it.
struct MergedEnd {
  std::uint64_t end;  // node_limit: none
  std::uint64_t weight;
  std::uint64_t first;  // the first node met with it
};

constexpr std::uint32_t kUnmerged = ~std::uint32_t{0};

// Where every item of a part shows only which nodes have paths (a DISTINCT aggregate, the least
// or the greatest value), its nodes need no number of paths: each node the level tables reach
// there (those of the chain with no relationship kept apart, which cost several times less) is
// shown to have a path by one found through it, all its relationships apart, walked from the
// node both ways among the nodes those tables reach at each position (every path keeping them
// apart lies among them). That spares taking off the paths repeating a relationship, which over
// three steps or more costs more than the levels. Given up (the counts answer) once the walks
// have looked at too many transitions.
class Witnesses {
 public:
  Witnesses(const FoldInput& in, std::size_t at) : in_(in), at_(at), k_(in.chain.steps.size()) {}

  // The nodes at the part's position with a path (weight 1 each); false when given up. Many
  // nodes are walked from on the pool's workers, a range each.
  bool nodes_with_paths(std::vector<std::uint64_t>& nodes, std::vector<std::uint64_t>& weights) {
    const std::uint64_t node_limit = in_.node_limit;
    std::vector<std::uint8_t>& alive = *in_.loose_reach;
    if (alive.empty()) {
      // The level tables with no relationship kept apart (the tables keeping them apart cost
      // several times more): they reach every node of a path keeping them apart, and the walks
      // keep them apart. From the first position up: the counts back from the far end are made
      // once.
      alive.assign((k_ + 1) * node_limit, 0);
      in_.held.add((k_ + 1) * node_limit);
      FoldedChain loose = in_.chain;
      loose.apart = false;
      ChainCounts levels(loose, in_.graph, in_.layout, in_.held, in_.chunk, in_.chunk_ids);
      std::vector<std::uint64_t> reached;
      for (std::size_t q = 0; q <= k_; ++q) {
        levels.reached_at(q, false, reached);
        for (const std::uint64_t v : reached) alive[q * node_limit + v] = 1;
      }
    }
    alive_ = &alive;
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t v = 0; v < node_limit; ++v) {
      if (alive[at_ * node_limit + v] != 0) candidates.push_back(v);
    }
    in_.held.add(candidates.size() * sizeof(std::uint64_t));
    const std::uint64_t rel_limit = in_.graph.next_edge_id();
    for (const auto& st : in_.chain.steps) {
      steps_.push_back(std::make_unique<StepTest>(in_.graph, in_.layout, st, rel_limit, deciding_));
    }
    // Positions filled in turn: down from the node to the first, then up to the last.
    for (std::size_t q = at_; q-- > 0;) order_.push_back(q);
    for (std::size_t q = at_ + 1; q <= k_; ++q) order_.push_back(q);
    std::vector<std::uint8_t> found(candidates.size(), 0);
    in_.held.add(candidates.size());
    std::atomic<bool> given_up = false;
    const auto walk = [&](std::size_t begin, std::size_t end, const core::GraphAccess* via) {
      Walker w;
      w.via = via;
      w.path.assign(k_ + 1, 0);
      w.rels.assign(k_, 0);
      w.buffers.resize(k_);
      w.budget = 256 * (end - begin) + 65536;
      for (std::size_t i = begin; i < end; ++i) {
        if (given_up.load(std::memory_order_relaxed)) return;
        w.path[at_] = candidates[i];
        const std::optional<bool> has = fill(w, 0);
        if (!has) {
          given_up = true;
          return;
        }
        found[i] = *has ? 1 : 0;
      }
    };
    const core::GraphAccess* base =
        candidates.size() >= 1024 ? parallel_walk_view(in_.graph, candidates.size()) : nullptr;
    if (base != nullptr) {
      run_walk_chunks(
          base, candidates.size(), walk_chunk_count(candidates.size()),
          [&](std::size_t, std::size_t begin, std::size_t end) { walk(begin, end, base); });
    } else {
      walk(0, candidates.size(), nullptr);
    }
    if (given_up) return false;
    nodes.clear();
    weights.clear();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (found[i] == 0) continue;
      nodes.push_back(candidates[i]);
      weights.push_back(1);
    }
    return true;
  }

 private:
  // One walk's state: the path so far (its relationships by the order filled), a list of
  // transitions per position filled, and the transitions it may still look at.
  struct Walker {
    const core::GraphAccess* via = nullptr;
    std::vector<std::uint64_t> path, rels;
    std::vector<std::vector<Transition>> buffers;
    std::uint64_t budget = 0;
    std::uint32_t asked = 0;
  };

  // Whether positions order_[i..] can be filled; none once the budget is spent. A step without
  // Filters offers its first few transitions to a node reached, stopping there (a node of many
  // relationships is not listed whole where one of its first ones leads on); all of them only
  // where those lead nowhere.
  std::optional<bool> fill(Walker& w, std::size_t i) {
    if (i == order_.size()) return true;
    const std::size_t q = order_[i];
    const bool down = q < at_;
    const std::size_t from = down ? q + 1 : q - 1;
    StepTest& step = *steps_[down ? q : q - 1];
    const core::Direction dir = down ? step.down() : step.up();
    std::vector<Transition>& buffer = w.buffers[i];
    const std::uint8_t* alive = &(*alive_)[q * in_.node_limit];
    const auto taken = w.rels.begin() + static_cast<std::ptrdiff_t>(i);
    const auto leads = [&](const Transition& t) {
      return alive[t.neighbour] != 0 && std::find(w.rels.begin(), taken, t.rel) == taken;
    };
    const auto spend = [&](std::uint64_t n) {
      if ((++w.asked & 1023) == 0) eval::check_query_limits();
      if (n > w.budget) return false;
      w.budget -= n;
      return true;
    };
    const auto go_on = [&](const Transition& t) -> std::optional<bool> {
      w.path[q] = t.neighbour;
      w.rels[i] = t.rel;
      return fill(w, i + 1);
    };
    const std::size_t few = i + 1 == order_.size() ? 1 : 4;
    if (!step.filtered()) {
      buffer.clear();
      std::uint64_t offered = 0;
      const bool more = step.any_transition(w.path[from], dir, w.via, [&](const Transition& t) {
        ++offered;
        if (leads(t)) buffer.push_back(t);
        return buffer.size() == few;
      });
      if (!spend(offered + 1)) return std::nullopt;
      for (const Transition& t : buffer) {
        const std::optional<bool> has = go_on(t);
        if (!has || *has) return has;
      }
      if (!more) return false;  // every transition offered
    }
    const std::uint64_t one[1] = {w.path[from]};
    step.list(std::span<const std::uint64_t>(one, 1), dir, buffer, w.via);
    if (!spend(buffer.size() + 1)) return std::nullopt;
    for (const Transition& t : buffer) {
      if (!leads(t)) continue;
      const std::optional<bool> has = go_on(t);
      if (!has || *has) return has;
    }
    return false;
  }

  const FoldInput& in_;
  const std::size_t at_, k_;
  const std::vector<std::uint8_t>* alive_ = nullptr;  // FoldInput::loose_reach
  std::mutex deciding_;
  std::vector<std::unique_ptr<StepTest>> steps_;
  std::vector<std::size_t> order_;
};

// Whether the part's items show only which nodes have paths, where counting them costs more than
// finding one (relationships apart over three steps or more).
bool shows_only_reach(const FoldInput& in, const Part& part) {
  if (!in.chain.apart || in.chain.steps.size() < 3 || part.items.empty()) return false;
  for (const std::size_t i : part.items) {
    if (in.read.counts_rows[i]) return false;
    const auto* call = in.plan.aggregations[i].expr.as<ast::FunctionCall>();
    if (call == nullptr ||
        !(call->distinct || named(call->name, "min") || named(call->name, "max"))) {
      return false;
    }
  }
  return true;
}

// The fold of one part: its items aggregated over the weights of its nodes, per run of a group
// where it is counted per group.
class PartFold {
 public:
  PartFold(const FoldInput& in, std::size_t at, std::optional<ChainCounts::GroupLists>& far);
  PartFold(const PartFold&) = delete;
  PartFold& operator=(const PartFold&) = delete;

  // The part's rows; none when a total meets a float.
  std::optional<std::vector<frame::Row>> rows();
  const std::vector<ast::ProjectionItem>& items() const { return items_; }

 private:
  frame::Row run_row(GroupedAggregation& aggregated, std::size_t run,
                     const core::GraphAccess& via) const;
  void finish_run();
  bool add(frame::Row& row, std::uint64_t w, std::uint64_t node);
  std::uint32_t class_of(std::uint64_t v);
  bool feed_groups();
  void run_weights(std::size_t run);
  bool add_classes(std::size_t run);
  bool add_merged_ends(std::size_t run);
  bool add_nodes(std::size_t run);
  // A row of run `run` binding the part's node to `node`.
  frame::Row node_row(std::size_t run, std::uint64_t node) const {
    frame::Row row = frame::acquire_row(in_.layout.size());
    if (per_group_) row[*keys_slot_] = frame::SlotValue::node_ref(in_.keyed.groups[run].first);
    row[node_slot_] = frame::SlotValue::node_ref(node);
    return row;
  }

  const FoldInput& in_;
  const Part& part_;
  const std::optional<Focus>& keys_focus_;
  std::vector<ast::ProjectionItem> items_;
  // Sums and averages over a float could come out otherwise in another order, and the least or
  // greatest of values equal across types (2 and 2.0) is the one met first: asked first.
  std::vector<const ast::Expr*> totals_;
  // Where the totals are all plain sums and averages of one group, whether one met a float is
  // asked of the aggregation once all rows are in, not of each node before its row.
  bool floats_after_ = false;
  bool multiply_ = false;
  const std::vector<ast::ProjectionItem> no_keys_;
  GroupedAggregation aggregation_;
  std::optional<std::size_t> keys_slot_;
  // Counted per group, every row of a run has the run's keys: each run aggregates without keys
  // and its row takes the keys of the group's first node after.
  bool per_group_ = false;
  std::optional<GroupedAggregation> run_aggregation_;
  std::size_t aggregated_run_ = 0;
  bool run_added_ = false;
  std::vector<frame::Row> run_rows_;
  std::size_t node_slot_ = 0;
  std::optional<std::size_t> end_slot_;
  std::uint32_t added_ = 0;
  // The groups' keys in the order they come out, when the caller asks for them.
  std::unordered_set<std::string> seen_;
  std::string bytes_;
  bool note_keys_ = false;
  // Without the OPTIONAL step's end the totals read only the part's node: asked once per node.
  std::vector<std::uint8_t> floats_;  // per node: 1 no float, 2 a float
  std::size_t part_runs_ = 1;
  // Grouped by the far end: every group's counts at once, where their tables fit.
  ChainCounts::GroupLists by_far_group_;
  bool at_once_ = false;
  // Rows told apart only by the part's node, where neither the items nor the keys read it, go
  // in as one weighing their sum: one per OPTIONAL end (or none) in the order first met, and
  // the ends whose aggregated values are all alike (see below) as one.
  bool merge_ends_ = false;
  // Else, where the items read the OPTIONAL end and not the part's node, each node's ends whose
  // aggregated values are alike go in as one row weighing their number of them, in the order
  // first met: the ends' values are asked once per end, not once per path's row.
  bool class_ends_ = false;
  std::vector<MergedEnd> merged_;
  std::vector<std::uint32_t> end_index_;  // per class of ends: its place in `merged_`
  // Rows of nodes whose aggregated values are all alike (equal integers, strings, booleans or
  // nulls) go in as one weighing their sum, where neither the keys nor anything else tells them
  // apart: one per class of a group's nodes, in the order first met.
  bool merge_values_ = false;
  std::vector<const ast::Expr*> args_;
  std::vector<bool> only_null_;  // per argument: a plain count's, telling only null or not
  std::vector<std::uint32_t> value_class_;  // per node id: its class + 1 (0: not asked yet)
  std::unordered_map<std::string, std::uint32_t> class_of_values_;
  std::vector<std::uint64_t> class_node_, class_weight_;  // per class: a node, the run's weight
  std::vector<std::uint8_t> class_met_;
  std::vector<std::uint32_t> class_order_;
  frame::Row scratch_;
  // The rows of the part's groups made one node at a time, where that answered.
  std::optional<std::vector<frame::Row>> grouped_;
};

// The part's items: its aggregates, a plain count of a node the chain binds counting the rows.
std::vector<ast::ProjectionItem> part_items(const FoldInput& in, const Part& part) {
  std::vector<ast::ProjectionItem> items;
  for (std::size_t i : part.items) {
    const auto& item = in.plan.aggregations[i];
    items.push_back({in.read.counts_rows[i] ? ast::Expr(ast::FunctionCall{"count", false, {}})
                                            : item.expr.clone(),
                     item.alias, item.source_text});
  }
  return items;
}

PartFold::PartFold(const FoldInput& in, std::size_t at, std::optional<ChainCounts::GroupLists>& far)
    : in_(in),
      part_(in.read.parts[at]),
      keys_focus_(in.read.keys_focus),
      items_(part_items(in, part_)),
      multiply_(in.chain.optional && !part_.focus.pendant),
      aggregation_(!in.plan.keys.empty() ? in.plan.keys : no_keys_, items_) {
  const FoldedChain& chain = in.chain;
  const frame::FrameLayout& layout = in.layout;
  bool plain_sums = true;
  for (const auto& item : items_) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (!call->args.empty() && (named(call->name, "sum") || named(call->name, "avg") ||
                                named(call->name, "min") || named(call->name, "max"))) {
      totals_.push_back(&call->args[0]);
      plain_sums =
          plain_sums && !call->distinct && !named(call->name, "min") && !named(call->name, "max");
    }
  }
  keys_slot_ = keys_focus_ ? layout.slot_of(chain.nodes[keys_focus_->at].name) : std::nullopt;
  per_group_ = keys_focus_ && part_.focus.at != keys_focus_->at;
  floats_after_ = !totals_.empty() && plain_sums && in.plan.keys.empty() && !per_group_;
  node_slot_ = *layout.slot_of(chain.nodes[part_.focus.at].name);
  end_slot_ = part_.focus.pendant ? layout.slot_of(chain.optional->node.name) : std::nullopt;
  note_keys_ = in.group_keys != nullptr && at == 0 && !in.plan.keys.empty() && !keys_focus_;
  if (!totals_.empty() && !floats_after_ && !part_.focus.pendant) floats_.assign(in.node_limit, 0);
  // Aggregates over the keys' own node need no group counted apart.
  const std::size_t runs = in.keyed.runs;
  part_runs_ = per_group_ ? runs : keys_focus_ && runs == 0 ? 0 : 1;
  if (per_group_ && part_.focus.at < keys_focus_->at) {
    at_once_ = far.has_value();
    if (at_once_) by_far_group_ = std::move(*far);
    far.reset();
  } else if (per_group_) {
    at_once_ = in.counts.weights_by_first_group(part_.focus.at, multiply_, runs, by_far_group_);
  }
  if (end_slot_) {
    // The items as the part aggregates them: a count of the rows reads nothing.
    ast::NameSet read;
    for (const auto& item : items_) ast::expr_dependencies(item.expr, read);
    const bool reads_node = read.count(chain.nodes[part_.focus.at].name) != 0;
    merge_ends_ = !reads_node && (per_group_ || in.plan.keys.empty());
    class_ends_ = !reads_node && !merge_ends_;
  }
  if (merge_ends_) {
    end_index_.assign(in.node_limit + 1, kUnmerged);
    in.held.add((in.node_limit + 1) * sizeof(std::uint32_t));
  }
  merge_values_ = !end_slot_ && (per_group_ || in.plan.keys.empty());
  for (const auto& item : items_) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    for (const auto& a : call->args) {
      args_.push_back(&a);
      only_null_.push_back(!call->distinct && named(call->name, "count"));
    }
  }
  if (merge_values_ || merge_ends_ || class_ends_) {
    value_class_.assign(in.node_limit + 1, 0);
    in.held.add((in.node_limit + 1) * sizeof(std::uint32_t));
    scratch_ = frame::acquire_row(layout.size());
  }
}

// A run's row: its aggregates with the keys of the group's first node.
frame::Row PartFold::run_row(GroupedAggregation& aggregated, std::size_t run,
                             const core::GraphAccess& via) const {
  const frame::FrameLayout& layout = in_.layout;
  std::vector<frame::Row> finished = aggregated.finish(via, layout);
  frame::Row keyed = frame::acquire_row(layout.size());
  keyed[*keys_slot_] = frame::SlotValue::node_ref(in_.keyed.groups[run].first);
  for (const auto& key : in_.plan.keys) {
    if (const auto slot = layout.slot_of(ast::item_column_name(key))) {
      finished.front()[*slot] =
          frame::slot_from_value(eval::eval_expr(key.expr, keyed, via, layout));
    }
  }
  return std::move(finished.front());
}

void PartFold::finish_run() {
  if (!run_aggregation_) return;
  if (run_added_) run_rows_.push_back(run_row(*run_aggregation_, aggregated_run_, in_.graph));
  run_aggregation_.reset();
  run_added_ = false;
}

// Adds a row standing for `w` rows; false when a total meets a float.
bool PartFold::add(frame::Row& row, std::uint64_t w, std::uint64_t node) {
  const core::GraphAccess& graph = in_.graph;
  const frame::FrameLayout& layout = in_.layout;
  if (note_keys_) {
    (void)grouping_values(in_.plan.keys, row, graph, layout, bytes_);
    if (seen_.insert(bytes_).second) in_.group_keys->push_back(bytes_);
  }
  if (!totals_.empty() && !floats_after_) {
    std::uint8_t* known = floats_.empty() ? nullptr : &floats_[node];
    if (known == nullptr || *known == 0) {
      bool any = false;
      for (const ast::Expr* e : totals_) {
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
  if (run_aggregation_) {
    run_aggregation_->add(row, graph, layout, w);
    run_added_ = true;
  } else {
    aggregation_.add(row, graph, layout, w);
  }
  if ((++added_ & 4095) == 0) eval::check_query_limits();
  return true;
}

// The class of a node of the part's position, or with `merge_ends_` or `class_ends_` of an
// OPTIONAL end (node_limit: none).
std::uint32_t PartFold::class_of(std::uint64_t v) {
  if (value_class_[v] != 0) return value_class_[v] - 1;
  if (!merge_ends_ && !class_ends_) {
    scratch_[node_slot_] = frame::SlotValue::node_ref(v);
  } else if (v == in_.node_limit) {
    scratch_[*end_slot_] = frame::SlotValue::null();
  } else {
    scratch_[*end_slot_] = frame::SlotValue::node_ref(v);
  }
  std::string values;
  bool alike = true;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const CypherValue x = eval::eval_expr(*args_[i], scratch_, in_.graph, in_.layout);
    if (!x.is(ValueKind::Null) && only_null_[i]) {
      values += 'v';
    } else if (!append_alike_bytes(x, values)) {
      alike = false;  // a class of its own
      break;
    }
  }
  auto c = static_cast<std::uint32_t>(class_node_.size());
  if (alike) {
    const auto [it, added] = class_of_values_.try_emplace(std::move(values), c);
    if (!added) c = it->second;
  }
  if (c == class_node_.size()) {
    class_node_.push_back(v);
    class_weight_.push_back(0);
    class_met_.push_back(0);
    in_.held.add(64);
  }
  value_class_[v] = c + 1;
  return c;
}

// Counted at once for every group, with the nodes of alike values merged: each group's row made
// from its classes' weights; where the groups' nodes are many (a sixteenth of the least parallel
// work), on the pool's workers, a range of groups each. False when a total meets a float.
bool PartFold::feed_groups() {
  const frame::FrameLayout& layout = in_.layout;
  // Every node's class first, and whether a total meets a float (the plain rows answer).
  std::size_t entries = 0;
  for (const auto& counted : by_far_group_) {
    entries += counted.size();
    for (const auto& [v, w] : counted) (void)class_of(v);
  }
  if (!totals_.empty()) {
    for (const std::uint64_t v : class_node_) {
      scratch_[node_slot_] = frame::SlotValue::node_ref(v);
      for (const ast::Expr* e : totals_) {
        if (eval::eval_expr(*e, scratch_, in_.graph, layout).is(ValueKind::Float)) return false;
      }
    }
  }
  std::vector<std::optional<frame::Row>> made(part_runs_);
  const auto make_rows = [&](std::size_t begin, std::size_t end, const core::GraphAccess& via) {
    std::vector<std::uint64_t> weight(class_node_.size(), 0);
    std::vector<std::uint8_t> met(class_node_.size(), 0);
    std::vector<std::uint32_t> order;
    for (std::size_t run = begin; run < end; ++run) {
      const auto& counted = by_far_group_[run];
      if (counted.empty()) continue;
      GroupedAggregation one(no_keys_, items_);
      for (const auto& [v, w] : counted) {
        const std::uint32_t c = value_class_[v] - 1;
        if (met[c] == 0) met[c] = 1, order.push_back(c);
        weight[c] += w;
      }
      for (const std::uint32_t c : order) {
        frame::Row row = node_row(run, class_node_[c]);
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
                                      ? parallel_walk_view(in_.graph, kParallelWalkNodes)
                                      : nullptr;
  if (base != nullptr) {
    run_walk_chunks(
        base, part_runs_, walk_chunk_count(std::max(part_runs_ * 1024, kParallelWalkNodes)),
        [&](std::size_t, std::size_t begin, std::size_t end) { make_rows(begin, end, *base); });
  } else {
    make_rows(0, part_runs_, in_.graph);
  }
  for (std::size_t run = 0; run < part_runs_; ++run) {
    if (!made[run]) continue;
    in_.keyed.alive[run] = true;
    run_rows_.push_back(std::move(*made[run]));
  }
  return true;
}

// The nodes of the part's position in run `run` and their weights, into in_.nodes and
// in_.weights.
void PartFold::run_weights(std::size_t run) {
  std::vector<std::uint64_t>& nodes = in_.nodes;
  std::vector<std::uint64_t>& weights = in_.weights;
  KeyGroups& keyed = in_.keyed;
  if (at_once_) {
    const auto& counted = by_far_group_[run];
    nodes.resize(counted.size());
    weights.resize(counted.size());
    for (std::size_t i = 0; i < counted.size(); ++i) {
      nodes[i] = counted[i].first;
      weights[i] = counted[i].second;
    }
  } else if (per_group_) {
    if (run > 0) {
      for (std::uint64_t u : keyed.groups[run - 1].members) keyed.only[u] = 0;
    }
    for (std::uint64_t u : keyed.groups[run].members) keyed.only[u] = 1;
    in_.counts.restrict(keys_focus_->at, &keyed.only, static_cast<std::uint32_t>(run));
  }
  if (keyed.exact && !per_group_ && multiply_ == in_.chain.optional.has_value()) {
    nodes = keyed.listed_nodes;
    weights = keyed.listed_weights;
  } else if (!per_group_ && !keys_focus_ && shows_only_reach(in_, part_) &&
             Witnesses(in_, part_.focus.at).nodes_with_paths(nodes, weights)) {
    // Each node once: the items show only which nodes have paths.
  } else if (!at_once_) {
    in_.counts.weights_at(part_.focus.at, multiply_, nodes, weights);
  }
}

// The nodes a single run's classes are tried on before it gives them up where most of those
// nodes have values of their own.
constexpr std::size_t kClassTrial = 4096;

// The run's nodes as one row per class of alike values. A single run whose first nodes are mostly
// of values of their own (ids, names) gives the classes up: asking each node's class would cost
// more than the rows it saves. The classes met so far then go in, and each node after as a row
// of its own (the totals meet no float, so that no aggregate tells the orders apart).
bool PartFold::add_classes(std::size_t run) {
  const std::vector<std::uint64_t>& nodes = in_.nodes;
  std::size_t i = 0;
  for (; i < nodes.size(); ++i) {
    if (i == kClassTrial && part_runs_ == 1 && class_node_.size() * 2 > kClassTrial) break;
    const std::uint32_t c = class_of(nodes[i]);
    if (class_met_[c] == 0) {
      class_met_[c] = 1;
      class_order_.push_back(c);
    }
    class_weight_[c] += in_.weights[i];
  }
  for (const std::uint32_t c : class_order_) {
    frame::Row row = node_row(run, class_node_[c]);
    if (!add(row, class_weight_[c], class_node_[c])) return false;
    class_met_[c] = 0;
    class_weight_[c] = 0;
  }
  class_order_.clear();
  for (; i < nodes.size(); ++i) {
    frame::Row row = node_row(run, nodes[i]);
    if (!add(row, in_.weights[i], nodes[i])) return false;
  }
  return true;
}

// The run's nodes as one row per class of alike OPTIONAL ends.
bool PartFold::add_merged_ends(std::size_t run) {
  const std::uint64_t node_limit = in_.node_limit;
  const std::uint64_t no_end[1] = {node_limit};  // no end: one row of null
  for (std::size_t i = 0; i < in_.nodes.size(); ++i) {
    std::span<const std::uint64_t> ends = in_.counts.pendant_ends(in_.nodes[i]);
    if (ends.empty()) ends = no_end;
    for (const std::uint64_t o : ends) {
      const std::uint32_t c = class_of(o);
      std::uint32_t& at = end_index_[c];
      if (at == kUnmerged) {
        at = static_cast<std::uint32_t>(merged_.size());
        merged_.push_back({class_node_[c], 0, in_.nodes[i]});
      }
      merged_[at].weight += in_.weights[i];
    }
  }
  for (const MergedEnd& m : merged_) {
    end_index_[value_class_[m.end] - 1] = kUnmerged;
    frame::Row row = node_row(run, m.first);
    if (m.end != node_limit) row[*end_slot_] = frame::SlotValue::node_ref(m.end);
    if (!add(row, m.weight, m.first)) return false;
  }
  merged_.clear();
  return true;
}

// The run's nodes one row each, with each of its OPTIONAL ends where the part reads them (with
// `class_ends_`, one per class of alike ends).
bool PartFold::add_nodes(std::size_t run) {
  const std::vector<std::uint64_t>& nodes = in_.nodes;
  const std::vector<std::uint64_t>& weights = in_.weights;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    frame::Row row = node_row(run, nodes[i]);
    if (!end_slot_) {
      if (!add(row, weights[i], nodes[i])) return false;
      continue;
    }
    const std::span<const std::uint64_t> ends = in_.counts.pendant_ends(nodes[i]);
    if (ends.empty()) {
      if (!add(row, weights[i], nodes[i])) return false;
      continue;
    }
    if (!class_ends_) {
      for (std::uint64_t o : ends) {
        row[*end_slot_] = frame::SlotValue::node_ref(o);
        if (!add(row, weights[i], nodes[i])) return false;
      }
      continue;
    }
    for (const std::uint64_t o : ends) {
      const std::uint32_t c = class_of(o);
      if (class_met_[c] == 0) {
        class_met_[c] = 1;
        class_order_.push_back(c);
      }
      ++class_weight_[c];
    }
    for (const std::uint32_t c : class_order_) {
      row[*end_slot_] = frame::SlotValue::node_ref(class_node_[c]);
      const bool added = add(row, weights[i] * class_weight_[c], nodes[i]);
      class_met_[c] = 0;
      class_weight_[c] = 0;
      if (!added) {
        class_order_.clear();
        return false;
      }
    }
    class_order_.clear();
  }
  return true;
}

std::optional<std::vector<frame::Row>> PartFold::rows() {
  KeyGroups& keyed = in_.keyed;
  const bool fed = per_group_ && at_once_ && merge_values_;
  if (fed && !feed_groups()) return std::nullopt;
  for (std::size_t run = 0; !fed && run < part_runs_; ++run) {
    if (per_group_) {
      finish_run();
      run_aggregation_.emplace(no_keys_, items_);
      aggregated_run_ = run;
    }
    run_weights(run);
    if (per_group_ && !in_.nodes.empty()) keyed.alive[run] = true;
    if (!merge_values_ && !merge_ends_ && !per_group_ && part_runs_ == 1 &&
        in_.read.parts.size() == 1) {
      // Grouped by the part's own node: each node's group found once, no row per node (nor
      // per OPTIONAL end, whose values are read once per end).
      NodeGroupsOut out;
      if (note_keys_) out.group_keys = in_.group_keys;
      std::optional<NodeEnds> ends;
      if (end_slot_) {
        ends.emplace(NodeEnds{in_.chain.optional->node.name,
                              [this](std::uint64_t u) { return in_.counts.pendant_ends(u); }});
      }
      grouped_ = node_groups_aggregation(
          in_.plan.keys, items_, in_.chain.nodes[part_.focus.at].name, in_.nodes, in_.weights,
          in_.graph, in_.layout, {}, out, ends ? &*ends : nullptr);
      if (grouped_) break;
    }
    const bool added = merge_values_ ? add_classes(run)
                       : merge_ends_ ? add_merged_ends(run)
                                     : add_nodes(run);
    if (!added) return std::nullopt;
  }
  if (grouped_) return std::move(*grouped_);
  if (per_group_ && part_runs_ > 0) {
    for (std::uint64_t u : keyed.groups[part_runs_ - 1].members) keyed.only[u] = 0;
  }
  if (keys_focus_) in_.counts.restrict(keys_focus_->at, nullptr);
  finish_run();
  if (floats_after_ && aggregation_.ungrouped_float_total()) return std::nullopt;
  return per_group_ ? std::move(run_rows_) : aggregation_.finish(in_.graph, in_.layout);
}

}  // namespace

bool fold_part(const FoldInput& in, std::size_t at, std::optional<ChainCounts::GroupLists>& far,
               std::vector<frame::Row>& out, bool first) {
  const Part& part = in.read.parts[at];
  const bool weighed =
      in.keyed.weighed && in.read.keys_focus && sums_over_paths(in.plan, in.read, part);
  std::optional<PartFold> fold;
  std::optional<std::vector<frame::Row>> rows;
  // Summed off one count of the whole chain, the repeats of three or more steps apart are taken
  // off by one walk, while the folds of the scan's chunks take them off side by side on the pool:
  // those chains stay with the chunks' folds.
  const bool one_walk_repeats = in.chain.apart && in.chain.steps.size() >= 3;
  const bool ungrouped = !weighed && !in.read.keys_focus && in.plan.keys.empty() &&
                         !part.focus.pendant && !one_walk_repeats &&
                         sums_over_paths(in.plan, in.read, part);
  if (weighed) {
    rows = weighed_part_rows(in, at);
  } else if (ungrouped && (rows = ungrouped_part_rows(in, at))) {
    // Summed straight off the nodes' weights.
  } else {
    fold.emplace(in, at, far);
    rows = fold->rows();
  }
  if (!rows) return false;
  if (first) {
    out = std::move(*rows);
    return true;
  }
  // The same groups in the same order (every group has paths through each position).
  if (rows->size() != out.size()) {
    throw CypherError::runtime("internal error: a folded chain's parts disagree on groups");
  }
  std::vector<std::size_t> slots;
  if (fold) {
    for (const auto& item : fold->items()) {
      if (const auto slot = in.layout.slot_of(ast::item_column_name(item))) slots.push_back(*slot);
    }
  } else {
    for (const std::size_t i : part.items) {
      if (const auto slot = in.layout.slot_of(ast::item_column_name(in.plan.aggregations[i]))) {
        slots.push_back(*slot);
      }
    }
  }
  for (std::size_t r = 0; r < rows->size(); ++r) {
    for (const std::size_t slot : slots) out[r][slot] = std::move((*rows)[r][slot]);
  }
  return true;
}

}  // namespace lumivale::cypher::operators::folded
