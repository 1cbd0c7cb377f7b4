// The mutate mode: the stream form of the algorithm run on a materialized graph, one result column
// stored as a property column of that graph, and the one row that reports it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "algorithms/catalog/row_assembly.h"
#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/config.h"
#include "algorithms/gds/name_resolution.h"
#include "algorithms/materialized/materialized_graph.h"

namespace lumivale::algorithms::gds {

// The per-node values of stream rows as the stream shows them: the first integer `nodeId` cell
// (a node id of the live graph) and the first `score`, `embedding`, `communityId` or
// `triangleCount` cell of each row, stored at that node's index in `graph` (null elsewhere; a
// node outside `graph` stores nothing). `written` counts the stored values.
PropertyColumn mutate_column(const std::vector<AlgorithmRow>& rows, const MaterializedGraph& graph,
                             std::uint64_t& written);

// Removes `mutateProperty` from `config`, runs the stream (its node ids translated as a stream's
// are), stores the column and returns the
// seven cells of the row. `graph` is the materialized graph of the run, nullptr when there is
// none. `before_store` runs once the stream is done, just before the column is stored: a throw
// refuses the change (the rights of a caller read again after a long run). Throws the Semantic
// mutate errors and the run's errors.
std::vector<Cell> run_mutate(std::string_view full_name, const ResolvedGdsName& resolved,
                             std::string_view native, ConfigMap& config, MaterializedGraph* graph,
                             const std::function<void()>& before_store = {});

}  // namespace lumivale::algorithms::gds
