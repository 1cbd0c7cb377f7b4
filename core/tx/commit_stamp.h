// CommitStamp: the one cell that every version record of a write transaction points to. It holds
// "unset" while the transaction is open and the packed commit timestamp once it has committed, so a
// single store publishes the whole transaction to readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "core/sync/spin_wait.h"

namespace lumivale::core {

class CommitStamp {
 public:
  // The transaction is open (or rolling back): its records describe changes nobody else sees.
  static constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();
  // The transaction is taking its commit timestamp. A reader whose snapshot was taken meanwhile
  // may be later than that timestamp, so it waits for the final value instead of guessing.
  static constexpr std::uint64_t kCommitting = kUnset - 1;

  CommitStamp() = default;
  CommitStamp(const CommitStamp&) = delete;
  CommitStamp& operator=(const CommitStamp&) = delete;

  // The stamp as a reader must use it: unset, or the final commit timestamp (never "committing").
  std::uint64_t settled() const {
    std::uint64_t value = value_.load(std::memory_order_seq_cst);
    if (value == kCommitting) [[unlikely]] {
      // A commit waits for the redo log's flush in this state: past a short spin, sleep.
      std::uint32_t spins = 0;
      while ((value = value_.load(std::memory_order_seq_cst)) == kCommitting) {
        if (++spins < SpinWait::kSpinsBeforeYield) {
          cpu_relax();
        } else {
          value_.wait(kCommitting, std::memory_order_seq_cst);
        }
      }
    }
    return value;
  }
  // Whether a reader at `snapshot` must undo records with this stamp: they are uncommitted or
  // were committed after the snapshot.
  bool hidden_from(std::uint64_t snapshot) const { return settled() > snapshot; }

  // The commit's steps, in this order: mark_committing(), take the timestamp, publish(it).
  void mark_committing() { value_.store(kCommitting, std::memory_order_seq_cst); }
  void publish(std::uint64_t packed_timestamp) {
    value_.store(packed_timestamp, std::memory_order_seq_cst);
    value_.notify_all();
  }
  // Back to unset (a commit that failed after marking).
  void reset() {
    value_.store(kUnset, std::memory_order_seq_cst);
    value_.notify_all();
  }
  std::uint64_t raw() const { return value_.load(std::memory_order_seq_cst); }

  // Owners (version chunks and the open transaction). Changed only by the holder of the database's
  // writer mutex, so a plain count suffices.
  void add_owner() { ++owners_; }
  // True when that was the last owner: the caller frees the cell.
  bool drop_owner() { return --owners_ == 0; }

 private:
  std::atomic<std::uint64_t> value_{kUnset};
  std::uint32_t owners_ = 0;
};

}  // namespace lumivale::core
