// Small pieces the refactoring procedures share: the writable view, the counters, the kinds of
// argument values they take, the references they return and the index hooks around in-place
// property changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/cypher_value.h"
#include "apoc/chain/dispatch.h"
#include "cypher/eval/query_context.h"
#include "cypher/frame/row.h"
#include "cypher/operators/call/procedure_row.h"
#include "cypher/procedure/family_hooks.h"

namespace lumivale::apoc::refactor {

using cypher::CypherValue;
using cypher::ValueKind;

inline core::GraphAccess& writable(const cypher::procedure::FamilyCall& call) {
  return const_cast<core::GraphAccess&>(call.graph);
}

using Counter = std::uint64_t cypher::eval::QueryStatistics::*;

inline void add_to(Counter counter, std::uint64_t n = 1) {
  if (cypher::eval::QueryStatistics* statistics = cypher::eval::query_statistics())
    statistics->*counter += n;
}

inline bool is_node(const CypherValue& v) {
  return v.is(ValueKind::Node) || v.is(ValueKind::NodeRef);
}

inline std::uint64_t node_id(const CypherValue& v) {
  return v.is(ValueKind::Node) ? v.as_node().id : v.as_node_ref().id;
}

inline bool is_relationship(const CypherValue& v) {
  return v.is(ValueKind::Edge) || v.is(ValueKind::EdgeRef);
}

inline std::uint64_t relationship_id(const CypherValue& v) {
  return v.is(ValueKind::Edge) ? v.as_edge().id : v.as_edge_ref().id;
}

// The relationship as the store has it now, as a reference.
inline CypherValue edge_ref_of(const core::GraphAccess& graph, std::uint64_t edge) {
  const core::EdgeRef record = graph.get_edge(edge);
  return CypherValue::edge_ref({edge, record->type_id, record->source, record->target});
}

inline CypherValue integer_id(std::uint64_t id) {
  return CypherValue::integer(static_cast<std::int64_t>(id));
}

// A List gives its elements; any other value is a list of one.
inline std::vector<CypherValue> as_elements(CypherValue value) {
  if (value.is(ValueKind::List)) return std::move(value.as_list());
  std::vector<CypherValue> one;
  one.push_back(std::move(value));
  return one;
}

// unindex on construction, index once at finish() or, on an error in between, when unwinding.
template <bool kEdge>
class IndexHooks {
 public:
  IndexHooks(core::GraphAccess& graph, std::uint64_t id) : graph_(graph), id_(id) {
    if constexpr (kEdge) {
      graph_.unindex_edge(id_);
    } else {
      graph_.unindex_node(id_);
    }
  }
  ~IndexHooks() {
    if (done_) return;
    try {
      index();
    } catch (...) {
      // Unwinding already: the error that ended the writes is the one reported.
    }
  }
  void finish() {
    done_ = true;
    index();
  }
  IndexHooks(const IndexHooks&) = delete;
  IndexHooks& operator=(const IndexHooks&) = delete;

 private:
  void index() {
    if constexpr (kEdge) {
      graph_.index_edge(id_);
    } else {
      graph_.index_node(id_);
    }
  }
  core::GraphAccess& graph_;
  std::uint64_t id_;
  bool done_ = false;
};

// The batch-result row of the renaming procedures: one batch, `total` entities, all committed.
cypher::operators::ProcedureRow batch_row(std::uint64_t total, std::int64_t started_ns);

// apoc.refactor.rename.nodeProperty and rename.typeProperty.
std::vector<cypher::frame::Row> rename_property_procedure(const ApocCall& apoc);

}  // namespace lumivale::apoc::refactor
