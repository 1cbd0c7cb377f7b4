// Expression forms whose body is a pattern or a query. Until the pattern grammar exists these
// hand-offs refuse the construct the way the next rule would: "unexpected token in expression: "
// at the token where the pattern or body begins.
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/parser.h"

namespace lumivale::cypher {

using ast::Expr;

namespace {

// EXISTS / COUNT: a call before `(`, a subquery before `{`, otherwise a variable.
Expr parse_keyword_subquery(Parser& p) {
  switch (p.peek_kind(1)) {
    case TokenKind::LParen:
      return parse_function_call(p);
    case TokenKind::LBrace:
      p.advance();
      p.fail_unexpected_in_expression();
    default:
      return ast::Variable{p.expect_name()};
  }
}

}  // namespace

Expr parse_pattern_predicate(Parser& p, std::size_t /*lparen_index*/) {
  p.fail_unexpected_in_expression();
}

Expr parse_pattern_comprehension(Parser& p) {
  p.advance();
  p.fail_unexpected_in_expression();
}

Expr parse_exists_subquery(Parser& p) { return parse_keyword_subquery(p); }

Expr parse_count_subquery(Parser& p) { return parse_keyword_subquery(p); }

Expr parse_collect_subquery(Parser& p) {
  p.advance();
  p.fail_unexpected_in_expression();
}

Expr inline_run_first_column(Parser& p, const std::string& /*name*/, std::vector<Expr> /*args*/) {
  p.fail_unexpected_in_expression();
}

}  // namespace lumivale::cypher
