// The user catalogue: blob encoding and decoding and listing of 10,000 users, the per-statement
// role check of the shared catalogue, and log-ons while users are being created: the p99 of 20
// log-ons started beside 10 creations (each its own cost-12 bcrypt and catalogue file write)
// against one log-on alone, and against the same 20 log-ons beside no creation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/database.h"
#include "server/auth/auth_catalog.h"
#include "server/auth/bcrypt.h"
#include "server/auth/catalog_changes.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/registry/database_registry.h"

using namespace lumivale::server::auth;

namespace {

AuthCatalog make_catalog(int users) {
  AuthCatalog c;
  const std::string hash = "$2b$12$NfwSkOXGqFQxb/kcdjXeyeFpv36p8qn9C5qLTpJMGhcp6W4sRZSZu";
  for (int i = 0; i < users; ++i) {
    c.add_hashed_user("user-" + std::to_string(i * 7919 % users), hash,
                      Role::from_byte(static_cast<std::uint64_t>(i % 3)).value());
  }
  return c;
}

void BM_CatalogToAndFromBytes(benchmark::State& state) {
  const AuthCatalog c = make_catalog(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto bytes = c.to_bytes();
    benchmark::DoNotOptimize(AuthCatalog::from_bytes(bytes));
  }
}
BENCHMARK(BM_CatalogToAndFromBytes)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_CatalogListUsers(benchmark::State& state) {
  const AuthCatalog c = make_catalog(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.list_users());
}
BENCHMARK(BM_CatalogListUsers)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_CurrentRole(benchmark::State& state) {
  SharedAuthCatalog shared(make_catalog(1'000));
  for (auto _ : state) benchmark::DoNotOptimize(shared.current_role("user-500"));
}
BENCHMARK(BM_CurrentRole);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoginsDuringCreations(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = base / ("lumivale-auth-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    CatalogTarget target;
    auto db = lumivale::core::open_database_file(dir / "main.lmvb", false);
    db->checkpoint();
    target.registry =
        lumivale::server::registry::DatabaseRegistry::with_file("main", std::move(db));
    AuthCatalog seed = make_catalog(100);
    seed.add_hashed_user("admin", bcrypt_hash_password("admin-pw"), Role::ADMIN);
    target.catalog = SharedAuthCatalog::create(std::move(seed));

    double alone = 0;
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!target.catalog->verify_password("admin", "admin-pw")) state.SkipWithError("no login");
      alone += seconds_since(start) / 3;
    }
    std::vector<double> latencies;
    int round = 0;
    for (auto _ : state) {
      std::vector<std::thread> threads;
      std::vector<double> times(20);
      for (int i = 0; i < state.range(0); ++i) {
        threads.emplace_back([&target, i, round] {
          add_user(target, "new-" + std::to_string(round) + "-" + std::to_string(i), "pw-new",
                   Role::READER);
        });
      }
      for (int i = 0; i < 20; ++i) {
        threads.emplace_back([&target, &times, i] {
          const auto start = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(target.catalog->verify_password("admin", "admin-pw"));
          times[i] = seconds_since(start);
        });
      }
      for (std::thread& t : threads) t.join();
      latencies.insert(latencies.end(), times.begin(), times.end());
      ++round;
    }
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["login_alone_ms"] = alone * 1000;
    state.counters["login_p99_ms"] = p99 * 1000;
    state.counters["p99_over_alone"] = p99 / alone;
  }
  fs::remove_all(dir);
}
// Beside 10 creations, and beside none for the share the machine's own load takes.
BENCHMARK(BM_LoginsDuringCreations)
    ->Arg(10)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
