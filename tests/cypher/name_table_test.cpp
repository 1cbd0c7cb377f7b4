// The name table holds the labels, relationship types and property keys that stored data uses.
// Statements that only read, that fail, or whose transaction rolls back leave it as it was, so no
// client can fill it with names nothing holds: a later write of a new name still gets the next
// id, and a saved file holds exactly the names of committed writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "core/storage/database.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "libraries/register_libraries.h"
#include "tests/core/storage_test_util.h"
#include "tests/cypher/record_text_util.h"

namespace lumivale::cypher {
namespace {

// The records as one line of value texts.
std::string rows(const core::GraphAccess& g, const std::string& query) {
  return testing::records_text(g, query);
}

// Runs the statement, telling whether it failed (the engine's and the store's refusals alike).
bool fails(const core::GraphAccess& g, const std::string& query) {
  try {
    session::execute_query(g, query, {});
  } catch (const CypherError&) {
    return true;
  } catch (const core::GraphError&) {
    return true;
  }
  return false;
}

std::vector<std::string> names(const core::GraphStore& g) {
  std::vector<std::string> out;
  for (std::uint32_t id = 0; id < g.interner().size(); ++id) {
    out.emplace_back(g.interner().name(id));
  }
  return out;
}

// Statements that mention names the graph does not hold without storing any of them: each only
// reads, writes nothing new, or is only explained.
const char* const kReads[] = {
    "MATCH (n:NoLabel) RETURN n",
    "MATCH (n) WHERE n.no_key = 1 RETURN n",
    "MATCH (n:A) WHERE n:NoLabel OR n.no_key IS NOT NULL RETURN count(*)",
    "MATCH ()-[r:NO_TYPE]->() RETURN count(r)",
    "MATCH (a:A)-[r]->(b) WHERE r.no_key > 0 OR type(r) = 'NO_TYPE' RETURN count(*)",
    "MATCH (n:A) RETURN n.no_key, n['other_key'], n {.no_key}, keys(n)",
    "MATCH (n:A) RETURN count { (n)-[:NO_TYPE]->(:NoLabel) } AS c",
    "MATCH p = shortestPath((a:A)-[:NO_TYPE*]-(b:B)) RETURN p",
    "MATCH (n:A) RETURN exists { (n)<-[:NO_TYPE {no_key: 1}]-() }",
    "MATCH (n:NoLabel {no_key: 1}) RETURN n ORDER BY n.no_key",
    "MATCH (n:A) SET n.no_key = null REMOVE n.other_key, n:NoLabel RETURN n",
    "MATCH ()-[r:R]->() SET r.no_key = null REMOVE r.other_key RETURN r",
    "MATCH (n:A) SET n += {no_key: null} RETURN n",
    "EXPLAIN CREATE (:NoLabel {no_key: 1})-[:NO_TYPE {other_key: 2}]->()",
    "EXPLAIN MERGE (n:NoLabel {no_key: 1}) ON CREATE SET n.other_key = 2",
    "EXPLAIN MATCH (n:A) SET n.no_key = 1, n:NoLabel",
    "PROFILE MATCH (n:NoLabel) WHERE n.no_key = 1 RETURN n",
    "MATCH (n:A) RETURN apoc.node.degree(n, 'NO_TYPE'), apoc.node.labels(n)",
    "MATCH (n:A) RETURN apoc.any.property(n, 'no_key'), apoc.map.fromPairs([['k', n.no_key]])",
    "CALL db.index.fulltext.queryNodes('no_index', 'x') YIELD node RETURN node",
    "CALL apoc.meta.stats() YIELD labels RETURN labels",
    // Procedures that write, given keys nothing holds: nothing moves or goes.
    "CALL apoc.refactor.rename.nodeProperty('no_key', 'other_key')",
    "CALL apoc.refactor.rename.typeProperty('no_key', 'other_key')",
    "CALL apoc.refactor.categorize('no_key', 'NO_TYPE', true, 'NoLabel', 'other_key')",
    "MATCH (a:A) CALL apoc.create.removeProperties(a, ['no_key']) YIELD node RETURN node",
    "MATCH ()-[r:R]->() CALL apoc.create.removeRelProperties(r, ['no_key']) YIELD rel RETURN rel",
    "CREATE (n {no_key: null}) DELETE n",
    "UNWIND [null, null] AS v CREATE (:B {k: 3, no_key: v})",
    "MATCH (n:A) MERGE (n)-[:R]->(b:B) ON CREATE SET b.no_key = 1",
    "CALL gds.graph.project('name_table_probe', ['A', 'NoLabel'], ['R', 'NO_TYPE'], "
    "{nodeProperties: ['no_key']}) YIELD graphName CALL gds.graph.drop(graphName) YIELD graphName "
    "AS dropped RETURN dropped",
};

// Writes of names the graph does not hold, each form of write.
const char* const kWrites[] = {
    "CREATE (:NewLabel {new_key: 1})",
    "MATCH (a:A) CREATE (a)-[:NEW_TYPE {new_key: 1}]->(:NewLabel)",
    "MATCH (a:A) SET a.new_key = 1, a:NewLabel",
    "MATCH (a:A) SET a += {new_key: 1}",
    "MATCH (a:A) SET a = {k: 1, new_key: 1}",
    "MATCH ()-[r:R]->() SET r.new_key = 1",
    "MATCH ()-[r:R]->() SET r += {new_key: 1}",
    "MERGE (n:NewLabel {new_key: 1})",
    "MATCH (a:A) MERGE (a)-[r:NEW_TYPE]->(b:NewLabel) ON CREATE SET r.new_key = 1",
    "MATCH (a:A) MERGE (a)-[r:R]->(b:B) ON MATCH SET b.new_key = 1, r.other_key = 2",
    "MATCH (a:A) CALL apoc.create.setProperty(a, 'new_key', 1) YIELD node RETURN node",
    "MATCH (a:A) CALL apoc.create.addLabels(a, ['NewLabel']) YIELD node RETURN node",
    "CALL apoc.create.node(['NewLabel'], {new_key: 1}) YIELD node RETURN node",
    "MATCH (a:A), (b:B) CALL apoc.create.relationship(a, 'NEW_TYPE', {new_key: 1}, b) YIELD rel "
    "RETURN rel",
    "UNWIND [1, 2] AS d CALL { WITH d CREATE (:NewLabel {new_key: d}) }",
};

// Each write of kWrites followed by a failure; then writes the store itself refuses.
std::vector<std::string> failing_writes() {
  std::vector<std::string> out;
  for (const char* write : kWrites) {
    out.push_back(std::string(write) + " WITH 1 AS x UNWIND [0] AS d RETURN 1 / d");
  }
  out.emplace_back("CREATE (:NewLabel {new_key: 1}) WITH 1 AS x MATCH (a:A) DELETE a");
  out.emplace_back("MATCH (a:A) SET a.new_key = 1 WITH a MATCH (a)-[r:R]->(b) DELETE b");
  return out;
}

class NameTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { libraries::register_libraries(); }

  void SetUp() override {
    core::WriteTx tx = shared_.begin_write();
    rows(tx, "CREATE (:A {k: 1})-[:R {w: 1}]->(:B {k: 2})");
    tx.commit();
    before_ = names(shared_.graph());
  }

  // The names are those of the fixture, and a new name is still written with the next id.
  void expect_unchanged_and_writable(const std::string& context) {
    EXPECT_EQ(names(shared_.graph()), before_) << context;
    core::WriteTx tx = shared_.begin_write();
    rows(tx, "CREATE (:Fresh {fresh_key: 1})");
    tx.commit();
    std::vector<std::string> expected = before_;
    expected.emplace_back("Fresh");
    expected.emplace_back("fresh_key");
    EXPECT_EQ(names(shared_.graph()), expected) << context;
    core::WriteTx undo = shared_.begin_write();
    rows(undo, "MATCH (n:Fresh) DELETE n");
    undo.commit();
  }

  core::SharedGraph shared_{core::GraphStore()};
  std::vector<std::string> before_;
};

TEST_F(NameTable, ReadsExplainsAndWritesOfNothingInternNoName) {
  for (const char* statement : kReads) {
    const std::string text = statement;
    SCOPED_TRACE(text);
    // Whether it runs or is refused (a write form in a read transaction, an index that is not
    // there), it leaves the names alone.
    {
      core::ReadTx read = shared_.begin_read();
      fails(read, text);
    }
    EXPECT_EQ(names(shared_.graph()), before_) << "read transaction";
    {
      core::WriteTx tx = shared_.begin_write();
      fails(tx, text);
      EXPECT_EQ(names(shared_.graph()), before_) << "inside a write transaction";
      tx.commit();
    }
    EXPECT_EQ(names(shared_.graph()), before_) << "committed";
  }
  expect_unchanged_and_writable("after every read");
}

TEST_F(NameTable, AFailedWriteTakesBackItsNamesAndTheTransactionGoesOn) {
  int round = 0;
  for (const std::string& text : failing_writes()) {
    SCOPED_TRACE(text);
    const std::string kept_key = "kept" + std::to_string(round++);
    core::WriteTx tx = shared_.begin_write();
    // An earlier statement's new name stays: only the failed statement's go.
    rows(tx, "MATCH (a:A) SET a." + kept_key + " = 1");
    const std::vector<std::string> kept = names(shared_.graph());
    EXPECT_TRUE(fails(tx, text));
    EXPECT_EQ(names(shared_.graph()), kept);
    // The same statement again, and one that writes its names for good.
    EXPECT_TRUE(fails(tx, text));
    EXPECT_EQ(names(shared_.graph()), kept);
    rows(tx, "MATCH (a:A) REMOVE a." + kept_key);
    tx.commit();
    // The committed transaction's name stays known.
    before_.push_back(kept_key);
    EXPECT_EQ(names(shared_.graph()), before_);
  }
  expect_unchanged_and_writable("after every failed write");
}

TEST_F(NameTable, RolledBackTransactionsTakeBackTheirNames) {
  for (const char* statement : kWrites) {
    const std::string text = statement;
    SCOPED_TRACE(text);
    for (const bool by_drop : {false, true}) {
      core::WriteTx tx = shared_.begin_write();
      EXPECT_FALSE(fails(tx, text));
      EXPECT_NE(names(shared_.graph()), before_);
      if (by_drop) continue;  // dropping an unfinished transaction rolls it back
      tx.rollback();
    }
    EXPECT_EQ(names(shared_.graph()), before_);
  }
  expect_unchanged_and_writable("after every rollback");
}

// Far more names than the table could ever hold, each in a statement that fails or is rolled
// back: a new name is still written afterwards.
TEST_F(NameTable, FailedWritesCannotFillTheTable) {
  const std::string padding(40, 'x');
  for (int i = 0; i < 800; ++i) {
    const std::string n = std::to_string(i);
    core::WriteTx tx = shared_.begin_write();
    EXPECT_TRUE(fails(tx, "CREATE (:L" + n + padding + " {k" + n + padding + ": 1})-[:T" + n +
                              padding + "]->() WITH 1 AS x UNWIND [0] AS d RETURN 1 / d"));
    rows(tx, "CREATE (:M" + n + padding + ")");
    if (i % 2 == 0) tx.rollback();
  }
  expect_unchanged_and_writable("after many failed writes");
}

// Saved and opened again, the file holds the names of the committed writes and nothing else, in
// the order they were first written.
TEST(NameTableFile, TheFileHoldsOnlyCommittedNames) {
  libraries::register_libraries();
  for (const bool checkpoint : {true, false}) {
    SCOPED_TRACE(checkpoint ? "closed with a checkpoint" : "redo log only");
    core::TempDir dir;
    std::vector<std::string> committed;
    {
      auto db = core::Database::open(dir.path() / "g.lmvb", true);
      core::SharedGraph& shared = db->shared();
      {
        core::WriteTx tx = shared.begin_write();
        rows(tx, "CREATE (:A {k: 1})-[:R {w: 1}]->(:B {k: 2})");
        tx.commit();
      }
      for (const std::string& statement : failing_writes()) {
        core::WriteTx tx = shared.begin_write();
        EXPECT_TRUE(fails(tx, statement)) << statement;
        rows(tx, "MATCH (a:A) SET a.k = a.k + 1");
        tx.commit();
      }
      {
        core::WriteTx tx = shared.begin_write();
        rows(tx, "CREATE (:Dropped {dropped_key: 1})");
        tx.rollback();
      }
      db->checkpoint();
      {
        core::WriteTx tx = shared.begin_write();
        rows(tx, "CREATE (:RolledBack {rolled_key: 1})");
        tx.rollback();
      }
      {
        core::WriteTx tx = shared.begin_write();
        rows(tx, "MATCH (a:A) CREATE (a)-[:LATE {late_key: 1}]->(:Late)");
        tx.commit();
      }
      committed = names(shared.graph());
      if (!checkpoint) core::Database::take_loaded_graph(std::move(db));
    }
    // The fixture's five names and the late write's three.
    ASSERT_EQ(committed.size(), 8u);
    for (const std::string& name : committed) {
      EXPECT_TRUE(name.size() == 1 || name == "LATE" || name == "late_key" || name == "Late")
          << name;
    }
    auto db = core::Database::open(dir.path() / "g.lmvb", true);
    EXPECT_EQ(names(db->shared().graph()), committed);
    EXPECT_EQ(rows(db->shared().graph(), "MATCH (a:A)-[r]->(b) RETURN type(r), labels(b) ORDER BY "
                                         "type(r)"),
              "[\"LATE\", [\"Late\"]] [\"R\", [\"B\"]]");
  }
}

}  // namespace
}  // namespace lumivale::cypher
