// Answers of the read-only views to every operation that would change the graph.
#include "core/graph/read_only_access.h"

#include "core/graph/graph_error.h"

namespace lumivale::core {
namespace {

[[noreturn]] void read_only() { throw GraphError(GraphError::ReadOnlyTransaction{}); }

}  // namespace

std::uint64_t ReadOnlyGraphAccess::create_node(const std::vector<std::string>&, PropertyMap) {
  read_only();
}
std::uint64_t ReadOnlyGraphAccess::create_edge(std::uint64_t, std::uint64_t, std::string_view,
                                               PropertyMap) {
  read_only();
}
void ReadOnlyGraphAccess::create_node_with_id(std::uint64_t, const std::vector<std::string>&,
                                              PropertyMap) {
  read_only();
}
void ReadOnlyGraphAccess::create_edge_with_id(std::uint64_t, std::uint64_t, std::uint64_t,
                                              std::string_view, PropertyMap) {
  read_only();
}
void ReadOnlyGraphAccess::set_node_properties(std::uint64_t, PropertyMap) { read_only(); }
void ReadOnlyGraphAccess::set_edge_properties(std::uint64_t, PropertyMap) { read_only(); }
void ReadOnlyGraphAccess::delete_node(std::uint64_t) { read_only(); }
void ReadOnlyGraphAccess::detach_delete_node(std::uint64_t) { read_only(); }
void ReadOnlyGraphAccess::delete_edge(std::uint64_t) { read_only(); }
void ReadOnlyGraphAccess::add_label(std::uint64_t, std::string_view) { read_only(); }
void ReadOnlyGraphAccess::remove_label(std::uint64_t, std::string_view) { read_only(); }
NodeRecord& ReadOnlyGraphAccess::node_mut(std::uint64_t) { read_only(); }
EdgeRecord& ReadOnlyGraphAccess::edge_mut(std::uint64_t) { read_only(); }

void ReadOnlyGraphAccess::create_index(std::string_view, std::string_view, std::string_view) {
  read_only();
}
void ReadOnlyGraphAccess::create_composite_index(std::string_view, std::string_view,
                                                 std::span<const std::string>, bool) {
  throw GraphError(
      GraphError::IndexError{"composite indexes are not supported by this graph view"});
}
void ReadOnlyGraphAccess::drop_index(std::string_view) { read_only(); }
void ReadOnlyGraphAccess::create_vector_index(std::string_view, std::string_view, std::string_view,
                                              std::uint64_t, VectorSimilarity, const HnswConfig&) {
  read_only();
}
void ReadOnlyGraphAccess::drop_vector_index(std::string_view) { read_only(); }
void ReadOnlyGraphAccess::create_fulltext_index(std::string_view, const std::vector<std::string>&,
                                                const std::vector<std::string>&, Analyzer) {
  read_only();
}
void ReadOnlyGraphAccess::drop_fulltext_index(std::string_view) { read_only(); }
void ReadOnlyGraphAccess::create_point_index(std::string_view, std::string_view, std::string_view) {
  read_only();
}
void ReadOnlyGraphAccess::drop_point_index(std::string_view) { read_only(); }
void ReadOnlyGraphAccess::create_text_index(std::string_view, std::string_view, std::string_view) {
  read_only();
}
void ReadOnlyGraphAccess::drop_text_index(std::string_view) { read_only(); }

void ReadOnlyGraphAccess::create_composite_constraint(std::string_view, std::string_view,
                                                      std::span<const std::string>,
                                                      const ConstraintKind&, bool) {
  read_only();
}
std::uint32_t ReadOnlyGraphAccess::intern_property_key(std::string_view) { read_only(); }
void ReadOnlyGraphAccess::analyze_statistics(const std::vector<std::string>&) { read_only(); }
void ReadOnlyGraphAccess::create_node_constraint(std::string_view, std::string_view,
                                                 std::string_view, const ConstraintKind&) {
  read_only();
}
void ReadOnlyGraphAccess::create_edge_constraint(std::string_view, std::string_view,
                                                 std::string_view, const ConstraintKind&) {
  read_only();
}
void ReadOnlyGraphAccess::drop_constraint(std::string_view) { read_only(); }
void ReadOnlyGraphAccess::create_edge_index(std::string_view, std::string_view,
                                            std::optional<std::string_view>) {
  read_only();
}
void ReadOnlyGraphAccess::drop_edge_index(std::string_view) { read_only(); }

}  // namespace lumivale::core
