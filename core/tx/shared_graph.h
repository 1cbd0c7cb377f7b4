// SharedGraph: one open database's graph together with what lets many readers and one writer use
// it at once: the striped reader lock, the hybrid clock, 64 reader slots, the single-writer lock,
// the version chains' storage, the commit sink and the memory limit. Shared by reference counting;
// never moves, since read and write transactions point to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/sync/striped_lock.h"
#include "core/tx/commit_sink.h"
#include "core/tx/hybrid_clock.h"
#include "core/tx/read_tx.h"
#include "core/tx/reader_slots.h"
#include "core/tx/undurable_commits.h"
#include "core/tx/version_chain.h"
#include "core/tx/write_tx.h"
#include "core/tx/writer_lock.h"

namespace lumivale::core {

struct SchemaOverview;
struct SchemaSamples;

// A deep copy of the graph and the log position it is exact up to.
struct GraphSnapshot {
  GraphStore graph;
  std::uint64_t log_position = 0;
};

class SharedGraph {
 public:
  // The clock starts at `wall`'s current millisecond; `wall` must outlive the SharedGraph.
  explicit SharedGraph(GraphStore graph, std::optional<std::uint64_t> memory_limit = std::nullopt,
                       const WallClock& wall = WallClock::system());
  ~SharedGraph();
  SharedGraph(const SharedGraph&) = delete;
  SharedGraph& operator=(const SharedGraph&) = delete;

  // Advances the hybrid clock. Safe from any thread.
  HybridTimestamp tick() { return clock_.tick(); }

  // A read transaction at a fresh snapshot, owning a reader slot until it ends. TooManyReaders
  // (maximum 64) when every slot is taken; then nothing changed. Never blocks.
  ReadTx begin_read();
  // The same, waiting for a free slot until `deadline` at most; none when every slot stayed
  // taken (then nothing changed).
  std::optional<ReadTx> begin_read_until(ReaderSlots::Clock::time_point deadline);

  // Installs `graph` in place of the current one (its version chains, if any, are dropped) and
  // returns the replacement's timestamp, which becomes `last_commit`. Only for a database nothing
  // else has written since `graph` was taken: no commit path uses it.
  HybridTimestamp replace_graph(GraphStore graph);
  // The write transaction, once the writer lock is free (waiting as long as needed).
  WriteTx begin_write();
  // The same, waiting until `deadline` at most; none when the lock stayed taken.
  std::optional<WriteTx> begin_write_until(WriterLock::Clock::time_point deadline);
  // A deep copy of the committed graph (no version chains) with the log position it is exact up
  // to: the sink's next position, or `log_watermark` without a sink. Waits for the writer lock
  // and for every commit still waiting for durability; readers are not held off while the copy is
  // taken.
  GraphSnapshot snapshot_graph();
  // The schema summary of the current state (labels, types, property keys with a kind each; per
  // label and type, the keys its sampled members carry), read as one whole between writer
  // operations. Never fails.
  SchemaOverview schema_overview() const;
  SchemaSamples schema_property_samples() const;
  // Unlinks and frees every version record that no present or future reader can need.
  void collect_old_versions();
  // The same for a caller that already holds the writer lock (`held`), such as a committing
  // transaction; `now` is a timestamp ticked before the call (a reader the scan of the slots
  // misses takes a later snapshot).
  void collect_old_versions(const WriterLockHolder& held, std::uint64_t now);
  // Folds the adjacency lists that writes changed into the compact arrays once they hold many
  // entries (a bulk load), keeping readers out meanwhile; the first commit that creates no
  // relationship after others did (a load ended) lays the lists out afresh, densely in node
  // order, where the room the load's appends used makes up a large share of the arrays. For the
  // holder of the writer lock, between transactions.
  void compact_adjacency(const WriterLockHolder& held);
  // For a load followed by reads only: once the writer has stayed idle for `delay` after a
  // commit that created relationships and left the lists worth laying out afresh, a background
  // thread takes the writer lock (only if it is free) and lays them out as the next commit would,
  // keeping readers out meanwhile. Off until set (a served database sets kIdleTidyDelay); no
  // delay turns it off again.
  void set_idle_tidy_delay(std::optional<std::chrono::milliseconds> delay);
  static constexpr std::chrono::milliseconds kIdleTidyDelay{1000};

  // Counts a commit; true for every kCollectEvery-th, on which the committer collects old
  // versions even while readers are registered, so that chains and their storage stay bounded
  // whatever front end commits.
  static constexpr std::uint64_t kCollectEvery = 1000;
  bool note_commit() {
    return (commits_.fetch_add(1, std::memory_order_relaxed) + 1) % kCollectEvery == 0;
  }

  // A commit that could not collect (another writer held the lock) leaves it to the next one.
  void request_collection() { collect_due_.store(true, std::memory_order_relaxed); }
  bool take_collection_request() { return collect_due_.exchange(false, std::memory_order_relaxed); }

  // Packed timestamp of the last commit or replacement; 0 before the first.
  std::uint64_t last_commit() const { return last_commit_.load(std::memory_order_seq_cst); }
  void set_last_commit(std::uint64_t packed) {
    last_commit_.store(packed, std::memory_order_seq_cst);
  }
  // Commits waiting for durability publish in any order: the latest timestamp stays.
  void raise_last_commit(std::uint64_t packed) {
    std::uint64_t now = last_commit_.load(std::memory_order_seq_cst);
    while (now < packed && !last_commit_.compare_exchange_weak(now, packed)) {
    }
  }
  // Packed timestamp of the latest commit whose changes are in the store, raised by the writer as
  // it takes its timestamp, before the commit is durable or published. Read under the writer lock
  // it is exact: a snapshot older than it misses a change the writer now sees.
  std::uint64_t last_applied() const { return last_applied_.load(std::memory_order_seq_cst); }
  void note_applied(std::uint64_t packed) {
    std::uint64_t now = last_applied_.load(std::memory_order_seq_cst);
    while (now < packed && !last_applied_.compare_exchange_weak(now, packed)) {
    }
  }
  // Whether a write transaction that read at `snapshot` before it took the writer lock (which the
  // caller now holds) saw the store as it is: no commit came in between.
  bool snapshot_current(std::uint64_t snapshot) const { return last_applied() <= snapshot; }
  // The checkpoint position of a copy while no sink is attached.
  std::uint64_t log_watermark() const { return log_watermark_.load(std::memory_order_seq_cst); }
  void set_log_watermark(std::uint64_t position) {
    log_watermark_.store(position, std::memory_order_seq_cst);
  }
  std::optional<std::uint64_t> memory_limit() const { return memory_limit_; }
  std::uint32_t active_readers() const { return slots_.active_readers(); }
  // Waits until fewer than `limit` read transactions are registered or `deadline` has passed;
  // answers whether fewer are.
  bool wait_readers_fewer_than(std::uint32_t limit, ReaderSlots::Clock::time_point deadline) {
    return slots_.wait_fewer_than(limit, deadline);
  }

  // The commit sink (the redo log), attached after recovery; none in snapshot durability mode.
  // Attach and read it only while holding the writer lock.
  void attach_commit_sink(std::shared_ptr<CommitSink> sink) { sink_ = std::move(sink); }
  const std::shared_ptr<CommitSink>& commit_sink() const { return sink_; }

  // ---- Property keys at a snapshot --------------------------------------------------------------
  // A write transaction's new property keys join the store's key list in one run from the mark it
  // began at; a reader leaves out the runs of the transactions its snapshot does not see.
  // Begins the run of the transaction with `stamp` (which must stay alive until key_run_settled).
  void key_run_begin(const CommitStamp* stamp, std::size_t mark);
  // The transaction with `stamp` has published its commit timestamp `packed`; `added` says
  // whether its run holds keys (a run without keys is dropped).
  void key_run_settled(const CommitStamp* stamp, std::uint64_t packed, bool added);
  // The transaction's keys are gone again (rolled back, or its commit failed).
  void key_run_end(const CommitStamp* stamp);
  // How much of the store's key list (`current` long) a reader at `snapshot` sees. Inside a read
  // stripe.
  std::size_t key_mark_at(std::uint64_t snapshot, std::size_t current) const;

  // ---- Parts for the transactions and tests ---------------------------------------------------
  WriterLock& writer_lock() { return writer_lock_; }
  // The writer lock once no commit is still waiting for durability: for whoever copies or
  // replaces the store as a whole, which must hold durable commits only.
  WriterLockHolder lock_settled() { return undurable_.lock_settled(writer_lock_); }
  UndurableCommits& undurable_commits() { return undurable_; }
  // The version storage of a transaction that finished while another writer held the lock; ended
  // by the next holder (end_deferred_versions).
  void defer_versions_end(TxVersions tx);
  void end_deferred_versions(const WriterLockHolder& held);
  StripedLock& stripes() { return stripes_; }
  ReaderSlots& reader_slots() { return slots_; }
  const ReaderSlots& reader_slots() const { return slots_; }
  HybridClock& clock() { return clock_; }
  // The store. Readers reach it only inside a read stripe, writers only inside a writer section.
  GraphStore& graph() { return graph_; }
  const GraphStore& graph() const { return graph_; }
  // Storage of the version chains; writer side only.
  VersionStore& versions() { return versions_; }
  const VersionStore& versions() const { return versions_; }

 private:
  mutable StripedLock stripes_;  // synchronisation state, taken by const reads too
  std::uint64_t edges_at_last_commit_ = 0;  // the store's next relationship id; writer lock
  HybridClock clock_;
  GraphStore graph_;
  ReaderSlots slots_;
  VersionStore versions_;
  std::atomic<std::uint64_t> last_commit_{0};
  std::atomic<std::uint64_t> last_applied_{0};
  std::atomic<std::uint64_t> log_watermark_{0};
  std::atomic<std::uint64_t> commits_{0};
  std::atomic<bool> collect_due_{false};
  UndurableCommits undurable_;
  std::mutex deferred_mutex_;
  std::vector<TxVersions> deferred_ends_;
  std::atomic<bool> any_deferred_{false};
  struct KeyRun {
    const CommitStamp* stamp;  // while the transaction may still be open or committing
    std::uint64_t committed;   // its commit timestamp once settled
    std::size_t start;         // GraphStore::property_keys_mark at its start
  };
  // Drops the runs every present and future reader sees.
  void prune_key_runs(std::uint64_t watermark);
  mutable std::mutex key_runs_mutex_;
  std::vector<KeyRun> key_runs_;  // in transaction order
  std::shared_ptr<CommitSink> sink_;
  std::optional<std::uint64_t> memory_limit_;
  WriterLock writer_lock_;
  // The background tidy after an idle writer (set_idle_tidy_delay); its thread starts at the
  // first commit that arms it and ends with the SharedGraph.
  struct IdleTidy;
  std::unique_ptr<IdleTidy> idle_tidy_;
  // Arms the idle tidy after a commit (`due`: the lists are worth laying out afresh) or disarms
  // it; for the holder of the writer lock.
  void note_tidy_due(bool due);
  void run_idle_tidy();
};

}  // namespace lumivale::core
