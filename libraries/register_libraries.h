// The one start-up step that installs every procedure family living above the CALL operator's
// floor (the apoc.* chain, and each family as it lands) into the operator's hooks, and the
// apoc.* and gds.* function libraries into the evaluator's. The server,
// the tools, the conformance runner and the test programs call it once before running statements.
#pragma once

namespace lumivale::libraries {

// Installs every landed family. Idempotent and safe to call from several threads.
void register_libraries();

}  // namespace lumivale::libraries
