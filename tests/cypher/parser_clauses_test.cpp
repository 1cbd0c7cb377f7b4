// Clause sequence, projection clauses and statement entry: LET/FILTER/FINISH rewrites, source
// texts, the conclusion check, prefixes, NEXT joins, UNION parts and the end check.
#include <gtest/gtest.h>

#include <string>

#include "cypher/ast/render.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/parse_query.h"

namespace lumivale::cypher {
namespace {

using parser::parse_query;

std::string tree(const std::string& text) { return ast::render(parse_query(text)); }

const ast::RegularQuery& query_of(const ast::ParsedStatement& s) {
  return *s.statement.as<ast::RegularQuery>();
}

struct ErrorCase {
  const char* text;
  std::size_t position;
  const char* message;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    try {
      parse_query(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const CypherError& e) {
      EXPECT_EQ(e.kind(), CypherError::Kind::Syntax) << c.text;
      EXPECT_EQ(e.message(), c.message) << c.text;
      EXPECT_EQ(e.position(), c.position) << c.text;
    }
  }
}

const char kConclusion[] =
    " (must be a RETURN clause, a FINISH clause, an update clause, a unit subquery call, or a "
    "procedure call with no YIELD)";

std::string conclusion(const char* word) {
  return std::string("Query cannot conclude with ") + word + kConclusion;
}

TEST(ParserClauseSequence, RefusedSequencesNameTheirTokenAndPosition) {
  expect_errors({
      {"UNWIND [1] AS x", 15, conclusion("UNWIND").c_str()},
      {"LET x = 1", 9, conclusion("UNWIND").c_str()},
      {"LET x = 1;", 9, conclusion("UNWIND").c_str()},
      {"WITH 1 AS n", 11, conclusion("WITH").c_str()},
      {"UNWIND [1] AS n FILTER n > 1", 28, conclusion("WITH").c_str()},
      {"WITH 1 AS n UNION RETURN 1 AS n", 12, conclusion("WITH").c_str()},
      {"WITH 1 AS a WHERE a > 1 ORDER BY a RETURN a", 24, "unexpected token: Order"},
      {"RETURN 1 ORDER a", 15, "expected By, found Ident(\"a\")"},
      {"LET a = 1 b = 2 RETURN a", 10, "unexpected token: Ident(\"b\")"},
      {"LET a 1 RETURN a", 6, "expected Eq, found Integer(1)"},
      {"letx = 1", 0, "unexpected token: Ident(\"letx\")"},
      {"lets = 1", 0, "unexpected token: Ident(\"lets\")"},
      {"UNWIND [1] x RETURN x", 11, "expected As, found Ident(\"x\")"},
      {"UNWIND [1] AS MATCH RETURN 1", 14, "expected name, found Match"},
      {"RETURN *, n", 8, "unexpected token after query: Comma"},
      {"RETURN 1 AS", 11, "expected name, found Eof"},
      {"WHERE x RETURN x", 0, "unexpected token: Where"},
      {"42", 0, "unexpected token: Integer(42)"},
      {"RETURN", 6, "unexpected token in expression: Eof"},
  });
}

TEST(ParserClauseSequence, QueriesMayEndWithoutReturnAfterFinishOrNothing) {
  for (const char* text : {"", ";", "  /* only a comment */ ", "UNWIND [1] AS x FINISH",
                           "UNWIND [1] AS x `finish`", "WITH 1 AS x FINISH;"}) {
    const ast::ParsedStatement s = parse_query(text);
    EXPECT_EQ(s.mode, ast::StatementMode::Run) << text;
    const ast::RegularQuery& q = query_of(s);
    EXPECT_FALSE(q.single.final_part.return_clause.has_value()) << text;
    EXPECT_TRUE(q.unions.empty()) << text;
  }
  EXPECT_EQ(tree(""),
            "ParsedStatement { statement: Query(RegularQuery { single: SingleQuery { parts: [], "
            "final_part: FinalPart { clauses: [], return_clause: None } }, unions: [] }), mode: "
            "Run }");
  EXPECT_EQ(tree(";"), tree(""));
}

TEST(ParserClauseSequence, LetFilterAndFinishBecomeOrdinaryClauses) {
  EXPECT_EQ(tree("LET a = 1, b = a + 1 RETURN b"),
            tree("UNWIND [1] AS a UNWIND [a + 1] AS b RETURN b"));
  EXPECT_EQ(tree("let a = 1 Let b = 2 RETURN a"), tree("UNWIND [1] AS a UNWIND [2] AS b RETURN a"));
  EXPECT_EQ(tree("UNWIND [1] AS x FILTER x > 1 RETURN x"),
            tree("UNWIND [1] AS x WITH * WHERE x > 1 RETURN x"));
  EXPECT_EQ(tree("UNWIND [1] AS x `Filter` x > 1 RETURN x"),
            tree("UNWIND [1] AS x WITH * WHERE x > 1 RETURN x"));
  EXPECT_EQ(tree("UNWIND [1] AS x FINISH"), tree("UNWIND [1] AS x finish"));

  const ast::ParsedStatement s =
      parse_query("UNWIND [1] AS x WITH x AS y UNWIND [y] AS z RETURN z");
  const ast::SingleQuery& q = query_of(s).single;
  ASSERT_EQ(q.parts.size(), 1u);
  ASSERT_EQ(q.parts[0].clauses.size(), 1u);
  EXPECT_EQ(q.parts[0].clauses[0].kind(), ast::Clause::Kind::Unwind);
  ASSERT_EQ(q.final_part.clauses.size(), 1u);
  EXPECT_EQ(q.final_part.clauses[0].as<ast::UnwindClause>()->alias, "z");
}

TEST(ParserProjection, ItemsAliasesAndSourceTexts) {
  struct Case {
    const char* text;
    const char* alias;  // nullptr: none
    const char* source_text;
  };
  const Case cases[] = {
      {"RETURN a AS x", "x", "a"},
      {"RETURN a", nullptr, "a"},
      {"RETURN  n.name  AS name", "name", "n.name"},
      {"RETURN count( * )", nullptr, "count( * )"},
      {"RETURN a /* x */ + b", nullptr, "a /* x */ + b"},
      {"RETURN a // c\n + b AS s", "s", "a // c\n + b"},
      {"RETURN COUNT(*) AS Count", "Count", "COUNT(*)"},
      {"RETURN 'é' + \"ü\" AS `odd name`", "odd name", "'é' + \"ü\""},
      {"RETURN 1 AS order", "order", "1"},
  };
  for (const auto& c : cases) {
    const ast::ParsedStatement s = parse_query(c.text);
    const auto& ret = *query_of(s).single.final_part.return_clause;
    ASSERT_FALSE(ret.items.all);
    ASSERT_EQ(ret.items.items.size(), 1u) << c.text;
    const ast::ProjectionItem& item = ret.items.items[0];
    EXPECT_EQ(item.alias, c.alias ? std::optional<std::string>(c.alias) : std::nullopt) << c.text;
    EXPECT_EQ(item.source_text, std::optional<std::string>(c.source_text)) << c.text;
  }

  const ast::ParsedStatement star = parse_query("UNWIND [1] AS x RETURN DISTINCT * SKIP 1 LIMIT 2");
  const auto& ret = *query_of(star).single.final_part.return_clause;
  EXPECT_TRUE(ret.distinct);
  EXPECT_TRUE(ret.items.all);
  EXPECT_FALSE(ret.order_by.has_value());
  EXPECT_EQ(ast::render(*ret.skip), "Literal(Integer(1))");
  EXPECT_EQ(ast::render(*ret.limit), "Literal(Integer(2))");
}

TEST(ParserProjection, OrderBySkipLimitAndWhereInTheirFixedOrder) {
  const ast::ParsedStatement s = parse_query(
      "UNWIND [1] AS a WITH DISTINCT a, a AS b ORDER BY a, b DESC, a ASCENDING, b Descending "
      "SKIP 1 LIMIT 2 WHERE a > 0 RETURN a LIMIT 3");
  const ast::SingleQuery& q = query_of(s).single;
  ASSERT_EQ(q.parts.size(), 1u);
  const ast::WithClause& with = q.parts[0].with;
  EXPECT_TRUE(with.distinct);
  EXPECT_EQ(with.items.items.size(), 2u);
  ASSERT_TRUE(with.order_by.has_value());
  std::vector<bool> ascending;
  for (const auto& item : *with.order_by) ascending.push_back(item.ascending);
  EXPECT_EQ(ascending, (std::vector<bool>{true, false, true, false}));
  EXPECT_TRUE(with.skip && with.limit && with.where_clause);
  const auto& ret = *q.final_part.return_clause;
  EXPECT_FALSE(ret.skip.has_value());
  EXPECT_EQ(ast::render(*ret.limit), "Literal(Integer(3))");

  // LIMIT without SKIP, and SKIP/LIMIT taking any expression.
  const ast::ParsedStatement t = parse_query("RETURN 1 AS x LIMIT $n + 1");
  EXPECT_EQ(ast::render(*query_of(t).single.final_part.return_clause->limit),
            "BinaryOp(Parameter(\"n\"), Add, Literal(Integer(1)))");
}

TEST(ParserStatement, PrefixesAndTheEndCheck) {
  EXPECT_EQ(tree("CYPHER 25 EXPLAIN CYPHER planner=cost runtime=slotted RETURN 1 AS x"),
            tree("EXPLAIN RETURN 1 AS x"));
  EXPECT_EQ(parse_query("EXPLAIN RETURN 1 AS x").mode, ast::StatementMode::Explain);
  EXPECT_EQ(parse_query("PROFILE RETURN 1 AS x").mode, ast::StatementMode::Profile);
  EXPECT_EQ(parse_query("cypher $v profile return 1 as x").mode, ast::StatementMode::Profile);
  EXPECT_EQ(tree("CYPHER opt=1.5 debug=yes RETURN 1 AS x"), tree("RETURN 1 AS x"));
  EXPECT_EQ(tree("USE db.g RETURN 1 AS x"), tree("RETURN 1 AS x"));
  EXPECT_EQ(tree("EXPLAIN USE `my db` RETURN 1 AS x;"), tree("EXPLAIN RETURN 1 AS x"));
  EXPECT_EQ(tree("RETURN 1 AS x;"), tree("RETURN 1 AS x"));

  expect_errors({
      {"EXPLAIN PROFILE RETURN 1", 8, "unexpected token: Profile"},
      // An option value of another kind stays for the query to refuse.
      {"CYPHER debug=on RETURN 1", 13, "unexpected token: On"},
      {"RETURN 1;;", 9, "unexpected token after query: Semicolon"},
      {"RETURN 1; RETURN 2", 10, "unexpected token after query: Return"},
      {"RETURN 1 RETURN 2", 9, "unexpected token after query: Return"},
      {"USE db. RETURN 1", 8, "expected name, found Return"},
      {"SHOW DATABASES", 0, "unexpected token: Show"},
      {"DROP GRAPH g", 0, "unexpected token: Drop"},
      {"RETURN 1 AS x ELSE", 14, "unexpected token after query: Else"},
      {"RETURN 1 AS x )", 14, "unexpected token after query: RParen"},
  });
}

// A number written straight into letters or digits it cannot hold is refused as one literal,
// wherever the parse stops at the rest; a space between them keeps the ordinary message.
TEST(ParserStatement, NumberRunningIntoAWordIsOneInvalidLiteral) {
  expect_errors({
      {"RETURN 0x1A2b3j4D5E6f7 AS literal", 7, "invalid number literal: 0x1A2b3j4D5E6f7"},
      {"RETURN 0x1A2b3c4Z5E6f7 AS literal", 7, "invalid number literal: 0x1A2b3c4Z5E6f7"},
      {"RETURN 0o78", 7, "invalid number literal: 0o78"},
      {"RETURN 0o7.5", 7, "invalid number literal: 0o7.5"},
      {"RETURN 1a", 7, "invalid number literal: 1a"},
      {"RETURN 12_x AS y", 7, "invalid number literal: 12_x"},
      {"RETURN 1.5x", 7, "invalid number literal: 1.5x"},
      {"RETURN .5f", 7, "invalid number literal: .5f"},
      {"RETURN 1e5x", 7, "invalid number literal: 1e5x"},
      // A value past the integer range is refused as such before the parse reaches the word.
      {"RETURN 9223372036854775808abc", 7, "integer literal out of range: 9223372036854775808"},
      {"WITH [1, 2x] AS l RETURN l", 9, "invalid number literal: 2x"},
      {"MATCH (a)-[*1..2x]->(b) RETURN a", 15, "invalid number literal: 2x"},
      {"RETURN 1RETURN 2", 7, "invalid number literal: 1RETURN"},
      // Apart, the word is a token of its own and the message names it.
      {"RETURN 1 abc", 9, "unexpected token after query: Ident(\"abc\")"},
      {"RETURN 1 `x`", 9, "unexpected token after query: Ident(\"x\")"},
      {"RETURN 1`x`", 8, "unexpected token after query: Ident(\"x\")"},
      {"RETURN 1 AS", 11, "expected name, found Eof"},
  });
  // Numbers next to punctuation, ranges and property access parse as before.
  for (const char* text :
       {"MATCH (a)-[*1..2]->(b) RETURN a", "MATCH (a)-[*..2]->(b) RETURN a",
        "RETURN 1e5, 1E-2, 0xFF, 0o17, .5, 1.5 AS x", "RETURN [1][0], [1].x, 1.x, {a:1}.a AS y",
        "UNWIND range(1,3) AS i RETURN i[0..1]", "RETURN 1+2, 3-1, 2*3 AS z"}) {
    EXPECT_NO_THROW(parse_query(text)) << text;
  }
}

TEST(ParserStatement, NextJoinsSegmentsAndUnionCollectsParts) {
  EXPECT_EQ(tree("RETURN 1 AS x NEXT RETURN x + 1 AS y"), tree("WITH 1 AS x RETURN x + 1 AS y"));
  EXPECT_EQ(tree("UNWIND [1] AS n RETURN DISTINCT n AS x ORDER BY x DESC SKIP 1 LIMIT 2 next "
                 "RETURN x"),
            tree("UNWIND [1] AS n WITH DISTINCT n AS x ORDER BY x DESC SKIP 1 LIMIT 2 RETURN x"));
  EXPECT_EQ(tree("RETURN 1 AS a NEXT WITH a AS b RETURN b `next` RETURN b AS c"),
            tree("WITH 1 AS a WITH a AS b WITH b RETURN b AS c"));

  // A NEXT or UNION at the very end leaves an empty segment.
  const ast::ParsedStatement trailing_next = parse_query("RETURN 1 AS x NEXT");
  const ast::SingleQuery& joined = query_of(trailing_next).single;
  EXPECT_EQ(joined.parts.size(), 1u);
  EXPECT_TRUE(joined.final_part.clauses.empty());
  EXPECT_FALSE(joined.final_part.return_clause.has_value());
  const ast::ParsedStatement trailing_union = parse_query("RETURN 1 AS x UNION");
  ASSERT_EQ(query_of(trailing_union).unions.size(), 1u);
  EXPECT_FALSE(query_of(trailing_union).unions[0].query.final_part.return_clause.has_value());

  const ast::ParsedStatement unions =
      parse_query("RETURN 1 AS x UNION ALL RETURN 2 AS x UNION RETURN 3 AS x");
  ASSERT_EQ(query_of(unions).unions.size(), 2u);
  EXPECT_TRUE(query_of(unions).unions[0].all);
  EXPECT_FALSE(query_of(unions).unions[1].all);

  const ast::ParsedStatement next_then_union =
      parse_query("RETURN 1 AS x NEXT RETURN x UNION RETURN 2 AS x");
  EXPECT_EQ(query_of(next_then_union).single.parts.size(), 1u);
  EXPECT_EQ(query_of(next_then_union).unions.size(), 1u);

  expect_errors({
      {"UNWIND [1] AS x WITH x NEXT RETURN 1 AS y", 0,
       "NEXT requires the previous segment to end with RETURN"},
      {"UNWIND [1] AS x FINISH NEXT RETURN 1 AS y", 0,
       "NEXT requires the previous segment to end with RETURN"},
      {"RETURN 1 UNION RETURN 2 NEXT RETURN 3", 24,
       "NEXT combined with UNION segments is not supported yet"},
      {"RETURN 1 AS x WHEN x THEN RETURN 1", 14,
       "WHEN after RETURN needs NEXT to start a new segment"},
      {"RETURN 1 AS x NEXT UNWIND [1] AS m WHEN m THEN RETURN 1", 35,
       "unexpected token after query: When"},
      {"RETURN 1 AS x UNION RETURN 1 AS x WHEN x THEN RETURN 1", 34,
       "unexpected token after query: When"},
  });
}

// Each parse is independent: nothing from one statement leaks into the next.
TEST(ParserStatement, ParsesAreIndependentAndFlatListsOfAnyLength) {
  const std::string first = tree("RETURN 1 AS x");
  EXPECT_THROW(parse_query("RETURN (1"), CypherError);
  EXPECT_EQ(tree("RETURN 1 AS x"), first);

  std::string big = "RETURN [";
  constexpr int kElements = 1'000'000;
  big.reserve(kElements * 2 + 16);
  for (int i = 0; i < kElements; ++i) big += i ? ",1" : "1";
  big += "] AS l";
  const ast::ParsedStatement s = parse_query(big);
  const auto& item = query_of(s).single.final_part.return_clause->items.items[0];
  EXPECT_EQ(item.expr.as<ast::ListLiteral>()->elements.size(), static_cast<std::size_t>(kElements));
}

}  // namespace
}  // namespace lumivale::cypher
