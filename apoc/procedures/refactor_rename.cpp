// apoc.refactor.rename.type and rename.label give every relationship of a type another type and
// every node of a label another label; rename.nodeProperty and rename.typeProperty move a
// property to another key on nodes or relationships. Each answers with one batch-result row.
#include <optional>
#include <string>
#include <vector>

#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/graph_edits.h"
#include "apoc/procedures/procedures.h"
#include "apoc/procedures/refactor_common.h"
#include "apoc/property_conversion.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/operators/write_constraint_checks.h"
#include "platform/clock.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::ValueKind;

namespace refactor {

ProcedureRow batch_row(std::uint64_t total, std::int64_t started_ns) {
  const std::int64_t seconds = (platform::monotonic_ns() - started_ns) / 1'000'000'000;
  return ProcedureRow{}
      .add("batches", CypherValue::integer(1))
      .add("total", integer_id(total))
      .add("timeTaken", CypherValue::integer(seconds))
      .add("committedOperations", integer_id(total))
      .add("failedOperations", CypherValue::integer(0));
}

namespace {

// The two names, none when either is not a String (the row then yields nothing).
std::optional<std::pair<std::string, std::string>> names_of(
    const cypher::procedure::FamilyCall& call, const cypher::frame::Row& input) {
  CypherValue from = eval_argument(call, 0, input);
  if (!from.is(ValueKind::String)) return std::nullopt;
  CypherValue to = eval_argument(call, 1, input);
  if (!to.is(ValueKind::String)) return std::nullopt;
  return std::pair{std::move(from.as_string()), std::move(to.as_string())};
}

std::vector<cypher::frame::Row> rename_family(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  core::GraphAccess& graph = writable(call);
  const bool labels = apoc.lowered.ends_with("label");
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const auto names = names_of(call, input);
    if (!names) return rows;
    const auto& [from, to] = *names;
    const std::int64_t started = platform::monotonic_ns();
    // The ids are taken once: renaming to the same name must not find its own work again.
    const core::IdList ids = labels ? graph.nodes_with_label(from) : graph.edges_with_type(from);
    for (const std::uint64_t id : ids) {
      if (labels) {
        graph.remove_label(id, from);
        add_label_counted(graph, id, to);
        add_to(&cypher::eval::QueryStatistics::labels_removed);
        cypher::operators::check_node_constraints(graph, id);
      } else {
        recreate_relationship(graph, id, {.type = to, .start = std::nullopt, .end = std::nullopt});
      }
    }
    rows.push_back(batch_row(ids.size(), started));
    return rows;
  });
}

// `to` is interned on the first move, so a rename that moves nothing keeps no new name.
template <bool kEdge>
bool move_property(core::GraphAccess& graph, std::uint64_t id, std::uint32_t from,
                   std::optional<std::uint32_t>& to, std::string_view to_name) {
  try {
    if constexpr (kEdge) {
      if (!graph.get_edge(id)->properties.contains(from)) return false;
    } else {
      if (!graph.get_node(id)->properties.contains(from)) return false;
    }
  } catch (const core::GraphError&) {
    return false;  // an entity the view cannot read is skipped
  }
  if (!to) to = graph.intern_property_key(to_name);
  {
    IndexHooks<kEdge> hooks(graph, id);
    core::CompactProps& props = [&]() -> core::CompactProps& {
      if constexpr (kEdge) {
        return graph.edge_mut(id).properties;
      } else {
        return graph.node_mut(id).properties;
      }
    }();
    std::optional<core::PropertyValue> value = props.get(from);
    props.remove(from);
    if (value) props.set(*to, *value);
    hooks.finish();
  }
  if constexpr (kEdge) {
    cypher::operators::check_relationship_constraints(graph, id);
  } else {
    cypher::operators::check_node_constraints(graph, id);
  }
  return true;
}

}  // namespace

std::vector<cypher::frame::Row> rename_property_procedure(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  core::GraphAccess& graph = writable(call);
  const bool nodes = apoc.lowered.find("nodeproperty") != std::string_view::npos;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const auto names = names_of(call, input);
    if (!names) return rows;
    const std::int64_t started = platform::monotonic_ns();
    // A key the graph has never held is on no entity: nothing moves.
    const std::optional<std::uint32_t> from = graph.interner().lookup(names->first);
    std::optional<std::uint32_t> to;
    std::vector<std::uint64_t> ids;
    if (const std::optional<CypherValue> given = eval_optional_argument(call, 2, input);
        given && given->is(ValueKind::List) && !given->as_list().empty()) {
      ids = nodes ? collect_node_ids(given->as_list())
                  : relationship_ids_from_values(given->as_list());
    } else if (nodes) {
      ids = graph.all_node_ids();
    } else {
      for (const std::string& type : graph.relationship_types()) {
        const core::IdList of_type = graph.edges_with_type(type);
        ids.insert(ids.end(), of_type.begin(), of_type.end());
      }
    }
    std::uint64_t moved = 0;
    for (const std::uint64_t id : ids) {
      if (!from) break;
      const bool done = nodes ? move_property<false>(graph, id, *from, to, names->second)
                              : move_property<true>(graph, id, *from, to, names->second);
      moved += done ? 1 : 0;
    }
    add_to(&cypher::eval::QueryStatistics::properties_set, moved);
    rows.push_back(batch_row(moved, started));
    return rows;
  });
}

}  // namespace refactor

void install_refactor_rename_procedures() {
  set_family_handler("rename", &refactor::rename_family);
}

}  // namespace lumivale::apoc
