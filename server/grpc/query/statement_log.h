// The slow-query warning of gRPC statements: a statement that took longer than the server's
// threshold, from its request to its last item, is logged at WARN with its passwords masked, as
// every front end does.
#pragma once

#include <chrono>
#include <string_view>

#include "server/server_settings.h"

namespace lumivale::server::grpc_api {

// "slow query (<n>ms): <masked text, cut to 200 bytes, "..." when cut> elapsed_ms=<n>" under
// "lumivale_server::grpc" when `settings` has a threshold and `elapsed` is over it.
void warn_if_slow_statement(const ServerSettings* settings, std::chrono::nanoseconds elapsed,
                            std::string_view text);

}  // namespace lumivale::server::grpc_api
