// Where each catalogue entry gets its runners. An algorithm that lands replaces its line in
// algorithms/runner_table.cpp, above every family it names; every other entry runs the stubs.
#pragma once

#include "algorithms/framework/registry.h"

namespace lumivale::algorithms {

RunnerSet runner_set_for(const AlgorithmEntry& entry);

}  // namespace lumivale::algorithms
