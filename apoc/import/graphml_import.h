// The GraphML import: the subset the GraphML export writes — node elements with an id, edge
// elements with source, target and an optional label, data elements whose key is the property
// name ("labels" and "label" carry the labels and the type). Every value is a String. Nodes and
// edges are created at their end tags, so an edge must follow the nodes it joins.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/graph/graph_access.h"
#include "apoc/import/import_file.h"
#include "cypher/xml/xml_events.h"

namespace lumivale::apoc {

// The raw value of the first attribute with exactly this name.
std::optional<std::string_view> graphml_attribute(
    std::span<const cypher::xml::XmlAttribute> attributes, std::string_view name);

// A text that is not well-formed XML, or holds no element at all, fails naming, when given, the
// file it came from.
ImportCounts import_graphml(core::GraphAccess& graph, std::string_view text,
                            std::string_view file = {});

}  // namespace lumivale::apoc
