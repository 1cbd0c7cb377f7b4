// apoc.atomic.add, subtract, concat, insert, remove and update: one property of a node or
// relationship read, a new value computed from it and an operand, stored, and both values
// reported. Rows run in order, so two rows on one property accumulate. The operation is the one
// the lower-cased name ends in; any other ending is update, which evaluates an expression text
// with the old value as $n.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/value_to_property.h"
#include "cypher/executor/nested_query.h"
#include "cypher/operators/write_constraint_checks.h"
#include "cypher/procedure/procedure_effects.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::property_to_value;
using cypher::ValueKind;

namespace {

enum class Operation { Add, Subtract, Concat, Insert, Remove, Update };

Operation operation_of(std::string_view lowered) {
  if (lowered.ends_with("add")) return Operation::Add;
  if (lowered.ends_with("subtract")) return Operation::Subtract;
  if (lowered.ends_with("concat")) return Operation::Concat;
  if (lowered.ends_with("insert")) return Operation::Insert;
  if (lowered.ends_with("remove")) return Operation::Remove;
  return Operation::Update;
}

double numeric(const CypherValue& v) {
  if (v.is(ValueKind::Float)) return v.as_float();
  if (v.is(ValueKind::Integer)) return static_cast<double>(v.as_int());
  return 0.0;
}

// Integers add exactly and refuse to wrap; anything with a Float, or with a non-number old
// value, is the Float sum, a non-number counting 0.
CypherValue arithmetic(const CypherValue& old, const CypherValue& operand, bool subtract) {
  if (operand.is(ValueKind::Integer) && (old.is_null() || old.is(ValueKind::Integer))) {
    const std::int64_t base = old.is_null() ? 0 : old.as_int();
    std::int64_t result = 0;
    const bool overflow = subtract ? __builtin_sub_overflow(base, operand.as_int(), &result)
                                   : __builtin_add_overflow(base, operand.as_int(), &result);
    if (overflow) throw CypherError::type("long overflow");
    return CypherValue::integer(result);
  }
  const double sum = subtract ? -numeric(operand) + numeric(old) : numeric(operand) + numeric(old);
  return CypherValue::floating(sum);
}

std::string text_of(const CypherValue& v) {
  return v.is(ValueKind::String) ? v.as_string() : cypher::values::fmt_value(v);
}

CypherValue concat(const CypherValue& old, const CypherValue& operand) {
  std::string left = old.is_null() ? std::string() : text_of(old);
  return CypherValue::string(left + text_of(operand));
}

CypherValue insert(const CypherValue& old, const CypherValue& position, CypherValue element) {
  CypherValue::List list;
  if (old.is(ValueKind::List)) {
    list = old.as_list();
  } else if (!old.is_null()) {
    list.push_back(old);
  }
  const std::int64_t at = position.is(ValueKind::Integer) ? std::max<std::int64_t>(0, position.as_int()) : 0;
  const std::size_t index = std::min<std::uint64_t>(static_cast<std::uint64_t>(at), list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
  return CypherValue::list(std::move(list));
}

CypherValue remove(const CypherValue& old, const CypherValue& index) {
  CypherValue::List list;
  if (old.is(ValueKind::List)) list = old.as_list();
  if (index.is(ValueKind::Integer) && index.as_int() >= 0 &&
      static_cast<std::uint64_t>(index.as_int()) < list.size()) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index.as_int()));
  }
  return CypherValue::list(std::move(list));
}

// Each "n.<property>" becomes "$n", left to right, without overlaps.
std::string expression_text(const CypherValue& operand, const std::string& property) {
  if (!operand.is(ValueKind::String)) return {};
  const std::string& text = operand.as_string();
  const std::string needle = "n." + property;
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = text.find(needle, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out += "$n";
    at = found + needle.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

// The expression text is spliced into a statement, so the statement runs as a read: whatever
// the text holds, the procedure's own write is the only one.
CypherValue update(const ApocCall& apoc, const CypherValue& old, const CypherValue& operand,
                   const std::string& property) {
  const std::string text = "RETURN " + expression_text(operand, property) + " AS v";
  cypher::eval::ParameterMap parameters;
  parameters.emplace("n", old);
  cypher::executor::QueryResult result =
      cypher::executor::run_nested_query(apoc.call.graph, text, std::move(parameters),
                                         cypher::procedure::ProcedureEffect::Read, apoc.call.name);
  if (result.records.empty() || result.records.front().empty()) return CypherValue{};
  return std::move(result.records.front().front());
}

struct Container {
  bool edge = false;
  std::uint64_t id = 0;
};

Container container_of(const CypherValue& v) {
  if (v.is(ValueKind::Node)) return {false, v.as_node().id};
  if (v.is(ValueKind::NodeRef)) return {false, v.as_node_ref().id};
  if (v.is(ValueKind::Edge)) return {true, v.as_edge().id};
  if (v.is(ValueKind::EdgeRef)) return {true, v.as_edge_ref().id};
  throw CypherError::type("apoc.atomic.* needs a NODE or RELATIONSHIP container");
}

CypherValue old_value(const core::GraphAccess& graph, const Container& c,
                      const std::string& property) {
  try {
    const std::optional<core::PropertyValue> stored =
        c.edge ? graph.edge_property(c.id, property) : graph.node_property(c.id, property);
    return stored ? property_to_value(*stored) : CypherValue{};
  } catch (const core::GraphError&) {
    return CypherValue{};  // an unreadable property reads as absent
  }
}

bool still_there(const core::GraphAccess& graph, const Container& c) {
  try {
    if (c.edge) {
      (void)graph.get_edge(c.id);
    } else {
      (void)graph.get_node(c.id);
    }
    return true;
  } catch (const core::GraphError& error) {
    if (error.kind() == core::GraphErrorKind::NodeNotFound ||
        error.kind() == core::GraphErrorKind::EdgeNotFound) {
      return false;
    }
    throw;
  }
}

// Writes between one pair of index hooks; an entity deleted earlier in the statement is left
// alone and not counted.
void write(core::GraphAccess& graph, const Container& c, const std::string& property,
           const core::PropertyValue& value) {
  if (!still_there(graph, c)) return;
  const std::uint32_t key = graph.intern_property_key(property);
  if (c.edge) {
    graph.unindex_edge(c.id);
    try {
      graph.edge_mut(c.id).properties.set(key, value);
    } catch (...) {
      graph.index_edge(c.id);
      throw;
    }
    graph.index_edge(c.id);
    cypher::operators::check_relationship_constraints(graph, c.id);
  } else {
    graph.unindex_node(c.id);
    try {
      graph.node_mut(c.id).properties.set(key, value);
    } catch (...) {
      graph.index_node(c.id);
      throw;
    }
    graph.index_node(c.id);
    cypher::operators::check_node_constraints(graph, c.id);
  }
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    ++statistics->properties_set;
}

std::vector<cypher::frame::Row> atomic_family(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  const Operation operation = operation_of(apoc.lowered);
  core::GraphAccess& graph = const_cast<core::GraphAccess&>(call.graph);
  return run_per_row(call, [&](const cypher::frame::Row& input) {
    std::vector<ProcedureRow> rows;
    CypherValue container = eval_argument(call, 0, input);
    CypherValue name = eval_argument(call, 1, input);
    if (!name.is(ValueKind::String)) return rows;
    const std::string property = name.as_string();
    std::optional<CypherValue> given = eval_optional_argument(call, 2, input);
    CypherValue operand = given ? std::move(*given) : CypherValue{};
    CypherValue element;
    if (operation == Operation::Insert) {
      std::optional<CypherValue> fourth = eval_optional_argument(call, 3, input);
      if (fourth) element = std::move(*fourth);
    }
    const Container target = container_of(container);
    CypherValue old = old_value(graph, target, property);
    CypherValue fresh;
    switch (operation) {
      case Operation::Add:
        fresh = arithmetic(old, operand, false);
        break;
      case Operation::Subtract:
        fresh = arithmetic(old, operand, true);
        break;
      case Operation::Concat:
        fresh = concat(old, operand);
        break;
      case Operation::Insert:
        fresh = insert(old, operand, std::move(element));
        break;
      case Operation::Remove:
        fresh = remove(old, operand);
        break;
      case Operation::Update:
        fresh = update(apoc, old, operand, property);
        break;
    }
    const std::optional<core::PropertyValue> stored = cypher::eval::value_to_property(fresh);
    if (!stored) throw CypherError::type("atomic result is not storable");
    write(graph, target, property, *stored);
    ProcedureRow row;
    row.add("container", std::move(container));
    row.add("property", CypherValue::string(property));
    row.add("oldValue", std::move(old));
    row.add("newValue", std::move(fresh));
    rows.push_back(std::move(row));
    return rows;
  });
}

}  // namespace

void install_atomic_procedures() { set_family_handler("atomic", &atomic_family); }

}  // namespace lumivale::apoc
