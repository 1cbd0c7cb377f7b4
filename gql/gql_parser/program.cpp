// Whole programs: statements and their separators (`;`, NEXT, NEXT YIELD), the statement
// dispatch, UNION chains, USE, transaction blocks and conditional statements. Transaction blocks
// and conditionals nest, and each adds a nesting level.
#include <algorithm>
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

// USE name[.name...][(args)]. The arguments are only split, counting parentheses.
[[gnu::noinline]] UseStatement read_use(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("use");
  UseStatement use;
  use.name = p.expect_name();
  std::vector<std::string> components{use.name};
  while (p.at(TokenKind::Dot)) {
    p.advance();
    components.push_back(p.expect_name());
  }
  if (p.at(TokenKind::LParen)) {
    p.advance();
    use_target::Invocation call{std::move(components), {}};
    if (p.at(TokenKind::RParen)) {
      p.advance();
    } else {
      std::uint64_t arg_start = p.current().start;
      std::size_t depth = 0;
      for (;;) {
        const Token& t = p.current();
        if (t.kind == TokenKind::Eof) {
          p.fail_here("unterminated USE function argument list", GqlErrorKind::Incomplete);
        }
        if (t.kind == TokenKind::LParen) {
          ++depth;
        } else if (t.kind == TokenKind::RParen && depth > 0) {
          --depth;
        } else if (depth == 0 && (t.kind == TokenKind::Comma || t.kind == TokenKind::RParen)) {
          call.args.push_back(Span{arg_start, t.start});
          bool last = t.kind == TokenKind::RParen;
          p.advance();
          if (last) break;
          arg_start = p.current().start;
          continue;
        }
        p.advance();
      }
    }
    use.target = UseTarget{std::move(call)};
  } else if (components.size() > 1) {
    use.target = UseTarget{use_target::Dotted{std::move(components)}};
  } else {
    use.target = UseTarget{use_target::Simple{use.name}};
  }
  use.span = Span{start, p.previous_end()};
  return use;
}

void skip_block_separators(Parser& p) {
  while (p.at(TokenKind::Semicolon) || p.at_keyword("next")) p.advance();
}

[[gnu::noinline]] TransactionBlock read_transaction_block(Parser& p) {
  NestingGuard guard(p);
  std::uint64_t start = p.current().start;
  p.expect_keyword("start");
  p.expect_keyword("transaction");
  TransactionBlock block;
  if (p.at_keyword("read")) {
    p.advance();
    if (p.at_keyword("only")) {
      p.advance();
      block.read_only = true;
    } else if (p.at_keyword("write")) {
      p.advance();
    }
  }
  skip_block_separators(p);
  for (;;) {
    if (p.at_keyword("commit") || p.at_keyword("rollback")) {
      p.advance();
      break;
    }
    if (p.at(TokenKind::Eof)) p.fail_here("expected `COMMIT` or `ROLLBACK` to close transaction");
    block.statements.push_back(parse_statement(p));
    skip_block_separators(p);
  }
  block.span = Span{start, p.previous_end()};
  return block;
}

[[gnu::noinline]] Conditional read_conditional(Parser& p) {
  NestingGuard guard(p);
  std::uint64_t start = p.current().start;
  p.expect_keyword("when");
  Expr condition = parse_expression(p);
  p.expect_keyword("then");
  Box<GqlStatement> then_branch(parse_statement(p));
  std::optional<Box<GqlStatement>> else_branch;
  if (p.at_keyword("else")) {
    p.advance();
    else_branch = Box<GqlStatement>(parse_statement(p));
  }
  if (p.at_keyword("end") && Parser::is_keyword(p.next(), "when")) {
    p.advance();
    p.advance();
  }
  return Conditional{std::move(condition), std::move(then_branch), std::move(else_branch),
                     Span{start, p.previous_end()}};
}

bool create_opens_catalog_statement(const Parser& p) {
  const Token& after = p.next();
  return Parser::is_keyword(after, "graph") || Parser::is_keyword(after, "schema") ||
         Parser::is_keyword(after, "index") || Parser::is_keyword(after, "constraint");
}

// NEXT YIELD's items: names with optional aliases; the list may be empty or end in a comma.
std::vector<NextYieldItem> read_next_yield_items(Parser& p) {
  std::vector<NextYieldItem> items;
  while (p.at(TokenKind::Ident) || p.at(TokenKind::DelimitedIdent) || p.at(TokenKind::Keyword)) {
    NextYieldItem item;
    item.name = p.expect_name();
    if (p.at_keyword("as")) {
      p.advance();
      item.alias = p.expect_name();
    }
    items.push_back(std::move(item));
    if (!p.at(TokenKind::Comma)) break;
    p.advance();
  }
  return items;
}

// The separators after a statement; nothing when the input ends.
std::optional<StatementSeparator> read_separator(Parser& p) {
  std::optional<StatementSeparator> pending;
  for (;;) {
    if (p.at(TokenKind::Semicolon)) {
      p.advance();
      if (!pending) pending = StatementSeparator{separator::Semicolon{}};
    } else if (p.at_keyword("next")) {
      p.advance();
      if (p.at_keyword("yield")) {
        p.advance();
        pending = StatementSeparator{separator::NextYield{read_next_yield_items(p)}};
      } else {
        pending = StatementSeparator{separator::Next{}};
      }
    } else if (p.at(TokenKind::Eof)) {
      return std::nullopt;
    } else {
      if (!pending) pending = StatementSeparator{separator::Semicolon{}};
      return pending;
    }
  }
}

}  // namespace

CompositeQuery parse_composite_query(Parser& p) {
  std::uint64_t start = p.current().start;
  CompositeQuery q;
  q.body = parse_query_body(p);
  while (p.at_keyword("union")) {
    std::uint64_t union_start = p.current().start;
    p.advance();
    bool all = false;
    if (p.at_keyword("distinct")) {
      p.advance();
    } else if (p.at_keyword("all")) {
      p.advance();
      all = true;
    }
    QueryBody branch = parse_query_body(p);
    q.unions.push_back(UnionBranch{all, std::move(branch), Span{union_start, p.previous_end()}});
  }
  q.span = Span{start, p.previous_end()};
  return q;
}

GqlStatement parse_statement(Parser& p) {
  if (p.at(TokenKind::Keyword)) {
    std::string_view k = p.current().text();
    if (k == "use") return GqlStatement{read_use(p)};
    if (k == "when") return GqlStatement{read_conditional(p)};
    if (k == "drop") return parse_drop_statement(p);
    if (k == "start") return GqlStatement{read_transaction_block(p)};
    if (k == "create" && create_opens_catalog_statement(p)) return parse_create_statement(p);
  }
  return GqlStatement{parse_composite_query(p)};
}

ProgramParse parse_gql_program(std::string_view text) {
  ProgramParse result;
  TokenizeResult lexed = tokenize_gql(text);
  if (!lexed.ok()) {
    result.errors = std::move(lexed.errors);
    return result;
  }
  Parser p(std::move(lexed.tokens), std::string(text));
  try {
    GqlProgram program;
    std::uint64_t start = p.current().start;
    while (!p.at(TokenKind::Eof)) {
      program.statements.push_back(parse_statement(p));
      std::optional<StatementSeparator> separator = read_separator(p);
      if (separator) program.separators.push_back(std::move(*separator));
    }
    // A program of only comments ends where its end of input starts, never before its start.
    program.span = Span{start, std::max(start, p.previous_end())};
    result.program = std::move(program);
  } catch (const GqlFailure& failure) {
    result.errors.push_back(failure.error());
  }
  return result;
}

}  // namespace lumivale::gql
