// The members of GraphAccess as lists, so that each implementation declares (and, where it only
// forwards, defines) them from one place instead of restating every signature. GraphAccess itself
// (graph_access.h) stays written out with each member's contract.
//
// A list names each member once: X(return type, name, (parameters), (arguments)). The arguments
// are what a forwarding body passes on (a parameter taken by value that is worth moving is
// moved). Every read is const; no write is. The lists group the members by how the views answer
// them, which is what decides where a class can take a whole list:
// - snapshot reads: what a read transaction answers at its snapshot (ReadTx overrides them all);
// - current reads: the store's present state, whatever the view's snapshot;
// - lent reads: records and raw lists, borrowed from the store and lent on or copied by a view;
// - live reads: shortcuts only views on the live store take (the read views keep the defaults);
// - data writes, schema writes and the index hooks.
// LUMIVALE_GRAPH_READS is the four read lists together.
// Outside the lists, because almost every view answers them its own way: base_access,
// expand_frontier, interner and create_composite_index.
//
// Adding a member: declare it in GraphAccess with its contract, then add its entry to the list
// whose views answer it that way. Every class that takes the list then overrides it; one that
// defines the list by forwarding (the read views, the write transaction, the morsel view) forwards
// it with no further change, and GraphStore (and ReadTx for a snapshot read) gets its body by hand.
// A member that fits no list is declared by hand in each class.
//
// The types are written core:: so that the lists expand in any namespace inside lumivale.
#pragma once

#include "core/graph/graph_access.h"

// Entity lookups and listings, properties and their batches (get_node and get_edge are lent
// reads; find_node_with_label a live read).
#define LUMIVALE_GRAPH_LOOKUP_READS(X)                                                             \
  X(core::EdgeEnds, edge_ends, (std::uint64_t id), (id))                                           \
  X(void, edge_ends_batch,                                                                         \
    (std::span<const std::uint64_t> ids, std::span<std::optional<core::EdgeEnds>> out),            \
    (ids, out))                                                                                    \
  X(bool, has_label, (std::uint64_t node, std::uint32_t label_id), (node, label_id))               \
  X(bool, has_node, (std::uint64_t id), (id))                                                      \
  X(std::uint64_t, node_count, (), ())                                                             \
  X(std::uint64_t, edge_count, (), ())                                                             \
  X(core::IdList, all_node_ids, (), ())                                                            \
  X(core::IdList, all_edge_ids, (), ())                                                            \
  X(core::IdList, nodes_with_label, (std::string_view label), (label))                             \
  X(core::IdList, edges_with_type, (std::string_view type), (type))                                \
  X(std::uint64_t, node_count_with_label, (std::string_view label), (label))                       \
  X(std::uint64_t, edge_count_with_type, (std::string_view type), (type))                          \
  X(std::vector<std::string>, labels, (), ())                                                      \
  X(std::vector<std::string>, relationship_types, (), ())                                          \
  X(std::vector<std::string>, property_keys, (), ())                                               \
  X(std::optional<core::PropertyValue>, node_property, (std::uint64_t node, std::string_view key), \
    (node, key))                                                                                   \
  X(std::optional<core::PropertyValue>, node_property_by_key,                                      \
    (std::uint64_t node, std::uint32_t key_id), (node, key_id))                                    \
  X(std::optional<core::PropertyValue>, edge_property, (std::uint64_t edge, std::string_view key), \
    (edge, key))                                                                                   \
  X(std::optional<core::PropertyValue>, edge_property_by_key,                                      \
    (std::uint64_t edge, std::uint32_t key_id), (edge, key_id))                                    \
  X(bool, edge_without_properties, (std::uint64_t edge), (edge))                                   \
  X(void, edge_property_batch,                                                                     \
    (std::span<const std::uint64_t> edges, std::string_view key,                                   \
     std::span<std::optional<core::PropertyValue>> out, std::span<std::uint8_t> found),            \
    (edges, key, out, found))                                                                      \
  X(void, edge_number_batch,                                                                       \
    (std::span<const std::uint32_t> edges, std::uint32_t key_id, double fallback,                  \
     std::span<double> out),                                                                       \
    (edges, key_id, fallback, out))                                                                \
  X(void, node_properties_batch,                                                                   \
    (std::span<const std::uint64_t> nodes, std::span<const std::uint32_t> key_ids,                 \
     std::span<std::optional<core::PropertyValue>> out),                                           \
    (nodes, key_ids, out))                                                                         \
  X(void, node_property_columns,                                                                   \
    (std::span<const std::uint64_t> nodes, std::span<const std::uint32_t> key_ids,                 \
     std::span<std::int64_t> ints, std::span<std::uint8_t> present),                               \
    (nodes, key_ids, ints, present))                                                               \
  X(std::shared_ptr<const core::NodeIntColumn>, node_int_column, (std::uint32_t key_id), (key_id))

// Walks from one node (expand_frontier is by hand).
#define LUMIVALE_GRAPH_WALK_READS(X)                                                             \
  X(core::IdList, neighbor_ids,                                                                  \
    (std::uint64_t node, core::Direction dir, std::optional<std::string_view> type),             \
    (node, dir, type))                                                                           \
  X(core::IdList, incident_edge_ids,                                                             \
    (std::uint64_t node, core::Direction dir, std::optional<std::string_view> type),             \
    (node, dir, type))                                                                           \
  X(std::vector<core::AdjacentEdge>, adjacent_pairs,                                             \
    (std::uint64_t node, core::Direction dir, std::optional<std::string_view> type),             \
    (node, dir, type))                                                                           \
  X(void, append_adjacent_pairs,                                                                 \
    (std::uint64_t node, core::Direction dir, std::optional<std::uint32_t> type_id,              \
     std::vector<core::AdjacentEdge> & out),                                                     \
    (node, dir, type_id, out))                                                                   \
  X(void, visit_adjacent,                                                                        \
    (std::span<const std::uint64_t> nodes, core::Direction dir, core::AdjacencyVisit visit),     \
    (nodes, dir, visit))                                                                         \
  X(core::IdList, neighbor_ids_filtered,                                                         \
    (std::uint64_t node, core::Direction dir, const core::TypeIdSet* types), (node, dir, types)) \
  X(core::EdgeNeighborPairs, adjacent_pairs_filtered,                                            \
    (std::uint64_t node, core::Direction dir, const core::TypeIdSet* types), (node, dir, types)) \
  X(core::IdList, edges_between,                                                                 \
    (std::uint64_t a, std::uint64_t b, core::Direction dir, const core::TypeIdSet* types),       \
    (a, b, dir, types))                                                                          \
  X(void, for_each_neighbor,                                                                     \
    (std::uint64_t node, core::Direction dir, const core::TypeIdSet* types,                      \
     core::FunctionRef<void(std::uint64_t)> visit),                                              \
    (node, dir, types, visit))                                                                   \
  X(std::uint64_t, degree, (std::uint64_t node, core::Direction dir), (node, dir))

// Seeks in the property and relationship indexes (index_seek_many and its integer form are live
// reads).
#define LUMIVALE_GRAPH_SEEK_READS(X)                                                          \
  X(std::optional<core::SeekIds>, index_seek,                                                 \
    (std::string_view label, std::string_view property, const core::IndexKey& value),         \
    (label, property, value))                                                                 \
  X(std::optional<core::IntIndexGroups>, int_index_groups,                                    \
    (std::string_view label, std::string_view property, core::IntIndexGroups::Detail detail), \
    (label, property, detail))                                                                \
  X(std::optional<core::IdList>, index_range_seek,                                            \
    (std::string_view label, std::string_view property, core::IndexBound lower,               \
     core::IndexBound upper),                                                                 \
    (label, property, std::move(lower), std::move(upper)))                                    \
  X(std::optional<std::uint64_t>, index_range_count,                                          \
    (std::string_view label, std::string_view property, core::IndexBound lower,               \
     core::IndexBound upper, std::uint64_t enough),                                           \
    (label, property, std::move(lower), std::move(upper), enough))                            \
  X(std::optional<core::IdList>, edge_index_seek,                                             \
    (std::string_view type, std::string_view property, const core::IndexKey& value),          \
    (type, property, value))

// Searches of the vector, full-text, point and text indexes.
#define LUMIVALE_GRAPH_SEARCH_READS(X)                                                           \
  X(std::optional<core::ScoredIds>, vector_search,                                               \
    (std::string_view name, std::span<const float> query, std::uint64_t k,                       \
     std::optional<std::uint64_t> ef),                                                           \
    (name, query, k, ef))                                                                        \
  X(std::optional<core::ScoredIds>, fulltext_search,                                             \
    (std::string_view name, std::string_view query, std::size_t limit), (name, query, limit))    \
  X(std::optional<core::IdList>, point_index_within_bbox,                                        \
    (std::string_view label, std::string_view property, core::Coord3 lower, core::Coord3 upper), \
    (label, property, lower, upper))                                                             \
  X(std::optional<core::ScoredIds>, point_index_within_distance,                                 \
    (std::string_view label, std::string_view property, core::Coord3 centre, double distance,    \
     std::uint64_t srid),                                                                        \
    (label, property, centre, distance, srid))                                                   \
  X(std::optional<core::ScoredIds>, point_index_nearest,                                         \
    (std::string_view label, std::string_view property, core::Coord3 point, std::uint64_t count, \
     std::uint64_t srid),                                                                        \
    (label, property, point, count, srid))                                                       \
  X(std::optional<core::IdList>, text_index_search,                                              \
    (std::string_view label, std::string_view property, core::TextMatchMode mode,                \
     std::string_view text),                                                                     \
    (label, property, mode, text))

// Everything a snapshot answers for itself.
#define LUMIVALE_GRAPH_SNAPSHOT_READS(X) \
  LUMIVALE_GRAPH_LOOKUP_READS(X)         \
  LUMIVALE_GRAPH_WALK_READS(X)           \
  LUMIVALE_GRAPH_SEEK_READS(X)           \
  LUMIVALE_GRAPH_SEARCH_READS(X)

// The store's present state for every view: counters, whether versions exist, statistics, and
// which indexes and constraints exist.
#define LUMIVALE_GRAPH_CURRENT_READS(X)                                            \
  X(bool, has_versions, (), ())                                                    \
  X(std::uint64_t, next_node_id, (), ())                                           \
  X(std::uint64_t, next_edge_id, (), ())                                           \
  X(std::shared_ptr<const core::GraphStatistics>, statistics, (), ())              \
  X(std::shared_ptr<const core::NodeIndexRegistry>, indexes, (), ())               \
  X(bool, has_vector_index, (std::string_view name), (name))                       \
  X(std::vector<core::VectorIndexInfo>, vector_indexes, (), ())                    \
  X(bool, has_fulltext_index, (std::string_view name), (name))                     \
  X(std::vector<core::FulltextIndexInfo>, fulltext_indexes, (), ())                \
  X(bool, has_point_index, (std::string_view name), (name))                        \
  X(bool, has_point_index_on, (std::string_view label, std::string_view property), \
    (label, property))                                                             \
  X(std::vector<core::PointIndexInfo>, point_indexes, (), ())                      \
  X(bool, has_text_index, (std::string_view name), (name))                         \
  X(bool, has_text_index_on, (std::string_view label, std::string_view property),  \
    (label, property))                                                             \
  X(std::vector<core::TextIndexInfo>, text_indexes, (), ())                        \
  X(std::shared_ptr<const core::ConstraintRegistry>, constraints, (), ())          \
  X(std::shared_ptr<const core::EdgeIndexRegistry>, edge_indexes, (), ())

// Records and raw adjacency lists: borrowed where no other thread can write, copied otherwise.
#define LUMIVALE_GRAPH_LENT_READS(X)                                 \
  X(core::NodeRef, get_node, (std::uint64_t id), (id))               \
  X(core::EdgeRef, get_edge, (std::uint64_t id), (id))               \
  X(core::AdjacencyRef, out_adjacency, (std::uint64_t node), (node)) \
  X(core::AdjacencyRef, in_adjacency, (std::uint64_t node), (node))

// Shortcuts that read the live store: a view on a snapshot, or one that may hold a lock while the
// caller's function runs, keeps GraphAccess's defaults for them.
#define LUMIVALE_GRAPH_LIVE_READS(X)                                                          \
  X(std::optional<std::uint64_t>, find_node_with_label,                                       \
    (std::string_view label, core::FunctionRef<bool(std::uint64_t)> accept), (label, accept)) \
  X(bool, index_seek_many,                                                                    \
    (std::string_view label, std::string_view property, std::span<const core::IndexKey> keys, \
     std::vector<std::uint64_t> & ids, std::vector<std::size_t> & ends),                      \
    (label, property, keys, ids, ends))                                                       \
  X(bool, index_seek_many_int,                                                                \
    (std::string_view label, std::string_view property, std::span<const std::int64_t> keys,   \
     std::vector<std::uint64_t> & ids, std::vector<std::size_t> & ends),                      \
    (label, property, keys, ids, ends))

// Every read of the lists: what a view on the live store (the store itself, the write transaction,
// the morsel view) answers or forwards whole.
#define LUMIVALE_GRAPH_READS(X)    \
  LUMIVALE_GRAPH_LENT_READS(X)     \
  LUMIVALE_GRAPH_SNAPSHOT_READS(X) \
  LUMIVALE_GRAPH_CURRENT_READS(X)  \
  LUMIVALE_GRAPH_LIVE_READS(X)

// Changes of nodes and relationships.
#define LUMIVALE_GRAPH_DATA_WRITES(X)                                                              \
  X(std::uint64_t, create_node, (const std::vector<std::string>& labels, core::PropertyMap props), \
    (labels, std::move(props)))                                                                    \
  X(std::uint64_t, create_edge,                                                                    \
    (std::uint64_t source, std::uint64_t target, std::string_view type, core::PropertyMap props),  \
    (source, target, type, std::move(props)))                                                      \
  X(void, create_node_with_id,                                                                     \
    (std::uint64_t id, const std::vector<std::string>& labels, core::PropertyMap props),           \
    (id, labels, std::move(props)))                                                                \
  X(void, create_edge_with_id,                                                                     \
    (std::uint64_t id, std::uint64_t source, std::uint64_t target, std::string_view type,          \
     core::PropertyMap props),                                                                     \
    (id, source, target, type, std::move(props)))                                                  \
  X(void, set_node_properties, (std::uint64_t node, core::PropertyMap props),                      \
    (node, std::move(props)))                                                                      \
  X(void, set_edge_properties, (std::uint64_t edge, core::PropertyMap props),                      \
    (edge, std::move(props)))                                                                      \
  X(void, delete_node, (std::uint64_t node), (node))                                               \
  X(void, detach_delete_node, (std::uint64_t node), (node))                                        \
  X(void, delete_edge, (std::uint64_t edge), (edge))                                               \
  X(void, add_label, (std::uint64_t node, std::string_view label), (node, label))                  \
  X(void, remove_label, (std::uint64_t node, std::string_view label), (node, label))               \
  X(core::NodeRecord&, node_mut, (std::uint64_t node), (node))                                     \
  X(core::EdgeRecord&, edge_mut, (std::uint64_t edge), (edge))

// Creations and drops of indexes and constraints, and the schema's other changes
// (create_composite_index is by hand: the read-only views answer it apart).
#define LUMIVALE_GRAPH_SCHEMA_WRITES(X)                                                           \
  X(void, create_index,                                                                           \
    (std::string_view name, std::string_view label, std::string_view property),                   \
    (name, label, property))                                                                      \
  X(void, drop_index, (std::string_view name), (name))                                            \
  X(void, create_vector_index,                                                                    \
    (std::string_view name, std::string_view label, std::string_view property,                    \
     std::uint64_t dimension, core::VectorSimilarity similarity, const core::HnswConfig& config), \
    (name, label, property, dimension, similarity, config))                                       \
  X(void, drop_vector_index, (std::string_view name), (name))                                     \
  X(void, create_fulltext_index,                                                                  \
    (std::string_view name, const std::vector<std::string>& labels,                               \
     const std::vector<std::string>& properties, core::Analyzer analyzer),                        \
    (name, labels, properties, analyzer))                                                         \
  X(void, drop_fulltext_index, (std::string_view name), (name))                                   \
  X(void, create_point_index,                                                                     \
    (std::string_view name, std::string_view label, std::string_view property),                   \
    (name, label, property))                                                                      \
  X(void, drop_point_index, (std::string_view name), (name))                                      \
  X(void, create_text_index,                                                                      \
    (std::string_view name, std::string_view label, std::string_view property),                   \
    (name, label, property))                                                                      \
  X(void, drop_text_index, (std::string_view name), (name))                                       \
  X(void, create_composite_constraint,                                                            \
    (std::string_view name, std::string_view label_or_type,                                       \
     std::span<const std::string> properties, const core::ConstraintKind& kind,                   \
     bool relationship),                                                                          \
    (name, label_or_type, properties, kind, relationship))                                        \
  X(std::uint32_t, intern_property_key, (std::string_view name), (name))                          \
  X(void, analyze_statistics, (const std::vector<std::string>& labels), (labels))                 \
  X(void, create_node_constraint,                                                                 \
    (std::string_view name, std::string_view label, std::string_view property,                    \
     const core::ConstraintKind& kind),                                                           \
    (name, label, property, kind))                                                                \
  X(void, create_edge_constraint,                                                                 \
    (std::string_view name, std::string_view type, std::string_view property,                     \
     const core::ConstraintKind& kind),                                                           \
    (name, type, property, kind))                                                                 \
  X(void, drop_constraint, (std::string_view name), (name))                                       \
  X(void, create_edge_index,                                                                      \
    (std::string_view name, std::string_view type, std::optional<std::string_view> property),     \
    (name, type, property))                                                                       \
  X(void, drop_edge_index, (std::string_view name), (name))

// The brackets around an in-place change.
#define LUMIVALE_GRAPH_INDEX_HOOKS(X)                                                     \
  X(void, unindex_node, (std::uint64_t node), (node))                                     \
  X(void, index_node, (std::uint64_t node), (node))                                       \
  X(void, unindex_node_property, (std::uint64_t node, std::string_view key), (node, key)) \
  X(void, index_node_property, (std::uint64_t node, std::string_view key), (node, key))   \
  X(void, unindex_edge_property, (std::uint64_t edge, std::string_view key), (edge, key)) \
  X(void, index_edge_property, (std::uint64_t edge, std::string_view key), (edge, key))   \
  X(void, unindex_edge, (std::uint64_t edge), (edge))                                     \
  X(void, index_edge, (std::uint64_t edge), (edge))

// Declarations of a list's members in a class body: `LUMIVALE_GRAPH_CURRENT_READS(
// LUMIVALE_GRAPH_READ_OVERRIDE)`, or the shorthands below for the lists most classes take whole.
#define LUMIVALE_GRAPH_READ_OVERRIDE(Ret, name, params, args) Ret name params const override;
#define LUMIVALE_GRAPH_WRITE_OVERRIDE(Ret, name, params, args) Ret name params override;

#define LUMIVALE_GRAPH_SNAPSHOT_READS_OVERRIDE \
  LUMIVALE_GRAPH_SNAPSHOT_READS(LUMIVALE_GRAPH_READ_OVERRIDE)
#define LUMIVALE_GRAPH_CURRENT_READS_OVERRIDE \
  LUMIVALE_GRAPH_CURRENT_READS(LUMIVALE_GRAPH_READ_OVERRIDE)
#define LUMIVALE_GRAPH_LENT_READS_OVERRIDE LUMIVALE_GRAPH_LENT_READS(LUMIVALE_GRAPH_READ_OVERRIDE)
#define LUMIVALE_GRAPH_READS_OVERRIDE LUMIVALE_GRAPH_READS(LUMIVALE_GRAPH_READ_OVERRIDE)
// Every write: data, schema (but create_composite_index) and index hooks.
#define LUMIVALE_GRAPH_WRITES_OVERRIDE                        \
  LUMIVALE_GRAPH_DATA_WRITES(LUMIVALE_GRAPH_WRITE_OVERRIDE)   \
  LUMIVALE_GRAPH_SCHEMA_WRITES(LUMIVALE_GRAPH_WRITE_OVERRIDE) \
  LUMIVALE_GRAPH_INDEX_HOOKS(LUMIVALE_GRAPH_WRITE_OVERRIDE)

namespace lumivale::core {

// Takes every argument and does nothing: the body of a list member that ignores its parameters.
template <class... Args>
constexpr void ignore_arguments(const Args&...) {}

}  // namespace lumivale::core
