// Same-community link prediction: every pair of projected nodes whose community property holds the
// same integer (an Integer, or a Float with a whole value) scores 1.0, and no other pair is
// emitted. Relationships play no part. Communities come in the order their first node appears in
// the projection; within one, every pair i < j once, the earlier node as the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/property_value.h"
#include "algorithms/framework/config.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"

namespace lumivale::algorithms {
class ProjectedGraph;
}

namespace lumivale::algorithms::link_prediction::same_community {

struct Settings {
  std::string community_property = "communityId";
};

// "communityProperty": a String (an empty one included), else the wrong-type error.
Settings read_config(const ConfigMap& config);

// The community a property value stands for: an Integer, or a finite whole Float (saturating at
// the 64-bit range); none for anything else.
std::optional<std::int64_t> community_of(const core::PropertyValue& value);

// Cancelled "timeout" or "memory limit exceeded" before or after the grouping, when a community's
// pairs cannot be held, or every 65,536 pairs while they are emitted.
std::vector<ScoredPair> compute(const ProjectedGraph& graph, const Settings& settings);
RunnerSet runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms::link_prediction::same_community
