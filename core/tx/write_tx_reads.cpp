// The write transaction's reads: the store's own answers, seeing the transaction's own changes;
// no stripe and no snapshot, since this is the only writer.
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {

GraphAccess* WriteTx::base_access() {
  check_open();
  return &g();
}

void WriteTx::expand_frontier(std::span<const std::uint64_t> nodes, Direction dir,
                              const TypeIdSet* types, NodeIdSet& out) const {
  check_open();
  for (std::uint64_t node : nodes) {
    g().for_each_neighbor(node, dir, types, [&](std::uint64_t n) { out.insert(n); });
  }
}

NodeRef WriteTx::get_node(std::uint64_t id) const {
  check_open();
  return g().get_node(id);
}

EdgeRef WriteTx::get_edge(std::uint64_t id) const {
  check_open();
  return g().get_edge(id);
}

EdgeEnds WriteTx::edge_ends(std::uint64_t id) const {
  check_open();
  return g().edge_ends(id);
}

bool WriteTx::has_label(std::uint64_t node, std::uint32_t label_id) const {
  check_open();
  return g().has_label(node, label_id);
}

bool WriteTx::has_node(std::uint64_t id) const {
  check_open();
  return g().has_node(id);
}

std::uint64_t WriteTx::node_count() const {
  check_open();
  return g().node_count();
}

std::uint64_t WriteTx::edge_count() const {
  check_open();
  return g().edge_count();
}

IdList WriteTx::all_node_ids() const {
  check_open();
  return g().all_node_ids();
}

IdList WriteTx::all_edge_ids() const {
  check_open();
  return g().all_edge_ids();
}

IdList WriteTx::nodes_with_label(std::string_view label) const {
  check_open();
  return g().nodes_with_label(label);
}

std::optional<std::uint64_t> WriteTx::find_node_with_label(
    std::string_view label, FunctionRef<bool(std::uint64_t)> accept) const {
  check_open();
  return g().find_node_with_label(label, accept);
}

IdList WriteTx::edges_with_type(std::string_view type) const {
  check_open();
  return g().edges_with_type(type);
}

std::uint64_t WriteTx::node_count_with_label(std::string_view label) const {
  check_open();
  return g().node_count_with_label(label);
}

std::uint64_t WriteTx::edge_count_with_type(std::string_view type) const {
  check_open();
  return g().edge_count_with_type(type);
}

std::vector<std::string> WriteTx::labels() const {
  check_open();
  return g().labels();
}

std::vector<std::string> WriteTx::relationship_types() const {
  check_open();
  return g().relationship_types();
}

std::vector<std::string> WriteTx::property_keys() const {
  check_open();
  return g().property_keys();
}

IdList WriteTx::neighbor_ids(std::uint64_t node, Direction dir,
                             std::optional<std::string_view> type) const {
  check_open();
  return g().neighbor_ids(node, dir, type);
}

IdList WriteTx::incident_edge_ids(std::uint64_t node, Direction dir,
                                  std::optional<std::string_view> type) const {
  check_open();
  return g().incident_edge_ids(node, dir, type);
}

std::optional<PropertyValue> WriteTx::node_property(std::uint64_t node,
                                                    std::string_view key) const {
  check_open();
  return g().node_property(node, key);
}

std::optional<PropertyValue> WriteTx::node_property_by_key(std::uint64_t node,
                                                           std::uint32_t key_id) const {
  check_open();
  return g().node_property_by_key(node, key_id);
}

std::optional<PropertyValue> WriteTx::edge_property(std::uint64_t edge,
                                                    std::string_view key) const {
  check_open();
  return g().edge_property(edge, key);
}

std::optional<PropertyValue> WriteTx::edge_property_by_key(std::uint64_t edge,
                                                           std::uint32_t key_id) const {
  check_open();
  return g().edge_property_by_key(edge, key_id);
}

void WriteTx::node_properties_batch(std::span<const std::uint64_t> nodes,
                                    std::span<const std::uint32_t> key_ids,
                                    std::span<std::optional<PropertyValue>> out) const {
  check_open();
  g().node_properties_batch(nodes, key_ids, out);
}

void WriteTx::node_property_columns(std::span<const std::uint64_t> nodes,
                                    std::span<const std::uint32_t> key_ids,
                                    std::span<std::int64_t> ints,
                                    std::span<std::uint8_t> present) const {
  check_open();
  g().node_property_columns(nodes, key_ids, ints, present);
}

std::shared_ptr<const NodeIntColumn> WriteTx::node_int_column(std::uint32_t key_id) const {
  check_open();
  return g().node_int_column(key_id);
}

AdjacencyRef WriteTx::out_adjacency(std::uint64_t node) const {
  check_open();
  return g().out_adjacency(node);
}

AdjacencyRef WriteTx::in_adjacency(std::uint64_t node) const {
  check_open();
  return g().in_adjacency(node);
}

bool WriteTx::has_versions() const {
  check_open();
  return g().has_versions();
}

std::uint64_t WriteTx::next_node_id() const {
  check_open();
  return g().next_node_id();
}

std::uint64_t WriteTx::next_edge_id() const {
  check_open();
  return g().next_edge_id();
}

std::vector<AdjacentEdge> WriteTx::adjacent_pairs(std::uint64_t node, Direction dir,
                                                  std::optional<std::string_view> type) const {
  check_open();
  return g().adjacent_pairs(node, dir, type);
}

void WriteTx::append_adjacent_pairs(std::uint64_t node, Direction dir,
                                    std::optional<std::uint32_t> type_id,
                                    std::vector<AdjacentEdge>& out) const {
  check_open();
  g().append_adjacent_pairs(node, dir, type_id, out);
}

void WriteTx::visit_adjacent(std::span<const std::uint64_t> nodes, Direction dir,
                             AdjacencyVisit visit) const {
  check_open();
  g().visit_adjacent(nodes, dir, visit);
}

IdList WriteTx::neighbor_ids_filtered(std::uint64_t node, Direction dir,
                                      const TypeIdSet* types) const {
  check_open();
  return g().neighbor_ids_filtered(node, dir, types);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> WriteTx::adjacent_pairs_filtered(
    std::uint64_t node, Direction dir, const TypeIdSet* types) const {
  check_open();
  return g().adjacent_pairs_filtered(node, dir, types);
}

IdList WriteTx::edges_between(std::uint64_t a, std::uint64_t b, Direction dir,
                              const TypeIdSet* types) const {
  check_open();
  return g().edges_between(a, b, dir, types);
}

void WriteTx::for_each_neighbor(std::uint64_t node, Direction dir, const TypeIdSet* types,
                                FunctionRef<void(std::uint64_t)> visit) const {
  check_open();
  g().for_each_neighbor(node, dir, types, visit);
}

std::uint64_t WriteTx::degree(std::uint64_t node, Direction dir) const {
  check_open();
  return g().degree(node, dir);
}

const Interner& WriteTx::interner() const {
  check_open();
  return g().interner();
}

std::shared_ptr<const GraphStatistics> WriteTx::statistics() const {
  check_open();
  return g().statistics();
}

std::optional<SeekIds> WriteTx::index_seek(std::string_view label, std::string_view property,
                                           const IndexKey& value) const {
  check_open();
  return g().index_seek(label, property, value);
}

bool WriteTx::index_seek_many(std::string_view label, std::string_view property,
                              std::span<const IndexKey> keys, std::vector<std::uint64_t>& ids,
                              std::vector<std::size_t>& ends) const {
  check_open();
  return g().index_seek_many(label, property, keys, ids, ends);
}

bool WriteTx::index_seek_many_int(std::string_view label, std::string_view property,
                                  std::span<const std::int64_t> keys,
                                  std::vector<std::uint64_t>& ids,
                                  std::vector<std::size_t>& ends) const {
  check_open();
  return g().index_seek_many_int(label, property, keys, ids, ends);
}

std::optional<IntIndexGroups> WriteTx::int_index_groups(std::string_view label,
                                                        std::string_view property,
                                                        IntIndexGroups::Detail detail) const {
  check_open();
  return g().int_index_groups(label, property, detail);
}

std::optional<IdList> WriteTx::index_range_seek(std::string_view label, std::string_view property,
                                                IndexBound lower, IndexBound upper) const {
  check_open();
  return g().index_range_seek(label, property, std::move(lower), std::move(upper));
}

std::optional<std::uint64_t> WriteTx::index_range_count(std::string_view label,
                                                        std::string_view property, IndexBound lower,
                                                        IndexBound upper,
                                                        std::uint64_t enough) const {
  check_open();
  return g().index_range_count(label, property, std::move(lower), std::move(upper), enough);
}

std::shared_ptr<const NodeIndexRegistry> WriteTx::indexes() const {
  check_open();
  return g().indexes();
}

bool WriteTx::has_vector_index(std::string_view name) const {
  check_open();
  return g().has_vector_index(name);
}

std::optional<ScoredIds> WriteTx::vector_search(std::string_view name, std::span<const float> query,
                                                std::uint64_t k,
                                                std::optional<std::uint64_t> ef) const {
  check_open();
  return g().vector_search(name, query, k, ef);
}

std::vector<VectorIndexInfo> WriteTx::vector_indexes() const {
  check_open();
  return g().vector_indexes();
}

bool WriteTx::has_fulltext_index(std::string_view name) const {
  check_open();
  return g().has_fulltext_index(name);
}

std::optional<ScoredIds> WriteTx::fulltext_search(std::string_view name, std::string_view query,
                                                  std::size_t limit) const {
  check_open();
  return g().fulltext_search(name, query, limit);
}

std::vector<FulltextIndexInfo> WriteTx::fulltext_indexes() const {
  check_open();
  return g().fulltext_indexes();
}

bool WriteTx::has_point_index(std::string_view name) const {
  check_open();
  return g().has_point_index(name);
}

bool WriteTx::has_point_index_on(std::string_view label, std::string_view property) const {
  check_open();
  return g().has_point_index_on(label, property);
}

std::optional<IdList> WriteTx::point_index_within_bbox(std::string_view label,
                                                       std::string_view property, Coord3 lower,
                                                       Coord3 upper) const {
  check_open();
  return g().point_index_within_bbox(label, property, lower, upper);
}

std::optional<ScoredIds> WriteTx::point_index_within_distance(std::string_view label,
                                                              std::string_view property,
                                                              Coord3 centre, double distance,
                                                              std::uint64_t srid) const {
  check_open();
  return g().point_index_within_distance(label, property, centre, distance, srid);
}

std::optional<ScoredIds> WriteTx::point_index_nearest(std::string_view label,
                                                      std::string_view property, Coord3 point,
                                                      std::uint64_t count,
                                                      std::uint64_t srid) const {
  check_open();
  return g().point_index_nearest(label, property, point, count, srid);
}

std::vector<PointIndexInfo> WriteTx::point_indexes() const {
  check_open();
  return g().point_indexes();
}

bool WriteTx::has_text_index(std::string_view name) const {
  check_open();
  return g().has_text_index(name);
}

bool WriteTx::has_text_index_on(std::string_view label, std::string_view property) const {
  check_open();
  return g().has_text_index_on(label, property);
}

std::optional<IdList> WriteTx::text_index_search(std::string_view label, std::string_view property,
                                                 TextMatchMode mode, std::string_view text) const {
  check_open();
  return g().text_index_search(label, property, mode, text);
}

std::vector<TextIndexInfo> WriteTx::text_indexes() const {
  check_open();
  return g().text_indexes();
}

std::shared_ptr<const ConstraintRegistry> WriteTx::constraints() const {
  check_open();
  return g().constraints();
}

std::optional<IdList> WriteTx::edge_index_seek(std::string_view type, std::string_view property,
                                               const IndexKey& value) const {
  check_open();
  return g().edge_index_seek(type, property, value);
}

std::shared_ptr<const EdgeIndexRegistry> WriteTx::edge_indexes() const {
  check_open();
  return g().edge_indexes();
}

}  // namespace lumivale::core
