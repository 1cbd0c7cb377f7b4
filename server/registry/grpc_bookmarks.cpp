#include "server/registry/grpc_bookmarks.h"

#include "core/tx/shared_graph.h"
#include "server/registry/bookmarks.h"

namespace lumivale::server::registry {

grpc_api::Status check_grpc_bookmarks(std::span<const std::string> bookmarks,
                                      const core::SharedGraph& database) {
  if (bookmarks.empty()) return grpc_api::Status::OK;
  if (auto refusal = first_unseen_bookmark(bookmarks, database.last_commit())) {
    return grpc_api::Status(grpc_api::StatusCode::FAILED_PRECONDITION, *refusal);
  }
  return grpc_api::Status::OK;
}

}  // namespace lumivale::server::registry
