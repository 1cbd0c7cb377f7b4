// A deterministic labelled graph for tests, tools and benchmarks of node classification:
// node i has class i mod C and eight float features drawn around means that depend on its class;
// each node starts eight relationships, nine in ten of them to a node of its own class. The same
// sizes and seed give the same graph on every machine (a generator of our own, no library
// distribution whose output may change).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace lumivale::core {

struct SyntheticClasses {
  static constexpr std::uint32_t kFeatureWidth = 8;
  static constexpr std::uint32_t kRelationshipsPerNode = 8;

  std::uint64_t nodes = 0;
  std::uint32_t classes = 0;
  std::vector<float> features;      // nodes × kFeatureWidth, row-major
  std::vector<std::int32_t> labels;  // i mod classes
  std::vector<std::pair<std::uint32_t, std::uint32_t>> relationships;  // (start, end)
};

// `classes` must be at least 1 and `nodes` below 2^32; throws std::invalid_argument otherwise.
SyntheticClasses synthetic_classes(std::uint64_t nodes, std::uint32_t classes,
                                   std::uint64_t seed = 42);

}  // namespace lumivale::core
