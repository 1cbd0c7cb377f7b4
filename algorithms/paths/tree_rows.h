// The result of the tree algorithms (spanning and Steiner trees): the tree's node ids and
// relationship ids, streamed as one ("kind", "id") row per node and then per relationship, or
// counted in one statistics row. A tree is never written back.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/framework/rows.h"
#include "algorithms/framework/runner_frame.h"

namespace lumivale::algorithms {

struct TreeResult {
  std::vector<std::uint64_t> node_ids;
  std::vector<std::uint64_t> relationship_ids;
};

// Node rows first, then relationship rows, each in list order; an id past 2^63 streams as the
// negative Integer with the same bits. The column list is always kind, id.
AlgorithmOutput stream_tree_rows(const TreeResult& tree, const RequestedColumns& requested);
StatsMap tree_count_map(std::uint64_t nodes, std::uint64_t relationships);
// computeMillis, edgeCount, nodeCount.
AlgorithmOutput tree_stats_row(std::uint64_t nodes, std::uint64_t relationships,
                               double compute_millis);

// A tree algorithm on the frame: its computation fills `tree`.
class TreeAlgorithm : public RunAlgorithm {
 public:
  bool writable() const override { return false; }
  AlgorithmOutput stream_rows(const RequestedColumns& requested) override {
    return stream_tree_rows(tree, requested);
  }
  AlgorithmOutput stats_row(double compute_millis) override {
    return tree_stats_row(tree.node_ids.size(), tree.relationship_ids.size(), compute_millis);
  }

 protected:
  TreeResult tree;
};

}  // namespace lumivale::algorithms
