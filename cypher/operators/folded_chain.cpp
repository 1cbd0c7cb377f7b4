#include "cypher/operators/folded_chain.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/comparison.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/bytecode/program.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {
namespace {

using planner::LogicalPlan;

// A step of the plan: an expansion, or the relationship scan a chain may start with.
struct PlanStep {
  const std::string* from = nullptr;
  const std::string* rel = nullptr;
  const std::string* to = nullptr;
  std::span<const std::string> types;
  const std::vector<std::string>* exclude_rels = nullptr;
  core::Direction direction = core::kOutgoing;
  const LogicalPlan* input = nullptr;
};

const std::vector<std::string> kNoNames;

std::optional<PlanStep> plan_step(const LogicalPlan* node) {
  if (node == nullptr) return std::nullopt;
  const planner::ExpandFields* e = nullptr;
  core::Direction direction = core::kOutgoing;
  if (const auto* p = node->as<planner::ExpandAll>()) {
    e = p, direction = core::kOutgoing;
  } else if (const auto* p = node->as<planner::ExpandInto>()) {
    e = p, direction = core::kIncoming;
  } else if (const auto* p = node->as<planner::ExpandBoth>()) {
    e = p, direction = core::kBoth;
  } else if (const auto* p = node->as<planner::EdgeTypeScan>()) {
    if (p->rel.empty() || p->to.empty() || p->from == p->to || p->edge_types.empty()) {
      return std::nullopt;
    }
    return PlanStep{&p->from,      &p->rel,   &p->to,
                    p->edge_types, &kNoNames, static_cast<core::Direction>(p->direction),
                    nullptr};
  } else {
    return std::nullopt;
  }
  if (e->range || !e->input || e->rel.empty() || e->to.empty()) return std::nullopt;
  return PlanStep{&e->from, &e->rel, &e->to, e->types, &e->exclude_rels, direction, e->input.get()};
}

// The one name the predicate reads, none when it reads none or several.
std::optional<std::string> only_name(const ast::Expr& predicate) {
  ast::NameSet names;
  ast::expr_dependencies(predicate, names);
  if (names.size() != 1) return std::nullopt;
  return *names.begin();
}

// Whether evaluating the expression can raise no error: literals, names, their properties,
// comparisons, null tests, label and type tests and the logic over them.
bool cannot_raise(const ast::Expr& e) {
  if (e.as<ast::Literal>() != nullptr || e.as<ast::Variable>() != nullptr) return true;
  if (const auto* p = e.as<ast::Property>()) return p->object->as<ast::Variable>() != nullptr;
  if (const auto* c = e.as<ast::Comparison>()) {
    if (!cannot_raise(*c->first)) return false;
    return std::all_of(c->chain.begin(), c->chain.end(),
                       [](const auto& link) { return cannot_raise(link.second); });
  }
  if (const auto* n = e.as<ast::IsNull>()) return cannot_raise(*n->operand);
  if (const auto* n = e.as<ast::IsNotNull>()) return cannot_raise(*n->operand);
  if (const auto* u = e.as<ast::UnaryOp>()) {
    return u->op == ast::UnaryOperator::Not && cannot_raise(*u->operand);
  }
  if (const auto* b = e.as<ast::BinaryOp>()) {
    return (b->op == ast::BinaryOperator::And || b->op == ast::BinaryOperator::Or ||
            b->op == ast::BinaryOperator::Xor) &&
           cannot_raise(*b->left) && cannot_raise(*b->right);
  }
  if (const auto* c = e.as<ast::BinaryChain>()) {
    if (!cannot_raise(*c->first)) return false;
    return std::all_of(c->rest.begin(), c->rest.end(), [](const auto& link) {
      return (link.first == ast::BinaryOperator::And || link.first == ast::BinaryOperator::Or ||
              link.first == ast::BinaryOperator::Xor) &&
             cannot_raise(link.second);
    });
  }
  if (const auto* f = e.as<ast::FunctionCall>()) {
    const bool label = f->name == ast::kHasLabelFunction && f->args.size() == 2 &&
                       f->args[0].as<ast::Variable>() != nullptr &&
                       f->args[1].as<ast::Literal>() != nullptr;
    const bool type =
        f->name == "type" && f->args.size() == 1 && f->args[0].as<ast::Variable>() != nullptr;
    return label || type;
  }
  return false;
}

void split_and(const ast::Expr& predicate, std::vector<const ast::Expr*>& out) {
  if (const auto* b = predicate.as<ast::BinaryOp>();
      b != nullptr && b->op == ast::BinaryOperator::And) {
    split_and(*b->left, out);
    split_and(*b->right, out);
    return;
  }
  out.push_back(&predicate);
}

// The parts of a conjunction, each a Filter of its own. Where one of them can raise an error
// (the plain Filter evaluates them all on its rows), all of them go to `checked` too: asked of the
// whole graph before counting, none raising and each giving a truth value, the parts filter as
// the conjunction does.
void conjuncts(const ast::Expr& predicate, std::vector<const ast::Expr*>& out,
               std::unordered_set<const ast::Expr*>& checked) {
  std::vector<const ast::Expr*> parts;
  split_and(predicate, parts);
  if (parts.size() > 1 && !std::all_of(parts.begin(), parts.end(),
                                       [](const ast::Expr* p) { return cannot_raise(*p); })) {
    checked.insert(parts.begin(), parts.end());
  }
  out.insert(out.end(), parts.rbegin(), parts.rend());
}

// The inner plan of an OPTIONAL MATCH of one step from a node the chain binds.
std::optional<FoldedChain::Pendant> pendant_of(const LogicalPlan& inner, const FoldedChain& chain,
                                               const ast::NameSet& taken) {
  std::vector<const ast::Expr*> filters;
  std::unordered_set<const ast::Expr*> checked;
  const LogicalPlan* at = &inner;
  while (at != nullptr && at->as<planner::Filter>() != nullptr) {
    conjuncts(at->as<planner::Filter>()->predicate, filters, checked);
    at = at->as<planner::Filter>()->input.get();
  }
  const auto step = plan_step(at);
  if (!step || !step->input || !step->exclude_rels->empty()) return std::nullopt;
  const LogicalPlan* leaf = step->input;
  if (leaf->as<planner::SeededRows>() == nullptr && leaf->as<planner::EmptyRow>() == nullptr &&
      leaf->as<planner::ContextSeed>() == nullptr) {
    return std::nullopt;
  }
  const PlanStep& e = *step;
  if (taken.count(*e.to) != 0 || taken.count(*e.rel) != 0 || *e.to == *e.rel) return std::nullopt;
  FoldedChain::Pendant p;
  p.at = chain.nodes.size();
  for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
    if (chain.nodes[i].name == *e.from) p.at = i;
  }
  if (p.at == chain.nodes.size()) return std::nullopt;
  p.step.direction = step->direction;
  p.step.types = e.types;
  p.step.rel = *e.rel;
  p.node.name = *e.to;
  std::reverse(filters.begin(), filters.end());
  for (const ast::Expr* f : filters) {
    const auto name = only_name(*f);
    if (name && *name == *e.to) {
      p.node.filters.push_back(f);
      if (checked.count(f) != 0) p.node.checked.push_back(f);
    } else if (name && *name == *e.rel) {
      p.step.rel_filters.push_back(f);
      if (checked.count(f) != 0) p.step.rel_checked.push_back(f);
    } else {
      return std::nullopt;
    }
  }
  return p;
}

}  // namespace

std::optional<FoldedChain> folded_chain_of(const LogicalPlan& input) {
  const LogicalPlan* at = &input;
  const auto* optional = at->as<planner::OptionalExpand>();
  if (optional != nullptr) at = optional->input.get();
  std::vector<const ast::Expr*> filters;  // top first
  std::unordered_set<const ast::Expr*> checked;
  std::vector<PlanStep> steps;  // top first
  while (at != nullptr) {
    if (const auto* f = at->as<planner::Filter>()) {
      conjuncts(f->predicate, filters, checked);
      at = f->input.get();
    } else if (const auto s = plan_step(at)) {
      steps.push_back(*s);
      at = s->input;
    } else {
      break;
    }
  }
  // The scanned node: an AllNodesScan's, or a relationship scan's start (its first step).
  const auto* scan = at != nullptr ? at->as<planner::AllNodesScan>() : nullptr;
  const std::string* scanned = scan != nullptr ? &scan->variable : nullptr;
  const LogicalPlan* seed = nullptr;
  if (scan == nullptr && at != nullptr && !steps.empty()) {
    if (const auto* s = at->as<planner::NodeIndexScan>()) scanned = &s->variable;
    if (const auto* s = at->as<planner::NodeIndexRangeScan>()) scanned = &s->variable;
    if (const auto* s = at->as<planner::NodeByIdSeek>()) scanned = &s->variable;
    if (const auto* s = at->as<planner::NodeByIdRangeScan>()) scanned = &s->variable;
    if (scanned != nullptr) seed = at;
  }
  const bool by_relationship =
      scanned == nullptr && !steps.empty() && steps.back().input == nullptr;
  if (by_relationship) scanned = steps.back().from;
  if (scanned == nullptr || steps.empty() || steps.size() > 8) return std::nullopt;
  std::reverse(steps.begin(), steps.end());
  std::reverse(filters.begin(), filters.end());

  // Each step reaches a new node over a new relationship; no node is met by more than two steps.
  ast::NameSet nodes{*scanned}, rels;
  std::unordered_map<std::string, int> degree;
  for (const PlanStep& s : steps) {
    if (nodes.count(*s.from) == 0 || nodes.count(*s.to) != 0 || rels.count(*s.to) != 0 ||
        nodes.count(*s.rel) != 0 || rels.count(*s.rel) != 0 || *s.rel == *s.to) {
      return std::nullopt;
    }
    nodes.insert(*s.to);
    rels.insert(*s.rel);
    if (++degree[*s.from] > 2 || ++degree[*s.to] > 2) return std::nullopt;
  }
  // Walked from one end: the scanned node when it is one, else the far end of the first step.
  std::string start = *scanned;
  if (degree[start] != 1) {
    start.clear();
    for (const PlanStep& s : steps) {
      if (degree[*s.to] == 1) {
        start = *s.to;
        break;
      }
    }
    if (start.empty()) return std::nullopt;
  }
  FoldedChain chain;
  chain.nodes.push_back({start, {}, {}, {}});
  std::vector<bool> used(steps.size(), false);
  std::vector<const PlanStep*> order;  // the plan's step of each chain step
  chain.walk.resize(steps.size());
  for (std::size_t j = 0; j < steps.size(); ++j) {
    const std::string& here = chain.nodes.back().name;
    std::size_t found = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!used[i] && (*steps[i].from == here || *steps[i].to == here)) found = i;
    }
    if (found == steps.size()) return std::nullopt;
    used[found] = true;
    const PlanStep& e = steps[found];
    const bool forward = *e.from == here;
    chain.walk[found] = {j, forward};
    FoldedChain::Step step;
    step.direction = forward ? e.direction : core::reversed(e.direction);
    step.types = e.types;
    step.rel = *e.rel;
    chain.steps.push_back(std::move(step));
    chain.nodes.push_back({forward ? *e.to : *e.from, {}, {}, {}});
    order.push_back(&e);
  }
  const std::size_t k = chain.steps.size();
  // Apartness: every pair of steps or none.
  std::set<std::pair<std::size_t, std::size_t>> pairs;
  const auto step_of_rel = [&](const std::string& rel) -> std::optional<std::size_t> {
    for (std::size_t j = 0; j < k; ++j) {
      if (chain.steps[j].rel == rel) return j;
    }
    return std::nullopt;
  };
  for (std::size_t j = 0; j < k; ++j) {
    for (const std::string& excluded : *order[j]->exclude_rels) {
      const auto i = step_of_rel(excluded);
      if (!i || *i == j) return std::nullopt;
      pairs.emplace(std::min(*i, j), std::max(*i, j));
    }
  }
  if (!pairs.empty() && pairs.size() != k * (k - 1) / 2) return std::nullopt;
  chain.apart = !pairs.empty();
  if (chain.apart && k > 4) return std::nullopt;

  const auto position_of = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
      if (chain.nodes[i].name == name) return i;
    }
    return std::nullopt;
  };
  chain.scanned = *position_of(*scanned);
  chain.chunked = !by_relationship;
  chain.seed = seed;
  if (scan != nullptr && scan->label) chain.nodes[chain.scanned].labels.push_back(*scan->label);
  for (const ast::Expr* f : filters) {
    const auto name = only_name(*f);
    if (!name) return std::nullopt;
    if (const auto p = position_of(*name)) {
      chain.nodes[*p].filters.push_back(f);
      if (checked.count(f) != 0) chain.nodes[*p].checked.push_back(f);
    } else if (const auto j = step_of_rel(*name)) {
      chain.steps[*j].rel_filters.push_back(f);
      if (checked.count(f) != 0) chain.steps[*j].rel_checked.push_back(f);
    } else {
      return std::nullopt;
    }
  }
  if (optional != nullptr) {
    if (!optional->inner) return std::nullopt;
    ast::NameSet taken = nodes;
    taken.insert(rels.begin(), rels.end());
    chain.optional = pendant_of(*optional->inner, chain, taken);
    if (!chain.optional) return std::nullopt;
  }
  return chain;
}

std::vector<std::uint64_t> seeded_starts(const FoldedChain& chain, const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout, bool& taken) {
  taken = false;
  if (std::optional<std::vector<std::uint64_t>> ids = eval::take_seed_ids()) {
    taken = true;
    return std::move(*ids);
  }
  std::vector<std::uint64_t> ids;
  if (chain.seed == nullptr) return ids;
  const auto slot = layout.slot_of(chain.nodes[chain.scanned].name);
  if (!slot) throw CypherError::runtime("internal error: a folded chain's start has no slot");
  const OperatorPtr leaf = build_operator(*chain.seed);
  std::uint32_t pulled = 0;
  while (auto row = leaf->next(graph, layout)) {
    const frame::SlotValue& v = (*row)[*slot];
    if (!v.is_null()) ids.push_back(v.node_id());
    if ((++pulled & 4095) == 0) eval::check_query_limits();
  }
  return ids;
}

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

namespace {

constexpr std::size_t kNoPosition = ~std::size_t{0};
using namespace folded;

// Per relationship side, a count per group for the few groups with one: the paths of each group
// arriving over the side (or leaving over it), in order of group. A level of a count per group
// takes as many entries as its steps carry groups, where a table over every side and group would
// be cleared and faulted in whole for each level.
class SideLists {
 public:
  using Entry = std::pair<std::uint32_t, std::uint64_t>;
  explicit SideLists(std::uint64_t sides) : slot_(sides, kNone) {}
  // Empties every side's list.
  void clear() {
    for (const std::uint64_t side : touched_) slot_[side] = kNone;
    touched_.clear();
    pool_.clear();
    spans_.clear();
  }
  // The list of a side, in order of group (empty where none was written).
  std::span<const Entry> of(std::uint64_t side) const {
    const std::uint32_t at = slot_[side];
    if (at == kNone) return {};
    return {pool_.data() + spans_[at].first, spans_[at].second};
  }
  // A side's list is written between open and close, its groups in increasing order.
  void open() { start_ = pool_.size(); }
  void add(std::uint32_t group, std::uint64_t count) {
    if (count != 0) pool_.emplace_back(group, count);
  }
  void close(std::uint64_t side) {
    const std::size_t n = pool_.size() - start_;
    std::uint32_t& at = slot_[side];
    if (at == kNone) {
      if (n == 0) return;
      at = static_cast<std::uint32_t>(spans_.size());
      spans_.emplace_back(start_, n);
      touched_.push_back(side);
      return;
    }
    // Written twice (a type listed twice): the two lists added up.
    std::vector<Entry> merged;
    const Entry* a = pool_.data() + spans_[at].first;
    const Entry* a_end = a + spans_[at].second;
    const Entry* b = pool_.data() + start_;
    const Entry* b_end = b + n;
    while (a != a_end || b != b_end) {
      if (b == b_end || (a != a_end && a->first < b->first)) {
        merged.push_back(*a++);
      } else if (a == a_end || b->first < a->first) {
        merged.push_back(*b++);
      } else {
        merged.emplace_back(a->first, a->second + b->second);
        ++a, ++b;
      }
    }
    pool_.resize(start_);
    spans_[at] = {pool_.size(), merged.size()};
    pool_.insert(pool_.end(), merged.begin(), merged.end());
  }
  std::uint64_t bytes() const {
    return pool_.capacity() * sizeof(Entry) + slot_.size() * sizeof(std::uint32_t);
  }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<std::uint32_t> slot_;  // per side: its span, kNone for none
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<Entry> pool_;
  std::vector<std::uint64_t> touched_;
  std::size_t start_ = 0;
};

// A list's count of each group, asked in increasing order of group.
class SideReader {
 public:
  explicit SideReader(std::span<const SideLists::Entry> list)
      : at_(list.data()), end_(at_ + list.size()) {}
  std::uint64_t operator()(std::uint32_t group) {
    while (at_ != end_ && at_->first < group) ++at_;
    return at_ != end_ && at_->first == group ? at_->second : 0;
  }

 private:
  const SideLists::Entry* at_;
  const SideLists::Entry* end_;
};

// Per node, the groups a table per node and group holds a count other than zero for: the counts
// per group go on only for those.
class NonzeroGroups {
 public:
  void build(const std::vector<std::uint64_t>& table, std::size_t width,
             const std::vector<std::uint64_t>& nodes, std::uint64_t node_limit) {
    if (start_.size() != node_limit) {
      start_.assign(node_limit, 0);
      count_.assign(node_limit, 0);
    }
    groups_.clear();
    for (const std::uint64_t v : nodes) {
      start_[v] = static_cast<std::uint32_t>(groups_.size());
      const std::uint64_t* row = &table[v * width];
      for (std::size_t g = 0; g < width; ++g) {
        if (row[g] != 0) groups_.push_back(static_cast<std::uint32_t>(g));
      }
      count_[v] = static_cast<std::uint32_t>(groups_.size() - start_[v]);
    }
  }
  // Only for the nodes given to build.
  std::span<const std::uint32_t> of(std::uint64_t node) const {
    return {groups_.data() + start_[node], count_[node]};
  }

 private:
  std::vector<std::uint32_t> start_, count_, groups_;
};

// Blocks of transitions that never move: lists placed one after another, a long one in a block
// of its own.
class TransitionBlocks {
 public:
  // A copy of `list`; its bytes are added to `bytes`.
  const Transition* place(const std::vector<Transition>& list, std::uint64_t& bytes) {
    const std::size_t n = list.size();
    Transition* at = nullptr;
    if (n > kBlock / 4) {
      blocks_.push_back(std::make_unique<Transition[]>(n));
      at = blocks_.back().get();
      bytes += n * sizeof(Transition);
    } else if (n > 0) {
      if (current_ == nullptr || used_ + n > kBlock) {
        blocks_.push_back(std::make_unique<Transition[]>(kBlock));
        current_ = blocks_.back().get();
        used_ = 0;
        bytes += kBlock * sizeof(Transition);
      }
      at = current_ + used_;
      used_ += n;
    }
    std::copy(list.begin(), list.end(), at);
    return at;
  }
  // Takes the other's blocks over (what was placed there stays where it is).
  void adopt(TransitionBlocks& other) {
    for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
    other.blocks_.clear();
    other.current_ = nullptr;
  }

 private:
  static constexpr std::size_t kBlock = 4096;
  std::vector<std::unique_ptr<Transition[]>> blocks_;
  Transition* current_ = nullptr;
  std::size_t used_ = 0;
};

// One step's transitions of each node asked about, the way the step goes or the reverse, sorted
// by neighbour (then relationship): each node listed once, into blocks that never move, so that a
// list stays valid while others are listed.
class SortedTransitions {
 public:
  void bind(StepTest* step, core::Direction dir) {
    step_ = step;
    dir_ = dir;
  }
  // Made ready on this thread before workers ask (`node_limit` entries).
  void prepare(std::uint64_t node_limit) {
    if (!size_.empty()) return;
    data_.assign(node_limit, nullptr);
    size_.assign(node_limit, kUnlisted);
    held_.add(node_limit * (sizeof(const Transition*) + sizeof(std::uint32_t)));
  }
  // `via`: the view a pool worker lists through; workers list one node at a time.
  std::span<const Transition> of(std::uint64_t node, std::uint64_t node_limit,
                                 const core::GraphAccess* via = nullptr) {
    prepare(node_limit);
    std::uint32_t size =
        std::atomic_ref<std::uint32_t>(size_[node]).load(std::memory_order_acquire);
    if (size == kUnlisted) {
      std::lock_guard lock(listing_);
      size = size_[node];
      if (size == kUnlisted) size = list(node, via);
    }
    return {data_[node], size};
  }
  // Lists those of `nodes` (none twice) not listed yet on the pool's workers, each taking a range
  // of them through `via`, before the workers ask.
  void list_on_pool(std::span<const std::uint64_t> nodes, std::uint64_t node_limit,
                    const core::GraphAccess* via) {
    prepare(node_limit);
    const std::size_t chunks = walk_chunk_count(std::max(nodes.size(), kParallelWalkNodes));
    std::vector<TransitionBlocks> blocks(chunks);
    std::vector<std::uint64_t> bytes(chunks, 0);
    run_walk_chunks(via, nodes.size(), chunks,
                    [&](std::size_t c, std::size_t begin, std::size_t end) {
                      std::vector<Transition> buffer;
                      for (std::size_t i = begin; i < end; ++i) {
                        const std::uint64_t node = nodes[i];
                        // Only this range's worker writes it.
                        if (size_[node] != kUnlisted) continue;
                        sorted_list(node, via, buffer);
                        data_[node] = blocks[c].place(buffer, bytes[c]);
                        size_[node] = static_cast<std::uint32_t>(buffer.size());
                        if (((i - begin) & 255) == 255) eval::check_query_limits();
                      }
                    });
    for (std::size_t c = 0; c < chunks; ++c) {
      blocks_.adopt(blocks[c]);
      held_.add(bytes[c]);
    }
  }
  // How many transitions of a sorted list reach `n`.
  static std::uint64_t reaching(std::span<const Transition> list, std::uint64_t n) {
    if (list.size() <= 16) {
      std::uint64_t c = 0;
      for (const Transition& t : list) {
        if (t.neighbour > n) break;
        c += t.neighbour == n ? 1 : 0;
      }
      return c;
    }
    const auto lo =
        std::lower_bound(list.begin(), list.end(), n,
                         [](const Transition& t, std::uint64_t v) { return t.neighbour < v; });
    auto hi = lo;
    while (hi != list.end() && hi->neighbour == n) ++hi;
    return static_cast<std::uint64_t>(hi - lo);
  }

 private:
  static constexpr std::uint32_t kUnlisted = ~std::uint32_t{0};
  // The node's transitions into `out`, sorted by neighbour, then relationship.
  void sorted_list(std::uint64_t node, const core::GraphAccess* via, std::vector<Transition>& out) {
    const std::uint64_t one[1] = {node};
    step_->list(std::span<const std::uint64_t>(one, 1), dir_, out, via);
    std::sort(out.begin(), out.end(), [](const Transition& a, const Transition& b) {
      return a.neighbour != b.neighbour ? a.neighbour < b.neighbour : a.rel < b.rel;
    });
  }
  std::uint32_t list(std::uint64_t node, const core::GraphAccess* via) {
    sorted_list(node, via, buffer_);
    std::uint64_t bytes = 0;
    data_[node] = blocks_.place(buffer_, bytes);
    held_.add(bytes);
    const auto n = static_cast<std::uint32_t>(buffer_.size());
    std::atomic_ref<std::uint32_t>(size_[node]).store(n, std::memory_order_release);
    if ((listed_ += n + 1) >= 4096) {
      listed_ = 0;
      eval::check_query_limits();
    }
    return n;
  }
  std::mutex listing_;
  eval::MemoryCharge held_;  // charged under listing_
  StepTest* step_ = nullptr;
  core::Direction dir_ = core::kOutgoing;
  std::vector<const Transition*> data_;
  std::vector<std::uint32_t> size_;
  TransitionBlocks blocks_;
  std::size_t listed_ = 0;
  std::vector<Transition> buffer_;
};

// The counts of one chain for one run.
class ChainCounts {
 public:
  ChainCounts(const FoldedChain& chain, const core::GraphAccess& graph,
              const frame::FrameLayout& layout, eval::MemoryCharge& held,
              const std::vector<std::uint8_t>* chunk, const std::vector<std::uint64_t>* chunk_ids)
      : chain_(chain),
        graph_(graph),
        k_(chain.steps.size()),
        node_limit_(graph.next_node_id()),
        rel_limit_(graph.next_edge_id()),
        held_(held),
        chunk_ids_(chunk_ids) {
    for (std::size_t i = 0; i <= k_; ++i) {
      positions_.push_back(
          std::make_unique<PositionTest>(graph, layout, chain.nodes[i], node_limit_,
                                         i == chain.scanned ? chunk : nullptr, deciding_));
    }
    for (const auto& s : chain.steps) {
      steps_.push_back(std::make_unique<StepTest>(graph, layout, s, rel_limit_, deciding_));
    }
    for (std::size_t j = 0; j < k_; ++j) {
      sorted_out_.push_back(std::make_unique<SortedTransitions>());
      sorted_in_.push_back(std::make_unique<SortedTransitions>());
      sorted_out_[j]->bind(steps_[j].get(), steps_[j]->direction);
      sorted_in_[j]->bind(steps_[j].get(), core::reversed(steps_[j]->direction));
    }
    out_of_.resize(k_);
    back_of_.resize(k_);
    if (chain.optional) {
      pendant_node_ = std::make_unique<PositionTest>(graph, layout, chain.optional->node,
                                                     node_limit_, nullptr, deciding_);
      pendant_step_ =
          std::make_unique<StepTest>(graph, layout, chain.optional->step, rel_limit_, deciding_);
    }
  }

  // The number of paths through each node at position `p`, nodes in id order (only those with
  // paths). With `multiply`, each path stands for the OPTIONAL step's matches at its node too.
  void weights_at(std::size_t p, bool multiply, std::vector<std::uint64_t>& nodes,
                  std::vector<std::uint64_t>& weights);
  // The nodes at position `p` the level tables count paths through, in id order: those of
  // weights_at and perhaps some whose paths all take a relationship twice.
  void reached_at(std::size_t p, bool multiply, std::vector<std::uint64_t>& nodes);

  // The groups (`group` per node at position `g`, `groups` of them) in the order the plain
  // steps first meet a path through one of their nodes: a walk in the plain order from the scan,
  // leaving out steps no path to the far end continues and parts whose groups are all met.
  // Only for chains the plan walks over a node scan.
  std::vector<std::uint32_t> first_met(
      std::size_t g, const std::unordered_map<std::uint64_t, std::uint32_t>& group,
      std::size_t groups);
  // Position `p` admits only the nodes `only` marks besides (none: lifted).
  void restrict(std::size_t p, const std::vector<std::uint8_t>* only, std::uint32_t group = 0) {
    // Lifting no restriction changes no level.
    if (only != nullptr || positions_[p]->restriction() != nullptr) {
      valid_below_ = std::min(valid_below_, p);
    }
    positions_[p]->restrict(only);
    current_group_ = group;
    if (p == grouped_at_) grouped_restricted_ = only != nullptr;
  }
  // The groups of position `at`'s nodes, each group restricting it in turn (restrict's `group`):
  // the paths taking a relationship twice are counted once over all groups, each kept for the
  // group of its node at `at`.
  void group_repeats(std::size_t at,
                     const std::unordered_map<std::uint64_t, std::uint32_t>* groups) {
    grouped_at_ = at;
    repeat_groups_ = groups;
    group_index_.assign(node_limit_, kNoGroup);
    held_.add(node_limit_ * sizeof(std::uint32_t));
    for (const auto& [node, g] : *groups) {
      if (node < node_limit_) group_index_[node] = g;
    }
  }
  std::uint64_t grouped_entries(std::size_t width) const;
  // Per group, a list of nodes and their numbers of paths.
  using GroupLists = std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;
  // With groups of the far end's nodes (group_repeats at the far end, `width` groups, none
  // restricting it): for each position of `ps` (below the far end, none twice), per group, the
  // nodes there with paths through them and one of the group's nodes at the far end, in id order,
  // and their numbers of paths (`out`, a GroupLists per position of `ps`); counted back from the
  // far end once with a count per group for all the positions. False where the tables per group
  // would be too large.
  bool weights_by_far_group(std::span<const std::size_t> ps, bool multiply, std::size_t width,
                            std::vector<GroupLists>& out);
  // The same for groups of the first position's nodes, counted forwards from it.
  bool weights_by_first_group(
      std::size_t p, bool multiply, std::size_t width,
      std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& out);

  // The OPTIONAL step's ends from `node`, in the order the step lists them.
  // Valid until the next call.
  std::span<const std::uint64_t> pendant_ends(std::uint64_t node);
  // Each level's transitions kept from the forward count on while the level holds, for the
  // counts per group walking the levels again (or none kept, from now).
  void keep_transitions(bool keep) {
    keep_lists_ = keep;
    if (!keep) drop_lists(0);
  }
  // Whether the counts of `width` groups at once fit (weights_by_far_group and
  // weights_by_first_group answer).
  bool groups_fit(std::size_t width) const;

 private:
  using Values = std::vector<std::uint64_t>;
  std::uint64_t om(std::size_t position, std::uint64_t node) const {
    return omega_.empty() || position != chain_.optional->at ? 1 : omega_[node];
  }
  Values& table(Values& t, std::uint64_t size) {
    held_.sub(t.size() * sizeof(std::uint64_t));
    t.assign(size, 0);
    held_.add(size * sizeof(std::uint64_t));
    return t;
  }
  void forward();
  template <class Finish>
  void forward_first(Finish&& finish_level);
  void compute_omega(std::size_t j);
  void backward(std::size_t lowest, std::size_t p, Values& cross);
  void take_off_repeats(std::size_t p, Values& out);
  // The step's transitions from `node` (`back`: from its higher position to its lower), in the
  // order the step lists them.
  const std::vector<Transition>& out_of(std::size_t step, std::uint64_t node, bool back = false);
  // The same sorted by neighbour; `into` those of the step arriving at `node`, from each neighbour.
  std::span<const Transition> sorted_out(std::size_t step, std::uint64_t node,
                                         const core::GraphAccess* via = nullptr) {
    return sorted_out_[step]->of(node, node_limit_, via);
  }
  std::span<const Transition> into(std::size_t step, std::uint64_t node,
                                   const core::GraphAccess* via = nullptr) {
    return sorted_in_[step]->of(node, node_limit_, via);
  }
  // The pairs of the second and third steps from `from` to `to` over a middle node the third
  // position admits.
  std::uint64_t two_walks(std::uint64_t from, std::uint64_t to, const core::GraphAccess* via);
  // The relationships the second step takes from `node` and the third straight back.
  std::uint64_t returns(std::uint64_t node, const core::GraphAccess* via);
  static std::size_t side(std::uint64_t node, const core::EdgeEnds& e) {
    return node == e.source ? 0 : 1;
  }
  // Whether steps a and a + 1 go the same one way: then the side of a relationship the first
  // arrives over is never the side the second leaves over, but for a self-loop (both sides 0), and
  // a count per relationship side between them is needed for self-loops only.
  bool one_way(std::size_t a) const {
    return steps_[a]->direction != core::kBoth && steps_[a]->direction == steps_[a + 1]->direction;
  }

  const FoldedChain& chain_;
  const core::GraphAccess& graph_;
  const std::size_t k_;
  const std::uint64_t node_limit_;
  const std::uint64_t rel_limit_;
  eval::MemoryCharge& held_;
  // Held while a position or step test asks about a node or relationship not asked about yet.
  std::mutex deciding_;
  std::vector<std::unique_ptr<PositionTest>> positions_;
  std::vector<std::unique_ptr<StepTest>> steps_;
  std::unique_ptr<PositionTest> pendant_node_;
  std::unique_ptr<StepTest> pendant_step_;
  bool multiply_ = false;
  // The forward levels below this one hold for the next run (the positions below it admit the
  // same nodes, with the same multiplier).
  std::size_t valid_below_ = 0;
  bool kept_multiply_ = false;
  // The backward levels from this one up hold for the forward levels as they are (kNoPosition:
  // none).
  std::size_t backed_to_ = kNoPosition;
  const std::vector<std::uint64_t>* chunk_ids_ = nullptr;
  Values omega_;  // per node at the OPTIONAL step's position: its matches, at least one
  // The OPTIONAL step's admitted ends per node, once listed.
  std::vector<std::uint8_t> pendant_known_;
  std::vector<std::vector<std::uint64_t>> pendant_memo_;
  std::vector<std::uint64_t> ends_;        // the ends of a node past the memo's ids
  std::vector<std::uint64_t> scan_order_;  // level 0 in the scan's order
  // Per level: the paths to each node (F), its nodes in id order, the paths arriving over each
  // relationship side without the level's own multiplier (FE, kept where steps are apart).
  std::vector<Values> f_, fe_;
  std::vector<std::vector<std::uint64_t>> level_;
  // Per level from the far end: the paths on from each node (B) and leaving over each
  // relationship side (BE).
  std::vector<Values> b_, be_;
  Values cross_, fix_;  // per run: at the position asked about
  std::vector<Transition> buffer_;
  // Memos per step and node (an entry per node id).
  std::vector<std::unique_ptr<SortedTransitions>> sorted_out_, sorted_in_;
  std::vector<Transition> one_buffer_;  // a single node's transitions for the memos
  std::vector<std::vector<std::unique_ptr<std::vector<Transition>>>> out_of_, back_of_;
  std::uint32_t current_group_ = 0;
  // With groups of one position's nodes: per position asked about and multiplier, per group the
  // changes its repeats make to the nodes' counts there.
  std::size_t grouped_at_ = kNoPosition;
  const std::unordered_map<std::uint64_t, std::uint32_t>* repeat_groups_ = nullptr;
  // The same per node id (kNoGroup: none).
  static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
  std::vector<std::uint32_t> group_index_;
  bool grouped_restricted_ = false;  // a group restricts that position now
  struct GroupRepeats {
    std::size_t p;
    bool multiply;
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> by_group;
  };
  std::vector<GroupRepeats> group_repeats_;
  // While counting those, for the positions recorded at (`recording_at_`, one walk of the
  // repeats for them all): where each change goes ((the position's index in recording_at_ *
  // recording_width_ + group) * node_limit_ + node), in a table over every group's nodes where it
  // fits, else in a map. Every path taken off then names each of its nodes.
  std::vector<std::uint64_t>* recording_table_ = nullptr;
  std::unordered_map<std::uint64_t, std::uint64_t>* recording_ = nullptr;
  std::vector<std::size_t> recording_at_;
  std::uint64_t recording_width_ = 0;
  bool repeats_by_group(std::size_t p) const {
    return repeat_groups_ != nullptr && grouped_restricted_ && chain_.apart && k_ >= 3 &&
           p != grouped_at_;
  }
  const GroupRepeats& repeats_of_groups(std::size_t p);
  // The repeats' changes per group at each of `ps` with the multiplier as it is, each kept in
  // group_repeats_: the positions whose walks of the repeats go alike counted in one walk.
  void count_repeats_of_groups(std::span<const std::size_t> ps);
  // Whether take_off_repeats walks the same paths for positions p and q, only the node it
  // charges each to told apart.
  bool repeats_walked_alike(std::size_t p, std::size_t q) const {
    const auto own = [](std::size_t x) { return x == 0 || x == 2 || x == 4; };
    return k_ == 3 || p == q || (!own(p) && !own(q));
  }
  // slice(g0, g1, via) for ranges of the `width` groups covering them all, counted over the
  // positions lo..hi: on this thread, or on the pool's workers (`via` their view) where the
  // tables per group are large.
  // The tables per group are charged while they are counted.
  template <class Slice>
  void group_slices(std::size_t lo, std::size_t hi, std::size_t width, Slice&& slice);
  // Step s's transitions from level s in its direction, visit(index in the level, transition):
  // from the list group_slices made for the workers where there is one.
  template <class Visit>
  void walk_step(std::size_t s, std::vector<Transition>& buffer, const core::GraphAccess* via,
                 Visit&& visit) {
    if (s < listed_.size() && listed_[s].ready) {
      std::uint32_t pulled = 0;
      for (const Transition& t : listed_[s].transitions) {
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        visit(t.at, t);
      }
      return;
    }
    each_transition(*steps_[s], level_[s], steps_[s]->direction, buffer, visit, via);
  }
  struct Listed {
    bool ready = false;
    std::vector<Transition> transitions;  // `at`: the node's index in its level
  };
  std::vector<Listed> listed_;
  bool keep_lists_ = false;
  // Drops the list of level l, and those of levels s and up (their levels are counted again).
  void drop_list(std::size_t l) {
    held_.sub(listed_[l].transitions.size() * sizeof(Transition));
    listed_[l] = {};
  }
  void drop_lists(std::size_t s) {
    for (std::size_t l = s; l < listed_.size(); ++l) drop_list(l);
  }
  // Step s's transitions as walk_step's, listed now, kept for the walks after where asked to.
  template <class Visit>
  void walk_and_keep(std::size_t s, Visit&& visit) {
    if (!keep_lists_ || (s < listed_.size() && listed_[s].ready)) {
      walk_step(s, buffer_, nullptr, visit);
      return;
    }
    if (listed_.size() < k_) listed_.resize(k_);
    std::vector<Transition>& kept = listed_[s].transitions;
    kept.clear();
    each_transition(*steps_[s], level_[s], steps_[s]->direction, buffer_,
                    [&](std::size_t i, const Transition& t) {
                      kept.push_back(t);
                      kept.back().at = static_cast<std::uint32_t>(i);
                      visit(i, t);
                    });
    listed_[s].ready = true;
    held_.add(kept.size() * sizeof(Transition));
  }
  // weights_by_far_group's (weights_by_first_group's) counts of the groups [g0, g1); for the
  // far group, at each of `ps` with its repeats' changes (none: no repeats).
  void far_group_slice(std::span<const std::size_t> ps, std::size_t g0, std::size_t g1,
                       std::span<const GroupRepeats* const> repeats, std::vector<GroupLists>& out,
                       const core::GraphAccess* via);
  void first_group_slice(std::size_t p, std::size_t g0, std::size_t g1, const GroupRepeats* repeats,
                         std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& out,
                         const core::GraphAccess* via);
};

void ChainCounts::compute_omega(std::size_t j) {
  if (!multiply_ || !chain_.optional || chain_.optional->at != j) return;
  table(omega_, node_limit_);
  for (std::uint64_t v : level_[j]) omega_[v] = 0;
  each_transition(*pendant_step_, level_[j], pendant_step_->direction, buffer_,
                  [&](std::size_t i, const Transition& t) {
                    if (pendant_node_->admits(t.neighbour)) ++omega_[level_[j][i]];
                  });
  for (std::uint64_t v : level_[j]) omega_[v] = std::max<std::uint64_t>(omega_[v], 1);
}

std::span<const std::uint64_t> ChainCounts::pendant_ends(std::uint64_t node) {
  // Asked again for every group: each node's ends listed once.
  if (pendant_known_.empty()) {
    pendant_known_.assign(node_limit_, 0);
    pendant_memo_.resize(node_limit_);
    held_.add(node_limit_ * (1 + sizeof(std::vector<std::uint64_t>)));
  }
  if (node < pendant_known_.size() && pendant_known_[node] != 0) return pendant_memo_[node];
  std::vector<std::uint64_t>& out = node < pendant_known_.size() ? pendant_memo_[node] : ends_;
  out.clear();
  const std::uint64_t one[1] = {node};
  each_transition(*pendant_step_, std::span<const std::uint64_t>(one, 1), pendant_step_->direction,
                  buffer_, [&](std::size_t, const Transition& t) {
                    if (pendant_node_->admits(t.neighbour)) out.push_back(t.neighbour);
                  });
  if (node < pendant_known_.size()) {
    pendant_known_[node] = 1;
    held_.add(out.size() * sizeof(std::uint64_t));
  }
  return out;
}

void ChainCounts::forward() {
  // The levels below the lowest position whose admission changed since are kept.
  const std::size_t kept = multiply_ == kept_multiply_ ? std::min(valid_below_, k_ + 1) : 0;
  valid_below_ = k_ + 1;
  if (kept <= k_) backed_to_ = kNoPosition;
  drop_lists(kept);
  kept_multiply_ = multiply_;
  f_.resize(k_ + 1);
  fe_.resize(k_ + 1);
  level_.resize(k_ + 1);
  for (std::size_t j = kept; j <= k_; ++j) level_[j].clear();
  if (chain_.optional && chain_.optional->at >= kept) {
    held_.sub(omega_.size() * sizeof(std::uint64_t));
    omega_.clear();
  }
  const auto finish_level = [&](std::size_t j) {
    compute_omega(j);
    if (omega_.empty() || chain_.optional->at != j) return;
    for (std::uint64_t v : level_[j]) f_[j][v] *= omega_[v];
  };
  if (kept == 0) forward_first(finish_level);
  for (std::size_t j = std::max<std::size_t>(kept, 1); j <= k_; ++j) {
    Values& f = table(f_[j], node_limit_);
    const bool keep_sides = chain_.apart && j < k_;
    if (keep_sides) table(fe_[j], 2 * rel_limit_);
    const Values& below = f_[j - 1];
    const Values& below_sides = fe_[j - 1];
    const bool less_back = chain_.apart && j >= 2;
    std::vector<std::uint64_t> touched;
    const std::vector<std::uint64_t>& from = level_[j - 1];
    PositionTest& here = *positions_[j];
    Values* sides = keep_sides ? &fe_[j] : nullptr;
    walk_and_keep(j - 1, [&](std::size_t i, const Transition& t) {
      const std::uint64_t x = from[i];
      std::uint64_t c = below[x];
      if (less_back) c -= om(j - 1, x) * below_sides[2 * t.rel + t.leave];
      if (c == 0 || !here.admits(t.neighbour)) return;
      if (f[t.neighbour] == 0) touched.push_back(t.neighbour);
      f[t.neighbour] += c;
      if (sides != nullptr) (*sides)[2 * t.rel + t.arrive] += c;
    });
    // The level in id order: read off the table where it holds many of the ids, else sorted.
    if (touched.size() >= node_limit_ / 16) {
      for (std::uint64_t v = 0; v < node_limit_; ++v) {
        if (f[v] != 0) level_[j].push_back(v);
      }
    } else {
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      std::copy_if(touched.begin(), touched.end(), std::back_inserter(level_[j]),
                   [&](std::uint64_t v) { return f[v] != 0; });
    }
    finish_level(j);
  }
}

template <class Finish>
void ChainCounts::forward_first(Finish&& finish_level) {
  // Level 0: the nodes the first position admits.
  std::vector<std::uint64_t> candidates;
  if (chunk_ids_ != nullptr && chain_.scanned == 0) {
    candidates = *chunk_ids_;
  } else if (!positions_[0]->none()) {
    candidates = chain_.nodes[0].labels.empty()
                     ? graph_.all_node_ids()
                     : graph_.nodes_with_label(chain_.nodes[0].labels.front());
  }
  table(f_[0], node_limit_);
  for (std::uint64_t v : candidates) {
    if (positions_[0]->admits(v)) level_[0].push_back(v);
  }
  scan_order_ = level_[0];
  std::sort(level_[0].begin(), level_[0].end());
  level_[0].erase(std::unique(level_[0].begin(), level_[0].end()), level_[0].end());
  for (std::uint64_t v : level_[0]) f_[0][v] = 1;
  finish_level(0);
}

// B down to `lowest`; at `p` the paths counted twice through it over one relationship (in over
// it, out over it again) into `cross`.
void ChainCounts::backward(std::size_t lowest, std::size_t p, Values& cross) {
  // Asked again without the crossings: the levels counted since the forward levels last changed
  // hold, and the count goes on below them.
  const bool resumed = p == kNoPosition && backed_to_ != kNoPosition;
  if (resumed && backed_to_ <= lowest) return;
  const std::size_t top = resumed ? backed_to_ : k_;
  backed_to_ = lowest;
  b_.resize(k_ + 1);
  be_.resize(k_ + 1);
  // The nodes of the level above with paths on from them.
  std::vector<std::uint64_t> live, next;
  if (resumed) {
    for (std::uint64_t v : level_[top]) {
      if (b_[top][v] != 0) live.push_back(v);
    }
  } else {
    table(b_[k_], node_limit_);
    for (std::uint64_t v : level_[k_]) b_[k_][v] = 1;
    live = level_[k_];
  }
  for (std::size_t j = top; j > lowest; --j) {
    Values& b = table(b_[j - 1], node_limit_);
    const bool keep_sides = chain_.apart && j - 1 >= 1;
    if (keep_sides) table(be_[j - 1], 2 * rel_limit_);
    Values* sides = keep_sides ? &be_[j - 1] : nullptr;
    const Values& above = b_[j];
    const Values& above_sides = be_[j];
    const bool less_back = chain_.apart && j < k_;
    const Values& f_above = f_[j];
    const bool crossing = chain_.apart && j - 1 == p && p >= 1;
    next.clear();
    // One step from x (level j - 1) to y (level j) over `rel`, leaving and reaching the sides.
    const auto step = [&](std::uint64_t x, std::uint64_t y, std::uint64_t rel, std::uint32_t leave,
                          std::uint32_t arrive) {
      std::uint64_t c = above[y];
      if (less_back) c -= above_sides[2 * rel + arrive];
      c *= om(j, y);
      if (c == 0) return;
      if (b[x] == 0) next.push_back(x);
      b[x] += c;
      if (sides != nullptr) (*sides)[2 * rel + leave] += c;
      if (crossing) cross[x] += om(p, x) * fe_[p][2 * rel + leave] * c;
    };
    const std::vector<std::uint64_t>& below = level_[j - 1];
    if (live.size() < below.size()) {
      // Fewer nodes above with paths on: walked back from them.
      const Values& f_below = f_[j - 1];
      each_transition(*steps_[j - 1], live, core::reversed(steps_[j - 1]->direction), buffer_,
                      [&](std::size_t i, const Transition& t) {
                        if (f_below[t.neighbour] == 0) return;
                        step(t.neighbour, live[i], t.rel, t.arrive, t.leave);
                      });
    } else {
      walk_step(j - 1, buffer_, nullptr, [&](std::size_t i, const Transition& t) {
        if (f_above[t.neighbour] == 0) return;
        step(below[i], t.neighbour, t.rel, t.leave, t.arrive);
      });
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    live.swap(next);
  }
}

const std::vector<Transition>& ChainCounts::out_of(std::size_t step, std::uint64_t node,
                                                   bool back) {
  auto& memos = back ? back_of_[step] : out_of_[step];
  if (memos.empty()) {
    memos.resize(node_limit_);
    held_.add(node_limit_ * sizeof(void*));
  }
  std::unique_ptr<std::vector<Transition>>& memo = memos[node];
  if (!memo) {
    memo = std::make_unique<std::vector<Transition>>();
    const std::uint64_t one[1] = {node};
    const core::Direction dir =
        back ? core::reversed(steps_[step]->direction) : steps_[step]->direction;
    each_transition(*steps_[step], std::span<const std::uint64_t>(one, 1), dir, one_buffer_,
                    [&](std::size_t, const Transition& t) { memo->push_back(t); });
    held_.add(memo->size() * sizeof(Transition) + 64);
  }
  return *memo;
}

std::uint64_t ChainCounts::two_walks(std::uint64_t from, std::uint64_t to,
                                     const core::GraphAccess* via) {
  // Both lists sorted by the middle node: each middle's runs multiplied.
  const std::span<const Transition> a = sorted_out(1, from, via);
  const std::span<const Transition> b = into(2, to, via);
  PositionTest& middle = *positions_[2];
  std::uint64_t sum = 0;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::uint64_t z = a[i].neighbour;
    if (z < b[j].neighbour) {
      ++i;
      continue;
    }
    if (b[j].neighbour < z) {
      ++j;
      continue;
    }
    std::uint64_t na = 0, nb = 0;
    while (i < a.size() && a[i].neighbour == z) ++i, ++na;
    while (j < b.size() && b[j].neighbour == z) ++j, ++nb;
    if (middle.admits(z)) sum += na * nb;
  }
  return sum;
}

std::uint64_t ChainCounts::returns(std::uint64_t node, const core::GraphAccess* via) {
  std::uint64_t n = 0;
  for (const Transition& t : sorted_out(1, node, via)) {
    if (positions_[2]->admits(t.neighbour) &&
        steps_[2]->takes(t.rel, ends_of(node, t), t.neighbour, node)) {
      ++n;
    }
  }
  return n;
}

// The paths the level tables count that take one relationship twice, two or three steps apart,
// taken off the paths through each node at `p` (`out`, per node id). Within paths taking no
// relationship twice in a row: r1 = r3, r2 = r4 and r1 = r4, the first two together counted
// back once (r1 = r3 with r1 = r4 or r2 = r4 with r1 = r4 would take one twice in a row).
void ChainCounts::take_off_repeats(std::size_t p, Values& out) {
  if (!chain_.apart || k_ < 3) return;
  const bool four = k_ == 4;
  // The middle of r1 = r4 counted by pairs, unless its node is the one asked about or weighs.
  const bool walks_count = p != 2 && (omega_.empty() || chain_.optional->at != 2) &&
                           !(recording_ != nullptr && grouped_at_ == 2);
  // r1 = r4 = e with the last free: its nodes' paths gathered, then walked on with the last step.
  Values gather, gather_sides, lead, lead_sides;
  const bool recording = recording_ != nullptr;
  if (four && p == 4 && !recording) table(gather, node_limit_), table(gather_sides, 2 * rel_limit_);
  if (four && p == 0 && !recording) table(lead, node_limit_), table(lead_sides, 2 * rel_limit_);
  // Walked on the pool's workers where the first steps are many and every change goes to a
  // table: the changes are added atomically (integers, in any order), each worker lists the
  // nodes it gathers or leads, and the memos and kept answers are shared.
  const bool shared_tables = recording_ == nullptr || recording_table_ != nullptr;
  // The work: each first step's node met with the steps of its neighbours.
  const std::uint64_t degree = std::max<std::uint64_t>(
      1, 2 * graph_.edge_count() / std::max<std::uint64_t>(1, graph_.node_count()));
  const std::uint64_t work = (level_[0].size() + level_[1].size()) * degree * degree;
  // Relationships are asked about all over the steps: workers would wait on each other there.
  bool filtered = false;
  for (const auto& step : steps_) filtered = filtered || step->filtered();
  const core::GraphAccess* base = shared_tables && !filtered && work >= folded_chain_parallel_work()
                                      ? parallel_walk_view(graph_, kParallelWalkNodes)
                                      : nullptr;
  const bool pooled = base != nullptr;
  const auto change = [pooled](std::uint64_t& slot, std::uint64_t w, bool add) {
    if (pooled) {
      std::atomic_ref<std::uint64_t> a(slot);
      if (add) {
        a.fetch_add(w, std::memory_order_relaxed);
      } else {
        a.fetch_sub(w, std::memory_order_relaxed);
      }
    } else {
      slot = add ? slot + w : slot - w;
    }
  };
  // Whether the table's entry was empty before the add.
  const auto first_add = [pooled](std::uint64_t& slot, std::uint64_t w) {
    if (!pooled) {
      const bool was = slot == 0;
      slot += w;
      return was;
    }
    return std::atomic_ref<std::uint64_t>(slot).fetch_add(w, std::memory_order_relaxed) == 0;
  };
  std::vector<std::uint64_t> gathered, led;
  const auto at_p = [&](std::initializer_list<std::uint64_t> nodes, std::uint64_t w, bool add) {
    if (recording_ != nullptr) {
      const std::uint32_t g =
          group_index_[*(nodes.begin() + static_cast<std::ptrdiff_t>(grouped_at_))];
      if (g == kNoGroup) return;
      for (std::size_t i = 0; i < recording_at_.size(); ++i) {
        const std::uint64_t node = *(nodes.begin() + static_cast<std::ptrdiff_t>(recording_at_[i]));
        const std::uint64_t at = (i * recording_width_ + g) * node_limit_ + node;
        change(recording_table_ != nullptr ? (*recording_table_)[at] : (*recording_)[at], w, add);
      }
      return;
    }
    change(out[*(nodes.begin() + static_cast<std::ptrdiff_t>(p))], w, add);
  };
  StepTest& s1 = *steps_[0];
  StepTest& s2 = *steps_[1];
  StepTest& s3 = *steps_[2];
  PositionTest& p1 = *positions_[1];
  PositionTest& p2 = *positions_[2];
  PositionTest& p3 = *positions_[2 + 1];
  const std::vector<std::uint64_t>& level0 = level_[0];
  // The first step's transitions (r1 = e) from level 0: r1 = r3, r1 = r4, and both r1 = r3 and
  // r2 = r4. `via`: the view a worker reads through, `gathered_here` its list.
  const auto from_first = [&](std::uint64_t n0, const Transition& t, const core::GraphAccess* via,
                              std::vector<std::uint64_t>& gathered_here) {
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o1{}, o2{};
    const std::uint64_t n1 = t.neighbour;
    if (!p1.admits(n1)) return;
    const std::uint64_t w0 = f_[0][n0] * om(1, n1);
    const core::EdgeEnds e = ends_of(n0, t);
    // r1 = r3: n0 -e- n1 -r2- n2 -e- n3.
    const std::size_t n13 = s3.orientations(t.rel, e, o1);
    for (std::size_t a = 0; a < n13; ++a) {
      const std::uint64_t n2 = o1[a].first, n3 = o1[a].second;
      if (!p2.admits(n2) || !p3.admits(n3)) continue;
      std::uint64_t r2 = SortedTransitions::reaching(into(1, n2, via), n1);
      if (s2.takes(t.rel, e, n1, n2)) --r2;
      if (r2 == 0) continue;
      const std::uint64_t w = w0 * om(2, n2) * om(3, n3) * r2;
      if (!four) {
        at_p({n0, n1, n2, n3}, w, false);
        continue;
      }
      const std::size_t s = side(n3, e);
      if (recording && (p == 4 || grouped_at_ == 4)) {
        // The last step named.
        for (const Transition& u : sorted_out(3, n3, via)) {
          if (f_[4][u.neighbour] == 0 || 2 * u.rel + u.leave == 2 * t.rel + s) continue;
          at_p({n0, n1, n2, n3, u.neighbour}, w * om(4, u.neighbour), false);
        }
      } else if (p == 4) {
        if (first_add(gather[n3], w)) gathered_here.push_back(n3);
        change(gather_sides[2 * t.rel + s], w, true);
      } else {
        at_p({n0, n1, n2, n3, 0}, w * (b_[3][n3] - be_[3][2 * t.rel + s]), false);
      }
      // r1 = r3 and r2 = r4 = e2: n0 -e- n1 -e2- n2 -e- n3 -e2- n4.
      for (const Transition& u : sorted_out(1, n1, via)) {
        if (u.neighbour > n2) break;
        if (u.neighbour != n2 || u.rel == t.rel) continue;
        const core::EdgeEnds e2 = ends_of(n1, u);
        const std::size_t n24 = steps_[3]->orientations(u.rel, e2, o2);
        for (std::size_t c = 0; c < n24; ++c) {
          if (o2[c].first != n3 || !positions_[4]->admits(o2[c].second)) continue;
          const std::uint64_t n4 = o2[c].second;
          at_p({n0, n1, n2, n3, n4}, w0 * om(2, n2) * om(3, n3) * om(4, n4), true);
        }
      }
    }
    if (!four) return;
    // r1 = r4: n0 -e- n1 -r2- n2 -r3- n3 -e- n4.
    const std::size_t n14 = steps_[3]->orientations(t.rel, e, o1);
    for (std::size_t a = 0; a < n14; ++a) {
      const std::uint64_t n3 = o1[a].first, n4 = o1[a].second;
      if (!p3.admits(n3) || !positions_[4]->admits(n4)) continue;
      const std::uint64_t w1 = w0 * om(3, n3) * om(4, n4);
      if (walks_count) {
        // The pairs (r2, r3) over any middle node, less those taking e, and those taking one
        // relationship for both (each pair taking e for both was left out twice).
        std::uint64_t pairs = two_walks(n1, n3, via);
        const std::span<const Transition> in3 = into(2, n3, via);
        const std::size_t as2 = s2.orientations(t.rel, e, o2);
        for (std::size_t c = 0; c < as2; ++c) {
          if (o2[c].first != n1 || !p2.admits(o2[c].second)) continue;
          const std::uint64_t z = o2[c].second;
          pairs -= SortedTransitions::reaching(in3, z);
          if (s3.takes(t.rel, e, z, n3)) pairs += 2;
        }
        std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o3{};
        const std::size_t as3 = s3.orientations(t.rel, e, o3);
        for (std::size_t c = 0; c < as3; ++c) {
          if (o3[c].second != n3 || !p2.admits(o3[c].first)) continue;
          pairs -= SortedTransitions::reaching(sorted_out(1, n1, via), o3[c].first);
        }
        if (n3 == n1) pairs -= returns(n1, via);
        if (pairs != 0) at_p({n0, n1, 0, n3, n4}, w1 * pairs, false);
        continue;
      }
      // Both lists sorted by the middle node: the third step's count to each met once.
      const std::span<const Transition> in3 = into(2, n3, via);
      std::size_t at3 = 0;
      std::uint64_t last = ~std::uint64_t{0}, run = 0;
      for (const Transition& u : sorted_out(1, n1, via)) {
        const std::uint64_t n2 = u.neighbour;
        if (n2 != last) {
          last = n2;
          while (at3 < in3.size() && in3[at3].neighbour < n2) ++at3;
          run = 0;
          while (at3 + run < in3.size() && in3[at3 + run].neighbour == n2) ++run;
        }
        if (run == 0 || u.rel == t.rel || !p2.admits(n2)) continue;
        std::uint64_t r3 = run;
        if (s3.takes(t.rel, e, n2, n3)) --r3;
        if (s3.takes(u.rel, ends_of(n1, u), n2, n3)) --r3;
        if (r3 == 0) continue;
        at_p({n0, n1, n2, n3, n4}, w1 * om(2, n2) * r3, false);
      }
    }
  };
  // r2 = r4 = e: n0 -r1- n1 -e- n2 -r3- n3 -e- n4, the first step's paths into n1 not over e.
  const std::vector<std::uint64_t>& level1 = level_[1];
  const auto from_second = [&](std::uint64_t n1, const Transition& t, const core::GraphAccess* via,
                               std::vector<std::uint64_t>& led_here,
                               std::vector<Transition>& back) {
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> o1{};
    {
      const std::uint64_t n2 = t.neighbour;
      if (!p2.admits(n2)) return;
      const core::EdgeEnds e = ends_of(n1, t);
      const std::size_t n24 = steps_[3]->orientations(t.rel, e, o1);
      for (std::size_t a = 0; a < n24; ++a) {
        const std::uint64_t n3 = o1[a].first, n4 = o1[a].second;
        if (!p3.admits(n3) || !positions_[4]->admits(n4)) continue;
        std::uint64_t r3 = SortedTransitions::reaching(into(2, n3, via), n2);
        if (r3 == 0) continue;
        if (s3.takes(t.rel, e, n2, n3)) --r3;
        if (r3 == 0) continue;
        const std::uint64_t rest = r3 * om(2, n2) * om(3, n3) * om(4, n4);
        if (recording && (p == 0 || grouped_at_ == 0)) {
          // The first step named: back from n1, not over e's side of it.
          const std::uint64_t one[1] = {n1};
          each_transition(
              s1, std::span<const std::uint64_t>(one, 1), core::reversed(s1.direction), back,
              [&](std::size_t, const Transition& u) {
                if (f_[0][u.neighbour] == 0 || 2 * u.rel + u.leave == 2 * t.rel + t.leave) {
                  return;
                }
                at_p({u.neighbour, n1, n2, n3, n4}, f_[0][u.neighbour] * om(1, n1) * rest, false);
              },
              via);
        } else if (p == 0) {
          if (first_add(lead[n1], om(1, n1) * rest)) led_here.push_back(n1);
          change(lead_sides[2 * t.rel + t.leave], om(1, n1) * rest, true);
        } else {
          const std::uint64_t prefix = f_[1][n1] - om(1, n1) * fe_[1][2 * t.rel + t.leave];
          at_p({0, n1, n2, n3, n4}, prefix * rest, false);
        }
      }
    }
  };
  if (!pooled) {
    std::vector<Transition> buffer, back;
    each_transition(s1, level0, s1.direction, buffer, [&](std::size_t i, const Transition& t) {
      from_first(level0[i], t, nullptr, gathered);
    });
    if (four) {
      each_transition(s2, level1, s2.direction, buffer, [&](std::size_t i, const Transition& t) {
        from_second(level1[i], t, nullptr, led, back);
      });
    }
  } else {
    // The memos' tables made here; the nodes each worker gathers or leads joined after. The
    // ends of the first steps are asked about at the later positions: answered here first.
    for (std::size_t j = 0; j < k_; ++j) {
      sorted_out_[j]->prepare(node_limit_);
      sorted_in_[j]->prepare(node_limit_);
    }
    std::vector<std::uint64_t> ends;  // the nodes of the first three levels, each once
    for (std::size_t l = 0; l <= std::min<std::size_t>(2, k_); ++l) {
      ends.insert(ends.end(), level_[l].begin(), level_[l].end());
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    for (std::size_t q = 2; q <= k_; ++q) {
      for (const std::uint64_t v : ends) (void)positions_[q]->admits_all(v);
    }
    // The lists the steps are looked up in, listed on the pool too: over three steps only
    // those arriving by the second step.
    sorted_in_[1]->list_on_pool(ends, node_limit_, base);
    if (four) {
      sorted_out_[1]->list_on_pool(level_[1], node_limit_, base);
      sorted_in_[2]->list_on_pool(ends, node_limit_, base);
    }
    if (four && recording) sorted_out_[3]->list_on_pool(ends, node_limit_, base);
    const auto on_pool = [&](const std::vector<std::uint64_t>& level, StepTest& step,
                             std::vector<std::uint64_t>& joined, auto&& each) {
      const std::size_t chunks = walk_chunk_count(std::max(level.size(), kParallelWalkNodes));
      std::vector<std::vector<std::uint64_t>> lists(chunks);
      run_walk_chunks(
          base, level.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
            std::vector<Transition> buffer, back;
            const std::span<const std::uint64_t> part(level.data() + begin, end - begin);
            each_transition(
                step, part, step.direction, buffer,
                [&](std::size_t i, const Transition& t) { each(part[i], t, lists[c], back); },
                base);
          });
      for (const auto& l : lists) joined.insert(joined.end(), l.begin(), l.end());
    };
    on_pool(level0, s1, gathered,
            [&](std::uint64_t n0, const Transition& t, std::vector<std::uint64_t>& here,
                std::vector<Transition>&) { from_first(n0, t, base, here); });
    if (four) {
      on_pool(level1, s2, led,
              [&](std::uint64_t n1, const Transition& t, std::vector<std::uint64_t>& here,
                  std::vector<Transition>& back) { from_second(n1, t, base, here, back); });
    }
  }
  if (!gathered.empty()) {
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
    each_transition(*steps_[3], gathered, steps_[3]->direction, buffer_,
                    [&](std::size_t i, const Transition& t) {
                      const std::uint64_t n3 = gathered[i];
                      if (f_[4][t.neighbour] == 0) return;
                      const std::uint64_t c = gather[n3] - gather_sides[2 * t.rel + t.leave];
                      out[t.neighbour] -= om(4, t.neighbour) * c;
                    });
  }
  if (!led.empty()) {
    std::sort(led.begin(), led.end());
    led.erase(std::unique(led.begin(), led.end()), led.end());
    each_transition(s1, led, core::reversed(s1.direction), buffer_,
                    [&](std::size_t i, const Transition& t) {
                      const std::uint64_t n1 = led[i];
                      if (f_[0][t.neighbour] == 0) return;
                      const std::uint64_t c = lead[n1] - lead_sides[2 * t.rel + t.leave];
                      out[t.neighbour] -= om(0, t.neighbour) * c;
                    });
  }
  for (const Values* t : {&gather, &gather_sides, &lead, &lead_sides}) {
    held_.sub(t->size() * sizeof(std::uint64_t));
  }
}

std::vector<std::uint32_t> ChainCounts::first_met(
    std::size_t g, const std::unordered_map<std::uint64_t, std::uint32_t>& group,
    std::size_t groups) {
  multiply_ = false;
  forward();
  Values unused;
  backward(0, kNoPosition, unused);
  const std::size_t s = chain_.scanned;
  const std::size_t words = (groups + 63) / 64;
  const auto live = [&](std::size_t q, std::uint64_t y) { return f_[q][y] != 0 && b_[q][y] != 0; };
  // Per position between the scan and g (g itself left out), per node: the groups met at g on
  // from it, away from the scan.
  std::vector<std::vector<std::uint64_t>> reach(k_ + 1);
  const auto mark = [&](std::size_t q, std::size_t next, std::uint64_t x, std::uint64_t y) {
    std::uint64_t* to = &reach[q][x * words];
    if (next == g) {
      const auto it = group.find(y);
      if (it != group.end()) to[it->second / 64] |= 1ULL << (it->second % 64);
    } else {
      const std::uint64_t* above = &reach[next][y * words];
      for (std::size_t w = 0; w < words; ++w) to[w] |= above[w];
    }
  };
  for (std::size_t q = g; q-- > s;) {
    reach[q].assign(node_limit_ * words, 0);
    held_.add(node_limit_ * words * sizeof(std::uint64_t));
    const std::vector<std::uint64_t>& from = level_[q];
    each_transition(*steps_[q], from, steps_[q]->direction, buffer_,
                    [&](std::size_t i, const Transition& t) {
                      if (live(q + 1, t.neighbour)) mark(q, q + 1, from[i], t.neighbour);
                    });
  }
  for (std::size_t q = g + 1; q <= s; ++q) {
    reach[q].assign(node_limit_ * words, 0);
    held_.add(node_limit_ * words * sizeof(std::uint64_t));
    const std::vector<std::uint64_t>& from = level_[q];
    each_transition(*steps_[q - 1], from, core::reversed(steps_[q - 1]->direction), buffer_,
                    [&](std::size_t i, const Transition& t) {
                      if (live(q - 1, t.neighbour)) mark(q, q - 1, from[i], t.neighbour);
                    });
  }
  std::vector<std::uint64_t> met(words, 0);
  std::vector<std::uint32_t> order;
  std::vector<std::uint64_t> nodes(k_ + 1), rels(k_);
  const auto new_group = [&](std::uint64_t node) -> std::optional<std::uint32_t> {
    const auto it = group.find(node);
    if (it == group.end() || (met[it->second / 64] >> (it->second % 64)) & 1) return std::nullopt;
    return it->second;
  };
  const auto leads_to_new = [&](std::size_t q, std::uint64_t node) {
    const std::uint64_t* r = &reach[q][node * words];
    for (std::size_t w = 0; w < words; ++w) {
      if (r[w] & ~met[w]) return true;
    }
    return false;
  };
  // Whether a node newly bound at q may still lead to a group not met.
  const auto promising = [&](std::size_t q, std::uint64_t y) {
    if (q == g) return new_group(y).has_value();
    const bool towards_g = s < g ? s < q && q < g : g < q && q < s;
    return !towards_g || leads_to_new(q, y);
  };
  std::uint32_t pulled = 0;
  // The plan's steps from the d-th on, over the positions [lo, hi] bound.
  const std::function<void(std::size_t, std::size_t, std::size_t)> walk =
      [&](std::size_t d, std::size_t lo, std::size_t hi) {
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        const bool g_bound = lo <= g && g <= hi;
        if (d == k_) {
          if (const auto fresh = new_group(nodes[g])) {
            met[*fresh / 64] |= 1ULL << (*fresh % 64);
            order.push_back(*fresh);
          }
          return;
        }
        const FoldedChain::Walked& step = chain_.walk[d];
        const std::size_t j = step.step;
        const std::size_t from = step.upwards ? j : j + 1;
        const std::size_t to = step.upwards ? j + 1 : j;
        for (const Transition& t : out_of(j, nodes[from], !step.upwards)) {
          if (g_bound && !new_group(nodes[g])) return;  // its group is met: nothing new on
          const std::uint64_t y = t.neighbour;
          if (!live(to, y)) continue;
          if (chain_.apart) {
            bool taken = false;
            for (std::size_t i = lo; i < hi && !taken; ++i) taken = rels[i] == t.rel;
            if (taken) continue;
          }
          if (!g_bound && !promising(to, y)) continue;
          nodes[to] = y;
          rels[j] = t.rel;
          walk(d + 1, std::min(lo, to), std::max(hi, to));
          if (order.size() == groups) return;
        }
      };
  // The scanned position's nodes in the scan's order.
  std::vector<std::uint64_t> scanned_ids;
  if (s != 0) {
    if (chunk_ids_ != nullptr) {
      scanned_ids = *chunk_ids_;
    } else if (!positions_[s]->none()) {
      scanned_ids = chain_.nodes[s].labels.empty()
                        ? graph_.all_node_ids()
                        : graph_.nodes_with_label(chain_.nodes[s].labels.front());
    }
  }
  for (std::uint64_t x : s == 0 ? scan_order_ : scanned_ids) {
    if (order.size() == groups) break;
    if (x >= node_limit_) continue;
    if (!live(s, x)) continue;
    if (g == s ? !new_group(x) : !leads_to_new(s, x)) continue;
    nodes[s] = x;
    walk(0, s, s);
  }
  for (auto& r : reach) held_.sub(r.size() * sizeof(std::uint64_t));
  return order;
}

// The most entries the table of the repeats' changes per group takes.
constexpr std::uint64_t kMostRecordedEntries = std::uint64_t{1} << 20;

const ChainCounts::GroupRepeats& ChainCounts::repeats_of_groups(std::size_t p) {
  const std::size_t one[1] = {p};
  count_repeats_of_groups(one);
  for (const GroupRepeats& r : group_repeats_) {
    if (r.p == p && r.multiply == multiply_) return r;
  }
  throw CypherError::runtime("internal error: a folded chain's repeats were not counted");
}

void ChainCounts::count_repeats_of_groups(std::span<const std::size_t> ps) {
  std::vector<std::size_t> missing;
  for (const std::size_t p : ps) {
    const bool kept =
        std::any_of(group_repeats_.begin(), group_repeats_.end(),
                    [&](const GroupRepeats& r) { return r.p == p && r.multiply == multiply_; });
    if (!kept && std::find(missing.begin(), missing.end(), p) == missing.end()) {
      missing.push_back(p);
    }
  }
  if (missing.empty()) return;
  // Counted over every group at once, the restriction lifted for the while.
  PositionTest& grouped = *positions_[grouped_at_];
  const std::vector<std::uint8_t>* only = grouped.restriction();
  if (only != nullptr) {
    grouped.restrict(nullptr);
    valid_below_ = std::min(valid_below_, grouped_at_);
  }
  forward();
  // The paths on from the fourth position, for the repeats naming neither end.
  Values unused;
  if (k_ == 4) backward(3, kNoPosition, unused);
  std::uint64_t width = 0;
  for (const auto& [node, g] : *repeat_groups_) width = std::max<std::uint64_t>(width, g + 1);
  // The positions walked alike together, as many as their table takes (where one fits).
  const std::size_t most_together = static_cast<std::size_t>(std::max<std::uint64_t>(
      1, kMostRecordedEntries / std::max<std::uint64_t>(1, width * node_limit_)));
  while (!missing.empty()) {
    std::vector<std::size_t> together, rest;
    for (const std::size_t q : missing) {
      const bool joins =
          together.size() < most_together && repeats_walked_alike(missing.front(), q);
      (joins ? together : rest).push_back(q);
    }
    missing.swap(rest);
    std::unordered_map<std::uint64_t, std::uint64_t> changes;
    Values dense;
    const std::uint64_t span = width * node_limit_;  // the keys of one position
    if (together.size() * span <= kMostRecordedEntries) {
      table(dense, together.size() * span);
      recording_table_ = &dense;
    }
    recording_ = &changes;
    recording_at_ = together;
    recording_width_ = width;
    take_off_repeats(together.front(), unused);
    recording_ = nullptr;
    recording_table_ = nullptr;
    recording_at_.clear();
    std::vector<GroupRepeats> made;
    for (const std::size_t q : together) made.push_back({q, multiply_, {}});
    const auto note = [&](std::uint64_t key, std::uint64_t d) {
      if (d == 0) return;
      GroupRepeats& r = made[key / span];
      const std::size_t g = key % span / node_limit_;
      if (r.by_group.size() <= g) r.by_group.resize(g + 1);
      r.by_group[g].emplace_back(key % node_limit_, d);
    };
    // The table read position by position and group by group, in the order of its keys.
    for (std::size_t i = 0; i < made.size() && !dense.empty(); ++i) {
      GroupRepeats& r = made[i];
      for (std::uint64_t g = 0; g < width; ++g) {
        const std::uint64_t* row = &dense[(i * width + g) * node_limit_];
        for (std::uint64_t v = 0; v < node_limit_; ++v) {
          if (row[v] == 0) continue;
          if (r.by_group.size() <= g) r.by_group.resize(g + 1);
          r.by_group[g].emplace_back(v, row[v]);
        }
      }
    }
    for (const auto& [key, d] : changes) note(key, d);
    held_.sub(dense.size() * sizeof(std::uint64_t));
    held_.add(changes.size() * 16);
    for (GroupRepeats& r : made) group_repeats_.push_back(std::move(r));
  }
  if (only != nullptr) {
    grouped.restrict(only);
    valid_below_ = std::min(valid_below_, grouped_at_);
  }
}

// The most entries the tables per group of the far end take.
constexpr std::uint64_t kMostGroupedEntries = std::uint64_t{4} << 20;

// The entries the tables per group take: per node for each group, and a guess at the relationship
// sides' (they hold only the groups they carry, charged as they grow).
bool ChainCounts::groups_fit(std::size_t width) const {
  return grouped_entries(width) <= kMostGroupedEntries;
}

std::uint64_t ChainCounts::grouped_entries(std::size_t width) const {
  return (3 * node_limit_ + (chain_.apart ? 2 * rel_limit_ : 0)) *
         static_cast<std::uint64_t>(width);
}

template <class Slice>
void ChainCounts::group_slices(std::size_t lo, std::size_t hi, std::size_t width, Slice&& slice) {
  eval::MemoryCharge tables;
  tables.add(grouped_entries(width) * sizeof(std::uint64_t));
  // Each worker counts a range of the groups over the whole chain between the positions, the
  // groups' tables split. Only where those tables are large.
  std::uint64_t work = 0;
  for (std::size_t j = lo; j <= hi; ++j) work += level_[j].size() * width;
  const core::GraphAccess* base = width >= 4 && work >= folded_chain_parallel_work()
                                      ? parallel_walk_view(graph_, kParallelWalkNodes)
                                      : nullptr;
  if (base == nullptr) {
    slice(0, width, nullptr);
    return;
  }
  // The steps listed once for all ranges, on the workers (in the levels' order), then the ranges
  // counted: a range takes two groups at least.
  // Levels whose lists the forward count kept are not listed again; those listed here are
  // dropped after unless lists are kept.
  if (listed_.size() < k_) listed_.resize(k_);
  std::vector<std::size_t> made;
  for (std::size_t j = lo; j < hi && j < k_; ++j) {
    if (listed_[j].ready) continue;
    made.push_back(j);
    const std::vector<std::uint64_t>& level = level_[j];
    const std::size_t chunks = walk_chunk_count(std::max(level.size(), kParallelWalkNodes));
    std::vector<std::vector<Transition>> parts(chunks);
    run_walk_chunks(
        base, level.size(), chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
          std::vector<Transition> buffer;
          each_transition(
              *steps_[j], std::span<const std::uint64_t>(level.data() + begin, end - begin),
              steps_[j]->direction, buffer,
              [&](std::size_t i, const Transition& t) {
                parts[c].push_back(t);
                parts[c].back().at = static_cast<std::uint32_t>(begin + i);
              },
              base);
        });
    std::vector<Transition>& all = listed_[j].transitions;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    listed_[j].ready = true;
    held_.add(all.size() * sizeof(Transition));
  }
  const auto drop_made = [&] {
    if (keep_lists_) return;
    for (const std::size_t j : made) drop_list(j);
  };
  const auto threads =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  try {
    run_walk_chunks(base, width, std::min(std::max<std::size_t>(2, width / 2), threads),
                    [&](std::size_t, std::size_t g0, std::size_t g1) { slice(g0, g1, base); });
  } catch (...) {
    drop_made();
    throw;
  }
  drop_made();
}

bool ChainCounts::weights_by_far_group(std::span<const std::size_t> ps, bool multiply,
                                       std::size_t width, std::vector<GroupLists>& out) {
  const std::size_t top = grouped_at_;
  if (repeat_groups_ == nullptr || top == kNoPosition || width == 0 || ps.empty()) return false;
  for (const std::size_t p : ps) {
    if (p >= top) return false;
  }
  if (!groups_fit(width)) return false;
  multiply_ = multiply;
  std::vector<const GroupRepeats*> repeats(ps.size(), nullptr);
  if (chain_.apart && k_ >= 3) {
    count_repeats_of_groups(ps);
    for (std::size_t i = 0; i < ps.size(); ++i) repeats[i] = &repeats_of_groups(ps[i]);
  }
  forward();
  Values unused;
  backward(top, kNoPosition, unused);
  out.assign(ps.size(), GroupLists(width));
  group_slices(*std::min_element(ps.begin(), ps.end()), top, width,
               [&](std::size_t g0, std::size_t g1, const core::GraphAccess* via) {
                 far_group_slice(ps, g0, g1, repeats, out, via);
               });
  return true;
}

void ChainCounts::far_group_slice(std::span<const std::size_t> ps, std::size_t g0, std::size_t g1,
                                  std::span<const GroupRepeats* const> repeats,
                                  std::vector<GroupLists>& out, const core::GraphAccess* via) {
  const std::size_t top = grouped_at_;
  const std::size_t w = g1 - g0;
  const std::size_t lowest = *std::min_element(ps.begin(), ps.end());
  // The index in `ps` of a position asked about (ps.size(): none).
  const auto asked = [&](std::size_t q) {
    return static_cast<std::size_t>(std::find(ps.begin(), ps.end(), q) - ps.begin());
  };
  eval::MemoryCharge sides_held;
  std::vector<Transition> own;  // a worker's; this thread's is kept between runs
  std::vector<Transition>& buffer = via != nullptr ? own : buffer_;
  // B per node and group, and per relationship side the groups it has, for the level above and
  // the one being counted; at the grouped position, B itself for its node's group.
  Values above(node_limit_ * w, 0), here, cross(node_limit_ * w, 0);
  SideLists above_sides(2 * rel_limit_), here_sides(2 * rel_limit_);
  std::vector<std::uint8_t> above_some(node_limit_, 0), here_some;
  for (std::uint64_t v : level_[top]) above_some[v] = 1;
  // The groups of the level above with paths on, and of the level being counted.
  NonzeroGroups above_groups, here_groups;
  std::vector<std::uint64_t> counted;
  std::uint64_t side_bytes = 0;
  // The counts at position q, `ps[i]`, out of B there (`above`), its crossings and its repeats'
  // changes (taken off with the crossings, in the same modular sums).
  const auto emit = [&](std::size_t i, std::size_t q) {
    if (repeats[i] != nullptr) {
      const GroupRepeats& r = *repeats[i];
      for (std::size_t g = g0; g < std::min(g1, r.by_group.size()); ++g) {
        for (const auto& [v, d] : r.by_group[g]) cross[v * w + (g - g0)] -= d;
      }
    }
    // Each group's list made at its size: counted first, then filled.
    const Values& f = f_[q];
    std::vector<std::size_t> sizes(w, 0);
    for (std::uint64_t v : level_[q]) {
      const std::uint64_t* b = &above[v * w];
      const std::uint64_t* c = &cross[v * w];
      for (std::size_t g = 0; g < w; ++g) sizes[g] += f[v] * b[g] != c[g] ? 1 : 0;
    }
    for (std::size_t g = 0; g < w; ++g) out[i][g0 + g].reserve(sizes[g]);
    // Filled a block of the level's nodes at a time, group by group: each list grows in one run
    // while the block's rows stay at hand.
    const std::vector<std::uint64_t>& level = level_[q];
    constexpr std::size_t kRows = 64;
    for (std::size_t from = 0; from < level.size(); from += kRows) {
      const std::size_t to = std::min(level.size(), from + kRows);
      for (std::size_t g = 0; g < w; ++g) {
        auto& list = out[i][g0 + g];
        for (std::size_t r = from; r < to; ++r) {
          const std::uint64_t v = level[r];
          const std::uint64_t n = f[v] * above[v * w + g] - cross[v * w + g];
          if (n != 0) list.emplace_back(v, n);
        }
      }
    }
    if (q > lowest) std::fill(cross.begin(), cross.end(), 0);
  };
  for (std::size_t j = top; j > lowest; --j) {
    here.assign(node_limit_ * w, 0);
    here_some.assign(node_limit_, 0);
    // The relationship sides serve the level below only.
    const bool keep_sides = chain_.apart && j - 1 >= 1 && j - 1 > lowest;
    here_sides.clear();
    const bool less_back = chain_.apart && j < k_;
    // Sides kept and read for self-loops only where the steps on either side go one way.
    const bool loops_kept = keep_sides && one_way(j - 2);
    const bool loops_read = less_back && one_way(j - 1);
    const std::size_t p = j - 1;
    const std::size_t at_p = asked(p);
    const bool crossing = chain_.apart && at_p < ps.size() && p >= 1;
    const std::vector<std::uint64_t>& below = level_[j - 1];
    walk_step(j - 1, buffer, via, [&](std::size_t i, const Transition& t) {
      const std::uint64_t y = t.neighbour;
      if (f_[j][y] == 0 || above_some[y] == 0) return;
      const std::uint64_t x = below[i];
      const std::uint64_t m = om(j, y);
      if (j == top) {
        const std::uint32_t group = group_index_[y];
        if (group == kNoGroup || group < g0 || group >= g1) return;
        std::uint64_t c = b_[top][y];
        if (less_back) c -= be_[top][2 * t.rel + t.arrive];
        c *= m;
        const std::size_t g = group - g0;
        here[x * w + g] += c;
        if (keep_sides && (!loops_kept || y == x)) {
          here_sides.open();
          here_sides.add(static_cast<std::uint32_t>(g), c);
          here_sides.close(2 * t.rel + t.leave);
        }
        if (crossing) cross[x * w + g] += om(p, x) * fe_[p][2 * t.rel + t.leave] * c;
        here_some[x] = 1;
        return;
      }
      const bool back = less_back && (!loops_read || y == x);
      const bool sides = keep_sides && (!loops_kept || y == x);
      const std::uint64_t* a = &above[y * w];
      SideReader as(back ? above_sides.of(2 * t.rel + t.arrive)
                         : std::span<const SideLists::Entry>{});
      std::uint64_t* bx = &here[x * w];
      std::uint64_t* cx = crossing ? &cross[x * w] : nullptr;
      const std::uint64_t cf = crossing ? om(p, x) * fe_[p][2 * t.rel + t.leave] : 0;
      if (sides) here_sides.open();
      // The groups with paths on from y (its sides' groups among them).
      for (const std::uint32_t g : above_groups.of(y)) {
        std::uint64_t c = a[g];
        if (back) c -= as(g);
        c *= m;
        bx[g] += c;
        if (sides) here_sides.add(g, c);
        if (cx != nullptr) cx[g] += cf * c;
      }
      if (sides) here_sides.close(2 * t.rel + t.leave);
      here_some[x] = 1;
    });
    if (j - 1 > lowest) {
      counted.clear();
      for (std::uint64_t v : below) {
        if (here_some[v] != 0) counted.push_back(v);
      }
      here_groups.build(here, w, counted, node_limit_);
      std::swap(above_groups, here_groups);
    }
    above.swap(here);
    std::swap(above_sides, here_sides);
    above_some.swap(here_some);
    const std::uint64_t now = above_sides.bytes() + here_sides.bytes();
    if (now > side_bytes) sides_held.add(now - side_bytes), side_bytes = now;
    // `above` holds B at j - 1.
    if (at_p < ps.size()) emit(at_p, p);
  }
}

bool ChainCounts::weights_by_first_group(
    std::size_t p, bool multiply, std::size_t width,
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& out) {
  const std::size_t start = grouped_at_;
  if (repeat_groups_ == nullptr || start == kNoPosition || p <= start || width == 0) return false;
  if (!groups_fit(width)) return false;
  multiply_ = multiply;
  const GroupRepeats* repeats = chain_.apart && k_ >= 3 ? &repeats_of_groups(p) : nullptr;
  forward();
  Values unused;
  if (p < k_) backward(p, kNoPosition, unused);
  out.assign(width, {});
  group_slices(start, std::min(p + 1, k_), width,
               [&](std::size_t g0, std::size_t g1, const core::GraphAccess* via) {
                 first_group_slice(p, g0, g1, repeats, out, via);
               });
  return true;
}

void ChainCounts::first_group_slice(
    std::size_t p, std::size_t g0, std::size_t g1, const GroupRepeats* repeats,
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& out,
    const core::GraphAccess* via) {
  const std::size_t start = grouped_at_;
  const std::size_t w = g1 - g0;
  eval::MemoryCharge sides_held;
  std::vector<Transition> own;  // a worker's; this thread's is kept between runs
  std::vector<Transition>& buffer = via != nullptr ? own : buffer_;
  // F per node and group, and per relationship side arrived over the groups it has, for the
  // level below and the one being counted; at the grouped position, F itself for its node's group.
  Values below, here;
  SideLists below_sides(2 * rel_limit_), here_sides(2 * rel_limit_);
  std::uint64_t side_bytes = 0;
  NonzeroGroups below_groups;  // the groups of the level below with paths to them
  for (std::size_t j = start + 1; j <= p; ++j) {
    here.assign(node_limit_ * w, 0);
    const bool keep_sides = chain_.apart && j < k_;
    here_sides.clear();
    const bool less_back = chain_.apart && j >= 2;
    // Sides kept and read for self-loops only where the steps on either side go one way.
    const bool loops_kept = keep_sides && one_way(j - 1);
    const bool loops_read = less_back && one_way(j - 2);
    const std::vector<std::uint64_t>& from = level_[j - 1];
    walk_step(j - 1, buffer, via, [&](std::size_t i, const Transition& t) {
      const std::uint64_t y = t.neighbour;
      if (f_[j][y] == 0) return;
      const std::uint64_t x = from[i];
      const std::uint64_t m = om(j - 1, x);
      if (j == start + 1) {
        const std::uint32_t group = group_index_[x];
        if (group == kNoGroup || group < g0 || group >= g1) return;
        std::uint64_t c = f_[start][x];
        if (less_back) c -= m * fe_[start][2 * t.rel + t.leave];
        here[y * w + (group - g0)] += c;
        if (keep_sides && (!loops_kept || y == x)) {
          here_sides.open();
          here_sides.add(static_cast<std::uint32_t>(group - g0), c);
          here_sides.close(2 * t.rel + t.arrive);
        }
        return;
      }
      const bool back = less_back && (!loops_read || y == x);
      const bool sides = keep_sides && (!loops_kept || y == x);
      const std::uint64_t* a = &below[x * w];
      SideReader as(back ? below_sides.of(2 * t.rel + t.leave)
                         : std::span<const SideLists::Entry>{});
      std::uint64_t* fy = &here[y * w];
      if (sides) here_sides.open();
      // The groups with paths to x (its sides' groups among them).
      for (const std::uint32_t g : below_groups.of(x)) {
        std::uint64_t c = a[g];
        if (back) c -= m * as(g);
        fy[g] += c;
        if (sides) here_sides.add(g, c);
      }
      if (sides) here_sides.close(2 * t.rel + t.arrive);
    });
    if (!omega_.empty() && chain_.optional->at == j) {
      for (std::uint64_t v : level_[j]) {
        for (std::size_t g = 0; g < w; ++g) here[v * w + g] *= omega_[v];
      }
    }
    below_groups.build(here, w, level_[j], node_limit_);
    below.swap(here);
    std::swap(below_sides, here_sides);
    const std::uint64_t now = below_sides.bytes() + here_sides.bytes();
    if (now > side_bytes) sides_held.add(now - side_bytes), side_bytes = now;
  }
  // `below` holds F at p; `here` the paths counted twice through a node at p over one
  // relationship, then with the repeats' changes.
  here.assign(node_limit_ * w, 0);
  if (p < k_ && chain_.apart) {
    const bool less_back = p + 1 < k_;
    const std::vector<std::uint64_t>& from = level_[p];
    walk_step(p, buffer, via, [&](std::size_t i, const Transition& t) {
      const std::uint64_t y = t.neighbour;
      if (f_[p + 1][y] == 0) return;
      std::uint64_t c = b_[p + 1][y];
      if (less_back) c -= be_[p + 1][2 * t.rel + t.arrive];
      c *= om(p + 1, y);
      if (c == 0) return;
      const std::uint64_t x = from[i];
      const std::uint64_t m = om(p, x) * c;
      std::uint64_t* cx = &here[x * w];
      for (const auto& [g, n] : below_sides.of(2 * t.rel + t.leave)) {
        cx[g] -= m * n;
      }
    });
  }
  if (repeats != nullptr) {
    for (std::size_t g = g0; g < std::min(g1, repeats->by_group.size()); ++g) {
      for (const auto& [v, d] : repeats->by_group[g]) here[v * w + (g - g0)] += d;
    }
  }
  for (std::uint64_t v : level_[p]) {
    const std::uint64_t on = p == k_ ? 1 : b_[p][v];
    for (std::size_t g = 0; g < w; ++g) {
      const std::uint64_t n = below[v * w + g] * on + here[v * w + g];
      if (n != 0) out[g0 + g].emplace_back(v, n);
    }
  }
}

void ChainCounts::reached_at(std::size_t p, bool multiply, std::vector<std::uint64_t>& nodes) {
  multiply_ = multiply;
  forward();
  Values unused;
  if (p < k_) backward(p, kNoPosition, unused);
  nodes.clear();
  for (std::uint64_t v : level_[p]) {
    if (p == k_ || b_[p][v] != 0) nodes.push_back(v);
  }
}

void ChainCounts::weights_at(std::size_t p, bool multiply, std::vector<std::uint64_t>& nodes,
                             std::vector<std::uint64_t>& weights) {
  multiply_ = multiply;
  const GroupRepeats* repeats = repeats_by_group(p) ? &repeats_of_groups(p) : nullptr;
  forward();
  std::size_t lowest = p;
  if (chain_.apart && k_ == 4) lowest = std::min<std::size_t>(p, 3);
  Values& cross = table(cross_, node_limit_);
  backward(lowest, p, cross);
  Values& fix = table(fix_, node_limit_);
  if (repeats != nullptr) {
    if (current_group_ < repeats->by_group.size()) {
      for (const auto& [v, d] : repeats->by_group[current_group_]) fix[v] += d;
    }
  } else {
    take_off_repeats(p, fix);
  }
  nodes.clear();
  weights.clear();
  for (std::uint64_t v : level_[p]) {
    std::uint64_t w = p == k_ ? f_[p][v] : f_[p][v] * b_[p][v] - cross[v];
    w += fix[v];
    if (w == 0) continue;
    nodes.push_back(v);
    weights.push_back(w);
  }
}

}  // namespace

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
