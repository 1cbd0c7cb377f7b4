// The result rows of a gds run made ready for output, edited in place: dense indices of a
// materialized run turned back into database node ids, path values built from node-id and cost
// lists, the hits scores folded into one map and the clustering coefficient left out of the
// triangle stream. Scores pass unchanged: every mode reports the values the algorithm computed.
#pragma once

#include <vector>

#include "algorithms/framework/catalogue.h"
#include "algorithms/gds/name_resolution.h"

namespace lumivale::core {
class GraphAccess;
}
namespace lumivale::algorithms {
class MaterializedGraph;
}

namespace lumivale::algorithms::gds {

// The dense indices of a run on `projected` in the cells that name nodes ("nodeId", "nodeIds",
// "sourceNodeId", "targetNodeId", and "communityId" where a community is named by a node) turned
// into the node ids of the live graph. Stream and mutate both go through here, so the values a
// mutate stores are the ones a stream shows.
void translate_node_ids(std::vector<AlgorithmRow>& rows, const ResolvedGdsName& resolved,
                        const MaterializedGraph& projected);

// `projected` is the materialized graph the rows came from, nullptr after a live run; path nodes
// are read from `live`.
void postprocess_rows(std::vector<AlgorithmRow>& rows, const ResolvedGdsName& resolved,
                      const MaterializedGraph* projected, const core::GraphAccess& live);

}  // namespace lumivale::algorithms::gds
