// The four procedures the CALL operator answers itself: the vector index creation and the three
// that write a vector property onto a node or a relationship, keeping its indexes in step.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// True for db.index.vector.createNodeIndex and the three db.create.set*VectorProperty names.
bool is_vector_procedure(std::string_view name);

// The rows of a CALL of one of those names (`name` must be one). The index creation evaluates its
// arguments once, against a row of nulls, and passes a copy of every input row on; the property
// procedures run once per input row and give a copy of it, with the node bound for
// db.create.setVectorProperty. Writes go through the statement's view: a read-only view refuses
// them with its own error. The first error ends the call; writes made for earlier rows stay.
std::vector<frame::Row> vector_procedures(
    std::string_view name, const std::optional<std::vector<ast::Expr>>& arguments,
    const std::vector<std::pair<std::string, std::string>>& yields,
    std::span<const frame::Row> input, const core::GraphAccess& graph,
    const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
