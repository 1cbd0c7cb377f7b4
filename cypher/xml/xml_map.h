// An XML text as one nested Map: each element a Map with its name under `_type`, its attributes
// (raw) under their own names, its child content under `_children` (or, in simple mode, one List
// per child element name under "_" + that name) and its trimmed text under `_text`.
#pragma once

#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::xml {

// One open element while its content is read.
struct XmlElementFrame {
  CypherValue::List children;  // child element maps and, after the first of them, text pieces
  std::string text;            // every direct text piece, unescaped and untrimmed
  CypherValue::Map element;    // `_type` and the attributes
  bool has_child_elements = false;
};

// The Map of a closed element (children or groups, then `_text`, replacing same-named entries).
CypherValue xml_finish_element(XmlElementFrame frame, bool simple);

// The Map of the last top-level element of the text. Throws the Runtime CypherError "apoc.xml.parse:
// XML parse error: <reader message>" for a text that is not well-formed, "xml: <message>" for a
// reference that cannot be resolved, and "apoc.xml.parse: empty document" for a text without an
// element.
CypherValue xml_parse(std::string_view text, bool simple);

}  // namespace lumivale::cypher::xml
