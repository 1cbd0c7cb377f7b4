// The "lumivale.ml." family of the CALL operator: per input row, in order, the arguments are
// evaluated in call order, the dispatcher answers, and its rows are bound to the YIELD items. An
// MlError fails the statement with the runtime error "ML procedure `<name>` failed: <text>".
#pragma once

#include <vector>

#include "cypher/frame/row.h"
#include "cypher/procedure/family_hooks.h"

namespace lumivale::ml_procedures {

std::vector<cypher::frame::Row> run_ml_call(const cypher::procedure::FamilyCall& call);

// Installs run_ml_call as the CALL operator's "lumivale.ml." family.
void install_ml_procedures();

}  // namespace lumivale::ml_procedures
