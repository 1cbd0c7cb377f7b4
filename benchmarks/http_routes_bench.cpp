// The Studio and algorithm routes in process, answer time through the router (key check,
// handler, blocking-pool hop, serialisation), the settings file on tmpfs: a save into a document
// of 1,000 saved queries (read, change, atomic replace), GET of the styles beside that list and
// on a small document, and the algorithm listing once the thread's catalogue exists. The user and
// alias routes: GET /api/users over 10,000 users, one alias created and dropped beside 1,000 (the
// whole aliases.json replaced each time), and a user creation (one cost-12 bcrypt and one
// catalogue page write) beside a bare cost-12 bcrypt.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/storage/database.h"
#include "platform/atomic_file.h"
#include "server/asio.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/bcrypt.h"
#include "server/auth/shared_auth_catalog.h"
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
    dir = base /
          ("lumivale-routes-bench-" + std::to_string(::getpid()) + "-" + std::to_string(queries));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string text = "{\"queries\":[";
    for (int i = 0; i < queries; ++i) {
      if (i > 0) text += ',';
      text += R"({"createdAt":"2026-01-02T03:04:05.123+00:00","name":"query )" + std::to_string(i) +
              R"(","query":"MATCH (n:Person {id: )" + std::to_string(i) +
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

HttpRequest json_request(const char* method, const std::string& target, std::string body) {
  HttpRequest r;
  r.method = method;
  split_target(target, r.path, r.query);
  r.headers = {{"x-api-key", kKey}};
  if (!body.empty()) r.headers.emplace_back("content-type", "application/json");
  r.body = std::move(body);
  return r;
}

void answer_loop(benchmark::State& state, const std::shared_ptr<reg::DatabaseRegistry>& registry,
                 const char* method, const char* target, std::string body = {},
                 std::shared_ptr<lumivale::server::auth::SharedAuthCatalog> users = nullptr) {
  HttpState s;
  s.api_key = kKey;
  s.registry = registry;
  s.auth_catalog = std::move(users);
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

namespace auth = lumivale::server::auth;

// `users` users under one (unchecked) hash, a third of each role.
std::shared_ptr<auth::SharedAuthCatalog> many_users(int users) {
  auth::AuthCatalog c;
  const std::string hash = "$2b$12$NfwSkOXGqFQxb/kcdjXeyeFpv36p8qn9C5qLTpJMGhcp6W4sRZSZu";
  for (int i = 0; i < users; ++i) {
    c.add_hashed_user("user-" + std::to_string(i * 7919 % users), hash,
                      auth::Role::from_byte(static_cast<std::uint64_t>(i % 3)).value());
  }
  return auth::SharedAuthCatalog::create(std::move(c));
}

void BM_ListUsers10000(benchmark::State& state) {
  Fixture f(0);
  answer_loop(state, f.registry, "GET", "/api/users", {}, many_users(10'000));
}
BENCHMARK(BM_ListUsers10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One iteration is two changes: a create and a drop, each rewriting aliases.json of 1,000 or
// 1,001 aliases.
void BM_AliasCreateAndDropBeside1000(benchmark::State& state) {
  // The registry's info line per change would swamp the figures.
  spdlog::set_level(spdlog::level::warn);
  Fixture f(0);
  for (int i = 0; i < 1000; ++i) f.registry->create_alias("alias_" + std::to_string(i), "movies");
  HttpState s;
  s.api_key = kKey;
  s.registry = f.registry;
  const auto router = build_router(s);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  const HttpRequest create =
      json_request("POST", "/api/aliases", R"({"alias":"extra","database":"movies"})");
  const HttpRequest drop = json_request("DELETE", "/api/aliases/extra", {});
  for (auto _ : state) {
    for (const HttpRequest* r : {&create, &drop}) {
      HttpResponse answer = asio::co_spawn(io, router->handle(*r), asio::use_future).get();
      if (answer.status != 200) state.SkipWithError(("expected 200: " + answer.body).c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * 2);
  work.reset();
  runner.join();
}
BENCHMARK(BM_AliasCreateAndDropBeside1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Bcrypt12(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(auth::bcrypt_hash_password("pw-of-the-bench"));
}
BENCHMARK(BM_Bcrypt12)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(12);

// A fresh name each time, beside 100 users, into the default database's file on tmpfs.
void BM_CreateUser(benchmark::State& state) {
  Fixture f(0);
  HttpState s;
  s.api_key = kKey;
  s.registry = f.registry;
  s.auth_catalog = many_users(100);
  const auto router = build_router(s);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  int n = 0;
  for (auto _ : state) {
    const HttpRequest r = json_request(
        "POST", "/api/users",
        R"({"username":"new-)" + std::to_string(n++) + R"(","password":"pw-of-the-bench"})");
    HttpResponse answer = asio::co_spawn(io, router->handle(r), asio::use_future).get();
    if (answer.status != 200) state.SkipWithError(("expected 200: " + answer.body).c_str());
  }
  work.reset();
  runner.join();
}
BENCHMARK(BM_CreateUser)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
