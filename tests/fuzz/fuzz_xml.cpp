// Bytes as an XML text for our XML reader (the one behind the XML maps, the XML loaders and the
// GraphML and XML document imports). The event stream is balanced — every start tag that has
// content is closed by an end tag of the same name, in nesting order, and nothing else ends — or
// there are no events at all and a reader message; the nested map is built without recursion, its
// elements carry a String `_type`, and a refusal is one of the three texts the map reader gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/xml/xml_events.h"
#include "cypher/xml/xml_map.h"
#include "cypher/xml/xml_unescape.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using lumivale::fuzz::require;
namespace xml = lumivale::cypher::xml;

class Balance final : public xml::XmlHandler {
 public:
  void checked() override { checked_ = true; }
  void start(std::string_view name, std::span<const xml::XmlAttribute> attributes,
             bool empty) override {
    require(checked_, "an event before the text was checked");
    require(!name.empty(), "a start tag without a name");
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        require(attributes[i].name != attributes[j].name, "one attribute name listed twice");
      }
    }
    ++events_;
    if (!empty) open_.emplace_back(name);
  }
  void text(std::string_view raw) override {
    require(checked_, "an event before the text was checked");
    ++events_;
    std::string out;
    if (const auto fault = xml::xml_unescape(raw, out)) {
      require(!fault->empty(), "an unescaping fault without a message");
    } else {
      require(out.size() <= raw.size(), "unescaping made the text longer");
    }
  }
  void end(std::string_view name) override {
    require(!open_.empty(), "an end tag with no element open");
    require(open_.back() == name, "an end tag that does not close the innermost element");
    open_.pop_back();
    ++events_;
  }
  bool balanced() const { return open_.empty(); }
  std::size_t events() const { return events_; }

 private:
  bool checked_ = false;
  std::vector<std::string> open_;
  std::size_t events_ = 0;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Balance balance;
  const auto fault = xml::read_xml_events(text, balance);
  if (fault) {
    require(!fault->empty(), "a refusal without a message");
    require(balance.events() == 0, "events before a refusal");
  } else {
    require(balance.balanced(), "an element left open at the end of an accepted text");
  }
  for (const bool simple : {false, true}) {
    try {
      const lumivale::cypher::CypherValue map = lumivale::cypher::xml::xml_parse(text, simple);
      require(!fault, "a map from a text the reader refused");
      require(map.is(lumivale::cypher::ValueKind::Map), "the root is not a map");
      const auto type = map.as_map().find("_type");
      require(type != map.as_map().end() && type->second.is(lumivale::cypher::ValueKind::String),
              "the root has no String _type");
    } catch (const lumivale::cypher::CypherError& e) {
      const std::string_view message = e.what();
      require(starts_with(message, "runtime error: apoc.xml.parse: XML parse error: ") ||
                  message == "runtime error: apoc.xml.parse: empty document" ||
                  starts_with(message, "runtime error: xml: "),
              "an unexpected refusal: " + std::string(message));
    }
  }
  return 0;
}
