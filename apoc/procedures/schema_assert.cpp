// apoc.schema.assert: the node property indexes and unique constraints brought in line with two
// requested maps. What is asked for and exists is kept, what is missing is created under a
// generated name, and (unless the third argument is false) what exists and is not asked for is
// dropped. The schema changes once per call, against snapshots taken before the first change;
// the records are repeated for every input row, and a call without input rows changes nothing.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_access.h"
#include "core/graph/joined_names.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/frame/row.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using PropertyList = std::vector<std::string>;
// Label (or relationship type) to its requested property lists, ordered by name.
using AssertionMap = std::map<std::string, std::vector<PropertyList>, std::less<>>;

struct SchemaEntry {
  std::string label;
  PropertyList properties;
  std::string name;
};

struct SchemaRecord {
  std::string label;
  PropertyList properties;
  bool unique;
  const char* action;
};

constexpr std::string_view kConstraintIndexPrefix = "__constraint_";

// A Map of label to a List of requests; a String request is one property, a List
// one property list of its Strings. Anything else gives the empty map, a label whose value is not
// a List asks for nothing on it, and other requests are skipped.
AssertionMap read_schema_assertion_map(const cypher::procedure::FamilyCall& call, std::size_t index,
                                       const cypher::frame::Row& row) {
  AssertionMap out;
  const std::optional<CypherValue> value = eval_optional_argument(call, index, row);
  if (!value || !value->is(ValueKind::Map)) return out;
  for (const auto& [label, requests] : value->as_map()) {
    std::vector<PropertyList>& lists = out[label];
    if (!requests.is(ValueKind::List)) continue;
    for (const CypherValue& request : requests.as_list()) {
      if (request.is(ValueKind::String)) {
        lists.push_back({request.as_string()});
      } else if (request.is(ValueKind::List)) {
        PropertyList names;
        for (const CypherValue& name : request.as_list()) {
          if (name.is(ValueKind::String)) names.push_back(name.as_string());
        }
        lists.push_back(std::move(names));
      }
    }
  }
  return out;
}

// The node property indexes but those backing constraints, in the registry's order; a composite
// index's joined key is split back into its names.
std::vector<SchemaEntry> existing_property_indexes(const core::GraphAccess& graph) {
  std::vector<SchemaEntry> out;
  const std::shared_ptr<const core::NodeIndexRegistry> registry = graph.indexes();
  if (registry == nullptr) return out;
  const core::Interner& interner = graph.interner();
  for (const auto& [pair, index] : registry->by_key()) {
    if (index->name.starts_with(kConstraintIndexPrefix)) continue;
    SchemaEntry entry{std::string(interner.name(index->label_id)), {}, index->name};
    const std::string_view joined = interner.name(index->key_id);
    std::size_t at = 0;
    for (;;) {
      const std::size_t next = joined.find(core::kNameSeparator, at);
      entry.properties.emplace_back(joined.substr(at, next - at));
      if (next == std::string_view::npos) break;
      at = next + 1;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The unique constraints, on nodes and on relationships, in the registry's order.
std::vector<SchemaEntry> existing_unique_constraints(const core::GraphAccess& graph) {
  std::vector<SchemaEntry> out;
  const std::shared_ptr<const core::ConstraintRegistry> registry = graph.constraints();
  if (registry == nullptr) return out;
  const core::Interner& interner = graph.interner();
  for (const core::Constraint& constraint : registry->constraints()) {
    if (!(constraint.kind == core::ConstraintKind::unique())) continue;
    SchemaEntry entry{std::string(interner.name(constraint.label_or_type)), {}, constraint.name};
    for (const std::uint32_t key : constraint.keys()) {
      entry.properties.emplace_back(interner.name(key));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

bool contains_property_list(const PropertyList& properties,
                            const std::vector<PropertyList>& lists) {
  for (const PropertyList& list : lists) {
    if (list == properties) return true;
  }
  return false;
}

void add_to(std::uint64_t cypher::eval::QueryStatistics::*counter) {
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    ++(statistics->*counter);
}

std::string generated_name(std::string_view prefix, const std::string& label,
                           const PropertyList& properties) {
  std::string name(prefix);
  name += label;
  for (const std::string& property : properties) name += "_" + property;
  return name;
}

bool exists_in(const std::vector<SchemaEntry>& entries, const std::string& label,
               const PropertyList& properties) {
  for (const SchemaEntry& entry : entries) {
    if (entry.label == label && entry.properties == properties) return true;
  }
  return false;
}

bool requested(const AssertionMap& map, const SchemaEntry& entry) {
  const auto found = map.find(entry.label);
  return found != map.end() && contains_property_list(entry.properties, found->second);
}

// Keeps or creates every requested object; `create` makes one under its generated name.
template <class Create>
void keep_or_create(const AssertionMap& wanted, const std::vector<SchemaEntry>& existing,
                    bool unique, Create&& create, std::vector<SchemaRecord>& records) {
  for (const auto& [label, lists] : wanted) {
    for (const PropertyList& properties : lists) {
      if (properties.empty()) continue;
      if (exists_in(existing, label, properties)) {
        records.push_back({label, properties, unique, "KEPT"});
        continue;
      }
      create(label, properties);
      records.push_back({label, properties, unique, "CREATED"});
    }
  }
}

std::vector<SchemaRecord> assert_schema(core::GraphAccess& graph, const AssertionMap& indexes,
                                        const AssertionMap& constraints, bool drop) {
  const std::vector<SchemaEntry> existing_indexes = existing_property_indexes(graph);
  const std::vector<SchemaEntry> existing_constraints = existing_unique_constraints(graph);
  std::vector<SchemaRecord> records;
  keep_or_create(
      indexes, existing_indexes, false,
      [&](const std::string& label, const PropertyList& properties) {
        const std::string name = generated_name("index_", label, properties);
        if (properties.size() == 1) {
          graph.create_index(name, label, properties.front());
        } else {
          graph.create_composite_index(name, label, properties, false);
        }
        add_to(&cypher::eval::QueryStatistics::indexes_added);
      },
      records);
  keep_or_create(
      constraints, existing_constraints, true,
      [&](const std::string& label, const PropertyList& properties) {
        const std::string name = generated_name("constraint_", label, properties);
        if (properties.size() == 1) {
          graph.create_node_constraint(name, label, properties.front(),
                                       core::ConstraintKind::unique());
        } else {
          graph.create_composite_constraint(name, label, properties,
                                            core::ConstraintKind::unique(), false);
        }
        add_to(&cypher::eval::QueryStatistics::constraints_added);
      },
      records);
  if (!drop) return records;
  for (const SchemaEntry& entry : existing_indexes) {
    if (requested(indexes, entry)) continue;
    graph.drop_index(entry.name);
    add_to(&cypher::eval::QueryStatistics::indexes_removed);
    records.push_back({entry.label, entry.properties, false, "DROPPED"});
  }
  for (const SchemaEntry& entry : existing_constraints) {
    if (requested(constraints, entry)) continue;
    graph.drop_constraint(entry.name);
    add_to(&cypher::eval::QueryStatistics::constraints_removed);
    records.push_back({entry.label, entry.properties, true, "DROPPED"});
  }
  return records;
}

CypherValue name_list(const PropertyList& names) {
  CypherValue::List list;
  list.reserve(names.size());
  for (const std::string& name : names) list.push_back(CypherValue::string(name));
  return CypherValue::list(std::move(list));
}

std::vector<cypher::frame::Row> schema_assert(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  if (call.rows.empty()) return {};
  // The arguments are read once, as literals and parameters: the input rows' variables are null.
  const cypher::frame::Row blank = cypher::frame::acquire_row(call.layout.size());
  const AssertionMap indexes = read_schema_assertion_map(call, 0, blank);
  const AssertionMap constraints = read_schema_assertion_map(call, 1, blank);
  const std::optional<CypherValue> flag = eval_optional_argument(call, 2, blank);
  const bool drop = !(flag && flag->is(ValueKind::Bool) && !flag->as_bool());
  const std::vector<SchemaRecord> records =
      assert_schema(const_cast<core::GraphAccess&>(call.graph), indexes, constraints, drop);
  return run_per_row(call, [&](const cypher::frame::Row&) {
    std::vector<ProcedureRow> rows;
    rows.reserve(records.size());
    for (const SchemaRecord& record : records) {
      ProcedureRow row;
      row.add("label", CypherValue::string(record.label));
      row.add("key", CypherValue::string(record.properties.front()));
      row.add("keys", name_list(record.properties));
      row.add("unique", CypherValue::boolean(record.unique));
      row.add("action", CypherValue::string(record.action));
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

}  // namespace

void install_schema_assert_procedure() { set_family_handler("schema_assert", &schema_assert); }

}  // namespace lumivale::apoc
