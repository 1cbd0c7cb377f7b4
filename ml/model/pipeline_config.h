// The records handed between training, model storage and prediction: plain owned data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace lumivale::ml {

enum class CandidateKind : std::uint64_t { Gcn = 0, GraphSage = 1 };

// "gcn-2layer" or "graphsage-2layer".
std::string_view candidate_kind_name(CandidateKind kind);

struct ModelCandidate {
  CandidateKind kind = CandidateKind::Gcn;
  std::uint64_t hidden = 32;
  bool operator==(const ModelCandidate&) const = default;
};

// A feature column appended after the base features (Degree, LogDegree), or a name carried
// along that adds no column (Named).
struct FeatureStep {
  struct Degree {
    bool operator==(const Degree&) const = default;
  };
  struct LogDegree {
    bool operator==(const LogDegree&) const = default;
  };
  struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
  };
  std::variant<Degree, LogDegree, Named> step;
  bool operator==(const FeatureStep&) const = default;
};

struct PipelineConfig {
  std::optional<std::uint64_t> patience;
  std::uint64_t epochs = 100;
  double learning_rate = 0.01;
  std::string name;
  std::vector<FeatureStep> feature_steps;
  std::vector<ModelCandidate> candidates;
  std::vector<double> learning_rates;
  std::vector<std::uint64_t> hidden_sizes;
  std::uint64_t seed = 42;
  float train_fraction = 0.7f;
  float validation_fraction = 0.0f;
};

PipelineConfig add_feature_step(PipelineConfig config, FeatureStep step);
PipelineConfig add_model_candidate(PipelineConfig config, CandidateKind kind, std::uint64_t hidden);

}  // namespace lumivale::ml
