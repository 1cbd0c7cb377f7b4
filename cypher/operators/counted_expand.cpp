#include "cypher/operators/counted_expand.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/bytecode/program.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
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

// The label a Filter tests of `node` alone, none for any other predicate.
std::optional<std::string> label_tested(const ast::Expr& predicate, std::string_view node) {
  const auto* call = predicate.as<ast::FunctionCall>();
  if (call == nullptr || call->name != ast::kHasLabelFunction || call->args.size() != 2) {
    return std::nullopt;
  }
  const auto* v = call->args[0].as<ast::Variable>();
  const auto* label = call->args[1].as<ast::Literal>();
  if (v == nullptr || v->name != node || label == nullptr ||
      label->kind() != ast::Literal::Kind::String) {
    return std::nullopt;
  }
  return std::get<std::string>(label->value);
}

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kNoPosition = std::numeric_limits<std::uint32_t>::max();

// A node reached on one level: the paths reaching it, whether its Filters admit it (0 not asked
// yet, 1 admitted, 2 refused) and whether the next step must leave out some of its paths.
struct Reach {
  std::uint64_t paths = 0;
  std::uint8_t state = 0;
  bool over = false;
};

// The same in walks keeping the plain order, with where the first path to it is met (its rank
// and position) in the same entry. On the first level before a step that may not take its
// relationship again: the first path's relationship in, and whether a path in over another one
// was met (its rank then kept in the table's side list).
struct OrderedReach {
  std::uint64_t paths = 0;
  std::uint64_t rank = kNever;
  std::uint64_t first_rel = 0;
  std::uint32_t position = kNoPosition;
  std::uint8_t state = 0;
  bool over = false;
  bool other = false;
  void meet(std::uint64_t r, std::uint32_t p) {
    if (r < rank || (r == rank && p < position)) rank = r, position = p;
  }
  CountedMet met() const { return {rank, position == kNoPosition ? kNever : position}; }
};
static_assert(sizeof(OrderedReach) == 32);

constexpr std::uint8_t kAdmitted = 1, kRefused = 2;

// The nodes of one level: tables over the id range when the level is expected to be large, maps
// otherwise; `touched` lists the nodes asked about, in the order first asked.
template <class Entry>
class LevelTable {
 public:
  LevelTable(const core::GraphAccess& graph, bool large) {
    const std::uint64_t limit = graph.next_node_id();
    if (large && limit <= 4 * graph.node_count() + 4096) reach_.assign(limit, Entry{});
  }
  // The entry of a node; one not asked about yet has state 0 (the caller decides it and lists
  // the node in `touched`).
  Entry& at(std::uint64_t node) { return node < reach_.size() ? reach_[node] : reach_map_[node]; }
  // Asks the memory for a node's entry ahead of its use: the entries are met in neighbour order,
  // all over the table.
  void prefetch(std::uint64_t node) const {
    if (node < reach_.size()) __builtin_prefetch(&reach_[node], 1);
  }
  // The side list: the rank of the first path into a node over another relationship than its
  // first path's.
  void set_other(std::uint64_t node, std::uint64_t rank) {
    if (!reach_.empty() && node < reach_.size()) {
      if (other_.empty()) other_.assign(reach_.size(), kNever);
      other_[node] = rank;
    } else {
      other_map_[node] = rank;
    }
  }
  std::uint64_t other(std::uint64_t node) const {
    if (node < other_.size()) return other_[node];
    const auto it = other_map_.find(node);
    return it == other_map_.end() ? kNever : it->second;
  }
  bool dense() const { return reach_map_.empty() && !reach_.empty(); }
  // The table over the whole id range, for workers updating distinct entries at once (the side
  // list then made up front); empty when the level keeps its entries in the map.
  std::span<Entry> table(const core::GraphAccess& graph) {
    if (reach_.size() != graph.next_node_id() || !reach_map_.empty()) return {};
    return reach_;
  }
  std::span<std::uint64_t> other_table() {
    if (other_.empty()) other_.assign(reach_.size(), kNever);
    return other_;
  }
  template <class Visit>
  void each_in_id_order(Visit&& visit) const {
    for (std::uint64_t id = 0; id < reach_.size(); ++id) {
      if (reach_[id].state != 0) visit(id, reach_[id]);
    }
  }
  std::uint64_t bytes() const {
    return reach_.size() * sizeof(Entry) + reach_map_.size() * (sizeof(Entry) + 48) +
           other_.size() * sizeof(std::uint64_t) + other_map_.size() * 64 +
           touched.capacity() * sizeof(std::uint64_t);
  }
  std::vector<std::uint64_t> touched;

 private:
  std::vector<Entry> reach_;
  std::unordered_map<std::uint64_t, Entry> reach_map_;
  std::vector<std::uint64_t> other_;
  std::unordered_map<std::uint64_t, std::uint64_t> other_map_;
};

// Whether a node passes a level's Filters, for walks that keep no entry per node: a byte per id
// when ids are dense, a map otherwise (0 not asked yet).
class AdmitTable {
 public:
  explicit AdmitTable(const core::GraphAccess& graph) {
    const std::uint64_t limit = graph.next_node_id();
    if (limit <= 4 * graph.node_count() + 4096) state_.assign(limit, 0);
  }
  std::uint8_t& at(std::uint64_t node) { return node < state_.size() ? state_[node] : map_[node]; }
  std::uint64_t bytes() const { return state_.size() + map_.size() * 32; }

 private:
  std::vector<std::uint8_t> state_;
  std::unordered_map<std::uint64_t, std::uint8_t> map_;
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

std::optional<CountedChain> counted_chain_of(const planner::LogicalPlan& top) {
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
      if (i == 1 && excluded == chain.steps[0].expand->rel) {
        s.apart = true;
      } else if (i == 2 && chain.steps.size() == 3 && excluded == chain.steps[1].expand->rel) {
        s.apart = true;
        chain.exact = true;
      } else if (i == 2 && chain.steps.size() == 3 && excluded == chain.steps[0].expand->rel) {
        chain.first_apart_from_last = true;
        chain.exact = true;
      } else {
        return std::nullopt;
      }
    }
    s.rel = e.rel;
    for (auto f = s.filters.begin(); f != s.filters.end();) {
      if (reads_only(**f, e.to)) {
        ++f;
        continue;
      }
      // A Filter reading only one relationship of the chain is asked where the chain takes it.
      std::size_t j = 0;
      while (j <= i && !reads_only(**f, chain.steps[j].expand->rel)) ++j;
      if (j > i || chain.steps.size() > 3) return std::nullopt;
      chain.steps[j].rel_filters.push_back(*f);
      chain.exact = true;
      f = s.filters.erase(f);
    }
    // Leading label tests are asked of the label's members, before the other Filters as the
    // plain Filters ask them.
    std::size_t labels = 0;
    while (labels < s.filters.size()) {
      auto label = label_tested(*s.filters[labels], e.to);
      if (!label) break;
      s.labels.push_back(std::move(*label));
      ++labels;
    }
    s.filters.erase(s.filters.begin(), s.filters.begin() + static_cast<std::ptrdiff_t>(labels));
  }
  chain.bound_below = std::move(bound);
  if (chain.exact) chain.plain = &top;
  return chain;
}

namespace {

// The label tests leading `filters` (of `node`) into `labels`, the rest left in `filters`.
void split_labels(std::vector<const ast::Expr*>& filters, std::string_view node,
                  std::vector<std::string>& labels) {
  std::size_t n = 0;
  while (n < filters.size()) {
    auto label = label_tested(*filters[n], node);
    if (!label) break;
    labels.push_back(std::move(*label));
    ++n;
  }
  filters.erase(filters.begin(), filters.begin() + static_cast<std::ptrdiff_t>(n));
}

// The plan's chain started in its middle: a scan of a middle node `x` (with Filters reading only
// it), steps out of it to the far end (each with Filters reading only its end), then steps from
// `x` on to the end. Walked from the far end over a scan of it, through x, to the end: the counts
// are those of the plain steps, the rows' order is not.
std::optional<CountedChain> middle_started_chain(const planner::LogicalPlan& top) {
  std::vector<CountedStep> steps;  // top first
  const planner::LogicalPlan* at = &top;
  const planner::LogicalPlan* level_top = at;
  while (true) {
    level_top = at;
    std::vector<const ast::Expr*> filters;
    while (at != nullptr && at->as<planner::Filter>() != nullptr) {
      filters.push_back(&at->as<planner::Filter>()->predicate);
      at = at->as<planner::Filter>()->input.get();
    }
    auto step = step_at(at);
    if (!step) break;
    std::reverse(filters.begin(), filters.end());
    step->filters = std::move(filters);
    steps.push_back(std::move(*step));
    at = steps.back().expand->input.get();
  }
  if (steps.size() < 2 || steps.size() > 3) return std::nullopt;
  std::reverse(steps.begin(), steps.end());
  const std::string& x = steps[0].expand->from;
  // The branch: steps[0 .. split) out of x, each from the one below's end; then x again.
  std::size_t split = 1;
  while (split < steps.size() && steps[split].expand->from == steps[split - 1].expand->to) {
    ++split;
  }
  if (split == steps.size() || steps[split].expand->from != x) return std::nullopt;
  for (std::size_t i = split + 1; i < steps.size(); ++i) {
    if (steps[i].expand->from != steps[i - 1].expand->to) return std::nullopt;
  }
  // The scan of x with its Filters.
  std::vector<const ast::Expr*> x_filters;
  const planner::LogicalPlan* below = level_top;
  while (below != nullptr && below->as<planner::Filter>() != nullptr) {
    x_filters.push_back(&below->as<planner::Filter>()->predicate);
    below = below->as<planner::Filter>()->input.get();
  }
  const auto* scan = below != nullptr ? below->as<planner::AllNodesScan>() : nullptr;
  if (scan == nullptr || scan->variable != x) return std::nullopt;
  std::reverse(x_filters.begin(), x_filters.end());
  for (const ast::Expr* f : x_filters) {
    if (!reads_only(*f, x)) return std::nullopt;
  }
  for (const CountedStep& s : steps) {
    for (const ast::Expr* f : s.filters) {
      if (!reads_only(*f, s.expand->to)) return std::nullopt;
    }
  }

  CountedChain chain;
  chain.plain = &top;
  const CountedStep& far = steps[split - 1];
  chain.start = far.expand->to;
  // The far end's scan: its leading label test as the scan's label, the rest of its Filters
  // above it.
  std::vector<const ast::Expr*> n_filters = far.filters;
  planner::AllNodesScan n_scan;
  n_scan.variable = chain.start;
  if (!n_filters.empty()) {
    if (auto label = label_tested(*n_filters.front(), chain.start)) {
      n_scan.label = std::move(*label);
      n_filters.erase(n_filters.begin());
    }
  }
  auto input = std::make_shared<planner::LogicalPlan>(std::move(n_scan));
  for (const ast::Expr* f : n_filters) {
    planner::Filter filter;
    filter.input = std::make_unique<planner::LogicalPlan>(std::move(*input));
    filter.predicate = f->clone();
    input = std::make_shared<planner::LogicalPlan>(std::move(filter));
  }
  chain.owned_input = input;
  chain.input = input.get();
  chain.bound_below.insert(chain.start);

  // The walk's steps: the branch backwards, then the rest; each with the plan's step it comes
  // from, for the names and the relationships it may not take.
  std::vector<const planner::ExpandFields*> from_plan;
  for (std::size_t i = split; i-- > 0;) {
    CountedStep s;
    s.direction = core::reversed(steps[i].direction);
    s.types = steps[i].expand->types;
    s.to = steps[i].expand->from;
    if (i == 0) {
      if (scan->label) s.labels.push_back(*scan->label);
      s.filters = x_filters;
    } else {
      s.filters = steps[i - 1].filters;
    }
    split_labels(s.filters, s.to, s.labels);
    chain.steps.push_back(std::move(s));
    from_plan.push_back(steps[i].expand);
  }
  for (std::size_t i = split; i < steps.size(); ++i) {
    from_plan.push_back(steps[i].expand);
    CountedStep s = std::move(steps[i]);
    split_labels(s.filters, s.to, s.labels);
    s.expand = nullptr;
    chain.steps.push_back(std::move(s));
  }
  chain.end = std::string(chain.steps.back().to);

  ast::NameSet names{chain.start};
  for (const planner::ExpandFields* e : from_plan) {
    if (e->rel.empty() || !names.insert(e->rel).second) return std::nullopt;
  }
  for (const CountedStep& s : chain.steps) {
    if (!names.insert(std::string(s.to)).second) return std::nullopt;
  }
  // The pairs of the walk's steps whose relationships must differ.
  const auto index_of = [&](const std::string& rel) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < from_plan.size(); ++i) {
      if (from_plan[i]->rel == rel) return i;
    }
    return std::nullopt;
  };
  const std::size_t k = chain.steps.size();
  for (std::size_t i = 0; i < k; ++i) {
    for (const std::string& excluded : from_plan[i]->exclude_rels) {
      const auto j = index_of(excluded);
      if (!j) return std::nullopt;
      const std::size_t lo = std::min(i, *j), hi = std::max(i, *j);
      if (hi == lo + 1) {
        chain.steps[hi].apart = true;
        if (hi == 2) chain.exact = true;
      } else if (lo == 0 && hi == 2 && k == 3) {
        chain.first_apart_from_last = true;
        chain.exact = true;
      } else {
        return std::nullopt;
      }
    }
  }
  return chain;
}

}  // namespace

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

CountedExpand::CountedExpand(CountedChain chain, CountedOrder order, CountedFeed feed,
                             PlanBuilder build)
    : chain_(std::move(chain)), order_(order), feed_(feed), build_(build) {}

CountedExpand::~CountedExpand() = default;

std::optional<frame::Row> CountedExpand::next(const core::GraphAccess& graph,
                                              const frame::FrameLayout& layout) {
  if (!started_) {
    started_ = true;
    run(graph, layout);
  }
  if (feed_ == CountedFeed::Starts) {
    while (at_ < rows_.size()) {
      const std::size_t i = at_++;
      if (weights_[i] == 0) continue;
      weight_ = weights_[i];
      return std::move(rows_[i]);
    }
    return std::nullopt;
  }
  if (order_ == CountedOrder::Tagged && !sorted_) {
    // One by one the rows come in the order the plain steps meet them.
    sorted_ = true;
    std::vector<std::size_t> by_met(ends_.size());
    for (std::size_t i = 0; i < by_met.size(); ++i) by_met[i] = i;
    std::sort(by_met.begin(), by_met.end(),
              [&](std::size_t a, std::size_t b) { return met_[a] < met_[b]; });
    std::vector<std::uint64_t> ends(ends_.size()), weights(ends_.size());
    std::vector<CountedMet> met(ends_.size());
    for (std::size_t i = 0; i < by_met.size(); ++i) {
      ends[i] = ends_[by_met[i]], weights[i] = weights_[by_met[i]], met[i] = met_[by_met[i]];
    }
    ends_ = std::move(ends), weights_ = std::move(weights), met_ = std::move(met);
  }
  if (at_ >= ends_.size()) return std::nullopt;
  frame::Row row = frame::acquire_row(layout.size());
  row[end_slot_] = frame::SlotValue::node_ref(ends_[at_]);
  weight_ = weights_[at_];
  ++at_;
  return row;
}

std::uint64_t CountedExpand::total_paths(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) {
  if (!started_) {
    started_ = true;
    totals_only_ = true;
    run(graph, layout);
  }
  std::uint64_t total = total_;
  for (; at_ < weights_.size(); ++at_) total += weights_[at_];
  total_ = 0;
  return total;
}

void CountedExpand::take_ends(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                              std::vector<std::uint64_t>& ends, std::vector<std::uint64_t>& weights,
                              std::vector<CountedMet>* met) {
  if (!started_) {
    started_ = true;
    run(graph, layout);
  }
  if (at_ == 0 && (met == nullptr || met_.size() == ends_.size())) {
    // None taken yet: the whole lists change hands (a copy of a large walk's ends costs a few
    // milliseconds on the calling thread alone).
    ends = std::move(ends_);
    weights = std::move(weights_);
    if (met != nullptr) *met = std::move(met_);
    ends_.clear();
    weights_.clear();
    met_.clear();
    return;
  }
  ends.assign(ends_.begin() + static_cast<std::ptrdiff_t>(at_), ends_.end());
  weights.assign(weights_.begin() + static_cast<std::ptrdiff_t>(at_), weights_.end());
  if (met != nullptr) {
    if (met_.size() == ends_.size()) {
      met->assign(met_.begin() + static_cast<std::ptrdiff_t>(at_), met_.end());
    } else {
      // Already in the plain order: the position is the order.
      met->resize(ends.size());
      for (std::size_t i = 0; i < ends.size(); ++i) (*met)[i] = {at_ + i, 0};
    }
  }
  at_ = ends_.size();
}

namespace {

// A number per node of one level: a table over the id range when the level is large and ids
// dense, a map otherwise (0: none).
class LevelValues {
 public:
  LevelValues(const core::GraphAccess& graph, std::size_t nodes) {
    const std::uint64_t limit = graph.next_node_id();
    if (nodes > 0 && nodes * 64 >= limit && limit <= 4 * graph.node_count() + 4096) {
      table_.assign(limit, 0);
    }
  }
  void set(std::uint64_t node, std::uint64_t value) {
    if (node < table_.size()) {
      table_[node] = value;
    } else {
      map_[node] = value;
    }
  }
  std::uint64_t get(std::uint64_t node) const {
    if (node < table_.size()) return table_[node];
    const auto it = map_.find(node);
    return it == map_.end() ? 0 : it->second;
  }
  std::uint64_t bytes() const { return table_.size() * sizeof(std::uint64_t) + map_.size() * 48; }

 private:
  std::vector<std::uint64_t> table_;
  std::unordered_map<std::uint64_t, std::uint64_t> map_;
};

// How many nodes' candidates are listed at a time: their buffer stays in the processor's cache.
constexpr std::size_t kCandidateBatch = 512;

}  // namespace

// The walk over the levels: `nodes` (each once, with the paths reaching each) become the last
// level's nodes with theirs, each level's nodes admitted by the step's labels and Filters (each
// node asked once).
struct CountedExpand::Walk {
  const core::GraphAccess& graph;
  const frame::FrameLayout& layout;
  eval::MemoryCharge& held;
  CountedOrder order;
  // Given (in any order): the last level's paths are only added up here, its nodes not listed.
  std::uint64_t* total = nullptr;
  // Given in the Tagged order: where each of the last level's nodes is first met.
  std::vector<CountedMet>* met = nullptr;

  void operator()(const std::vector<CountedStep>& steps, std::vector<std::uint64_t>& nodes,
                  std::vector<std::uint64_t>& paths);
  // The number of paths from each of `starts` (each once) over the steps, in any order: out to
  // the last level but one, then back down adding up each node's paths on.
  void paths_from(const std::vector<CountedStep>& steps, const std::vector<std::uint64_t>& starts,
                  std::vector<std::uint64_t>& out);

 private:
  // What one level hands the next, besides its nodes and their paths.
  struct Carry {
    Carry(std::vector<std::uint64_t>& n, std::vector<std::uint64_t>& p) : nodes(n), paths(p) {}
    std::vector<std::uint64_t>& nodes;
    std::vector<std::uint64_t>& paths;
    // Ordered: per node, the rank that orders the paths through it.
    std::vector<std::uint64_t> ranks;
    // The first level's paths over each relationship into a node, where the second step may not
    // take it again; per node whether it is named there.
    std::unordered_map<RelKey, std::uint64_t, RelKeyHash> over;
    std::vector<std::uint8_t> has_over;
    // Ordered, from the first level before such a step: per node the first path's relationship
    // in and the rank of the first path in over another one.
    std::vector<std::uint64_t> in_rel, in_other;
    std::vector<Candidate> batch;
    std::uint64_t walk = 0;  // the first level's walk position: the rank of its paths
  };
  // The step's labels as ids; none when the graph does not know one (no node carries it).
  std::optional<std::vector<std::uint32_t>> label_ids(const CountedStep& step) const;
  // One level's step: `carry` holds the level below, then this one.
  template <class Entry>
  void level(const std::vector<CountedStep>& steps, std::size_t at, Carry& carry);
  // The candidates of one level walked on the pool, each entry of `table` updated by one worker
  // in the order the walk on one thread meets its candidates, so each comes out as that walk
  // leaves it; false (part of the table filled) when a neighbour is outside the table. Only for
  // levels without Filters whose labels are listed, the nodes then put out in id order.
  template <class Entry>
  bool parallel_level(const core::GraphAccess& base, const CountedStep& step,
                      const std::vector<std::optional<std::uint32_t>>& types,
                      const EndLabels& labels, Carry& carry, std::span<Entry> table,
                      std::span<std::uint64_t> other, bool walk_ranks, bool positions,
                      bool next_apart, bool same_way);
  // The same for a level in any order without Filters, its paths added up straight from the
  // lists into a table over the id range; false (nothing done) where the level does not fit it.
  bool sum_level(const std::vector<CountedStep>& steps, std::size_t at, Carry& carry);
  // The adds of sum_level from nodes [begin, end) of the level into `sums`, atomically (workers
  // share it), the self-loops the next step may not take again noted in `over`; false when a
  // neighbour's id is not below `limit`.
  static bool shared_sum_range(const core::GraphAccess& graph, const CountedStep& step,
                               const std::vector<std::optional<std::uint32_t>>& types,
                               const Carry& carry, std::size_t begin, std::size_t end,
                               std::uint64_t limit, std::vector<std::uint64_t>& sums,
                               std::unordered_map<RelKey, std::uint64_t, RelKeyHash>* over);
  void count_last(const std::vector<CountedStep>& steps, std::size_t at, Carry& carry);
  // Whether the type filters admit every relationship of the graph.
  bool every_type(const std::vector<std::optional<std::uint32_t>>& types) const;
};

std::optional<std::vector<std::uint32_t>> CountedExpand::Walk::label_ids(
    const CountedStep& step) const {
  std::vector<std::uint32_t> ids;
  for (const std::string& name : step.labels) {
    const auto id = graph.interner().lookup(name);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

void CountedExpand::Walk::operator()(const std::vector<CountedStep>& steps,
                                     std::vector<std::uint64_t>& nodes,
                                     std::vector<std::uint64_t>& paths) {
  Carry carry(nodes, paths);
  const bool ordered = order != CountedOrder::Any;
  if (ordered) {
    carry.ranks.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) carry.ranks[i] = i;
  }
  carry.has_over.assign(nodes.size(), 0);
  if (met != nullptr) met->clear();
  for (std::size_t at = 0; at < steps.size(); ++at) {
    if (nodes.empty()) {
      paths.clear();
      continue;
    }
    if (total != nullptr && !ordered && at + 1 == steps.size()) {
      count_last(steps, at, carry);
    } else if (ordered) {
      level<OrderedReach>(steps, at, carry);
    } else if (!sum_level(steps, at, carry)) {
      level<Reach>(steps, at, carry);
    }
    if (at >= 1) carry.over.clear();
  }
  if (nodes.size() != paths.size()) paths.assign(nodes.size(), 0);
  if (met != nullptr && met->size() != nodes.size()) met->assign(nodes.size(), CountedMet{});
}

template <class Entry>
void CountedExpand::Walk::level(const std::vector<CountedStep>& steps, std::size_t at,
                                Carry& carry) {
  constexpr bool kOrdered = std::is_same_v<Entry, OrderedReach>;
  std::vector<std::uint64_t>& nodes = carry.nodes;
  std::vector<std::uint64_t>& paths = carry.paths;
  const CountedStep& step = steps[at];
  const bool last = at + 1 == steps.size();
  const auto ids = label_ids(step);
  if (!ids) {
    // A label the graph does not know yet is carried by no node.
    nodes.clear();
    paths.clear();
    return;
  }
  const auto types = type_filters(graph, step.types);
  const EndLabels labels(graph, *ids, step.labels);
  LevelFilters filters(step.filters, layout, layout.slot_of(step.to));
  const bool large = nodes.size() * 64 >= graph.next_node_id();
  LevelTable<Entry> table(graph, large);
  const bool by_start = order == CountedOrder::ByStart;
  const bool next_apart = !last && steps[at + 1].apart;
  const core::Direction next_dir = next_apart ? steps[at + 1].direction : core::kOutgoing;
  // The same way round, two steps can share a relationship only where it is a self-loop.
  const bool same_way = next_apart && next_dir == step.direction && next_dir != core::kBoth;
  // On the first level the walk position ranks a path, below it the rank of its node.
  const bool walk_ranks = at == 0 && !by_start;
  const bool positions = !by_start && at > 0;
  std::vector<Candidate>& batch = carry.batch;
  // Whether the level's nodes come out in id order (else in the order first met).
  const bool by_id = !last || !kOrdered || order == CountedOrder::Tagged;

  bool walked = false;
  if (const core::GraphAccess* base = parallel_walk_view(graph, nodes.size());
      base != nullptr && filters.empty() && by_id && !table.table(graph).empty() &&
      labels.list_now()) {
    walked = parallel_level<Entry>(
        *base, step, types, labels, carry, table.table(graph),
        kOrdered && next_apart ? table.other_table() : std::span<std::uint64_t>{}, walk_ranks,
        positions, next_apart, same_way);
    // A node the table does not cover: the walk on this thread starts over.
    if (!walked) table = LevelTable<Entry>(graph, large);
  }

  std::uint32_t pulled = 0;
  for (std::size_t from = 0; from < nodes.size() && !walked; from += kCandidateBatch) {
    const std::size_t n = std::min(kCandidateBatch, nodes.size() - from);
    candidates_of(graph, std::span(nodes).subspan(from, n), step.direction, types, batch);
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < std::min(kAhead, batch.size()); ++i) {
      table.prefetch(batch[i].neighbour);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + kAhead < batch.size()) table.prefetch(batch[i + kAhead].neighbour);
      const Candidate& c = batch[i];
      const std::size_t b = from + c.at;
      std::uint64_t count = paths[b];
      std::uint64_t back = 0;
      if (step.apart && carry.has_over[b]) {
        if (const auto it = carry.over.find({nodes[b], c.rel}); it != carry.over.end()) {
          back = it->second;
        }
      }
      const std::uint64_t here = carry.walk++;
      if ((++pulled & 4095) == 0) eval::check_query_limits();
      if (back >= count) continue;
      count -= back;
      Entry& r = table.at(c.neighbour);
      const bool first = r.state == 0;
      if (first) {
        const bool admitted = labels.admits(c.neighbour) &&
                              (filters.empty() || filters.admits(c.neighbour, graph, layout));
        r.state = admitted ? kAdmitted : kRefused;
        table.touched.push_back(c.neighbour);
      }
      if (r.state == kRefused) continue;
      r.paths += count;
      if constexpr (kOrdered) {
        // The rank of the path's part one level down.
        std::uint64_t below = walk_ranks ? here : carry.ranks[b];
        if (back > 0 && b < carry.in_rel.size() && carry.in_rel[b] == c.rel) {
          // The first path into the middle went over this relationship: the first left is the
          // first over another one.
          below = carry.in_other[b];
        }
        r.meet(below, positions ? c.position : 0);
        if (next_apart) {
          // The first level's ranks only grow as it walks: the first path in over another
          // relationship is the first met.
          if (first) {
            r.first_rel = c.rel;
          } else if (!r.other && r.first_rel != c.rel) {
            r.other = true;
            table.set_other(c.neighbour, below);
          }
        }
      }
      if (next_apart && (!same_way || c.neighbour == nodes[b])) {
        carry.over[{c.neighbour, c.rel}] += count;
        r.over = true;
      }
    }
  }
  eval::check_query_limits();
  const std::uint64_t level_bytes = table.bytes() + carry.over.size() * 64;
  held.add(level_bytes);

  // The level's nodes with paths, in id order (near each other in memory for the next step), or
  // in the order met for the last level when the rows come out in it.
  std::vector<std::uint64_t> next;
  next.reserve(table.touched.size());
  if (by_id && table.dense()) {
    // Over the table, already in id order.
    table.each_in_id_order([&](std::uint64_t node, const Entry& r) {
      if (r.state == kAdmitted && r.paths > 0) next.push_back(node);
    });
  } else {
    for (std::uint64_t node : table.touched) {
      const Entry& r = table.at(node);
      if (r.state == kAdmitted && r.paths > 0) next.push_back(node);
    }
    if (by_id && !last) std::sort(next.begin(), next.end());
  }
  if constexpr (kOrdered) {
    // The first level keeps walk positions as ranks (the other-relationship ranks are such
    // too), ByStart keeps start ranks; a level further up ranks its nodes by where they are
    // first met, and the last orders its nodes so unless they are tagged.
    const bool rerank = !last && at > 0 && !by_start;
    if (rerank || !by_id) {
      std::vector<std::pair<CountedMet, std::uint64_t>> by_met;
      by_met.reserve(next.size());
      for (std::uint64_t node : next) by_met.emplace_back(table.at(node).met(), node);
      // Ties (ByStart only: several nodes first reached from one start) go by id.
      std::sort(by_met.begin(), by_met.end());
      if (rerank) {
        for (std::size_t i = 0; i < by_met.size(); ++i) table.at(by_met[i].second).rank = i;
      } else {
        for (std::size_t i = 0; i < by_met.size(); ++i) next[i] = by_met[i].second;
      }
    }
  }
  paths.resize(next.size());
  carry.has_over.assign(next.size(), 0);
  if (kOrdered) carry.ranks.resize(next.size());
  const bool carry_in = kOrdered && at == 0 && next_apart;
  carry.in_rel.assign(carry_in ? next.size() : 0, 0);
  carry.in_other.assign(carry_in ? next.size() : 0, 0);
  const bool tags = kOrdered && last && met != nullptr;
  if (tags) met->resize(next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    const Entry& r = table.at(next[i]);
    paths[i] = r.paths;
    carry.has_over[i] = r.over ? 1 : 0;
    if constexpr (kOrdered) {
      carry.ranks[i] = r.rank;
      if (carry_in) {
        carry.in_rel[i] = r.first_rel;
        carry.in_other[i] = r.other ? table.other(next[i]) : kNever;
      }
      if (tags) (*met)[i] = r.met();
    }
  }
  nodes = std::move(next);
  held.sub(level_bytes);
}

bool CountedExpand::Walk::shared_sum_range(
    const core::GraphAccess& graph, const CountedStep& step,
    const std::vector<std::optional<std::uint32_t>>& types, const Carry& carry, std::size_t begin,
    std::size_t end, std::uint64_t limit, std::vector<std::uint64_t>& sums,
    std::unordered_map<RelKey, std::uint64_t, RelKeyHash>* over) {
  const std::vector<std::uint64_t>& nodes = carry.nodes;
  const std::vector<std::uint64_t>& paths = carry.paths;
  const bool both = step.direction == core::kBoth;
  const auto add_to = [&](std::uint64_t neighbour, std::uint64_t c) {
    std::atomic_ref<std::uint64_t>(sums[neighbour]).fetch_add(c, std::memory_order_relaxed);
  };
  // The relationships of each node, read in batches small enough that the limits are asked often.
  constexpr std::size_t kSumBatch = 512;
  // A neighbour's sum is asked of the memory when its entry is read and added to a few entries
  // later: the sums are met all over the table.
  constexpr std::size_t kDelay = 16;
  std::array<std::pair<std::uint64_t, std::uint64_t>, kDelay> pending{};
  std::size_t queued = 0;
  bool inside = true;
  const auto add_later = [&](std::uint64_t neighbour, std::uint64_t c) {
    __builtin_prefetch(&sums[neighbour], 1);
    auto& slot = pending[queued++ % kDelay];
    if (queued > kDelay) add_to(slot.first, slot.second);
    slot = {neighbour, c};
  };
  const auto drain = [&] {
    const std::size_t held_back = std::min(queued, kDelay);
    for (std::size_t k = queued - held_back; k < queued; ++k) {
      const auto& slot = pending[k % kDelay];
      add_to(slot.first, slot.second);
    }
    queued = 0;
  };
  try {
    for (std::size_t from = begin; from < end && inside; from += kSumBatch) {
      const std::size_t n = std::min(kSumBatch, end - from);
      graph.visit_adjacent(
          std::span(nodes).subspan(from, n), step.direction,
          [&](std::size_t i, core::AdjList out, core::AdjList in) {
            const std::size_t b = from + i;
            const std::uint64_t node = nodes[b];
            const std::uint64_t count = paths[b];
            const bool less_back = step.apart && carry.has_over[b];
            const auto add = [&](core::AdjList list, const std::optional<std::uint32_t>& type,
                                 bool outgoing) {
              if (!inside) return;
              if (type) list = list.of_type(*type);
              for (const core::AdjEntry e : list) {
                if (type && e.type_id != *type) continue;
                // Both ways a self-loop is listed on both sides and walked once.
                if (both && !outgoing && e.neighbor_id == node) continue;
                if (e.neighbor_id >= limit) {
                  inside = false;
                  return;
                }
                std::uint64_t c = count;
                if (less_back) {
                  if (const auto it = carry.over.find({node, e.edge_id}); it != carry.over.end()) {
                    if (it->second >= c) continue;
                    c -= it->second;
                  }
                }
                add_later(e.neighbor_id, c);
                if (over != nullptr && e.neighbor_id == node) (*over)[{node, e.edge_id}] += c;
              }
            };
            for (const auto& type : types) {
              add(out, type, true);
              add(in, type, false);
            }
          });
      drain();
      eval::check_query_limits();
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  return inside;
}

template <class Entry>
bool CountedExpand::Walk::parallel_level(const core::GraphAccess& base, const CountedStep& step,
                                         const std::vector<std::optional<std::uint32_t>>& types,
                                         const EndLabels& labels, Carry& carry,
                                         std::span<Entry> table, std::span<std::uint64_t> other,
                                         bool walk_ranks, bool positions, bool next_apart,
                                         bool same_way) {
  constexpr bool kOrdered = std::is_same_v<Entry, OrderedReach>;
  const std::vector<std::uint64_t>& nodes = carry.nodes;
  const std::vector<std::uint64_t>& paths = carry.paths;
  struct Filed {
    std::uint64_t count = 0;
    std::uint64_t below = 0;  // the rank of the path's part one level down, unless by_walk
    std::uint64_t rel = 0;
    std::uint32_t position = 0;
    bool by_walk = false;  // the walk position ranks the path
    bool own_loop = false;
  };
  using OverMap = std::unordered_map<RelKey, std::uint64_t, RelKeyHash>;
  std::vector<OverMap> overs(next_apart ? walk_ranges() : 0);
  const std::uint64_t walk_base = carry.walk;
  const bool covered = partitioned_walk<Filed>(
      base, nodes, step.direction, types, table.size(),
      [&](std::size_t b, std::uint64_t rel, std::uint64_t neighbour, std::uint64_t place,
          Filed& f) {
        thread_local std::uint32_t pulled = 0;
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        std::uint64_t count = paths[b];
        std::uint64_t back = 0;
        if (step.apart && carry.has_over[b]) {
          if (const auto it = carry.over.find({nodes[b], rel}); it != carry.over.end()) {
            back = it->second;
          }
        }
        if (back >= count || !labels.admits(neighbour)) return false;
        f.count = count - back;
        f.rel = rel;
        f.position = static_cast<std::uint32_t>(place);
        f.own_loop = neighbour == nodes[b];
        if constexpr (kOrdered) {
          f.by_walk = walk_ranks;
          if (!walk_ranks) f.below = carry.ranks[b];
          if (back > 0 && b < carry.in_rel.size() && carry.in_rel[b] == rel) {
            f.by_walk = false;
            f.below = carry.in_other[b];
          }
        }
        return true;
      },
      [&](std::size_t range, std::uint64_t neighbour, const Filed& f, std::uint64_t walked) {
        Entry& r = table[neighbour];
        const bool first = r.state == 0;
        r.state = kAdmitted;
        r.paths += f.count;
        if constexpr (kOrdered) {
          const std::uint64_t below = f.by_walk ? walk_base + walked : f.below;
          r.meet(below, positions ? f.position : 0);
          if (next_apart) {
            if (first) {
              r.first_rel = f.rel;
            } else if (!r.other && r.first_rel != f.rel) {
              r.other = true;
              other[neighbour] = below;
            }
          }
        }
        if (next_apart && (!same_way || f.own_loop)) {
          overs[range][{neighbour, f.rel}] += f.count;
          r.over = true;
        }
      });
  if (!covered) return false;
  // Only the first level ranks by the walk position, and the levels after it read no more of
  // carry.walk.
  for (OverMap& part : overs) {
    for (const auto& [key, n] : part) carry.over[key] += n;
  }
  return true;
}

bool CountedExpand::Walk::sum_level(const std::vector<CountedStep>& steps, std::size_t at,
                                    Carry& carry) {
  std::vector<std::uint64_t>& nodes = carry.nodes;
  std::vector<std::uint64_t>& paths = carry.paths;
  const CountedStep& step = steps[at];
  const bool last = at + 1 == steps.size();
  const bool next_apart = !last && steps[at + 1].apart;
  // Unless both steps go the same way round only a self-loop is taken by both, and only those
  // are noted for the next step; the other shapes note every relationship.
  if (!step.filters.empty() || (next_apart && (steps[at + 1].direction != step.direction ||
                                               step.direction == core::kBoth))) {
    return false;
  }
  const std::uint64_t limit = graph.next_node_id();
  if (nodes.size() * 64 < limit || limit > 4 * graph.node_count() + 4096) return false;
  const auto ids = label_ids(step);
  if (!ids) {
    nodes.clear();
    paths.clear();
    return true;
  }
  const auto types = type_filters(graph, step.types);
  const bool both = step.direction == core::kBoth;
  std::vector<std::uint64_t> sums(limit, 0);
  const std::uint64_t table_bytes = limit * sizeof(std::uint64_t);
  held.add(table_bytes);
  using OverMap = std::unordered_map<RelKey, std::uint64_t, RelKeyHash>;
  // Where enough nodes are walked, chunks of them run on the pool, each adding into the shared
  // table with atomic adds: integer sums come out the same whatever order they are added in.
  bool walked = false;
  if (const core::GraphAccess* base = parallel_walk_view(graph, nodes.size()); base != nullptr) {
    const std::size_t chunks = walk_chunk_count(nodes.size());
    std::vector<OverMap> overs(next_apart ? chunks : 0);
    std::atomic<bool> outside{false};
    try {
      run_walk_chunks(base, nodes.size(), chunks,
                      [&](std::size_t c, std::size_t begin, std::size_t end) {
                        if (!shared_sum_range(*base, step, types, carry, begin, end, limit, sums,
                                              next_apart ? &overs[c] : nullptr)) {
                          outside.store(true, std::memory_order_relaxed);
                        }
                      });
    } catch (...) {
      held.sub(table_bytes);
      throw;
    }
    walked = !outside.load();
    if (walked) {
      for (OverMap& part : overs) {
        for (const auto& [key, n] : part) carry.over[key] += n;
      }
    } else {
      // A node the table does not cover: the walk on this thread starts over.
      std::fill(sums.begin(), sums.end(), 0);
    }
  }
  if (!walked) {
    // The relationships of each node, read in batches small enough that the limits are asked often.
    constexpr std::size_t kSumBatch = 512;
    // A neighbour's sum is asked of the memory when its entry is read and added to a few entries
    // later: the sums are met all over the table.
    constexpr std::size_t kDelay = 16;
    std::array<std::pair<std::uint64_t, std::uint64_t>, kDelay> pending{};
    std::size_t queued = 0;
    const auto add_later = [&](std::uint64_t neighbour, std::uint64_t c) {
      __builtin_prefetch(&sums[neighbour], 1);
      auto& slot = pending[queued++ % kDelay];
      if (queued > kDelay) sums[slot.first] += slot.second;
      slot = {neighbour, c};
    };
    const auto drain = [&] {
      const std::size_t held_back = std::min(queued, kDelay);
      for (std::size_t k = queued - held_back; k < queued; ++k) {
        const auto& slot = pending[k % kDelay];
        sums[slot.first] += slot.second;
      }
      queued = 0;
    };
    try {
      for (std::size_t from = 0; from < nodes.size(); from += kSumBatch) {
        const std::size_t n = std::min(kSumBatch, nodes.size() - from);
        graph.visit_adjacent(std::span(nodes).subspan(from, n), step.direction,
                             [&](std::size_t i, core::AdjList out, core::AdjList in) {
                               const std::size_t b = from + i;
                               const std::uint64_t node = nodes[b];
                               const std::uint64_t count = paths[b];
                               const bool less_back = step.apart && carry.has_over[b];
                               const auto add = [&](core::AdjList list,
                                                    const std::optional<std::uint32_t>& type,
                                                    bool outgoing) {
                                 if (type) list = list.of_type(*type);
                                 for (const core::AdjEntry e : list) {
                                   if (type && e.type_id != *type) continue;
                                   // Both ways a self-loop is listed on both sides and walked once.
                                   if (both && !outgoing && e.neighbor_id == node) continue;
                                   std::uint64_t c = count;
                                   if (less_back) {
                                     if (const auto it = carry.over.find({node, e.edge_id});
                                         it != carry.over.end()) {
                                       if (it->second >= c) continue;
                                       c -= it->second;
                                     }
                                   }
                                   add_later(e.neighbor_id, c);
                                   if (next_apart && e.neighbor_id == node)
                                     carry.over[{node, e.edge_id}] += c;
                                 }
                               };
                               for (const auto& type : types) {
                                 add(out, type, true);
                                 add(in, type, false);
                               }
                             });
        drain();
        eval::check_query_limits();
      }
    } catch (const core::GraphError& e) {
      held.sub(table_bytes);
      throw CypherError(e);
    } catch (...) {
      held.sub(table_bytes);
      throw;
    }
  }
  // The level's nodes with paths and labels, in id order.
  const EndLabels labels(graph, *ids, step.labels);
  std::vector<std::uint64_t> next;
  std::vector<std::uint64_t> next_paths;
  kept_ids(
      limit, parallel_walk_view(graph, limit) != nullptr && labels.list_now(),
      [&](std::uint64_t id) { return sums[id] != 0 && labels.admits(id); },
      [&](std::uint64_t id) { return sums[id]; }, next, next_paths);
  carry.has_over.assign(next.size(), 0);
  if (!next_apart) {
    // What the level below noted is spent.
    carry.over.clear();
  } else if (!carry.over.empty()) {
    // Only what reaches an admitted node goes on: the noted self-loops of the others are dropped.
    std::unordered_map<RelKey, std::uint64_t, RelKeyHash> kept;
    for (const auto& [key, n] : carry.over) {
      const auto it = std::lower_bound(next.begin(), next.end(), key.node);
      if (it == next.end() || *it != key.node) continue;
      kept.emplace(key, n);
      carry.has_over[static_cast<std::size_t>(it - next.begin())] = 1;
    }
    carry.over = std::move(kept);
  }
  held.sub(table_bytes);
  nodes = std::move(next);
  paths = std::move(next_paths);
  return true;
}

bool CountedExpand::Walk::every_type(const std::vector<std::optional<std::uint32_t>>& types) const {
  if (types.size() == 1 && !types[0]) return true;
  std::uint64_t typed = 0;
  for (const auto& type : types) typed += graph.edge_count_with_type(graph.interner().name(*type));
  return typed == graph.edge_count();
}

void CountedExpand::Walk::count_last(const std::vector<CountedStep>& steps, std::size_t at,
                                     Carry& carry) {
  const CountedStep& step = steps[at];
  std::vector<std::uint64_t>& nodes = carry.nodes;
  std::vector<std::uint64_t>& paths = carry.paths;
  const auto ids = label_ids(step);
  std::uint64_t sum = 0;
  if (ids) {
    const auto types = type_filters(graph, step.types);
    // Labels every node carries admit every neighbour.
    const bool every = std::all_of(step.labels.begin(), step.labels.end(), [&](const auto& l) {
      return graph.node_count_with_label(l) == graph.node_count();
    });
    const EndLabels labels(graph, every ? std::vector<std::uint32_t>{} : *ids, step.labels);
    LevelFilters filters(step.filters, layout, layout.slot_of(step.to));
    // One relationship can be both steps only as a self-loop when they go the same way round.
    const bool same_way = !step.apart || (at > 0 && steps[at - 1].direction == step.direction);
    if (filters.empty() && (every || step.labels.empty()) && step.direction != core::kBoth &&
        same_way && every_type(types)) {
      // Every entry of a node's list ends a path: its paths times the list's length, less the
      // paths that came in over a self-loop the step would take again.
      try {
        for (std::size_t from = 0; from < nodes.size(); from += kWalkBatch) {
          const std::size_t n = std::min(kWalkBatch, nodes.size() - from);
          graph.visit_adjacent(std::span(nodes).subspan(from, n), step.direction,
                               [&](std::size_t i, const auto& out, const auto& in) {
                                 sum += paths[from + i] * (out.size() + in.size());
                               });
          eval::check_query_limits();
        }
      } catch (const core::GraphError& e) {
        throw CypherError(e);
      }
      if (step.apart) {
        for (const auto& [key, n] : carry.over) sum -= n;
      }
      *total += sum;
      nodes.clear();
      paths.clear();
      return;
    }
    std::optional<AdmitTable> admitted;
    if (!filters.empty()) {
      admitted.emplace(graph);
      held.add(admitted->bytes());
    }
    std::vector<Candidate>& batch = carry.batch;
    std::uint32_t pulled = 0;
    for (std::size_t from = 0; from < nodes.size(); from += kCandidateBatch) {
      const std::size_t n = std::min(kCandidateBatch, nodes.size() - from);
      candidates_of(graph, std::span(nodes).subspan(from, n), step.direction, types, batch);
      for (const Candidate& c : batch) {
        const std::size_t b = from + c.at;
        std::uint64_t count = paths[b];
        if (step.apart && carry.has_over[b]) {
          if (const auto it = carry.over.find({nodes[b], c.rel}); it != carry.over.end()) {
            count -= std::min(count, it->second);
          }
        }
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        if (count == 0) continue;
        if (admitted) {
          std::uint8_t& state = admitted->at(c.neighbour);
          if (state == 0) {
            state = labels.admits(c.neighbour) && filters.admits(c.neighbour, graph, layout)
                        ? kAdmitted
                        : kRefused;
          }
          if (state == kRefused) continue;
        } else if (!labels.admits(c.neighbour)) {
          continue;
        }
        sum += count;
      }
    }
    eval::check_query_limits();
    if (admitted) held.sub(admitted->bytes());
  }
  *total += sum;
  nodes.clear();
  paths.clear();
}
void CountedExpand::Walk::paths_from(const std::vector<CountedStep>& steps,
                                     const std::vector<std::uint64_t>& starts,
                                     std::vector<std::uint64_t>& out) {
  const std::size_t k = steps.size();
  out.assign(starts.size(), 0);
  if (k == 0 || starts.empty()) return;
  // Out to the last level but one, each level's nodes kept.
  std::vector<std::uint64_t> nodes = starts;
  std::vector<std::uint64_t> paths(nodes.size(), 1);
  Carry carry(nodes, paths);
  carry.has_over.assign(nodes.size(), 0);
  std::vector<std::vector<std::uint64_t>> levels{starts};
  for (std::size_t at = 0; at + 1 < k; ++at) {
    level<Reach>(steps, at, carry);
    if (nodes.empty()) return;
    levels.push_back(nodes);
    if (at >= 1) carry.over.clear();
  }
  // Back down the levels, each node's paths the sum of those of its candidates on the level
  // above: on the last level one per admitted end, less the paths over the relationship the
  // second step may not take again.
  LevelValues above_values(graph, 0);  // per node of the level above, its paths on
  // Per (node, relationship) named in `over`: the paths on from the node over that relationship.
  std::unordered_map<RelKey, std::uint64_t, RelKeyHash> over_on;
  std::vector<Candidate>& batch = carry.batch;
  for (std::size_t j = k; j-- > 0;) {
    const std::vector<std::uint64_t>& level_nodes = levels[j];
    const CountedStep& step = steps[j];
    const bool last = j + 1 == k;
    const auto types = type_filters(graph, step.types);
    std::vector<std::uint64_t> values(level_nodes.size(), 0);
    std::optional<std::vector<std::uint32_t>> ids;
    std::optional<EndLabels> labels;
    std::optional<LevelFilters> filters;
    std::optional<AdmitTable> admitted;
    if (last) {
      ids = label_ids(step);
      if (!ids) return;  // a label no node carries
      labels.emplace(graph, *ids, step.labels);
      filters.emplace(step.filters, layout, layout.slot_of(step.to));
      admitted.emplace(graph);
      held.add(admitted->bytes());
    }
    // Only the last level's candidates can take the first step's relationship again.
    const bool apart = last && step.apart;
    const bool less_over = j == 0 && k >= 2 && steps[1].apart;
    std::uint32_t pulled = 0;
    for (std::size_t from = 0; from < level_nodes.size(); from += kCandidateBatch) {
      const std::size_t n = std::min(kCandidateBatch, level_nodes.size() - from);
      candidates_of(graph, std::span(level_nodes).subspan(from, n), step.direction, types, batch);
      for (const Candidate& c : batch) {
        const std::size_t b = from + c.at;
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        std::uint64_t on = 0;
        if (last) {
          const RelKey key{level_nodes[b], c.rel};
          const bool named = apart && carry.has_over[b] && carry.over.count(key) != 0;
          // Every path in came over this relationship: the plain steps take none on over it.
          if (named && carry.over.find(key)->second >= paths[b]) continue;
          std::uint8_t& state = admitted->at(c.neighbour);
          if (state == 0) {
            state = labels->admits(c.neighbour) &&
                            (filters->empty() || filters->admits(c.neighbour, graph, layout))
                        ? kAdmitted
                        : kRefused;
          }
          if (state == kRefused) continue;
          on = 1;
          if (named) ++over_on[key];
        } else {
          on = above_values.get(c.neighbour);
          if (on == 0) continue;
          if (less_over && !over_on.empty()) {
            if (const auto it = over_on.find({c.neighbour, c.rel}); it != over_on.end()) {
              on -= it->second;
            }
          }
        }
        values[b] += on;
      }
    }
    eval::check_query_limits();
    if (admitted) held.sub(admitted->bytes());
    held.sub(above_values.bytes());
    if (j == 0) {
      out = std::move(values);
      return;
    }
    above_values = LevelValues(graph, level_nodes.size());
    for (std::size_t i = 0; i < level_nodes.size(); ++i) {
      if (values[i] != 0) above_values.set(level_nodes[i], values[i]);
    }
    held.add(above_values.bytes());
  }
}

namespace {

// One level of an exact walk: the step's types, and whether its end node passes the labels and
// Filters (each node asked once).
class ExactLevel {
 public:
  ExactLevel(const core::GraphAccess& graph, const frame::FrameLayout& layout,
             const CountedStep& step)
      : graph_(graph),
        layout_(layout),
        step_(step),
        types(type_filters(graph, step.types)),
        ids_(label_ids_of(graph, step)),
        labels_(graph, ids_ ? *ids_ : std::vector<std::uint32_t>{}, step.labels),
        filters_(step.filters, layout, layout.slot_of(step.to)),
        admit_(graph) {
    if (!step.rel_filters.empty()) {
      rel_slot_ = layout.slot_of(step.rel);
      if (!rel_slot_)
        throw CypherError::runtime("internal error: the counted steps' names have no slots");
      rel_row_ = frame::acquire_row(layout.size());
      for (const ast::Expr* f : step.rel_filters) {
        rel_programs_.push_back({f, bytecode::Program::compile(*f, layout)});
      }
    }
  }
  // Whether the relationship passes the step's Filters on it (each asked once).
  bool rel_admits(std::uint64_t rel) {
    if (rel_programs_.empty()) return true;
    const auto [it, added] = rel_state_.try_emplace(rel, kAdmitted);
    if (!added) return it->second == kAdmitted;
    const auto edge = graph_.get_edge(rel);
    (*rel_row_)[*rel_slot_] =
        frame::SlotValue::edge_ref(EdgeRefValue{rel, edge->type_id, edge->source, edge->target});
    for (const auto& [expr, program] : rel_programs_) {
      const bool keep =
          program ? program->eval(*rel_row_, graph_)
                  : eval::condition_truth(eval::eval_expr(*expr, *rel_row_, graph_, layout_))
                        .value_or(false);
      if (!keep) {
        it->second = kRefused;
        return false;
      }
    }
    return true;
  }
  bool admits(std::uint64_t node) {
    if (!ids_) return false;
    std::uint8_t& state = admit_.at(node);
    if (state == 0) {
      const bool ok =
          labels_.admits(node) && (filters_.empty() || filters_.admits(node, graph_, layout_));
      state = ok ? kAdmitted : kRefused;
    }
    return state == kAdmitted;
  }
  bool type_ok(std::uint32_t type) const {
    return std::any_of(types.begin(), types.end(), [&](const auto& t) { return !t || *t == type; });
  }
  // The node the step reaches from `from` over the relationship (source, target), if it may
  // take it from there (a self-loop once both ways, as the step lists it).
  std::optional<std::uint64_t> over(std::uint64_t from, std::uint64_t source,
                                    std::uint64_t target) const {
    const core::Direction d = step_.direction;
    if (d != core::kIncoming && source == from) return target;
    if (d != core::kOutgoing && target == from) return source;
    return std::nullopt;
  }
  std::uint64_t bytes() const { return admit_.bytes(); }
  const core::GraphAccess& graph_;
  const frame::FrameLayout& layout_;
  const CountedStep& step_;
  std::vector<std::optional<std::uint32_t>> types;

 private:
  static std::optional<std::vector<std::uint32_t>> label_ids_of(const core::GraphAccess& graph,
                                                                const CountedStep& step) {
    std::vector<std::uint32_t> ids;
    for (const std::string& name : step.labels) {
      const auto id = graph.interner().lookup(name);
      if (!id) return std::nullopt;
      ids.push_back(*id);
    }
    return ids;
  }
  std::optional<std::vector<std::uint32_t>> ids_;
  EndLabels labels_;
  LevelFilters filters_;
  AdmitTable admit_;
  std::optional<std::size_t> rel_slot_;
  std::optional<frame::Row> rel_row_;
  std::vector<std::pair<const ast::Expr*, std::optional<bytecode::Program>>> rel_programs_;
  std::unordered_map<std::uint64_t, std::uint8_t> rel_state_;
};

// The paths of up to three steps from `starts` (with the paths to each) to each end, no
// relationship taken twice where the plan forbids it: per node and relationship in, the paths
// arriving over it, so that the next step leaves out the one it came by; then, over three steps,
// the paths taking the first step's relationship again as the last (over any relationship between
// the two in the middle) are taken off.
void exact_steps(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                 const CountedChain& chain, const std::vector<std::uint64_t>& starts,
                 const std::vector<std::uint64_t>& start_paths, eval::MemoryCharge& held,
                 std::vector<std::uint64_t>& ends, std::vector<std::uint64_t>& weights) {
  const std::size_t k = chain.steps.size();
  std::vector<std::unique_ptr<ExactLevel>> levels;
  for (const CountedStep& step : chain.steps) {
    levels.push_back(std::make_unique<ExactLevel>(graph, layout, step));
  }
  const bool apart02 = k == 3 && chain.first_apart_from_last;
  using Totals = std::unordered_map<std::uint64_t, std::uint64_t>;
  using ByRel = std::unordered_map<RelKey, std::uint64_t, RelKeyHash>;
  std::uint32_t pulled = 0;
  const auto tick = [&] {
    if ((++pulled & 4095) == 0) eval::check_query_limits();
  };
  struct FirstStep {
    std::uint64_t paths, rel, node;
  };
  std::vector<FirstStep> first;  // kept for the repeat of the first relationship
  ByRel between;                 // relationships from each node of the first level to the next
  std::vector<std::uint64_t> nodes = starts;
  Totals totals;
  for (std::size_t i = 0; i < nodes.size(); ++i) totals[nodes[i]] += start_paths[i];
  ByRel in;  // per node and relationship in, where the next step may not take it again
  for (std::size_t at = 0; at < k; ++at) {
    ExactLevel& level = *levels[at];
    const bool apart = at > 0 && chain.steps[at].apart;
    const bool next_apart = at + 1 < k && chain.steps[at + 1].apart;
    Totals next_totals;
    ByRel next_in;
    std::vector<std::uint64_t> next;
    walk_steps(graph, nodes, chain.steps[at].direction, level.types,
               [&](std::size_t i, std::uint64_t rel, std::uint64_t node) {
                 tick();
                 if (!level.admits(node) || !level.rel_admits(rel)) return;
                 const std::uint64_t from = nodes[i];
                 if (apart02 && at == 1) ++between[{from, node}];
                 std::uint64_t p = totals[from];
                 if (apart) {
                   const auto it = in.find({from, rel});
                   if (it != in.end()) p -= it->second;
                 }
                 if (p == 0) return;
                 if (next_apart) next_in[{node, rel}] += p;
                 if (apart02 && at == 0) first.push_back({p, rel, node});
                 auto [it, added] = next_totals.try_emplace(node, 0);
                 if (added) next.push_back(node);
                 it->second += p;
               });
    held.add(next_in.size() * 48 + next_totals.size() * 40);
    nodes = std::move(next);
    totals = std::move(next_totals);
    in = std::move(next_in);
  }
  held.add(first.size() * sizeof(FirstStep) + between.size() * 48);
  if (apart02) {
    // a -e-> b -r-> c -e-> d: the first relationship again as the last, r another one.
    ExactLevel& l1 = *levels[1];
    ExactLevel& l2 = *levels[2];
    for (const FirstStep& f : first) {
      tick();
      const auto edge = graph.get_edge(f.rel);
      if (!l2.type_ok(edge->type_id) || !l2.rel_admits(f.rel)) continue;
      const std::uint64_t ends_of[2] = {edge->source, edge->target};
      for (int e = 0; e < (edge->source == edge->target ? 1 : 2); ++e) {
        const std::uint64_t c = ends_of[e];
        const auto d = l2.over(c, edge->source, edge->target);
        if (!d || !l1.admits(c) || !l2.admits(*d)) continue;
        const auto it = between.find({f.node, c});
        std::uint64_t middles = it == between.end() ? 0 : it->second;
        // The middle step may not take e itself.
        if ((chain.steps[1].apart || chain.steps[2].apart) && l1.type_ok(edge->type_id) &&
            l1.over(f.node, edge->source, edge->target) == c && l1.rel_admits(f.rel) &&
            middles > 0) {
          --middles;
        }
        if (middles == 0) continue;
        totals[*d] -= f.paths * middles;
      }
    }
  }
  ends.clear();
  weights.clear();
  for (std::uint64_t node : nodes) {
    const std::uint64_t w = totals[node];
    if (w == 0) continue;
    ends.push_back(node);
    weights.push_back(w);
  }
  std::uint64_t bytes = 0;
  for (const auto& level : levels) bytes += level->bytes();
  held.add(bytes + totals.size() * 40);
}

// The paths of the exact walk's steps from each of `starts` (each once): the same walk the other
// way, from every node the last step admits back to the starts.
void exact_paths_from(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      const CountedChain& chain, const std::vector<std::uint64_t>& starts,
                      eval::MemoryCharge& held, std::vector<std::uint64_t>& out) {
  const std::size_t k = chain.steps.size();
  CountedChain back;
  back.first_apart_from_last = chain.first_apart_from_last;
  back.exact = true;
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t i = k - 1 - j;  // the step walked backwards
    const CountedStep& step = chain.steps[i];
    CountedStep s;
    s.direction = core::reversed(step.direction);
    s.types = step.types;
    s.rel = step.rel;
    s.rel_filters = step.rel_filters;
    if (i > 0) {
      const CountedStep& below = chain.steps[i - 1];
      s.to = below.to;
      s.labels = below.labels;
      s.filters = below.filters;
    } else {
      s.to = chain.start;
    }
    // The pair (i - 1, i) is the pair (k - 1 - i, k - i) walked backwards.
    if (j > 0) s.apart = chain.steps[i + 1].apart;
    back.steps.push_back(std::move(s));
  }
  // Every node the last step admits, each the end of one path so far.
  std::vector<std::uint64_t> ends;
  {
    const CountedStep& last = chain.steps.back();
    ExactLevel admit(graph, layout, last);
    const core::IdList all =
        last.labels.empty() ? graph.all_node_ids() : graph.nodes_with_label(last.labels.front());
    for (std::uint64_t id : all) {
      if (admit.admits(id)) ends.push_back(id);
    }
    held.add(ends.size() * sizeof(std::uint64_t) + admit.bytes());
  }
  const std::vector<std::uint64_t> ones(ends.size(), 1);
  std::vector<std::uint64_t> reached, weights;
  exact_steps(graph, layout, back, ends, ones, held, reached, weights);
  std::unordered_map<std::uint64_t, std::uint64_t> paths;
  for (std::size_t i = 0; i < reached.size(); ++i) paths.emplace(reached[i], weights[i]);
  out.assign(starts.size(), 0);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto it = paths.find(starts[i]);
    if (it != paths.end()) out[i] = it->second;
  }
  held.add(paths.size() * 40);
}

}  // namespace

void CountedExpand::run(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  const auto start_slot = layout.slot_of(chain_.start);
  const auto end_slot = layout.slot_of(chain_.end);
  if (!start_slot || !end_slot) {
    throw CypherError::runtime("internal error: the counted steps' names have no slots");
  }
  end_slot_ = *end_slot;
  ++counted_expansion_runs();
  const bool starts_fed = feed_ == CountedFeed::Starts;
  if (chain_.plain != nullptr && !starts_fed) {
    std::optional<std::vector<std::uint64_t>> seeds = eval::take_seed_ids();
    if (seeds || order_ != CountedOrder::Any) {
      // The walk from the far end neither keeps the plain order nor takes a chunk of the
      // middle's ids: the plain steps answer, each end once with the rows reaching it.
      if (seeds) eval::place_seed_ids(std::move(*seeds));
      OperatorPtr source = build_(*chain_.plain);
      std::unordered_map<std::uint64_t, std::size_t> index;
      std::uint32_t pulled = 0;
      while (auto row = source->next(graph, layout)) {
        const frame::SlotValue& slot = (*row)[*end_slot];
        if (!slot.is_null()) {
          const auto [it, added] = index.try_emplace(eval::slot_node_id(slot), ends_.size());
          if (added) {
            ends_.push_back(it->first);
            weights_.push_back(0);
            if (order_ == CountedOrder::Tagged) met_.push_back({it->second, 0});
          }
          ++weights_[it->second];
        }
        if ((++pulled & 4095) == 0) eval::check_query_limits();
      }
      held_.add(ends_.size() * 3 * sizeof(std::uint64_t));
      return;
    }
  }

  // The starts, each once in the order first met, with the rows naming it; the rows themselves
  // are kept when they are what comes out.
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> start_paths;
  std::vector<std::size_t> row_start;  // per kept row, its start's index, or npos
  {
    std::unordered_map<std::uint64_t, std::size_t> index;
    const auto add = [&](std::uint64_t id) {
      const auto [it, added] = index.try_emplace(id, starts.size());
      if (added) {
        starts.push_back(id);
        start_paths.push_back(0);
      }
      ++start_paths[it->second];
      return it->second;
    };
    const auto* scan = chain_.input->as<planner::AllNodesScan>();
    std::optional<std::vector<std::uint64_t>> ids;
    if (scan != nullptr) ids = eval::take_seed_ids();
    if (scan != nullptr && !ids && !starts_fed) {
      // The ids the scan would put on its rows, each once, without the rows.
      ids = scan->label ? graph.nodes_with_label(*scan->label) : graph.all_node_ids();
      starts = std::move(*ids);
      start_paths.assign(starts.size(), 1);
    } else if (ids && !starts_fed) {
      for (std::uint64_t id : *ids) add(id);
    } else {
      OperatorPtr source;
      if (ids) eval::place_seed_ids(std::move(*ids));  // for the scan's own operator
      source = build_(*chain_.input);
      std::uint32_t pulled = 0;
      while (auto row = source->next(graph, layout)) {
        const frame::SlotValue& slot = (*row)[*start_slot];
        const std::size_t at = slot.is_null() ? ~std::size_t{0} : add(eval::slot_node_id(slot));
        if (starts_fed) {
          held_.add(eval::row_bytes(*row));
          row_start.push_back(at);
          rows_.push_back(std::move(*row));
        }
        if ((++pulled & 4095) == 0) eval::check_query_limits();
      }
    }
  }
  held_.add(starts.size() * 2 * sizeof(std::uint64_t));

  if (chain_.exact && !starts_fed) {
    exact_steps(graph, layout, chain_, starts, start_paths, held_, ends_, weights_);
    return;
  }
  if (chain_.exact) {
    std::vector<std::uint64_t> from_start;
    exact_paths_from(graph, layout, chain_, starts, held_, from_start);
    weights_.assign(rows_.size(), 0);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (row_start[r] != ~std::size_t{0}) weights_[r] = from_start[row_start[r]];
    }
    return;
  }
  Walk walk{graph, layout, held_, starts_fed ? CountedOrder::Any : order_};
  if (!starts_fed) {
    if (totals_only_ && order_ == CountedOrder::Any) walk.total = &total_;
    if (order_ == CountedOrder::Tagged) walk.met = &met_;
    walk(chain_.steps, starts, start_paths);
    ends_ = std::move(starts);
    weights_ = std::move(start_paths);
    return;
  }

  // Paths from each start, then per kept row.
  std::vector<std::uint64_t> from_start;
  walk.paths_from(chain_.steps, starts, from_start);
  weights_.assign(rows_.size(), 0);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (row_start[r] != ~std::size_t{0}) weights_[r] = from_start[row_start[r]];
  }
}

std::unique_ptr<CountedExpand> counted_input(const planner::LogicalPlan& input,
                                             const ast::NameSet& read_above, CountedOrder order,
                                             PlanBuilder build) {
  const auto* context = eval::current_query_context();
  if ((context != nullptr && !context->optimize) || !counted_expansion_allowed()) return nullptr;
  auto chain = counted_chain_of(input);
  if (!chain) {
    // Started in its middle, the chain counts only ends, and in any order (its walk keeps none).
    chain = middle_started_chain(input);
    if (!chain || order != CountedOrder::Any) return nullptr;
    const bool ends = std::all_of(read_above.begin(), read_above.end(),
                                  [&](const std::string& n) { return n == chain->end; });
    if (!ends) return nullptr;
    return std::make_unique<CountedExpand>(std::move(*chain), order, CountedFeed::Ends, build);
  }
  const bool ends = std::all_of(read_above.begin(), read_above.end(),
                                [&](const std::string& n) { return n == chain->end; });
  if (chain->exact && ends && order != CountedOrder::Any) return nullptr;
  if (ends) {
    return std::make_unique<CountedExpand>(std::move(*chain), order, CountedFeed::Ends, build);
  }
  // Reading only names bound below the steps: the input rows that start a path, each with the
  // number of paths it starts, in input order. The way back takes the first two steps' apartness
  // only as its last two.
  const bool below = std::all_of(read_above.begin(), read_above.end(), [&](const std::string& n) {
    return chain->bound_below.count(n) != 0;
  });
  const bool apart = std::any_of(chain->steps.begin(), chain->steps.end(),
                                 [](const CountedStep& s) { return s.apart; });
  if (!below || (apart && chain->steps.size() != 2 && !chain->exact)) return nullptr;
  return std::make_unique<CountedExpand>(std::move(*chain), CountedOrder::Any, CountedFeed::Starts,
                                         build);
}

std::unique_ptr<CountedExpand> counted_distinct_expand(const planner::DistinctExpand& plan,
                                                       PlanBuilder build) {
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
  if (plan.target_label) second.labels.push_back(*plan.target_label);
  if (plan.target_filter) second.filters.push_back(&*plan.target_filter);
  chain.steps.push_back(std::move(first));
  chain.steps.push_back(std::move(second));
  return std::make_unique<CountedExpand>(std::move(chain), CountedOrder::ByStart, CountedFeed::Ends,
                                         build);
}

}  // namespace lumivale::cypher::operators
