#include "core/graph/vector/similarity.h"

#include <string>

namespace lumivale::core {

std::optional<VectorSimilarity> parse_vector_similarity(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (lowered == "cosine" || lowered == "dot" || lowered == "dotproduct") {
    return VectorSimilarity::Cosine;
  }
  if (lowered == "euclidean" || lowered == "l2") return VectorSimilarity::Euclidean;
  return std::nullopt;
}

std::string_view similarity_name(VectorSimilarity similarity) {
  return similarity == VectorSimilarity::Euclidean ? "euclidean" : "cosine";
}

double similarity_score(VectorSimilarity similarity, float distance) {
  double d = distance;
  if (similarity == VectorSimilarity::Euclidean) return 1.0 / (1.0 + d * d);
  double s = (2.0 - d) * 0.5;
  if (s < 0.0) return 0.0;
  if (s > 1.0) return 1.0;
  return s;
}

}  // namespace lumivale::core
