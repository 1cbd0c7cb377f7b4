// Batches larger than a segment: each goes into a segment of its own size that records that size
// in its header, comes back on reopen, is deleted by a save that covers it, and is cut or refused
// when damaged as any batch is; a log whose segments do not record a size (every log written
// before large segments existed) still opens.
#include <gtest/gtest.h>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/memory_limit.h"
#include "core/storage/rlog/log_op_codec.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/recovery.h"
#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

// Commits `n` nodes "n" = first.. with a `pad`-byte text each in one transaction.
void commit_many(SharedGraph& shared, int first, int n, std::size_t pad) {
  WriteTx tx = shared.begin_write();
  for (int i = first; i < first + n; ++i) {
    tx.create_node({"N"}, {{"n", PropertyValue(i)},
                           {"pad", PropertyValue(std::string(pad, char('a' + i % 26)))}});
  }
  tx.commit();
}

std::uint64_t own_size(const std::filesystem::path& segment) {
  return read_segment_header(segment).header.own_size;
}

class RlogLargeBatch : public RlogLogFixture {
 protected:
  // A small commit (segment 0), one of about 300 KB (segment 1, its own size), a small one
  // (segment 2); nodes 0, 1..300, 1000.
  void write_three_segments() {
    auto db = Database::open(path(), true);
    commit_node(db->shared(), {{"n", PropertyValue(0)}});
    commit_many(db->shared(), 1, 300, 1000);
    commit_node(db->shared(), {{"n", PropertyValue(1000)}});
    crash_close(std::move(db));
  }
  std::map<std::int64_t, int> all_three() const {
    auto out = once(0, 301);
    out[1000] = 1;
    return out;
  }
  SmallSegments small_;
};

TEST_F(RlogLargeBatch, BatchLargerThanASegmentGetsASegmentOfItsOwnSize) {
  write_three_segments();
  ASSERT_EQ(segment_names(path()),
            (std::vector<std::string>{"g.lmvb.rlog.0000000000", "g.lmvb.rlog.0000000001",
                                      "g.lmvb.rlog.0000000002"}));
  // Segments of the usual size keep a zero there, as every segment had before.
  EXPECT_EQ(own_size(segment(0)), 0u);
  EXPECT_EQ(own_size(segment(2)), 0u);
  const std::uint64_t large = own_size(segment(1));
  EXPECT_GT(large, 300u * 1000u);
  EXPECT_EQ(std::filesystem::file_size(segment(1)), large);
  EXPECT_EQ(std::filesystem::file_size(segment(2)), kMinSegmentSize);
  // The large batch fills its segment: the next one begins where it ends.
  EXPECT_EQ(read_segment_header(segment(2)).header.base_lsn,
            read_segment_header(segment(1)).header.base_lsn + large - kSegmentHeaderSize);

  const ScanResult scan = scan_segments(rlog_location(path()), 0);
  EXPECT_EQ(scan.stop.kind, ScanStop::Kind::kClean);
  EXPECT_FALSE(scan.cut.has_value());
  ASSERT_EQ(scan.batches.size(), 3u);
  EXPECT_EQ(reopen_counts(), all_three());
  // Appending resumes after the reopen; a second large batch while the segment is the last.
  {
    auto db = Database::open(path(), true);
    commit_many(db->shared(), 2000, 200, 1000);
    crash_close(std::move(db));
  }
  auto expected = all_three();
  for (int i = 2000; i < 2200; ++i) expected[i] = 1;
  EXPECT_EQ(reopen_counts(), expected);
  EXPECT_EQ(reopen_counts(false), expected);

  // A save deletes the large segments it covers.
  {
    auto db = Database::open(path(), true);
    db->checkpoint();
    const auto log = attached_redo_log(db->shared());
    EXPECT_EQ(segment_names(path()),
              std::vector<std::string>{log->active_segment_path().filename().string()});
    crash_close(std::move(db));
  }
  EXPECT_EQ(reopen_counts(), expected);
}

TEST_F(RlogLargeBatch, DamageInsideALargeBatchIsRefusedOrCut) {
  write_three_segments();
  const auto pristine = dir_bytes(dir_.path());
  const std::uint64_t large = own_size(segment(1));

  // Followed by another segment, a flipped byte inside the large batch is damage before the tail.
  auto bytes = pristine.at("g.lmvb.rlog.0000000001");
  bytes[large / 2] ^= 0x04;
  put_file(segment(1), bytes);
  for (bool wal : {true, false}) {
    const std::string text = expect_graph_error([&] { Database::open(path(), wal); });
    EXPECT_EQ(text.rfind("WAL corrupted: rlog: damaged log before its tail in segment " +
                             segment(1).string(),
                         0),
              0u)
        << text;
  }
  put_file(segment(1), pristine.at("g.lmvb.rlog.0000000001"));

  // As the last segment, a large batch torn short is cut (the file lacks what its header says it
  // was given) and goes with its segment, the log resuming after the batch before it.
  std::filesystem::remove(segment(2));
  bytes = pristine.at("g.lmvb.rlog.0000000001");
  bytes.resize(large / 2);
  put_file(segment(1), bytes);
  {
    const ScanResult scan = scan_segments(rlog_location(path()), 0);
    ASSERT_TRUE(scan.cut.has_value());
    EXPECT_EQ(scan.cut->segment, segment(1));
    EXPECT_EQ(scan.cut->short_by, large - large / 2);
    EXPECT_EQ(scan.batches.size(), 1u);
  }
  {
    auto db = Database::open(path(), true);
    EXPECT_EQ(value_counts(db->shared().graph(), "n"), once(0, 1));
    EXPECT_FALSE(std::filesystem::exists(segment(1)));
    commit_node(db->shared(), {{"n", PropertyValue(5)}});
    crash_close(std::move(db));
  }
  auto expected = once(0, 1);
  expected[5] = 1;
  EXPECT_EQ(reopen_counts(), expected);
  EXPECT_FALSE(scan_segments(rlog_location(path()), 0).cut.has_value());

  // A file longer than the size its header records is not a segment.
  for (const auto& [name, content] : pristine) put_file(dir_.path() / name, content);
  bytes = pristine.at("g.lmvb.rlog.0000000001");
  bytes.resize(large + 8, 0);
  put_file(segment(1), bytes);
  EXPECT_NE(expect_graph_error([&] { Database::open(path(), true); })
                .find("rlog segment: length " + std::to_string(large + 8) +
                      " exceeds segment_size " + std::to_string(large)),
            std::string::npos);
  put_file(segment(1), pristine.at("g.lmvb.rlog.0000000001"));
  EXPECT_EQ(reopen_counts(), all_three());
}

// A segment as logs have been written from the start: the 64-byte header with bytes 32 to 39
// zero, then one framed Op record per operation and the COMMIT.
std::vector<std::uint8_t> old_segment(std::uint64_t size, const std::vector<LogOp>& ops) {
  std::vector<std::uint8_t> out(64, 0);
  const char magic[] = {'L', 'M', 'R', 'L'};
  std::memcpy(out.data(), magic, 4);
  store_u32(out.data() + 4, 1);
  store_u64(out.data() + 8, 0);                     // seq
  store_u64(out.data() + 16, 0);                    // base lsn
  store_u64(out.data() + 24, 1767000000000000000);  // created
  store_u64(out.data() + 40, 0x1234);
  store_u64(out.data() + 48, 0x5678);
  store_u32(out.data() + 56, crc32(std::span<const std::uint8_t>(out.data(), 56)));
  std::vector<std::uint8_t> body;
  std::uint32_t batch_crc = 0;
  for (const LogOp& op : ops) {
    const std::size_t at = body.size();
    const std::uint64_t len = frame_redo_record(body, RecordKind::kOp, at, encode_log_op(op));
    batch_crc = crc32(std::span<const std::uint8_t>(body.data() + at, len), batch_crc);
  }
  const CommitPayload commit{0, 1, 100, batch_crc, 0};
  frame_redo_record(body, RecordKind::kCommit, body.size(), commit.encode());
  out.insert(out.end(), body.begin(), body.end());
  out.resize(size, 0);
  return out;
}

TEST_F(RlogLogFixture, rlog_format_LogWrittenBeforeLargeSegmentsOpens) {
  put_file(segment(0), old_segment(kDefaultSegmentSize,
                                   {LogOp::CreateNode{0, {"N"}, {{"n", PropertyValue(7)}}},
                                    LogOp::CreateNode{1, {"N"}, {{"n", PropertyValue(8)}}}}));
  EXPECT_EQ(read_segment_header(segment(0)).header.own_size, 0u);
  auto expected = once(7, 9);
  EXPECT_EQ(reopen_counts(false), expected);
  {
    auto db = Database::open(path(), true);
    EXPECT_EQ(value_counts(db->shared().graph(), "n"), expected);
    commit_node(db->shared(), {{"n", PropertyValue(9)}});
    crash_close(std::move(db));
  }
  expected[9] = 1;
  EXPECT_EQ(reopen_counts(), expected);
  EXPECT_EQ(segment_names(path()), std::vector<std::string>{"g.lmvb.rlog.0000000000"});
}

// A header naming a size of its own far past its file is damage (a large batch fills its
// segment): the file is not grown to that size, the log opens each time, and the shortfall is
// reported each time.
TEST_F(RlogLogFixture, rlog_format_OwnSizeFarPastTheFileIsNotGrownTo) {
  std::vector<std::uint8_t> seg =
      old_segment(4096, {LogOp::CreateNode{0, {"N"}, {{"n", PropertyValue(7)}}}});
  store_u64(seg.data() + 32, std::uint64_t{1} << 40);
  store_u32(seg.data() + 56, crc32(std::span<const std::uint8_t>(seg.data(), 56)));
  put_file(segment(0), seg);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto db = Database::open(path(), true);
    EXPECT_EQ(value_counts(db->shared().graph(), "n"), once(7, 8));
    EXPECT_NE(db->log_cut().find("short of its preallocated size"), std::string::npos)
        << db->log_cut();
    crash_close(std::move(db));
    EXPECT_LE(std::filesystem::file_size(segment(0)), 4096u);
  }
}

TEST(rlog_commit, BatchOfAnySizeCommitsInOneSegment) {
  TempDir dir;
  const RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
  auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
  auto op_of = [](std::size_t n) {
    return LogOp::SetNodeProperties{1, {{"b", PropertyValue(PropertyValue::Bytes(n, 7))}}};
  };
  // Three operations of about 16 MB: 48 MB with the frames, more than a 32 MiB segment holds.
  const std::vector<LogOp> ops = {op_of(16000000), op_of(16000000), op_of(16000000)};
  const std::uint64_t end = log->append_batch(ops, 1);
  EXPECT_GT(end, kDefaultSegmentSize);
  EXPECT_EQ(log->active_segment_path().filename(), "g.lmvb.rlog.0000000001");
  EXPECT_EQ(std::filesystem::file_size(log->active_segment_path()), kSegmentHeaderSize + end);
  // The next commit goes on in a segment of the usual size.
  EXPECT_EQ(log->append_batch({LogOp::DeleteNode{1}}, 2), end + 112 + 56);
  EXPECT_EQ(log->active_segment_path().filename(), "g.lmvb.rlog.0000000002");
  EXPECT_EQ(std::filesystem::file_size(log->active_segment_path()), kDefaultSegmentSize);
  std::uint64_t lsn = 0;
  log->sync_all(lsn);
  log.reset();
  const ScanResult scan = scan_segments(loc, 0);
  ASSERT_EQ(scan.batches.size(), 2u);
  EXPECT_EQ(scan.batches[0].ops, ops);
  EXPECT_FALSE(scan.cut.has_value());
}

// The writer frames operations in place (a long batch in pieces on the worker pool) and extends
// the batch CRC from each frame's own: the bytes must be those of framing every operation on its
// own and hashing the frames again, also when the operations grow past the room sized from the
// first ones, and for a batch framed in pieces behind an earlier batch.
TEST(rlog_commit, BatchBytesEqualFramesWrittenOneByOne) {
  for (const std::uint64_t count : {3000, 40000}) {
    SCOPED_TRACE(count);
    TempDir dir;
    const RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
    auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
    const std::uint64_t start = log->append_batch({LogOp::DeleteNode{1}}, 1);
    std::vector<LogOp> ops;
    for (std::uint64_t i = 0; i < count; ++i) {
      // Small first, then ever larger texts: the estimate taken early is too small.
      const std::size_t pad = i < 1000 ? i % 7 : (i - 1000) % 3000;
      ops.push_back(LogOp::CreateNode{
          i,
          {"N"},
          {{"n", PropertyValue(std::int64_t(i))}, {"p", PropertyValue(std::string(pad, 'x'))}}});
    }
    const std::uint64_t end = log->append_batch(ops, 2);
    std::uint64_t lsn = 0;
    log->sync_all(lsn);
    log.reset();

    std::vector<std::uint8_t> expected;
    std::uint32_t batch_crc = 0;
    for (const LogOp& op : ops) {
      const std::size_t at = expected.size();
      const std::uint64_t len =
          frame_redo_record(expected, RecordKind::kOp, start + at, encode_log_op(op));
      batch_crc = crc32(std::span<const std::uint8_t>(expected.data() + at, len), batch_crc);
    }
    ASSERT_EQ(end, start + expected.size() + kCommitRecordSize);
    const std::vector<std::uint8_t> file = file_bytes(loc.segment_path(count > 10000 ? 1 : 0));
    const std::uint64_t base =
        read_segment_header(loc.segment_path(count > 10000 ? 1 : 0)).header.base_lsn;
    ASSERT_GE(file.size(), kSegmentHeaderSize + end - base);
    const std::span<const std::uint8_t> body(file.data() + kSegmentHeaderSize, end - base);
    const std::span<const std::uint8_t> batch = body.subspan(start - base);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), batch.begin()));
    const RedoRecord commit = read_redo_record(batch, expected.size());
    ASSERT_EQ(commit.kind, RecordKind::kCommit);
    EXPECT_EQ(CommitPayload::decode(commit.payload.data()).batch_crc, batch_crc);

    const ScanResult scan = scan_segments(loc, 0);
    ASSERT_EQ(scan.batches.size(), 2u);
    EXPECT_EQ(scan.batches[1].ops, ops);
    EXPECT_FALSE(scan.cut.has_value());
  }
}

TEST(rlog_commit, BatchBufferOverTheMemoryLimitFailsBeforeWriting) {
  TempDir dir;
  const RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
  auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
  struct Reset {
    ~Reset() {
      set_memory_limit(0);
      set_working_set_reader_for_testing(nullptr);
    }
  } reset;
  // The process reads as using 1.5 GiB of a 1 GiB limit once the buffer has grown.
  set_working_set_reader_for_testing(
      []() -> std::optional<std::uint64_t> { return std::uint64_t{3} << 29; });
  set_memory_limit(std::uint64_t{1} << 30);
  std::vector<LogOp> ops;
  for (std::uint64_t i = 0; i < 40; ++i) {
    ops.push_back(
        LogOp::SetNodeProperties{i, {{"b", PropertyValue(PropertyValue::Bytes(1000000, 7))}}});
  }
  EXPECT_EQ(expect_graph_error([&] { log->append_batch(ops, 1); }),
            "memory limit exceeded: using 1.50 GB, limit is 1.00 GB");
  EXPECT_EQ(log->next_position(), 0u);
  EXPECT_EQ(log->active_segment_path().filename(), "g.lmvb.rlog.0000000000");
  // Below the limit the same batch commits.
  set_memory_limit(std::uint64_t{1} << 32);
  EXPECT_GT(log->append_batch(ops, 2), 40000000u);
}

}  // namespace
}  // namespace lumivale::core
