// Re-creating the index and constraint definitions a database file stores, on a freshly rebuilt
// store. A definition that fails is skipped and reported, never fatal to the load.
#pragma once

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/snapshot_file.h"

namespace lumivale::core {

// Property indexes, constraints, relationship indexes and vector indexes, in that order; each
// failure adds a line (kind, definition, reason) to `skipped`.
void recreate_definitions(GraphStore& g, const SnapshotContents& c,
                          std::vector<std::string>& skipped);

// Full-text, point and text indexes, filled from the loaded nodes.
void recreate_secondary_indexes(GraphStore& g, const SnapshotContents& c,
                                std::vector<std::string>& skipped);

}  // namespace lumivale::core
