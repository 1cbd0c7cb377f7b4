#include "server/registry/checkpointer.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/storage/database.h"

namespace lumivale::server::registry {
namespace {

// How long a look at one log waits for its writer lock: a database in a long transaction is
// looked at again on the next round rather than holding up the others.
constexpr std::chrono::milliseconds kLockWait{100};

std::chrono::milliseconds poll_period(const CheckpointPolicy& policy) {
  constexpr std::chrono::milliseconds kMost{1000};
  if (policy.quiet_interval.count() == 0) return kMost;
  return std::clamp(policy.quiet_interval / 4, std::chrono::milliseconds(20), kMost);
}

}  // namespace

void DatabaseRegistry::checkpoint_due(const CheckpointPolicy& policy,
                                      std::chrono::steady_clock::time_point now) {
  // Under the registry's read lock, as a save is: a database is neither dropped nor renamed while
  // its file is written.
  std::shared_lock lock(databases_mutex_);
  for (const auto& [name, handle] : databases_) {
    core::Database* database = handle->database();
    if (database == nullptr || handle->read_only() || !database->per_commit()) continue;
    const std::optional<std::uint64_t> bytes =
        database->log_bytes_above_checkpoint(std::chrono::steady_clock::now() + kLockWait);
    if (!bytes) continue;
    DatabaseHandle::LogWatch& watch = handle->log_watch();
    if (*bytes != watch.bytes) watch = {*bytes, now};
    if (*bytes == 0) continue;
    const bool by_size = policy.log_size != 0 && *bytes >= policy.log_size;
    const bool by_quiet =
        policy.quiet_interval.count() != 0 && now - watch.since >= policy.quiet_interval;
    if (!by_size && !by_quiet) continue;
    // Cleared before the write, as a save does: a commit meanwhile sets it again.
    handle->set_modified(false);
    try {
      handle->save(std::nullopt);
    } catch (const std::exception& e) {
      handle->set_modified(true);
      spdlog::error("automatic checkpoint of database '{}' failed: {}", name, e.what());
      // Tried again after another quiet interval or more log, not on every round.
      watch.since = now;
      continue;
    }
    watch = {0, now};
    spdlog::info("checkpointed database '{}': its redo log held {} bytes past its file ({})", name,
                 *bytes, by_size ? "log size reached" : "quiet interval passed");
  }
}

Checkpointer::Checkpointer(std::shared_ptr<DatabaseRegistry> registry, CheckpointPolicy policy)
    : registry_(std::move(registry)), policy_(policy), thread_([this] { run(); }) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  thread_.join();
}

void Checkpointer::run() {
  const std::chrono::milliseconds period = poll_period(policy_);
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (stop_changed_.wait_for(lock, period, [this] { return stop_; })) break;
    lock.unlock();
    try {
      registry_->checkpoint_due(policy_, std::chrono::steady_clock::now());
    } catch (const std::exception& e) {
      spdlog::error("automatic checkpoints: {}", e.what());
    }
    lock.lock();
  }
}

}  // namespace lumivale::server::registry
