// One pass over an XML text as events: start tags (with their attributes as written), text
// pieces as written (entity and character references unresolved, line ends unchanged, white
// space kept), and end tags. The document is checked whole before the first event, so a text
// that is not well-formed gives no event at all. CDATA sections, comments, processing
// instructions, the declaration and the document type are read and passed over. Nesting is
// walked with the document's own parent links, never by recursion; a document whose elements
// nest deeper than kMaxNestingDepth is refused before the first event.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivale::cypher::xml {

struct XmlAttribute {
  std::string_view name;
  std::string_view value;  // the raw text between the quotes
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // Once the whole text has been found well-formed, before the first event.
  virtual void checked() {}
  // A start tag. `empty` marks an element without content (written <a/> or <a></a>): no end
  // event follows it. Of two attributes with one name only the first is listed.
  virtual void start(std::string_view name, std::span<const XmlAttribute> attributes,
                     bool empty) = 0;
  // A text piece inside or between elements, as written.
  virtual void text(std::string_view raw) = 0;
  // The end tag of an element that had content.
  virtual void end(std::string_view name) = 0;
};

// The document tree holds about this many bytes per byte of text (nodes, names and values in
// place); callers charge it to the statement's memory.
inline constexpr std::uint64_t kXmlTreeBytesPerTextByte = 2;

// Reads the text and hands its events to the handler, testing the statement's deadline every
// 4,096 events. Returns the reader's message ("<what> at offset <n>") when the text is not
// well-formed XML or nests too deeply ("elements nested too deeply (more than 1000 levels) at
// offset <n>"); a text without any element is not a fault (it has no events). Errors the
// handler throws pass through.
std::optional<std::string> read_xml_events(std::string_view text, XmlHandler& handler);

}  // namespace lumivale::cypher::xml
