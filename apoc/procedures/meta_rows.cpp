// apoc.meta.data and apoc.meta.data.of (the metadata rows), apoc.meta.nodeTypeProperties and
// relTypeProperties (the sampled type-properties rows as they are) and apoc.meta.schema (the
// metadata rows folded into one map by label or type name). None of them evaluates its
// arguments; the rows are built once per call and repeated for every input row.
#include "apoc/procedures/meta_rows.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/edge_index_registry.h"
#include "core/graph/graph_access.h"
#include "core/graph/node_index_registry.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_value.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/operators/call/schema_type_properties.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using NamePair = std::pair<std::string, std::string>;
using NamePairs = std::set<NamePair, std::less<>>;

// The index and constraint pairs of one element kind.
struct SchemaFlags {
  NamePairs index;
  NamePairs unique;
  NamePairs existence;

  bool has(const NamePairs& set, const std::string& label, const std::string& property) const {
    return set.find(NamePair{label, property}) != set.end();
  }
};

std::string name_of(const core::Interner& interner, std::uint32_t id) {
  const std::optional<std::string_view> name = interner.try_name(id);
  return name ? std::string(*name) : std::string();
}

void add_constraints(const core::GraphAccess& graph, const core::Interner& interner,
                     SchemaFlags& nodes, SchemaFlags& relationships) {
  const std::shared_ptr<const core::ConstraintRegistry> registry = graph.constraints();
  if (!registry) return;
  for (const core::Constraint& constraint : registry->constraints()) {
    SchemaFlags& flags = constraint.on_relationships ? relationships : nodes;
    // A composite constraint counts for its first property.
    NamePair pair{name_of(interner, constraint.label_or_type), name_of(interner, constraint.key)};
    const core::ConstraintKind::Tag tag = constraint.kind.tag;
    if (tag == core::ConstraintKind::Tag::Unique || tag == core::ConstraintKind::Tag::Key) {
      flags.unique.insert(pair);
    }
    if (tag == core::ConstraintKind::Tag::Exists || tag == core::ConstraintKind::Tag::Key) {
      flags.existence.insert(std::move(pair));
    }
  }
}

const CypherValue* cell(const ProcedureRow& row, std::string_view column) {
  for (const cypher::operators::ProcedureCell& c : row.cells) {
    if (c.column == column) return &c.value;
  }
  return nullptr;
}

// ":`T`" (the type-properties form of a type) back to "T".
std::string bare_type_name(std::string_view text) {
  while (text.starts_with(":`")) text.remove_prefix(2);
  while (text.ends_with('`')) text.remove_suffix(1);
  return std::string(text);
}

void append_meta_rows(std::vector<ProcedureRow>& out, const std::vector<ProcedureRow>& source,
                      const SchemaFlags& flags, std::string_view element_type) {
  for (const ProcedureRow& row : source) {
    std::string label;
    const CypherValue* labels = cell(row, "nodeLabels");
    const CypherValue* type = cell(row, "relType");
    if (labels && labels->is(ValueKind::List) && !labels->as_list().empty()) {
      label = cypher::functions::graph_functions::value_to_string(labels->as_list().front());
    } else if (type && type->is(ValueKind::String)) {
      label = bare_type_name(type->as_string());
    } else {
      continue;
    }
    const CypherValue* property = cell(row, "propertyName");
    if (!property || !property->is(ValueKind::String)) continue;
    std::string type_name = "ANY";
    bool array = false;
    if (const CypherValue* types = cell(row, "propertyTypes"); types && types->is(ValueKind::List)) {
      const CypherValue::List& names = types->as_list();
      if (!names.empty())
        type_name = cypher::functions::graph_functions::value_to_string(names.front());
      for (const CypherValue& name : names) {
        if (cypher::functions::graph_functions::value_to_string(name).ends_with("Array"))
          array = true;
      }
    }
    const std::string& key = property->as_string();
    ProcedureRow meta;
    meta.add("label", CypherValue::string(label));
    meta.add("property", CypherValue::string(key));
    meta.add("count", CypherValue::integer(0));
    meta.add("unique", CypherValue::boolean(flags.has(flags.unique, label, key)));
    meta.add("index", CypherValue::boolean(flags.has(flags.index, label, key)));
    meta.add("existence", CypherValue::boolean(flags.has(flags.existence, label, key)));
    meta.add("type", CypherValue::string(std::move(type_name)));
    meta.add("array", CypherValue::boolean(array));
    meta.add("elementType", CypherValue::string(std::string(element_type)));
    out.push_back(std::move(meta));
  }
}

// The same rows bound to every input row, the input rows' order outermost.
std::vector<cypher::frame::Row> rows_per_input_row(const cypher::procedure::FamilyCall& call,
                                                   const std::vector<ProcedureRow>& rows) {
  const auto copy_rows = [&](const cypher::frame::Row&) { return rows; };
  return run_per_row(call, copy_rows);
}

std::vector<cypher::frame::Row> meta_data(const ApocCall& apoc) {
  const std::string_view lowered = apoc.lowered;
  if (lowered.starts_with("apoc.meta.data")) {
    return rows_per_input_row(apoc.call, meta_data_rows(apoc.call.graph));
  }
  const bool relationships = lowered.find("reltype") != std::string_view::npos;
  return rows_per_input_row(
      apoc.call, cypher::operators::schema_type_properties_rows(apoc.call.graph, relationships));
}

std::string text_of(const ProcedureRow& row, std::string_view column) {
  const CypherValue* value = cell(row, column);
  return value ? cypher::functions::graph_functions::value_to_string(*value) : std::string("null");
}

CypherValue copy_of(const ProcedureRow& row, std::string_view column) {
  const CypherValue* value = cell(row, column);
  return value ? *value : CypherValue::null();
}

std::vector<cypher::frame::Row> meta_schema(const ApocCall& apoc) {
  CypherValue::Map schema;
  for (const ProcedureRow& row : meta_data_rows(apoc.call.graph)) {
    auto [entry, inserted] = schema.try_emplace(text_of(row, "label"));
    if (inserted) {
      // The first row of a name fixes whether it is a label or a type.
      CypherValue::Map fresh;
      fresh.emplace("type", copy_of(row, "elementType"));
      fresh.emplace("properties", CypherValue::map({}));
      entry->second = CypherValue::map(std::move(fresh));
    }
    const auto properties = entry->second.as_map().find("properties");
    if (properties == entry->second.as_map().end() || !properties->second.is(ValueKind::Map)) {
      continue;
    }
    CypherValue::Map described;
    described.emplace("type", copy_of(row, "type"));
    described.emplace("indexed", copy_of(row, "index"));
    described.emplace("unique", copy_of(row, "unique"));
    described.emplace("existence", copy_of(row, "existence"));
    properties->second.as_map().insert_or_assign(text_of(row, "property"),
                                                 CypherValue::map(std::move(described)));
  }
  ProcedureRow row;
  row.add("value", CypherValue::map(std::move(schema)));
  return emit_row_per_input_row(apoc.call, std::move(row));
}

}  // namespace

std::vector<ProcedureRow> meta_data_rows(const core::GraphAccess& graph) {
  const core::Interner& interner = graph.interner();
  SchemaFlags node_flags;
  SchemaFlags relationship_flags;
  if (const std::shared_ptr<const core::NodeIndexRegistry> indexes = graph.indexes()) {
    for (const auto& [pair, index] : indexes->by_key()) {
      // A composite index's key is the joined names, which matches no single property.
      node_flags.index.emplace(name_of(interner, pair.first), name_of(interner, pair.second));
    }
  }
  if (const std::shared_ptr<const core::EdgeIndexRegistry> indexes = graph.edge_indexes()) {
    for (const auto& [pair, index] : indexes->by_key()) {
      if (index && index->composite) continue;
      relationship_flags.index.emplace(name_of(interner, pair.first),
                                       name_of(interner, pair.second));
    }
  }
  add_constraints(graph, interner, node_flags, relationship_flags);
  std::vector<ProcedureRow> out;
  append_meta_rows(out, cypher::operators::schema_type_properties_rows(graph, false), node_flags,
                   "node");
  append_meta_rows(out, cypher::operators::schema_type_properties_rows(graph, true),
                   relationship_flags, "relationship");
  return out;
}

void install_meta_row_procedures() {
  set_family_handler("meta_data", &meta_data);
  set_family_handler("meta_schema", &meta_schema);
}

}  // namespace lumivale::apoc
