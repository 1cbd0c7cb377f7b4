// A load through batched statements (UNWIND of parameter rows, index lookups of both ends, CREATE)
// comes back after a crash exactly as committed: every relationship with its id, ends, type and
// properties, where one transaction mixes runs past the log's run limit, relationships with
// properties, another type and rows whose ends are missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/database.h"
#include "core/storage/rlog/log_op_codec.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::cypher {
namespace {


std::string rows(const core::GraphAccess& g, const std::string& query,
                 const session::ParameterMap& parameters = {}) {
  std::string out;
  for (const auto& record : session::execute_query(g, query, parameters).records) {
    out += values::fmt_value(CypherValue::list(record));
    out += "\n";
  }
  return out;
}

std::string relationships(const core::GraphAccess& g) {
  return rows(g,
              "MATCH (a)-[r]->(b) RETURN id(r), a.id, b.id, type(r), properties(r) ORDER BY id(r)");
}

// Rows [a, b, w] over `n` users: a few name a user that does not exist.
session::ParameterMap pair_rows(int count, int users, int salt) {
  CypherValue::List list;
  list.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::int64_t a = i % 997 == 0 ? users + 5 : (i * 13 + salt) % users;
    const std::int64_t b = (i * 7 + 3 * salt) % users;
    list.push_back(CypherValue::list(
        {CypherValue::integer(a), CypherValue::integer(b), CypherValue::integer(i * 10 + salt)}));
  }
  session::ParameterMap out;
  out.emplace("rows", CypherValue::list(std::move(list)));
  return out;
}

// The redo log of a transaction, operation by operation, as the log writes it.
std::vector<std::vector<std::uint8_t>> logged_bytes(const core::WriteTx& tx) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const core::LogOp& op : tx.op_log()) out.push_back(core::encode_log_op(op));
  return out;
}

std::string nodes(const core::GraphAccess& g) {
  return rows(g, "MATCH (n) RETURN id(n), labels(n), properties(n) ORDER BY id(n)");
}

// A batch of node creations logs the bytes creating the same nodes one at a time logs (a
// constraint on the label sends each row through the single creation), whatever the rows' values:
// runs of plain scalars, rows with lists, dates or nulls between them, repeated keys and labels,
// rows without properties, a failing row part-way. The batch's graph comes back after a crash.
TEST(BatchedLoadReplay, NodeBatchesLogAsOneByOneCreations) {
  CypherValue::List users;
  for (std::int64_t i = 0; i < 3'000; ++i) {
    users.push_back(CypherValue::list(
        {CypherValue::integer(i * 1'000'003), CypherValue::integer(i % 90),
         i % 11 == 0 ? CypherValue::null() : CypherValue::string("user " + std::to_string(i))}));
  }
  session::ParameterMap parameters;
  parameters.emplace("rows", CypherValue::list(std::move(users)));
  const std::vector<std::string> statements = {
      "UNWIND $rows AS r CREATE (:U {id: r[0], age: r[1], name: r[2]})",
      "UNWIND range(1, 40) AS i CREATE (:U {i: i, x: CASE i % 7 WHEN 0 THEN [i, 2] WHEN 3 THEN "
      "date('2020-01-01') WHEN 5 THEN null ELSE toFloat(i) / 3 END, b: i % 2 = 0, "
      "s: 'é' + toString(i), f: 1.0e300 * i})",
      "UNWIND range(1, 5) AS i CREATE (:U:U:V {a: i, a: -i, z: null})",
      "UNWIND range(1, 5) AS i CREATE (:U)",
      "UNWIND [1, 2, 0, 3] AS i CREATE (:U {v: 6 / i})",
      "UNWIND range(1, 3) AS i CREATE (:U {v: i}), (:W {w: toString(i)})",
  };
  const auto run_all = [&](core::WriteTx& tx) {
    for (const std::string& statement : statements) {
      try {
        rows(tx, statement, parameters);
      } catch (const CypherError&) {
      }
    }
  };
  core::TempDir dir;
  std::vector<std::vector<std::uint8_t>> one_by_one;
  std::string expected;
  {
    auto db = core::Database::open(dir.path() / "single.lmvb", true);
    {
      core::WriteTx tx = db->shared().begin_write();
      for (const char* label : {"U", "W"}) {
        rows(tx, std::string("CREATE CONSTRAINT c") + label + " FOR (n:" + label +
                     ") REQUIRE n.never_set IS UNIQUE");
      }
      tx.commit();
    }
    core::WriteTx tx = db->shared().begin_write();
    run_all(tx);
    one_by_one = logged_bytes(tx);
    expected = nodes(tx);
  }
  std::string before;
  {
    auto db = core::Database::open(dir.path() / "batch.lmvb", true);
    core::WriteTx tx = db->shared().begin_write();
    run_all(tx);
    EXPECT_EQ(logged_bytes(tx), one_by_one);
    EXPECT_EQ(nodes(tx), expected);
    tx.commit();
    before = nodes(db->shared().graph());
    core::Database::take_loaded_graph(std::move(db));
  }
  auto db = core::Database::open(dir.path() / "batch.lmvb", true);
  EXPECT_EQ(nodes(db->shared().graph()), before);
}

TEST(BatchedLoadReplay, RelationshipsOfBatchedStatementsComeBackAfterACrash) {
  constexpr int kUsers = 300;
  const std::string bare =
      "UNWIND $rows AS r MATCH (a:U {id: r[0]}), (b:U {id: r[1]}) CREATE (a)-[:F]->(b)";
  const std::string weighted =
      "UNWIND $rows AS r MATCH (a:U {id: r[0]}), (b:U {id: r[1]}) "
      "CREATE (a)-[:F {w: r[2], tag: 'w' + toString(r[2])}]->(b)";
  const std::string other =
      "UNWIND $rows AS r MATCH (a:U {id: r[0]}), (b:U {id: r[1]}) CREATE (a)-[:G]->(b)";
  for (const bool checkpoint : {false, true}) {
    SCOPED_TRACE(checkpoint ? "closed with a checkpoint" : "redo log only");
    core::TempDir dir;
    std::string before;
    {
      auto db = core::Database::open(dir.path() / "g.lmvb", true);
      {
        core::WriteTx tx = db->shared().begin_write();
        CypherValue::List users;
        for (int i = 0; i < kUsers; ++i) users.push_back(CypherValue::integer(i));
        session::ParameterMap parameters;
        parameters.emplace("rows", CypherValue::list(std::move(users)));
        rows(tx, "UNWIND $rows AS r CREATE (:U {id: r, name: 'u' + toString(r)})", parameters);
        rows(tx, "CREATE INDEX FOR (u:U) ON (u.id)");
        tx.commit();
      }
      {
        core::WriteTx tx = db->shared().begin_write();
        rows(tx, bare, pair_rows(70'000, kUsers, 1));  // past one run of the log
        rows(tx, weighted, pair_rows(2'000, kUsers, 2));
        rows(tx, bare, pair_rows(3'000, kUsers, 3));
        rows(tx, other, pair_rows(1'500, kUsers, 4));
        rows(tx, bare, pair_rows(1, kUsers, 5));
        tx.commit();
      }
      {
        core::WriteTx tx = db->shared().begin_write();
        rows(tx, bare, pair_rows(2, kUsers, 6));
        rows(tx, weighted, pair_rows(3, kUsers, 7));
        tx.commit();
      }
      before = relationships(db->shared().graph());
      if (!checkpoint) core::Database::take_loaded_graph(std::move(db));
    }
    auto db = core::Database::open(dir.path() / "g.lmvb", true);
    const std::string after = relationships(db->shared().graph());
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "the replayed relationships differ";
    // Every row but those naming a missing user (one in 997) made one relationship.
    int made = 0;
    for (const int count : {70'000, 2'000, 3'000, 1'500, 1, 2, 3})
      made += count - (count + 996) / 997;
    EXPECT_EQ(rows(db->shared().graph(), "MATCH ()-[r]->() RETURN count(r)"),
              "[" + std::to_string(made) + "]\n");
  }
}

}  // namespace
}  // namespace lumivale::cypher
