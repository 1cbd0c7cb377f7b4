#include "core/tx/read_view.h"

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"

namespace lumivale::core {

LockedReadView::LockedReadView(SharedGraph& shared, std::size_t stripe)
    : shared_(&shared), lock_(&shared.stripes()), graph_(&shared.graph()), stripe_(stripe) {}

NodeRef LockedReadView::get_node(std::uint64_t id) const {
  auto in = enter();
  return NodeRef::owned(store().get_node(id).to_owned());
}

EdgeRef LockedReadView::get_edge(std::uint64_t id) const {
  auto in = enter();
  return EdgeRef::owned(store().get_edge(id).to_owned());
}

EdgeEnds LockedReadView::edge_ends(std::uint64_t id) const {
  auto in = enter();
  return store().edge_ends(id);
}

void LockedReadView::edge_ends_batch(std::span<const std::uint64_t> ids,
                                     std::span<std::optional<EdgeEnds>> out) const {
  auto in = enter();
  store().edge_ends_batch(ids, out);
}

bool LockedReadView::has_node(std::uint64_t id) const {
  auto in = enter();
  return store().has_node(id);
}

bool LockedReadView::has_label(std::uint64_t node, std::uint32_t label_id) const {
  auto in = enter();
  return store().has_label(node, label_id);
}

std::uint64_t LockedReadView::node_count() const {
  auto in = enter();
  return store().node_count();
}

std::uint64_t LockedReadView::edge_count() const {
  auto in = enter();
  return store().edge_count();
}

IdList LockedReadView::all_node_ids() const {
  auto in = enter();
  return store().all_node_ids();
}

IdList LockedReadView::all_edge_ids() const {
  auto in = enter();
  return store().all_edge_ids();
}

IdList LockedReadView::nodes_with_label(std::string_view label) const {
  auto in = enter();
  return store().nodes_with_label(label);
}

IdList LockedReadView::edges_with_type(std::string_view type) const {
  auto in = enter();
  return store().edges_with_type(type);
}

std::uint64_t LockedReadView::node_count_with_label(std::string_view label) const {
  auto in = enter();
  return store().node_count_with_label(label);
}

std::uint64_t LockedReadView::edge_count_with_type(std::string_view type) const {
  auto in = enter();
  return store().edge_count_with_type(type);
}

std::vector<std::string> LockedReadView::labels() const {
  auto in = enter();
  return store().labels();
}

std::vector<std::string> LockedReadView::relationship_types() const {
  auto in = enter();
  return store().relationship_types();
}

std::vector<std::string> LockedReadView::property_keys() const {
  auto in = enter();
  return store().property_keys();
}

IdList LockedReadView::neighbor_ids(std::uint64_t node, Direction dir,
                                    std::optional<std::string_view> type) const {
  auto in = enter();
  return store().neighbor_ids(node, dir, type);
}

IdList LockedReadView::incident_edge_ids(std::uint64_t node, Direction dir,
                                         std::optional<std::string_view> type) const {
  auto in = enter();
  return store().incident_edge_ids(node, dir, type);
}

std::optional<PropertyValue> LockedReadView::node_property(std::uint64_t node,
                                                           std::string_view key) const {
  auto in = enter();
  return store().node_property(node, key);
}

std::optional<PropertyValue> LockedReadView::node_property_by_key(std::uint64_t node,
                                                                  std::uint32_t key_id) const {
  auto in = enter();
  return store().node_property_by_key(node, key_id);
}

std::optional<PropertyValue> LockedReadView::edge_property(std::uint64_t edge,
                                                           std::string_view key) const {
  auto in = enter();
  return store().edge_property(edge, key);
}

std::optional<PropertyValue> LockedReadView::edge_property_by_key(std::uint64_t edge,
                                                                  std::uint32_t key_id) const {
  auto in = enter();
  return store().edge_property_by_key(edge, key_id);
}

void LockedReadView::edge_property_batch(std::span<const std::uint64_t> edges, std::string_view key,
                                         std::span<std::optional<PropertyValue>> out,
                                         std::span<std::uint8_t> found) const {
  auto in = enter();
  store().edge_property_batch(edges, key, out, found);
}

void LockedReadView::edge_number_batch(std::span<const std::uint32_t> edges,
                                       std::uint32_t key_id, double fallback,
                                       std::span<double> out) const {
  auto in = enter();
  store().edge_number_batch(edges, key_id, fallback, out);
}

void LockedReadView::node_properties_batch(std::span<const std::uint64_t> nodes,
                                           std::span<const std::uint32_t> key_ids,
                                           std::span<std::optional<PropertyValue>> out) const {
  auto in = enter();
  store().node_properties_batch(nodes, key_ids, out);
}

void LockedReadView::node_property_columns(std::span<const std::uint64_t> nodes,
                                           std::span<const std::uint32_t> key_ids,
                                           std::span<std::int64_t> ints,
                                           std::span<std::uint8_t> present) const {
  auto in = enter();
  store().node_property_columns(nodes, key_ids, ints, present);
}

std::shared_ptr<const NodeIntColumn> LockedReadView::node_int_column(std::uint32_t key_id) const {
  auto in = enter();
  return store().node_int_column(key_id);
}

AdjacencyRef LockedReadView::out_adjacency(std::uint64_t node) const {
  auto in = enter();
  const AdjacencyRef list = store().out_adjacency(node);
  return AdjacencyRef::owned(std::vector<AdjEntry>(list.begin(), list.end()));
}

AdjacencyRef LockedReadView::in_adjacency(std::uint64_t node) const {
  auto in = enter();
  const AdjacencyRef list = store().in_adjacency(node);
  return AdjacencyRef::owned(std::vector<AdjEntry>(list.begin(), list.end()));
}

bool LockedReadView::has_versions() const {
  auto in = enter();
  return store().has_versions();
}

std::uint64_t LockedReadView::next_node_id() const {
  auto in = enter();
  return store().next_node_id();
}

std::uint64_t LockedReadView::next_edge_id() const {
  auto in = enter();
  return store().next_edge_id();
}

std::vector<AdjacentEdge> LockedReadView::adjacent_pairs(
    std::uint64_t node, Direction dir, std::optional<std::string_view> type) const {
  auto in = enter();
  return store().adjacent_pairs(node, dir, type);
}

void LockedReadView::append_adjacent_pairs(std::uint64_t node, Direction dir,
                                           std::optional<std::uint32_t> type_id,
                                           std::vector<AdjacentEdge>& out) const {
  auto in = enter();
  store().append_adjacent_pairs(node, dir, type_id, out);
}

void LockedReadView::visit_adjacent(std::span<const std::uint64_t> nodes, Direction dir,
                                    AdjacencyVisit visit) const {
  auto in = enter();
  store().visit_adjacent(nodes, dir, visit);
}

IdList LockedReadView::neighbor_ids_filtered(std::uint64_t node, Direction dir,
                                             const TypeIdSet* types) const {
  auto in = enter();
  return store().neighbor_ids_filtered(node, dir, types);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> LockedReadView::adjacent_pairs_filtered(
    std::uint64_t node, Direction dir, const TypeIdSet* types) const {
  auto in = enter();
  return store().adjacent_pairs_filtered(node, dir, types);
}

IdList LockedReadView::edges_between(std::uint64_t a, std::uint64_t b, Direction dir,
                                     const TypeIdSet* types) const {
  auto in = enter();
  return store().edges_between(a, b, dir, types);
}

void LockedReadView::for_each_neighbor(std::uint64_t node, Direction dir, const TypeIdSet* types,
                                       FunctionRef<void(std::uint64_t)> visit) const {
  auto in = enter();
  store().for_each_neighbor(node, dir, types, visit);
}

void LockedReadView::expand_frontier(std::span<const std::uint64_t> nodes, Direction dir,
                                     const TypeIdSet* types, NodeIdSet& out) const {
  auto in = enter();
  for (std::uint64_t node : nodes) {
    store().for_each_neighbor(node, dir, types, [&](std::uint64_t n) { out.insert(n); });
  }
}

std::uint64_t LockedReadView::degree(std::uint64_t node, Direction dir) const {
  auto in = enter();
  return store().degree(node, dir);
}

const Interner& LockedReadView::interner() const { return store().interner(); }

std::shared_ptr<const GraphStatistics> LockedReadView::statistics() const {
  auto in = enter();
  return store().statistics();
}

std::optional<SeekIds> LockedReadView::index_seek(std::string_view label, std::string_view property,
                                                  const IndexKey& value) const {
  auto in = enter();
  return store().index_seek(label, property, value);
}

std::optional<IntIndexGroups> LockedReadView::int_index_groups(
    std::string_view label, std::string_view property, IntIndexGroups::Detail detail) const {
  auto in = enter();
  return store().int_index_groups(label, property, detail);
}

std::optional<IdList> LockedReadView::index_range_seek(std::string_view label,
                                                       std::string_view property, IndexBound lower,
                                                       IndexBound upper) const {
  auto in = enter();
  return store().index_range_seek(label, property, lower, upper);
}

std::optional<std::uint64_t> LockedReadView::index_range_count(std::string_view label,
                                                               std::string_view property,
                                                               IndexBound lower, IndexBound upper,
                                                               std::uint64_t enough) const {
  auto in = enter();
  return store().index_range_count(label, property, std::move(lower), std::move(upper), enough);
}

std::shared_ptr<const NodeIndexRegistry> LockedReadView::indexes() const {
  auto in = enter();
  return store().indexes();
}

bool LockedReadView::has_vector_index(std::string_view name) const {
  auto in = enter();
  return store().has_vector_index(name);
}

std::optional<ScoredIds> LockedReadView::vector_search(std::string_view name,
                                                       std::span<const float> query,
                                                       std::uint64_t k,
                                                       std::optional<std::uint64_t> ef) const {
  auto in = enter();
  return store().vector_search(name, query, k, ef);
}

std::vector<VectorIndexInfo> LockedReadView::vector_indexes() const {
  auto in = enter();
  return store().vector_indexes();
}

bool LockedReadView::has_fulltext_index(std::string_view name) const {
  auto in = enter();
  return store().has_fulltext_index(name);
}

std::optional<ScoredIds> LockedReadView::fulltext_search(std::string_view name,
                                                         std::string_view query,
                                                         std::size_t limit) const {
  auto in = enter();
  return store().fulltext_search(name, query, limit);
}

std::vector<FulltextIndexInfo> LockedReadView::fulltext_indexes() const {
  auto in = enter();
  return store().fulltext_indexes();
}

bool LockedReadView::has_point_index(std::string_view name) const {
  auto in = enter();
  return store().has_point_index(name);
}

bool LockedReadView::has_point_index_on(std::string_view label, std::string_view property) const {
  auto in = enter();
  return store().has_point_index_on(label, property);
}

std::optional<IdList> LockedReadView::point_index_within_bbox(std::string_view label,
                                                              std::string_view property,
                                                              Coord3 lower, Coord3 upper) const {
  auto in = enter();
  return store().point_index_within_bbox(label, property, lower, upper);
}

std::optional<ScoredIds> LockedReadView::point_index_within_distance(std::string_view label,
                                                                     std::string_view property,
                                                                     Coord3 centre, double distance,
                                                                     std::uint64_t srid) const {
  auto in = enter();
  return store().point_index_within_distance(label, property, centre, distance, srid);
}

std::optional<ScoredIds> LockedReadView::point_index_nearest(std::string_view label,
                                                             std::string_view property,
                                                             Coord3 point, std::uint64_t count,
                                                             std::uint64_t srid) const {
  auto in = enter();
  return store().point_index_nearest(label, property, point, count, srid);
}

std::vector<PointIndexInfo> LockedReadView::point_indexes() const {
  auto in = enter();
  return store().point_indexes();
}

bool LockedReadView::has_text_index(std::string_view name) const {
  auto in = enter();
  return store().has_text_index(name);
}

bool LockedReadView::has_text_index_on(std::string_view label, std::string_view property) const {
  auto in = enter();
  return store().has_text_index_on(label, property);
}

std::optional<IdList> LockedReadView::text_index_search(std::string_view label,
                                                        std::string_view property,
                                                        TextMatchMode mode,
                                                        std::string_view text) const {
  auto in = enter();
  return store().text_index_search(label, property, mode, text);
}

std::vector<TextIndexInfo> LockedReadView::text_indexes() const {
  auto in = enter();
  return store().text_indexes();
}

std::shared_ptr<const ConstraintRegistry> LockedReadView::constraints() const {
  auto in = enter();
  return store().constraints();
}

std::optional<IdList> LockedReadView::edge_index_seek(std::string_view type,
                                                      std::string_view property,
                                                      const IndexKey& value) const {
  auto in = enter();
  return store().edge_index_seek(type, property, value);
}

std::shared_ptr<const EdgeIndexRegistry> LockedReadView::edge_indexes() const {
  auto in = enter();
  return store().edge_indexes();
}
StripeReadGuard hold_reads(GraphAccess& view) {
  GraphAccess* at = &view;
  for (int depth = 0; depth < 4 && at != nullptr; ++depth) {
    if (const auto* locked = dynamic_cast<const LockedReadView*>(at)) return locked->hold();
    GraphAccess* below = at->base_access();
    if (below == at) break;
    at = below;
  }
  return {};
}


}  // namespace lumivale::core
