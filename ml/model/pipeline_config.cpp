#include "ml/model/pipeline_config.h"

#include <utility>

namespace lumivale::ml {

std::string_view candidate_kind_name(CandidateKind kind) {
  return kind == CandidateKind::Gcn ? "gcn-2layer" : "graphsage-2layer";
}

PipelineConfig add_feature_step(PipelineConfig config, FeatureStep step) {
  config.feature_steps.push_back(std::move(step));
  return config;
}

PipelineConfig add_model_candidate(PipelineConfig config, CandidateKind kind, std::uint64_t hidden) {
  config.candidates.push_back(ModelCandidate{kind, hidden});
  return config;
}

}  // namespace lumivale::ml
