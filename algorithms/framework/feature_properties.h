// The check every algorithm that reads node properties as numeric features makes before it reads
// them: a misnamed property, or one holding text, would otherwise read as a silent 0 and give
// results that look right. Nodes that only lack a property some other node holds are fine (the
// algorithm's own default applies), and so is an empty projection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/framework/projected_graph.h"
#include "cypher/procedure/feature_values.h"

namespace lumivale::algorithms {

using cypher::procedure::FeatureValues;

// Reads every named property on every node of `nodes` (a Null counts as absent) and throws
// AlgorithmError InvalidConfig naming `setting` and the property when a value is not of the
// accepted kinds ("<setting> names 'p', which holds a String on node 42; features must be ..."),
// or, when `nodes` is not empty, when no node holds the property at all ("<setting> names 'p',
// which no node of the projection holds"). The node is reported by the id users see.
void check_feature_properties(const ProjectedGraph& graph, const std::vector<std::uint64_t>& nodes,
                              std::string_view setting, const std::vector<std::string>& names,
                              FeatureValues accepted);

}  // namespace lumivale::algorithms
