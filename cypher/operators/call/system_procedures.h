// The db.* and dbms.* procedures: token catalogues, the sampled schema, the full-text analyzers,
// the settings, and the administrative procedures with fixed answers. None of them changes
// anything, including those whose answers speak of clearing, killing or collecting.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/frame/row.h"
#include "cypher/operators/call/bind_rows.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// The rows of a CALL of `name`, whose output-column table entry is `columns`: a procedure without
// columns passes a copy of every input row through; a name with columns but no answer here gives
// no rows. Throws the evaluation error of an argument unchanged.
std::vector<frame::Row> run_system_procedure(std::string_view name,
                                             std::span<const std::string_view> columns,
                                             const std::optional<std::vector<ast::Expr>>& arguments,
                                             const YieldBinding& binding,
                                             std::span<const frame::Row> input,
                                             const core::GraphAccess& graph);

// The 62 stop words of the english analyzer, in their fixed order.
std::span<const std::string_view> english_stop_words();

}  // namespace lumivale::cypher::operators
