// A sampled picture of the data's shape: per label combination (or relationship type) the
// property names seen, the value types under each, and whether every sampled entity has it.
#pragma once

#include <cstdint>
#include <vector>

#include "cypher/operators/call/procedure_row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// Entities examined per label or relationship type; failed lookups use up places too.
inline constexpr std::size_t kTypePropertiesSampleLimit = 10000;

// Rows of db.schema.relTypeProperties (relationships true: relType, propertyName, propertyTypes,
// mandatory) or db.schema.nodeTypeProperties (nodeType, nodeLabels, propertyName, propertyTypes,
// mandatory), ordered by key, then property name. A node is filed only while its smallest label is
// sampled. A passed statement deadline stops the sampling silently. Never fails.
std::vector<ProcedureRow> schema_type_properties_rows(const core::GraphAccess& graph,
                                                      bool relationships);

// True when the installed statement's deadline has passed (never without a deadline).
bool statement_deadline_passed();

}  // namespace lumivale::cypher::operators
