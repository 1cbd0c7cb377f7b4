// The check the import fuzz targets share: the counts an import reports are what the store holds.
#pragma once

#include "core/graph/graph_store.h"
#include "apoc/import/import_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {

inline void require_counts_in_store(const apoc::ImportCounts& counts,
                                    const core::GraphStore& graph) {
  require(counts.nodes == graph.node_count(), "the node count differs from the store");
  require(counts.relationships == graph.edge_count(),
          "the relationship count differs from the store");
}

}  // namespace lumivale::fuzz
