#include "ml/graph_features/feature_matrix.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ml/error.h"

namespace lumivale::ml {

MatrixF build_feature_matrix(const std::vector<FeatureStep>& steps, const TrainingGraph& graph) {
  const std::uint64_t n = graph.labels.size();
  const std::uint64_t base = graph.feature_width;
  if (graph.features.size() < n * base)
    throw MlError(ErrorKind::Internal, "base features hold " + std::to_string(graph.features.size()) +
                                           " values, " + std::to_string(n) + " nodes of " +
                                           std::to_string(base) + " need more");
  std::uint64_t added = 0;
  for (const auto& s : steps) added += std::holds_alternative<FeatureStep::Named>(s.step) ? 0 : 1;
  if (added > 0) {
    if (graph.adjacency.rows != n)
      throw MlError(ErrorKind::Internal, "the adjacency has " + std::to_string(graph.adjacency.rows) +
                                             " rows for " + std::to_string(n) + " labelled nodes");
    check_adjacency(graph.adjacency);
  }
  MatrixF m(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(base + added));
  for (std::uint64_t r = 0; r < n; ++r)
    for (std::uint64_t c = 0; c < base; ++c)
      m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = graph.features[r * base + c];
  Eigen::Index column = static_cast<Eigen::Index>(base);
  for (const auto& s : steps) {
    if (std::holds_alternative<FeatureStep::Named>(s.step)) continue;
    const bool log = std::holds_alternative<FeatureStep::LogDegree>(s.step);
    std::uint32_t top = 0;
    for (std::uint64_t r = 0; r < n; ++r) top = std::max(top, graph.adjacency.degree(r));
    const float divisor = static_cast<float>(top == 0 ? 1 : top);
    for (std::uint64_t r = 0; r < n; ++r) {
      const float d = static_cast<float>(graph.adjacency.degree(r));
      m(static_cast<Eigen::Index>(r), column) = log ? std::log(d + 1.0f) : d / divisor;
    }
    ++column;
  }
  return m;
}

}  // namespace lumivale::ml
