#include "server/startup/listener_tasks.h"

#include <exception>

#include "server/http/http_server.h"
#include "server/log.h"

namespace lumivale::server::startup {

void run_http_task(std::shared_ptr<http::HttpServer> server) {
  auto executor = server->acceptor()->get_executor();
  boost::asio::co_spawn(executor, http::start_http_server(std::move(server)),
                        [](std::exception_ptr error) {
                          if (!error) return;
                          try {
                            std::rethrow_exception(error);
                          } catch (const std::exception& e) {
                            logger("lumivale_server::http").error("HTTP server error: {}", e.what());
                          }
                        });
}

bool grpc_server_built() { return true; }

}  // namespace lumivale::server::startup
