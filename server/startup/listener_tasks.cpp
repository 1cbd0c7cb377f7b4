#include "server/startup/listener_tasks.h"

#include <exception>

#include "server/http/http_server.h"
#include "server/log.h"

namespace lumivale::server::startup {

namespace {

spdlog::logger& startup_log() { return logger("lumivale_server::startup"); }

}  // namespace

void run_http_task(std::shared_ptr<http::HttpServer> server) {
  auto executor = server->acceptor()->get_executor();
  boost::asio::co_spawn(executor, http::start_http_server(server),
                        [server](std::exception_ptr error) {
                          if (!error) return;
                          try {
                            std::rethrow_exception(error);
                          } catch (const std::exception& e) {
                            startup_log().error("HTTP server error: {}", e.what());
                          } catch (...) {
                            startup_log().error("HTTP server error: unknown error");
                          }
                          server->stop();
                        });
}

std::unique_ptr<grpc_api::GrpcServer> run_grpc_task(grpc_api::GrpcServerArgs args) {
  try {
    return grpc_api::start_grpc_server(std::move(args));
  } catch (const std::exception& e) {
    startup_log().error("gRPC server error: {}", e.what());
  }
  return nullptr;
}

}  // namespace lumivale::server::startup
