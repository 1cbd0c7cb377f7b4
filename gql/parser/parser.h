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
#include <vector>

#include "gql/gql_error.h"
#include "gql/lexer/token.h"
#include "gql/tree/expr.h"
#include "gql/tree/label_expr.h"
#include "gql/tree/types.h"

namespace lumivale::gql {

// The deepest tree the parser builds. Bounding it here also bounds every later recursive walk
// (rendering, copy, release, lowering).
inline constexpr int kMaxNestingDepth = 1000;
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
  const std::string& source() const { return source_; }

  // ---- Errors ----
  [[noreturn]] void fail_at(std::uint64_t start, std::uint64_t end, std::string message,
                            GqlErrorKind kind = GqlErrorKind::Syntax) const;
  // Fails spanning the current token.
  [[noreturn]] void fail_here(std::string message,
                              GqlErrorKind kind = GqlErrorKind::Syntax) const;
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
Expr parse_expression(Parser& p);  // OR
Expr parse_xor(Parser& p);
Expr parse_and(Parser& p);
Expr parse_not(Parser& p);             // NOT and the comparisons
Expr parse_additive(Parser& p);        // + - || and then the IS predicates
Expr parse_multiplicative(Parser& p);  // * / %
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

// A whole text as one expression followed by the end of input; the errors are the lexer's
// list or the parser's one error.
struct ExpressionParse {
  std::optional<Expr> expr;
  std::vector<GqlError> errors;
};
ExpressionParse parse_expression_text(std::string_view text);

}  // namespace lumivale::gql
