// CommitSink: where a commit hands its logical operations to be made durable (the redo log of a
// database in per-commit durability mode). Defined here so commit can be built and tested before
// and apart from the log itself.
#pragma once

#include <cstdint>
#include <vector>

#include "core/tx/hybrid_clock.h"
#include "core/tx/log_op.h"

namespace lumivale::core {

class CommitSink {
 public:
  virtual ~CommitSink() = default;

  // Appends one record per operation, in order, then the COMMIT record carrying `commit`, under
  // the sink's own lock. Returns the position to wait for. Throws GraphError, having made nothing
  // of the batch durable or visible to recovery.
  virtual std::uint64_t append(std::vector<LogOp> ops, HybridTimestamp commit) = 0;
  // Waits until everything up to `position` is durable. Throws GraphError when that failed; once
  // it has failed, every later wait fails too (a later batch is never durable without an earlier
  // one), which lets failed commits undo their changes newest first.
  virtual void wait_durable(std::uint64_t position) = 0;
  // The position the next appended record gets: a copy of the graph taken now is exact up to it.
  virtual std::uint64_t next_position() const = 0;
};

}  // namespace lumivale::core
