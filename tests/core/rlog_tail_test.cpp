// The end of the redo log after damage or a crash: what an open cuts never comes back behind the
// next commits, a COMMIT out of order ends the log, and damage in the last segment (a bad record
// that valid ones follow) refuses the open instead of dropping acknowledged commits silently.
#include <gtest/gtest.h>

#include "core/graph/graph_error.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/recovery.h"
#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

// One record of a segment body: its offset and length.
struct Frame {
  std::uint64_t offset;
  std::uint64_t len;
  RecordKind kind;
};

std::vector<Frame> frames_of(const std::vector<std::uint8_t>& segment_bytes) {
  const std::span<const std::uint8_t> body = std::span(segment_bytes).subspan(kSegmentHeaderSize);
  std::vector<Frame> out;
  for (std::uint64_t o = 0; o < body.size() && body[o] != 0;) {
    const RedoRecord rec = read_redo_record(body, o);
    out.push_back(Frame{o, rec.frame_len, rec.kind});
    o += rec.frame_len;
  }
  return out;
}

// Opens the database, returning its "n" counts and what it wrote on standard error.
struct Opened {
  std::map<std::int64_t, int> counts;
  std::string err;
};

class RlogTailFixture : public RlogLogFixture {
 protected:
  Opened open_and_close(bool wal) {
    ::testing::internal::CaptureStderr();
    Opened out;
    try {
      auto db = Database::open(path(), wal);
      out.counts = value_counts(db->shared().graph(), "n");
      crash_close(std::move(db));
    } catch (...) {
      out.err = ::testing::internal::GetCapturedStderr();
      throw;
    }
    out.err = ::testing::internal::GetCapturedStderr();
    return out;
  }
};

// Ten one-node commits n = 10..19; batch 14 (or the last one) is damaged; the first open cuts the
// log there and reports it; one new commit, of the cut batch's length or another, then a crash or
// a clean close: the next open holds exactly the acknowledged commits, and nothing of the old
// bytes behind the cut comes back.
TEST_F(RlogTailFixture, rlog_stale_tail_CutBatchesNeverComeBack) {
  enum class Damage { kZeroBatch14, kFlipLastCommit, kTruncateInBatch14 };
  struct Row {
    const char* name;
    Damage damage;
    int kept_to;  // n = 10 .. kept_to - 1 survive the first open
    std::uint64_t batches_cut;
  };
  SmallSegments small;
  const Row rows[] = {
      {"zeroed batch 14", Damage::kZeroBatch14, 14, 5},
      {"flipped bit in the last COMMIT", Damage::kFlipLastCommit, 19, 0},
      {"file truncated inside batch 14", Damage::kTruncateInBatch14, 14, 0},
  };
  commit_nodes(10, 10);
  const auto pristine = file_bytes(segment(0));
  const std::vector<Frame> frames = frames_of(pristine);
  ASSERT_EQ(frames.size(), 30u);  // two operations and a COMMIT each
  auto batch = [&](int n) { return std::span(frames).subspan((n - 10) * 3, 3); };

  for (const Row& row : rows) {
    for (const bool same_length : {true, false}) {
      for (const bool clean_close : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + (same_length ? ", same length" : ", other length") +
                     (clean_close ? ", clean close" : ", crash"));
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
          std::filesystem::remove(e.path());
        }
        auto bytes = pristine;
        std::uint64_t cut_at = 0;
        switch (row.damage) {
          case Damage::kZeroBatch14: {
            cut_at = batch(14)[0].offset;
            const std::uint64_t end = batch(14)[2].offset + batch(14)[2].len;
            std::fill(bytes.begin() + 64 + cut_at, bytes.begin() + 64 + end, 0);
            break;
          }
          case Damage::kFlipLastCommit:
            cut_at = batch(19)[0].offset;
            bytes[64 + batch(19)[2].offset + 30] ^= 0x04;
            break;
          case Damage::kTruncateInBatch14:
            cut_at = batch(14)[0].offset;
            bytes.resize(64 + batch(14)[1].offset + 10);
            break;
        }
        put_file(segment(0), bytes);

        {
          ::testing::internal::CaptureStderr();
          auto db = Database::open(path(), true);
          const std::string err = ::testing::internal::GetCapturedStderr();
          EXPECT_EQ(db->log_cut() + "\n" + "error: " + db->log_loss() + "\n", err);
          EXPECT_EQ(value_counts(db->shared().graph(), "n"), once(10, row.kept_to));
          EXPECT_NE(err.find("rlog: log cut in segment " + segment(0).string() + " at lsn " +
                             std::to_string(cut_at) + ": "),
                    std::string::npos)
              << err;
          // Where nothing could be counted the report says what may be lost instead of "none".
          if (row.batches_cut > 0) {
            EXPECT_NE(
                err.find(", " + std::to_string(row.batches_cut) + " committed batches among them"),
                std::string::npos)
                << err;
          } else {
            EXPECT_EQ(err.find("committed batches among them"), std::string::npos) << err;
          }
          EXPECT_NE(err.find("rlog: the log ends early: commits after LSN " +
                             std::to_string(cut_at) + " may be lost ("),
                    std::string::npos)
              << err;
          const std::uint64_t before = attached_redo_log(db->shared())->next_position();
          WriteTx tx = db->shared().begin_write();
          PropertyMap props = {{"n", PropertyValue(99)}};
          if (!same_length) props["pad"] = PropertyValue(std::string(13, 'x'));
          tx.add_label(tx.create_node({"N"}, std::move(props)), "M");
          tx.commit();
          const std::uint64_t length = attached_redo_log(db->shared())->next_position() - before;
          const std::uint64_t cut_length = batch(row.kept_to)[2].offset +
                                           batch(row.kept_to)[2].len - batch(row.kept_to)[0].offset;
          EXPECT_EQ(length == cut_length, same_length) << length;
          if (!clean_close) crash_close(std::move(db));
        }
        auto expected = once(10, row.kept_to);
        expected[99] = 1;
        for (const bool wal : {true, false}) {
          const Opened again = open_and_close(wal);
          EXPECT_EQ(again.counts, expected);
          EXPECT_EQ(again.err, "");
        }
      }
    }
  }
}

// A COMMIT whose batch checks out but does not follow the previous COMMIT (an older history's
// batch lined up behind the resume point) ends the log like a torn record.
TEST(rlog_stale_tail, CommitOutOfOrderEndsTheLog) {
  struct Row {
    const char* name;
    bool right_prev;
    std::uint64_t ts;
    std::string reason;  // "" when the batch follows
  };
  const Row rows[] = {
      {"follows", true, 400, ""},
      {"timestamp not above", true, 250, "commit_ts 250 not above the previous 300"},
      {"timestamp equal", true, 300, "commit_ts 300 not above the previous 300"},
      {"prev_commit_lsn of another COMMIT", false, 400, "prev_commit_lsn "},
  };
  SmallSegments small;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
    const std::vector<LogOp> ops{LogOp::CreateNode{1, {"N"}, {}}};
    std::uint64_t first_commit = 0;
    {
      auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
      for (std::uint64_t ts : {100, 200, 300}) {
        log->append_batch(ops, ts);
        if (first_commit == 0) first_commit = log->last_commit_lsn();
      }
    }
    const ScanResult three = scan_segments(loc, 0);
    ASSERT_EQ(three.batches.size(), 3u);
    {
      // A second writer at the log's end, as an older history's writer would have left it.
      RedoLog stale(loc, RedoLogStart{Segment::open_at(loc.segment_path(0), three.next_lsn), 1,
                                      three.next_lsn,
                                      row.right_prev ? three.last_commit_lsn : first_commit, 0, 4});
      stale.append_batch(ops, row.ts);
    }
    const ScanResult scan = scan_segments(loc, 0);
    if (row.reason.empty()) {
      EXPECT_EQ(scan.batches.size(), 4u);
      EXPECT_EQ(scan.stop.kind, ScanStop::Kind::kClean);
      EXPECT_FALSE(scan.cut.has_value());
      continue;
    }
    EXPECT_EQ(scan.batches.size(), 3u);
    EXPECT_EQ(scan.next_lsn, three.next_lsn);
    EXPECT_EQ(scan.stop.kind, ScanStop::Kind::kTorn);
    EXPECT_NE(scan.stop.reason.find("COMMIT out of order: " + row.reason), std::string::npos)
        << scan.stop.reason;
    ASSERT_TRUE(scan.cut.has_value());
    EXPECT_EQ(scan.cut->lsn, three.next_lsn);
    EXPECT_EQ(scan.cut->batches, 1u);
    // The writer opened on it clears the stale batch before its first append.
    {
      auto log = RedoLog::open_for_append(loc, scan, 0);
      EXPECT_EQ(log->last_commit_lsn(), three.last_commit_lsn);
    }
    const ScanResult after = scan_segments(loc, 0);
    EXPECT_EQ(after.batches.size(), 3u);
    EXPECT_EQ(after.stop.kind, ScanStop::Kind::kClean);
    EXPECT_FALSE(after.cut.has_value());
  }
}

// A record may end in zero bytes (its checksum's top byte is zero about once in 256 records): the
// bytes a cut drops still reach to the end of that record, not to the last non-zero byte.
TEST(rlog_stale_tail, ACutCountsARecordEndingInZeroBytesWhole) {
  SmallSegments small;
  bool tried = false;
  for (std::uint64_t batch = 4; batch < 5000 && !tried; ++batch) {
    TempDir dir;
    const RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
    const std::vector<LogOp> ops{LogOp::CreateNode{1, {"N"}, {}}};
    {
      auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
      for (std::uint64_t ts : {100, 200, 300}) log->append_batch(ops, ts);
    }
    const ScanResult three = scan_segments(loc, 0);
    ASSERT_EQ(three.batches.size(), 3u);
    {
      // A stale batch behind the end (its timestamp is not above the last one), which a cut drops;
      // its batch number decides its COMMIT's checksum.
      RedoLog stale(loc, RedoLogStart{Segment::open_at(loc.segment_path(0), three.next_lsn), 1,
                                      three.next_lsn, three.last_commit_lsn, 0, batch});
      stale.append_batch(ops, 250);
    }
    const auto bytes = file_bytes(loc.segment_path(0));
    const std::vector<Frame> frames = frames_of(bytes);
    const std::uint64_t end = frames.back().offset + frames.back().len;
    if (bytes[kSegmentHeaderSize + end - 1] != 0) continue;
    tried = true;
    const ScanResult scan = scan_segments(loc, 0);
    ASSERT_TRUE(scan.cut.has_value());
    const std::uint64_t base = read_segment_header(loc.segment_path(0)).header.base_lsn;
    EXPECT_EQ(scan.cut->lsn, three.next_lsn);
    EXPECT_EQ(scan.cut->bytes, base + end - three.next_lsn);
  }
  EXPECT_TRUE(tried) << "no stale batch ended in a zero byte";
}

// Flips and truncations in the last of several segments, opened in both modes: a bad record that
// valid records follow refuses the open naming segment, LSN and bytes, and changes no file; a tear
// (nothing valid after it) is cut with a report, keeping every commit before it.
TEST_F(RlogTailFixture, rlog_last_segment_DamageRefusesAndTearsAreReported) {
  SmallSegments small;
  commit_nodes(0, 40, 4000);
  const auto names = segment_names(path());
  ASSERT_GE(names.size(), 3u);
  const std::uint64_t last_seq = names.size() - 1;
  const std::filesystem::path last = segment(last_seq);
  const auto pristine = dir_bytes(dir_.path());
  const auto last_bytes = pristine.at(last.filename().string());
  const std::uint64_t base = read_segment_header(last).header.base_lsn;
  const std::vector<Frame> frames = frames_of(last_bytes);
  ASSERT_GE(frames.size(), 9u);
  ASSERT_EQ(frames[2].kind, RecordKind::kCommit);
  const ScanResult whole = scan_segments(rlog_location(path()), 0);
  ASSERT_EQ(whole.batches.size(), 40u);
  const std::uint64_t data_end = frames.back().offset + frames.back().len;
  // How many commits end at or before body offset `o` of the last segment.
  auto commits_before = [&](std::uint64_t o) {
    int n = 0;
    for (const CommittedBatch& b : whole.batches) n += b.commit_lsn + 48 <= base + o;
    return n;
  };

  enum class Kind { kFlip, kTruncate };
  struct Row {
    const char* name;
    Kind kind;
    std::uint64_t at;          // body offset of the flipped byte or of the new end
    std::uint8_t mask;         // flip mask
    std::uint64_t bad_record;  // body offset of the record that fails
    bool refused;
    std::uint64_t cut_at;  // body offset where appending resumes (the cut begins)
  };
  const Frame& first = frames[0];
  const Frame& mid = frames[4];  // the second batch's second operation
  const Frame& last_commit = frames.back();
  const Row rows[] = {
      {"flip in the first record, before the first COMMIT", Kind::kFlip, first.offset + 40, 0x01,
       first.offset, true, 0},
      {"flip in a later batch", Kind::kFlip, mid.offset + 100, 0x80, mid.offset, true,
       frames[3].offset},
      {"record kind flipped to 0", Kind::kFlip, mid.offset, 0x01, mid.offset, true,
       frames[3].offset},
      {"flip in the last COMMIT", Kind::kFlip, last_commit.offset + 20, 0x10, last_commit.offset,
       false, frames[frames.size() - 3].offset},
      {"flip behind the data", Kind::kFlip, data_end + 4, 0x20, data_end, false, data_end},
      {"truncated in the first record", Kind::kTruncate, first.offset + 30, 0, first.offset, false,
       0},
      {"truncated in a later batch", Kind::kTruncate, mid.offset + 50, 0, mid.offset, false,
       frames[3].offset},
  };
  for (const Row& row : rows) {
    for (const bool wal : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (wal ? ", wal" : ", snapshot"));
      for (const auto& [name, bytes] : pristine) put_file(dir_.path() / name, bytes);
      auto bytes = last_bytes;
      if (row.kind == Kind::kFlip) {
        bytes[64 + row.at] ^= row.mask;
      } else {
        bytes.resize(64 + row.at);
      }
      put_file(last, bytes);
      const auto before = dir_bytes(dir_.path());
      if (row.refused) {
        const std::string text = expect_graph_error([&] { open_and_close(wal); });
        EXPECT_EQ(text.rfind("WAL corrupted: rlog: damaged log in segment " + last.string() +
                                 " at lsn " + std::to_string(base + row.bad_record) + ": ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("; a valid record follows at lsn "), std::string::npos) << text;
        EXPECT_NE(text.find(", so opening would drop " + std::to_string(data_end - row.cut_at) +
                            " bytes from lsn " + std::to_string(base + row.cut_at)),
                  std::string::npos)
            << text << "\n(data ends at body offset " << data_end << ", " << frames.size()
            << " records, segment of " << last_bytes.size() << " bytes, base lsn " << base << ")";
        EXPECT_EQ(dir_bytes(dir_.path()), before);
        continue;
      }
      const Opened opened = open_and_close(wal);
      EXPECT_EQ(opened.counts, once(0, commits_before(row.cut_at)));
      EXPECT_EQ(opened.err.rfind("rlog: log cut in segment " + last.string() + " at lsn " +
                                     std::to_string(base + row.cut_at) + ": ",
                                 0),
                0u)
          << opened.err;
      EXPECT_NE(opened.err.find(" (stopped at lsn " + std::to_string(base + row.bad_record)),
                std::string::npos)
          << opened.err;
      if (!wal) {
        EXPECT_EQ(dir_bytes(dir_.path()), before);
      }
      // The cut stays cut: the next open reports nothing and holds the same commits.
      if (wal) {
        const Opened again = open_and_close(true);
        EXPECT_EQ(again.counts, opened.counts);
        EXPECT_EQ(again.err, "");
      }
    }
  }
}

}  // namespace
}  // namespace lumivale::core
