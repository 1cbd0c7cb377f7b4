// The node and relationship counts of the shell's banner, asked through the backend itself.
#pragma once

#include "cli/backend.h"

namespace lumivale::cli {

// Runs "MATCH (n) RETURN count(n) AS c" and "MATCH ()-[r]->() RETURN count(r) AS c" with no
// parameters; each count is the first value of the first row when that is an integer, else 0.
GraphCounts fetch_graph_counts(ShellBackend& backend);

}  // namespace lumivale::cli
