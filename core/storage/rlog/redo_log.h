// RedoLog: the writer of one database's redo log in per-commit durability mode. A commit appends
// its operations and a COMMIT record as one write under the log's mutex (rolling to a new segment
// when the active one is full, to one of the batch's own size when the batch is larger than a
// segment) and later waits, outside every lock, for the group flush.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/storage/rlog/segment.h"
#include "core/storage/rlog/sync_state.h"
#include "core/tx/commit_sink.h"

namespace lumivale::core {

struct ScanResult;

// Where a writer starts: the segment to continue and the counters the log continues with.
struct RedoLogStart {
  Segment segment;
  std::uint64_t next_seq = 1;
  std::uint64_t next_lsn = 0;
  std::uint64_t last_commit_lsn = 0;
  std::uint64_t last_commit_ts = 0;
  std::uint64_t next_batch_id = 1;
};

class RedoLog final : public CommitSink {
 public:
  // Opens the writer where `scan` found the end of the committed log, never below
  // `checkpoint_lsn`: the bytes the scan's cut drops are zeroed and made durable first (left in
  // place, a stale batch of the same length would line up again behind the next commit),
  // segments after the one it resumes in (a torn tail, a roll cut short) are deleted; when the log
  // would resume below the checkpoint, every segment is deleted and a new one starts at the
  // checkpoint. Creates the directory when missing. Throws GraphError.
  static std::shared_ptr<RedoLog> open_for_append(const RlogLocation& location,
                                                  const ScanResult& scan,
                                                  std::uint64_t checkpoint_lsn);

  RedoLog(RlogLocation location, RedoLogStart start);
  ~RedoLog() override;

  // ---- CommitSink ------------------------------------------------------------------------------
  // append_batch; the position is the batch's end LSN.
  std::uint64_t append(std::vector<LogOp> ops, HybridTimestamp commit) override;
  // SyncState::sync_to; when the log is poisoned, first discards its unacknowledged tail.
  void wait_durable(std::uint64_t position) override;
  // The LSN the next record gets, read under the log's mutex.
  std::uint64_t next_position() const override;

  // Appends one batch (Op records, then COMMIT) and returns its end LSN. The COMMIT carries
  // `commit_ts`, raised above the previous COMMIT's when it is not (recovery ends the log at a
  // timestamp that does not rise; replay never reuses it). Refuses an empty batch and, before
  // touching anything, a poisoned log. A failure leaves the log's end where it was and consumes
  // the batch id.
  std::uint64_t append_batch(const std::vector<LogOp>& ops, std::uint64_t commit_ts);
  // Makes everything appended durable and returns the next LSN (the save's checkpoint LSN). The
  // LSN is returned by `lsn` even when the flush fails, which throws (after discarding the
  // unacknowledged tail).
  std::uint64_t sync_all(std::uint64_t& lsn);
  // Deletes every segment other than the active one whose records all lie at or below
  // `checkpoint_lsn`, then flushes the directory, without holding up appends meanwhile. Failures
  // leave segments behind, silently.
  void truncate_covered(std::uint64_t checkpoint_lsn);

  const RlogLocation& location() const { return location_; }
  const std::shared_ptr<SyncState>& sync_state() const { return sync_; }
  std::filesystem::path active_segment_path() const;
  std::uint64_t next_seq() const;
  std::uint64_t last_commit_lsn() const;
  std::uint64_t next_batch_id() const;

 private:
  // Flushes the active segment and starts the next one, of the location's size or, for a batch of
  // `batch_bytes` that does not fit one, of exactly the header and that batch.
  void roll(std::uint64_t batch_bytes);
  // Frames a long batch's operations into `pieces` on the worker pool, advancing `lsn` past them
  // and setting `batch_crc` to their CRC.
  void frame_in_pieces(const std::vector<LogOp>& ops, std::vector<LogOp>* consumed,
                       std::vector<std::vector<std::uint8_t>>& pieces, std::uint64_t& lsn,
                       std::uint32_t& batch_crc);
  void frame_pieces_isolated(const std::vector<LogOp>& ops, std::vector<LogOp>* consumed,
                             std::vector<std::vector<std::uint8_t>>& pieces, std::uint64_t& lsn,
                             std::uint32_t& batch_crc);
  // Sizes the batch buffer for `op_count` operations from the first `done` already in it.
  void reserve_for_batch(std::size_t op_count, std::size_t done);
  // append_batch over `ops`; when `consumed` is `ops` itself, each operation's memory is released
  // once it is encoded.
  std::uint64_t append_ops(const std::vector<LogOp>& ops, std::vector<LogOp>* consumed,
                           std::uint64_t commit_ts);
  // Once poisoned: zeroes the bytes past what committers were told is durable, and flushes them,
  // so that a restart does not replay transactions whose commit failed and was undone. Best
  // effort (the device has failed once already); done once. Under mutex_.
  void discard_unacknowledged_tail();

  RlogLocation location_;
  mutable std::mutex mutex_;
  Segment segment_;
  std::shared_ptr<platform::File> flush_file_;
  std::shared_ptr<SyncState> sync_;
  std::uint64_t next_seq_;
  std::uint64_t next_lsn_;
  std::uint64_t last_commit_lsn_;
  std::uint64_t last_commit_ts_;
  std::uint64_t next_batch_id_;
  bool tail_discarded_ = false;
  std::vector<std::uint8_t> batch_;  // reused batch buffer
};

// Deletes, in LSN order, the segments whose records all lie at or below `checkpoint_lsn`, stopping
// at `active` (the writer's segment, never deleted) when given; the last segment's records end at
// `log_end`. Flushes the directory after a deletion. Failures leave segments behind, silently.
void truncate_redo_log(const RlogLocation& location, std::uint64_t checkpoint_lsn,
                       const std::filesystem::path* active, std::uint64_t log_end);

// Records `header`'s segment as the log's newest in the log manifest, after the segment itself is
// durable. Best effort: a failure leaves the older manifest.
void note_newest_segment(const RlogLocation& location, const SegmentHeader& header);

// Deletes every segment of the database file at `db_path` (a dropped database), and its log
// manifest, and flushes the directory. Failures to delete are ignored.
void remove_redo_log(const std::filesystem::path& db_path);

}  // namespace lumivale::core
