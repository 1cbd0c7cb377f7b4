// Reopening after a crash: torn tails are cut and appending resumes at the last COMMIT; damage
// before the tail, missing segments and a log starting above the checkpoint refuse the open and
// change no file; rolls cut short are cleaned up.
#include <gtest/gtest.h>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/recovery.h"
#include "core/tx/replay.h"
#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

TEST_F(RlogLogFixture, rlog_torn_and_damaged_TornLastBatchIsCutAtEveryPosition) {
  commit_nodes(0, 4);
  const std::uint64_t e4 = scan_segments(rlog_location(path()), 0).next_lsn;
  commit_nodes(4, 1);
  const std::uint64_t e5 = scan_segments(rlog_location(path()), 0).next_lsn;
  const auto whole = file_bytes(segment(0));
  // Every record boundary of the last batch, and cuts inside a header, a payload and the COMMIT.
  std::vector<std::uint64_t> cuts;
  for (std::uint64_t p = e4; p < e5;) {
    cuts.push_back(p);
    p += read_redo_record(std::span(whole).subspan(64), p).frame_len;
  }
  for (const std::uint64_t p : {e4 + 3, e4 + 40, e5 - 20, e5 - 4}) cuts.push_back(p);
  for (const std::uint64_t cut : cuts) {
    SCOPED_TRACE(cut);
    auto bytes = whole;
    std::fill(bytes.begin() + 64 + cut, bytes.end(), 0);
    put_file(segment(0), bytes);
    {
      auto db = Database::open(path(), true);
      EXPECT_EQ(value_counts(db->shared().graph(), "n"), once(0, 4));
      EXPECT_EQ(attached_redo_log(db->shared())->next_position(), e4);
      commit_node(db->shared(), {{"n", PropertyValue(100)}});
      crash_close(std::move(db));
    }
    const ScanResult scan = scan_segments(rlog_location(path()), 0);
    EXPECT_EQ(scan.stop.kind, ScanStop::Kind::kClean);
    auto expected = once(0, 4);
    expected[100] = 1;
    EXPECT_EQ(reopen_counts(), expected);
  }
  // Damage to the last batch's first record with its later records intact: the batch was never
  // flushed when written (its COMMIT says the log was durable only up to e4), so a power cut may
  // have kept its later sectors and not the first: a tear, cut and reported.
  auto bytes = whole;
  bytes[64 + e4 + 20] ^= 0x10;
  put_file(segment(0), bytes);
  {
    const ScanResult scan = scan_segments(rlog_location(path()), 0);
    ASSERT_TRUE(scan.cut.has_value());
    EXPECT_EQ(scan.cut->lsn, e4);
    EXPECT_EQ(scan.batches.size(), 4u);
  }
  // The same damage one batch earlier: the last batch was written after it was durable.
  const std::uint64_t e3 =
      scan_segments(rlog_location(path()), 0).batches[2].commit_lsn + kCommitRecordSize;
  bytes = whole;
  bytes[64 + e3 + 20] ^= 0x10;
  put_file(segment(0), bytes);
  EXPECT_EQ(expect_graph_error([&] { scan_segments(rlog_location(path()), 0); })
                .rfind("WAL corrupted: rlog: damaged log in segment " + segment(0).string() +
                           " at lsn " + std::to_string(e3) + ": record crc mismatch",
                       0),
            0u);
}

TEST_F(RlogLogFixture, rlog_torn_and_damaged_DamageBeforeTheTailRefusesBothModes) {
  SmallSegments small;
  commit_nodes(0, 40, 4000);
  ASSERT_GE(segment_names(path()).size(), 3u);
  const auto pristine = dir_bytes(dir_.path());
  auto expect_refused = [&](const std::filesystem::path& named, const std::string& what) {
    for (bool wal : {true, false}) {
      SCOPED_TRACE(what + (wal ? " wal" : " snapshot"));
      const auto before = dir_bytes(dir_.path());
      const std::string text = expect_graph_error([&] { Database::open(path(), wal); });
      EXPECT_EQ(text.rfind("WAL corrupted: rlog: damaged log before its tail in segment " +
                               named.string() + " at lsn ",
                           0),
                0u)
          << text;
      EXPECT_NE(text.find(what), std::string::npos) << text;
      EXPECT_EQ(dir_bytes(dir_.path()), before);
    }
  };
  // A flipped bit in the first segment's records.
  auto bytes = pristine.at("g.lmvb.rlog.0000000000");
  bytes[64 + 30] ^= 0x01;
  put_file(segment(0), bytes);
  expect_refused(segment(0), "record crc mismatch");
  put_file(segment(0), pristine.at("g.lmvb.rlog.0000000000"));
  EXPECT_EQ(reopen_counts(), once(0, 40));

  // A deleted middle segment: the first one's records end before the next one begins.
  std::filesystem::remove(segment(1));
  expect_refused(segment(0), "the next segment begins at lsn");
  put_file(segment(1), pristine.at("g.lmvb.rlog.0000000001"));

  // Without its first segment the log starts above the (absent) file's checkpoint 0.
  std::filesystem::remove(segment(0));
  expect_refused(segment(1), "starts above the file's checkpoint lsn 0");
  put_file(segment(0), pristine.at("g.lmvb.rlog.0000000000"));
  EXPECT_EQ(reopen_counts(), once(0, 40));
}

TEST_F(RlogLogFixture, rlog_torn_and_damaged_UnreadableHeadersAndRollsCutShort) {
  SmallSegments small;
  commit_nodes(0, 20, 4000);
  const auto names = segment_names(path());
  ASSERT_GE(names.size(), 2u);
  const std::uint64_t last = names.size() - 1;
  // A roll cut short: an all-zero header after the last segment. Removed by the next wal open.
  put_file(segment(last + 1), std::vector<std::uint8_t>(kMinSegmentSize, 0));
  // Followed by another segment it is no longer a roll cut short: refused.
  put_file(segment(last + 2), std::vector<std::uint8_t>(10, 0));
  EXPECT_EQ(expect_graph_error([&] { Database::open(path(), true); }),
            "invalid format: rlog: refusing to open — segment " + segment(last + 1).string() +
                " has unreadable header: BadSegmentHeader(\"invalid format: rlog segment: bad "
                "magic, expected LMRL, got [0, 0, 0, 0]\")");
  std::filesystem::remove(segment(last + 2));
  {
    auto db = Database::open(path(), true);
    EXPECT_FALSE(std::filesystem::exists(segment(last + 1)));
    // Later rolls never meet an existing name.
    for (int i = 0; i < 30; ++i) {
      commit_node(db->shared(),
                  {{"n", PropertyValue(1000 + i)}, {"pad", PropertyValue(std::string(4000, 'q'))}});
    }
    crash_close(std::move(db));
  }
  auto expected = once(0, 20);
  for (int i = 1000; i < 1030; ++i) expected[i] = 1;
  EXPECT_EQ(reopen_counts(), expected);

  // A damaged header: wal refuses with the header's reason, changing nothing.
  const auto now = segment_names(path());
  const auto victim = dir_.path() / now.back();
  auto bytes = file_bytes(victim);
  bytes[20] ^= 0x40;
  put_file(victim, bytes);
  const auto before = dir_bytes(dir_.path());
  EXPECT_EQ(expect_graph_error([&] { Database::open(path(), true); }),
            "invalid format: rlog: refusing to open — segment " + victim.string() +
                " has unreadable header: BadSegmentHeader(\"file header checksum mismatch\")");
  EXPECT_EQ(dir_bytes(dir_.path()), before);
}

TEST_F(RlogLogFixture, rlog_recovery_UncommittedOpsAreNotReplayedAndGetOverwritten) {
  commit_nodes(0, 3);
  const ScanResult scan = scan_segments(rlog_location(path()), 0);
  // Drop the last COMMIT record: its operations stay in the file without a COMMIT.
  auto bytes = file_bytes(segment(0));
  std::fill(bytes.begin() + 64 + scan.next_lsn - kCommitRecordSize,
            bytes.begin() + 64 + scan.next_lsn, 0);
  put_file(segment(0), bytes);
  const ScanResult cut = scan_segments(rlog_location(path()), 0);
  EXPECT_EQ(cut.batches.size(), 2u);
  EXPECT_EQ(cut.stop.kind, ScanStop::Kind::kClean);
  auto db = Database::open(path(), true);
  EXPECT_EQ(value_counts(db->shared().graph(), "n"), once(0, 2));
  const auto log = attached_redo_log(db->shared());
  EXPECT_EQ(log->next_position(), cut.next_lsn);
  EXPECT_EQ(log->last_commit_lsn(), cut.batches.back().commit_lsn);
  EXPECT_EQ(log->next_batch_id(), cut.batches.back().batch_id + 1);
}

TEST_F(RlogLogFixture, rlog_recovery_CheckpointBoundaryAndSnapshotWatermark) {
  commit_nodes(0, 3);
  const ScanResult all = scan_segments(rlog_location(path()), 0);
  ASSERT_EQ(all.batches.size(), 3u);
  const std::uint64_t c = all.batches[1].commit_lsn;
  EXPECT_EQ(scan_segments(rlog_location(path()), c).batches.size(), 1u);
  EXPECT_EQ(scan_segments(rlog_location(path()), c - 1).batches.size(), 2u);
  // Snapshot mode replays and keeps the scanned end as its watermark, leaving the log alone.
  const auto before = dir_bytes(dir_.path());
  auto db = Database::open(path(), false);
  EXPECT_EQ(db->shared().log_watermark(), all.next_lsn);
  EXPECT_EQ(attached_redo_log(db->shared()), nullptr);
  crash_close(std::move(db));
  EXPECT_EQ(dir_bytes(dir_.path()), before);
}

// Replays one CreateConstraint batch on an empty database: the error text, or "" and the
// constraint created.
std::string replay_constraint(std::uint8_t kind, const std::string& properties,
                              std::optional<Constraint>* created = nullptr) {
  SharedGraph shared{GraphStore()};
  try {
    replay_log_batches(shared, {{LogOp::CreateConstraint{"c", "T", properties, kind}}});
  } catch (const GraphError& e) {
    EXPECT_TRUE(shared.graph().constraints()->empty());
    return e.what();
  }
  const auto& list = shared.graph().constraints()->constraints();
  if (created && list.size() == 1) *created = list[0];
  return "";
}

TEST(rlog_format, ReplayOfConstraintKinds) {
  struct Case {
    std::uint8_t kind;
    std::string properties;
    bool on_relationships;
    std::size_t keys;
  };
  for (const Case& c : {Case{13, "flag", false, 1}, Case{113, "flag", true, 1},
                        Case{101, std::string("a\x1f") + "b", true, 2}}) {
    std::optional<Constraint> created;
    EXPECT_EQ(replay_constraint(c.kind, c.properties, &created), "") << int(c.kind);
    ASSERT_TRUE(created.has_value()) << int(c.kind);
    EXPECT_EQ(created->kind, decode_constraint_kind_code(c.kind)->kind) << int(c.kind);
    EXPECT_EQ(created->on_relationships, c.on_relationships) << int(c.kind);
    EXPECT_EQ(created->keys().size(), c.keys) << int(c.kind);
  }
  EXPECT_EQ(replay_constraint(4, "x"),
            "serialization error: rlog replay: unknown constraint kind 4");
}

}  // namespace
}  // namespace lumivale::core
