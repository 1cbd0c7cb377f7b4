// The named graphs of the algorithms' catalog as procedure families beside the algorithms (the
// learning procedures) read them: a family that takes a graph name looks the graph up here, and
// the algorithms install the lookup at start-up, so neither family includes the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/function_ref.h"
#include "core/graph/property_value.h"

namespace lumivale::cypher::procedure {

// One graph as a family reads it: its nodes, the node properties it holds and its relationships.
// Read from one thread at a time; the graph stays as it is while a caller holds it.
class NamedGraph {
 public:
  virtual ~NamedGraph() = default;

  // The node ids in the graph's order; a node's index is its position here.
  virtual std::span<const std::uint64_t> node_ids() const = 0;
  // The values of `keys` of the nodes at indices first .. first + count - 1, row by row into
  // `cells` (count × keys.size() entries, which the caller has emptied); a cell stays empty where
  // the node lacks the property or the graph holds no property of that name.
  virtual void read_properties(std::span<const std::string> keys, std::size_t first,
                               std::size_t count,
                               std::span<std::optional<core::PropertyValue>> cells) const = 0;
  // Every relationship between two nodes of the graph once, by the indices of its ends.
  virtual void for_each_relationship(
      core::FunctionRef<void(std::uint32_t source, std::uint32_t target)> visit) const = 0;
};

// The graph named `name` in the database of the running statement (`database` as the statement
// names it, empty when it names none); throws the catalog's CypherError for a name it does not
// hold.
using NamedGraphLookup = std::shared_ptr<const NamedGraph> (*)(std::string_view database,
                                                               std::string_view name);

// Installs (or replaces) the lookup. Called at start-up before statements run.
void install_named_graph_lookup(NamedGraphLookup lookup);

// The installed lookup's graph; without a lookup, throws the Semantic not-built error
// "graph catalog not available yet".
std::shared_ptr<const NamedGraph> find_named_graph(std::string_view database,
                                                   std::string_view name);

}  // namespace lumivale::cypher::procedure
