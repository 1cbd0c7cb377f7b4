// The 64 reader slots of a database: each registered read transaction owns one and keeps its
// snapshot there, so that the version collection knows the oldest snapshot still in use.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace lumivale::core {

class ReaderSlots {
 public:
  static constexpr std::size_t kMaxReaders = 64;
  // Held by a slot between its claim and its snapshot: smaller than any snapshot the clock hands
  // out after the claim, so a collection that looks meanwhile keeps everything.
  static constexpr std::uint64_t kProvisional = 1;

  ReaderSlots() = default;
  ReaderSlots(const ReaderSlots&) = delete;
  ReaderSlots& operator=(const ReaderSlots&) = delete;

  using Clock = std::chrono::steady_clock;

  // Claims the lowest free slot with the provisional value; none when all 64 are taken (then
  // nothing changed). Never blocks.
  std::optional<std::size_t> claim();
  // The same, waiting for a slot to be released until `deadline` at most; none when every slot
  // stayed taken. A deadline already passed tries once.
  std::optional<std::size_t> claim_until(Clock::time_point deadline);
  // Stores the owner's snapshot (non-zero) into its claimed slot.
  void publish(std::size_t slot, std::uint64_t snapshot) {
    slots_[slot].store(snapshot, std::memory_order_seq_cst);
  }
  // Frees a claimed slot.
  void release(std::size_t slot);
  // Waits until fewer than `limit` slots are taken or `deadline` has passed, woken by releases;
  // answers whether fewer are taken.
  bool wait_fewer_than(std::uint32_t limit, Clock::time_point deadline);

  // The smallest of `now` and every registered snapshot. Versions stamped at or before it are
  // seen by every present and future reader. Read `now` from the clock before calling, so that a
  // reader missed by the scan has a later snapshot.
  std::uint64_t watermark(std::uint64_t now) const;

  std::uint32_t active_readers() const { return active_.load(std::memory_order_seq_cst); }
  // A slot's value: 0 when free.
  std::uint64_t value(std::size_t slot) const {
    return slots_.at(slot).load(std::memory_order_seq_cst);
  }

 private:
  std::array<std::atomic<std::uint64_t>, kMaxReaders> slots_{};
  std::atomic<std::uint32_t> active_{0};
  // Claimers waiting for a release; a release wakes them only when there are any, so the common
  // release costs one load.
  std::atomic<std::uint32_t> waiters_{0};
  std::mutex wait_mutex_;
  std::condition_variable released_;
};

}  // namespace lumivale::core
