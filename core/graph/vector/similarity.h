// How a vector index measures closeness: the similarity kinds, their names, and the score a
// search reports for a distance.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivale::core {

enum class VectorSimilarity : std::uint8_t {
  Cosine = 0,     // d = 1 − a·b / (‖a‖‖b‖), 1 when either norm is 0
  Euclidean = 1,  // d = ‖a − b‖
};

// "cosine", "dot", "dotproduct" → Cosine; "euclidean", "l2" → Euclidean; ASCII case ignored;
// anything else gives none.
std::optional<VectorSimilarity> parse_vector_similarity(std::string_view name);

// "cosine" or "euclidean", as definitions are shown and stored.
std::string_view similarity_name(VectorSimilarity similarity);

// The search score of a distance: clamp((2 − d)/2, 0, 1) for Cosine, 1/(1 + d²) for
// Euclidean, both in double precision.
double similarity_score(VectorSimilarity similarity, float distance);

}  // namespace lumivale::core
