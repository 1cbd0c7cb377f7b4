// The clause loop of a single query and the projection clauses. LET and FILTER leave here as
// UNWIND and WITH * WHERE, and FINISH as a final part without RETURN, so no later stage knows
// those words.
#include "cypher/parser/clauses.h"

#include <string>
#include <string_view>

#include "cypher/unicode_text.h"

namespace lumivale::cypher {

using ast::Clause;

void ClauseSequence::close_part(ast::WithClause with) {
  parts.push_back(ast::QueryPart{std::move(clauses), std::move(with)});
  clauses.clear();
}

namespace {

// LET, FILTER, FINISH and NEXT are words, not keywords: an identifier (quoted or not) whose whole
// text matches, ASCII letters without regard to case.
bool at_word(const Parser& p, std::string_view word) {
  return p.check(TokenKind::Ident) && equals_ascii_ci(p.current().token.text(), word);
}

ast::SingleQuery finish(ClauseSequence& seq, std::optional<ast::ReturnClause> ret) {
  return ast::SingleQuery{std::move(seq.parts),
                          ast::FinalPart{std::move(seq.clauses), std::move(ret)}};
}

// A query may end at UNION, `;` or the end of the text only after a clause that produces
// something or changes something.
void check_conclusion(const Parser& p, const ClauseSequence& seq) {
  const char* word = nullptr;
  if (!seq.clauses.empty()) {
    switch (seq.clauses.back().kind()) {
      case Clause::Kind::Match:
      case Clause::Kind::OptionalMatch:
        word = "MATCH";
        break;
      case Clause::Kind::Unwind:
        word = "UNWIND";
        break;
      case Clause::Kind::LoadCsv:
        word = "LOAD CSV";
        break;
      default:
        break;
    }
  } else if (!seq.parts.empty()) {
    word = "WITH";
  }
  if (word) {
    p.fail_here(std::string("Query cannot conclude with ") + word +
                " (must be a RETURN clause, a FINISH clause, an update clause, a unit subquery "
                "call, or a procedure call with no YIELD)");
  }
}

// LET a = 1, b = a + 1  ->  UNWIND [1] AS a UNWIND [a + 1] AS b
[[gnu::noinline]] void parse_let(Parser& p, ClauseSequence& seq) {
  p.advance();
  while (true) {
    std::string name = p.expect_name();
    p.expect(TokenKind::Eq);
    ast::Expr value = parse_expression(p);
    std::vector<ast::Expr> one;
    one.push_back(std::move(value));
    seq.clauses.push_back(
        Clause(ast::UnwindClause{ast::ListLiteral{std::move(one)}, std::move(name)}));
    if (!p.eat(TokenKind::Comma)) return;
  }
}

// FILTER cond  ->  WITH * WHERE cond
[[gnu::noinline]] void parse_filter(Parser& p, ClauseSequence& seq) {
  p.advance();
  ast::WithClause with;
  with.items = ast::ProjectionItems::star();
  with.where_clause = parse_expression(p);
  seq.close_part(std::move(with));
}

// The fields RETURN and WITH share, read in their fixed order after the keyword.
template <typename Projection>
void parse_projection_body(Parser& p, Projection& out) {
  out.distinct = p.eat(TokenKind::Distinct);
  out.items = parse_projection_items(p);
  out.order_by = parse_order_by(p);
  if (p.eat(TokenKind::Skip)) out.skip = parse_expression(p);
  if (p.eat(TokenKind::Limit)) out.limit = parse_expression(p);
}

// One function per clause kind keeps each clause's temporaries out of the loop's frame, which
// stays on the stack while nested subqueries are parsed.
[[gnu::noinline]] void read_updating(Parser& p, ClauseSequence& seq) {
  seq.clauses.push_back(parse_updating_clause(p));
}
[[gnu::noinline]] void read_unwind(Parser& p, ClauseSequence& seq) {
  seq.clauses.push_back(Clause(parse_unwind_clause(p)));
}
[[gnu::noinline]] void read_load_csv(Parser& p, ClauseSequence& seq) {
  seq.clauses.push_back(parse_load_csv_clause(p));
}
[[gnu::noinline]] ast::SingleQuery read_return(Parser& p, ClauseSequence& seq) {
  ast::ReturnClause ret = parse_return_clause(p);
  return finish(seq, std::move(ret));
}
[[gnu::noinline]] void read_with(Parser& p, ClauseSequence& seq) {
  seq.close_part(parse_with_clause(p));
}

}  // namespace

ast::SingleQuery parse_single_query(Parser& p) {
  ClauseSequence seq;
  while (true) {
    switch (p.current_kind()) {
      case TokenKind::Match:
      case TokenKind::Optional:
        parse_match_clause_into(p, seq.clauses);
        break;
      case TokenKind::Create:
      case TokenKind::Merge:
      case TokenKind::Delete:
      case TokenKind::Detach:
      case TokenKind::Set:
      case TokenKind::Remove:
      case TokenKind::Foreach:
        read_updating(p, seq);
        break;
      case TokenKind::Unwind:
        read_unwind(p, seq);
        break;
      case TokenKind::Load:
        read_load_csv(p, seq);
        break;
      case TokenKind::Call:
        parse_call_clause(p, seq);
        break;
      case TokenKind::With:
        read_with(p, seq);
        break;
      case TokenKind::Return:
        return read_return(p, seq);
      case TokenKind::When:
      case TokenKind::Else:
      case TokenKind::RParen:
      case TokenKind::RBrace:
        return finish(seq, std::nullopt);
      case TokenKind::Union:
      case TokenKind::Semicolon:
      case TokenKind::Eof:
        check_conclusion(p, seq);
        return finish(seq, std::nullopt);
      case TokenKind::Ident:
        if (at_word(p, "let")) {
          parse_let(p, seq);
          break;
        }
        if (at_word(p, "filter")) {
          parse_filter(p, seq);
          break;
        }
        if (at_word(p, "finish")) {
          p.advance();
          return finish(seq, std::nullopt);
        }
        if (at_word(p, "next")) return finish(seq, std::nullopt);
        [[fallthrough]];
      default:
        p.fail_here("unexpected token: " + token_text(p.current().token));
    }
  }
}

ast::ReturnClause parse_return_clause(Parser& p) {
  p.expect(TokenKind::Return);
  ast::ReturnClause ret;
  parse_projection_body(p, ret);
  return ret;
}

ast::WithClause parse_with_clause(Parser& p) {
  p.expect(TokenKind::With);
  ast::WithClause with;
  parse_projection_body(p, with);
  // A WITH item that is a bare variable passes that variable on under its own name, however it
  // was written (`a` binds a, not the text "`a`").
  for (ast::ProjectionItem& item : with.items.items) {
    const auto* variable = item.expr.as<ast::Variable>();
    if (!item.alias && variable != nullptr) item.source_text = variable->name;
  }
  if (p.eat(TokenKind::Where)) with.where_clause = parse_expression(p);
  return with;
}

ast::UnwindClause parse_unwind_clause(Parser& p) {
  p.expect(TokenKind::Unwind);
  ast::Expr list = parse_expression(p);
  p.expect(TokenKind::As);
  return ast::UnwindClause{std::move(list), p.expect_name()};
}

ast::ProjectionItems parse_projection_items(Parser& p) {
  // RETURN *, n is not a projection list: the comma is left for the caller to refuse.
  if (p.eat(TokenKind::Star)) return ast::ProjectionItems::star();
  std::vector<ast::ProjectionItem> items;
  do {
    items.push_back(parse_projection_item(p));
  } while (p.eat(TokenKind::Comma));
  return ast::ProjectionItems::list(std::move(items));
}

ast::ProjectionItem parse_projection_item(Parser& p) {
  const std::size_t first = p.index();
  const std::size_t start = p.current().start;
  ast::Expr expr = parse_expression(p);
  // The item's own wording, spacing and comments, from its first token to the last one the
  // expression consumed; never the AS part.
  std::optional<std::string> source_text;
  if (p.index() > first) {
    const std::size_t end = p.tokens()[p.index() - 1].end;
    const std::string_view cut =
        trim_white_space(std::string_view(p.source()).substr(start, end - start));
    if (!cut.empty()) source_text = std::string(cut);
  }
  std::optional<std::string> alias;
  if (p.eat(TokenKind::As)) alias = p.expect_name();
  return ast::ProjectionItem{std::move(expr), std::move(alias), std::move(source_text)};
}

std::optional<std::vector<ast::SortItem>> parse_order_by(Parser& p) {
  if (!p.eat(TokenKind::Order)) return std::nullopt;
  p.expect(TokenKind::By);
  std::vector<ast::SortItem> items;
  do {
    items.push_back(parse_sort_item(p));
  } while (p.eat(TokenKind::Comma));
  return items;
}

ast::SortItem parse_sort_item(Parser& p) {
  ast::Expr expr = parse_expression(p);
  bool ascending = true;
  if (p.eat(TokenKind::Asc) || p.eat(TokenKind::Ascending)) {
    ascending = true;
  } else if (p.eat(TokenKind::Desc) || p.eat(TokenKind::Descending)) {
    ascending = false;
  }
  return ast::SortItem{std::move(expr), ascending};
}

}  // namespace lumivale::cypher
