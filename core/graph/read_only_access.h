// The base of every read-only view of a graph (read transactions, the view without a reader slot,
// the parallel pipelines' wrapper). It answers every operation that would change the graph: writes,
// schema changes, `intern_property_key` and `analyze_statistics` throw ReadOnlyTransaction and
// change nothing; `create_composite_index` throws its IndexError; the index hooks do nothing.
// Derived views supply the reads.
#pragma once

#include "core/graph/graph_access.h"

namespace lumivale::core {

class ReadOnlyGraphAccess : public GraphAccess {
 public:
  // ReadOnlyTransaction; the arguments are released and nothing changes.
  std::uint64_t create_node(const std::vector<std::string>& labels, PropertyMap props) final;
  std::uint64_t create_edge(std::uint64_t source, std::uint64_t target, std::string_view type,
                            PropertyMap props) final;
  void create_node_with_id(std::uint64_t id, const std::vector<std::string>& labels,
                           PropertyMap props) final;
  void create_edge_with_id(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                           std::string_view type, PropertyMap props) final;
  void set_node_properties(std::uint64_t node, PropertyMap props) final;
  void set_edge_properties(std::uint64_t edge, PropertyMap props) final;
  void delete_node(std::uint64_t node) final;
  void detach_delete_node(std::uint64_t node) final;
  void delete_edge(std::uint64_t edge) final;
  void add_label(std::uint64_t node, std::string_view label) final;
  void remove_label(std::uint64_t node, std::string_view label) final;
  NodeRecord& node_mut(std::uint64_t node) final;
  EdgeRecord& edge_mut(std::uint64_t edge) final;

  void create_index(std::string_view name, std::string_view label, std::string_view property) final;
  // IndexError "composite indexes are not supported by this graph view"; a view may answer
  // ReadOnlyTransaction instead, like its other writes.
  void create_composite_index(std::string_view name, std::string_view label_or_type,
                              std::span<const std::string> properties, bool relationship) override;
  void drop_index(std::string_view name) final;
  void create_vector_index(std::string_view name, std::string_view label, std::string_view property,
                           std::uint64_t dimension, VectorSimilarity similarity,
                           const HnswConfig& config) final;
  void drop_vector_index(std::string_view name) final;
  void create_fulltext_index(std::string_view name, const std::vector<std::string>& labels,
                             const std::vector<std::string>& properties, Analyzer analyzer) final;
  void drop_fulltext_index(std::string_view name) final;
  void create_point_index(std::string_view name, std::string_view label,
                          std::string_view property) final;
  void drop_point_index(std::string_view name) final;
  void create_text_index(std::string_view name, std::string_view label,
                         std::string_view property) final;
  void drop_text_index(std::string_view name) final;

  // Nothing to maintain: a read-only view changes no index.
  void unindex_node(std::uint64_t) final {}
  void index_node(std::uint64_t) final {}
  void unindex_node_property(std::uint64_t, std::string_view) final {}
  void index_node_property(std::uint64_t, std::string_view) final {}
  void unindex_edge_property(std::uint64_t, std::string_view) final {}
  void index_edge_property(std::uint64_t, std::string_view) final {}
  void unindex_edge(std::uint64_t) final {}
  void index_edge(std::uint64_t) final {}

  void create_composite_constraint(std::string_view name, std::string_view label_or_type,
                                   std::span<const std::string> properties,
                                   const ConstraintKind& kind, bool relationship) final;
  std::uint32_t intern_property_key(std::string_view name) final;
  void analyze_statistics(const std::vector<std::string>& labels) final;
  void create_node_constraint(std::string_view name, std::string_view label,
                              std::string_view property, const ConstraintKind& kind) final;
  void create_edge_constraint(std::string_view name, std::string_view type,
                              std::string_view property, const ConstraintKind& kind) final;
  void drop_constraint(std::string_view name) final;
  void create_edge_index(std::string_view name, std::string_view type,
                         std::optional<std::string_view> property) final;
  void drop_edge_index(std::string_view name) final;
};

}  // namespace lumivale::core
