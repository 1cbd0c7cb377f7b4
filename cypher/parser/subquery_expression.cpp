// Expression forms whose body is a pattern or a query: pattern predicates, pattern
// comprehensions, EXISTS / COUNT / COLLECT subqueries, and the runFirstColumn calls, whose
// string statement is parsed here and inlined as a COLLECT subquery.
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/ast/expr_search.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/clauses.h"
#include "cypher/parser/parse_query.h"
#include "cypher/parser/parser.h"
#include "cypher/parser/patterns.h"

namespace lumivale::cypher {

using ast::Expr;

namespace {

[[gnu::noinline]] void parse_predicate(Parser& p, std::optional<Expr>& slot) {
  slot = parse_expression(p);
}

// A pattern list with an optional WHERE, as COUNT and a bare subquery body hold them.
void parse_bare_match(Parser& p, ast::MatchClause& match) {
  p.eat(TokenKind::Match);
  match.pattern = parse_pattern_list(p);
  if (p.eat(TokenKind::Where)) parse_predicate(p, match.where_clause);
}

// Each clause of a subquery body is parsed by a function of its own and built in place, so
// that only small frames stay on the stack while a nested subquery is parsed.
[[gnu::noinline]] void append_unwind(Parser& p, ast::SingleQuery& q) {
  q.final_part.clauses.push_back(ast::Clause(parse_unwind_clause(p)));
}

[[gnu::noinline]] void close_with(Parser& p, ast::SingleQuery& q) {
  ast::WithClause with = parse_with_clause(p);
  q.parts.push_back(ast::QueryPart{std::move(q.final_part.clauses), std::move(with)});
  q.final_part.clauses.clear();
}

void append_bare_match(Parser& p, ast::SingleQuery& q) {
  parse_bare_match(p, append_empty_match(q.final_part.clauses, false));
}

// The query inside EXISTS { } and COLLECT { }: reading clauses, WITH, RETURN, or a bare
// pattern first. The cursor is left on the token that ends it (normally `}`).
void parse_subquery_body(Parser& p, ast::SingleQuery& q) {
  while (true) {
    switch (p.current_kind()) {
      case TokenKind::Match:
      case TokenKind::Optional:
        parse_match_clause_into(p, q.final_part.clauses);
        break;
      case TokenKind::Unwind:
        append_unwind(p, q);
        break;
      case TokenKind::With:
        close_with(p, q);
        break;
      case TokenKind::Return:
        q.final_part.return_clause = parse_return_clause(p);
        return;
      case TokenKind::RBrace:
      case TokenKind::Eof:
        return;
      default:
        if (!q.final_part.clauses.empty() || !q.parts.empty()) {
          p.fail_here("unexpected token in subquery: " + token_text(p.current().token));
        }
        append_bare_match(p, q);
    }
  }
}

[[gnu::noinline]] ast::Box<ast::SingleQuery> new_query() { return ast::box(ast::SingleQuery{}); }

[[gnu::noinline]] ast::Box<ast::MatchClause> new_match() { return ast::box(ast::MatchClause{}); }

// `{` body `}` after the opening word, which the cursor is on.
ast::Box<ast::SingleQuery> parse_braced_body(Parser& p) {
  p.advance();
  p.advance();
  ast::Box<ast::SingleQuery> body = new_query();
  parse_subquery_body(p, *body);
  p.expect(TokenKind::RBrace);
  return body;
}

// A body that is one plain MATCH (and maybe a RETURN) tests that pattern; anything else is kept
// as a whole query.
[[gnu::noinline]] Expr existential_of(ast::Box<ast::SingleQuery> body) {
  std::vector<ast::Clause>& clauses = body->final_part.clauses;
  if (body->parts.empty() && clauses.size() == 1 &&
      clauses.front().kind() == ast::Clause::Kind::Match) {
    return ast::ExistentialSubquery{ast::box(std::move(*clauses.front().as_match()))};
  }
  return ast::FullExistentialSubquery{std::move(body)};
}

[[gnu::noinline]] Expr parse_exists_braces(Parser& p) {
  NestingGuard level(p);
  return existential_of(parse_braced_body(p));
}

[[gnu::noinline]] Expr parse_count_braces(Parser& p) {
  NestingGuard level(p);
  p.advance();
  p.advance();
  ast::Box<ast::MatchClause> match = new_match();
  parse_bare_match(p, *match);
  // The RETURN expression of a COUNT body does not change the count.
  if (p.eat(TokenKind::Return)) parse_expression(p);
  p.expect(TokenKind::RBrace);
  return ast::CountSubquery{std::move(match)};
}

[[noreturn]] void fail_semantic(const std::string& name, const std::string& message) {
  throw CypherError::semantic(name + message);
}

// The statement text of a runFirstColumn call, after checking both arguments.
[[gnu::noinline]] const std::string& run_first_column_statement(const std::string& name,
                                                                const std::vector<Expr>& args) {
  const ast::Literal* statement = args.empty() ? nullptr : args.front().as<ast::Literal>();
  if (!statement || statement->kind() != ast::Literal::Kind::String) {
    fail_semantic(name,
                  " requires a string-literal statement (the query is inlined at plan time); for "
                  "dynamic statements use CALL apoc.cypher.run");
  }
  if (args.size() > 1 && !args[1].as<ast::MapLiteral>()) {
    const auto* literal = args[1].as<ast::Literal>();
    if (!literal || literal->kind() != ast::Literal::Kind::Null) {
      fail_semantic(name,
                    " requires a map-literal params argument (values may be arbitrary "
                    "expressions)");
    }
  }
  return std::get<std::string>(statement->value);
}

// The inner statement continues the outer nesting depth, so inlining cannot reset the bound.
[[gnu::noinline]] std::unique_ptr<ast::ParsedStatement> parse_inner_statement(
    const std::string& name, const std::string& text, int depth) {
  try {
    return std::make_unique<ast::ParsedStatement>(parser::parse_query(text, depth));
  } catch (const CypherError& e) {
    fail_semantic(name, std::string(": inner statement failed to parse: ") + e.what());
  }
}

// COLLECT { WITH value AS key, ... inner query }, wrapped in head() for the Single form.
[[gnu::noinline]] Expr inline_statement(const std::string& name, ast::ParsedStatement inner,
                                        std::vector<Expr> args) {
  auto* query = inner.statement.as<ast::RegularQuery>();
  if (!query) fail_semantic(name, ": inner statement must be a regular query");
  if (!query->unions.empty()) fail_semantic(name, ": UNION inner statements are not supported");

  ast::SingleQuery single = std::move(query->single);
  auto* params = args.size() > 1 ? args[1].as<ast::MapLiteral>() : nullptr;
  if (params && !params->entries.empty()) {
    // The inner statement reads its parameters from the map, never the outer statement's: each
    // $key becomes the variable the WITH below binds.
    std::unordered_set<std::string> keys;
    for (const auto& entry : params->entries) keys.insert(entry.first);
    ast::any_expr(single, [&](const Expr& e) {
      const auto* param = e.as<ast::Parameter>();
      if (param != nullptr && keys.contains(param->name)) {
        const_cast<Expr&>(e) = ast::Variable{param->name};
      }
      return false;
    });
    // Bind each parameter name to its value ahead of the inner query.
    std::vector<ast::ProjectionItem> items;
    items.reserve(params->entries.size());
    for (auto& [key, value] : params->entries) {
      items.push_back(ast::ProjectionItem{std::move(value), std::move(key), std::nullopt});
    }
    ast::WithClause with;
    with.items = ast::ProjectionItems::list(std::move(items));
    single.parts.insert(single.parts.begin(), ast::QueryPart{{}, std::move(with)});
  }
  Expr collect = ast::CollectSubquery{ast::box(std::move(single))};
  if (!name.ends_with("single")) return collect;
  std::vector<Expr> head_args;
  head_args.push_back(std::move(collect));
  return ast::FunctionCall{"head", false, std::move(head_args)};
}

}  // namespace

Expr parse_pattern_predicate(Parser& p, std::size_t lparen_index) {
  NestingGuard level(p);
  p.set_index(lparen_index);
  ast::Box<ast::MatchClause> match = new_match();
  parse_pattern_element_into(p, match->pattern.parts.emplace_back().element);
  return ast::PatternPredicate{std::move(match)};
}

Expr parse_pattern_comprehension(Parser& p) {
  NestingGuard level(p);
  p.expect(TokenKind::LBracket);
  std::optional<std::string> variable;
  if (Parser::is_name_token(p.current().token) && p.peek_kind(1) == TokenKind::Eq) {
    variable = p.expect_name();
    p.advance();
  }
  // The path variable belongs to the comprehension, not to the pattern part.
  ast::Box<ast::MatchClause> match = new_match();
  parse_pattern_element_into(p, match->pattern.parts.emplace_back().element);
  if (p.eat(TokenKind::Where)) match->where_clause = parse_expression(p);
  p.expect(TokenKind::Pipe);
  ast::ExprBox projection = ast::box(parse_expression(p));
  p.expect(TokenKind::RBracket);
  return ast::PatternComprehension{std::move(variable), std::move(match), std::move(projection)};
}

Expr parse_exists_subquery(Parser& p) {
  switch (p.peek_kind(1)) {
    case TokenKind::LParen:
      return parse_function_call(p);
    case TokenKind::LBrace:
      return parse_exists_braces(p);
    default:
      return ast::Variable{p.expect_name()};
  }
}

Expr parse_count_subquery(Parser& p) {
  switch (p.peek_kind(1)) {
    case TokenKind::LParen:
      return parse_function_call(p);
    case TokenKind::LBrace:
      return parse_count_braces(p);
    default:
      return ast::Variable{p.expect_name()};
  }
}

Expr parse_collect_subquery(Parser& p) {
  NestingGuard level(p);
  return ast::CollectSubquery{parse_braced_body(p)};
}

Expr inline_run_first_column(Parser& p, const std::string& name, std::vector<Expr> args) {
  const std::string& text = run_first_column_statement(name, args);
  std::unique_ptr<ast::ParsedStatement> inner = parse_inner_statement(name, text, p.depth());
  return inline_statement(name, std::move(*inner), std::move(args));
}

}  // namespace lumivale::cypher
