// The rows of a started plan, pulled one at a time whatever form the plan started in: computed
// rows, computed batches, a streaming pipeline's windows (computed as they are reached) or the
// operator tree.
#pragma once

#include <cstddef>
#include <optional>

#include "cypher/executor/plan_execution.h"

namespace lumivale::cypher::executor {

class StreamSource {
 public:
  explicit StreamSource(Execution execution);
  StreamSource(StreamSource&&) noexcept = default;
  StreamSource& operator=(StreamSource&&) noexcept = default;
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  // The next row (moved out; the caller owns it), none at the end and after it. `graph` is the
  // view the plan was started on; a streaming pipeline reads its thread-shareable base and fails
  // with "BatchedMorsels requires sync graph" without one. Throws the plan's errors.
  std::optional<frame::Row> next_row(const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout);
  // Rows computed before the first pull (0 for a streaming pipeline or an operator tree).
  std::size_t known_rows() const;
  // Room worth reserving for the rows still to come: the computed rows, or a streaming pipeline's
  // ids not yet run (its window's rows included), or what the operator tree's root knows after
  // a pull; 0 when nothing suggests a count.
  std::size_t expected_rows() const;

 private:
  Execution execution_;
  operators::pipeline_par::RowBatches window_;  // the streaming pipeline's current window
  std::size_t batch_ = 0;                       // batch (or window chunk) being read
  std::size_t row_ = 0;                         // next row within it (or within all rows)
};

}  // namespace lumivale::cypher::executor
