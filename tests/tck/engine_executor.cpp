// The engine adapter: statements go through session::prepare_query (compile time) and
// session::execute_prepared (run time) in a WriteTx committed only on success; results and the
// stored graph are turned into the runner's own values.
#include "tests/tck/engine_executor.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/materialize.h"
#include "cypher/eval/materialize_value.h"
#include "cypher/eval/query_context.h"
#include "cypher/procedure/registry.h"
#include "cypher/session/session.h"
#include "cypher/temporal/temporal_text.h"
#include "platform/clock.h"

namespace lumivale::tck {
namespace {

using cypher::CypherValue;
using cypher::ValueKind;

ErrorKind error_kind(cypher::CypherError::Kind kind) {
  switch (kind) {
    case cypher::CypherError::Kind::Graph:
      return ErrorKind::kGraph;
    case cypher::CypherError::Kind::Syntax:
      return ErrorKind::kSyntax;
    case cypher::CypherError::Kind::Type:
      return ErrorKind::kType;
    case cypher::CypherError::Kind::Semantic:
      return ErrorKind::kSemantic;
    case cypher::CypherError::Kind::Runtime:
      break;
  }
  return ErrorKind::kRuntime;
}

CypherValue to_engine(const TckValue& value) {
  return std::visit(
      [](const auto& v) -> CypherValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TckNull>) {
          return CypherValue::null();
        } else if constexpr (std::is_same_v<T, bool>) {
          return CypherValue::boolean(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return CypherValue::integer(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return CypherValue::floating(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return CypherValue::string(v);
        } else if constexpr (std::is_same_v<T, TckList>) {
          CypherValue::List list;
          for (const TckValue& item : v) list.push_back(to_engine(item));
          return CypherValue::list(std::move(list));
        } else if constexpr (std::is_same_v<T, TckMap>) {
          CypherValue::Map map;
          for (const auto& [key, item] : v) map.emplace(key, to_engine(item));
          return CypherValue::map(std::move(map));
        } else {
          // Graph values never appear among a scenario's parameters.
          throw std::runtime_error("a graph value cannot be a parameter: " +
                                   to_string(TckValue(v)));
        }
      },
      value.v);
}

TckMap properties_to_tck(const core::PropertyMap& props);

TckValue to_tck(const CypherValue& value, const core::GraphAccess* graph);

TckNode node_to_tck(const cypher::NodeValue& node) {
  return make_tck_node(node.labels, properties_to_tck(node.properties));
}

TckRelationship edge_to_tck(const cypher::EdgeValue& edge) {
  return TckRelationship{edge.edge_type, properties_to_tck(edge.properties)};
}

TckMap properties_to_tck(const core::PropertyMap& props) {
  std::vector<std::pair<std::string, TckValue>> entries;
  for (const auto& [key, stored] : props) {
    entries.emplace_back(key, to_tck(cypher::property_to_value(stored), nullptr));
  }
  return make_tck_map(std::move(entries));
}

CypherValue full(const CypherValue& value, const core::GraphAccess* graph) {
  if (value.kind() == ValueKind::NodeRef || value.kind() == ValueKind::EdgeRef) {
    if (graph == nullptr) throw std::runtime_error("a stored property holding a reference");
    return cypher::eval::materialize_reference(value, *graph);
  }
  return value;
}

TckValue path_to_tck(const cypher::PathValue& path, const core::GraphAccess* graph) {
  if (path.nodes.empty()) throw std::runtime_error("a path without nodes");
  std::vector<CypherValue> nodes;
  for (const CypherValue& n : path.nodes) nodes.push_back(full(n, graph));
  for (const CypherValue& n : nodes) {
    if (n.kind() != ValueKind::Node) throw std::runtime_error("a path node that cannot be read");
  }
  TckPath out;
  out.start = node_to_tck(nodes[0].as_node());
  for (std::size_t i = 0; i < path.edges.size() && i + 1 < nodes.size(); ++i) {
    const CypherValue edge = full(path.edges[i], graph);
    if (edge.kind() != ValueKind::Edge) throw std::runtime_error("a path relationship unread");
    const cypher::EdgeValue& e = edge.as_edge();
    TckPathStep step;
    step.relationship = edge_to_tck(e);
    // A loop reads as forward; otherwise the direction follows the previous node.
    step.forward = e.source == nodes[i].as_node().id;
    step.node = node_to_tck(nodes[i + 1].as_node());
    out.steps.push_back(std::move(step));
  }
  return out;
}

TckValue to_tck(const CypherValue& value, const core::GraphAccess* graph) {
  switch (value.kind()) {
    case ValueKind::Null:
      return TckNull{};
    case ValueKind::Bool:
      return value.as_bool();
    case ValueKind::Integer:
      return value.as_int();
    case ValueKind::Float:
      return value.as_float();
    case ValueKind::String:
      return value.as_string();
    case ValueKind::List: {
      TckList list;
      for (const CypherValue& item : value.as_list()) list.push_back(to_tck(item, graph));
      return list;
    }
    case ValueKind::Map: {
      std::vector<std::pair<std::string, TckValue>> entries;
      for (const auto& [key, item] : value.as_map()) entries.emplace_back(key, to_tck(item, graph));
      return make_tck_map(std::move(entries));
    }
    case ValueKind::Node:
      return node_to_tck(value.as_node());
    case ValueKind::Edge:
      return edge_to_tck(value.as_edge());
    case ValueKind::NodeRef:
    case ValueKind::EdgeRef: {
      const CypherValue materialised = full(value, graph);
      if (materialised.kind() == ValueKind::NodeRef || materialised.kind() == ValueKind::EdgeRef) {
        throw std::runtime_error("a reference that cannot be read");
      }
      return to_tck(materialised, graph);
    }
    case ValueKind::Path:
      return path_to_tck(value.as_path(), graph);
    case ValueKind::Bytes:
      throw std::runtime_error("a byte array has no conformance value");
    default:
      // Temporal values compare by their text, as the scenarios write them.
      return cypher::temporal::temporal_to_text(value);
  }
}

// Runs one step of a statement, reporting an engine error as a QueryFailure of that phase.
template <class Step>
auto in_phase(ErrorPhase phase, Step&& step) {
  try {
    return step();
  } catch (const cypher::CypherError& e) {
    throw QueryFailure(
        e.missing_capability() ? ErrorKind::kMissingCapability : error_kind(e.kind()), phase,
        e.what());
  } catch (const core::GraphError& e) {
    throw QueryFailure(ErrorKind::kGraph, phase, e.what());
  }
}

class EngineExecutor final : public Executor {
 public:
  EngineExecutor() { reset(); }

  void reset() override {
    cypher::procedure::clear_procedures();
    shared_.reset();
    shared_ = std::make_unique<core::SharedGraph>(core::GraphStore());
  }

  // Registered on this thread, where the scenario's statements run.
  void define_procedure(const ProcedureDeclaration& declared) override {
    cypher::procedure::ProcedureEntry entry;
    entry.text = declared.text;
    auto typed = [&](const std::vector<std::pair<std::string, std::string>>& fields) {
      std::vector<std::pair<std::string, cypher::procedure::ProcedureType>> out;
      for (const auto& [name, type] : fields) {
        const auto code = cypher::procedure::parse_procedure_type(type);
        if (!code) throw std::runtime_error("procedure type not known: " + type);
        out.emplace_back(name, *code);
      }
      return out;
    };
    entry.parameters = typed(declared.parameters);
    entry.outputs = typed(declared.outputs);
    std::vector<std::string> columns;
    for (const auto& f : declared.parameters) columns.push_back(f.first);
    for (const auto& f : declared.outputs) columns.push_back(f.first);
    for (const std::vector<TckValue>& row : declared.rows) {
      CypherValue::Map record;
      for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
        record.insert_or_assign(columns[i], to_engine(row[i]));
      }
      entry.rows.push_back(std::move(record));
    }
    cypher::procedure::register_procedure(declared.name, std::move(entry));
  }

  TckTable execute(const std::string& query, const TckMap& parameters,
                   std::chrono::milliseconds timeout) override {
    cypher::session::ParameterMap params;
    for (const auto& [name, value] : parameters) params.emplace(name, to_engine(value));
    // The deadline sits in the thread's context; every statement takes it over.
    cypher::eval::QueryContext outer;
    outer.deadline_ns =
        platform::monotonic_ns() + static_cast<std::int64_t>(timeout.count()) * 1000000;
    cypher::eval::QueryContextGuard guard(outer);

    // A failed step leaves the transaction uncommitted: WriteTx rolls it back when it ends.
    core::WriteTx tx = shared_->begin_write();
    const cypher::session::PreparedQuery prepared = in_phase(
        ErrorPhase::kCompile, [&] { return cypher::session::prepare_query(tx, query, params); });
    TckTable table = in_phase(ErrorPhase::kRuntime, [&] {
      cypher::executor::QueryResult result =
          cypher::session::execute_prepared(tx, prepared, params);
      TckTable out;
      out.columns = result.columns;
      for (const cypher::executor::Record& record : result.records) {
        std::vector<TckValue> row;
        row.reserve(record.size());
        for (const CypherValue& v : record) row.push_back(to_tck(v, &tx));
        out.rows.push_back(std::move(row));
      }
      return out;
    });
    tx.commit();
    return table;
  }

  StoreSnapshot snapshot() override {
    StoreSnapshot snap;
    core::ReadTx tx = shared_->begin_read();
    for (std::uint64_t id : tx.all_node_ids()) {
      const CypherValue node = cypher::eval::materialize_node(*tx.get_node(id), tx);
      const cypher::NodeValue& n = node.as_node();
      snap.nodes.emplace(id, SnapshotNode{n.labels, properties_to_tck(n.properties)});
    }
    for (std::uint64_t id : tx.all_edge_ids()) {
      const CypherValue edge = cypher::eval::materialize_edge(*tx.get_edge(id), tx);
      const cypher::EdgeValue& e = edge.as_edge();
      snap.relationships.emplace(
          id, SnapshotRelationship{e.edge_type, properties_to_tck(e.properties)});
    }
    return snap;
  }

 private:
  std::unique_ptr<core::SharedGraph> shared_;
};

}  // namespace

std::unique_ptr<Executor> make_engine_executor() { return std::make_unique<EngineExecutor>(); }

}  // namespace lumivale::tck
