// Query bodies and their clauses. A body ends at once after RETURN or FINISH; one that ends at a
// `;`, UNION or the end of input must hold a data-modifying clause, so a read-only query always
// says what it returns.
#include <utility>

#include "gql/gql_parser/parser.h"

namespace lumivale::gql {

namespace {

// The comma-separated list after a clause keyword: at least one item.
template <class Item, class Read>
std::vector<Item> read_list(Parser& p, Read read) {
  std::vector<Item> items;
  items.push_back(read(p));
  while (p.at(TokenKind::Comma)) {
    p.advance();
    items.push_back(read(p));
  }
  return items;
}

// ORDER BY, SKIP/OFFSET and LIMIT, in that order, shared by WITH and RETURN.
template <class Projection>
void read_projection_tail(Parser& p, Projection& c) {
  if (p.at_keyword("order")) {
    p.advance();
    p.expect_keyword("by");
    c.order_by = read_list<OrderItem>(p, parse_order_item);
  }
  if (p.at_keyword("skip") || p.at_keyword("offset")) {
    p.advance();
    c.skip = parse_expression(p);
  }
  if (p.at_keyword("limit")) {
    p.advance();
    c.limit = parse_expression(p);
  }
}

bool is_data_modifying(const Clause& c) {
  return c.as<InsertClause>() || c.as<SetClause>() || c.as<RemoveClause>() ||
         c.as<DeleteClause>() || c.as<CallClause>();
}

[[gnu::noinline]] SetClause read_set_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("set");
  SetClause c;
  c.items = read_list<SetItem>(p, parse_set_item);
  c.span = Span{start, p.previous_end()};
  return c;
}

[[gnu::noinline]] RemoveClause read_remove_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("remove");
  RemoveClause c;
  c.items = read_list<RemoveItem>(p, parse_remove_item);
  c.span = Span{start, p.previous_end()};
  return c;
}

[[gnu::noinline]] InsertClause read_insert_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.advance();  // INSERT or CREATE
  InsertClause c;
  c.patterns = read_list<PathPattern>(p, parse_path_pattern);
  c.span = Span{start, p.previous_end()};
  return c;
}

[[gnu::noinline]] DeleteClause read_delete_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  DeleteClause c;
  if (p.at_keyword("detach")) {
    p.advance();
    c.detach = true;
  }
  p.expect_keyword("delete");
  c.targets = read_list<Expr>(p, parse_expression);
  c.span = Span{start, p.previous_end()};
  return c;
}

enum class Next : std::uint8_t { Continue, EndsBody, NotAClause };

// One clause at the current token, appended to `clauses`.
[[gnu::noinline]] Next read_clause(Parser& p, std::vector<Clause>& clauses) {
  if (!p.at(TokenKind::Keyword)) return Next::NotAClause;
  std::string_view k = p.current().text();
  const Token& after = p.next();
  if (k == "match" || (k == "optional" && Parser::is_keyword(after, "match"))) {
    append_clause<MatchClause, parse_match_clause>(p, clauses);
  } else if (k == "for") {
    append_clause<ForClause, parse_for_clause>(p, clauses);
  } else if (k == "let") {
    append_clause<LetClause, parse_let_clause>(p, clauses);
  } else if (k == "set") {
    append_clause<SetClause, read_set_clause>(p, clauses);
  } else if (k == "with") {
    append_clause<WithClause, parse_with_clause>(p, clauses);
  } else if (k == "unwind") {
    append_clause<UnwindClause, parse_unwind_clause>(p, clauses);
  } else if (k == "filter") {
    append_clause<FilterClause, parse_filter_clause>(p, clauses);
  } else if (k == "insert" || k == "create") {
    append_clause<InsertClause, read_insert_clause>(p, clauses);
  } else if (k == "remove") {
    append_clause<RemoveClause, read_remove_clause>(p, clauses);
  } else if (k == "delete" || (k == "detach" && Parser::is_keyword(after, "delete"))) {
    append_clause<DeleteClause, read_delete_clause>(p, clauses);
  } else if (k == "call") {
    append_clause<Clause, parse_call>(p, clauses);
  } else if (k == "return") {
    append_clause<ReturnClause, parse_return_clause>(p, clauses);
    return Next::EndsBody;
  } else if (k == "finish") {
    Span span{p.current().start, p.current().end};
    p.advance();
    clauses.push_back(Clause{clause::Finish{span}});
    return Next::EndsBody;
  } else {
    return Next::NotAClause;
  }
  return Next::Continue;
}

}  // namespace

QueryBody parse_query_body(Parser& p) {
  QueryBody body;
  std::uint64_t start = p.current().start;
  for (;;) {
    if (p.at(TokenKind::Semicolon) || p.at(TokenKind::Eof) || p.at_keyword("union")) {
      if (body.clauses.empty()) {
        p.fail_here("expected a clause to begin a query body", GqlErrorKind::Incomplete);
      }
      bool modifies = false;
      for (const Clause& c : body.clauses) modifies = modifies || is_data_modifying(c);
      if (!modifies) p.fail_here("read-only query is missing a `RETURN` or `FINISH` clause");
      break;
    }
    Next next = read_clause(p, body.clauses);
    if (next == Next::EndsBody) break;
    if (next == Next::NotAClause) {
      p.fail_found(
          "expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, "
          "`REMOVE`, `DELETE`, `CALL`, `RETURN`, or `FINISH`");
    }
  }
  body.span = Span{start, p.previous_end()};
  return body;
}

WithClause parse_with_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("with");
  WithClause c;
  if (p.at_keyword("distinct")) {
    p.advance();
    c.distinct = true;
  }
  c.items = read_list<ReturnItem>(p, parse_return_item);
  if (p.at_keyword("where")) {
    p.advance();
    c.where_clause = parse_expression(p);
  }
  read_projection_tail(p, c);
  c.span = Span{start, p.previous_end()};
  return c;
}

ReturnClause parse_return_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("return");
  ReturnClause c;
  if (p.at_keyword("distinct")) {
    p.advance();
    c.distinct = true;
  }
  c.items = read_list<ReturnItem>(p, parse_return_item);
  read_projection_tail(p, c);
  c.span = Span{start, p.previous_end()};
  return c;
}

UnwindClause parse_unwind_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("unwind");
  Expr list = parse_expression(p);
  p.expect_keyword("as");
  std::string alias = p.expect_name();
  return UnwindClause{std::move(list), std::move(alias), Span{start, p.previous_end()}};
}

ForClause parse_for_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("for");
  std::string variable = p.expect_name();
  p.expect_keyword("in");
  Expr list = parse_expression(p);
  return ForClause{std::move(variable), std::move(list), Span{start, p.previous_end()}};
}

FilterClause parse_filter_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("filter");
  if (p.at_keyword("where")) p.advance();
  Expr predicate = parse_expression(p);
  return FilterClause{std::move(predicate), Span{start, p.previous_end()}};
}

LetClause parse_let_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("let");
  LetClause c;
  for (;;) {
    std::string name = p.expect_name();
    p.expect_token(TokenKind::Eq, "expected `=` after LET binding name");
    Expr value = parse_expression(p);
    c.bindings.emplace_back(std::move(name), std::move(value));
    if (!p.at(TokenKind::Comma)) break;
    p.advance();
  }
  c.span = Span{start, p.previous_end()};
  return c;
}

SetItem parse_set_item(Parser& p) {
  std::uint64_t start = p.current().start;
  Expr target = parse_postfix_expression(p);
  if (p.at(TokenKind::Eq) || p.at(TokenKind::PlusEq)) {
    bool merge = p.at(TokenKind::PlusEq);
    p.advance();
    Expr value = parse_expression(p);
    Span span{start, p.previous_end()};
    if (merge) return SetItem{set_item::Merge{std::move(target), std::move(value), span}};
    return SetItem{set_item::Property{std::move(target), std::move(value), span}};
  }
  if (!p.at(TokenKind::Colon)) p.fail_found("expected `=`, `+=`, or `:` after SET target");
  std::vector<std::string> labels;
  while (p.at(TokenKind::Colon)) {
    p.advance();
    labels.push_back(p.expect_name());
  }
  return SetItem{set_item::Labels{std::move(target), std::move(labels), Span{start, p.previous_end()}}};
}

CallClause parse_call_clause(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("call");
  CallClause c;
  c.name.push_back(p.expect_name());
  while (p.at(TokenKind::Dot)) {
    p.advance();
    c.name.push_back(p.expect_name());
  }
  if (p.at(TokenKind::LParen)) {
    p.advance();
    if (!p.at(TokenKind::RParen)) c.args = read_list<Expr>(p, parse_expression);
    p.expect_token(TokenKind::RParen, "expected `)` to close CALL argument list");
  }
  if (p.at_keyword("yield")) {
    p.advance();
    c.yields = read_list<YieldItem>(p, parse_yield_item);
  }
  c.span = Span{start, p.previous_end()};
  return c;
}

CallSubqueryClause parse_call_subquery(Parser& p) {
  std::uint64_t start = p.current().start;
  p.expect_keyword("call");
  CallSubqueryClause c;
  if (p.at(TokenKind::LParen)) {
    p.advance();
    std::vector<std::string> imports;
    if (!p.at(TokenKind::RParen)) {
      imports.push_back(p.expect_name());
      while (p.at(TokenKind::Comma)) {
        p.advance();
        imports.push_back(p.expect_name());
      }
    }
    p.expect_token(TokenKind::RParen, "expected `)` to close CALL import list");
    c.imports = std::move(imports);
  }
  p.expect_token(TokenKind::LBrace, "expected `{` to open CALL subquery body");
  c.body = Box<QueryBody>(parse_subquery_body(p));
  p.expect_token(TokenKind::RBrace, "expected `}` to close CALL subquery body");
  c.span = Span{start, p.previous_end()};
  return c;
}

Clause parse_call(Parser& p) {
  if (call_opens_subquery(p)) return Clause{parse_call_subquery(p)};
  return Clause{parse_call_clause(p)};
}

}  // namespace lumivale::gql
