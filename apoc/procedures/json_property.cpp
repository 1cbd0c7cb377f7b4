// apoc.convert.setJsonProperty: any value stored on a node as the compact JSON text exports
// write (map members in key order, no white space, values without a JSON form as their text).
// The input rows pass through unchanged. A read-only view refuses the write and the call fails;
// a node the graph does not have (a virtual one, or one deleted earlier) is skipped uncounted.
#include <cstdint>
#include <string>
#include <utility>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/stored_text.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/functions/export_json.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

bool graph_has_node(const core::GraphAccess& graph, std::uint64_t id) {
  if (id >= cypher::eval::kUncheckedEntityIds) return false;
  try {
    (void)graph.get_node(id);
    return true;
  } catch (const core::GraphError&) {
    return false;
  }
}

void store_text(core::GraphAccess& graph, std::uint64_t node, std::uint32_t key,
                std::string text) {
  graph.unindex_node(node);
  try {
    graph.node_mut(node).properties.insert(
        key, core::PropertyValue(core::stored_user_text(std::move(text))));
  } catch (...) {
    graph.index_node(node);
    throw;
  }
  graph.index_node(node);
}

std::vector<cypher::frame::Row> set_json_property(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  // Writes go through the statement's view; a read-only one refuses them itself.
  core::GraphAccess& graph = const_cast<core::GraphAccess&>(call.graph);
  for (const cypher::frame::Row& input : call.rows) {
    const CypherValue node = eval_argument(call, 0, input);
    const CypherValue key = eval_argument(call, 1, input);
    if (!key.is(ValueKind::String)) continue;
    const CypherValue value = eval_argument(call, 2, input);
    std::uint64_t id = 0;
    if (node.is(ValueKind::Node)) {
      id = node.as_node().id;
    } else if (node.is(ValueKind::NodeRef)) {
      id = node.as_node_ref().id;
    } else {
      continue;
    }
    std::string text;
    cypher::functions::write_export_json(text, value);
    const std::uint32_t key_id = graph.intern_property_key(key.as_string());
    if (!graph_has_node(graph, id)) continue;
    store_text(graph, id, key_id, std::move(text));
    if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
      ++statistics->properties_set;
    cypher::operators::check_node_constraints(graph, id);
  }
  return pass_through_rows(call);
}

}  // namespace

void install_json_property_procedure() { set_family_handler("json_property", &set_json_property); }

}  // namespace lumivale::apoc
