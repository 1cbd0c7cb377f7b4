// Conjunct splitting.
#include "cypher/ast/split_conjunctions.h"

namespace lumivale::cypher::ast {

void split_conjunctions(const ast::Expr& expr, std::vector<ast::Expr>& out) {
  const ast::Expr* current = &expr;
  while (const auto* op = current->as<ast::BinaryOp>()) {
    if (op->op != ast::BinaryOperator::And) break;
    split_conjunctions(*op->left, out);
    current = op->right.get();
  }
  out.push_back(current->clone());
}

}  // namespace lumivale::cypher::ast
