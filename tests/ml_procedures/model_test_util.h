// Fixtures shared by the model-file, model-store and job tests.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "ml_procedures/model_file.h"
#include "platform/file.h"
#include "tests/temp_dir.h"

namespace lumivale::ml_procedures::testing {

using ScratchDir = test_support::TempDir;

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The small model of the worked example: every field but the maps set.
inline ModelEntry example_model() {
  ModelEntry e;
  e.model_kind = "gcn-2layer";
  e.info.trained_at = 4294967295u;
  e.info.feature_dim = 3;
  e.info.num_classes = 2;
  e.info.node_count = 300;
  e.info.edge_entries = 900;
  e.info.fingerprint = 7;
  e.weights = bytes({1, 2});
  return e;
}

// The example's file, byte for byte.
inline std::string example_file() {
  return bytes({0x0A}) + "gcn-2layer" +
         bytes({0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x02, 0xFB, 0x2C, 0x01, 0xFB, 0x84, 0x03, 0x00,
                0x07, 0x00, 0x02, 0x01, 0x02});
}

inline ModelEntry full_model(std::string kind, std::uint64_t trained_at) {
  ModelEntry e = example_model();
  e.model_kind = std::move(kind);
  e.info.trained_at = trained_at;
  e.info.metrics = {{"val_acc", 0.75f}, {"test_acc", 0.5f}, {"final_loss", 0.125f}};
  e.info.metadata = {{"pipeline", "p"}, {"featureProperties", "a,b"}, {"nötig", "ja"}};
  e.weights = std::string(300, '\xAB');
  return e;
}

}  // namespace lumivale::ml_procedures::testing
