// The methods whose operations are not built yet. Each answers UNIMPLEMENTED with its name after
// the request passed the wire check; a method moves out of this file when its operation lands.
#include "server/grpc/operations.h"

namespace lumivale::server::grpc_api {

Status method_not_available(const char* method) {
  return Status(::grpc::StatusCode::UNIMPLEMENTED,
                std::string("method not available yet: ") + method);
}

Status create_node(CallContext&, const v1::CreateNodeRequest&, v1::NodeResponse&) {
  return method_not_available("CreateNode");
}
Status get_node(CallContext&, const v1::GetNodeRequest&, v1::NodeResponse&) {
  return method_not_available("GetNode");
}
Status delete_node(CallContext&, const v1::DeleteNodeRequest&, v1::EmptyResponse&) {
  return method_not_available("DeleteNode");
}
Status create_edge(CallContext&, const v1::CreateEdgeRequest&, v1::EdgeResponse&) {
  return method_not_available("CreateEdge");
}
Status get_edge(CallContext&, const v1::GetEdgeRequest&, v1::EdgeResponse&) {
  return method_not_available("GetEdge");
}
Status delete_edge(CallContext&, const v1::DeleteEdgeRequest&, v1::EmptyResponse&) {
  return method_not_available("DeleteEdge");
}
Status update_properties(CallContext&, const v1::UpdatePropertiesRequest&, v1::EmptyResponse&) {
  return method_not_available("UpdateProperties");
}
Status batch_create_nodes(CallContext&, const v1::BatchCreateNodesRequest&, v1::IdListResponse&) {
  return method_not_available("BatchCreateNodes");
}
Status batch_create_edges(CallContext&, const v1::BatchCreateEdgesRequest&, v1::IdListResponse&) {
  return method_not_available("BatchCreateEdges");
}

}  // namespace lumivale::server::grpc_api
