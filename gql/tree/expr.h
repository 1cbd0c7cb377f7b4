// GQL expressions. Every variant ends with its span; children are owned, and a copy is deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gql/tree/span.h"
#include "gql/tree/types.h"

namespace lumivale::gql {

enum class BinaryOp : std::uint8_t {
  Or,
  Xor,
  And,
  Eq,
  Neq,
  Lt,
  Lte,
  Gt,
  Gte,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Concat,
};

enum class UnaryOp : std::uint8_t { Neg, Not };

struct Expr;
struct CaseArm;
struct ChainLink;
struct QueryBody;
struct MapEntry;

namespace expr {
struct IntegerLit {
  std::int64_t value = 0;
  Span span;
};
struct FloatLit {
  double value = 0;
  Span span;
};
struct StringLit {
  std::string value;
  Span span;
};
struct BoolLit {
  bool value = false;
  Span span;
};
struct NullLit {
  Span span;
};
struct Variable {
  std::string name;
  Span span;
};
struct Property {
  Box<Expr> base;
  std::string name;
  Span span;
};
struct Parameter {
  std::string name;
  Span span;
};
struct Binary {
  BinaryOp op = BinaryOp::Or;
  Box<Expr> lhs;
  Box<Expr> rhs;
  Span span;
};
// A run of one level's operators written one after another (a + b - c + ..., a OR b OR ...):
// the first operand and the (operator, operand) links in text order, meaning what the
// left-nested Binary tree (((first op1 x1) op2 x2) ...) means. Kept flat so that no walk
// recurses once per operator; the parser builds it for runs longer than kChainAfter operators of
// a level other than comparison, shorter runs stay Binary trees.
struct Chain {
  Box<Expr> first;
  std::vector<ChainLink> rest;
  Span span;
};
inline constexpr std::size_t kChainAfter = 16;
struct Unary {
  UnaryOp op = UnaryOp::Neg;
  Box<Expr> operand;
  Span span;
};
struct Paren {
  Box<Expr> inner;
  Span span;
};
// `count(*)` is a call with no arguments, like `count()`.
struct FunctionCall {
  std::string name;
  bool distinct = false;
  std::vector<Expr> args;
  Span span;
};
struct List {
  std::vector<Expr> items;
  Span span;
};
struct Map {
  std::vector<MapEntry> entries;
  Span span;
};
// `operand` is present for the simple form (CASE x WHEN v THEN ...).
struct Case {
  std::optional<Box<Expr>> operand;
  std::vector<CaseArm> arms;
  std::optional<Box<Expr>> else_;
  Span span;
};
struct Index {
  Box<Expr> base;
  Box<Expr> index;
  Span span;
};
struct IsNull {
  Box<Expr> operand;
  bool negated = false;
  Span span;
};
struct ExistsSubquery {
  Box<QueryBody> body;
  Span span;
};
struct TypePredicate {
  Box<Expr> operand;
  TypePredicateKind kind;
  bool negated = false;
  Span span;
};
}  // namespace expr

struct Expr {
  using Node =
      std::variant<expr::IntegerLit, expr::FloatLit, expr::StringLit, expr::BoolLit, expr::NullLit,
                   expr::Variable, expr::Property, expr::Parameter, expr::Binary, expr::Unary,
                   expr::Paren, expr::FunctionCall, expr::List, expr::Map, expr::Case, expr::Index,
                   expr::IsNull, expr::ExistsSubquery, expr::TypePredicate, expr::Chain>;
  Node node;

  Span span() const {
    return std::visit([](const auto& n) { return n.span; }, node);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
};

struct ChainLink {
  BinaryOp op = BinaryOp::Or;
  Expr operand;
};

struct CaseArm {
  Expr when;
  Expr then;
  Span span;
};

// A key and its value, written as the pair (key, value). A struct of its own rather than a
// std::pair: a pair of a type still being defined cannot be checked by every compiler.
struct MapEntry {
  MapEntry(std::string key, Expr value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  Expr second;
};

}  // namespace lumivale::gql

// A QueryBody holds expressions and an EXISTS expression holds a QueryBody: the patterns and the
// clause records follow here, so whoever can name an Expr can also copy and release one.
#include "gql/tree/pattern.h"  // IWYU pragma: export
