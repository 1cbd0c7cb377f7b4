// The choice between the ordinary operator tree and the batched pipelines for one plan: large
// read chains over a node scan run in chunks, to completion when ORDER BY, DISTINCT or LIMIT
// must be applied again over the joined rows, else as a stream of windows.
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/pipeline_par_plan.h"
#include "cypher/operators/pipeline_par_run.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators::pipeline_par {

// Below this many source ids (and below kDeepSourceThreshold at two or more hops) the ordinary
// tree runs: the pool would cost more than it saves.
inline constexpr std::size_t kSourceThreshold = 10000;
inline constexpr std::size_t kDeepSourceThreshold = 32;

// A started pipeline: all rows, the chunks' rows in order, or a live streaming pipeline.
using PipelineStart =
    std::variant<std::vector<frame::Row>, RowBatches, std::unique_ptr<BatchedMorsels>>;

// The Runtime error "IndexRangeScan only supports Gt/Gte/Lt/Lte".
CypherError index_range_operator_error();

// The ids a chain's source scan emits, in the order the ordinary scan emits them, read through
// `sync`. Throws the bound's evaluation error of an index range, and index_range_operator_error
// for a comparison the range scan does not take.
std::vector<std::uint64_t> pipeline_source_ids(const PipelineSource& source,
                                               core::GraphAccess& sync,
                                               const frame::FrameLayout& layout);

// Starts the plan as a pipeline, or none when the ordinary tree should run: the view has no
// thread-shareable base, the plan is no pipeline chain or writes, its source is small, its ORDER
// BY keys name no result column, the statement turned shortcuts off, or another small pipeline
// is running. Throws the bound's evaluation error of an index-range source and the pipeline's
// first error.
std::optional<PipelineStart> start_pipeline(const planner::LogicalPlan& plan,
                                            const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators::pipeline_par
