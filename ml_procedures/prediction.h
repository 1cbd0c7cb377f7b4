// Applying a stored model to a training graph: one class per node, and writing those classes back
// into a node property.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/graph/graph_access.h"
#include "ml_procedures/model_file.h"
#include "ml_procedures/training_graph.h"
#include "ml/model/pipeline_config.h"

namespace lumivale::ml_procedures {

using FeatureStep = ml::FeatureStep;

// The class of every node in row order: the index of its largest score, the lowest on ties, a
// NaN never larger. Checks, in this order: the feature width against the model's, the schema
// fingerprint of (nodes, adjacency entries, width, classes), the kind, then the weights: their
// hidden width is that of the first layer (an "architecture" naming another width is refused)
// and every shape must fit the model before any product. Throws MlError with the reason alone
// ("feature dim mismatch: …", "schema fingerprint mismatch — …", "predict: unknown model kind
// '…'", "recorder load: …"). Changes neither the model nor the graph.
std::vector<std::int32_t> predict_classes(const std::vector<FeatureStep>& steps, const ModelEntry& model,
                                          const TrainingGraph& graph);

struct WriteBackCounts {
  std::uint64_t nodes_written = 0;
  std::uint64_t nodes_skipped = 0;
  bool operator==(const WriteBackCounts&) const = default;
};

// Writes classes[i] as an Integer under `key` on node ids[i], through the property indexes and
// the node's constraints. Without `overwrite` a node that holds the key (any kind) is skipped.
// Throws MlError "write failed: …" when the key cannot be interned (a read-only view: nothing is
// written) and "write failed at node N: …" at the first node that cannot be written; the nodes
// before it keep their new values in the caller's transaction.
WriteBackCounts write_predictions(core::GraphAccess& graph, const core::IdList& ids,
                                  const std::vector<std::int32_t>& classes, std::string_view key,
                                  bool overwrite);

}  // namespace lumivale::ml_procedures
