#include "core/storage/rlog/log_attach.h"

#include <iostream>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/storage/database_file.h"
#include "core/storage/rlog/recovery.h"
#include "core/storage/rlog/redo_log.h"
#include "core/tx/replay.h"
#include "core/tx/shared_graph.h"

namespace lumivale::core {
namespace {

// Every cut is said out loud: the bytes dropped may hold commits once acknowledged. A sign that
// the log once went further is said apart, as the loss it may be.
void report_cut(const ScanResult& scan, std::string* report = nullptr,
                std::string* loss = nullptr) {
  const std::string text = describe_cut(scan);
  if (!text.empty()) std::cerr << text << "\n";
  if (report != nullptr) *report = text;
  const std::string early = describe_early_end(scan);
  if (!early.empty()) std::cerr << "error: " << early << "\n";
  if (loss != nullptr) *loss = early;
}

// Deletes the segments a file saved at `checkpoint_lsn` covers: with a writer all but its active
// one, without one every segment once the checkpoint reaches the scanned end `watermark`.
void cut_back(const std::filesystem::path& db_path, RedoLog* log, std::uint64_t watermark,
              std::uint64_t checkpoint_lsn) {
  if (log != nullptr) {
    log->truncate_covered(checkpoint_lsn);
    return;
  }
  try {
    truncate_redo_log(rlog_location(db_path), checkpoint_lsn, nullptr, watermark);
  } catch (const GraphError&) {
  }
}

}  // namespace

std::shared_ptr<RedoLog> attach_redo_log(const std::filesystem::path& db_path, SharedGraph& shared,
                                         std::uint64_t checkpoint_lsn, bool wal,
                                         std::string* cut_report, std::string* loss_report) {
  std::optional<RlogLocation> location;
  std::optional<ScanResult> scan;
  bool replayed = false;
  try {
    location = rlog_location(db_path);
    // Each batch is applied as the scan finds it, so opening needs the graph's memory and one
    // transaction's, however long the log grew since the last save.
    scan = scan_segments(*location, checkpoint_lsn, [&](CommittedBatch&& batch) {
      replayed = true;
      std::vector<std::vector<LogOp>> one;
      one.push_back(std::move(batch.ops));
      replay_log_batches(shared, std::move(one));
    });
  } catch (const GraphError& e) {
    // Without per-commit durability a log that cannot even be found is no reason to refuse the
    // file; a log that is there but damaged is.
    const bool unreachable = e.kind() == GraphErrorKind::Io ||
                             (e.kind() == GraphErrorKind::InvalidFormat && !location.has_value());
    if (wal || !unreachable || replayed) throw;
    return nullptr;
  }
  report_cut(*scan, cut_report, loss_report);
  if (!wal) {
    shared.set_log_watermark(scan->next_lsn);
    return nullptr;
  }
  std::shared_ptr<RedoLog> log = RedoLog::open_for_append(*location, *scan, checkpoint_lsn);
  attach_rlog_writer(shared, log, 0);
  return log;
}

void attach_rlog_writer(SharedGraph& shared, std::shared_ptr<RedoLog> log,
                        std::uint64_t log_watermark) {
  if (log) {
    WriterLockHolder writer = shared.writer_lock().acquire();
    shared.attach_commit_sink(std::move(log));
  } else if (log_watermark != 0) {
    shared.set_log_watermark(log_watermark);
  }
}

std::shared_ptr<RedoLog> open_rlog_writer(const std::filesystem::path& db_path,
                                          std::uint64_t checkpoint_lsn) {
  const RlogLocation location = rlog_location(db_path);
  const ScanResult scan = scan_segments(location, checkpoint_lsn, [](CommittedBatch&&) {});
  report_cut(scan);
  return RedoLog::open_for_append(location, scan, checkpoint_lsn);
}

std::shared_ptr<RedoLog> attached_redo_log(const SharedGraph& shared) {
  return std::dynamic_pointer_cast<RedoLog>(shared.commit_sink());
}

std::uint64_t sync_rlog_before_snapshot(SharedGraph& shared) {
  const std::shared_ptr<RedoLog> log = attached_redo_log(shared);
  if (!log) return shared.log_watermark();
  std::uint64_t lsn = 0;
  try {
    log->sync_all(lsn);
  } catch (const std::exception& e) {
    std::cerr << "rlog sync before snapshot watermark failed: " << e.what() << "\n";
  }
  return lsn;
}

void cut_back_redo_log(const std::filesystem::path& db_path, SharedGraph& shared,
                       std::uint64_t checkpoint_lsn) {
  cut_back(db_path, attached_redo_log(shared).get(), shared.log_watermark(), checkpoint_lsn);
}

void cut_back_redo_log(const std::filesystem::path& db_path, const std::shared_ptr<RedoLog>& log,
                       const SharedGraph& shared, std::uint64_t checkpoint_lsn) {
  cut_back(db_path, log.get(), shared.log_watermark(), checkpoint_lsn);
}

void save_shared_graph(const std::filesystem::path& db_path, SharedGraph& shared,
                       std::span<const std::uint8_t> catalogue) {
  std::shared_ptr<RedoLog> log;
  {
    WriterLockHolder writer = shared.writer_lock().acquire();
    log = attached_redo_log(shared);
  }
  // The copy and its position are taken together under the writer lock: every commit the copy
  // holds lies below the position, every later one above it.
  GraphSnapshot snapshot = shared.snapshot_graph();
  if (log) {
    try {
      log->wait_durable(snapshot.log_position);
    } catch (const std::exception& e) {
      std::cerr << "rlog sync before snapshot watermark failed: " << e.what() << "\n";
    }
  }
  write_database_file(db_path, snapshot.graph, catalogue, snapshot.log_position);
  cut_back(db_path, log.get(), shared.log_watermark(), snapshot.log_position);
}

}  // namespace lumivale::core
