// The HTTP and gRPC server tasks that run beside the Bolt listener. run_http_task serves HTTP
// until the server stops, logging "HTTP server error: ..." if its accept loop fails. The gRPC
// server runs on threads of its own (server/grpc/server.h).
#pragma once

#include <memory>

namespace lumivale::server::http {
class HttpServer;
}

namespace lumivale::server::startup {

// Spawns the HTTP accept loop on its listener's strand; returns at once.
void run_http_task(std::shared_ptr<http::HttpServer> server);

// Whether the gRPC service can be served.
bool grpc_server_built();

// The reason start-up gives for leaving a server out.
inline constexpr char kServerNotBuilt[] = "not built";

}  // namespace lumivale::server::startup
