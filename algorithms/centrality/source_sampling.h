// The sources of the traversal centralities: every node, or a seeded sample of them; and the
// sampling seed read from the settings (0 asks for the wall clock).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "algorithms/framework/config.h"

namespace lumivale::algorithms::centrality {

// min(size, ids.size()) of `ids` by reservoir sampling: the first `size` in order, then for the id
// at position i one generator step j = output mod (i + 1) replaces entry j when j < size.
std::vector<std::uint64_t> sample_sources(std::span<const std::uint64_t> ids, std::uint64_t size,
                                          std::uint64_t seed);

// The nanoseconds since 1970 now; a clock before 1970 gives 0xC0FFEEBADBEDF00D.
std::uint64_t wall_clock_seed();

// The settings the three traversal centralities share: samplingSize (integer, 0 when absent),
// then samplingSeed (integer, 0 read as the wall clock).
struct SourceSampling {
  bool sampling = false;
  std::int64_t size = 0;
  std::uint64_t seed = 0;

  static SourceSampling parse(const ConfigMap& config);
  // Every id, or the sample when sampling is on and asks for fewer than all.
  std::vector<std::uint64_t> sources(const std::vector<std::uint64_t>& ids) const;
};

}  // namespace lumivale::algorithms::centrality
