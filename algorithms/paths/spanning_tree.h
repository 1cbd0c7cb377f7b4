// Spanning trees: with relationship weights a minimum (or maximum) spanning forest by Kruskal's
// method over the relationships taken as undirected connections; without weights a breadth-first
// forest along outgoing relationships. A source keeps only the tree that holds it.
#pragma once

#include <cstdint>
#include <optional>

#include "algorithms/framework/config.h"
#include "algorithms/framework/projected_graph.h"
#include "algorithms/framework/registry.h"
#include "algorithms/paths/tree_rows.h"

namespace lumivale::algorithms::spanning_tree {

enum class Objective : std::uint8_t { Minimum, Maximum };

struct Config {
  Objective objective = Objective::Minimum;
  std::optional<std::int64_t> source_node_id;

  // objective, then sourceNodeId; the first failure throws.
  static Config parse(const ConfigMap& config);
};

TreeResult compute(const ProjectedGraph& graph, const Config& config);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::spanning_tree
