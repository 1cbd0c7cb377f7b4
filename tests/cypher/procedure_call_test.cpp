// The CALL operator and the system procedures through whole statements: dispatch by name, the
// first pull over the whole input, the YIELD binding modes, and the answers of the db.* and dbms.*
// procedures on small graphs.
#include "cypher/operators/call/procedure_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "apoc/chain/dispatch.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/call/bind_rows.h"
#include "cypher/operators/call/procedure_args.h"
#include "cypher/operators/call/schema_type_properties.h"
#include "cypher/operators/call/system_procedures.h"
#include "cypher/parser/parse_query.h"
#include "cypher/procedure/family_hooks.h"
#include "cypher/procedure/registry.h"
#include "cypher/session/session.h"
#include "cypher/settings/settings.h"
#include "cypher/values/fmt_value.h"

using namespace lumivale;
using namespace lumivale::cypher;
using operators::ProcedureFamily;

namespace {

using Rows = std::vector<std::string>;

// Each record as the display text of the list of its values.
Rows run(core::GraphAccess& graph, const std::string& query) {
  const session::QueryResult result = session::execute_query(graph, query, {});
  Rows rows;
  for (const auto& record : result.records) {
    rows.push_back(values::fmt_value(CypherValue::list(record)));
  }
  return rows;
}

std::string error_of(core::GraphAccess& graph, const std::string& query) {
  try {
    session::execute_query(graph, query, {});
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

// (:B:A {x: 1}), (:A {x: 's'}), (:C)-[:R]->(:C)
void small_graph(core::GraphStore& graph) {
  run(graph, "CREATE (:B:A {x: 1}), (:A {x: 's'}), (:C)-[:R]->(:C)");
}

TEST(ProcedureCall, FamilyByLeadingBytesInFixedOrder) {
  struct Case {
    const char* name;
    ProcedureFamily family;
  };
  for (const Case& c : {
           Case{"lumivale.ml.pipeline.list", ProcedureFamily::MachineLearning},
           Case{"lumivale.ml", ProcedureFamily::Algorithm},  // 11 bytes: not the ML prefix
           Case{"lumivale.pageRank.stream", ProcedureFamily::Algorithm},
           Case{"gds.graph.list", ProcedureFamily::GraphCatalog},
           Case{"GDS.graph.list", ProcedureFamily::Registry},
           Case{"db.index.vector.queryNodes", ProcedureFamily::VectorQuery},
           Case{"db.index.fulltext.queryNodes", ProcedureFamily::FulltextQuery},
           Case{"apoc.coll.elements", ProcedureFamily::Apoc},
           Case{"apoc.nope", ProcedureFamily::Apoc},
           Case{"db.create.setVectorProperty", ProcedureFamily::VectorProperty},
           Case{"db.index.vector.createNodeIndex", ProcedureFamily::VectorProperty},
           Case{"db.create.setNodeVectorProperty", ProcedureFamily::VectorProperty},
           Case{"db.create.setRelationshipVectorProperty", ProcedureFamily::VectorProperty},
           Case{"db.index.vector.queryRelationships", ProcedureFamily::System},
           Case{"db.labels", ProcedureFamily::System},
           Case{"db.awaitIndex", ProcedureFamily::System},
           Case{"db.index.vector.foo", ProcedureFamily::Registry},
           Case{"db.labels ", ProcedureFamily::Registry},
       }) {
    EXPECT_EQ(operators::procedure_family(c.name), c.family) << c.name;
  }
}

TEST(ProcedureCall, ErrorsOfNamesNoFamilyAnswers) {
  core::GraphStore graph;
  // An apoc.* family whose handler is not installed stands for one that has not landed.
  lumivale::apoc::set_family_handler("geocode", nullptr);
  // So does the learning family without its runner.
  const procedure::Runner learning = procedure::family_runner(procedure::Family::MachineLearning);
  procedure::install_family(procedure::Family::MachineLearning, nullptr);
  struct Case {
    const char* query;
    const char* error;
  };
  for (const Case& c : {
           Case{"CALL nope.x()", "syntax error at position 0: ProcedureNotFound: nope.x"},
           // A column the procedure does not have is refused, with the ones it has.
           Case{"CALL db.labels() YIELD bogus RETURN bogus",
                "syntax error at position 0: UnknownProcedureOutput: `bogus` is not an output of "
                "db.labels (its outputs: label)"},
           Case{"CALL dbms.components() YIELD name, edition, version RETURN name",
                "syntax error at position 0: UnknownProcedureOutput: `version` is not an output of "
                "dbms.components (its outputs: name, versions, edition)"},
           Case{"CALL db.index.vector.foo()",
                "semantic error: ProcedureNotFound: procedure db.index.vector.foo not found"},
           Case{"CALL apoc.spatial.geocodeOnce('x')",
                "semantic error: procedure not available yet: apoc.spatial.geocodeOnce"},
           Case{"CALL db.index.vector.queryNodes('i', 1, [1.0])",
                "semantic error: there is no such vector schema index: i"},
           Case{"CALL lumivale.ml.pipeline.list()",
                "semantic error: procedure not available yet: lumivale.ml.pipeline.list"},
           // A later family never answers for an earlier one, even over no input rows.
           Case{"UNWIND [] AS x CALL gds.nope.stream({}) YIELD nodeId RETURN nodeId",
                "semantic error: gds.nope: no Lumivale engine mapping yet (mapped: pageRank, wcc, "
                "louvain, labelPropagation, betweenness, degree, nodeSimilarity, knn, fastRP, "
                "shortestPath.dijkstra)"},
       }) {
    EXPECT_EQ(error_of(graph, c.query), c.error) << c.query;
  }
  lumivale::apoc::install_geocoding_procedures();
  procedure::install_family(procedure::Family::MachineLearning, learning);
}

TEST(ProcedureCall, RunsOverItsWholeInputInOrder) {
  core::GraphStore graph;
  small_graph(graph);
  struct Case {
    const char* query;
    Rows rows;
  };
  for (const Case& c : {
           // Void procedures pass their input through.
           Case{"UNWIND [1, 2, 3] AS x CALL db.awaitIndexes() RETURN x", {"[1]", "[2]", "[3]"}},
           Case{"UNWIND [] AS x CALL db.labels() YIELD label RETURN label", {}},
           Case{"UNWIND [] AS x CALL db.awaitIndex() RETURN x", {}},
           // Input-major: every label for the first input row, then for the next.
           Case{"UNWIND [1, 2] AS x CALL db.labels() YIELD label RETURN x, label",
                {"[1, \"A\"]", "[1, \"B\"]", "[1, \"C\"]", "[2, \"A\"]", "[2, \"B\"]",
                 "[2, \"C\"]"}},
           Case{"CALL db.labels() YIELD label RETURN label LIMIT 2", {"[\"A\"]", "[\"B\"]"}},
           Case{"CALL db.labels() YIELD label WHERE label > 'A' RETURN label",
                {"[\"B\"]", "[\"C\"]"}},
           // Without YIELD the columns bind variables of their own names.
           Case{"CALL db.labels()", {"[\"A\"]", "[\"B\"]", "[\"C\"]"}},
           Case{"CALL db.labels() YIELD label AS l RETURN l", {"[\"A\"]", "[\"B\"]", "[\"C\"]"}},
       }) {
    EXPECT_EQ(run(graph, c.query), c.rows) << c.query;
  }
  // An argument failing for the third input row fails the whole call.
  EXPECT_EQ(error_of(graph,
                     "UNWIND [1, 2, 0] AS x CALL db.stats.collect(1 / x) YIELD section "
                     "RETURN section"),
            "type error: division by zero");
}

TEST(ProcedureCall, RegisteredProceduresAnswerTheRowsOfTheirArguments) {
  using procedure::ProcedureEntry;
  using procedure::ProcedureType;
  struct Cleanup {
    ~Cleanup() { procedure::clear_procedures(); }
  } cleanup;
  ProcedureEntry nothing;
  procedure::register_procedure("test.doNothing", nothing);
  ProcedureEntry wisdom;
  wisdom.parameters = {{"in", ProcedureType::Number}};
  wisdom.outputs = {{"out", ProcedureType::String}, {"n", ProcedureType::Integer}};
  for (auto [in, out] : {std::pair{CypherValue::integer(42), "wisdom"},
                         std::pair{CypherValue::floating(42.3), "about right"},
                         std::pair{CypherValue::integer(42), "again"}}) {
    wisdom.rows.push_back({{"in", in}, {"out", CypherValue::string(out)}});
  }
  procedure::register_procedure("test.my.proc", wisdom);

  core::GraphStore graph;
  run(graph, "CREATE (:A {name: 'a'}), (:B {name: 'b'})");
  struct Case {
    const char* query;
    Rows rows;
  };
  for (const Case& c : {
           Case{"MATCH (n) CALL test.doNothing() RETURN n.name AS name", {"[\"a\"]", "[\"b\"]"}},
           Case{"CALL test.my.proc(42)", {"[\"wisdom\", null]", "[\"again\", null]"}},
           Case{"CALL test.my.proc(42.0) YIELD out AS o RETURN o", {"[\"wisdom\"]", "[\"again\"]"}},
           Case{"CALL test.my.proc(42.3) YIELD n, out RETURN out", {"[\"about right\"]"}},
           Case{"CALL test.my.proc(7)", {}},
           Case{"UNWIND [42.3, 1, 42] AS x CALL test.my.proc(x) YIELD out RETURN x, out",
                {"[42.3, \"about right\"]", "[42, \"wisdom\"]", "[42, \"again\"]"}},
           // Arguments that bind names of their own.
           Case{"WITH [7, 42] AS xs CALL test.my.proc([x IN xs WHERE x > 10 | x][0]) "
                "YIELD out RETURN out",
                {"[\"wisdom\"]", "[\"again\"]"}},
           Case{"CALL test.my.proc(reduce(s = 0, x IN [40, 2] | s + x)) YIELD out RETURN out",
                {"[\"wisdom\"]", "[\"again\"]"}},
       }) {
    EXPECT_EQ(run(graph, c.query), c.rows) << c.query;
  }
  // Without an argument list the arguments are the query parameters of the parameters' names.
  session::ParameterMap parameters;
  parameters["in"] = CypherValue::floating(42.3);
  const auto result = session::execute_query(graph, "CALL test.my.proc", parameters);
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(result.records[0][0].as_string(), "about right");
}

TEST(ProcedureCall, ArgumentsRowCopiesAndIndexCount) {
  const auto parsed = parser::parse_query("RETURN 1, null");
  const auto& items =
      parsed.statement.as<ast::RegularQuery>()->single.final_part.return_clause->items.items;
  std::vector<ast::Expr> two;
  for (const auto& item : items) two.push_back(item.expr.clone());
  const std::optional<std::vector<ast::Expr>> args = std::move(two);
  // A present argument is returned unevaluated, null included; absent ones count from 1.
  EXPECT_EQ(&operators::procedure_arg(args, "p", 1), &(*args)[1]);
  auto missing = [](const std::optional<std::vector<ast::Expr>>& a, std::size_t index) {
    try {
      operators::procedure_arg(a, "my.proc", index);
    } catch (const CypherError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(missing(args, 2), "semantic error: my.proc is missing argument 3");
  EXPECT_EQ(missing(std::nullopt, 0), "semantic error: my.proc is missing argument 1");

  // Copies are independent of their originals.
  std::vector<frame::Row> rows;
  rows.push_back(frame::acquire_row(1));
  rows[0][0] = frame::slot_from_value(CypherValue::string("kept"));
  std::vector<frame::Row> copies = operators::clone_rows(rows);
  ASSERT_EQ(copies.size(), 1u);
  copies[0][0] = frame::SlotValue::integer(1);
  copies.clear();
  EXPECT_EQ(frame::slot_to_value(rows[0][0]).as_string(), "kept");
  EXPECT_TRUE(operators::clone_rows({}).empty());

  // The index count is the only counter that moves.
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  operators::stats_add_index_added();
  operators::stats_add_index_added();
  eval::QueryStatistics expected;
  expected.indexes_added = 2;
  EXPECT_EQ(context.statistics, expected);
}

class YieldBindingModes : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_.add_variable("x", 0);
    layout_.add_variable("l", 0);
    layout_.add_variable("label", 0);
    input_.push_back(row_of(1));
    input_.push_back(row_of(2));
  }
  frame::Row row_of(std::int64_t x) {
    frame::Row row = frame::acquire_row(layout_.size());
    row[0] = frame::SlotValue::integer(x);
    return row;
  }
  static std::vector<operators::ProcedureRow> results() {
    std::vector<operators::ProcedureRow> rows(2);
    rows[0].add("label", CypherValue::string("A")).add("other", CypherValue::integer(7));
    rows[1].add("label", CypherValue::string("B")).add("label", CypherValue::string("B2"));
    return rows;
  }
  Rows bind(const std::vector<std::pair<std::string, std::string>>& items,
            operators::YieldMode mode) {
    const operators::YieldBinding binding{items, layout_, mode};
    Rows texts;
    for (const frame::Row& row : operators::bind_procedure_rows(binding, input_, results())) {
      CypherValue::List values;
      for (const frame::SlotValue& slot : row.slots()) values.push_back(frame::slot_to_value(slot));
      texts.push_back(values::fmt_value(CypherValue::list(std::move(values))));
    }
    return texts;
  }
  frame::FrameLayout layout_;
  std::vector<frame::Row> input_;
};

TEST_F(YieldBindingModes, ByCellFirstItemNamingTheColumnElseTheSameName) {
  using M = operators::YieldMode;
  // Renamed: the column goes to l only; a cell without slot (other) is dropped. A repeated cell
  // lands twice in the same slot, the later one staying.
  EXPECT_EQ(bind({{"label", "l"}}, M::ByCell), (Rows{"[1, \"A\", null]", "[1, \"B2\", null]",
                                                     "[2, \"A\", null]", "[2, \"B2\", null]"}));
  // No item names the column: the variable of its own name.
  EXPECT_EQ(bind({}, M::ByCell), (Rows{"[1, null, \"A\"]", "[1, null, \"B2\"]", "[2, null, \"A\"]",
                                       "[2, null, \"B2\"]"}));
}

TEST_F(YieldBindingModes, ByItemFirstCellOrNull) {
  using M = operators::YieldMode;
  // Each item takes the first cell of its column; a column the row lacks binds null.
  EXPECT_EQ(bind({{"label", "l"}, {"missing", "label"}}, M::ByItem),
            (Rows{"[1, \"A\", null]", "[1, \"B\", null]", "[2, \"A\", null]", "[2, \"B\", null]"}));
  // Without items every cell goes to the variable of its name, the later cell winning.
  EXPECT_EQ(bind({}, M::ByItem), (Rows{"[1, null, \"A\"]", "[1, null, \"B2\"]", "[2, null, \"A\"]",
                                       "[2, null, \"B2\"]"}));
}

TEST(SystemProcedures, Answers) {
  core::GraphStore graph;
  small_graph(graph);
  struct Case {
    const char* query;
    Rows rows;
  };
  const Case cases[] = {
      {"CALL db.relationshipTypes()", {"[\"R\"]"}},
      {"CALL db.propertyKeys()", {"[\"x\"]"}},
      {"CALL db.stats.collect('nodes')", {"[\"nodes\", true, \"\"]"}},
      {"CALL db.stats.stop()", {"[\"\", true, \"\"]"}},
      {"CALL db.stats.clear(null)", {"[\"\", true, \"\"]"}},
      {"CALL db.stats.collect(5)", {"[\"5\", true, \"\"]"}},
      {"CALL db.stats.collect([1, 'a'])", {"[\"[1, \"a\"]\", true, \"\"]"}},
      {"CALL db.stats.retrieve('q')", {"[\"q\", {}]"}},
      {"UNWIND ['a', 'b'] AS s CALL db.stats.collect(s) YIELD section RETURN section",
       {"[\"a\"]", "[\"b\"]"}},
      {"CALL db.stats.status()", {}},
      {"CALL db.stats.retrieveAllAnonymized('x')", {}},
      {"CALL db.index.fulltext.queryRelationships('i', 'q')", {}},
      {"CALL db.index.vector.queryRelationships('i', 1, [1.0])", {}},
      {"CALL dbms.listCapabilities()", {}},
      {"CALL db.clearQueryCaches()", {"[\"Query cache already cleared.\"]"}},
      {"CALL db.info()", {"[\"lumivale\", \"lumivale\", \"\"]"}},
      {"CALL dbms.info()", {"[\"lumivale\", \"lumivale\", \"\"]"}},
      {"CALL dbms.components()", {"[\"Lumivale\", [\"0.8.2\"], \"enterprise\"]"}},
      {"CALL dbms.components() YIELD edition RETURN edition", {"[\"enterprise\"]"}},
      {"CALL dbms.listConnections()", {"[\"bolt-1\", \"\", \"bolt\", \"\", \"\", \"\", \"\"]"}},
      {"CALL dbms.killConnections(['a', 1])",
       {"[\"a\", \"\", \"Connection not found\"]", "[\"1\", \"\", \"Connection not found\"]"}},
      {"CALL dbms.killConnection('c')", {"[\"c\", \"\", \"Connection not found\"]"}},
      {"CALL dbms.killConnection(null)", {}},
      {"CALL dbms.killConnections([])", {}},
      {"CALL dbms.upgrade()", {"[\"CURRENT\", \"Upgrade not required\"]"}},
      {"CALL dbms.upgradeStatus()",
       {"[\"CURRENT\", \"The database is at the current version.\", \"\"]"}},
      {"CALL db.createLabel('Z')", {}},
      {"CALL db.schema.visualization()",
       {"[[(id=0:A {name: \"A\"}), (id=1:B {name: \"B\"}), (id=2:C {name: \"C\"})], "
        "[[id=0:R 2->2]]]"}},
      {"CALL db.index.fulltext.listAvailableAnalyzers() YIELD analyzer RETURN analyzer",
       {"[\"standard\"]", "[\"english\"]", "[\"keyword\"]", "[\"simple\"]", "[\"whitespace\"]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(graph, c.query), c.rows) << c.query;

  const Rows english = run(graph,
                           "CALL db.index.fulltext.listAvailableAnalyzers() YIELD analyzer, "
                           "stopwords WHERE analyzer = 'english' RETURN size(stopwords), "
                           "stopwords[0], stopwords[1], stopwords[2], stopwords[61]");
  EXPECT_EQ(english, Rows{"[62, \"a\", \"an\", \"and\", \"about\"]"});
}

TEST(SystemProcedures, EmptyGraphAndNamesWithoutAnswer) {
  core::GraphStore graph;
  EXPECT_EQ(run(graph, "CALL db.schema.visualization()"), Rows{"[[], []]"});
  EXPECT_EQ(run(graph, "CALL db.labels()"), Rows{});
  EXPECT_EQ(run(graph, "CALL db.schema.nodeTypeProperties()"), Rows{});
  // A known name with columns that no procedure here answers gives no rows and no error.
  frame::FrameLayout layout;
  std::vector<frame::Row> input;
  input.push_back(frame::acquire_row(0));
  const std::vector<std::pair<std::string, std::string>> items;
  const std::string_view columns[] = {"node"};
  EXPECT_TRUE(operators::run_system_procedure("db.create.setVectorProperty", columns, std::nullopt,
                                              {items, layout}, input, graph)
                  .empty());
}

// Names that only a rolled-back transaction wrote are not listed, whichever way the transaction
// wrote them; the name table keeps their ids, so a later commit of the same name works as before.
TEST(SystemProcedures, NamesOfRolledBackWritesAreNotListed) {
  core::GraphStore store;
  small_graph(store);
  core::SharedGraph shared(std::move(store));
  const char* writes[] = {
      "CREATE (:Ghost {ghost_key: 1})-[:GHOST_TYPE {ghost_rel_key: 2}]->()",
      "MATCH (n:A) SET n.ghost_key = 1, n:Ghost",
      "MATCH (n:A) SET n += {ghost_key: 1}",
      "MATCH ()-[r:R]->() SET r.ghost_rel_key = 2",
      "MATCH (n:C) CREATE (n)-[:GHOST_TYPE]->(:Ghost) SET n.ghost_key = 3",
  };
  for (const char* write : writes) {
    {
      core::WriteTx w = shared.begin_write();
      run(w, write);
      EXPECT_EQ(run(w,
                    "CALL db.propertyKeys() YIELD propertyKey "
                    "WHERE propertyKey STARTS WITH 'ghost' RETURN count(*) > 0"),
                Rows{"[true]"});
      w.rollback();
    }
    core::ReadTx r = shared.begin_read();
    EXPECT_EQ(run(r, "CALL db.labels()"), (Rows{"[\"A\"]", "[\"B\"]", "[\"C\"]"})) << write;
    EXPECT_EQ(run(r, "CALL db.relationshipTypes()"), Rows{"[\"R\"]"}) << write;
    EXPECT_EQ(run(r, "CALL db.propertyKeys()"), Rows{"[\"x\"]"}) << write;
  }
  {
    core::WriteTx w = shared.begin_write();
    run(w, "MATCH (n:A) SET n.ghost_key = 7");
    w.commit();
  }
  core::ReadTx r = shared.begin_read();
  EXPECT_EQ(run(r, "CALL db.propertyKeys()"), (Rows{"[\"ghost_key\"]", "[\"x\"]"}));
  EXPECT_EQ(run(r, "MATCH (n:A) WHERE n.ghost_key = 7 RETURN count(*)"), Rows{"[2]"});
}

TEST(SystemProcedures, SchemaPictureTriples) {
  core::GraphStore graph;
  // (A:B)-[:T]->(C) twice, an unlabelled endpoint, and a second type back from C. Triples are
  // ordered by source label, type, target label.
  run(graph,
      "CREATE (ab:A:B)-[:T]->(c:C), (ab)-[:T]->(c), (ab)-[:T]->(), (c)-[:S]->(ab), "
      "(:D)-[:T]->(:D)");
  EXPECT_EQ(run(graph, "CALL db.schema.visualization() YIELD relationships RETURN relationships"),
            Rows{"[[[id=0:T 0->2], [id=1:T 1->2], [id=2:S 2->0], [id=3:S 2->1], [id=4:T 3->3]]]"});
  // Every input row gets the same picture.
  EXPECT_EQ(run(graph,
                "UNWIND [1, 2] AS i CALL db.schema.visualization() YIELD nodes "
                "RETURN i, size(nodes)"),
            (Rows{"[1, 4]", "[2, 4]"}));
}

TEST(SystemProcedures, ListConfigFiltersBySubstringPerRow) {
  core::GraphStore graph;
  settings::register_setting("test.call.alpha", "1", "0", "first");
  const Rows all = run(graph, "CALL dbms.listConfig('') YIELD name RETURN name");
  EXPECT_EQ(all.size(), settings::all_settings().size());
  EXPECT_EQ(run(graph, "CALL dbms.listConfig('call.alpha')"),
            Rows{"[\"test.call.alpha\", \"first\", \"1\", false, \"0\"]"});
  EXPECT_EQ(run(graph, "CALL dbms.listConfig('CALL.ALPHA')"), Rows{});
  EXPECT_EQ(run(graph,
                "UNWIND ['alpha', 'nothing'] AS s CALL dbms.listConfig(s) YIELD name "
                "RETURN s, name"),
            Rows{"[\"alpha\", \"test.call.alpha\"]"});
}

TEST(TypeProperties, NodeAndRelationshipRows) {
  core::GraphStore graph;
  small_graph(graph);
  EXPECT_EQ(run(graph, "CALL db.schema.nodeTypeProperties()"),
            (Rows{"[\":`A`\", [\"A\"], \"x\", [\"String\"], true]",
                  "[\":`A`:`B`\", [\"A\", \"B\"], \"x\", [\"Long\"], true]",
                  "[\":`C`\", [\"C\"], null, null, false]"}));
  EXPECT_EQ(run(graph, "CALL db.schema.relTypeProperties()"),
            Rows{"[\":`R`\", null, null, false]"});

  core::GraphStore mixed;
  using core::PropertyValue;
  using List = PropertyValue::List;
  mixed.create_node({"P"}, {{"v", PropertyValue(1)}, {"l", PropertyValue(List{1, "a"})}});
  mixed.create_node({"P"}, {{"v", PropertyValue("s")}, {"l", PropertyValue(List{})}});
  mixed.create_node({"P"}, {{"v", PropertyValue(2.5)},
                            {"l", PropertyValue(List{PropertyValue(List{})})},
                            {"w", PropertyValue(PropertyValue::Vector{1.0f})}});
  mixed.create_node({"Q`x"}, {{"p", PropertyValue(core::Point2D{1, 2, 7203})}});
  const std::uint64_t a = mixed.create_node({"E"}, {});
  mixed.create_edge(a, a, "T", {{"since", PropertyValue(2020)}});
  mixed.create_edge(a, a, "T", {});
  EXPECT_EQ(
      run(mixed,
          "CALL db.schema.nodeTypeProperties() YIELD nodeType, propertyName, "
          "propertyTypes, mandatory RETURN nodeType, propertyName, propertyTypes, "
          "mandatory"),
      (Rows{
          "[\":`E`\", null, null, false]", "[\":`P`\", \"l\", [\"AnyArray\", \"LongArray\"], true]",
          "[\":`P`\", \"v\", [\"Double\", \"Long\", \"String\"], true]",
          "[\":`P`\", \"w\", [\"FloatArray\"], false]", "[\":`Q`x`\", \"p\", [\"Point\"], true]"}));
  EXPECT_EQ(run(mixed, "CALL db.schema.relTypeProperties()"),
            Rows{"[\":`T`\", \"since\", [\"Long\"], false]"});
  // Input-major: the rows of the procedure for each input row.
  EXPECT_EQ(run(mixed,
                "UNWIND [1, 2] AS i CALL db.schema.relTypeProperties() YIELD relType "
                "RETURN i, relType"),
            (Rows{"[1, \":`T`\"]", "[2, \":`T`\"]"}));
  // A column left out of YIELD never replaces an input variable of its name.
  EXPECT_EQ(run(mixed,
                "WITH 'kept' AS propertyTypes CALL db.schema.relTypeProperties() YIELD relType "
                "RETURN propertyTypes, relType"),
            (Rows{"[\"kept\", \":`T`\"]"}));
}

TEST(TypeProperties, SampleLimitAndDeadline) {
  core::GraphStore graph;
  // The first 10,000 nodes of label B all carry the smaller label A too: sampling B files
  // nothing of its own, so the B-only node beyond the limit never shows.
  for (std::size_t i = 0; i < operators::kTypePropertiesSampleLimit; ++i) {
    graph.create_node({"B", "A"}, {});
  }
  graph.create_node({"B"}, {{"late", core::PropertyValue(1)}});
  const std::vector<operators::ProcedureRow> rows =
      operators::schema_type_properties_rows(graph, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(values::fmt_value(rows[0].cells[0].value), "\":`A`:`B`\"");

  // A deadline already passed: no sampling, no rows, no error; the schema picture keeps its
  // nodes and samples no relationship.
  const std::uint64_t b = graph.create_node({"B"}, {});
  graph.create_edge(b, b, "R", {});
  eval::QueryContext context;
  context.deadline_ns = 0;
  eval::QueryContextGuard guard(context);
  EXPECT_TRUE(operators::schema_type_properties_rows(graph, false).empty());
  EXPECT_TRUE(operators::schema_type_properties_rows(graph, true).empty());
  frame::FrameLayout layout;
  layout.add_variable("nodes", 0);
  layout.add_variable("relationships", 0);
  std::vector<frame::Row> input;
  input.push_back(frame::acquire_row(2));
  const std::vector<std::pair<std::string, std::string>> items;
  const std::string_view columns[] = {"nodes", "relationships"};
  const std::vector<frame::Row> picture = operators::run_system_procedure(
      "db.schema.visualization", columns, std::nullopt, {items, layout}, input, graph);
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_EQ(values::fmt_value(frame::slot_to_value(picture[0][0])),
            "[(id=0:A {name: \"A\"}), (id=1:B {name: \"B\"})]");
  EXPECT_EQ(values::fmt_value(frame::slot_to_value(picture[0][1])), "[]");
}

}  // namespace
