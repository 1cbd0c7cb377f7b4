// The metadata rows of the stored schema: one row per (label or relationship type, property)
// that the sampled data shows, with its type name and its index and constraint flags.
#pragma once

#include <vector>

#include "cypher/operators/call/procedure_row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc {

// Columns label, property, count (always 0), unique, index, existence, type, array,
// elementType; node rows, then relationship rows, in the order of the sampled type-properties
// rows they come from (a label set's row files under its smallest label; rows without a
// property are left out). Node rows take their flags from node indexes and node constraints,
// relationship rows from single-property relationship indexes and relationship constraints, so
// a type named like a label never borrows the label's. Never fails.
std::vector<cypher::operators::ProcedureRow> meta_data_rows(const core::GraphAccess& graph);

}  // namespace lumivale::apoc
