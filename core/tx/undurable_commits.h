// UndurableCommits: the commits whose records are appended to the redo log but not yet known to be
// durable. Such a commit has released the writer lock, so the next writer builds on its changes
// while it waits; readers meeting its version records wait for its stamp. One whose durability
// fails undoes its changes after every later one has undone theirs (a failed flush fails every
// later commit too), so each undo finds the store as its transaction left it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>

#include "core/tx/writer_lock.h"

namespace lumivale::core {

class UndurableCommits {
 public:
  // Holding the writer lock: registers a commit that is about to wait; returns its number.
  std::uint64_t enter();
  // Its records are durable and its stamp is published.
  void succeeded(std::uint64_t commit);
  // Its durability failed with `error`; its changes are still in the store.
  void failed(std::uint64_t commit, std::exception_ptr error);
  // The writer lock, once `commit` (failed) is the newest registered commit: every later one has
  // undone its changes.
  WriterLockHolder lock_for_undo(WriterLock& lock, std::uint64_t commit);
  // A failed commit's changes are undone.
  void undone(std::uint64_t commit);

  // Holding the writer lock: waits until every registered commit knows its outcome; the error of
  // one that failed, null when none did. A transaction that saw their changes ends with them.
  std::exception_ptr outcome();
  // The writer lock once no commit is registered (released meanwhile, since a failed one needs
  // it): the store then holds only durable commits.
  WriterLockHolder lock_settled(WriterLock& lock);

  bool any() const { return registered_.load(std::memory_order_acquire) != 0; }

 private:
  struct Entry {
    bool waiting = true;
    std::exception_ptr error;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Entry> commits_;
  std::uint64_t next_ = 1;
  std::atomic<std::uint32_t> registered_{0};
};

}  // namespace lumivale::core
