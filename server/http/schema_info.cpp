#include "server/http/schema_info.h"

#include <string>
#include <utility>

#include "core/graph/constraints.h"
#include "core/graph/node_index_registry.h"
#include "core/graph/schema_summary.h"
#include "core/interner.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

JsonValue names(const std::vector<std::string>& list) {
  JsonArray out;
  for (const std::string& n : list) out.push_back(JsonValue{n});
  return JsonValue{std::move(out)};
}

JsonValue described(const core::NamedKinds& kinds) {
  JsonArray out;
  for (const auto& [key, kind] : kinds) out.push_back(JsonValue{key + ": " + kind});
  return JsonValue{std::move(out)};
}

JsonValue details(const std::vector<std::pair<std::string, core::NamedKinds>>& samples,
                  const char* name_member) {
  JsonArray out;
  for (const auto& [name, kinds] : samples) {
    JsonObject item;
    item[name_member] = JsonValue{name};
    item["properties"] = described(kinds);
    out.push_back(JsonValue{std::move(item)});
  }
  return JsonValue{std::move(out)};
}

}  // namespace

JsonObject gather_schema_names(core::SharedGraph& graph) {
  const core::SchemaOverview overview = graph.schema_overview();
  const core::SchemaSamples samples = graph.schema_property_samples();
  JsonObject out;
  out["labels"] = names(overview.labels);
  out["relationship_types"] = names(overview.relationship_types);
  out["property_keys"] = described(overview.property_keys);
  out["labels_detail"] = details(samples.labels, "label");
  out["relationship_types_detail"] = details(samples.relationship_types, "type");
  return out;
}

SchemaRules gather_schema_rules(const core::ReadTx& read) {
  const core::Interner& names = read.interner();
  SchemaRules out;
  if (std::shared_ptr<const core::NodeIndexRegistry> indexes = read.indexes()) {
    for (const auto& [pair, index] : indexes->by_key()) {
      const std::optional<std::string_view> label = names.try_name(pair.first);
      const std::optional<std::string_view> key = names.try_name(pair.second);
      if (!label || !key) continue;
      JsonObject item;
      item["entries"] = JsonValue{static_cast<std::uint64_t>(index->tree.id_count())};
      item["label"] = JsonValue{std::string(*label)};
      item["property"] = JsonValue{std::string(*key)};
      out.indexes.push_back(JsonValue{std::move(item)});
    }
  }
  if (std::shared_ptr<const core::ConstraintRegistry> constraints = read.constraints()) {
    for (const core::Constraint& c : constraints->constraints()) {
      const std::optional<std::string_view> label = names.try_name(c.label_or_type);
      const std::optional<std::string_view> key = names.try_name(c.key);
      if (!label || !key) continue;
      JsonObject item;
      item["label"] = JsonValue{std::string(*label)};
      item["property"] = JsonValue{std::string(*key)};
      item["type"] = JsonValue{core::constraint_kind_text(false, c.kind)};
      out.constraints.push_back(JsonValue{std::move(item)});
    }
  }
  return out;
}

}  // namespace lumivale::server::http
