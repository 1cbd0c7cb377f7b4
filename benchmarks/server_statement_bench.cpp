// The check every statement passes before the engine sees it: whether it is one of the server's
// own (the administration gate, the schema listings, the forms, the shortcuts). Measured through
// each front end's entry, for statements the engine then runs (the common case) and for a
// statement the server answers itself.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/bolt/connection.h"
#include "server/bolt/interceptor.h"
#include "server/grpc/admin_commands.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace {

using namespace lumivale;
using namespace lumivale::server;

const char* const kStatements[] = {
    "MATCH (p:Person {name: $name})-[:KNOWS]->(f) RETURN f.name ORDER BY f.name LIMIT 10",
    "CREATE (n:Person {name: $name})",
    "CALL db.ping()",
};

struct Setup {
  std::shared_ptr<registry::DatabaseRegistry> registry = registry::DatabaseRegistry::in_memory(
      "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore()));
  std::shared_ptr<auth::SharedAuthCatalog> catalogue = auth::SharedAuthCatalog::create();
};

void BM_BoltServerStatementCheck(benchmark::State& state) {
  Setup s;
  bolt::BoltConnection c(s.registry, "127.0.0.1:0", s.catalogue,
                         std::make_shared<bolt::BoltSettings>());
  c.bolt_major = 5;
  c.state = bolt::ConnectionState::READY;
  c.role = 1;  // an EDITOR: the gate reads the text
  const std::string statement = kStatements[state.range(0)];
  for (auto _ : state) {
    std::optional<bolt::BoltResponse> answer = bolt::intercept_admin_statement(c, statement);
    benchmark::DoNotOptimize(answer);
    c.clear_open_results();
    c.state = bolt::ConnectionState::READY;
  }
}
BENCHMARK(BM_BoltServerStatementCheck)->DenseRange(0, 2);

void BM_GrpcServerStatementCheck(benchmark::State& state) {
  Setup s;
  ServerSettings settings;
  core::SharedGraph& graph = s.registry->default_database()->graph();
  const grpc_api::GrpcCaller caller{"bob", auth::Role::EDITOR};
  const std::string statement = kStatements[state.range(0)];
  for (auto _ : state) {
    grpc_api::AdminCommandOutcome outcome = grpc_api::run_admin_command(
        statement, graph, s.registry, "lumivale", s.catalogue, caller, &settings);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_GrpcServerStatementCheck)->DenseRange(0, 2);

}  // namespace
