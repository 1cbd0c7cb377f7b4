// The score vector every per-node centrality computation answers: one float per node id below the
// projection's bound, NaN for an id the projection does not list (no row, no statistic, no write).
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace lumivale::algorithms::centrality {

inline constexpr double kNoScore = std::numeric_limits<double>::quiet_NaN();

// The answer for an empty projection.
inline std::vector<double> no_scores(std::uint64_t bound) {
  return std::vector<double>(static_cast<std::size_t>(bound), kNoScore);
}

// Marks every position that `ids` (ascending) does not hold as NaN, in place.
inline void keep_listed(std::vector<double>& scores, std::span<const std::uint64_t> ids) {
  std::size_t next = 0;
  for (std::uint64_t id = 0; id < scores.size(); ++id) {
    if (next < ids.size() && ids[next] == id) {
      ++next;
    } else {
      scores[id] = kNoScore;
    }
  }
}

}  // namespace lumivale::algorithms::centrality
