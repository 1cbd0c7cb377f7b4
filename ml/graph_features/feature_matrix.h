// The dense feature matrix both models read: the base features, then one column per degree step.
#pragma once

#include <vector>

#include "ml/graph_features/training_graph.h"
#include "ml/model/pipeline_config.h"
#include "ml/tensor/matrix.h"

namespace lumivale::ml {

// Base columns first, then in step order degree / max(1, largest degree) and ln(1 + degree) in
// float (degree = the row's stored entries, its self loop included); a Named step adds nothing.
// Throws MlError (Internal) when the base features, labels and adjacency disagree in size.
MatrixF build_feature_matrix(const std::vector<FeatureStep>& steps, const TrainingGraph& graph);

}  // namespace lumivale::ml
