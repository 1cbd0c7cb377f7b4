// The evaluator's compiled predicates, run on the stack machine.
#include "cypher/eval/predicate_program.h"

#include "cypher/bytecode/program.h"

namespace lumivale::cypher::eval {
namespace {

class MachinePredicate final : public PredicateProgram {
 public:
  explicit MachinePredicate(bytecode::Program program) : program_(std::move(program)) {}
  PredicateAnswer answer(const frame::Row& row, const core::GraphAccess& graph) const override {
    switch (program_.eval_ternary(row, graph)) {
      case bytecode::TriBool::False:
        return PredicateAnswer::False;
      case bytecode::TriBool::True:
        return PredicateAnswer::True;
      case bytecode::TriBool::Null:
        break;
    }
    return PredicateAnswer::Null;
  }

  CypherValue value(const frame::Row& row, const core::GraphAccess& graph) const override {
    return program_.eval_value(row, graph);
  }

 private:
  bytecode::Program program_;
};

}  // namespace

std::unique_ptr<PredicateProgram> compile_predicate(const ast::Expr& expr,
                                                    const frame::FrameLayout& layout) {
  auto program = bytecode::Program::compile(expr, layout);
  if (!program) return nullptr;
  return std::make_unique<MachinePredicate>(std::move(*program));
}

}  // namespace lumivale::cypher::eval
