// The apoc.export.* procedures (the Arrow forms aside): format and scope read from the name, the
// entities or query rows the scope selects, the format's writer, then the text written to a local
// file or returned, with one progress row per input row.
#pragma once

namespace lumivale::apoc {

// Installs the handler of the export and import family; the apoc.import.* names go on to the
// import procedures.
void install_export_procedures();

}  // namespace lumivale::apoc
