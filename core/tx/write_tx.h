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
  };
  // The transaction as it stands now.
  Savepoint savepoint();
  // Undoes every change made after `mark`, last first, and drops their logical operations, so a
  // later commit logs only what remains; the changes before the mark stay. Statistics the caller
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
  GraphAccess* base_access() override;
  NodeRef get_node(std::uint64_t id) const override;
  EdgeRef get_edge(std::uint64_t id) const override;
  EdgeEnds edge_ends(std::uint64_t id) const override;
  bool has_label(std::uint64_t node, std::uint32_t label_id) const override;
  bool has_node(std::uint64_t id) const override;
  std::uint64_t node_count() const override;
  std::uint64_t edge_count() const override;
  IdList all_node_ids() const override;
  IdList all_edge_ids() const override;
  IdList nodes_with_label(std::string_view label) const override;
  std::optional<std::uint64_t> find_node_with_label(
      std::string_view label, FunctionRef<bool(std::uint64_t)> accept) const override;
  IdList edges_with_type(std::string_view type) const override;
  std::uint64_t node_count_with_label(std::string_view label) const override;
  std::uint64_t edge_count_with_type(std::string_view type) const override;
  std::vector<std::string> labels() const override;
  std::vector<std::string> relationship_types() const override;
  std::vector<std::string> property_keys() const override;
  IdList neighbor_ids(std::uint64_t node, Direction dir,
                      std::optional<std::string_view> type) const override;
  IdList incident_edge_ids(std::uint64_t node, Direction dir,
                           std::optional<std::string_view> type) const override;
  std::optional<PropertyValue> node_property(std::uint64_t node,
                                             std::string_view key) const override;
  std::optional<PropertyValue> node_property_by_key(std::uint64_t node,
                                                    std::uint32_t key_id) const override;
  std::optional<PropertyValue> edge_property(std::uint64_t edge,
                                             std::string_view key) const override;
  std::optional<PropertyValue> edge_property_by_key(std::uint64_t edge,
                                                    std::uint32_t key_id) const override;
  void node_properties_batch(std::span<const std::uint64_t> nodes,
                             std::span<const std::uint32_t> key_ids,
                             std::span<std::optional<PropertyValue>> out) const override;
  void node_property_columns(std::span<const std::uint64_t> nodes,
                             std::span<const std::uint32_t> key_ids, std::span<std::int64_t> ints,
                             std::span<std::uint8_t> present) const override;
  std::shared_ptr<const NodeIntColumn> node_int_column(std::uint32_t key_id) const override;
  AdjacencyRef out_adjacency(std::uint64_t node) const override;
  AdjacencyRef in_adjacency(std::uint64_t node) const override;
  bool has_versions() const override;
  std::uint64_t next_node_id() const override;
  std::uint64_t next_edge_id() const override;
  std::vector<AdjacentEdge> adjacent_pairs(std::uint64_t node, Direction dir,
                                           std::optional<std::string_view> type) const override;
  void append_adjacent_pairs(std::uint64_t node, Direction dir,
                             std::optional<std::uint32_t> type_id,
                             std::vector<AdjacentEdge>& out) const override;
  void visit_adjacent(std::span<const std::uint64_t> nodes, Direction dir,
                      AdjacencyVisit visit) const override;
  IdList neighbor_ids_filtered(std::uint64_t node, Direction dir,
                               const TypeIdSet* types) const override;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> adjacent_pairs_filtered(
      std::uint64_t node, Direction dir, const TypeIdSet* types) const override;
  IdList edges_between(std::uint64_t a, std::uint64_t b, Direction dir,
                       const TypeIdSet* types) const override;
  void for_each_neighbor(std::uint64_t node, Direction dir, const TypeIdSet* types,
                         FunctionRef<void(std::uint64_t)> visit) const override;
  // NodeNotFound at the first id that is not a node; earlier ids' neighbours stay in `out`.
  void expand_frontier(std::span<const std::uint64_t> nodes, Direction dir, const TypeIdSet* types,
                       NodeIdSet& out) const override;
  std::uint64_t degree(std::uint64_t node, Direction dir) const override;
  const Interner& interner() const override;
  std::shared_ptr<const GraphStatistics> statistics() const override;

  // ---- Data changes (write_tx_data.cpp) ---------------------------------------------------------
  // Creations and property replacements run the memory check first: MemoryLimitExceeded, with
  // nothing saved or changed and the transaction still usable.
  std::uint64_t create_node(const std::vector<std::string>& labels, PropertyMap props) override;
  std::uint64_t create_edge(std::uint64_t source, std::uint64_t target, std::string_view type,
                            PropertyMap props) override;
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
  // No logical operation (replay's own path).
  void create_node_with_id(std::uint64_t id, const std::vector<std::string>& labels,
                           PropertyMap props) override;
  void create_edge_with_id(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                           std::string_view type, PropertyMap props) override;
  void set_node_properties(std::uint64_t node, PropertyMap props) override;
  void set_edge_properties(std::uint64_t edge, PropertyMap props) override;
  void delete_node(std::uint64_t node) override;
  // Logs each relationship's deletion once, then the node's.
  void detach_delete_node(std::uint64_t node) override;
  void delete_edge(std::uint64_t edge) override;
  void add_label(std::uint64_t node, std::string_view label) override;
  void remove_label(std::uint64_t node, std::string_view label) override;
  // The record for in-place change. Readers stay out of the store (the writer section stays open)
  // until the matching index hook, or the next operation, records the change's versions.
  NodeRecord& node_mut(std::uint64_t node) override;
  EdgeRecord& edge_mut(std::uint64_t edge) override;

  // ---- Schema (write_tx_schema.cpp): undone on rollback, logged on commit ----------------------
  void create_index(std::string_view name, std::string_view label,
                    std::string_view property) override;
  void create_composite_index(std::string_view name, std::string_view label_or_type,
                              std::span<const std::string> properties, bool relationship) override;
  void drop_index(std::string_view name) override;
  std::optional<SeekIds> index_seek(std::string_view label, std::string_view property,
                                    const IndexKey& value) const override;
  bool index_seek_many(std::string_view label, std::string_view property,
                       std::span<const IndexKey> keys, std::vector<std::uint64_t>& ids,
                       std::vector<std::size_t>& ends) const override;
  bool index_seek_many_int(std::string_view label, std::string_view property,
                           std::span<const std::int64_t> keys, std::vector<std::uint64_t>& ids,
                           std::vector<std::size_t>& ends) const override;
  std::optional<IntIndexGroups> int_index_groups(std::string_view label, std::string_view property,
                                                 IntIndexGroups::Detail detail) const override;
  std::optional<IdList> index_range_seek(std::string_view label, std::string_view property,
                                         IndexBound lower, IndexBound upper) const override;
  std::optional<std::uint64_t> index_range_count(std::string_view label, std::string_view property,
                                                 IndexBound lower, IndexBound upper,
                                                 std::uint64_t enough) const override;
  std::shared_ptr<const NodeIndexRegistry> indexes() const override;
  void create_vector_index(std::string_view name, std::string_view label, std::string_view property,
                           std::uint64_t dimension, VectorSimilarity similarity,
                           const HnswConfig& config) override;
  void drop_vector_index(std::string_view name) override;
  bool has_vector_index(std::string_view name) const override;
  std::optional<ScoredIds> vector_search(std::string_view name, std::span<const float> query,
                                         std::uint64_t k,
                                         std::optional<std::uint64_t> ef) const override;
  std::vector<VectorIndexInfo> vector_indexes() const override;
  void create_fulltext_index(std::string_view name, const std::vector<std::string>& labels,
                             const std::vector<std::string>& properties,
                             Analyzer analyzer) override;
  void drop_fulltext_index(std::string_view name) override;
  bool has_fulltext_index(std::string_view name) const override;
  std::optional<ScoredIds> fulltext_search(std::string_view name, std::string_view query,
                                           std::size_t limit) const override;
  std::vector<FulltextIndexInfo> fulltext_indexes() const override;
  void create_point_index(std::string_view name, std::string_view label,
                          std::string_view property) override;
  void drop_point_index(std::string_view name) override;
  bool has_point_index(std::string_view name) const override;
  bool has_point_index_on(std::string_view label, std::string_view property) const override;
  std::optional<IdList> point_index_within_bbox(std::string_view label, std::string_view property,
                                                Coord3 lower, Coord3 upper) const override;
  std::optional<ScoredIds> point_index_within_distance(std::string_view label,
                                                       std::string_view property, Coord3 centre,
                                                       double distance,
                                                       std::uint64_t srid) const override;
  std::optional<ScoredIds> point_index_nearest(std::string_view label, std::string_view property,
                                               Coord3 point, std::uint64_t count,
                                               std::uint64_t srid) const override;
  std::vector<PointIndexInfo> point_indexes() const override;
  void create_text_index(std::string_view name, std::string_view label,
                         std::string_view property) override;
  void drop_text_index(std::string_view name) override;
  bool has_text_index(std::string_view name) const override;
  bool has_text_index_on(std::string_view label, std::string_view property) const override;
  std::optional<IdList> text_index_search(std::string_view label, std::string_view property,
                                          TextMatchMode mode, std::string_view text) const override;
  std::vector<TextIndexInfo> text_indexes() const override;

  // ---- Index hooks: the store's, plus the in-place change's versions and logical operation ----
  void unindex_node(std::uint64_t node) override;
  void index_node(std::uint64_t node) override;
  void unindex_node_property(std::uint64_t node, std::string_view key) override;
  void index_node_property(std::uint64_t node, std::string_view key) override;
  void unindex_edge_property(std::uint64_t edge, std::string_view key) override;
  void index_edge_property(std::uint64_t edge, std::string_view key) override;
  void unindex_edge(std::uint64_t edge) override;
  void index_edge(std::uint64_t edge) override;

  void create_composite_constraint(std::string_view name, std::string_view label_or_type,
                                   std::span<const std::string> properties,
                                   const ConstraintKind& kind, bool relationship) override;
  // Neither undone nor logged: a key interned by a rolled-back transaction stays known.
  std::uint32_t intern_property_key(std::string_view name) override;
  // Neither undone nor logged.
  void analyze_statistics(const std::vector<std::string>& labels) override;
  void create_node_constraint(std::string_view name, std::string_view label,
                              std::string_view property, const ConstraintKind& kind) override;
  void create_edge_constraint(std::string_view name, std::string_view type,
                              std::string_view property, const ConstraintKind& kind) override;
  // ConstraintError "constraint '<name>' not found" before any reader is held off.
  void drop_constraint(std::string_view name) override;
  std::shared_ptr<const ConstraintRegistry> constraints() const override;
  void create_edge_index(std::string_view name, std::string_view type,
                         std::optional<std::string_view> property) override;
  void drop_edge_index(std::string_view name) override;
  std::optional<IdList> edge_index_seek(std::string_view type, std::string_view property,
                                        const IndexKey& value) const override;
  std::shared_ptr<const EdgeIndexRegistry> edge_indexes() const override;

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
