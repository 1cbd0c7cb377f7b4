// A list of independent work items cut into contiguous pieces on the worker pool, each worker
// running under a copy of the statement's context, so the limit checks a body makes on a worker
// see the statement's deadline and memory. The first failure stops every piece at its next
// check of `stopped` and is rethrown on the calling thread once all pieces have returned.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>

#include "core/graph/parallel_jobs.h"
#include "cypher/eval/query_context.h"

namespace lumivale::algorithms {

class PieceStop {
 public:
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void fail(std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (!first_) first_ = std::move(error);
    }
    stop_.store(true, std::memory_order_relaxed);
  }
  void rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::exception_ptr first_;
};

// About `per_worker` pieces per worker of the current arena, never more than `count`.
inline std::size_t piece_count(std::size_t count, std::size_t per_worker) {
  const std::size_t workers =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return std::min(count, workers * per_worker);
}

// body(begin, end, stop) for each piece [begin, end) of 0 .. count - 1; a body checks
// stop.stopped() between its items. Rethrows the first failure of any body.
template <class Body>
void run_in_pieces(std::size_t count, std::size_t pieces, const Body& body) {
  if (count == 0 || pieces == 0) return;
  PieceStop stop;
  const cypher::eval::QueryContext* owner = cypher::eval::current_query_context();
  core::isolated([&] {
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& range) {
      std::optional<cypher::eval::QueryContext> copy;
      if (owner != nullptr) copy.emplace(owner->worker_copy());
      std::optional<cypher::eval::QueryContextGuard> guard;
      if (copy) guard.emplace(*copy);
      for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
        if (stop.stopped()) return;
        try {
          body(count * piece / pieces, count * (piece + 1) / pieces, stop);
        } catch (...) {
          stop.fail(std::current_exception());
          return;
        }
      }
    });
  });
  stop.rethrow();
}

}  // namespace lumivale::algorithms
