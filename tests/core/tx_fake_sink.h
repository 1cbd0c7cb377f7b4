// A commit sink for tests: keeps the appended batches in memory and fails on request, so commit's
// append and durability paths can be tested without a redo log.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/tx/commit_sink.h"

namespace lumivale::core::testing {

class FakeSink final : public CommitSink {
 public:
  struct Batch {
    std::vector<LogOp> ops;
    HybridTimestamp commit;
  };

  static GraphError append_error() {
    return GraphError(GraphError::Io{std::make_error_code(std::errc::no_space_on_device)});
  }
  static GraphError sync_error() {
    return GraphError(GraphError::Io{std::make_error_code(std::errc::io_error)});
  }

  std::uint64_t append(std::vector<LogOp> ops, HybridTimestamp commit) override {
    if (fail_append) throw append_error();
    std::lock_guard hold(mutex);
    batches.push_back({std::move(ops), commit});
    return batches.size();
  }
  // Commits waiting for durability call it from several threads; `on_wait` runs outside the lock.
  void wait_durable(std::uint64_t position) override {
    if (on_wait) on_wait();
    std::lock_guard hold(mutex);
    waited.push_back(position);
    if (fail_sync) throw sync_error();
  }
  std::uint64_t next_position() const override {
    std::lock_guard hold(mutex);
    return batches.size() + 1;
  }

  // The batches as replay takes them.
  std::vector<std::vector<LogOp>> op_batches() const {
    std::vector<std::vector<LogOp>> out;
    for (const Batch& b : batches) out.push_back(b.ops);
    return out;
  }

  std::atomic<bool> fail_append = false;
  std::atomic<bool> fail_sync = false;
  mutable std::mutex mutex;
  std::function<void()> on_wait;
  std::vector<Batch> batches;
  std::vector<std::uint64_t> waited;
};

}  // namespace lumivale::core::testing
