// The runners of catalogue entries whose algorithm is not built yet: they take every step of the
// frame (so settings, labels, types and the write target are checked as for a built one), then
// fail with "algorithm not available yet: <name>".
#pragma once

#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {

RunnerSet stub_runners(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms
