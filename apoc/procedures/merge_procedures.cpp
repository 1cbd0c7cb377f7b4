// apoc.merge.node and apoc.merge.relationship with their statistics and .eager forms: find the
// node (by labels) or relationship (by type, from start to end) whose identifying properties read
// back equal to the given values, or create it. Both families share one matcher; they differ in
// when they evaluate the optional arguments, in how they treat a type that is not a String, and
// in their messages. No index is consulted, so the result never depends on which indexes exist;
// what one input row creates is found by the next row's search.
#include <optional>
#include <string>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "apoc/property_conversion.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/values_equal.h"
#include "cypher/operators/write_constraint_checks.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::property_to_value;
using cypher::ValueKind;

namespace {

using Counter = std::uint64_t cypher::eval::QueryStatistics::*;

std::uint64_t counter_value(Counter counter) {
  const cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics();
  return statistics == nullptr ? 0 : statistics->*counter;
}

void count(Counter counter) {
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    ++(statistics->*counter);
}

core::GraphAccess& writable(const cypher::procedure::FamilyCall& call) {
  return const_cast<core::GraphAccess&>(call.graph);
}

bool is_node(const CypherValue& v) { return v.is(ValueKind::Node) || v.is(ValueKind::NodeRef); }

std::uint64_t node_id(const CypherValue& v) {
  return v.is(ValueKind::Node) ? v.as_node().id : v.as_node_ref().id;
}

// The identifying entries resolved to property-key ids once per row; a name the store has never
// interned cannot be stored on any candidate, so nothing matches.
struct Identity {
  std::vector<std::pair<std::uint32_t, const CypherValue*>> entries;
  bool unmatchable = false;
};

Identity identity_of(const core::GraphAccess& graph, const CypherValue& ident) {
  Identity identity;
  if (!ident.is(ValueKind::Map)) return identity;
  for (const auto& [key, value] : ident.as_map()) {
    const std::optional<std::uint32_t> id = graph.interner().lookup(key);
    if (!id) {
      identity.unmatchable = true;
      return identity;
    }
    identity.entries.emplace_back(*id, &value);
  }
  return identity;
}

template <class Read>
bool identity_matches(const Identity& identity, Read&& read) {
  for (const auto& [key, value] : identity.entries) {
    std::optional<core::PropertyValue> stored;
    try {
      stored = read(key);
    } catch (const core::GraphError&) {
      return false;  // an unreadable candidate is not the one sought
    }
    if (!stored || !cypher::eval::values_equal(property_to_value(*stored), *value)) return false;
  }
  return true;
}

std::optional<std::uint64_t> find_merge_node(const core::GraphAccess& graph,
                                             const std::vector<std::string>& labels,
                                             const CypherValue& ident) {
  if (labels.empty()) return std::nullopt;
  std::vector<std::uint32_t> label_ids;
  for (const std::string& label : labels) {
    const std::optional<std::uint32_t> id = graph.interner().lookup(label);
    if (!id) return std::nullopt;
    label_ids.push_back(*id);
  }
  const Identity identity = identity_of(graph, ident);
  if (identity.unmatchable) return std::nullopt;
  for (const std::uint64_t candidate : graph.nodes_with_label(labels.front())) {
    bool labelled = true;
    for (const std::uint32_t label : label_ids) {
      if (!graph.has_label(candidate, label)) {
        labelled = false;
        break;
      }
    }
    if (!labelled) continue;
    const bool matched = identity_matches(identity, [&](std::uint32_t key) {
      return graph.node_property_by_key(candidate, key);
    });
    if (matched) return candidate;
  }
  return std::nullopt;
}

std::optional<core::EdgeRecord> find_merge_relationship(const core::GraphAccess& graph,
                                                        std::uint64_t start, std::string_view type,
                                                        std::uint64_t end,
                                                        const CypherValue& ident) {
  const Identity identity = identity_of(graph, ident);
  if (identity.unmatchable) return std::nullopt;
  core::IdList candidates;
  try {
    candidates = graph.incident_edge_ids(start, core::kOutgoing, type);
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
  for (const std::uint64_t candidate : candidates) {
    core::EdgeRecord record;
    try {
      const core::EdgeRef edge = graph.get_edge(candidate);
      record.id = edge->id;
      record.source = edge->source;
      record.target = edge->target;
      record.type_id = edge->type_id;
    } catch (const core::GraphError&) {
      continue;
    }
    if (record.target != end) continue;
    const bool matched = identity_matches(identity, [&](std::uint32_t key) {
      return graph.edge_property_by_key(candidate, key);
    });
    if (matched) return record;
  }
  return std::nullopt;
}

// The identifying entries with the creation entries over them, in the stored form a procedure
// writes: null entries left out, graph values refused.
core::PropertyMap creation_properties(const CypherValue& ident, const CypherValue& on_create) {
  CypherValue::Map merged;
  if (ident.is(ValueKind::Map)) merged = ident.as_map();
  if (on_create.is(ValueKind::Map)) {
    for (const auto& [key, value] : on_create.as_map()) merged.insert_or_assign(key, value);
  }
  return procedure_property_map(CypherValue::map(std::move(merged)));
}

std::uint64_t create_merge_node(const cypher::procedure::FamilyCall& call,
                                const std::vector<std::string>& labels, const CypherValue& ident,
                                const CypherValue& on_create) {
  core::PropertyMap properties = creation_properties(ident, on_create);
  core::GraphAccess& graph = writable(call);
  const std::uint64_t id = graph.create_node(labels, std::move(properties));
  count(&cypher::eval::QueryStatistics::nodes_created);
  cypher::operators::check_node_constraints(graph, id);
  return id;
}

CypherValue create_merge_relationship(const cypher::procedure::FamilyCall& call,
                                      std::uint64_t start, const std::string& type,
                                      std::uint64_t end, const CypherValue& ident,
                                      const CypherValue& on_create) {
  core::PropertyMap properties = creation_properties(ident, on_create);
  core::GraphAccess& graph = writable(call);
  const std::uint64_t id = graph.create_edge(start, end, type, std::move(properties));
  count(&cypher::eval::QueryStatistics::relationships_created);
  cypher::operators::check_relationship_constraints(graph, id);
  const std::uint32_t type_id = graph.interner().lookup(type).value_or(0);
  return CypherValue::edge_ref({id, type_id, start, end});
}

CypherValue edge_value(const core::GraphAccess& graph, const core::EdgeRecord& record,
                       const std::string& type) {
  const std::uint32_t type_id = graph.interner().lookup(type).value_or(0);
  return CypherValue::edge_ref({record.id, type_id, record.source, record.target});
}

// An optional argument of the statistics forms: absent or failing counts as null.
CypherValue lenient_argument(const cypher::procedure::FamilyCall& call, std::size_t index,
                             const cypher::frame::Row& row) {
  try {
    std::optional<CypherValue> value = eval_optional_argument(call, index, row);
    return value ? std::move(*value) : CypherValue{};
  } catch (const CypherError&) {
    return CypherValue{};
  } catch (const core::GraphError&) {
    return CypherValue{};
  }
}

// The row's own creations from the statement's counter; without counters (a bare call), from
// what the row did.
CypherValue stats_map(std::uint64_t before, Counter counter, bool created_here) {
  const std::int64_t created = cypher::eval::query_statistics() == nullptr
                                   ? (created_here ? 1 : 0)
                                   : static_cast<std::int64_t>(counter_value(counter) - before);
  return CypherValue::map({{"onCreate", CypherValue::integer(created)},
                           {"onMatch", CypherValue::integer(1 - created)}});
}

std::vector<cypher::frame::Row> merge_node(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const std::vector<std::string> labels = labels_from_value(eval_argument(call, 0, input));
    const CypherValue ident = eval_argument(call, 1, input);
    if (!ident.is(ValueKind::Map)) throw CypherError::type("identProps must be a MAP");
    std::uint64_t id = 0;
    if (const std::optional<std::uint64_t> found = find_merge_node(call.graph, labels, ident)) {
      id = *found;
      if (has_argument(call, 3))
        apply_property_map(writable(call), id, eval_argument(call, 3, input));
    } else {
      const CypherValue on_create =
          has_argument(call, 2) ? eval_argument(call, 2, input) : CypherValue{};
      id = create_merge_node(call, labels, ident, on_create);
    }
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}.add("node", CypherValue::node_ref(id)));
    return rows;
  });
}

std::vector<cypher::frame::Row> merge_node_with_stats(const ApocCall& apoc, bool with_stats) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  constexpr Counter kCreated = &cypher::eval::QueryStatistics::nodes_created;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const std::vector<std::string> labels = labels_from_value(eval_argument(call, 0, input));
    const std::uint64_t before = counter_value(kCreated);
    const CypherValue ident = lenient_argument(call, 1, input);
    const CypherValue on_create = lenient_argument(call, 2, input);
    const CypherValue on_match = lenient_argument(call, 3, input);
    if (!ident.is(ValueKind::Map)) throw CypherError::type("identProps must be a MAP");
    std::uint64_t id = 0;
    const std::optional<std::uint64_t> found = find_merge_node(call.graph, labels, ident);
    if (found) {
      id = *found;
      if (has_argument(call, 3)) apply_property_map(writable(call), id, on_match);
    } else {
      id = create_merge_node(call, labels, ident, on_create);
    }
    ProcedureRow row;
    if (with_stats) row.add("stats", stats_map(before, kCreated, !found));
    row.add("node", CypherValue::node_ref(id));
    std::vector<ProcedureRow> rows;
    rows.push_back(std::move(row));
    return rows;
  });
}

void require_nodes(const CypherValue& start, const CypherValue& end, const char* message) {
  if (!is_node(start) || !is_node(end)) throw CypherError::type(message);
}

std::vector<cypher::frame::Row> merge_relationship(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    const CypherValue start = eval_argument(call, 0, input);
    const CypherValue type = eval_argument(call, 1, input);
    if (!type.is(ValueKind::String)) {
      throw CypherError::type("relationship type must be a STRING, got " +
                              std::string(type.type_name()));
    }
    const CypherValue ident = eval_argument(call, 2, input);
    const CypherValue on_create = eval_argument(call, 3, input);
    const CypherValue end = eval_argument(call, 4, input);
    require_nodes(start, end, "apoc.merge.relationship needs NODE start and end");
    const std::uint64_t from = node_id(start);
    const std::uint64_t to = node_id(end);
    CypherValue rel;
    if (const std::optional<core::EdgeRecord> found =
            find_merge_relationship(call.graph, from, type.as_string(), to, ident)) {
      rel = edge_value(call.graph, *found, type.as_string());
    } else {
      rel = create_merge_relationship(call, from, type.as_string(), to, ident, on_create);
    }
    std::vector<ProcedureRow> rows;
    rows.push_back(ProcedureRow{}.add("rel", std::move(rel)));
    return rows;
  });
}

std::vector<cypher::frame::Row> merge_relationship_with_stats(const ApocCall& apoc,
                                                              bool with_stats) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  constexpr Counter kCreated = &cypher::eval::QueryStatistics::relationships_created;
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    const CypherValue start = eval_argument(call, 0, input);
    const CypherValue type = eval_argument(call, 1, input);
    if (!type.is(ValueKind::String)) return rows;
    const CypherValue ident = lenient_argument(call, 2, input);
    const CypherValue on_create = lenient_argument(call, 3, input);
    const CypherValue end = eval_argument(call, 4, input);
    const std::uint64_t before = counter_value(kCreated);
    require_nodes(start, end, "merge.relationship needs NODE start and end");
    const std::uint64_t from = node_id(start);
    const std::uint64_t to = node_id(end);
    CypherValue rel;
    const std::optional<core::EdgeRecord> found =
        find_merge_relationship(call.graph, from, type.as_string(), to, ident);
    if (found) {
      rel = edge_value(call.graph, *found, type.as_string());
    } else {
      rel = create_merge_relationship(call, from, type.as_string(), to, ident, on_create);
    }
    ProcedureRow row;
    if (with_stats) row.add("stats", stats_map(before, kCreated, !found));
    row.add("rel", std::move(rel));
    rows.push_back(std::move(row));
    return rows;
  });
}

bool is_relationship_name(std::string_view lowered) {
  return lowered.starts_with("apoc.merge.relationship");
}

std::vector<cypher::frame::Row> merge_family(const ApocCall& apoc) {
  if (is_relationship_name(apoc.lowered)) return merge_relationship(apoc);
  return merge_node(apoc);
}

// The .eager suffix is never looked at: only "withstats" tells the forms apart.
std::vector<cypher::frame::Row> merge_stats_family(const ApocCall& apoc) {
  const bool with_stats = apoc.lowered.find("withstats") != std::string_view::npos;
  if (is_relationship_name(apoc.lowered)) return merge_relationship_with_stats(apoc, with_stats);
  return merge_node_with_stats(apoc, with_stats);
}

}  // namespace

void install_merge_procedures() {
  set_family_handler("merge", &merge_family);
  set_family_handler("merge_stats", &merge_stats_family);
}

}  // namespace lumivale::apoc
