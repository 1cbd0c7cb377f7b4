// The gRPC service on loopback with the library's own C++ client: latency of one unary call with
// and without credentials (cache hit), throughput of 16 client threads, the wire check of a 1 MiB
// request, and the label list of a million-node graph.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "grpc/proto/lumivale.grpc.pb.h"  // generated from server/grpc/proto/lumivale.proto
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
      c.add_hashed_user("bench", server::auth::bcrypt_hash_password("pw"), server::auth::Role::ADMIN);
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

}  // namespace
