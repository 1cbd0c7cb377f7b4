// The wait of a statement that filled its call's item queue: it holds no pool thread meanwhile,
// and the call's writes (or its cancel) resume it on the pool once there is room.
#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "server/blocking.h"
#include "server/grpc/query/item_queue.h"
#include "server/grpc/service.h"
#include "server/log.h"

namespace lumivale::server::grpc_api {

// The paused statement's next slice; its status once it is over (it is let go then). `what`
// names the call in the log line of a failure.
inline std::optional<::grpc::Status> resume_paused(CallContext& call, std::string_view what) {
  std::optional<::grpc::Status> status;
  try {
    status = call.paused->resume();
  } catch (const std::exception& e) {
    logger("lumivale_server::grpc").error("gRPC {} failed: {}", what, e.what());
    status = ::grpc::Status(::grpc::StatusCode::INTERNAL, e.what());
  }
  if (status) call.paused.reset();
  return status;
}

// Waits for room for `call`'s paused statement, resuming it slice by slice until it is over, and
// then hands its status to `over`. The queue, the call and `what` outlive the statement.
template <class Over>
void wait_for_room(ItemQueue& queue, CallContext& call, std::string_view what, Over over) {
  const auto resume = [&queue, &call, what, over] {
    boost::asio::post(blocking_pool(), [&queue, &call, what, over] {
      if (std::optional<::grpc::Status> status = resume_paused(call, what)) {
        over(std::move(*status));
        return;
      }
      wait_for_room(queue, call, what, over);
    });
  };
  while (!queue.wait_for_room(resume)) {
    if (std::optional<::grpc::Status> status = resume_paused(call, what)) {
      over(std::move(*status));
      return;
    }
  }
}

}  // namespace lumivale::server::grpc_api
