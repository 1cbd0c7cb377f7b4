// The configuration as the native algorithm reads it: source and target nodes moved to the native
// keys (as dense indices when the run is on a materialized graph), the natural orientation for
// nodeSimilarity, the property-based knn, and the gds flavour of pageRank.
#pragma once

#include <string_view>

#include "algorithms/framework/config.h"
#include "algorithms/gds/name_resolution.h"

namespace lumivale::algorithms {
class MaterializedGraph;
}

namespace lumivale::algorithms::gds {

// Rewrites `config` in place and returns the native algorithm name the run uses. `projected` is
// the materialized graph the run will see, nullptr for the live graph. Throws Semantic
// "<full name>: node N is not in the projected graph".
std::string_view rewrite_config(std::string_view full_name, const ResolvedGdsName& resolved,
                                ConfigMap& config, const MaterializedGraph* projected);

}  // namespace lumivale::algorithms::gds
