// The algorithm procedures lumivale.<algorithm>.<mode> as the CALL operator reaches them: the name
// resolved in the calling thread's catalogue, the settings map taken from the first argument, the
// entry's runner for the mode run on the statement's graph, and its rows bound to the YIELD
// variables.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/config.h"
#include "cypher/frame/row.h"
#include "cypher/procedure/family_hooks.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::algorithms {

// The entry's runner for the name's mode, run on `graph`; none when the name is not a registered
// algorithm procedure. Throws the run's AlgorithmError.
std::optional<AlgorithmOutput> run_native_algorithm(std::string_view procedure_name,
                                                    const ConfigMap& config,
                                                    core::GraphAccess& graph,
                                                    const RequestedColumns& requested);

// The "lumivale." family of the CALL operator: per input row in order, the settings map, the run
// and its rows bound, input-major. Throws CypherError.
std::vector<cypher::frame::Row> run_algorithm_call(const cypher::procedure::FamilyCall& call);

// Installs run_algorithm_call as the CALL operator's "lumivale." family.
void install_algorithm_procedures();

}  // namespace lumivale::algorithms
