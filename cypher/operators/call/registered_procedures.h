// Procedures of the registry (tests and the conformance runner register them; the product
// registers none): each answers the rows of its table whose parameter values equal the call's
// arguments.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/frame/row.h"
#include "cypher/operators/call/bind_rows.h"
#include "cypher/procedure/registry.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// For each input row: the arguments (written ones evaluated against the row; without an argument
// list, the query parameters named like the procedure's parameters), then every table row whose
// parameter columns equal them, bound by output column. A procedure without outputs passes its
// input through.
std::vector<frame::Row> run_registered_procedure(
    const procedure::ProcedureEntry& entry, const std::optional<std::vector<ast::Expr>>& arguments,
    const YieldBinding& binding, std::span<const frame::Row> input, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::operators
