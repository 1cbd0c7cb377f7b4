#include "apoc/graph_edits.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/property_conversion.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {
namespace {

void count(std::uint64_t cypher::eval::QueryStatistics::*counter) {
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    ++(statistics->*counter);
}

// The type's name is copied: creating a relationship may intern a name and move the interner's
// storage.
std::string type_name(const core::GraphAccess& graph, std::uint32_t type_id) {
  return std::string(graph.interner().name(type_id));
}

}  // namespace

bool add_label_if_missing(core::GraphAccess& graph, std::uint64_t node, std::string_view label) {
  try {
    const core::NodeRef record = graph.get_node(node);
    for (const std::uint32_t id : record->labels) {
      if (graph.interner().name(id) == label) return false;
    }
  } catch (const core::GraphError&) {
    // add_label below reports the node the view does not have.
  }
  graph.add_label(node, label);
  return true;
}

bool add_label_counted(core::GraphAccess& graph, std::uint64_t node, std::string_view label) {
  if (!add_label_if_missing(graph, node, label)) return false;
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    ++statistics->labels_added;
  return true;
}

core::PropertyMap relationship_property_map(const core::GraphAccess& graph, std::uint64_t edge) {
  core::PropertyMap out;
  std::optional<core::EdgeRef> record;
  try {
    record.emplace(graph.get_edge(edge));
  } catch (const core::GraphError&) {
    return out;  // a relationship the view does not have has no properties
  }
  for (auto& [name, value] : (*record)->properties.named_entries(graph.interner())) {
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

std::uint64_t recreate_relationship(core::GraphAccess& graph, std::uint64_t edge,
                                    const RelationshipChange& change) {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string type;
  {
    const core::EdgeRef old = graph.get_edge(edge);
    start = change.start.value_or(old->source);
    end = change.end.value_or(old->target);
    type = change.type ? std::string(*change.type) : type_name(graph, old->type_id);
  }
  const std::uint64_t created =
      graph.create_edge(start, end, type, relationship_property_map(graph, edge));
  graph.delete_edge(edge);
  count(&cypher::eval::QueryStatistics::relationships_created);
  cypher::operators::check_relationship_constraints(graph, created);
  count(&cypher::eval::QueryStatistics::relationships_deleted);
  return created;
}

std::uint64_t clone_node(core::GraphAccess& graph, std::uint64_t node, bool with_relationships,
                         std::span<const std::string> skip) {
  std::vector<std::string> labels;
  {
    const core::NodeRef old = graph.get_node(node);
    labels.reserve(old->labels.size());
    for (const std::uint32_t id : old->labels) labels.emplace_back(graph.interner().name(id));
  }
  const std::uint64_t copy = graph.create_node(labels, node_property_map(graph, node, skip));
  count(&cypher::eval::QueryStatistics::nodes_created);
  cypher::operators::check_node_constraints(graph, copy);
  if (!with_relationships) return copy;
  // Both lists are read before the first copy: a copy of a loop runs into the original and
  // would otherwise be found, and copied again, among its incoming relationships.
  std::array<core::IdList, 2> edges;
  const std::array<core::Direction, 2> directions{core::kOutgoing, core::kIncoming};
  for (std::size_t i = 0; i < 2; ++i) {
    try {
      edges[i] = graph.incident_edge_ids(node, directions[i], std::nullopt);
    } catch (const core::GraphError&) {
      // Unreadable adjacency: nothing to copy that way.
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    for (const std::uint64_t edge : edges[i]) {
      std::uint64_t source = 0;
      std::uint64_t target = 0;
      std::string type;
      try {
        const core::EdgeRef record = graph.get_edge(edge);
        source = i == 0 ? copy : record->source;
        target = i == 0 ? record->target : copy;
        type = type_name(graph, record->type_id);
      } catch (const core::GraphError&) {
        continue;
      }
      const std::uint64_t created =
          graph.create_edge(source, target, type, relationship_property_map(graph, edge));
      count(&cypher::eval::QueryStatistics::relationships_created);
      cypher::operators::check_relationship_constraints(graph, created);
    }
  }
  return copy;
}

void detach_delete_counted(core::GraphAccess& graph, std::uint64_t node) {
  std::uint64_t removed = 0;
  try {
    // A loop is in both lists and goes once.
    core::IdList edges = graph.incident_edge_ids(node, core::kBoth, std::nullopt);
    std::sort(edges.begin(), edges.end());
    removed = static_cast<std::uint64_t>(std::unique(edges.begin(), edges.end()) - edges.begin());
  } catch (const core::GraphError&) {
    // detach_delete_node reports the node the view does not have.
  }
  graph.detach_delete_node(node);
  count(&cypher::eval::QueryStatistics::nodes_deleted);
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics()) {
    statistics->relationships_deleted += removed;
  }
}

}  // namespace lumivale::apoc
