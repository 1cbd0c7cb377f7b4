#include "algorithms/gds/algorithm_procedures.h"

#include <memory>
#include <optional>
#include <string>

#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/gds/config_rewrite.h"
#include "algorithms/gds/mutate.h"
#include "algorithms/gds/name_resolution.h"
#include "algorithms/gds/native_run.h"
#include "algorithms/gds/output_rows.h"
#include "algorithms/gds/postprocess.h"
#include "algorithms/materialized/materialized_graph.h"
#include "core/graph/graph_access.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/operators/write_frame.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/owner_releases.h"

namespace lumivale::algorithms::gds {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

std::vector<Cell> estimate_cells(const core::GraphAccess& live) {
  std::uint64_t nodes = 0;
  std::uint64_t relationships = 0;
  cypher::operators::graph_call([&] {
    nodes = live.node_count();
    relationships = live.edge_count();
  });
  std::vector<Cell> cells;
  cells.reserve(9);
  cells.push_back({"requiredMemory", CypherValue::string("0 Bytes")});
  cells.push_back({"treeView", CypherValue::string("")});
  cells.push_back({"mapView", CypherValue::map({})});
  cells.push_back({"bytesMin", CypherValue::integer(0)});
  cells.push_back({"bytesMax", CypherValue::integer(0)});
  cells.push_back({"nodeCount", CypherValue::integer(static_cast<std::int64_t>(nodes))});
  cells.push_back(
      {"relationshipCount", CypherValue::integer(static_cast<std::int64_t>(relationships))});
  cells.push_back({"heapPercentageMin", CypherValue::floating(0.0)});
  cells.push_back({"heapPercentageMax", CypherValue::floating(0.0)});
  return cells;
}

// The configuration and the graph of one input row.
struct RowGraph {
  ConfigMap config;
  std::shared_ptr<MaterializedGraph> projected;  // null: the live graph
  std::optional<std::string> catalog_name;       // the catalog graph's name, if one
};

RowGraph choose_graph(const cypher::procedure::FamilyCall& call, const cypher::frame::Row& input,
                      const ResolvedGdsName& resolved, std::string_view database) {
  const std::vector<cypher::ast::Expr>* arguments = call.arguments ? &*call.arguments : nullptr;
  if (arguments == nullptr || arguments->empty()) {
    throw CypherError::semantic(std::string(call.name) + " is missing argument 1");
  }
  CypherValue first = cypher::eval::eval_expr(arguments->front(), input, call.graph, call.layout);
  RowGraph chosen;
  if (first.is(ValueKind::String)) {
    const std::string& name = first.as_string();
    std::optional<CatalogGraph> entry = graph_catalog().get(database, name);
    if (!entry) {
      throw CypherError::semantic("Graph with name `" + name + "` does not exist on database `" +
                                  std::string(database) + "`. Project it first: CALL " +
                                  "gds.graph.project('" + name + "', '*', '*')");
    }
    if (resolved.mode == GdsMode::Mutate) check_may_change(*entry, call.name);
    chosen.catalog_name = name;
    if (arguments->size() >= 2) {
      CypherValue second = cypher::eval::eval_expr((*arguments)[1], input, call.graph, call.layout);
      if (second.is(ValueKind::Map)) chosen.config = std::move(second.as_map());
    }
    // Every mode reads the projection, so a write stores what a stream shows.
    const bool materialized = resolved.algorithm.gds_name != "shortestPath.astar" && entry->graph;
    if (materialized) {
      chosen.projected = std::move(entry->graph);
    } else {
      apply_catalog_projection(*entry, chosen.config);
    }
    return chosen;
  }
  if (first.is(ValueKind::Map)) {
    chosen.config = std::move(first.as_map());
    const auto node_query = chosen.config.find("nodeQuery");
    const auto relationship_query = chosen.config.find("relationshipQuery");
    if (node_query != chosen.config.end() && relationship_query != chosen.config.end() &&
        node_query->second.is(ValueKind::String) &&
        relationship_query->second.is(ValueKind::String)) {
      chosen.projected = cypher::operators::graph_call([&] {
        return MaterializedGraph::from_cypher(call.graph, node_query->second.as_string(),
                                              relationship_query->second.as_string());
      });
      // An ad-hoc projection is only streamed, mutated or summed up.
      if (resolved.mode == GdsMode::Write) {
        throw CypherError::runtime(std::string(call.name) +
                                   ": write mode runs on the live graph, not a materialized "
                                   "projection");
      }
      chosen.config.erase(node_query);
      chosen.config.erase(relationship_query);
    }
    return chosen;
  }
  throw CypherError::type(std::string(call.name) +
                          ": first argument must be a graph name or config map, got " +
                          std::string(first.type_name()));
}

}  // namespace

std::vector<cypher::frame::Row> call_gds_algorithm_procedure(
    const cypher::procedure::FamilyCall& call, std::string_view database) {
  const ResolvedGdsName resolved = resolve_gds_name(call.name);
  std::vector<cypher::frame::Row> out;
  if (call.rows.empty()) return out;
  OutputBinder binder(call.yields, call.layout);
  // The statement's own access: a write run writes through it, in the statement's transaction.
  core::GraphAccess& live = const_cast<core::GraphAccess&>(call.graph);
  for (const cypher::frame::Row& input : call.rows) {
    if (resolved.estimate) {
      emit_cells(out, input, estimate_cells(live), binder);
      continue;
    }
    const std::uint64_t owner_mark = cypher::session::statement_owner_mark();
    RowGraph chosen = choose_graph(call, input, resolved, database);
    const std::string_view native =
        rewrite_config(call.name, resolved, chosen.config, chosen.projected.get());
    if (resolved.mode == GdsMode::Mutate) {
      // The caller's rights as they stand when the run ends: one dropped meanwhile (even if a
      // user of its name was created again), or no longer an administrator, changes nothing.
      const auto still_allowed = [&] {
        if (chosen.catalog_name) {
          if (std::optional<CatalogGraph> now =
                  graph_catalog().get(database, *chosen.catalog_name)) {
            check_may_change(*now, call.name);
          }
        }
        const cypher::session::Principal caller = cypher::session::statement_principal();
        if (cypher::session::released_since(caller, owner_mark)) {
          throw CypherError::semantic(std::string(call.name) + ": the user '" +
                                      caller.user.value_or("") +
                                      "' who started it no longer exists; nothing is changed");
        }
      };
      emit_cells(out, input,
                 run_mutate(call.name, resolved, native, chosen.config, chosen.projected.get(),
                            still_allowed),
                 binder);
      continue;
    }
    AlgorithmOutput output = run_gds_native(call.name, native, gds_mode_text(resolved.mode),
                                            chosen.config, chosen.projected.get(), &live);
    postprocess_rows(output.rows, resolved, chosen.projected.get(), live);
    emit_result_rows(out, input, output.rows, resolved.algorithm, chosen.config, binder);
  }
  return out;
}

}  // namespace lumivale::algorithms::gds
