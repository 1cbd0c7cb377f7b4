// The background-task table: one creation (with its expiry pass) and one look-up on a table that
// already holds 10,000 finished tasks of the last hour (the new ones stay running); and the
// answer of an asynchronous save while a large database is being written.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// clang-format off
#include "server/asio.h"
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "server/blocking.h"
#include "server/http/http_server.h"
#include "server/http/tasks/task_table.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace {

using lumivale::server::http::TaskTable;

void BM_CreateAndGetAmongFinished(benchmark::State& state) {
  TaskTable tasks;
  lumivale::cypher::functions::JsonValue ok;
  for (int i = 0; i < 10'000; ++i) tasks.complete(tasks.create("save"), ok);
  for (auto _ : state) {
    const std::string id = tasks.create("save");
    benchmark::DoNotOptimize(tasks.get(id));
  }
}
BENCHMARK(BM_CreateAndGetAmongFinished)->Iterations(5'000)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

// The answer of POST /api/save?async=true on a kept-alive connection to an in-process server
// whose 1,000,000-node default database is being written to its file the whole time (a thread
// marks it changed and saves it again and again).
namespace http_save {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using namespace lumivale;

constexpr char kKey[] = "lmv_0123456789abcdef0123456789abcdef";

void BM_AsyncSaveAnswerWhileWriting(benchmark::State& state) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumivale-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    auto registry = server::registry::open_databases(dir, "lumivale", std::nullopt).registry;
    auto handle = registry->default_database();
    {
      core::WriteTx tx = handle->graph().begin_write();
      for (std::int64_t i = 0; i < 1'000'000; ++i) {
        core::PropertyMap p;
        p["i"] = core::PropertyValue(i);
        tx.create_node({"N"}, std::move(p));
      }
      tx.commit();
    }
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
    auto acceptor = asio::co_spawn(io, server::http::bind_http_listener(io.get_executor(), "127.0.0.1:0"),
                                   asio::use_future)
                        .get();
    const auto port = acceptor->local_endpoint().port();
    auto args = server::http::HttpServerArgs::make(registry, nullptr, "127.0.0.1:0");
    args.api_key = kKey;
    auto http = std::make_shared<server::http::HttpServer>(std::move(args), acceptor);
    asio::co_spawn(acceptor->get_executor(), server::http::start_http_server(http), asio::detached);

    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread writer([&] {
      while (!stop) {
        handle->set_modified();
        registry->save_all();
        ++saves;
      }
    });
    while (saves == 0 && !handle->modified()) std::this_thread::yield();
    {
      asio::io_context client_io;
      beast::tcp_stream client(client_io);
      client.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      bhttp::request<bhttp::empty_body> req{bhttp::verb::post, "/api/save?async=true", 11};
      req.set(bhttp::field::host, "127.0.0.1");
      req.set("x-api-key", kKey);
      beast::flat_buffer buffer;
      for (auto _ : state) {
        bhttp::write(client, req);
        bhttp::response<bhttp::string_body> res;
        bhttp::read(client, buffer, res);
        if (res.result_int() != 202) state.SkipWithError("expected 202");
      }
    }
    stop = true;
    writer.join();
    server::wait_for_blocking_tasks();
    state.counters["saves_meanwhile"] = saves.load();
    http->stop();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_AsyncSaveAnswerWhileWriting)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace http_save
