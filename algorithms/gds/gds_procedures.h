// The gds.* procedures as the CALL operator reaches them: the graph catalog procedures
// (gds.graph.project, project.cypher, list, exists, drop) and the node-property procedures
// (nodeProperties.stream / .write / .drop, nodeProperty.stream), each run once per input row with
// its arguments evaluated in order and only as far as needed. Every call works on the catalog of
// the statement's database. Every other gds.* name is an algorithm procedure (algorithm_procedures.h).
#pragma once

#include <vector>

#include "cypher/frame/row.h"
#include "cypher/procedure/family_hooks.h"

namespace lumivale::algorithms::gds {

// Every output row of the call in input-row order, or a thrown CypherError (the rows of earlier
// input rows are then discarded; their catalog changes and writes stay).
std::vector<cypher::frame::Row> call_gds_procedure(const cypher::procedure::FamilyCall& call);

// Installs call_gds_procedure as the CALL operator's "gds." family.
void install_gds_procedures();

}  // namespace lumivale::algorithms::gds
