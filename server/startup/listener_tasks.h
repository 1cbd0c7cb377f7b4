// The HTTP and gRPC server tasks that run beside the Bolt listener (run_http_task and
// run_grpc_task, which bind, serve and log "HTTP server error: ..." or "gRPC server error: ...").
// Neither server is built yet: start-up asks whether one is, and until then serves Bolt alone.
#pragma once

namespace lumivale::server::startup {

// Whether the HTTP API (with Studio, WebSocket and MCP) can be served; "not built" until then.
bool http_server_built();
// Whether the gRPC service can be served.
bool grpc_server_built();

// The reason start-up gives for leaving a server out.
inline constexpr char kServerNotBuilt[] = "not built";

}  // namespace lumivale::server::startup
