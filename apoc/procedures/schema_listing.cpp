// apoc.schema.nodes and apoc.schema.relationships list the property indexes of nodes and of
// relationships in their registries' order (constraint-backing ones included; every index is a
// RANGE index and ONLINE), evaluating no argument. apoc.schema.properties.distinct and
// distinctCount report the distinct values of one property per label, keyed by the value's text
// and ordered by its bytes, the first value seen kept and every node counted.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_limits.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::property_into_value;
using cypher::ValueKind;

namespace {

constexpr std::size_t kNodesPerLimitCheck = 4096;
constexpr char kCompositeSeparator = '\x1f';

std::string name_of(const core::Interner& interner, std::uint32_t id) {
  const std::optional<std::string_view> name = interner.try_name(id);
  return name ? std::string(*name) : std::string();
}

// The joined key of a composite index split back into its names, empty pieces kept.
CypherValue property_names(std::string_view key) {
  CypherValue::List names;
  for (;;) {
    const std::size_t cut = key.find(kCompositeSeparator);
    names.push_back(CypherValue::string(std::string(key.substr(0, cut))));
    if (cut == std::string_view::npos) break;
    key.remove_prefix(cut + 1);
  }
  return CypherValue::list(std::move(names));
}

ProcedureRow index_row(std::string name, std::string label, CypherValue properties) {
  ProcedureRow row;
  row.add("name", CypherValue::string(std::move(name)));
  row.add("label", CypherValue::string(std::move(label)));
  row.add("type", CypherValue::string("RANGE"));
  row.add("properties", std::move(properties));
  row.add("status", CypherValue::string("ONLINE"));
  return row;
}

std::vector<cypher::frame::Row> schema_indexes(const ApocCall& apoc) {
  const core::GraphAccess& graph = apoc.call.graph;
  const core::Interner& interner = graph.interner();
  std::vector<ProcedureRow> rows;
  if (apoc.lowered.ends_with("relationships")) {
    if (const std::shared_ptr<const core::EdgeIndexRegistry> registry = graph.edge_indexes()) {
      for (const core::EdgeIndexInfo& index : registry->list()) {
        rows.push_back(index_row(index.name, name_of(interner, index.type_id),
                                 index.key_id ? property_names(name_of(interner, *index.key_id))
                                              : CypherValue::list({})));
      }
    }
  } else if (const std::shared_ptr<const core::NodeIndexRegistry> registry = graph.indexes()) {
    for (const auto& [pair, index] : registry->by_key()) {
      rows.push_back(index_row(index ? index->name : std::string(), name_of(interner, pair.first),
                               property_names(name_of(interner, pair.second))));
    }
  }
  const auto copy_rows = [&](const cypher::frame::Row&) { return rows; };
  return run_per_row(apoc.call, copy_rows);
}

struct DistinctEntry {
  CypherValue first;
  std::int64_t count = 0;
};

// The label's value table: text form -> (first value, count), in byte order of the text.
std::map<std::string, DistinctEntry> value_table(const core::GraphAccess& graph,
                                                 const std::string& label,
                                                 const std::optional<std::uint32_t>& key_id) {
  std::map<std::string, DistinctEntry> table;
  if (!key_id) return table;  // a name the graph never used is on no node
  // Most values repeat: their texts are found by hash before the ordered table is touched.
  std::unordered_map<std::string, DistinctEntry*> seen;
  const core::IdList nodes = graph.nodes_with_label(label);
  std::size_t next_check = kNodesPerLimitCheck;
  std::size_t visited = 0;
  std::string text;
  for (const std::uint64_t node : nodes) {
    if (++visited == next_check) {
      cypher::eval::check_query_limits();
      next_check += kNodesPerLimitCheck;
    }
    std::optional<core::PropertyValue> stored;
    try {
      stored = graph.node_property_by_key(node, *key_id);
    } catch (const core::GraphError&) {
      continue;
    }
    if (!stored) continue;
    CypherValue value = property_into_value(std::move(*stored));
    if (value.is(ValueKind::String)) {
      text = value.as_string();
    } else {
      text.clear();
      cypher::values::fmt_value(text, value);
    }
    if (const auto hit = seen.find(text); hit != seen.end()) {
      ++hit->second->count;
      continue;
    }
    auto [entry, inserted] = table.try_emplace(text, DistinctEntry{std::move(value), 0});
    ++entry->second.count;
    seen.emplace(text, &entry->second);
  }
  return table;
}

std::vector<cypher::frame::Row> distinct_values(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const core::GraphAccess& graph = call.graph;
  const bool counts = apoc.lowered.ends_with("count");
  const auto per_row = [&](const cypher::frame::Row& input) {
    const std::optional<CypherValue> label_arg = eval_optional_argument(call, 0, input);
    const std::optional<CypherValue> key_arg = eval_optional_argument(call, 1, input);
    const std::string key =
        key_arg && key_arg->is(ValueKind::String) ? key_arg->as_string() : std::string();
    std::vector<std::string> labels;
    if (label_arg && label_arg->is(ValueKind::String) && !label_arg->as_string().empty()) {
      labels.push_back(label_arg->as_string());
    } else {
      labels = graph.labels();
    }
    const std::optional<std::uint32_t> key_id = graph.interner().lookup(key);
    std::vector<ProcedureRow> rows;
    for (const std::string& label : labels) {
      std::map<std::string, DistinctEntry> table = value_table(graph, label, key_id);
      if (!counts) {
        CypherValue::List values;
        values.reserve(table.size());
        for (auto& [text, entry] : table) values.push_back(std::move(entry.first));
        rows.push_back(ProcedureRow{}.add("value", CypherValue::list(std::move(values))));
        continue;
      }
      for (auto& [text, entry] : table) {
        rows.push_back(ProcedureRow{}
                           .add("label", CypherValue::string(label))
                           .add("key", CypherValue::string(key))
                           .add("value", std::move(entry.first))
                           .add("count", CypherValue::integer(entry.count)));
      }
    }
    return rows;
  };
  return run_per_row(call, per_row);
}

}  // namespace

void install_schema_listing_procedures() {
  set_family_handler("schema_indexes", &schema_indexes);
  set_family_handler("distinct_values", &distinct_values);
}

}  // namespace lumivale::apoc
