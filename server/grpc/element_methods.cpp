// CreateNode, GetNode, DeleteNode, CreateEdge, GetEdge and DeleteEdge: single nodes and
// relationships without Cypher, each write its own transaction on the default database or a step
// of the server-side transaction the request names. A creation answers the entity as stored,
// read back through the transaction before it commits.
#include <string>
#include <vector>

#include "cypher/operators/write_constraint_checks.h"
#include "server/grpc/element_access.h"
#include "server/grpc/value_convert.h"

namespace lumivale::server::grpc_api {

Status check_node_rules(const core::GraphAccess& graph, std::uint64_t node) {
  try {
    cypher::operators::check_node_constraints(graph, node);
  } catch (const cypher::CypherError& e) {
    return grpc_error_status(e);
  }
  return Status::OK;
}

Status check_edge_rules(const core::GraphAccess& graph, std::uint64_t edge) {
  try {
    cypher::operators::check_relationship_constraints(graph, edge);
  } catch (const cypher::CypherError& e) {
    return grpc_error_status(e);
  }
  return Status::OK;
}

Status create_node(CallContext& call, const v1::CreateNodeRequest& request, v1::NodeResponse& out) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (Status s = require_write_privilege(call.caller); !s.ok()) return s;
  core::PropertyMap properties;
  if (Status s = grpc_properties_to_map(request.properties(), properties); !s.ok()) return s;
  const std::vector<std::string> labels(request.labels().begin(), request.labels().end());
  v1::NodeValue node;
  Status status = with_element_write(call, request.transaction_id(), [&](core::WriteTx& tx) {
    std::uint64_t id = 0;
    const core::WriteTx::Savepoint mark = tx.savepoint();
    try {
      id = tx.create_node(labels, std::move(properties));
    } catch (const core::GraphError& e) {
      return grpc_status_new(StatusCode::INTERNAL, e.what());
    }
    if (Status s = check_node_rules(tx, id); !s.ok()) {
      tx.rollback_to(mark);  // inside a transaction the refused node must not stay
      return s;
    }
    return grpc_node_value(tx, id, node);
  });
  if (status.ok()) *out.mutable_node() = std::move(node);
  return status;
}

Status create_edge(CallContext& call, const v1::CreateEdgeRequest& request, v1::EdgeResponse& out) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (Status s = require_write_privilege(call.caller); !s.ok()) return s;
  core::PropertyMap properties;
  if (Status s = grpc_properties_to_map(request.properties(), properties); !s.ok()) return s;
  v1::EdgeValue edge;
  Status status = with_element_write(call, request.transaction_id(), [&](core::WriteTx& tx) {
    std::uint64_t id = 0;
    const core::WriteTx::Savepoint mark = tx.savepoint();
    try {
      id = tx.create_edge(request.source(), request.target(), request.edge_type(),
                          std::move(properties));
    } catch (const core::GraphError& e) {
      return graph_error_to_status(e);
    }
    if (Status s = check_edge_rules(tx, id); !s.ok()) {
      tx.rollback_to(mark);
      return s;
    }
    return grpc_edge_value(tx, id, edge);
  });
  if (status.ok()) *out.mutable_edge() = std::move(edge);
  return status;
}

Status get_node(CallContext& call, const v1::GetNodeRequest& request, v1::NodeResponse& out) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  return with_element_read(call, request.transaction_id(), [&](const core::GraphAccess& graph) {
    return grpc_node_value(graph, request.id(), *out.mutable_node());
  });
}

Status get_edge(CallContext& call, const v1::GetEdgeRequest& request, v1::EdgeResponse& out) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  return with_element_read(call, request.transaction_id(), [&](const core::GraphAccess& graph) {
    return grpc_edge_value(graph, request.id(), *out.mutable_edge());
  });
}

Status delete_node(CallContext& call, const v1::DeleteNodeRequest& request, v1::EmptyResponse&) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (Status s = require_write_privilege(call.caller); !s.ok()) return s;
  return with_element_write(call, request.transaction_id(), [&](core::WriteTx& tx) {
    try {
      if (request.detach()) {
        tx.detach_delete_node(request.id());
      } else {
        tx.delete_node(request.id());
      }
    } catch (const core::GraphError& e) {
      return graph_error_to_status(e);
    }
    return Status::OK;
  });
}

Status delete_edge(CallContext& call, const v1::DeleteEdgeRequest& request, v1::EmptyResponse&) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (Status s = require_write_privilege(call.caller); !s.ok()) return s;
  return with_element_write(call, request.transaction_id(), [&](core::WriteTx& tx) {
    try {
      tx.delete_edge(request.id());
    } catch (const core::GraphError& e) {
      return graph_error_to_status(e);
    }
    return Status::OK;
  });
}

}  // namespace lumivale::server::grpc_api
