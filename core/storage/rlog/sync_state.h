// SyncState: how far a redo log is known to be on stable storage, shared by the writer and every
// committer waiting for its flush. One flush at a time runs outside every lock and serves all
// batches written before it began; a failed flush poisons the log for the writer's whole life.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file.h"

namespace lumivale::core {

class SyncState {
 public:
  // Records that everything below `end` was handed to the system, in the file `flush_file`.
  void note_written(std::uint64_t end, std::shared_ptr<platform::File> flush_file);
  // After a roll flushed the old segment: everything below `base` is durable; later flushes go
  // to `flush_file`. Wakes every waiter.
  void rolled(std::uint64_t base, std::shared_ptr<platform::File> flush_file);
  // Returns once everything below `target` is durable, flushing when no flush running covers
  // it. Throws GraphError Io "rlog durability poisoned by earlier fdatasync failure: ..." once
  // any flush failed, even for a target already durable.
  void sync_to(std::uint64_t target);
  // Marks the log failed with `error_text` (the display text of the failed flush's error).
  void poison(const std::string& error_text);
  // The failure text when poisoned.
  std::optional<std::string> poisoned() const;
  // Throws the poisoned error when the log is poisoned.
  void check_poisoned() const;

  std::uint64_t written_lsn() const;
  std::uint64_t synced_lsn() const;
  // What committers were told is durable: the synced end at the moment the log was poisoned (a
  // flush running then may still finish, but its waiters are refused), else the synced end.
  std::uint64_t acknowledged_lsn() const;
  // Number of flushes run by committers (not those of rolls).
  std::uint64_t flush_count() const;

 private:
  [[noreturn]] void throw_poisoned() const;
  void set_poisoned(std::string text);  // under mutex_

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> poisoned_;
  std::uint64_t poisoned_at_ = 0;
  std::uint64_t written_lsn_ = 0;
  std::uint64_t synced_lsn_ = 0;
  std::shared_ptr<platform::File> flush_file_;
  bool sync_in_progress_ = false;
  std::uint64_t flushes_ = 0;
};

// GraphError Io whose message is exactly `text` ("I/O error: " + text when shown).
[[noreturn]] void throw_io_text(const std::string& text);

}  // namespace lumivale::core
