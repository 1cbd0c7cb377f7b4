// The Arrow procedures: apoc.export.arrow.{all,graph,query} write an Arrow IPC file to a local
// file and return a progress row, their .stream. forms return the file's bytes, and
// apoc.load.arrow reads such a file back as one map per record.
#pragma once

namespace lumivale::apoc {

// Installs the handler of the arrow family.
void install_arrow_procedures();

}  // namespace lumivale::apoc
