// SET and MERGE over the relationships of a hub, read the way a scan reads them: each
// relationship is written once with the value meant for it and MERGE matches exactly what MATCH
// finds (parallel relationships and self-loops included), whichever end's list is the longer.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/session/session.h"
#include "tests/cypher/record_text_util.h"

namespace lumivale::cypher {
namespace {

// The records as one line of value texts.
std::string rows(const core::GraphAccess& g, const std::string& query) {
  return testing::records_text(g, query);
}

// A hub with 60 T relationships out, 3 of them parallel to one neighbour, 10 in, a self-loop on
// the hub and one on a neighbour; some relationships hold properties.
core::GraphStore hub_graph(bool compacted) {
  core::GraphStore g;
  const std::uint64_t hub = g.create_node({"Hub"}, {});
  std::vector<std::uint64_t> xs;
  for (int i = 0; i < 60; ++i) xs.push_back(g.create_node({"X"}, {{"i", i}}));
  for (int i = 0; i < 60; ++i) {
    core::PropertyMap props;
    if (i % 7 == 0) props.emplace("w", std::int64_t{-1});
    g.create_edge(hub, xs[i], "T", std::move(props));
  }
  g.create_edge(hub, xs[3], "T", {});
  g.create_edge(hub, xs[3], "T", {{"w", 5}});
  for (int i = 50; i < 60; ++i) g.create_edge(xs[i], hub, "T", {});
  g.create_edge(hub, hub, "T", {});
  g.create_edge(xs[1], xs[1], "T", {});
  g.create_edge(hub, xs[2], "U", {});
  if (compacted) g.compact_adjacency();
  return g;
}

struct Case {
  const char* write;     // runs and commits
  const char* check;     // its answer after the write
  const char* expected;  // the same answer read by MATCH on the graph before the write
};

const Case kCases[] = {
    // Every relationship of the hub, each set to its own id: none missed, none set twice (a
    // self-loop is one match both ways too).
    {"MATCH (:Hub)-[r:T]->() SET r.w = id(r)", "MATCH ()-[r]->() RETURN id(r), r.w ORDER BY id(r)",
     "MATCH ()-[r]->() RETURN id(r), CASE WHEN type(r) = 'T' AND 'Hub' IN labels(startNode(r)) "
     "THEN id(r) "
     "ELSE r.w END ORDER BY id(r)"},
    // Read by type: every relationship of the type, wherever it lies.
    {"MATCH ()-[r:T]->() SET r.t = id(r) + 1", "MATCH ()-[r]->() RETURN id(r), r.t ORDER BY id(r)",
     "MATCH ()-[r]->() RETURN id(r), CASE WHEN type(r) = 'T' THEN id(r) + 1 END ORDER BY id(r)"},
    {"MATCH ()-[r:T|U]-() SET r.t = coalesce(r.t, 0) + 1",
     "MATCH ()-[r]->() RETURN id(r), r.t ORDER BY id(r)",
     "MATCH (a)-[r]->(b) RETURN id(r), CASE WHEN a = b THEN 1 ELSE 2 END ORDER BY id(r)"},
    {"MATCH ()-[r:T]->(:Hub) SET r += {v: id(r) * 2}",
     "MATCH ()-[r]->() RETURN id(r), r.v ORDER BY id(r)",
     "MATCH ()-[r]->() RETURN id(r), CASE WHEN type(r) = 'T' AND 'Hub' IN labels(endNode(r)) THEN "
     "id(r) * 2 "
     "END ORDER BY id(r)"},
    {"MATCH (h:Hub)-[r:T]-() SET r.u = coalesce(r.u, 0) + 1",
     "MATCH ()-[r]->() RETURN id(r), r.u ORDER BY id(r)",
     "MATCH ()-[r]->() RETURN id(r), CASE WHEN type(r) = 'T' AND ('Hub' IN labels(startNode(r)) "
     "OR 'Hub' IN labels(endNode(r))) THEN 1 END ORDER BY id(r)"},
    // MERGE on both placed ends matches each relationship between them, from the hub's side and
    // from the neighbour's.
    {"MATCH (h:Hub)-[:T]->(x:X) WITH DISTINCT h, x MERGE (h)-[r:T]->(x) "
     "ON MATCH SET r.m = coalesce(r.m, 0) + 1",
     "MATCH ()-[r]->() RETURN id(r), r.m ORDER BY id(r)",
     "MATCH (a)-[r]->(b) RETURN id(r), CASE WHEN type(r) = 'T' AND a:Hub AND b:X THEN 1 END "
     "ORDER BY id(r)"},
    {"MATCH (x:X)<-[:T]-(h:Hub) WITH DISTINCT h, x MERGE (x)<-[r:T]-(h) "
     "ON MATCH SET r.m = id(x)",
     "MATCH ()-[r]->() RETURN id(r), r.m ORDER BY id(r)",
     "MATCH (a)-[r]->(b) RETURN id(r), CASE WHEN type(r) = 'T' AND a:Hub AND b:X THEN id(b) "
     "END ORDER BY id(r)"},
    {"MATCH (h:Hub), (x:X) WHERE x.i >= 48 MERGE (h)-[r:T]-(x) ON MATCH SET r.m = 1 "
     "ON CREATE SET r.m = -1",
     "MATCH (a)-[r:T]-(b:X) WHERE a:Hub AND b.i >= 48 RETURN b.i, r.m ORDER BY b.i, r.m",
     "MATCH (a:Hub)-[r:T]-(b:X) WHERE b.i >= 48 RETURN b.i, 1 ORDER BY b.i"},
    // Self-loops: matched once each, also both ways.
    {"MATCH (h:Hub) MERGE (h)-[r:T]->(h) ON MATCH SET r.s = 1",
     "MATCH (a)-[r]->(b) WHERE r.s IS NOT NULL RETURN id(a), r.s",
     "MATCH (a:Hub)-[r:T]->(a) RETURN id(a), 1"},
    {"MATCH (h:Hub) MERGE (h)-[r:T]-(h) ON MATCH SET r.s = coalesce(r.s, 0) + 1",
     "MATCH (a)-[r]->(b) WHERE r.s IS NOT NULL RETURN id(a), r.s",
     "MATCH (a:Hub)-[r:T]->(a) RETURN id(a), 1"},
    // A neighbour's own self-loop, its list short beside the hub's.
    {"MATCH (x:X {i: 1}) MERGE (x)-[r:T]->(x) ON MATCH SET r.s = 9",
     "MATCH (a)-[r]->(b) WHERE r.s IS NOT NULL RETURN a.i, r.s",
     "MATCH (a:X)-[r:T]->(a) RETURN a.i, 9"},
};

TEST(HubRelationshipWrites, EachRelationshipIsWrittenOnceAsMatchFindsIt) {
  for (const bool compacted : {false, true}) {
    SCOPED_TRACE(compacted ? "compacted lists" : "lists as written");
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.write);
      core::SharedGraph shared{hub_graph(compacted)};
      const std::string expected = rows(shared.graph(), c.expected);
      ASSERT_FALSE(expected.empty());
      core::WriteTx tx = shared.begin_write();
      rows(tx, c.write);
      EXPECT_EQ(rows(tx, c.check), expected);
      tx.commit();
      EXPECT_EQ(rows(shared.graph(), c.check), expected);
      // Nothing was created or lost on the way.
      EXPECT_EQ(shared.graph().edge_count(), 75u);
    }
  }
}

// Relationships read by type, each direction and several types at once, answer as the walk from
// every node's lists does.
TEST(HubRelationshipWrites, ScansByTypeAnswerAsTheWalks) {
  const std::pair<const char*, const char*> kReads[] = {
      {"MATCH (a)-[r:T]->(b) RETURN id(a), id(r), id(b), r.w ORDER BY id(r)",
       "MATCH (a)-[r]->(b) WHERE type(r) = 'T' RETURN id(a), id(r), id(b), r.w ORDER BY id(r)"},
      {"MATCH (a)<-[r:T]-(b) RETURN id(a), id(r), id(b) ORDER BY id(r), id(a)",
       "MATCH (b)-[r]->(a) WHERE type(r) = 'T' RETURN id(a), id(r), id(b) ORDER BY id(r), id(a)"},
      {"MATCH (a)-[r:T]-(b) RETURN id(a), id(r), id(b) ORDER BY id(r), id(a)",
       "MATCH (x)-[r]->(y) WHERE type(r) = 'T' UNWIND CASE WHEN x = y THEN [[x, y]] ELSE "
       "[[x, y], [y, x]] END AS p RETURN id(p[0]), id(r), id(p[1]) ORDER BY id(r), id(p[0])"},
      {"MATCH ()-[r:T|U]->() RETURN count(r), count(r.w), sum(r.w)",
       "MATCH (a)-[r]->() WHERE type(r) IN ['T', 'U'] RETURN count(r), count(r.w), sum(r.w)"},
  };
  for (const bool compacted : {false, true}) {
    SCOPED_TRACE(compacted ? "compacted lists" : "lists as written");
    core::SharedGraph shared{hub_graph(compacted)};
    for (const auto& [scan, walk] : kReads) {
      SCOPED_TRACE(scan);
      EXPECT_EQ(rows(shared.graph(), scan), rows(shared.graph(), walk));
      core::ReadTx read = shared.begin_read();
      EXPECT_EQ(rows(read, scan), rows(shared.graph(), walk));
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
