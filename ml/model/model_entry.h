// One trained model as the registry, the model store and prediction hold it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace lumivale::ml {

struct ModelInfo {
  std::uint64_t trained_at = 0;  // UTC seconds since 1970
  std::uint64_t feature_dim = 0;
  std::uint64_t num_classes = 0;
  std::uint64_t node_count = 0;
  std::uint64_t edge_entries = 0;
  std::unordered_map<std::string, float> metrics;
  std::uint64_t fingerprint = 0;  // schema_fingerprint of the four counts above
  std::unordered_map<std::string, std::string> metadata;
  bool operator==(const ModelInfo&) const = default;
};

struct ModelEntry {
  std::string model_kind;  // "gcn-2layer" or "graphsage-2layer"
  ModelInfo info;
  std::string weights;  // the serialised parameters (encode_model_record)
  bool operator==(const ModelEntry&) const = default;
};

}  // namespace lumivale::ml
