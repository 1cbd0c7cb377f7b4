// The node and relationship counts of the shell's banner and the names offered for completion,
// asked through the backend itself.
#pragma once

#include "cli/backend.h"

namespace lumivale::cli {

// Runs "MATCH (n) RETURN count(n) AS c" and "MATCH ()-[r]->() RETURN count(r) AS c" with no
// parameters; each count is the first value of the first row when that is an integer, else 0.
GraphCounts fetch_graph_counts(ShellBackend& backend);

// The first text of every row of "CALL db.labels()", "CALL db.relationshipTypes()" and
// "CALL db.propertyKeys()", in that order and as the server lists them (duplicates kept); a
// failing query adds nothing.
std::vector<std::string> fetch_schema_names(ShellBackend& backend);

}  // namespace lumivale::cli
