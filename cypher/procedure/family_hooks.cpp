#include "cypher/procedure/family_hooks.h"

#include <array>
#include <atomic>

#include "cypher/cypher_error.h"

namespace lumivale::cypher::procedure {
namespace {

// Written at start-up and read by every statement thread after, hence atomics.
std::array<std::atomic<Runner>, kFamilyCount> g_runners{};

std::atomic<Runner>& slot(Family family) { return g_runners[static_cast<std::size_t>(family)]; }

}  // namespace

void install_family(Family family, Runner runner) {
  slot(family).store(runner, std::memory_order_release);
}

Runner family_runner(Family family) { return slot(family).load(std::memory_order_acquire); }

std::vector<frame::Row> run_family(Family family, const FamilyCall& call) {
  if (Runner runner = family_runner(family)) return runner(call);
  throw CypherError::not_built(CypherError::Kind::Semantic,
                               "procedure not available yet: " + std::string(call.name));
}

}  // namespace lumivale::cypher::procedure
