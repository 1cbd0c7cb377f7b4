#include "cypher/operators/counted_expand.h"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>
#include <variant>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "cypher/bytecode/program.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/build_operator.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::operators {
namespace {

std::optional<CountedStep> step_at(const planner::LogicalPlan* node) {
  if (node == nullptr) return std::nullopt;
  CountedStep step;
  if (const auto* p = node->as<planner::ExpandAll>()) {
    step.expand = p, step.direction = core::kOutgoing;
  } else if (const auto* p = node->as<planner::ExpandInto>()) {
    step.expand = p, step.direction = core::kIncoming;
  } else if (const auto* p = node->as<planner::ExpandBoth>()) {
    step.expand = p, step.direction = core::kBoth;
  } else {
    return std::nullopt;
  }
  if (step.expand->range || !step.expand->input) return std::nullopt;
  step.types = step.expand->types;
  step.to = step.expand->to;
  return step;
}

// Whether the predicate reads no name but `node`.
bool reads_only(const ast::Expr& predicate, const std::string& node) {
  ast::NameSet names;
  ast::expr_dependencies(predicate, names);
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == node; });
}

// Where the plain steps meet a path first: the rank of the path's first part one level down and
// the position of its last step in that node's list.
struct Met {
  std::uint64_t rank = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
  friend bool operator<(const Met& a, const Met& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.position < b.position;
  }
};

// A node reached on one level: the paths reaching it, where the first of them is met, and
// whether its Filters admit it (0 not asked yet, 1 admitted, 2 refused).
struct Reach {
  std::uint64_t paths = 0;
  Met met;
  std::uint64_t rank = 0;
  std::uint8_t state = 0;
};

constexpr std::uint8_t kAdmitted = 1, kRefused = 2;

// The nodes of one level: a table over the id range when the level is expected to be large, a
// map otherwise; `touched` lists the nodes asked about, in the order first asked.
class LevelTable {
 public:
  LevelTable(const core::GraphAccess& graph, bool large) {
    const std::uint64_t limit = graph.next_node_id();
    if (large && limit <= 4 * graph.node_count() + 4096) table_.assign(limit, Reach{});
  }
  // The entry of a node; one not asked about yet has state 0 (the caller decides it and lists
  // the node in `touched`).
  Reach& at(std::uint64_t node) { return node < table_.size() ? table_[node] : map_[node]; }
  std::uint64_t bytes() const {
    return table_.size() * sizeof(Reach) + map_.size() * (sizeof(Reach) + 48) +
           touched.capacity() * sizeof(std::uint64_t);
  }
  std::vector<std::uint64_t> touched;

 private:
  std::vector<Reach> table_;
  std::unordered_map<std::uint64_t, Reach> map_;
};

struct RelKey {
  std::uint64_t node;
  std::uint64_t rel;
  friend bool operator==(const RelKey&, const RelKey&) = default;
};
struct RelKeyHash {
  std::size_t operator()(const RelKey& k) const {
    return (k.rel * 0x9E3779B97F4A7C15ULL) ^ (k.node * 0xC4CEB9FE1A85EC53ULL);
  }
};

// The Filters of one level, each compiled once when it compiles; evaluated on a row binding only
// the level's node.
class LevelFilters {
 public:
  LevelFilters(const std::vector<const ast::Expr*>& filters, const frame::FrameLayout& layout,
               std::optional<std::size_t> slot)
      : scratch_(frame::acquire_row(layout.size())) {
    if (slot) slot_ = *slot;
    for (const ast::Expr* f : filters) {
      Entry e{f, bytecode::Program::compile(*f, layout)};
      entries_.push_back(std::move(e));
    }
  }
  bool empty() const { return entries_.empty(); }
  bool admits(std::uint64_t node, const core::GraphAccess& graph,
              const frame::FrameLayout& layout) {
    scratch_[slot_] = frame::SlotValue::node_ref(node);
    for (const Entry& e : entries_) {
      const bool keep =
          e.program ? e.program->eval(scratch_, graph)
                    : eval::condition_truth(eval::eval_expr(*e.expr, scratch_, graph, layout))
                          .value_or(false);
      if (!keep) return false;
    }
    return true;
  }

 private:
  struct Entry {
    const ast::Expr* expr;
    std::optional<bytecode::Program> program;
  };
  std::vector<Entry> entries_;
  frame::Row scratch_;
  std::size_t slot_ = 0;
};

// One step's candidates of a batch of nodes: (position in the batch, relationship, neighbour,
// position in the node's list).
struct Candidate {
  std::uint32_t at;
  std::uint32_t position;
  std::uint64_t rel;
  std::uint64_t neighbour;
};

// The type filters of a step: one per distinct known name in order, every type when none is
// named; a name the graph does not know has no relationships.
std::vector<std::optional<std::uint32_t>> type_filters(const core::GraphAccess& graph,
                                                       std::span<const std::string> types) {
  if (types.empty()) return {std::nullopt};
  std::vector<std::optional<std::uint32_t>> out;
  for (const std::string& name : types) {
    const auto id = graph.interner().lookup(name);
    if (id && std::find(out.begin(), out.end(), std::optional(*id)) == out.end()) {
      out.emplace_back(*id);
    }
  }
  return out;
}

void candidates_of(const core::GraphAccess& graph, std::span<const std::uint64_t> nodes,
                   core::Direction direction,
                   const std::vector<std::optional<std::uint32_t>>& types,
                   std::vector<Candidate>& out) {
  out.clear();
  std::size_t walked = ~std::size_t{0};
  std::uint32_t position = 0;
  walk_steps(graph, nodes, direction, types,
             [&](std::size_t at, std::uint64_t rel, std::uint64_t neighbour) {
               if (at != walked) walked = at, position = 0;
               out.push_back({static_cast<std::uint32_t>(at), position++, rel, neighbour});
             });
}

}  // namespace

std::optional<CountedChain> counted_chain_of(const planner::LogicalPlan& top,
                                             const ast::NameSet& read_above) {
  CountedChain chain;
  const planner::LogicalPlan* at = &top;
  while (true) {
    const planner::LogicalPlan* level_top = at;
    std::vector<const ast::Expr*> filters;
    while (at != nullptr && at->as<planner::Filter>() != nullptr) {
      filters.push_back(&at->as<planner::Filter>()->predicate);
      at = at->as<planner::Filter>()->input.get();
    }
    auto step = step_at(at);
    if (!step) {
      chain.input = level_top;
      break;
    }
    std::reverse(filters.begin(), filters.end());
    step->filters = std::move(filters);
    chain.steps.push_back(std::move(*step));
    at = chain.steps.back().expand->input.get();
  }
  if (chain.steps.empty() || chain.input == nullptr) return std::nullopt;
  std::reverse(chain.steps.begin(), chain.steps.end());
  chain.start = chain.steps.front().expand->from;
  chain.end = chain.steps.back().expand->to;

  ast::NameSet names;  // the chain's own names: each once, none bound below
  names.insert(chain.start);
  ast::NameSet bound;
  planner::bound_variables(*chain.input, bound);
  if (bound.count(chain.start) == 0) return std::nullopt;
  for (std::size_t i = 0; i < chain.steps.size(); ++i) {
    CountedStep& s = chain.steps[i];
    const planner::ExpandFields& e = *s.expand;
    if (i > 0 && e.from != chain.steps[i - 1].expand->to) return std::nullopt;
    for (const std::string* name : {&e.rel, &e.to}) {
      if (name->empty() || bound.count(*name) != 0 || !names.insert(*name).second) {
        return std::nullopt;
      }
    }
    for (const std::string& excluded : e.exclude_rels) {
      if (i != 1 || excluded != chain.steps[0].expand->rel) return std::nullopt;
      s.apart = true;
    }
    for (const ast::Expr* f : s.filters) {
      if (!reads_only(*f, e.to)) return std::nullopt;
    }
  }
  for (const std::string& name : read_above) {
    if (name != chain.end) return std::nullopt;
  }
  return chain;
}

bool weight_neutral_aggregate(const ast::Expr& item) {
  bool neutral = true;
  const auto check = [&](const ast::FunctionCall& call) {
    if (call.distinct) return;
    const std::string& n = call.name;
    const auto is = [&](std::string_view want) {
      return n.size() == want.size() &&
             std::equal(n.begin(), n.end(), want.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
             });
    };
    if (!(is("count") || is("sum") || is("avg") || is("min") || is("max"))) neutral = false;
  };
  if (const auto* call = item.as<ast::FunctionCall>();
      call != nullptr && checks::is_aggregate_function(call->name)) {
    check(*call);
    return neutral;
  }
  std::size_t counter = 0;
  eval::BindingMap unused;
  const eval::AggregateValue note = [&](const ast::FunctionCall& call) {
    check(call);
    return CypherValue::null();
  };
  (void)eval::substitute_aggregate_calls(item, note, counter, unused);
  return neutral;
}

std::uint64_t& counted_expansion_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

bool& counted_expansion_allowed() {
  thread_local bool allowed = true;
  return allowed;
}

CountedExpand::CountedExpand(CountedChain chain, CountedOrder order)
    : chain_(std::move(chain)), order_(order) {}

CountedExpand::~CountedExpand() = default;

std::optional<frame::Row> CountedExpand::next(const core::GraphAccess& graph,
                                              const frame::FrameLayout& layout) {
  if (!started_) {
    started_ = true;
    run(graph, layout);
  }
  if (at_ >= ends_.size()) return std::nullopt;
  frame::Row row = frame::acquire_row(layout.size());
  row[end_slot_] = frame::SlotValue::node_ref(ends_[at_]);
  weight_ = weights_[at_];
  ++at_;
  return row;
}

void CountedExpand::run(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  const auto start_slot = layout.slot_of(chain_.start);
  const auto end_slot = layout.slot_of(chain_.end);
  if (!start_slot || !end_slot) return;
  end_slot_ = *end_slot;
  ++counted_expansion_runs();

  // The starts, each once in the order first met, with the rows naming it.
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> start_paths;
  {
    std::unordered_map<std::uint64_t, std::size_t> index;
    const auto add = [&](std::uint64_t id) {
      const auto [it, added] = index.try_emplace(id, starts.size());
      if (added) {
        starts.push_back(id);
        start_paths.push_back(0);
      }
      ++start_paths[it->second];
    };
    const auto* scan = chain_.input->as<planner::AllNodesScan>();
    std::optional<std::vector<std::uint64_t>> ids;
    if (scan != nullptr) ids = eval::take_seed_ids();
    if (scan != nullptr && !ids) {
      // The ids the scan would put on its rows, each once, without the rows.
      ids = scan->label ? graph.nodes_with_label(*scan->label) : graph.all_node_ids();
      starts = std::move(*ids);
      start_paths.assign(starts.size(), 1);
    } else if (ids) {
      for (std::uint64_t id : *ids) add(id);
    } else {
      const OperatorPtr source = build_operator(*chain_.input);
      std::uint32_t pulled = 0;
      while (auto row = source->next(graph, layout)) {
        const frame::SlotValue& slot = (*row)[*start_slot];
        if (!slot.is_null()) add(eval::slot_node_id(slot));
        if ((++pulled & 4095) == 0) eval::check_query_limits();
      }
    }
  }
  held_.add(starts.size() * 2 * sizeof(std::uint64_t));

  // Level by level: the nodes of the level below (in the order their paths are walked, with
  // their paths and ranks) give the next level's. A rank orders nodes of one level: where the
  // plain steps first meet a path to the node (FirstMet), or the first start reaching it (ByStart).
  const bool ordered = order_ != CountedOrder::Any;
  const bool by_start = order_ == CountedOrder::ByStart;
  std::vector<std::uint64_t> nodes = std::move(starts);
  std::vector<std::uint64_t> paths = std::move(start_paths);
  std::vector<std::uint64_t> ranks;
  if (ordered) {
    ranks.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) ranks[i] = i;
  }
  // The first level's paths over each relationship into a node and, for the order, the rank of
  // the first path in and of the first over another relationship than that one's: what the second
  // step needs when it may not take the first's relationship again.
  std::unordered_map<RelKey, std::uint64_t, RelKeyHash> over;
  struct FirstIn {
    std::uint64_t rel;
    std::uint64_t other = std::numeric_limits<std::uint64_t>::max();
  };
  std::unordered_map<std::uint64_t, FirstIn> first_in;
  std::vector<Candidate> batch;
  std::uint64_t walk = 0;  // the first level's walk position: the rank of its paths

  for (std::size_t level = 0; level < chain_.steps.size() && !nodes.empty(); ++level) {
    const CountedStep& step = chain_.steps[level];
    const auto types = type_filters(graph, step.types);
    // A label the graph does not know yet is carried by no node.
    std::optional<std::uint32_t> label;
    if (step.label) {
      label = graph.interner().lookup(*step.label);
      if (!label) {
        nodes.clear();
        paths.clear();
        break;
      }
    }
    LevelFilters filters(step.filters, layout, layout.slot_of(step.to));
    const bool large = nodes.size() * 64 >= graph.next_node_id();
    LevelTable table(graph, large);
    const bool next_apart = level + 1 < chain_.steps.size() && chain_.steps[level + 1].apart;
    const core::Direction next_dir =
        next_apart ? chain_.steps[level + 1].direction : core::kOutgoing;
    // The same way round, two steps can share a relationship only where it is a self-loop.
    const bool same_way = next_apart && next_dir == step.direction && next_dir != core::kBoth;

    std::uint32_t pulled = 0;
    for (std::size_t from = 0; from < nodes.size(); from += kWalkBatch) {
      const std::size_t n = std::min(kWalkBatch, nodes.size() - from);
      const std::span<const std::uint64_t> span = std::span(nodes).subspan(from, n);
      candidates_of(graph, span, step.direction, types, batch);
      for (const Candidate& c : batch) {
        const std::size_t b = from + c.at;
        std::uint64_t count = paths[b];
        std::uint64_t back = 0;
        if (step.apart && !over.empty()) {
          if (const auto it = over.find({nodes[b], c.rel}); it != over.end()) back = it->second;
        }
        const std::uint64_t here = walk++;
        if (back >= count) continue;
        count -= back;
        Reach& r = table.at(c.neighbour);
        if (r.state == 0) {
          const bool labelled = !label || graph.has_label(c.neighbour, *label);
          r.state = labelled && (filters.empty() || filters.admits(c.neighbour, graph, layout))
                        ? kAdmitted
                        : kRefused;
          table.touched.push_back(c.neighbour);
        }
        if (r.state == kRefused) continue;
        r.paths += count;
        if (ordered) {
          // The rank of the path's part one level down.
          std::uint64_t below = level == 0 && !by_start ? here : ranks[b];
          if (back > 0) {
            // The first path into the middle went over this relationship: the first left is the
            // first over another one.
            const auto it = first_in.find(nodes[b]);
            if (it != first_in.end() && it->second.rel == c.rel) below = it->second.other;
          }
          const Met met{below, by_start || level == 0 ? 0 : c.position};
          if (met < r.met) r.met = met;
          if (level == 0 && next_apart) {
            auto [it, added] = first_in.try_emplace(c.neighbour, FirstIn{c.rel});
            if (!added && it->second.rel != c.rel && below < it->second.other) {
              it->second.other = below;
            }
          }
        }
        if (next_apart && (!same_way || c.neighbour == nodes[b])) {
          over[{c.neighbour, c.rel}] += count;
        }
        if ((++pulled & 4095) == 0) eval::check_query_limits();
      }
      eval::check_query_limits();
    }
    const std::uint64_t level_bytes = table.bytes() + over.size() * 64 + first_in.size() * 64;
    held_.add(level_bytes);

    // The level's nodes with paths, in id order (near each other in memory for the next step),
    // or in rank order for the last level.
    std::vector<std::uint64_t> next;
    next.reserve(table.touched.size());
    for (std::uint64_t node : table.touched) {
      const Reach& r = table.at(node);
      if (r.state == kAdmitted && r.paths > 0) next.push_back(node);
    }
    const bool last = level + 1 == chain_.steps.size();
    if (ordered) {
      std::vector<std::pair<Met, std::uint64_t>> by_met;
      by_met.reserve(next.size());
      for (std::uint64_t node : next) by_met.emplace_back(table.at(node).met, node);
      // Ties (ByStart only: several nodes first reached from one start) go by id.
      std::sort(by_met.begin(), by_met.end(), [](const auto& x, const auto& y) {
        return x.first < y.first || (!(y.first < x.first) && x.second < y.second);
      });
      for (std::size_t i = 0; i < by_met.size(); ++i) {
        // First-level ranks stay walk positions, which the other-relationship ranks of the second
        // step are too; ByStart ranks stay start ranks.
        table.at(by_met[i].second).rank = level == 0 || by_start ? by_met[i].first.rank : i;
      }
      if (last) {
        for (std::size_t i = 0; i < by_met.size(); ++i) next[i] = by_met[i].second;
      } else {
        std::sort(next.begin(), next.end());
      }
    } else if (!last) {
      std::sort(next.begin(), next.end());
    }
    paths.resize(next.size());
    if (ordered) ranks.resize(next.size());
    for (std::size_t i = 0; i < next.size(); ++i) {
      const Reach& r = table.at(next[i]);
      paths[i] = r.paths;
      if (ordered) ranks[i] = r.rank;
    }
    nodes = std::move(next);
    held_.sub(level_bytes);
    if (level >= 1) {
      over.clear();
      first_in.clear();
    }
  }
  if (nodes.size() != paths.size()) paths.assign(nodes.size(), 0);
  ends_ = std::move(nodes);
  weights_ = std::move(paths);
}

std::unique_ptr<CountedExpand> counted_input(const planner::LogicalPlan& input,
                                             const ast::NameSet& read_above, CountedOrder order) {
  const auto* context = eval::current_query_context();
  if ((context != nullptr && !context->optimize) || !counted_expansion_allowed()) return nullptr;
  auto chain = counted_chain_of(input, read_above);
  if (!chain) return nullptr;
  return std::make_unique<CountedExpand>(std::move(*chain), order);
}

std::unique_ptr<CountedExpand> counted_distinct_expand(const planner::DistinctExpand& plan) {
  const auto* context = eval::current_query_context();
  if ((context != nullptr && !context->optimize) || !counted_expansion_allowed()) return nullptr;
  if (!plan.trail || plan.min_hops != 2 || plan.max_hops != 2 || !plan.input ||
      plan.direction == planner::Direction::Both) {
    return nullptr;
  }
  CountedChain chain;
  chain.input = plan.input.get();
  chain.start = plan.from;
  chain.end = plan.to;
  const auto dir = static_cast<core::Direction>(plan.direction);
  CountedStep first;
  first.direction = dir;
  first.types = plan.types;
  CountedStep second = first;
  second.apart = true;
  second.to = plan.to;
  second.label = plan.target_label;
  if (plan.target_filter) second.filters.push_back(&*plan.target_filter);
  chain.steps.push_back(std::move(first));
  chain.steps.push_back(std::move(second));
  return std::make_unique<CountedExpand>(std::move(chain), CountedOrder::ByStart);
}

}  // namespace lumivale::cypher::operators
