// Reference materialisation and result column names.
#include "cypher/eval/materialize_value.h"

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/ast/expression_text.h"
#include "cypher/ast/generated_name.h"
#include "cypher/eval/materialize.h"

namespace lumivale::cypher::eval {

CypherValue materialize_reference(CypherValue value, const core::GraphAccess& graph) {
  if (value.is(ValueKind::NodeRef)) {
    try {
      return materialize_node(*graph.get_node(value.as_node_ref().id), graph);
    } catch (const core::GraphError&) {
      return CypherValue::null();
    }
  }
  if (value.is(ValueKind::EdgeRef)) {
    const EdgeRefValue ref = value.as_edge_ref();
    try {
      // The reference holds the ends and the type: a relationship without properties needs no
      // record (a compact one's costs a scan of its source's list).
      if (graph.edge_without_properties(ref.id)) {
        return materialize_edge_parts(ref.id, ref.edge_type_id, ref.source, ref.target, {},
                                      graph.interner());
      }
      return materialize_edge(*graph.get_edge(ref.id), graph);
    } catch (const core::GraphError&) {
      EdgeValue e;
      e.id = ref.id;
      e.source = ref.source;
      e.target = ref.target;
      if (auto name = graph.interner().try_name(ref.edge_type_id)) e.edge_type = *name;
      return CypherValue::edge(std::move(e));
    }
  }
  return value;
}

CypherValue materialize_value(CypherValue value, const core::GraphAccess& graph) {
  switch (value.kind()) {
    case ValueKind::List:
      for (CypherValue& e : value.as_list()) e = materialize_value(std::move(e), graph);
      return value;
    case ValueKind::Map:
      for (auto& [key, v] : value.as_map()) v = materialize_value(std::move(v), graph);
      return value;
    case ValueKind::Path: {
      PathValue& p = *std::get<Boxed<PathValue>>(value.data());
      for (CypherValue& e : p.nodes) e = materialize_value(std::move(e), graph);
      for (CypherValue& e : p.edges) e = materialize_value(std::move(e), graph);
      return value;
    }
    case ValueKind::NodeRef:
    case ValueKind::EdgeRef:
      return materialize_reference(std::move(value), graph);
    default:
      return value;
  }
}

std::vector<std::string> visible_column_names(std::span<const std::string> names,
                                              std::span<const bool> used) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i >= used.size() || !used[i]) continue;
    const std::string& n = names[i];
    if (!ast::is_generated_name(n)) out.push_back(n);
  }
  return out;
}

}  // namespace lumivale::cypher::eval
