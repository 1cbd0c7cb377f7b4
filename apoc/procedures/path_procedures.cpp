// apoc.path.expand, apoc.path.spanningTree and apoc.path.subgraphNodes: one body over the path
// expander, whose mode is the last component of the lower-cased name. expand takes its filters
// and levels by position (minimum 1, no maximum); the other two read them from a configuration
// map with exact-case keys (minLevel 0, no maximum). Values of the wrong kind give the defaults;
// a start that is not a node gives no rows.
#include <optional>
#include <string>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/path_expansion/expand_paths.h"
#include "apoc/procedures/column_rows.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

struct WalkSettings {
  std::string rel_filter;
  std::string label_filter;
  std::int64_t minimum = 1;
  std::uint64_t maximum = paths::kNoMaximumLevel;
};

std::string text_or_empty(const std::optional<CypherValue>& value) {
  if (value && value->is(ValueKind::String)) return value->as_string();
  return {};
}

// A negative maximum reaches the expander as a huge unsigned number: no bound.
std::uint64_t maximum_of(const CypherValue* value) {
  if (value == nullptr || !value->is(ValueKind::Integer)) return paths::kNoMaximumLevel;
  return static_cast<std::uint64_t>(value->as_int());
}

WalkSettings positional_settings(const cypher::procedure::FamilyCall& call,
                                 const cypher::frame::Row& input) {
  WalkSettings settings;
  settings.rel_filter = text_or_empty(eval_optional_argument(call, 1, input));
  settings.label_filter = text_or_empty(eval_optional_argument(call, 2, input));
  const std::optional<CypherValue> minimum = eval_optional_argument(call, 3, input);
  if (minimum && minimum->is(ValueKind::Integer)) settings.minimum = minimum->as_int();
  const std::optional<CypherValue> maximum = eval_optional_argument(call, 4, input);
  settings.maximum = maximum_of(maximum ? &*maximum : nullptr);
  return settings;
}

WalkSettings configured_settings(const cypher::procedure::FamilyCall& call,
                                 const cypher::frame::Row& input) {
  WalkSettings settings;
  settings.minimum = 0;
  const std::optional<CypherValue> config = eval_optional_argument(call, 1, input);
  if (!config || !config->is(ValueKind::Map)) return settings;
  const CypherValue::Map& map = config->as_map();
  const auto find = [&](std::string_view key) -> const CypherValue* {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  if (const CypherValue* v = find("relationshipFilter"); v && v->is(ValueKind::String)) {
    settings.rel_filter = v->as_string();
  }
  if (const CypherValue* v = find("labelFilter"); v && v->is(ValueKind::String)) {
    settings.label_filter = v->as_string();
  }
  if (const CypherValue* v = find("minLevel"); v && v->is(ValueKind::Integer)) {
    settings.minimum = v->as_int();
  }
  settings.maximum = maximum_of(find("maxLevel"));
  return settings;
}

std::optional<std::uint64_t> node_id_of(const CypherValue& value) {
  if (value.is(ValueKind::NodeRef)) return value.as_node_ref().id;
  if (value.is(ValueKind::Node)) return value.as_node().id;
  return std::nullopt;
}

// A walk can return a million paths: rows are made straight from the input row.
std::vector<cypher::frame::Row> path_procedures(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const std::string_view lowered = apoc.lowered;
  const std::string_view mode = lowered.substr(lowered.rfind('.') + 1);
  const bool node_rows = mode == "subgraphnodes";
  ColumnRows out(call, node_rows ? "node" : "path");
  for (const cypher::frame::Row& input : call.rows) {
    const CypherValue start = eval_argument(call, 0, input);
    const std::optional<std::uint64_t> start_id = node_id_of(start);
    if (!start_id) continue;
    const WalkSettings settings =
        mode == "expand" ? positional_settings(call, input) : configured_settings(call, input);
    const paths::ExpandedPaths found =
        paths::expand_paths(call.graph, *start_id, settings.rel_filter, settings.label_filter,
                            settings.minimum, settings.maximum, mode);
    out.reserve_more(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      out.add(input, node_rows ? CypherValue::node_ref(found.end_node(i)) : found.path_value(i));
    }
  }
  return out.take();
}

}  // namespace

void install_path_procedures() { set_family_handler("path_expand", &path_procedures); }

}  // namespace lumivale::apoc
