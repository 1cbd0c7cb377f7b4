// Variables bound from matched rows: named paths (one hop, relationship lists, lists of length
// zero), quantified-pattern node groups, and the end nodes of relationships bound earlier, run
// end to end and, for the cases no statement reaches, through the row routines directly.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/bind_path.h"
#include "operator_test_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

std::string run(core::GraphStore& graph, std::string_view text) {
  const std::string out = testing::run_statement(graph, text);
  return out.rfind("error: ", 0) == 0 ? out.substr(7) : out;
}

// 1 -> 2 -> 3 along :R, a self-loop :S on 3, and 4 -> 3 along :R.
void build_chain(core::GraphStore& graph) {
  run(graph,
      "CREATE (a:A {n: 1})-[:R]->(b:B {n: 2})-[:R]->(c:C {n: 3}), (c)-[:S]->(c), "
      "(:D {n: 4})-[:R]->(c)");
}

TEST(PathBinding, PathsHoldTheirNodesInPatternOrderAndRelationshipsAsStored) {
  core::GraphStore graph;
  build_chain(graph);
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      // One hop written right to left: the path runs b then a, the relationship a to b.
      {"MATCH p = (b:B)<-[r]-(a:A) RETURN [x IN nodes(p) | x.n], "
       "startNode(relationships(p)[0]).n, relationships(p)[0] = r",
       "([2, 1];1;true;)"},
      // A relationship list adds its middle nodes; the last node is the row's own.
      {"MATCH p = (a:A)-[:R*]->(c:C) RETURN [x IN nodes(p) | x.n], length(p)", "([1, 2, 3];2;)"},
      {"MATCH p = (c:C)<-[:R*2]-(a) RETURN [x IN nodes(p) | x.n], "
       "[r IN relationships(p) | startNode(r).n]",
       "([3, 2, 1];[2, 1];)"},
      // A list of length zero adds no node: the path is the start node alone.
      {"MATCH p = (a:A)-[*0..]->(a) RETURN [x IN nodes(p) | x.n], length(p)", "([1];0;)"},
      {"MATCH p = (a:A)-[r]->(b)-[*0..1]->(c:B) RETURN [x IN nodes(p) | x.n], length(p)",
       "([1, 2];1;)"},
      {"MATCH p = (a:A)-->(b)-[*0..1]->(c) RETURN [x IN nodes(p) | x.n] ORDER BY length(p)",
       "([1, 2];)([1, 2, 3];)"},
      // A self-loop walked either way is one path of one node pair.
      {"MATCH p = (c:C)-[:S]-(c) RETURN [x IN nodes(p) | x.n], length(p)", "([3, 3];1;)"},
      // An optional path that matches nothing is null, not a path of nulls.
      {"MATCH (a:A) OPTIONAL MATCH p = (a)-[:NONE]->(x) RETURN p", "(null;)"},
      // Quantified groups: the node at each repetition's start and end, following the shared
      // node whatever way each relationship is stored.
      {"MATCH (x:A) ((s)-[:R]->(t)){2} (y) RETURN [n IN s | n.n], [n IN t | n.n]",
       "([1, 2];[2, 3];)"},
      {"MATCH (x:C) ((s)<-[:R]-(t:B)){1} (y) RETURN [n IN s | n.n], [n IN t | n.n]", "([3];[2];)"},
      {"MATCH p = (x:A) ((s)-[:R]->(t)){1,} (y:C) RETURN [n IN nodes(p) | n.n]", "([1, 2, 3];)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(graph, c.query), c.rows) << c.query;
}

TEST(PathBinding, BoundRelationshipsRebindTheirEndNodes) {
  core::GraphStore graph;
  build_chain(graph);
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      // Either way round: two rows for a plain relationship, one for a self-loop.
      {"MATCH (:B)-[r:R]->() WITH r MATCH (a)-[r]-(b) RETURN a.n, b.n", "(2;3;)(3;2;)"},
      {"MATCH ()-[r:S]->() WITH r MATCH (a)-[r]-(b) RETURN a.n, b.n", "(3;3;)"},
      {"MATCH (:A)-[r]->() WITH r MATCH (a)<-[r]-(b) RETURN a.n, b.n", "(2;1;)"},
      // Bound end nodes must agree; a null one is bound.
      {"MATCH (x:A)-[r]->() MATCH (x)-[r]->(y) RETURN y.n", "(2;)"},
      {"MATCH (x:A)-[r]->(), (z:D) MATCH (z)-[r]->(y) RETURN y.n", ""},
      {"MATCH (:A)-[r]->() OPTIONAL MATCH (z:None) WITH r, z MATCH (z)-[r]->(y) RETURN z.n, y.n",
       "(1;2;)"},
      // The type must be one of the pattern's; an unknown type matches nothing.
      {"MATCH (:A)-[r]->() WITH r MATCH (a)-[r:R|S]->(b) RETURN b.n", "(2;)"},
      {"MATCH (:A)-[r]->() WITH r MATCH (a)-[r:S]->(b) RETURN b.n", ""},
      {"MATCH (:A)-[r]->() WITH r MATCH (a)-[r:NEVER]->(b) RETURN b.n", ""},
      // Neither a relationship nor null: no row.
      {"WITH null AS r MATCH (a)-[r]->(b) RETURN a", ""},
      // A bound relationship and a named path together.
      {"MATCH (:D)-[r]->() WITH r MATCH p = (a)-[r]->(b) RETURN [x IN nodes(p) | x.n]",
       "([4, 3];)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(graph, c.query), c.rows) << c.query;

  // Every relationship of the sample graph re-matched both ways: twice each, self-loops once.
  core::GraphStore small;
  core::build_small_graph(small);
  EXPECT_EQ(run(small, "MATCH ()-[r]->() WITH r MATCH (a)-[r]-(b) RETURN count(*) AS c"), "(39;)");
}

TEST(PathBinding, BoundRelationshipListsRebindTheEndsOfTheirChain) {
  core::GraphStore graph;
  build_chain(graph);
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      // The chain's first and last node, in the pattern's direction.
      {"MATCH (:A)-[rs:R*2]->() WITH rs MATCH (a)-[rs*]->(b) RETURN a.n, b.n", "(1;3;)"},
      {"MATCH (:A)-[rs:R*2]->() WITH reverse(rs) AS rs MATCH (b)<-[rs*]-(a) RETURN a.n, b.n",
       "(1;3;)"},
      // Against the stored direction the list is no chain.
      {"MATCH (:A)-[rs:R*2]->() WITH rs MATCH (a)<-[rs*]-(b) RETURN a.n", ""},
      // Undirected: the walk follows the shared node, from the first relationship's source.
      {"MATCH (:A)-[rs:R*2]->() WITH rs MATCH (a)-[rs*]-(b) RETURN a.n, b.n", "(1;3;)"},
      // Bound end nodes must agree with the chain; one that does not drops the row.
      {"MATCH (x:A)-[rs:R*2]->(y) MATCH (x)-[rs*]->(z) RETURN z.n", "(3;)"},
      {"MATCH (x:A)-[rs:R*2]->(), (d:D) MATCH (d)-[rs*]->(z) RETURN z.n", ""},
      // A reversed list breaks the chain; an empty list binds nothing.
      {"MATCH (:A)-[rs:R*2]->() WITH reverse(rs) AS rs MATCH (a)-[rs*]->(b) RETURN a.n", ""},
      {"MATCH (:A)-[rs:R*0]->() WITH rs MATCH (a)-[rs*]->(b) RETURN a", ""},
      // Inside an optional match the list comes from the outer row.
      {"MATCH (:A)-[rs:R*2]->() OPTIONAL MATCH (a)-[rs*]->(b:C) RETURN a.n, b.n", "(1;3;)"},
      {"MATCH (:A)-[rs:R*2]->() OPTIONAL MATCH (a)-[rs*]->(b:D) RETURN a.n, b.n", "(null;null;)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(graph, c.query), c.rows) << c.query;
}

// A pattern whose far end is already bound is walked from that end; the relationship lists it
// binds must still run in the order the pattern was written, in every clause that matches one.
TEST(PathBinding, ListsRunInTheWrittenOrderWhereTheWalkStartsAtTheBoundEnd) {
  core::GraphStore graph;
  run(graph, "CREATE (:P {n: 1})-[:R]->(:P {n: 2})-[:R]->(:P {n: 3})-[:R]->(:P {n: 4})");
  struct Case {
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {"MATCH (e:P {n: 4}) MATCH (a:P {n: 1})-[r:R*]->(e) RETURN [x IN r | startNode(x).n]",
       "([1, 2, 3];)"},
      {"MATCH (a:P {n: 1}) MATCH (e:P {n: 4})<-[r:R*]-(a) RETURN [x IN r | endNode(x).n]",
       "([4, 3, 2];)"},
      {"MATCH (e:P {n: 4}) MATCH (a:P {n: 1})-[r:R*]-(e) RETURN [x IN r | startNode(x).n]",
       "([1, 2, 3];)"},
      {"MATCH (e:P {n: 4}) MATCH (a:P {n: 1})-[r:R*2]->(m)-[:R]->(e) "
       "RETURN [x IN r | startNode(x).n], m.n",
       "([1, 2];3;)"},
      {"MATCH (m:P {n: 2}) MATCH (a)-[r:R*]->(m)-[s:R*]->(e:P {n: 4}) "
       "RETURN [x IN r | startNode(x).n], [x IN s | startNode(x).n]",
       "([1];[2, 3];)"},
      {"MATCH (e:P {n: 4}) OPTIONAL MATCH (a:P {n: 1})-[r:R*]->(e) "
       "RETURN [x IN r | startNode(x).n]",
       "([1, 2, 3];)"},
      {"MATCH (e:P {n: 4}) CALL { WITH e MATCH (a:P {n: 1})-[r:R*]->(e) RETURN r } "
       "RETURN [x IN r | startNode(x).n]",
       "([1, 2, 3];)"},
      {"MATCH (e:P {n: 4}) RETURN [(a:P {n: 1})-[r:R*]->(e) | [x IN r | startNode(x).n]]",
       "([[1, 2, 3]];)"},
      // The list equals the one a walk from the start gives, and is a chain a path re-binds.
      {"MATCH (e:P {n: 4}) MATCH (a:P {n: 1})-[r:R*]->(e) MATCH (a)-[s:R*]->(:P {n: 4}) "
       "RETURN r = s",
       "(true;)"},
      {"MATCH (e:P {n: 4}) MATCH (a:P {n: 1})-[r:R*]->(e) WITH r MATCH p = ()-[r*]->() "
       "RETURN [n IN nodes(p) | n.n]",
       "([1, 2, 3, 4];)"},
      // A named path ending at a bound node is walked from there and still runs as written.
      {"MATCH (e:P {n: 4}) MATCH p = (a:P {n: 1})-[:R*]->(e) "
       "RETURN [n IN nodes(p) | n.n], [x IN relationships(p) | startNode(x).n]",
       "([1, 2, 3, 4];[1, 2, 3];)"},
      {"MATCH (e:P {n: 4}) MATCH p = (a:P {n: 1})-[r:R]->(b)-[s:R*0..]->(e) "
       "RETURN [n IN nodes(p) | n.n], length(p), b.n",
       "([1, 2, 3, 4];3;2;)"},
      {"MATCH (e:P {n: 3}) MATCH p = (a)-[:R*0..]->(e) RETURN [n IN nodes(p) | n.n] "
       "ORDER BY length(p)",
       "([3];)([2, 3];)([1, 2, 3];)"},
      {"MATCH (a:P {n: 1}) MATCH p = (e:P {n: 3})<-[:R]-()<-[:R]-(a) "
       "RETURN [n IN nodes(p) | n.n], startNode(relationships(p)[0]).n",
       "([3, 2, 1];2;)"},
      {"MATCH (e:P {n: 4}) MATCH p = (a:P {n: 1})-[:R*]-(e) RETURN [n IN nodes(p) | n.n]",
       "([1, 2, 3, 4];)"},
      // Bound in the middle: the named path is walked as written.
      {"MATCH (m:P {n: 2}) MATCH p = (a)-[:R]->(m)-[:R*]->(e:P {n: 4}) "
       "RETURN [n IN nodes(p) | n.n]",
       "([1, 2, 3, 4];)"},
      // A bound list re-bound in a part walked from its bound end.
      {"MATCH (:P {n: 1})-[r:R*3]->(e) WITH r, e MATCH (x)-[r*]->(e) RETURN x.n, e.n", "(1;4;)"},
      {"MATCH (a:P {n: 1})-[r:R*3]->() WITH reverse(r) AS r, a MATCH (e)<-[r*]-(a) RETURN e.n",
       "(4;)"},
      {"MATCH (a:P {n: 1})-[r:R*3]->() WITH r, a MATCH (e)<-[r*]-(a) RETURN e.n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(graph, c.query), c.rows) << c.query;
    testing::RunOptions plain;
    plain.optimize = false;
    EXPECT_EQ(testing::run_statement(graph, c.query, plain), c.rows) << c.query;
  }
}

// Filters over a variable-length step that read its end node, not its list, are tested before
// each path's row is built: the rows, their order and the errors are those of the plain Filters.
TEST(PathBinding, EndNodeFiltersOfVariableLengthStepsGiveThePlainRows) {
  core::GraphStore graph;
  run(graph,
      "CREATE (a:P {n: 1})-[:R]->(b:P {n: 2})-[:R]->(c:P {n: 3})-[:R]->(d:P {n: 4}), "
      "(b)-[:R]->(q:P:Q {n: 5}), (d)-[:R]->(a), (c)-[:R]->(d), (q)-[:R]->(q)");
  const char* const queries[] = {
      "MATCH (a:P {n: 1})-[r:R*]->(b) WHERE b.n = 4 RETURN size(r)",
      "MATCH (a:P {n: 1})-[r:R*]->(b) WHERE b.n > 2 RETURN b.n, size(r)",
      "MATCH (a:P {n: 1})-[r:R*]->(b:Q) RETURN b.n, size(r)",
      "MATCH (a:P {n: 1})-[r:R*]->(b) WHERE 10 / (b.n - 3) > 0 RETURN b.n",
      "MATCH (a:P {n: 1})-[r:R*]->(b) WHERE size(r) = 2 AND b.n > 1 RETURN b.n",
      "MATCH (x:P {n: 3}) MATCH (a:P {n: 1})-[r:R*]->(b) WHERE b.n > x.n RETURN b.n, size(r)",
      "MATCH (a:P {n: 1}) OPTIONAL MATCH (a)-[r:R*]->(b) WHERE b.n = 99 RETURN a.n, r",
      "MATCH (a:P {n: 1})-[r*]-(b) WHERE b.n = 1 RETURN size(r)",
      "MATCH p = (a:P {n: 1})-[:R*]->(b) WHERE b.n = 4 RETURN [n IN nodes(p) | n.n]",
      "MATCH (a:P {n: 1})-[r:R*]->(b) WHERE EXISTS { (b)-[:R]->(:Q) } RETURN size(r)",
      "MATCH (a:P {n: 1})-[r:R*0..]->(b) WHERE b.n = 1 RETURN size(r)",
      "MATCH (a:P {n: 1})-[r:R*2..3]->(b) WHERE b.n <> 2 AND b:Q RETURN size(r)",
      "MATCH (b:P {n: 4}) MATCH (a:P)-[r:R*]->(b) WHERE a.n < 3 RETURN a.n, size(r)",
      "MATCH (a:P {n: 1})-[r:R*]->(b) WHERE b.n.x = 1 RETURN b.n",
  };
  for (const char* query : queries) {
    testing::RunOptions plain;
    plain.optimize = false;
    const std::string expected = testing::run_statement(graph, query, plain);
    EXPECT_EQ(testing::run_statement(graph, query), expected) << query;
    EXPECT_NE(expected, "") << query;
  }
}

TEST(PathBinding, RoutinesGiveNullWhereAVariableHasNoSlot) {
  frame::FrameLayout layout;
  const std::size_t a = layout.add_variable("a", 0);
  const std::size_t p = layout.add_variable("p", 0);
  const std::size_t l = layout.add_variable("l", 0);
  frame::Row row = frame::acquire_row(layout.size());
  row[a] = frame::SlotValue::node_ref(7);
  // The relationship variable "r" and the node variable "b" have no slot.
  planner::BindPath plan{nullptr, "p", {"a", "b"}, {"r"}};
  operators::bind_path_row(row, operators::resolve_path_slots(plan, layout));
  EXPECT_EQ(debug_value_text(frame::slot_to_value(row[p])),
            debug_value_text(CypherValue::path(PathValue{{CypherValue::node_ref(7)}, {{}}})));
  operators::bind_var_lists_row(row, {{l, {a, std::nullopt}}});
  EXPECT_EQ(debug_value_text(frame::slot_to_value(row[l])),
            debug_value_text(CypherValue::list({CypherValue::node_ref(7), CypherValue::null()})));
  // A start node that is null makes both groups null.
  frame::FrameLayout q;
  const std::size_t start = q.add_variable("x", 0), rels = q.add_variable("rs", 0);
  const std::size_t src = q.add_variable("s", 0), dst = q.add_variable("t", 0);
  frame::Row qrow = frame::acquire_row(q.size());
  qrow[rels] = frame::SlotValue::boxed(CypherValue::list({CypherValue::edge_ref({1, 0, 5, 6})}));
  qrow[src] = frame::SlotValue::integer(1);
  operators::bind_qpp_groups_row(qrow, {start, rels, src, dst});
  EXPECT_TRUE(qrow[src].is_null());
  EXPECT_TRUE(qrow[dst].is_null());
}

TEST(PathBinding, EdgeEndpointsNameAnUnknownVariableAfterTheInputDrained) {
  core::GraphStore graph;
  build_chain(graph);
  frame::FrameLayout layout;
  layout.add_variable("r", 0);
  layout.add_variable("a", 0);
  struct Case {
    planner::BindEdgeEndpoints plan;
    const char* message;
  };
  const auto make = [](std::string edge, std::string to) {
    planner::BindEdgeEndpoints plan;
    plan.input = std::make_unique<planner::LogicalPlan>(planner::EmptyRow{});
    plan.edge = std::move(edge);
    plan.from = "a";
    plan.to = std::move(to);
    return plan;
  };
  Case cases[] = {
      {make("x", "a"), "semantic error: BindEdgeEndpoints: unknown edge variable `x`"},
      {make("r", "b"), "semantic error: BindEdgeEndpoints: unknown variable `b`"},
  };
  for (Case& c : cases) {
    operators::BindEdgeEndpointsOperator op(c.plan);
    try {
      testing::drain(op, graph, layout);
      ADD_FAILURE() << c.message;
    } catch (const CypherError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher
