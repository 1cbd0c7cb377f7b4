#include "apoc/import/json_import.h"

#include <string>
#include <vector>

#include "apoc/import/import_file.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/value_to_property.h"

namespace lumivale::apoc {

using cypher::CypherError;

namespace {

using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

struct PendingRelationship {
  std::string start;
  std::string end;
  std::string type;
  core::PropertyMap properties;
  std::uint64_t count = 0;
};

const JsonValue* member(const JsonObject& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &it->second;
}

const std::string* as_text(const JsonValue* value) {
  return value == nullptr ? nullptr : std::get_if<std::string>(&value->data);
}

// The text of "/<outer>/id" when it is a String, else empty.
std::string end_id(const JsonObject& document, std::string_view outer) {
  const JsonValue* end = member(document, outer);
  const JsonObject* object = end == nullptr ? nullptr : std::get_if<JsonObject>(&end->data);
  if (object == nullptr) return {};
  const std::string* id = as_text(member(*object, "id"));
  return id == nullptr ? std::string() : *id;
}

// The members of "properties" converted; moved out of a document that is not const.
template <class Document>
std::pair<core::PropertyMap, std::uint64_t> document_properties(Document& document) {
  core::PropertyMap map;
  auto* object = std::get_if<JsonObject>(&document.data);
  if (object == nullptr) return {std::move(map), 0};
  const auto properties = object->find("properties");
  if (properties == object->end()) return {std::move(map), 0};
  auto* members = std::get_if<JsonObject>(&properties->second.data);
  if (members == nullptr) return {std::move(map), 0};
  for (auto& [key, value] : *members) {
    if (std::optional<core::PropertyValue> stored =
            cypher::eval::value_to_property(cypher::functions::value_from_json(std::move(value)))) {
      read_temporal_texts(*stored);
      map.insert_or_assign(key, std::move(*stored));
    }
  }
  const std::uint64_t size = map.size();
  return {std::move(map), size};
}

}  // namespace

ImportCounts import_json(core::GraphAccess& graph, std::string_view text, std::string_view file) {
  ImportCounts counts;
  ImportPacer pacer;
  // The relationships held back until the last line, about their text's size each.
  cypher::eval::MemoryCharge charge;
  ImportIdMap ids;
  std::vector<PendingRelationship> pending;
  std::size_t line_number = 0;
  for (const std::string_view raw : split_import_lines(text)) {
    ++line_number;
    const std::string_view line = trim_blank(raw);
    if (line.empty()) continue;
    pacer.step();
    cypher::functions::JsonParse parsed = cypher::functions::parse_json(line);
    if (!parsed.value) {
      // The parser counts within the line; the place is the file's.
      cypher::functions::JsonError place = parsed.error;
      if (place.line <= 1) place.column += static_cast<std::size_t>(line.data() - raw.data());
      place.line = line_number + (place.line > 1 ? place.line - 1 : 0);
      const std::string in = file.empty() ? "" : " in '" + std::string(file) + "'";
      throw CypherError::runtime("apoc.import.json: invalid JSON" + in + ": " + place.text());
    }
    // Read once: its property values are moved out of it.
    JsonValue& document = *parsed.value;
    const JsonObject* object = std::get_if<JsonObject>(&document.data);
    const std::string* type = object == nullptr ? nullptr : as_text(member(*object, "type"));
    if (type != nullptr && *type == "node") {
      std::vector<std::string> labels;
      if (const JsonValue* list = member(*object, "labels")) {
        if (const auto* elements = std::get_if<cypher::functions::JsonArray>(&list->data)) {
          for (const JsonValue& element : *elements) {
            if (const std::string* label = std::get_if<std::string>(&element.data)) {
              labels.push_back(*label);
            }
          }
        }
      }
      auto [properties, size] = document_properties(document);
      counts.properties += size;
      const std::uint64_t node = import_create_node(graph, labels, std::move(properties));
      if (const std::string* id = as_text(member(*object, "id"))) ids.put(*id, node);
      ++counts.nodes;
    } else if (type != nullptr && *type == "relationship") {
      PendingRelationship relationship;
      const std::string* label = as_text(member(*object, "label"));
      relationship.type = label == nullptr ? std::string("REL") : *label;
      relationship.start = end_id(*object, "start");
      relationship.end = end_id(*object, "end");
      std::tie(relationship.properties, relationship.count) = document_properties(document);
      charge.add(sizeof(PendingRelationship) + line.size());
      pending.push_back(std::move(relationship));
    } else {
      throw CypherError::runtime("apoc.import.json: unknown document type `" +
                                 (type == nullptr ? std::string() : *type) + "`");
    }
    ++counts.rows;
  }
  for (PendingRelationship& relationship : pending) {
    pacer.step();
    const std::optional<std::uint64_t> from = ids.find(relationship.start);
    const std::optional<std::uint64_t> to = ids.find(relationship.end);
    if (!from || !to) {
      throw CypherError::runtime("apoc.import.json: relationship references unknown node id " +
                                 relationship.start + " or " + relationship.end);
    }
    counts.properties += relationship.count;
    import_create_edge(graph, *from, *to, relationship.type, std::move(relationship.properties));
    ++counts.relationships;
  }
  return counts;
}

}  // namespace lumivale::apoc
