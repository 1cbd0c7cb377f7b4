// The small routines between a training graph and its models, used alike when a pipeline trains
// and when a stored model predicts, so that a model always sees its graph prepared the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/synthetic_classes.h"
#include "ml/graph_features/training_graph.h"
#include "ml/sparse/csr_adjacency.h"

namespace lumivale::ml {

// The symmetric normalised adjacency of `nodes` nodes: every relationship stored in the rows of
// both end nodes (a self loop once), rows sorted by column (stable, so parallel relationships
// stay apart), weight 1.0 self loops added to rows without one, then v · d_i^−½ · d_j^−½ with d
// a row's value sum (d^−½ = 0 for d ≤ 0). Throws MlError for an end node not below `nodes`.
CsrAdjacency normalized_adjacency(std::uint64_t nodes,
                                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& relationships);

// The graph's own split of its labelled nodes (label ≥ 0), class by class in ascending label
// order: each class shuffled by a xorshift generator seeded from the node count and the label,
// then about 70% to training, 15% to validation and the rest to test; a class of one node goes
// to training only, any larger class keeps at least one test node. Depends only on the labels.
struct SplitMasks {
  std::vector<std::uint8_t> train, val, test;
};
SplitMasks stratified_split(const std::vector<std::int32_t>& labels);

// Every row with a non-zero sum (summed from −0.0 in stored order, in float) multiplied by the
// reciprocal of its sum; rows summing to ±0.0 stay as they are. The adjacency must be valid.
CsrAdjacency row_normalize(CsrAdjacency a);

// FNV-1a 64 over the four counts as little-endian 64-bit numbers.
std::uint64_t schema_fingerprint(std::uint64_t node_count, std::uint64_t edge_entries,
                                 std::uint64_t feature_dim, std::uint64_t num_classes);
bool fingerprint_matches(std::uint64_t expected, std::uint64_t node_count, std::uint64_t edge_entries,
                         std::uint64_t feature_dim, std::uint64_t num_classes);

// The hidden width in an architecture text such as "gcn-2layer-h64-lr0": the first '-'-separated
// piece that starts with 'h' decides; the rest must be an unsigned decimal (a '+' allowed) that
// fits 64 bits, anything else gives none.
std::optional<std::uint64_t> hidden_from_architecture(std::optional<std::string_view> text);

// The training graph of a synthetic data set: its normalised adjacency, features and labels;
// its masks the stratified split of the labels.
TrainingGraph from_synthetic(const core::SyntheticClasses& data);

}  // namespace lumivale::ml
