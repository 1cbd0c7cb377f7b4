#include "server/bolt/schema_info.h"

#include <algorithm>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_error.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "server/bolt/interceptor.h"
#include "server/bolt/transaction.h"
#include "server/registry/database_handle.h"
#include "server/statement/reader_wait.h"

namespace lumivale::server::bolt {

namespace {

using cypher::CypherValue;
using cypher::executor::Record;

// A fresh snapshot of the connection's database, or the failure answer (FAILED entered). It is
// one of the user's reads: within its share of the reader slots, and never the administrators'
// reserve unless the user is one.
std::variant<core::ReadTx, BoltResponse> snapshot(BoltConnection& c) {
  try {
    statement::ReaderClaim claim = statement::begin_read_for(
        c.database_handle->graph(), std::chrono::steady_clock::now(), reader_caller(c));
    if (claim.read) return std::move(*claim.read);
    if (claim.refusal) return read_refused(c, *claim.refusal);
    return read_begin_timed_out(c);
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

}  // namespace lumivale::server::bolt
