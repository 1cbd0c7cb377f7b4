#include "server/grpc/bookmark_check.h"

#include "core/tx/shared_graph.h"
#include "server/registry/bookmarks.h"

namespace lumivale::server::grpc_api {

Status check_grpc_bookmarks(std::span<const std::string> bookmarks,
                            const core::SharedGraph& database) {
  if (bookmarks.empty()) return Status::OK;
  if (auto refusal = registry::first_unseen_bookmark(bookmarks, database.last_commit())) {
    return Status(StatusCode::FAILED_PRECONDITION, *refusal);
  }
  return Status::OK;
}

}  // namespace lumivale::server::grpc_api
