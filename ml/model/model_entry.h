// One trained model as the registry, the model store and prediction hold it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Who trained a model: the user signed in (none: nobody was, as on a server without users) and
// whether the caller came by the server's API key rather than as that user.
struct ModelOwner {
  std::optional<std::string> user;
  bool by_api_key = false;
  bool operator==(const ModelOwner&) const = default;
  // Whether this is the catalogue user `name` signed in (not the API key's holder shown so).
  bool is_user(std::string_view name) const { return user && *user == name && !by_api_key; }
};

struct ModelEntry {
  std::string model_kind;  // "gcn-2layer" or "graphsage-2layer"
  ModelInfo info;
  std::string weights;  // the serialised parameters (encode_model_record)
  // None: the model was read from a file that recorded no owner, which only an administrator
  // may change or drop.
  std::optional<ModelOwner> owner;
  bool operator==(const ModelEntry&) const = default;
};

}  // namespace lumivale::ml
