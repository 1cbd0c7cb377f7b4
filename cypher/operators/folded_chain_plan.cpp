// Reading a folded chain off the plan under an aggregation: its positions, steps and Filters,
// the way the plan walks it, its OPTIONAL step, the ids of a seeking leaf, and whether the paths
// from a few sought nodes run together enough to fold.
#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/ast/engine_functions.h"
#include "cypher/ast/expr_search.h"
#include "cypher/ast/expr_to_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/folded_chain.h"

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

// The expression with the variables `names` maps renamed; none where it holds a kind of
// expression this does not rebuild (a subquery, a comprehension, a CASE...).
using Renames = std::unordered_map<std::string, std::string>;
std::optional<ast::Expr> renamed(const ast::Expr& e, const Renames& names) {
  const auto again = [&](const ast::Expr& x) { return renamed(x, names); };
  if (e.as<ast::Literal>() != nullptr || e.as<ast::Parameter>() != nullptr) return e.clone();
  if (const auto* v = e.as<ast::Variable>()) {
    const auto it = names.find(v->name);
    return it != names.end() ? ast::Expr{ast::Variable{it->second}} : e.clone();
  }
  if (const auto* p = e.as<ast::Property>()) {
    auto object = again(*p->object);
    if (!object) return std::nullopt;
    return ast::Property{ast::box(std::move(*object)), p->key};
  }
  if (const auto* b = e.as<ast::BinaryOp>()) {
    auto left = again(*b->left);
    auto right = again(*b->right);
    if (!left || !right) return std::nullopt;
    return ast::BinaryOp{ast::box(std::move(*left)), b->op, ast::box(std::move(*right))};
  }
  if (const auto* u = e.as<ast::UnaryOp>()) {
    auto operand = again(*u->operand);
    if (!operand) return std::nullopt;
    return ast::UnaryOp{u->op, ast::box(std::move(*operand))};
  }
  if (const auto* f = e.as<ast::FunctionCall>()) {
    std::vector<ast::Expr> args;
    for (const ast::Expr& a : f->args) {
      auto x = again(a);
      if (!x) return std::nullopt;
      args.push_back(std::move(*x));
    }
    return ast::FunctionCall{f->name, f->distinct, std::move(args)};
  }
  return std::nullopt;
}

// Whether a comparison reads the same with nodes `a` and `b` swapped: a = b or a <> b whose one
// side is the other with the two swapped.
bool symmetric_across(const ast::Comparison& c, const std::string& a, const std::string& b) {
  if (c.chain.size() != 1 || (c.chain[0].first != ast::ComparisonOperator::Eq &&
                              c.chain[0].first != ast::ComparisonOperator::Neq)) {
    return false;
  }
  const auto swapped = renamed(*c.first, Renames{{a, b}, {b, a}});
  return swapped && ast::expr_to_text(*swapped) == ast::expr_to_text(c.chain[0].second);
}

// Whether a Filter comparing the nodes at positions `lower` and `lower + 1` is read per
// relationship of the step between them, its two nodes bound from the relationship's ends
// (`ends`: the names at its source and its target). Where the step goes either way a Filter that
// swapping the two nodes leaves as it is reads the same both ways: a comparison a = b or a <> b
// whose one side is the other with the two swapped. Any other is read per way round the
// relationship is walked, where `oriented` allows (the step then oriented).
bool read_over_step(const ast::Expr& filter, FoldedChain& chain, std::size_t lower, bool oriented) {
  FoldedChain::Step& step = chain.steps[lower];
  const std::string& a = chain.nodes[lower].name;
  const std::string& b = chain.nodes[lower + 1].name;
  // Rand() and the like would be asked once per relationship where the plain rows ask them per
  // row.
  const auto nondeterministic = [](const ast::Expr& e) {
    const auto* f = e.as<ast::FunctionCall>();
    return f != nullptr && (f->name == "rand" || f->name == "randomuuid");
  };
  if (ast::any_expr(filter, nondeterministic)) return false;
  const auto* c = filter.as<ast::Comparison>();
  // Read differently with the two swapped: asked per way round the relationship is walked.
  const bool ordered =
      step.direction == core::kBoth && (c == nullptr || !symmetric_across(*c, a, b));
  if (ordered && !oriented) return false;
  const bool from_lower = step.direction != core::kIncoming;
  const std::array<std::string, 2> ends{from_lower ? a : b, from_lower ? b : a};
  if (!step.ends[0].empty() && step.ends != ends) return false;
  step.ends = ends;
  step.oriented = step.oriented || ordered;
  return true;
}

// The step whose relationship the names hold with one or both of its nodes and nothing else.
std::optional<std::size_t> step_read_with_ends(const ast::NameSet& names,
                                               const FoldedChain& chain) {
  for (std::size_t j = 0; j < chain.steps.size(); ++j) {
    if (names.count(chain.steps[j].rel) == 0) continue;
    const std::size_t ends =
        names.count(chain.nodes[j].name) + names.count(chain.nodes[j + 1].name);
    if (ends == 0 || ends + 1 != names.size()) return std::nullopt;
    return j;
  }
  return std::nullopt;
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

bool has_oriented_step(const FoldedChain& chain) {
  return std::any_of(chain.steps.begin(), chain.steps.end(),
                     [](const FoldedChain::Step& s) { return s.oriented; });
}

std::optional<FoldedChain> folded_chain_of(const LogicalPlan& input,
                                           std::vector<const ast::Expr*>* crossing, bool oriented) {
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
    if (!name) {
      // Comparing two neighbouring nodes: read over the relationship between them.
      ast::NameSet names;
      ast::expr_dependencies(*f, names);
      std::optional<std::size_t> p, q;
      if (names.size() == 2) {
        p = position_of(*names.begin());
        q = position_of(*std::next(names.begin()));
      }
      // Reading a step's relationship and its nodes (one or both): read over that step.
      if (const auto over = step_read_with_ends(names, chain)) {
        if (checked.count(f) != 0 || !read_over_step(*f, chain, *over, oriented)) {
          return std::nullopt;
        }
        chain.steps[*over].rel_filters.push_back(f);
        continue;
      }
      if (!p || !q) return std::nullopt;
      // Asked of every relationship beforehand, it would be asked without its nodes.
      if ((*p + 1 != *q && *q + 1 != *p) || checked.count(f) != 0 ||
          !read_over_step(*f, chain, std::min(*p, *q), oriented)) {
        // Left to a walk of the paths, which binds both nodes, where the caller takes it.
        if (crossing == nullptr) return std::nullopt;
        crossing->push_back(f);
        continue;
      }
      chain.steps[std::min(*p, *q)].rel_filters.push_back(f);
      continue;
    }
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

namespace {

// The most relationships the estimate below lists before it answers from what it has seen.
constexpr std::uint64_t kEstimateBudget = std::uint64_t{1} << 16;

// One level of the walk from the seeds: its nodes in the order first reached, and the paths
// reaching each.
struct Level {
  std::vector<std::uint64_t> nodes;
  std::vector<double> paths;
};

// The walk from the seeds over one side of the chain (its steps in `steps`, each taken upwards
// or not), the steps' types and directions only: the relationships listed (`listed`, one per
// distinct node and relationship) and the paths reaching the side's end (`paths`), each level
// kept (the last only with `keep_end`). False when the levels grow past the budget before the
// last step. `paths_of` is a table over the node ids, all zero, left so.
struct SideWalk {
  double listed = 0;
  double paths = 0;
  std::vector<Level> levels;  // levels[i]: the side's i-th position from the seeds
};

bool walk_side(const core::GraphAccess& graph, const std::vector<const FoldedChain::Step*>& steps,
               const std::vector<bool>& upwards, std::span<const std::uint64_t> seeds,
               bool keep_end, std::uint64_t& budget, std::vector<double>& paths_of,
               SideWalk& side) {
  Level level;
  level.nodes.assign(seeds.begin(), seeds.end());
  level.paths.assign(seeds.size(), 1.0);
  side.paths = static_cast<double>(seeds.size());
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const FoldedChain::Step& step = *steps[s];
    const core::Direction dir = upwards[s] ? step.direction : core::reversed(step.direction);
    const auto types = type_filters(graph, step.types);
    const auto admits = [&](std::uint32_t type) {
      for (const auto& t : types) {
        if (!t || *t == type) return true;
      }
      return false;
    };
    const bool last = s + 1 == steps.size();
    const bool keep = !last || keep_end;
    Level next;
    double paths = 0;
    double listed_here = 0;
    bool spent = false;
    std::size_t walked = 0;  // the level's nodes walked from
    // Batches of a few hundred nodes: the budget is looked at between them.
    constexpr std::size_t kBatch = 256;
    for (std::size_t from = 0; from < level.nodes.size() && !spent; from += kBatch) {
      const std::size_t n = std::min(kBatch, level.nodes.size() - from);
      walked = from + n;
      const std::span<const std::uint64_t> batch(level.nodes.data() + from, n);
      std::uint64_t listed = 0;
      graph.visit_adjacent(batch, dir, [&](std::size_t i, core::AdjList out, core::AdjList in) {
        const double c = level.paths[from + i];
        for (const core::AdjList list : {out, in}) {
          for (const core::AdjEntry& e : list) {
            if (!admits(e.type_id)) continue;
            ++listed;
            paths += c;
            if (!keep || e.neighbor_id >= paths_of.size()) continue;
            if (paths_of[e.neighbor_id] == 0) next.nodes.push_back(e.neighbor_id);
            paths_of[e.neighbor_id] += c;
          }
        }
      });
      listed_here += static_cast<double>(listed);
      spent = listed >= budget;
      budget -= std::min(budget, listed);
      eval::check_query_limits();
    }
    next.paths.reserve(next.nodes.size());
    for (const std::uint64_t v : next.nodes) {
      next.paths.push_back(paths_of[v]);
      paths_of[v] = 0;
    }
    // Past the budget on the last step, the nodes walked from stand for the whole level.
    if (spent && !last) return false;
    if (spent && walked < level.nodes.size()) {
      const double whole = static_cast<double>(level.nodes.size()) / static_cast<double>(walked);
      paths *= whole;
      listed_here *= whole;
    }
    side.listed += listed_here;
    side.levels.push_back(std::move(level));
    if (last) side.paths = paths;
    if (!keep) return true;
    level = std::move(next);
  }
  side.levels.push_back(std::move(level));
  return true;
}

}  // namespace

bool seeded_paths_gather(const FoldedChain& chain, const core::GraphAccess& graph,
                         std::span<const std::uint64_t> seeds) {
  // The fold lists each level's relationships once per distinct node (a few times over: counts,
  // their way back, the paths' checks), where the plain rows make one per path and prefix: it
  // costs less where the paths outnumber the relationships it lists at least twice.
  constexpr double kGathering = 2.0;
  if (seeds.empty()) return false;
  const std::size_t k = chain.steps.size();
  const std::size_t at = chain.scanned;
  std::uint64_t budget = kEstimateBudget;
  std::array<SideWalk, 2> sides;  // down to position 0, up to position k
  // The table and the levels (a few times the budget's entries at most) are the statement's.
  eval::MemoryCharge held;
  held.add(graph.next_node_id() * sizeof(double) + 4 * kEstimateBudget * sizeof(double));
  std::vector<double> paths_of(graph.next_node_id(), 0.0);
  try {
    for (const bool up : {false, true}) {
      std::vector<const FoldedChain::Step*> steps;
      std::vector<bool> upwards;
      if (up) {
        for (std::size_t j = at; j < k; ++j)
          steps.push_back(&chain.steps[j]), upwards.push_back(true);
      } else {
        for (std::size_t j = at; j-- > 0;)
          steps.push_back(&chain.steps[j]), upwards.push_back(false);
      }
      // The level the OPTIONAL step hangs off, where it is this side's end.
      const bool keep_end =
          chain.optional && !steps.empty() && chain.optional->at == (up ? k : std::size_t{0});
      // Levels growing past the budget: many paths either way, which the fold takes better.
      if (!walk_side(graph, steps, upwards, seeds, keep_end, budget, paths_of, sides[up ? 1 : 0])) {
        return true;
      }
    }
  } catch (const core::GraphError&) {
    return true;  // left to the fold, which answers as it does for any start
  }
  const double n = static_cast<double>(seeds.size());
  double paths = sides[0].paths * sides[1].paths / n;
  double listed = sides[0].listed + sides[1].listed;
  if (chain.optional) {
    // Each path stands for its node's OPTIONAL matches in the plain rows, where the fold counts
    // those once per node.
    const std::size_t p = chain.optional->at;
    const SideWalk& side = sides[p >= at ? 1 : 0];
    const std::size_t i = p >= at ? p - at : at - p;
    if (i < side.levels.size()) {
      const Level& level = side.levels[i];
      const auto types = type_filters(graph, chain.optional->step.types);
      double through = 0, matched = 0;
      std::uint64_t looked = 0;  // relationships looked at: the first nodes' tell, past the budget
      try {
        for (std::size_t from = 0; from < level.nodes.size() && looked < kEstimateBudget;
             from += 256) {
          const std::size_t m = std::min<std::size_t>(256, level.nodes.size() - from);
          graph.visit_adjacent(std::span<const std::uint64_t>(level.nodes.data() + from, m),
                               chain.optional->step.direction,
                               [&](std::size_t j, core::AdjList out, core::AdjList in) {
                                 std::uint64_t ends = 0;
                                 for (const core::AdjList list : {out, in}) {
                                   looked += list.size();
                                   for (const core::AdjEntry& e : list) {
                                     for (const auto& t : types) {
                                       if (!t || *t == e.type_id) {
                                         ++ends;
                                         break;
                                       }
                                     }
                                   }
                                 }
                                 through += level.paths[from + j];
                                 matched += level.paths[from + j] *
                                            static_cast<double>(std::max<std::uint64_t>(ends, 1));
                               });
        }
      } catch (const core::GraphError&) {
        return true;
      }
      if (through > 0) paths *= matched / through;
      listed += static_cast<double>(level.nodes.size());
    }
  }
  return paths >= kGathering * std::max(listed, 1.0);
}

}  // namespace lumivale::cypher::operators
