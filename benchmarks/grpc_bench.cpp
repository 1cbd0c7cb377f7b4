// The gRPC service on loopback with the library's own C++ client: latency of one unary call with
// and without credentials (cache hit), throughput of 16 client threads, the wire check of a 1 MiB
// request, the label list of a million-node graph, server-side transactions (a write of one
// statement, a read Begin and Commit on an empty and a million-node graph, 64 clients racing on
// one counter), the node and relationship methods (GetNode, CreateNode from 16 threads, batches of
// 100,000 nodes and relationships), and the server's own statements (SHOW DATABASES over 100
// databases, the labels shortcut beside the engine's answer, logins while others create users),
// and statements (RETURN 1, index point reads from 16 clients, 5,000,000 records streamed to one
// and to eight clients with the memory that costs, 10,000 point reads pipelined on one
// QueryChannel, 1,000 channels each sending a point read every 10 ms, what 1,000 idle channels
// cost).
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/server_process.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "grpc/proto/lumivale.grpc.pb.h"  // generated from server/grpc/proto/lumivale.proto
#include "platform/process.h"
#include "server/auth/bcrypt.h"
#include "server/auth/remote_peers.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/grpc/server.h"
#include "server/grpc/wire_check.h"
#include "server/registry/database_registry.h"

namespace {

using namespace lumivale;  // NOLINT(google-build-using-namespace)
using Clock = std::chrono::steady_clock;

struct Served {
  std::unique_ptr<server::grpc_api::GrpcServer> server;
  std::unique_ptr<v1::LumivaleService::Stub> stub;
};

Served serve(core::GraphStore graph, std::shared_ptr<server::auth::SharedAuthCatalog> users) {
  server::grpc_api::GrpcServerArgs args;
  args.listen_address = "127.0.0.1:0";
  args.registry = server::registry::DatabaseRegistry::in_memory(
      "lumivale", std::make_shared<core::SharedGraph>(std::move(graph), std::nullopt));
  args.auth_catalog = std::move(users);
  args.remote_peers = std::make_shared<server::auth::RemotePeerRule>(false);
  Served s;
  s.server = server::grpc_api::start_grpc_server(std::move(args));
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(s.server->port()),
                                     grpc::InsecureChannelCredentials());
  s.stub = v1::LumivaleService::NewStub(channel);
  return s;
}

Served& open_server() {
  static Served s = serve(core::GraphStore(), server::auth::SharedAuthCatalog::create());
  return s;
}

Served& guarded_server() {
  static Served s = [] {
    auto users = server::auth::SharedAuthCatalog::create();
    users->write([](server::auth::AuthCatalog& c) {
      c.add_hashed_user("bench", server::auth::bcrypt_hash_password("pw"),
                        server::auth::Role::ADMIN);
    });
    return serve(core::GraphStore(), users);
  }();
  return s;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void count_calls(benchmark::State& state, Served& s, const char* authorization) {
  std::vector<double> us;
  for (auto _ : state) {
    grpc::ClientContext ctx;
    if (authorization != nullptr) ctx.AddMetadata("authorization", authorization);
    v1::EmptyRequest request;
    v1::CountResponse response;
    const Clock::time_point t = Clock::now();
    const grpc::Status status = s.stub->GetNodeCount(&ctx, request, &response);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    if (!status.ok()) state.SkipWithError(status.error_message().c_str());
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}

void BM_GetNodeCountWithoutUsers(benchmark::State& state) {
  count_calls(state, open_server(), nullptr);
}
BENCHMARK(BM_GetNodeCountWithoutUsers);

// "bench:pw" in Basic form; after the first call every check is a cache hit.
void BM_GetNodeCountWithCredentials(benchmark::State& state) {
  count_calls(state, guarded_server(), "Basic YmVuY2g6cHc=");
}
BENCHMARK(BM_GetNodeCountWithCredentials);

// Each client thread on a connection of its own, as separate clients would be.
void BM_GetNodeCountSixteenClients(benchmark::State& state) {
  Served& s = open_server();
  grpc::ChannelArguments own;
  own.SetInt("lumivale.bench.client", state.thread_index());
  auto stub = v1::LumivaleService::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(s.server->port()), grpc::InsecureChannelCredentials(), own));
  for (auto _ : state) {
    grpc::ClientContext ctx;
    v1::EmptyRequest request;
    v1::CountResponse response;
    const grpc::Status status = stub->GetNodeCount(&ctx, request, &response);
    if (!status.ok()) state.SkipWithError(status.error_message().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetNodeCountSixteenClients)->Threads(16)->UseRealTime();

// About 1 MiB of parameters: 10,000 entries of a short list each.
void BM_WireCheckOneMebibyte(benchmark::State& state) {
  v1::ExecuteQueryRequest request;
  request.set_query("UNWIND $rows AS r RETURN r");
  for (int i = 0; i < 10000; ++i) {
    v1::Value& v = (*request.mutable_parameters())["parameter_" + std::to_string(i)];
    auto* list = v.mutable_list_value();
    list->add_values()->set_int_value(i);
    list->add_values()->set_string_value("a value of some length " + std::to_string(i));
    list->add_values()->set_float_value(0.25 * i);
    list->add_values()->set_string_value("another string to fill the entry up to its size");
  }
  const std::string payload = request.SerializeAsString();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        server::grpc_api::wire_check(*v1::ExecuteQueryRequest::descriptor(), payload));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_WireCheckOneMebibyte);

void BM_GetLabelsMillionNodes(benchmark::State& state) {
  static Served s = [] {
    core::GraphStore g;
    for (std::uint64_t id = 0; id < 1000000; ++id) {
      g.insert_node(id, {"Label" + std::to_string(id % 10)}, {});
    }
    return serve(std::move(g), server::auth::SharedAuthCatalog::create());
  }();
  std::vector<double> us;
  for (auto _ : state) {
    grpc::ClientContext ctx;
    v1::EmptyRequest request;
    v1::NameListResponse response;
    const Clock::time_point t = Clock::now();
    const grpc::Status status = s.stub->GetLabels(&ctx, request, &response);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    if (!status.ok() || response.names_size() != 10) state.SkipWithError("wrong answer");
  }
  state.counters["p50_us"] = percentile(us, 0.5);
}
BENCHMARK(BM_GetLabelsMillionNodes)->Unit(benchmark::kMicrosecond);

// ---- Server-side transactions ---------------------------------------------------------------

// Runs one statement, reading every item; false when it failed.
bool execute(v1::LumivaleService::Stub& stub, const std::string& query, const std::string& tx) {
  grpc::ClientContext ctx;
  v1::ExecuteQueryRequest request;
  request.set_query(query);
  request.set_transaction_id(tx);
  auto reader = stub.ExecuteQuery(&ctx, request);
  v1::QueryResultItem item;
  while (reader->Read(&item)) {
  }
  return reader->Finish().ok();
}

std::string begin(v1::LumivaleService::Stub& stub, const char* access_mode) {
  grpc::ClientContext ctx;
  v1::BeginTransactionRequest request;
  request.set_access_mode(access_mode);
  v1::TransactionIdResponse response;
  if (!stub.BeginTransaction(&ctx, request, &response).ok()) return {};
  return response.transaction_id();
}

bool commit(v1::LumivaleService::Stub& stub, const std::string& tx) {
  grpc::ClientContext ctx;
  v1::CommitTransactionRequest request;
  request.set_transaction_id(tx);
  v1::CommitResponse response;
  return stub.CommitTransaction(&ctx, request, &response).ok();
}

void BM_TransactionBeginCreateCommit(benchmark::State& state) {
  Served& s = open_server();
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    const std::string tx = begin(*s.stub, "");
    if (tx.empty() || !execute(*s.stub, "CREATE (n)", tx) || !commit(*s.stub, tx)) {
      state.SkipWithError("transaction failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_TransactionBeginCreateCommit)->Unit(benchmark::kMicrosecond);

// Argument: nodes in the graph (0 or 1,000,000); a read transaction costs the same on both.
void BM_ReadTransactionBeginCommit(benchmark::State& state) {
  static Served empty = serve(core::GraphStore(), server::auth::SharedAuthCatalog::create());
  static Served large = [] {
    core::GraphStore g;
    for (std::uint64_t id = 0; id < 1000000; ++id) g.insert_node(id, {"N"}, {});
    return serve(std::move(g), server::auth::SharedAuthCatalog::create());
  }();
  Served& s = state.range(0) == 0 ? empty : large;
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    const std::string tx = begin(*s.stub, "r");
    if (tx.empty() || !commit(*s.stub, tx)) {
      state.SkipWithError("transaction failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  state.counters["p50_us"] = percentile(us, 0.5);
}
BENCHMARK(BM_ReadTransactionBeginCommit)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// 64 clients, each 100 write transactions of one increment: the counter must end at 6,400.
void BM_SixtyFourClientsCounter(benchmark::State& state) {
  Served s = serve(core::GraphStore(), server::auth::SharedAuthCatalog::create());
  execute(*s.stub, "CREATE (:Counter {n: 0})", "");
  constexpr int kClients = 64;
  constexpr int kEach = 100;
  std::int64_t total = 0;
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    std::vector<std::thread> clients;
    std::atomic<int> failed{0};
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          const std::string tx = begin(*s.stub, "");
          if (tx.empty() || !execute(*s.stub, "MATCH (c:Counter) SET c.n = c.n + 1", tx) ||
              !commit(*s.stub, tx)) {
            ++failed;
          }
        }
      });
    }
    for (std::thread& c : clients) c.join();
    seconds += std::chrono::duration<double>(Clock::now() - t).count();
    total += kClients * kEach;
    if (failed.load() != 0) state.SkipWithError("a transaction failed");
  }
  grpc::ClientContext ctx;
  v1::ExecuteQueryRequest request;
  request.set_query("MATCH (c:Counter) RETURN c.n");
  auto reader = s.stub->ExecuteQuery(&ctx, request);
  v1::QueryResultItem item;
  std::int64_t n = -1;
  while (reader->Read(&item)) {
    if (item.has_record()) n = item.record().values(0).int_value();
  }
  reader->Finish();
  if (n != total) state.SkipWithError("lost updates");
  state.counters["counter"] = static_cast<double>(n);
  state.counters["tx_per_s"] = static_cast<double>(total) / seconds;
}
BENCHMARK(BM_SixtyFourClientsCounter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Nodes and relationships without Cypher ----------------------------------------------------

void BM_GetNode(benchmark::State& state) {
  static Served s = [] {
    core::GraphStore g;
    g.insert_node(0, {"Person"},
                  {{"name", core::PropertyValue("Ann")}, {"age", core::PropertyValue(41)}});
    return serve(std::move(g), server::auth::SharedAuthCatalog::create());
  }();
  std::vector<double> us;
  for (auto _ : state) {
    grpc::ClientContext ctx;
    v1::GetNodeRequest request;
    v1::NodeResponse response;
    const Clock::time_point t = Clock::now();
    const grpc::Status status = s.stub->GetNode(&ctx, request, &response);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    if (!status.ok()) state.SkipWithError(status.error_message().c_str());
  }
  state.counters["p50_us"] = percentile(us, 0.5);
}
BENCHMARK(BM_GetNode)->Unit(benchmark::kMicrosecond);

void BM_CreateNodeSixteenClients(benchmark::State& state) {
  Served& s = open_server();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    v1::CreateNodeRequest request;
    request.add_labels("P");
    (*request.mutable_properties())["i"].set_int_value(1);
    v1::NodeResponse response;
    if (!s.stub->CreateNode(&ctx, request, &response).ok())
      state.SkipWithError("CreateNode failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateNodeSixteenClients)->Threads(16)->UseRealTime();

// One batch of 100,000 nodes with three properties, end to end.
void BM_BatchCreateNodes(benchmark::State& state) {
  Served& s = open_server();
  v1::BatchCreateNodesRequest request;
  for (int i = 0; i < 100000; ++i) {
    v1::CreateNodeRequest& item = *request.add_nodes();
    item.add_labels("B");
    auto& p = *item.mutable_properties();
    p["i"].set_int_value(i);
    p["name"].set_string_value("n" + std::to_string(i));
    p["w"].set_float_value(0.5);
  }
  for (auto _ : state) {
    grpc::ClientContext ctx;
    v1::IdListResponse response;
    if (!s.stub->BatchCreateNodes(&ctx, request, &response).ok() || response.ids_size() != 100000) {
      state.SkipWithError("BatchCreateNodes failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BatchCreateNodes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchCreateEdges(benchmark::State& state) {
  static Served s = [] {
    core::GraphStore g;
    for (std::uint64_t id = 0; id < 1000; ++id) g.insert_node(id, {"N"}, {});
    return serve(std::move(g), server::auth::SharedAuthCatalog::create());
  }();
  v1::BatchCreateEdgesRequest request;
  for (int i = 0; i < 100000; ++i) {
    v1::CreateEdgeRequest& item = *request.add_edges();
    item.set_source(static_cast<std::uint64_t>(i % 1000));
    item.set_target(static_cast<std::uint64_t>((i * 7) % 1000));
    item.set_edge_type("E");
  }
  for (auto _ : state) {
    grpc::ClientContext ctx;
    v1::IdListResponse response;
    if (!s.stub->BatchCreateEdges(&ctx, request, &response).ok() || response.ids_size() != 100000) {
      state.SkipWithError("BatchCreateEdges failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BatchCreateEdges)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// ---- Administration statements --------------------------------------------------------------

namespace admin_bench {

// One statement's round trip, every item read; false when it failed.
bool round_trip(v1::LumivaleService::Stub& stub, const std::string& query,
                const char* authorization = nullptr) {
  grpc::ClientContext ctx;
  if (authorization != nullptr) ctx.AddMetadata("authorization", authorization);
  v1::ExecuteQueryRequest request;
  request.set_query(query);
  auto reader = stub.ExecuteQuery(&ctx, request);
  v1::QueryResultItem item;
  while (reader->Read(&item)) {
  }
  return reader->Finish().ok();
}

void timed_statement(benchmark::State& state, v1::LumivaleService::Stub& stub,
                     const std::string& query) {
  std::vector<double> us;
  for (auto _ : state) {
    const Clock::time_point t = Clock::now();
    if (!round_trip(stub, query)) state.SkipWithError(query.c_str());
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}

// 100 databases besides the default one, each with one alias.
Served& hundred_databases() {
  static Served s = [] {
    Served served = serve(core::GraphStore(), server::auth::SharedAuthCatalog::create());
    for (int i = 0; i < 100; ++i) {
      const std::string name = "db" + std::to_string(i);
      round_trip(*served.stub, "CREATE DATABASE " + name);
      round_trip(*served.stub, "CREATE ALIAS a" + std::to_string(i) + " FOR DATABASE " + name);
    }
    return served;
  }();
  return s;
}

// 100,000 nodes under 10 labels.
Served& labelled_graph() {
  static Served s = [] {
    core::GraphStore g;
    for (int i = 0; i < 100000; ++i) g.create_node({"L" + std::to_string(i % 10)}, {});
    return serve(std::move(g), server::auth::SharedAuthCatalog::create());
  }();
  return s;
}

}  // namespace admin_bench

void BM_ShowDatabasesHundred(benchmark::State& state) {
  admin_bench::timed_statement(state, *admin_bench::hundred_databases().stub, "SHOW DATABASES");
}
BENCHMARK(BM_ShowDatabasesHundred)->Unit(benchmark::kMicrosecond);

// The same 101 rows of six values from the engine: what streaming them costs on its own.
void BM_HundredRowsThroughEngine(benchmark::State& state) {
  admin_bench::timed_statement(state, *admin_bench::hundred_databases().stub,
                               "UNWIND range(0, 100) AS i RETURN 'db' + i AS name, 'online' AS s, "
                               "false AS d, false AS c, false AS r, ['a' + i] AS aliases");
}
BENCHMARK(BM_HundredRowsThroughEngine)->Unit(benchmark::kMicrosecond);

// The shortcut beside the same question through the engine.
void BM_LabelsShortcut(benchmark::State& state) {
  admin_bench::timed_statement(state, *admin_bench::labelled_graph().stub, "CALL db.labels()");
}
BENCHMARK(BM_LabelsShortcut)->Unit(benchmark::kMicrosecond);

void BM_LabelsThroughEngine(benchmark::State& state) {
  admin_bench::timed_statement(state, *admin_bench::labelled_graph().stub,
                               "CALL db.labels() YIELD label RETURN label");
}
BENCHMARK(BM_LabelsThroughEngine)->Unit(benchmark::kMicrosecond);

// Logins of users nobody has logged in as yet (each one bcrypt check at cost 4), alone (argument
// 0) and while 10 clients run CREATE USER (cost 12 each) without pause (argument 10). A hash
// under the catalogue lock would hold every login behind it.
void BM_LoginsBesideCreateUser(benchmark::State& state) {
  constexpr int kUsers = 20000;
  static Served s = [] {
    auto users = server::auth::SharedAuthCatalog::create();
    users->write([](server::auth::AuthCatalog& c) {
      c.add_hashed_user("admin", server::auth::bcrypt_hash_password("pw", 4),
                        server::auth::Role::ADMIN);
      const std::string hash = server::auth::bcrypt_hash_password("pw", 4);
      for (int i = 0; i < kUsers; ++i) {
        c.add_hashed_user("u" + std::to_string(i), hash, server::auth::Role::READER);
      }
    });
    return serve(core::GraphStore(), users);
  }();
  static std::atomic<int> next_user{0};
  static std::atomic<int> next_created{0};
  auto basic = [](const std::string& user) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":pw";
    std::string out = "Basic ";
    for (std::size_t i = 0; i < in.size(); i += 3) {
      const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                         (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                         (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
      out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
  };
  const std::string admin = basic("admin");
  std::atomic<bool> stop{false};
  std::vector<std::thread> creators;
  for (int t = 0; t < state.range(0); ++t) {
    creators.emplace_back([&] {
      auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(s.server->port()),
                                         grpc::InsecureChannelCredentials());
      auto stub = v1::LumivaleService::NewStub(channel);
      while (!stop.load()) {
        const std::string name = "c" + std::to_string(next_created.fetch_add(1));
        admin_bench::round_trip(*stub, "CREATE USER " + name + " SET PASSWORD 'pw-" + name + "'",
                                admin.c_str());
      }
    });
  }
  std::vector<double> us;
  for (auto _ : state) {
    const int user = next_user.fetch_add(1);
    if (user >= kUsers) {
      state.SkipWithError("out of fresh users");
      break;
    }
    const std::string authorization = basic("u" + std::to_string(user));
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", authorization);
    v1::EmptyRequest request;
    v1::CountResponse response;
    const Clock::time_point t = Clock::now();
    const grpc::Status status = s.stub->GetNodeCount(&ctx, request, &response);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    if (!status.ok()) state.SkipWithError(status.error_message().c_str());
  }
  stop = true;
  for (std::thread& t : creators) t.join();
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_LoginsBesideCreateUser)
    ->Arg(0)
    ->Arg(10)
    ->Iterations(400)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---- Statements -----------------------------------------------------------------------------

namespace statement_bench {

// 100,000 (:P {id, name}) nodes with an index on P(id).
Served& people() {
  static Served s = [] {
    core::GraphStore g;
    for (int i = 0; i < 100000; ++i) {
      g.create_node({"P"}, {{"id", core::PropertyValue(i)},
                            {"name", core::PropertyValue("p" + std::to_string(i))}});
    }
    Served served = serve(std::move(g), server::auth::SharedAuthCatalog::create());
    admin_bench::round_trip(*served.stub, "CREATE INDEX FOR (n:P) ON (n.id)");
    return served;
  }();
  return s;
}

// A client that accepts gzip answers (the library's default) gets every item gzipped; with
// `gzip` false it lists no encoding, and the items come plain.
std::unique_ptr<v1::LumivaleService::Stub> own_stub(Served& s, int n, bool gzip = true) {
  grpc::ChannelArguments args;
  args.SetInt("lumivale.bench.channel", n);  // a channel (connection) of its own
  if (!gzip) args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1);
  return v1::LumivaleService::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(s.server->port()), grpc::InsecureChannelCredentials(), args));
}

// Reads every item of one statement; the number of records, -1 when it failed.
std::int64_t records_of(v1::LumivaleService::Stub& stub, const v1::ExecuteQueryRequest& request) {
  grpc::ClientContext ctx;
  auto reader = stub.ExecuteQuery(&ctx, request);
  v1::QueryResultItem item;
  std::int64_t records = 0;
  while (reader->Read(&item)) records += item.has_record() ? 1 : 0;
  return reader->Finish().ok() ? records : -1;
}

}  // namespace statement_bench

void BM_ExecuteReturnOne(benchmark::State& state) {
  admin_bench::timed_statement(state, *open_server().stub, "RETURN 1");
}
BENCHMARK(BM_ExecuteReturnOne)->Unit(benchmark::kMicrosecond);

// The same for a client that accepts no compression.
void BM_ExecuteReturnOneUncompressed(benchmark::State& state) {
  static auto stub = statement_bench::own_stub(open_server(), 300, false);
  admin_bench::timed_statement(state, *stub, "RETURN 1");
}
BENCHMARK(BM_ExecuteReturnOneUncompressed)->Unit(benchmark::kMicrosecond);

// An index seek with a cached plan, each of the 16 threads on a connection of its own; argument
// 1: the clients accept gzip (the library's default), 0: no compression.
void BM_PointReadSixteenClients(benchmark::State& state) {
  Served& s = statement_bench::people();
  auto stub =
      statement_bench::own_stub(s, state.thread_index() + 20 * state.range(0), state.range(0) != 0);
  v1::ExecuteQueryRequest request;
  request.set_query("MATCH (n:P {id: $id}) RETURN n.name");
  std::int64_t id = state.thread_index();
  for (auto _ : state) {
    (*request.mutable_parameters())["id"].set_int_value(id);
    id = (id + 7919) % 100000;
    if (statement_bench::records_of(*stub, request) != 1) state.SkipWithError("point read failed");
  }
  state.counters["statements_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PointReadSixteenClients)->Arg(1)->Arg(0)->Threads(16)->UseRealTime();

// 5,000,000 records streamed to each of `threads` clients at once; argument as above.
void BM_StreamFiveMillion(benchmark::State& state) {
  Served& s = open_server();
  auto stub = statement_bench::own_stub(s, 100 + state.thread_index() + 20 * state.range(0),
                                        state.range(0) != 0);
  v1::ExecuteQueryRequest request;
  request.set_query("UNWIND range(1, 5000000) AS x RETURN x");
  std::int64_t records = 0;
  for (auto _ : state) {
    const std::int64_t n = statement_bench::records_of(*stub, request);
    if (n != 5000000) state.SkipWithError("stream failed");
    records += n;
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamFiveMillion)
    ->Arg(1)
    ->Arg(0)
    ->Threads(1)
    ->Threads(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 10,000 point reads written at once on one QueryChannel, answered one after the other.
// Argument as for the point reads.
void BM_ChannelPipelinedPointReads(benchmark::State& state) {
  constexpr int kRequests = 10000;
  Served& s = statement_bench::people();
  auto stub = statement_bench::own_stub(s, 400 + state.range(0), state.range(0) != 0);
  for (auto _ : state) {
    grpc::ClientContext ctx;
    auto stream = stub->QueryChannel(&ctx);
    std::thread writer([&] {
      v1::QueryChannelRequest request;
      request.set_query("MATCH (n:P {id: $id}) RETURN n.name");
      for (int i = 0; i < kRequests; ++i) {
        request.set_request_id(static_cast<std::uint64_t>(i + 1));
        (*request.mutable_parameters())["id"].set_int_value(i);
        if (!stream->Write(request)) break;
      }
      stream->WritesDone();
    });
    v1::QueryChannelResponse item;
    int summaries = 0;
    while (stream->Read(&item)) summaries += item.has_summary() ? 1 : 0;
    writer.join();
    if (!stream->Finish().ok() || summaries != kRequests) state.SkipWithError("channel failed");
  }
  state.counters["requests_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRequests, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChannelPipelinedPointReads)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

namespace channel_bench {

// One QueryChannel driven by the library's callback API: at most one request outstanding, its
// latency taken from the write to the answer's last item.
class TimedChannel final
    : public grpc::ClientBidiReactor<v1::QueryChannelRequest, v1::QueryChannelResponse> {
 public:
  TimedChannel(v1::LumivaleService::Stub& stub, std::string query) : query_(std::move(query)) {
    stub.async()->QueryChannel(&ctx_, this);
    StartRead(&in_);
    StartCall();
  }

  // Sends one request with `id` as $id; false while the last one is unanswered.
  bool send(std::int64_t id) {
    if (waiting_.load(std::memory_order_acquire)) return false;
    waiting_.store(true, std::memory_order_relaxed);
    request_.set_query(query_);
    request_.set_request_id(++sent_requests_);
    (*request_.mutable_parameters())["id"].set_int_value(id);
    sent_at_ = Clock::now();
    StartWrite(&request_);
    return true;
  }

  // Whether the last request is still unanswered.
  bool busy() const { return waiting_.load(std::memory_order_acquire); }

  // Ends the request side; wait() returns once the call is over.
  void close() { StartWritesDone(); }
  bool wait() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [this] { return done_; });
    return status_.ok();
  }

  std::vector<double> latencies_us;
  std::int64_t errors = 0;

  void OnWriteDone(bool) override {}
  void OnReadDone(bool ok) override {
    if (!ok) return;
    if (in_.has_summary() || in_.has_error()) {
      if (in_.has_error()) ++errors;
      latencies_us.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - sent_at_).count());
      waiting_.store(false, std::memory_order_release);
    }
    StartRead(&in_);
  }
  void OnDone(const grpc::Status& status) override {
    std::lock_guard lock(mutex_);
    status_ = status;
    done_ = true;
    done_cv_.notify_all();
  }

 private:
  grpc::ClientContext ctx_;
  std::string query_;
  v1::QueryChannelRequest request_;
  v1::QueryChannelResponse in_;
  std::uint64_t sent_requests_ = 0;
  Clock::time_point sent_at_;
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  grpc::Status status_;
};

// `channels` QueryChannels spread over `connections` connections of their own.
struct Channels {
  std::vector<std::unique_ptr<v1::LumivaleService::Stub>> stubs;
  std::vector<std::unique_ptr<TimedChannel>> calls;

  Channels(Served& s, int connections, int channels, const std::string& query) {
    for (int c = 0; c < connections; ++c) stubs.push_back(statement_bench::own_stub(s, 1000 + c));
    for (int i = 0; i < channels; ++i) {
      calls.push_back(std::make_unique<TimedChannel>(*stubs[i % connections], query));
    }
  }
  bool close() {
    bool ok = true;
    for (auto& c : calls) c->close();
    for (auto& c : calls) ok = c->wait() && ok;
    return ok;
  }
};

}  // namespace channel_bench

// 1,000 QueryChannels over 100 connections, each sending an index point read every 10 ms (the
// channels spread evenly over the 10 ms), for 3 s. "missed" counts the ticks a channel skipped
// because its last request was still unanswered.
void BM_ThousandChannelsPointReadEvery10ms(benchmark::State& state) {
  constexpr int kConnections = 100;
  constexpr int kChannels = 1000;
  constexpr auto kRun = std::chrono::seconds(3);
  Served& s = statement_bench::people();
  std::vector<double> all;
  std::int64_t missed = 0;
  std::int64_t errors = 0;
  std::int64_t answered = 0;
  for (auto _ : state) {
    channel_bench::Channels channels(s, kConnections, kChannels,
                                     "MATCH (n:P {id: $id}) RETURN n.name");
    const Clock::time_point start = Clock::now();
    std::int64_t id = 0;
    for (int tick = 0; Clock::now() - start < kRun; ++tick) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
      for (int i = tick % 10; i < kChannels; i += 10) {
        id = (id + 7919) % 100000;
        if (!channels.calls[i]->send(id)) ++missed;
      }
    }
    // The last answers come in before the channels close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!channels.close()) state.SkipWithError("a channel failed");
    for (auto& c : channels.calls) {
      all.insert(all.end(), c->latencies_us.begin(), c->latencies_us.end());
      errors += c->errors;
    }
    answered += static_cast<std::int64_t>(all.size());
  }
  if (errors != 0) state.SkipWithError("error items");
  state.counters["p50_ms"] = percentile(all, 0.5) / 1000;
  state.counters["p99_ms"] = percentile(all, 0.99) / 1000;
  state.counters["answered_per_s"] =
      benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
  state.counters["missed"] = static_cast<double>(missed);
}
BENCHMARK(BM_ThousandChannelsPointReadEvery10ms)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What 1,000 open QueryChannels over 100 connections cost while idle, each having answered one
// request: the process's resident memory over its size before they opened ("idle_MiB"; server
// and client share the process, so this is an upper bound of the server's part).
void BM_ThousandIdleChannelsMemory(benchmark::State& state) {
  Served& s = statement_bench::people();
  double mib = 0;
  for (auto _ : state) {
    const auto before = static_cast<double>(platform::process_resident_bytes());
    channel_bench::Channels channels(s, 100, 1000, "RETURN $id AS x");
    for (auto& c : channels.calls) c->send(1);
    for (auto& c : channels.calls) {
      while (c->busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mib = (static_cast<double>(platform::process_resident_bytes()) - before) / (1 << 20);
    if (!channels.close()) state.SkipWithError("a channel failed");
  }
  state.counters["idle_MiB"] = mib;
}
BENCHMARK(BM_ThousandIdleChannelsMemory)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The process's resident memory above its size before the statement while 5,000,000 records
// stream to one client that reads as fast as it can ("above_baseline_MiB": the most of readings
// every 5 ms; the client shares the process). Argument 0: UNWIND range(1, 5000000), whose list
// the engine builds whole; 1: the same number of records from two short lists, so that what
// remains is the stream's own cost.
void BM_StreamFiveMillionMemory(benchmark::State& state) {
  Served& s = open_server();
  auto stub = statement_bench::own_stub(s, 200 + state.range(0));
  v1::ExecuteQueryRequest request;
  request.set_query(
      state.range(0) == 0
          ? "UNWIND range(1, 5000000) AS x RETURN x"
          : "UNWIND range(1, 2500) AS a UNWIND range(1, 2000) AS b RETURN a * b AS x");
  double peak_mib = 0;
  for (auto _ : state) {
    const auto before = static_cast<double>(platform::process_resident_bytes());
    std::atomic<bool> streaming{true};
    std::atomic<std::uint64_t> peak{0};
    std::thread sampler([&] {
      while (streaming.load()) {
        const std::uint64_t now = platform::process_resident_bytes();
        if (now > peak.load()) peak.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const std::int64_t n = statement_bench::records_of(*stub, request);
    streaming = false;
    sampler.join();
    if (n != 5000000) state.SkipWithError("stream failed");
    peak_mib = std::max(peak_mib, (static_cast<double>(peak.load()) - before) / (1 << 20));
  }
  state.counters["above_baseline_MiB"] = peak_mib;
}
BENCHMARK(BM_StreamFiveMillionMemory)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- Beside Bolt: lumivale-server as a child process ----------------------------------------
//
// The same statements as bolt_bench's BM_ChildServer* on a server program of its own, so that
// "server_cpu_us" per record or per call is the server's alone. Clients are the library's own,
// each on a connection of its own; argument 1: they accept gzip (the library's default), 0: no
// compression.

namespace child_bench {

std::unique_ptr<v1::LumivaleService::Stub> stub_for(int n, bool gzip) {
  grpc::ChannelArguments args;
  args.SetInt("lumivale.bench.child", n);
  if (!gzip) args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1);
  return v1::LumivaleService::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(benchmarks::server_process().grpc_port()),
      grpc::InsecureChannelCredentials(), args));
}

}  // namespace child_bench

// 1,000,000 records of one integer streamed to one client.
void BM_ChildServerStreamMillion(benchmark::State& state) {
  benchmarks::ServerProcess& server = benchmarks::server_process();
  auto stub = child_bench::stub_for(static_cast<int>(state.range(0)), state.range(0) != 0);
  v1::ExecuteQueryRequest request;
  request.set_query("UNWIND range(1, 1000000) AS i RETURN i");
  std::int64_t records = 0;
  const double cpu_before = server.cpu_seconds();
  for (auto _ : state) {
    const std::int64_t n = statement_bench::records_of(*stub, request);
    if (n != 1000000) state.SkipWithError("stream failed");
    records += n;
  }
  const double cpu = server.cpu_seconds() - cpu_before;
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["server_cpu_us_per_record"] = records > 0 ? cpu * 1e6 / records : 0;
  state.counters["server_cpu_s"] = cpu / std::max<double>(1, state.iterations());
}
BENCHMARK(BM_ChildServerStreamMillion)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// RETURN 1 from `threads` clients at once, each waiting for its answer before the next call.
void BM_ChildServerReturnOne(benchmark::State& state) {
  benchmarks::ServerProcess& server = benchmarks::server_process();
  static std::atomic<double> cpu_before{0};
  auto stub = child_bench::stub_for(
      1000 + state.thread_index() + 100 * static_cast<int>(state.range(0)), state.range(0) != 0);
  v1::ExecuteQueryRequest request;
  request.set_query("RETURN 1");
  // The connection is up before the clock starts.
  if (statement_bench::records_of(*stub, request) != 1) state.SkipWithError("RETURN 1 failed");
  if (state.thread_index() == 0) cpu_before = server.cpu_seconds();
  for (auto _ : state) {
    if (statement_bench::records_of(*stub, request) != 1) state.SkipWithError("RETURN 1 failed");
  }
  count_child_server_calls(state, server, cpu_before);
}
BENCHMARK(BM_ChildServerReturnOne)
    ->Arg(1)
    ->Arg(0)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(3.0);
