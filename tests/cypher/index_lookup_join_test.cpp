// The index lookup join answers its equality alone (no filter above tests it again): for every
// kind of key, the rows must be those of the plan without the optimizer and of the graph without
// the index, across batch boundaries, beside other conjuncts, in a write transaction's own changes
// and at a reader's snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/planner/plan_render.h"
#include "cypher/session/session.h"
#include "plan_test_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using core::PropertyValue;
using testing::run_statement;
using testing::RunOptions;

PropertyValue text(const std::string& s) { return PropertyValue(s); }
PropertyValue integer(std::int64_t i) { return PropertyValue(i); }

// L nodes keyed by values of every kind the store holds, two of them sharing a key, and an M node
// with the same keys (another label, never found).
void add_keyed_nodes(core::GraphAccess& g) {
  const std::vector<std::pair<const char*, PropertyValue>> keyed = {
      {"i1", integer(1)},
      {"i1b", integer(1)},
      {"f2", PropertyValue(2.0)},
      {"nz", PropertyValue(-0.0)},
      {"s", text("s")},
      {"t", PropertyValue(true)},
      {"l12", PropertyValue(PropertyValue::List{integer(1), integer(2)})},
      {"lf", PropertyValue(PropertyValue::List{PropertyValue(1.0), integer(2)})},
  };
  for (const auto& [tag, value] : keyed) {
    g.create_node({"L"}, {{"id", value}, {"tag", text(tag)}});
    g.create_node({"M"}, {{"id", value}, {"tag", text(tag)}});
  }
  g.create_node({"L"}, {{"tag", text("none")}});
}

core::GraphStore fixture(bool with_index) {
  core::GraphStore g;
  add_keyed_nodes(g);
  (void)run_statement(g, "MATCH (n:L {tag: 'l12'}) SET n.d = date('2020-01-02')");
  if (with_index) g.create_index("l_id", "L", "id");
  return g;
}

std::string plan_text_of(const core::GraphAccess& g, const std::string& query) {
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  return planner::render_plan_tree(executor::compile_query(query, g).plan);
}

// Every key kind: numbers equal across Int and Float (and -0.0), strings, booleans, lists equal
// element by element, temporal values, and the keys that equal nothing (null, NaN, a list with a
// null, an absent key).
TEST(IndexLookupJoin, EveryKeyKindFindsWhatTheScanFinds) {
  const core::GraphStore indexed = fixture(true);
  const core::GraphStore plain = fixture(false);
  struct Case {
    std::string keys;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"[1, 1.0, 2, 0, 0.0]",
       "(0.0;'nz';)(0;'nz';)(1.0;'i1';)(1.0;'i1b';)(1;'i1';)(1;'i1b';)(2;'f2';)"},
      {"['s', 'S', true, false]", "('s';'s';)(true;'t';)"},
      {"[[1, 2], [1.0, 2.0], [1], [1, null], [2, 1]]",
       "([1, 2];'l12';)([1, 2];'lf';)([1.0, 2.0];'l12';)([1.0, 2.0];'lf';)"},
      {"[null, 0.0 / 0.0, 3, 'x', date('2020-01-02')]", ""},
  };
  for (const Case& c : cases) {
    const std::string query =
        "UNWIND " + c.keys + " AS k MATCH (a:L) WHERE a.id = k RETURN k, a.tag";
    SCOPED_TRACE(query);
    EXPECT_NE(plan_text_of(indexed, query).find("NodeIndexLookupJoin"), std::string::npos);
    for (const core::GraphStore* g : {&indexed, &plain}) {
      for (const bool optimize : {true, false}) {
        RunOptions options;
        options.optimize = optimize;
        options.sorted = true;
        EXPECT_EQ(run_statement(*g, query, options), c.expected)
            << (g == &indexed ? "indexed" : "no index") << (optimize ? ", optimized" : "");
      }
    }
  }
  // A key of a kind no index holds still finds its node through the join.
  const std::string dated = "UNWIND [date('2020-01-02')] AS k MATCH (a:L {d: k}) RETURN a.tag";
  core::GraphStore by_date = fixture(false);
  by_date.create_index("l_d", "L", "d");
  EXPECT_NE(plan_text_of(by_date, dated).find("NodeIndexLookupJoin"), std::string::npos);
  EXPECT_EQ(run_statement(by_date, dated), "('l12';)");
}

// The seek of a parameter's value: a value no index holds is compared with every node instead.
TEST(IndexLookupJoin, SeekOfAParameterNoIndexHolds) {
  core::GraphStore g = fixture(false);
  g.create_index("l_d", "L", "d");
  g.create_index("l_id", "L", "id");
  const auto run = [&](const std::string& query, CypherValue value) {
    eval::QueryContext context;
    context.parameters.emplace("p", std::move(value));
    eval::QueryContextGuard guard(context);
    executor::CompiledQuery compiled = executor::compile_query(query, g);
    const std::string plan = planner::render_plan_tree(compiled.plan);
    EXPECT_NE(plan.find("NodeIndexScan"), std::string::npos) << plan;
    std::string out;
    for (const auto& record : executor::run_plan(compiled.plan, g).records) {
      for (const auto& v : record) out += debug_value_text(v) + ";";
    }
    return out;
  };
  const CypherValue date = [&] {
    eval::QueryContext context;
    eval::QueryContextGuard guard(context);
    return executor::run_plan(executor::compile_query("RETURN date('2020-01-02')", g).plan, g)
        .records.at(0)
        .at(0);
  }();
  EXPECT_EQ(run("MATCH (a:L {d: $p}) RETURN a.tag", date), "'l12';");
  EXPECT_EQ(run("MATCH (a:L {id: $p}) RETURN a.tag ORDER BY a.tag",
                CypherValue::list({CypherValue::integer(1), CypherValue::integer(2)})),
            "'l12';'lf';");
  EXPECT_EQ(run("MATCH (a:L {id: $p}) RETURN a.tag", CypherValue::null()), "");
}

// Keys the join reads straight from the row (an element of a list row, an entry of a map row,
// from a literal list or a parameter) find what the evaluated key finds: duplicates in a batch,
// negative and out-of-range indexes, absent entries, null, float and text keys, and rows of the
// wrong kind, whose error stays the evaluator's.
TEST(IndexLookupJoin, KeysReadFromTheRowAgreeWithTheEvaluatedKey) {
  const core::GraphStore indexed = fixture(true);
  const core::GraphStore plain = fixture(false);
  struct Case {
    std::string rows;
    std::string key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"[[1, 'x'], [1, 'y'], ['s'], [2.0], [], [null], [3], [-0.0, 1]]", "r[0]",
       "('f2';)('i1';)('i1';)('i1b';)('i1b';)('nz';)('s';)"},
      {"[[0, 1], ['s', true], [5], [], [[1, 2]]]", "r[-1]", "('i1';)('i1b';)('l12';)('lf';)('t';)"},
      {"[[0, 1], [1], [2, 2.0, 2]]", "r[1]", "('f2';)('i1';)('i1b';)"},
      {"[{k: 1}, {k: 1}, {j: 1}, {k: null}, {k: true}, {k: 's'}, {k: 0.0 / 0.0}]", "r.k",
       "('i1';)('i1';)('i1b';)('i1b';)('s';)('t';)"},
      {"[[1], {k: 1}]", "r[0]", "error"},
      {"[{k: 1}, [1]]", "r.k", "error"},
      {"[[1], null, 7]", "r[0]", "error"},
      // Text of a CSV line: integer text read as it stands, the rest (float text, blanks, other
      // kinds) as toInteger() gives it.
      {"[{k: '1'}, {k: '01'}, {k: '+1'}, {k: ' 1'}, {k: '2.9'}, {k: 'x'}, {k: 1}, {k: true}, "
       "{k: null}, {j: '1'}, {k: '-0'}, {k: '99999999999999999999'}]",
       "toInteger(r.k)", "('f2';)('i1';)('i1';)('i1';)('i1';)('i1';)('i1b';)('i1b';)('i1b';)('i1b';)"
       "('i1b';)('nz';)"},
      {"[['2'], ['1', 'x'], ['s']]", "toInteger(r[0])", "('f2';)('i1';)('i1b';)"},
      {"[{k: '1'}, {k: [1]}]", "toInteger(r.k)", "error"},
  };
  const auto literal = [&](const std::string& text) {
    eval::QueryContext context;
    eval::QueryContextGuard guard(context);
    return executor::run_plan(executor::compile_query("RETURN " + text, indexed).plan, indexed)
        .records.at(0)
        .at(0);
  };
  const auto with_rows = [](const core::GraphStore& g, const std::string& query, CypherValue rows) {
    eval::QueryContext context;
    context.parameters.emplace("rows", std::move(rows));
    eval::QueryContextGuard guard(context);
    try {
      std::vector<std::string> out;
      for (const auto& record :
           executor::run_plan(executor::compile_query(query, g).plan, g).records) {
        out.push_back("(" + debug_value_text(record.at(0)) + ";)");
      }
      std::sort(out.begin(), out.end());
      std::string joined;
      for (const std::string& r : out) joined += r;
      return joined;
    } catch (const CypherError& e) {
      return std::string("error: ") + e.what();
    }
  };
  for (const Case& c : cases) {
    const std::string tail = " AS r MATCH (a:L {id: " + c.key + "}) RETURN a.tag";
    const std::string inline_rows = "UNWIND " + c.rows + tail;
    SCOPED_TRACE(inline_rows);
    EXPECT_NE(plan_text_of(indexed, inline_rows).find("NodeIndexLookupJoin"), std::string::npos);
    RunOptions sorted;
    sorted.sorted = true;
    RunOptions plain_plan = sorted;
    plain_plan.optimize = false;
    const std::string want = run_statement(plain, inline_rows, plain_plan);
    if (c.expected == "error") {
      EXPECT_EQ(want.rfind("error: ", 0), 0u) << want;
    } else {
      EXPECT_EQ(want, c.expected);
    }
    EXPECT_EQ(run_statement(indexed, inline_rows, sorted), want);
    EXPECT_EQ(run_statement(plain, inline_rows, sorted), want);
    const std::string by_parameter = "UNWIND $rows" + tail;
    EXPECT_EQ(with_rows(indexed, by_parameter, literal(c.rows)), want);
    EXPECT_EQ(with_rows(plain, by_parameter, literal(c.rows)), want);
  }
}

TEST(IndexLookupJoin, TheEqualityLeavesTheFilterAndTheRestStays) {
  const core::GraphStore g = fixture(true);
  const std::string only = plan_text_of(g, "UNWIND [1, 2] AS k MATCH (a:L {id: k}) RETURN a.tag");
  EXPECT_NE(only.find("NodeIndexLookupJoin"), std::string::npos) << only;
  EXPECT_EQ(only.find("Filter"), std::string::npos) << only;
  const std::string query =
      "UNWIND [1, 2] AS k MATCH (a:L) WHERE a.id = k AND a.tag <> 'i' + toString(k) RETURN a.tag";
  const std::string rest = plan_text_of(g, query);
  EXPECT_NE(rest.find("NodeIndexLookupJoin"), std::string::npos) << rest;
  EXPECT_NE(rest.find("Filter"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("Property(Variable(\"a\"), \"id\")"), std::string::npos) << rest;
  RunOptions sorted;
  sorted.sorted = true;
  EXPECT_EQ(run_statement(g, query, sorted), "('f2';)('i1b';)");
}

// A CALL body, an OPTIONAL MATCH or a nested one keyed on a value of the outer row seeks the
// index once per outer row instead of scanning the label for each: every form finds what the
// scan finds, with outer rows whose key is absent, null, shared or of another kind.
TEST(IndexLookupJoin, BodiesKeyedOnTheOuterRowSeek) {
  const auto with_outer_rows = [](bool with_index) {
    core::GraphStore g = fixture(with_index);
    (void)run_statement(g,
                        "UNWIND [['p1', 1], ['p1b', 1], ['ps', 's'], ['pn', null], ['p99', 99], "
                        "['pf', 2.0]] AS r CREATE (:P {tag: r[0], ref: r[1]})");
    return g;
  };
  const core::GraphStore indexed = with_outer_rows(true);
  const core::GraphStore plain = with_outer_rows(false);
  const std::vector<std::string> queries = {
      "MATCH (p:P) CALL { WITH p MATCH (a:L) WHERE a.id = p.ref RETURN count(a) AS c } "
      "RETURN p.tag, c",
      "MATCH (p:P) CALL (p) { MATCH (a:L) WHERE a.id = p.ref RETURN a.tag AS t } RETURN p.tag, t",
      "MATCH (p:P) CALL (p) { MATCH (a:L {id: p.ref}) RETURN a.tag AS t UNION "
      "MATCH (a:L) WHERE a.id = p.ref + 1 RETURN a.tag AS t } RETURN p.tag, t",
      "MATCH (p:P) OPTIONAL MATCH (a:L) WHERE a.id = p.ref RETURN p.tag, a.tag",
      "MATCH (p:P) OPTIONAL MATCH (a:L) WHERE a.id = p.ref - 1 AND a.tag <> 'f2' "
      "RETURN p.tag, a.tag",
      "MATCH (p:P) OPTIONAL MATCH (a:L {id: p.ref}) OPTIONAL MATCH (b:L) WHERE b.id = a.id + 1 "
      "RETURN p.tag, a.tag, b.tag",
      "MATCH (p:P) CALL { WITH p CALL { WITH p MATCH (a:L) WHERE a.id = p.ref RETURN a } "
      "RETURN collect(a.tag) AS ts } RETURN p.tag, ts",
      // An OR of equalities: one seek per disjunct, a node found by two of them once.
      "MATCH (p:P) CALL { WITH p MATCH (a:L) WHERE a.id = p.ref OR a.id = p.ref + 1 "
      "RETURN a.tag AS t } RETURN p.tag, t",
      "MATCH (p:P) OPTIONAL MATCH (a:L) WHERE (a.id = p.ref OR a.id = 1.0 OR a.id = p.ref * 2) "
      "AND a.tag <> 'i1b' RETURN p.tag, a.tag",
      // IN a list computed from the outer row: one seek per element, a node two equal
      // elements find (1 and 1.0) once.
      "MATCH (p:P) CALL (p) { MATCH (a:L) WHERE a.id IN [p.ref, p.ref * 1.0, p.ref + 1, null] "
      "RETURN a.tag AS t } RETURN p.tag, t",
      "MATCH (p:P) OPTIONAL MATCH (a:L) WHERE a.id IN [p.ref, 's'] AND a.tag <> 'i1' "
      "RETURN p.tag, a.tag",
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const std::string plan = plan_text_of(indexed, query);
    EXPECT_NE(plan.find("NodeIndexLookupJoin"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("AllNodesScan { variable: \"a\""), std::string::npos) << plan;
    RunOptions reference;
    reference.optimize = false;
    reference.sorted = true;
    const std::string expected = run_statement(plain, query, reference);
    EXPECT_NE(expected, "");
    for (const core::GraphStore* g : {&indexed, &plain}) {
      for (const bool optimize : {true, false}) {
        RunOptions options;
        options.optimize = optimize;
        options.sorted = true;
        EXPECT_EQ(run_statement(*g, query, options), expected)
            << (g == &indexed ? "indexed" : "no index") << (optimize ? ", optimized" : "");
      }
    }
  }
}

// A later MATCH (or a second pattern of the same one) with an OR of equalities to the earlier
// rows seeks once per disjunct and row when the label is large enough to pay for it, and keeps
// the scan beside the rows when it is not; the rows are those of the plan as written.
TEST(IndexLookupJoin, AnOrOfEqualitiesToEarlierRowsSeeksPerRow) {
  const auto graph = [](int nodes, bool with_index) {
    core::GraphStore g;
    (void)run_statement(g, "UNWIND range(1, " + std::to_string(nodes) +
                               ") AS i CREATE (:L {id: CASE WHEN i % 7 = 0 THEN toFloat(i) "
                               "ELSE i END, tag: 'l' + toString(i)})");
    (void)run_statement(g,
                        "UNWIND [1, 2, 6, 7, 13, null, 'x', 300] AS r CREATE (:P {ref: r, "
                        "tag: 'p' + coalesce(toString(r), 'null')})");
    if (with_index) g.create_index("l_id", "L", "id");
    return g;
  };
  const std::vector<std::string> queries = {
      "MATCH (p:P) MATCH (a:L) WHERE a.id = p.ref OR a.id = p.ref + 1 RETURN p.tag, a.tag",
      "MATCH (p:P), (a:L) WHERE (a.id = p.ref * 2 OR a.id = 14 OR a.id = p.ref) AND a.tag <> 'l2' "
      "RETURN p.tag, a.tag",
      "MATCH (p:P) WITH p, p.ref + 6 AS k MATCH (a:L) WHERE a.id = k OR a.id = p.ref "
      "RETURN p.tag, k, a.tag",
      "MATCH (p:P) MATCH (a:L) WHERE a.id IN [p.ref, p.ref + 1, p.ref, toFloat(p.ref)] "
      "RETURN p.tag, a.tag",
  };
  // The same in a subquery expression's body.
  {
    const core::GraphStore indexed = graph(300, true);
    const std::string query =
        "MATCH (p:P) RETURN p.tag, COUNT { MATCH (a:L) WHERE a.id IN [p.ref, p.ref + 1, 7] }";
    RunOptions reference;
    reference.optimize = false;
    reference.sorted = true;
    RunOptions sorted;
    sorted.sorted = true;
    EXPECT_EQ(run_statement(indexed, query, sorted), run_statement(indexed, query, reference));
  }
  for (const int nodes : {300, 20}) {
    const core::GraphStore indexed = graph(nodes, true);
    const core::GraphStore plain = graph(nodes, false);
    for (const std::string& query : queries) {
      SCOPED_TRACE(query + " over " + std::to_string(nodes) + " nodes");
      const std::string plan = plan_text_of(indexed, query);
      EXPECT_EQ(plan.find("NodeIndexLookupJoin") != std::string::npos, nodes >= 256) << plan;
      RunOptions reference;
      reference.optimize = false;
      reference.sorted = true;
      const std::string expected = run_statement(plain, query, reference);
      EXPECT_NE(expected, "");
      for (const core::GraphStore* g : {&indexed, &plain}) {
        RunOptions options;
        options.sorted = true;
        EXPECT_EQ(run_statement(*g, query, options), expected)
            << (g == &indexed ? "indexed" : "no index");
      }
    }
  }
}

// An OR of equalities of one indexed property with values seeks each value, as the list of them
// would, for every key kind; an OR over two properties, over a row's value or over a value no
// literal gives is no such seek.
TEST(IndexLookupJoin, AnOrOfEqualitiesToValuesSeeksTheirKeys) {
  const core::GraphStore indexed = fixture(true);
  const core::GraphStore plain = fixture(false);
  struct Case {
    std::string where;
    bool seeks;
  };
  const std::vector<Case> cases = {
      {"a.id = 1 OR a.id = 's'", true},
      {"a.id = 2 OR 0 = a.id OR a.id = true OR a.id = 1.0", true},
      {"(a.id = 1 OR a.id = 2.0 OR a.id = 0.0) AND a.tag <> 'i1b'", true},
      {"a.id = null OR a.id = 'S' OR a.id = false", true},
      // A list or a computed value is no literal key: compared node by node, as its equality alone.
      {"a.id = [1.0, 2.0] OR a.id = [1]", false},
      {"a.id = 1 OR a.id = 0.0 / 0.0", false},
      {"a.id = 1 OR a.tag = 's'", false},
      {"a.id = 1 OR a.id = a.tag", false},
  };
  for (const Case& c : cases) {
    const std::string query = "MATCH (a:L) WHERE " + c.where + " RETURN a.tag";
    SCOPED_TRACE(query);
    EXPECT_EQ(plan_text_of(indexed, query).find("NodeIndexScan") != std::string::npos, c.seeks)
        << plan_text_of(indexed, query);
    RunOptions reference;
    reference.optimize = false;
    reference.sorted = true;
    const std::string expected = run_statement(plain, query, reference);
    for (const core::GraphStore* g : {&indexed, &plain}) {
      RunOptions options;
      options.sorted = true;
      EXPECT_EQ(run_statement(*g, query, options), expected)
          << (g == &indexed ? "indexed" : "no index");
    }
  }
}

// The loading shape over more rows than one batch: both ends sought per row, shared keys giving
// every pair, rows whose end is missing giving none.
TEST(IndexLookupJoin, BatchedRowsCreateTheSameRelationships) {
  std::string rows = "[";
  int expected = 0;
  const auto nodes_under = [](int key) { return key == 5 ? 2 : key < 100 ? 1 : 0; };
  for (int i = 0; i < 2500; ++i) {
    if (i > 0) rows += ",";
    const int a = i % 7 == 6 ? 1000000 : i % 100;
    const int b = (i * 13) % 100;
    rows += "[" + std::to_string(a) + "," + std::to_string(b) + "]";
    expected += nodes_under(a) * nodes_under(b);
  }
  rows += "]";
  const std::string load = "UNWIND " + rows +
                           " AS r MATCH (a:U {id: r[0]}), (b:U {id: r[1]}) "
                           "CREATE (a)-[:T {row: r}]->(b)";
  const std::string check =
      "MATCH (a:U)-[t:T]->(b:U) RETURN a.id, b.id, count(*) ORDER BY a.id, b.id";
  std::vector<std::string> outcomes;
  for (const bool optimize : {true, false}) {
    core::GraphStore g;
    for (int i = 0; i < 100; ++i) g.create_node({"U"}, {{"id", integer(i)}});
    g.create_node({"U"}, {{"id", integer(5)}});  // a second node under key 5
    g.create_index("u_id", "U", "id");
    RunOptions options;
    options.optimize = optimize;
    EXPECT_EQ(run_statement(g, load, options).rfind("error", 0), std::string::npos);
    outcomes.push_back(run_statement(g, check));
    EXPECT_EQ(run_statement(g, "MATCH ()-[t:T]->() RETURN count(t)"),
              "(" + std::to_string(expected) + ";)")
        << (optimize ? "optimized" : "planned");
  }
  EXPECT_EQ(outcomes[0], outcomes[1]);
}

// A writer's uncommitted key change is what its own lookups see; a reader keeps its snapshot.
TEST(IndexLookupJoin, WriterChangesAndReaderSnapshots) {
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx tx = shared.begin_write();
    add_keyed_nodes(tx);
    tx.create_index("l_id", "L", "id");
    tx.commit();
  }
  core::ReadTx before = shared.begin_read();
  core::WriteTx tx = shared.begin_write();
  EXPECT_EQ(run_statement(tx, "MATCH (a:L {tag: 'i1'}) SET a.id = 7 RETURN a.tag"), "('i1';)");
  const std::string query = "UNWIND [1, 7] AS k MATCH (a:L {id: k}) RETURN k, a.tag";
  RunOptions sorted;
  sorted.sorted = true;
  EXPECT_EQ(run_statement(tx, query, sorted), "(1;'i1b';)(7;'i1';)");
  tx.commit();
  EXPECT_EQ(run_statement(before, query, sorted), "(1;'i1';)(1;'i1b';)");
  core::ReadTx after = shared.begin_read();
  EXPECT_EQ(run_statement(after, query, sorted), "(1;'i1b';)(7;'i1';)");
}

// Records of `query` with $rows bound, each as (v1;v2;...), sorted when asked; or the error.
std::string run_with_rows(const core::GraphAccess& g, const std::string& query,
                          const CypherValue& rows, RunOptions options = {}) {
  eval::QueryContext context;
  context.optimize = options.optimize;
  context.aggregation_shortcuts = options.shortcuts;
  context.parameters.emplace("rows", rows.clone());
  eval::QueryContextGuard guard(context);
  try {
    std::vector<std::string> out;
    for (const auto& record :
         executor::run_plan(executor::compile_query(query, g).plan, g).records) {
      std::string line = "(";
      for (const auto& v : record) line += debug_value_text(v) + ";";
      out.push_back(line + ")");
    }
    if (options.sorted) std::sort(out.begin(), out.end());
    std::string joined;
    for (const std::string& line : out) joined += line;
    return joined;
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

// The keys of load row i: mostly whole numbers, with duplicates of a key two nodes share, nulls,
// a text key, a float equal to a whole number, whole numbers beyond 2^53 (one found, one not),
// absent keys and nodes the writer made in its own transaction.
CypherValue load_key(int i) {
  if (i % 11 == 3) return CypherValue::integer(5);
  if (i % 13 == 4) return CypherValue::null();
  if (i % 17 == 5) return CypherValue::string("u7");
  if (i % 19 == 6) return CypherValue::floating(1.0);
  if (i % 23 == 7) return CypherValue::integer(9007199254740993);
  if (i % 29 == 8) return CypherValue::integer(9007199254740992);
  if (i % 31 == 9) return CypherValue::integer(150);
  if (i % 37 == 10) return CypherValue::integer(104);
  return CypherValue::integer(i % 100);
}

CypherValue load_rows(int count) {
  CypherValue::List rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back(CypherValue::list(
        {load_key(i), i % 41 == 0 ? CypherValue::integer(105) : load_key((i * 7) % count)}));
  }
  return CypherValue::list(std::move(rows));
}

// U nodes 0..99, a second one under 5, one under the text 'u7' and one under 2^53 + 1, committed;
// then 100..109 made by the open transaction.
core::WriteTx open_load_graph(core::SharedGraph& shared) {
  {
    core::WriteTx tx = shared.begin_write();
    for (int i = 0; i < 100; ++i) tx.create_node({"U"}, {{"id", integer(i)}});
    tx.create_node({"U"}, {{"id", integer(5)}});
    tx.create_node({"U"}, {{"id", text("u7")}});
    tx.create_node({"U"}, {{"id", integer(9007199254740993)}});
    tx.create_index("u_id", "U", "id");
    tx.commit();
  }
  core::WriteTx tx = shared.begin_write();
  for (int i = 100; i < 110; ++i) tx.create_node({"U"}, {{"id", integer(i)}});
  return tx;
}

// A load of parameter rows over several blocks makes the relationships, with the same ids, on the
// streamed path, the eager one and the plan without the join; a read through the join above
// another UNWIND repeats each of its rows per outer row.
TEST(IndexLookupJoin, ParameterRowsLoadAlikeOnEveryPath) {
  constexpr int kRows = 5000;
  const CypherValue rows = load_rows(kRows);
  const auto nodes_under = [](const CypherValue& key) -> int {
    if (key.is(ValueKind::String) || key.is(ValueKind::Float)) return 1;
    if (!key.is(ValueKind::Integer)) return 0;
    const std::int64_t k = key.as_int();
    if (k == 5) return 2;
    return (k >= 0 && k < 110) || k == 9007199254740993 ? 1 : 0;
  };
  int expected = 0;
  for (const CypherValue& row : rows.as_list()) {
    expected += nodes_under(row.as_list()[0]) * nodes_under(row.as_list()[1]);
  }
  const std::string load =
      "UNWIND $rows AS r MATCH (a:U {id: r[0]}), (b:U {id: r[1]}) CREATE (a)-[:T]->(b)";
  const std::string made =
      "MATCH (a:U)-[t:T]->(b:U) RETURN id(t), a.id, b.id, id(a), id(b) ORDER BY id(t)";
  const std::string nested =
      "UNWIND ['x', 'y'] AS k UNWIND $rows AS r MATCH (a:U {id: r[1]}) RETURN k, r[1], id(a)";
  std::vector<std::string> outcomes;
  std::vector<std::string> reads;
  for (const auto& [optimize, shortcuts] :
       std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, true}}) {
    SCOPED_TRACE(std::string(optimize ? "optimized" : "planned") +
                 (shortcuts ? "" : ", no shortcuts"));
    core::SharedGraph shared{core::GraphStore{}};
    core::WriteTx tx = open_load_graph(shared);
    RunOptions options;
    options.optimize = optimize;
    options.shortcuts = shortcuts;
    EXPECT_EQ(run_with_rows(tx, load, rows, options), "");
    EXPECT_EQ(tx.edge_count(), static_cast<std::uint64_t>(expected));
    outcomes.push_back(run_statement(tx, made));
    options.sorted = true;
    reads.push_back(run_with_rows(tx, nested, rows, options));
  }
  EXPECT_GT(expected, kRows / 2);
  EXPECT_EQ(outcomes[0], outcomes[1]);
  EXPECT_EQ(outcomes[0], outcomes[2]);
  EXPECT_EQ(reads[0], reads[1]);
  EXPECT_EQ(reads[0], reads[2]);
  EXPECT_NE(reads[0].find("('y';105;"), std::string::npos);
}

// A row that fails its key after several blocks were written fails the statement with the
// evaluator's error on every path, and the statement leaves nothing behind in its transaction.
TEST(IndexLookupJoin, ALoadFailingAfterSomeBlocksLeavesNothing) {
  CypherValue rows = load_rows(5000);
  rows.as_list()[4100] = CypherValue::integer(7);  // r[0] of a number fails
  const std::string load =
      "UNWIND $rows AS r MATCH (a:U {id: r[0]}), (b:U {id: r[1]}) CREATE (a)-[:T]->(b)";
  std::vector<std::string> errors;
  for (const bool optimize : {true, false}) {
    core::SharedGraph shared{core::GraphStore{}};
    core::WriteTx tx = open_load_graph(shared);
    RunOptions options;
    options.optimize = optimize;
    errors.push_back(run_with_rows(tx, load, rows, options));
  }
  EXPECT_EQ(errors[0].rfind("error: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[0], errors[1]);
  core::SharedGraph shared{core::GraphStore{}};
  core::WriteTx tx = open_load_graph(shared);
  session::ParameterMap parameters;
  parameters.emplace("rows", rows.clone());
  EXPECT_THROW(session::execute_query(tx, load, parameters), CypherError);
  EXPECT_EQ(tx.edge_count(), 0u);
  EXPECT_EQ(run_statement(tx, "MATCH ()-[t:T]->() RETURN count(t)"), "(0;)");
  EXPECT_EQ(run_statement(tx, "MATCH (u:U {id: 104}) RETURN count(u)"), "(1;)");
}

}  // namespace
}  // namespace lumivale::cypher
