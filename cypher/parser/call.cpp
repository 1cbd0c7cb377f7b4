// CALL in a query, as a procedure call with YIELD or as a subquery with IN TRANSACTIONS, and
// LOAD CSV. The option words (TRANSACTIONS, ERROR, HEADERS, FIELDTERMINATOR, ...) are plain
// identifiers, so they are matched by their text.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/clauses.h"
#include "cypher/parser/patterns.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {
namespace {

bool at_word(const Parser& p, std::string_view word) {
  return token_is_word(p.current().token, word);
}

ast::YieldItem parse_yield_item(Parser& p) {
  ast::YieldItem item{p.expect_key_name(), std::nullopt};
  if (p.eat(TokenKind::As)) item.alias = p.expect_name();
  return item;
}

ast::CallClause parse_procedure_call(Parser& p) {
  p.expect(TokenKind::Call);
  ast::CallClause call;
  call.procedure_name = p.expect_key_name();
  while (p.eat(TokenKind::Dot)) {
    call.procedure_name += '.';
    // SHOW opens a statement but is a plain word after a dot of a procedure name
    // (apoc.trigger.show).
    if (p.check(TokenKind::Show)) {
      call.procedure_name += p.source_of(p.current());
      p.advance();
      continue;
    }
    call.procedure_name += p.expect_key_name();
  }
  if (p.eat(TokenKind::LParen)) {
    std::vector<ast::Expr> args;
    if (!p.check(TokenKind::RParen)) {
      do {
        args.push_back(parse_expression(p));
      } while (p.eat(TokenKind::Comma));
    }
    p.expect(TokenKind::RParen);
    call.args = std::move(args);
  }
  if (p.eat(TokenKind::Yield)) {
    ast::YieldItems items;
    if (p.eat(TokenKind::Star)) {
      items.all = true;
    } else {
      do {
        items.items.push_back(parse_yield_item(p));
      } while (p.eat(TokenKind::Comma));
    }
    call.yield_items = std::move(items);
  }
  return call;
}

// CONTINUE, BREAK or FAIL, consumed; absent (nothing consumed) for anything else.
std::optional<ast::OnErrorAction> parse_error_action(Parser& p) {
  std::optional<ast::OnErrorAction> action;
  if (at_word(p, "continue")) {
    action = ast::OnErrorAction::Continue;
  } else if (at_word(p, "break")) {
    action = ast::OnErrorAction::Break;
  } else if (at_word(p, "fail")) {
    action = ast::OnErrorAction::Fail;
  } else {
    return std::nullopt;
  }
  p.advance();
  return action;
}

// ON ERROR RETRY [FOR duration [SECOND(S)]] [THEN action]: the retry leaves no trace.
ast::OnErrorAction parse_retry(Parser& p) {
  p.advance();
  if (p.eat(TokenKind::For)) {
    parse_expression(p);
    if (at_word(p, "seconds") || at_word(p, "second")) p.advance();
  }
  if (!p.check(TokenKind::Then) && !at_word(p, "then")) return ast::OnErrorAction::Fail;
  p.advance();
  std::optional<ast::OnErrorAction> action = parse_error_action(p);
  if (!action) p.fail_here("expected CONTINUE, BREAK, or FAIL after ON ERROR RETRY THEN");
  return *action;
}

// IN TRANSACTIONS [OF n ROWS] [ON ERROR ...] [REPORT STATUS AS v], options in this order only.
ast::InTransactions parse_in_transactions(Parser& p) {
  p.expect(TokenKind::In);
  if (!at_word(p, "transactions") && !at_word(p, "transaction")) {
    p.fail_here("expected TRANSACTIONS after IN");
  }
  p.advance();
  ast::InTransactions tx;
  if (at_word(p, "of")) {
    p.advance();
    tx.batch_size = parse_expression(p);
    if (at_word(p, "rows") || at_word(p, "row")) p.advance();
  }
  if (p.eat(TokenKind::On)) {
    if (!at_word(p, "error")) p.fail_here("expected ERROR after ON");
    p.advance();
    if (std::optional<ast::OnErrorAction> action = parse_error_action(p)) {
      tx.on_error = *action;
    } else if (at_word(p, "retry")) {
      tx.on_error = parse_retry(p);
    } else {
      p.fail_here("expected CONTINUE, BREAK, RETRY, or FAIL after ON ERROR");
    }
  }
  if (at_word(p, "report")) {
    p.advance();
    if (!at_word(p, "status")) p.fail_here("expected STATUS after REPORT");
    p.advance();
    p.expect(TokenKind::As);
    tx.report_status = p.expect_name();
  }
  return tx;
}

[[gnu::noinline]] void read_union(Parser& p, ast::RegularQuery& body) {
  const bool all = p.eat(TokenKind::All);
  body.unions.push_back(ast::Union{all, parse_single_query(p)});
}

// Built in place at the end of `clauses`, which nothing else touches while the body is parsed.
[[gnu::noinline]] void parse_call_subquery(Parser& p, std::vector<ast::Clause>& clauses) {
  NestingGuard level(p);
  p.expect(TokenKind::Call);
  clauses.push_back(ast::Clause(ast::CallSubqueryClause{}));
  ast::CallSubqueryClause& call = *clauses.back().as<ast::CallSubqueryClause>();
  if (p.eat(TokenKind::LParen)) {
    if (p.eat(TokenKind::Star)) {
      p.expect(TokenKind::RParen);
    } else if (p.eat(TokenKind::RParen)) {
      call.imports.emplace();
    } else {
      std::vector<std::string> imports;
      do {
        imports.push_back(p.expect_name());
      } while (p.eat(TokenKind::Comma));
      p.expect(TokenKind::RParen);
      call.imports = std::move(imports);
    }
  }
  p.expect(TokenKind::LBrace);
  call.body = std::make_unique<ast::RegularQuery>();
  call.body->single = parse_single_query(p);
  while (p.eat(TokenKind::Union)) read_union(p, *call.body);
  p.expect(TokenKind::RBrace);
  if (p.check(TokenKind::In)) call.in_transactions = parse_in_transactions(p);
}

// A WHERE after a procedure call filters its rows, as FILTER does.
[[gnu::noinline]] void read_procedure_call(Parser& p, ClauseSequence& sequence) {
  sequence.clauses.push_back(ast::Clause(parse_procedure_call(p)));
  if (p.eat(TokenKind::Where)) {
    ast::WithClause with;
    with.items = ast::ProjectionItems::star();
    with.where_clause = parse_expression(p);
    sequence.close_part(std::move(with));
  }
}

// The number of characters in the text, and the first of them.
std::size_t count_characters(std::string_view text, char32_t& first) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const Utf8Char c = decode_utf8(text, i);
    if (count == 0) first = c.code_point;
    i += c.length;
  }
  return count;
}

}  // namespace

void parse_call_clause(Parser& p, ClauseSequence& sequence) {
  const TokenKind next = p.peek_kind(1);
  if (next == TokenKind::LParen || next == TokenKind::LBrace) {
    parse_call_subquery(p, sequence.clauses);
    return;
  }
  read_procedure_call(p, sequence);
}

ast::Clause parse_load_csv_clause(Parser& p) {
  p.expect(TokenKind::Load);
  p.expect(TokenKind::Csv);
  ast::LoadCsvClause load{false, ast::Literal::null(), {}, std::nullopt};
  if (p.check(TokenKind::With) && token_is_word(p.peek(1), "headers")) {
    p.advance();
    p.advance();
    load.with_headers = true;
  }
  if (!at_word(p, "from")) p.fail_here("expected FROM after LOAD CSV");
  p.advance();
  load.url = parse_expression(p);
  p.expect(TokenKind::As);
  load.row_alias = p.expect_name();
  if (at_word(p, "fieldterminator")) {
    p.advance();
    if (!p.check(TokenKind::StringLit)) {
      p.fail_here("expected string literal after FIELDTERMINATOR");
    }
    char32_t first = 0;
    const std::size_t count = count_characters(p.current().token.text(), first);
    p.advance();
    if (count != 1) p.fail_here("FIELDTERMINATOR must be a single character");
    load.field_terminator = first;
  }
  return load;
}

}  // namespace lumivale::cypher
