// The schema commands (index and constraint creation and dropping, ANALYZE): one operator per
// command over a common frame. The first pull does the command's work once, whatever the outcome,
// and never yields a row; on success exactly one update counter of the statement rises (none for
// ANALYZE and for an IF [NOT] EXISTS that finds nothing to do); store errors leave unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators::schema {

// A name field of a schema plan node: the text itself, or the statement parameter named after the
// marker 0x01 "param" 0x01, which must hold a non-empty STRING (Semantic error when absent, Type
// error otherwise).
std::string resolve_ddl_name(std::string_view name);

// The dimension CREATE VECTOR INDEX takes when none is given: the length of the first value, over
// the label's nodes in order, that is a non-empty list of numbers; none when no node has one.
std::optional<std::uint64_t> infer_vector_dimension(const core::GraphAccess& graph,
                                                    std::string_view label,
                                                    std::string_view property);

// The command operator for one of the eleven schema plan kinds, or nullptr for any other plan.
// The operator borrows `plan`, which must outlive it.
OperatorPtr make_schema_command(const planner::LogicalPlan& plan);

}  // namespace lumivale::cypher::operators::schema
