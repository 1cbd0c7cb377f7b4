#include "algorithms/gds/gds_procedures.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/catalog/row_assembly.h"
#include "algorithms/gds/algorithm_procedures.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/functions/graph_functions/graph_helpers.h"
#include "cypher/operators/write_constraint_checks.h"
#include "cypher/operators/write_frame.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/owner_releases.h"
#include "platform/clock.h"

namespace lumivale::algorithms::gds {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

enum class Procedure : std::uint8_t {
  List,
  Exists,
  Drop,
  Project,
  ProjectCypher,
  PropertiesWrite,
  PropertiesStream,
  PropertyStream,
  PropertiesDrop,
};

// Exact, case-sensitive: the length first, then the bytes.
std::optional<Procedure> match(std::string_view name) {
  switch (name.size()) {
    case 14:
      if (name == "gds.graph.list") return Procedure::List;
      if (name == "gds.graph.drop") return Procedure::Drop;
      break;
    case 16:
      if (name == "gds.graph.exists") return Procedure::Exists;
      break;
    case 17:
      if (name == "gds.graph.project") return Procedure::Project;
      break;
    case 24:
      if (name == "gds.graph.project.cypher") return Procedure::ProjectCypher;
      break;
    case 29:
      if (name == "gds.graph.nodeProperty.stream") return Procedure::PropertyStream;
      if (name == "gds.graph.nodeProperties.drop") return Procedure::PropertiesDrop;
      break;
    case 30:
      if (name == "gds.graph.nodeProperties.write") return Procedure::PropertiesWrite;
      break;
    case 31:
      if (name == "gds.graph.nodeProperties.stream") return Procedure::PropertiesStream;
      break;
    default:
      break;
  }
  return std::nullopt;
}

CypherValue strings_value(const std::vector<std::string>& texts) {
  CypherValue::List list;
  list.reserve(texts.size());
  for (const std::string& t : texts) list.push_back(CypherValue::string(t));
  return CypherValue::list(std::move(list));
}

CypherValue count_value(std::uint64_t n) { return CypherValue::integer(static_cast<std::int64_t>(n)); }

// One procedure for one input row.
class RowCall {
 public:
  RowCall(const cypher::procedure::FamilyCall& call, const cypher::frame::Row& input,
          std::string database, std::vector<cypher::frame::Row>& out)
      : call_(call), input_(input), database_(std::move(database)), out_(out) {}

  void run(Procedure procedure) {
    switch (procedure) {
      case Procedure::List:
        return list();
      case Procedure::Exists:
        return exists();
      case Procedure::Drop:
        return drop();
      case Procedure::Project:
        return project();
      case Procedure::ProjectCypher:
        return project_cypher();
      case Procedure::PropertiesWrite:
        return write_properties();
      case Procedure::PropertiesStream:
        return stream_properties(true);
      case Procedure::PropertyStream:
        return stream_properties(false);
      case Procedure::PropertiesDrop:
        return drop_properties();
    }
  }

 private:
  bool has(std::size_t n) const { return call_.arguments && call_.arguments->size() >= n; }

  // Argument n (from 1), evaluated against the input row.
  CypherValue arg(std::size_t n) const {
    if (!has(n)) {
      throw CypherError::semantic(std::string(call_.name) + " is missing argument " +
                                  std::to_string(n));
    }
    return cypher::eval::eval_expr((*call_.arguments)[n - 1], input_, call_.graph, call_.layout);
  }

  // The graph name; none (and the row produces nothing) when it is no String.
  std::optional<std::string> graph_name() const {
    CypherValue value = arg(1);
    if (!value.is(ValueKind::String)) return std::nullopt;
    return std::move(value.as_string());
  }

  // A projection under a taken name replaces the graph there: only its owner's may.
  void check_replaceable(const std::string& name) const {
    if (std::optional<CatalogGraph> held = graph_catalog().get(database_, name)) {
      check_may_change(*held, call_.name);
    }
  }

  // Keeps a finished projection begun at `owner_mark`. The rights are read again as they stand
  // now, and a caller dropped meanwhile (even if a user of its name was created again) keeps
  // nothing.
  void keep(CatalogGraph entry, std::uint64_t owner_mark) const {
    check_replaceable(entry.name);
    const std::string name = entry.name;
    const std::optional<std::string> user = entry.owner.user;
    if (!graph_catalog().insert(std::move(entry), owner_mark)) {
      throw CypherError::semantic(std::string(call_.name) + ": the user '" + user.value_or("") +
                                  "' who started the projection no longer exists; graph '" + name +
                                  "' is not kept");
    }
  }

  void emit(std::vector<Cell> cells) {
    out_.push_back(assemble_row(input_, call_.yields, call_.layout, std::move(cells)));
  }
  void emit_entry(const CatalogGraph& entry) {
    out_.push_back(catalog_graph_row(entry, input_, call_.yields, call_.layout));
  }

  void list() {
    std::optional<CypherValue> filter;
    if (has(1)) filter = arg(1);
    for (const CatalogGraph& entry : graph_catalog().list(database_)) {
      if (filter && filter->is(ValueKind::String) && filter->as_string() != entry.name) continue;
      emit_entry(entry);
    }
  }

  void exists() {
    const std::optional<std::string> name = graph_name();
    if (!name) return;
    const bool found = graph_catalog().get(database_, *name).has_value();
    emit({{"graphName", CypherValue::string(*name)}, {"exists", CypherValue::boolean(found)}});
  }

  void drop() {
    const std::optional<std::string> name = graph_name();
    if (!name) return;
    bool fail_if_missing = true;
    if (has(2)) {
      const CypherValue flag = arg(2);
      if (flag.is(ValueKind::Bool)) fail_if_missing = flag.as_bool();
    }
    if (std::optional<CatalogGraph> held = graph_catalog().get(database_, *name)) {
      check_may_change(*held, call_.name);
    }
    std::optional<CatalogGraph> removed = graph_catalog().remove(database_, *name);
    if (removed) {
      emit_entry(*removed);
      return;
    }
    if (fail_if_missing) throw CypherError::semantic(missing_graph_text(*name, database_));
  }

  static std::vector<std::string> node_labels(const CypherValue& projection) {
    switch (projection.kind()) {
      case ValueKind::String:
        if (projection.as_string() == "*") return {};
        return {projection.as_string()};
      case ValueKind::List:
        return collect_node_projection_list(projection.as_list());
      case ValueKind::Map: {
        std::vector<std::string> keys;
        for (const auto& [key, value] : projection.as_map()) keys.push_back(key);
        return keys;
      }
      default:
        throw CypherError::type("gds.graph.project: unsupported node projection (" +
                                std::string(projection.type_name()) + ")");
    }
  }

  // The node properties a projection names: the "properties" of each entry of a node projection
  // map and the configuration's "nodeProperties", each a text, a list of texts or a map whose
  // keys are the names; the first name of another kind throws Type.
  static void add_property_names(const CypherValue& names, std::vector<std::string>& out) {
    const auto add = [&](std::string name) {
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    switch (names.kind()) {
      case ValueKind::String:
        return add(names.as_string());
      case ValueKind::List:
        for (const CypherValue& name : names.as_list()) {
          if (!name.is(ValueKind::String)) {
            throw CypherError::type("gds.graph.project: nodeProperties expects strings, got " +
                                    std::string(name.type_name()));
          }
          add(name.as_string());
        }
        return;
      case ValueKind::Map:
        for (const auto& [name, value] : names.as_map()) add(name);
        return;
      default:
        throw CypherError::type("gds.graph.project: nodeProperties expects strings, got " +
                                std::string(names.type_name()));
    }
  }

  static std::vector<std::string> node_properties(const CypherValue& projection,
                                                  const std::optional<CypherValue>& config) {
    std::vector<std::string> names;
    if (projection.is(ValueKind::Map)) {
      for (const auto& [label, spec] : projection.as_map()) {
        if (!spec.is(ValueKind::Map)) continue;
        const auto properties = spec.as_map().find("properties");
        if (properties != spec.as_map().end()) add_property_names(properties->second, names);
      }
    }
    if (config && config->is(ValueKind::Map)) {
      const auto properties = config->as_map().find("nodeProperties");
      if (properties != config->as_map().end()) add_property_names(properties->second, names);
    }
    return names;
  }

  // The candidate weight property of a relationship map entry's "properties".
  static std::optional<std::string> properties_candidate(const CypherValue& properties) {
    if (properties.is(ValueKind::Map)) {
      if (properties.as_map().empty()) return std::nullopt;
      return properties.as_map().begin()->first;
    }
    if (properties.is(ValueKind::List)) {
      const auto& list = properties.as_list();
      if (!list.empty() && list.front().is(ValueKind::String)) return list.front().as_string();
      return std::nullopt;
    }
    if (properties.is(ValueKind::String)) return properties.as_string();
    return std::nullopt;
  }

  static std::vector<std::string> relationship_types(const CypherValue& projection,
                                                     std::optional<std::string>& weight) {
    switch (projection.kind()) {
      case ValueKind::String:
        if (projection.as_string() == "*") return {};
        return {projection.as_string()};
      case ValueKind::List:
        return collect_relationship_projection_list(projection.as_list());
      case ValueKind::Map: {
        std::vector<std::string> types;
        for (const auto& [key, value] : projection.as_map()) {
          if (!value.is(ValueKind::Map)) {
            types.push_back(key);
            continue;
          }
          const auto& spec = value.as_map();
          const auto type = spec.find("type");
          types.push_back(type != spec.end() && type->second.is(ValueKind::String)
                              ? type->second.as_string()
                              : key);
          const auto properties = spec.find("properties");
          if (properties != spec.end()) {
            if (auto candidate = properties_candidate(properties->second)) weight = std::move(candidate);
          }
        }
        return types;
      }
      default:
        throw CypherError::type("gds.graph.project: unsupported relationship projection (" +
                                std::string(projection.type_name()) + ")");
    }
  }

  void project() {
    std::optional<std::string> name = graph_name();
    if (!name) return;
    CypherValue node_projection = arg(2);
    CypherValue relationship_projection = arg(3);
    std::vector<std::string> labels = node_labels(node_projection);
    std::optional<std::string> weight;
    std::vector<std::string> types = relationship_types(relationship_projection, weight);
    std::optional<CypherValue> config;
    if (has(4)) config = arg(4);
    const std::vector<std::string> properties = node_properties(node_projection, config);
    if (!weight && config) {
      if (config->is(ValueKind::Map)) {
        const auto& map = config->as_map();
        const auto it = map.find("relationshipProperties");
        if (it != map.end()) {
          if (it->second.is(ValueKind::String)) weight = it->second.as_string();
          if (it->second.is(ValueKind::List)) weight = first_string_of_list(it->second.as_list());
        }
      }
    }

    check_replaceable(*name);
    const std::uint64_t owner_mark = cypher::session::statement_owner_mark();
    const core::GraphAccess& graph = call_.graph;
    std::uint64_t node_count = 0;
    std::uint64_t relationship_count = 0;
    cypher::operators::graph_call([&] {
      if (labels.empty()) {
        node_count = graph.node_count();
      } else {
        std::vector<std::uint64_t> ids;
        for (const std::string& label : labels) {
          const core::IdList some = graph.nodes_with_label(label);
          ids.insert(ids.end(), some.begin(), some.end());
        }
        std::sort(ids.begin(), ids.end());
        node_count = static_cast<std::uint64_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
      }
      if (types.empty()) {
        relationship_count = graph.edge_count();
      } else {
        for (const std::string& type : types)
          relationship_count += graph.edge_count_with_type(type);
      }
    });
    std::shared_ptr<MaterializedGraph> materialized = cypher::operators::graph_call(
        [&] { return MaterializedGraph::from_graph(graph, labels, types, weight); });
    cypher::operators::graph_call([&] { materialized->copy_node_properties(graph, properties); });
    // A projection outlives the statement: it is kept only while the memory limit holds.
    cypher::eval::check_memory_now();

    CatalogGraph entry;
    entry.database = database_;
    entry.name = std::move(*name);
    entry.node_labels = std::move(labels);
    entry.relationship_types = std::move(types);
    entry.weight_property = std::move(weight);
    entry.node_projection = std::move(node_projection);
    entry.relationship_projection = std::move(relationship_projection);
    entry.node_count = node_count;
    entry.relationship_count = relationship_count;
    entry.graph = std::move(materialized);
    entry.owner = cypher::session::statement_principal();
    keep(entry, owner_mark);
    emit_entry(entry);
  }

  void project_cypher() {
    std::optional<std::string> name = graph_name();
    if (!name) return;
    CypherValue node_query = arg(2);
    if (!node_query.is(ValueKind::String)) throw CypherError::type("nodeQuery must be a STRING");
    CypherValue relationship_query = arg(3);
    if (!relationship_query.is(ValueKind::String)) {
      throw CypherError::type("relationshipQuery must be a STRING");
    }
    check_replaceable(*name);
    const std::uint64_t owner_mark = cypher::session::statement_owner_mark();
    std::shared_ptr<MaterializedGraph> materialized = cypher::operators::graph_call([&] {
      return MaterializedGraph::from_cypher(call_.graph, node_query.as_string(),
                                            relationship_query.as_string());
    });
    cypher::eval::check_memory_now();
    CatalogGraph entry;
    entry.database = database_;
    entry.name = *name;
    entry.node_count = materialized->node_count();
    entry.relationship_count = materialized->edge_count();
    entry.node_projection = node_query;
    entry.relationship_projection = relationship_query;
    entry.graph = std::move(materialized);
    entry.owner = cypher::session::statement_principal();
    const std::uint64_t nodes = entry.node_count;
    const std::uint64_t relationships = entry.relationship_count;
    keep(std::move(entry), owner_mark);
    emit({{"graphName", CypherValue::string(std::move(*name))},
          {"nodeQuery", std::move(node_query)},
          {"relationshipQuery", std::move(relationship_query)},
          {"nodeCount", count_value(nodes)},
          {"relationshipCount", count_value(relationships)},
          {"projectMillis", CypherValue::integer(0)}});
  }

  // The opening every node-property procedure shares: the graph name (none: nothing to do), the
  // entry, the property names.
  struct Opened {
    CatalogGraph entry;
    std::vector<std::string> names;
  };
  std::optional<Opened> open() const {
    std::optional<std::string> name = graph_name();
    if (!name) return std::nullopt;
    std::optional<CatalogGraph> entry = graph_catalog().get(database_, *name);
    if (!entry) throw CypherError::semantic(missing_graph_text(*name, database_));
    const CypherValue names = arg(2);
    Opened opened{std::move(*entry), {}};
    if (names.is(ValueKind::List)) {
      for (const CypherValue& item : names.as_list())
        opened.names.push_back(cypher::functions::graph_functions::value_to_string(item));
    } else if (names.is(ValueKind::String)) {
      opened.names.push_back(names.as_string());
    }
    if (!opened.entry.graph) {
      throw CypherError::semantic(std::string(call_.name) + ": graph `" + opened.entry.name +
                                  "` has no materialized projection");
    }
    return opened;
  }

  void stream_properties(bool with_name) {
    std::optional<Opened> opened = open();
    if (!opened) return;
    const MaterializedGraph& graph = *opened->entry.graph;
    const CypherValue labels = strings_value(opened->entry.node_labels);
    graph.with_columns([&](const auto& columns) {
      for (const std::string& name : opened->names) {
        const auto it = columns.find(name);
        if (it == columns.end()) {
          const std::string& g = opened->entry.name;
          throw CypherError::semantic(std::string(call_.name) + ": property `" + name +
                                      "` does not exist on graph `" + g +
                                      "` (mutate it first: CALL gds.<algo>.mutate('" + g +
                                      "', {mutateProperty: '" + name + "'}))");
        }
        const PropertyColumn& column = it->second;
        for (std::size_t i = 0; i < column.size(); ++i) {
          if (column[i].is_null()) continue;
          std::vector<Cell> cells;
          cells.push_back({"nodeId", count_value(graph.node_id_at(static_cast<std::uint32_t>(i)))});
          if (with_name) cells.push_back({"nodeProperty", CypherValue::string(name)});
          cells.push_back({"propertyValue", column[i].clone()});
          cells.push_back({"nodeLabels", labels.clone()});
          emit(std::move(cells));
        }
      }
    });
  }

  void write_properties() {
    const std::int64_t start = platform::monotonic_ns();
    std::optional<Opened> opened = open();
    if (!opened) return;
    const MaterializedGraph& materialized = *opened->entry.graph;
    const auto columns =
        read_property_columns(opened->names, call_.name, opened->entry.name, materialized);
    // The statement's own access: the writes belong to its transaction.
    core::GraphAccess& graph = const_cast<core::GraphAccess&>(call_.graph);
    cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics();
    std::uint64_t written = 0;
    for (const auto& entry : columns) {
      // Named, not bound: clang 14 refuses structured bindings captured by the lambda below.
      const auto& name = entry.first;
      const auto& column = entry.second;
      for (std::size_t i = 0; i < column.size(); ++i) {
        if (column[i].is_null()) continue;
        std::optional<core::PropertyValue> value = cypher::eval::value_to_property(column[i]);
        if (!value || value->is_null()) continue;
        const std::uint64_t node = materialized.node_id_at(static_cast<std::uint32_t>(i));
        cypher::operators::graph_call([&] {
          core::NodeRecord* record = nullptr;
          std::uint32_t key = 0;
          try {
            graph.unindex_node_property(node, name);
            key = graph.intern_property_key(name);
            record = &graph.node_mut(node);
          } catch (const core::GraphError& error) {
            if (error.kind() != core::GraphErrorKind::NodeNotFound) throw;
            // Deleted since the projection: passed over, its index entry as it was.
            try {
              graph.index_node_property(node, name);
            } catch (const core::GraphError&) {
            }
            return;
          }
          record->properties.insert(key, *value);
          ++written;
          if (statistics != nullptr) ++statistics->properties_set;
          graph.index_node_property(node, name);
          cypher::operators::check_node_property_constraints(graph, node, name);
        });
      }
    }
    const std::int64_t end = platform::monotonic_ns();
    const std::int64_t millis = end > start ? (end - start) / 1000000 : 0;
    emit({{"writeMillis", CypherValue::integer(millis)},
          {"graphName", CypherValue::string(opened->entry.name)},
          {"nodeProperties", strings_value(opened->names)},
          {"propertiesWritten", count_value(written)}});
  }

  void drop_properties() {
    std::optional<Opened> opened = open();
    if (!opened) return;
    check_may_change(opened->entry, call_.name);
    const std::uint64_t removed = opened->entry.graph->with_columns_mut([&](auto& columns) {
      std::uint64_t count = 0;
      for (const std::string& name : opened->names) {
        const auto it = columns.find(name);
        if (it == columns.end()) continue;
        count += static_cast<std::uint64_t>(std::count_if(
            it->second.begin(), it->second.end(), [](const CypherValue& v) { return !v.is_null(); }));
        columns.erase(it);
      }
      return count;
    });
    emit({{"graphName", CypherValue::string(opened->entry.name)},
          {"nodeProperties", strings_value(opened->names)},
          {"propertiesRemoved", count_value(removed)}});
  }

  const cypher::procedure::FamilyCall& call_;
  const cypher::frame::Row& input_;
  std::string database_;
  std::vector<cypher::frame::Row>& out_;
};

}  // namespace

std::vector<cypher::frame::Row> call_gds_procedure(const cypher::procedure::FamilyCall& call) {
  const std::optional<Procedure> procedure = match(call.name);
  const cypher::eval::QueryContext* context = cypher::eval::current_query_context();
  const std::string database = catalog_database(context ? std::string_view(context->database) : "");
  if (!procedure) return call_gds_algorithm_procedure(call, database);
  std::vector<cypher::frame::Row> out;
  for (const cypher::frame::Row& input : call.rows) {
    RowCall row(call, input, database, out);
    row.run(*procedure);
  }
  return out;
}

void install_gds_procedures() {
  cypher::procedure::install_family(cypher::procedure::Family::GraphCatalog, call_gds_procedure);
}

}  // namespace lumivale::algorithms::gds
