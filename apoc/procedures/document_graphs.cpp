// apoc.graph.fromDocument and apoc.graph.validateDocument: a JSON document (text, or a value
// already built) as a virtual graph, and the list of its maps that lack an id or a type. Every
// map becomes a virtual node labelled by its String "type" (else "Node"); a map under a key, or
// the maps of a list under a key, become children joined to it by virtual relationships typed by
// the key upper-cased; every other entry is a property. A node takes its id before its children
// and joins the node list after them. Nothing is written. The nodes are not kept for startNode
// and endNode of the relationships (a copy of every node would cost more than the whole
// conversion); they are in the map's node list.
#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "apoc/procedures/virtual_graph_map.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/functions/json.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::EdgeValue;
using cypher::NodeValue;
using cypher::unicode_upper;
using cypher::ValueKind;

namespace {

std::uint64_t next_virtual_id() {
  return virtual_id_counter().fetch_add(1, std::memory_order_relaxed);
}

struct DocumentGraph {
  std::vector<CypherValue> nodes;
  std::vector<CypherValue> relationships;
};

bool holds_a_map(const CypherValue::List& list) {
  for (const CypherValue& element : list) {
    if (element.is(ValueKind::Map)) return true;
  }
  return false;
}

void add_relationship(DocumentGraph& out, std::uint64_t parent, std::uint64_t child,
                      const std::string& type) {
  EdgeValue edge;
  edge.id = next_virtual_id();
  edge.edge_type = type;
  edge.source = parent;
  edge.target = child;
  out.relationships.push_back(CypherValue::edge(std::move(edge)));
}

// The id of the node made of a Map, none for any other value. Entries are taken over.
std::optional<std::uint64_t> document_to_graph(CypherValue& value, DocumentGraph& out) {
  if (!value.is(ValueKind::Map)) return std::nullopt;
  NodeValue node;
  node.id = next_virtual_id();
  CypherValue::Map& map = value.as_map();
  const auto type = map.find("type");
  node.labels.push_back(type != map.end() && type->second.is(ValueKind::String)
                            ? type->second.as_string()
                            : std::string("Node"));
  for (auto& [key, entry] : map) {
    if (entry.is(ValueKind::Map)) {
      const std::optional<std::uint64_t> child = document_to_graph(entry, out);
      add_relationship(out, node.id, *child, unicode_upper(key));
    } else if (entry.is(ValueKind::List) && holds_a_map(entry.as_list())) {
      const std::string relationship_type = unicode_upper(key);
      for (CypherValue& element : entry.as_list()) {
        if (const std::optional<std::uint64_t> child = document_to_graph(element, out)) {
          add_relationship(out, node.id, *child, relationship_type);
        }
      }
    } else if (std::optional<core::PropertyValue> stored = cypher::eval::value_to_property(entry)) {
      node.properties.insert_or_assign(key, std::move(*stored));
    }
  }
  const std::uint64_t id = node.id;
  out.nodes.push_back(CypherValue::node(std::move(node)));
  return id;
}

// The stored form of a JSON value that is not a child, as value_to_property gives it for the
// value value_from_json makes of it, without building that value first.
core::PropertyValue json_to_property(cypher::functions::JsonValue&& json) {
  using cypher::functions::JsonArray;
  using cypher::functions::JsonObject;
  return std::visit(
      [&](auto&& v) -> core::PropertyValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return core::PropertyValue();
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return core::PropertyValue(static_cast<std::int64_t>(v));
          }
          return core::PropertyValue(static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          return core::PropertyValue(std::move(v));
        } else if constexpr (std::is_same_v<T, JsonArray>) {
          core::PropertyValue::List list;
          list.reserve(v.size());
          for (cypher::functions::JsonValue& element : v)
            list.push_back(json_to_property(std::move(element)));
          return core::PropertyValue(std::move(list));
        } else if constexpr (std::is_same_v<T, JsonObject>) {
          // Only inside a list: a map (or a point) like any other stored map.
          cypher::functions::JsonValue object{cypher::functions::JsonValue::Data(std::move(v))};
          return cypher::eval::value_to_property(
                     cypher::functions::value_from_json(std::move(object)))
              .value_or(core::PropertyValue());
        } else {
          return core::PropertyValue(v);
        }
      },
      std::move(json.data));
}

bool holds_an_object(const cypher::functions::JsonArray& array) {
  for (const cypher::functions::JsonValue& element : array) {
    if (std::holds_alternative<cypher::functions::JsonObject>(element.data)) return true;
  }
  return false;
}

// document_to_graph on JSON text as read: the same graph, without first turning the whole
// document into values.
std::optional<std::uint64_t> json_to_graph(cypher::functions::JsonValue& value,
                                           DocumentGraph& out) {
  auto* object = std::get_if<cypher::functions::JsonObject>(&value.data);
  if (object == nullptr) return std::nullopt;
  NodeValue node;
  node.id = next_virtual_id();
  const auto type = object->find("type");
  const std::string* label =
      type == object->end() ? nullptr : std::get_if<std::string>(&type->second.data);
  node.labels.push_back(label != nullptr ? *label : std::string("Node"));
  for (auto& [key, entry] : *object) {
    if (std::holds_alternative<cypher::functions::JsonObject>(entry.data)) {
      const std::optional<std::uint64_t> child = json_to_graph(entry, out);
      add_relationship(out, node.id, *child, unicode_upper(key));
    } else if (auto* array = std::get_if<cypher::functions::JsonArray>(&entry.data);
               array != nullptr && holds_an_object(*array)) {
      const std::string relationship_type = unicode_upper(key);
      for (cypher::functions::JsonValue& element : *array) {
        if (const std::optional<std::uint64_t> child = json_to_graph(element, out)) {
          add_relationship(out, node.id, *child, relationship_type);
        }
      }
    } else {
      node.properties.insert_or_assign(key, json_to_property(std::move(entry)));
    }
  }
  const std::uint64_t id = node.id;
  out.nodes.push_back(CypherValue::node(std::move(node)));
  return id;
}

// Parents before their children, a map's values in key order.
void validate_document(const CypherValue& value, std::vector<CypherValue>& rows) {
  if (value.is(ValueKind::List)) {
    for (const CypherValue& element : value.as_list()) validate_document(element, rows);
    return;
  }
  if (!value.is(ValueKind::Map)) return;
  const CypherValue::Map& map = value.as_map();
  CypherValue::List missing;
  if (!map.contains("id")) missing.push_back(CypherValue::string("id"));
  if (!map.contains("type")) missing.push_back(CypherValue::string("type"));
  if (!missing.empty()) {
    CypherValue::Map row;
    row.emplace("message", CypherValue::string("The object needs the following field(s)"));
    row.emplace("missing", CypherValue::list(std::move(missing)));
    rows.push_back(CypherValue::map(std::move(row)));
  }
  for (const auto& [key, entry] : map) validate_document(entry, rows);
}

cypher::functions::JsonValue parse_document(const std::string& text) {
  cypher::functions::JsonParse parsed = cypher::functions::parse_json(text);
  if (!parsed.value) throw CypherError::semantic("invalid JSON: " + parsed.error.text());
  return std::move(*parsed.value);
}

std::vector<cypher::frame::Row> document_graphs(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const bool validate = apoc.lowered == "apoc.graph.validatedocument";
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    CypherValue argument = eval_argument(call, 0, input);
    if (validate) {
      const CypherValue document =
          argument.is(ValueKind::String)
              ? cypher::functions::value_from_json(parse_document(argument.as_string()))
              : std::move(argument);
      std::vector<CypherValue> found;
      validate_document(document, found);
      for (CypherValue& row : found) rows.push_back(ProcedureRow{}.add("row", std::move(row)));
      return rows;
    }
    DocumentGraph graph;
    if (argument.is(ValueKind::String)) {
      cypher::functions::JsonValue document = parse_document(argument.as_string());
      if (auto* array = std::get_if<cypher::functions::JsonArray>(&document.data)) {
        for (cypher::functions::JsonValue& element : *array) json_to_graph(element, graph);
      } else {
        json_to_graph(document, graph);
      }
    } else if (argument.is(ValueKind::List)) {
      for (CypherValue& element : argument.as_list()) document_to_graph(element, graph);
    } else {
      document_to_graph(argument, graph);
    }
    rows.push_back(ProcedureRow{}.add(
        "graph", virtual_graph_map("Graph", std::move(graph.nodes),
                                   std::move(graph.relationships), CypherValue::map({}))));
    return rows;
  });
}

}  // namespace

void install_document_graph_procedures() {
  set_family_handler("document_graphs", &document_graphs);
}

}  // namespace lumivale::apoc
