// Whole GQL programs: the clause readers and the end-of-body rule, subquery bodies, statement
// separators, UNION, USE, transaction blocks, conditionals and catalog statements, one table of
// positioned errors per level, the nesting bound, and the corpus of programs under
// tests/gql/programs (NAME.gql with its expected NAME.tree or NAME.err; UPDATE=1 rewrites them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gql/gql_parser/parser.h"
#include "gql/tree/diagnostic_text.h"
#include "platform/thread.h"

namespace lumivale::gql {
namespace {

std::string without_spans(std::string tree) {
  static const std::regex only_span(" \\{ span: Span \\{ start: \\d+, end: \\d+ \\} \\}");
  static const std::regex span(", span: Span \\{ start: \\d+, end: \\d+ \\}");
  return std::regex_replace(std::regex_replace(tree, only_span, ""), span, "");
}

// The error line, or the program's tree without its spans.
std::string parse(std::string_view text) {
  ProgramParse r = parse_gql_program(text);
  if (!r.program) return render_gql_errors(r.errors);
  return without_spans(diagnostic_text(*r.program));
}

// Whether the tree of `text` holds every one of `parts` (spans left out).
void expect_holds(std::string_view text, const std::vector<std::string>& parts) {
  std::string tree = parse(text);
  for (const std::string& part : parts) {
    EXPECT_NE(tree.find(part), std::string::npos) << text << "\nlacks: " << part << "\ntree: " << tree;
  }
}

struct Case {
  std::string text;
  std::string expected;
};

const std::string kDispatch =
    "expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, `REMOVE`, "
    "`DELETE`, `CALL`, `RETURN`, or `FINISH`, found ";
const std::string kBodyStart =
    "expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `CALL`, `RETURN`, or `}`, found ";

TEST(GqlParser, BodiesEndAtReturnFinishOrAfterAWrite) {
  const std::vector<Case> cases = {
      {"MATCH (n)", "GQL: 9..9: read-only query is missing a `RETURN` or `FINISH` clause"},
      {"MATCH (n);", "GQL: 9..10: read-only query is missing a `RETURN` or `FINISH` clause"},
      {"MATCH (n) UNION RETURN 1", "GQL: 10..15: read-only query is missing a `RETURN` or `FINISH` clause"},
      {"MATCH (n) CALL { MATCH (m) RETURN m }",
       "GQL: 37..37: read-only query is missing a `RETURN` or `FINISH` clause"},
      {"; RETURN 1", "GQL: 0..1: expected a clause to begin a query body"},
      {"RETURN 1 UNION", "GQL: 14..14: expected a clause to begin a query body"},
      {"RETURN 1 UNION ALL; RETURN 2", "GQL: 18..19: expected a clause to begin a query body"},
      {"INSERT (n) NEXT RETURN 1", "GQL: 11..15: " + kDispatch + "keyword `NEXT`"},
      {"INSERT (n) COMMIT", "GQL: 11..17: " + kDispatch + "keyword `COMMIT`"},
      {"MATCH (n) WITH n ORDER BY n.a WHERE n.b > 0 RETURN n",
       "GQL: 30..35: " + kDispatch + "keyword `WHERE`"},
      {"MATCH (n) WITH n LIMIT 1 SKIP 2 RETURN n", "GQL: 25..29: " + kDispatch + "keyword `SKIP`"},
      {"OPTIONAL RETURN 1", "GQL: 0..8: " + kDispatch + "keyword `OPTIONAL`"},
      {"MATCH (n) DETACH n", "GQL: 10..16: " + kDispatch + "keyword `DETACH`"},
      {"MATCH (n) RETURN n }", "GQL: 19..20: " + kDispatch + "`}`"},
      {"x RETURN 1", "GQL: 0..1: " + kDispatch + "identifier `x`"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
  // Complete bodies.
  for (std::string text : {"INSERT (n)", "MATCH (n) DELETE n", "MATCH (n) SET n.a = 1;",
                           "MATCH (n) REMOVE n.a UNION INSERT (m)", "CALL db.labels", "MATCH (n) FINISH",
                           "MATCH (n) RETURN n MATCH (m) RETURN m"}) {
    EXPECT_EQ(parse(text).find("GQL:"), std::string::npos) << text << ": " << parse(text);
  }
  // RETURN ends the body even when another clause follows: two statements.
  ProgramParse r = parse_gql_program("MATCH (n) RETURN n MATCH (m) RETURN m");
  ASSERT_TRUE(r.program);
  EXPECT_EQ(r.program->statements.size(), 2u);
  EXPECT_EQ(r.program->statements[0].as<CompositeQuery>()->body.clauses.size(), 2u);
}

TEST(GqlParser, ClauseItems) {
  expect_holds("MATCH (n) SET n.a = 1, n += $m, n:A:B RETURN n",
               {"Set(SetClause { items: [Property { target: Property { base: Variable { name: \"n\" }, "
                "name: \"a\" }, value: IntegerLit { value: 1 } }, Merge { target: Variable { name: "
                "\"n\" }, value: Parameter { name: \"m\" } }, Labels { target: Variable { name: "
                "\"n\" }, labels: [\"A\", \"B\"] }] })"});
  expect_holds("MATCH (n), (m) REMOVE n:A:B, m.x, n DETACH DELETE n, m",
               {"Remove(RemoveClause { items: [Labels { target: Variable { name: \"n\" }, labels: "
                "[\"A\", \"B\"] }, Property { target: Property { base: Variable { name: \"m\" }, "
                "name: \"x\" } }, Property { target: Variable { name: \"n\" } }] })",
                "Delete(DeleteClause { detach: true, targets: [Variable { name: \"n\" }, Variable { "
                "name: \"m\" }] })"});
  expect_holds("CALL db.labels", {"Call(CallClause { name: [\"db\", \"labels\"], args: [], yields: [] })"});
  expect_holds("CALL f() YIELD a AS b, node",
               {"yields: [YieldItem { field: \"a\", alias: Some(\"b\") }, YieldItem { field: "
                "\"node\", alias: None }]"});
  expect_holds("CALL { RETURN 1 } CALL () { RETURN 2 } CALL (x, y) { RETURN 3 } FINISH",
               {"CallSubquery(CallSubqueryClause { imports: None,",
                "CallSubquery(CallSubqueryClause { imports: Some([]),",
                "CallSubquery(CallSubqueryClause { imports: Some([\"x\", \"y\"]),", "Finish"});
  expect_holds("CALL f(g(1)) YIELD x INSERT (n)",
               {"Call(CallClause { name: [\"f\"], args: [FunctionCall { name: \"g\""});
  expect_holds("FILTER WHERE x > 1 FILTER x > 1 RETURN x",
               {"Filter(FilterClause { predicate: Binary { op: Gt, lhs: Variable { name: \"x\" }, rhs: "
                "IntegerLit { value: 1 } } }), Filter(FilterClause { predicate: Binary { op: Gt, lhs: "
                "Variable { name: \"x\" }, rhs: IntegerLit { value: 1 } } })"});
  expect_holds("LET a = 1, b = a RETURN b",
               {"Let(LetClause { bindings: [(\"a\", IntegerLit { value: 1 }), (\"b\", Variable { "
                "name: \"a\" })] })"});
  expect_holds("MATCH (n) RETURN n ORDER BY n.a, n.b DESC",
               {"order_by: [OrderItem { expr: Property { base: Variable { name: \"n\" }, name: \"a\" "
                "}, direction: Asc }, OrderItem { expr: Property { base: Variable { name: \"n\" }, "
                "name: \"b\" }, direction: Desc }]"});
  // Spans of items: an order item without a direction ends with its key.
  ProgramParse r = parse_gql_program("RETURN 1 AS one ORDER BY x DESC, y");
  ASSERT_TRUE(r.program);
  const auto* ret = r.program->statements[0].as<CompositeQuery>()->body.clauses[0].as<ReturnClause>();
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->items[0].span, (Span{7, 15}));
  EXPECT_EQ(ret->order_by[0].span, (Span{25, 31}));
  EXPECT_EQ(ret->order_by[1].span, (Span{33, 34}));
  EXPECT_EQ(ret->span, (Span{0, 34}));
}

TEST(GqlParser, ClauseErrors) {
  const std::vector<Case> cases = {
      {"MATCH (n) SET n.a > 1", "GQL: 18..19: expected `=`, `+=`, or `:` after SET target, found `>`"},
      {"MATCH (n) SET n RETURN n", "GQL: 16..22: expected `=`, `+=`, or `:` after SET target, found keyword `RETURN`"},
      {"MATCH (n) SET n:1 RETURN n", "GQL: 16..17: expected a name, found integer `1`"},
      {"LET x 1 RETURN x", "GQL: 6..7: expected `=` after LET binding name"},
      {"UNWIND [1] x RETURN x", "GQL: 11..12: expected keyword `AS`, found identifier `x`"},
      {"FOR x [1] RETURN x", "GQL: 6..7: expected keyword `IN`, found `[`"},
      {"CALL f(1 RETURN 1", "GQL: 9..15: expected `)` to close CALL argument list"},
      {"CALL (x) RETURN x", "GQL: 5..6: expected a name, found `(`"},
      {"CALL (x y) { RETURN x } RETURN 1", "GQL: 8..9: expected `)` to close CALL import list"},
      {"CALL { RETURN 1 RETURN 2 }", "GQL: 16..22: expected `}` to close CALL subquery body"},
      {"CALL { }", "GQL: 7..8: `EXISTS { }` requires at least one clause or a pattern"},
      {"CALL f() YIELD 1", "GQL: 15..16: expected a name, found integer `1`"},
      {"MATCH (n) RETURN n AS", "GQL: 21..21: expected a name, found end of input"},
      {"MATCH (n) RETURN n ORDER n", "GQL: 25..26: expected keyword `BY`, found identifier `n`"},
      {"MATCH (n) DELETE", "GQL: 16..16: expected an expression, found end of input"},
      {"MATCH (n) REMOVE n:", "GQL: 19..19: expected a name, found end of input"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(GqlParser, SubqueryBodies) {
  expect_holds("RETURN EXISTS { (a)-->(b), (b)-->(c) }",
               {"ExistsSubquery { body: QueryBody { clauses: [Match(MatchClause { optional: false, "
                "path_mode: Default, path_selector: All, patterns: [PathPattern {"});
  // The pattern-only form spans from the body's first token to its last pattern.
  ProgramParse r = parse_gql_program("RETURN EXISTS { (a)-->(b) MATCH (c) RETURN c }");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  const auto* ret = r.program->statements[0].as<CompositeQuery>()->body.clauses[0].as<ReturnClause>();
  const auto* exists = ret->items[0].expr.as<expr::ExistsSubquery>();
  ASSERT_NE(exists, nullptr);
  EXPECT_EQ(exists->span, (Span{7, 46}));
  EXPECT_EQ(exists->body->span, (Span{16, 44}));
  ASSERT_EQ(exists->body->clauses.size(), 3u);
  EXPECT_EQ(exists->body->clauses[0].span(), (Span{16, 25}));
  expect_holds("CALL { CALL (n) { RETURN n } CALL db.labels() RETURN 1 } FINISH",
               {"CallSubquery(CallSubqueryClause { imports: Some([\"n\"])",
                "Call(CallClause { name: [\"db\", \"labels\"]"});

  const std::vector<std::pair<std::string, GqlError>> errors = {
      {"RETURN EXISTS { }", {"`EXISTS { }` requires at least one clause or a pattern", 16, 17, GqlErrorKind::Syntax}},
      {"RETURN EXISTS { MATCH (n)",
       {"unexpected end of input inside `EXISTS { \u2026 }` subquery", 25, 25, GqlErrorKind::Incomplete}},
      {"MATCH (n) CALL { MATCH (m)", {"unexpected end of input inside `EXISTS { \u2026 }` subquery", 26, 26, GqlErrorKind::Incomplete}},
      {"RETURN EXISTS {", {"unexpected end of input inside `EXISTS { \u2026 }` subquery", 15, 15, GqlErrorKind::Incomplete}},
      {"RETURN EXISTS { (a)-->(b) WHERE a.x = 1 }", {kBodyStart + "keyword `WHERE`", 26, 31, GqlErrorKind::Syntax}},
      {"RETURN EXISTS { SET n.x = 1 }", {kBodyStart + "keyword `SET`", 16, 19, GqlErrorKind::Syntax}},
      {"RETURN EXISTS { INSERT (n) }", {kBodyStart + "keyword `INSERT`", 16, 22, GqlErrorKind::Syntax}},
      {"RETURN EXISTS { FINISH }", {kBodyStart + "keyword `FINISH`", 16, 22, GqlErrorKind::Syntax}},
      {"RETURN EXISTS { OPTIONAL WITH x }", {kBodyStart + "keyword `OPTIONAL`", 16, 24, GqlErrorKind::Syntax}},
      {"RETURN EXISTS { MATCH (n) RETURN n MATCH (m) }",
       {"expected `}` to close EXISTS subquery body", 35, 40, GqlErrorKind::Syntax}},
  };
  for (const auto& [text, want] : errors) {
    ProgramParse p = parse_gql_program(text);
    ASSERT_FALSE(p.program) << text;
    ASSERT_EQ(p.errors.size(), 1u) << text;
    EXPECT_EQ(p.errors[0].message, want.message) << text;
    EXPECT_EQ(p.errors[0].start, want.start) << text;
    EXPECT_EQ(p.errors[0].end, want.end) << text;
    EXPECT_EQ(p.errors[0].kind, want.kind) << text;
  }
  // LET is read inside bodies although the message does not name it.
  EXPECT_EQ(parse("RETURN EXISTS { LET x = 1 RETURN x }").find("GQL:"), std::string::npos);
}

TEST(GqlParser, SeparatorsAndNextYield) {
  const std::vector<Case> cases = {
      {"RETURN 1 RETURN 2", "[Semicolon]"},
      {"RETURN 1;; RETURN 2", "[Semicolon]"},
      {"RETURN 1 NEXT RETURN 2", "[Next]"},
      {"RETURN 1 NEXT NEXT RETURN 2", "[Next]"},
      {"RETURN 1 NEXT; RETURN 2", "[Next]"},
      {"RETURN 1 ; NEXT RETURN 2", "[Next]"},
      {"RETURN 1 NEXT YIELD a AS b, c; RETURN 2",
       "[NextYield([NextYieldItem { name: \"a\", alias: Some(\"b\") }, NextYieldItem { name: \"c\", "
       "alias: None }])]"},
      {"RETURN 1 NEXT YIELD; RETURN 2", "[NextYield([])]"},
      {"RETURN 1 NEXT YIELD a,; RETURN 2", "[NextYield([NextYieldItem { name: \"a\", alias: None }])]"},
      {"RETURN 1 NEXT YIELD Match AS `m`; RETURN 2",
       "[NextYield([NextYieldItem { name: \"Match\", alias: Some(\"m\") }])]"},
      {"RETURN 1 NEXT YIELD a NEXT RETURN 2", "[Next]"},
      {"RETURN 1;", "[]"},
      {"RETURN 1 NEXT", "[]"},
      {"RETURN 1 NEXT YIELD a", "[]"},
      {"", "[]"},
      {"/* only */ -- comments", "[]"},
  };
  for (const Case& c : cases) {
    ProgramParse r = parse_gql_program(c.text);
    ASSERT_TRUE(r.program) << c.text << ": " << render_gql_errors(r.errors);
    EXPECT_EQ(diagnostic_text(r.program->separators), c.expected) << c.text;
    std::size_t statements = r.program->statements.size();
    EXPECT_EQ(r.program->separators.size(), statements == 0 ? 0 : statements - 1) << c.text;
  }
  ProgramParse empty = parse_gql_program("  -- nothing");
  ASSERT_TRUE(empty.program);
  // A program of only comments spans nothing at its end of input, never ending before it starts.
  EXPECT_EQ(empty.program->span, (Span{12, 12}));
  ProgramParse block = parse_gql_program("/* c */");
  ASSERT_TRUE(block.program);
  EXPECT_EQ(block.program->span, (Span{7, 7}));
  ProgramParse two = parse_gql_program(" RETURN 1; RETURN 2; ");
  ASSERT_TRUE(two.program);
  EXPECT_EQ(two.program->span, (Span{1, 20}));
  // A keyword after a comma is one more item; the statement after it then fails.
  EXPECT_EQ(parse("RETURN 1 NEXT YIELD a, MATCH (n) RETURN n"),
            "GQL: 29..30: " + kDispatch + "`(`");
}

TEST(GqlParser, UseTransactionsAndConditionals) {
  expect_holds("USE g", {"Use(UseStatement { name: \"g\", target: Simple(\"g\") })"});
  expect_holds("USE a.b.c", {"UseStatement { name: \"a\", target: Dotted { components: [\"a\", \"b\", \"c\"] } }"});
  ProgramParse r = parse_gql_program("USE f(1, (2, 3), x)");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  EXPECT_EQ(diagnostic_text(*r.program->statements[0].as<UseStatement>()),
            "UseStatement { name: \"f\", target: Invocation { components: [\"f\"], args: [Span { "
            "start: 6, end: 7 }, Span { start: 9, end: 15 }, Span { start: 17, end: 18 }] }, span: "
            "Span { start: 0, end: 19 } }");
  // Only parentheses count: a comma inside brackets still splits.
  r = parse_gql_program("USE f([1, 2])");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  EXPECT_EQ(diagnostic_text(r.program->statements[0].as<UseStatement>()->target),
            "Invocation { components: [\"f\"], args: [Span { start: 6, end: 8 }, Span { start: 10, end: 12 }] }");
  r = parse_gql_program("USE f(a,) USE g.h((x), (y");
  ASSERT_FALSE(r.program);
  EXPECT_EQ(render_gql_errors(r.errors), "GQL: 25..25: unterminated USE function argument list");
  EXPECT_EQ(r.errors[0].kind, GqlErrorKind::Incomplete);
  r = parse_gql_program("USE f(a,) USE g.h((x), y)");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  EXPECT_EQ(diagnostic_text(r.program->statements[0].as<UseStatement>()->target),
            "Invocation { components: [\"f\"], args: [Span { start: 6, end: 7 }, Span { start: 8, end: 8 }] }");
  EXPECT_EQ(diagnostic_text(r.program->statements[1].as<UseStatement>()->target),
            "Invocation { components: [\"g\", \"h\"], args: [Span { start: 18, end: 21 }, Span { start: 23, end: 24 }] }");

  const std::vector<Case> blocks = {
      {"START TRANSACTION READ ONLY MATCH (n) RETURN n COMMIT", "1 true"},
      {"START TRANSACTION READ WRITE RETURN 1; RETURN 2 ROLLBACK", "2 false"},
      {"START TRANSACTION READ; NEXT RETURN 1 NEXT COMMIT", "1 false"},
      {"START TRANSACTION COMMIT", "0 false"},
      {"START TRANSACTION START TRANSACTION READ ONLY COMMIT ROLLBACK", "1 false"},
  };
  for (const Case& c : blocks) {
    ProgramParse b = parse_gql_program(c.text);
    ASSERT_TRUE(b.program) << c.text << ": " << render_gql_errors(b.errors);
    ASSERT_EQ(b.program->statements.size(), 1u) << c.text;
    const auto* block = b.program->statements[0].as<TransactionBlock>();
    ASSERT_NE(block, nullptr) << c.text;
    EXPECT_EQ(std::to_string(block->statements.size()) + (block->read_only ? " true" : " false"), c.expected)
        << c.text;
    EXPECT_EQ(block->span, (Span{0, c.text.size()})) << c.text;
  }

  r = parse_gql_program("WHEN $x THEN RETURN 1 ELSE RETURN 2 END WHEN RETURN 3");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  ASSERT_EQ(r.program->statements.size(), 2u);
  const auto* cond = r.program->statements[0].as<Conditional>();
  ASSERT_NE(cond, nullptr);
  EXPECT_TRUE(cond->else_branch);
  EXPECT_EQ(cond->span, (Span{0, 44}));
  r = parse_gql_program("WHEN true THEN WHEN false THEN INSERT (n)");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  cond = r.program->statements[0].as<Conditional>();
  ASSERT_NE(cond, nullptr);
  EXPECT_NE(cond->then_branch->as<Conditional>(), nullptr);
  EXPECT_FALSE(cond->else_branch);

  const std::vector<Case> errors = {
      {"START TRANSACTION MATCH (n) RETURN n", "GQL: 36..36: expected `COMMIT` or `ROLLBACK` to close transaction"},
      {"START work", "GQL: 6..10: expected keyword `TRANSACTION`, found identifier `work`"},
      {"START TRANSACTION INSERT (n) COMMIT", "GQL: 29..35: " + kDispatch + "keyword `COMMIT`"},
      {"WHEN true THEN RETURN 1 END", "GQL: 24..27: " + kDispatch + "keyword `END`"},
      {"WHEN true RETURN 1", "GQL: 10..16: expected keyword `THEN`, found keyword `RETURN`"},
      {"USE", "GQL: 3..3: expected a name, found end of input"},
      {"USE a.", "GQL: 6..6: expected a name, found end of input"},
  };
  for (const Case& c : errors) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(GqlParser, CatalogStatements) {
  expect_holds("CREATE INDEX FOR (n:Person) ON (n.name)",
               {"CreateIndex(CreateIndexStatement { name: None, variable: \"n\", label: \"Person\", property: \"name\" })"});
  expect_holds("CREATE INDEX idx FOR (n:Person) ON (m.name)",
               {"CreateIndexStatement { name: Some(\"idx\"), variable: \"n\", label: \"Person\", property: \"name\" }"});
  expect_holds("CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.id IS UNIQUE",
               {"CreateConstraintStatement { name: Some(\"c\"), variable: \"n\", label: \"Person\", property: \"id\", kind: Unique }"});
  expect_holds("CREATE CONSTRAINT FOR (n:Person) REQUIRE n.id IS NOT NULL",
               {"CreateConstraintStatement { name: None, variable: \"n\", label: \"Person\", property: \"id\", kind: NotNull }"});
  expect_holds("DROP SCHEMA IF EXISTS /a/b",
               {"DropSchema(DropCatalogObject { path: CatalogPath { segments: [\"a\", \"b\"], absolute: true }, if_exists: true })"});
  expect_holds("DROP GRAPH TYPE t; DROP INDEX i; DROP CONSTRAINT c",
               {"DropGraphType(DropCatalogObject { path: CatalogPath { segments: [\"t\"], absolute: false }, if_exists: false })",
                "DropIndex { name: \"i\" }", "DropConstraint { name: \"c\" }"});
  expect_holds("CREATE GRAPH g LIKE h AS COPY OF k",
               {"graph_type: Some(CopyOf { source: CatalogPath { segments: [\"k\"], absolute: false }, base: Like(CatalogPath { segments: [\"h\"], absolute: false }) })"});
  expect_holds("CREATE GRAPH TYPE t ANY AS COPY OF /u",
               {"CreateGraphType { path: CatalogPath { segments: [\"t\"], absolute: false }, spec: CopyOf { source: CatalogPath { segments: [\"u\"], absolute: true }, base: Any } }"});
  // Without a name the path is empty, spanning nothing at the token that follows GRAPH.
  ProgramParse r = parse_gql_program("CREATE GRAPH  ANY");
  ASSERT_TRUE(r.program);
  EXPECT_EQ(diagnostic_text(r.program->statements[0].as<CreateGraphStatement>()->name),
            "CatalogPath { segments: [], absolute: false, span: Span { start: 14, end: 14 } }");
  // IF NOT EXISTS reads no graph type: ANY is left to the next statement.
  EXPECT_EQ(parse("CREATE GRAPH IF NOT EXISTS g ANY"), "GQL: 29..32: " + kDispatch + "keyword `ANY`");

  // Graph-type bodies: value types, then bodies that are skipped whole.
  const std::vector<Case> types = {
      {"BOOL", "Boolean"}, {"BOOLEAN", "Boolean"}, {"INT", "Integer"}, {"INTEGER", "Integer"},
      {"SIGNED INTEGER", "Integer"}, {"FLOAT", "Float"}, {"STRING", "String"}, {"VARCHAR", "String"},
      {"DATE", "Date"}, {"LOCAL_TIME", "LocalTime"}, {"LOCAL TIME", "LocalTime"},
      {"LOCAL_DATETIME", "LocalDatetime"}, {"LOCAL DATETIME", "LocalDatetime"}, {"TIME", "ZonedTime"},
      {"ZONED_TIME", "ZonedTime"}, {"ZONED TIME", "ZonedTime"}, {"DATETIME", "ZonedDatetime"},
      {"ZONED_DATETIME", "ZonedDatetime"}, {"ZONED DATETIME", "ZonedDatetime"}, {"DURATION", "Duration"},
      {"ANY", "Any"}, {"INT | FLOAT | STRING", "Union([Integer, Float, String])"},
  };
  for (const Case& c : types) {
    expect_holds("CREATE GRAPH TYPE t { NODE { p " + c.text + " } }",
                 {"PropertyTypeSpec { name: \"p\", value_type: " + c.expected + ", not_null: false }"});
    expect_holds("CREATE GRAPH TYPE t { NODE { p :: " + c.text + " NOT NULL } }",
                 {"value_type: " + c.expected + ", not_null: true"});
  }
  for (std::string body : {"{ (a)-[:KNOWS]->(b) }", "{ NODE { name STRNG } }", "{ NODE { a INT | } }",
                           "{ NODE { a LOCAL } }", "{ NODE { a INT NOT } }", "{ NODE :`x` & }",
                           "{ NODE A, }", "{ (a { x INT }) x }", "{ (a :A B) }", "{ EDGE { { } } }",
                           "{ NODE `N` }"}) {
    ProgramParse g = parse_gql_program("CREATE GRAPH TYPE t " + body + " RETURN 1");
    ASSERT_TRUE(g.program) << body << ": " << render_gql_errors(g.errors);
    const auto* create = g.program->statements.at(0).as<statement::CreateGraphType>();
    ASSERT_NE(create, nullptr) << body;
    const auto* spec = std::get_if<graph_type::Body>(&create->spec.node);
    ASSERT_NE(spec, nullptr) << body;
    EXPECT_FALSE(spec->body.elements) << body;
    EXPECT_EQ(spec->body.span, (Span{20, 20 + body.size()})) << body;
    EXPECT_EQ(g.program->statements.size(), 2u) << body;
  }

  const std::vector<Case> errors = {
      {"CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.id IS KEY",
       "GQL: 51..54: expected `UNIQUE` or `NOT NULL`, found keyword `KEY`"},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.id IS NOT UNIQUE",
       "GQL: 50..56: expected keyword `NULL`, found keyword `UNIQUE`"},
      {"CREATE CONSTRAINT c ON (n:P) REQUIRE n.id IS UNIQUE", "GQL: 20..22: expected keyword `FOR`, found keyword `ON`"},
      {"CREATE CONSTRAINT c FOR n:P", "GQL: 24..25: expected `(` after `FOR`"},
      {"CREATE CONSTRAINT c FOR (n P)", "GQL: 27..28: expected `:` before label"},
      {"CREATE CONSTRAINT c FOR (n:P REQUIRE", "GQL: 29..36: expected `)` to close FOR pattern"},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n id", "GQL: 40..42: expected `.` before property"},
      {"CREATE INDEX i FOR (n:P) ON n.x", "GQL: 28..29: expected `(` after `ON`"},
      {"CREATE INDEX i FOR (n:P) ON (n x)", "GQL: 31..32: expected `.` before property"},
      {"CREATE INDEX i FOR (n:P) ON (n.x", "GQL: 32..32: expected `)` to close ON pattern"},
      {"DROP GRAPH graph", "GQL: 11..16: expected a path segment name, found keyword `GRAPH`"},
      {"DROP TABLE t", "GQL: 5..10: expected `GRAPH`, `INDEX`, or `CONSTRAINT` after `DROP`, found keyword `TABLE`"},
      {"DROP GRAPH IF g", "GQL: 14..15: expected keyword `EXISTS`, found identifier `g`"},
      {"DROP SCHEMA /a/", "GQL: 15..15: expected a path segment name, found end of input"},
      {"DROP INDEX", "GQL: 10..10: expected a name, found end of input"},
      {"CREATE GRAPH TYPE IF NOT EXISTS t", "GQL: 18..20: expected a path segment name, found keyword `IF`"},
      {"CREATE GRAPH IF EXISTS g", "GQL: 16..22: expected keyword `NOT`, found keyword `EXISTS`"},
      {"CREATE GRAPH g LIKE h AS COPY k", "GQL: 30..31: expected keyword `OF`, found identifier `k`"},
      {"CREATE GRAPH TYPE t { NODE { name STRNG }",
       "GQL: 41..41: unterminated graph-type body \u2014 expected `}`"},
  };
  for (const Case& c : errors) EXPECT_EQ(parse(c.text), c.expected) << c.text;
  ProgramParse unterminated = parse_gql_program("CREATE GRAPH g { NODE {");
  ASSERT_FALSE(unterminated.program);
  EXPECT_EQ(unterminated.errors.at(0).kind, GqlErrorKind::Incomplete);
}

// ---- The nesting bound ----

// The engine's worker threads have 2 MiB in the release build; sanitizer builds pass their larger
// test stack in LUMIVALE_TEST_STACK_KB (in KiB).
std::size_t worker_stack() {
  std::size_t bytes = std::size_t{2} << 20;
  if (const char* kb = std::getenv("LUMIVALE_TEST_STACK_KB")) {
    bytes = std::max(bytes, static_cast<std::size_t>(std::strtoull(kb, nullptr, 10)) << 10);
  }
  return bytes;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every nesting construct of statements and patterns, alone and mixed with expressions: just under
// the bound it parses (and copies) on a worker's stack, far beyond it fails with the one message.
TEST(GqlParser, DeepNestingIsRefusedWithAnOrderlyError) {
  struct Form {
    std::string prefix, open, middle, close, suffix;
    int shallow;  // repetitions that stay just under the bound
    std::string text(int n) const { return prefix + repeat(open, n) + middle + repeat(close, n) + suffix; }
  };
  const std::vector<Form> forms = {
      // A subquery body counts two levels.
      {"", "RETURN EXISTS { ", "RETURN 1", " }", "", 495},
      {"", "CALL { ", "RETURN 1", " } RETURN 1", "", 495},
      {"MATCH (n) WHERE ", "EXISTS { MATCH (a) WHERE ", "true", " }", " RETURN n", 495},
      {"", "START TRANSACTION ", "RETURN 1", " COMMIT", "", 990},
      {"", "WHEN x THEN ", "RETURN 1", "", "", 990},
      {"", "MATCH (a {p: EXISTS { ", "(b)", " }}) RETURN a", "", 245},
      {"", "MATCH (a)-[{p: EXISTS { ", "(b)", " }}]->(c) RETURN a", "", 245},
      {"", "RETURN EXISTS { MATCH (x)((a {p: EXISTS { ", "(b)", " }})-->(b)){2} RETURN x }", "", 140},
      {"MATCH (n:", "(", "A", ")", ") RETURN n", 990},
      {"MATCH (n {p: ", "(", "1", ")", "}) RETURN n", 990},
  };
  const std::string nested = "query is nested too deeply (more than 1000 levels)";
  for (const Form& form : forms) {
    std::string shallow, deep, copied;
    platform::run_on_thread_with_stack(worker_stack(), [&] {
      ProgramParse r = parse_gql_program(form.text(form.shallow));
      if (r.program) {
        GqlProgram copy = *r.program;
        copied = diagnostic_text(copy);
        shallow = diagnostic_text(*r.program);
      } else {
        shallow = render_gql_errors(r.errors);
      }
      deep = render_gql_errors(parse_gql_program(form.text(3000)).errors);
    });
    EXPECT_EQ(shallow.find("GQL:"), std::string::npos) << form.open << ": " << shallow.substr(0, 300);
    EXPECT_EQ(copied, shallow) << form.open;
    EXPECT_NE(deep.find(nested), std::string::npos) << form.open << ": " << deep.substr(0, 300);
  }
  std::string got;
  platform::run_on_thread_with_stack(worker_stack(), [&] {
    got = render_gql_errors(
        parse_gql_program("MATCH (n:" + repeat("(", 10000) + "A" + repeat(")", 10000) + ") RETURN n").errors);
  });
  EXPECT_NE(got.find(nested), std::string::npos) << got.substr(0, 200);
}

// ---- The corpus ----

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(GqlParser, ProgramCorpus) {
  const char* source = std::getenv("LUMIVALE_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "LUMIVALE_SOURCE_DIR is not set";
  const std::filesystem::path dir = std::filesystem::path(source) / "tests" / "gql" / "programs";
  const bool update = std::getenv("UPDATE") != nullptr && std::string(std::getenv("UPDATE")) == "1";
  std::vector<std::filesystem::path> programs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".gql") programs.push_back(entry.path());
  }
  std::sort(programs.begin(), programs.end());
  EXPECT_GE(programs.size(), 40u);
  for (const auto& program : programs) {
    const std::string text = read_file(program);
    ProgramParse r = parse_gql_program(text);
    std::filesystem::path tree_file = program, error_file = program;
    tree_file.replace_extension(".tree");
    error_file.replace_extension(".err");
    const std::filesystem::path& expected_file = r.program ? tree_file : error_file;
    const std::string got =
        (r.program ? diagnostic_text(*r.program, true) : render_gql_errors(r.errors)) + "\n";
    if (update) {
      std::filesystem::remove(r.program ? error_file : tree_file);
      std::ofstream(expected_file, std::ios::binary) << got;
      continue;
    }
    if (!std::filesystem::exists(expected_file)) {
      ADD_FAILURE() << program.filename() << " gives " << (r.program ? "a tree" : "an error")
                    << ", and " << expected_file.filename() << " is missing:\n"
                    << got.substr(0, 400);
      continue;
    }
    EXPECT_EQ(got, read_file(expected_file)) << program.filename();
    if (r.program) {
      GqlProgram copy = *r.program;
      EXPECT_EQ(diagnostic_text(copy, true), got.substr(0, got.size() - 1)) << program.filename();
    }
  }
}

}  // namespace
}  // namespace lumivale::gql
