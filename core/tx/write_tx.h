// WriteTx: the one write transaction a database admits at a time. It holds the single-writer lock
// from begin to its end and changes the store in place, one writer section per operation, keeping
// for every change an undo entry (rollback), a logical operation (the redo log) and version records
// (readers with older snapshots). Dropping an unfinished transaction rolls it back.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_access_members.h"
#include "core/graph/graph_store.h"
#include "core/sync/striped_lock.h"
#include "core/tx/hybrid_clock.h"
#include "core/tx/log_op.h"
#include "core/tx/undo_entry.h"
#include "core/tx/version_chain.h"
#include "core/tx/writer_lock.h"

namespace lumivale::core {

class SharedGraph;

class WriteTx final : public GraphAccess {
 public:
  // Movable between threads (an explicit transaction may commit on another request thread), used
  // by one thread at a time. A moved-from transaction is finished.
  WriteTx(WriteTx&& other) noexcept;
  WriteTx& operator=(WriteTx&&) = delete;
  WriteTx(const WriteTx&) = delete;
  WriteTx& operator=(const WriteTx&) = delete;
  // Rolls back when neither committed nor rolled back; releases the writer lock.
  ~WriteTx() override;

  // Publishes every change at one instant and returns the commit's timestamp. With a commit sink
  // and a non-empty op log, appends the operations first, releases the writer lock and publishes
  // once they are durable: the next writer builds on the changes meanwhile, readers do not see
  // them. An append or durability failure rolls the transaction back (after every later
  // transaction that built on it) and throws its error; nothing of it was ever visible. Without
  // operations of its own, it waits for the outcome of commits whose changes it may have read, and
  // fails with the first failure among them. Old versions are collected under the lock, when no
  // reader is registered or on every SharedGraph::kCollectEvery-th commit (by the next writer when
  // another holds the lock once the records are durable). Finished afterwards either way.
  HybridTimestamp commit();
  // Undoes every change and releases the writer lock. Always completes; readers get in between
  // slices of a large undo.
  void rollback();

  // A point inside the transaction that rollback_to returns to.
  struct Savepoint {
    std::size_t undo_entries = 0;
    std::size_t log_ops = 0;
    std::size_t property_keys = 0;  // GraphStore::property_keys_mark
    std::uint32_t names = 0;        // GraphStore::names_mark
  };
  // The transaction as it stands now.
  Savepoint savepoint();
  // Undoes every change made after `mark`, last first, and drops their logical operations, so a
  // later commit logs only what remains; the changes before the mark stay, and so do the names
  // interned before it (those interned since are taken back). Statistics the caller
  // keeps are its own to restore. A mark from before an earlier rollback_to to an earlier mark is
  // no longer valid.
  void rollback_to(Savepoint mark);

  // A rollback restores at most this many changes per writer section, letting readers in between.
  static constexpr std::size_t kUndoSlice = 1024;

  bool finished() const { return finished_; }
  // Whether logical operations are kept (a sink was attached at begin, and this is no replay).
  bool no_redo_log() const { return no_redo_log_; }
  const std::vector<LogOp>& op_log() const { return op_log_; }
  const std::vector<UndoEntry>& undo_log() const { return undo_log_; }

  // ---- GraphAccess: reads are the store's own, seeing this transaction's changes --------------
  // Every read throws TransactionFinished once the transaction is finished (write_tx_reads.cpp).
  GraphAccess* base_access() override;
  LUMIVALE_GRAPH_READS_OVERRIDE
  // NodeNotFound at the first id that is not a node; earlier ids' neighbours stay in `out`.
  void expand_frontier(std::span<const std::uint64_t> nodes, Direction dir, const TypeIdSet* types,
                       NodeIdSet& out) const override;
  const Interner& interner() const override;

  // ---- Data changes (write_tx_data.cpp) ---------------------------------------------------------
  // Creations and property replacements run the memory check first: MemoryLimitExceeded, with
  // nothing saved or changed and the transaction still usable. create_node_with_id and
  // create_edge_with_id log no logical operation (replay's own path); detach_delete_node logs each
  // relationship's deletion once, then the node's. node_mut and edge_mut hand out the record for
  // in-place change: readers stay out of the store (the writer section stays open) until the
  // matching index hook, or the next operation, records the change's versions.
  LUMIVALE_GRAPH_DATA_WRITES(LUMIVALE_GRAPH_WRITE_OVERRIDE)
  // Many creations, each exactly as its own create_node / create_edge call would make it (ids,
  // undo, versions, logical operations, memory checks), in writer sections of at most kUndoSlice
  // items rather than one per item. Each id is appended to `ids` as it is made; on a throw the
  // items before the refused one stay created, their ids in `ids`. Constraint checks are the
  // caller's, as for the single calls. `type` and `labels` are only read during the call.
  struct NewNode {
    std::vector<std::string> labels;
    PropertyMap props;
  };
  struct NewEdge {
    std::uint64_t source = 0;
    std::uint64_t target = 0;
    std::string_view type;
    PropertyMap props;
  };
  void create_nodes(std::span<NewNode> items, std::vector<std::uint64_t>& ids);
  void create_edges(std::span<NewEdge> items, std::vector<std::uint64_t>& ids);
  // The same for a bulk import that builds no map per item: the labels or the type are names
  // interned with intern_name, and each item's properties are written with
  // compact_props::encode_entry under interned key ids, each key once, in ascending name order.
  // Ids, undo, versions, logical operations, memory checks and change events as create_nodes.
  struct EncodedEdge {
    std::uint64_t source = 0;
    std::uint64_t target = 0;
    CompactProps props;
  };
  void create_encoded_nodes(std::span<const std::uint32_t> label_ids, std::span<CompactProps> items,
                            std::vector<std::uint64_t>& ids);
  void create_encoded_edges(std::uint32_t type_id, std::span<EncodedEdge> items,
                            std::vector<std::uint64_t>& ids);
  // Makes room in the node table for `count` more nodes that a load is about to create, as far
  // as the memory limit leaves room for them, so that the table grows once for the whole load.
  // Changes nothing a reader or the undo sees.
  void reserve_nodes(std::uint64_t count);
  // The same for relationships with properties.
  void reserve_edges(std::uint64_t count);
  // The id of a label, type or property name, interned when new; a property key is registered
  // only once an entity holds it. Neither undone nor logged.
  std::uint32_t intern_name(std::string_view name);
  // How many names are interned: a mark for forget_names_since.
  std::uint32_t names_mark() const;
  // Takes back the names interned since `mark` (never those from before the transaction), for a
  // caller that interned names for an item the store then refused: nothing may hold them, and
  // ids cached from before go stale (the interner's serial changes when names go). Far cheaper
  // than a savepoint, as it undoes no change.
  void forget_names_since(std::uint32_t mark);

  // ---- Schema (write_tx_schema.cpp): undone on rollback, logged on commit ----------------------
  // But intern_property_key and analyze_statistics, neither logged nor undone, except that every
  // name interned by a transaction (or since a savepoint) is taken back when it rolls back there. drop_constraint fails with ConstraintError "constraint
  // '<name>' not found" before any reader is held off.
  LUMIVALE_GRAPH_SCHEMA_WRITES(LUMIVALE_GRAPH_WRITE_OVERRIDE)
  void create_composite_index(std::string_view name, std::string_view label_or_type,
                              std::span<const std::string> properties, bool relationship) override;

  // ---- Index hooks: the store's, plus the in-place change's versions and logical operation ----
  LUMIVALE_GRAPH_INDEX_HOOKS(LUMIVALE_GRAPH_WRITE_OVERRIDE)

 private:
  friend class SharedGraph;
  friend void replay_log_batches(SharedGraph& shared, std::vector<std::vector<LogOp>> batches);

  // An in-place change, begun by an unindex hook or by node_mut / edge_mut and ended by the index
  // hook: the section that keeps readers out and the state before it, from which the change's
  // versions are recorded.
  struct PendingChange {
    enum class Kind : std::uint8_t { None, Node, Edge };
    Kind kind = Kind::None;
    std::uint64_t id = 0;
    NodeRecord node;
    EdgeRecord edge;
    StripeWriteGuard section;
  };

  WriteTx(SharedGraph& shared, WriterLockHolder lock);

  GraphStore& g() const;
  // TransactionFinished once committed, rolled back or moved from.
  void check_open() const;
  // Throws MemoryLimitExceeded when the used figure plus `growth` is above the limit.
  void check_memory(std::uint64_t growth) const;
  // Opens a writer section, first settling a pending in-place change.
  StripeWriteGuard section();
  // Records the pending change's versions and closes its section.
  void settle_pending();
  // When the pending change left a record that could not be saved, puts the record back as it was
  // before the change and returns the refusal, to be rethrown once the record is indexed again;
  // null when it fits.
  std::exception_ptr put_back_oversize_pending();
  // Makes the existing entity the pending change, in a section of its own (a pending change on
  // another entity settled first); false when there is no such entity.
  bool begin_pending(PendingChange::Kind kind, std::uint64_t id);
  // The store's unindex hook, inside the pending change's section; an existing entity becomes the
  // pending change first, so that it is out of its indexes only while readers are kept out.
  void unindex_hook(PendingChange::Kind kind, std::uint64_t id, FunctionRef<void()> store_hook);
  // The store's index hook, ending the pending change on the entity (an oversize record put back
  // first, its refusal rethrown once the record is indexed again), then the entity's properties
  // logged.
  void index_hook(PendingChange::Kind kind, std::uint64_t id, FunctionRef<void()> store_hook);
  bool pending_is(PendingChange::Kind kind, std::uint64_t id) const {
    return pending_.kind == kind && pending_.id == id;
  }

  // One creation's store change and bookkeeping, inside an open writer section.
  std::uint64_t node_made(std::uint64_t id, std::optional<LogOp::CreateNode>& op);
  std::uint64_t edge_made(std::uint64_t id, std::optional<LogOp::CreateEdge>& op);
  std::uint64_t create_node_in_section(const std::vector<std::string>& labels, PropertyMap props);
  std::uint64_t create_encoded_node_in_section(std::span<const std::uint32_t> label_ids,
                                               CompactProps props);
  std::uint64_t create_encoded_edge_in_section(std::uint32_t type_id, EncodedEdge& item);
  std::uint64_t create_edge_in_section(std::uint64_t source, std::uint64_t target,
                                       std::string_view type, PropertyMap props);
  // The undo entry of a creation: the last entry grows when it is the run just before `id` and
  // was made after the latest savepoint.
  void note_node_created(std::uint64_t id);
  void note_edge_created(std::uint64_t id);
  // One step of undoing `entry`: the newest entity of a creation run (the entry shrinks), or the
  // whole of any other entry. True once nothing of the entry is left.
  bool undo_step(UndoEntry& entry);

  void save_node_before_image(std::uint64_t node);
  void save_edge_before_image(std::uint64_t edge);
  // Inside a writer section; nothing when versions are off (replay).
  void record_node_version(std::uint64_t node, VersionRecord record);
  void record_edge_version(std::uint64_t edge, VersionRecord record);
  // The creation's version: the transaction's last run of ids grows, or a new one starts.
  void record_node_created(std::uint64_t node);
  void record_edge_created(std::uint64_t edge);
  // EdgeDeleted on the relationship, EdgeDetached on both endpoints.
  void record_edge_deletion(const EdgeRecord& edge);
  // One record per key of `before` and of the entity's properties now whose value changed.
  void record_node_property_changes(std::uint64_t node, const CompactProps& before);
  void record_edge_property_changes(std::uint64_t edge, const CompactProps& before);
  void record_label_changes(std::uint64_t node, const LabelIds& before);
  void log(LogOp op) {
    if (!no_redo_log_) op_log_.push_back(std::move(op));
  }
  // Logs a relationship's creation, extending the last operation when it is a run of the same
  // type just before this id made since the latest savepoint and neither has properties.
  void log_edge_creation(LogOp::CreateEdge op);
  // The same for a node: the run shares its labels and property keys.
  void log_node_creation(LogOp::CreateNode op);
  // All of the entity's properties now, as a logical property list.
  LogPropertyList node_property_list(std::uint64_t node) const;
  LogPropertyList edge_property_list(std::uint64_t edge) const;

  // Undoes every change, in writer sections of at most kUndoSlice steps; store errors are
  // dropped (write_tx_undo.cpp).
  void undo_changes();
  void apply_undo(UndoEntry& entry);
  // Ends the transaction's hold on its version storage and the writer lock.
  void release();
  // Publishes at `ts` holding the writer lock, then end_commit; `keys_added` says whether the
  // transaction brought new property keys.
  HybridTimestamp publish(HybridTimestamp ts, bool keys_added);
  // Holding the writer lock after publishing: ends the version storage, collects when due,
  // releases.
  void end_commit(bool backstop, HybridTimestamp ts);
  // Holding the writer lock: unmarks the stamp, undoes every change, releases and throws `error`.
  [[noreturn]] void fail_holding_lock(std::exception_ptr error);

  SharedGraph* shared_;  // none once moved from
  WriterLockHolder lock_;
  std::optional<std::uint64_t> memory_limit_;
  // The store's property-key set at begin: an undo takes out the keys that joined it since.
  std::size_t property_keys_mark_ = 0;
  // The store's names at the start: a rollback takes back those interned since.
  std::uint32_t names_mark_ = 0;
  std::vector<UndoEntry> undo_log_;
  // Entries before this one belong to a savepoint's past: creations never extend them.
  std::size_t undo_merge_floor_ = 0;
  std::vector<LogOp> op_log_;
  // Operations before this one belong to a savepoint's past: creations never extend them.
  std::size_t log_merge_floor_ = 0;
  TxVersions versions_;
  GraphStore::IdSet created_nodes_;
  // Entities whose before-image was taken since the last savepoint (or the start).
  GraphStore::IdSet changed_nodes_;
  GraphStore::IdSet created_edges_;
  GraphStore::IdSet changed_edges_;
  // Once a savepoint was taken: the entities created since the last one. Those created earlier
  // need a before-image when they change, or rollback_to could not restore them.
  bool segmented_ = false;
  GraphStore::IdSet fresh_nodes_;
  GraphStore::IdSet fresh_edges_;
  // Created since the last savepoint: its creation's undo entry covers every later change.
  bool node_created_in_segment(std::uint64_t id) const {
    return (segmented_ ? fresh_nodes_ : created_nodes_).contains(id);
  }
  bool edge_created_in_segment(std::uint64_t id) const {
    return (segmented_ ? fresh_edges_ : created_edges_).contains(id);
  }
  // Entities whose chains hold this transaction's records: rollback unlinks them there.
  GraphStore::IdSet versioned_nodes_;
  GraphStore::IdSet versioned_edges_;
  PendingChange pending_;
  bool no_versions_ = false;  // replay: nobody can read the graph yet
  bool no_redo_log_ = false;
  bool finished_ = false;
};

}  // namespace lumivale::core
