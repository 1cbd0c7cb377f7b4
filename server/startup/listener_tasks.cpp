#include "server/startup/listener_tasks.h"

namespace lumivale::server::startup {

bool http_server_built() { return false; }
bool grpc_server_built() { return false; }

}  // namespace lumivale::server::startup
