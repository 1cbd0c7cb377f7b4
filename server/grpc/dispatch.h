// The dispatcher of the gRPC service: every call reaches it as raw bytes, is routed by its exact
// path to one of the 22 methods (anything else: UNIMPLEMENTED without a message), has each request
// message checked by wire_check before protobuf parses it, and runs its operation on the blocking
// pool. The transport's threads only move bytes and schedule.
#pragma once

#include <memory>
#include <string_view>

#include "server/grpc/async_call.h"

namespace lumivale::server::grpc_api {

struct GrpcService;

inline constexpr std::string_view kServiceName = "lumivale.v1.LumivaleService";

// The 22 method names in the order of the protocol file.
inline constexpr std::string_view kMethodNames[] = {
    "ExecuteQuery",      "CreateNode",          "GetNode",
    "DeleteNode",        "CreateEdge",          "GetEdge",
    "DeleteEdge",        "UpdateProperties",    "BeginTransaction",
    "CommitTransaction", "RollbackTransaction", "CreateIndex",
    "DropIndex",         "GetLabels",           "GetRelationshipTypes",
    "GetPropertyKeys",   "GetNodeCount",        "GetEdgeCount",
    "BatchCreateNodes",  "BatchCreateEdges",    "QueryChannel",
    "Subscribe"};

// Makes the call for a new call the listener took: routed by its path, it owns itself from then.
AsyncCallQueues::Factory make_dispatcher(std::shared_ptr<const GrpcService> service);

}  // namespace lumivale::server::grpc_api
