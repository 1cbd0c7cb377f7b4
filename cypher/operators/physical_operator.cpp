// Buffered hand-out and draining.
#include "cypher/operators/physical_operator.h"

#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <string>

#include "core/graph/parallel_jobs.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::operators {
namespace {

// From this many rows on, the rows computed are measured on the pool.
constexpr std::size_t kPooledSizingRows = std::size_t{1} << 16;

// Drains of at most this many rows reserve room for all of them at once.
constexpr std::size_t kReservedDrainRows = 1 << 16;

// The charge of the buffered operator whose compute_rows runs on this thread, innermost first.
thread_local eval::MemoryCharge* t_computing = nullptr;

}  // namespace

void BufferedOperator::compute_if_needed(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) {
  if (rows_ && position_ >= rows_->size() && more_to_compute()) rows_.reset();
  while (!rows_) {
    struct Computing {
      eval::MemoryCharge* outer;
      ~Computing() { t_computing = outer; }
    } computing{std::exchange(t_computing, &held_)};
    known_sizes_.clear();
    try {
      rows_ = compute_rows(graph, layout);
    } catch (...) {
      held_.reset();
      known_sizes_.clear();
      throw;
    }
    position_ = 0;
    // What compute_rows drained and built is gone by now; the rows to hand out remain.
    held_.reset();
    // Each row's bytes are counted once: charged now, given back as the row is handed out.
    if (known_sizes_.size() == rows_->size()) {
      row_sizes_ = std::move(known_sizes_);
      std::uint64_t total = 0;
      for (const std::uint64_t bytes : row_sizes_) total += bytes;
      held_.add(total);
    } else {
      const std::size_t n = rows_->size();
      row_sizes_.resize(n);
      const auto measure = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          if (i + frame::kRowsAhead < end) frame::prefetch_row((*rows_)[i + frame::kRowsAhead]);
          row_sizes_[i] = eval::row_bytes((*rows_)[i]);
        }
      };
      if (n >= kPooledSizingRows && tbb::this_task_arena::max_concurrency() > 1) {
        // Each row's cells lie in a buffer of its own: many rows are measured on the pool.
        core::isolated([&] {
          core::parallel_loop(
              tbb::blocked_range<std::size_t>(0, n, 1 << 14),
              [&](const tbb::blocked_range<std::size_t>& r) { measure(r.begin(), r.end()); });
        });
      } else {
        measure(0, n);
      }
      std::uint64_t total = 0;
      for (const std::uint64_t bytes : row_sizes_) total += bytes;
      held_.add(total);
    }
    known_sizes_.clear();
    if (rows_->empty() && more_to_compute()) rows_.reset();
  }
}

std::optional<frame::Row> BufferedOperator::next(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) {
  compute_if_needed(graph, layout);
  if (position_ >= rows_->size()) {
    held_.reset();
    return std::nullopt;
  }
  held_.sub(row_sizes_[position_]);
  return std::move((*rows_)[position_++]);
}

std::size_t BufferedOperator::take_block(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout,
                                         std::vector<frame::Row>& out, std::size_t max,
                                         std::vector<std::uint64_t>* bytes) {
  std::size_t taken = 0;
  while (taken < max) {
    if (!rows_ || position_ >= rows_->size()) {
      // Computing, the next batch and the end are next()'s.
      std::optional<frame::Row> row = next(graph, layout);
      if (!row) break;
      // The row handed out was the one before the position.
      if (bytes != nullptr) bytes->push_back(row_sizes_[position_ - 1]);
      out.push_back(std::move(*row));
      ++taken;
      continue;
    }
    const std::size_t n = std::min(max - taken, rows_->size() - position_);
    reserve_more(out, n);
    std::uint64_t given = 0;
    for (std::size_t i = position_; i < position_ + n; ++i) {
      given += row_sizes_[i];
      out.push_back(std::move((*rows_)[i]));
    }
    if (bytes != nullptr) {
      bytes->insert(bytes->end(), row_sizes_.begin() + static_cast<std::ptrdiff_t>(position_),
                    row_sizes_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
    }
    held_.sub(given);
    position_ += n;
    taken += n;
  }
  return taken;
}

bool BufferedOperator::take_rest(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                                 std::vector<frame::Row>& out, std::vector<std::uint64_t>* bytes) {
  if (!out.empty() || (rows_ && position_ < rows_->size() && more_to_compute())) return false;
  compute_if_needed(graph, layout);
  if (more_to_compute()) {
    // Batches come one by one: the rows of this one go back for next() to hand out.
    return false;
  }
  if (position_ == 0) {
    out.swap(*rows_);
    if (bytes != nullptr) {
      if (bytes->empty()) {
        bytes->swap(row_sizes_);
      } else {
        bytes->insert(bytes->end(), row_sizes_.begin(), row_sizes_.end());
      }
    }
  } else {
    const auto from = static_cast<std::ptrdiff_t>(position_);
    out.insert(out.end(), std::make_move_iterator(rows_->begin() + from),
               std::make_move_iterator(rows_->end()));
    if (bytes != nullptr) bytes->insert(bytes->end(), row_sizes_.begin() + from, row_sizes_.end());
  }
  rows_->clear();
  row_sizes_.clear();
  position_ = 0;
  // The rows' charges are the taker's now.
  held_.reset();
  return true;
}

std::size_t BufferedOperator::next_block(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout,
                                         std::vector<frame::Row>& out, std::size_t max) {
  return take_block(graph, layout, out, max, nullptr);
}

std::size_t BufferedOperator::next_block_charged(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout,
                                                 std::vector<frame::Row>& out, std::size_t max,
                                                 std::vector<std::uint64_t>& bytes) {
  return take_block(graph, layout, out, max, &bytes);
}

std::size_t PhysicalOperator::next_block_charged(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout,
                                                 std::vector<frame::Row>& out, std::size_t max,
                                                 std::vector<std::uint64_t>& bytes) {
  const std::size_t before = out.size();
  const std::size_t n = next_block(graph, layout, out, max);
  for (std::size_t i = before; i < out.size(); ++i) bytes.push_back(eval::row_bytes(out[i]));
  return n;
}

std::size_t PhysicalOperator::next_block(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout,
                                         std::vector<frame::Row>& out, std::size_t max) {
  std::size_t taken = 0;
  while (taken < max) {
    auto row = next(graph, layout);
    if (!row) break;
    out.push_back(std::move(*row));
    ++taken;
  }
  return taken;
}

void reserve_more(std::vector<frame::Row>& rows, std::size_t n) {
  if (rows.capacity() - rows.size() < n) {
    rows.reserve(std::max(rows.size() + n, rows.capacity() * 2));
  }
}

std::size_t required_slot(const frame::FrameLayout& layout, std::string_view name) {
  auto slot = layout.slot_of(name);
  if (!slot) throw CypherError::runtime("variable without a slot: " + std::string(name));
  return *slot;
}

std::vector<frame::Row> drain_operator(PhysicalOperator& op, const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout, std::size_t max_rows,
                                       std::vector<std::uint64_t>* bytes) {
  std::vector<std::uint64_t> local_bytes;
  std::vector<std::uint64_t>& charges = bytes != nullptr ? *bytes : local_bytes;
  std::vector<frame::Row> rows;
  // A writer's batch is drained whole again and again.
  if (max_rows <= kReservedDrainRows) rows.reserve(max_rows);
  eval::MemoryCharge local;
  eval::MemoryCharge& held = t_computing != nullptr ? *t_computing : local;
  // Blocks of at most this many rows: the limits are tested between blocks, as often as one test
  // per 4,096 rows would test them.
  constexpr std::size_t kBlock = 1024;
  // An operator holding all its rows hands them over whole.
  if (max_rows == SIZE_MAX && op.take_rest(graph, layout, rows, &charges)) {
    for (const std::uint64_t charge : charges) held.add(charge);
    if (bytes == nullptr) local_bytes.clear();
    return rows;
  }
  std::size_t tested = 0;
  while (rows.size() < max_rows) {
    const std::size_t before = rows.size();
    const std::size_t wanted = std::min(kBlock, max_rows - before);
    const std::size_t charged = charges.size();
    const bool ended = op.next_block_charged(graph, layout, rows, wanted, charges) < wanted;
    for (std::size_t i = charged; i < charges.size(); ++i) held.add(charges[i]);
    if (bytes == nullptr) local_bytes.clear();
    if (ended) break;
    // An eager input stops at the time-out and at the memory limit like any long operator.
    if (rows.size() - tested >= 4096) {
      tested = rows.size();
      eval::check_query_limits();
    }
  }
  return rows;
}

}  // namespace lumivale::cypher::operators
