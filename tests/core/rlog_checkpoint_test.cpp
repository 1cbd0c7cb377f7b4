// Saves and the redo log: covered segments are deleted after a save, saves under concurrent
// commits lose and double nothing, a dropped database's log goes, and a snapshot-mode save of a
// replayed log hands over to a later per-commit run at the checkpoint.
#include <gtest/gtest.h>

#include <thread>

#include "core/storage/database_file.h"
#include "core/storage/rlog/log_op_codec.h"
#include "core/storage/rlog/record.h"
#include "core/storage/rlog/recovery.h"
#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

PropertyMap padded(int n) {
  return {{"n", PropertyValue(n)}, {"pad", PropertyValue(std::string(3000, char('a' + n % 26)))}};
}

TEST(rlog_checkpoint, SaveDeletesCoveredSegments) {
  TempDir dir;
  SmallSegments small;
  const auto path = dir.path() / "g.lmvb";
  auto db = Database::open(path, true);
  for (int i = 0; i < 60; ++i) commit_node(db->shared(), padded(i));
  ASSERT_GE(segment_names(path).size(), 3u);
  db->checkpoint();
  const auto log = attached_redo_log(db->shared());
  EXPECT_EQ(segment_names(path),
            std::vector<std::string>{log->active_segment_path().filename().string()});
  for (int i = 60; i < 120; ++i) commit_node(db->shared(), padded(i));
  db->checkpoint();
  EXPECT_EQ(segment_names(path).size(), 1u);
  for (int i = 120; i < 130; ++i) commit_node(db->shared(), padded(i));
  crash_close(std::move(db));
  auto again = Database::open(path, true);
  expect_each_once(again->shared().graph(), 130u);
}

TEST(rlog_checkpoint, SavesDuringCommitsThenCrashKeepEveryNodeOnce) {
  TempDir dir;
  SmallSegments small;
  const auto path = dir.path() / "g.lmvb";
  auto db = Database::open(path, true);
  constexpr int kThreads = 4, kCommits = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCommits; ++i) commit_node(db->shared(), padded(t * 1000 + i));
    });
  }
  for (int s = 0; s < 5; ++s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    db->checkpoint();
    // After a save only the active segment and those above its checkpoint remain: at most the
    // segments rolled since.
    EXPECT_LE(segment_names(path).size(), 3u);
  }
  for (auto& th : threads) th.join();
  crash_close(std::move(db));
  auto again = Database::open(path, true);
  expect_each_once(again->shared().graph(), std::size_t{kThreads * kCommits});
}

TEST(rlog_checkpoint, RemoveRedoLogDeletesEverySegment) {
  TempDir dir;
  SmallSegments small;
  const auto path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path, true);
    for (int i = 0; i < 40; ++i) commit_node(db->shared(), padded(i));
    crash_close(std::move(db));
  }
  put_file(dir.path() / "other.lmvb.rlog.0000000000", std::vector<std::uint8_t>{1});
  ASSERT_GE(segment_names(path).size(), 2u);
  remove_redo_log(path);
  EXPECT_TRUE(segment_names(path).empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "other.lmvb.rlog.0000000000"));
}

TEST(rlog_checkpoint, SnapshotSaveOfReplayedLogHandsOverAtTheCheckpoint) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path, true);
    for (int i = 0; i < 10; ++i) commit_node(db->shared(), {{"n", PropertyValue(i)}});
    crash_close(std::move(db));
  }
  std::uint64_t end = 0;
  {
    auto db = Database::open(path, false);
    end = db->shared().log_watermark();
    EXPECT_GT(end, 0u);
    db->checkpoint();
    EXPECT_TRUE(segment_names(path).empty());
  }
  {
    auto db = Database::open(path, true);
    EXPECT_EQ(value_counts(db->shared().graph(), "n").size(), 10u);
    const auto log = attached_redo_log(db->shared());
    EXPECT_EQ(log->next_position(), end);  // never below the file's checkpoint
    EXPECT_EQ(read_segment_header(log->active_segment_path()).header.base_lsn, end);
    for (int i = 10; i < 15; ++i) commit_node(db->shared(), {{"n", PropertyValue(i)}});
    crash_close(std::move(db));
  }
  auto db = Database::open(path, true);
  expect_each_once(db->shared().graph(), 15u);
}

TEST(rlog_checkpoint, ServedSaveCutsTheLogAtTheCopy) {
  TempDir dir;
  SmallSegments small;
  const auto path = dir.path() / "g.lmvb";
  auto db = Database::open(path, true);
  LoadedDatabase loaded = Database::take_loaded_graph(std::move(db));
  auto shared = std::make_shared<SharedGraph>(std::move(loaded.graph));
  attach_rlog_writer(*shared, loaded.redo_log, loaded.log_watermark);
  loaded.lock.release();
  for (int i = 0; i < 60; ++i) commit_node(*shared, padded(i));
  save_shared_graph(path, *shared, {});
  EXPECT_EQ(segment_names(path).size(), 1u);
  for (int i = 60; i < 70; ++i) commit_node(*shared, padded(i));
  shared.reset();
  loaded.redo_log.reset();
  auto again = Database::open(path, true);
  expect_each_once(again->shared().graph(), 70u);
}

TEST(rlog_checkpoint, WriterOpenedWithoutReplayContinuesTheLog) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path, true);
    for (int i = 0; i < 3; ++i) commit_node(db->shared(), {{"n", PropertyValue(i)}});
    crash_close(std::move(db));
  }
  const std::uint64_t end = scan_segments(rlog_location(path), 0).next_lsn;
  {
    auto log = open_rlog_writer(path, 0);
    EXPECT_EQ(log->next_position(), end);
    const LogOp op = LogOp::CreateNode{50, {"N"}, {{"n", PropertyValue(50)}}};
    EXPECT_EQ(log->append_batch({op}, 1),
              end + record_frame_len(encode_log_op(op).size()) + kCommitRecordSize);
  }
  auto db = Database::open(path, true);
  expect_each_once(db->shared().graph(), 4u);
}

}  // namespace
}  // namespace lumivale::core
