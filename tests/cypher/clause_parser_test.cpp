// Clauses built on patterns: MATCH with modes, hints and SEARCH; the updating clauses and
// FOREACH; CALL procedures and subqueries with IN TRANSACTIONS; LOAD CSV; the subquery
// expressions with runFirstColumn inlining; and conditional queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cypher/parse_test_support.h"

namespace lumivale::cypher {
namespace {

using namespace testing;  // NOLINT
using ast::Clause;

const ast::Clause& first_clause(const std::string& text, const ast::ParsedStatement& s) {
  EXPECT_FALSE(first_clauses(s).empty()) << text;
  return first_clauses(s).front();
}

template <typename T>
const T& payload(const ast::ParsedStatement& s) {
  const T* p = first_clauses(s).front().as<T>();
  EXPECT_NE(p, nullptr);
  return *p;
}

const ast::Expr& returned(const ast::ParsedStatement& s, std::size_t i = 0) {
  return query_of(s).single.final_part.return_clause->items.items.at(i).expr;
}

std::string rendered_return(const std::string& text) { return ast::render(returned(parse(text))); }

// ---- MATCH ----

TEST(ClauseParserMatch, OptionalityModesAndWhere) {
  const ast::ParsedStatement plain = parse("MATCH (n) RETURN n");
  const ast::ParsedStatement optional = parse("OPTIONAL MATCH (n) RETURN n");
  EXPECT_EQ(first_clauses(plain).front().kind(), Clause::Kind::Match);
  EXPECT_EQ(first_clauses(optional).front().kind(), Clause::Kind::OptionalMatch);
  EXPECT_EQ(ast::render(first_match(plain)), ast::render(first_match(optional)));

  const ast::ParsedStatement repeatable =
      parse("MATCH repeatable Elements (a)-[r]->(b), ACYCLIC (c)-->(d), (e) RETURN a");
  const auto& parts = first_match(repeatable).pattern.parts;
  EXPECT_EQ(parts[0].path_mode, ast::PathMode::Walk);
  EXPECT_EQ(parts[1].path_mode, ast::PathMode::Acyclic);
  EXPECT_EQ(parts[2].path_mode, ast::PathMode::Walk);
  EXPECT_EQ(first_part(parse("MATCH DIFFERENT RELATIONSHIPS (a)-->(b) RETURN a")).path_mode,
            ast::PathMode::Trail);
  EXPECT_EQ(first_part(parse("MATCH repeatable = (a)-->(b) RETURN a")).variable, "repeatable");

  // WHERE, SEARCH, WHERE joins the predicates; SEARCH may come first.
  const ast::ParsedStatement joined =
      parse("MATCH (n) WHERE n.a SEARCH n IN (VECTOR INDEX i FOR $v LIMIT 3) WHERE n.b RETURN n");
  EXPECT_EQ(ast::render(*first_match(joined).where_clause),
            R"(BinaryOp(Property(Variable("n"), "a"), And, Property(Variable("n"), "b")))");
  const ast::ParsedStatement search_first =
      parse("MATCH (n) SEARCH n IN (VECTOR INDEX i FOR $v LIMIT 3) WHERE n.a RETURN n");
  EXPECT_TRUE(first_match(search_first).search.has_value());
  EXPECT_TRUE(first_match(search_first).where_clause.has_value());
}

TEST(ClauseParserMatch, HintsAreRecordedAsWritten) {
  const std::string index = R"(Index { variable: "n", label: "Person", property: "name" })";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"USING INDEX n:Person(name)", "[" + index + "]"},
      {"USING INDEX SEEK n:Person(name)", "[" + index + "]"},
      {"USING TEXT INDEX n:Person(name)", "[" + index + "]"},
      {"USING range INDEX n:Person(name)", "[" + index + "]"},
      {"USING INDEX n:Person(name, age)", "[" + index + "]"},
      {"USING SCAN m:Movie", R"([Scan { variable: "m", label: "Movie" }])"},
      {"USING JOIN ON a, b", "[]"},
      {"USING JOIN ON a USING INDEX n:Person(name) USING SCAN n:Person",
       "[" + index + R"(, Scan { variable: "n", label: "Person" }])"},
  };
  for (const auto& [hint, expected] : cases) {
    const std::string text = "MATCH (n:Person) " + hint + " WHERE n.x RETURN n";
    const std::string rendered = ast::render(first_match(parse(text)));
    EXPECT_NE(rendered.find("hints: " + expected + ","), std::string::npos) << text << rendered;
  }
  expect_syntax_errors({
      fails("MATCH (n) USING INDEX seek:Person(name) RETURN n", ":", "expected name, found Colon"),
      fails("MATCH (n) USING TEXT n:Person(name) RETURN n", "TEXT",
            "USING must be followed by INDEX, SCAN, or JOIN, got Ident(\"TEXT\")"),
      fails("MATCH (n) USING 1 RETURN n", "1",
            "USING must be followed by INDEX, SCAN, or JOIN, got Integer(1)"),
      fails("MATCH (n) USING JOIN a RETURN n", "a RETURN", "expected On, found Ident(\"a\")"),
      fails("MATCH (n) USING SCAN n Person RETURN n", "Person",
            "expected Colon, found Ident(\"Person\")"),
      fails("MATCH (n) USING INDEX n:Person name RETURN n", "name",
            "expected LParen, found Ident(\"name\")"),
      fails("MATCH (n) USING INDEX n:Person(name RETURN n", "RETURN",
            "expected RParen, found Return"),
      fails("MATCH (n) WHERE n.a USING SCAN n:P RETURN n", "USING", "unexpected token: Using"),
      fails("MATCH (n) WHERE n.a WHERE n.b RETURN n", "WHERE n.b",
            "multiple WHERE clauses on a single MATCH"),
      fails("OPTIONAL (n) RETURN n", "(n)", "expected Match, found LParen"),
  });
}

TEST(ClauseParserMatch, VectorSearchClause) {
  {
    const ast::ParsedStatement s =
        parse("MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR $v LIMIT 10) RETURN n");
    const ast::SearchClause& search = *first_match(s).search;
    EXPECT_EQ(search.binding, "n");
    EXPECT_EQ(search.index_name, "idx");
    EXPECT_EQ(ast::render(search.query_vector), "Parameter(\"v\")");
    EXPECT_FALSE(search.index_where.has_value());
    EXPECT_EQ(ast::render(search.limit), "Literal(Integer(10))");
    EXPECT_FALSE(search.score_alias.has_value());
  }
  {
    const ast::ParsedStatement s = parse(
        "MATCH (n) search n in (vector INDEX idx FOR [1, 2] WHERE n.year > 2000 LIMIT $k) "
        "score AS s RETURN n, s");
    const ast::SearchClause& search = *first_match(s).search;
    EXPECT_TRUE(search.index_where.has_value());
    EXPECT_EQ(search.score_alias, "s");
  }
  const std::string head = "MATCH (n) SEARCH n IN (";
  expect_syntax_errors({
      fails(head + "TEXT INDEX i FOR $v LIMIT 1) RETURN n", "TEXT",
            "expected VECTOR INDEX in SEARCH clause"),
      fails(head + "VECTOR INDEX i FOR $v) RETURN n", ") RETURN", "expected Limit, found RParen"),
      fails(head + "VECTOR i FOR $v LIMIT 1) RETURN n", "i FOR",
            "expected Index, found Ident(\"i\")"),
      fails("MATCH (n) SEARCH n (VECTOR INDEX i FOR $v LIMIT 1) RETURN n", "(V",
            "expected In, found LParen"),
      fails(head + "VECTOR INDEX i FOR $v LIMIT 1) SCORE s RETURN n", "s RETURN",
            "expected As, found Ident(\"s\")"),
      fails(head + "VECTOR INDEX i FOR $v LIMIT 1) SEARCH n IN (VECTOR INDEX i FOR $v LIMIT 1) "
                   "RETURN n",
            "SEARCH n IN (VECTOR INDEX i FOR $v LIMIT 1) RETURN",
            "unexpected token: Ident(\"SEARCH\")"),
  });
}

// ---- Updating clauses ----

TEST(ClauseParserUpdating, SetItemsOfEveryForm) {
  EXPECT_EQ(tree("MATCH (n) SET (n).a = 1"), tree("MATCH (n) SET n.a = 1"));
  const std::vector<std::pair<std::string, ast::SetItem::Kind>> cases = {
      {"n.a = 1", ast::SetItem::Kind::Property},
      {"n = {a: 1}", ast::SetItem::Kind::AllProperties},
      {"n += {a: 1}", ast::SetItem::Kind::MergeProperties},
      {"n[k] = v", ast::SetItem::Kind::DynamicProperty},
      {"n:A", ast::SetItem::Kind::Label},
  };
  for (const auto& [item, kind] : cases) {
    const ast::ParsedStatement s = parse("SET " + item);
    EXPECT_EQ(payload<ast::SetClause>(s).items.at(0).kind(), kind) << item;
  }
  const ast::ParsedStatement labels = parse("SET n:A:$p:$(x), m.b = 2");
  const ast::SetClause& set = payload<ast::SetClause>(labels);
  ASSERT_EQ(set.items.size(), 2u);
  const auto& update = std::get<ast::LabelUpdate>(set.items[0].node);
  EXPECT_EQ(update.labels, std::vector<std::string>{"A"});
  ASSERT_EQ(update.dynamic_labels.size(), 2u);
  EXPECT_EQ(ast::render(update.dynamic_labels[0]), "Parameter(\"p\")");
  EXPECT_EQ(ast::render(update.dynamic_labels[1]), "Variable(\"x\")");
  const ast::ParsedStatement dynamic = parse("SET n[k] = v");
  EXPECT_EQ(
      ast::render(
          std::get<ast::SetDynamicProperty>(payload<ast::SetClause>(dynamic).items[0].node).key),
      "Variable(\"k\")");
}

TEST(ClauseParserUpdating, MergeRemoveDeleteAndCreate) {
  {
    const ast::ParsedStatement s =
        parse("MERGE (n) ON MATCH SET n.a = 1 ON CREATE SET n.c = 0 ON MATCH SET n.b = 2");
    const ast::MergeClause& merge = payload<ast::MergeClause>(s);
    ASSERT_TRUE(merge.on_match.has_value());
    ASSERT_EQ(merge.on_match->items.size(), 1u);  // a later ON MATCH replaces the earlier one
    EXPECT_EQ(std::get<ast::SetProperty>(merge.on_match->items[0].node).target.key, "b");
    ASSERT_TRUE(merge.on_create.has_value());
  }
  {
    const ast::ParsedStatement s = parse("MATCH (n) REMOVE n:A:$(x), n.b");
    const auto& remove = *first_clauses(s).at(1).as<ast::RemoveClause>();
    ASSERT_EQ(remove.items.size(), 2u);
    EXPECT_EQ(remove.items[0].kind(), ast::RemoveItem::Kind::Label);
    EXPECT_EQ(std::get<ast::PropertyAccess>(remove.items[1].node).key, "b");
  }
  {
    const ast::ParsedStatement s = parse("DELETE a, b.c, head(l)");
    EXPECT_FALSE(payload<ast::DeleteClause>(s).detach);
    EXPECT_EQ(payload<ast::DeleteClause>(s).exprs.size(), 3u);
    EXPECT_TRUE(payload<ast::DeleteClause>(parse("DETACH DELETE n")).detach);
  }
  EXPECT_EQ(payload<ast::CreateClause>(parse("CREATE (a)-[:R]->(b), (c)")).pattern.parts.size(),
            2u);
  expect_syntax_errors({
      fails("MERGE (n) ON DELETE SET n.a = 1", "DELETE",
            "expected CREATE or MATCH after ON, found Delete"),
      fails("MERGE (n) ON MATCH n.a = 1", "n.a", "expected Set, found Ident(\"n\")"),
      fails_last("MATCH (n) REMOVE (n).a", "(n)", "expected name, found LParen"),
      fails("MATCH (n) REMOVE n", "", "expected '.' or ':' in REMOVE item, found Eof"),
      fails("MATCH (n) SET n", "", "expected '.', '[', '=', '+=', or ':' in SET item, found Eof"),
      fails("MATCH (n) SET n RETURN n", "RETURN",
            "expected '.', '[', '=', '+=', or ':' in SET item, found Return"),
      fails("MATCH (n) SET n.a.b = 1", ".b", "expected Eq, found Dot"),
      fails("MATCH (n) SET (n.a = 1", ".a", "expected RParen, found Dot"),
      fails("MATCH (n) SET n[k] 1", "1", "expected Eq, found Integer(1)"),
      fails("MATCH (n) SET n:$(x RETURN n", "RETURN", "expected RParen, found Return"),
      fails_last("MATCH (n) DETACH n", "n", "expected Delete, found Ident(\"n\")"),
      fails("CREATE", "", "expected LParen, found Eof"),
  });
}

TEST(ClauseParserUpdating, ForeachBodiesHoldOnlyUpdatingClauses) {
  {
    const ast::ParsedStatement s =
        parse("FOREACH (x IN [1, 2] | CREATE (n) SET n.x = x FOREACH (y IN l | DETACH DELETE y))");
    const ast::ForEachClause& foreach = payload<ast::ForEachClause>(s);
    EXPECT_EQ(foreach.variable, "x");
    ASSERT_EQ(foreach.updates.size(), 3u);
    const auto* nested = foreach.updates[2].as<ast::ForEachClause>();
    ASSERT_NE(nested, nullptr);
    EXPECT_TRUE(nested->updates.at(0).as<ast::DeleteClause>()->detach);
  }
  EXPECT_TRUE(payload<ast::ForEachClause>(parse("FOREACH (x IN [1, 2] | )")).updates.empty());
  expect_syntax_errors({
      fails("FOREACH (x IN l | MATCH (n))", "MATCH",
            "FOREACH body allows only updating clauses (CREATE/SET/MERGE/REMOVE/DELETE/FOREACH), "
            "got Match"),
      fails("FOREACH (x IN l | CREATE (n)", "", "unterminated FOREACH: expected ')'"),
      fails("FOREACH (x IN l | FOREACH (y IN l | CREATE (n))", "",
            "unterminated FOREACH: expected ')'"),
      fails("FOREACH (x l | CREATE (n))", "l |", "expected In, found Ident(\"l\")"),
      fails("FOREACH (x IN l CREATE (n))", "CREATE", "expected Pipe, found Create"),
      fails("FOREACH x IN l | CREATE (n))", "x", "expected LParen, found Ident(\"x\")"),
  });
}

// ---- CALL and LOAD CSV ----

TEST(ClauseParserCall, ProcedureCallsAndTheirYield) {
  EXPECT_FALSE(payload<ast::CallClause>(parse("CALL db.labels")).args.has_value());
  EXPECT_TRUE(payload<ast::CallClause>(parse("CALL db.labels()")).args->empty());
  EXPECT_EQ(payload<ast::CallClause>(parse("CALL db . Labels(1, 'a')")).procedure_name,
            "db.Labels");
  EXPECT_EQ(payload<ast::CallClause>(parse("CALL db.match.return()")).procedure_name,
            "db.match.return");
  EXPECT_TRUE(payload<ast::CallClause>(parse("CALL dbms.components() YIELD *")).yield_items->all);
  {
    const ast::ParsedStatement s =
        parse("CALL dbms.components() YIELD name AS n, versions RETURN n");
    const auto& items = payload<ast::CallClause>(s).yield_items->items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].alias, "n");
    EXPECT_FALSE(items[1].alias.has_value());
  }
  {
    // A WHERE after the call closes the part as WITH * WHERE.
    const ast::ParsedStatement s =
        parse("CALL db.labels() YIELD label WHERE label STARTS WITH 'A' RETURN label");
    const ast::SingleQuery& q = query_of(s).single;
    ASSERT_EQ(q.parts.size(), 1u);
    EXPECT_EQ(q.parts[0].clauses.at(0).kind(), Clause::Kind::Call);
    EXPECT_TRUE(q.parts[0].with.items.all);
    EXPECT_TRUE(q.parts[0].with.where_clause.has_value());
    EXPECT_TRUE(q.final_part.clauses.empty());
    EXPECT_EQ(tree("CALL db.labels() WHERE x RETURN 1"),
              tree("CALL db.labels() FILTER x RETURN 1"));
  }
  expect_syntax_errors({
      fails("CALL db.labels( RETURN 1", "RETURN", "unexpected token in expression: Return"),
      fails("CALL db.labels(1 RETURN 1", "RETURN", "expected RParen, found Return"),
      fails("CALL 1", "1", "expected name, found Integer(1)"),
      fails("CALL db.labels() YIELD", "", "expected name, found Eof"),
      fails("CALL db.labels() YIELD label WHERE label > 'a' WHERE label < 'c' RETURN label",
            "WHERE label <", "unexpected token: Where"),
      fails("CALL db.labels() YIELD a AS", "", "expected name, found Eof"),
  });
}

TEST(ClauseParserCall, SubqueriesImportsUnionsAndTransactions) {
  EXPECT_EQ(tree("CALL (*) { RETURN 1 AS x } RETURN x"), tree("CALL { RETURN 1 AS x } RETURN x"));
  EXPECT_FALSE(payload<ast::CallSubqueryClause>(parse("CALL { RETURN 1 AS x } RETURN x")).imports);
  EXPECT_TRUE(payload<ast::CallSubqueryClause>(parse("CALL () { RETURN 1 AS x } RETURN x"))
                  .imports->empty());
  EXPECT_EQ(
      *payload<ast::CallSubqueryClause>(parse("CALL (a, b) { RETURN 1 AS x } RETURN x")).imports,
      (std::vector<std::string>{"a", "b"}));
  {
    const ast::ParsedStatement s = parse(
        "CALL { MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m UNION MATCH (k) RETURN k } "
        "RETURN n");
    const ast::RegularQuery& body = *payload<ast::CallSubqueryClause>(s).body;
    ASSERT_EQ(body.unions.size(), 2u);
    EXPECT_TRUE(body.unions[0].all);
    EXPECT_FALSE(body.unions[1].all);
  }
  struct Case {
    std::string options;
    bool batch;
    ast::OnErrorAction on_error;
    std::optional<std::string> report;
  };
  using A = ast::OnErrorAction;
  const std::vector<Case> cases = {
      {"IN TRANSACTIONS", false, A::Fail, std::nullopt},
      {"IN TRANSACTIONS OF 500 ROWS ON ERROR CONTINUE REPORT STATUS AS s", true, A::Continue, "s"},
      {"in transaction of 1 row", true, A::Fail, std::nullopt},
      {"IN TRANSACTIONS OF $n ON ERROR BREAK", true, A::Break, std::nullopt},
      {"IN TRANSACTIONS ON ERROR FAIL", false, A::Fail, std::nullopt},
      {"IN TRANSACTIONS ON ERROR RETRY FOR 3 SECONDS THEN BREAK", false, A::Break, std::nullopt},
      {"IN TRANSACTIONS ON ERROR RETRY FOR 1 SECOND THEN CONTINUE", false, A::Continue,
       std::nullopt},
      {"IN TRANSACTIONS ON ERROR RETRY THEN CONTINUE", false, A::Continue, std::nullopt},
      {"IN TRANSACTIONS ON ERROR RETRY", false, A::Fail, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string text = "MATCH (n) CALL (n) { DETACH DELETE n } " + c.options;
    const ast::ParsedStatement s = parse(text);
    const auto& call = *first_clauses(s).at(1).as<ast::CallSubqueryClause>();
    ASSERT_TRUE(call.in_transactions.has_value()) << text;
    EXPECT_EQ(call.in_transactions->batch_size.has_value(), c.batch) << text;
    EXPECT_EQ(call.in_transactions->on_error, c.on_error) << text;
    EXPECT_EQ(call.in_transactions->report_status, c.report) << text;
  }
  const std::string head = "CALL { CREATE (n) } IN ";
  expect_syntax_errors({
      fails_last(head + "TRANSACTIONS ON ERROR RETRY THEN RETRY", "RETRY",
                 "expected CONTINUE, BREAK, or FAIL after ON ERROR RETRY THEN"),
      fails(head + "TRANSACTIONS REPORT STATUS AS s ON ERROR BREAK", "ON ERROR",
            "unexpected token: On"),
      fails(head + "BATCHES", "BATCHES", "expected TRANSACTIONS after IN"),
      fails(head + "TRANSACTIONS ON FAILURE CONTINUE", "FAILURE", "expected ERROR after ON"),
      fails(head + "TRANSACTIONS ON ERROR IGNORE", "IGNORE",
            "expected CONTINUE, BREAK, RETRY, or FAIL after ON ERROR"),
      fails(head + "TRANSACTIONS REPORT AS s", "AS", "expected STATUS after REPORT"),
      fails(head + "TRANSACTIONS REPORT STATUS s", "s", "expected As, found Ident(\"s\")"),
      fails("CALL { MATCH (n) UNION MATCH (m) RETURN m } RETURN 1", "UNION",
            "Query cannot conclude with MATCH (must be a RETURN clause, a FINISH clause, an "
            "update clause, a unit subquery call, or a procedure call with no YIELD)"),
      fails_last("CALL { RETURN 1 AS x RETURN 1", "RETURN 1", "expected RBrace, found Return"),
      fails("CALL (a, 1) { RETURN 1 AS x }", "1)", "expected name, found Integer(1)"),
      fails("CALL (*, a) { RETURN 1 AS x }", ",", "expected RParen, found Comma"),
  });
}

TEST(ClauseParserCall, LoadCsv) {
  {
    const ast::ParsedStatement s =
        parse("LOAD CSV WITH HEADERS FROM $url AS row FIELDTERMINATOR ';' RETURN row");
    const ast::LoadCsvClause& load = payload<ast::LoadCsvClause>(s);
    EXPECT_TRUE(load.with_headers);
    EXPECT_EQ(ast::render(load.url), "Parameter(\"url\")");
    EXPECT_EQ(load.row_alias, "row");
    EXPECT_EQ(load.field_terminator, U';');
  }
  {
    const ast::ParsedStatement s =
        parse("load csv from 'f' AS r fieldterminator '\\u00e9' RETURN r");
    EXPECT_FALSE(payload<ast::LoadCsvClause>(s).with_headers);
    EXPECT_EQ(payload<ast::LoadCsvClause>(s).field_terminator, U'\u00e9');
    EXPECT_EQ(payload<ast::LoadCsvClause>(parse("LOAD CSV FROM 'f' AS r FIELDTERMINATOR '\\t' "
                                                "RETURN r"))
                  .field_terminator,
              U'\t');
    EXPECT_FALSE(payload<ast::LoadCsvClause>(parse("LOAD CSV FROM 'f' AS r RETURN r"))
                     .field_terminator.has_value());
  }
  expect_syntax_errors({
      fails("LOAD CSV FROM 'f' AS r FIELDTERMINATOR '' RETURN r", "RETURN",
            "FIELDTERMINATOR must be a single character"),
      fails("LOAD CSV FROM 'f' AS r FIELDTERMINATOR ';;' RETURN r", "RETURN",
            "FIELDTERMINATOR must be a single character"),
      fails("LOAD CSV FROM 'f' AS r FIELDTERMINATOR 9 RETURN r", "9",
            "expected string literal after FIELDTERMINATOR"),
      fails("LOAD CSV WITH h FROM 'f' AS r RETURN r", "WITH", "expected FROM after LOAD CSV"),
      fails("LOAD JSON FROM 'f' AS r RETURN r", "JSON", "expected Csv, found Ident(\"JSON\")"),
      fails("LOAD CSV FROM 'f' r RETURN r", "r RETURN", "expected As, found Ident(\"r\")"),
      fails("LOAD CSV FROM 'f' AS r", "",
            "Query cannot conclude with LOAD CSV (must be a RETURN clause, a FINISH clause, an "
            "update clause, a unit subquery call, or a procedure call with no YIELD)"),
  });
}

// ---- Subquery expressions ----

TEST(ClauseParserSubqueries, ExistsChoosesBetweenPatternAndWholeQuery) {
  const std::vector<std::pair<std::string, ast::Expr::Kind>> cases = {
      {"EXISTS { MATCH (n)-->(m) }", ast::Expr::Kind::ExistentialSubquery},
      {"EXISTS { (n)-->(m) WHERE m.x > 0 }", ast::Expr::Kind::ExistentialSubquery},
      {"EXISTS { MATCH (n) RETURN n }", ast::Expr::Kind::ExistentialSubquery},
      {"EXISTS { OPTIONAL MATCH (n) }", ast::Expr::Kind::FullExistentialSubquery},
      {"EXISTS { UNWIND [1] AS x }", ast::Expr::Kind::FullExistentialSubquery},
      {"EXISTS { MATCH (n) WITH n MATCH (n)-->(m) }", ast::Expr::Kind::FullExistentialSubquery},
      {"EXISTS { MATCH (a) MATCH (a)-->(b) }", ast::Expr::Kind::FullExistentialSubquery},
      {"EXISTS { }", ast::Expr::Kind::FullExistentialSubquery},
      {"exists(n.prop)", ast::Expr::Kind::FunctionCall},
      {"exists", ast::Expr::Kind::Variable},
      {"COUNT { (n)-->(m) WHERE m.age > 30 }", ast::Expr::Kind::CountSubquery},
      {"count(*)", ast::Expr::Kind::FunctionCall},
      {"COLLECT { MATCH (n) RETURN n.name }", ast::Expr::Kind::CollectSubquery},
      {"collect(n.name)", ast::Expr::Kind::FunctionCall},
  };
  for (const auto& [expr, kind] : cases) {
    EXPECT_EQ(returned(parse("RETURN " + expr + " AS v")).kind(), kind) << expr;
  }
  EXPECT_EQ(rendered_return("RETURN exists AS v"), "Variable(\"exists\")");
  // COUNT keeps the pattern and WHERE, never its RETURN expression.
  EXPECT_EQ(rendered_return("RETURN COUNT { MATCH (n)-->(m) WHERE m.age > 30 RETURN m } AS c"),
            rendered_return("RETURN COUNT { (n)-->(m) WHERE m.age > 30 } AS c"));
  const std::string full =
      rendered_return("RETURN EXISTS { MATCH (n) WITH n LIMIT 1 RETURN n } AS e");
  EXPECT_EQ(full.rfind("FullExistentialSubquery(SingleQuery { parts: [QueryPart {", 0), 0u);
  const std::string nested = tree(
      "MATCH (a) WHERE EXISTS { MATCH (a)-->(b) WHERE COUNT { (b)-->() } > [(b)-->(c) | c][0] "
      "} RETURN COLLECT { UNWIND [1] AS x RETURN x } AS l");
  EXPECT_NE(nested.find("CountSubquery"), std::string::npos);
  EXPECT_NE(nested.find("PatternComprehension"), std::string::npos);
  expect_syntax_errors({
      fails("RETURN EXISTS { MATCH (n) CREATE (m) } AS e", "CREATE",
            "unexpected token in subquery: Create"),
      fails("RETURN EXISTS { MATCH (n) CALL { RETURN 1 AS x } } AS e", "CALL",
            "unexpected token in subquery: Call"),
      fails("RETURN EXISTS { MATCH (n)", "", "expected RBrace, found Eof"),
      fails("RETURN EXISTS { MATCH (n) RETURN n UNION MATCH (m) RETURN m } AS e", "UNION",
            "expected RBrace, found Union"),
      fails("RETURN COUNT { MATCH (n) WITH n } AS c", "WITH", "expected RBrace, found With"),
      fails("RETURN COUNT { OPTIONAL MATCH (n) } AS c", "OPTIONAL",
            "expected LParen, found Optional"),
      fails("RETURN COLLECT { MATCH (n) RETURN n AS c", "", "expected RBrace, found Eof"),
      fails("RETURN COLLECT { MATCH (n) RETURN n, } AS c", "}",
            "unexpected token in expression: RBrace"),
  });
}

TEST(ClauseParserSubqueries, RunFirstColumnIsInlinedAsCollect) {
  // head(COLLECT { WITH 1 AS x, n.k AS z RETURN x + 1 AS y }); the bindings have no source text.
  const std::string inlined = rendered_return(
      "RETURN apoc.cypher.runFirstColumnSingle('RETURN x + 1 AS y', {x: 1, z: n.k}) AS v");
  EXPECT_EQ(
      inlined.rfind(
          R"(FunctionCall { name: "head", distinct: false, args: [CollectSubquery(SingleQuery { parts: [QueryPart { clauses: [], with: WithClause { distinct: false, items: Explicit([ProjectionItem { expr: Literal(Integer(1)), alias: Some("x"), source_text: None }, ProjectionItem { expr: Property(Variable("n"), "k"), alias: Some("z"), source_text: None }]), order_by: None, skip: None, limit: None, where_clause: None } }], final_part: FinalPart { clauses: [], return_clause: Some(ReturnClause { distinct: false, items: Explicit([ProjectionItem { expr: BinaryOp(Variable("x"), Add, Literal(Integer(1))), alias: Some("y"), source_text: Some("x + 1") }]))",
          0),
      0u)
      << inlined;
  // The inner statement's parameters come from the map; one the map lacks stays the outer one.
  const std::string with_parameters = rendered_return(
      "RETURN apoc.cypher.runFirstColumnSingle('RETURN $x + $w AS y', {x: $x + 1}) AS v");
  EXPECT_NE(with_parameters.find(R"(BinaryOp(Variable("x"), Add, Parameter("w")))"),
            std::string::npos)
      << with_parameters;
  EXPECT_NE(with_parameters.find(R"(BinaryOp(Parameter("x"), Add, Literal(Integer(1))))"),
            std::string::npos)
      << with_parameters;
  EXPECT_EQ(rendered_return("RETURN apoc.cypher.runFirstColumnMany('RETURN 1 AS y', null) AS v"),
            rendered_return("RETURN COLLECT { RETURN 1 AS y } AS v"));
  EXPECT_EQ(rendered_return("RETURN APOC.CYPHER.RUNFIRSTCOLUMN('MATCH (n) RETURN n', {}) AS v"),
            rendered_return("RETURN COLLECT { MATCH (n) RETURN n } AS v"));

  const std::string name = "apoc.cypher.runfirstcolumnsingle";
  const std::string string_literal =
      "semantic error: " + name +
      " requires a string-literal statement (the query is inlined at plan time); for dynamic "
      "statements use CALL apoc.cypher.run";
  for (const char* arg : {"$q", "q", "'RETURN ' + '1'", ""}) {
    EXPECT_EQ(error_text(std::string("RETURN apoc.cypher.runFirstColumnSingle(") + arg + ") AS v"),
              string_literal)
        << arg;
  }
  EXPECT_EQ(error_text("RETURN apoc.cypher.runFirstColumnSingle('RETURN 1 AS y', [1]) AS v"),
            "semantic error: " + name +
                " requires a map-literal params argument (values may be arbitrary expressions)");
  EXPECT_EQ(error_text("RETURN apoc.cypher.runFirstColumnSingle('RETURN 1 AS y UNION RETURN 2 AS "
                       "y') AS v"),
            "semantic error: " + name + ": UNION inner statements are not supported");
  EXPECT_EQ(error_text("RETURN apoc.cypher.runFirstColumn('CREATE INDEX FOR (n:P) ON (n.a)') AS v"),
            "semantic error: apoc.cypher.runfirstcolumn: inner statement must be a regular query");
  EXPECT_EQ(error_text("RETURN apoc.cypher.runFirstColumnSingle('RETURN (1') AS v"),
            "semantic error: " + name +
                ": inner statement failed to parse: syntax error at position 9: expected RParen, "
                "found Eof");
}

TEST(ClauseParserSubqueries, NestingIsBoundedAcrossSubqueriesAndInlinedStatements) {
  auto nest = [](const std::string& open, const std::string& inner, const std::string& close,
                 int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += open;
    text += inner;
    for (int i = 0; i < n; ++i) text += close;
    return text;
  };
  const std::string nested_message = ": query is nested too deeply (more than 1000 levels)";
  for (const std::string& text :
       {"RETURN " + nest("EXISTS { MATCH (n) WHERE ", "true", " }", 1500) + " AS e",
        "RETURN " + nest("COUNT { (n)-[r WHERE ", "true", "]->() }", 1500) + " AS e",
        nest("CALL { ", "RETURN 1 AS x", " }", 1500) + " RETURN 1",
        nest("FOREACH (x IN l | ", "", ")", 1500),
        "RETURN " + nest("[(a)-->(b) | ", "1", "]", 1500) + " AS e"}) {
    const std::string error = error_text(text);
    EXPECT_TRUE(error.ends_with(nested_message)) << error.substr(0, 200);
  }
  EXPECT_NO_THROW(
      parse("RETURN " + nest("EXISTS { MATCH (n) WHERE ", "true", " }", 300) + " AS e"));
  // The inlined statement starts at the depth of the call, so it cannot reset the bound.
  const std::string deep =
      "RETURN " +
      nest("(", "apoc.cypher.runFirstColumn('RETURN " + nest("(", "1", ")", 200) + " AS y')", ")",
           900) +
      " AS v";
  EXPECT_TRUE(error_text(deep).ends_with(nested_message)) << error_text(deep).substr(0, 200);
  EXPECT_NE(error_text(deep).find(": inner statement failed to parse: "), std::string::npos);
}

// ---- Conditional queries ----

TEST(ClauseParserConditional, BranchesBecomeGuardedUnionBranches) {
  const ast::ParsedStatement s =
      parse("WHEN $a THEN RETURN 1 AS x WHEN $b THEN RETURN 2 AS x ELSE RETURN 3 AS x");
  const ast::RegularQuery& q = query_of(s);
  ASSERT_EQ(q.unions.size(), 2u);
  EXPECT_TRUE(q.unions[0].all && q.unions[1].all);
  const std::string not_a =
      R"(UnaryOp(Not, FunctionCall { name: "coalesce", distinct: false, args: [Parameter("a"), Literal(Bool(false))] }))";
  const std::string not_b =
      R"(UnaryOp(Not, FunctionCall { name: "coalesce", distinct: false, args: [Parameter("b"), Literal(Bool(false))] }))";
  const std::vector<std::pair<const ast::SingleQuery*, std::string>> branches = {
      {&q.single, R"(Parameter("a"))"},
      {&q.unions[0].query, "BinaryOp(Parameter(\"b\"), And, " + not_a + ")"},
      {&q.unions[1].query, "BinaryOp(" + not_a + ", And, " + not_b + ")"},
  };
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const ast::SingleQuery& branch = *branches[i].first;
    ASSERT_EQ(branch.final_part.clauses.size(), 1u);
    const auto& unwind = *branch.final_part.clauses[0].as<ast::UnwindClause>();
    EXPECT_EQ(unwind.alias, "`when_" + std::to_string(i));
    EXPECT_EQ(ast::render(unwind.expr),
              "Case { operand: None, whens: [(" + branches[i].second +
                  ", ListLiteral([Literal(Bool(true))]))], else_expr: Some(ListLiteral([])) }");
    EXPECT_TRUE(branch.final_part.return_clause.has_value());
  }
}

// A statement cannot write the guards' generated names; the expected trees spell them "__when_".
std::string guards_spelled(std::string rendered) {
  const std::string generated = "\"`when_";
  for (std::size_t at = rendered.find(generated); at != std::string::npos;
       at = rendered.find(generated, at)) {
    rendered.replace(at, generated.size(), "\"__when_");
  }
  return rendered;
}

TEST(ClauseParserConditional, PrefixesAreCopiedIntoEveryBranch) {
  // The prefix's clauses, then the guard, then the branch's own clauses.
  EXPECT_EQ(
      guards_spelled(tree("MATCH (n) WITH n.x AS x MATCH (m) WHEN x > 1 THEN RETURN x AS v ELSE "
                          "UNWIND [0] AS z RETURN z AS v")),
      tree("MATCH (n) WITH n.x AS x MATCH (m) UNWIND CASE WHEN x > 1 THEN [true] ELSE [] "
           "END AS __when_0 RETURN x AS v UNION ALL MATCH (n) WITH n.x AS x MATCH (m) "
           "UNWIND CASE WHEN NOT coalesce(x > 1, false) THEN [true] ELSE [] END AS "
           "__when_1 UNWIND [0] AS z RETURN z AS v"));
  // A body with its own WITH gets the guard in its first part.
  EXPECT_EQ(guards_spelled(tree("UNWIND [1, 2] AS x WHEN x > 1 THEN WITH x AS y RETURN y")),
            tree("UNWIND [1, 2] AS x UNWIND CASE WHEN x > 1 THEN [true] ELSE [] END AS __when_0 "
                 "WITH x AS y RETURN y"));
  EXPECT_EQ(guards_spelled(tree("RETURN 1 AS x NEXT WHEN x = 1 THEN RETURN x")),
            tree("WITH 1 AS x UNWIND CASE WHEN x = 1 THEN [true] ELSE [] END AS __when_0 "
                 "RETURN x"));
  EXPECT_EQ(tree("WHEN true THEN { MATCH (n) RETURN n } ELSE { RETURN null AS n }"),
            tree("WHEN true THEN MATCH (n) RETURN n ELSE RETURN null AS n"));
  // An empty body holds only its guard.
  const ast::ParsedStatement empty = parse("WHEN true THEN WHEN false THEN RETURN 1");
  EXPECT_EQ(query_of(empty).single.final_part.clauses.size(), 1u);
  EXPECT_FALSE(query_of(empty).single.final_part.return_clause.has_value());
}

TEST(ClauseParserConditional, RefusedPrefixesConditionsAndShapes) {
  const std::string random =
      "conditional queries (WHEN) cannot use rand() or randomUUID() before THEN";
  expect_syntax_errors({
      fails("MATCH (n) CREATE (m) WHEN n.x THEN RETURN 1", "WHEN",
            "conditional queries (WHEN) after updating or CALL clauses are not supported yet"),
      fails("CALL db.labels() YIELD label WITH label WHEN true THEN RETURN 1", "WHEN",
            "conditional queries (WHEN) after updating or CALL clauses are not supported yet"),
      fails("UNWIND [rand()] AS r WHEN r < 0.5 THEN RETURN 1 AS x ELSE RETURN 2 AS x", "WHEN",
            random),
      fails("WITH [x IN [1] | randomUUID()] AS u WHEN true THEN RETURN u", "WHEN", random),
      fails("MATCH (n {k: RAND()}) WHEN true THEN RETURN n", "WHEN", random),
      fails("WHEN $a THEN RETURN 1 AS x WHEN rand() < 0.5 THEN RETURN 2 AS x", "WHEN", random),
      fails("UNWIND [1] AS x WHEN EXISTS { MATCH (n) WHERE n.k = rand() } THEN RETURN x", "WHEN",
            random),
      fails("WHEN $a RETURN 1", "RETURN", "expected Then, found Return"),
      fails("WHEN true THEN { RETURN 1 AS x", "", "expected RBrace, found Eof"),
      fails("WHEN true THEN RETURN 1 AS x ELSE RETURN 2 AS x WHEN false THEN RETURN 3 AS x",
            "WHEN false", "unexpected token after query: When"),
      fails("WHEN true THEN RETURN 1 AS x ELSE RETURN 2 AS x ELSE RETURN 3 AS x", "ELSE RETURN 3",
            "unexpected token after query: Else"),
  });
  // Random values in a branch body run once per row and are fine.
  EXPECT_NO_THROW(parse("UNWIND [1] AS x WHEN x > 0 THEN RETURN rand() AS r ELSE RETURN 0 AS r"));
  EXPECT_NO_THROW(parse("UNWIND [1, 2] AS x WHEN x > 1 THEN RETURN x"));
}

}  // namespace
}  // namespace lumivale::cypher
