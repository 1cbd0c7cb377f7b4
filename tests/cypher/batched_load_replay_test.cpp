// A load through batched statements (UNWIND of parameter rows, index lookups of both ends, CREATE)
// comes back after a crash exactly as committed: every relationship with its id, ends, type and
// properties, where one transaction mixes runs past the log's run limit, relationships with
// properties, another type and rows whose ends are missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/storage/database.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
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
