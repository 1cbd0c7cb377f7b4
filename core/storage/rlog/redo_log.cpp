#include "core/storage/rlog/redo_log.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/io_error.h"
#include "core/storage/memory_limit.h"
#include "core/storage/rlog/log_manifest.h"
#include "core/storage/rlog/log_op_codec.h"
#include "core/storage/rlog/record.h"
#include "platform/file.h"

namespace lumivale::core {
namespace {

// How much a batch's buffer grows between two checks of the memory limit.
constexpr std::size_t kMemoryCheckStep = std::size_t{16} << 20;
// After this many operations a long batch's buffer is sized for all of them from their average so
// far, so that it is not copied again and again as it grows.
constexpr std::size_t kSizeSampleOps = 256;
// Batches of this many operations are framed on the worker pool, in pieces of kPieceOps.
constexpr std::size_t kParallelBatchOps = 16384;
constexpr std::size_t kPieceOps = 4096;

std::shared_ptr<platform::File> duplicate_handle(Segment& segment) {
  return with_io_errors(
      [&] { return std::make_shared<platform::File>(segment.file().duplicate()); });
}

}  // namespace

RedoLog::RedoLog(RlogLocation location, RedoLogStart start)
    : location_(std::move(location)),
      segment_(std::move(start.segment)),
      flush_file_(duplicate_handle(segment_)),
      sync_(std::make_shared<SyncState>()),
      next_seq_(start.next_seq),
      next_lsn_(start.next_lsn),
      last_commit_lsn_(start.last_commit_lsn),
      last_commit_ts_(start.last_commit_ts),
      next_batch_id_(start.next_batch_id) {
  // The open flushed the segment it resumes in, and rolls flushed every earlier one.
  sync_->rolled(next_lsn_, flush_file_);
}

RedoLog::~RedoLog() = default;

std::uint64_t RedoLog::append(std::vector<LogOp> ops, HybridTimestamp commit) {
  return append_ops(ops, &ops, commit.packed());
}

std::uint64_t RedoLog::append_batch(const std::vector<LogOp>& ops, std::uint64_t commit_ts) {
  return append_ops(ops, nullptr, commit_ts);
}

void RedoLog::wait_durable(std::uint64_t position) {
  try {
    sync_->sync_to(position);
  } catch (const GraphError&) {
    std::lock_guard lock(mutex_);
    discard_unacknowledged_tail();
    throw;
  }
}

void RedoLog::discard_unacknowledged_tail() {
  if (tail_discarded_ || !sync_->poisoned()) return;
  tail_discarded_ = true;
  // Every batch past the acknowledged end lies in the active segment: a roll flushes the old one
  // before it switches, and a failed roll poisons before it does.
  const std::uint64_t from = std::max(sync_->acknowledged_lsn(), segment_.header().base_lsn);
  if (from >= next_lsn_) return;
  const std::vector<std::byte> zeros(next_lsn_ - from);
  try {
    platform::File& file = segment_.file();
    file.write_all_at(kSegmentHeaderSize + (from - segment_.header().base_lsn), zeros);
    file.sync_data();
  } catch (const std::system_error&) {
    // The tail stays as it is: recovery may then replay those batches.
  }
}

std::uint64_t RedoLog::next_position() const {
  std::lock_guard lock(mutex_);
  return next_lsn_;
}

std::uint64_t RedoLog::append_ops(const std::vector<LogOp>& ops, std::vector<LogOp>* consumed,
                                  std::uint64_t commit_ts) {
  std::lock_guard lock(mutex_);
  if (ops.empty()) {
    throw GraphError(GraphError::InvalidFormat{"rlog: refuse to commit empty batch"});
  }
  // Changes of a commit the log cannot make durable must not become visible: refuse before the
  // transaction publishes anything.
  sync_->check_poisoned();
  const std::uint64_t batch_id = next_batch_id_++;

  // A large batch's buffer is given back whatever the outcome: kept, it would hold the memory of
  // the largest transaction for as long as the database is open.
  struct ReleaseLarge {
    std::vector<std::uint8_t>& buf;
    ~ReleaseLarge() {
      if (buf.capacity() > (std::size_t{1} << 20)) std::vector<std::uint8_t>().swap(buf);
    }
  } release{batch_};
  batch_.clear();
  std::uint64_t lsn = next_lsn_;
  std::uint32_t batch_crc = 0;
  // A long batch is framed piece by piece on the pool; the pieces are written in order, so the
  // log holds the same bytes as when one thread frames the batch.
  std::vector<std::vector<std::uint8_t>> pieces;
  if (ops.size() >= kParallelBatchOps) {
    frame_in_pieces(ops, consumed, pieces, lsn, batch_crc);
  } else {
    // The buffer is memory the statement's transaction uses on top of its changes: a batch that
    // would take the process over its limit fails here, before anything is written.
    std::size_t next_memory_check = kMemoryCheckStep;
    Crc32Append append_crc;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (batch_.size() >= next_memory_check) {
        check_memory_limit();
        next_memory_check = batch_.size() + kMemoryCheckStep;
      }
      if (i == kSizeSampleOps && ops.size() > 2 * kSizeSampleOps) reserve_for_batch(ops.size(), i);
      const std::size_t at = batch_.size();
      const std::uint64_t len = append_unsealed_op_record(
          batch_, [&](std::vector<std::uint8_t>& buf) { encode_log_op_append(ops[i], buf); });
      const std::uint32_t frame_crc = seal_op_record(batch_.data() + at, len, lsn);
      // A committing transaction's operation is not needed once encoded: its memory goes as the
      // buffer's grows.
      if (consumed != nullptr) (*consumed)[i] = LogOp::DeleteNode{};
      // The batch CRC runs over the frames back to back; it is extended from each frame's own
      // CRC rather than by reading the frame a second time.
      batch_crc = at == 0 ? frame_crc : append_crc(batch_crc, frame_crc, len);
      lsn += len;
    }
  }
  const std::uint64_t ts = std::max(commit_ts, last_commit_ts_ + 1);
  const CommitPayload commit{last_commit_lsn_, batch_id, ts, batch_crc, sync_->synced_lsn()};
  const std::uint64_t commit_lsn = lsn;
  frame_redo_record(batch_, RecordKind::kCommit, commit_lsn, commit.encode());
  const std::uint64_t end = commit_lsn + kCommitRecordSize;

  std::vector<std::span<const std::uint8_t>> parts(pieces.begin(), pieces.end());
  parts.emplace_back(batch_);
  const std::uint64_t total = end - next_lsn_;
  if (total > segment_.space_left()) {
    // LSNs continue across segments, so the batch's bytes are the same in the new one. A batch
    // larger than a segment gets one of its own size: a batch never spans segments.
    roll(total);
  }
  segment_.append_parts(parts);
  next_lsn_ = end;
  last_commit_lsn_ = commit_lsn;
  last_commit_ts_ = ts;
  sync_->note_written(end, flush_file_);
  return end;
}

void RedoLog::frame_in_pieces(const std::vector<LogOp>& ops, std::vector<LogOp>* consumed,
                              std::vector<std::vector<std::uint8_t>>& pieces, std::uint64_t& lsn,
                              std::uint32_t& batch_crc) {
  // The committing thread holds the writer lock and the log's mutex: while it waits for the
  // pieces it must not take up another region's task (a query's), which could wait on either.
  isolated([&] { frame_pieces_isolated(ops, consumed, pieces, lsn, batch_crc); });
}

void RedoLog::frame_pieces_isolated(const std::vector<LogOp>& ops, std::vector<LogOp>* consumed,
                                    std::vector<std::vector<std::uint8_t>>& pieces,
                                    std::uint64_t& lsn, std::uint32_t& batch_crc) {
  const std::size_t count = (ops.size() + kPieceOps - 1) / kPieceOps;
  pieces.resize(count);
  // Framed with LSN and crc still open: where a piece starts is known once all are framed.
  parallel_loop(
      tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
          check_memory_limit();
          std::vector<std::uint8_t>& buf = pieces[p];
          const std::size_t last = std::min(ops.size(), (p + 1) * kPieceOps);
          for (std::size_t i = p * kPieceOps; i < last; ++i) {
            // Sized from its first operations, as a whole batch's buffer is.
            if (i == p * kPieceOps + kSizeSampleOps) {
              const std::size_t per_op = buf.size() / kSizeSampleOps;
              buf.reserve(per_op * kPieceOps + per_op * kPieceOps / 8);
            }
            append_unsealed_op_record(
                buf, [&](std::vector<std::uint8_t>& b) { encode_log_op_append(ops[i], b); });
            if (consumed != nullptr) (*consumed)[i] = LogOp::DeleteNode{};
          }
        }
      });
  check_memory_limit();
  std::vector<std::uint64_t> first_lsn(count);
  for (std::size_t p = 0; p < count; ++p) {
    first_lsn[p] = lsn;
    lsn += pieces[p].size();
  }
  std::vector<std::uint32_t> piece_crc(count, 0);
  parallel_loop(tbb::blocked_range<std::size_t>(0, count, 1),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  Crc32Append append_crc;
                  for (std::size_t p = r.begin(); p != r.end(); ++p) {
                    std::vector<std::uint8_t>& buf = pieces[p];
                    std::uint32_t crc = 0;
                    for (std::size_t at = 0; at < buf.size();) {
                      std::uint8_t* f = buf.data() + at;
                      const std::uint64_t len = record_frame_len(load_u32(f + 2));
                      const std::uint32_t frame = seal_op_record(f, len, first_lsn[p] + at);
                      crc = at == 0 ? frame : append_crc(crc, frame, len);
                      at += len;
                    }
                    piece_crc[p] = crc;
                  }
                });
  Crc32Append append_crc;
  for (std::size_t p = 0; p < count; ++p) {
    batch_crc = p == 0 ? piece_crc[p] : append_crc(batch_crc, piece_crc[p], pieces[p].size());
  }
}

void RedoLog::reserve_for_batch(std::size_t op_count, std::size_t done) {
  // An eighth above the average leaves room for operations a little larger than the first ones;
  // a batch that still outgrows it grows as any vector does.
  const std::size_t per_op = batch_.size() / done;
  const std::size_t estimate = per_op * op_count + per_op * op_count / 8 + kCommitRecordSize;
  if (estimate <= batch_.capacity()) return;
  try {
    batch_.reserve(estimate);
  } catch (const std::exception&) {
    // Only a guess: without the room the buffer grows as it goes.
  }
}

void RedoLog::roll(std::uint64_t batch_bytes) {
  try {
    with_io_errors([&] { segment_.file().sync_data(); });
  } catch (const GraphError& e) {
    // The failed flush may have dropped pages of acknowledged-to-come batches: never retry it.
    sync_->poison(e.what());
    discard_unacknowledged_tail();
    throw;
  }
  const std::filesystem::path path = location_.segment_path(next_seq_);
  SegmentHeader header = SegmentHeader::fresh(next_seq_, next_lsn_);
  std::uint64_t capacity = location_.segment_size;
  if (batch_bytes > capacity - kSegmentHeaderSize) {
    capacity = kSegmentHeaderSize + batch_bytes;
    header.own_size = capacity;
  }
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  std::optional<Segment> created;
  std::shared_ptr<platform::File> flush;
  try {
    created.emplace(Segment::create(path, header, capacity));
    flush = duplicate_handle(*created);
    // The new name must be durable before a commit in the segment is acknowledged.
    with_io_errors([&] { platform::sync_directory(location_.dir); });
  } catch (...) {
    created.reset();
    // A left-behind file would meet every later roll under the same name.
    if (!existed) platform::remove_file(path, ec);
    throw;
  }
  segment_ = std::move(*created);
  flush_file_ = flush;
  ++next_seq_;
  sync_->rolled(header.base_lsn, std::move(flush));
  note_newest_segment(location_, header);
}

std::uint64_t RedoLog::sync_all(std::uint64_t& lsn) {
  std::uint64_t written = 0;
  {
    std::lock_guard lock(mutex_);
    lsn = next_lsn_;
    written = sync_->written_lsn();
  }
  wait_durable(written);
  return lsn;
}

void RedoLog::truncate_covered(std::uint64_t checkpoint_lsn) {
  std::filesystem::path active;
  std::uint64_t active_base = 0;
  {
    std::lock_guard lock(mutex_);
    active = segment_.path();
    active_base = segment_.header().base_lsn;
  }
  // Outside the mutex, which commits append under: deleting files and flushing the directory
  // must not hold them up. A roll meanwhile only adds a segment after `active`, where the
  // deletion stops anyway.
  truncate_redo_log(location_, checkpoint_lsn, &active, active_base);
}

std::filesystem::path RedoLog::active_segment_path() const {
  std::lock_guard lock(mutex_);
  return segment_.path();
}

std::uint64_t RedoLog::next_seq() const {
  std::lock_guard lock(mutex_);
  return next_seq_;
}

std::uint64_t RedoLog::last_commit_lsn() const {
  std::lock_guard lock(mutex_);
  return last_commit_lsn_;
}

std::uint64_t RedoLog::next_batch_id() const {
  std::lock_guard lock(mutex_);
  return next_batch_id_;
}

void note_newest_segment(const RlogLocation& location, const SegmentHeader& header) {
  try {
    write_log_manifest(location, LogManifest{header.seq, header.base_lsn});
    platform::sync_directory(location.dir);
  } catch (const std::exception&) {
    // An older manifest names an older segment, which only weakens the check at the next open.
  }
}

void truncate_redo_log(const RlogLocation& location, std::uint64_t checkpoint_lsn,
                       const std::filesystem::path* active, std::uint64_t log_end) {
  if (checkpoint_lsn == 0) return;
  try {
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> segments;
    for (const auto& path : list_segments(location.dir, location.stem)) {
      segments.emplace_back(read_segment_header(path).header.base_lsn, path);
    }
    std::sort(segments.begin(), segments.end());
    bool deleted = false;
    std::size_t left = segments.size();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (active != nullptr && segments[i].second == *active) break;
      // A segment's records end where the next one begins (the last one's at `log_end`).
      const std::uint64_t end = i + 1 < segments.size() ? segments[i + 1].first : log_end;
      if (end > checkpoint_lsn + 1 || segments[i].first > log_end) break;
      std::error_code ec;
      platform::remove_file(segments[i].second, ec);
      if (ec) throw std::system_error(ec);
      deleted = true;
      --left;
    }
    // With no segment left the manifest names none that could be missing.
    if (left == 0) remove_log_manifest(location);
    if (deleted) platform::sync_directory(location.dir);
  } catch (const std::exception&) {
    // Whatever stays is skipped by its LSNs on the next open and cut back by the next save.
  }
}

void remove_redo_log(const std::filesystem::path& db_path) {
  try {
    const RlogLocation location = rlog_location(db_path);
    bool deleted = false;
    for (const auto& path : list_segments(location.dir, location.stem)) {
      std::error_code ec;
      deleted |= platform::remove_file(path, ec);
    }
    remove_log_manifest(location);
    if (deleted) platform::sync_directory(location.dir);
  } catch (const std::exception&) {
  }
}

}  // namespace lumivale::core
