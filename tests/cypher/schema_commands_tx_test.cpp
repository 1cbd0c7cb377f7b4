// Schema commands inside transactions: undone on rollback, nothing left behind by a failed
// constraint, durable across closing and reopening the database file, and one step of the schema
// generation per create or drop.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

namespace fs = std::filesystem;

executor::QueryResult run(core::GraphAccess& g, const std::string& query) {
  return session::execute_query(g, query, {});
}

std::vector<std::string> rows(core::GraphAccess& g, const std::string& query) {
  std::vector<std::string> out;
  for (const auto& record : run(g, query).records) {
    std::string line;
    for (const CypherValue& v : record) line += v.as_string() + "|";
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> schema_rows(core::GraphAccess& g) {
  auto out = rows(g, "SHOW INDEXES");
  for (auto& r : rows(g, "SHOW CONSTRAINTS")) out.push_back(r);
  return out;
}

const std::vector<std::string>& every_kind() {
  static const std::vector<std::string> statements = {
      "CREATE INDEX i FOR (n:L) ON (n.a)",
      "CREATE INDEX ic FOR (n:L) ON (n.a, n.b)",
      "CREATE INDEX r FOR ()-[r:T]-() ON (r.w)",
      "CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2}}",
      "CREATE FULLTEXT INDEX f FOR (n:A|B) ON EACH [n.x, n.y]",
      "CREATE POINT INDEX p FOR (n:L) ON (n.loc)",
      "CREATE TEXT INDEX t FOR (n:L) ON (n.s)",
      "CREATE CONSTRAINT u FOR (n:P) REQUIRE n.k IS UNIQUE",
      "CREATE CONSTRAINT nn FOR (n:P) REQUIRE n.k IS NOT NULL",
      "CREATE CONSTRAINT ty FOR (n:P) REQUIRE n.z IS :: INTEGER",
      "CREATE CONSTRAINT nk FOR (n:Q) REQUIRE (n.a, n.b) IS NODE KEY",
      "CREATE CONSTRAINT rk FOR ()-[r:R]-() REQUIRE (r.a, r.b) IS RELATIONSHIP KEY",
      "CREATE CONSTRAINT ru FOR ()-[r:R]-() REQUIRE r.c IS UNIQUE",
  };
  return statements;
}

TEST(SchemaCommandsTx, RollbackLeavesNoIndexOfAnyKind) {
  core::SharedGraph shared{core::GraphStore()};
  {
    core::WriteTx tx = shared.begin_write();
    for (const std::string& s : every_kind()) run(tx, s);
    // Seven indexes, the ones backing the node and relationship unique constraints, six
    // constraints.
    EXPECT_EQ(schema_rows(tx).size(), 7u + 2u + 6u);
    tx.rollback();
  }
  EXPECT_TRUE(schema_rows(shared.graph()).empty())
      << ::testing::PrintToString(schema_rows(shared.graph()));
  core::ReadTx reader = shared.begin_read();
  EXPECT_TRUE(schema_rows(reader).empty());
}

TEST(SchemaCommandsTx, ADroppedIndexComesBackOnRollback) {
  core::SharedGraph shared{core::GraphStore()};
  {
    core::WriteTx tx = shared.begin_write();
    for (const std::string& s : every_kind()) run(tx, s);
    tx.commit();
  }
  const auto committed = schema_rows(shared.graph());
  {
    core::WriteTx tx = shared.begin_write();
    for (const char* drop : {"DROP INDEX i", "DROP INDEX v", "DROP INDEX f", "DROP INDEX p",
                             "DROP INDEX t", "DROP CONSTRAINT u", "DROP CONSTRAINT rk"}) {
      run(tx, drop);
    }
    tx.rollback();
  }
  auto after = schema_rows(shared.graph());
  auto expected = committed;
  std::sort(after.begin(), after.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
}

TEST(SchemaCommandsTx, FailedUniqueConstraintLeavesNothingBehind) {
  core::SharedGraph shared{core::GraphStore()};
  core::WriteTx tx = shared.begin_write();
  run(tx, "CREATE (:P {k: 1}), (:P {k: 1})");
  const auto generation = shared.graph().schema_generation();
  EXPECT_THROW(run(tx, "CREATE CONSTRAINT u FOR (n:P) REQUIRE n.k IS UNIQUE"), CypherError);
  EXPECT_TRUE(schema_rows(tx).empty());
  EXPECT_EQ(shared.graph().schema_generation(), generation);
  // The transaction goes on: the name is free, and a valid constraint commits.
  run(tx, "CREATE CONSTRAINT u FOR (n:P) REQUIRE n.k IS NOT NULL");
  tx.commit();
  EXPECT_EQ(rows(shared.graph(), "SHOW CONSTRAINTS"),
            std::vector<std::string>{"u|NOT NULL|NODE|P|k|"});
  EXPECT_TRUE(rows(shared.graph(), "SHOW INDEXES").empty());
}

TEST(SchemaCommandsTx, GenerationAdvancesOncePerCreateOrDrop) {
  core::SharedGraph shared{core::GraphStore()};
  struct Step {
    std::string statement;
    std::uint64_t advance;
  };
  const Step steps[] = {
      {"CREATE INDEX i FOR (n:L) ON (n.a)", 1},
      {"CREATE INDEX i IF NOT EXISTS FOR (n:L) ON (n.a)", 0},
      {"CREATE TEXT INDEX t FOR (n:L) ON (n.s)", 1},
      {"CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2}}",
       1},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.k IS NOT NULL", 1},
      {"CREATE CONSTRAINT c IF NOT EXISTS FOR (n:P) REQUIRE n.k IS NOT NULL", 0},
      {"ANALYZE GRAPH", 1},  // plans weigh range seeks by the statistics
      {"DROP INDEX t", 1},
      {"DROP INDEX v", 1},
      {"DROP INDEX gone IF EXISTS", 0},
      {"DROP CONSTRAINT c", 1},
      {"DROP CONSTRAINT c IF EXISTS", 0},
      {"DROP INDEX i", 1},
  };
  // Generations are numbers unique across the process's graphs, taken from one counter: a probe
  // graph advanced before and after each step brackets the numbers the step took.
  core::GraphStore probe;
  auto counter = [&] {
    probe.advance_schema_generation();
    return probe.schema_generation();
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.statement);
    const auto before = shared.graph().schema_generation();
    const auto opened = counter();
    core::WriteTx tx = shared.begin_write();
    run(tx, step.statement);
    tx.commit();
    const auto closed = counter();
    const auto after = shared.graph().schema_generation();
    EXPECT_EQ(closed - opened - 1, step.advance);
    if (step.advance == 0) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_GT(after, opened);
      EXPECT_LT(after, closed);
    }
  }
}

class TempFile {
 public:
  TempFile() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("lumivale-schema-tx-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~TempFile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path path() const { return dir_ / "g.lmvb"; }

 private:
  fs::path dir_;
};

TEST(SchemaCommandsTx, CommittedSchemaSurvivesReopening) {
  for (const bool checkpoint : {true, false}) {
    SCOPED_TRACE(checkpoint ? "closed with a checkpoint" : "redo log only");
    TempFile file;
    std::vector<std::string> before;
    {
      auto db = core::Database::open(file.path(), true);
      {
        core::WriteTx tx = db->shared().begin_write();
        run(tx, "CREATE (:V {e: [1.0, 2.0]}), (:P {k: 1, z: 2}), (:L {a: 1, b: 2, s: 'x'})");
        for (const std::string& s : every_kind()) run(tx, s);
        tx.commit();
      }
      {
        core::WriteTx tx = db->shared().begin_write();
        run(tx, "DROP INDEX ic");
        tx.commit();
      }
      before = schema_rows(db->shared().graph());
      if (!checkpoint) core::Database::take_loaded_graph(std::move(db));
    }
    auto db = core::Database::open(file.path(), true);
    auto after = schema_rows(db->shared().graph());
    // Node and relationship range indexes come out of hash maps: compare as sets.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(before.size(), 14u);  // the relationship uniqueness constraint brings its index
  }
}

}  // namespace
}  // namespace lumivale::cypher
