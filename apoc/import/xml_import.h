// An XML document stored as a graph: an XmlDocument node, an XmlTag node per element and an
// XmlCharacters node per run of white space or of other characters, tied by IS_CHILD_OF,
// FIRST_CHILD_OF, NEXT_SIBLING and LAST_CHILD_OF, optionally NEXT_WORD between word runs, and
// NEXT along the whole creation order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/graph/graph_access.h"

namespace lumivale::apoc {

// An open element (or the document) and its children so far, in creation order.
struct XmlImportFrame {
  std::uint64_t node = 0;
  std::vector<std::uint64_t> children;
};

// Links a new child to its frame: IS_CHILD_OF, then FIRST_CHILD_OF for the first child or
// NEXT_SIBLING from the previous one; the child joins the frame.
void xml_link_child(core::GraphAccess& graph, XmlImportFrame& frame, std::uint64_t child);

// The document graph of the text; `url` is stored on the document node as passed. Returns the
// document node. A text that is not well-formed creates nothing.
std::uint64_t import_xml(core::GraphAccess& graph, std::string_view text, std::string_view url,
                         bool next_word_relationships);

}  // namespace lumivale::apoc
