// The program level: statements joined by NEXT chained into one query, everything else refused;
// and the expansion of groups with a bounded range of repetitions into one MATCH per count, which
// the body lowering joins under one subquery so that the rest of the body sees all of them.
#include <algorithm>

#include "gql/lower/lower.h"

namespace lumivale::gql::lower {
namespace {

constexpr const char* kEmpty = "cannot lower an empty program";
constexpr const char* kMultiStatement =
    "multi-statement scripts mixing catalog DDL with queries are not yet supported by the "
    "executor — split into separate programs or use `NEXT` between query statements";
constexpr const char* kSeparateQueries =
    "multi-statement scripts of queries separated by `;` are not yet supported by the executor — "
    "send each query as its own program, or use `NEXT` between query statements to chain them";
constexpr const char* kNextAfterUnion = "a query with UNION cannot be chained with `NEXT`";
constexpr const char* kNextNeedsReturn = "a query followed by `NEXT` must end with RETURN";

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

std::optional<Range> find_in_match(const MatchClause& m) {
  for (const PathPattern& p : m.patterns) {
    if (auto r = find_group(p.chain)) return r;
  }
  return std::nullopt;
}

void fix_match(MatchClause& m, std::uint64_t k) {
  for (PathPattern& p : m.patterns) {
    if (fix_group_count(p.chain, k)) return;
  }
}

std::optional<std::string> output_name(const ReturnItem& item) {
  if (item.alias) return item.alias;
  if (const auto* v = item.expr.as<expr::Variable>()) return v->name;
  return std::nullopt;
}

// Why a program of several statements cannot be chained into one query: the refusal names the
// real obstacle, so a script of plain queries is not told it mixes in catalog statements.
[[noreturn]] void refuse_chaining(const GqlProgram& program) {
  const auto& st = program.statements;
  for (const GqlStatement& s : program.statements) {
    if (s.as<CompositeQuery>() == nullptr) refuse(st[1].span(), kMultiStatement);
  }
  for (std::size_t i = 0; i < program.separators.size(); ++i) {
    if (std::holds_alternative<separator::Semicolon>(program.separators[i].node)) {
      refuse(st[i + 1].span(), kSeparateQueries);
    }
  }
  for (std::size_t i = 0; i < program.statements.size(); ++i) {
    if (!program.statements[i].as<CompositeQuery>()->unions.empty()) {
      refuse(st[i].span(), kNextAfterUnion);
    }
  }
  for (std::size_t i = 0; i + 1 < program.statements.size(); ++i) {
    const QueryBody& body = program.statements[i].as<CompositeQuery>()->body;
    const ReturnClause* ret = nullptr;
    for (const Clause& c : body.clauses) {
      if (const auto* r = c.as<ReturnClause>()) ret = r;
    }
    if (ret == nullptr) refuse(st[i].span(), kNextNeedsReturn);
    const auto* yield = i < program.separators.size()
                            ? std::get_if<separator::NextYield>(&program.separators[i].node)
                            : nullptr;
    if (yield == nullptr) continue;
    for (const NextYieldItem& y : yield->items) {
      const bool returned =
          std::any_of(ret->items.begin(), ret->items.end(),
                      [&](const ReturnItem& r) { return output_name(r) == y.name; });
      if (!returned) {
        refuse(st[i + 1].span(),
               "`NEXT YIELD` names `" + y.name + "`, which the RETURN before it does not return");
      }
    }
  }
  refuse(program.statements[1].span(), kMultiStatement);
}

struct LoweringCount {
  LoweringCount() { reset(); }
  ~LoweringCount() { reset(); }
  static void reset() {
    reset_lowered_node_count();
    expansion_budget() = kExpansionBudget;
  }
};

}  // namespace

std::size_t& expansion_budget() {
  thread_local std::size_t budget = kExpansionBudget;
  return budget;
}

std::vector<MatchClause> expand_ranged_match(const MatchClause& match, std::size_t& budget) {
  std::vector<MatchClause> variants{match};
  bool expanded = false;
  for (;;) {
    std::vector<MatchClause> next;
    bool changed = false;
    for (MatchClause& v : variants) {
      const std::optional<Range> range = find_in_match(v);
      if (!range) {
        next.push_back(std::move(v));
        continue;
      }
      const std::uint64_t count = range->max - range->min + 1;
      // Past the budget the group stays as written, and the pattern lowering refuses it.
      if (range->max < range->min || count > budget) return {};
      budget -= count;
      for (std::uint64_t k = range->min; k <= range->max; ++k) {
        MatchClause copy = v;
        fix_match(copy, k);
        next.push_back(std::move(copy));
      }
      changed = true;
    }
    variants = std::move(next);
    if (!changed) break;
    expanded = true;
  }
  if (!expanded) return {};
  return variants;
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
        const auto match =
            std::find_if(ret->items.begin(), ret->items.end(),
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

ast::Statement lower_gql_program(const GqlProgram& program) {
  if (program.statements.empty()) refuse(program.span, kEmpty);
  std::optional<GqlStatement> chained;
  if (program.statements.size() > 1) {
    chained = chain_next_statements(program);
    if (!chained) refuse_chaining(program);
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
