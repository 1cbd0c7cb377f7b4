#include "core/tx/shared_graph.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/graph/schema_summary.h"
#include "platform/allocator.h"

namespace lumivale::core {

struct SharedGraph::IdleTidy {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<std::chrono::milliseconds> delay;
  // Bumped by every commit that arms or disarms; the thread tidies only if no commit came since
  // it saw the value.
  std::uint64_t generation = 0;
  bool due = false;
  bool stop = false;
  std::chrono::steady_clock::time_point armed_at;
  std::thread thread;
};

SharedGraph::SharedGraph(GraphStore graph, std::optional<std::uint64_t> memory_limit,
                         const WallClock& wall)
    : clock_(wall),
      graph_(std::move(graph)),
      memory_limit_(memory_limit),
      idle_tidy_(std::make_unique<IdleTidy>()) {
  // Chains arriving with a store belong to no transaction of this database.
  graph_.forget_versions();
}

SharedGraph::~SharedGraph() {
  {
    std::lock_guard hold(idle_tidy_->mutex);
    idle_tidy_->stop = true;
    idle_tidy_->wake.notify_all();
  }
  if (idle_tidy_->thread.joinable()) idle_tidy_->thread.join();
  versions_.clear(graph_);
}

ReadTx SharedGraph::begin_read() {
  // The slot is claimed before the snapshot is taken, so a collection scanning the slots
  // meanwhile sees the provisional value and keeps what this reader will need.
  const std::optional<std::size_t> slot = slots_.claim();
  if (!slot) throw GraphError(GraphError::TooManyReaders{ReaderSlots::kMaxReaders});
  const HybridTimestamp start = clock_.tick();
  slots_.publish(*slot, start.packed());
  return ReadTx(*this, start, *slot);
}

std::optional<ReadTx> SharedGraph::begin_read_until(ReaderSlots::Clock::time_point deadline) {
  const std::optional<std::size_t> slot = slots_.claim_until(deadline);
  if (!slot) return std::nullopt;
  const HybridTimestamp start = clock_.tick();
  slots_.publish(*slot, start.packed());
  return ReadTx(*this, start, *slot);
}

WriteTx SharedGraph::begin_write() {
  WriterLockHolder writer = writer_lock_.acquire();
  end_deferred_versions(writer);
  clock_.tick();
  return WriteTx(*this, std::move(writer));
}

std::optional<WriteTx> SharedGraph::begin_write_until(WriterLock::Clock::time_point deadline) {
  WriterLockHolder writer = writer_lock_.acquire_until(deadline);
  if (!writer.holds()) return std::nullopt;
  end_deferred_versions(writer);
  clock_.tick();
  return WriteTx(*this, std::move(writer));
}

HybridTimestamp SharedGraph::replace_graph(GraphStore graph) {
  WriterLockHolder writer = lock_settled();
  end_deferred_versions(writer);
  const HybridTimestamp ts = clock_.tick();
  graph.forget_versions();
  {
    StripeWriteGuard section = stripes_.write();
    versions_.clear(graph_);
    graph_ = std::move(graph);
  }
  {
    // The marks of the runs count the old store's keys.
    std::lock_guard hold(key_runs_mutex_);
    key_runs_.clear();
  }
  note_applied(ts.packed());
  set_last_commit(ts.packed());
  return ts;
}

GraphSnapshot SharedGraph::snapshot_graph() {
  // The writer lock alone keeps the store still: nothing but a writer changes it, and readers
  // only read, so they may go on reading while it is copied.
  WriterLockHolder writer = lock_settled();
  GraphSnapshot snapshot{GraphStore(graph_), sink_ ? sink_->next_position() : log_watermark()};
  // The copy's chains would point into this database's version storage: they mean nothing there.
  snapshot.graph.forget_versions();
  return snapshot;
}

SchemaOverview SharedGraph::schema_overview() const {
  StripeReadGuard in = stripes_.read(this_thread_stripe());
  return core::schema_overview(graph_);
}

SchemaSamples SharedGraph::schema_property_samples() const {
  StripeReadGuard in = stripes_.read(this_thread_stripe());
  return core::schema_property_samples(graph_);
}

void SharedGraph::collect_old_versions() {
  // Tick before scanning: a reader the scan misses claims its slot later and so takes a later
  // snapshot than the watermark.
  const std::uint64_t now = clock_.tick().packed();
  WriterLockHolder writer = writer_lock_.acquire();
  collect_old_versions(writer, now);
}

void SharedGraph::collect_old_versions(const WriterLockHolder& held, std::uint64_t now) {
  if (!held.holds()) return;
  end_deferred_versions(held);
  const std::uint64_t watermark = slots_.watermark(now);
  prune_key_runs(watermark);
  if (!graph_.has_versions()) return;
  StripeWriteGuard section = stripes_.write();
  versions_.collect(graph_, watermark);
}

void SharedGraph::key_run_begin(const CommitStamp* stamp, std::size_t mark) {
  std::lock_guard hold(key_runs_mutex_);
  key_runs_.push_back(KeyRun{stamp, CommitStamp::kUnset, mark});
}

void SharedGraph::key_run_settled(const CommitStamp* stamp, std::uint64_t packed, bool added) {
  std::lock_guard hold(key_runs_mutex_);
  for (auto it = key_runs_.begin(); it != key_runs_.end(); ++it) {
    if (it->stamp != stamp) continue;
    if (added) {
      it->stamp = nullptr;
      it->committed = packed;
    } else {
      key_runs_.erase(it);
    }
    return;
  }
}

void SharedGraph::key_run_end(const CommitStamp* stamp) {
  std::lock_guard hold(key_runs_mutex_);
  std::erase_if(key_runs_, [&](const KeyRun& run) { return run.stamp == stamp; });
}

std::size_t SharedGraph::key_mark_at(std::uint64_t snapshot, std::size_t current) const {
  std::lock_guard hold(key_runs_mutex_);
  for (const KeyRun& run : key_runs_) {
    // A committing transaction's stamp makes the reader wait for its outcome, as its records do.
    const bool hidden =
        run.stamp != nullptr ? run.stamp->hidden_from(snapshot) : run.committed > snapshot;
    if (hidden) return std::min(run.start, current);
  }
  return current;
}

void SharedGraph::prune_key_runs(std::uint64_t watermark) {
  std::lock_guard hold(key_runs_mutex_);
  std::size_t seen = 0;
  while (seen < key_runs_.size() && key_runs_[seen].stamp == nullptr &&
         key_runs_[seen].committed <= watermark) {
    ++seen;
  }
  key_runs_.erase(key_runs_.begin(), key_runs_.begin() + static_cast<std::ptrdiff_t>(seen));
}

void SharedGraph::compact_adjacency(const WriterLockHolder& held) {
  if (!held.holds()) return;
  const std::uint64_t edges = graph_.next_edge_id();
  const bool created = std::exchange(edges_at_last_commit_, edges) != edges;
  if (!created && graph_.adjacency_worth_tidying()) {
    // Walks over many lists read them in node order: laid out afresh, they read one dense run.
    StripeWriteGuard section = stripes_.write();
    platform::PromptPageRelease prompt;
    graph_.tidy_adjacency();
    note_tidy_due(false);
    return;
  }
  if (graph_.adjacency_worth_compacting()) {
    StripeWriteGuard section = stripes_.write();
    // The overlay's arrays sit in segments shared with what the load keeps: released only later,
    // their pages would stay resident for good.
    platform::PromptPageRelease prompt;
    graph_.fold_adjacency();
  }
  note_tidy_due(created && graph_.adjacency_worth_tidying());
}

void SharedGraph::set_idle_tidy_delay(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard hold(idle_tidy_->mutex);
  idle_tidy_->delay = delay;
  ++idle_tidy_->generation;
  idle_tidy_->wake.notify_all();
}

void SharedGraph::note_tidy_due(bool due) {
  IdleTidy& t = *idle_tidy_;
  std::lock_guard hold(t.mutex);
  if (!t.due && !due) return;
  ++t.generation;
  t.due = due && t.delay.has_value();
  t.armed_at = std::chrono::steady_clock::now();
  if (t.due && !t.thread.joinable()) t.thread = std::thread([this] { run_idle_tidy(); });
  t.wake.notify_all();
}

void SharedGraph::run_idle_tidy() {
  IdleTidy& t = *idle_tidy_;
  std::unique_lock hold(t.mutex);
  while (!t.stop) {
    if (!t.due || !t.delay) {
      t.wake.wait(hold);
      continue;
    }
    const std::uint64_t seen = t.generation;
    if (t.wake.wait_until(hold, t.armed_at + *t.delay,
                          [&] { return t.stop || t.generation != seen; })) {
      continue;
    }
    // The writer stayed idle. Never waits for it: a writer holding the lock now commits (and
    // arms again) or gives up, so look again a delay later.
    WriterLockHolder writer = writer_lock_.try_acquire();
    if (!writer.holds()) {
      t.armed_at = std::chrono::steady_clock::now();
      continue;
    }
    // Holding the lock, no commit can come in between; one that came before the lock showed in
    // the generation.
    t.due = false;
    hold.unlock();
    if (graph_.adjacency_worth_tidying()) {
      StripeWriteGuard section = stripes_.write();
      platform::PromptPageRelease prompt;
      graph_.tidy_adjacency();
    }
    writer.release();
    hold.lock();
  }
}

void SharedGraph::defer_versions_end(TxVersions tx) {
  std::lock_guard hold(deferred_mutex_);
  deferred_ends_.push_back(std::move(tx));
  any_deferred_.store(true, std::memory_order_release);
}

void SharedGraph::end_deferred_versions(const WriterLockHolder& held) {
  if (!held.holds() || !any_deferred_.load(std::memory_order_acquire)) return;
  std::vector<TxVersions> ends;
  {
    std::lock_guard hold(deferred_mutex_);
    ends.swap(deferred_ends_);
    any_deferred_.store(false, std::memory_order_relaxed);
  }
  for (TxVersions& tx : ends) versions_.end(tx);
}

}  // namespace lumivale::core
