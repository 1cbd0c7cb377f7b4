// Label expressions: which labels a node (or types an edge) must carry. Conjunction and
// disjunction are flat and n-ary; parentheses leave no node.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "gql/tree/span.h"

namespace lumivale::gql {

struct LabelExpr;

namespace label {
struct Label {
  std::string name;
  Span span;
};
struct Wildcard {
  Span span;
};
struct Conjunction {
  std::vector<LabelExpr> operands;
  Span span;
};
struct Disjunction {
  std::vector<LabelExpr> operands;
  Span span;
};
struct Negation {
  Box<LabelExpr> operand;
  Span span;
};
}  // namespace label

struct LabelExpr {
  using Node = std::variant<label::Label, label::Wildcard, label::Conjunction, label::Disjunction,
                            label::Negation>;
  Node node;

  Span span() const {
    return std::visit([](const auto& n) { return n.span; }, node);
  }
};

}  // namespace lumivale::gql
