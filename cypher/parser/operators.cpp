// The operator levels of the expression grammar, loosest first: OR, XOR, AND, NOT, comparison
// chains, the postfix predicates (IN, IS, STARTS WITH, ...), + - ||, * / %, ^ and the prefix
// signs. The infix levels are parsed by precedence climbing, which builds the same left-nested
// trees as one function per level but keeps the stack shallow for deeply nested input.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "cypher/parser/parser.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher {

using ast::BinaryOperator;
using ast::Expr;

namespace {

Expr parse_not_expression(Parser& p);
Expr parse_predicate_expression(Parser& p);
Expr parse_arithmetic(Parser& p, int min_precedence);
Expr parse_unary_expression(Parser& p);

Expr make_binary(Expr left, BinaryOperator op, Expr right) {
  return ast::BinaryOp{ast::box(std::move(left)), op, ast::box(std::move(right))};
}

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

Expr parse_logical(Parser& p, int min_precedence) {
  Expr left = parse_not_expression(p);
  NestingLevels chain(p);
  BinaryOperator op;
  while (true) {
    const int precedence = logical_precedence(p.current_kind(), op);
    if (precedence == 0 || precedence < min_precedence) break;
    chain.add();
    p.advance();
    Expr right = parse_logical(p, precedence + 1);
    left = make_binary(std::move(left), op, std::move(right));
  }
  return left;
}

Expr parse_not_expression(Parser& p) {
  if (!p.check(TokenKind::Not)) {
    // The comparison chain: one node for the whole chain.
    Expr first = parse_predicate_expression(p);
    std::vector<std::pair<ast::ComparisonOperator, Expr>> chain;
    while (true) {
      ast::ComparisonOperator op;
      switch (p.current_kind()) {
        case TokenKind::Eq:
          op = ast::ComparisonOperator::Eq;
          break;
        case TokenKind::Neq:
          op = ast::ComparisonOperator::Neq;
          break;
        case TokenKind::Lt:
          // `<-[` and `<--` begin a relationship of a following pattern.
          if (p.peek_kind(1) == TokenKind::Minus &&
              (p.peek_kind(2) == TokenKind::LBracket || p.peek_kind(2) == TokenKind::Minus)) {
            goto done;
          }
          op = ast::ComparisonOperator::Lt;
          break;
        case TokenKind::Lte:
          op = ast::ComparisonOperator::Lte;
          break;
        case TokenKind::Gt:
          op = ast::ComparisonOperator::Gt;
          break;
        case TokenKind::Gte:
          op = ast::ComparisonOperator::Gte;
          break;
        default:
          goto done;
      }
      p.advance();
      chain.emplace_back(op, parse_predicate_expression(p));
    }
  done:
    if (chain.empty()) return first;
    return ast::Comparison{ast::box(std::move(first)), std::move(chain)};
  }
  // NOT NOT x nests; a loop keeps the stack flat however many there are.
  NestingLevels nots(p);
  int count = 0;
  while (p.check(TokenKind::Not)) {
    nots.add();
    p.advance();
    ++count;
  }
  Expr operand = parse_not_expression(p);
  for (int i = 0; i < count; ++i) {
    operand = ast::UnaryOp{ast::UnaryOperator::Not, ast::box(std::move(operand))};
  }
  return operand;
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
  int spaces = 0;
  while (p.check(TokenKind::Ident)) {
    if (!name.empty()) name += ' ';
    const std::string word = unicode_upper(p.current().token.text());
    name += word;
    p.advance();
    spaces = 0;
    for (char c : name) spaces += c == ' ';
    if (spaces >= 2) break;
  }
  if (p.check(TokenKind::Lt)) {
    p.advance();
    name += '<';
    int depth = 1;
    while (depth > 0) {
      const TokenKind kind = p.current_kind();
      if (kind == TokenKind::Eof) break;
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

// IS [NOT] NULL / :: type / TYPED type; the cursor is after IS.
Expr parse_is_predicate(Parser& p, Expr subject) {
  const bool negated = p.eat(TokenKind::Not);
  if (p.eat(TokenKind::Null)) {
    if (negated) return ast::IsNotNull{ast::box(std::move(subject))};
    return ast::IsNull{ast::box(std::move(subject))};
  }
  const bool typed = p.check(TokenKind::Ident) && equals_ascii_ci(p.current().token.text(), "typed");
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
  return ast::IsTyped{ast::box(std::move(subject)), std::move(type_name), negated, not_null};
}

Expr make_string_op(Expr left, ast::StringOperator op, Expr right) {
  return ast::StringOp{ast::box(std::move(left)), op, ast::box(std::move(right))};
}

Expr parse_predicate_expression(Parser& p) {
  Expr subject = parse_arithmetic(p, 1);
  NestingLevels chain(p);
  while (true) {
    switch (p.current_kind()) {
      case TokenKind::In: {
        chain.add();
        p.advance();
        Expr list = parse_arithmetic(p, 1);
        subject = ast::In{ast::box(std::move(subject)), ast::box(std::move(list))};
        break;
      }
      case TokenKind::Is:
        chain.add();
        p.advance();
        subject = parse_is_predicate(p, std::move(subject));
        break;
      case TokenKind::StartsWith:
      case TokenKind::EndsWith: {
        const auto op = p.check(TokenKind::StartsWith) ? ast::StringOperator::StartsWith
                                                       : ast::StringOperator::EndsWith;
        chain.add();
        p.advance();
        p.expect(TokenKind::With);
        subject = make_string_op(std::move(subject), op, parse_arithmetic(p, 1));
        break;
      }
      case TokenKind::Contains:
        chain.add();
        p.advance();
        subject = make_string_op(std::move(subject), ast::StringOperator::Contains,
                                 parse_arithmetic(p, 1));
        break;
      case TokenKind::RegexMatch:
        chain.add();
        p.advance();
        subject =
            make_string_op(std::move(subject), ast::StringOperator::Regex, parse_arithmetic(p, 1));
        break;
      default:
        return subject;
    }
  }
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

Expr parse_arithmetic(Parser& p, int min_precedence) {
  Expr left = parse_unary_expression(p);
  NestingLevels chain(p);
  BinaryOperator op;
  while (true) {
    const int precedence = arithmetic_precedence(p, op);
    if (precedence == 0 || precedence < min_precedence) break;
    chain.add();
    p.advance();
    Expr right = parse_arithmetic(p, precedence + 1);
    left = make_binary(std::move(left), op, std::move(right));
  }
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

Expr parse_unary_expression(Parser& p) {
  // Prefix signs: a plus leaves no trace, each minus wraps once; a loop keeps the stack flat.
  NestingLevels signs(p);
  int negations = 0;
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
      Expr operand = ast::Literal::integer(std::numeric_limits<std::int64_t>::min());
      for (int i = 1; i < negations; ++i) {
        operand = ast::UnaryOp{ast::UnaryOperator::Neg, ast::box(std::move(operand))};
      }
      return operand;
    }
  }
  Expr operand = parse_primary_expression(p);
  for (int i = 0; i < negations; ++i) {
    operand = ast::UnaryOp{ast::UnaryOperator::Neg, ast::box(std::move(operand))};
  }
  return operand;
}

}  // namespace

Expr parse_expression(Parser& p) { return parse_logical(p, 1); }

}  // namespace lumivale::cypher
