// apoc.refactor.to, from, invert and setType redirect, turn round or retype a relationship by
// replacing it; apoc.refactor.mergeRelationships folds relationships into the first of them and
// apoc.refactor.deleteAndReconnect cuts nodes out of a path and bridges the gaps.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/graph_edits.h"
#include "apoc/procedures/procedures.h"
#include "apoc/procedures/refactor_common.h"
#include "apoc/property_conversion.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using namespace refactor;

std::uint64_t node_argument(const cypher::procedure::FamilyCall& call,
                            const cypher::frame::Row& input, std::string_view procedure) {
  const CypherValue node = eval_argument(call, 1, input);
  if (!is_node(node)) throw CypherError::type(std::string(procedure) + " needs a NODE");
  return node_id(node);
}

std::vector<cypher::frame::Row> relationship_procedure(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const std::string_view name = apoc.lowered;
  core::GraphAccess& graph = writable(call);
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue relationship = eval_argument(call, 0, input);
    if (!is_relationship(relationship)) return rows;
    const std::uint64_t old = relationship_id(relationship);
    RelationshipChange change;
    std::string type;
    if (name == "apoc.refactor.to") {
      change.end = node_argument(call, input, "apoc.refactor.to");
    } else if (name == "apoc.refactor.from") {
      change.start = node_argument(call, input, "apoc.refactor.from");
    } else if (name == "apoc.refactor.invert") {
      const core::EdgeRef record = graph.get_edge(old);
      change.start = record->target;
      change.end = record->source;
    } else {
      CypherValue given = eval_argument(call, 1, input);
      if (!given.is(ValueKind::String)) {
        throw CypherError::type("new type must be a STRING, got " +
                                std::string(given.type_name()));
      }
      type = std::move(given.as_string());
      change.type = type;
    }
    const std::uint64_t created = recreate_relationship(graph, old, change);
    rows.push_back(ProcedureRow{}
                       .add("input", integer_id(old))
                       .add("output", edge_ref_of(graph, created))
                       .add("error", CypherValue::null()));
    return rows;
  });
}

// The survivor keeps its own values and gains the keys it lacks; endpoints and types are never
// compared. A repeat in the list is skipped: deleting the survivor would lose the result, and a
// relationship merged once is gone.
std::vector<cypher::frame::Row> merge_relationships(const cypher::procedure::FamilyCall& call,
                                                    core::GraphAccess& graph) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue given = eval_argument(call, 0, input);
    if (!given.is(ValueKind::List)) return rows;
    const std::vector<std::uint64_t> ids = relationship_ids_from_values(given.as_list());
    if (ids.empty()) return rows;
    const std::uint64_t survivor = ids.front();
    std::unordered_set<std::uint64_t> done{survivor};
    for (std::size_t i = 1; i < ids.size(); ++i) {
      const std::uint64_t other = ids[i];
      if (!done.insert(other).second) continue;
      const core::PropertyMap properties = relationship_property_map(graph, other);
      if (!properties.empty()) {
        std::uint64_t written = 0;
        {
          IndexHooks<true> hooks(graph, survivor);
          for (const auto& [key, value] : properties) {
            const std::uint32_t key_id = graph.intern_property_key(key);
            core::CompactProps& stored = graph.edge_mut(survivor).properties;
            if (stored.contains(key_id)) continue;
            stored.set(key_id, value);
            ++written;
          }
          hooks.finish();
        }
        add_to(&cypher::eval::QueryStatistics::properties_set, written);
        if (written > 0) cypher::operators::check_relationship_constraints(graph, survivor);
      }
      graph.delete_edge(other);
      add_to(&cypher::eval::QueryStatistics::relationships_deleted);
    }
    rows.push_back(ProcedureRow{}.add("rel", edge_ref_of(graph, survivor)));
    return rows;
  });
}

std::vector<cypher::frame::Row> delete_and_reconnect(const cypher::procedure::FamilyCall& call,
                                                     core::GraphAccess& graph) {
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue path = eval_argument(call, 0, input);
    const CypherValue listed = eval_argument(call, 1, input);
    if (!path.is(ValueKind::Path)) return rows;
    // The strategy is read, as callers pass it, but every bridge is a plain "RELATED".
    if (const std::optional<CypherValue> config = eval_optional_argument(call, 2, input);
        config && config->is(ValueKind::Map)) {
      (void)config->as_map().find("relationshipSelectionStrategy");
    }
    std::vector<std::uint64_t> doomed;
    if (listed.is(ValueKind::List)) doomed = collect_node_ids(listed.as_list());
    const std::unordered_set<std::uint64_t> deleted(doomed.begin(), doomed.end());
    const std::vector<std::uint64_t> on_path = collect_node_ids(path.as_path().nodes);
    std::vector<std::uint64_t> kept;
    for (const std::uint64_t id : on_path) {
      if (!deleted.contains(id)) kept.push_back(id);
    }
    const auto first_position = [&](std::uint64_t id) {
      return static_cast<std::size_t>(std::find(on_path.begin(), on_path.end(), id) -
                                      on_path.begin());
    };
    CypherValue::List bridges;
    for (std::size_t i = 1; i < kept.size(); ++i) {
      if (first_position(kept[i]) <= first_position(kept[i - 1]) + 1) continue;
      const std::uint64_t edge = graph.create_edge(kept[i - 1], kept[i], "RELATED", {});
      add_to(&cypher::eval::QueryStatistics::relationships_created);
      cypher::operators::check_relationship_constraints(graph, edge);
      bridges.push_back(edge_ref_of(graph, edge));
    }
    std::unordered_set<std::uint64_t> done;
    for (const std::uint64_t node : doomed) {
      if (!done.insert(node).second) continue;  // a repeat was deleted with its first mention
      detach_delete_counted(graph, node);
    }
    rows.push_back(ProcedureRow{}
                       .add("nodes", node_refs_from_ids(kept))
                       .add("relationships", CypherValue::list(std::move(bridges))));
    return rows;
  });
}

std::vector<cypher::frame::Row> merge_reconnect_family(const ApocCall& apoc) {
  core::GraphAccess& graph = writable(apoc.call);
  if (apoc.lowered == "apoc.refactor.mergerelationships") {
    return merge_relationships(apoc.call, graph);
  }
  return delete_and_reconnect(apoc.call, graph);
}

}  // namespace

void install_refactor_relationship_procedures() {
  set_family_handler("refactor_relationships", &relationship_procedure);
  set_family_handler("merge_reconnect", &merge_reconnect_family);
}

}  // namespace lumivale::apoc
