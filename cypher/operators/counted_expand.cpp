#include "cypher/operators/counted_expand.h"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/graph/graph_access.h"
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

// Where the plain steps meet a path first: the rank of the path's first part one level down and
// the position of its last step in that node's list.
struct Met {
  std::uint64_t rank = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
  friend bool operator<(const Met& a, const Met& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.position < b.position;
  }
};

// A node reached on one level: the paths reaching it, whether its Filters admit it (0 not asked
// yet, 1 admitted, 2 refused) and whether the next step must leave out some of its paths.
struct Reach {
  std::uint64_t paths = 0;
  std::uint8_t state = 0;
  bool over = false;
};

// Where the first path to a node is met, and its rank among the level's nodes (ordered walks).
struct Order {
  Met met;
  std::uint64_t rank = 0;
  // On the first level before a step that may not take its relationship again: the first path's
  // relationship in and the rank of the first path in over another one.
  std::uint64_t first_rel = 0;
  std::uint64_t other = std::numeric_limits<std::uint64_t>::max();
  bool reached = false;
};

constexpr std::uint8_t kAdmitted = 1, kRefused = 2;

// The nodes of one level: tables over the id range when the level is expected to be large, maps
// otherwise; `touched` lists the nodes asked about, in the order first asked.
class LevelTable {
 public:
  LevelTable(const core::GraphAccess& graph, bool large, bool ordered) {
    const std::uint64_t limit = graph.next_node_id();
    if (large && limit <= 4 * graph.node_count() + 4096) {
      reach_.assign(limit, Reach{});
      if (ordered) order_.assign(limit, Order{});
    }
  }
  // The entry of a node; one not asked about yet has state 0 (the caller decides it and lists
  // the node in `touched`).
  Reach& at(std::uint64_t node) { return node < reach_.size() ? reach_[node] : reach_map_[node]; }
  // Asks the memory for a node's entry ahead of its use: the entries are met in neighbour order,
  // all over the table.
  void prefetch(std::uint64_t node) const {
    if (node < reach_.size()) __builtin_prefetch(&reach_[node], 1);
  }
  Order& order(std::uint64_t node) {
    return node < order_.size() ? order_[node] : order_map_[node];
  }
  bool dense() const { return reach_map_.empty() && !reach_.empty(); }
  template <class Visit>
  void each_in_id_order(Visit&& visit) const {
    for (std::uint64_t id = 0; id < reach_.size(); ++id) {
      if (reach_[id].state != 0) visit(id, reach_[id]);
    }
  }
  std::uint64_t bytes() const {
    return reach_.size() * sizeof(Reach) + order_.size() * sizeof(Order) +
           reach_map_.size() * (sizeof(Reach) + 48) + order_map_.size() * (sizeof(Order) + 48) +
           touched.capacity() * sizeof(std::uint64_t);
  }
  std::vector<std::uint64_t> touched;

 private:
  std::vector<Reach> reach_;
  std::vector<Order> order_;
  std::unordered_map<std::uint64_t, Reach> reach_map_;
  std::unordered_map<std::uint64_t, Order> order_map_;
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
      if (i != 1 || excluded != chain.steps[0].expand->rel) return std::nullopt;
      s.apart = true;
    }
    for (const ast::Expr* f : s.filters) {
      if (!reads_only(*f, e.to)) return std::nullopt;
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

CountedExpand::CountedExpand(CountedChain chain, CountedOrder order, CountedFeed feed)
    : chain_(std::move(chain)), order_(order), feed_(feed) {}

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
    run(graph, layout);
  }
  std::uint64_t total = 0;
  for (std::uint64_t w : weights_) total += w;
  at_ = weights_.size();
  return total;
}

void CountedExpand::take_ends(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                              std::vector<std::uint64_t>& ends,
                              std::vector<std::uint64_t>& weights) {
  if (!started_) {
    started_ = true;
    run(graph, layout);
  }
  ends.clear();
  weights.clear();
  for (; at_ < ends_.size(); ++at_) {
    ends.push_back(ends_[at_]);
    weights.push_back(weights_[at_]);
  }
}

namespace {

// Nodes by id: a bitmap over the id range when ids are that dense, a set otherwise.
class NodeSet {
 public:
  NodeSet(const core::GraphAccess& graph, std::span<const std::uint64_t> nodes) {
    const std::uint64_t limit = graph.next_node_id();
    if (nodes.size() * 64 >= limit && limit <= 4 * graph.node_count() + 4096) {
      bits_.assign(limit, 0);
      for (std::uint64_t n : nodes) {
        if (n < limit) bits_[n] = 1;
      }
      dense_ = true;
    } else {
      set_.insert(nodes.begin(), nodes.end());
    }
  }
  bool has(std::uint64_t n) const {
    return dense_ ? n < bits_.size() && bits_[n] != 0 : set_.count(n) != 0;
  }
  std::uint64_t bytes() const { return bits_.size() + set_.size() * 32; }

 private:
  bool dense_ = false;
  std::vector<std::uint8_t> bits_;
  std::unordered_set<std::uint64_t> set_;
};

}  // namespace

// The walk over the levels: `nodes` (each once, with the paths reaching each) become the last
// level's nodes with theirs. Without `members` each level's nodes are admitted by the step's
// labels and Filters (each node asked once), with them by membership of the level's set;
// `kept`, when given, receives each level's nodes.
struct CountedExpand::Walk {
  const core::GraphAccess& graph;
  const frame::FrameLayout& layout;
  eval::MemoryCharge& held;
  CountedOrder order;
  const std::vector<NodeSet>* members = nullptr;
  std::vector<std::vector<std::uint64_t>>* kept = nullptr;

  void operator()(const std::vector<CountedStep>& steps, std::vector<std::uint64_t>& nodes,
                  std::vector<std::uint64_t>& paths);
};

void CountedExpand::Walk::operator()(const std::vector<CountedStep>& steps,
                                     std::vector<std::uint64_t>& nodes,
                                     std::vector<std::uint64_t>& paths) {
  // A rank orders nodes of one level: where the plain steps first meet a path to the node
  // (FirstMet), or the first start reaching it (ByStart).
  const bool ordered = order != CountedOrder::Any;
  const bool by_start = order == CountedOrder::ByStart;
  std::vector<std::uint64_t> ranks;
  if (ordered) {
    ranks.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) ranks[i] = i;
  }
  // The first level's paths over each relationship into a node and, for the order, the rank of
  // the first path in and of the first over another relationship than that one's: what the second
  // step needs when it may not take the first's relationship again.
  std::unordered_map<RelKey, std::uint64_t, RelKeyHash> over;
  // Per node of the level below, from its Order: the first relationship in and the other rank.
  std::vector<std::uint64_t> in_rel, in_other;
  std::vector<Candidate> batch;
  std::uint64_t walk = 0;  // the first level's walk position: the rank of its paths
  std::vector<std::uint8_t> has_over(nodes.size(), 0);  // per node, whether `over` names it

  for (std::size_t level = 0; level < steps.size(); ++level) {
    if (nodes.empty()) {
      if (kept != nullptr) kept->emplace_back();
      continue;
    }
    const CountedStep& step = steps[level];
    const auto types = type_filters(graph, step.types);
    // A label the graph does not know yet is carried by no node.
    std::vector<std::uint32_t> label_ids;
    for (const std::string& name : step.labels) {
      const auto id = graph.interner().lookup(name);
      if (!id) break;
      label_ids.push_back(*id);
    }
    if (label_ids.size() != step.labels.size()) {
      nodes.clear();
      paths.clear();
      if (kept != nullptr) kept->emplace_back();
      continue;
    }
    const EndLabels labels(graph, std::move(label_ids), step.labels);
    LevelFilters filters(step.filters, layout, layout.slot_of(step.to));
    const NodeSet* member = members != nullptr ? &(*members)[level] : nullptr;
    const bool large = nodes.size() * 64 >= graph.next_node_id();
    LevelTable table(graph, large, ordered);
    const bool next_apart = level + 1 < steps.size() && steps[level + 1].apart;
    const core::Direction next_dir = next_apart ? steps[level + 1].direction : core::kOutgoing;
    // The same way round, two steps can share a relationship only where it is a self-loop.
    const bool same_way = next_apart && next_dir == step.direction && next_dir != core::kBoth;

    std::uint32_t pulled = 0;
    for (std::size_t from = 0; from < nodes.size(); from += kWalkBatch) {
      const std::size_t n = std::min(kWalkBatch, nodes.size() - from);
      const std::span<const std::uint64_t> span = std::span(nodes).subspan(from, n);
      candidates_of(graph, span, step.direction, types, batch);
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
        if (step.apart && has_over[b]) {
          if (const auto it = over.find({nodes[b], c.rel}); it != over.end()) back = it->second;
        }
        const std::uint64_t here = walk++;
        if (back >= count) continue;
        count -= back;
        Reach& r = table.at(c.neighbour);
        if (r.state == 0) {
          bool admitted;
          if (member != nullptr) {
            admitted = member->has(c.neighbour);
          } else {
            admitted = labels.admits(c.neighbour) &&
                       (filters.empty() || filters.admits(c.neighbour, graph, layout));
          }
          r.state = admitted ? kAdmitted : kRefused;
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
            if (b < in_rel.size() && in_rel[b] == c.rel) below = in_other[b];
          }
          const Met met{below, by_start || level == 0 ? 0 : c.position};
          Order& o = table.order(c.neighbour);
          if (met < o.met) o.met = met;
          if (level == 0 && next_apart) {
            if (!o.reached) {
              o.reached = true;
              o.first_rel = c.rel;
            } else if (o.first_rel != c.rel && below < o.other) {
              o.other = below;
            }
          }
        }
        if (next_apart && (!same_way || c.neighbour == nodes[b])) {
          over[{c.neighbour, c.rel}] += count;
          r.over = true;
        }
        if ((++pulled & 4095) == 0) eval::check_query_limits();
      }
      eval::check_query_limits();
    }
    const std::uint64_t level_bytes = table.bytes() + over.size() * 64;
    held.add(level_bytes);

    // The level's nodes with paths, in id order (near each other in memory for the next step),
    // or in rank order for the last level.
    std::vector<std::uint64_t> next;
    next.reserve(table.touched.size());
    const bool last = level + 1 == steps.size();
    const bool by_id = !last || !ordered;
    if (by_id && table.dense()) {
      // Over the table, already in id order.
      table.each_in_id_order([&](std::uint64_t node, const Reach& r) {
        if (r.state == kAdmitted && r.paths > 0) next.push_back(node);
      });
    } else {
      for (std::uint64_t node : table.touched) {
        const Reach& r = table.at(node);
        if (r.state == kAdmitted && r.paths > 0) next.push_back(node);
      }
      if (by_id && !last) std::sort(next.begin(), next.end());
    }
    if (ordered) {
      std::vector<std::pair<Met, std::uint64_t>> by_met;
      by_met.reserve(next.size());
      for (std::uint64_t node : next) by_met.emplace_back(table.order(node).met, node);
      // Ties (ByStart only: several nodes first reached from one start) go by id.
      std::sort(by_met.begin(), by_met.end(), [](const auto& x, const auto& y) {
        return x.first < y.first || (!(y.first < x.first) && x.second < y.second);
      });
      for (std::size_t i = 0; i < by_met.size(); ++i) {
        // First-level ranks stay walk positions, which the other-relationship ranks of the second
        // step are too; ByStart ranks stay start ranks.
        table.order(by_met[i].second).rank = level == 0 || by_start ? by_met[i].first.rank : i;
      }
      if (last) {
        for (std::size_t i = 0; i < by_met.size(); ++i) next[i] = by_met[i].second;
      }
    }
    paths.resize(next.size());
    has_over.assign(next.size(), 0);
    if (ordered) ranks.resize(next.size());
    const bool carry_in = ordered && level == 0 && next_apart;
    in_rel.assign(carry_in ? next.size() : 0, 0);
    in_other.assign(carry_in ? next.size() : 0, 0);
    for (std::size_t i = 0; i < next.size(); ++i) {
      const Reach& r = table.at(next[i]);
      paths[i] = r.paths;
      has_over[i] = r.over ? 1 : 0;
      if (ordered) {
        const Order& o = table.order(next[i]);
        ranks[i] = o.rank;
        if (carry_in) in_rel[i] = o.first_rel, in_other[i] = o.other;
      }
    }
    nodes = std::move(next);
    if (kept != nullptr) kept->push_back(nodes);
    held.sub(level_bytes);
    if (level >= 1) over.clear();
  }
  if (nodes.size() != paths.size()) paths.assign(nodes.size(), 0);
}

void CountedExpand::run(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  const auto start_slot = layout.slot_of(chain_.start);
  const auto end_slot = layout.slot_of(chain_.end);
  if (!start_slot || !end_slot) {
    throw CypherError::runtime("internal error: the counted steps' names have no slots");
  }
  end_slot_ = *end_slot;
  ++counted_expansion_runs();
  const bool starts_fed = feed_ == CountedFeed::Starts;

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
      source = build_operator(*chain_.input);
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

  Walk walk{graph, layout, held_, starts_fed ? CountedOrder::Any : order_};
  if (!starts_fed) {
    walk(chain_.steps, starts, start_paths);
    ends_ = std::move(starts);
    weights_ = std::move(start_paths);
    return;
  }

  // Paths from each start: the walk out finds each level's nodes (asking the Filters where the
  // plain steps would), the walk back from the ends over the reversed steps counts the paths
  // reaching each start through them.
  std::vector<std::vector<std::uint64_t>> levels;
  walk.kept = &levels;
  std::vector<std::uint64_t> nodes = starts;
  std::vector<std::uint64_t> paths(nodes.size(), 1);
  walk(chain_.steps, nodes, paths);
  std::vector<CountedStep> back;
  std::vector<NodeSet> members;
  const std::size_t k = chain_.steps.size();
  for (std::size_t j = 0; j < k; ++j) {
    const CountedStep& forward = chain_.steps[k - 1 - j];
    CountedStep step;
    step.direction = forward.direction == core::kOutgoing   ? core::kIncoming
                     : forward.direction == core::kIncoming ? core::kOutgoing
                                                            : core::kBoth;
    step.types = forward.types;
    // The relationship the first step may not share with the second: the last two back.
    step.apart = k == 2 && j == 1 && chain_.steps[1].apart;
    back.push_back(std::move(step));
    members.emplace_back(graph, j + 1 < k ? std::span<const std::uint64_t>(levels[k - 2 - j])
                                          : std::span<const std::uint64_t>(starts));
  }
  std::vector<std::uint64_t> ends = std::move(levels.back());
  levels.clear();
  std::vector<std::uint64_t> end_paths(ends.size(), 1);
  walk.kept = nullptr;
  walk.members = &members;
  walk(back, ends, end_paths);
  // Paths per start, then per kept row.
  std::unordered_map<std::uint64_t, std::uint64_t> from_start;
  from_start.reserve(ends.size());
  for (std::size_t i = 0; i < ends.size(); ++i) from_start.emplace(ends[i], end_paths[i]);
  weights_.assign(rows_.size(), 0);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (row_start[r] == ~std::size_t{0}) continue;
    const auto it = from_start.find(starts[row_start[r]]);
    if (it != from_start.end()) weights_[r] = it->second;
  }
}

std::unique_ptr<CountedExpand> counted_input(const planner::LogicalPlan& input,
                                             const ast::NameSet& read_above, CountedOrder order) {
  const auto* context = eval::current_query_context();
  if ((context != nullptr && !context->optimize) || !counted_expansion_allowed()) return nullptr;
  auto chain = counted_chain_of(input);
  if (!chain) return nullptr;
  const bool ends = std::all_of(read_above.begin(), read_above.end(),
                                [&](const std::string& n) { return n == chain->end; });
  if (ends) return std::make_unique<CountedExpand>(std::move(*chain), order, CountedFeed::Ends);
  // Reading only names bound below the steps: the input rows that start a path, each with the
  // number of paths it starts, in input order. The way back takes the first two steps' apartness
  // only as its last two.
  const bool below = std::all_of(read_above.begin(), read_above.end(), [&](const std::string& n) {
    return chain->bound_below.count(n) != 0;
  });
  const bool apart = std::any_of(chain->steps.begin(), chain->steps.end(),
                                 [](const CountedStep& s) { return s.apart; });
  if (!below || (apart && chain->steps.size() != 2)) return nullptr;
  return std::make_unique<CountedExpand>(std::move(*chain), CountedOrder::Any, CountedFeed::Starts);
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
  if (plan.target_label) second.labels.push_back(*plan.target_label);
  if (plan.target_filter) second.filters.push_back(&*plan.target_filter);
  chain.steps.push_back(std::move(first));
  chain.steps.push_back(std::move(second));
  return std::make_unique<CountedExpand>(std::move(chain), CountedOrder::ByStart,
                                         CountedFeed::Ends);
}

}  // namespace lumivale::cypher::operators
