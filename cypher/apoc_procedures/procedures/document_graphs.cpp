// apoc.graph.fromDocument and apoc.graph.validateDocument: a JSON document (text, or a value
// already built) as a virtual graph, and the list of its maps that lack an id or a type. Every
// map becomes a virtual node labelled by its String "type" (else "Node"); a map under a key, or
// the maps of a list under a key, become children joined to it by virtual relationships typed by
// the key upper-cased; every other entry is a property. A node takes its id before its children
// and joins the node list after them. Nothing is written.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/apoc_procedures/chain/dispatch.h"
#include "cypher/apoc_procedures/chain/frame.h"
#include "cypher/apoc_procedures/procedures/procedures.h"
#include "cypher/apoc_procedures/procedures/virtual_graph_map.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/eval/virtual_nodes.h"
#include "cypher/functions/json.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::apoc_procedures {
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
    } else if (std::optional<core::PropertyValue> stored = eval::value_to_property(entry)) {
      node.properties.insert_or_assign(key, std::move(*stored));
    }
  }
  const std::uint64_t id = node.id;
  eval::remember_virtual_node(node);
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

// JSON text read into values; any other value is the document as it is.
CypherValue document_of(CypherValue argument) {
  if (!argument.is(ValueKind::String)) return argument;
  functions::JsonParse parsed = functions::parse_json(argument.as_string());
  if (!parsed.value) throw CypherError::semantic("invalid JSON: " + parsed.error.text());
  return functions::value_from_json(std::move(*parsed.value));
}

std::vector<frame::Row> document_graphs(const ApocCall& apoc) {
  const procedure::FamilyCall& call = apoc.call;
  const bool validate = apoc.lowered == "apoc.graph.validatedocument";
  return run_per_row(call, [&](const frame::Row& input) {
    std::vector<ProcedureRow> rows;
    CypherValue document = document_of(eval_argument(call, 0, input));
    if (validate) {
      std::vector<CypherValue> found;
      validate_document(document, found);
      for (CypherValue& row : found) rows.push_back(ProcedureRow{}.add("row", std::move(row)));
      return rows;
    }
    DocumentGraph graph;
    if (document.is(ValueKind::List)) {
      for (CypherValue& element : document.as_list()) document_to_graph(element, graph);
    } else {
      document_to_graph(document, graph);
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

}  // namespace lumivale::cypher::apoc_procedures
