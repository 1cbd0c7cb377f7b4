// The HTTP and gRPC server tasks that run beside the Bolt listener, after start-up has bound
// their listeners. A server that fails is logged at error level under "lumivale_server::startup"
// ("HTTP server error: ..." / "gRPC server error: ...") and only that server ends: Bolt and the
// other server go on serving.
#pragma once

#include <memory>

#include "server/grpc/server.h"

namespace lumivale::server::http {
class HttpServer;
}

namespace lumivale::server::startup {

// Spawns the HTTP accept loop on its listener's strand; returns at once. When the loop fails,
// its listener and connections are closed after the event, so clients are refused rather than
// left waiting on a listener nobody accepts on.
void run_http_task(std::shared_ptr<http::HttpServer> server);

// Starts the gRPC server, which serves on threads of its own; none when it failed (logged).
std::unique_ptr<grpc_api::GrpcServer> run_grpc_task(grpc_api::GrpcServerArgs args);

}  // namespace lumivale::server::startup
