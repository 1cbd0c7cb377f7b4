// The `concurrency` setting of an algorithm call: the run's parallel work goes to at most that
// many workers. Results never depend on the number (scores are summed in fixed blocks), so the
// setting only bounds how much of the machine one call takes.
#pragma once

#include <tbb/task_arena.h>

#include <cstdint>

#include "algorithms/framework/config.h"

namespace lumivale::algorithms {

using cypher::CypherValue;
using cypher::ValueKind;

// Runs `run` on the calling thread with its parallel loops bounded by the call's `concurrency`
// (absent, 0 or at least the pool's size: the whole pool; a wrongly typed value is left to the
// run's own settings check, which refuses it). Returns what `run` returns; its exceptions pass
// through.
template <class Run>
auto with_call_workers(const ConfigMap& config, Run&& run) {
  std::uint64_t workers = 0;
  const CypherValue* v = config_find(config, "concurrency");
  if (v != nullptr && v->is(ValueKind::Integer) && v->as_int() > 0) {
    workers = static_cast<std::uint64_t>(v->as_int());
  }
  const auto pool = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  if (workers == 0 || workers >= pool) return run();
  tbb::task_arena arena(static_cast<int>(workers));
  return arena.execute([&] { return run(); });
}

}  // namespace lumivale::algorithms
