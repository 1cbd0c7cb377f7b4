#include "cypher/xml/xml_events.h"

#include <algorithm>
#include <cstddef>
#include <pugixml.hpp>
#include <vector>

#include "cypher/nesting_limit.h"
#include "cypher/statement_deadline.h"

namespace lumivale::cypher::xml {
namespace {

// Raw values and text: nothing is unescaped or normalised, white-space-only text is kept, and
// none of the constructs the readers pass over become nodes.
constexpr unsigned kParseOptions = pugi::parse_ws_pcdata;

// The first element deeper than the bound, found before any event: the handlers build their
// values and graphs as the events come, and what they build is walked by recursion later.
std::optional<std::string> too_deep(const pugi::xml_document& document) {
  std::uint64_t visited = 0;
  int depth = 0;  // elements around `node`
  pugi::xml_node node = document.first_child();
  while (node) {
    if ((++visited & 4095) == 0) check_statement_deadline();
    if (node.type() == pugi::node_element) {
      if (depth == kMaxNestingDepth) {
        return "elements nested too deeply (more than " + std::to_string(kMaxNestingDepth) +
               " levels) at offset " +
               std::to_string(std::max<std::ptrdiff_t>(node.offset_debug(), 0));
      }
      if (node.first_child()) {
        node = node.first_child();
        ++depth;
        continue;
      }
    }
    while (!node.next_sibling()) {
      node = node.parent();
      --depth;
      if (!node || node.type() == pugi::node_document) return std::nullopt;
    }
    node = node.next_sibling();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_xml_events(std::string_view text, XmlHandler& handler) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!parsed && parsed.status != pugi::status_no_document_element) {
    return std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
  }
  if (std::optional<std::string> deep = too_deep(document)) return deep;
  handler.checked();
  std::vector<XmlAttribute> attributes;
  std::uint64_t events = 0;
  pugi::xml_node node = document.first_child();
  while (node) {
    if ((++events & 4095) == 0) check_statement_deadline();
    bool descend = false;
    if (node.type() == pugi::node_element) {
      attributes.clear();
      for (const pugi::xml_attribute attribute : node.attributes()) {
        const std::string_view name = attribute.name();
        bool seen = false;
        for (const XmlAttribute& earlier : attributes) seen = seen || earlier.name == name;
        if (!seen) attributes.push_back({name, attribute.value()});
      }
      const bool empty = !node.first_child();
      handler.start(node.name(), attributes, empty);
      descend = !empty;
    } else if (node.type() == pugi::node_pcdata) {
      handler.text(node.value());
    }
    if (descend) {
      node = node.first_child();
      continue;
    }
    // On to the next sibling, closing every element whose content ends here.
    while (true) {
      const pugi::xml_node next = node.next_sibling();
      if (next) {
        node = next;
        break;
      }
      node = node.parent();
      if (!node || node.type() == pugi::node_document) {
        node = pugi::xml_node();
        break;
      }
      handler.end(node.name());
    }
  }
  return std::nullopt;
}

}  // namespace lumivale::cypher::xml
