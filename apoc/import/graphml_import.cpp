#include "apoc/import/graphml_import.h"

#include <string>
#include <utility>
#include <vector>

#include "core/graph/stored_text.h"
#include "cypher/cypher_error.h"
#include "cypher/xml/xml_unescape.h"

namespace lumivale::apoc {

using cypher::CypherError;

namespace {

enum class Collecting { None, Node, Edge };

class GraphmlReader final : public cypher::xml::XmlHandler {
 public:
  explicit GraphmlReader(core::GraphAccess& graph) : graph_(graph) {}

  bool saw_element() const { return saw_element_; }

  void start(std::string_view name, std::span<const cypher::xml::XmlAttribute> attributes,
             bool empty) override {
    pacer_.step();
    saw_element_ = true;
    const auto attribute = [&](std::string_view key) {
      return std::string(graphml_attribute(attributes, key).value_or(""));
    };
    if (name == "node") {
      begin(Collecting::Node);
      id_ = attribute("id");
    } else if (name == "edge") {
      begin(Collecting::Edge);
      source_ = attribute("source");
      target_ = attribute("target");
      label_ = attribute("label");
    } else if (name == "data") {
      key_ = attribute("key");
    }
    if (empty) end(name);
  }

  void text(std::string_view raw) override {
    pacer_.step();
    const std::string_view trimmed = trim_blank(raw);
    if (trimmed.empty()) return;
    std::string text;
    if (const std::optional<std::string> fault = cypher::xml::xml_unescape(trimmed, text)) {
      throw CypherError::runtime("graphml: " + *fault);
    }
    if (collecting_ == Collecting::None || key_.empty()) return;
    if (collecting_ == Collecting::Node && key_ == "labels") {
      std::size_t from = 0;
      while (from <= text.size()) {
        const std::size_t colon = text.find(':', from);
        const std::size_t to = colon == std::string::npos ? text.size() : colon;
        if (to > from) labels_.push_back(text.substr(from, to - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
      }
    } else if (collecting_ == Collecting::Edge && key_ == "label") {
      label_ = std::move(text);
    } else {
      pairs_.emplace_back(key_, std::move(text));
    }
  }

  void end(std::string_view name) override {
    if (name == "node" && collecting_ == Collecting::Node) {
      const std::uint64_t node = import_create_node(graph_, labels_, properties());
      ids_.put(std::move(id_), node);
      ++counts_.nodes;
      collecting_ = Collecting::None;
    } else if (name == "edge" && collecting_ == Collecting::Edge) {
      const std::optional<std::uint64_t> from = ids_.find(source_);
      const std::optional<std::uint64_t> to = ids_.find(target_);
      if (!from || !to) {
        throw CypherError::runtime("apoc.import.graphml: edge references unknown node " + source_ +
                                   " or " + target_);
      }
      import_create_edge(graph_, *from, *to,
                         label_.empty() ? std::string_view("RELATED") : std::string_view(label_),
                         properties());
      ++counts_.relationships;
      collecting_ = Collecting::None;
    }
  }

  ImportCounts counts() const {
    ImportCounts counts = counts_;
    counts.rows = counts.nodes + counts.relationships;
    return counts;
  }

 private:
  void begin(Collecting what) {
    collecting_ = what;
    id_.clear();
    source_.clear();
    target_.clear();
    label_.clear();
    labels_.clear();
    pairs_.clear();
  }

  core::PropertyMap properties() {
    core::PropertyMap map;
    for (auto& [key, value] : pairs_) {
      core::PropertyValue stored(core::stored_user_text(std::move(value)));
      read_temporal_texts(stored);
      map.insert_or_assign(key, std::move(stored));
      ++counts_.properties;
    }
    pairs_.clear();
    return map;
  }

  core::GraphAccess& graph_;
  Collecting collecting_ = Collecting::None;
  std::string key_;  // kept across data end tags and new elements
  std::string id_;
  std::string source_;
  std::string target_;
  std::string label_;
  std::vector<std::string> labels_;
  std::vector<std::pair<std::string, std::string>> pairs_;
  ImportIdMap ids_;
  ImportCounts counts_;
  ImportPacer pacer_;
  bool saw_element_ = false;
};

}  // namespace

std::optional<std::string_view> graphml_attribute(
    std::span<const cypher::xml::XmlAttribute> attributes, std::string_view name) {
  for (const cypher::xml::XmlAttribute& attribute : attributes) {
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

ImportCounts import_graphml(core::GraphAccess& graph, std::string_view text,
                            std::string_view file) {
  cypher::eval::MemoryCharge charge;
  charge.add(text.size() * cypher::xml::kXmlTreeBytesPerTextByte);
  GraphmlReader reader(graph);
  std::optional<std::string> fault = cypher::xml::read_xml_events(text, reader);
  // A text without any element is no document: nothing to import is not what it meant.
  if (!fault && !reader.saw_element()) fault = "no element found";
  if (fault) {
    const std::string in = file.empty() ? "" : " in '" + std::string(file) + "'";
    throw CypherError::runtime("apoc.import.graphml: XML parse error" + in + ": " + *fault);
  }
  return reader.counts();
}

}  // namespace lumivale::apoc
