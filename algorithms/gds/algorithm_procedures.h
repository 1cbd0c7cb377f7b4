// The gds.<algorithm>.<mode> procedures and gds.<anything>.estimate: the name resolved once, then
// per input row the graph chosen (a catalog graph by name, an ad-hoc Cypher projection, or the
// live graph), the configuration rewritten, the native algorithm run and its rows shaped and
// bound. An error for any input row ends the call.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/frame/row.h"
#include "cypher/procedure/family_hooks.h"

namespace lumivale::algorithms::gds {

// Every name beginning "gds." that is not a catalog procedure. `database` is the catalog view
// the names resolve in.
std::vector<cypher::frame::Row> call_gds_algorithm_procedure(
    const cypher::procedure::FamilyCall& call, std::string_view database);

}  // namespace lumivale::algorithms::gds
