// Where each catalogue entry gets its runners. An algorithm that lands replaces its line in
// runner_table.cpp; every other entry runs the stub runners.
#pragma once

#include "algorithms/framework/registry.h"

namespace lumivale::cypher::algorithms {

RunnerSet runner_set_for(const AlgorithmEntry& entry);

}  // namespace lumivale::cypher::algorithms
