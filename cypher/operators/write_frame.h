// The frame every writing operator shares: the first pull drains the whole input, performs every
// write for every row, and only then hands rows out; a LIMIT above never reduces the writes.
// Also the small helpers writers share: the writable view, the counters, the row environment.
#pragma once

#include <cstdint>
#include <vector>

#include "cypher/eval/eval_in_env.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

class WriteOperator : public BufferedOperator {
 public:
  explicit WriteOperator(OperatorPtr input) : input_(std::move(input)) {}

  // Writes `rows` input rows at a time instead of all of them: only for a plan whose reads cannot
  // see what its writes make and whose rows nobody reads after the writes (see streamed_writes.h).
  void write_in_batches(std::size_t rows) { batch_rows_ = rows; }
  // The rows are dropped once written and none is handed out: only for the top writer of such a
  // plan, whose caller drops every row it pulls. Their buffers go back to the row pool for the
  // next batch, and no row is counted again on its way out.
  void drop_rows_after_writes() { drop_rows_ = true; }

 protected:
  // Drains the input (once: the input is released after the drain), then `write_rows`. Graph
  // errors leave as CypherError Graph. An error leaves the operator unfilled and the writes made
  // so far in the view; callers stop at the first error.
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) final;
  bool more_to_compute() const final { return input_ != nullptr; }
  // Performs the writes for the drained rows in order and returns the output rows.
  virtual std::vector<frame::Row> write_rows(std::vector<frame::Row> rows, core::GraphAccess& graph,
                                             const frame::FrameLayout& layout) = 0;

 private:
  OperatorPtr input_;
  std::size_t batch_rows_ = SIZE_MAX;
  bool drop_rows_ = false;
};

// The statement's view for writing. Pulls receive it read-only by contract; a view that refuses
// writes does so itself (ReadOnlyTransaction), so writing through it is sound.
core::GraphAccess& writable_view(const core::GraphAccess& graph);

// Adds `n` to one counter of the running statement (nothing without a context).
void count_change(std::uint64_t eval::QueryStatistics::*counter, std::uint64_t n = 1);

// The row's variables by name, null slots left out.
eval::BindingMap row_environment(const frame::Row& row, const frame::FrameLayout& layout);

// Stores `value` in the slot of `name`, when the layout has one.
void bind_value(frame::Row& row, const frame::FrameLayout& layout, std::string_view name,
                CypherValue value);

// Runs `f`, turning a store error into CypherError Graph.
template <class F>
decltype(auto) graph_call(F&& f);

}  // namespace lumivale::cypher::operators

#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::operators {

template <class F>
decltype(auto) graph_call(F&& f) {
  try {
    return f();
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

}  // namespace lumivale::cypher::operators
