#include "core/storage/rlog/recovery.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/io_error.h"
#include "core/storage/rlog/log_manifest.h"
#include "core/storage/rlog/log_op_codec.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/redo_log.h"
#include "platform/file.h"

namespace lumivale::core {
namespace {

using K = RlogReadError::Kind;

[[noreturn]] void refuse_header(const std::filesystem::path& path, const std::string& text) {
  throw GraphError(
      GraphError::InvalidFormat{"rlog: refusing to open — segment " + path.string() +
                                " has unreadable header: " + bad_segment_header_debug(text)});
}

[[noreturn]] void damaged(const std::filesystem::path& path, std::uint64_t lsn,
                          const std::string& reason) {
  throw GraphError(GraphError::WalCorrupted{"rlog: damaged log before its tail in segment " +
                                            path.string() + " at lsn " + std::to_string(lsn) +
                                            ": " + reason});
}

void zero_range(platform::File& file, std::uint64_t offset, std::uint64_t length) {
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::vector<std::byte> zeros(std::min<std::uint64_t>(length, kChunk));
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
    with_io_errors([&] { file.write_all_at(offset, std::span(zeros).first(n)); });
    offset += n;
    length -= n;
  }
}

// A header a crashed roll left behind: the file was created but its header never fully written.
bool cut_short(const std::filesystem::path& path) {
  try {
    platform::File f = platform::File::open(path, platform::OpenMode::kRead);
    if (f.size() < kSegmentHeaderSize) return true;
    std::array<std::uint8_t, kSegmentHeaderSize> bytes{};
    f.read_exact_at(0, std::as_writable_bytes(std::span(bytes)));
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  } catch (const std::exception&) {
    return false;
  }
}

// The last COMMIT met so far, across segments: the next one must follow it.
struct Chain {
  bool known = false;  // false before the scan's first COMMIT (its predecessor may be truncated)
  std::uint64_t lsn = 0;
  std::uint64_t ts = 0;
};

struct Walk {
  std::uint64_t batches_above_checkpoint = 0;
  std::uint64_t committed_end = 0;  // offset after the last COMMIT
  bool commit_seen = false;
  std::uint64_t end = 0;  // offset after the last valid record
  std::optional<RlogReadError> error;
  std::uint64_t error_offset = 0;
  bool out_of_order = false;  // the error is a COMMIT that does not follow the previous one
  std::uint64_t batches_seen = 0;
  std::uint64_t last_commit_lsn = 0;
  std::uint64_t last_batch_id = 0;
};

// An unwritten record reads as zeros: its whole header (or what of it fits) is zero. A lone zero
// kind byte in a written header is damage, not an end.
bool at_end_of_data(std::span<const std::uint8_t> body, std::uint64_t o) {
  const std::uint64_t n = std::min<std::uint64_t>(kRecordHeaderSize, body.size() - o);
  return std::all_of(body.begin() + o, body.begin() + o + n, [](std::uint8_t b) { return b == 0; });
}

// Offset after the last non-zero byte of `body`.
std::uint64_t data_extent(std::span<const std::uint8_t> body) {
  std::uint64_t n = body.size();
  while (n % 8 != 0 && body[n - 1] == 0) --n;
  // Whole words: a segment is mostly preallocated zeros.
  if (n % 8 == 0) {
    while (n >= 8 && load_u64(body.data() + n - 8) == 0) n -= 8;
  }
  while (n > 0 && body[n - 1] == 0) --n;
  return n;
}

// Frames in [from, until) whose checksum holds and whose LSN is the one their offset gives,
// looked for at every 8-byte boundary: the first one's offset and how many are COMMITs.
struct LaterFrames {
  std::optional<std::uint64_t> first;
  std::uint64_t commits = 0;
  std::uint64_t max_synced = 0;  // the highest durable mark among their COMMITs
  std::uint64_t end = 0;         // where the last of them ends
};

LaterFrames later_frames(std::span<const std::uint8_t> body, std::uint64_t base, std::uint64_t from,
                         std::uint64_t until) {
  LaterFrames out;
  std::uint64_t p = (from + 7) & ~std::uint64_t{7};
  while (p < until && body.size() - p >= kRecordHeaderSize) {
    const std::uint8_t* f = body.data() + p;
    // The LSN is checked before the CRC, so a scan through garbage stays linear.
    if (f[0] >= 1 && f[0] <= 3 && load_u64(f + 8) == base + p) {
      try {
        const RedoRecord rec = read_redo_record(body, p);
        if (!out.first) out.first = p;
        if (rec.kind == RecordKind::kCommit) {
          ++out.commits;
          if (rec.payload.size() >= kCommitPayloadSize) {
            out.max_synced =
                std::max(out.max_synced, CommitPayload::decode(rec.payload.data()).synced_lsn);
          }
        }
        p += rec.frame_len;
        out.end = p;
        continue;
      } catch (const RlogReadError&) {
      }
    }
    p += 8;
  }
  return out;
}

// Validates the records of `body` (a segment's records, up to where they may reach).
// Each committed batch above `checkpoint` goes to `on_batch` once its COMMIT checks out.
Walk walk_segment(std::span<const std::uint8_t> body, std::uint64_t base, std::uint64_t checkpoint,
                  Chain& chain, const CommittedBatchSink& on_batch) {
  Walk w;
  std::vector<LogOp> pending;
  std::uint64_t batch_start = 0;
  std::uint32_t batch_crc = 0;  // of the frames since batch_start
  std::uint64_t o = 0;
  try {
    while (o < body.size() && !at_end_of_data(body, o)) {
      const RedoRecord rec = read_redo_record(body, o);
      if (rec.lsn != base + o) {
        throw RlogReadError(K::kInvalidHeader, "lsn mismatch: header=" + std::to_string(rec.lsn) +
                                                   " expected=" + std::to_string(base + o));
      }
      switch (rec.kind) {
        case RecordKind::kOp: {
          const std::span<const std::uint8_t> frame = body.subspan(o, rec.frame_len);
          if (pending.empty()) batch_start = o;
          batch_crc = batch_start == o ? whole_frame_crc(frame) : crc32(frame, batch_crc);
          try {
            pending.push_back(decode_log_op(rec.payload));
          } catch (const GraphError& e) {
            throw RlogReadError(K::kInvalidHeader, e.what());
          }
          break;
        }
        case RecordKind::kCommit: {
          if (rec.payload.size() != kCommitPayloadSize) {
            throw RlogReadError(K::kInvalidHeader, "COMMIT payload len " +
                                                       std::to_string(rec.payload.size()) +
                                                       " != " + std::to_string(kCommitPayloadSize));
          }
          const CommitPayload commit = CommitPayload::decode(rec.payload.data());
          if ((batch_start == o ? 0 : batch_crc) != commit.batch_crc) {
            throw RlogReadError(K::kBatchCrcMismatch);
          }
          // A whole, valid batch that does not follow the last COMMIT was written by an earlier
          // history that this log's writer has since overwritten up to here: the log ends.
          if (chain.known &&
              (commit.commit_ts <= chain.ts || commit.prev_commit_lsn != chain.lsn)) {
            w.out_of_order = true;
            throw RlogReadError(K::kInvalidHeader,
                                commit.commit_ts <= chain.ts
                                    ? "COMMIT out of order: commit_ts " +
                                          std::to_string(commit.commit_ts) +
                                          " not above the previous " + std::to_string(chain.ts)
                                    : "COMMIT out of order: prev_commit_lsn " +
                                          std::to_string(commit.prev_commit_lsn) +
                                          " != previous COMMIT lsn " + std::to_string(chain.lsn));
          }
          chain = Chain{true, rec.lsn, commit.commit_ts};
          if (rec.lsn > checkpoint) {
            ++w.batches_above_checkpoint;
            on_batch(
                CommittedBatch{std::move(pending), commit.batch_id, commit.commit_ts, rec.lsn});
          }
          pending.clear();
          ++w.batches_seen;
          w.last_commit_lsn = rec.lsn;
          w.last_batch_id = commit.batch_id;
          batch_start = o + rec.frame_len;
          w.commit_seen = true;
          w.committed_end = o + rec.frame_len;
          break;
        }
        default:  // kind 3: skipped
          batch_start = o + rec.frame_len;
          break;
      }
      o += rec.frame_len;
      w.end = o;
    }
  } catch (const RlogReadError& e) {
    w.error = e;
    w.error_offset = o;
  }
  return w;
}

// The sequence number in a segment's file name.
std::uint64_t listed_seq(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t at = name.rfind(".rlog.");
  try {
    return std::stoull(name.substr(at + 6));
  } catch (const std::exception&) {
    return 0;
  }
}

// The manifest names the newest segment the writer made: when no listed segment reaches it, the
// last segments are gone (a segment once made is deleted only after an older checkpoint covers
// it, and the manifest then names a newer one).
void note_missing_segments(const RlogLocation& location,
                           const std::vector<std::filesystem::path>& paths,
                           std::uint64_t checkpoint_lsn, ScanResult& out) {
  const std::optional<LogManifest> manifest = read_log_manifest(location);
  if (!manifest) return;
  for (const std::filesystem::path& path : paths) {
    if (listed_seq(path) >= manifest->seq) return;
  }
  const std::uint64_t end = std::max(paths.empty() ? 0 : out.next_lsn, checkpoint_lsn);
  std::string evidence = "segment " + location.segment_path(manifest->seq).string() +
                         ", the log's newest, from lsn " + std::to_string(manifest->base_lsn) +
                         ", is missing";
  if (out.early_end) {
    out.early_end->evidence += "; " + evidence;
    out.early_end->lsn = std::min(out.early_end->lsn, end);
  } else {
    out.early_end = EarlyEnd{end, std::move(evidence)};
  }
}

}  // namespace

std::string bad_segment_header_debug(const std::string& text) {
  return RlogReadError(K::kBadSegmentHeader, text).debug();
}

std::string describe_cut(const ScanResult& scan) {
  if (!scan.cut) return "";
  const ScanCut& cut = *scan.cut;
  std::string out = "rlog: log cut in segment " + cut.segment.string() + " at lsn " +
                    std::to_string(cut.lsn) + ": " + std::to_string(cut.bytes) + " bytes dropped";
  // Zeroed or missing bytes hide how many commits they held: a count of none would say nothing
  // was lost.
  if (cut.batches > 0 || !scan.early_end) {
    out += ", " + std::to_string(cut.batches) + " committed batches among them";
  }
  if (cut.short_by > 0) {
    out +=
        ", the file ends " + std::to_string(cut.short_by) + " bytes short of its preallocated size";
  }
  if (scan.stop.kind == ScanStop::Kind::kTorn) {
    out += " (stopped at lsn " + std::to_string(scan.stop.lsn) + ": " + scan.stop.reason + ")";
  }
  return out;
}

std::string describe_early_end(const ScanResult& scan) {
  if (!scan.early_end) return "";
  return "rlog: the log ends early: commits after LSN " + std::to_string(scan.early_end->lsn) +
         " may be lost (" + scan.early_end->evidence + ")";
}

ScanResult scan_segments(const RlogLocation& location, std::uint64_t checkpoint_lsn) {
  std::vector<CommittedBatch> batches;
  ScanResult out = scan_segments(location, checkpoint_lsn,
                                 [&](CommittedBatch&& b) { batches.push_back(std::move(b)); });
  out.batches = std::move(batches);
  return out;
}

ScanResult scan_segments(const RlogLocation& location, std::uint64_t checkpoint_lsn,
                         const CommittedBatchSink& on_batch) {
  ScanResult out;
  const std::vector<std::filesystem::path> paths = list_segments(location.dir, location.stem);
  std::vector<std::optional<SegmentFile>> files;
  files.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    try {
      files.emplace_back(read_segment_header(paths[i]));
    } catch (const GraphError& e) {
      if (i + 1 == paths.size() && cut_short(paths[i])) {
        files.emplace_back(std::nullopt);
      } else {
        refuse_header(paths[i], e.what());
      }
    }
  }

  // One buffer for every body, never zero-filled: each read overwrites what it exposes.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t buffer_size = 0;
  Chain chain;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ScannedSegment seg{paths[i]};
    if (!files[i]) {
      out.segments.push_back(std::move(seg));
      continue;
    }
    SegmentFile& file = *files[i];
    const SegmentHeader& h = file.header;
    seg.header_readable = true;
    seg.seq = h.seq;
    seg.base_lsn = h.base_lsn;
    out.max_seq = std::max(out.max_seq, h.seq);
    if (i == 0 && h.base_lsn > checkpoint_lsn) {
      damaged(paths[i], h.base_lsn,
              "the log starts above the file's checkpoint lsn " + std::to_string(checkpoint_lsn));
    }
    // A segment made for a batch larger than a segment records its size in its header; no other
    // is longer than the default size.
    const std::uint64_t preallocated = h.preallocated(location.segment_size);
    if (file.length >
        (h.own_size != 0 ? h.own_size : std::max(location.segment_size, kDefaultSegmentSize))) {
      refuse_header(paths[i], "rlog segment: length " + std::to_string(file.length) +
                                  " exceeds segment_size " + std::to_string(preallocated));
    }
    const std::size_t body_size =
        file.length > kSegmentHeaderSize ? file.length - kSegmentHeaderSize : 0;
    if (body_size > buffer_size) {
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(body_size);
      buffer_size = body_size;
    }
    const std::span<std::uint8_t> body(buffer.get(), body_size);
    try {
      with_io_errors(
          [&] { file.file.read_exact_at(kSegmentHeaderSize, std::as_writable_bytes(body)); });
    } catch (const GraphError& e) {
      refuse_header(paths[i], e.what());
    }
    file.file = platform::File();

    // A roll flushes a segment before the next one exists, so only the last can be torn: any
    // other must hold whole batches exactly up to where its successor begins.
    const bool has_next = i + 1 < paths.size() && files[i + 1].has_value();
    std::span<const std::uint8_t> records(body);
    if (has_next) {
      const std::uint64_t next_base = files[i + 1]->header.base_lsn;
      if (next_base < h.base_lsn || next_base - h.base_lsn > body.size()) {
        damaged(paths[i], h.base_lsn,
                "the next segment begins at lsn " + std::to_string(next_base) +
                    ", outside this one's records");
      }
      records = records.first(next_base - h.base_lsn);
    }
    Walk w = walk_segment(records, h.base_lsn, checkpoint_lsn, chain, on_batch);
    if (has_next) {
      if (w.error) damaged(paths[i], h.base_lsn + w.error_offset, w.error->what());
      if (w.committed_end != records.size()) {
        damaged(paths[i], h.base_lsn + w.committed_end,
                "records end before the next segment begins at lsn " +
                    std::to_string(h.base_lsn + records.size()));
      }
    } else {
      // The log ends in this segment: what lies behind the resume point is dropped by the open.
      // When appending resumes in an earlier segment, all of this one is.
      const std::uint64_t resume = w.commit_seen ? w.committed_end : 0;
      const std::uint64_t zeros_from = data_extent(records);
      // A bad record itself is skipped; a COMMIT out of order is a whole batch dropped.
      const std::uint64_t from = !w.error         ? w.end
                                 : w.out_of_order ? w.error_offset
                                                  : w.error_offset + 8;
      const LaterFrames later =
          later_frames(records, h.base_lsn, from, std::max(zeros_from, w.end));
      // A record may end in zero bytes (its checksum's), so the data reaches at least to the end
      // of the last whole record.
      const std::uint64_t extent = std::max({zeros_from, w.end, later.end});
      // Writes not yet flushed may reach the disk in any order, so valid records behind a bad one
      // prove damage only when a batch among them was written after the bad bytes were durable.
      if (w.error && !w.out_of_order && later.first &&
          later.max_synced > h.base_lsn + w.error_offset) {
        throw GraphError(GraphError::WalCorrupted{
            "rlog: damaged log in segment " + paths[i].string() + " at lsn " +
            std::to_string(h.base_lsn + w.error_offset) + ": " + w.error->what() +
            "; a valid record follows at lsn " + std::to_string(h.base_lsn + *later.first) +
            ", so opening would drop " + std::to_string(extent - resume) + " bytes from lsn " +
            std::to_string(h.base_lsn + resume)});
      }
      const std::uint64_t short_by = file.length < preallocated ? preallocated - file.length : 0;
      if (extent > resume || short_by > 0) {
        out.cut = ScanCut{paths[i], h.base_lsn + resume, extent - std::min(extent, resume),
                          later.commits, short_by};
        // Bytes of this history behind the end, or a file cut short, mean the log once went on:
        // a crash tears only a commit not yet acknowledged, but damage may take acknowledged ones.
        // A COMMIT out of order ends an older history instead, which nothing lost.
        std::string evidence;
        if (short_by > 0) {
          evidence = "segment " + paths[i].string() + " ends " + std::to_string(short_by) +
                     " bytes short of its preallocated size";
        }
        if (extent > resume && !w.out_of_order) {
          if (!evidence.empty()) evidence += "; ";
          evidence += std::to_string(extent - resume) + " bytes of records follow it";
          if (w.error) {
            evidence += ", the first bad at lsn " + std::to_string(h.base_lsn + w.error_offset) +
                        ": " + w.error->debug();
          } else if (w.end > resume) {
            evidence +=
                ", operations without their COMMIT from lsn " + std::to_string(h.base_lsn + resume);
          } else {
            evidence += " behind zeroed bytes";
          }
        }
        if (!evidence.empty()) out.early_end = EarlyEnd{h.base_lsn + resume, std::move(evidence)};
      }
    }
    seg.data_end = w.end;
    seg.batches = w.batches_seen;
    seg.batches_above_checkpoint = w.batches_above_checkpoint;
    out.segments.push_back(std::move(seg));
    if (w.commit_seen) {
      out.tail_segment = paths[i];
      out.seed_write_offset = w.committed_end;
      out.next_lsn = h.base_lsn + w.committed_end;
      out.last_commit_lsn = w.last_commit_lsn;
      out.last_batch_id = w.last_batch_id;
      out.last_commit_ts = chain.ts;
    }
    if (w.error) {
      out.stop =
          ScanStop{ScanStop::Kind::kTorn, w.error->debug(), paths[i], h.base_lsn + w.error_offset};
      break;
    }
  }
  if (!out.tail_segment && !files.empty() && files.front()) {
    out.tail_segment = paths.front();
    out.seed_write_offset = 0;
    out.next_lsn = files.front()->header.base_lsn;
  }
  note_missing_segments(location, paths, checkpoint_lsn, out);
  return out;
}

std::shared_ptr<RedoLog> RedoLog::open_for_append(const RlogLocation& location,
                                                  const ScanResult& scan,
                                                  std::uint64_t checkpoint_lsn) {
  if (location.segment_size < kMinSegmentSize) {
    throw GraphError(
        GraphError::InvalidFormat{"rlog: segment_size " + std::to_string(location.segment_size) +
                                  " below minimum " + std::to_string(kMinSegmentSize)});
  }
  with_io_errors([&] { std::filesystem::create_directories(location.dir); });
  bool changed = false;
  auto remove = [&](const std::filesystem::path& path) {
    std::error_code ec;
    if (!platform::remove_file(path, ec) && ec) throw GraphError(GraphError::Io{ec});
    changed = true;
  };
  const std::uint64_t next_batch_id = scan.last_batch_id + 1;
  std::optional<RedoLogStart> start;
  if (scan.tail_segment && scan.next_lsn >= checkpoint_lsn) {
    const bool cut_here = scan.cut && scan.cut->segment == *scan.tail_segment;
    // Back to its full size, so that the next open does not report the same cut again. Only a
    // segment of the configured size: one made for a single large batch names its own size in
    // its header, and a damaged header may name any size at all (the file would grow to it, and
    // the next open would read all of it). A large batch fills its segment, so such a segment is
    // never short where appending resumes unless it is damaged; its shortfall is reported again.
    if (cut_here && scan.cut->short_by > 0 &&
        read_segment_header(*scan.tail_segment).header.own_size == 0) {
      with_io_errors([&] {
        platform::File::open(*scan.tail_segment, platform::OpenMode::kReadWrite)
            .allocate(location.segment_size);
      });
    }
    Segment segment = Segment::open_at(*scan.tail_segment, scan.seed_write_offset.value_or(0));
    // Behind the resume point the next commits must meet zeros: a stale batch of the same shape
    // would otherwise line up with them and come back at the next open.
    if (cut_here) {
      zero_range(segment.file(), kSegmentHeaderSize + segment.write_offset(), scan.cut->bytes);
    }
    // What the scan read (and the zeros) may still sit only in the page cache.
    with_io_errors([&] { segment.file().sync_data(); });
    // Segments after the resume point hold no COMMIT: a torn tail or a roll cut short. Left in
    // place, the next roll would meet their names.
    bool after = false;
    for (const ScannedSegment& s : scan.segments) {
      if (after) remove(s.path);
      if (s.path == *scan.tail_segment) after = true;
    }
    start.emplace(RedoLogStart{std::move(segment), scan.max_seq + 1, scan.next_lsn,
                               scan.last_commit_lsn, scan.last_commit_ts, next_batch_id});
  } else {
    // Nothing above the checkpoint survives in these segments, and appending below it would
    // write commits the next open skips as already saved: start over at the checkpoint.
    bool any_readable = false;
    for (const ScannedSegment& s : scan.segments) {
      any_readable |= s.header_readable;
      remove(s.path);
    }
    const std::uint64_t seq = any_readable ? scan.max_seq + 1 : 0;
    Segment segment =
        Segment::create(location.segment_path(seq), SegmentHeader::fresh(seq, checkpoint_lsn),
                        location.segment_size);
    changed = true;
    start.emplace(RedoLogStart{std::move(segment), seq + 1, checkpoint_lsn, scan.last_commit_lsn,
                               scan.last_commit_ts, next_batch_id});
  }
  if (changed) with_io_errors([&] { platform::sync_directory(location.dir); });
  // From here the segment appending resumes in is the newest: what the open cut or found missing
  // is not reported again.
  note_newest_segment(location, start->segment.header());
  return std::make_shared<RedoLog>(location, std::move(*start));
}

}  // namespace lumivale::core
