// The catalog's graphs as procedure::NamedGraph.
#include <memory>
#include <string>
#include <utility>

#include "algorithms/catalog/graph_catalog.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/procedure/named_graphs.h"

namespace lumivale::algorithms {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

class CatalogNamedGraph final : public cypher::procedure::NamedGraph {
 public:
  explicit CatalogNamedGraph(std::shared_ptr<const MaterializedGraph> graph)
      : graph_(std::move(graph)) {}

  std::span<const std::uint64_t> node_ids() const override { return graph_->projected_node_ids(); }

  void read_properties(std::span<const std::string> keys, std::size_t first, std::size_t count,
                       std::span<std::optional<core::PropertyValue>> cells) const override {
    graph_->with_columns([&](const auto& columns) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto it = columns.find(keys[k]);
        if (it == columns.end()) continue;
        const PropertyColumn& column = it->second;
        for (std::size_t r = 0; r < count && first + r < column.size(); ++r) {
          const CypherValue& value = column[first + r];
          if (!value.is(ValueKind::Null))
            cells[r * keys.size() + k] = cypher::eval::value_to_property(value);
        }
      }
    });
  }

  void for_each_relationship(
      core::FunctionRef<void(std::uint32_t, std::uint32_t)> visit) const override {
    const CsrAdjacency& out = graph_->outgoing();
    const std::size_t n = graph_->projected_node_ids().size();
    for (std::size_t s = 0; s < n; ++s) {
      for (std::uint64_t e = out.offsets[s]; e < out.offsets[s + 1]; ++e) {
        visit(static_cast<std::uint32_t>(s), out.neighbours[e]);
      }
    }
  }

 private:
  std::shared_ptr<const MaterializedGraph> graph_;
};

std::shared_ptr<const cypher::procedure::NamedGraph> find_catalog_graph(
    std::string_view statement_database, std::string_view name) {
  const std::string database = catalog_database(statement_database);
  std::optional<CatalogGraph> entry = graph_catalog().get(database, name);
  if (!entry || !entry->graph) throw CypherError::semantic(missing_graph_text(name, database));
  return std::make_shared<CatalogNamedGraph>(std::move(entry->graph));
}

}  // namespace

std::string missing_graph_text(std::string_view name, std::string_view database) {
  return "Graph with name `" + std::string(name) + "` does not exist on database `" +
         std::string(database) + "`.";
}

void install_catalog_lookup() {
  cypher::procedure::install_named_graph_lookup(&find_catalog_graph);
}

}  // namespace lumivale::algorithms
