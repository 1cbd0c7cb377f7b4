#include "algorithms/catalog/graph_catalog.h"

#include <algorithm>
#include <mutex>

#include "algorithms/framework/algorithm_error.h"
#include "algorithms/framework/procedure_name.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/worker_bound.h"
#include "cypher/cypher_error.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/owner_releases.h"

namespace lumivale::algorithms {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

std::string catalog_database(std::string_view statement_database) {
  return std::string(statement_database.empty() ? kDefaultCatalogDatabase : statement_database);
}

void check_may_change(const CatalogGraph& entry, std::string_view procedure) {
  if (cypher::session::caller_may_change(entry.owner)) return;
  throw CypherError::semantic(std::string(procedure) + ": graph '" + entry.name +
                              "' belongs to another user");
}

namespace {
bool same(const CatalogGraph& entry, std::string_view database, std::string_view name) {
  return entry.database == database && entry.name == name;
}
}  // namespace

bool GraphCatalog::insert(CatalogGraph entry, std::optional<std::uint64_t> owner_since) {
  std::vector<CatalogGraph> replaced;  // released after the lock
  std::unique_lock lock(mutex_);
  // Under the lock: a release of the owner either came before (refused here) or finds the graph.
  if (owner_since && cypher::session::released_since(entry.owner, *owner_since)) return false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (same(*it, entry.database, entry.name)) {
      replaced.push_back(std::move(*it));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.push_back(std::move(entry));
  lock.unlock();
  return true;
}

std::optional<CatalogGraph> GraphCatalog::get(std::string_view database,
                                              std::string_view name) const {
  std::shared_lock lock(mutex_);
  for (const CatalogGraph& entry : entries_)
    if (same(entry, database, name)) return entry;
  return std::nullopt;
}

std::optional<CatalogGraph> GraphCatalog::remove(std::string_view database, std::string_view name) {
  std::unique_lock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (same(*it, database, name)) {
      CatalogGraph removed = std::move(*it);
      entries_.erase(it);
      return removed;
    }
  }
  return std::nullopt;
}

std::vector<CatalogGraph> GraphCatalog::list(std::string_view database) const {
  std::vector<CatalogGraph> copies;
  {
    std::shared_lock lock(mutex_);
    for (const CatalogGraph& entry : entries_)
      if (entry.database == database) copies.push_back(entry);
  }
  std::stable_sort(copies.begin(), copies.end(),
                   [](const CatalogGraph& a, const CatalogGraph& b) { return a.name < b.name; });
  return copies;
}

std::size_t GraphCatalog::release_owner(std::string_view user) {
  std::unique_lock lock(mutex_);
  std::size_t released = 0;
  for (CatalogGraph& entry : entries_) {
    if (!entry.owner.is_user(user)) continue;
    entry.owner = cypher::session::Principal::administrators_only();
    ++released;
  }
  return released;
}

std::size_t GraphCatalog::drop_database(std::string_view database) {
  std::vector<CatalogGraph> dropped;
  std::unique_lock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->database == database) {
      dropped.push_back(std::move(*it));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
  return dropped.size();
}

GraphCatalog& graph_catalog() {
  static GraphCatalog catalog;
  return catalog;
}

cypher::frame::Row catalog_graph_row(const CatalogGraph& entry, const cypher::frame::Row& input,
                                     const gds::Yields& yields,
                                     const cypher::frame::FrameLayout& layout) {
  const std::uint64_t size = entry.graph ? entry.graph->size_in_bytes() : 0;
  std::vector<gds::Cell> cells;
  cells.reserve(14);
  cells.push_back({"graphName", CypherValue::string(entry.name)});
  cells.push_back({"nodeProjection", entry.node_projection});
  cells.push_back({"relationshipProjection", entry.relationship_projection});
  cells.push_back({"nodeCount", CypherValue::integer(static_cast<std::int64_t>(entry.node_count))});
  cells.push_back({"relationshipCount",
                   CypherValue::integer(static_cast<std::int64_t>(entry.relationship_count))});
  cells.push_back({"projectMillis", CypherValue::integer(0)});
  cells.push_back({"database", CypherValue::string(entry.database)});
  cells.push_back({"configuration", CypherValue::map({})});
  cells.push_back({"schema", CypherValue::map({})});
  cells.push_back({"degreeDistribution", CypherValue::map({})});
  cells.push_back({"memoryUsage", CypherValue::string(std::to_string(size) + " Bytes")});
  cells.push_back({"sizeInBytes", CypherValue::integer(static_cast<std::int64_t>(size))});
  cells.push_back({"creationTime", CypherValue::integer(0)});
  cells.push_back({"modificationTime", CypherValue::integer(0)});
  return gds::assemble_row(input, yields, layout, std::move(cells));
}

namespace {
std::vector<std::string> collect_strings(const CypherValue::List& list, std::string_view what) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const CypherValue& item : list) {
    if (!item.is(ValueKind::String)) {
      throw CypherError::type("gds.graph.project: " + std::string(what) +
                              " projection list expects strings, got " +
                              std::string(item.type_name()));
    }
    out.push_back(item.as_string());
  }
  return out;
}
}  // namespace

std::vector<std::string> collect_node_projection_list(const CypherValue::List& list) {
  return collect_strings(list, "node");
}

std::vector<std::string> collect_relationship_projection_list(const CypherValue::List& list) {
  return collect_strings(list, "relationship");
}

std::optional<std::string> first_string_of_list(const CypherValue::List& list) {
  for (const CypherValue& item : list)
    if (item.is(ValueKind::String)) return item.as_string();
  return std::nullopt;
}

void apply_catalog_projection(const CatalogGraph& entry, ConfigMap& settings) {
  const auto strings = [](const std::vector<std::string>& texts) {
    CypherValue::List list;
    for (const std::string& t : texts) list.push_back(CypherValue::string(t));
    return CypherValue::list(std::move(list));
  };
  if (!entry.node_labels.empty() && !settings.contains("nodeLabels"))
    settings.emplace("nodeLabels", strings(entry.node_labels));
  if (!entry.relationship_types.empty() && !settings.contains("relationshipTypes"))
    settings.emplace("relationshipTypes", strings(entry.relationship_types));
  if (entry.weight_property && !settings.contains("relationshipWeightProperty"))
    settings.emplace("relationshipWeightProperty", CypherValue::string(*entry.weight_property));
}

std::optional<AlgorithmOutput> run_on_materialized(std::string_view procedure_name,
                                                   const ConfigMap& settings,
                                                   const MaterializedGraph& graph) {
  ensure_algorithm_registry();
  const std::optional<AlgorithmProcedureName> parsed =
      parse_algorithm_procedure_name(procedure_name);
  if (!parsed) return std::nullopt;
  const std::shared_ptr<const AlgorithmEntry> entry =
      algorithm_registry().lookup(parsed->algorithm);
  if (!entry) return std::nullopt;
  if (parsed->mode == AlgorithmMode::Write) {
    throw AlgorithmError::other("write mode runs on the live graph, not a materialized projection");
  }
  const ProjectedRunner& runner = parsed->mode == AlgorithmMode::Stream
                                      ? entry->runners.projected_stream
                                      : entry->runners.projected_stats;
  return with_call_workers(settings, [&] { return runner(settings, graph, std::nullopt); });
}

std::optional<AlgorithmOutput> write_from_materialized(std::string_view procedure_name,
                                                       const ConfigMap& settings,
                                                       const MaterializedGraph& graph,
                                                       core::GraphAccess& live) {
  ensure_algorithm_registry();
  const std::optional<AlgorithmProcedureName> parsed =
      parse_algorithm_procedure_name(procedure_name);
  if (!parsed || parsed->mode != AlgorithmMode::Write) return std::nullopt;
  const std::shared_ptr<const AlgorithmEntry> entry =
      algorithm_registry().lookup(parsed->algorithm);
  if (!entry) return std::nullopt;
  if (!entry->runners.projected_write) {
    throw AlgorithmError::other("algorithm `" + std::string(entry->name) +
                                "` does not support .write mode");
  }
  return with_call_workers(settings,
                           [&] { return entry->runners.projected_write(settings, graph, live); });
}

std::vector<std::pair<std::string, PropertyColumn>> read_property_columns(
    const std::vector<std::string>& names, std::string_view procedure, std::string_view graph_name,
    const MaterializedGraph& graph) {
  return graph.with_columns([&](const auto& columns) {
    std::vector<std::pair<std::string, PropertyColumn>> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
      const auto it = columns.find(name);
      if (it == columns.end()) {
        throw CypherError::semantic(std::string(procedure) + ": property `" + name +
                                    "` does not exist on graph `" + std::string(graph_name) + "`");
      }
      PropertyColumn copy;
      copy.reserve(it->second.size());
      for (const CypherValue& v : it->second) copy.push_back(v.clone());
      out.emplace_back(name, std::move(copy));
    }
    return out;
  });
}

void split_hits_values(AlgorithmRow& row) {
  CypherValue::Map values;
  std::vector<cypher::operators::ProcedureCell> kept;
  kept.reserve(row.cells.size() + 1);
  for (cypher::operators::ProcedureCell& cell : row.cells) {
    if (cell.column == "hub" || cell.column == "auth") {
      values.insert_or_assign(std::string(cell.column), std::move(cell.value));
    } else {
      kept.push_back(std::move(cell));
    }
  }
  kept.push_back({"values", CypherValue::map(std::move(values))});
  row.cells = std::move(kept);
}

const CypherValue* find_node_count_cell(const AlgorithmRow& row) {
  for (const cypher::operators::ProcedureCell& cell : row.cells)
    if (cell.column == "nodeCount") return &cell.value;
  return nullptr;
}

void default_natural_orientation(ConfigMap& settings) {
  if (!settings.contains("orientation"))
    settings.emplace("orientation", CypherValue::string("NATURAL"));
}

}  // namespace lumivale::algorithms
