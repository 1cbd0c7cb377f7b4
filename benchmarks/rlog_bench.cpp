// Redo log: appending one-operation batches without flushing, the group flush under 16
// committers against a lone committer (in a fresh segment and in one a reopen resumed inside; and
// whole write transactions committing through it),
// reopening a log whose tail is cut, scanning a full segment of small batches, and committing one
// batch of about 100 MB against writing as many bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/rlog/recovery.h"
#include "core/storage/rlog/redo_log.h"
#include "core/tx/shared_graph.h"
#include "platform/file.h"
#include "platform/random.h"

namespace lumivale::core {
namespace {

class BenchDir {
 public:
  BenchDir() {
    path_ = std::filesystem::current_path() / ("rlog-bench-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(platform::os_random_u64() % 100000));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  RlogLocation location() const { return rlog_location(path_ / "b.lmvb"); }

 private:
  std::filesystem::path path_;
};

// A node with 2 labels and 3 properties.
LogOp typical_op(std::uint64_t id) {
  return LogOp::CreateNode{id,
                           {"Person", "Customer"},
                           {{"age", PropertyValue(std::int64_t{42})},
                            {"name", PropertyValue("Ann Example")},
                            {"score", PropertyValue(0.75)}}};
}

std::shared_ptr<RedoLog> fresh_log(const BenchDir& dir) {
  const RlogLocation loc = dir.location();
  return RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
}

void BM_AppendBatch(benchmark::State& state) {
  BenchDir dir;
  auto log = fresh_log(dir);
  const std::vector<LogOp> ops{typical_op(1)};
  for (auto _ : state) benchmark::DoNotOptimize(log->append_batch(ops, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendBatch);

// Committers append under one lock (the writer lock) and then wait for durability.
void run_committers(RedoLog& log, int threads, int commits_each) {
  std::mutex writer;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::vector<LogOp> ops{typical_op(static_cast<std::uint64_t>(t))};
      for (int i = 0; i < commits_each; ++i) {
        std::uint64_t end;
        {
          std::lock_guard lock(writer);
          end = log.append_batch(ops, 1);
        }
        log.wait_durable(end);
      }
    });
  }
  for (auto& th : pool) th.join();
}

void BM_GroupCommit(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int commits_each = 1600 / threads;
  BenchDir dir;
  auto log = fresh_log(dir);
  std::uint64_t commits = 0;
  const std::uint64_t flushes_before = log->sync_state()->flush_count();
  for (auto _ : state) {
    run_committers(*log, threads, commits_each);
    commits += static_cast<std::uint64_t>(threads) * commits_each;
  }
  const std::uint64_t flushes = log->sync_state()->flush_count() - flushes_before;
  state.SetItemsProcessed(static_cast<std::int64_t>(commits));
  state.counters["commits_per_flush"] =
      static_cast<double>(commits) / static_cast<double>(flushes ? flushes : 1);
}
BENCHMARK(BM_GroupCommit)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Whole write transactions committing through the redo log: each creates one node and commits,
// under the database's own writer lock, durability included.
void BM_WriteTxCommit(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int commits_each = 1600 / threads;
  BenchDir dir;
  auto log = fresh_log(dir);
  SharedGraph shared{GraphStore()};
  shared.attach_commit_sink(log);
  std::uint64_t commits = 0;
  const std::uint64_t flushes_before = log->sync_state()->flush_count();
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (int i = 0; i < commits_each; ++i) {
          WriteTx w = shared.begin_write();
          w.create_node({"Person"}, {{"age", PropertyValue(std::int64_t{42})}});
          w.commit();
        }
      });
    }
    for (auto& th : pool) th.join();
    commits += static_cast<std::uint64_t>(threads) * commits_each;
  }
  const std::uint64_t flushes = log->sync_state()->flush_count() - flushes_before;
  state.SetItemsProcessed(static_cast<std::int64_t>(commits));
  state.counters["commits_per_flush"] =
      static_cast<double>(commits) / static_cast<double>(flushes ? flushes : 1);
}
BENCHMARK(BM_WriteTxCommit)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The writer resumes inside a segment a first writer left half full, behind a torn tail of
// `state.range(1)` bytes that the reopen clears.
std::shared_ptr<RedoLog> reopened_log(const BenchDir& dir, std::uint64_t torn_bytes) {
  const RlogLocation loc = dir.location();
  {
    auto log = fresh_log(dir);
    const std::vector<LogOp> ops{typical_op(1)};
    for (int i = 0; i < 20000; ++i) log->append_batch(ops, 1);
  }
  if (torn_bytes > 0) {
    platform::File f = platform::File::open(loc.segment_path(0), platform::OpenMode::kReadWrite);
    const std::vector<std::byte> junk(torn_bytes, std::byte{0x5a});
    const ScanResult scan = scan_segments(loc, 0);
    f.write_all_at(kSegmentHeaderSize + scan.next_lsn, junk);
  }
  return RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
}

void BM_GroupCommitAfterReopen(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int commits_each = 1600 / threads;
  BenchDir dir;
  auto log = reopened_log(dir, 1 << 20);
  std::uint64_t commits = 0;
  for (auto _ : state) {
    run_committers(*log, threads, commits_each);
    commits += static_cast<std::uint64_t>(threads) * commits_each;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(commits));
}
BENCHMARK(BM_GroupCommitAfterReopen)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Scan and writer open of a log whose last 1 MiB is a torn tail (the clearing happens once here).
void BM_ReopenTornTail(benchmark::State& state) {
  std::optional<BenchDir> holder;
  for (auto _ : state) {
    state.PauseTiming();
    holder.reset();
    const BenchDir& dir = holder.emplace();
    {
      auto log = fresh_log(dir);
      const std::vector<LogOp> ops{typical_op(1)};
      for (int i = 0; i < 20000; ++i) log->append_batch(ops, 1);
    }
    const RlogLocation loc = dir.location();
    {
      platform::File f = platform::File::open(loc.segment_path(0), platform::OpenMode::kReadWrite);
      const std::vector<std::byte> junk(std::size_t{1} << 20, std::byte{0x5a});
      f.write_all_at(kSegmentHeaderSize + scan_segments(loc, 0).next_lsn, junk);
      f.sync_data();
    }
    state.ResumeTiming();
    auto log = RedoLog::open_for_append(loc, scan_segments(loc, 0), 0);
    benchmark::DoNotOptimize(log);
    state.PauseTiming();
    log.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReopenTornTail)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScanFullSegment(benchmark::State& state) {
  BenchDir dir;
  {
    auto log = fresh_log(dir);
    const std::vector<LogOp> ops{typical_op(1)};
    while (log->next_seq() == 1) log->append_batch(ops, 1);
  }
  // The fill loop ended by rolling: scan the full first segment alone.
  const RlogLocation loc = dir.location();
  std::filesystem::remove(loc.segment_path(1));
  std::uint64_t batches = 0;
  for (auto _ : state) {
    const ScanResult scan = scan_segments(loc, 0);
    batches = scan.batches.size();
    benchmark::DoNotOptimize(batches);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(loc.segment_size));
  state.counters["batches"] = static_cast<double>(batches);
}
BENCHMARK(BM_ScanFullSegment)->Unit(benchmark::kMillisecond);

// One transaction of about 100 MB (a million nodes as a statement creating them logs them),
// appended and made durable, against writing and flushing the same number of bytes to a new file.
constexpr std::size_t kLargeBatchOps = 1000000;

std::vector<LogOp> large_batch() {
  std::vector<LogOp> ops;
  ops.reserve(kLargeBatchOps);
  for (std::size_t i = 0; i < kLargeBatchOps; ++i) ops.push_back(typical_op(i));
  return ops;
}

void BM_CommitLargeBatch(benchmark::State& state) {
  const std::vector<LogOp> ops = large_batch();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<BenchDir> dir(std::in_place);
    auto log = fresh_log(*dir);
    state.ResumeTiming();
    const std::uint64_t end = log->append_batch(ops, 1);
    log->wait_durable(end);
    bytes = end;
    state.PauseTiming();
    log.reset();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["batch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CommitLargeBatch)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WriteSequentialBaseline(benchmark::State& state) {
  std::uint64_t bytes = 0;
  {
    BenchDir dir;
    auto log = fresh_log(dir);
    bytes = log->append_batch(large_batch(), 1);
  }
  const std::vector<std::byte> data(bytes, std::byte{1});
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<BenchDir> dir(std::in_place);
    const std::filesystem::path path = dir->location().segment_path(0);
    state.ResumeTiming();
    platform::File file = platform::File::open(path, platform::OpenMode::kCreateNew);
    file.write_all_at(0, data);
    file.sync_data();
    state.PauseTiming();
    file = platform::File();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteSequentialBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::core
