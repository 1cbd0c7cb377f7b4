// The mutate mode: the stream form of the algorithm run on a materialized graph, one result column
// stored as a property column of that graph, and the one row that reports it.
#pragma once

#include <string_view>
#include <vector>

#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/config.h"
#include "algorithms/gds/row_assembly.h"
#include "algorithms/materialized/materialized_graph.h"

namespace lumivale::cypher::algorithms::gds {

// The per-node values of stream rows: the first integer `nodeId` cell and the first `score`,
// `embedding`, `communityId` or `triangleCount` cell of each row, stored at that index when it is
// within `node_count` (null elsewhere). `written` counts the stored values.
PropertyColumn mutate_column(const std::vector<AlgorithmRow>& rows, std::uint64_t node_count,
                             std::uint64_t& written);

// Removes `mutateProperty` from `config`, runs the stream, stores the column and returns the
// seven cells of the row. `graph` is the materialized graph of the run, nullptr when there is
// none. Throws the Semantic mutate errors and the run's errors.
std::vector<Cell> run_mutate(std::string_view full_name, std::string_view native, ConfigMap& config,
                             MaterializedGraph* graph);

}  // namespace lumivale::cypher::algorithms::gds
