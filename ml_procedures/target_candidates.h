// Which integer node properties could serve as a classification target: for every property key
// that holds an INTEGER on at least one node, how many nodes hold one, on which labels, and how
// many distinct values (future classes) there are.
#pragma once

#include <array>
#include <string_view>

#include "ml_procedures/procedure_output.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::ml_procedures {

inline constexpr std::array<std::string_view, 5> kTargetCandidateColumns = {
    "propertyName", "totalNodes", "labelledNodes", "labelsWithProperty", "distinctValues"};

// One row per such key, in key byte order; totalNodes is the number of nodes the view sees, the
// same in every row. Reads only; a node that cannot be read is passed over, and an entry that
// cannot be decoded ends the walk of its node's properties. No failure of its own.
MlProcedureOutput target_candidate_stats(const core::GraphAccess& graph);

}  // namespace lumivale::ml_procedures
