// Index, constraint, SHOW and ANALYZE statements: the payloads they build (generated names, the
// IF [NOT] EXISTS flags, OPTIONS settings, canonical constraint kinds, the SHOW type filter),
// their exact errors and positions, and OPTIONS content that must never crash the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::cypher {
namespace {

using parser::parse_query;

struct TreeCase {
  std::string text;
  std::string statement;  // the full rendering of the parsed statement
};

// Each parses to exactly the expected statement, in Run mode, and its copy renders alike.
void expect_trees(const std::vector<TreeCase>& cases) {
  for (const auto& c : cases) {
    try {
      const ast::ParsedStatement parsed = parse_query(c.text);
      EXPECT_EQ(ast::render(parsed.statement), c.statement) << c.text;
      EXPECT_EQ(ast::render(ast::clone(parsed.statement)), c.statement) << c.text;
      EXPECT_EQ(parsed.mode, ast::StatementMode::Run) << c.text;
    } catch (const CypherError& e) {
      ADD_FAILURE() << c.text << " failed: " << e.what();
    }
  }
}

struct ErrorCase {
  std::string text;
  std::size_t position;
  std::string message;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    try {
      const ast::ParsedStatement parsed = parse_query(c.text);
      ADD_FAILURE() << "parsed: " << c.text << " as " << ast::render(parsed.statement);
    } catch (const CypherError& e) {
      EXPECT_EQ(e.kind(), CypherError::Kind::Syntax) << c.text;
      EXPECT_EQ(e.message(), c.message) << c.text;
      EXPECT_EQ(e.position(), c.position) << c.text;
    }
  }
}

std::string create_index(const std::string& name, const std::string& label,
                         const std::string& property, const std::string& extra = "",
                         bool if_not_exists = false) {
  return "CreateIndex { name: \"" + name + "\", label: \"" + label + "\", property: \"" + property +
         "\", extra_properties: [" + extra +
         "], if_not_exists: " + (if_not_exists ? "true" : "false") + " }";
}

std::string edge_index(const std::string& name, const std::string& type,
                       const std::string& property, const std::string& extra = "",
                       bool if_not_exists = false) {
  return "CreateEdgeIndex { name: \"" + name + "\", rel_type: \"" + type +
         "\", extra_properties: [" + extra + "], property: " + property +
         ", if_not_exists: " + (if_not_exists ? "true" : "false") + " }";
}

std::string vector_index(const std::string& dimensions, const std::string& similarity,
                         const std::string& quantization, bool if_not_exists = false) {
  return "CreateVectorIndex { name: \"v\", label: \"Doc\", property: \"emb\", dimensions: " +
         dimensions + ", similarity: \"" + similarity + "\", quantization: " + quantization +
         ", if_not_exists: " + (if_not_exists ? "true" : "false") + " }";
}

std::string constraint(const std::string& label, const std::string& property,
                       const std::string& extra, const std::string& kind, bool relationship,
                       bool if_not_exists = false) {
  return "CreateConstraint { name: \"c\", label: \"" + label + "\", property: \"" + property +
         "\", extra_properties: [" + extra + "], kind: \"" + kind +
         "\", is_relationship: " + (relationship ? "true" : "false") +
         ", if_not_exists: " + (if_not_exists ? "true" : "false") + " }";
}

const char kVectorStart[] = "CREATE VECTOR INDEX v FOR (n:Doc) ON n.emb OPTIONS ";

TEST(SchemaParserIndex, NamesTargetsAndIfNotExists) {
  expect_trees({
      {"CREATE INDEX FOR (n:Person) ON (n.name)",
       create_index("index_Person_name", "Person", "name")},
      {"CREATE INDEX ON :Person(name)", create_index("idx_Person_name", "Person", "name")},
      {"create index on :`My Label`(`a b`);", create_index("idx_My Label_a b", "My Label", "a b")},
      {"CREATE INDEX ix FOR (n:P) ON (n.a, m.b, n.c)", create_index("ix", "P", "a", R"("b", "c")")},
      {"CREATE INDEX ix IF NOT EXISTS FOR (n:P) ON (n.a)", create_index("ix", "P", "a", "", true)},
      {"CREATE INDEX ix if not exists FOR (n:P) ON (n.a)", create_index("ix", "P", "a", "", true)},
      // The FOR-form compares IF after full Unicode upper-casing: the dotless i upper-cases to I.
      {"CREATE INDEX ix `ıf` NOT EXISTS FOR (n:P) ON (n.a)",
       create_index("ix", "P", "a", "", true)},
      {"CREATE INDEX $ix FOR (n:P) ON (n.a)", create_index("\\u{1}param\\u{1}ix", "P", "a")},
      {"CREATE RANGE INDEX FOR (n:P) ON (n.a, n.b)", create_index("index_P_a", "P", "a", R"("b")")},
      {"CREATE INDEX ix FOR ()-[r:T]->() ON (r.w)", edge_index("ix", "T", R"(Some("w"))")},
      {"CREATE RANGE INDEX ix FOR ()<-[r:T]-() ON (r.w)", edge_index("ix", "T", R"(Some("w"))")},
      {"CREATE INDEX FOR ()<-[r:T]->() ON (r.w, r.v)",
       edge_index("index_T_w", "T", R"(Some("w"))", R"("v")")},
      {"CREATE RANGE INDEX e IF NOT EXISTS FOR ()-[r:T]-() ON (r.w)",
       edge_index("e", "T", R"(Some("w"))", "", true)},
      {"CREATE EDGE INDEX ON :KNOWS", edge_index("eidx_KNOWS", "KNOWS", "None")},
      {"CREATE edge INDEX ON :KNOWS(since)",
       edge_index("eidx_KNOWS_since", "KNOWS", R"(Some("since"))")},
      {"DROP EDGE INDEX eidx_KNOWS", R"(DropEdgeIndex { name: "eidx_KNOWS" })"},
      {"DROP INDEX ix", R"(DropIndex { name: "ix", if_exists: false })"},
      {"DROP INDEX ix IF EXISTS", R"(DropIndex { name: "ix", if_exists: true })"},
      {"DROP INDEX $name", R"(DropIndex { name: "\u{1}param\u{1}name", if_exists: false })"},
  });
}

TEST(SchemaParserIndex, TextPointAndFulltextForms) {
  expect_trees({
      {"CREATE TEXT INDEX t FOR (n:P) ON (n.a)",
       R"(CreateTextIndex { name: "t", label: "P", property: "a", if_not_exists: false })"},
      {"CREATE text INDEX t IF NOT EXISTS FOR (n:P) ON (n.a) OPTIONS {indexProvider: 'text-2.0'}",
       R"(CreateTextIndex { name: "t", label: "P", property: "a", if_not_exists: true })"},
      // OPTIONS of the TEXT and POINT node forms is one skipped value, whatever it is.
      {"CREATE POINT INDEX $p FOR (n:P) ON (n.loc) OPTIONS 5",
       R"(CreatePointIndex { name: "\u{1}param\u{1}p", label: "P", property: "loc", if_not_exists: false })"},
      {"CREATE POINT INDEX p FOR (n:P) ON (n.loc) OPTIONS {a: {b: [1, {c: 2}]}}",
       R"(CreatePointIndex { name: "p", label: "P", property: "loc", if_not_exists: false })"},
      // On relationships both become plain relationship property indexes, without OPTIONS.
      {"CREATE TEXT INDEX t FOR ()-[r:T]-() ON (r.a)", edge_index("t", "T", R"(Some("a"))")},
      {"CREATE POINT INDEX p IF NOT EXISTS FOR ()-[r:T]->() ON (r.a)",
       edge_index("p", "T", R"(Some("a"))", "", true)},
      {"CREATE FULLTEXT INDEX f FOR (n:A|:B|C) ON EACH [n.x, n.y]",
       R"(CreateFulltextIndex { name: "f", labels: ["A", "B", "C"], properties: ["x", "y"], analyzer: None, if_not_exists: false })"},
      {"CREATE FULLTEXT INDEX f IF NOT EXISTS FOR (n:A) ON [n.x] OPTIONS {indexConfig: "
       "{`fulltext.analyzer`: 5}}",
       R"(CreateFulltextIndex { name: "f", labels: ["A"], properties: ["x"], analyzer: None, if_not_exists: true })"},
      {"CREATE FULLTEXT INDEX f FOR (n:A) ON EACH [n.x] OPTIONS {indexProvider: 'x', "
       "INDEXCONFIG: {'fulltext.analyzer': 'english', other: {}, fulltext.analyzer: 'simple'},}",
       R"(CreateFulltextIndex { name: "f", labels: ["A"], properties: ["x"], analyzer: Some("simple"), if_not_exists: false })"},
  });
}

TEST(SchemaParserIndex, VectorIndexConfig) {
  const std::string start = kVectorStart;
  expect_trees({
      {"CREATE VECTOR INDEX v FOR (n:Doc) ON n.emb", vector_index("None", "cosine", "None")},
      {"CREATE VECTOR INDEX v IF NOT EXISTS FOR (n:Doc) ON (n.emb)",
       vector_index("None", "cosine", "None", true)},
      {start + "{indexConfig: {`vector.dimensions`: 3, `vector.similarity_function`: "
               "'euclidean', 'vector.quantization.enabled': 'TRUE'}}",
       vector_index("Some(3)", "euclidean", "Some(true)")},
      {start + "{INDEXCONFIG: {Vector.Dimensions: 7, vector.quantization.enabled: false}}",
       vector_index("Some(7)", "cosine", "Some(false)")},
      // Other keys are skipped, later entries overwrite earlier ones, any non-"true" text is
      // false, and the similarity is taken as written.
      {start + "{indexProvider: 'x', indexConfig: {\"vector.dimensions\": 2, other: {x: 1}, "
               "'vector.dimensions': 5, vector.quantization.enabled: 'yes', "
               "vector.similarity_function: 'DOT'}}",
       vector_index("Some(5)", "DOT", "Some(false)")},
      {start + "{}", vector_index("None", "cosine", "None")},
  });
}

TEST(SchemaParserIndex, ErrorsAndPositions) {
  const std::string vec = kVectorStart;
  const std::size_t config = vec.size() + 15;  // the first key inside {indexConfig: {
  const std::string dims = vec + "{indexConfig: {`vector.dimensions`: ";
  const std::size_t value = dims.size();
  expect_errors({
      // IF is read as the omitted name, so NOT stands where FOR should.
      {"CREATE INDEX IF NOT EXISTS FOR (n:P) ON (n.a)", 16, "expected For, found Not"},
      {"CREATE INDEX ix FOR (n:P) ON (n.a) OPTIONS {}", 35,
       "unexpected token after query: Ident(\"OPTIONS\")"},
      {"CREATE INDEX ix FOR (n:P) ON (n.a n.b)", 34, "expected RParen, found Ident(\"n\")"},
      {"CREATE INDEX ix FOR ()-[r:T]-(m) ON (r.a)", 30, "expected RParen, found Ident(\"m\")"},
      {"CREATE INDEX ix FOR (n) ON (n.a)", 22, "expected Colon, found RParen"},
      {"CREATE INDEX ON :P(a, b)", 20, "expected RParen, found Comma"},
      {"CREATE EDGE INDEX ix ON :T", 18, "expected On, found Ident(\"ix\")"},
      {"CREATE EDGE INDEX ON :T(p) IF NOT EXISTS", 27,
       "unexpected token after query: Ident(\"IF\")"},
      {"CREATE TEXT INDEX t FOR (n:P) ON (n.a, n.b)", 43,
       "composite properties are not supported for this index type"},
      {"CREATE POINT INDEX t FOR ()-[r:T]-() ON (r.a, r.b) OPTIONS {}", 51,
       "composite properties are not supported for this index type"},
      {"CREATE TEXT INDEX FOR (n:P) ON (n.a)", 22, "expected For, found LParen"},
      // The TEXT, POINT, VECTOR and FULLTEXT forms compare IF by ASCII letters only.
      {"CREATE TEXT INDEX t `ıf` NOT EXISTS FOR (n:P) ON (n.a)", 20,
       "expected For, found Ident(\"ıf\")"},
      {"CREATE TEXT INDEX t FOR ()-[r:T]-() ON (r.a) OPTIONS {}", 45,
       "unexpected token after query: Ident(\"OPTIONS\")"},
      {"CREATE LOOKUP INDEX l FOR (n) ON EACH labels(n)", 20,
       "LOOKUP INDEX is not required — Lumivale indexes labels and relationship types "
       "automatically"},
      {"CREATE VECTOR INDEX v FOR ()-[r:T]-() ON r.e", 27,
       "relationship vector indexes are not supported yet — vector indexes are node-only"},
      {"CREATE VECTOR INDEX v FOR (n:A|B) ON n.e", 30,
       "multi-label vector indexes are not supported yet — create one index per label"},
      {"CREATE VECTOR INDEX v FOR (n:A) ON (n.e", 39, "expected RParen, found Eof"},
      {"CREATE FULLTEXT INDEX f FOR ()-[r:T]-() ON EACH [r.x]", 29,
       "relationship full-text indexes are not supported yet — full-text indexes are node-only"},
      {"CREATE FULLTEXT INDEX f FOR (n:A) ON (n.x)", 37, "expected LBracket, found LParen"},
      {"DROP EDGE INDEX $name", 16, "expected name, found Parameter(\"name\")"},
      {"DROP INDEX IF EXISTS ix", 14, "unexpected token after query: Exists"},
      {"DROP INDEX ix IF NOT EXISTS", 17, "expected Exists, found Not"},
      {dims + "0}}", value, "vector.dimensions must be a positive integer, found Integer(0)"},
      {dims + "-3}}", value, "vector.dimensions must be a positive integer, found Minus"},
      {dims + "3.0}}", value, "vector.dimensions must be a positive integer, found Float(3.0)"},
      {dims + "'3'}}", value,
       "vector.dimensions must be a positive integer, found StringLit(\"3\")"},
      {dims, value, "vector.dimensions must be a positive integer, found Eof"},
      {vec + "{indexConfig: {vector.similarity_function: 1}}", config + 28,
       "vector.similarity_function must be a string, found Integer(1)"},
      {vec + "{indexConfig: {'vector.quantization.enabled': null}}", config + 31,
       "vector.quantization.enabled must be a boolean, found Null"},
      {vec + "{sizes: [1, 2]}", vec.size() + 9, "expected option key, found Integer(1)"},
      {vec + "{tags: ['a']}", vec.size() + 11, "expected Colon, found RBracket"},
      {vec + "{indexConfig: 5}", config - 1, "expected LBrace, found Integer(5)"},
      {vec + "{indexConfig: {} ", vec.size() + 17, "expected RBrace, found Eof"},
      {vec + "{a.b.: 1}", vec.size() + 5, "expected name, found Colon"},
      {vec + "{`a` 1}", vec.size() + 5, "expected Colon, found Integer(1)"},
      {vec + "[1]", vec.size(), "expected LBrace, found LBracket"},
  });
}

// OPTIONS content of any shape ends in a statement or a syntax error: every prefix of
// malformed and deeply nested maps, and a nesting depth far beyond any recursion bound.
TEST(SchemaParserOptions, AnyContentEndsInATreeOrASyntaxError) {
  const std::vector<std::string> statements = {
      std::string(kVectorStart) +
          "{indexConfig: {a: [1, {b: }], `vector.dimensions`: 4, c: {{{}}}}, d: [}",
      "CREATE FULLTEXT INDEX f FOR (n:A) ON [n.x] OPTIONS {indexConfig: {x: {y: {z: "
      "'fulltext.analyzer'}}, 'fulltext.analyzer': [1]}, ]: 2}",
      "CREATE TEXT INDEX t FOR (n:P) ON (n.a) OPTIONS {{{{ ] ) }}",
  };
  for (const std::string& full : statements) {
    for (std::size_t n = 0; n <= full.size(); ++n) {
      const std::string text = full.substr(0, n);
      try {
        parse_query(text);
      } catch (const CypherError& e) {
        EXPECT_EQ(e.kind(), CypherError::Kind::Syntax) << text;
        EXPECT_LE(e.position(), text.size()) << text;
      }
    }
  }

  const std::size_t depth = 200000;
  std::string nested;
  for (std::size_t i = 0; i < depth; ++i) nested += "{a: ";
  std::string closed = nested;
  closed.append(depth, '}');
  // Deep values are skipped by counting braces; unclosed ones stop at the end of the text.
  expect_trees({{std::string(kVectorStart) + "{indexConfig: {other: " + closed + "}}",
                 vector_index("None", "cosine", "None")}});
  const std::string open = std::string(kVectorStart) + "{indexConfig: {other: " + nested;
  expect_errors({{open, open.size(), "expected RBrace, found Eof"}});
}

TEST(SchemaParserConstraint, KindsTargetsAndFlags) {
  const std::string node = "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS ";
  expect_trees({
      {"CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.email IS UNIQUE",
       constraint("Person", "email", "", "UNIQUE", false)},
      {"CREATE CONSTRAINT c IF NOT EXISTS FOR ()-[r:KNOWS]-() REQUIRE r.since IS NOT NULL",
       constraint("KNOWS", "since", "", "NOT NULL", true, true)},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS NODE KEY",
       constraint("P", "a", R"("b")", "NODE KEY", false)},
      {"CREATE CONSTRAINT c FOR ()<-[r:T]-() REQUIRE (r.a, x.b, r.c) IS RELATIONSHIP KEY",
       constraint("T", "a", R"("b", "c")", "NODE KEY", true)},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS key",
       constraint("P", "a", R"("b")", "NODE KEY", false)},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS UNIQUE",
       constraint("P", "a", R"("b")", "UNIQUE", false)},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a) IS UNIQUE",
       constraint("P", "a", "", "UNIQUE", false)},
      {node + ":: INT", constraint("P", "a", "", "TYPE INTEGER", false)},
      {node + ":: integer", constraint("P", "a", "", "TYPE INTEGER", false)},
      {node + ":: BOOL", constraint("P", "a", "", "TYPE BOOLEAN", false)},
      {node + ":: LOCAL DATETIME", constraint("P", "a", "", "TYPE LOCAL DATETIME", false)},
      {node + ":: zoned time | null", constraint("P", "a", "", "TYPE ZONED TIME", false)},
      {node + ":: VECTOR", constraint("P", "a", "", "TYPE LIST", false)},
      {node + ":: VECTOR(FLOAT32, 3)", constraint("P", "a", "", "TYPE LIST", false)},
      {node + ":: LIST<STRING>", constraint("P", "a", "", "TYPE LIST", false)},
      {node + ":: STRING | NULL | NULL", constraint("P", "a", "", "TYPE STRING", false)},
      {"CREATE CONSTRAINT $c FOR (n:P) REQUIRE n.a IS UNIQUE",
       R"(CreateConstraint { name: "\u{1}param\u{1}c", label: "P", property: "a", extra_properties: [], kind: "UNIQUE", is_relationship: false, if_not_exists: false })"},
      {"DROP CONSTRAINT c", R"(DropConstraint { name: "c", if_exists: false })"},
      {"DROP CONSTRAINT c IF EXISTS", R"(DropConstraint { name: "c", if_exists: true })"},
      {"DROP CONSTRAINT $c", R"(DropConstraint { name: "\u{1}param\u{1}c", if_exists: false })"},
  });
}

TEST(SchemaParserConstraint, ErrorsAndPositions) {
  const std::string node = "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS ";
  const std::size_t kind = node.size();
  expect_errors({
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS :: TIMESTAMP", 0,
       "unknown property type `TIMESTAMP` in IS :: constraint"},
      {node + ":: A B C D E", 0, "unknown property type `A B C D` in IS :: constraint"},
      {node + ":: INTEGER | STRING", kind + 13, "only `| NULL` is supported in IS :: type unions"},
      {node + ":: STRING NOT NULL", kind + 10, "unexpected token after query: Not"},
      {node + ":: LIST<LIST<INTEGER>>", kind + 21, "unexpected token after query: Gt"},
      {node + ":: LIST<INTEGER", kind + 15, "expected Gt, found Eof"},
      {node + ":: VECTOR(3", kind + 11, "expected RParen, found Eof"},
      {node + ":: 5", kind + 3, "expected a type name after `IS ::`"},
      {node + "TYPED STRING", kind, "expected UNIQUE, NOT NULL, or :: <TYPE> after IS"},
      {node + "NODE UNIQUE", kind + 5, "expected KEY after NODE/RELATIONSHIP in constraint"},
      {node + "NOT UNIQUE", kind + 4, "expected Null, found Unique"},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS NOT NULL", 60,
       "composite constraints support only IS UNIQUE and IS [NODE|RELATIONSHIP] KEY"},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS :: INT;", 58,
       "composite constraints support only IS UNIQUE and IS [NODE|RELATIONSHIP] KEY"},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a, n.b IS UNIQUE", 41, "expected Is, found Comma"},
      {"CREATE CONSTRAINT FOR (n:P) REQUIRE n.a IS UNIQUE", 22, "expected For, found LParen"},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS UNIQUE OPTIONS {}", 52,
       "unexpected token after query: Ident(\"OPTIONS\")"},
      {"CREATE CONSTRAINT c FOR (n:P) n.a IS UNIQUE", 30, "expected Require, found Ident(\"n\")"},
      {"DROP CONSTRAINT IF EXISTS c", 19, "unexpected token after query: Exists"},
  });
}

std::string show_query(const std::string& kind, const std::string& yield, const std::string& where,
                       const std::string& ret, const std::string& filter) {
  return "ShowQuery { kind: " + kind + ", yield_clause: " + yield + ", where_clause: " + where +
         ", return_clause: " + ret + ", type_filter: " + filter + " }";
}

std::string type_filter(const std::string& word) {
  return R"(Some(Comparison(Variable("type"), [(Eq, Literal(String(")" + word + R"(")))])))";
}

TEST(SchemaParserShow, ListingsAndTypeFilters) {
  expect_trees({
      {"SHOW INDEXES", "ShowIndexes"},
      {"SHOW INDEX", "ShowIndexes"},
      {"show indexes;", "ShowIndexes"},
      {"SHOW `indexes`", "ShowIndexes"},
      {"SHOW CONSTRAINT", "ShowConstraints"},
      {"SHOW constraints", "ShowConstraints"},
      {"SHOW FUNCTIONS", "ShowFunctions"},
      {"SHOW procedure", "ShowProcedures"},
      {"SHOW TX", "ShowTransactions"},
      {"SHOW TRANSACTIONS", "ShowTransactions"},
      {"TERMINATE TRANSACTION 'db-transaction-1'",
       R"(TerminateTransactions([Literal(String("db-transaction-1"))]))"},
      {"terminate tx $a, $b", R"(TerminateTransactions([Parameter("a"), Parameter("b")]))"},
      {"SHOW SETTING", "ShowSettings"},
      {"SHOW ALL INDEXES", "ShowIndexes"},
      {"SHOW VECTOR INDEXES", show_query("Indexes", "None", "None", "None", type_filter("VECTOR"))},
      {"SHOW vector index", show_query("Indexes", "None", "None", "None", type_filter("VECTOR"))},
      {"SHOW fulltext INDEX",
       show_query("Indexes", "None", "None", "None", type_filter("FULLTEXT"))},
      {"SHOW ALL INDEXES WHERE x",
       show_query("Indexes", "None", R"(Some(Variable("x")))", "None", "None")},
      {"SHOW TEXT INDEXES YIELD name",
       show_query(
           "Indexes",
           R"(Some(WithClause { distinct: false, items: Explicit([ProjectionItem { expr: Variable("name"), alias: None, source_text: Some("name") }]), order_by: None, skip: None, limit: None, where_clause: None }))",
           "None", "None", type_filter("TEXT"))},
      {"SHOW INDEXES YIELD name, type AS t WHERE t = 'RANGE' RETURN name",
       show_query(
           "Indexes",
           R"(Some(WithClause { distinct: false, items: Explicit([ProjectionItem { expr: Variable("name"), alias: None, source_text: Some("name") }, ProjectionItem { expr: Variable("type"), alias: Some("t"), source_text: Some("type") }]), order_by: None, skip: None, limit: None, where_clause: Some(Comparison(Variable("t"), [(Eq, Literal(String("RANGE")))])) }))",
           "None",
           R"(Some(ReturnClause { distinct: false, items: Explicit([ProjectionItem { expr: Variable("name"), alias: None, source_text: Some("name") }]), order_by: None, skip: None, limit: None }))",
           "None")},
      {"SHOW FUNCTIONS YIELD * LIMIT 5 ORDER BY name SKIP 1",
       show_query(
           "Functions",
           R"(Some(WithClause { distinct: false, items: All, order_by: Some([SortItem { expr: Variable("name"), ascending: true }]), skip: Some(Literal(Integer(1))), limit: Some(Literal(Integer(5))), where_clause: None }))",
           "None", "None", "None")},
      {"SHOW CONSTRAINTS WHERE name = 'c' RETURN *",
       show_query(
           "Constraints", "None",
           R"(Some(Comparison(Variable("name"), [(Eq, Literal(String("c")))])))",
           R"(Some(ReturnClause { distinct: false, items: All, order_by: None, skip: None, limit: None }))",
           "None")},
      {"SHOW SETTINGS RETURN *",
       show_query(
           "Settings", "None", "None",
           R"(Some(ReturnClause { distinct: false, items: All, order_by: None, skip: None, limit: None }))",
           "None")},
      {"ANALYZE GRAPH", "AnalyzeGraph { labels: [] }"},
      {"ANALYZE GRAPH LABEL Person, City", R"(AnalyzeGraph { labels: ["Person", "City"] })"},
      {"analyze graph label `A b`", R"(AnalyzeGraph { labels: ["A b"] })"},
  });
}

TEST(SchemaParserShow, ErrorsLeaveTheRestToTheEndCheck) {
  expect_errors({
      {"SHOW FULLTEXT CONSTRAINTS", 0, "unexpected token: Show"},
      {"SHOW ALL", 0, "unexpected token: Show"},
      {"SHOW FUNCTIONS YIELD * WHERE a WHERE b", 31, "unexpected token after query: Where"},
      {"SHOW INDEXES WHERE x YIELD *", 21, "unexpected token after query: Yield"},
      {"SHOW INDEXES YIELD name AS", 26, "expected name, found Eof"},
      {"SHOW INDEXES YIELD", 18, "expected name, found Eof"},
      {"SHOW INDEXES LIMIT 1", 13, "unexpected token after query: Limit"},
      {"ANALYZE GRAPH LABELS Person", 14, "unexpected token after query: Ident(\"LABELS\")"},
      {"ANALYZE GRAPH LABEL", 19, "expected name, found Eof"},
      {"ANALYZE", 0, "unexpected token: Analyze"},
      {"ANALYZE Person", 0, "unexpected token: Analyze"},
  });
}

}  // namespace
}  // namespace lumivale::cypher
