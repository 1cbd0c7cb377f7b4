// Statements with many groups (more than the sizes from which sorts, record making and moves go
// to the pool) give the unoptimised plan's rows in its order: keys from both ends of a chain and
// from one step, ordered by several keys in every direction, over nulls (users without an age),
// ties (names shared by many users, a key's few values) and aggregates among the sort keys; and
// without an ORDER BY, the rows in the order the plain rows meet their groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "route_answers_util.h"

namespace lumivale::cypher {
namespace {

// :User nodes with id, name (shared by many) and age (missing on every seventh), five :Friend
// relationships out of each to users drawn over the graph: about 200,000 groups keyed by both
// ends of two steps.
struct ManyGroupsGraph {
  core::GraphStore graph;

  explicit ManyGroupsGraph(std::size_t users) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < users; ++i) {
      core::PropertyMap props;
      props.emplace("id", static_cast<std::int64_t>(i));
      props.emplace("name", "u" + std::to_string((i * 13) % 211));
      if (i % 7 != 3) props.emplace("age", static_cast<std::int64_t>(18 + (i * 37) % 61));
      ids.push_back(graph.create_node({"User"}, std::move(props)));
    }
    for (std::size_t i = 0; i < users; ++i) {
      for (std::size_t j = 1; j <= 5; ++j) {
        graph.create_edge(ids[i], ids[(i * 7919 + j * 104'729) % users], "Friend", {});
      }
    }
  }
};

TEST(ManyGroupsOrder, RowsOfManyGroupsComeInThePlainOrder) {
  const ManyGroupsGraph g(8000);
  const char* const cases[] = {
      // Keys of both ends, ordered by both: a key with nulls first descending, then ascending.
      "MATCH (n0:User)-[:Friend]->()-[:Friend]->(n2:User) "
      "RETURN n2.age AS k0, n0.id AS k1, count(n2) AS a0 ORDER BY k0 DESC, k1",
      "MATCH (n0:User)-[:Friend]->()-[:Friend]->(n2:User) "
      "RETURN n2.age AS k0, n0.id AS k1, count(n2) AS a0 ORDER BY k0, k1 DESC",
      "MATCH (n0:User)-[:Friend]->()-[:Friend]->(n2:User) "
      "RETURN n0.id AS k0, n2.age AS k1, count(*) AS a0 ORDER BY k1 DESC, k0 DESC",
      // Strings shared by many users and a key of few values: ties decided by the later keys.
      "MATCH (n0:User)-[:Friend]->()<-[:Friend]-(n2:User) "
      "RETURN n0.name AS k0, n2.age AS k1, n2.id % 40 AS k2, sum(n0.id) AS a0 "
      "ORDER BY k0, k1 DESC, k2",
      // An aggregate among the sort keys, tied across many groups.
      "MATCH (n0:User)-[:Friend]->()-[:Friend]->(n2:User) "
      "RETURN n2.age AS k0, n0.id AS k1, count(n2) AS a0 ORDER BY a0 DESC, k0, k1 DESC",
      // One step, keys of both its ends, a filter on the far one.
      "MATCH (n0:User)-[:Friend]-(n1) WHERE n1.id <= 5600 "
      "RETURN n0.id AS k0, n1.id AS k1, max(n1.age) AS a0 ORDER BY k0, k1 DESC",
      // No ORDER BY: the groups in the order the plain rows meet them.
      "MATCH (n0:User)-[:Friend]-()<-[:Friend]-(n2:User) "
      "RETURN n2.age AS k0, n0.id AS k1, sum(n2.id) AS a0",
  };
  for (const char* text : cases) {
    const std::string expected = testing::expect_plain_answers(g.graph, text);
    // Many groups indeed: above the size from which records are made on the pool (and but for
    // the one step, from which sorts go there).
    EXPECT_GT(std::count(expected.begin(), expected.end(), '('), 32'768) << text;
  }
}

}  // namespace
}  // namespace lumivale::cypher
