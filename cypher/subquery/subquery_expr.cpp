#include "cypher/subquery/subquery_expr.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/ast/expression_text.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/subquery_hook.h"
#include "cypher/eval/value_nesting.h"
#include "cypher/operators/join_operators.h"
#include "cypher/operators/plan_layout.h"
#include "cypher/optimizer/join_order/cost_model.h"
#include "cypher/optimizer/optimize_plan.h"
#include "cypher/optimizer/rewrite/joins.h"
#include "cypher/planner/index_hints.h"
#include "cypher/planner/query_planner.h"
#include "cypher/planner/row_seed_leaves.h"
#include "cypher/subquery/body_index_seek.h"
#include "cypher/subquery/existence_shortcut.h"
#include "cypher/subquery/subquery_plan_cache.h"
#include "cypher/subquery/subquery_runner.h"
#include "platform/thread.h"

namespace lumivale::cypher::subquery {
namespace {

using ast::Expr;
using K = ast::Expr::Kind;

// How the body's rows become the expression's value.
enum class Reduction { Exists, Count, Collect, Comprehension };

Reduction reduction_of(K kind) {
  switch (kind) {
    case K::CountSubquery:
      return Reduction::Count;
    case K::CollectSubquery:
      return Reduction::Collect;
    case K::PatternComprehension:
      return Reduction::Comprehension;
    default:
      return Reduction::Exists;
  }
}

// One way of running the body: for an outer layout and the outer names found bound in it.
struct Variant {
  std::vector<std::string> outer_names;
  // The outer slots the body reads, each with its slot in `layout`: only the names the body
  // depends on travel, so a level's row does not grow with the levels around it.
  std::vector<std::pair<std::size_t, std::size_t>> imports;
  std::string bound_key;
  PlanPtr plan;
  frame::FrameLayout layout;  // the imported names, then the body's own names
  std::unique_ptr<operators::SeededPlan> seeded;
  std::optional<std::size_t> column_slot;  // COLLECT's one column
  bool busy = false;
};

// What one subquery expression of the running statement keeps.
struct ExprEntry {
  Reduction reduction = Reduction::Exists;
  ast::OuterScope outer_scope;  // sorted; null when no check saw the expression
  // Pattern predicates and EXISTS over a pattern: the walk, when the clause's shape allows one.
  std::optional<ExistenceShortcut> shortcut;
  // What the planned body needs, filled when it first runs.
  bool general_ready = false;
  std::vector<std::string> dependencies;  // sorted
  ast::SubqueryPlanKey key;               // kind and rendering of the body
  // The outer names in scope that the body's (first) MATCH pattern names: one holding null
  // leaves the body without a row, whatever the operators would make of an empty slot.
  std::vector<std::string> scoped_pattern_names;
  std::vector<std::unique_ptr<Variant>> variants;
};

const ast::MatchClause* pattern_predicate_clause(const Expr& expr) {
  if (const auto* e = expr.as<ast::PatternPredicate>()) return e->match.get();
  if (const auto* e = expr.as<ast::ExistentialSubquery>()) return e->match.get();
  return nullptr;
}

const ast::OuterScope& outer_scope_of(const Expr& expr) {
  if (const auto* e = expr.as<ast::ExistentialSubquery>()) return e->outer_scope;
  if (const auto* e = expr.as<ast::PatternPredicate>()) return e->outer_scope;
  if (const auto* e = expr.as<ast::CountSubquery>()) return e->outer_scope;
  if (const auto* e = expr.as<ast::FullExistentialSubquery>()) return e->outer_scope;
  if (const auto* e = expr.as<ast::CollectSubquery>()) return e->outer_scope;
  return expr.as<ast::PatternComprehension>()->outer_scope;
}

std::shared_ptr<ExprEntry> expr_entry(const Expr& expr) {
  if (auto found = find_identity_entry(&expr)) return std::static_pointer_cast<ExprEntry>(found);
  auto entry = std::make_shared<ExprEntry>();
  entry->reduction = reduction_of(expr.kind());
  entry->outer_scope = outer_scope_of(expr);
  if (const ast::MatchClause* clause = pattern_predicate_clause(expr)) {
    entry->shortcut = ExistenceShortcut::from_clause(*clause);
    if (entry->shortcut) entry->shortcut->set_outer_scope(entry->outer_scope);
  }
  store_identity_entry(&expr, entry);
  return entry;
}

// Bodies nested in bodies recurse through the evaluator and the operators, and a body's key
// through the keys of the bodies inside it. Every this many levels the next one runs on a fresh
// stack, so the parser's nesting bound never meets the end of a worker's stack.
constexpr std::size_t kLevelsPerStack = 32;
constexpr std::size_t kBodyStackBytes = std::size_t{8} << 20;

// A body's key writes each body nested in it as a number: one number per distinct key on this
// thread, so a key costs its own size rather than the whole depth below it. Numbers are never
// reused: dropping the table only costs a fresh number for a body seen again.
constexpr std::size_t kBodyNumberCapacity = 4096;
struct BodyNumbers {
  std::unordered_map<ast::SubqueryPlanKey, std::uint64_t, ast::SubqueryPlanKeyHash> by_key;
  std::uint64_t next = 1;
};

// This statement's numbers by body (the payload's address). Each payload is held, so its address
// stands for it (and its content, which a held payload keeps) until the statement ends.
struct NumberedBody {
  std::shared_ptr<const void> payload;
  std::optional<std::string> path_variable;  // a comprehension's
  std::uint64_t number = 0;
};
struct BodyNumbering {
  BodyNumbers numbers;
  std::unordered_map<const void*, NumberedBody> by_payload;
  std::size_t depth = 0;
};
thread_local BodyNumbering t_own_numbering;
// A helper thread running a deep level works on the numbering of the thread waiting for it: the
// plan keys it writes must mean what that thread's keys mean, as both use one text map.
thread_local BodyNumbering* t_numbering = &t_own_numbering;

std::shared_ptr<const void> body_payload(const Expr& expr) {
  if (const auto* e = expr.as<ast::ExistentialSubquery>()) return e->match.keep_alive();
  if (const auto* e = expr.as<ast::PatternPredicate>()) return e->match.keep_alive();
  if (const auto* e = expr.as<ast::CountSubquery>()) return e->match.keep_alive();
  if (const auto* e = expr.as<ast::FullExistentialSubquery>()) return e->query.keep_alive();
  if (const auto* e = expr.as<ast::CollectSubquery>()) return e->query.keep_alive();
  return expr.as<ast::PatternComprehension>()->match_clause.keep_alive();
}

const std::optional<std::string>& path_variable(const Expr& expr) {
  static const std::optional<std::string> kNone;
  const auto* pc = expr.as<ast::PatternComprehension>();
  return pc != nullptr ? pc->variable : kNone;
}

ast::SubqueryPlanKey numbered_key(const Expr& expr, BodyNumbering& state);

std::uint64_t body_number(const Expr& expr, BodyNumbering& state) {
  std::shared_ptr<const void> payload = body_payload(expr);
  auto it = state.by_payload.find(payload.get());
  if (it != state.by_payload.end() && it->second.path_variable == path_variable(expr)) {
    return it->second.number;
  }
  ast::SubqueryPlanKey key;
  if (++state.depth % kLevelsPerStack == 0) {
    platform::run_on_thread_with_stack(kBodyStackBytes, [&] { key = numbered_key(expr, state); });
  } else {
    key = numbered_key(expr, state);
  }
  --state.depth;
  BodyNumbers& numbers = state.numbers;
  std::uint64_t number = 0;
  if (auto found = numbers.by_key.find(key); found != numbers.by_key.end()) {
    number = found->second;
  } else {
    if (numbers.by_key.size() >= kBodyNumberCapacity) numbers.by_key.clear();
    number = numbers.next++;
    numbers.by_key.emplace(std::move(key), number);
  }
  const void* address = payload.get();
  state.by_payload.insert_or_assign(address,
                                    NumberedBody{std::move(payload), path_variable(expr), number});
  return number;
}

// The body's kind and rendering, each nested body written as its number.
ast::SubqueryPlanKey numbered_key(const Expr& expr, BodyNumbering& state) {
  const ast::NestedBodyNumber nested = [&state](const Expr& e) { return body_number(e, state); };
  return *ast::subquery_plan_key(expr, nested);
}

// The MATCH every row of the body comes through: a pattern body's own, or a query body's first
// clause when it is a MATCH (not OPTIONAL).
const ast::MatchClause* leading_match(const Expr& expr) {
  if (const ast::MatchClause* m = pattern_predicate_clause(expr)) return m;
  if (const auto* e = expr.as<ast::CountSubquery>()) return e->match.get();
  if (const auto* e = expr.as<ast::PatternComprehension>()) return e->match_clause.get();
  const ast::SingleQuery* q = nullptr;
  if (const auto* e = expr.as<ast::FullExistentialSubquery>()) q = e->query.get();
  if (const auto* e = expr.as<ast::CollectSubquery>()) q = e->query.get();
  if (q == nullptr) return nullptr;
  const std::vector<ast::Clause>& first =
      q->parts.empty() ? q->final_part.clauses : q->parts.front().clauses;
  if (first.empty() || first.front().kind() != ast::Clause::Kind::Match) return nullptr;
  return first.front().as_match();
}

void prepare_general(const Expr& expr, ExprEntry& entry) {
  if (entry.general_ready) return;
  ast::NameSet deps;
  ast::expr_dependencies(expr, deps);
  entry.dependencies.assign(deps.begin(), deps.end());
  std::sort(entry.dependencies.begin(), entry.dependencies.end());
  const ast::MatchClause* match = leading_match(expr);
  if (match != nullptr && entry.outer_scope) {
    for (std::string& name : ast::pattern_variables(match->pattern.parts)) {
      if (std::binary_search(entry.outer_scope->begin(), entry.outer_scope->end(), name)) {
        entry.scoped_pattern_names.push_back(std::move(name));
      }
    }
  }
  entry.key = numbered_key(expr, *t_numbering);
  entry.general_ready = true;
}

// Off under --no-shortcuts and in route comparisons: every predicate runs its planned body.
bool shortcuts_enabled() {
  const eval::QueryContext* context = eval::current_query_context();
  return context == nullptr || context->aggregation_shortcuts;
}

const ast::SingleQuery* query_body(const Expr& expr) {
  if (const auto* e = expr.as<ast::FullExistentialSubquery>()) return e->query.get();
  if (const auto* e = expr.as<ast::CollectSubquery>()) return e->query.get();
  return nullptr;
}

const ast::MatchClause* match_body(const Expr& expr) {
  if (const auto* e = expr.as<ast::ExistentialSubquery>()) return e->match.get();
  if (const auto* e = expr.as<ast::PatternPredicate>()) return e->match.get();
  if (const auto* e = expr.as<ast::CountSubquery>()) return e->match.get();
  return nullptr;
}

planner::LogicalPlan plan_pattern_body(const ast::MatchClause& clause,
                                       const planner::BoundSet& bound,
                                       const planner::LabelPropertySet& hints, bool optimize) {
  std::optional<ast::MatchClause> turned;
  if (optimize) turned = pin_body_pattern(clause, bound, hints);
  planner::LogicalPlan plan = planner::plan_match_clause(turned ? *turned : clause, bound, hints);
  seek_body_leaf(plan, bound, hints);
  return plan;
}

// An equality of a pattern node's property with a literal, a parameter or an outer name or
// property: evaluating it never fails, so a row may test it where the written order would not.
bool plain_pin(const Expr& e, const ast::MatchClause& clause, const planner::BoundSet& outer) {
  for (const std::string& name : ast::pattern_variables(clause.pattern.parts)) {
    auto m = optimizer::property_equality(e, name);
    if (!m) continue;
    const Expr& value = m->second;
    if (value.as<ast::Literal>() != nullptr || value.as<ast::Parameter>() != nullptr) return true;
    const Expr* object = &value;
    if (const auto* p = value.as<ast::Property>(); p != nullptr && p->object) {
      object = p->object.get();
    }
    const auto* v = object->as<ast::Variable>();
    return v != nullptr && outer.contains(v->name);
  }
  return false;
}

Expr not_true(const Expr& e) {
  std::vector<Expr> args;
  args.push_back(e.clone());
  args.push_back(ast::Literal::boolean(false));
  return ast::UnaryOp{ast::UnaryOperator::Not,
                      ast::box(Expr(ast::FunctionCall{"coalesce", false, std::move(args)}))};
}

// `x OR y` over a body whose pattern each side alone pins at an indexed node: the rows where x
// holds, then those where y holds and x does not, each from its own seek; every row once, as
// the filter gives them. Kept when the cost model finds it cheaper than `filtered`.
std::optional<planner::LogicalPlan> pinned_union(const ast::MatchClause& clause,
                                                 const planner::BoundSet& bound,
                                                 const planner::LabelPropertySet& hints,
                                                 const core::GraphAccess& graph,
                                                 const planner::LogicalPlan& filtered) {
  if (hints.empty() || !clause.where_clause || clause.pattern.parts.size() != 1) {
    return std::nullopt;
  }
  const auto* top = clause.where_clause->as<ast::BinaryOp>();
  if (top == nullptr || top->op != ast::BinaryOperator::Or || !top->left || !top->right) {
    return std::nullopt;
  }
  if (!plain_pin(*top->left, clause, bound) || !plain_pin(*top->right, clause, bound)) {
    return std::nullopt;
  }
  ast::MatchClause first = ast::clone(clause);
  first.where_clause = top->left->clone();
  ast::MatchClause second = ast::clone(clause);
  second.where_clause = Expr(ast::BinaryOp{ast::box(top->right->clone()), ast::BinaryOperator::And,
                                           ast::box(not_true(*top->left))});
  planner::LogicalPlan left = plan_pattern_body(first, bound, hints, true);
  planner::LogicalPlan right = plan_pattern_body(second, bound, hints, true);
  if (!plan_seeks_index(left) || !plan_seeks_index(right)) return std::nullopt;
  planner::LogicalPlan both =
      planner::Union{planner::box(std::move(left)), planner::box(std::move(right)), true};
  if (!(optimizer::estimate_cost(both, graph).cost <
        optimizer::estimate_cost(filtered, graph).cost)) {
    return std::nullopt;
  }
  return both;
}

planner::LogicalPlan plan_body(const Expr& expr, const planner::BoundSet& bound,
                               const planner::LabelPropertySet& hints, bool optimize) {
  if (const ast::SingleQuery* q = query_body(expr)) {
    return planner::plan_single_query(*q, hints, bound);
  }
  if (const ast::MatchClause* m = match_body(expr))
    return plan_pattern_body(*m, bound, hints, optimize);
  const auto& pc = *expr.as<ast::PatternComprehension>();
  if (!pc.variable) return plan_pattern_body(*pc.match_clause, bound, hints, optimize);
  // The path variable belongs to the pattern's only part.
  ast::MatchClause clause = ast::clone(*pc.match_clause);
  if (!clause.pattern.parts.empty()) clause.pattern.parts.front().variable = pc.variable;
  return plan_pattern_body(clause, bound, hints, optimize);
}

// The pattern of a body that is a pattern alone, without a path named over it.
const ast::MatchClause* pinnable_match(const Expr& expr) {
  if (const ast::MatchClause* m = match_body(expr)) return m;
  const auto* pc = expr.as<ast::PatternComprehension>();
  return pc != nullptr && !pc->variable ? pc->match_clause.get() : nullptr;
}

// The body's own start rows (those the outer row seeds, not the bodies nested in it) as context
// seeds holding the outer names: the rewrites then see those names bound where the body starts.
void seed_outer_names(planner::LogicalPlan& plan, const std::vector<std::string>& names) {
  planner::for_each_row_seed_leaf(plan, [&](planner::LogicalPlan& leaf) {
    if (leaf.as<planner::EmptyRow>() != nullptr)
      leaf = planner::LogicalPlan(planner::ContextSeed{names});
  });
}

// Off under --no-optimize: the body runs as planned, like the statement around it.
bool optimize_enabled() {
  const eval::QueryContext* context = eval::current_query_context();
  return context == nullptr || context->optimize;
}

// A body planned with the outer names bound at its start and optimized as a statement is.
planner::LogicalPlan prepared_body(const Expr& expr, const std::vector<std::string>& bound_names,
                                   const planner::LabelPropertySet& hints,
                                   const core::GraphAccess& graph) {
  const planner::BoundSet bound(bound_names.begin(), bound_names.end());
  const bool optimize = optimize_enabled();
  planner::LogicalPlan plan = plan_body(expr, bound, hints, optimize);
  if (!optimize) return plan;
  if (const ast::MatchClause* m = pinnable_match(expr)) {
    if (auto both = pinned_union(*m, bound, hints, graph, plan)) plan = std::move(*both);
  }
  seed_outer_names(plan, bound_names);
  return optimizer::optimize_plan(std::move(plan), graph, hints);
}

// The indexes a body was planned with are part of its key: a plan never outlives the index set
// it was made for, so creating or dropping an index replans the body.
std::string hints_key(const planner::LabelPropertySet& hints) {
  std::string text;
  for (const auto& [label, property] : hints) {
    text += label;
    text += '\x1f';
    text += property;
    text += '\x1e';
  }
  return text;
}

// COLLECT's body projects exactly one column: its name.
std::string collect_column(const Expr& expr) {
  const ast::SingleQuery& q = *expr.as<ast::CollectSubquery>()->query;
  const auto& ret = q.final_part.return_clause;
  std::size_t count = 0;
  if (ret && !ret->items.all) count = ret->items.items.size();
  if (count != 1 || !ret) {
    throw CypherError::type("COLLECT subquery body must project exactly one column, got " +
                            std::to_string(count));
  }
  return ast::item_column_name(ret->items.items.front());
}

std::unique_ptr<Variant> make_variant(const Expr& expr, const ExprEntry& entry,
                                      const frame::FrameLayout& outer, std::string bound_key,
                                      const std::vector<std::string>& bound_names,
                                      const core::GraphAccess& graph) {
  auto v = std::make_unique<Variant>();
  v->outer_names = outer.names();
  v->bound_key = std::move(bound_key);
  std::optional<std::string> column;
  if (entry.reduction == Reduction::Collect) column = collect_column(expr);
  // The bound names are part of the key: the same text plans differently when they differ.
  const planner::LabelPropertySet hints = planner::index_hints(graph);
  const bool optimized = optimize_enabled();
  ast::SubqueryPlanKey key = ast::subquery_plan_key(
      entry.key.kind, entry.key.text + "\n" + v->bound_key + "\n" + hints_key(hints) +
                          (optimized ? "\n" : "\nplanned"));
  SubqueryPlanCache& cache = SubqueryPlanCache::local();
  v->plan = cache.find(key);
  if (!v->plan) {
    count_subquery_planning();
    v->plan = std::make_shared<const planner::LogicalPlan>(
        prepared_body(expr, bound_names, hints, graph));
    if (plan_seeks_index(*v->plan)) count_body_index_seek();
    check_body_plan(*v->plan);
    cache.insert(std::move(key), v->plan);
  }
  for (const std::string& name : entry.dependencies) {
    if (const auto slot = outer.slot_of(name)) {
      v->imports.emplace_back(*slot, v->layout.add_variable(name, outer.kinds()[*slot]));
    }
  }
  operators::bind_plan_layout(*v->plan, v->layout);
  if (const auto* pc = expr.as<ast::PatternComprehension>()) {
    frame::collect_expr_variables(*pc->projection, v->layout);
  }
  if (column) v->column_slot = v->layout.slot_of(*column);
  v->seeded = std::make_unique<operators::SeededPlan>(*v->plan);
  return v;
}

Variant& find_variant(const Expr& expr, ExprEntry& entry, const frame::Row& row,
                      const frame::FrameLayout& layout, const core::GraphAccess& graph) {
  prepare_general(expr, entry);
  std::string bound_key;
  std::vector<std::string> bound_names;
  for (const std::string& name : entry.dependencies) {
    const auto slot = layout.slot_of(name);
    // A null value leaves the name free unless the checks found it in scope here: the layout also
    // holds names that are not (a projection's own aliases, names bound later), empty too.
    if (!slot || *slot >= row.size()) continue;
    if (row[*slot].is_null() &&
        (!entry.outer_scope ||
         !std::binary_search(entry.outer_scope->begin(), entry.outer_scope->end(), name))) {
      continue;
    }
    bound_key += name;
    bound_key += '\x1f';
    bound_names.push_back(name);
  }
  for (const auto& v : entry.variants) {
    if (v->bound_key == bound_key && v->outer_names == layout.names()) return *v;
  }
  entry.variants.push_back(
      make_variant(expr, entry, layout, std::move(bound_key), bound_names, graph));
  return *entry.variants.back();
}

CypherValue reduce_rows(const Expr& expr, const Variant& v, std::vector<frame::Row>& rows,
                        Reduction reduction, const core::GraphAccess& graph) {
  switch (reduction) {
    case Reduction::Exists:
      return CypherValue::boolean(!rows.empty());
    case Reduction::Count:
      return CypherValue::integer(static_cast<std::int64_t>(rows.size()));
    case Reduction::Collect: {
      CypherValue::List out;
      out.reserve(rows.size());
      for (const frame::Row& r : rows) {
        out.push_back(v.column_slot && *v.column_slot < r.size()
                          ? frame::slot_to_value(r[*v.column_slot])
                          : CypherValue::null());
        eval::check_nestable(out.back(), "COLLECT subquery");
      }
      return CypherValue::list(std::move(out));
    }
    case Reduction::Comprehension: {
      const Expr& projection = *expr.as<ast::PatternComprehension>()->projection;
      CypherValue::List out;
      out.reserve(rows.size());
      for (const frame::Row& r : rows) {
        out.push_back(eval::eval_expr(projection, r, graph, v.layout));
        eval::check_nestable(out.back(), "pattern comprehension");
      }
      return CypherValue::list(std::move(out));
    }
  }
  return CypherValue::null();
}

// Clears the busy mark however the run ends.
struct BusyMark {
  explicit BusyMark(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyMark() { flag_ = false; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  bool& flag_;
};

thread_local std::size_t t_depth = 0;

struct DepthGuard {
  DepthGuard() { ++t_depth; }
  ~DepthGuard() { --t_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

CypherValue eval_on_this_stack(const Expr& expr, const frame::Row& row,
                               const core::GraphAccess& graph, const frame::FrameLayout& layout);

}  // namespace

CypherValue eval_subquery_expr(const Expr& expr, const frame::Row& row,
                               const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  if (pattern_predicate_clause(expr) != nullptr && shortcuts_enabled()) {
    // The walk evaluates nothing, so the entry cannot be cleared under it: borrowed.
    auto* entry = static_cast<ExprEntry*>(peek_identity_entry(&expr));
    if (entry == nullptr) entry = expr_entry(expr).get();
    if (entry->shortcut) {
      if (const std::optional<bool> answer = entry->shortcut->answer(row, layout, graph)) {
        return CypherValue::boolean(*answer);
      }
    }
  }
  if (t_depth == 0 || t_depth % kLevelsPerStack != 0) {
    DepthGuard depth;
    return eval_on_this_stack(expr, row, graph, layout);
  }
  // The statement's context, plans, entries and body numbers go along; this thread waits, so
  // nothing touches them meanwhile. The level is planned once, as every other level is.
  eval::QueryContext* context = eval::current_query_context();
  const SubqueryThreadState state = subquery_thread_state();
  BodyNumbering* numbering = t_numbering;
  CypherValue out;
  platform::run_on_thread_with_stack(kBodyStackBytes, [&] {
    std::optional<eval::QueryContextGuard> guard;
    if (context != nullptr) guard.emplace(*context);
    const SubqueryStateLoan loan(state);
    BodyNumbering* own = t_numbering;
    t_numbering = numbering;
    struct Restore {
      BodyNumbering* own;
      ~Restore() { t_numbering = own; }
    } restore{own};
    DepthGuard depth;
    out = eval_on_this_stack(expr, row, graph, layout);
  });
  return out;
}

namespace {

CypherValue eval_on_this_stack(const Expr& expr, const frame::Row& row,
                               const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  // Held for the whole evaluation: a nested run that clears the identity map frees nothing used.
  std::shared_ptr<ExprEntry> entry = expr_entry(expr);
  Variant& v = find_variant(expr, *entry, row, layout, graph);
  for (const std::string& name : entry->scoped_pattern_names) {
    const auto slot = layout.slot_of(name);
    if (slot && *slot < row.size() && row[*slot].is_null()) {
      std::vector<frame::Row> none;
      return reduce_rows(expr, v, none, entry->reduction, graph);
    }
  }
  frame::Row seed = frame::acquire_row(v.layout.size());
  for (const auto& [from, to] : v.imports) {
    if (from < row.size()) seed[to] = row[from].clone();
  }
  const std::size_t max_rows =
      entry->reduction == Reduction::Exists ? 1 : operators::SeededPlan::kAllRows;
  std::vector<frame::Row> rows;
  if (v.busy) {
    // The same expression running inside itself (a nested statement): a private copy.
    operators::SeededPlan copy(*v.plan);
    rows = copy.run(seed, graph, v.layout, max_rows);
  } else {
    BusyMark mark(v.busy);
    rows = v.seeded->run(seed, graph, v.layout, max_rows);
  }
  return reduce_rows(expr, v, rows, entry->reduction, graph);
}

}  // namespace

void clear_statement_subquery_state() {
  clear_identity_map();
  t_numbering->by_payload.clear();
}

void install_subquery_runner() {
  eval::set_subquery_evaluator(&eval_subquery_expr);
  eval::set_statement_cache_clearer(&clear_statement_subquery_state);
}

}  // namespace lumivale::cypher::subquery
