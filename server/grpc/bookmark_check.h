// The bookmark check of the gRPC query and transaction calls, as a gRPC status.
#pragma once

#include <span>
#include <string>

#include "server/grpc/call_status.h"

namespace lumivale::core {
class SharedGraph;
}

namespace lumivale::server::grpc_api {

// OK, or FAILED_PRECONDITION "bookmark <text> not yet visible (current: FB:<p>:<l>)" for the first
// bookmark ahead of the database's last commit, read once. See registry::first_unseen_bookmark.
Status check_grpc_bookmarks(std::span<const std::string> bookmarks,
                            const core::SharedGraph& database);

}  // namespace lumivale::server::grpc_api
