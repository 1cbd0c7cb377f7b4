// The GQL parser's cursor over one token list, its error conventions, and the entry points of
// the expression grammar. Parsing routines are free functions taking the Parser; each throws
// GqlFailure at the first fault (the parser never resumes after an error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cypher/nesting_limit.h"
#include "gql/gql_error.h"
#include "gql/gql_lexer/token.h"
#include "gql/tree/catalog.h"
#include "gql/tree/expr.h"
#include "gql/tree/label_expr.h"
#include "gql/tree/pattern.h"
#include "gql/tree/program.h"
#include "gql/tree/query.h"
#include "gql/tree/types.h"

namespace lumivale::gql {

// The deepest tree the parser builds. Bounding it here also bounds every later recursive walk
// (rendering, copy, release, lowering).
inline constexpr int kMaxNestingDepth = cypher::kMaxNestingDepth;
inline constexpr std::string_view kNestingMessage =
    "query is nested too deeply (more than 1000 levels)";

// How a parse error travels up to the entry point.
class GqlFailure : public std::exception {
 public:
  explicit GqlFailure(GqlError error) : error_(std::move(error)) {}
  const GqlError& error() const { return error_; }
  const char* what() const noexcept override { return error_.message.c_str(); }

 private:
  GqlError error_;
};

class Parser {
 public:
  // `tokens` is tokenize_gql's list for `source` (ending with its one Eof).
  Parser(std::vector<Token> tokens, std::string source);

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // ---- Cursor (it never moves past Eof) ----
  const Token& current() const { return tokens_[pos_]; }
  TokenKind current_kind() const { return tokens_[pos_].kind; }
  // The token after the current one (Eof at the end).
  // The token before the current one (the first token at the start).
  const Token& previous() const { return tokens_[pos_ > 0 ? pos_ - 1 : 0]; }
  const Token& next() const { return tokens_[pos_ + 1 < tokens_.size() ? pos_ + 1 : pos_]; }
  bool at(TokenKind kind) const { return current_kind() == kind; }
  // True when the current token is the keyword whose lower-case text is `keyword`.
  bool at_keyword(std::string_view keyword) const;
  static bool is_keyword(const Token& token, std::string_view keyword);
  void advance();
  // Consumes the keyword, or fails with "expected keyword `KW`, found ...".
  void expect_keyword(std::string_view keyword);
  // Consumes a token of `kind` (whatever its payload), or fails with `message` alone.
  void expect_token(TokenKind kind, std::string_view message);
  // An identifier's or delimited identifier's text, or a keyword as written in the source.
  std::string expect_name();
  // The end of the token before the current one; 0 at the first token.
  std::uint64_t previous_end() const;
  std::size_t index() const { return pos_; }
  // Back to a position saved with index(): the two places of the grammar that try and give up.
  void restore(std::size_t index) { pos_ = index < tokens_.size() ? index : tokens_.size() - 1; }
  // The token `offset` places after the current one (Eof past the end); for look-ahead scans.
  const Token& peek(std::size_t offset) const {
    std::size_t i = pos_ + offset;
    return tokens_[i < tokens_.size() ? i : tokens_.size() - 1];
  }
  const std::string& source() const { return source_; }

  // ---- Errors ----
  [[noreturn]] void fail_at(std::uint64_t start, std::uint64_t end, std::string message,
                            GqlErrorKind kind = GqlErrorKind::Syntax) const;
  // Fails spanning the current token.
  [[noreturn]] void fail_here(std::string message, GqlErrorKind kind = GqlErrorKind::Syntax) const;
  // "<what>, found " and the current token's description.
  [[noreturn]] void fail_found(std::string_view what) const;

  // ---- Nesting: one counter for every recursive construct of the grammar ----
  // Adds one level; past kMaxNestingDepth fails with the nesting error at the current token.
  void enter_level();
  void leave_level(int levels = 1) { depth_ -= levels; }
  int depth() const { return depth_; }

 private:
  std::vector<Token> tokens_;
  std::string source_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// One level for the lifetime of the guard.
class NestingGuard {
 public:
  explicit NestingGuard(Parser& p) : p_(p) { p_.enter_level(); }
  ~NestingGuard() { p_.leave_level(); }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  Parser& p_;
};

// Levels added one by one (one per operator of a chain), all left together.
class NestingLevels {
 public:
  explicit NestingLevels(Parser& p) : p_(p) {}
  ~NestingLevels() { p_.leave_level(count_); }
  void add() {
    p_.enter_level();
    ++count_;
  }
  NestingLevels(const NestingLevels&) = delete;
  NestingLevels& operator=(const NestingLevels&) = delete;

 private:
  Parser& p_;
  int count_ = 0;
};

// The text that follows "found " in messages: "integer `5`", "keyword `MATCH`", "`)`",
// "end of input", ...
std::string describe_token(const Token& token);

// ---- Expressions (loosest level first) ----
Expr parse_expression(Parser& p);      // OR
Expr parse_not(Parser& p);             // NOT and the comparisons
Expr parse_unary(Parser& p);           // prefix + and -
// One primary with its postfix chain (.name, [index]); stops before any operator.
Expr parse_primary(Parser& p);

// Binary(op, lhs, rhs) spanning from lhs's start to rhs's end.
Expr make_binary(BinaryOp op, Expr lhs, Expr rhs);

// The current token is the `(` after a function name starting at `start`.
Expr parse_call_args(Parser& p, std::string name, std::uint64_t start);
// The current token is the keyword CASE.
Expr parse_case(Parser& p);
// Wraps `operand` in every IS predicate that follows (the current token is IS).
Expr parse_is_predicates(Parser& p, Expr operand);
// One of the data-less type kinds.
TypePredicateKind parse_type_name(Parser& p);

// ---- Label expressions ----
LabelExpr parse_label_expr(Parser& p);         // |
LabelExpr parse_label_conjunction(Parser& p);  // &
LabelExpr parse_label_primary(Parser& p);      // name, %, !, ( )

// One segment of a catalog path: an identifier or delimited identifier (keywords are not).
std::string parse_path_segment_name(Parser& p);

// ---- Patterns ----
// At MATCH, or at OPTIONAL directly followed by MATCH.
MatchClause parse_match_clause(Parser& p);
PathPattern parse_path_pattern(Parser& p);
// The same, read into `out` (a fresh pattern), which keeps the pattern off the stack.
void read_path_pattern(Parser& p, PathPattern& out);
// The repetition after a parenthesised group, or nothing (the position then unchanged).
std::optional<PathQuantifier> parse_path_quantifier(Parser& p);
NodePattern parse_node_pattern(Parser& p);
EdgePattern parse_edge_pattern(Parser& p);  // at `-` or `<-`
PropertyMap parse_property_map(Parser& p);

// ---- Subquery bodies and items ----
// Just after the `{` of an EXISTS or CALL body; stops before the closing `}`.
QueryBody parse_subquery_body(Parser& p);
// At CALL: whether a braced body (with or without an import list) follows, looking ahead over
// balanced parentheses without moving.
bool call_opens_subquery(const Parser& p);
YieldItem parse_yield_item(Parser& p);
ReturnItem parse_return_item(Parser& p);
OrderItem parse_order_item(Parser& p);
RemoveItem parse_remove_item(Parser& p);
// A primary with its .name and [index] chain, stopping before any operator (SET targets).
inline Expr parse_postfix_expression(Parser& p) { return parse_primary(p); }

// ---- Query bodies and clauses ----
// Clauses up to RETURN or FINISH (consumed), or up to a `;`, UNION or the end (not consumed).
QueryBody parse_query_body(Parser& p);
WithClause parse_with_clause(Parser& p);
UnwindClause parse_unwind_clause(Parser& p);
ForClause parse_for_clause(Parser& p);
FilterClause parse_filter_clause(Parser& p);
LetClause parse_let_clause(Parser& p);
ReturnClause parse_return_clause(Parser& p);
CallClause parse_call_clause(Parser& p);
CallSubqueryClause parse_call_subquery(Parser& p);
SetItem parse_set_item(Parser& p);
// At CALL: the subquery or the procedure form.
Clause parse_call(Parser& p);

// Appends the clause that `Parse` reads. Out of line, so that the clause being read occupies
// stack only on the path of its own kind: bodies nest through here.
template <class C, C (*Parse)(Parser&)>
[[gnu::noinline]] void append_clause(Parser& p, std::vector<Clause>& clauses) {
  Clause& slot = clauses.emplace_back();
  if constexpr (std::is_same_v<C, Clause>) {
    slot = Parse(p);
  } else {
    slot.node = Parse(p);
  }
}

// ---- Programs, statements and catalog statements ----
GqlStatement parse_statement(Parser& p);
CompositeQuery parse_composite_query(Parser& p);
// At CREATE followed by GRAPH, SCHEMA, INDEX or CONSTRAINT.
GqlStatement parse_create_statement(Parser& p);
// At DROP.
GqlStatement parse_drop_statement(Parser& p);
CatalogPath parse_catalog_path(Parser& p);
GraphTypeSpec parse_graph_type_spec(Parser& p);
// A braced graph-type body, read leniently: what cannot be read is skipped to its `}`.
GraphTypeBody parse_graph_type_body(Parser& p);

// A whole program text: the lexer's error list, or the parser's one error, or the program.
struct ProgramParse {
  std::optional<GqlProgram> program;
  std::vector<GqlError> errors;
};
ProgramParse parse_gql_program(std::string_view text);

// A whole text as one expression followed by the end of input; the errors are the lexer's
// list or the parser's one error.
struct ExpressionParse {
  std::optional<Expr> expr;
  std::vector<GqlError> errors;
};
ExpressionParse parse_expression_text(std::string_view text);

}  // namespace lumivale::gql
