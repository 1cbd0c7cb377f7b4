// The Studio and algorithm routes in process, answer time through the router (key check,
// handler, blocking-pool hop, serialisation), the settings file on tmpfs: a save into a document
// of 1,000 saved queries (read, change, atomic replace), GET of the styles beside that list and
// on a small document, and the algorithm listing once the thread's catalogue exists.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/storage/database.h"
#include "platform/atomic_file.h"
#include "server/asio.h"
#include "server/http/router.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace {

using namespace lumivale::server::http;
namespace asio = boost::asio;
namespace reg = lumivale::server::registry;
namespace fs = std::filesystem;

constexpr char kKey[] = "lmv_0123456789abcdef0123456789abcdef";

// One file-backed database "movies" in a fresh tmpfs directory, its settings file holding
// `queries` saved queries.
struct Fixture {
  fs::path dir;
  std::shared_ptr<reg::DatabaseRegistry> registry;

  explicit Fixture(int queries) {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = base / ("lumivale-routes-bench-" + std::to_string(::getpid()) + "-" +
                  std::to_string(queries));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string text = "{\"queries\":[";
    for (int i = 0; i < queries; ++i) {
      if (i > 0) text += ',';
      text += R"({"createdAt":"2026-01-02T03:04:05.123+00:00","name":"query )" +
              std::to_string(i) + R"(","query":"MATCH (n:Person {id: )" + std::to_string(i) +
              R"(})-[:KNOWS]->(m) RETURN m.name ORDER BY m.name LIMIT 25"})";
    }
    text += R"(],"styles":{"edges":{"KNOWS":{"color":"#888","thickness":2}},)"
            R"("nodes":{"Person":{"color":"#f00","program":"circle","size":3}}}})";
    lumivale::platform::write_file_atomically(dir / "movies.studio.json", text);
    auto handle = std::make_shared<reg::DatabaseHandle>(
        lumivale::core::Database::open(dir / "movies.lmvb"), false, false);
    reg::DatabaseMap databases;
    databases.emplace("movies", std::move(handle));
    registry = std::make_shared<reg::DatabaseRegistry>("movies", dir, std::nullopt,
                                                       std::move(databases), reg::AliasMap{});
  }
  ~Fixture() {
    registry.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

void answer_loop(benchmark::State& state, const std::shared_ptr<reg::DatabaseRegistry>& registry,
                 const char* method, const char* target, std::string body = {}) {
  HttpState s;
  s.api_key = kKey;
  s.registry = registry;
  const auto router = build_router(s);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  HttpRequest r;
  r.method = method;
  split_target(target, r.path, r.query);
  r.headers = {{"x-api-key", kKey}};
  if (!body.empty()) r.headers.emplace_back("content-type", "application/json");
  r.body = std::move(body);
  std::size_t bytes = 0;
  for (auto _ : state) {
    HttpResponse answer = asio::co_spawn(io, router->handle(r), asio::use_future).get();
    if (answer.status != 200) state.SkipWithError(("expected 200: " + answer.body).c_str());
    bytes = answer.body.size();
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  work.reset();
  runner.join();
}

void BM_SaveQueryInto1000(benchmark::State& state) {
  Fixture f(1000);
  answer_loop(state, f.registry, "POST", "/api/studio/queries",
              R"j({"name":"query 500","query":"MATCH (n) RETURN count(n)"})j");
}
BENCHMARK(BM_SaveQueryInto1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetStylesBeside1000Queries(benchmark::State& state) {
  Fixture f(1000);
  answer_loop(state, f.registry, "GET", "/api/studio/styles");
}
BENCHMARK(BM_GetStylesBeside1000Queries)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetStylesSmallDocument(benchmark::State& state) {
  Fixture f(10);
  answer_loop(state, f.registry, "GET", "/api/studio/styles");
}
BENCHMARK(BM_GetStylesSmallDocument)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ListAlgorithms(benchmark::State& state) {
  Fixture f(0);
  answer_loop(state, f.registry, "GET", "/api/algorithms");
}
BENCHMARK(BM_ListAlgorithms)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
