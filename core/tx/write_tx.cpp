// The write transaction's lifecycle: begin, commit, rollback and drop, the memory check, writer
// sections and the in-place changes they keep open, version recording and the index hooks.
#include "core/tx/write_tx.h"

#include <algorithm>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/storage/memory_limit.h"
#include "core/tx/shared_graph.h"
#include "platform/allocator.h"

namespace lumivale::core {

WriteTx::WriteTx(SharedGraph& shared, WriterLockHolder lock)
    : shared_(&shared),
      lock_(std::move(lock)),
      memory_limit_(shared.memory_limit()),
      property_keys_mark_(shared.graph().property_keys_mark()),
      names_mark_(shared.graph().names_mark()),
      no_redo_log_(shared.commit_sink() == nullptr) {
  shared_->versions().begin(versions_);
  shared_->key_run_begin(versions_.stamp, property_keys_mark_);
}

WriteTx::WriteTx(WriteTx&& other) noexcept
    : shared_(std::exchange(other.shared_, nullptr)),
      lock_(std::move(other.lock_)),
      memory_limit_(other.memory_limit_),
      property_keys_mark_(other.property_keys_mark_),
      names_mark_(other.names_mark_),
      undo_log_(std::move(other.undo_log_)),
      undo_merge_floor_(other.undo_merge_floor_),
      op_log_(std::move(other.op_log_)),
      log_merge_floor_(other.log_merge_floor_),
      versions_(std::exchange(other.versions_, {})),
      created_nodes_(std::move(other.created_nodes_)),
      changed_nodes_(std::move(other.changed_nodes_)),
      created_edges_(std::move(other.created_edges_)),
      changed_edges_(std::move(other.changed_edges_)),
      segmented_(other.segmented_),
      fresh_nodes_(std::move(other.fresh_nodes_)),
      fresh_edges_(std::move(other.fresh_edges_)),
      versioned_nodes_(std::move(other.versioned_nodes_)),
      versioned_edges_(std::move(other.versioned_edges_)),
      pending_(std::move(other.pending_)),
      no_versions_(other.no_versions_),
      no_redo_log_(other.no_redo_log_),
      finished_(std::exchange(other.finished_, true)) {}

WriteTx::~WriteTx() {
  if (shared_ == nullptr) return;
  if (!finished_) {
    undo_changes();
    finished_ = true;
  }
  release();
}

void WriteTx::release() {
  if (shared_ == nullptr) return;
  pending_.section.release();
  if (versions_.stamp != nullptr) {
    // The version storage is the writer's: end it while the writer lock is still held.
    shared_->versions().end(versions_);
  }
  lock_.release();
}

GraphStore& WriteTx::g() const { return shared_->graph(); }

void WriteTx::check_open() const {
  if (shared_ == nullptr || finished_) throw GraphError(GraphError::TransactionFinished{});
}

void WriteTx::check_memory(std::uint64_t growth) const {
  if (!memory_limit_) return;
  if (working_set_sampling() && *memory_limit_ == memory_limit()) {
    if (!sampled_memory_check(growth).exceeded) return;
    // Pages the allocator keeps after an earlier statement's frees are resident but free: handed
    // back, only memory in use refuses the write.
    platform::release_free_memory();
    const std::uint64_t used = sample_working_set_now();
    if (growth > UINT64_MAX - used || used + growth > *memory_limit_) {
      throw GraphError(GraphError::MemoryLimitExceeded{used, *memory_limit_});
    }
    return;
  }
  const std::uint64_t used = working_set_sampling() ? sampled_working_set() : g().memory_estimate();
  if (growth > UINT64_MAX - used || used + growth > *memory_limit_) {
    throw GraphError(GraphError::MemoryLimitExceeded{used, *memory_limit_});
  }
}

// ---- Lifecycle ----------------------------------------------------------------------------------

HybridTimestamp WriteTx::commit() {
  check_open();
  settle_pending();
  CommitStamp& stamp = *versions_.stamp;
  const bool keys_added = g().property_keys_mark() > property_keys_mark_;
  // Readers meeting the mark wait for the final value, so none whose snapshot falls between the
  // tick and the publication sees this commit appear during its life. No writer section of this
  // transaction may open from here on: such readers hold their stripe while they wait.
  stamp.mark_committing();
  const HybridTimestamp ts = shared_->tick();
  shared_->note_applied(ts.packed());
  const std::shared_ptr<CommitSink> sink = shared_->commit_sink();
  if (no_redo_log_ || sink == nullptr) return publish(ts, keys_added);
  if (op_log_.empty()) {
    // Nothing of its own to make durable, but what it read may rest on commits still waiting for
    // theirs: it succeeds only if they do.
    if (std::exception_ptr failed = shared_->undurable_commits().outcome())
      fail_holding_lock(failed);
    return publish(ts, keys_added);
  }
  std::uint64_t durable_at = 0;
  try {
    durable_at = sink->append(std::exchange(op_log_, {}), ts);
  } catch (...) {
    fail_holding_lock(std::current_exception());
  }
  // The next writer may start now and build on these changes while the records are flushed;
  // readers see them only once they are durable.
  UndurableCommits& undurable = shared_->undurable_commits();
  const std::uint64_t waiting = undurable.enter();
  lock_.release();
  try {
    sink->wait_durable(durable_at);
  } catch (...) {
    stamp.reset();
    undurable.failed(waiting, std::current_exception());
    lock_ = undurable.lock_for_undo(shared_->writer_lock(), waiting);
    undo_changes();
    finished_ = true;
    release();
    undurable.undone(waiting);
    throw;
  }
  shared_->raise_last_commit(ts.packed());
  stamp.publish(ts.packed());
  shared_->key_run_settled(&stamp, ts.packed(), keys_added);
  finished_ = true;
  undurable.succeeded(waiting);
  const bool backstop = shared_->note_commit();
  // A finished commit never waits for another writer: the one holding the lock now ends this
  // transaction's version storage and collects in its place.
  lock_ = shared_->writer_lock().try_acquire();
  if (!lock_.holds()) {
    shared_->defer_versions_end(std::exchange(versions_, {}));
    if (backstop) shared_->request_collection();
    return ts;
  }
  end_commit(backstop, ts);
  return ts;
}

HybridTimestamp WriteTx::publish(HybridTimestamp ts, bool keys_added) {
  shared_->raise_last_commit(ts.packed());
  versions_.stamp->publish(ts.packed());
  shared_->key_run_settled(versions_.stamp, ts.packed(), keys_added);
  finished_ = true;
  end_commit(shared_->note_commit(), ts);
  return ts;
}

void WriteTx::end_commit(bool backstop, HybridTimestamp ts) {
  pending_.section.release();
  shared_->versions().end(versions_);
  // Collected here, under the lock this transaction holds anyway. Without registered readers
  // nobody needs the old versions, and left in place they would put every later reader on the
  // slower versioned path.
  if (shared_->take_collection_request() || backstop || shared_->active_readers() == 0) {
    shared_->collect_old_versions(lock_, ts.packed());
  }
  g().settle_adjacency();
  shared_->compact_adjacency(lock_);
  release();
}

void WriteTx::fail_holding_lock(std::exception_ptr error) {
  versions_.stamp->reset();
  undo_changes();
  g().settle_adjacency();
  finished_ = true;
  release();
  std::rethrow_exception(error);
}

void WriteTx::rollback() {
  check_open();
  undo_changes();
  g().settle_adjacency();
  finished_ = true;
  release();
}

// ---- Sections and in-place changes --------------------------------------------------------------

StripeWriteGuard WriteTx::section() {
  settle_pending();
  return shared_->stripes().write();
}

void WriteTx::settle_pending() {
  if (pending_.kind == PendingChange::Kind::None) return;
  const std::uint64_t id = pending_.id;
  if (pending_.kind == PendingChange::Kind::Node) {
    if (!created_nodes_.contains(id) && g().has_node(id)) {
      record_label_changes(id, pending_.node.labels);
      record_node_property_changes(id, pending_.node.properties);
    }
  } else if (!created_edges_.contains(id) && g().has_edge(id)) {
    record_edge_property_changes(id, pending_.edge.properties);
  }
  pending_.kind = PendingChange::Kind::None;
  pending_.node = {};
  pending_.edge = {};
  pending_.section.release();
}

std::exception_ptr WriteTx::put_back_oversize_pending() {
  // Readers are still kept out by the pending section, so nobody saw the oversize record.
  if (pending_.kind == PendingChange::Kind::Node) {
    return g().put_back_oversize_node(pending_.id, pending_.node.properties, pending_.node.labels);
  }
  if (pending_.kind == PendingChange::Kind::Edge) {
    return g().put_back_oversize_edge(pending_.id, pending_.edge.properties);
  }
  return nullptr;
}

bool WriteTx::begin_pending(PendingChange::Kind kind, std::uint64_t id) {
  // A change in place keeps the record as it was and grows it: measured like every other write.
  check_memory(0);
  settle_pending();
  if (kind == PendingChange::Kind::Node) {
    if (g().find_node(id) == nullptr) return false;
    save_node_before_image(id);
  } else {
    if (!g().find_edge(id)) return false;
    save_edge_before_image(id);
  }
  StripeWriteGuard open = section();
  pending_.kind = kind;
  pending_.id = id;
  if (kind == PendingChange::Kind::Node) {
    pending_.node = *g().find_node(id);
  } else {
    pending_.edge = g().find_edge(id)->to_owned();
  }
  pending_.section = std::move(open);
  return true;
}

NodeRecord& WriteTx::node_mut(std::uint64_t node) {
  check_open();
  // Begun by the unindex hook: the state before it is already kept.
  if (pending_is(PendingChange::Kind::Node, node)) return g().node_mut(node);
  check_memory(0);  // as in begin_pending
  settle_pending();
  save_node_before_image(node);
  StripeWriteGuard open = section();
  NodeRecord& record = g().node_mut(node);
  pending_.kind = PendingChange::Kind::Node;
  pending_.id = node;
  pending_.node = record;
  pending_.section = std::move(open);
  return record;
}

EdgeRecord& WriteTx::edge_mut(std::uint64_t edge) {
  check_open();
  if (pending_is(PendingChange::Kind::Edge, edge)) return g().edge_mut(edge);
  check_memory(0);
  settle_pending();
  save_edge_before_image(edge);
  StripeWriteGuard open = section();
  EdgeRecord& record = g().edge_mut(edge);
  pending_.kind = PendingChange::Kind::Edge;
  pending_.id = edge;
  pending_.edge = record;
  pending_.section = std::move(open);
  return record;
}

// ---- Before-images and versions -----------------------------------------------------------------

void WriteTx::save_node_before_image(std::uint64_t node) {
  if (node_created_in_segment(node) || changed_nodes_.contains(node)) return;
  const NodeRecord* record = g().find_node(node);
  if (record == nullptr) return;
  undo_log_.emplace_back(UndoEntry::NodeChanged{*record});
  changed_nodes_.insert(node);
}

void WriteTx::save_edge_before_image(std::uint64_t edge) {
  if (edge_created_in_segment(edge) || changed_edges_.contains(edge)) return;
  const std::optional<EdgeRef> record = g().find_edge(edge);
  if (!record) return;
  undo_log_.emplace_back(
      UndoEntry::EdgeChanged{record->to_owned(), g().find_compact_edge(edge).has_value()});
  changed_edges_.insert(edge);
}

void WriteTx::record_node_version(std::uint64_t node, VersionRecord record) {
  if (no_versions_) return;
  shared_->versions().record(versions_, g().node_versions(), g().node_runs(), node,
                             std::move(record));
  versioned_nodes_.insert(node);
}

void WriteTx::record_edge_version(std::uint64_t edge, VersionRecord record) {
  if (no_versions_) return;
  shared_->versions().record(versions_, g().edge_versions(), g().edge_runs(), edge,
                             std::move(record));
  versioned_edges_.insert(edge);
}

void WriteTx::record_node_created(std::uint64_t node) {
  if (no_versions_) return;
  // An id below the last run gets a chain record of its own.
  if (shared_->versions().record_created(versions_, g().node_versions(), g().node_runs(), node,
                                         VersionKind::NodeCreated)) {
    versioned_nodes_.insert(node);
  }
}

void WriteTx::record_edge_created(std::uint64_t edge) {
  if (no_versions_) return;
  if (shared_->versions().record_created(versions_, g().edge_versions(), g().edge_runs(), edge,
                                         VersionKind::EdgeCreated)) {
    versioned_edges_.insert(edge);
  }
}

void WriteTx::record_edge_deletion(const EdgeRecord& edge) {
  if (no_versions_) return;
  const std::uint64_t id = edge.id, source = edge.source, target = edge.target;
  record_edge_version(id, VersionRecord::edge_deleted(edge));
  record_node_version(source, VersionRecord::edge_detached(id));
  if (target != source) record_node_version(target, VersionRecord::edge_detached(id));
}

namespace {

// Every key of either buffer whose entry differs, with its value in `before` (Null when absent).
// Stored bytes are compared, so a large value is neither decoded nor compared item by item.
template <class Record>
void for_changed_keys(const CompactProps& before, const CompactProps& after, Record&& record) {
  for (CompactProps::Change& change : CompactProps::changes(before, after)) {
    record(change.key, change.before ? std::move(*change.before) : PropertyValue());
  }
}

}  // namespace

void WriteTx::record_node_property_changes(std::uint64_t node, const CompactProps& before) {
  if (no_versions_) return;
  const NodeRecord* now = g().find_node(node);
  if (now == nullptr) return;
  for_changed_keys(before, now->properties, [&](std::uint32_t key, PropertyValue old_value) {
    record_node_version(
        node, VersionRecord::property(VersionKind::NodePropertyChanged, key, std::move(old_value)));
  });
}

void WriteTx::record_edge_property_changes(std::uint64_t edge, const CompactProps& before) {
  if (no_versions_) return;
  const std::optional<EdgeRef> now = g().find_edge(edge);
  if (!now) return;
  for_changed_keys(before, (*now)->properties, [&](std::uint32_t key, PropertyValue old_value) {
    record_edge_version(
        edge, VersionRecord::property(VersionKind::EdgePropertyChanged, key, std::move(old_value)));
  });
}

void WriteTx::record_label_changes(std::uint64_t node, const LabelIds& before) {
  if (no_versions_) return;
  const NodeRecord* now = g().find_node(node);
  if (now == nullptr) return;
  auto has = [](const LabelIds& labels, std::uint32_t id) {
    return std::find(labels.begin(), labels.end(), id) != labels.end();
  };
  for (std::uint32_t label : now->labels) {
    if (!has(before, label))
      record_node_version(node, VersionRecord::label(VersionKind::LabelAdded, label));
  }
  for (std::uint32_t label : before) {
    if (!has(now->labels, label)) {
      record_node_version(node, VersionRecord::label(VersionKind::LabelRemoved, label));
    }
  }
}

LogPropertyList WriteTx::node_property_list(std::uint64_t node) const {
  const NodeRecord* record = g().find_node(node);
  LogPropertyList list = record->properties.named_entries(g().interner());
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

LogPropertyList WriteTx::edge_property_list(std::uint64_t edge) const {
  const std::optional<EdgeRef> record = g().find_edge(edge);
  LogPropertyList list = (*record)->properties.named_entries(g().interner());
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

// ---- Index hooks --------------------------------------------------------------------------------
// A hook on the entity of a pending in-place change runs inside that change's section; the index
// hook ends the change: versions, logical operation, section closed.

void WriteTx::unindex_hook(PendingChange::Kind kind, std::uint64_t id,
                           FunctionRef<void()> store_hook) {
  check_open();
  // Out of its indexes in a section of its own, the entity would be missing from them, with
  // nothing in its versions to tell a reader why, until the index hook's section.
  if (pending_is(kind, id) || begin_pending(kind, id)) return store_hook();
  StripeWriteGuard open = section();
  store_hook();
}

void WriteTx::index_hook(PendingChange::Kind kind, std::uint64_t id,
                         FunctionRef<void()> store_hook) {
  check_open();
  {
    StripeWriteGuard open;
    std::exception_ptr refused;
    if (pending_is(kind, id)) {
      refused = put_back_oversize_pending();
    } else {
      open = section();
    }
    store_hook();
    settle_pending();
    if (refused) std::rethrow_exception(refused);
  }
  if (no_redo_log_) return;
  if (kind == PendingChange::Kind::Node) {
    if (g().has_node(id)) log(LogOp::SetNodeProperties{id, node_property_list(id)});
  } else if (g().has_edge(id)) {
    log(LogOp::SetEdgeProperties{id, edge_property_list(id)});
  }
}

void WriteTx::unindex_node(std::uint64_t node) {
  unindex_hook(PendingChange::Kind::Node, node, [&] { g().unindex_node(node); });
}

void WriteTx::index_node(std::uint64_t node) {
  index_hook(PendingChange::Kind::Node, node, [&] { g().index_node(node); });
}

void WriteTx::unindex_node_property(std::uint64_t node, std::string_view key) {
  unindex_hook(PendingChange::Kind::Node, node, [&] { g().unindex_node_property(node, key); });
}

void WriteTx::index_node_property(std::uint64_t node, std::string_view key) {
  index_hook(PendingChange::Kind::Node, node, [&] { g().index_node_property(node, key); });
}

void WriteTx::unindex_edge_property(std::uint64_t edge, std::string_view key) {
  unindex_hook(PendingChange::Kind::Edge, edge, [&] { g().unindex_edge_property(edge, key); });
}

void WriteTx::index_edge_property(std::uint64_t edge, std::string_view key) {
  index_hook(PendingChange::Kind::Edge, edge, [&] { g().index_edge_property(edge, key); });
}

void WriteTx::unindex_edge(std::uint64_t edge) {
  unindex_hook(PendingChange::Kind::Edge, edge, [&] { g().unindex_edge(edge); });
}

void WriteTx::index_edge(std::uint64_t edge) {
  index_hook(PendingChange::Kind::Edge, edge, [&] { g().index_edge(edge); });
}

std::uint32_t WriteTx::intern_property_key(std::string_view name) {
  check_open();
  // Inside an in-place change the pending section already keeps readers out; settling it here
  // would record the change's versions before the change is made.
  if (pending_.kind != PendingChange::Kind::None) return g().intern_property_key(name);
  StripeWriteGuard open = section();
  return g().intern_property_key(name);
}

void WriteTx::analyze_statistics(const std::vector<std::string>& labels) {
  check_open();
  StripeWriteGuard open = section();
  g().analyze_statistics(labels);
}

}  // namespace lumivale::core
