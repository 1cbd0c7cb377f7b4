// Installs the apoc.* chain into the CALL operator and every landed procedure family into its
// slot of the chain.
#pragma once

namespace lumivale::apoc {

// Start-up only (register_libraries calls it once).
void install_apoc_procedures();

}  // namespace lumivale::apoc
