#include "server/bolt/schema_info.h"

#include <algorithm>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_error.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "cypher/unicode_text.h"
#include "server/bolt/interceptor.h"
#include "server/bolt/run.h"
#include "server/bolt/server_error.h"
#include "server/registry/database_handle.h"

namespace lumivale::server::bolt {

namespace {

using cypher::CypherValue;
using cypher::executor::Record;

// A fresh snapshot of the connection's database, or the failure answer (FAILED entered).
std::variant<core::ReadTx, BoltResponse> snapshot(BoltConnection& c) {
  try {
    return c.database_handle->graph().begin_read();
  } catch (const core::GraphError& e) {
    return c.fail(kTransientDatabaseError, e.what());
  }
}

std::string name_of(const core::Interner& interner, std::uint32_t id) {
  return std::string(interner.try_name(id).value_or(std::string_view()));
}

// A composite index's key name joins its components with U+001F; rows show them with ",".
std::string property_text(std::string name) {
  std::replace(name.begin(), name.end(), '\x1f', ',');
  return name;
}

Record index_row(const char* kind, std::string label, std::string property, std::size_t count) {
  return {CypherValue::string(kind), CypherValue::string(std::move(label)),
          CypherValue::string(std::move(property)),
          CypherValue::integer(static_cast<std::int64_t>(count))};
}

}  // namespace

BoltResponse show_index_info(BoltConnection& c) {
  auto opened = snapshot(c);
  if (auto* failure = std::get_if<BoltResponse>(&opened)) return std::move(*failure);
  core::ReadTx& read = std::get<core::ReadTx>(opened);
  const std::shared_ptr<const core::NodeIndexRegistry> nodes = read.indexes();
  const std::shared_ptr<const core::EdgeIndexRegistry> edges = read.edge_indexes();
  const core::Interner& interner = read.interner();
  std::vector<Record> rows;
  {
    // The writer changes trees in place: count entries inside the snapshot's stripe.
    auto stripe = c.database_handle->graph().stripes().read(read.slot());
    if (nodes) {
      for (const auto& [pair, index] : nodes->by_key()) {
        rows.push_back(index_row("label+property", name_of(interner, index->label_id),
                                 property_text(name_of(interner, index->key_id)),
                                 index->tree.entry_count()));
      }
    }
    if (edges) {
      for (const auto& [pair, index] : edges->by_key()) {
        rows.push_back(index_row("edge+property", name_of(interner, index->type_id),
                                 property_text(name_of(interner, index->key_id)),
                                 index->tree.entry_count()));
      }
      for (const auto& [type_id, name] : edges->type_only()) {
        rows.push_back(index_row("edge+type", name_of(interner, type_id), "", 0));
      }
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Record& a, const Record& b) {
    if (a[0].as_string() != b[0].as_string()) return a[0].as_string() < b[0].as_string();
    return a[1].as_string() < b[1].as_string();
  });
  return admin_result_response(c, {"index type", "label", "property", "count"}, std::move(rows), 0);
}

BoltResponse show_constraint_info(BoltConnection& c) {
  auto opened = snapshot(c);
  if (auto* failure = std::get_if<BoltResponse>(&opened)) return std::move(*failure);
  core::ReadTx& read = std::get<core::ReadTx>(opened);
  const std::shared_ptr<const core::ConstraintRegistry> constraints = read.constraints();
  const core::Interner& interner = read.interner();
  std::vector<Record> rows;
  if (constraints) {
    for (const core::Constraint& k : constraints->constraints()) {
      CypherValue::List properties;
      for (std::uint32_t key : k.keys()) {
        properties.push_back(CypherValue::string(name_of(interner, key)));
      }
      rows.push_back({CypherValue::string(core::constraint_kind_text(k.on_relationships, k.kind)),
                      CypherValue::string(name_of(interner, k.label_or_type)),
                      CypherValue::list(std::move(properties)), CypherValue::string("")});
    }
  }
  return admin_result_response(c, {"constraint type", "label", "properties", "data_type"},
                               std::move(rows), 0);
}

std::optional<BoltResponse> procedure_shortcut(BoltConnection& c, std::string_view statement) {
  if (statement.size() <= 5 || !cypher::equals_ascii_ci(statement.substr(0, 4), "CALL") ||
      statement[4] != ' ') {
    return std::nullopt;
  }
  std::string_view p = cypher::trim_white_space(statement.substr(5));
  while (p.size() >= 2 && p.substr(p.size() - 2) == "()") p.remove_suffix(2);
  while (!p.empty() && p.back() == '(') p.remove_suffix(1);
  const std::string name = cypher::ascii_lower(cypher::trim_white_space(p));
  if (name == "db.ping") return admin_result_response(c, {}, {}, 0);
  // The others are answered by the engine's own procedures, so both routes agree, but always on
  // a fresh snapshot of what is committed.
  const char* call = name == "db.labels"              ? "CALL db.labels()"
                     : name == "db.relationshiptypes" ? "CALL db.relationshipTypes()"
                     : name == "db.propertykeys"      ? "CALL db.propertyKeys()"
                     : name == "dbms.components"      ? "CALL dbms.components()"
                                                      : nullptr;
  if (!call) return std::nullopt;
  auto opened = snapshot(c);
  if (auto* failure = std::get_if<BoltResponse>(&opened)) return std::move(*failure);
  core::ReadTx& read = std::get<core::ReadTx>(opened);
  cypher::executor::QueryResult result;
  try {
    StatementThreadGuard guard(c.user, std::nullopt);
    result = cypher::session::execute_query(read, call, {});
  } catch (const cypher::CypherError& e) {
    const StatusAnswer a = neo_status_code(query_error_to_server_error(e));
    return c.fail(a.code, a.message);
  }
  return admin_result_response(c, std::move(result.columns), std::move(result.records), 0);
}

}  // namespace lumivale::server::bolt
