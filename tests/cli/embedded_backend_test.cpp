#include "cli/embedded_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/database.h"
#include "platform/file.h"

namespace lumivale::cli {
namespace {

namespace fs = std::filesystem;

class EmbeddedBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lumivale-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "g.lmvb").string();
    backend_ = std::make_unique<EmbeddedBackend>(core::open_database_file(path_, true), path_);
  }
  void TearDown() override {
    backend_.reset();
    fs::remove_all(dir_);
  }

  ShellQueryResult ok(std::string_view statement) {
    BackendResult<ShellQueryResult> r = backend_->run(statement, {});
    EXPECT_TRUE(r.ok()) << statement << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(r.value()) : ShellQueryResult{};
  }
  std::int64_t count(std::string_view statement) {
    const ShellQueryResult r = ok(statement);
    return r.rows.empty() ? -1 : r.rows[0][0].as_int();
  }
  // The names a full scan of the stored records finds.
  std::vector<std::string> scanned_names() {
    std::set<std::string> names;
    for (const char* q : {"MATCH (n) UNWIND labels(n) AS x RETURN DISTINCT x",
                          "MATCH (n) UNWIND keys(n) AS x RETURN DISTINCT x",
                          "MATCH ()-[r]->() RETURN DISTINCT type(r) AS x",
                          "MATCH ()-[r]->() UNWIND keys(r) AS x RETURN DISTINCT x"}) {
      for (const auto& row : ok(q).rows) names.insert(row[0].as_string());
    }
    return {names.begin(), names.end()};
  }

  fs::path dir_;
  std::string path_;
  std::unique_ptr<EmbeddedBackend> backend_;
};

using Names = std::vector<std::string>;

TEST_F(EmbeddedBackendTest, FixedRefusalsAndTarget) {
  struct Case {
    BackendStatus status;
    std::string text;
  };
  const Case cases[] = {
      {backend_->begin(),
       "Explicit transactions not supported in embedded mode (each query auto-commits)"},
      {backend_->commit(), "No active transaction"},
      {backend_->rollback(), "No active transaction"},
      {backend_->use_database("neo"), "Database switching is not supported in embedded mode"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.error(), c.text);
  }
  EXPECT_EQ(backend_->describe_target(), "embedded: " + path_);
  EXPECT_FALSE(backend_->current_database().has_value());
}

TEST_F(EmbeddedBackendTest, WritesReportCountersInFixedOrderAndReachTheFile) {
  const ShellQueryResult r = ok("CREATE (:P {a: 1, b: 2}), (:P {a: 3, b: 4})");
  ASSERT_EQ(r.summary.size(), 3u);
  EXPECT_EQ(r.summary[0].first, "nodes_created");
  EXPECT_EQ(r.summary[0].second, PackStreamValue::integer(2));
  EXPECT_EQ(r.summary[1].first, "properties_set");
  EXPECT_EQ(r.summary[1].second, PackStreamValue::integer(4));
  EXPECT_EQ(r.summary[2].first, "labels_added");
  EXPECT_TRUE(r.columns.empty());
  EXPECT_TRUE(ok("MATCH (p:P) RETURN p.a AS a").summary.empty());

  // The file itself (without its redo log) holds the change as soon as run() returns.
  const fs::path copy = dir_ / "copy.lmvb";
  fs::copy_file(path_, copy);
  {
    auto db = core::open_database_file(copy, false);
    EmbeddedBackend reader(std::move(db), copy.string());
    const ShellQueryResult c = reader.run("MATCH (p:P) RETURN count(p) AS c", {}).value();
    EXPECT_EQ(c.rows[0][0].as_int(), 2);
  }
  ok("MATCH (p:P {a: 1}), (q:P {a: 3}) CREATE (p)-[:R]->(q), (q)-[:R]->(:P)");
  const GraphCounts counts = backend_->graph_counts();
  EXPECT_EQ(counts.nodes, 3);
  EXPECT_EQ(counts.relationships, 2);
}

TEST_F(EmbeddedBackendTest, FailedWritesLeaveTheGraphAsItWas) {
  ok("CREATE (:K {v: 1})");
  // The second half fails at run time, after the first half created its node.
  BackendResult<ShellQueryResult> r =
      backend_->run("CREATE (:K {v: 2}) WITH 1 AS one RETURN 1 / 0 AS boom", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "type error: division by zero");
  EXPECT_EQ(count("MATCH (k:K) RETURN count(k) AS c"), 1);

  BackendResult<ShellQueryResult> syntax = backend_->run("CREATE (:K", {});
  ASSERT_FALSE(syntax.ok());
  EXPECT_NE(syntax.error().find("at position"), std::string::npos) << syntax.error();

  // EXPLAIN of a writing statement describes it and writes nothing.
  const ShellQueryResult explained = ok("EXPLAIN CREATE (:K {v: 3})");
  EXPECT_TRUE(explained.plan.has_value());
  EXPECT_TRUE(explained.rows.empty());
  EXPECT_TRUE(explained.summary.empty());
  EXPECT_EQ(count("MATCH (k:K) RETURN count(k) AS c"), 1);
  const GraphCounts counts = backend_->graph_counts();
  EXPECT_EQ(counts.nodes, 1);
}

TEST_F(EmbeddedBackendTest, WritingProcedureTakesTheWriteRoad) {
  // No write word in the text (the writing statement comes as a parameter): the compiled plan
  // decides.
  ParameterMap parameters;
  parameters["q"] = CypherValue::string("CREATE (:X {v: 6}) RETURN 1 AS one");
  BackendResult<ShellQueryResult> r =
      backend_->run("CALL apoc.cypher.doIt($q, {}) YIELD value RETURN value", parameters);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().rows.size(), 1u);
  EXPECT_EQ(r.value().summary.front().first, "nodes_created");
  EXPECT_EQ(count("MATCH (x:X) RETURN x.v AS v"), 6);
  // And the change reached the file.
  const fs::path copy = dir_ / "copy.lmvb";
  fs::copy_file(path_, copy);
  EmbeddedBackend reader(core::open_database_file(copy, false), copy.string());
  EXPECT_EQ(reader.run("MATCH (x:X) RETURN x.v AS v", {}).value().rows[0][0].as_int(), 6);
}

// cancel() from another thread stops the running statement (a write among them is rolled back);
// a cancel between statements does not touch the next one.
TEST_F(EmbeddedBackendTest, CancelStopsTheRunningStatement) {
  for (const char* statement :
       {"CALL apoc.util.sleep(20000) RETURN 1 AS x",
        "CREATE (:Gone) WITH 1 AS one CALL apoc.util.sleep(20000) RETURN one"}) {
    std::thread interrupt([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      backend_->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    BackendResult<ShellQueryResult> r = backend_->run(statement, {});
    const auto took = std::chrono::steady_clock::now() - start;
    interrupt.join();
    ASSERT_FALSE(r.ok()) << statement;
    EXPECT_NE(r.error().find("cancelled"), std::string::npos) << r.error();
    EXPECT_LT(took, std::chrono::seconds(10)) << statement;
  }
  EXPECT_EQ(count("MATCH (n:Gone) RETURN count(n)"), 0);
  backend_->cancel();
  EXPECT_EQ(count("RETURN 5"), 5);
}

TEST_F(EmbeddedBackendTest, SchemaNamesAreTheNamesInUse) {
  EXPECT_EQ(backend_->schema_names(), Names{});
  ok("CREATE (:b {a: 1}), (:A)");
  EXPECT_EQ(backend_->schema_names(), (Names{"A", "a", "b"}));
  ok("CREATE (x:A {k: 1})-[:b {w: 2}]->(:C {gone: true}), (:D {d: 1})");
  EXPECT_EQ(backend_->schema_names(), (Names{"A", "C", "D", "a", "b", "d", "gone", "k", "w"}));
  // Deleted nodes and removed properties take their names along.
  ok("MATCH (c:C) REMOVE c.gone");
  ok("MATCH (d:D) DETACH DELETE d");
  ok("MATCH (x {k: 1}) REMOVE x:A");
  const Names expected{"A", "C", "a", "b", "k", "w"};
  EXPECT_EQ(backend_->schema_names(), expected);
  EXPECT_EQ(scanned_names(), expected);
}

TEST_F(EmbeddedBackendTest, FailedCheckpointKeepsTheCommittedChange) {
  ok("CREATE (:K {v: 1})");
  // Every write outside the redo log fails: the commit is logged, the checkpoint is not written.
  platform::set_file_fault_hook([](platform::FileFault fault, const fs::path& path) {
    return fault == platform::FileFault::kWrite &&
                   path.filename().string().find(".rlog") == std::string::npos
               ? EIO
               : 0;
  });
  BackendResult<ShellQueryResult> r = backend_->run("CREATE (:K {v: 2})", {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("I/O error: ")) << r.error();
  EXPECT_EQ(count("MATCH (k:K) RETURN count(k) AS c"), 2);
  // Closing cannot write the file either; the redo log still brings the change back.
  backend_.reset();
  platform::set_file_fault_hook({});
  backend_ = std::make_unique<EmbeddedBackend>(core::open_database_file(path_, true), path_);
  EXPECT_EQ(count("MATCH (k:K) RETURN count(k) AS c"), 2);
  // And the next write goes through to the file again.
  ok("CREATE (:K {v: 3})");
  EXPECT_EQ(count("MATCH (k:K) RETURN count(k) AS c"), 3);
}

TEST(EmbeddedBackendLock, SecondOpenIsRefusedWhileTheFirstHoldsTheFile) {
  const fs::path dir =
      fs::temp_directory_path() / ("lumivale-cli-lock-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "g.lmvb").string();
  {
    EmbeddedBackend first(core::open_database_file(path, true), path);
    try {
      core::open_database_file(path, true);
      ADD_FAILURE() << "second open succeeded";
    } catch (const core::GraphError& e) {
      EXPECT_EQ(std::string(e.what()), "database is locked: " + path);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "g.lmvb.lock"));
  EmbeddedBackend again(core::open_database_file(path, true), path);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumivale::cli
