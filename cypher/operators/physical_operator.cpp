// Buffered hand-out and draining.
#include "cypher/operators/physical_operator.h"

#include <algorithm>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::operators {
namespace {

// Drains of at most this many rows reserve room for all of them at once.
constexpr std::size_t kReservedDrainRows = 1 << 16;

// The charge of the buffered operator whose compute_rows runs on this thread, innermost first.
thread_local eval::MemoryCharge* t_computing = nullptr;

}  // namespace

std::optional<frame::Row> BufferedOperator::next(const core::GraphAccess& graph,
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
      row_sizes_.resize(rows_->size());
      for (std::size_t i = 0; i < rows_->size(); ++i) {
        row_sizes_[i] = eval::row_bytes((*rows_)[i]);
        held_.add(row_sizes_[i]);
      }
    }
    known_sizes_.clear();
    if (rows_->empty() && more_to_compute()) rows_.reset();
  }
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
