#include "core/storage/rlog/sync_state.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

// An error category whose codes stand for texts registered at run time, so an Io error can carry
// a message of ours. Texts are kept for the process's life: there is one per poisoned log.
class TextCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "lumivale"; }
  std::string message(int code) const override {
    std::lock_guard lock(mutex_);
    return code >= 0 && static_cast<std::size_t>(code) < texts_.size() ? texts_[code] : "";
  }
  int add(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      if (texts_[i] == text) return static_cast<int>(i);
    }
    texts_.push_back(text);
    return static_cast<int>(texts_.size() - 1);
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
};

TextCategory& text_category() {
  static TextCategory category;
  return category;
}

}  // namespace

void throw_io_text(const std::string& text) {
  throw GraphError(GraphError::Io{std::error_code(text_category().add(text), text_category())});
}

void SyncState::note_written(std::uint64_t end, std::shared_ptr<platform::File> flush_file) {
  std::lock_guard lock(mutex_);
  if (end > written_lsn_) written_lsn_ = end;
  flush_file_ = std::move(flush_file);
}

void SyncState::rolled(std::uint64_t base, std::shared_ptr<platform::File> flush_file) {
  {
    std::lock_guard lock(mutex_);
    if (base > synced_lsn_) synced_lsn_ = base;
    flush_file_ = std::move(flush_file);
  }
  changed_.notify_all();
}

void SyncState::throw_poisoned() const {
  throw_io_text("rlog durability poisoned by earlier fdatasync failure: " + *poisoned_);
}

void SyncState::sync_to(std::uint64_t target) {
  std::unique_lock lock(mutex_);
  // Bytes never handed over here (a resumed log's earlier records) are not this writer's to wait
  // for.
  if (target > written_lsn_) target = std::max(written_lsn_, synced_lsn_);
  for (;;) {
    if (poisoned_) throw_poisoned();
    if (synced_lsn_ >= target) return;
    if (sync_in_progress_) {
      changed_.wait(lock);
      continue;
    }
    sync_in_progress_ = true;
    // Committers just woken by the previous flush are appending their next batches: give them
    // a moment to join this flush instead of waiting for the one after.
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
    const std::uint64_t covered = written_lsn_;
    std::shared_ptr<platform::File> file = flush_file_;
    ++flushes_;
    lock.unlock();
    std::optional<std::string> failure;
    if (file) {
      try {
        file->sync_data();
      } catch (const std::system_error& e) {
        failure = GraphError(GraphError::Io{e.code()}).what();
      }
    }
    lock.lock();
    sync_in_progress_ = false;
    if (failure) {
      // A failed fdatasync may have dropped the dirty pages: no later flush can vouch for them.
      set_poisoned(std::move(*failure));
    } else if (covered > synced_lsn_) {
      synced_lsn_ = covered;
    }
    changed_.notify_all();
  }
}

void SyncState::set_poisoned(std::string text) {
  if (poisoned_) return;
  poisoned_ = std::move(text);
  poisoned_at_ = synced_lsn_;
}

void SyncState::poison(const std::string& error_text) {
  {
    std::lock_guard lock(mutex_);
    set_poisoned(error_text);
  }
  changed_.notify_all();
}

std::optional<std::string> SyncState::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

void SyncState::check_poisoned() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) throw_poisoned();
}

std::uint64_t SyncState::written_lsn() const {
  std::lock_guard lock(mutex_);
  return written_lsn_;
}

std::uint64_t SyncState::synced_lsn() const {
  std::lock_guard lock(mutex_);
  return synced_lsn_;
}

std::uint64_t SyncState::acknowledged_lsn() const {
  std::lock_guard lock(mutex_);
  return poisoned_ ? poisoned_at_ : synced_lsn_;
}

std::uint64_t SyncState::flush_count() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

}  // namespace lumivale::core
