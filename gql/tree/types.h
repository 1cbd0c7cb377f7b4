// What an IS predicate tests: a type, a union of types, a label expression or a normal form.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gql/tree/label_expr.h"

namespace lumivale::gql {

// The data-less kinds, in their fixed order (Labeled, Normalized and Union follow them).
enum class SimpleType : std::uint8_t {
  Boolean,
  String,
  Integer,
  Float,
  Number,
  Node,
  Edge,
  Path,
  List,
  Map,
  Date,
  LocalTime,
  ZonedTime,
  LocalDatetime,
  ZonedDatetime,
  Duration,
  Any,
  Nothing,
};

struct TypePredicateKind;

namespace type_kind {
struct Labeled {
  LabelExpr expr;
};
// The normal form's name in upper case (NFC, NFD, NFKC, NFKD), absent when none was written.
struct Normalized {
  std::optional<std::string> form;
};
// Two or more simple kinds.
struct Union {
  std::vector<TypePredicateKind> members;
};
}  // namespace type_kind

struct TypePredicateKind {
  using Node = std::variant<SimpleType, type_kind::Labeled, type_kind::Normalized, type_kind::Union>;
  Node node;
};

}  // namespace lumivale::gql
