// The display text of runtime values: the one text form that procedure results and arguments,
// string conversion and the text outputs use. It is for people, not a literal syntax: strings are
// not escaped and map keys are not quoted. Distinct from the debug text (diagnostics), the
// concatenation text of "+" and the stored-property text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::values {

// Appends the text of `value`: null, true, -42, 3.0, 0.1 (floats positional, never with an
// exponent; NaN, inf, -inf), "Ann" (quoted, unescaped), [1, "a"], {age: 42, name: "Ann"} (keys in
// byte order), (id=1:Person {name: "Ann"}), [id=5:KNOWS 1->2], (id=3), [id=5:etype#0 1->2],
// <(id=1)-[id=5:R 1->2]-(id=2)>, 0AFF for bytes, and the temporal texts. Node and relationship
// properties print as their runtime values in key order. Nesting is bounded by the value limits.
void fmt_value(std::string& out, const CypherValue& value);
std::string fmt_value(const CypherValue& value);

// Appends a float as fmt_value writes it.
void fmt_float(std::string& out, double value);

// The text of a procedure's first argument for one input row: empty without arguments or for
// null, a string as itself (no quotes), anything else its fmt_value text. Throws the argument's
// evaluation error unchanged.
std::string procedure_arg_text(const std::optional<std::vector<ast::Expr>>& arguments,
                               const frame::Row& row, const core::GraphAccess& graph,
                               const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::values
