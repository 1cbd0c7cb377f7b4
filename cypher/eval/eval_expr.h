// eval_expr: the tree-walking evaluator of one expression for one row. It serves every
// expression that does not run as a compiled program: projections, sort keys, SET values,
// arguments, and the sub-expressions of every composite expression.
#pragma once

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
class Interner;
}

namespace lumivale::cypher::eval {

// The value of `expr` for `row` (built for `layout`), reading the graph and the parameters of the
// query context installed on this thread. Never writes. Throws CypherError: Type and Semantic
// errors of the expression language, Runtime for a row that does not fit its layout.
CypherValue eval_expr(const ast::Expr& expr, const frame::Row& row, const core::GraphAccess& graph,
                      const frame::FrameLayout& layout);

// Truth of a value used as a condition: true for Bool(true) and every non-null non-boolean value,
// false for Bool(false), none for null.
std::optional<bool> condition_truth(const CypherValue& value);

// The runtime value of a literal.
CypherValue literal_value(const ast::Literal& literal);

// The dynamic label test behind the internal function `has_label: Null, or a Bool.
// A constant label's id is remembered in `label_hint` when given.
CypherValue has_dynamic_label(const ast::Expr& entity, const ast::Expr& label,
                              const frame::Row& row, const core::GraphAccess& graph,
                              const frame::FrameLayout& layout,
                              const ast::EvalHint* label_hint = nullptr);

// Node and relationship ids from 2^62 up belong to values that never lived in the store, so their
// existence is not checked before a property read.
inline constexpr std::uint64_t kUncheckedEntityIds = std::uint64_t{1} << 62;

// The stored property of a referenced node/relationship: null when absent; any graph error
// (the entity is gone) is the Semantic error "deleted entity access".
CypherValue referenced_node_property(const core::GraphAccess& graph, std::uint64_t id,
                                     std::string_view key);
CypherValue referenced_edge_property(const core::GraphAccess& graph, std::uint64_t id,
                                     std::string_view key);

// The stored property of node `id` by its key's interned id, as `n.key` reads a node the row
// holds (through the row's memo and the column reads installed on this thread, those unless
// `columns_asked`: the caller asked them and they left it to the record): null when absent,
// "deleted entity access" for a missing node.
CypherValue node_property_by_key(const core::GraphAccess& graph, std::uint64_t id,
                                 std::uint32_t key_id, bool columns_asked = false);

// The interned id of `name` (a property key, a label), through a hint kept in the expression
// tree: tagged with the interner's serial, so the name is looked up once per interner rather
// than once per row. None when the interner holds no such name (then nothing is remembered: the
// statement itself may create it).
std::optional<std::uint32_t> hinted_name_id(const core::Interner& interner, std::string_view name,
                                            const ast::EvalHint& hint);

// value.key as the Property expression reads it: references through the graph, materialised
// entities after checking they still exist, everything else by eval_property_access.
CypherValue read_property(const CypherValue& object, std::string_view key,
                          const core::GraphAccess& graph);

// The IN membership rule: Null for a null list, Type error for a non-list, else the scan.
CypherValue eval_in(const CypherValue& element, const CypherValue& list);

}  // namespace lumivale::cypher::eval
