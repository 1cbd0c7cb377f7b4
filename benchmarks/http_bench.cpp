// The HTTP server's hot paths: the key check and route dispatch of one request in-process, and
// 401 answers over one kept-alive HTTP/1.1 connection on loopback to an in-process server.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

// clang-format off
#include "server/asio.h"
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "server/http/http_server.h"
#include "server/http/router.h"

namespace {

using namespace lumivale::server::http;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr char kKey[] = "lmv_0123456789abcdef0123456789abcdef";

HttpState bench_state() {
  HttpState s;
  s.api_key = kKey;
  return s;
}

HttpRequest head(const char* method, const char* target, HeaderList headers) {
  HttpRequest r;
  r.method = method;
  split_target(target, r.path, r.query);
  r.headers = std::move(headers);
  return r;
}

// Key check, path match and method choice: what every request pays before its handler.
void BM_PlanRequest(benchmark::State& state) {
  const auto router = build_router(bench_state());
  const HttpRequest requests[] = {
      head("POST", "/api/query", {{"x-api-key", kKey}, {"content-type", "application/json"}}),
      head("POST", "/api/query", {}),
      head("OPTIONS", "/api/databases/films/unload", {{"origin", "https://x.example"}}),
      head("GET", "/api/files/big.lmvb", {{"authorization", std::string("Bearer ") + kKey}}),
  };
  const HttpRequest& r = requests[state.range(0)];
  for (auto _ : state) {
    Router::Plan plan = router->plan(r);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanRequest)->DenseRange(0, 3);

// 401 answers, one after another on one kept-alive connection (answer latency, not throughput
// under load: the figures of the issue use many connections and a separate load client).
void BM_Http1Unauthorized(benchmark::State& state) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  auto acceptor =
      asio::co_spawn(io, bind_http_listener(io.get_executor(), "127.0.0.1:0"), asio::use_future)
          .get();
  const auto port = acceptor->local_endpoint().port();
  auto args = HttpServerArgs::make(nullptr, nullptr, "127.0.0.1:0");
  args.api_key = kKey;
  auto server = std::make_shared<HttpServer>(std::move(args), acceptor);
  asio::co_spawn(acceptor->get_executor(), start_http_server(server), asio::detached);
  {
    asio::io_context client_io;
    beast::tcp_stream client(client_io);
    client.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bhttp::request<bhttp::empty_body> req{bhttp::verb::post, "/api/query", 11};
    req.set(bhttp::field::host, "127.0.0.1");
    beast::flat_buffer buffer;
    for (auto _ : state) {
      bhttp::write(client, req);
      bhttp::response<bhttp::string_body> res;
      bhttp::read(client, buffer, res);
      if (res.result_int() != 401) state.SkipWithError("expected 401");
    }
  }
  server->stop();
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
}
BENCHMARK(BM_Http1Unauthorized)->UseRealTime();

}  // namespace
