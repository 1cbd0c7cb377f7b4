// The one interface through which every other part of the system reaches a graph. Five kinds of
// object implement it: the GraphStore itself, the read transaction (ReadTx), the view without a
// reader slot (UnregisteredReadView), the write transaction (WriteTx) and the read-only wrapper of
// the parallel pipelines (MorselView). Operations stay in this order; each group states what every
// implementation answers. Failures are thrown as GraphError; absent answers are std::optional.
// The implementations declare the members from the lists in graph_access_members.h: a new member
// goes into one of those lists as well.
//
// Lending rule: what a read returns stays valid while the single writer keeps working on another
// thread. Record and adjacency handles borrow only from the store and the write transaction (no
// other thread can write then) and own a copy on the read views. The interner never moves its
// names and is safe to read beside one appender; registries and statistics are immutable snapshots
// that the writer replaces as a whole.
#pragma once

#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/function_ref.h"
#include "core/graph/adjacency.h"
#include "core/graph/id_hash.h"
#include "core/graph/index_key.h"
#include "core/graph/property_value.h"
#include "core/graph/records.h"

namespace lumivale::core {

// A property value as edge_number_batch reads it: a Float as it is, an Integer widened, else
// `fallback`.
inline double number_or(const std::optional<PropertyValue>& value, double fallback) {
  if (!value) return fallback;
  if (value->kind() == PropertyKind::Float) return value->as_float();
  if (value->kind() == PropertyKind::Int) return static_cast<double>(value->as_int());
  return fallback;
}

class Interner;
struct NodeIntColumn;
class NodeIntCells;
// Defined with the property, relationship and composite indexes, constraints and statistics.
class NodeIndexRegistry;
class EdgeIndexRegistry;
class ConstraintRegistry;
struct ConstraintKind;
struct GraphStatistics;
// Defined with the vector, full-text and text indexes; each enum's underlying type is one byte.
struct HnswConfig;
enum class VectorSimilarity : std::uint8_t;
enum class Analyzer : std::uint8_t;
enum class TextMatchMode : std::uint8_t;

// A type filter by ids: nullptr admits every type, a present empty set admits nothing.
using TypeIdSet = std::unordered_set<std::uint32_t>;
using NodeIdSet = std::unordered_set<std::uint64_t, IdHash>;
using IdList = std::vector<std::uint64_t>;
// The ids an equality seek finds. A unique key's one id lives inline, so the commonest answer
// costs no allocation; it turns into an IdList where a caller keeps or edits the ids.
class SeekIds : public boost::container::small_vector<std::uint64_t, 1> {
 public:
  using small_vector::small_vector;
  SeekIds(const IdList& ids) : small_vector(ids.begin(), ids.end()) {}  // NOLINT: implicit
  operator IdList() const { return IdList(begin(), end()); }            // NOLINT: implicit
  friend bool operator==(const SeekIds& a, const SeekIds& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const SeekIds& a, const IdList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
};
using ScoredIds = std::vector<std::pair<std::uint64_t, double>>;
// (relationship id, neighbour id) of each admitted entry of a walk.
using EdgeNeighborPairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// x, y, z of a point query; z is ignored for two-dimensional reference systems.
struct Coord3 {
  double x = 0;
  double y = 0;
  double z = 0;
};

// One end of an index range; an Unbounded end carries no key.
struct IndexBound {
  enum class Kind : std::uint8_t { Unbounded, Included, Excluded };
  Kind kind = Kind::Unbounded;
  std::optional<IndexKey> key;

  static IndexBound unbounded() { return {}; }
  static IndexBound included(IndexKey k) { return {Kind::Included, std::move(k)}; }
  static IndexBound excluded(IndexKey k) { return {Kind::Excluded, std::move(k)}; }
};

// The index orders booleans, then numbers, then strings in one sequence, but a comparison holds
// only between values of one kind (and never with NaN): the bounds of the key's own kind, which
// the open side of a range comparison stops at.
inline std::pair<IndexBound, IndexBound> same_kind_range(const IndexKey& key) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (key.data().index()) {
    case 0:  // boolean
      return {IndexBound::unbounded(), IndexBound::included(IndexKey(true))};
    case 1:
    case 2:  // integer or float
      return {IndexBound::included(IndexKey(-kInf)), IndexBound::included(IndexKey(kInf))};
    default:  // string
      return {IndexBound::included(IndexKey(std::string())), IndexBound::unbounded()};
  }
}

// What aggregations over a node property read from its plain index instead of the nodes, when
// every member of the label holding a value there holds an INTEGER: the keys ascending with the
// number of members filed under each and, on request, the smallest of them; the smallest member
// without a value; the ids filed in all; the label's and the graph's node counts.
struct IntIndexGroups {
  enum class Detail : std::uint8_t { Totals, Keys, FirstIds };
  std::vector<std::int64_t> keys;              // Keys and FirstIds
  std::vector<std::uint64_t> counts;           // Keys and FirstIds
  std::vector<std::uint64_t> first_ids;        // FirstIds
  std::optional<std::uint64_t> first_without;  // FirstIds
  std::uint64_t entries = 0;
  std::uint64_t label_nodes = 0;
  std::uint64_t all_nodes = 0;
};

struct TextIndexInfo {
  std::string name, label, property;
  friend bool operator==(const TextIndexInfo&, const TextIndexInfo&) = default;
};
using PointIndexInfo = TextIndexInfo;
struct VectorIndexInfo {
  std::string name, label, property;
  std::uint64_t dimensions = 0;
  std::string_view similarity;  // "cosine" or "euclidean"
  friend bool operator==(const VectorIndexInfo&, const VectorIndexInfo&) = default;
};
struct FulltextIndexInfo {
  std::string name;
  std::vector<std::string> labels;  // or relationship-type names
  std::vector<std::string> properties;
  std::string_view analyzer;  // "standard", "english", "keyword", "whitespace" or "simple"
  friend bool operator==(const FulltextIndexInfo&, const FulltextIndexInfo&) = default;
};

// How a bulk walk hands over one node's lists: (position in the walked nodes, outgoing entries,
// incoming entries).
using AdjacencyVisit =
    FunctionRef<void(std::size_t, AdjList, AdjList)>;

class GraphAccess {
 public:
  virtual ~GraphAccess() = default;

  // ---- Identity, lookups and listings --------------------------------------------------------
  // GraphStore: its own tables. ReadTx / UnregisteredReadView: the store's answer seen at the
  // snapshot (records as owned copies). WriteTx: the store's. MorselView: the wrapped view's.
  // base_access: the store itself; ReadTx itself; UnregisteredReadView none; WriteTx the store it
  // writes; MorselView the wrapped view.

  // The view this one is built on, or nullptr.
  virtual GraphAccess* base_access() = 0;
  // The node's record; NodeNotFound.
  virtual NodeRef get_node(std::uint64_t id) const = 0;
  // The relationship's record (a compact one expanded with empty properties); EdgeNotFound.
  virtual EdgeRef get_edge(std::uint64_t id) const = 0;
  // The relationship's ends and type without its properties; EdgeNotFound.
  virtual EdgeEnds edge_ends(std::uint64_t id) const {
    const EdgeRef edge = get_edge(id);
    return {edge->source, edge->target, edge->type_id};
  }
  // edge_ends of each id into `out` (at least as long), none for a relationship not found; one
  // entry into the graph for the whole batch where the view takes a lock.
  virtual void edge_ends_batch(std::span<const std::uint64_t> ids,
                               std::span<std::optional<EdgeEnds>> out) const;
  // Whether the node carries the label; false for a missing node or label.
  virtual bool has_label(std::uint64_t node, std::uint32_t label_id) const = 0;
  // Whether the node exists, without copying its record where the view copies records.
  virtual bool has_node(std::uint64_t id) const;
  virtual std::uint64_t node_count() const = 0;
  virtual std::uint64_t edge_count() const = 0;
  virtual IdList all_node_ids() const = 0;
  virtual IdList all_edge_ids() const = 0;
  // Empty for an unknown label or type name; reads never intern.
  virtual IdList nodes_with_label(std::string_view label) const = 0;
  virtual IdList edges_with_type(std::string_view type) const = 0;
  // The first of the label's nodes that `accept` takes, walking no further than that node; none
  // for an unknown label or when no node is taken. The walk order is the view's own, not
  // ascending ids. Views that can walk the label without listing it, and that may be read from
  // inside `accept`, override this (the store and a write transaction; snapshot views keep the
  // listing, whose walk holds no lock while `accept` runs).
  virtual std::optional<std::uint64_t> find_node_with_label(
      std::string_view label, FunctionRef<bool(std::uint64_t)> accept) const;
  // The lengths of `nodes_with_label(label)` and `edges_with_type(type)` without building the
  // lists (views that can count directly override them); 0 for an unknown name.
  virtual std::uint64_t node_count_with_label(std::string_view label) const {
    return nodes_with_label(label).size();
  }
  virtual std::uint64_t edge_count_with_type(std::string_view type) const {
    return edges_with_type(type).size();
  }
  // Names in use: labels with a node, types with a relationship, property keys sorted by bytes.
  virtual std::vector<std::string> labels() const = 0;
  virtual std::vector<std::string> relationship_types() const = 0;
  virtual std::vector<std::string> property_keys() const = 0;
  // Neighbourhood walks throw NodeNotFound first; an unknown type name gives the empty list.
  virtual IdList neighbor_ids(std::uint64_t node, Direction dir,
                              std::optional<std::string_view> type) const = 0;
  virtual IdList incident_edge_ids(std::uint64_t node, Direction dir,
                                   std::optional<std::string_view> type) const = 0;
  // NodeNotFound; none for an unset property or unknown name.
  virtual std::optional<PropertyValue> node_property(std::uint64_t node,
                                                     std::string_view key) const = 0;
  virtual std::optional<PropertyValue> node_property_by_key(std::uint64_t node,
                                                            std::uint32_t key_id) const = 0;
  // EdgeNotFound; none for a compact relationship whatever the name.
  virtual std::optional<PropertyValue> edge_property(std::uint64_t edge,
                                                     std::string_view key) const = 0;
  virtual std::optional<PropertyValue> edge_property_by_key(std::uint64_t edge,
                                                            std::uint32_t key_id) const = 0;
  // Whether the relationship has no properties (a compact one never has); EdgeNotFound. Cheap
  // where get_edge is not: a compact relationship's record is found in its source's list.
  virtual bool edge_without_properties(std::uint64_t edge) const {
    return get_edge(edge)->properties.empty();
  }
  // edge_property of every relationship of `edges` into `out` (as long as `edges`), the records
  // read ahead of use. A relationship that does not exist gets none and a false in `found`; its
  // error is edge_property's to raise. Throws std::out_of_range when an output is too short.
  virtual void edge_property_batch(std::span<const std::uint64_t> edges, std::string_view key,
                                   std::span<std::optional<PropertyValue>> out,
                                   std::span<std::uint8_t> found) const;
  // The property `key_id` of every relationship of `edges` as a number into `out` (as long as
  // `edges`): a Float as it is, an Integer widened, `fallback` for none, a value of another kind
  // or a relationship that does not exist. The bulk read of relationship weights; throws
  // std::out_of_range when `out` is too short.
  virtual void edge_number_batch(std::span<const std::uint32_t> edges, std::uint32_t key_id,
                                 double fallback, std::span<double> out) const;
  // Fills row r, column c of `out` (index r * C + c) with the node's value or none. Only the first
  // position of a repeated key id receives the value. Throws std::out_of_range before touching
  // anything when `out` is shorter than R * C.
  virtual void node_properties_batch(std::span<const std::uint64_t> nodes,
                                     std::span<const std::uint32_t> key_ids,
                                     std::span<std::optional<PropertyValue>> out) const = 0;
  // Integer-valued properties in columns: presence kPresentInt and the value; a value of another
  // kind gives kPresentOther, no value (or null) 0; the integer cell of both is left as it was. A
  // repeated node copies the previous row. Throws std::out_of_range before touching anything when
  // either area is shorter than R * C.
  virtual void node_property_columns(std::span<const std::uint64_t> nodes,
                                     std::span<const std::uint32_t> key_ids,
                                     std::span<std::int64_t> ints,
                                     std::span<std::uint8_t> present) const = 0;
  // The integer column of `key_id` (as node_property_columns gives it) over every node, row i
  // being the node all_node_ids() lists i-th; it stays exact for this view's reads while the
  // caller holds it. None where the view keeps no such column (the caller then reads the ids and
  // node_property_columns).
  // A reader of single nodes' values of integer property `key_id` from such a column, counting
  // `reads` more reads of the key done the slow way: the store builds the column once a table's
  // worth of rows has asked for it since the table last changed. False (and `out` untouched)
  // where no column is there yet or the view keeps none; the reader is exact only for the view's
  // own reads of a store no other thread changes meanwhile.
  virtual bool node_int_cells(std::uint32_t key_id, std::uint64_t reads, NodeIntCells& out) const {
    (void)key_id;
    (void)reads;
    (void)out;
    return false;
  }
  virtual std::shared_ptr<const NodeIntColumn> node_int_column(std::uint32_t key_id) const {
    (void)key_id;
    return nullptr;
  }

  // ---- Raw adjacency, versions and expansion ---------------------------------------------------
  // GraphStore: its lists. ReadTx / UnregisteredReadView: walks filtered by the snapshot; the raw
  // lists, `has_versions` and `next_node_id` are the store's current state (copied). WriteTx: the
  // store's. MorselView: the wrapped view's.
  // expand_frontier: the store skips ids that are not nodes; every view throws NodeNotFound at the
  // first such id, keeping the neighbours of earlier ids in the set.

  virtual AdjacencyRef out_adjacency(std::uint64_t node) const = 0;
  virtual AdjacencyRef in_adjacency(std::uint64_t node) const = 0;
  virtual bool has_versions() const = 0;
  virtual std::uint64_t next_node_id() const = 0;
  // The id the next relationship will get; ids are never reused, so every live id is below it.
  virtual std::uint64_t next_edge_id() const = 0;
  virtual std::vector<AdjacentEdge> adjacent_pairs(std::uint64_t node, Direction dir,
                                                   std::optional<std::string_view> type) const = 0;
  // Appends `adjacent_pairs(node, dir, name of type_id)` (every type when none) to `out`: the
  // per-row form of a walk whose type was looked up once. The id must be an interned type id.
  virtual void append_adjacent_pairs(std::uint64_t node, Direction dir,
                                     std::optional<std::uint32_t> type_id,
                                     std::vector<AdjacentEdge>& out) const;
  // The lists of many nodes in turn, read in place where the view can: visit(position in `nodes`,
  // outgoing entries, incoming entries), once per node in order, entries of every type in list
  // order; a list the direction leaves out is empty. NodeNotFound at the first missing node,
  // after the nodes before it were visited. A view may hold its lock for the whole call, so
  // `visit` must not read the view, and the entries are valid during the call only.
  virtual void visit_adjacent(std::span<const std::uint64_t> nodes, Direction dir,
                              AdjacencyVisit visit) const;
  // A hint that the records of the steps' neighbours are about to be read (their properties or
  // labels): a view that can starts loading them into the cache. Answers nothing and may do
  // nothing, which the default does.
  virtual void prefetch_neighbors(std::span<const AdjacentEdge> steps) const { (void)steps; }
  virtual IdList neighbor_ids_filtered(std::uint64_t node, Direction dir,
                                       const TypeIdSet* types) const = 0;
  virtual EdgeNeighborPairs adjacent_pairs_filtered(std::uint64_t node, Direction dir,
                                                    const TypeIdSet* types) const = 0;
  // Relationships of a's admitted entries whose neighbour is b; b is not looked up.
  virtual IdList edges_between(std::uint64_t a, std::uint64_t b, Direction dir,
                               const TypeIdSet* types) const = 0;
  virtual void for_each_neighbor(std::uint64_t node, Direction dir, const TypeIdSet* types,
                                 FunctionRef<void(std::uint64_t)> visit) const = 0;
  virtual void expand_frontier(std::span<const std::uint64_t> nodes, Direction dir,
                               const TypeIdSet* types, NodeIdSet& out) const = 0;
  // List lengths only; a self-loop counts twice under both directions. NodeNotFound.
  virtual std::uint64_t degree(std::uint64_t node, Direction dir) const = 0;
  virtual const Interner& interner() const = 0;
  // Cached statistics, or nullptr before the first analysis.
  virtual std::shared_ptr<const GraphStatistics> statistics() const = 0;

  // ---- Writes ----------------------------------------------------------------------------------
  // GraphStore: its own writes, with change events. WriteTx: the same plus undo, redo and version
  // bookkeeping. ReadTx / UnregisteredReadView / MorselView: ReadOnlyTransaction, nothing changes.

  // A new node under `next_node_id`; records NodeCreated.
  virtual std::uint64_t create_node(const std::vector<std::string>& labels, PropertyMap props) = 0;
  // A new relationship under `next_edge_id`; SourceNodeNotFound, TargetNodeNotFound (checked in
  // that order, nothing changed). Records EdgeCreated on success.
  virtual std::uint64_t create_edge(std::uint64_t source, std::uint64_t target,
                                    std::string_view type, PropertyMap props) = 0;
  // Inserts under the caller's id (replacing a record already there); records no event.
  virtual void create_node_with_id(std::uint64_t id, const std::vector<std::string>& labels,
                                   PropertyMap props) = 0;
  virtual void create_edge_with_id(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                                   std::string_view type, PropertyMap props) = 0;
  // Replaces every property; keys left out of the map disappear, Null values are stored.
  virtual void set_node_properties(std::uint64_t node, PropertyMap props) = 0;
  virtual void set_edge_properties(std::uint64_t edge, PropertyMap props) = 0;
  // NodeNotFound, NodeHasEdges.
  virtual void delete_node(std::uint64_t node) = 0;
  // Deletes the node's relationships (each once), then the node. NodeNotFound.
  virtual void detach_delete_node(std::uint64_t node) = 0;
  virtual void delete_edge(std::uint64_t edge) = 0;
  // Interns the label even when it then fails with NodeNotFound or DuplicateLabel.
  virtual void add_label(std::uint64_t node, std::string_view label) = 0;
  // LabelNotFound for a never-interned name (even for a missing node), NodeNotFound, LabelNotFound.
  virtual void remove_label(std::uint64_t node, std::string_view label) = 0;
  // The record for in-place change; bracket property changes with unindex_node / index_node.
  virtual NodeRecord& node_mut(std::uint64_t node) = 0;
  // Promotes a compact relationship first.
  virtual EdgeRecord& edge_mut(std::uint64_t edge) = 0;

  // ---- Node property indexes and the other index kinds ----------------------------------------
  // GraphStore: its registries; until an index kind is built its reads answer as for an absent
  // index and its creation fails with IndexError. WriteTx: schema changes with undo and redo,
  // reads the store's. ReadTx / UnregisteredReadView: creations and drops ReadOnlyTransaction,
  // `create_composite_index` IndexError "composite indexes are not supported by this graph view",
  // reads the store's current indexes. MorselView: as the read views, reads forwarded.

  virtual void create_index(std::string_view name, std::string_view label,
                            std::string_view property) = 0;
  virtual void create_composite_index(std::string_view name, std::string_view label_or_type,
                                      std::span<const std::string> properties,
                                      bool relationship) = 0;
  virtual void drop_index(std::string_view name) = 0;
  // None when a name is unknown or no index covers the pair.
  virtual std::optional<SeekIds> index_seek(std::string_view label, std::string_view property,
                                            const IndexKey& value) const = 0;
  // index_seek of every key of `keys` in turn, keeping only the nodes this view sees: key i's
  // nodes are appended to `ids`, then the size of `ids` to `ends`. False, with nothing appended,
  // when no index covers the pair. The views reaching the store's index override the default,
  // which seeks key by key.
  virtual bool index_seek_many(std::string_view label, std::string_view property,
                               std::span<const IndexKey> keys, std::vector<std::uint64_t>& ids,
                               std::vector<std::size_t>& ends) const;
  // index_seek_many of integer keys, answered alike.
  virtual bool index_seek_many_int(std::string_view label, std::string_view property,
                                   std::span<const std::int64_t> keys,
                                   std::vector<std::uint64_t>& ids,
                                   std::vector<std::size_t>& ends) const;
  virtual std::optional<IdList> index_range_seek(std::string_view label, std::string_view property,
                                                 IndexBound lower, IndexBound upper) const = 0;
  // How many ids index_range_seek would give, counted no further than `enough` (the answer is
  // then `enough`), from the store's present state whatever the view's snapshot: what a planner
  // weighs a range seek by. None as for index_range_seek. Views that reach the tree override the
  // copying default.
  virtual std::optional<std::uint64_t> index_range_count(std::string_view label,
                                                         std::string_view property,
                                                         IndexBound lower, IndexBound upper,
                                                         std::uint64_t enough) const {
    const auto ids = index_range_seek(label, property, std::move(lower), std::move(upper));
    if (!ids) return std::nullopt;
    return std::min<std::uint64_t>(ids->size(), enough);
  }
  virtual std::shared_ptr<const NodeIndexRegistry> indexes() const = 0;
  // None when no plain index covers the pair, a member holds another kind than INTEGER there, or
  // the view cannot answer from the store's current state (a snapshot older than some version).
  virtual std::optional<IntIndexGroups> int_index_groups(std::string_view label,
                                                         std::string_view property,
                                                         IntIndexGroups::Detail detail) const {
    (void)label, (void)property, (void)detail;
    return std::nullopt;
  }
  virtual void create_vector_index(std::string_view name, std::string_view label,
                                   std::string_view property, std::uint64_t dimension,
                                   VectorSimilarity similarity, const HnswConfig& config) = 0;
  virtual void drop_vector_index(std::string_view name) = 0;
  virtual bool has_vector_index(std::string_view name) const = 0;
  // Best first; none for an unknown index.
  virtual std::optional<ScoredIds> vector_search(std::string_view name,
                                                 std::span<const float> query, std::uint64_t k,
                                                 std::optional<std::uint64_t> ef) const = 0;
  virtual std::vector<VectorIndexInfo> vector_indexes() const = 0;
  virtual void create_fulltext_index(std::string_view name, const std::vector<std::string>& labels,
                                     const std::vector<std::string>& properties,
                                     Analyzer analyzer) = 0;
  virtual void drop_fulltext_index(std::string_view name) = 0;
  virtual bool has_fulltext_index(std::string_view name) const = 0;
  virtual std::optional<ScoredIds> fulltext_search(std::string_view name, std::string_view query,
                                                   std::size_t limit) const = 0;
  virtual std::vector<FulltextIndexInfo> fulltext_indexes() const = 0;
  virtual void create_point_index(std::string_view name, std::string_view label,
                                  std::string_view property) = 0;
  virtual void drop_point_index(std::string_view name) = 0;
  virtual bool has_point_index(std::string_view name) const = 0;
  virtual bool has_point_index_on(std::string_view label, std::string_view property) const = 0;
  virtual std::optional<IdList> point_index_within_bbox(std::string_view label,
                                                        std::string_view property, Coord3 lower,
                                                        Coord3 upper) const = 0;
  virtual std::optional<ScoredIds> point_index_within_distance(std::string_view label,
                                                               std::string_view property,
                                                               Coord3 centre, double distance,
                                                               std::uint64_t srid) const = 0;
  // Nearest first.
  virtual std::optional<ScoredIds> point_index_nearest(std::string_view label,
                                                       std::string_view property, Coord3 point,
                                                       std::uint64_t count,
                                                       std::uint64_t srid) const = 0;
  virtual std::vector<PointIndexInfo> point_indexes() const = 0;
  virtual void create_text_index(std::string_view name, std::string_view label,
                                 std::string_view property) = 0;
  virtual void drop_text_index(std::string_view name) = 0;
  virtual bool has_text_index(std::string_view name) const = 0;
  virtual bool has_text_index_on(std::string_view label, std::string_view property) const = 0;
  virtual std::optional<IdList> text_index_search(std::string_view label, std::string_view property,
                                                  TextMatchMode mode,
                                                  std::string_view text) const = 0;
  virtual std::vector<TextIndexInfo> text_indexes() const = 0;

  // ---- Index maintenance hooks -----------------------------------------------------------------
  // Bracket every in-place change: unindex before, index after. GraphStore: keeps every index
  // right and, while change capture is on, records property-change events by diffing. WriteTx: the
  // store's hooks plus its own bookkeeping. Every read view: nothing.

  virtual void unindex_node(std::uint64_t node) = 0;
  virtual void index_node(std::uint64_t node) = 0;
  virtual void unindex_node_property(std::uint64_t node, std::string_view key) = 0;
  virtual void index_node_property(std::uint64_t node, std::string_view key) = 0;
  virtual void unindex_edge_property(std::uint64_t edge, std::string_view key) = 0;
  virtual void index_edge_property(std::uint64_t edge, std::string_view key) = 0;
  virtual void unindex_edge(std::uint64_t edge) = 0;
  virtual void index_edge(std::uint64_t edge) = 0;

  // ---- Constraints, schema and relationship indexes -------------------------------------------
  // GraphStore: its registries. WriteTx: schema changes with undo and redo. ReadTx /
  // UnregisteredReadView / MorselView: every change, `intern_property_key` and
  // `analyze_statistics` throw ReadOnlyTransaction; reads forward to the store's current state.

  virtual void create_composite_constraint(std::string_view name, std::string_view label_or_type,
                                           std::span<const std::string> properties,
                                           const ConstraintKind& kind, bool relationship) = 0;
  // Interns the name and registers it as a property key.
  virtual std::uint32_t intern_property_key(std::string_view name) = 0;
  // Recomputes the cached statistics for the labels (all labels when empty).
  virtual void analyze_statistics(const std::vector<std::string>& labels) = 0;
  virtual void create_node_constraint(std::string_view name, std::string_view label,
                                      std::string_view property, const ConstraintKind& kind) = 0;
  virtual void create_edge_constraint(std::string_view name, std::string_view type,
                                      std::string_view property, const ConstraintKind& kind) = 0;
  virtual void drop_constraint(std::string_view name) = 0;
  virtual std::shared_ptr<const ConstraintRegistry> constraints() const = 0;
  // A type-only index when `property` is none.
  virtual void create_edge_index(std::string_view name, std::string_view type,
                                 std::optional<std::string_view> property) = 0;
  virtual void drop_edge_index(std::string_view name) = 0;
  virtual std::optional<IdList> edge_index_seek(std::string_view type, std::string_view property,
                                                const IndexKey& value) const = 0;
  virtual std::shared_ptr<const EdgeIndexRegistry> edge_indexes() const = 0;
};

}  // namespace lumivale::core
