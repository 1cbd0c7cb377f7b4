// The evaluator's door to the expression compiler, which sits on the floor above evaluation: a
// predicate that binds a variable per element is compiled once per evaluation and then run once
// per element. Declared here, defined in cypher/bytecode/.
#pragma once

#include <cstdint>
#include <memory>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

enum class PredicateAnswer : std::uint8_t { False, True, Null };

class PredicateProgram {
 public:
  virtual ~PredicateProgram() = default;
  // Null for a null value, True for Bool(true) and every other non-null non-boolean value.
  // Throws the CypherError the tree walker throws for the same row.
  virtual PredicateAnswer answer(const frame::Row& row, const core::GraphAccess& graph) const = 0;
  // The expression's value, as the tree walker would return it.
  virtual CypherValue value(const frame::Row& row, const core::GraphAccess& graph) const = 0;
};

// The compiled form of `expr` for rows of `layout`, or null when the compiler refuses it.
std::unique_ptr<PredicateProgram> compile_predicate(const ast::Expr& expr,
                                                    const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::eval
