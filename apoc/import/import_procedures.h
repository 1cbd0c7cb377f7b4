// The procedures over the import readers: apoc.import.csv, .graphml, .json and .xml, and the XML
// loaders apoc.load.xml and apoc.load.xmlSimple. Each runs once per input row of its CALL.
#pragma once

#include <vector>

#include "apoc/chain/dispatch.h"
#include "cypher/frame/row.h"

namespace lumivale::apoc {

// Runs an apoc.import.* name that the export and import family received.
std::vector<cypher::frame::Row> run_import_procedure(const ApocCall& apoc);

// Installs the handlers of the XML families (the document graph import and the loaders).
void install_import_procedures();

}  // namespace lumivale::apoc
