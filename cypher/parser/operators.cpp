// The operator levels of the expression grammar, loosest first: OR, XOR, AND, NOT, comparison
// chains, the postfix predicates (IN, IS, STARTS WITH, ...), + - ||, * / %, ^ and the prefix
// signs. The infix levels are parsed by precedence climbing, which builds the same left-nested
// trees as one function per level but keeps the stack shallow for deeply nested input.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/parser.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {

using ast::BinaryOperator;
using ast::Expr;

namespace {

// Stack depth matters here: deeply nested input recurses through every level below, so the
// functions on the descent path keep small frames. Each builds its first operand in its return
// slot and leaves the operator loops, with their temporaries, to separate functions.

Expr parse_not_expression(Parser& p);
Expr parse_predicate_expression(Parser& p);
Expr parse_arithmetic(Parser& p, int min_precedence);
Expr parse_unary_expression(Parser& p);

// Replaces `left` by BinaryOp(left, op, right).
void combine(Expr& left, BinaryOperator op, Expr right) {
  ast::ExprBox l = ast::box(std::move(left));
  left.node.emplace<ast::BinaryOp>(ast::BinaryOp{std::move(l), op, ast::box(std::move(right))});
}

// The operators of one chain as they are read. The first kBinaryChainAfter are folded into
// `left` at once, as BinaryOps; from the next one on the whole run is kept flat and becomes one
// BinaryChain when the chain ends. The nesting bound counts one level per
// kChainOperatorsPerLevel operators of the part that is a tree, none for the flat rest.
class ChainBuilder {
 public:
  ChainBuilder(Parser& p, Expr& left) : levels_(p), left_(left) {}
  ChainBuilder(const ChainBuilder&) = delete;
  ChainBuilder& operator=(const ChainBuilder&) = delete;
  ~ChainBuilder() = default;

  // Call before the right operand of the next operator is read.
  void before_operand() {
    ++operators_;
    if (operators_ <= ast::kBinaryChainAfter && operators_ % kChainOperatorsPerLevel == 0) {
      levels_.add();
    }
  }
  void add(BinaryOperator op, Expr right) {
    if (operators_ <= ast::kBinaryChainAfter) return combine(left_, op, std::move(right));
    rest_.emplace_back(op, std::move(right));
  }
  // Turns the tree built so far and the flat rest into one BinaryChain: the tree's left spine
  // becomes the chain's first links.
  void finish() {
    if (rest_.empty()) return;
    std::vector<std::pair<BinaryOperator, Expr>> links;
    links.reserve(ast::kBinaryChainAfter + rest_.size());
    Expr* spine = &left_;
    while (links.size() < ast::kBinaryChainAfter) {
      auto* b = spine->as<ast::BinaryOp>();
      links.emplace_back(b->op, std::move(*b->right));
      spine = b->left.get();
    }
    ast::BinaryChain chain{ast::box(std::move(*spine)), {}};
    chain.rest.reserve(links.size() + rest_.size());
    for (auto it = links.rbegin(); it != links.rend(); ++it) chain.rest.push_back(std::move(*it));
    for (auto& link : rest_) chain.rest.push_back(std::move(link));
    rest_.clear();
    left_.node.emplace<ast::BinaryChain>(std::move(chain));
  }

 private:
  NestingLevels levels_;
  Expr& left_;
  std::size_t operators_ = 0;
  std::vector<std::pair<BinaryOperator, Expr>> rest_;
};

// OR 1, XOR 2, AND 3; 0 for any other token.
int logical_precedence(TokenKind kind, BinaryOperator& op) {
  switch (kind) {
    case TokenKind::Or:
      op = BinaryOperator::Or;
      return 1;
    case TokenKind::Xor:
      op = BinaryOperator::Xor;
      return 2;
    case TokenKind::And:
      op = BinaryOperator::And;
      return 3;
    default:
      return 0;
  }
}

Expr parse_logical(Parser& p, int min_precedence);

[[gnu::noinline]] void extend_logical(Parser& p, Expr& left, int min_precedence) {
  ChainBuilder chain(p, left);
  BinaryOperator op;
  for (;;) {
    const int precedence = logical_precedence(p.current_kind(), op);
    if (precedence == 0 || precedence < min_precedence) break;
    chain.before_operand();
    p.advance();
    chain.add(op, parse_logical(p, precedence + 1));
  }
  chain.finish();
}

Expr parse_logical(Parser& p, int min_precedence) {
  Expr left = parse_not_expression(p);
  BinaryOperator op;
  const int precedence = logical_precedence(p.current_kind(), op);
  if (precedence != 0 && precedence >= min_precedence) extend_logical(p, left, min_precedence);
  return left;
}

// The comparison operator at the cursor, or false when the chain ends here.
bool comparison_operator(const Parser& p, ast::ComparisonOperator& op) {
  switch (p.current_kind()) {
    case TokenKind::Eq:
      op = ast::ComparisonOperator::Eq;
      return true;
    case TokenKind::Neq:
      op = ast::ComparisonOperator::Neq;
      return true;
    case TokenKind::Lt:
      // `<-[` and `<--` begin a relationship of a following pattern.
      if (p.peek_kind(1) == TokenKind::Minus &&
          (p.peek_kind(2) == TokenKind::LBracket || p.peek_kind(2) == TokenKind::Minus)) {
        return false;
      }
      op = ast::ComparisonOperator::Lt;
      return true;
    case TokenKind::Lte:
      op = ast::ComparisonOperator::Lte;
      return true;
    case TokenKind::Gt:
      op = ast::ComparisonOperator::Gt;
      return true;
    case TokenKind::Gte:
      op = ast::ComparisonOperator::Gte;
      return true;
    default:
      return false;
  }
}

// Turns `first` into one Comparison holding the whole chain.
[[gnu::noinline]] void extend_comparison(Parser& p, Expr& first) {
  ast::Comparison comparison;
  ast::ComparisonOperator op;
  while (comparison_operator(p, op)) {
    p.advance();
    comparison.chain.emplace_back(op, parse_predicate_expression(p));
  }
  comparison.first = ast::box(std::move(first));
  first.node.emplace<ast::Comparison>(std::move(comparison));
}

// NOT NOT x nests; a loop keeps the stack flat however many there are.
[[gnu::noinline]] Expr parse_negations(Parser& p) {
  NestingLevels nots(p);
  int count = 0;
  while (p.check(TokenKind::Not)) {
    nots.add();
    p.advance();
    ++count;
  }
  Expr operand = parse_not_expression(p);
  for (int i = 0; i < count; ++i) {
    ast::ExprBox inner = ast::box(std::move(operand));
    operand.node.emplace<ast::UnaryOp>(ast::UnaryOp{ast::UnaryOperator::Not, std::move(inner)});
  }
  return operand;
}

Expr parse_not_expression(Parser& p) {
  if (p.check(TokenKind::Not)) return parse_negations(p);
  Expr first = parse_predicate_expression(p);
  ast::ComparisonOperator op;
  if (comparison_operator(p, op)) extend_comparison(p, first);
  return first;
}

bool last_char_is_alphanumeric(const std::string& text) {
  if (text.empty()) return false;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const Utf8Char c = decode_utf8(text, start);
  return c.valid && is_alphanumeric(c.code_point);
}

// The type name after `::` or TYPED: up to three upper-cased words, then an optional `<...>`
// part read by depth, e.g. LIST<LIST<INT>> or MAP<STRING INTEGER>.
std::string parse_type_name(Parser& p) {
  std::string name;
  while (p.check(TokenKind::Ident)) {
    if (!name.empty()) name += ' ';
    name += unicode_upper(p.current().token.text());
    p.advance();
    int spaces = 0;
    for (char c : name) spaces += c == ' ';
    if (spaces >= 2) break;
  }
  if (p.check(TokenKind::Lt)) {
    p.advance();
    name += '<';
    int depth = 1;
    // Other tokens add nothing, but brackets among them still count towards the nesting bound:
    // a nest past it is refused here as anywhere else in the text.
    int brackets = 0;
    while (depth > 0) {
      const TokenKind kind = p.current_kind();
      if (kind == TokenKind::Eof) break;
      if (kind == TokenKind::LParen || kind == TokenKind::LBracket || kind == TokenKind::LBrace ||
          kind == TokenKind::DollarLParen) {
        if (p.depth() + ++brackets > kMaxNestingDepth) p.fail_here(std::string(kNestingMessage));
      } else if (kind == TokenKind::RParen || kind == TokenKind::RBracket ||
                 kind == TokenKind::RBrace) {
        brackets = std::max(0, brackets - 1);
      }
      if (kind == TokenKind::Gt) {
        if (depth == 1) {
          depth = 0;
        } else {
          name += '>';
          --depth;
        }
      } else if (kind == TokenKind::Lt) {
        name += '<';
        ++depth;
      } else if (kind == TokenKind::Ident) {
        if (last_char_is_alphanumeric(name)) name += ' ';
        name += unicode_upper(p.current().token.text());
      }
      p.advance();
    }
    name += '>';
  } else if (name.empty()) {
    p.fail_here("expected a type name after IS :: / IS TYPED");
  }
  return name;
}

// IS [NOT] NULL / :: type / TYPED type, replacing `subject`; the cursor is after IS.
void apply_is_predicate(Parser& p, Expr& subject) {
  const bool negated = p.eat(TokenKind::Not);
  if (p.eat(TokenKind::Null)) {
    ast::ExprBox operand = ast::box(std::move(subject));
    if (negated) {
      subject.node.emplace<ast::IsNotNull>(ast::IsNotNull{std::move(operand)});
    } else {
      subject.node.emplace<ast::IsNull>(ast::IsNull{std::move(operand)});
    }
    return;
  }
  const bool typed =
      p.check(TokenKind::Ident) && equals_ascii_ci(p.current().token.text(), "typed");
  if (!p.check(TokenKind::DoubleColon) && !typed) {
    p.fail_here("expected NULL, ::, or TYPED after IS");
  }
  p.advance();
  std::string type_name = parse_type_name(p);
  bool not_null = false;
  if (p.eat(TokenKind::Not)) {
    p.expect(TokenKind::Null);
    not_null = true;
  }
  ast::ExprBox operand = ast::box(std::move(subject));
  subject.node.emplace<ast::IsTyped>(
      ast::IsTyped{std::move(operand), std::move(type_name), negated, not_null});
}

void apply_string_op(Parser& p, Expr& subject, ast::StringOperator op) {
  Expr right = parse_arithmetic(p, 1);
  ast::ExprBox left = ast::box(std::move(subject));
  subject.node.emplace<ast::StringOp>(
      ast::StringOp{std::move(left), op, ast::box(std::move(right))});
}

bool is_predicate_token(TokenKind kind) {
  switch (kind) {
    case TokenKind::In:
    case TokenKind::Is:
    case TokenKind::StartsWith:
    case TokenKind::EndsWith:
    case TokenKind::Contains:
    case TokenKind::RegexMatch:
      return true;
    default:
      return false;
  }
}

// IN, IS, STARTS WITH, ENDS WITH, CONTAINS and =~, applied left to right.
[[gnu::noinline]] void extend_predicates(Parser& p, Expr& subject) {
  NestingLevels chain(p);
  while (is_predicate_token(p.current_kind())) {
    chain.add();
    const TokenKind kind = p.current_kind();
    p.advance();
    switch (kind) {
      case TokenKind::In: {
        Expr list = parse_arithmetic(p, 1);
        ast::ExprBox element = ast::box(std::move(subject));
        subject.node.emplace<ast::In>(ast::In{std::move(element), ast::box(std::move(list))});
        break;
      }
      case TokenKind::Is:
        apply_is_predicate(p, subject);
        break;
      case TokenKind::StartsWith:
        p.expect(TokenKind::With);
        apply_string_op(p, subject, ast::StringOperator::StartsWith);
        break;
      case TokenKind::EndsWith:
        p.expect(TokenKind::With);
        apply_string_op(p, subject, ast::StringOperator::EndsWith);
        break;
      case TokenKind::Contains:
        apply_string_op(p, subject, ast::StringOperator::Contains);
        break;
      default:  // RegexMatch
        apply_string_op(p, subject, ast::StringOperator::Regex);
        break;
    }
  }
}

Expr parse_predicate_expression(Parser& p) {
  Expr subject = parse_arithmetic(p, 1);
  if (is_predicate_token(p.current_kind())) extend_predicates(p, subject);
  return subject;
}

// + - || 1, * / % 2, ^ 3; 0 for any other token.
int arithmetic_precedence(const Parser& p, BinaryOperator& op) {
  switch (p.current_kind()) {
    case TokenKind::Plus:
      op = BinaryOperator::Add;
      return 1;
    case TokenKind::Minus: {
      // `-[` and `->` begin a relationship of a following pattern.
      const TokenKind next = p.peek_kind(1);
      if (next == TokenKind::LBracket || next == TokenKind::Gt) return 0;
      op = BinaryOperator::Sub;
      return 1;
    }
    case TokenKind::ConcatOp:
      op = BinaryOperator::Concat;
      return 1;
    case TokenKind::Star:
      op = BinaryOperator::Mul;
      return 2;
    case TokenKind::Slash:
      op = BinaryOperator::Div;
      return 2;
    case TokenKind::Percent:
      op = BinaryOperator::Mod;
      return 2;
    case TokenKind::Caret:
      op = BinaryOperator::Pow;
      return 3;
    default:
      return 0;
  }
}

[[gnu::noinline]] void extend_arithmetic(Parser& p, Expr& left, int min_precedence) {
  ChainBuilder chain(p, left);
  BinaryOperator op;
  for (;;) {
    const int precedence = arithmetic_precedence(p, op);
    if (precedence == 0 || precedence < min_precedence) break;
    chain.before_operand();
    p.advance();
    chain.add(op, parse_arithmetic(p, precedence + 1));
  }
  chain.finish();
}

Expr parse_arithmetic(Parser& p, int min_precedence) {
  Expr left = parse_unary_expression(p);
  BinaryOperator op;
  const int precedence = arithmetic_precedence(p, op);
  if (precedence != 0 && precedence >= min_precedence) extend_arithmetic(p, left, min_precedence);
  return left;
}

// Whether an OverflowInt's text reads as exactly 2^63 in its base.
bool is_min_int_magnitude(const std::string& text) {
  unsigned base = 10;
  std::size_t i = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16, i = 2;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
    base = 8, i = 2;
  }
  constexpr std::uint64_t kTarget = std::uint64_t{1} << 63;
  std::uint64_t value = 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    if (value > (kTarget - digit) / base) return false;  // already past 2^63
    value = value * base + digit;
  }
  return value == kTarget;
}

// Prefix signs: a plus leaves no trace, each minus wraps once; a loop keeps the stack flat.
[[gnu::noinline]] Expr parse_signed(Parser& p) {
  NestingLevels signs(p);
  int negations = 0;
  bool folded = false;
  while (true) {
    while (p.eat(TokenKind::Plus)) {
    }
    if (!p.check(TokenKind::Minus)) break;
    signs.add();
    p.advance();
    ++negations;
    if (p.check(TokenKind::OverflowInt) && is_min_int_magnitude(p.current().token.text())) {
      // The one integer that fits only with its minus sign.
      p.advance();
      folded = true;
      --negations;
      break;
    }
  }
  Expr operand = folded ? Expr(ast::Literal::integer(std::numeric_limits<std::int64_t>::min()))
                        : parse_primary_expression(p);
  for (int i = 0; i < negations; ++i) {
    ast::ExprBox inner = ast::box(std::move(operand));
    operand.node.emplace<ast::UnaryOp>(ast::UnaryOp{ast::UnaryOperator::Neg, std::move(inner)});
  }
  return operand;
}

Expr parse_unary_expression(Parser& p) {
  if (p.check(TokenKind::Plus) || p.check(TokenKind::Minus)) return parse_signed(p);
  return parse_primary_expression(p);
}

}  // namespace

Expr parse_expression(Parser& p) { return parse_logical(p, 1); }

}  // namespace lumivale::cypher
