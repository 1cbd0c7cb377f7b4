// LOAD CSV and UNWIND statements that only create write a batch of rows at a time: the same graph
// (ids included), counters and errors as the eager form, the eager form kept wherever a later
// batch's reads could see an earlier batch's writes, and far less held.
#include "cypher/operators/streamed_writes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/executor/compile_query.h"
#include "cypher/session/session.h"
#include "platform/random.h"

namespace lumivale::cypher {
namespace {

namespace fs = std::filesystem;

// Rows span several batches and end part-way through one.
constexpr int kUsers = 10'000;

class CsvFiles {
 public:
  CsvFiles() {
    dir_ = fs::temp_directory_path() / ("lumivale-streamed-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(platform::os_random_u64()));
    fs::create_directories(dir_);
    std::ofstream users(dir_ / "users.csv");
    users << "id,age,name\n";
    for (int i = 1; i <= kUsers; ++i) {
      users << i << "," << (i % 9 == 0 ? "" : std::to_string(i % 80)) << ",u" << i << "\n";
    }
    // Friendships among the users, some to ids nobody has, self-loops and repeats.
    std::ofstream friends(dir_ / "friends.csv");
    friends << "from,to\n";
    for (std::int64_t i = 1; i <= 3 * kUsers / 2; ++i) {
      friends << (i * 7919) % (kUsers + 500) << "," << (i * 104729) % (kUsers + 500) << "\n";
      if (i % 1000 == 0) friends << i % kUsers + 1 << "," << i % kUsers + 1 << "\n";
    }
    // Rows past the first batch look up the ids the first rows create.
    std::ofstream chain(dir_ / "chain.csv");
    chain << "from,to\n";
    for (int i = 1; i <= kUsers; ++i) {
      chain << (i <= kUsers / 2 ? i : 100'000 + i - kUsers / 2) << "," << 100'000 + i << "\n";
    }
    // Valid rows for more than a batch, then one that is not UTF-8.
    std::ofstream bad(dir_ / "bad.csv");
    bad << "v\n";
    for (int i = 0; i < kUsers; ++i) bad << i << "\n";
    bad << "\xff\xfe\n";
  }
  ~CsvFiles() { fs::remove_all(dir_); }
  std::string url(const char* name) const { return "file://" + (dir_ / name).string(); }

 private:
  fs::path dir_;
};

const CsvFiles& files() {
  static const CsvFiles f;
  return f;
}

std::string statistics_text(const eval::QueryStatistics& s) {
  return std::to_string(s.nodes_created) + " nodes, " + std::to_string(s.relationships_created) +
         " relationships, " + std::to_string(s.properties_set) + " properties, " +
         std::to_string(s.labels_added) + " labels";
}

std::string rows_text(const executor::QueryResult& result) {
  std::vector<std::string> rows;
  for (const auto& record : result.records) {
    std::string row;
    for (const CypherValue& v : record) row += debug_value_text(v) + "|";
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

// Runs `text` in a write transaction with shortcuts on or off: the counters after the commit, or
// the error after the transaction is dropped.
std::string run(core::SharedGraph& graph, const std::string& text, bool shortcuts) {
  eval::QueryContext outer;
  outer.aggregation_shortcuts = shortcuts;
  eval::QueryContextGuard guard(outer);
  core::WriteTx tx = graph.begin_write();
  try {
    const eval::QueryStatistics statistics = session::execute_query(tx, text, {}).statistics;
    tx.commit();
    return statistics_text(statistics);
  } catch (const CypherError& e) {
    tx.rollback();
    return std::string("error: ") + e.what();
  }
}

executor::QueryResult read(core::SharedGraph& graph, const std::string& text) {
  core::ReadTx tx = graph.begin_read();
  return session::execute_query(tx, text, {});
}

// Every node and relationship with its id, labels or type, and properties.
std::string graph_text(core::SharedGraph& graph) {
  return rows_text(read(graph, "MATCH (n) RETURN id(n), labels(n), properties(n)")) +
         rows_text(
             read(graph, "MATCH (a)-[r]->(b) RETURN id(r), id(a), type(r), properties(r), id(b)"));
}

bool streams(core::SharedGraph& graph, const std::string& text) {
  core::ReadTx tx = graph.begin_read();
  const executor::CompiledQuery compiled = executor::compile_query(text, tx);
  return operators::build_streamed_writes(compiled.plan) != nullptr;
}

TEST(StreamedWrites, SameGraphCountersAndErrorsAsTheEagerForm) {
  const CsvFiles& f = files();
  struct Step {
    std::string text;
    bool streams;
  };
  const Step steps[] = {
      {"LOAD CSV WITH HEADERS FROM '" + f.url("users.csv") +
           "' AS r CREATE (:U {id: toInteger(r.id), age: toInteger(r.age), name: r.name, "
           "line: linenumber(), source: file()})",
       true},
      {"CREATE INDEX FOR (u:U) ON (u.id)", false},
      {"LOAD CSV WITH HEADERS FROM '" + f.url("friends.csv") +
           "' AS r MATCH (a:U {id: toInteger(r.from)}), (b:U {id: toInteger(r.to)}) "
           "CREATE (a)-[:F {line: linenumber(), since: a.age}]->(b)",
       true},
      // Two nodes made per row: their batches would interleave their ids.
      {"LOAD CSV FROM '" + f.url("friends.csv") +
           "' AS r WITH r, linenumber() AS l WHERE l % 7 = 0 "
           "CREATE (:Row {l: l, from: r[0]})-[:OF {to: r[1]}]->(:Seventh)",
       false},
      // A projection, a filter on it, one node and one relationship made per row.
      {"LOAD CSV FROM '" + f.url("friends.csv") +
           "' AS r WITH r, linenumber() AS l WHERE l % 7 = 0 AND r[0] <> '1' "
           "CREATE (x:Row {l: l, from: r[0]})-[:SELF {to: r[1]}]->(x)",
       true},
      // Later rows look up ids that earlier rows create: only the ids there before count.
      {"LOAD CSV WITH HEADERS FROM '" + f.url("chain.csv") +
           "' AS r MATCH (a:U {id: toInteger(r.from)}) CREATE (:U {id: toInteger(r.to)})",
       false},
      // A pattern in the filter reads what earlier rows created.
      {"LOAD CSV WITH HEADERS FROM '" + f.url("friends.csv") +
           "' AS r MATCH (a:U {id: toInteger(r.from)}) WHERE NOT EXISTS { (a)-[:G]->() } "
           "CREATE (a)-[:G]->(a)",
       false},
      {"LOAD CSV WITH HEADERS FROM '" + f.url("friends.csv") +
           "' AS r MATCH (a:U {id: toInteger(r.from)}) "
           "CREATE (a)-[:H {d: COUNT { (a)-[:H]->() }}]->(a)",
       false},
      // A failure in a later batch's write.
      {"LOAD CSV WITH HEADERS FROM '" + f.url("users.csv") +
           "' AS r CREATE (:B {v: 1 / (toInteger(r.id) - 9000)})",
       true},
      // UNWIND over the empty row streams alike: nodes from a list, relationships between
      // looked-up nodes (ends missing, repeated and equal), a failure in a later batch, and the
      // eager form where later rows look up what earlier rows create.
      {"UNWIND range(1, 3 * 8192 + 5) AS i CREATE (:W {i: i, half: i / 2})", true},
      {"UNWIND range(1, 20000) AS i MATCH (a:U {id: i % 10500}), (b:U {id: (i * 7) % 10300}) "
       "CREATE (a)-[:UW]->(b)",
       true},
      {"UNWIND [x IN range(1, 20000) | [x % 10200, x % 97]] AS r "
       "MATCH (a:U {id: r[0]}), (b:U {id: r[1]}) CREATE (a)-[:UV {i: r[0]}]->(b)",
       true},
      {"UNWIND range(1, 20000) AS i CREATE (:B {v: 1 / (i - 15000)})", true},
      {"UNWIND range(1, 12000) AS i MATCH (a:U {id: i}) CREATE (:V {id: 200000 + i})", false},
      // Rows that are returned are not streamed.
      {"LOAD CSV WITH HEADERS FROM '" + f.url("users.csv") +
           "' AS r CREATE (b:C {v: r.id}) RETURN count(b)",
       false},
      // A failure reading a record after several batches: the batches before it wrote, and the
      // transaction drops their writes (the ids they took stay taken, so this step comes last).
      {"LOAD CSV WITH HEADERS FROM '" + f.url("bad.csv") + "' AS r CREATE (:B {v: r.v})", true},
  };
  core::SharedGraph streamed{core::GraphStore()}, eager{core::GraphStore()};
  for (const Step& step : steps) {
    EXPECT_EQ(streams(streamed, step.text), step.streams) << step.text;
    EXPECT_EQ(run(streamed, step.text, true), run(eager, step.text, false)) << step.text;
    const std::string with = graph_text(streamed), without = graph_text(eager);
    const auto [at, _] = std::mismatch(with.begin(), with.end(), without.begin(), without.end());
    EXPECT_TRUE(with == without) << step.text << "\nfirst difference at: "
                                 << with.substr(at - with.begin(), 200);
  }
  const auto count = [&](const std::string& text) {
    return read(streamed, text).records.at(0).at(0).as_int();
  };
  EXPECT_EQ(count("MATCH (u:U) WHERE u.id > 100000 RETURN count(*)"), kUsers / 2);
  EXPECT_EQ(count("MATCH (u:U) RETURN max(u.line)"), kUsers);
  EXPECT_GT(count("MATCH ()-[f:F]->() RETURN count(f)"), kUsers);
  EXPECT_EQ(count("MATCH (b:B) RETURN count(b)"), 0);
}

std::uint64_t g_resident = 0;
std::optional<std::uint64_t> scripted_resident() { return g_resident; }

// Under a limit the eager form's rows exceed, the streamed form holds a batch and runs. The node
// is named, so each eager row holds its whole node.
TEST(StreamedWrites, HoldsABatchNotTheFile) {
  g_resident = 1 << 20;
  core::set_working_set_reader_for_testing(&scripted_resident);
  eval::reset_memory_check_state_for_tests();
  core::set_memory_limit(8 << 20);
  const std::string text = "LOAD CSV WITH HEADERS FROM '" + files().url("users.csv") +
                           "' AS r CREATE (u:U {id: toInteger(r.id), name: r.name})";
  core::SharedGraph streamed{core::GraphStore()}, eager{core::GraphStore()};
  const std::string with = run(streamed, text, true);
  const std::string without = run(eager, text, false);
  core::set_memory_limit(0);
  core::set_working_set_reader_for_testing(nullptr);
  eval::reset_memory_check_state_for_tests();
  EXPECT_EQ(with, std::to_string(kUsers) + " nodes, 0 relationships, " +
                      std::to_string(2 * kUsers) + " properties, " + std::to_string(kUsers) +
                      " labels");
  EXPECT_EQ(without, std::string("error: runtime error: ") + eval::kMemoryLimitMessage);
}

}  // namespace
}  // namespace lumivale::cypher
