// The GraphML export: one document with a key declaration per property name and domain, then a
// line per node and per edge, every property a string-typed data element.
#pragma once

#include <string>
#include <string_view>

#include "cypher/apoc_procedures/export/export_entities.h"

namespace lumivale::cypher::apoc_procedures {

// nodes and relationships: the node and edge elements; properties: the property data elements
// (the labels and label elements not counted); rows: nodes plus relationships.
ExportOutput write_graphml_export(const core::GraphAccess& graph, const ExportEntities& entities);

// "&" first, then "<", ">" and the double quote replaced by their entities; nothing else.
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace lumivale::cypher::apoc_procedures
