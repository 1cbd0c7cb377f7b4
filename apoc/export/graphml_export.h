// The GraphML export: one document with a key declaration per property name and domain, then a
// line per node and per edge, every property a string-typed data element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apoc/export/export_entities.h"

namespace lumivale::apoc {

// nodes and relationships: the node and edge elements; properties: the property data elements
// (the labels and label elements not counted); rows: nodes plus relationships.
ExportOutput write_graphml_export(const core::GraphAccess& graph, const ExportEntities& entities);

// Appends `text` with "&", "<", ">" and the double quote replaced by entities, and outside an
// attribute value CR by its reference (a reader would turn it into LF).
// Returns the first character XML 1.0 forbids (a C0 control other than tab, LF and CR,
// U+FFFE or U+FFFF; stored text is valid UTF-8, so it holds no surrogate), which is copied as it
// is: the caller refuses the document then.
std::optional<std::uint32_t> append_xml_text(std::string& out, std::string_view text,
                                             bool attribute);

// The attribute form of append_xml_text, the forbidden characters unchecked.
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace lumivale::apoc
