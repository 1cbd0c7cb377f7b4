// The redo log's part in opening and saving a database: replaying the log above the file's
// checkpoint, attaching the writer in per-commit mode, syncing it before a snapshot and cutting
// back the segments a saved file covers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace lumivale::core {

class RedoLog;
class SharedGraph;

// Replays every batch committed above `checkpoint_lsn` into `shared` (in both modes) and, with
// `wal`, opens the writer where the log ends and attaches it. A cut (a torn or uncommitted tail
// dropped) is reported on standard error in both modes, and its text left in `cut_report`; a sign
// that the log once reached further (describe_early_end) likewise, in `loss_report`. Without
// `wal`, sets the shared graph's log watermark to the scanned end instead and touches no segment; a
// directory that cannot be listed is then ignored. Throws GraphError: a damaged log, a failing
// replay or, with `wal`, a writer that cannot be opened.
std::shared_ptr<RedoLog> attach_redo_log(const std::filesystem::path& db_path, SharedGraph& shared,
                                         std::uint64_t checkpoint_lsn, bool wal,
                                         std::string* cut_report = nullptr,
                                         std::string* loss_report = nullptr);

// Gives a served database's new SharedGraph what opening found: the writer (per-commit mode) or,
// without one, the scanned end of the log as its watermark (when not 0).
void attach_rlog_writer(SharedGraph& shared, std::shared_ptr<RedoLog> log,
                        std::uint64_t log_watermark);

// Opens a writer for the database file at `db_path` without replaying anything, appending after
// the last committed batch and never below `checkpoint_lsn`; a cut is reported on standard error.
// Throws GraphError.
std::shared_ptr<RedoLog> open_rlog_writer(const std::filesystem::path& db_path,
                                          std::uint64_t checkpoint_lsn);

// The redo log attached to `shared`, or nullptr. Call with the writer lock held (or before the
// shared graph is shared with another thread).
std::shared_ptr<RedoLog> attached_redo_log(const SharedGraph& shared);

// Makes the attached log durable up to its end and returns that end; without a log the shared
// graph's watermark. Call with the writer lock held. A failed flush is reported on standard error
// ("rlog sync before snapshot watermark failed: ...") and the end is still returned.
std::uint64_t sync_rlog_before_snapshot(SharedGraph& shared);

// After a file covering the log up to `checkpoint_lsn` was saved: deletes the covered segments
// (with a writer, all but its active one; without, every segment once the checkpoint reaches the
// log's scanned end). Failures are ignored. Call with the writer lock held.
void cut_back_redo_log(const std::filesystem::path& db_path, SharedGraph& shared,
                       std::uint64_t checkpoint_lsn);
// The same without the writer lock, for a caller that took `log` (attached_redo_log) while it
// held the lock.
void cut_back_redo_log(const std::filesystem::path& db_path, const std::shared_ptr<RedoLog>& log,
                       const SharedGraph& shared, std::uint64_t checkpoint_lsn);

// The save of a served database: a copy of the graph with the log position it is exact up to,
// the log synced to that position, the whole file written with it, then the covered segments
// deleted. Throws the save's GraphError (the log is then left as it was).
void save_shared_graph(const std::filesystem::path& db_path, SharedGraph& shared,
                       std::span<const std::uint8_t> catalogue);

}  // namespace lumivale::core
