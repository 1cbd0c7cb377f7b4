// Reads over HTTP (the query route and the schema route, which keeps one stripe across its scans)
// while writes posted to the same server commit, through a real listener and curl. Every write
// keeps the sum of the values and the difference of nodes and relationships fixed, so a read that
// saw part of a commit answers another sum.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "server/http/router.h"
#include "server/registry/database_registry.h"
#include "server/server_settings.h"
#include "tests/server/http_listening_server.h"

namespace lumivale::server::http {
namespace {

using testing::kTestKey;
using testing::ListeningServer;

constexpr std::int64_t kNodes = 20000;  // above the size at which scans run in parallel
constexpr std::int64_t kSum = kNodes * (kNodes - 1) / 2;

// :L {k: i, v: i}, each with a :T relationship to the next.
std::shared_ptr<core::SharedGraph> ring() {
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;
  for (std::int64_t i = 0; i < kNodes; ++i) {
    ids.push_back(graph.create_node({"L"}, {{"k", i}, {"v", i}}));
  }
  for (std::int64_t i = 0; i < kNodes; ++i) {
    graph.create_edge(ids[i], ids[(i + 1) % kNodes], "T", {});
  }
  return std::make_shared<core::SharedGraph>(std::move(graph));
}

// The status and the parsed body of curl's answer to a request of `path` with `args`.
struct Answer {
  int status = 0;
  nlohmann::json body;
};

Answer curl(unsigned short port, const std::string& path, const std::string& args = "") {
  const std::string command = std::string("curl -s --max-time 300 -w '\\n%{http_code}' ") +
                              "-H 'x-api-key: " + kTestKey + "' " + args + " 'http://127.0.0.1:" +
                              std::to_string(port) + path + "'";
  Answer a;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return a;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  const std::size_t cut = out.rfind('\n');
  if (cut == std::string::npos) return a;
  a.status = std::atoi(out.c_str() + cut + 1);
  a.body = nlohmann::json::parse(out.substr(0, cut), nullptr, false);
  return a;
}

Answer query(unsigned short port, const std::string& text) {
  const nlohmann::json body = {{"query", text}};
  std::string quoted;
  for (char c : body.dump()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return curl(port, "/api/query",
              "-H 'content-type: application/json' --data-binary '" + quoted + "'");
}

TEST(HttpConcurrentReads, ReadsSeeWholeCommitsWhileWritesArePosted) {
  const std::shared_ptr<core::SharedGraph> graph = ring();
  ListeningServer server({}, HttpLimits{}, [graph](HttpState state) {
    state.registry = registry::DatabaseRegistry::in_memory("main", graph);
    state.settings = std::make_shared<ServerSettings>();
    return build_router(std::move(state));
  });
  const unsigned short port = server.port;

  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    for (std::int64_t i = 0; commits.load() < 3 || !stop.load(); ++i) {
      const std::string a = std::to_string((i * 7919) % kNodes);
      const std::string b = std::to_string((i * 7919 + 1) % kNodes);
      // Moves 7 from one value to another and adds a node with its relationship.
      const Answer w = query(port, "MATCH (a:L {k: " + a + "}), (b:L {k: " + b + "}) "
                                   "SET a.v = a.v + 7, b.v = b.v - 7 "
                                   "CREATE (a)-[:T]->(:L {k: " + std::to_string(kNodes + i) +
                                   ", v: 0})");
      ASSERT_EQ(w.status, 200) << w.body.dump();
      ++commits;
    }
  });

  struct Read {
    const char* name;
    const char* text;
  };
  // Each answers one row [nodes, relationships or nodes again, sum].
  const std::vector<Read> reads{
      {"scan aggregation", "MATCH (n:L) RETURN count(n) AS c, count(n) AS d, sum(n.v) AS s"},
      {"expansion", "MATCH (n:L) WITH count(n) AS nodes MATCH (:L)-[:T]->(b:L) "
                    "RETURN nodes, count(*) AS edges, sum(b.v) AS s"},
      {"sorted", "MATCH (n:L) WITH n.v AS v ORDER BY v DESC "
                 "RETURN count(v) AS c, count(v) AS d, sum(v) AS s"},
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      for (int round = 0; round < 2; ++round) {
        for (const Read& read : reads) {
          SCOPED_TRACE(read.name);
          const Answer a = query(port, read.text);
          ASSERT_EQ(a.status, 200) << a.body.dump();
          const nlohmann::json& row = a.body.at("rows").at(0);
          EXPECT_GE(row.at(0).get<std::int64_t>(), kNodes);
          EXPECT_EQ(row.at(1).get<std::int64_t>(), row.at(0).get<std::int64_t>());
          EXPECT_EQ(row.at(2).get<std::int64_t>(), kSum);
        }
        const Answer schema = curl(port, "/api/schema");
        ASSERT_EQ(schema.status, 200) << schema.body.dump();
        EXPECT_EQ(schema.body.at("labels"), nlohmann::json::array({"L"}));
      }
    });
  }
  for (std::thread& t : readers) t.join();
  stop = true;
  writer.join();

  const Answer after = query(port, reads[1].text);
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.body.at("rows").at(0), nlohmann::json::array({kNodes + commits.load(),
                                                                 kNodes + commits.load(), kSum}));
}

}  // namespace
}  // namespace lumivale::server::http
