// Reading a redo log back: the scan of every segment that collects the committed batches above a
// checkpoint, cuts a torn tail in the last segment and refuses a damaged log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/rlog/segment.h"
#include "core/tx/log_op.h"

namespace lumivale::core {

struct CommittedBatch {
  std::vector<LogOp> ops;
  std::uint64_t batch_id = 0;
  std::uint64_t commit_ts = 0;
  std::uint64_t commit_lsn = 0;
};

// One listed segment as the scan saw it.
struct ScannedSegment {
  std::filesystem::path path;
  bool header_readable = false;  // false only for a last segment cut short by a crashed roll
  std::uint64_t seq = 0;
  std::uint64_t base_lsn = 0;
  std::uint64_t data_end = 0;  // offset after the last valid record
  std::uint64_t batches = 0;
  std::uint64_t batches_above_checkpoint = 0;
};

struct ScanStop {
  enum class Kind { kClean, kTorn };
  Kind kind = Kind::kClean;
  std::string reason;  // the failing record's error (debug form), when torn
  std::filesystem::path segment;
  std::uint64_t lsn = 0;
};

// What an open drops behind the point where appending resumes: the torn, uncommitted or stale
// bytes of the last segment holding data, and what a file shorter than its preallocated size
// lost (a truncation can end exactly between two batches, where nothing else shows it).
struct ScanCut {
  std::filesystem::path segment;
  std::uint64_t lsn = 0;       // where the dropped bytes begin (the log's new end in its segment)
  std::uint64_t bytes = 0;     // up to the last whole record or non-zero byte of the segment
  std::uint64_t batches = 0;   // COMMIT records among them that check out
  std::uint64_t short_by = 0;  // bytes the file lacks of its preallocated size
};

// Evidence that the log once reached further than it does now: commits after `lsn` (where what
// survives ends) may be lost. A truncation or zeroing that ends exactly between two batches of the
// last segment leaves a log that looks whole and gives none.
struct EarlyEnd {
  std::uint64_t lsn = 0;
  std::string evidence;  // what shows it, with the numbers known
};

struct ScanResult {
  std::optional<std::uint64_t> seed_write_offset;
  ScanStop stop;
  std::optional<ScanCut> cut;
  std::optional<EarlyEnd> early_end;
  std::vector<CommittedBatch> batches;
  std::optional<std::filesystem::path> tail_segment;
  std::uint64_t next_lsn = 0;
  std::uint64_t max_seq = 0;
  // The last COMMIT found, at any LSN: the writer continues its counters.
  std::uint64_t last_commit_lsn = 0;
  std::uint64_t last_batch_id = 0;
  std::uint64_t last_commit_ts = 0;
  std::vector<ScannedSegment> segments;
};

// Scans the segments of `location` and returns the committed batches whose COMMIT lies above
// `checkpoint_lsn`. The log ends at an all-zero record header, at a COMMIT whose timestamp is not
// above the previous COMMIT's or whose prev_commit_lsn does not name it (what an older history
// left behind), and at a bad record in the last segment that no valid record follows (a torn
// tail); `cut` then says what lies behind that end. Throws GraphError: Io when the directory
// cannot be listed; InvalidFormat "rlog: refusing to open — ..." for an unreadable header (other
// than the short or all-zero header of a last segment cut short); WalCorrupted "rlog: damaged log
// before its tail in segment ..." when a segment followed by another does not hold valid records
// ending in a COMMIT exactly up to where the next begins, or when the first segment starts above
// `checkpoint_lsn`; WalCorrupted "rlog: damaged log in segment ..." when a bad record in the last
// segment is followed by a record whose checksum and LSN check out (damage, not a tear: a crash
// tears only the unflushed end).
ScanResult scan_segments(const RlogLocation& location, std::uint64_t checkpoint_lsn);

// Receives each committed batch above the checkpoint as soon as the scan has checked its COMMIT,
// in log order. What it throws ends the scan.
using CommittedBatchSink = std::function<void(CommittedBatch&&)>;

// The same scan, handing each batch to `on_batch` instead of collecting it (`batches` stays
// empty): a log of any length is read back holding one batch at a time. A batch handed over is
// final even when the scan later throws for damage further on; the caller then discards
// whatever it built from them.
ScanResult scan_segments(const RlogLocation& location, std::uint64_t checkpoint_lsn,
                         const CommittedBatchSink& on_batch);

// The report of `scan.cut` for standard error: "rlog: log cut in segment <path> at lsn <lsn>:
// <bytes> bytes dropped", then ", <batches> committed batches among them" unless the log ends
// early and none could be counted, ", the file ends <n> bytes short of its preallocated size" for
// a short file and the torn record's LSN and reason when the scan stopped at one. Empty when
// nothing is cut.
std::string describe_cut(const ScanResult& scan);

// "rlog: the log ends early: commits after LSN <n> may be lost (<evidence>)"; empty when the scan
// found no sign of a lost end.
std::string describe_early_end(const ScanResult& scan);

// "BadSegmentHeader(\"<text>\")", the debug form of an unreadable header's reason.
std::string bad_segment_header_debug(const std::string& text);

}  // namespace lumivale::core
