// The graph view the workers of a parallel pipeline read through: every read goes to the wrapped
// view unchanged, so a query reads the same through it as through the wrapped view, and every
// change of the graph is refused with ReadOnlyTransaction before it reaches the wrapped view.
#pragma once

#include "core/graph/read_only_access.h"

namespace lumivale::cypher::operators {

class MorselView final : public core::ReadOnlyGraphAccess {
 public:
  // `wrapped` must outlive the view and allow concurrent reads when the view is shared.
  explicit MorselView(core::GraphAccess& wrapped) : wrapped_(wrapped) {}
  MorselView(const MorselView&) = delete;
  MorselView& operator=(const MorselView&) = delete;

  // The wrapped view.
  core::GraphAccess* base_access() override { return &wrapped_; }
  // Like every other write through the view: ReadOnlyTransaction.
  void create_composite_index(std::string_view name, std::string_view label_or_type,
                              std::span<const std::string> properties, bool relationship) override;
  core::NodeRef get_node(std::uint64_t id) const override;
  core::EdgeRef get_edge(std::uint64_t id) const override;
  bool has_label(std::uint64_t node, std::uint32_t label_id) const override;
  bool has_node(std::uint64_t id) const override;
  std::uint64_t node_count() const override;
  std::uint64_t edge_count() const override;
  core::IdList all_node_ids() const override;
  core::IdList all_edge_ids() const override;
  core::IdList nodes_with_label(std::string_view label) const override;
  std::optional<std::uint64_t> find_node_with_label(
      std::string_view label, core::FunctionRef<bool(std::uint64_t)> accept) const override;
  core::IdList edges_with_type(std::string_view type) const override;
  std::vector<std::string> labels() const override;
  std::vector<std::string> relationship_types() const override;
  std::vector<std::string> property_keys() const override;
  core::IdList neighbor_ids(std::uint64_t node, core::Direction dir,
                            std::optional<std::string_view> type) const override;
  core::IdList incident_edge_ids(std::uint64_t node, core::Direction dir,
                                 std::optional<std::string_view> type) const override;
  std::optional<core::PropertyValue> node_property(std::uint64_t node,
                                                   std::string_view key) const override;
  std::optional<core::PropertyValue> node_property_by_key(std::uint64_t node,
                                                          std::uint32_t key_id) const override;
  std::optional<core::PropertyValue> edge_property(std::uint64_t edge,
                                                   std::string_view key) const override;
  std::optional<core::PropertyValue> edge_property_by_key(std::uint64_t edge,
                                                          std::uint32_t key_id) const override;
  void node_properties_batch(std::span<const std::uint64_t> nodes,
                             std::span<const std::uint32_t> key_ids,
                             std::span<std::optional<core::PropertyValue>> out) const override;
  void node_property_columns(std::span<const std::uint64_t> nodes,
                             std::span<const std::uint32_t> key_ids, std::span<std::int64_t> ints,
                             std::span<std::uint8_t> present) const override;

  core::AdjacencyRef out_adjacency(std::uint64_t node) const override;
  core::AdjacencyRef in_adjacency(std::uint64_t node) const override;
  bool has_versions() const override;
  std::uint64_t next_node_id() const override;
  std::uint64_t next_edge_id() const override;
  std::vector<core::AdjacentEdge> adjacent_pairs(
      std::uint64_t node, core::Direction dir, std::optional<std::string_view> type) const override;
  core::IdList neighbor_ids_filtered(std::uint64_t node, core::Direction dir,
                                     const core::TypeIdSet* types) const override;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> adjacent_pairs_filtered(
      std::uint64_t node, core::Direction dir, const core::TypeIdSet* types) const override;
  core::IdList edges_between(std::uint64_t a, std::uint64_t b, core::Direction dir,
                             const core::TypeIdSet* types) const override;
  void for_each_neighbor(std::uint64_t node, core::Direction dir, const core::TypeIdSet* types,
                         core::FunctionRef<void(std::uint64_t)> visit) const override;
  void expand_frontier(std::span<const std::uint64_t> nodes, core::Direction dir,
                       const core::TypeIdSet* types, core::NodeIdSet& out) const override;
  std::uint64_t degree(std::uint64_t node, core::Direction dir) const override;
  const core::Interner& interner() const override;
  std::shared_ptr<const core::GraphStatistics> statistics() const override;

  std::optional<core::SeekIds> index_seek(std::string_view label, std::string_view property,
                                          const core::IndexKey& value) const override;
  std::optional<core::IdList> index_range_seek(std::string_view label, std::string_view property,
                                               core::IndexBound lower,
                                               core::IndexBound upper) const override;
  std::optional<std::uint64_t> index_range_count(std::string_view label, std::string_view property,
                                                 core::IndexBound lower, core::IndexBound upper,
                                                 std::uint64_t enough) const override;
  std::shared_ptr<const core::NodeIndexRegistry> indexes() const override;
  bool has_vector_index(std::string_view name) const override;
  std::optional<core::ScoredIds> vector_search(std::string_view name, std::span<const float> query,
                                               std::uint64_t k,
                                               std::optional<std::uint64_t> ef) const override;
  std::vector<core::VectorIndexInfo> vector_indexes() const override;
  bool has_fulltext_index(std::string_view name) const override;
  std::optional<core::ScoredIds> fulltext_search(std::string_view name, std::string_view query,
                                                 std::size_t limit) const override;
  std::vector<core::FulltextIndexInfo> fulltext_indexes() const override;
  bool has_point_index(std::string_view name) const override;
  bool has_point_index_on(std::string_view label, std::string_view property) const override;
  std::optional<core::IdList> point_index_within_bbox(std::string_view label,
                                                      std::string_view property, core::Coord3 lower,
                                                      core::Coord3 upper) const override;
  std::optional<core::ScoredIds> point_index_within_distance(std::string_view label,
                                                             std::string_view property,
                                                             core::Coord3 centre, double distance,
                                                             std::uint64_t srid) const override;
  std::optional<core::ScoredIds> point_index_nearest(std::string_view label,
                                                     std::string_view property, core::Coord3 point,
                                                     std::uint64_t count,
                                                     std::uint64_t srid) const override;
  std::vector<core::PointIndexInfo> point_indexes() const override;
  bool has_text_index(std::string_view name) const override;
  bool has_text_index_on(std::string_view label, std::string_view property) const override;
  std::optional<core::IdList> text_index_search(std::string_view label, std::string_view property,
                                                core::TextMatchMode mode,
                                                std::string_view text) const override;
  std::vector<core::TextIndexInfo> text_indexes() const override;

  std::shared_ptr<const core::ConstraintRegistry> constraints() const override;
  std::optional<core::IdList> edge_index_seek(std::string_view type, std::string_view property,
                                              const core::IndexKey& value) const override;
  std::shared_ptr<const core::EdgeIndexRegistry> edge_indexes() const override;

 private:
  core::GraphAccess& wrapped_;
};

}  // namespace lumivale::cypher::operators
