// Conditional queries: WHEN c THEN body ... [ELSE body] is rewritten at once into branch queries
// joined by UNION ALL. Each branch repeats the prefix and lets a row through an UNWIND guard
// only when its own condition holds and no earlier one did.
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/expr_search.h"
#include "cypher/ast/generated_name.h"
#include "cypher/parser/clauses.h"
#include "cypher/parser/statement.h"
#include "cypher/statement_deadline.h"

namespace lumivale::cypher {
namespace {

using ast::Expr;

struct Branch {
  std::optional<Expr> condition;  // absent for ELSE
  ast::SingleQuery body;
};

bool refused_in_prefix(ast::Clause::Kind kind) {
  switch (kind) {
    case ast::Clause::Kind::Match:
    case ast::Clause::Kind::OptionalMatch:
    case ast::Clause::Kind::Unwind:
      return false;
    default:
      return true;
  }
}

bool has_refused_clause(const ast::SingleQuery& prefix) {
  for (const ast::QueryPart& part : prefix.parts) {
    for (const ast::Clause& c : part.clauses) {
      if (refused_in_prefix(c.kind())) return true;
    }
  }
  for (const ast::Clause& c : prefix.final_part.clauses) {
    if (refused_in_prefix(c.kind())) return true;
  }
  return false;
}

// Each branch re-runs the prefix and re-evaluates the earlier conditions, so a random value
// there could differ between branches and fire none or several of them for one row.
bool calls_random(const Expr& e) {
  const auto* call = e.as<ast::FunctionCall>();
  return call && (call->name == "rand" || call->name == "randomuuid");
}

[[noreturn]] void fail_random(const Parser& p, std::size_t when_position) {
  p.fail_at(when_position,
            "conditional queries (WHEN) cannot use rand() or randomUUID() before THEN");
}

ast::SingleQuery parse_branch_body(Parser& p) {
  if (!p.eat(TokenKind::LBrace)) return parse_single_query(p);
  NestingGuard level(p);
  ast::SingleQuery body = parse_single_query(p);
  p.expect(TokenKind::RBrace);
  return body;
}

// NOT coalesce(c, false): a condition that is null counts as not taken.
Expr not_taken(const Expr& condition) {
  std::vector<Expr> args;
  args.push_back(condition.clone());
  args.emplace_back(ast::Literal::boolean(false));
  return ast::UnaryOp{ast::UnaryOperator::Not,
                      ast::box(ast::FunctionCall{"coalesce", false, std::move(args)})};
}

// UNWIND CASE WHEN guard THEN [true] ELSE [] END AS `when_<index> (a generated name)
ast::Clause guard_clause(Expr guard, std::size_t index) {
  std::vector<Expr> yes;
  yes.emplace_back(ast::Literal::boolean(true));
  ast::Case choice;
  choice.whens.emplace_back(std::move(guard), ast::ListLiteral{std::move(yes)});
  choice.else_expr = ast::box(ast::ListLiteral{});
  return ast::UnwindClause{std::move(choice), ast::generated_name("when_") + std::to_string(index)};
}

// The guard of a branch: its own condition, then each earlier condition not taken, nested to
// the left.
Expr branch_guard(const std::optional<Expr>& own, const std::vector<Expr>& previous) {
  std::optional<Expr> guard;
  if (own) guard = own->clone();
  for (const Expr& earlier : previous) {
    if (!guard) {
      guard = not_taken(earlier);
    } else {
      guard = ast::BinaryOp{ast::box(std::move(*guard)), ast::BinaryOperator::And,
                            ast::box(not_taken(earlier))};
    }
  }
  return std::move(*guard);
}

// prefix, the guard clause, then the body.
ast::SingleQuery rewrite_branch(ast::SingleQuery body, ast::Clause guard,
                                const std::optional<ast::SingleQuery>& prefix) {
  std::vector<ast::Clause> lead;
  if (prefix) lead = ast::clone(prefix->final_part.clauses);
  lead.push_back(std::move(guard));
  std::vector<ast::Clause>& first =
      body.parts.empty() ? body.final_part.clauses : body.parts.front().clauses;
  for (ast::Clause& c : first) lead.push_back(std::move(c));
  first = std::move(lead);
  if (prefix) {
    std::vector<ast::QueryPart> parts = ast::clone(prefix->parts);
    for (ast::QueryPart& part : body.parts) parts.push_back(std::move(part));
    body.parts = std::move(parts);
  }
  return body;
}

}  // namespace

ast::RegularQuery parse_conditional_query(Parser& p, std::optional<ast::SingleQuery> prefix) {
  const std::size_t when_position = p.current_position();
  if (prefix) {
    if (has_refused_clause(*prefix)) {
      p.fail_here(
          "conditional queries (WHEN) after updating or CALL clauses are not supported yet");
    }
    if (ast::any_expr(*prefix, calls_random)) fail_random(p, when_position);
  }

  std::vector<Branch> branches;
  while (p.eat(TokenKind::When)) {
    Expr condition = parse_expression(p);
    if (ast::any_expr(condition, calls_random)) fail_random(p, when_position);
    p.expect(TokenKind::Then);
    branches.push_back(Branch{std::move(condition), parse_branch_body(p)});
  }
  if (p.eat(TokenKind::Else)) branches.push_back(Branch{std::nullopt, parse_branch_body(p)});

  ast::RegularQuery result;
  std::vector<Expr> previous;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    // Each branch's guard repeats every earlier condition: many branches cost their square.
    check_statement_deadline();
    Branch& branch = branches[i];
    ast::SingleQuery query = rewrite_branch(
        std::move(branch.body), guard_clause(branch_guard(branch.condition, previous), i), prefix);
    if (branch.condition) previous.push_back(std::move(*branch.condition));
    if (i == 0) {
      result.single = std::move(query);
    } else {
      result.unions.push_back(ast::Union{true, std::move(query)});
    }
  }
  return result;
}

}  // namespace lumivale::cypher
