// How many answers wait in the queues of gRPC calls, for the metrics page.
#pragma once

#include <cstdint>
#include <optional>

namespace lumivale::server::grpc_api {

// Items queued across every call of the process (the one being written not counted); none while
// no gRPC server has started in the process.
std::optional<std::uint64_t> grpc_queued_items();

// Called by start_grpc_server: from here on the gauge is shown.
void note_grpc_served();

}  // namespace lumivale::server::grpc_api
