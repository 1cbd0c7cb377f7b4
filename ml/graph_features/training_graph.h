// The prepared graph a training job and a prediction work on: plain owned data.
#pragma once

#include <cstdint>
#include <vector>

#include "ml/sparse/csr_adjacency.h"

namespace lumivale::ml {

struct TrainingGraph {
  CsrAdjacency adjacency;           // symmetric normalised, self loops included; rows = nodes
  std::vector<float> features;      // nodes × feature_width, row-major
  std::uint64_t feature_width = 0;
  std::vector<std::int32_t> labels;  // one class per node, −1 for none
  std::vector<std::uint8_t> train_mask, val_mask, test_mask;  // one byte per node, 1 = member
  std::uint32_t num_classes = 2;

  std::uint64_t node_count() const { return labels.size(); }
};

}  // namespace lumivale::ml
