// A log that ends earlier than it once reached is reported as the loss it may be: a last segment
// cut short (at a record boundary or inside one), zeroed bytes behind valid records, and a newest
// segment gone while the manifest names it each give "the log ends early: commits after LSN N may
// be lost", in both durability modes; a log that simply ends gives no such report.
#include <gtest/gtest.h>

#include "core/storage/rlog/log_manifest.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/recovery.h"
#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

struct Opened {
  std::map<std::int64_t, int> counts;
  std::string err;
  std::string loss;
};

class RlogEarlyEndFixture : public RlogLogFixture {
 protected:
  Opened open_capture(bool wal) {
    ::testing::internal::CaptureStderr();
    Opened out;
    auto db = Database::open(path(), wal);
    out.err = ::testing::internal::GetCapturedStderr();
    out.counts = value_counts(db->shared().graph(), "n");
    out.loss = db->log_loss();
    crash_close(std::move(db));
    return out;
  }
};

TEST_F(RlogEarlyEndFixture, rlog_early_end_EachDamageReportsTheLsn) {
  enum class Damage {
    kNone,
    kTruncateAtBoundary,
    kTruncateInRecord,
    kZeroTail,
    kZeroFromOp,
    kDeleteLast
  };
  struct Row {
    const char* name;
    Damage damage;
    const char* evidence;
  };
  const Row rows[] = {
      {"nothing", Damage::kNone, nullptr},
      {"truncated at a record boundary", Damage::kTruncateAtBoundary,
       "bytes short of its preallocated size"},
      {"truncated inside a record", Damage::kTruncateInRecord,
       "bytes short of its preallocated size"},
      {"zeroed from inside a record to the end", Damage::kZeroTail, "bytes of records follow"},
      {"zeroed from an operation to the end", Damage::kZeroFromOp,
       "operations without their COMMIT"},
      {"newest segment deleted", Damage::kDeleteLast, "is missing"},
  };
  for (const Row& row : rows) {
    for (const bool wal : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (wal ? ", wal" : ", snapshot"));
      for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        std::filesystem::remove(e.path());
      }
      SmallSegments small;
      // 20 commits with 8 KB of padding each: several 64 KiB segments.
      commit_nodes(10, 20, 8000);
      const std::vector<std::string> names = segment_names(path());
      ASSERT_GE(names.size(), 2u);
      const std::filesystem::path last = dir_.path() / names.back();
      std::vector<std::uint8_t> bytes = file_bytes(last);
      const std::uint64_t base = read_segment_header(last).header.base_lsn;
      // The batches whose COMMIT lies in the last segment, and where the first of them starts.
      const ScanResult whole = scan_segments(rlog_location(path()), 0);
      ASSERT_EQ(whole.batches.size(), 20u);
      std::size_t first_in_last = 0;
      while (whole.batches[first_in_last].commit_lsn < base) ++first_in_last;
      ASSERT_LT(first_in_last + 1, whole.batches.size());
      // Damage begins at the batch after the first one of the last segment.
      const std::uint64_t keep_end = whole.batches[first_in_last].commit_lsn + kCommitRecordSize;
      // n = 10 .. kept_to - 1 survive: up to the last segment's first batch, or, with the last
      // segment gone, up to the one before it.
      const int kept_to =
          10 + static_cast<int>(first_in_last) + (row.damage == Damage::kDeleteLast ? 0 : 1);
      const std::uint64_t cut_at = keep_end - base;  // offset in the body
      std::uint64_t expected_lsn = keep_end;
      switch (row.damage) {
        case Damage::kNone:
          expected_lsn = 0;
          break;
        case Damage::kTruncateAtBoundary:
          bytes.resize(kSegmentHeaderSize + cut_at);
          break;
        case Damage::kTruncateInRecord:
          bytes.resize(kSegmentHeaderSize + cut_at + 40);
          break;
        case Damage::kZeroTail:
          std::fill(bytes.begin() + kSegmentHeaderSize + cut_at + 40, bytes.end(), 0);
          break;
        case Damage::kZeroFromOp: {
          // The batch after keep_end: its first operation stays, the rest is zeroed.
          const std::span<const std::uint8_t> body = std::span(bytes).subspan(kSegmentHeaderSize);
          const RedoRecord first_op = read_redo_record(body, cut_at);
          std::fill(bytes.begin() + kSegmentHeaderSize + cut_at + first_op.frame_len, bytes.end(),
                    0);
          break;
        }
        case Damage::kDeleteLast:
          expected_lsn = base;
          break;
      }
      if (row.damage == Damage::kDeleteLast) {
        std::filesystem::remove(last);
      } else {
        put_file(last, bytes);
      }
      const Opened opened = open_capture(wal);
      if (!row.evidence) {
        EXPECT_EQ(opened.loss, "");
        EXPECT_EQ(opened.err.find("ends early"), std::string::npos) << opened.err;
        EXPECT_EQ(opened.counts, once(10, 30));
        continue;
      }
      const std::string head = "rlog: the log ends early: commits after LSN " +
                               std::to_string(expected_lsn) + " may be lost (";
      EXPECT_EQ(opened.loss.rfind(head, 0), 0u) << opened.loss;
      EXPECT_NE(opened.loss.find(row.evidence), std::string::npos) << opened.loss;
      EXPECT_NE(opened.err.find("error: " + opened.loss + "\n"), std::string::npos) << opened.err;
      EXPECT_EQ(opened.err.find("0 committed batches among them"), std::string::npos) << opened.err;
      EXPECT_EQ(opened.counts, once(10, kept_to));
      if (wal) {
        // The open made the log whole again from where it resumes: said once, not again.
        const Opened again = open_capture(true);
        EXPECT_EQ(again.loss, "") << again.loss;
        EXPECT_EQ(again.counts, opened.counts);
      }
    }
  }
}

// A log of an older version has no manifest: its newest segment deleted is not seen, and the open
// reads it as before.
TEST_F(RlogEarlyEndFixture, rlog_early_end_LogWithoutManifestOpensAsBefore) {
  SmallSegments small;
  commit_nodes(10, 20, 8000);
  remove_log_manifest(rlog_location(path()));
  const std::vector<std::string> names = segment_names(path());
  ASSERT_GE(names.size(), 2u);
  std::filesystem::remove(dir_.path() / names.back());
  const Opened opened = open_capture(true);
  EXPECT_EQ(opened.loss, "");
  EXPECT_FALSE(opened.counts.empty());
  EXPECT_TRUE(read_log_manifest(rlog_location(path())).has_value());
}

// A save that lets every segment go (snapshot mode) takes the manifest with them: the next open
// finds no segment and nothing missing.
TEST_F(RlogEarlyEndFixture, rlog_early_end_SaveWithoutWriterLeavesNothingMissing) {
  SmallSegments small;
  commit_nodes(10, 20, 8000);
  {
    auto db = Database::open(path(), false);
    db->checkpoint();
  }
  EXPECT_TRUE(segment_names(path()).empty());
  EXPECT_FALSE(read_log_manifest(rlog_location(path())).has_value());
  const Opened opened = open_capture(true);
  EXPECT_EQ(opened.loss, "");
  EXPECT_EQ(opened.counts, once(10, 30));
}

}  // namespace
}  // namespace lumivale::core
