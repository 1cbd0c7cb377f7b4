// Reading a chain of counted steps off the plan, from its first step or from its middle, and
// whether a consumer's input or a distinct expansion takes the counted form.
#include <algorithm>
#include <string>
#include <vector>

#include "cypher/ast/engine_functions.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_group_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/counted_expand.h"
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

// A node reached on one level: the paths reaching it, whether its Filters admit it (0 not asked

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
