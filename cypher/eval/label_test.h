// The label test of an evaluated entity, shared by the tree walker and the compiled predicates.
#pragma once

#include <string_view>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

// Whether the entity carries the label (a relationship: has the type): null for null and for a
// node that is gone, false for any other kind of value. The label's id is remembered in
// `label_hint` when given.
CypherValue entity_has_label(const CypherValue& entity, std::string_view label,
                             const ast::EvalHint* label_hint, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::eval
