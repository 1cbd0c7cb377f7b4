// Comparison operators seen from the other side.
#pragma once

#include "cypher/ast/expr.h"

namespace lumivale::cypher::ast {

// The operator that keeps `a op b` true when its operands change places (`a < b` is `b > a`).
inline ComparisonOperator mirrored(ComparisonOperator op) {
  switch (op) {
    case ComparisonOperator::Lt:
      return ComparisonOperator::Gt;
    case ComparisonOperator::Lte:
      return ComparisonOperator::Gte;
    case ComparisonOperator::Gt:
      return ComparisonOperator::Lt;
    case ComparisonOperator::Gte:
      return ComparisonOperator::Lte;
    default:
      return op;
  }
}

}  // namespace lumivale::cypher::ast
