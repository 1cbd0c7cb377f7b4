#include "cypher/operators/call/system_procedures.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/frame/slot_value.h"
#include "cypher/operators/call/procedure_args.h"
#include "cypher/operators/call/schema_type_properties.h"
#include "cypher/settings/settings.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cypher::operators {
namespace {

constexpr std::string_view kEngineVersion = "0.8.2";
constexpr std::size_t kSchemaSampleLimit = 10000;

constexpr std::string_view kStopWords[] = {
    "a",   "an",    "and",  "are",   "as",    "at",   "be",   "but",   "by",  "for",  "if",
    "in",  "into",  "is",   "it",    "no",    "not",  "of",   "on",    "or",  "such", "that",
    "the", "their", "then", "there", "these", "they", "this", "to",    "was", "will", "with",
    "we",  "you",   "your", "i",     "he",    "she",  "him",  "her",   "his", "hers", "our",
    "us",  "from",  "has",  "have",  "had",   "were", "been", "being", "do",  "does", "did",
    "so",  "than",  "too",  "very",  "can",   "just", "about"};
static_assert(std::size(kStopWords) == 62);

enum class Procedure {
  Labels,
  RelationshipTypes,
  PropertyKeys,
  SchemaVisualization,
  NodeTypeProperties,
  RelTypeProperties,
  Analyzers,
  StatsAcknowledge,
  StatsRetrieve,
  NoRows,
  ClearQueryCaches,
  Info,
  Components,
  ListConfig,
  ListConnections,
  KillConnections,
  Upgrade,
  UpgradeStatus,
};

struct NamedProcedure {
  std::string_view name;
  Procedure procedure;
};

constexpr NamedProcedure kProcedures[] = {
    {"db.labels", Procedure::Labels},
    {"db.relationshipTypes", Procedure::RelationshipTypes},
    {"db.propertyKeys", Procedure::PropertyKeys},
    {"db.schema.visualization", Procedure::SchemaVisualization},
    {"db.schema.nodeTypeProperties", Procedure::NodeTypeProperties},
    {"db.schema.relTypeProperties", Procedure::RelTypeProperties},
    {"db.index.fulltext.listAvailableAnalyzers", Procedure::Analyzers},
    {"db.stats.collect", Procedure::StatsAcknowledge},
    {"db.stats.stop", Procedure::StatsAcknowledge},
    {"db.stats.clear", Procedure::StatsAcknowledge},
    {"db.stats.retrieve", Procedure::StatsRetrieve},
    {"db.stats.status", Procedure::NoRows},
    {"db.stats.retrieveAllAnonymized", Procedure::NoRows},
    {"db.index.vector.queryRelationships", Procedure::NoRows},
    {"db.index.fulltext.queryRelationships", Procedure::NoRows},
    {"dbms.listCapabilities", Procedure::NoRows},
    {"db.clearQueryCaches", Procedure::ClearQueryCaches},
    {"db.info", Procedure::Info},
    {"dbms.info", Procedure::Info},
    {"dbms.components", Procedure::Components},
    {"dbms.listConfig", Procedure::ListConfig},
    {"dbms.listConnections", Procedure::ListConnections},
    {"dbms.killConnection", Procedure::KillConnections},
    {"dbms.killConnections", Procedure::KillConnections},
    {"dbms.upgrade", Procedure::Upgrade},
    {"dbms.upgradeStatus", Procedure::UpgradeStatus},
};

// Texts the procedures have no value for are empty strings, never null.
CypherValue text(std::string_view s) { return CypherValue::string(std::string(s)); }

CypherValue string_list(const auto& names) {
  CypherValue::List list;
  list.reserve(std::size(names));
  for (const auto& name : names) list.push_back(text(name));
  return CypherValue::list(std::move(list));
}

// The same rows for every input row, joined input-major.
std::vector<frame::Row> fixed_rows(const YieldBinding& binding, std::span<const frame::Row> input,
                                   std::vector<ProcedureRow> rows) {
  return bind_procedure_rows(binding, input, std::move(rows));
}

// Rows that depend on their input row: `make(row)` gives that row's procedure rows.
template <class Make>
std::vector<frame::Row> per_row(const YieldBinding& binding, std::span<const frame::Row> input,
                                Make&& make) {
  std::vector<frame::Row> out;
  out.reserve(input.size());
  for (const frame::Row& row : input) {
    std::vector<frame::Row> bound = bind_procedure_rows(binding, std::span(&row, 1), make(row));
    for (frame::Row& r : bound) out.push_back(std::move(r));
  }
  return out;
}

// The first eight bytes as a big-endian number (zero-padded): ordering by it orders by those bytes.
std::uint64_t leading_key(std::string_view s) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    key = (key << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  }
  return key;
}

// Names in unsigned byte order. Token names are short and mostly differ in their first bytes, so
// they are ordered by a number made of those first and compared in full only on a tie.
std::vector<std::string_view> sorted_names(const std::vector<std::string>& names) {
  std::vector<std::pair<std::uint64_t, std::string_view>> keyed;
  keyed.reserve(names.size());
  for (const std::string& name : names) keyed.emplace_back(leading_key(name), name);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  std::vector<std::string_view> sorted;
  sorted.reserve(keyed.size());
  for (const auto& [key, name] : keyed) sorted.push_back(name);
  return sorted;
}

std::vector<frame::Row> name_list(const std::vector<std::string>& names, std::string_view column,
                                  const YieldBinding& binding, std::span<const frame::Row> input) {
  // Byte order, so every route to these lists (the shortcuts included) answers alike.
  const std::vector<std::string_view> sorted = sorted_names(names);
  std::vector<frame::Row> out;
  std::optional<std::size_t> slot;
  if (binding.layout.size() != 0) {
    std::string_view variable = column;
    for (const auto& [item_column, item_variable] : binding.items) {
      if (item_column == column) {
        variable = item_variable;
        break;
      }
    }
    slot = binding.layout.slot_of(variable);
  }
  out.reserve(checked_row_count(input.size(), sorted.size()));
  for (const frame::Row& row : input) {
    for (std::string_view name : sorted) {
      frame::Row copy = frame::clone_row(row.slots());
      if (slot && *slot < copy.size()) copy[*slot] = frame::slot_from_value(text(name));
      out.push_back(std::move(copy));
    }
  }
  return out;
}

// Virtual nodes (one per label) and relationships (one per (source label, type, target label)
// seen on the first sampled relationships of each type).
std::vector<ProcedureRow> schema_picture(const core::GraphAccess& graph) {
  // Labels in byte order, like db.labels, so the virtual ids do not depend on the graph's tables.
  std::vector<std::string> labels = graph.labels();
  std::sort(labels.begin(), labels.end());
  std::unordered_map<std::string_view, std::uint64_t> label_ids;
  CypherValue::List nodes;
  nodes.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    label_ids.emplace(labels[i], i);
    NodeValue node;
    node.id = i;
    node.labels = {labels[i]};
    node.properties.emplace("name", core::PropertyValue(labels[i]));
    nodes.push_back(CypherValue::node(std::move(node)));
  }
  const core::Interner& interner = graph.interner();
  std::set<std::tuple<std::string, std::string, std::string>> triples;
  for (const std::string& type : graph.relationship_types()) {
    if (statement_deadline_passed()) break;
    const core::IdList ids = graph.edges_with_type(type);
    const std::size_t n = std::min(ids.size(), kSchemaSampleLimit);
    for (std::size_t i = 0; i < n; ++i) {
      try {
        const core::EdgeRef edge = graph.get_edge(ids[i]);
        const core::NodeRef source = graph.get_node(edge->source);
        const core::NodeRef target = graph.get_node(edge->target);
        for (std::uint32_t s : source->labels) {
          for (std::uint32_t t : target->labels) {
            triples.emplace(interner.name(s), type, interner.name(t));
          }
        }
      } catch (const core::GraphError&) {
        // An edge or endpoint that cannot be read adds nothing.
      }
    }
  }
  CypherValue::List relationships;
  std::uint64_t position = 0;
  for (const auto& [source, type, target] : triples) {
    const std::uint64_t id = position++;  // a skipped triple keeps its number
    auto s = label_ids.find(source);
    auto t = label_ids.find(target);
    if (s == label_ids.end() || t == label_ids.end()) continue;
    relationships.push_back(CypherValue::edge(EdgeValue{id, type, s->second, t->second, {}}));
  }
  std::vector<ProcedureRow> rows(1);
  rows[0].add("nodes", CypherValue::list(std::move(nodes)));
  rows[0].add("relationships", CypherValue::list(std::move(relationships)));
  return rows;
}

std::vector<ProcedureRow> analyzer_rows() {
  std::vector<ProcedureRow> rows;
  auto add = [&](std::string_view analyzer, std::string_view description, CypherValue stopwords) {
    ProcedureRow row;
    row.add("analyzer", text(analyzer));
    row.add("description", text(description));
    row.add("stopwords", std::move(stopwords));
    rows.push_back(std::move(row));
  };
  const CypherValue empty = CypherValue::list({});
  add("standard", "Unicode word tokeniser + lowercase; no stop-words, no stemming.", empty);
  add("english", "Standard + English stop-word removal + Porter stemming.",
      string_list(english_stop_words()));
  add("keyword", "Whole field value as a single, un-lowercased token.", empty);
  add("simple", "Unicode word tokeniser + lowercase (alias of standard).", empty);
  add("whitespace", "Split on whitespace only; no lowercasing or filtering.", empty);
  return rows;
}

std::vector<ProcedureRow> one_row(
    std::initializer_list<std::pair<std::string_view, CypherValue>> cells) {
  std::vector<ProcedureRow> rows(1);
  for (const auto& [column, value] : cells) rows[0].add(column, value);
  return rows;
}

// The ids a kill names: a string, each element of a list (strings as they are, other values as
// their display text), or the display text of any other value; none for null or no argument.
std::vector<std::string> requested_ids(const std::optional<std::vector<ast::Expr>>& arguments,
                                       const frame::Row& row, const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) {
  std::vector<std::string> ids;
  if (!arguments || arguments->empty()) return ids;
  CypherValue value = eval::eval_expr(arguments->front(), row, graph, layout);
  auto id_text = [](CypherValue& v) {
    return v.is(ValueKind::String) ? std::move(v.as_string()) : values::fmt_value(v);
  };
  if (value.is_null()) return ids;
  if (value.is(ValueKind::List)) {
    ids.reserve(value.as_list().size());
    for (CypherValue& item : value.as_list()) ids.push_back(id_text(item));
    return ids;
  }
  ids.push_back(id_text(value));
  return ids;
}

}  // namespace

std::span<const std::string_view> english_stop_words() { return kStopWords; }

std::vector<frame::Row> run_system_procedure(std::string_view name,
                                             std::span<const std::string_view> columns,
                                             const std::optional<std::vector<ast::Expr>>& arguments,
                                             const YieldBinding& binding,
                                             std::span<const frame::Row> input,
                                             const core::GraphAccess& graph) {
  if (columns.empty()) return clone_rows(input);
  const auto* found = std::find_if(std::begin(kProcedures), std::end(kProcedures),
                                   [&](const NamedProcedure& p) { return p.name == name; });
  if (found == std::end(kProcedures)) return {};
  const frame::FrameLayout& layout = binding.layout;
  switch (found->procedure) {
    case Procedure::Labels:
      return name_list(graph.labels(), "label", binding, input);
    case Procedure::RelationshipTypes:
      return name_list(graph.relationship_types(), "relationshipType", binding, input);
    case Procedure::PropertyKeys:
      return name_list(graph.property_keys(), "propertyKey", binding, input);
    case Procedure::SchemaVisualization:
      if (input.empty()) return {};
      return fixed_rows(binding, input, schema_picture(graph));
    case Procedure::NodeTypeProperties:
    case Procedure::RelTypeProperties:
      if (input.empty()) return {};
      return fixed_rows(
          binding, input,
          schema_type_properties_rows(graph, found->procedure == Procedure::RelTypeProperties));
    case Procedure::Analyzers:
      return fixed_rows(binding, input, analyzer_rows());
    case Procedure::StatsAcknowledge:
      return per_row(binding, input, [&](const frame::Row& row) {
        return one_row(
            {{"section", text(values::procedure_arg_text(arguments, row, graph, layout))},
             {"success", CypherValue::boolean(true)},
             {"message", text("")}});
      });
    case Procedure::StatsRetrieve:
      return per_row(binding, input, [&](const frame::Row& row) {
        return one_row(
            {{"section", text(values::procedure_arg_text(arguments, row, graph, layout))},
             {"data", CypherValue::map({})}});
      });
    case Procedure::NoRows:
      return {};
    case Procedure::ClearQueryCaches:
      return fixed_rows(binding, input, one_row({{"value", text("Query cache already cleared.")}}));
    case Procedure::Info:
      return fixed_rows(
          binding, input,
          one_row(
              {{"id", text("lumivale")}, {"name", text("lumivale")}, {"creationDate", text("")}}));
    case Procedure::Components: {
      const std::string_view versions[] = {kEngineVersion};
      return fixed_rows(binding, input,
                        one_row({{"name", text("Lumivale")},
                                 {"versions", string_list(versions)},
                                 {"edition", text("enterprise")}}));
    }
    case Procedure::ListConfig:
      return per_row(binding, input, [&](const frame::Row& row) {
        const std::string search = values::procedure_arg_text(arguments, row, graph, layout);
        std::vector<ProcedureRow> rows;
        for (settings::SettingRecord& s : settings::all_settings()) {
          if (!search.empty() && s.name.find(search) == std::string::npos) continue;
          ProcedureRow r;
          r.add("name", CypherValue::string(std::move(s.name)));
          r.add("description", CypherValue::string(std::move(s.description)));
          r.add("value", CypherValue::string(std::move(s.value)));
          r.add("dynamic", CypherValue::boolean(s.is_dynamic));
          r.add("defaultValue", CypherValue::string(std::move(s.default_value)));
          rows.push_back(std::move(r));
        }
        return rows;
      });
    case Procedure::ListConnections:
      return fixed_rows(binding, input,
                        one_row({{"connectionId", text("bolt-1")},
                                 {"connectTime", text("")},
                                 {"connector", text("bolt")},
                                 {"username", text("")},
                                 {"userAgent", text("")},
                                 {"serverAddress", text("")},
                                 {"clientAddress", text("")}}));
    case Procedure::KillConnections:
      return per_row(binding, input, [&](const frame::Row& row) {
        std::vector<ProcedureRow> rows;
        for (std::string& id : requested_ids(arguments, row, graph, layout)) {
          ProcedureRow r;
          r.add("connectionId", CypherValue::string(std::move(id)));
          r.add("username", text(""));
          r.add("message", text("Connection not found"));
          rows.push_back(std::move(r));
        }
        return rows;
      });
    case Procedure::Upgrade:
      return fixed_rows(
          binding, input,
          one_row({{"status", text("CURRENT")}, {"upgradeResult", text("Upgrade not required")}}));
    case Procedure::UpgradeStatus:
      return fixed_rows(binding, input,
                        one_row({{"status", text("CURRENT")},
                                 {"description", text("The database is at the current version.")},
                                 {"resolution", text("")}}));
  }
  return {};
}

}  // namespace lumivale::cypher::operators
