// The program level: groups with a bounded range of repetitions expanded into one body per count,
// statements joined by NEXT chained into one query, everything else refused.
#include <algorithm>

#include "gql/lower/lower.h"

namespace lumivale::gql::lower {
namespace {

constexpr const char* kEmpty = "cannot lower an empty program";
constexpr const char* kMultiStatement =
    "multi-statement scripts mixing catalog DDL with queries are not yet supported by the "
    "executor — split into separate programs or use `NEXT` between query statements";

// Unbounded groups are not expanded: the pattern lowering refuses them with a message that asks
// for an upper bound, instead of silently dropping the longer paths.
bool expandable(const path_element::Group& g) {
  return g.sub->chain.size() >= 2 && g.quantifier.max && *g.quantifier.max > g.quantifier.min;
}

struct Range {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

std::optional<Range> find_group(const std::vector<PathElement>& chain) {
  for (const PathElement& el : chain) {
    const auto* g = std::get_if<path_element::Group>(&el.node);
    if (g == nullptr) continue;
    if (expandable(*g)) return Range{g->quantifier.min, *g->quantifier.max};
    if (auto inner = find_group(g->sub->chain)) return inner;
  }
  return std::nullopt;
}

bool fix_group_count(std::vector<PathElement>& chain, std::uint64_t k) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto* g = std::get_if<path_element::Group>(&chain[i].node);
    if (g == nullptr || !expandable(*g)) continue;
    if (k == 0) {
      chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      g->quantifier.min = k;
      g->quantifier.max = k;
    }
    return true;
  }
  for (PathElement& el : chain) {
    auto* g = std::get_if<path_element::Group>(&el.node);
    if (g != nullptr && fix_group_count(g->sub->chain, k)) return true;
  }
  return false;
}

std::optional<Range> find_in_body(const QueryBody& body) {
  for (const Clause& c : body.clauses) {
    const auto* m = c.as<MatchClause>();
    if (m == nullptr) continue;
    for (const PathPattern& p : m->patterns) {
      if (auto r = find_group(p.chain)) return r;
    }
  }
  return std::nullopt;
}

void fix_body(QueryBody& body, std::uint64_t k) {
  for (Clause& c : body.clauses) {
    auto* m = std::get_if<MatchClause>(&c.node);
    if (m == nullptr) continue;
    for (PathPattern& p : m->patterns) {
      if (fix_group_count(p.chain, k)) return;
    }
  }
}

// Expands the first group of one statement; false when nothing was expanded.
bool expand_once(CompositeQuery& q, std::size_t& budget) {
  QueryBody* target = &q.body;
  std::optional<std::size_t> branch;
  std::optional<Range> range = find_in_body(q.body);
  for (std::size_t i = 0; !range && i < q.unions.size(); ++i) {
    range = find_in_body(q.unions[i].body);
    if (range) {
      target = &q.unions[i].body;
      branch = i;
    }
  }
  if (!range || range->max < range->min) return false;
  const std::uint64_t count = range->max - range->min + 1;
  if (count > budget) return false;
  budget -= count;
  const QueryBody tmpl = *target;
  std::vector<UnionBranch> added;
  for (std::uint64_t k = range->min; k <= range->max; ++k) {
    QueryBody body = tmpl;
    fix_body(body, k);
    if (k == range->min) {
      target->clauses = std::move(body.clauses);
    } else {
      added.push_back(UnionBranch{true, std::move(body), Span{0, 0}});
    }
  }
  const auto at = branch ? q.unions.begin() + static_cast<std::ptrdiff_t>(*branch + 1)
                         : q.unions.begin();
  q.unions.insert(at, std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
  return true;
}

std::optional<std::string> output_name(const ReturnItem& item) {
  if (item.alias) return item.alias;
  if (const auto* v = item.expr.as<expr::Variable>()) return v->name;
  return std::nullopt;
}

struct LoweringCount {
  LoweringCount() { reset_lowered_node_count(); }
  ~LoweringCount() { reset_lowered_node_count(); }
};

}  // namespace

bool needs_expansion(const GqlProgram& program) {
  for (const GqlStatement& s : program.statements) {
    const auto* q = s.as<CompositeQuery>();
    if (q == nullptr) continue;
    const auto body_needs = [](const QueryBody& body) {
      for (const Clause& c : body.clauses) {
        const auto* m = c.as<MatchClause>();
        if (m == nullptr) continue;
        for (const PathPattern& p : m->patterns) {
          for (const PathElement& el : p.chain) {
            const auto* g = std::get_if<path_element::Group>(&el.node);
            if (g != nullptr && expandable(*g)) return true;
          }
        }
      }
      return false;
    };
    if (body_needs(q->body)) return true;
    for (const UnionBranch& b : q->unions) {
      if (body_needs(b.body)) return true;
    }
  }
  return false;
}

void expand_quantified_groups(GqlProgram& program) {
  std::size_t budget = kExpansionBudget;
  bool changed = true;
  while (changed && budget > 0) {
    changed = false;
    for (GqlStatement& s : program.statements) {
      auto* q = std::get_if<CompositeQuery>(&s.node);
      if (q != nullptr && expand_once(*q, budget)) changed = true;
    }
  }
}

std::optional<GqlStatement> chain_next_statements(const GqlProgram& program) {
  for (const StatementSeparator& sep : program.separators) {
    if (std::holds_alternative<separator::Semicolon>(sep.node)) return std::nullopt;
  }
  for (const GqlStatement& s : program.statements) {
    const auto* q = s.as<CompositeQuery>();
    if (q == nullptr || !q->unions.empty()) return std::nullopt;
  }
  CompositeQuery out;
  const std::size_t n = program.statements.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const QueryBody& body = program.statements[i].as<CompositeQuery>()->body;
    const ReturnClause* ret = nullptr;
    for (const Clause& c : body.clauses) {
      if (const auto* r = c.as<ReturnClause>()) ret = r;
    }
    if (ret == nullptr) return std::nullopt;
    for (const Clause& c : body.clauses) {
      if (!c.as<ReturnClause>()) out.body.clauses.push_back(c);
    }
    WithClause with;
    with.distinct = ret->distinct;
    with.order_by = ret->order_by;
    with.skip = ret->skip;
    with.limit = ret->limit;
    with.span = ret->span;
    const auto* yield = i < program.separators.size()
                            ? std::get_if<separator::NextYield>(&program.separators[i].node)
                            : nullptr;
    if (yield == nullptr || yield->items.empty()) {
      with.items = ret->items;
    } else {
      for (const NextYieldItem& y : yield->items) {
        const auto match = std::find_if(ret->items.begin(), ret->items.end(),
                                        [&](const ReturnItem& r) { return output_name(r) == y.name; });
        if (match == ret->items.end()) return std::nullopt;
        ReturnItem item = *match;
        if (y.alias) item.alias = y.alias;
        with.items.push_back(std::move(item));
      }
    }
    out.body.clauses.push_back(Clause{std::move(with)});
  }
  for (const Clause& c : program.statements.back().as<CompositeQuery>()->body.clauses) {
    out.body.clauses.push_back(c);
  }
  out.span = Span{program.statements.front().span().start, program.statements.back().span().end};
  out.body.span = out.span;
  return GqlStatement{std::move(out)};
}

ast::Statement lower_gql_program(const GqlProgram& parsed) {
  std::optional<GqlProgram> expanded;
  if (needs_expansion(parsed)) {
    expanded = parsed;
    expand_quantified_groups(*expanded);
  }
  const GqlProgram& program = expanded ? *expanded : parsed;
  if (program.statements.empty()) refuse(program.span, kEmpty);
  std::optional<GqlStatement> chained;
  if (program.statements.size() > 1) {
    chained = chain_next_statements(program);
    if (!chained) refuse(program.statements[1].span(), kMultiStatement);
  }
  const GqlStatement& statement = chained ? *chained : program.statements.front();
  LoweringCount count;
  try {
    return lower_statement(statement);
  } catch (const GqlFailure& failure) {
    const GqlError& e = failure.error();
    if (e.message == kTooLargeMessage && e.start == 0 && e.end == 0) {
      refuse(statement.span(), std::string(kTooLargeMessage));
    }
    throw;
  }
}

}  // namespace lumivale::gql::lower
