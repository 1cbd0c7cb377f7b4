#include "cypher/xml/xml_map.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/xml/xml_events.h"
#include "cypher/xml/xml_unescape.h"

namespace lumivale::cypher::xml {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

XmlElementFrame open_frame(std::string_view name, std::span<const XmlAttribute> attributes) {
  XmlElementFrame frame;
  frame.element.insert_or_assign("_type", CypherValue::string(std::string(name)));
  for (const XmlAttribute& attribute : attributes) {
    frame.element.insert_or_assign(std::string(attribute.name),
                                   CypherValue::string(std::string(attribute.value)));
  }
  return frame;
}

class MapBuilder final : public XmlHandler {
 public:
  explicit MapBuilder(bool simple) : simple_(simple) {}

  void start(std::string_view name, std::span<const XmlAttribute> attributes,
             bool empty) override {
    XmlElementFrame frame = open_frame(name, attributes);
    if (empty) {
      closed(xml_finish_element(std::move(frame), simple_));
    } else {
      stack_.push_back(std::move(frame));
    }
  }

  void text(std::string_view raw) override {
    piece_.clear();
    if (const std::optional<std::string> fault = xml_unescape(raw, piece_)) {
      throw CypherError::runtime("xml: " + *fault);
    }
    if (stack_.empty()) return;
    XmlElementFrame& top = stack_.back();
    if (top.has_child_elements) {
      const std::string_view kept = trimmed(piece_);
      if (!kept.empty()) top.children.push_back(CypherValue::string(std::string(kept)));
    }
    top.text += piece_;
  }

  void end(std::string_view) override {
    if (stack_.empty()) return;
    XmlElementFrame frame = std::move(stack_.back());
    stack_.pop_back();
    closed(xml_finish_element(std::move(frame), simple_));
  }

  std::optional<CypherValue>& root() { return root_; }

 private:
  void closed(CypherValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    XmlElementFrame& parent = stack_.back();
    parent.has_child_elements = true;
    parent.children.push_back(std::move(value));
  }

  const bool simple_;
  std::vector<XmlElementFrame> stack_;
  std::optional<CypherValue> root_;
  std::string piece_;
};

}  // namespace

CypherValue xml_finish_element(XmlElementFrame frame, bool simple) {
  CypherValue::Map& element = frame.element;
  if (frame.has_child_elements) {
    if (!simple) {
      element.insert_or_assign("_children", CypherValue::list(std::move(frame.children)));
    } else {
      std::map<std::string, CypherValue::List> groups;
      for (CypherValue& child : frame.children) {
        if (!child.is(ValueKind::Map)) continue;
        const auto type = child.as_map().find("_type");
        if (type == child.as_map().end() || !type->second.is(ValueKind::String)) continue;
        groups["_" + type->second.as_string()].push_back(std::move(child));
      }
      for (auto& [key, group] : groups) {
        element.insert_or_assign(key, CypherValue::list(std::move(group)));
      }
    }
  }
  const std::string_view text = trimmed(frame.text);
  if (!text.empty()) element.insert_or_assign("_text", CypherValue::string(std::string(text)));
  return CypherValue::map(std::move(element));
}

CypherValue xml_parse(std::string_view text, bool simple) {
  xml::MapBuilder builder(simple);
  if (const std::optional<std::string> fault = xml::read_xml_events(text, builder)) {
    throw CypherError::runtime("apoc.xml.parse: XML parse error: " + *fault);
  }
  if (!builder.root()) throw CypherError::runtime("apoc.xml.parse: empty document");
  return std::move(*builder.root());
}

}  // namespace lumivale::cypher::xml
