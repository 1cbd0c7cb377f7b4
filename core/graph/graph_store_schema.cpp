// The store's vector, full-text, point and text index operations. These kinds are not registered
// in the store yet: reads answer as for an absent index, drops report the missing name, and
// creations fail with IndexError instead of pretending to succeed.
#include <string>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

[[noreturn]] void unsupported_index(std::string_view kind) {
  throw GraphError(GraphError::IndexError{std::string(kind) + " are not supported yet"});
}

[[noreturn]] void index_not_found(std::string message) {
  throw GraphError(GraphError::IndexError{std::move(message)});
}

}  // namespace

void GraphStore::create_vector_index(std::string_view, std::string_view, std::string_view,
                                     std::uint64_t, VectorSimilarity, const HnswConfig&) {
  unsupported_index("vector indexes");
}

void GraphStore::drop_vector_index(std::string_view name) {
  index_not_found("index '" + std::string(name) + "' not found");
}

bool GraphStore::has_vector_index(std::string_view) const { return false; }

std::optional<ScoredIds> GraphStore::vector_search(std::string_view, std::span<const float>,
                                                   std::uint64_t,
                                                   std::optional<std::uint64_t>) const {
  return std::nullopt;
}

void GraphStore::create_fulltext_index(std::string_view, const std::vector<std::string>&,
                                       const std::vector<std::string>&, Analyzer) {
  unsupported_index("fulltext indexes");
}

void GraphStore::drop_fulltext_index(std::string_view name) {
  index_not_found("no such fulltext index: " + std::string(name));
}

bool GraphStore::has_fulltext_index(std::string_view) const { return false; }

std::optional<ScoredIds> GraphStore::fulltext_search(std::string_view, std::string_view,
                                                     std::size_t) const {
  return std::nullopt;
}

void GraphStore::create_point_index(std::string_view, std::string_view, std::string_view) {
  unsupported_index("point indexes");
}

void GraphStore::drop_point_index(std::string_view name) {
  index_not_found("no such point index: " + std::string(name));
}

bool GraphStore::has_point_index(std::string_view) const { return false; }

bool GraphStore::has_point_index_on(std::string_view, std::string_view) const { return false; }

std::optional<IdList> GraphStore::point_index_within_bbox(std::string_view, std::string_view,
                                                          Coord3, Coord3) const {
  return std::nullopt;
}

std::optional<ScoredIds> GraphStore::point_index_within_distance(std::string_view, std::string_view,
                                                                 Coord3, double,
                                                                 std::uint64_t) const {
  return std::nullopt;
}

std::optional<ScoredIds> GraphStore::point_index_nearest(std::string_view, std::string_view, Coord3,
                                                         std::uint64_t, std::uint64_t) const {
  return std::nullopt;
}

void GraphStore::create_text_index(std::string_view, std::string_view, std::string_view) {
  unsupported_index("text indexes");
}

void GraphStore::drop_text_index(std::string_view name) {
  index_not_found("no such text index: " + std::string(name));
}

bool GraphStore::has_text_index(std::string_view) const { return false; }

bool GraphStore::has_text_index_on(std::string_view, std::string_view) const { return false; }

std::optional<IdList> GraphStore::text_index_search(std::string_view, std::string_view,
                                                    TextMatchMode, std::string_view) const {
  return std::nullopt;
}

}  // namespace lumivale::core
