#include "algorithms/centrality/source_sampling.h"

#include "algorithms/framework/xorshift.h"
#include "platform/clock.h"

namespace lumivale::algorithms::centrality {

std::vector<std::uint64_t> sample_sources(std::span<const std::uint64_t> ids, std::uint64_t size,
                                          std::uint64_t seed) {
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(size, ids.size()));
  std::vector<std::uint64_t> out(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(keep));
  XorShift64Star random(seed);
  for (std::size_t i = keep; i < ids.size(); ++i) {
    const std::uint64_t j = random.next() % (static_cast<std::uint64_t>(i) + 1);
    if (j < size) out[static_cast<std::size_t>(j)] = ids[i];
  }
  return out;
}

std::uint64_t wall_clock_seed() {
  const std::int64_t now = platform::wall_clock_ns();
  return now < 0 ? 0xC0FFEEBADBEDF00DULL : static_cast<std::uint64_t>(now);
}

SourceSampling SourceSampling::parse(const ConfigMap& config) {
  SourceSampling s;
  s.size = config_get_int(config, "samplingSize", 0);
  s.sampling = s.size > 0;
  const std::int64_t seed = config_get_int(config, "samplingSeed", 0);
  s.seed = seed == 0 ? wall_clock_seed() : static_cast<std::uint64_t>(seed);
  return s;
}

std::vector<std::uint64_t> SourceSampling::sources(const std::vector<std::uint64_t>& ids) const {
  if (!sampling || static_cast<std::uint64_t>(size) >= ids.size()) return ids;
  return sample_sources(ids, static_cast<std::uint64_t>(size), seed);
}

}  // namespace lumivale::algorithms::centrality
