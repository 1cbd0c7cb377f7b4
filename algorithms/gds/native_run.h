// One run of the native algorithm behind a gds procedure, on a materialized graph or on the live
// graph, with its outcomes in the gds procedures' words.
#pragma once

#include <string_view>
#include <vector>

#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/config.h"

namespace lumivale::core {
class GraphAccess;
}
namespace lumivale::algorithms {
class MaterializedGraph;
}

namespace lumivale::algorithms::gds {

// Runs "lumivale." + native + "." + mode with every column. Throws Semantic "<full name>: native
// engine `<procedure>` is not registered" and Runtime "<full name>: <algorithm error text>".
// `live` is the graph of a run without a materialized graph; with one, a write computes on the
// materialized graph and writes through `live`, when given. The output keeps its rows charged to
// the statement while the caller holds it.
AlgorithmOutput run_gds_native(std::string_view full_name, std::string_view native,
                               std::string_view mode, const ConfigMap& config,
                               const MaterializedGraph* projected, core::GraphAccess* live);

}  // namespace lumivale::algorithms::gds
