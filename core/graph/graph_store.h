// GraphStore: one database's whole property graph in memory and its own implementation of
// GraphAccess. It holds no lock: the owner guarantees that writes are exclusive and that reads run
// only beside other reads. Writes keep every table, list, membership set, counter, the memory
// estimate and the change sets consistent, and call the index maintenance entry points.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/compact_edges.h"
#include "core/graph/events.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_access_members.h"
#include "core/graph/id_bits.h"
#include "core/graph/id_hash.h"
#include "core/graph/id_map.h"
#include "core/graph/node_column_cache.h"
#include "core/graph/records.h"
#include "core/graph/schema_registries.h"
#include "core/graph/secondary_registries.h"
#include "core/graph/sorted_member_cache.h"
#include "core/interner.h"

namespace lumivale::core {

struct VersionRecord;  // defined with the read transactions

struct GraphStoreParts;
class VectorIndex;
class FullTextIndex;
class PointIndex;
class TextIndex;
struct VectorIndexDefinition;
struct FulltextIndexDefinition;
struct DetachedSecondaryIndex;
enum class SecondaryKind : std::uint8_t;

class GraphStore final : public GraphAccess {
 public:
  using NodeTable = DenseIdMap<NodeRecord>;
  using EdgeTable = DenseIdMap<EdgeRecord>;
  // Relationships without properties as a loader or rebuild hands them over; the store keeps
  // only their sources (CompactEdgeSources).
  using CompactEdgeTable = DenseIdMap<CompactEdgeRecord>;
  // Sets of node or relationship ids: a bit per id, since ids are dense counters.
  using IdSet = IdBits;
  using MemberSets = IdMap<IdSet>;                 // label or type id to member ids
  using KeyIdSet = lumivale::core::IdSet;          // property-key ids
  using VersionMap = IdMap<const VersionRecord*>;  // entity id to the newest version record

  // An empty store: no records, counters and memory estimate 0, no statistics.
  GraphStore();
  // Deep copy of every table, list, name, counter and index tree; the constraint registry and the
  // statistics are immutable snapshots and are shared.
  GraphStore(const GraphStore& other);
  GraphStore& operator=(const GraphStore& other);
  GraphStore(GraphStore&&) noexcept;
  GraphStore& operator=(GraphStore&&) noexcept;
  ~GraphStore() override;

  // A store from tables built elsewhere (loading, the parallel rebuild). Computes the memory
  // estimate from the records, raises the counters above every id present and starts with empty
  // change sets. The parts must agree with each other (memberships, adjacency, key ids).
  static GraphStore assemble(GraphStoreParts parts);

  // ---- Store-level writes (each check precedes the first change) ------------------------------
  // Refuses an id at or above 2^32 with InvalidFormat. An id already present is cleaned up first
  // (memberships and index entries), then replaced.
  void insert_node(std::uint64_t id, const std::vector<std::string>& labels, PropertyMap props);
  // SourceNodeNotFound, TargetNodeNotFound, InvalidFormat for an id at or above 2^32. An id
  // already present is removed first (adjacency, membership, index entries).
  void insert_edge(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                   std::string_view type, PropertyMap props);
  // Moves a compact relationship into the full table with empty properties; other ids: nothing.
  void promote_edge(std::uint64_t id);
  // Interns the names and encodes the map; Serialization for more than 65535 entries.
  CompactProps build_properties(PropertyMap props);
  // create_node / create_edge for a caller that interned the names itself (intern_name) and wrote
  // the properties with compact_props::encode_entry, each key once, in ascending name order; the
  // bytes are taken as they are. Each key is registered as create_node registers it.
  std::uint64_t create_node_encoded(std::span<const std::uint32_t> label_ids, CompactProps props);
  std::uint64_t create_edge_encoded(std::uint64_t source, std::uint64_t target,
                                    std::uint32_t type_id, CompactProps props);
  // create_edge_encoded without properties for each pair of ends in turn, ends that are nodes
  // and a type id below kMaxAdjTypeId (the caller's checks): the same ids from next_edge_id(),
  // records, lists (each taking its entries in id order), memberships, change sets and events,
  // with the writes grouped by place (graph_store_bulk_edges.cpp). Returns the first id.
  struct BareEdge {
    std::uint64_t source = 0;
    std::uint64_t target = 0;
  };
  std::uint64_t create_bare_edges(std::uint32_t type_id, std::span<const BareEdge> ends);
  // Interns a name, marking the schema dirty when the name is new.
  std::uint32_t intern_name(std::string_view name);
  // How many names are interned: a mark for truncate_names.
  std::uint32_t names_mark() const { return interner_.size(); }
  // Takes back every name interned since `mark`, which nothing in the store may refer to any more
  // (the changes that used them are undone), so that they hold no room in the name table and are
  // not saved. Marks the schema dirty when names go.
  void truncate_names(std::uint32_t mark);

  // ---- Index maintenance entry points ---------------------------------------------------------
  // Enter or remove an entity in every index that covers it, from its current labels and values.
  // An id not in the tables changes nothing.
  void index_node_entries(std::uint64_t node);
  void unindex_node_entries(std::uint64_t node);
  void index_edge_entries(std::uint64_t edge);
  void unindex_edge_entries(std::uint64_t edge, std::uint32_t type_id);
  // Enter or remove the node in the property indexes of one label (label changes).
  void index_node_label_entries(std::uint64_t node, std::uint32_t label_id);
  void unindex_node_label_entries(std::uint64_t node, std::uint32_t label_id);
  // Enter or remove the node in the text, point, full-text and vector indexes (label changes).
  void index_node_secondary(std::uint64_t node);
  void unindex_node_secondary(std::uint64_t node);
  // Whether any index other than node property / relationship indexes exists.
  bool has_secondary_indexes() const { return secondary_.any(); }
  bool has_composite_indexes() const { return schema_.node->has_composite(); }
  bool has_composite_edge_indexes() const { return schema_.edge->has_composite(); }

  // ---- Schema ----------------------------------------------------------------------------------
  // (label id, key id of the joined names, composite key) for every composite node index on one
  // of the labels whose components all resolve and whose values the buffer holds.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, IndexKey>> composite_index_keys(
      std::span<const std::uint32_t> labels, const CompactProps& props) const;
  // (key id of the joined names, composite key) for the composite relationship indexes of a type.
  std::vector<std::pair<std::uint32_t, IndexKey>> edge_composite_keys(
      std::uint32_t type_id, const CompactProps& props) const;
  // Property indexes (name, key id, type id), then type-only ones (name, none, type id).
  std::vector<EdgeIndexInfo> list_edge_indexes() const { return schema_.edge->list(); }
  // Advances with every creation or drop of any index kind or constraint (also by undo, replay
  // and loading); data writes never change it. Plan caches key on it.
  std::uint64_t schema_generation() const { return schema_.node->generation(); }
  // Advances the generation and marks the schema dirty; every schema change calls it.
  void advance_schema_generation();

  // ---- Vector, full-text, point and text indexes (graph_store_secondary.cpp) ------------------
  // Lookups by exact name; nullptr when absent. Borrowed: valid until the next schema change.
  const VectorIndex* vector_index_map_get(std::string_view name) const;
  const FullTextIndex* fulltext_index_map_get(std::string_view name) const;
  const PointIndex* point_index_map_get(std::string_view name) const;
  const TextIndex* text_index_map_get(std::string_view name) const;
  // The index on (label id, key id) with the smallest name in byte order; nullptr when none.
  const PointIndex* point_index_for(std::uint32_t label, std::uint32_t property) const;
  const TextIndex* text_index_for(std::uint32_t label, std::uint32_t property) const;
  // One definition per index, in registry order, for saving.
  std::vector<VectorIndexDefinition> vector_index_definitions() const;
  std::vector<FulltextIndexDefinition> fulltext_index_definitions() const;
  // The box query of one reference system (the access form without one searches every tree).
  std::optional<IdList> point_index_within_bbox(std::string_view label, std::string_view property,
                                                Coord3 lower, Coord3 upper,
                                                std::int64_t srid) const;
  // Removes the named index and hands it over whole (IndexError as the kind's drop); restoring
  // puts it back unchanged. Both advance the schema generation. Undo of a drop uses the pair.
  std::shared_ptr<DetachedSecondaryIndex> detach_secondary_index(SecondaryKind kind,
                                                                 std::string_view name);
  void restore_secondary_index(DetachedSecondaryIndex detached);

  // ---- Store-level reads ----------------------------------------------------------------------
  bool has_edge(std::uint64_t id) const {
    return edges_.contains(id) || compact_edges_.contains(id);
  }
  // Nullptr when absent. Borrowed: valid until the next write.
  const NodeRecord* find_node(std::uint64_t id) const;
  const EdgeRecord* find_full_edge(std::uint64_t id) const;
  std::optional<CompactEdgeRecord> find_compact_edge(std::uint64_t id) const;
  // The relationship from either table (a compact one expanded), or none.
  std::optional<EdgeRef> find_edge(std::uint64_t id) const;
  // Owned copies of every record in table order; relationships: full table, then compact ones
  // expanded with empty properties.
  void iter_node_records(FunctionRef<void(NodeRecord)> sink) const;
  void iter_edge_records(FunctionRef<void(EdgeRecord)> sink) const;
  // The properties as (name, value) pairs in stored order.
  NamedProperties named_properties(const CompactProps& props) const;

  const NodeTable& nodes() const { return nodes_; }
  const EdgeTable& edges() const { return edges_; }
  CompactEdgeView compact_edges() const { return {compact_edges_, outgoing_}; }
  const MemberSets& label_nodes() const { return label_nodes_; }
  const MemberSets& type_edges() const { return type_edges_; }
  const KeyIdSet& property_key_ids() const { return property_key_ids_; }
  // A mark of the property-key set as it stands; forget_property_keys_since(mark) takes out the
  // ids that joined it after the mark (their writes were undone). The name table keeps them.
  std::size_t property_keys_mark() const { return property_keys_added_.size(); }
  void forget_property_keys_since(std::size_t mark);
  // The sorted names of the property keys less those that joined the set after `mark`.
  std::vector<std::string> property_keys_before(std::size_t mark) const;
  // Room for `edges` more relationships' adjacency entries (a batch of creations about to come).
  void reserve_adjacency(std::size_t edges) {
    outgoing_.reserve_overlay(edges);
    incoming_.reserve_overlay(edges);
  }
  // Room in the record tables for `count` more nodes, or relationships with properties (a batch
  // or a load about to create them), so that the tables grow once for them.
  void reserve_nodes(std::size_t count) { nodes_.reserve_more(count); }
  void reserve_edges(std::size_t count) { edges_.reserve_more(count); }
  // Hints the cache to load what creating a relationship between the two nodes reads first (a
  // batch issues it a few relationships ahead).
  [[gnu::always_inline]] void prefetch_edge_ends(std::uint64_t source, std::uint64_t target) const {
    nodes_.prefetch(source);
    nodes_.prefetch(target);
    outgoing_.prefetch_slot(source);
    incoming_.prefetch_slot(target);
  }
  // The second stage, issued nearer, once the ends' slots are loaded: where each end's list
  // takes the new entry.
  [[gnu::always_inline]] void prefetch_edge_appends(std::uint64_t source,
                                                    std::uint64_t target) const {
    outgoing_.prefetch_push(source);
    incoming_.prefetch_push(target);
  }
  const Adjacency& outgoing() const { return outgoing_; }
  const Adjacency& incoming() const { return incoming_; }
  // Bytes the store holds for its records, lists, memberships and property indexes, counted from
  // what it stores (the same graph gives the same figure however it was built); O(indexes).
  std::uint64_t memory_estimate() const;
  // Bytes held by each structure of the store, walking every record: for profiling, not for
  // hot paths.
  struct MemoryPart {
    std::string_view name;
    std::uint64_t bytes = 0;
  };
  std::vector<MemoryPart> memory_breakdown() const;

  // Whether the adjacency lists changed since the last compaction hold a large share of the
  // entries; compact_adjacency folds them into compact arrays (no spare room, list order kept).
  bool adjacency_worth_compacting() const {
    return outgoing_.overlay_worth_compacting() || incoming_.overlay_worth_compacting();
  }
  void compact_adjacency() {
    outgoing_.compact();
    incoming_.compact();
  }
  // Whether a direction's arrays hold many places no entry fills (Adjacency::worth_tidying);
  // tidy_adjacency lays each such direction out afresh, densely in node order without spare
  // room, and says whether it did. For a writer that stopped appending: a load that ended.
  bool adjacency_worth_tidying() const {
    return outgoing_.worth_tidying() || incoming_.worth_tidying();
  }
  bool tidy_adjacency() {
    bool tidied = false;
    for (Adjacency* side : {&outgoing_, &incoming_}) {
      if (side->worth_tidying()) {
        side->compact();
        tidied = true;
      }
    }
    return tidied;
  }
  // Folds the lists changed since the last fold in, at a cost in proportion to them
  // (Adjacency::fold_overlay): what a commit does once they are worth it.
  void fold_adjacency() { Adjacency::fold_overlays(outgoing_, incoming_); }
  // Moves out the places that erasures marked in the lists (Adjacency::settle): what a writer
  // does when it finishes. Readers may read meanwhile.
  void settle_adjacency() {
    outgoing_.settle();
    incoming_.settle();
  }
  // Installs adjacency lists built by the rebuild after loading; every node they mention must be
  // (or become) a node of the store.
  void install_adjacency(Adjacency outgoing, Adjacency incoming);

  // Version chains, kept by the transaction layer.
  VersionMap& node_versions() { return node_versions_; }
  VersionMap& edge_versions() { return edge_versions_; }
  const VersionMap& node_versions() const { return node_versions_; }
  const VersionMap& edge_versions() const { return edge_versions_; }
  // Runs of consecutive ids one write transaction created, [first, end), that share one creation
  // record in place of a chain each; ascending and disjoint. Kept by the transaction layer.
  struct CreatedRun {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    const VersionRecord* record = nullptr;
  };
  using CreatedRuns = std::vector<CreatedRun>;
  CreatedRuns& node_runs() { return node_runs_; }
  CreatedRuns& edge_runs() { return edge_runs_; }
  const CreatedRuns& node_runs() const { return node_runs_; }
  const CreatedRuns& edge_runs() const { return edge_runs_; }
  // Drops every chain and run without touching the records (a copy's, or a store that arrives
  // from elsewhere: they belong to no transaction of the database that gets it).
  void forget_versions() {
    node_versions_.clear();
    edge_versions_.clear();
    node_runs_.clear();
    edge_runs_.clear();
  }
  // Replaces the cached statistics (analysis, loading); marks the schema dirty.
  void set_statistics(std::shared_ptr<const GraphStatistics> statistics);
  // On while a load re-creates the stored definitions on a store that no reader sees yet. Index
  // and constraint creations then skip the check that the meta records still fit a page of the
  // database file (they came from one page; the loader checks once at the end) and change the
  // registries in place instead of publishing a copy each: either would make the load quadratic
  // in the number of definitions.
  void set_loading_definitions(bool loading);
  bool loading_definitions() const { return loading_definitions_; }

  // ---- Change sets, read and emptied by the checkpoint -----------------------------------------
  // A created or changed entity is dirty; a deleted one leaves the dirty set for the deleted set
  // (and back when it is put back). `schema_dirty`: names, counters, indexes, constraints or
  // statistics changed.
  const IdSet& dirty_nodes() const { return dirty_nodes_; }
  const IdSet& dirty_edges() const { return dirty_edges_; }
  const IdSet& deleted_nodes() const { return deleted_nodes_; }
  const IdSet& deleted_edges() const { return deleted_edges_; }
  bool schema_dirty() const { return schema_dirty_; }
  void mark_schema_dirty() { schema_dirty_ = true; }
  void clear_dirty();
  struct ChangeSets {
    IdSet dirty_nodes, dirty_edges, deleted_nodes, deleted_edges;
    bool schema = false;
  };
  // The change sets, moved out: the store's are left empty, as after clear_dirty.
  ChangeSets take_changes();

  // ---- Restore primitives for undo -------------------------------------------------------------
  // They keep memberships, property keys, indexes, the memory estimate and the change sets right
  // and record no change event.
  // Puts a deleted node back; an existing record of that id is replaced (cleaned up first).
  void restore_node(NodeRecord record);
  // Puts a deleted relationship back into its endpoints' lists, at the given positions (the end
  // when none), into the compact table when `compact` (its properties must then be empty).
  // SourceNodeNotFound/TargetNodeNotFound.
  struct AdjPositions {
    std::size_t out = 0;  // in the source's outgoing list
    std::size_t in = 0;   // in the target's incoming list
  };
  void restore_edge(EdgeRecord record, bool compact, std::optional<AdjPositions> at = {});
  // Puts back a node's saved labels and property buffer. NodeNotFound.
  void restore_node_state(std::uint64_t node, const LabelIds& labels, CompactProps props);
  // Puts back a relationship's saved property buffer; `compact` moves it back into the compact
  // table (the buffer must be empty). EdgeNotFound.
  void restore_edge_properties(std::uint64_t edge, CompactProps props, bool compact);
  // Removes a node or relationship with all its bookkeeping and no change event (undo of a
  // creation). NodeNotFound, NodeHasEdges, EdgeNotFound.
  void erase_node(std::uint64_t node);
  void erase_edge(std::uint64_t edge);
  // Moves a constraint back to its old place in the registry order (after it was re-created).
  void restore_constraint_position(std::string_view name, std::size_t position);
  // Lowers nothing: raises the counters to at least the given values (undo keeps counters).
  void raise_counters(std::uint64_t next_node, std::uint64_t next_edge);

  // ---- GraphAccess ------------------------------------------------------------------------------
  // Every list of graph_access_members.h; the cheapest reads are defined inline below the class.
  // index_seek_many finds the index once; it holds live nodes only.
  GraphAccess* base_access() override { return this; }
  LUMIVALE_GRAPH_READS_OVERRIDE
  void expand_frontier(std::span<const std::uint64_t> nodes, Direction dir, const TypeIdSet* types,
                       NodeIdSet& out) const override;
  const Interner& interner() const override { return interner_; }
  // Loads the index slots of the neighbours, then their records (the lines holding their labels
  // and the start of their properties).
  void prefetch_neighbors(std::span<const AdjacentEdge> steps) const override;
  bool node_int_cells(std::uint32_t key_id, std::uint64_t reads, NodeIntCells& out) const override;
  LUMIVALE_GRAPH_WRITES_OVERRIDE
  void create_composite_index(std::string_view name, std::string_view label_or_type,
                              std::span<const std::string> properties, bool relationship) override;

  // node_property_columns answered from the integer columns kept for scans; false (and nothing
  // written) when some key has no column exact for the table yet.
  bool read_node_columns(std::span<const std::uint64_t> nodes,
                         std::span<const std::uint32_t> key_ids, std::span<std::int64_t> ints,
                         std::span<std::uint8_t> present) const;
  // RecordTooLarge when the stored record of the node (relationship) as it stands now, after an
  // in-place change, could not be saved; nothing when it fits or is absent.
  void check_node_fits(std::uint64_t node) const;
  void check_edge_fits(std::uint64_t edge) const;
  // When the record no longer fits, puts back its state from before an in-place change (the
  // given properties and labels) and returns the refusal; null when it fits or is absent.
  std::exception_ptr put_back_oversize_node(std::uint64_t node, const CompactProps& properties,
                                            const LabelIds& labels);
  std::exception_ptr put_back_oversize_edge(std::uint64_t edge, const CompactProps& properties);

  // Visits the admitted entries of the node's lists, outgoing first (unless `dir` is 1), then
  // incoming (unless `dir` is 0). `admit(type_id)` filters; `visit(entry, outgoing)` consumes.
  // The node must exist.
  template <class Admit, class Visit>
  void walk(std::uint64_t node, Direction dir, Admit&& admit, Visit&& visit) const {
    if (reads_outgoing(dir)) {
      for (const AdjEntry& e : outgoing_.slice(node)) {
        if (admit(e.type_id)) visit(e, true);
      }
    }
    if (reads_incoming(dir)) {
      for (const AdjEntry& e : incoming_.slice(node)) {
        if (admit(e.type_id)) visit(e, false);
      }
    }
  }

 private:
  // Places a checked node record: the budget check, then tables, memberships, counters, the
  // estimate, indexes and change sets, replacing a record already under `id`.
  void place_node(std::uint64_t id, LabelIds label_ids, CompactProps properties);
  // The same for a relationship, once its ends and id are checked.
  void place_edge(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                  std::uint32_t type_id, CompactProps properties);
  // Throws NodeNotFound when absent.
  const NodeRecord& node_or_throw(std::uint64_t id) const;
  // The record for the caller to change (counts as a change of the node table).
  NodeRecord& node_for_change(std::uint64_t id);
  void check_node_id(std::uint64_t id) const;
  void check_edge_id(std::uint64_t id) const;
  void advance_node_counter(std::uint64_t id);
  void advance_edge_counter(std::uint64_t id);
  // What one record costs in the estimate: a node's table slot, id index share and two list
  // slots (12 bytes each); a relationship's two compacted adjacency entries (8 bytes each) and
  // its source, which takes 4 bytes when
  // relationships come in any order and well under one when each node's come together (2 is
  // the figure); a label's share of the label
  // list and membership. Properties: nothing while the bytes fit in the record, else the heap
  // buffer as the allocator rounds it; for a relationship the full record that holding any
  // property needs.
  static constexpr std::uint64_t kNodeBytes = 128;
  static constexpr std::uint64_t kLabelBytes = 4;
  static constexpr std::uint64_t kEdgeBytes = 18;
  static constexpr std::uint64_t kEdgeRecordBytes = 100;
  static std::uint64_t node_props_bytes(const CompactProps& props) {
    return props.is_inline() ? 0 : (props.bytes().size() + 7) / 8 * 8;
  }
  static std::uint64_t edge_props_bytes(const CompactProps& props) {
    return props.empty() ? 0 : kEdgeRecordBytes + node_props_bytes(props);
  }
  static std::uint64_t node_bytes(std::size_t labels, const CompactProps& props) {
    return kNodeBytes + kLabelBytes * labels + node_props_bytes(props);
  }
  void add_estimate(std::uint64_t bytes) { memory_estimate_ += bytes; }
  void sub_estimate(std::uint64_t bytes) {
    memory_estimate_ = memory_estimate_ > bytes ? memory_estimate_ - bytes : 0;
  }
  void mark_node_dirty(std::uint64_t id);
  void mark_edge_dirty(std::uint64_t id);
  void mark_node_deleted(std::uint64_t id);
  void mark_edge_deleted(std::uint64_t id);
  void register_keys(const CompactProps& props);
  // Puts `key` into property_key_ids_, remembering the order ids join it.
  void add_property_key(std::uint32_t key);
  // The unindex hooks keep the record as it was before an in-place change; the index hooks
  // settle the change: when the record no longer fits a page of the database file it is put back
  // and the refusal (RecordTooLarge) returned for the hook to throw once the indexes agree again;
  // otherwise the memory estimate learns how much the property buffer grew or shrank.
  // The file budget's record checks; a refusal names the element, its labels or type and its
  // largest properties, so that whoever meets it sees what is too large.
  void check_node_record(std::uint64_t id, std::span<const std::uint32_t> labels,
                         const CompactProps& properties) const;
  void check_edge_record(std::uint64_t id, std::uint32_t type_id, std::uint64_t source,
                         std::uint64_t target, const CompactProps& properties) const;
  void note_node_change(std::uint64_t node);
  std::exception_ptr settle_node_change(std::uint64_t node);
  void note_edge_change(std::uint64_t edge);
  std::exception_ptr settle_edge_change(std::uint64_t edge);
  // Removes a node's record and memberships (no checks, no events).
  void remove_node_record(std::uint64_t id);
  // Removes a relationship from its table, adjacency, type set and indexes (no events);
  // false when absent.
  bool remove_edge_record(std::uint64_t id);
  void add_member(MemberSets& sets, std::uint32_t key, std::uint64_t id);
  void remove_member(MemberSets& sets, std::uint32_t key, std::uint64_t id);
  SortedMemberCache& sorted_cache_of(const MemberSets& sets);  // label_nodes_ or type_edges_
  // Index maintenance and creation helpers (index_maintenance.cpp, *_index_registry.cpp).
  template <class Op>
  void for_node_index_keys(const NodeRecord& record, std::optional<std::uint32_t> only_label,
                           Op&& op);
  template <class Op>
  void for_edge_index_keys(const EdgeRecord& record, Op&& op);
  // Enters (or removes) the entity's current value of one key in its plain property indexes.
  void index_node_key(std::uint64_t node, std::string_view key, bool enter);
  void index_edge_key(std::uint64_t edge, std::string_view key, bool enter);
  void fill_node_index(NodeIndex& index, std::string_view property);
  void fill_edge_index(EdgeIndex& index, std::string_view property);
  void register_node_index(std::string_view name, std::uint32_t label_id, std::uint32_t key_id,
                           std::string_view property);
  void register_edge_index(std::string_view name, std::uint32_t type_id, std::uint32_t key_id,
                           std::string_view property);
  // The registry a schema change edits and then publishes: a copy, so that readers holding the
  // current one keep a consistent list; the current one itself while loading definitions.
  template <class R>
  std::shared_ptr<R> registry_to_change(const std::shared_ptr<R>& current) const {
    return loading_definitions_ ? current : std::make_shared<R>(*current);
  }
  std::shared_ptr<ConstraintRegistry> constraints_to_change() const {
    return loading_definitions_ ? std::const_pointer_cast<ConstraintRegistry>(schema_.constraints)
                                : std::make_shared<ConstraintRegistry>(*schema_.constraints);
  }
  // Validation of a new constraint against the existing data (constraint_validation.cpp).
  void check_single_constraint(std::string_view label_or_type, std::string_view property,
                               std::uint32_t target_id, std::uint32_t key_id,
                               const ConstraintKind& kind, bool relationship) const;
  void check_composite_constraint(std::string_view label_or_type,
                                  std::span<const std::string> properties, std::uint32_t target_id,
                                  std::span<const std::uint32_t> key_ids,
                                  const ConstraintKind& kind, bool relationship) const;

  Adjacency outgoing_;
  Adjacency incoming_;
  Interner interner_;
  SchemaRegistries schema_;
  SecondaryRegistries secondary_;
  NodeTable nodes_;
  // Integer columns of node properties for scans, exact for nodes_'s current change count.
  NodeColumnCache node_columns_;
  EdgeTable edges_;
  CompactEdgeSources compact_edges_;
  MemberSets label_nodes_;
  MemberSets type_edges_;
  // Ascending member lists for scans, dropped per key by add_member and remove_member.
  SortedMemberCache sorted_label_nodes_;
  SortedMemberCache sorted_type_edges_;
  KeyIdSet property_key_ids_;
  // The ids of property_key_ids_ in the order they joined it since the store was built.
  std::vector<std::uint32_t> property_keys_added_;
  VersionMap node_versions_;
  VersionMap edge_versions_;
  CreatedRuns node_runs_;
  CreatedRuns edge_runs_;
  std::shared_ptr<const GraphStatistics> statistics_;
  std::uint64_t next_node_id_ = 0;
  std::uint64_t next_edge_id_ = 0;
  std::uint64_t memory_estimate_ = 0;

  // Records as they were before the in-place change between an unindex and an index hook. Changes
  // come one at a time, so one slot per kind, whose buffers are reused from change to change,
  // takes them without allocating; a change overlapping another goes to the map.
  struct NodeImage {
    std::uint64_t id = kNoImage;
    CompactProps properties;
    LabelIds labels;
  };
  struct EdgeImage {
    std::uint64_t id = kNoImage;
    CompactProps properties;
  };
  static constexpr std::uint64_t kNoImage = ~std::uint64_t{0};
  NodeImage node_image_;
  EdgeImage edge_image_;
  IdMap<NodeImage> overlapping_node_images_;
  IdMap<EdgeImage> overlapping_edge_images_;
  // The id of the most recently interned name.
  std::optional<std::uint32_t> last_interned_;
  // What the names take in the saved name table: a name that would make it too large for a page
  // of the database file is refused, since no save could succeed afterwards.
  std::uint64_t name_table_bytes_ = 0;

  IdSet dirty_nodes_;
  IdSet dirty_edges_;
  IdSet deleted_nodes_;
  IdSet deleted_edges_;
  bool schema_dirty_ = false;
  bool loading_definitions_ = false;
};

// The reads cheap enough to inline wherever the store's own type is known.
inline bool GraphStore::has_node(std::uint64_t id) const { return nodes_.contains(id); }
inline std::uint64_t GraphStore::node_count() const { return nodes_.size(); }
inline std::uint64_t GraphStore::edge_count() const {
  return edges_.size() + compact_edges_.size();
}
inline AdjacencyRef GraphStore::out_adjacency(std::uint64_t node) const {
  return AdjacencyRef::borrowed(outgoing_.slice(node));
}
inline AdjacencyRef GraphStore::in_adjacency(std::uint64_t node) const {
  return AdjacencyRef::borrowed(incoming_.slice(node));
}
inline bool GraphStore::has_versions() const {
  return !node_versions_.empty() || !edge_versions_.empty() || !node_runs_.empty() ||
         !edge_runs_.empty();
}
inline std::uint64_t GraphStore::next_node_id() const { return next_node_id_; }
inline std::uint64_t GraphStore::next_edge_id() const { return next_edge_id_; }
inline std::shared_ptr<const GraphStatistics> GraphStore::statistics() const { return statistics_; }
inline std::shared_ptr<const NodeIndexRegistry> GraphStore::indexes() const { return schema_.node; }
inline std::shared_ptr<const ConstraintRegistry> GraphStore::constraints() const {
  return schema_.constraints;
}
inline std::shared_ptr<const EdgeIndexRegistry> GraphStore::edge_indexes() const {
  return schema_.edge;
}

// What `GraphStore::assemble` takes over.
struct GraphStoreParts {
  Adjacency outgoing;
  Adjacency incoming;
  Interner interner;
  GraphStore::NodeTable nodes;
  GraphStore::EdgeTable edges;
  GraphStore::CompactEdgeTable compact_edges;
  // Relationships without properties already in the store's own form (a bulk rebuild fills it
  // directly); the compact_edges records are added to it. next_edge_id must exceed their ids.
  CompactEdgeSources compact_sources;
  GraphStore::MemberSets label_nodes;
  GraphStore::MemberSets type_edges;
  GraphStore::KeyIdSet property_key_ids;
  std::uint64_t next_node_id = 0;
  std::uint64_t next_edge_id = 0;
  std::shared_ptr<const GraphStatistics> statistics;
};

}  // namespace lumivale::core
