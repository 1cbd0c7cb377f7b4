// apoc.search.node, nodeAll, nodeReduced, nodeAllReduced and multiSearchReduced: the nodes of the
// labels a map names whose listed properties compare with one value under one operator. "nodeall"
// in the name asks every listed property to match, "reduced" asks for id, labels and the matched
// values instead of the node. No index is consulted: every node of each label is read.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/values_equal.h"
#include "cypher/unicode_text.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::property_into_value;
using cypher::unicode_lower;
using cypher::ValueKind;

namespace {

constexpr std::size_t kNodesPerLimitCheck = 4096;

enum class Operator { Equal, Less, Greater, Contains, StartsWith, EndsWith, Nothing };

Operator operator_of(const CypherValue& value) {
  if (!value.is(ValueKind::String)) return Operator::Equal;
  const std::string text = unicode_lower(value.as_string());
  if (text == "exact" || text == "=") return Operator::Equal;
  if (text == "<") return Operator::Less;
  if (text == ">") return Operator::Greater;
  if (text == "contains") return Operator::Contains;
  if (text == "starts with") return Operator::StartsWith;
  if (text == "ends with") return Operator::EndsWith;
  return Operator::Nothing;
}

bool matches(Operator op, const CypherValue& property, const CypherValue& search) {
  switch (op) {
    case Operator::Equal:
      return cypher::eval::values_equal(property, search);
    case Operator::Less:
      return cypher::eval::compare_values(property, search) == cypher::eval::Ordering::Less;
    case Operator::Greater:
      return cypher::eval::compare_values(property, search) == cypher::eval::Ordering::Greater;
    case Operator::Contains:
    case Operator::StartsWith:
    case Operator::EndsWith: {
      if (!property.is(ValueKind::String) || !search.is(ValueKind::String)) return false;
      const std::string_view text = property.as_string();
      const std::string_view part = search.as_string();
      if (op == Operator::Contains) return text.find(part) != std::string_view::npos;
      return op == Operator::StartsWith ? text.starts_with(part) : text.ends_with(part);
    }
    case Operator::Nothing:
      return false;
  }
  return false;
}

std::optional<std::vector<std::string>> property_names(const CypherValue& entry) {
  if (entry.is(ValueKind::String)) return std::vector<std::string>{entry.as_string()};
  if (!entry.is(ValueKind::List)) return std::nullopt;
  std::vector<std::string> names;
  for (const CypherValue& name : entry.as_list()) {
    names.push_back(name.is(ValueKind::String) ? name.as_string()
                                               : cypher::values::fmt_value(name));
  }
  return names;
}

// A key the graph never interned is on no node.
std::optional<CypherValue> read_property(const core::GraphAccess& graph, std::uint64_t node,
                                         std::optional<std::uint32_t> key) {
  if (!key) return std::nullopt;
  try {
    std::optional<core::PropertyValue> stored = graph.node_property_by_key(node, *key);
    if (!stored) return std::nullopt;
    return property_into_value(std::move(*stored));
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

CypherValue label_names(const core::GraphAccess& graph, std::uint64_t node) {
  CypherValue::List names;
  try {
    const core::NodeRef record = graph.get_node(node);
    for (const std::uint32_t id : record->labels) {
      names.push_back(CypherValue::string(std::string(graph.interner().name(id))));
    }
  } catch (const core::GraphError&) {
    names.clear();
  }
  return CypherValue::list(std::move(names));
}

struct SearchFlags {
  bool all = false;
  bool reduced = false;
};

std::vector<ProcedureRow> property_search_rows(const cypher::procedure::FamilyCall& call,
                                               const cypher::frame::Row& input, SearchFlags flags) {
  const CypherValue map = eval_argument(call, 0, input);
  const CypherValue op_value = eval_argument(call, 1, input);
  const CypherValue search = eval_argument(call, 2, input);
  std::vector<ProcedureRow> rows;
  if (!map.is(ValueKind::Map)) return rows;
  const Operator op = operator_of(op_value);
  const core::GraphAccess& graph = call.graph;
  std::unordered_set<std::uint64_t> returned;
  std::vector<std::pair<std::string, CypherValue>> found;
  std::size_t scanned = 0;
  for (const auto& [label, entry] : map.as_map()) {
    const std::optional<std::vector<std::string>> names = property_names(entry);
    if (!names) continue;
    std::vector<std::optional<std::uint32_t>> keys;
    keys.reserve(names->size());
    for (const std::string& name : *names) keys.push_back(graph.interner().lookup(name));
    for (const std::uint64_t node : graph.nodes_with_label(label)) {
      if (++scanned % kNodesPerLimitCheck == 0) cypher::eval::check_query_limits();
      if (returned.contains(node)) continue;
      found.clear();
      for (std::size_t k = 0; k < names->size(); ++k) {
        std::optional<CypherValue> value = read_property(graph, node, keys[k]);
        if (value && matches(op, *value, search)) found.emplace_back((*names)[k], std::move(*value));
      }
      const bool qualifies = flags.all ? found.size() == names->size() : !found.empty();
      if (!qualifies) continue;
      returned.insert(node);
      if (!flags.reduced) {
        rows.push_back(ProcedureRow{}.add("node", CypherValue::node_ref(node)));
        continue;
      }
      std::stable_sort(found.begin(), found.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      CypherValue::Map values;
      for (auto& [name, value] : found) values.insert_or_assign(name, std::move(value));
      rows.push_back(ProcedureRow{}
                         .add("id", CypherValue::integer(static_cast<std::int64_t>(node)))
                         .add("labels", label_names(graph, node))
                         .add("values", CypherValue::map(std::move(values))));
    }
  }
  return rows;
}

std::vector<cypher::frame::Row> search(const ApocCall& apoc) {
  const SearchFlags flags{apoc.lowered.find("nodeall") != std::string_view::npos,
                          apoc.lowered.find("reduced") != std::string_view::npos};
  return run_per_row(apoc.call, [&](const cypher::frame::Row& input) {
    return property_search_rows(apoc.call, input, flags);
  });
}

}  // namespace

void install_search_procedures() { set_family_handler("search", &search); }

}  // namespace lumivale::apoc
