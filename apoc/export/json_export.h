// The JSON-lines export: one compact object per line, first one per node, then one per
// relationship, members in byte order of their names, a line feed after every line.
#pragma once

#include "apoc/export/export_entities.h"

namespace lumivale::apoc {

// nodes and relationships: the lines written; properties: the property members written; rows:
// all lines. Ids that no longer resolve are skipped uncounted.
ExportOutput write_json_export(const core::GraphAccess& graph, const ExportEntities& entities);

}  // namespace lumivale::apoc
