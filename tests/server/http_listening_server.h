// An HTTP server in this process, listening on a loopback port, for tests that speak to it over a
// socket.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "server/asio.h"
#include "server/http/http_server.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::testing {

// An in-process server whose accept loop runs on two I/O threads.
class ListeningServer {
 public:
  explicit ListeningServer(std::vector<bolt::IpNetwork> allowed = {}, HttpLimits limits = {},
                           std::function<std::shared_ptr<const Router>(HttpState)> routes = {}) {
    auto args = HttpServerArgs::make(nullptr, nullptr, "127.0.0.1:0");
    args.router_factory = std::move(routes);
    args.api_key = kTestKey;
    args.allowed_ips = std::move(allowed);
    args.limits = limits;
    auto acceptor = boost::asio::co_spawn(io_, bind_http_listener(io_.get_executor(), "127.0.0.1:0"),
                                   boost::asio::use_future);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    auto bound = acceptor.get();
    port = bound->local_endpoint().port();
    server_ = std::make_shared<HttpServer>(std::move(args), bound);
    boost::asio::co_spawn(bound->get_executor(), start_http_server(server_), boost::asio::detached);
  }
  ~ListeningServer() {
    server_->stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port = 0;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::shared_ptr<HttpServer> server_;
};

}  // namespace lumivale::server::http::testing
