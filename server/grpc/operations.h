// The operations behind the unary methods of the gRPC service, one per method: the request
// decoded, the response to fill, the status of the call. The dispatcher runs them on the blocking
// pool after the request passed the wire check; each one authenticates first.
//
// Includes the generated messages: for server/grpc/*.cpp only.
#pragma once

#include <functional>
#include <string>

#include "grpc/proto/lumivale.pb.h"  // generated from server/grpc/proto/lumivale.proto
#include "server/grpc/call_status.h"
#include "server/grpc/query/item_queue.h"
#include "server/grpc/service.h"

namespace lumivale::server::grpc_api {

// Nodes and relationships (element_methods.cpp, batch_methods.cpp).
Status create_node(CallContext& call, const v1::CreateNodeRequest& request, v1::NodeResponse& out);
Status get_node(CallContext& call, const v1::GetNodeRequest& request, v1::NodeResponse& out);
Status delete_node(CallContext& call, const v1::DeleteNodeRequest& request, v1::EmptyResponse& out);
Status create_edge(CallContext& call, const v1::CreateEdgeRequest& request, v1::EdgeResponse& out);
Status get_edge(CallContext& call, const v1::GetEdgeRequest& request, v1::EdgeResponse& out);
Status delete_edge(CallContext& call, const v1::DeleteEdgeRequest& request, v1::EmptyResponse& out);
Status update_properties(CallContext& call, const v1::UpdatePropertiesRequest& request,
                         v1::EmptyResponse& out);
Status batch_create_nodes(CallContext& call, const v1::BatchCreateNodesRequest& request,
                          v1::IdListResponse& out);
Status batch_create_edges(CallContext& call, const v1::BatchCreateEdgesRequest& request,
                          v1::IdListResponse& out);

// Server-side transactions (sessions/transaction_methods.cpp).
Status begin_transaction(CallContext& call, const v1::BeginTransactionRequest& request,
                         v1::TransactionIdResponse& out);
Status commit_transaction(CallContext& call, const v1::CommitTransactionRequest& request,
                          v1::CommitResponse& out);
Status rollback_transaction(CallContext& call, const v1::RollbackTransactionRequest& request,
                            v1::EmptyResponse& out);

// Catalogue and indexes (catalog_methods.cpp).
Status create_index(CallContext& call, const v1::CreateIndexRequest& request,
                    v1::EmptyResponse& out);
Status drop_index(CallContext& call, const v1::DropIndexRequest& request, v1::EmptyResponse& out);
Status get_labels(CallContext& call, const v1::EmptyRequest& request, v1::NameListResponse& out);
Status get_relationship_types(CallContext& call, const v1::EmptyRequest& request,
                              v1::NameListResponse& out);
Status get_property_keys(CallContext& call, const v1::EmptyRequest& request,
                         v1::NameListResponse& out);
Status get_node_count(CallContext& call, const v1::EmptyRequest& request, v1::CountResponse& out);
Status get_edge_count(CallContext& call, const v1::EmptyRequest& request, v1::CountResponse& out);

// The statement method. A failure status comes after the items already handed on (none when
// the statement was refused before it ran). May set call.paused: the statement goes on once the
// call resumes it.
Status execute_query(CallContext& call, const v1::ExecuteQueryRequest& request,
                     const AnswerSink& emit);

}  // namespace lumivale::server::grpc_api
