// TEST DOUBLE for the runner's own fixture tests only: it answers `RETURN <literal> AS <name>`
// by reading the literal with the runner's value parser, and nothing else. It is linked into
// lumivale-tck-fixture and the unit tests, never into lumivale-tck, so no conformance result
// can come from it.
#pragma once

#include "tests/tck/executor.h"

namespace lumivale::tck {

class FixtureExecutor final : public Executor {
 public:
  void reset() override {}
  // Returns one row for `RETURN <literal> AS <name>`; throws QueryFailure (Syntax, compile time)
  // for any other text.
  TckTable execute(const std::string& query, const TckMap& parameters,
                   std::chrono::milliseconds timeout) override;
  // Always empty: the double holds no graph.
  StoreSnapshot snapshot() override { return {}; }
};

}  // namespace lumivale::tck
