#include "server/http/routes/schema.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_error.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/schema_summary.h"
#include "core/interner.h"
#include "core/sync/striped_lock.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

JsonValue name_list(const std::vector<std::string>& names) {
  JsonArray out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(JsonValue{n});
  return JsonValue{std::move(out)};
}

JsonValue property_rows(const core::NamedKinds& kinds) {
  JsonArray out;
  out.reserve(kinds.size());
  for (const auto& [key, kind] : kinds) {
    JsonObject row;
    row["name"] = JsonValue{key};
    row["type"] = JsonValue{kind};
    out.push_back(JsonValue{std::move(row)});
  }
  return JsonValue{std::move(out)};
}

JsonValue detail_rows(const std::vector<std::pair<std::string, core::NamedKinds>>& samples) {
  JsonArray out;
  out.reserve(samples.size());
  for (const auto& [name, kinds] : samples) {
    JsonObject row;
    row["name"] = JsonValue{name};
    row["properties"] = property_rows(kinds);
    out.push_back(JsonValue{std::move(row)});
  }
  return JsonValue{std::move(out)};
}

// What the pool hands back: the answer, or the status and text of a refusal.
struct SchemaOutcome {
  int status = 200;
  JsonValue body;
};

}  // namespace

JsonArray schema_index_rows(const core::NodeIndexRegistry& indexes, const core::Interner& names) {
  JsonArray out;
  for (const auto& [pair, index] : indexes.by_key()) {
    const std::optional<std::string_view> label = names.try_name(pair.first);
    const std::optional<std::string_view> key = names.try_name(pair.second);
    if (!label || !key) continue;
    JsonObject row;
    row["entries"] = JsonValue{static_cast<std::uint64_t>(index->tree.id_count())};
    row["label"] = JsonValue{std::string(*label)};
    row["name"] = JsonValue{index->name};
    row["property"] = JsonValue{std::string(*key)};
    out.push_back(JsonValue{std::move(row)});
  }
  return out;
}

JsonArray schema_constraint_rows(const core::ConstraintRegistry& constraints,
                                 const core::Interner& names) {
  JsonArray out;
  for (const core::Constraint& c : constraints.constraints()) {
    const std::optional<std::string_view> label = names.try_name(c.label_or_type);
    const std::optional<std::string_view> key = names.try_name(c.key);
    if (!label || !key) continue;
    JsonObject row;
    row["label"] = JsonValue{std::string(*label)};
    row["name"] = JsonValue{c.name};
    row["property"] = JsonValue{std::string(*key)};
    row["type"] = JsonValue{core::constraint_kind_text(false, c.kind)};
    out.push_back(JsonValue{std::move(row)});
  }
  return out;
}

JsonValue schema_answer(core::SharedGraph& graph, const core::ReadTx& read) {
  JsonObject answer;
  {
    // One stripe for every part: the scans below join it rather than taking their own.
    core::StripedLock::ReadGuard in = graph.stripes().read(read.slot());
    const core::SchemaOverview overview = graph.schema_overview();
    const core::SchemaSamples samples = graph.schema_property_samples();
    const core::Interner& names = read.interner();
    JsonArray indexes;
    if (std::shared_ptr<const core::NodeIndexRegistry> registry = read.indexes()) {
      indexes = schema_index_rows(*registry, names);
    }
    JsonArray constraints;
    if (std::shared_ptr<const core::ConstraintRegistry> registry = read.constraints()) {
      constraints = schema_constraint_rows(*registry, names);
    }
    answer["constraints"] = JsonValue{std::move(constraints)};
    answer["indexes"] = JsonValue{std::move(indexes)};
    answer["labels"] = name_list(overview.labels);
    answer["labels_detail"] = detail_rows(samples.labels);
    answer["property_keys"] = property_rows(overview.property_keys);
    answer["relationship_types"] = name_list(overview.relationship_types);
    answer["relationship_types_detail"] = detail_rows(samples.relationship_types);
  }
  return JsonValue{std::move(answer)};
}

boost::asio::awaitable<HttpResponse> schema_handler(HttpState state, HttpRequest& request) {
  const std::map<std::string, std::string> query = query_map(request.query);
  const auto chosen = query.find("database");
  std::string name = chosen != query.end() ? chosen->second : state.registry->default_name();
  // A named task, not a temporary inside the co_await (which this compiler destroys twice).
  auto describe = [registry = state.registry, name]() {
    registry::HandlePtr handle = registry->get(name);
    if (!handle) return SchemaOutcome{404, error_body("database '" + name + "' not found")};
    std::optional<core::ReadTx> read;
    try {
      read.emplace(handle->graph().begin_read());
    } catch (const core::GraphError& e) {
      return SchemaOutcome{500, error_body(e.what())};
    }
    return SchemaOutcome{200, schema_answer(handle->graph(), *read)};
  };
  SchemaOutcome outcome = co_await run_blocking(std::move(describe));
  co_return json_into_response(outcome.body, outcome.status);
}

}  // namespace lumivale::server::http
