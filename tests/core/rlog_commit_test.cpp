// Logged commits: batches in the log, rolls, the group flush, poisoning after a failed flush and
// the limits of one batch.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/graph/graph_error.h"
#include "core/storage/rlog/log_op_codec.h"
#include "core/storage/rlog/recovery.h"
#include "core/storage/rlog/sync_state.h"
#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

TEST(rlog_commit, CommitsAreLoggedAndReplayedOnce) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  SmallSegments small;
  {
    auto db = Database::open(path, true);
    for (int i = 0; i < 200; ++i) {
      commit_node(db->shared(),
                  {{"i", PropertyValue(i)}, {"pad", PropertyValue(std::string(600, 'x'))}});
    }
    EXPECT_GT(segment_names(path).size(), 1u);  // rolled
    crash_close(std::move(db));
  }
  const ScanResult scan = scan_segments(rlog_location(path), 0);
  EXPECT_EQ(scan.batches.size(), 200u);
  EXPECT_EQ(scan.stop.kind, ScanStop::Kind::kClean);
  for (std::size_t i = 1; i < scan.batches.size(); ++i) {
    EXPECT_EQ(scan.batches[i].batch_id, scan.batches[i - 1].batch_id + 1);
  }
  auto db = Database::open(path, true);
  const auto counts = value_counts(db->shared().graph(), "i");
  EXPECT_EQ(counts.size(), 200u);
  for (const auto& [v, n] : counts) EXPECT_EQ(n, 1) << v;
  // The writer continues the log where it ended.
  const auto log = attached_redo_log(db->shared());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->next_position(), scan.next_lsn);
  EXPECT_EQ(log->next_batch_id(), scan.batches.back().batch_id + 1);
  EXPECT_EQ(log->last_commit_lsn(), scan.batches.back().commit_lsn);
}

TEST(rlog_commit, ReplayedTransactionsAppendNothing) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path, true);
    commit_node(db->shared());
    crash_close(std::move(db));
  }
  const auto before = file_bytes(dir.path() / "g.lmvb.rlog.0000000000");
  auto db = Database::open(path, true);
  EXPECT_EQ(db->shared().graph().node_count(), 1u);
  EXPECT_EQ(file_bytes(dir.path() / "g.lmvb.rlog.0000000000"), before);
}

TEST(rlog_commit, BatchThatFillsTheSegmentExactlyDoesNotRoll) {
  TempDir dir;
  RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
  loc.segment_size = kMinSegmentSize;
  auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
  // One op with a byte value: the batch is (archive + 24) + 56 bytes; the archive is the bytes
  // rounded to 8 plus a 48-byte entry and the 88-byte root.
  auto op_of = [](std::size_t n) {
    return LogOp::SetNodeProperties{1, {{"b", PropertyValue(PropertyValue::Bytes(n, 7))}}};
  };
  const std::size_t fill = 65472 - 56 - 24 - 136;
  ASSERT_EQ(encode_log_op(op_of(fill)).size() + 24 + 56, 65472u);
  EXPECT_EQ(log->append_batch({op_of(fill)}, 1), 65472u);
  EXPECT_EQ(log->active_segment_path().filename(), "g.lmvb.rlog.0000000000");
  EXPECT_EQ(log->append_batch({LogOp::DeleteNode{1}}, 2), 65472u + 112 + 56);
  EXPECT_EQ(log->active_segment_path().filename(), "g.lmvb.rlog.0000000001");
  EXPECT_EQ(read_segment_header(log->active_segment_path()).header.base_lsn, 65472u);
  EXPECT_EQ(expect_graph_error([&] { log->append_batch({}, 3); }),
            "invalid format: rlog: refuse to commit empty batch");
}

TEST(rlog_format, OversizedBatchRollsToASegmentOfItsOwnSize) {
  TempDir dir;
  const RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
  auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
  auto op_of = [](std::size_t n) {
    return LogOp::SetNodeProperties{1, {{"b", PropertyValue(PropertyValue::Bytes(n, 7))}}};
  };
  // Two operations of 16,777,080 + 136 and 16,776,928 + 136 archive bytes: 33,554,384 in all with
  // the frames and the COMMIT, 16 more than a segment's body.
  const std::vector<LogOp> ops = {op_of(16777080), op_of(16776928)};
  EXPECT_EQ(log->append_batch(ops, 1), 33554384u);
  EXPECT_EQ(log->active_segment_path().filename(), "g.lmvb.rlog.0000000001");
  EXPECT_EQ(read_segment_header(log->active_segment_path()).header.own_size, 33554448u);
  EXPECT_EQ(std::filesystem::file_size(log->active_segment_path()), 33554448u);
  // One that takes a whole body fits a segment of the usual size.
  const std::vector<LogOp> fits = {op_of(16777080), op_of(16776912)};
  EXPECT_EQ(log->append_batch(fits, 2), 33554384u + 33554368u);
  EXPECT_EQ(log->active_segment_path().filename(), "g.lmvb.rlog.0000000002");
  EXPECT_EQ(read_segment_header(log->active_segment_path()).header.own_size, 0u);
  EXPECT_EQ(std::filesystem::file_size(log->active_segment_path()), kDefaultSegmentSize);
}

TEST(rlog_format, OversizedOperationIsRefusedBeforeWriting) {
  TempDir dir;
  const RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
  auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
  const LogOp op =
      LogOp::SetNodeProperties{1, {{"b", PropertyValue(PropertyValue::Bytes(16777216, 1))}}};
  const std::string text = expect_graph_error([&] { log->append_batch({op}, 1); });
  EXPECT_EQ(text, "invalid format: rlog: payload " + std::to_string(encode_log_op(op).size()) +
                      " exceeds max 16777216");
  EXPECT_EQ(log->next_position(), 0u);
}

TEST(rlog_commit, FailedAppendUndoesTheTransaction) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path, true);
    commit_node(db->shared(), {{"n", PropertyValue(1)}});
    const auto log = attached_redo_log(db->shared());
    const std::uint64_t end = log->next_position();
    {
      FaultHook hook([&](platform::FileFault f, const std::filesystem::path&) {
        return f == platform::FileFault::kWrite ? ENOSPC : 0;
      });
      EXPECT_EQ(expect_graph_error([&] {
                  commit_node(db->shared(), {{"n", PropertyValue(2)}});
                }).rfind("I/O error: ", 0),
                0u);
    }
    EXPECT_EQ(db->shared().graph().node_count(), 1u);
    EXPECT_EQ(log->next_position(), end);
    commit_node(db->shared(), {{"n", PropertyValue(3)}});
    crash_close(std::move(db));
  }
  auto db = Database::open(path, true);
  const auto counts = value_counts(db->shared().graph(), "n");
  EXPECT_EQ(counts, (std::map<std::int64_t, int>{{1, 1}, {3, 1}}));
}

TEST(rlog_poison, FailedFlushPoisonsAndLaterCommitsAreRefused) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  {
    auto db = Database::open(path, true);
    commit_node(db->shared(), {{"n", PropertyValue(0)}});
    std::atomic<bool> fail{true};
    FaultHook hook([&](platform::FileFault f, const std::filesystem::path&) {
      return f == platform::FileFault::kSync && fail.exchange(false) ? EIO : 0;
    });
    const std::string poisoned =
        "I/O error: rlog durability poisoned by earlier fdatasync failure: I/O error: " +
        std::error_code(EIO, std::generic_category()).message();
    EXPECT_EQ(expect_graph_error([&] {
                commit_node(db->shared(), {{"n", PropertyValue(1)}});
              }),
              poisoned);
    // The transaction whose flush failed is undone: nobody sees a commit reported as failed.
    EXPECT_EQ(value_counts(db->shared().graph(), "n").count(1), 0u);
    EXPECT_EQ(db->shared().graph().node_count(), 1u);
    const auto log = attached_redo_log(db->shared());
    const std::uint64_t end = log->next_position();
    EXPECT_EQ(expect_graph_error([&] {
                commit_node(db->shared(), {{"n", PropertyValue(2)}});
              }),
              poisoned);
    EXPECT_EQ(value_counts(db->shared().graph(), "n").count(2), 0u);
    EXPECT_EQ(log->next_position(), end);
    // Even a flush of what is already durable reports the poison.
    EXPECT_EQ(expect_graph_error([&] { log->wait_durable(0); }), poisoned);
    crash_close(std::move(db));
  }
  auto db = Database::open(path, true);
  const auto counts = value_counts(db->shared().graph(), "n");
  EXPECT_EQ(counts.count(0), 1u);
  // The failed flush's batch reached the file, but its commit was refused and undone: the log
  // zeroed it, so recovery does not bring it back.
  EXPECT_EQ(counts.count(1), 0u);
  EXPECT_EQ(counts.count(2), 0u);
  commit_node(db->shared(), {{"n", PropertyValue(3)}});  // unpoisoned
}

TEST(rlog_poison, FailedFlushBeforeRollPoisons) {
  TempDir dir;
  SmallSegments small;
  auto db = Database::open(dir.path() / "g.lmvb", true);
  const PropertyMap big = {{"pad", PropertyValue(std::string(30000, 'x'))}};
  commit_node(db->shared(), big);
  commit_node(db->shared(), big);
  FaultHook hook([&](platform::FileFault f, const std::filesystem::path&) {
    return f == platform::FileFault::kSync ? EIO : 0;
  });
  const std::string text = expect_graph_error([&] { commit_node(db->shared(), big); });
  EXPECT_EQ(text.rfind("I/O error: ", 0), 0u);
  EXPECT_EQ(db->shared().graph().node_count(), 2u);
  EXPECT_EQ(segment_names(dir.path() / "g.lmvb").size(), 1u);
  EXPECT_NE(expect_graph_error([&] { commit_node(db->shared()); }).find("poisoned"),
            std::string::npos);
}

TEST(rlog_commit, FailedRollCreateLeavesNoFileBehind) {
  TempDir dir;
  SmallSegments small;
  const auto path = dir.path() / "g.lmvb";
  auto db = Database::open(path, true);
  const PropertyMap big = {{"pad", PropertyValue(std::string(30000, 'x'))}};
  commit_node(db->shared(), big);
  commit_node(db->shared(), big);
  {
    FaultHook hook([&](platform::FileFault f, const std::filesystem::path&) {
      return f == platform::FileFault::kWrite ? ENOSPC : 0;
    });
    EXPECT_EQ(expect_graph_error([&] { commit_node(db->shared(), big); }).rfind("I/O error", 0),
              0u);
  }
  EXPECT_EQ(segment_names(path), std::vector<std::string>{"g.lmvb.rlog.0000000000"});
  EXPECT_EQ(db->shared().graph().node_count(), 2u);
  commit_node(db->shared(), big);  // the roll now succeeds under the same name
  EXPECT_EQ(segment_names(path).size(), 2u);
}

TEST(rlog_group_commit, FlushesServeEveryBatchWrittenBeforeThem) {
  TempDir dir;
  const RlogLocation loc = rlog_location(dir.path() / "g.lmvb");
  auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
  std::atomic<int> flushes{0};
  FaultHook hook([&](platform::FileFault f, const std::filesystem::path&) {
    if (f == platform::FileFault::kSync) {
      ++flushes;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  });
  std::mutex writer;  // the single-writer lock
  constexpr int kThreads = 16, kCommits = 10;
  std::atomic<int> late{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCommits; ++i) {
        std::uint64_t end;
        {
          std::lock_guard lock(writer);
          end = log->append_batch({LogOp::DeleteNode{std::uint64_t(t * 100 + i)}}, 1);
        }
        log->wait_durable(end);
        if (log->sync_state()->synced_lsn() < end) ++late;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_LT(flushes.load(), kThreads * kCommits / 4) << flushes.load();
  EXPECT_EQ(log->sync_state()->synced_lsn(), log->next_position());
}

TEST(rlog_group_commit, EmptyTransactionReturnsFreshTimestampWithoutFlushing) {
  TempDir dir;
  auto db = Database::open(dir.path() / "g.lmvb", true);
  commit_node(db->shared());
  std::atomic<int> calls{0};
  FaultHook hook([&](platform::FileFault, const std::filesystem::path&) {
    ++calls;
    return 0;
  });
  const auto log = attached_redo_log(db->shared());
  const std::uint64_t end = log->next_position();
  const std::uint64_t last = db->shared().last_commit();
  WriteTx tx = db->shared().begin_write();
  const HybridTimestamp ts = tx.commit();
  EXPECT_GT(ts.packed(), last);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(log->next_position(), end);
}

TEST(rlog_group_commit, ConcurrentWriteTransactionsShareFlushes) {
  TempDir dir;
  auto db = Database::open(dir.path() / "g.lmvb", true);
  std::atomic<int> flushes{0};
  FaultHook hook([&](platform::FileFault f, const std::filesystem::path&) {
    if (f == platform::FileFault::kSync) {
      ++flushes;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  });
  constexpr int kThreads = 16, kCommits = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCommits; ++i)
        commit_node(db->shared(), {{"k", PropertyValue(t * 100 + i)}});
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(db->shared().graph().node_count(), std::uint64_t{kThreads * kCommits});
  EXPECT_LT(flushes.load(), kThreads * kCommits / 4) << flushes.load();
}

}  // namespace
}  // namespace lumivale::core
