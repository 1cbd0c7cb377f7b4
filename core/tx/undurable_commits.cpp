#include "core/tx/undurable_commits.h"

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

// A copy of the error for one more thread to throw: one exception object thrown in two threads at
// once is read by one while the other may be freeing it.
std::exception_ptr own_copy(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const GraphError& e) {
    return std::make_exception_ptr(e);
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

std::uint64_t UndurableCommits::enter() {
  std::lock_guard hold(mutex_);
  const std::uint64_t commit = next_++;
  commits_.emplace(commit, Entry{});
  registered_.store(static_cast<std::uint32_t>(commits_.size()), std::memory_order_release);
  return commit;
}

void UndurableCommits::succeeded(std::uint64_t commit) {
  {
    std::lock_guard hold(mutex_);
    commits_.erase(commit);
    registered_.store(static_cast<std::uint32_t>(commits_.size()), std::memory_order_release);
  }
  changed_.notify_all();
}

void UndurableCommits::failed(std::uint64_t commit, std::exception_ptr error) {
  std::exception_ptr kept = own_copy(error);
  {
    std::lock_guard hold(mutex_);
    Entry& entry = commits_.at(commit);
    entry.waiting = false;
    entry.error = std::move(kept);
  }
  changed_.notify_all();
}

WriterLockHolder UndurableCommits::lock_for_undo(WriterLock& lock, std::uint64_t commit) {
  const auto newest = [&] { return commits_.rbegin()->first == commit; };
  for (;;) {
    {
      std::unique_lock hold(mutex_);
      changed_.wait(hold, newest);
    }
    WriterLockHolder writer = lock.acquire();
    // Only a holder of the writer lock registers commits: under it, the answer stays true.
    std::lock_guard hold(mutex_);
    if (newest()) return writer;
  }
}

void UndurableCommits::undone(std::uint64_t commit) { succeeded(commit); }

std::exception_ptr UndurableCommits::outcome() {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [&] {
    for (const auto& [commit, entry] : commits_) {
      if (entry.waiting) return false;
    }
    return true;
  });
  for (const auto& [commit, entry] : commits_) {
    if (entry.error) return own_copy(entry.error);
  }
  return nullptr;
}

WriterLockHolder UndurableCommits::lock_settled(WriterLock& lock) {
  const auto any_failed = [&] {
    for (const auto& [commit, entry] : commits_) {
      if (!entry.waiting && entry.error) return true;
    }
    return false;
  };
  for (;;) {
    WriterLockHolder writer = lock.acquire();
    std::unique_lock hold(mutex_);
    // Kept while the commits in flight finish: nobody registers more meanwhile. Let go between
    // tries, the lock would pass to the next writer, whose commit starts another wait, and under
    // a steady stream of commits the caller would never find none registered.
    changed_.wait(hold, [&] { return commits_.empty() || any_failed(); });
    if (commits_.empty()) return writer;
    // A failed commit undoes its changes under the writer lock: give it up until they are gone.
    writer.release();
    changed_.wait(hold, [&] { return commits_.empty(); });
  }
}

}  // namespace lumivale::core
