// Expression forms whose body is a pattern or a query: pattern predicates, pattern
// comprehensions, EXISTS / COUNT / COLLECT subqueries, and the runFirstColumn calls, whose
// string statement is parsed here and inlined as a COLLECT subquery.
#include <string>
#include <utility>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/executor/parse_query.h"
#include "cypher/parser/clauses.h"
#include "cypher/parser/parser.h"
#include "cypher/parser/patterns.h"

namespace lumivale::cypher {

using ast::Expr;

namespace {

// A part holding one element and nothing a selector, mode or path variable would set.
ast::Pattern single_part_pattern(ast::PatternElement element) {
  ast::Pattern pattern;
  pattern.parts.emplace_back();
  pattern.parts.back().element = std::move(element);
  return pattern;
}

ast::MatchClause match_of(ast::Pattern pattern, std::optional<Expr> where) {
  return ast::MatchClause{std::move(pattern), std::move(where), {}, std::nullopt};
}

// A pattern list with an optional WHERE, as COUNT and a bare subquery body hold them.
ast::MatchClause parse_bare_match(Parser& p) {
  p.eat(TokenKind::Match);
  ast::Pattern pattern = parse_pattern_list(p);
  std::optional<Expr> where;
  if (p.eat(TokenKind::Where)) where = parse_expression(p);
  return match_of(std::move(pattern), std::move(where));
}

// The query inside EXISTS { } and COLLECT { }: reading clauses, WITH, RETURN, or a bare
// pattern first. The cursor is left on the token that ends it (normally `}`).
ast::SingleQuery parse_subquery_body(Parser& p) {
  ClauseSequence seq;
  while (true) {
    switch (p.current_kind()) {
      case TokenKind::Match:
      case TokenKind::Optional:
        seq.clauses.push_back(parse_match_clause(p));
        break;
      case TokenKind::Unwind:
        seq.clauses.push_back(ast::Clause(parse_unwind_clause(p)));
        break;
      case TokenKind::With:
        seq.close_part(parse_with_clause(p));
        break;
      case TokenKind::Return: {
        ast::ReturnClause ret = parse_return_clause(p);
        return ast::SingleQuery{std::move(seq.parts),
                                ast::FinalPart{std::move(seq.clauses), std::move(ret)}};
      }
      case TokenKind::RBrace:
      case TokenKind::Eof:
        return ast::SingleQuery{std::move(seq.parts),
                                ast::FinalPart{std::move(seq.clauses), std::nullopt}};
      default:
        if (!seq.clauses.empty() || !seq.parts.empty()) {
          p.fail_here("unexpected token in subquery: " + token_text(p.current().token));
        }
        seq.clauses.push_back(ast::Clause::match(parse_bare_match(p)));
    }
  }
}

// `{` body `}` after the opening word, which the cursor is on.
ast::SingleQuery parse_braced_body(Parser& p) {
  p.advance();
  p.advance();
  ast::SingleQuery body = parse_subquery_body(p);
  p.expect(TokenKind::RBrace);
  return body;
}

// A body that is one plain MATCH (and maybe a RETURN) tests that pattern; anything else is kept
// as a whole query.
Expr existential_of(ast::SingleQuery body) {
  std::vector<ast::Clause>& clauses = body.final_part.clauses;
  if (body.parts.empty() && clauses.size() == 1 && clauses.front().kind() == ast::Clause::Kind::Match) {
    return ast::ExistentialSubquery{ast::box(std::move(*clauses.front().as_match()))};
  }
  return ast::FullExistentialSubquery{ast::box(std::move(body))};
}

[[noreturn]] void fail_semantic(const std::string& name, const std::string& message) {
  throw CypherError::semantic(name + message);
}

}  // namespace

Expr parse_pattern_predicate(Parser& p, std::size_t lparen_index) {
  NestingGuard level(p);
  p.set_index(lparen_index);
  return ast::PatternPredicate{
      ast::box(match_of(single_part_pattern(parse_pattern_element(p)), std::nullopt))};
}

Expr parse_pattern_comprehension(Parser& p) {
  NestingGuard level(p);
  p.expect(TokenKind::LBracket);
  std::optional<std::string> variable;
  if (Parser::is_name_token(p.current().token) && p.peek_kind(1) == TokenKind::Eq) {
    variable = p.expect_name();
    p.advance();
  }
  ast::Pattern pattern = single_part_pattern(parse_pattern_element(p));
  std::optional<Expr> where;
  if (p.eat(TokenKind::Where)) where = parse_expression(p);
  p.expect(TokenKind::Pipe);
  Expr projection = parse_expression(p);
  p.expect(TokenKind::RBracket);
  return ast::PatternComprehension{std::move(variable),
                                   ast::box(match_of(std::move(pattern), std::move(where))),
                                   ast::box(std::move(projection))};
}

Expr parse_exists_subquery(Parser& p) {
  switch (p.peek_kind(1)) {
    case TokenKind::LParen:
      return parse_function_call(p);
    case TokenKind::LBrace: {
      NestingGuard level(p);
      return existential_of(parse_braced_body(p));
    }
    default:
      return ast::Variable{p.expect_name()};
  }
}

Expr parse_count_subquery(Parser& p) {
  switch (p.peek_kind(1)) {
    case TokenKind::LParen:
      return parse_function_call(p);
    case TokenKind::LBrace: {
      NestingGuard level(p);
      p.advance();
      p.advance();
      ast::MatchClause match = parse_bare_match(p);
      // The RETURN expression of a COUNT body does not change the count.
      if (p.eat(TokenKind::Return)) parse_expression(p);
      p.expect(TokenKind::RBrace);
      return ast::CountSubquery{ast::box(std::move(match))};
    }
    default:
      return ast::Variable{p.expect_name()};
  }
}

Expr parse_collect_subquery(Parser& p) {
  NestingGuard level(p);
  return ast::CollectSubquery{ast::box(parse_braced_body(p))};
}

Expr inline_run_first_column(Parser& p, const std::string& name, std::vector<Expr> args) {
  const ast::Literal* statement = args.empty() ? nullptr : args.front().as<ast::Literal>();
  if (!statement || statement->kind() != ast::Literal::Kind::String) {
    fail_semantic(name,
                  " requires a string-literal statement (the query is inlined at plan time); for "
                  "dynamic statements use CALL apoc.cypher.run");
  }
  std::vector<std::pair<std::string, Expr>> entries;
  if (args.size() > 1) {
    if (auto* map = args[1].as<ast::MapLiteral>()) {
      entries = std::move(map->entries);
    } else if (const auto* literal = args[1].as<ast::Literal>();
               !literal || literal->kind() != ast::Literal::Kind::Null) {
      fail_semantic(name,
                    " requires a map-literal params argument (values may be arbitrary "
                    "expressions)");
    }
  }

  // The inner statement continues the outer nesting depth, so inlining cannot reset the bound.
  ast::ParsedStatement inner = [&] {
    try {
      return executor::parse_query(std::get<std::string>(statement->value), p.depth());
    } catch (const CypherError& e) {
      fail_semantic(name, std::string(": inner statement failed to parse: ") + e.what());
    }
  }();
  auto* query = inner.statement.as<ast::RegularQuery>();
  if (!query) fail_semantic(name, ": inner statement must be a regular query");
  if (!query->unions.empty()) fail_semantic(name, ": UNION inner statements are not supported");

  ast::SingleQuery single = std::move(query->single);
  if (!entries.empty()) {
    // Bind each parameter name to its value ahead of the inner query.
    std::vector<ast::ProjectionItem> items;
    items.reserve(entries.size());
    for (auto& [key, value] : entries) {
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

}  // namespace lumivale::cypher
