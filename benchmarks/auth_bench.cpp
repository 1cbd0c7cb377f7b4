// The user catalogue: blob encoding and decoding and listing of 10,000 users, and the
// per-statement role check of the shared catalogue.
#include <benchmark/benchmark.h>

#include <string>

#include "server/auth/auth_catalog.h"
#include "server/auth/shared_auth_catalog.h"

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

}  // namespace
