// apoc.create.node, apoc.create.nodes, apoc.create.relationship and apoc.create.uuids: nodes and
// relationships created with labels, a type and properties given as arguments, and rows of fresh
// UUIDs. What one input row creates is visible to the next.
#include <string>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "apoc/property_conversion.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/functions/call_builtin.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

void count(std::uint64_t cypher::eval::QueryStatistics::*counter) {
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    ++(statistics->*counter);
}

// Procedures write through the statement's view; a read-only view refuses each write itself.
core::GraphAccess& writable(const cypher::procedure::FamilyCall& call) {
  return const_cast<core::GraphAccess&>(call.graph);
}

std::uint64_t create_one_node(const cypher::procedure::FamilyCall& call,
                              const std::vector<std::string>& labels, const CypherValue& value) {
  core::PropertyMap properties = procedure_property_map(value);
  core::GraphAccess& graph = writable(call);
  const std::uint64_t id = graph.create_node(labels, std::move(properties));
  count(&cypher::eval::QueryStatistics::nodes_created);
  cypher::operators::check_node_constraints(graph, id);
  return id;
}

// One body for both names; the plural ends in "s".
std::vector<cypher::frame::Row> create_nodes(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const bool plural = apoc.lowered.ends_with('s');
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const std::vector<std::string> labels = labels_from_value(eval_argument(call, 0, input));
    CypherValue properties = eval_argument(call, 1, input);
    std::vector<ProcedureRow> rows;
    auto create = [&](const CypherValue& value) {
      const std::uint64_t id = create_one_node(call, labels, value);
      rows.push_back(ProcedureRow{}.add("node", CypherValue::node_ref(id)));
    };
    if (!plural) {
      create(properties);
    } else if (properties.is(ValueKind::List)) {
      for (const CypherValue& value : properties.as_list()) create(value);
    } else if (!properties.is_null()) {
      create(properties);
    }
    return rows;
  });
}

bool is_node(const CypherValue& v) { return v.is(ValueKind::Node) || v.is(ValueKind::NodeRef); }

std::uint64_t node_id(const CypherValue& v) {
  return v.is(ValueKind::Node) ? v.as_node().id : v.as_node_ref().id;
}

std::vector<cypher::frame::Row> create_relationship(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue start = eval_argument(call, 0, input);
    const CypherValue type = eval_argument(call, 1, input);
    if (!type.is(ValueKind::String)) {
      throw CypherError::type("relationship type must be a STRING, got " +
                              std::string(type.type_name()));
    }
    const CypherValue properties = eval_argument(call, 2, input);
    const CypherValue end = eval_argument(call, 3, input);
    if (!is_node(start) || !is_node(end)) {
      throw CypherError::type("apoc.create.relationship needs NODE start and end");
    }
    core::PropertyMap stored = procedure_property_map(properties);
    core::GraphAccess& graph = writable(call);
    const std::uint64_t from = node_id(start);
    const std::uint64_t to = node_id(end);
    const std::uint64_t id = graph.create_edge(from, to, type.as_string(), std::move(stored));
    count(&cypher::eval::QueryStatistics::relationships_created);
    cypher::operators::check_relationship_constraints(graph, id);
    const std::uint32_t type_id = graph.interner().lookup(type.as_string()).value_or(0);
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}.add("rel", CypherValue::edge_ref({id, type_id, from, to})));
    return rows;
  });
}

std::vector<cypher::frame::Row> create_uuids(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const bool wants_uuid = yield_slot_of(call, "uuid").has_value();
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue n = eval_argument(call, 0, input);
    const std::int64_t count = n.is(ValueKind::Integer) && n.as_int() > 0 ? n.as_int() : 0;
    std::vector<ProcedureRow> rows;
    for (std::int64_t i = 0; i < count; ++i) {
      // A huge count stops at the time-out or the memory limit, not at exhaustion.
      if ((i & 4095) == 4095) cypher::eval::check_query_limits();
      ProcedureRow row;
      row.add("row", CypherValue::integer(i));
      if (wants_uuid) row.add("uuid", cypher::functions::call_builtin("randomuuid", {}));
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

std::vector<cypher::frame::Row> create_family(const ApocCall& apoc) {
  const std::string_view name = apoc.lowered;
  if (name == "apoc.create.relationship") return create_relationship(apoc);
  if (name == "apoc.create.uuids") return create_uuids(apoc);
  return create_nodes(apoc);
}

}  // namespace

void install_create_procedures() { set_family_handler("create", &create_family); }

}  // namespace lumivale::apoc
