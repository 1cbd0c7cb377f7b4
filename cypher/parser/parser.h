// The state of one statement parse and the cursor primitives every parsing routine uses, plus
// the entry points of the expression parser. Parsing routines are free functions taking the
// Parser; each throws CypherError (Syntax) at the first fault and leaves no partial tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/lexer/token.h"
#include "cypher/nesting_limit.h"

namespace lumivale::cypher {

// The parser builds no tree deeper than kMaxNestingDepth. Bounding it here also bounds every
// later recursive walk (checks, planner, rendering, copy, destruction).
inline constexpr std::string_view kNestingMessage =
    "query is nested too deeply (more than 1000 levels)";
// A chain of infix operators (1 + 2 - 3 + ..., a OR b OR ...) is flat as written, but its tree
// is one level deeper per operator and the later walks recurse through it: a chain counts one
// level of nesting per this many operators, so long flat chains parse and no tree outgrows the
// stack.
inline constexpr int kChainOperatorsPerLevel = 4;

// Prefix of a name that came from a $parameter where a schema name may be one.
inline constexpr std::string_view kParameterNameMarker = "\x01param\x01";

class Parser {
 public:
  // `tokens` is the lexer's output for `source` (ending with its one Eof).
  Parser(std::vector<SpannedToken> tokens, std::string source);

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // ---- Cursor ----
  const SpannedToken& current() const { return tokens_[pos_]; }
  TokenKind current_kind() const { return tokens_[pos_].token.kind(); }
  // The token k entries ahead; Eof when that lies past the end.
  const Token& peek(std::size_t k) const;
  TokenKind peek_kind(std::size_t k) const { return peek(k).kind(); }
  // Byte offset of the current token's start (the text's length on Eof).
  std::size_t current_position() const { return tokens_[pos_].start; }
  // Moves one token on; stays on Eof.
  void advance();
  bool check(TokenKind kind) const { return current_kind() == kind; }
  // Advances and returns true when the current token has `kind`.
  bool eat(TokenKind kind);
  // Returns the current token and advances when it has `kind`; else throws "expected X, found Y"
  // at the current token without moving.
  const SpannedToken& expect(TokenKind kind);
  // An Ident's text, or one of the 41 name keywords as written in the source.
  std::string expect_name();
  // As expect_name, but a $parameter gives kParameterNameMarker followed by its name.
  std::string expect_name_or_parameter();
  // The name after a dot: expect_name's tokens plus the clause keywords that may name keys.
  std::string expect_key_name();
  // True at `<-`, `-[`, `->` and `--`; never moves.
  bool relationship_follows() const;
  // Whether expect_name would accept `token`.
  static bool is_name_token(const Token& token);

  // ---- Positions and text ----
  // Index of the current token; set_index rewinds for the few re-reads the grammar needs.
  std::size_t index() const { return pos_; }
  void set_index(std::size_t index);
  const std::vector<SpannedToken>& tokens() const { return tokens_; }
  const std::string& source() const { return source_; }
  // The source bytes of one token, as written.
  std::string_view source_of(const SpannedToken& token) const;

  // ---- Errors ----
  [[noreturn]] void fail_at(std::size_t position, std::string message) const;
  // Fails at the current token's start.
  [[noreturn]] void fail_here(std::string message) const;
  // "unexpected token in expression: " and the current token.
  [[noreturn]] void fail_unexpected_in_expression() const;

  // ---- Generated names ----
  // The generated name of `stem` followed by the next counter value (the first is 1):
  // generate_name("lblx_") is "`lblx_1" (see ast/generated_name.h).
  std::string generate_name(std::string_view stem);
  std::uint32_t name_counter() const { return name_counter_; }

  // ---- Nesting ----
  // Adds one level of tree depth; past kMaxNestingDepth it throws the nesting error at the
  // current token. Pair every call with leave_level (NestingGuard does).
  void enter_level();
  void leave_level(int levels = 1) { depth_ -= levels; }
  int depth() const { return depth_; }

  // The implied filter that a SHOW statement parks while its clauses are read.
  std::optional<ast::Expr> pending_filter;

 private:
  std::vector<SpannedToken> tokens_;
  std::string source_;
  std::size_t pos_ = 0;
  std::uint32_t name_counter_ = 0;
  std::uint32_t advances_ = 0;  // tokens moved over; paces the deadline checks
  int depth_ = 0;
};

// One nesting level for the lifetime of the guard.
class NestingGuard {
 public:
  explicit NestingGuard(Parser& parser) : parser_(parser) { parser_.enter_level(); }
  ~NestingGuard() { parser_.leave_level(); }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  Parser& parser_;
};

// Levels added one at a time by a left-nested chain (a + b + c, a.b.c), all released together
// when the chain ends.
class NestingLevels {
 public:
  explicit NestingLevels(Parser& parser) : parser_(parser) {}
  ~NestingLevels() { parser_.leave_level(count_); }
  NestingLevels(const NestingLevels&) = delete;
  NestingLevels& operator=(const NestingLevels&) = delete;
  // One more level; throws the nesting error at the current token past the bound.
  void add() {
    parser_.enter_level();
    ++count_;
  }

 private:
  Parser& parser_;
  int count_ = 0;
};

// ---- Expression parser ----
// Each starts at the cursor and leaves it on the first token after the construct.

// The one entry for a value anywhere in the grammar (OR is the loosest level).
ast::Expr parse_expression(Parser& p);
// The innermost operand with its postfix operators; called after any prefix sign.
ast::Expr parse_primary_expression(Parser& p);
// A map literal; the cursor is on `{`. Patterns use it for their property maps.
ast::Expr parse_map_literal(Parser& p);
// A call by simple name; the cursor is on the name (Ident, EXISTS or COUNT) with `(` next.
ast::Expr parse_function_call(Parser& p);
// After `(`: arguments separated by commas, then `)`; DISTINCT and `*` are not read here.
std::vector<ast::Expr> parse_call_arguments(Parser& p);

// ---- Pattern and subquery expressions ----
// Hand-off points for the pattern grammar. Until patterns parse they fail the way the next
// rule would: "unexpected token in expression: " at the current token.

// `(`...`)` directly followed by a relationship: re-read from the `(` at `lparen_index` as a
// pattern predicate.
ast::Expr parse_pattern_predicate(Parser& p, std::size_t lparen_index);
// `[` opening a pattern comprehension (cursor on the `[`).
ast::Expr parse_pattern_comprehension(Parser& p);
// EXISTS / COUNT (cursor on the keyword): a call, a subquery or a variable by the next token.
ast::Expr parse_exists_subquery(Parser& p);
ast::Expr parse_count_subquery(Parser& p);
// COLLECT { ... } (cursor on the word).
ast::Expr parse_collect_subquery(Parser& p);
// apoc.cypher.runFirstColumn* calls, given the lower-cased name and the arguments.
ast::Expr inline_run_first_column(Parser& p, const std::string& name, std::vector<ast::Expr> args);

}  // namespace lumivale::cypher
