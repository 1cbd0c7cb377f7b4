// The graph catalog: named materialized projections kept in memory for the life of the process,
// one list per database, behind one reader-writer lock that is held only while entries are
// compared, copied, added or removed (never while a projection is built, a row made or an
// algorithm run). Entries share their projection by reference count, so a copy handed out stays
// usable after the entry is replaced or dropped. Beside it: the row that describes an entry, the
// projection-argument lists of gds.graph.project, and runs of catalogue algorithms on a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/catalog/row_assembly.h"
#include "algorithms/framework/catalogue.h"
#include "algorithms/framework/config.h"
#include "algorithms/materialized/materialized_graph.h"
#include "cypher/cypher_value.h"
#include "cypher/session/principal.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

// The database a statement's catalog calls belong to: its own name, "lumivale" when it has none
// (in-process use).
inline constexpr std::string_view kDefaultCatalogDatabase = "lumivale";
std::string catalog_database(std::string_view statement_database);

struct CatalogGraph {
  std::string database;
  std::string name;
  std::vector<std::string> node_labels;         // empty: every node (and for a Cypher projection)
  std::vector<std::string> relationship_types;  // empty: every type (and for a Cypher projection)
  std::optional<std::string> weight_property;
  CypherValue node_projection;          // the argument as given, or the node query text
  CypherValue relationship_projection;  // the argument as given, or the relationship query text
  std::uint64_t node_count = 0;
  std::uint64_t relationship_count = 0;
  std::shared_ptr<MaterializedGraph> graph;
  // Who projected it: only that caller or an administrator replaces, mutates or drops it.
  cypher::session::Principal owner;
};

// Throws Semantic "<procedure>: graph '<name>' belongs to another user" unless the running
// statement's caller may change the entry (its owner or an administrator).
void check_may_change(const CatalogGraph& entry, std::string_view procedure);

class GraphCatalog {
 public:
  // Replaces any entry of the entry's database and name; the new one goes to the end. With
  // `owner_since` (a cypher::session::owner_release_mark taken when the projection began), an
  // owner whose belongings were released since keeps nothing: false, and the catalog is as it
  // was.
  bool insert(CatalogGraph entry, std::optional<std::uint64_t> owner_since = std::nullopt);
  std::optional<CatalogGraph> get(std::string_view database, std::string_view name) const;
  std::optional<CatalogGraph> remove(std::string_view database, std::string_view name);
  // Copies of the database's entries, ascending by name as bytes.
  std::vector<CatalogGraph> list(std::string_view database) const;
  // Forgets every graph of a dropped database; returns how many.
  std::size_t drop_database(std::string_view database);
  // Hands every graph the catalogue user `user` owns to the administrators alone (the user was
  // dropped, or a new user takes the name of one that was); returns how many.
  std::size_t release_owner(std::string_view user);

 private:
  mutable std::shared_mutex mutex_;
  std::vector<CatalogGraph> entries_;
};

// The process's catalog.
GraphCatalog& graph_catalog();

// "Graph with name `<name>` does not exist on database `<database>`."
std::string missing_graph_text(std::string_view name, std::string_view database);

// Lets the families that take a graph name without running an algorithm (the learning
// procedures) read the catalog's graphs through procedure::find_named_graph: the projected nodes
// in index order, the property columns the projection holds (nothing else of the live graph), its
// relationships once each. A name the statement's database does not hold throws Semantic
// missing_graph_text. Called at start-up.
void install_catalog_lookup();

// The fourteen columns describing an entry, in order, assembled into a copy of `input`.
cypher::frame::Row catalog_graph_row(const CatalogGraph& entry, const cypher::frame::Row& input,
                                     const gds::Yields& yields,
                                     const cypher::frame::FrameLayout& layout);

// A projection list's texts in order; the first element that is no text throws Type
// "gds.graph.project: node projection list expects strings, got <TYPE>" (or "relationship").
std::vector<std::string> collect_node_projection_list(const CypherValue::List& list);
std::vector<std::string> collect_relationship_projection_list(const CypherValue::List& list);
// The first text of a list, passing over other elements.
std::optional<std::string> first_string_of_list(const CypherValue::List& list);

// Adds the entry's labels, types and weight property to the settings of a live run, under
// nodeLabels, relationshipTypes and relationshipWeightProperty; never replaces a key.
void apply_catalog_projection(const CatalogGraph& entry, ConfigMap& settings);

// Runs `procedure_name` (lumivale.<algorithm>.stream or .stats) on the copy with every column;
// none when the name is no registered algorithm procedure. Write mode throws AlgorithmError
// "write mode runs on the live graph, not a materialized projection" before anything runs; the
// run's own errors pass unchanged.
std::optional<AlgorithmOutput> run_on_materialized(std::string_view procedure_name,
                                                   const ConfigMap& settings,
                                                   const MaterializedGraph& graph);

// Runs `procedure_name` (lumivale.<algorithm>.write) on the copy and writes its values through
// `live` at the nodes the copy was made of, so a write gives what a stream of the copy gives;
// none when the name is no registered algorithm procedure. An algorithm without a write mode
// throws AlgorithmError "algorithm `<name>` does not support .write mode"; the run's own errors
// pass unchanged.
std::optional<AlgorithmOutput> write_from_materialized(std::string_view procedure_name,
                                                       const ConfigMap& settings,
                                                       const MaterializedGraph& graph,
                                                       core::GraphAccess& live);

// Copies of the named columns in the order given; the first missing name throws Semantic
// "<procedure>: property `p` does not exist on graph `g`".
std::vector<std::pair<std::string, PropertyColumn>> read_property_columns(
    const std::vector<std::string>& names, std::string_view procedure, std::string_view graph_name,
    const MaterializedGraph& graph);

// A HITS row's "hub" and "auth" cells moved into one map appended as "values".
void split_hits_values(AlgorithmRow& row);
// The row's "nodeCount" cell, if any.
const CypherValue* find_node_count_cell(const AlgorithmRow& row);
// orientation NATURAL unless the settings name one.
void default_natural_orientation(ConfigMap& settings);

}  // namespace lumivale::algorithms
