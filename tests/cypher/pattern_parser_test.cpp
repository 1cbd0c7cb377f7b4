// Graph patterns: node and relationship patterns, directions, keyword variables, ranges and
// quantifiers with their bounds, label lowering, weighted shortest paths, path selectors, path
// modes, shortestPath wrappers and quantified groups, and the pattern expressions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/cypher/parse_test_support.h"

namespace lumivale::cypher {
namespace {

using namespace testing;  // NOLINT
using ast::HopRange;
using ast::PatternDirection;
using Kind = ast::ShortestPathKind::Kind;

std::string match(const std::string& pattern) { return "MATCH " + pattern + " RETURN 1"; }

const ast::RelPattern& first_rel(const ast::ParsedStatement& s) {
  return first_part(s).element.chain.front().rel;
}

std::string rendered_part(const std::string& pattern) {
  return ast::render(first_part(parse(match(pattern))));
}

const std::optional<std::uint32_t> kNone;

TEST(PatternParserRelationships, DirectionsFollowTheArrows) {
  const std::vector<std::pair<std::string, PatternDirection>> cases = {
      {"(a)-->(b)", PatternDirection::Outgoing},    {"(a)<--(b)", PatternDirection::Incoming},
      {"(a)--(b)", PatternDirection::Both},         {"(a)<-->(b)", PatternDirection::Both},
      {"(a)-[r]->(b)", PatternDirection::Outgoing}, {"(a)<-[r]-(b)", PatternDirection::Incoming},
      {"(a)-[r]-(b)", PatternDirection::Both},      {"(a)<-[r]->(b)", PatternDirection::Both},
  };
  for (const auto& [pattern, direction] : cases) {
    const ast::ParsedStatement s = parse(match(pattern));
    const ast::PatternElement& e = first_part(s).element;
    ASSERT_EQ(e.chain.size(), 1u) << pattern;
    EXPECT_EQ(e.chain[0].rel.direction, direction) << pattern;
    EXPECT_FALSE(e.chain[0].rel.range.has_value()) << pattern;
    EXPECT_EQ(e.chain[0].node.variable, "b") << pattern;
  }
}

TEST(PatternParserRelationships, RangesAndQuantifiersGiveTheirBounds) {
  struct Case {
    std::string pattern;
    std::optional<std::uint32_t> min, max;
  };
  const std::vector<Case> cases = {
      {"(a)-[:KNOWS*2]->(b)", 2, 2},      {"(a)-[*2..]->(b)", 2, kNone},
      {"(a)-[*..3]->(b)", kNone, 3},      {"(a)-[*]->(b)", kNone, kNone},
      {"(a)-[*..]->(b)", kNone, kNone},   {"(a)-[:R*1..3]->(b)", 1, 3},
      {"(a)-[:R]->{1,3}(b)", 1, 3},       {"(a)-[:R]->{2}(b)", 2, 2},
      {"(a)-[:R]->{,3}(b)", 0, 3},  // unlike *..3, a written {,n} starts at 0
      {"(a)-[:R]->{2,}(b)", 2, kNone},    {"(a)-[:R]->{,}(b)", 0, kNone},
      {"(a)-[:R]->{}(b)", kNone, kNone},  {"(a)-[:R]-+(b)", 1, kNone},
      {"(a)-[:R]->*(b)", 0, kNone},       {"(a)-->+(b)", 1, kNone},
      {"(a)-[*5..2]->(b)", 5, 2},  // bounds are not compared
      {"(a)-[:R]->{5,2}(b)", 5, 2},       {"(a)-[*4294967295]->(b)", 4294967295u, 4294967295u},
      {"(a)-[*0x10..0x0F]->(b)", 16, 15},
  };
  for (const Case& c : cases) {
    const ast::ParsedStatement s = parse(match(c.pattern));
    const ast::RelPattern& rel = first_rel(s);
    ASSERT_TRUE(rel.range.has_value()) << c.pattern;
    EXPECT_EQ(*rel.range, (HopRange{c.min, c.max})) << c.pattern;
  }
  EXPECT_EQ(first_rel(parse(match("(a)-[:R]-+(b)"))).direction, PatternDirection::Both);
}

TEST(PatternParserRelationships, BoundsBeyond32BitsAreRefusedAtTheInteger) {
  const std::string message = "hop bound out of range: 4294967296 (at most 4294967295)";
  expect_syntax_errors({
      fails("MATCH (a)-[*4294967296]->(b) RETURN a", "4294967296", message),
      fails("MATCH (a)-[*1..4294967296]->(b) RETURN a", "4294967296", message),
      fails("MATCH (a)-[*..4294967296]->(b) RETURN a", "4294967296", message),
      fails("MATCH (a)-[:R]->{4294967296}(b) RETURN a", "4294967296", message),
      fails("MATCH (a)-[:R]->{1,4294967297}(b) RETURN a", "4294967297",
            "hop bound out of range: 4294967297 (at most 4294967295)"),
      fails("MATCH (a)((x)-[:R]->(y)){,4294967296}(b) RETURN a", "4294967296", message),
      fails("MATCH (a)-[*99999999999999999999]->(b) RETURN a", "9999",
            "hop bound out of range: 99999999999999999999 (at most 4294967295)"),
      fails("MATCH (a)-[*0x100000000]->(b) RETURN a", "0x",
            "hop bound out of range: 0x100000000 (at most 4294967295)"),
  });
}

TEST(PatternParserRelationships, MalformedRelationshipsFailWhereTheyGoWrong) {
  const std::string both = "a relationship can't have both a `*range` and a `{quantifier}`";
  expect_syntax_errors({
      fails(match("(a)-[:R*2]->{1,3}(b)"), "(b)", both),
      fails(match("(a)-[:R*]->+(b)"), "(b)", both),
      fails(match("(a)-[*wShortest(r, n | r.w)]->*(b)"), "(b)", both),
      fails(match("(a)->(b)"), ">", "expected Minus, found Gt"),
      fails(match("(a)<-[r]>(b)"), ">", "expected Minus, found Gt"),
      fails(match("(a)<(b)"), "<", "unexpected token: Lt"),
      fails(match("(a)-[*1.5]->(b)"), "1.5", "expected RBracket, found Float(1.5)"),
      fails(match("(a)-[*-1]->(b)"), "-1", "expected RBracket, found Minus"),
      fails(match("(a)-[:R]->{1,3(b)"), "(b)", "expected RBrace, found LParen"),
      fails(match("(a)-[:R]->{x}(b)"), "x}", "expected RBrace, found Ident(\"x\")"),
      fails(match("(a)-[r:R"), "RETURN 1", "expected RBracket, found Return"),
      fails(match("(a)-[:]->(b)"), "]", "expected name, found RBracket"),
      // A dash followed by a node is no relationship: the element ends and the clause refuses.
      fails(match("(a)-(b)"), "-", "unexpected token: Minus"),
      fails("MATCH (a)-->", "", "expected LParen, found Eof"),
      fails("MATCH (a), RETURN 1", "RETURN", "expected LParen, found Return"),
  });
}

TEST(PatternParserNodes, KeywordsBindAsVariablesOnlyBeforeTheirFollowers) {
  for (const char* pattern : {"(count)", "(count:Person)", "(count {x: 1})", "(`count`)"}) {
    EXPECT_EQ(first_part(parse(match(pattern))).element.node.variable, "count") << pattern;
  }
  EXPECT_EQ(first_part(parse(match("(END)"))).element.node.variable, "END");
  for (const char* pattern :
       {"()-[limit]->()", "()-[limit*2]->()", "()-[limit:R]->()", "()-[limit {k: 1}]->()"}) {
    const ast::ParsedStatement s = parse(match(pattern));
    EXPECT_EQ(first_rel(s).variable, "limit") << pattern;
  }
  expect_syntax_errors({
      // `limit` is the variable (a `|` may follow it), and `|R` is no type list.
      fails(match("()-[limit|R]->()"), "|", "expected RBracket, found Pipe"),
      fails(match("(count WHERE true)"), "count", "expected RParen, found Count"),
      fails(match("(match)"), "match", "expected RParen, found Match"),
      fails(match("(n $props)"), "$props", "expected RParen, found Parameter(\"props\")"),
      fails(match("(n:A:)"), ":)", "expected RParen, found Colon"),
      fails(match("(n:(A|B)"), "RETURN 1", "expected RParen, found Return"),
      fails(match("(a)-[where]->(b)"), "]->", "unexpected token in expression: RBracket"),
  });
}

TEST(PatternParserNodes, PropertiesInlineWhereAndPathVariables) {
  {
    const ast::ParsedStatement s = parse(match("p = (n:Person {name: 'x'} WHERE n.age > 3)"));
    const ast::PatternPart& part = first_part(s);
    EXPECT_EQ(part.variable, "p");
    const ast::NodePattern& n = part.element.node;
    EXPECT_EQ(n.labels, std::vector<std::string>{"Person"});
    ASSERT_TRUE(n.properties.has_value());
    EXPECT_EQ(n.properties->kind(), ast::Expr::Kind::MapLiteral);
    ASSERT_TRUE(n.where_pred);
    EXPECT_EQ(ast::render(*n.where_pred),
              "Comparison(Property(Variable(\"n\"), \"age\"), [(Gt, Literal(Integer(3)))])");
    EXPECT_EQ(part.path_mode, ast::PathMode::Trail);
    EXPECT_EQ(part.shortest_path.kind, Kind::None);
  }
  EXPECT_EQ(first_part(parse(match("`p q` = (a)-->(b)"))).variable, "p q");
  EXPECT_FALSE(first_part(parse(match("(a)-->(b)"))).variable.has_value());

  const ast::ParsedStatement two = parse("MATCH (a), (b)-->(c) RETURN a");
  ASSERT_EQ(first_match(two).pattern.parts.size(), 2u);
  EXPECT_TRUE(first_match(two).pattern.parts[0].element.chain.empty());
  EXPECT_EQ(first_match(two).pattern.parts[1].element.chain.size(), 1u);

  const ast::ParsedStatement rel =
      parse(match("(a)-[r:KNOWS|LIKES|:KNOWS {since: 2000} WHERE r.w > 1]->(b)"));
  EXPECT_EQ(first_rel(rel).types, (std::vector<std::string>{"KNOWS", "LIKES"}));
  EXPECT_TRUE(first_rel(rel).properties.has_value());
  EXPECT_TRUE(first_rel(rel).where_pred);
}

TEST(PatternParserNodes, LabelExpressionsLowerIntoListsOrPredicates) {
  const std::string has = R"(FunctionCall { name: "`has_label", distinct: false, args: [Variable()";
  {
    const ast::ParsedStatement s = parse(match("(n:Person&!Admin WHERE n.age > 3)"));
    const ast::NodePattern& n = first_part(s).element.node;
    EXPECT_EQ(n.labels, std::vector<std::string>{"Person"});
    ASSERT_TRUE(n.where_pred);
    // The label predicate stands on the left of the inline WHERE.
    EXPECT_EQ(ast::render(*n.where_pred),
              "BinaryOp(UnaryOp(Not, " + has + "\"n\"), Literal(String(\"Admin\"))] }), And, " +
                  "Comparison(Property(Variable(\"n\"), \"age\"), [(Gt, Literal(Integer(3)))]))");
  }
  {
    const ast::ParsedStatement s = parse(match("(:A|B)-[:!R]->(:C|D)"));
    const ast::PatternElement& e = first_part(s).element;
    EXPECT_EQ(e.node.variable, "`lblx_1");
    EXPECT_EQ(e.chain[0].rel.variable, "`typx_2");
    EXPECT_EQ(e.chain[0].node.variable, "`lblx_3");
    EXPECT_TRUE(e.chain[0].rel.types.empty());
    EXPECT_EQ(ast::render(*e.chain[0].rel.where_pred),
              "UnaryOp(Not, Comparison(FunctionCall { name: \"type\", distinct: false, args: "
              "[Variable(\"`typx_2\")] }, [(Eq, Literal(String(\"R\")))]))");
  }
  {
    const ast::ParsedStatement s = parse(match("(n:$role:$(x.kind):A:A)"));
    const ast::NodePattern& n = first_part(s).element.node;
    EXPECT_EQ(n.labels, (std::vector<std::string>{"A", "A"}));
    ASSERT_EQ(n.dynamic_labels.size(), 2u);
    EXPECT_EQ(ast::render(n.dynamic_labels[0]), "Parameter(\"role\")");
    EXPECT_FALSE(n.where_pred);
  }
  // The rel's own WHERE joins to the right of its type predicate.
  const ast::ParsedStatement r = parse(match("()-[x:A&B WHERE x.w > 0]->()"));
  EXPECT_EQ(ast::render(*first_rel(r).where_pred).rfind("BinaryOp(BinaryOp(Comparison(", 0), 0u);
}

TEST(PatternParserNodes, WeightedShortestPathsKeepTheWeightKeyAndCost) {
  {
    const ast::ParsedStatement s = parse(match("(a)-[*wShortest(r, n | r.weight)]->(b)"));
    const ast::RelPattern& rel = first_rel(s);
    EXPECT_EQ(rel.wshortest_weight, "weight");
    EXPECT_FALSE(rel.wshortest_cost_var.has_value());
    EXPECT_EQ(rel.range, HopRange{});
    EXPECT_EQ(first_part(s).shortest_path.kind, Kind::WeightedSingle);
    EXPECT_EQ(first_part(s).weight_property, "weight");
  }
  {
    const ast::ParsedStatement s = parse(match("(a)-[*wShortest(x, y | z.w) cost {k: 1}]->(b)"));
    EXPECT_EQ(first_rel(s).wshortest_weight, "w");
    EXPECT_EQ(first_rel(s).wshortest_cost_var, "cost");
    EXPECT_TRUE(first_rel(s).properties.has_value());
    EXPECT_EQ(first_part(s).total_cost_var, "cost");
  }
  {
    // Only the first step decides; a later weighted step stays in its relationship.
    const ast::ParsedStatement s = parse(match("(a)-->(b)-[*wShortest(r, n | r.w)]->(c)"));
    EXPECT_EQ(first_part(s).shortest_path.kind, Kind::None);
    EXPECT_FALSE(first_part(s).weight_property.has_value());
    EXPECT_EQ(first_part(s).element.chain[1].rel.wshortest_weight, "w");
  }
  expect_syntax_errors({
      fails(match("(a)-[*wshortest(r, n | r.w)]->(b)"), "wshortest",
            "expected RBracket, found Ident(\"wshortest\")"),
      fails(match("(a)-[*wShortest(r, n | r.w)]->(b)-[*wShortest(r, n | r.w)]->(c)"), "RETURN 1",
            "wShortest requires exactly one relationship in the pattern"),
      fails(match("(a)-[*wShortest(r | r.w)]->(b)"), "|", "expected Comma, found Pipe"),
      fails(match("(a)-[*wShortest(r, n | r)]->(b)"), ")]", "expected Dot, found RParen"),
  });
}

TEST(PatternParserSelectors, SelectorsModesAndWrappersFillThePart) {
  struct Case {
    std::string pattern;
    ast::ShortestPathKind kind;
    std::optional<std::uint64_t> limit;
    ast::PathMode mode = ast::PathMode::Trail;
  };
  using SP = ast::ShortestPathKind;
  const std::vector<Case> cases = {
      {"p = shortestPath((a)-[*]-(b))", SP::single(), std::nullopt},
      {"allShortestPaths((a)-[:R*1..5]->(b))", SP::all(), std::nullopt},
      {"ANY SHORTEST (a)-[:R]->+(b)", SP::single(), std::nullopt},
      {"any shortest path (a)-[*]->(b)", SP::single(), std::nullopt},
      {"ALL SHORTEST PATHS (a)-[*]-(b)", SP::all(), std::nullopt},
      {"SHORTEST 2 PATHS (a)-[*]-(b)", SP::counted(2), std::nullopt},
      {"SHORTEST 2 (a)-[*]-(b)", SP::counted(2), std::nullopt},
      {"SHORTEST 2 GROUPS (a)-[*]-(b)", SP::counted_groups(2), std::nullopt},
      {"shortest 3 group (a)-[*]-(b)", SP::counted_groups(3), std::nullopt},
      {"ANY 3 PATHS (a)-[*]->(b)", SP::none(), 3},
      {"ANY (a)-->(b)", SP::none(), 1},
      {"ALL (a)-->(b)", SP::none(), std::nullopt},
      {"`all` (a)-->(b)", SP::none(), std::nullopt},
      {"ANY 2 shortestPath((a)-[*]-(b))", SP::single(), 2},
      {"ANY SHORTEST WALK (a)-[*]->(b)", SP::single(), std::nullopt, ast::PathMode::Walk},
      {"WALK (a)-->(b)", SP::none(), std::nullopt, ast::PathMode::Walk},
      {"acyclic (a)-->(b)", SP::none(), std::nullopt, ast::PathMode::Acyclic},
      {"TRAIL (a)-->(b)", SP::none(), std::nullopt, ast::PathMode::Trail},
      {"ANY SHORTEST (a)((x)-[:R]->(y)){1,5}(b)", SP::single(), std::nullopt},
      {"(a)-[*wShortest(r, n | r.weight) cost]->(b)", SP::weighted_single(), std::nullopt},
  };
  for (const Case& c : cases) {
    const ast::ParsedStatement s = parse(match(c.pattern));
    const ast::PatternPart& part = first_part(s);
    EXPECT_EQ(part.shortest_path, c.kind) << c.pattern;
    EXPECT_EQ(part.path_selector_limit, c.limit) << c.pattern;
    EXPECT_EQ(part.path_mode, c.mode) << c.pattern;
  }
  // A mode word before `=` is a path variable.
  EXPECT_EQ(first_part(parse(match("walk = (a)-->(b)"))).variable, "walk");
  EXPECT_EQ(first_part(parse(match("p = shortestPath((a)-[*]-(b))"))).variable, "p");
}

TEST(PatternParserSelectors, ShapeErrorsNameTheSelectorAndFollowTheElement) {
  const std::string shape =
      " requires a single variable-length or quantified relationship (e.g. (a)-[:T]-+(b))";
  expect_syntax_errors({
      fails(match("p = shortestPath((a)-[:R]->(b))"), "RETURN 1",
            "shortestPath requires a variable-length relationship (e.g. -[*]->)"),
      fails(match("allShortestPaths((a)-[*]->(b)-[*]->(c))"), "RETURN 1",
            "shortestPath requires exactly one relationship in the pattern"),
      fails(match("shortestPath((a))"), "RETURN 1",
            "shortestPath requires exactly one relationship in the pattern"),
      fails(match("shortestPath((a)-[*]->(b)"), "RETURN 1", "expected RParen, found Return"),
      fails(match("shortestpath((a)-[*]-(b))"), "shortestpath",
            "expected LParen, found Ident(\"shortestpath\")"),
      fails(match("ALL SHORTEST (a)-->(b)"), "RETURN 1", "ALL SHORTEST" + shape),
      fails(match("ANY SHORTEST (a)-[*]->(b)-->(c)"), "RETURN 1", "ANY SHORTEST" + shape),
      fails(match("SHORTEST 3 (a)"), "RETURN 1", "SHORTEST k" + shape),
      fails(match("SHORTEST 3 GROUPS (a)-[*]->(b)-[*]->(c)"), "RETURN 1",
            "SHORTEST k GROUPS" + shape),
      fails(match("SHORTEST 2 PATHS GROUPS (a)-[*]-(b)"), "GROUPS",
            "expected LParen, found Ident(\"GROUPS\")"),
      fails(match("SHORTEST 0 (a)-[*]-(b)"), "(a)", "SHORTEST k requires a positive integer"),
      fails(match("SHORTEST 0 GROUPS (a)-[*]-(b)"), "GROUPS",
            "SHORTEST k requires a positive integer"),
      fails(match("ANY 0 (a)-->(b)"), "(a)", "ANY k requires a positive integer"),
      fails(match("ANY 0 PATHS (a)-->(b)"), "(a)", "ANY k requires a positive integer"),
      fails(match("SHORTEST (a)-[*]-(b)"), "SHORTEST",
            "expected LParen, found Ident(\"SHORTEST\")"),
      fails(match("ANY SHORTEST shortestPath((a)-[*]-(b))"), "(a)",
            "a path selector can't be combined with shortestPath()/allShortestPaths()"),
  });
}

TEST(PatternParserQuantifiedGroups, GroupsBecomeOneStepWithTheQuantifierAsRange) {
  {
    const ast::ParsedStatement s = parse(match("(a)((x)-[:R]->(y)){1,3}(b)"));
    const ast::PatternElement& e = first_part(s).element;
    ASSERT_EQ(e.chain.size(), 1u);
    const ast::RelPattern& rel = e.chain[0].rel;
    EXPECT_EQ(rel.types, std::vector<std::string>{"R"});
    EXPECT_EQ(rel.range, (HopRange{1, 3}));
    ASSERT_TRUE(rel.qpp_group);
    EXPECT_EQ(rel.qpp_group->start.variable, "x");
    EXPECT_EQ(rel.qpp_group->end.variable, "y");
    EXPECT_EQ(e.chain[0].node.variable, "b");
  }
  // Bare inner nodes drop the group: the same as a quantified relationship.
  EXPECT_EQ(rendered_part("(a)(()-[:R]->()){2}(b)"), rendered_part("(a)-[:R]->{2}(b)"));
  EXPECT_EQ(rendered_part("(a)(()-[:R]-())+(b)"), rendered_part("(a)-[:R]-+(b)"));
  for (const char* kept : {"(a)((:L)-[:R]->()){2}(b)", "(a)((WHERE a.w > 0)-[:R]->()){2}(b)",
                           "(a)(()-[:R]->({k: 1}))*(b)", "(a)((:A|B)-[:R]->())*(b)"}) {
    EXPECT_TRUE(first_rel(parse(match(kept))).qpp_group) << kept;
  }
  // Groups chain with plain steps.
  const ast::ParsedStatement s = parse(match("(a)-->(m)((x)-[:R]->(y))+(b)<--(c)"));
  ASSERT_EQ(first_part(s).element.chain.size(), 3u);
  EXPECT_EQ(first_part(s).element.chain[1].rel.range, (HopRange{1, std::nullopt}));
}

TEST(PatternParserQuantifiedGroups, MalformedGroupsFailWithTheirMessages) {
  expect_syntax_errors({
      fails("MATCH (a)((x)-[:R]->(y)){1,3}", "", "expected LParen, found Eof"),
      fails(match("(a)((x)-[:R]->(y)-[:S]->(z)){1,3}(b)"), "-[:S]",
            "multi-relationship quantified path pattern groups are not supported in the Bolt "
            "dialect yet \u2014 use a single relationship, or the GQL endpoint"),
      fails(match("(a)((x)){1,3}(b)"), "){1",
            "a quantified path pattern group must contain a relationship, e.g. "
            "((a)-[:R]->(b)){1,3}"),
      fails(match("(a)((x)-[:R]->(y))(b)"), "(b)",
            "a quantified path pattern group must be followed by a quantifier ({m,n}, +, or *)"),
      fails(match("(a)((x)-[:R*2]->(y)){1,3}(b)"), "(b)",
            "a quantified path pattern group's relationship can't also carry a `*range`"),
      fails(match("(a)((x)-[:R]->+(y)){2}(b)"), "(b)",
            "a quantified path pattern group's relationship can't also carry a `*range`"),
      fails(match("((a)-[:R]->(b)){1,3}"), "(a)", "expected RParen, found LParen"),
      fails(match("(a)((x)-[:R]->(y) {1,3}(b)"), "{1", "expected RParen, found LBrace"),
      fails(match("(a)((x)-[:R]->(y) WHERE y.p > 0){1,3}(b)"), "WHERE y.p",
            "a WHERE after the last node of a quantified path pattern group is not supported "
            "\u2014 put the condition inside a node or relationship pattern of the group, as in "
            "((x)-[:R]->(y WHERE y.p > 0)){1,3}, or in the MATCH's WHERE"),
  });
}

TEST(PatternParserExpressions, PatternPredicatesAndComprehensions) {
  {
    const ast::ParsedStatement s = parse("MATCH (a) WHERE (a)<-[:T]-(b) RETURN a");
    const ast::Expr& where = *first_match(s).where_clause;
    const auto* predicate = where.as<ast::PatternPredicate>();
    ASSERT_NE(predicate, nullptr);
    const ast::PatternPart& part = predicate->match->pattern.parts.at(0);
    EXPECT_FALSE(part.variable.has_value());
    EXPECT_EQ(part.element.chain.at(0).rel.direction, PatternDirection::Incoming);
    EXPECT_FALSE(predicate->match->where_clause.has_value());
  }
  // A first node without a variable opens no expression: `()` and `(:L)` start the pattern.
  for (const char* text :
       {"RETURN (a:Person)-[:KNOWS]->(b) AS x", "RETURN (a {name: 'x'})<--(b) AS x",
        "RETURN NOT (a)-->() AS x", "RETURN ()-[r]->() AS x", "RETURN ()<-[:T]-(b) AS x",
        "RETURN ()--() AS x", "RETURN (:Person)-->(b) AS x", "RETURN (:A:B {k: (1)})-[*2]-() AS x",
        "RETURN [x IN [1] WHERE ()-->()] AS x"}) {
    EXPECT_NE(tree(text).find("PatternPredicate(MatchClause"), std::string::npos) << text;
  }
  {
    const ast::ParsedStatement s = parse("RETURN [p = (a)-->(b) WHERE b.x > 1 | p] AS ps");
    const ast::Expr& e = query_of(s).single.final_part.return_clause->items.items[0].expr;
    const auto* pc = e.as<ast::PatternComprehension>();
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->variable, "p");
    EXPECT_FALSE(pc->match_clause->pattern.parts[0].variable.has_value());
    EXPECT_TRUE(pc->match_clause->where_clause.has_value());
    EXPECT_EQ(ast::render(*pc->projection), "Variable(\"p\")");
  }
  EXPECT_NE(tree("RETURN [(a)-->(b) | b.name] AS n").find("PatternComprehension"),
            std::string::npos);
  EXPECT_EQ(tree("RETURN [(1), 2] AS l").find("PatternComprehension"), std::string::npos);
  expect_syntax_errors({
      fails("RETURN [(a)-->(b) WHERE b.x > 1] AS x", "] AS", "expected Pipe, found RBracket"),
      fails("RETURN [(a)-->(b) | b", "", "expected RBracket, found Eof"),
      fails("RETURN (:Person) AS x", ":", "unexpected token in expression: Colon"),
      fails("RETURN () + 1 AS x", ")", "unexpected token in expression: RParen"),
      fails("RETURN ()-(b) AS x", ")", "unexpected token in expression: RParen"),
      fails("RETURN (a + 1) --b AS x", "+", "expected RParen, found Plus"),
  });
}

}  // namespace
}  // namespace lumivale::cypher
