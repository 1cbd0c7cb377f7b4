// Every read forwarded to the wrapped view.
#include "cypher/operators/pipeline_par_morsel_view.h"

#include <utility>

namespace lumivale::cypher::operators {

void MorselView::create_composite_index(std::string_view, std::string_view,
                                        std::span<const std::string>, bool) {
  throw core::GraphError(core::GraphError::ReadOnlyTransaction{});
}

core::NodeRef MorselView::get_node(std::uint64_t id) const { return wrapped_.get_node(id); }

core::EdgeRef MorselView::get_edge(std::uint64_t id) const { return wrapped_.get_edge(id); }

bool MorselView::has_node(std::uint64_t id) const { return wrapped_.has_node(id); }

bool MorselView::has_label(std::uint64_t node, std::uint32_t label_id) const {
  return wrapped_.has_label(node, label_id);
}

std::uint64_t MorselView::node_count() const { return wrapped_.node_count(); }

std::uint64_t MorselView::edge_count() const { return wrapped_.edge_count(); }

core::IdList MorselView::all_node_ids() const { return wrapped_.all_node_ids(); }

core::IdList MorselView::all_edge_ids() const { return wrapped_.all_edge_ids(); }

core::IdList MorselView::nodes_with_label(std::string_view label) const {
  return wrapped_.nodes_with_label(label);
}

std::optional<std::uint64_t> MorselView::find_node_with_label(
    std::string_view label, core::FunctionRef<bool(std::uint64_t)> accept) const {
  return wrapped_.find_node_with_label(label, accept);
}

core::IdList MorselView::edges_with_type(std::string_view type) const {
  return wrapped_.edges_with_type(type);
}

std::vector<std::string> MorselView::labels() const { return wrapped_.labels(); }

std::vector<std::string> MorselView::relationship_types() const {
  return wrapped_.relationship_types();
}

std::vector<std::string> MorselView::property_keys() const { return wrapped_.property_keys(); }

core::IdList MorselView::neighbor_ids(std::uint64_t node, core::Direction dir,
                                      std::optional<std::string_view> type) const {
  return wrapped_.neighbor_ids(node, dir, type);
}

core::IdList MorselView::incident_edge_ids(std::uint64_t node, core::Direction dir,
                                           std::optional<std::string_view> type) const {
  return wrapped_.incident_edge_ids(node, dir, type);
}

std::optional<core::PropertyValue> MorselView::node_property(std::uint64_t node,
                                                             std::string_view key) const {
  return wrapped_.node_property(node, key);
}

std::optional<core::PropertyValue> MorselView::node_property_by_key(std::uint64_t node,
                                                                    std::uint32_t key_id) const {
  return wrapped_.node_property_by_key(node, key_id);
}

std::optional<core::PropertyValue> MorselView::edge_property(std::uint64_t edge,
                                                             std::string_view key) const {
  return wrapped_.edge_property(edge, key);
}

std::optional<core::PropertyValue> MorselView::edge_property_by_key(std::uint64_t edge,
                                                                    std::uint32_t key_id) const {
  return wrapped_.edge_property_by_key(edge, key_id);
}

void MorselView::node_properties_batch(std::span<const std::uint64_t> nodes,
                                       std::span<const std::uint32_t> key_ids,
                                       std::span<std::optional<core::PropertyValue>> out) const {
  wrapped_.node_properties_batch(nodes, key_ids, out);
}

void MorselView::node_property_columns(std::span<const std::uint64_t> nodes,
                                       std::span<const std::uint32_t> key_ids,
                                       std::span<std::int64_t> ints,
                                       std::span<std::uint8_t> present) const {
  wrapped_.node_property_columns(nodes, key_ids, ints, present);
}

core::AdjacencyRef MorselView::out_adjacency(std::uint64_t node) const {
  return wrapped_.out_adjacency(node);
}

core::AdjacencyRef MorselView::in_adjacency(std::uint64_t node) const {
  return wrapped_.in_adjacency(node);
}

bool MorselView::has_versions() const { return wrapped_.has_versions(); }

std::uint64_t MorselView::next_node_id() const { return wrapped_.next_node_id(); }
std::uint64_t MorselView::next_edge_id() const { return wrapped_.next_edge_id(); }

std::vector<core::AdjacentEdge> MorselView::adjacent_pairs(
    std::uint64_t node, core::Direction dir, std::optional<std::string_view> type) const {
  return wrapped_.adjacent_pairs(node, dir, type);
}

core::IdList MorselView::neighbor_ids_filtered(std::uint64_t node, core::Direction dir,
                                               const core::TypeIdSet* types) const {
  return wrapped_.neighbor_ids_filtered(node, dir, types);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> MorselView::adjacent_pairs_filtered(
    std::uint64_t node, core::Direction dir, const core::TypeIdSet* types) const {
  return wrapped_.adjacent_pairs_filtered(node, dir, types);
}

core::IdList MorselView::edges_between(std::uint64_t a, std::uint64_t b, core::Direction dir,
                                       const core::TypeIdSet* types) const {
  return wrapped_.edges_between(a, b, dir, types);
}

void MorselView::for_each_neighbor(std::uint64_t node, core::Direction dir,
                                   const core::TypeIdSet* types,
                                   core::FunctionRef<void(std::uint64_t)> visit) const {
  wrapped_.for_each_neighbor(node, dir, types, visit);
}

void MorselView::expand_frontier(std::span<const std::uint64_t> nodes, core::Direction dir,
                                 const core::TypeIdSet* types, core::NodeIdSet& out) const {
  wrapped_.expand_frontier(nodes, dir, types, out);
}

std::uint64_t MorselView::degree(std::uint64_t node, core::Direction dir) const {
  return wrapped_.degree(node, dir);
}

const core::Interner& MorselView::interner() const { return wrapped_.interner(); }

std::shared_ptr<const core::GraphStatistics> MorselView::statistics() const {
  return wrapped_.statistics();
}

std::optional<core::SeekIds> MorselView::index_seek(std::string_view label,
                                                    std::string_view property,
                                                    const core::IndexKey& value) const {
  return wrapped_.index_seek(label, property, value);
}

std::optional<core::IdList> MorselView::index_range_seek(std::string_view label,
                                                         std::string_view property,
                                                         core::IndexBound lower,
                                                         core::IndexBound upper) const {
  return wrapped_.index_range_seek(label, property, std::move(lower), std::move(upper));
}

std::optional<std::uint64_t> MorselView::index_range_count(std::string_view label,
                                                           std::string_view property,
                                                           core::IndexBound lower,
                                                           core::IndexBound upper,
                                                           std::uint64_t enough) const {
  return wrapped_.index_range_count(label, property, std::move(lower), std::move(upper), enough);
}

std::shared_ptr<const core::NodeIndexRegistry> MorselView::indexes() const {
  return wrapped_.indexes();
}

bool MorselView::has_vector_index(std::string_view name) const {
  return wrapped_.has_vector_index(name);
}

std::optional<core::ScoredIds> MorselView::vector_search(std::string_view name,
                                                         std::span<const float> query,
                                                         std::uint64_t k,
                                                         std::optional<std::uint64_t> ef) const {
  return wrapped_.vector_search(name, query, k, ef);
}

std::vector<core::VectorIndexInfo> MorselView::vector_indexes() const {
  return wrapped_.vector_indexes();
}

bool MorselView::has_fulltext_index(std::string_view name) const {
  return wrapped_.has_fulltext_index(name);
}

std::optional<core::ScoredIds> MorselView::fulltext_search(std::string_view name,
                                                           std::string_view query,
                                                           std::size_t limit) const {
  return wrapped_.fulltext_search(name, query, limit);
}

std::vector<core::FulltextIndexInfo> MorselView::fulltext_indexes() const {
  return wrapped_.fulltext_indexes();
}

bool MorselView::has_point_index(std::string_view name) const {
  return wrapped_.has_point_index(name);
}

bool MorselView::has_point_index_on(std::string_view label, std::string_view property) const {
  return wrapped_.has_point_index_on(label, property);
}

std::optional<core::IdList> MorselView::point_index_within_bbox(std::string_view label,
                                                                std::string_view property,
                                                                core::Coord3 lower,
                                                                core::Coord3 upper) const {
  return wrapped_.point_index_within_bbox(label, property, lower, upper);
}

std::optional<core::ScoredIds> MorselView::point_index_within_distance(std::string_view label,
                                                                       std::string_view property,
                                                                       core::Coord3 centre,
                                                                       double distance,
                                                                       std::uint64_t srid) const {
  return wrapped_.point_index_within_distance(label, property, centre, distance, srid);
}

std::optional<core::ScoredIds> MorselView::point_index_nearest(std::string_view label,
                                                               std::string_view property,
                                                               core::Coord3 point,
                                                               std::uint64_t count,
                                                               std::uint64_t srid) const {
  return wrapped_.point_index_nearest(label, property, point, count, srid);
}

std::vector<core::PointIndexInfo> MorselView::point_indexes() const {
  return wrapped_.point_indexes();
}

bool MorselView::has_text_index(std::string_view name) const {
  return wrapped_.has_text_index(name);
}

bool MorselView::has_text_index_on(std::string_view label, std::string_view property) const {
  return wrapped_.has_text_index_on(label, property);
}

std::optional<core::IdList> MorselView::text_index_search(std::string_view label,
                                                          std::string_view property,
                                                          core::TextMatchMode mode,
                                                          std::string_view text) const {
  return wrapped_.text_index_search(label, property, mode, text);
}

std::vector<core::TextIndexInfo> MorselView::text_indexes() const {
  return wrapped_.text_indexes();
}

std::shared_ptr<const core::ConstraintRegistry> MorselView::constraints() const {
  return wrapped_.constraints();
}

std::optional<core::IdList> MorselView::edge_index_seek(std::string_view type,
                                                        std::string_view property,
                                                        const core::IndexKey& value) const {
  return wrapped_.edge_index_seek(type, property, value);
}

std::shared_ptr<const core::EdgeIndexRegistry> MorselView::edge_indexes() const {
  return wrapped_.edge_indexes();
}

}  // namespace lumivale::cypher::operators
