// Building a left-nested run of binary operators in the form the parser gives it: a BinaryOp
// tree when short, one flat BinaryChain when long (see BinaryChain in expr.h).
#pragma once

#include <utility>
#include <vector>

#include "cypher/ast/expr.h"

namespace lumivale::cypher::ast {

// (((first op1 x1) op2 x2) ...) for the links of `rest` in order: `first` itself when there are
// none, a BinaryOp tree for at most kBinaryChainAfter links, a BinaryChain for more.
Expr join_binary_chain(Expr first, std::vector<std::pair<BinaryOperator, Expr>> rest);

}  // namespace lumivale::cypher::ast
