// The conformance runner's executor over the real engine: one fresh in-memory database per
// scenario, each statement compiled and run through the session API in its own write transaction.
#pragma once

#include <memory>

#include "tests/tck/executor.h"

namespace lumivale::tck {

// An executor over a new in-memory database; reset() replaces the database with an empty one.
std::unique_ptr<Executor> make_engine_executor();

}  // namespace lumivale::tck
