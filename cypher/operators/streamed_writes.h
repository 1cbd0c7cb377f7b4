// Writes a batch of rows at a time for the statements that read a CSV source or unwind a list and
// only create: the eager form holds every row of the file (with its map of fields) or of the list
// before the first write, which for a large file is most of the statement's memory, and for a
// loader's list parameter more rows than the row pool recycles.
#pragma once

#include <cstddef>

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// No more rows than the row pool keeps, so each batch's rows take the buffers of the last one.
inline constexpr std::size_t kStreamedWriteBatch = 2048;
static_assert(kStreamedWriteBatch <= frame::kRowPoolCapacity);

// The operator tree of `plan` with its writes made `batch` rows at a time and LOAD CSV reading a
// record per pull, or null when the plan does not have that shape. The shape, from the top:
// CREATEs (at most one making nodes and one making relationships) mixed with filters, plain
// projections and index lookups of nodes, then LOAD CSV or UNWIND over the empty row. It makes the writes of
// the eager form in the same order (so the same ids) and fails with the same errors; a failure
// after some batches leaves their writes in the transaction, as an eager write failing part-way
// leaves its earlier rows' writes, and the failed statement's transaction discards them. Sound
// because:
// - the caller drops the rows (the statement returns none), so nothing reads after a write;
// - what the reads below the writes see does not change under them: with nodes created nothing
//   below reads the graph, with only relationships created only nodes are read (by label and
//   property), and no expression holds a pattern, a subquery or a namespaced function, which could
//   read anything.
// Off when the query context turns shortcuts off.
OperatorPtr build_streamed_writes(const planner::LogicalPlan& plan,
                                  std::size_t batch = kStreamedWriteBatch);

}  // namespace lumivale::cypher::operators
