// The runner's command line, shared by the conformance program and the runner's own fixture
// program: they differ only in the executor they hand in.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>

#include "tests/tck/executor.h"

namespace lumivale::tck {

using ExecutorFactory = std::function<std::unique_ptr<Executor>()>;

// lumivale-tck [FEATURES_DIR] [--graphs DIR] [--expected FILE] [--only ID_PREFIX]
//              [--timeout-ms N] [--list-failing]
// Returns the exit code: 0 only without regressions, stale entries and bad expectation lines;
// 1 for a failed run or missing inputs; 2 for bad usage. A null factory means this program has
// no executor: inputs are still read and checked, then the run stops with an error.
int tck_main(int argc, char** argv, const ExecutorFactory& make_executor, std::ostream& out,
             std::ostream& err);

}  // namespace lumivale::tck
