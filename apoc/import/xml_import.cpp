#include "apoc/import/xml_import.h"

#include <optional>
#include <string>

#include "apoc/import/import_file.h"
#include "core/graph/stored_text.h"
#include "cypher/cypher_error.h"
#include "cypher/unicode_text.h"
#include "cypher/xml/xml_events.h"
#include "cypher/xml/xml_unescape.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::decode_utf8;
using cypher::is_white_space;
using cypher::Utf8Char;

namespace {

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

class DocumentGraph final : public cypher::xml::XmlHandler {
 public:
  DocumentGraph(core::GraphAccess& graph, std::string_view url, bool next_word)
      : graph_(graph), url_(url), next_word_(next_word) {}

  // The document node comes first, and only for a text that reads.
  void checked() override {
    core::PropertyMap properties;
    properties.insert_or_assign("_xmlEncoding", core::PropertyValue("UTF-8"));
    properties.insert_or_assign("url",
                                core::PropertyValue(core::stored_user_text(std::string(url_))));
    document_ = created(import_create_node(graph_, {"XmlDocument"}, std::move(properties)));
    stack_.push_back(XmlImportFrame{*document_, {}});
  }

  std::optional<std::uint64_t> document() const { return document_; }

  void start(std::string_view name, std::span<const cypher::xml::XmlAttribute> attributes,
             bool empty) override {
    core::PropertyMap properties;
    properties.insert_or_assign("_name",
                                core::PropertyValue(core::stored_user_text(std::string(name))));
    for (const cypher::xml::XmlAttribute& attribute : attributes) {
      properties.insert_or_assign(
          std::string(attribute.name),
          core::PropertyValue(core::stored_user_text(std::string(attribute.value))));
    }
    const std::uint64_t tag = created(import_create_node(graph_, {"XmlTag"}, std::move(properties)));
    xml_link_child(graph_, stack_.back(), tag);
    if (!empty) stack_.push_back(XmlImportFrame{tag, {}});
  }

  void end(std::string_view) override {
    if (stack_.size() == 1) return;
    const XmlImportFrame frame = std::move(stack_.back());
    stack_.pop_back();
    if (!frame.children.empty()) {
      import_create_edge(graph_, frame.children.back(), frame.node, "LAST_CHILD_OF", {});
    }
  }

  void text(std::string_view raw) override {
    piece_.clear();
    if (const std::optional<std::string> fault = cypher::xml::xml_unescape(raw, piece_)) {
      throw CypherError::runtime("xml: " + *fault);
    }
    if (stack_.size() == 1) return;
    std::size_t at = 0;
    while (at < piece_.size()) {
      // One maximal run of white space or of other characters.
      const std::size_t from = at;
      const bool white = is_white_space(decode_utf8(piece_, at).code_point);
      std::int64_t length = 0;
      while (at < piece_.size()) {
        const Utf8Char c = decode_utf8(piece_, at);
        if (is_white_space(c.code_point) != white) break;
        at += c.length;
        ++length;
      }
      core::PropertyMap properties;
      properties.insert_or_assign("text", core::PropertyValue(piece_.substr(from, at - from)));
      properties.insert_or_assign("startIndex", core::PropertyValue(position_));
      properties.insert_or_assign("endIndex", core::PropertyValue(position_ + length - 1));
      const std::uint64_t run =
          created(import_create_node(graph_, {"XmlCharacters"}, std::move(properties)));
      xml_link_child(graph_, stack_.back(), run);
      if (!white) {
        if (next_word_ && previous_word_) {
          import_create_edge(graph_, *previous_word_, run, "NEXT_WORD", {});
        }
        previous_word_ = run;
      }
      position_ += length;
    }
  }

  void finish() {
    for (std::size_t i = 1; i < order_.size(); ++i) {
      pacer_.step();
      import_create_edge(graph_, order_[i - 1], order_[i], "NEXT", {});
    }
  }

 private:
  std::uint64_t created(std::uint64_t node) {
    pacer_.step();
    order_.push_back(node);
    charge_.add(sizeof(std::uint64_t));
    return node;
  }

  core::GraphAccess& graph_;
  const std::string_view url_;
  const bool next_word_;
  std::optional<std::uint64_t> document_;
  std::vector<XmlImportFrame> stack_;
  std::vector<std::uint64_t> order_;
  std::optional<std::uint64_t> previous_word_;
  std::int64_t position_ = 0;
  std::string piece_;
  ImportPacer pacer_;
  cypher::eval::MemoryCharge charge_;
};

}  // namespace

void xml_link_child(core::GraphAccess& graph, XmlImportFrame& frame, std::uint64_t child) {
  import_create_edge(graph, child, frame.node, "IS_CHILD_OF", {});
  if (frame.children.empty()) {
    import_create_edge(graph, child, frame.node, "FIRST_CHILD_OF", {});
  } else {
    import_create_edge(graph, frame.children.back(), child, "NEXT_SIBLING", {});
  }
  frame.children.push_back(child);
}

std::uint64_t import_xml(core::GraphAccess& graph, std::string_view text, std::string_view url,
                         bool next_word_relationships) {
  cypher::eval::MemoryCharge charge;
  charge.add(text.size() * cypher::xml::kXmlTreeBytesPerTextByte);
  DocumentGraph document(graph, url, next_word_relationships);
  if (const std::optional<std::string> fault = cypher::xml::read_xml_events(text, document)) {
    throw CypherError::runtime("apoc.import.xml: XML parse error: " + *fault);
  }
  document.finish();
  return *document.document();
}

}  // namespace lumivale::apoc
