#include "cypher/ast/binary_chain.h"

namespace lumivale::cypher::ast {

Expr join_binary_chain(Expr first, std::vector<std::pair<BinaryOperator, Expr>> rest) {
  if (rest.size() > kBinaryChainAfter) return BinaryChain{box(std::move(first)), std::move(rest)};
  for (auto& [op, operand] : rest) {
    first = BinaryOp{box(std::move(first)), op, box(std::move(operand))};
  }
  return first;
}

}  // namespace lumivale::cypher::ast
