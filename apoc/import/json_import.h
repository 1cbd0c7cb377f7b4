// The JSON-lines import: one JSON document per non-empty line, as the JSON export writes them —
// nodes with type "node", a String id, labels and properties; relationships with type
// "relationship", a label and start and end objects carrying the end nodes' ids. Relationships
// are created after the last line, so they may come before their nodes.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/graph/graph_access.h"
#include "apoc/import/import_file.h"
#include "cypher/functions/json.h"

namespace lumivale::apoc {

// One JSON document per line. A line that is no JSON fails with the line and column in the text
// and, when given, the name of the file it came from.
ImportCounts import_json(core::GraphAccess& graph, std::string_view text,
                         std::string_view file = {});

}  // namespace lumivale::apoc
