// UpdateProperties, BatchCreateNodes and BatchCreateEdges. A batch is all or nothing as its own
// transaction: the first failing item drops the whole write. Inside a server-side transaction the
// items before a failing one stay in the transaction, which stays open.
#include <memory>
#include <string>
#include <vector>

#include "server/grpc/element_access.h"
#include "server/grpc/value_convert.h"

namespace lumivale::server::grpc_api {
namespace {

// Without constraints the per-item checks pass whatever the items are, so a batch needs no
// savepoint and check per item.
bool has_constraints(const core::WriteTx& tx) {
  const std::shared_ptr<const core::ConstraintRegistry> registry = tx.constraints();
  return registry != nullptr && !registry->empty();
}

}  // namespace

Status update_properties(CallContext& call, const v1::UpdatePropertiesRequest& request,
                         v1::EmptyResponse&) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (Status s = require_write_privilege(call.caller); !s.ok()) return s;
  core::PropertyMap properties;
  if (Status s = grpc_properties_to_map(request.properties(), properties); !s.ok()) return s;
  if (request.target_case() == v1::UpdatePropertiesRequest::TARGET_NOT_SET) {
    return grpc_status_new(StatusCode::INVALID_ARGUMENT, "target (node_id or edge_id) is required");
  }
  return with_element_write(call, request.transaction_id(), [&](core::WriteTx& tx) {
    const core::WriteTx::Savepoint mark = tx.savepoint();
    try {
      // The whole set is replaced: keys left out disappear.
      if (request.target_case() == v1::UpdatePropertiesRequest::kNodeId) {
        tx.set_node_properties(request.node_id(), std::move(properties));
      } else {
        tx.set_edge_properties(request.edge_id(), std::move(properties));
      }
    } catch (const core::GraphError& e) {
      return graph_error_to_status(e);
    }
    Status checked = request.target_case() == v1::UpdatePropertiesRequest::kNodeId
                         ? check_node_rules(tx, request.node_id())
                         : check_edge_rules(tx, request.edge_id());
    // A refused replacement leaves the old properties, inside a transaction too.
    if (!checked.ok()) tx.rollback_to(mark);
    return checked;
  });
}

Status batch_create_nodes(CallContext& call, const v1::BatchCreateNodesRequest& request,
                          v1::IdListResponse& out) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (Status s = require_write_privilege(call.caller); !s.ok()) return s;
  std::vector<std::uint64_t> ids;
  Status status = with_element_write(call, request.transaction_id(), [&](core::WriteTx& tx) {
    ids.clear();
    ids.reserve(static_cast<std::size_t>(request.nodes_size()));
    if (!has_constraints(tx)) {
      // Nothing to check per item: the items go to the store in a few writer sections. A
      // conversion failure keeps the items before it, as the loop below would.
      std::vector<core::WriteTx::NewNode> items;
      items.reserve(static_cast<std::size_t>(request.nodes_size()));
      Status converted = Status::OK;
      for (const v1::CreateNodeRequest& item : request.nodes()) {
        core::WriteTx::NewNode& made = items.emplace_back();
        if (converted = grpc_properties_to_map(item.properties(), made.props); !converted.ok()) {
          items.pop_back();
          break;
        }
        made.labels.assign(item.labels().begin(), item.labels().end());
      }
      if (!items.empty()) tx.savepoint();
      try {
        tx.create_nodes(items, ids);
      } catch (const core::GraphError& e) {
        return grpc_status_new(StatusCode::INTERNAL, e.what());
      }
      return converted;
    }
    std::vector<std::string> labels;
    for (const v1::CreateNodeRequest& item : request.nodes()) {
      core::PropertyMap properties;
      if (Status s = grpc_properties_to_map(item.properties(), properties); !s.ok()) return s;
      labels.assign(item.labels().begin(), item.labels().end());
      const core::WriteTx::Savepoint mark = tx.savepoint();
      try {
        ids.push_back(tx.create_node(labels, std::move(properties)));
      } catch (const core::GraphError& e) {
        return grpc_status_new(StatusCode::INTERNAL, e.what());
      }
      if (Status s = check_node_rules(tx, ids.back()); !s.ok()) {
        tx.rollback_to(mark);  // the earlier items stay in a transaction, the refused one not
        return s;
      }
    }
    return Status::OK;
  });
  if (!status.ok()) return status;
  out.mutable_ids()->Add(ids.begin(), ids.end());
  return Status::OK;
}

Status batch_create_edges(CallContext& call, const v1::BatchCreateEdgesRequest& request,
                          v1::IdListResponse& out) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (Status s = require_write_privilege(call.caller); !s.ok()) return s;
  std::vector<std::uint64_t> ids;
  Status status = with_element_write(call, request.transaction_id(), [&](core::WriteTx& tx) {
    ids.clear();
    ids.reserve(static_cast<std::size_t>(request.edges_size()));
    if (!has_constraints(tx)) {
      std::vector<core::WriteTx::NewEdge> items;
      items.reserve(static_cast<std::size_t>(request.edges_size()));
      Status converted = Status::OK;
      for (const v1::CreateEdgeRequest& item : request.edges()) {
        core::WriteTx::NewEdge& made = items.emplace_back();
        if (converted = grpc_properties_to_map(item.properties(), made.props); !converted.ok()) {
          items.pop_back();
          break;
        }
        made.source = item.source();
        made.target = item.target();
        made.type = item.edge_type();
      }
      if (!items.empty()) tx.savepoint();
      try {
        tx.create_edges(items, ids);
      } catch (const core::GraphError& e) {
        return graph_error_to_status(e);
      }
      return converted;
    }
    for (const v1::CreateEdgeRequest& item : request.edges()) {
      core::PropertyMap properties;
      if (Status s = grpc_properties_to_map(item.properties(), properties); !s.ok()) return s;
      const core::WriteTx::Savepoint mark = tx.savepoint();
      try {
        ids.push_back(
            tx.create_edge(item.source(), item.target(), item.edge_type(), std::move(properties)));
      } catch (const core::GraphError& e) {
        return graph_error_to_status(e);
      }
      if (Status s = check_edge_rules(tx, ids.back()); !s.ok()) {
        tx.rollback_to(mark);
        return s;
      }
    }
    return Status::OK;
  });
  if (!status.ok()) return status;
  out.mutable_ids()->Add(ids.begin(), ids.end());
  return Status::OK;
}

}  // namespace lumivale::server::grpc_api
