// GQL graph patterns: MATCH prefixes in either order, path variables, leading and chained
// quantified groups with the exact give-up of the group try, the quantifier forms, node and edge
// patterns, and one table of the positioned errors.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "gql/gql_parser/parser.h"
#include "gql/tree/diagnostic_text.h"

namespace lumivale::gql {
namespace {

std::string without_spans(std::string tree) {
  static const std::regex only_span(" \\{ span: Span \\{ start: \\d+, end: \\d+ \\} \\}");
  static const std::regex span(", span: Span \\{ start: \\d+, end: \\d+ \\}");
  return std::regex_replace(std::regex_replace(tree, only_span, ""), span, "");
}

// The error line, or the program's tree.
std::string parse(std::string_view text) {
  ProgramParse r = parse_gql_program(text);
  if (!r.program) return render_gql_errors(r.errors);
  return diagnostic_text(*r.program);
}

// The first clause of the first statement, which must be a MATCH.
const MatchClause& first_match(const ProgramParse& r) {
  const auto* q = r.program->statements.at(0).as<CompositeQuery>();
  const auto* m = q->body.clauses.at(0).as<MatchClause>();
  if (m == nullptr) throw std::runtime_error("no MATCH first");
  return *m;
}

struct Case {
  std::string text;
  std::string expected;
};

TEST(GqlPatterns, PathModesAndSelectorsInEitherOrder) {
  const std::vector<Case> cases = {
      {"MATCH (a)", "Default All"},
      {"MATCH TRAIL ANY SHORTEST (a)", "Trail AnyShortest"},
      {"MATCH ANY SHORTEST TRAIL (a)", "Trail AnyShortest"},
      {"MATCH WALK (a)", "Walk All"},
      {"MATCH ACYCLIC (a)", "Acyclic All"},
      {"MATCH REPEATABLE ELEMENTS (a)", "Walk All"},
      {"MATCH DIFFERENT RELATIONSHIPS (a)", "Trail All"},
      {"MATCH ANY (a)", "Default Any"},
      {"MATCH ANY 3 (a)", "Default AnyN(3)"},
      {"MATCH ANY 0 (a)", "Default AnyN(0)"},
      {"MATCH ANY 4294967295 (a)", "Default AnyN(4294967295)"},
      {"MATCH ANY SHORTEST PATH (a)", "Default AnyShortest"},
      {"MATCH ALL SHORTEST PATHS ACYCLIC (a)", "Acyclic AllShortest"},
      {"MATCH SHORTEST (a)", "Default Shortest"},
      {"MATCH SHORTEST PATH (a)", "Default Shortest"},
      {"MATCH SHORTEST 2 (a)", "Default ShortestN(2)"},
      {"MATCH SHORTEST 2 PATHS (a)", "Default ShortestN(2)"},
      {"MATCH SHORTEST 2 GROUPS PATHS (a)", "Default ShortestGroups(2)"},
      {"MATCH WALK SHORTEST 1 GROUP (a)", "Walk ShortestGroups(1)"},
  };
  for (const Case& c : cases) {
    ProgramParse r = parse_gql_program(c.text + " RETURN a");
    ASSERT_TRUE(r.program) << c.text << ": " << render_gql_errors(r.errors);
    const MatchClause& m = first_match(r);
    EXPECT_EQ(diagnostic_text(m.path_mode) + " " + diagnostic_text(m.path_selector), c.expected)
        << c.text;
  }
}

TEST(GqlPatterns, GroupQuantifiers) {
  const std::vector<Case> cases = {
      {"{1,3}", "PathQuantifier { min: 1, max: Some(3) }"},
      {"{2,}", "PathQuantifier { min: 2, max: None }"},
      {"{,4}", "PathQuantifier { min: 0, max: Some(4) }"},
      {"{,}", "PathQuantifier { min: 0, max: None }"},
      {"{}", "PathQuantifier { min: 0, max: Some(0) }"},
      {"{5}", "PathQuantifier { min: 5, max: Some(5) }"},
      {"{3,1}", "PathQuantifier { min: 3, max: Some(1) }"},
      {"+", "PathQuantifier { min: 1, max: None }"},
      {"*", "PathQuantifier { min: 0, max: None }"},
      {"?", "PathQuantifier { min: 0, max: Some(1) }"},
  };
  for (const Case& c : cases) {
    // Both a leading group and one in the chain.
    for (const std::string prefix : {"", "(x)"}) {
      ProgramParse r = parse_gql_program("MATCH " + prefix + "((a)-->(b))" + c.text + " RETURN a");
      ASSERT_TRUE(r.program) << prefix << c.text << ": " << render_gql_errors(r.errors);
      const PathPattern& path = first_match(r).patterns.at(0);
      ASSERT_EQ(path.chain.size(), 1u) << c.text;
      const auto* group = std::get_if<path_element::Group>(&path.chain[0].node);
      ASSERT_NE(group, nullptr) << c.text;
      EXPECT_EQ(diagnostic_text(group->quantifier), c.expected) << prefix << c.text;
    }
  }
}

TEST(GqlPatterns, EdgeQuantifiersKeepTheBoundsWritten) {
  const std::vector<Case> cases = {
      {"*", "min: None, max: None"},       {"*3", "min: Some(3), max: Some(3)"},
      {"*2..5", "min: Some(2), max: Some(5)"}, {"*2..", "min: Some(2), max: None"},
      {"*..5", "min: None, max: Some(5)"},  {"*..", "min: None, max: None"},
      {"*0..4294967295", "min: Some(0), max: Some(4294967295)"},
  };
  for (const Case& c : cases) {
    ProgramParse r = parse_gql_program("MATCH (a)-[" + c.text + "]->(b) RETURN a");
    ASSERT_TRUE(r.program) << c.text << ": " << render_gql_errors(r.errors);
    const auto& step = std::get<path_element::Step>(first_match(r).patterns.at(0).chain.at(0).node);
    ASSERT_TRUE(step.edge.quantifier) << c.text;
    EXPECT_EQ(without_spans(diagnostic_text(*step.edge.quantifier)),
              "EdgeQuantifier { " + c.expected + " }")
        << c.text;
    EXPECT_EQ(step.edge.quantifier->span.start, 11u) << c.text;
    EXPECT_EQ(step.edge.quantifier->span.end, 11u + c.text.size()) << c.text;
  }
}

// The two ways a parenthesised path at the start of a pattern ends up in the tree, with the spans
// the lowering relies on.
TEST(GqlPatterns, LeadingGroupDissolvesOrBecomesAnEmptyStartAndOneGroup) {
  ProgramParse r = parse_gql_program("MATCH p = ((a)-[e]->(b) WHERE e.w > 1) RETURN p");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  const PathPattern& dissolved = first_match(r).patterns.at(0);
  EXPECT_EQ(dissolved.variable, "p");
  EXPECT_EQ(dissolved.start.variable, "a");
  EXPECT_EQ(dissolved.chain.size(), 1u);
  ASSERT_TRUE(dissolved.inner_where);
  EXPECT_EQ(dissolved.span, (Span{6, 38}));

  r = parse_gql_program("MATCH q = ((a)-[e]->(b) WHERE e.w > 1){1,3} RETURN q");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  const PathPattern& quantified = first_match(r).patterns.at(0);
  EXPECT_EQ(quantified.variable, "q");
  EXPECT_EQ(without_spans(diagnostic_text(quantified.start)),
            "NodePattern { variable: None, label_expr: None, properties: None }");
  EXPECT_EQ(quantified.start.span, (Span{6, 6}));
  EXPECT_FALSE(quantified.inner_where);
  EXPECT_EQ(quantified.span, (Span{6, 43}));
  ASSERT_EQ(quantified.chain.size(), 1u);
  const auto& group = std::get<path_element::Group>(quantified.chain[0].node);
  EXPECT_EQ(group.span, (Span{6, 43}));
  EXPECT_EQ(group.sub->span, (Span{6, 43}));
  EXPECT_FALSE(group.sub->variable);
  EXPECT_EQ(group.sub->start.variable, "a");
  EXPECT_TRUE(group.sub->inner_where);
}

TEST(GqlPatterns, ChainedGroupsAndStepsKeepTheirOrder) {
  ProgramParse r = parse_gql_program("MATCH (x)((a)-[e]->(b)){2}-->(y)((c)-->(d))+ RETURN x");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  const PathPattern& path = first_match(r).patterns.at(0);
  ASSERT_EQ(path.chain.size(), 3u);
  const auto* first = std::get_if<path_element::Group>(&path.chain[0].node);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->span, (Span{9, 26}));
  EXPECT_EQ(first->sub->span, (Span{9, 26}));
  EXPECT_EQ(first->sub->start.span, (Span{10, 13}));
  EXPECT_TRUE(std::holds_alternative<path_element::Step>(path.chain[1].node));
  EXPECT_TRUE(std::holds_alternative<path_element::Group>(path.chain[2].node));
  EXPECT_EQ(path.span, (Span{6, 44}));
}

// A group try that gives up leaves the position exactly on its `((`, so the next reader fails
// there; a failure after the group's first node is the pattern's own error.
TEST(GqlPatterns, GroupTryGivesUpExactly) {
  const std::string dispatch =
      "expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, `REMOVE`, "
      "`DELETE`, `CALL`, `RETURN`, or `FINISH`, found `(`";
  const std::vector<Case> cases = {
      {"MATCH (x)((a)-->(b))-->(y) RETURN x", "GQL: 9..10: " + dispatch},
      {"MATCH (x)((a)-->(b)){1,2 RETURN x", "GQL: 9..10: " + dispatch},
      {"MATCH (x)((a)-->(b)){x} RETURN x", "GQL: 9..10: " + dispatch},
      {"MATCH (x)((a)-->(b) WHERE a.x) RETURN x", "GQL: 9..10: " + dispatch},
      {"MATCH (x)((a)-->(b) WHERE a.x RETURN x", "GQL: 9..10: " + dispatch},
      {"MATCH (x)((1)-->(b)){2} RETURN x", "GQL: 9..10: " + dispatch},
      {"MATCH (x)((a)((b)-->(c)){2}){2} RETURN x", "GQL: 9..10: " + dispatch},
      {"MATCH (x)((a)-[:]->(b)){2} RETURN x",
       "GQL: 16..17: expected a label name, `%`, `!`, or `(`, found `]`"},
      {"MATCH (x)((a)-->(b c)){2} RETURN x", "GQL: 19..20: expected `)` to close node pattern"},
      // A leading group has no try: everything inside it is an error.
      {"MATCH ((a)-->(b) RETURN a",
       "GQL: 17..23: expected `)` to close parenthesised path pattern"},
      {"MATCH ((a)-->(b)) -->(c) RETURN a",
       "GQL: 18..19: " + dispatch.substr(0, dispatch.size() - 3) + "`-`"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// A WHERE after the steps of a group in the chain is read into the group's sub-pattern (the
// lowering refuses it by name); a bad predicate there is the pattern's error, not a give-up.
TEST(GqlPatterns, WhereInsideAChainedGroupIsKeptWithTheGroup) {
  ProgramParse r = parse_gql_program("MATCH (x)((a)-[e]->(b) WHERE e.w > 1){1,3}-->(y) RETURN x");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  const PathPattern& path = first_match(r).patterns.at(0);
  ASSERT_EQ(path.chain.size(), 2u);
  const auto* group = std::get_if<path_element::Group>(&path.chain[0].node);
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->sub->inner_where);
  EXPECT_EQ(group->sub->chain.size(), 1u);
  EXPECT_EQ(group->span, (Span{9, 42}));
  EXPECT_FALSE(path.inner_where);
  EXPECT_EQ(parse("MATCH (x)((a)-->(b) WHERE ){2} RETURN x"),
            "GQL: 26..27: expected an expression, found `)`");
}

// What the path grammar leaves out but users write: a quantifier after an edge, a node pattern
// right after a quantified group, and more path after a group that opens the pattern. Each is
// refused by name, spanning the quantifier, the node pattern or the token after the group.
TEST(GqlPatterns, FormsOutsideThePathGrammarAreRefusedByName) {
  const std::string edge =
      "quantified edges are not supported — write the bounds inside the edge's brackets, as in "
      "`-[:K*1..3]->`";
  const std::string node =
      "a node pattern directly after a quantified group is not supported — follow the group with "
      "an edge, or end the path pattern with it";
  const std::string leading =
      "a path pattern that opens with a quantified group must end with it — start the pattern "
      "with a node, as in `(s)((a)-->(b)){1,3}-->(t)`";
  const std::vector<Case> cases = {
      {"MATCH (a)-[:K]->{1,3}(b) RETURN b", "GQL: 16..21: " + edge},
      {"MATCH (a)-->{2}(b) RETURN b", "GQL: 12..15: " + edge},
      {"MATCH (a)-[e]-{,}(b) RETURN b", "GQL: 14..17: " + edge},
      {"MATCH (a)<-[:K]-+(b) RETURN b", "GQL: 16..17: " + edge},
      {"MATCH (a)-->*(b) RETURN b", "GQL: 12..13: " + edge},
      {"MATCH (a)-->?(b) RETURN b", "GQL: 12..13: " + edge},
      {"MATCH (a)-->(m)-[:K]->{1,}(b) RETURN b", "GQL: 22..26: " + edge},
      {"MATCH (a)((x)-[:K]->{2}(y)){2} RETURN a", "GQL: 20..23: " + edge},
      {"MATCH ((x)-[:K]->{2}(y)){2} RETURN x", "GQL: 17..20: " + edge},
      {"INSERT (a)-[:K]->{2}(b)", "GQL: 17..20: " + edge},
      // A brace that reads as no quantifier is left to the node reader.
      {"MATCH (a)-->{x}(b) RETURN b", "GQL: 12..13: expected `(` to open node pattern"},
      {"MATCH (a)((x)-[:K]->(y)-[:K]->(z)){1,2}(b) RETURN b", "GQL: 39..42: " + node},
      {"MATCH (a)((x)-[:K]->(y)){1,2}(b:N {v: 1}) RETURN b", "GQL: 29..41: " + node},
      {"MATCH (a)((x)-[:K]->(y))+-->(m)((p)-->(q)){2}() RETURN a", "GQL: 45..47: " + node},
      {"MATCH (a)((x)-[:K]->(y)){2}(b c) RETURN a",
       "GQL: 30..31: expected `)` to close node pattern"},
      {"MATCH ((x)-[:K]->(y)){2}(b) RETURN b", "GQL: 24..27: " + node},
      {"MATCH ((x)-[:K]->(y)){2}-[:K]->(b) RETURN b", "GQL: 24..25: " + leading},
      {"MATCH ((x)-[:K]->(y)){2}<--(b) RETURN b", "GQL: 24..26: " + leading},
      {"MATCH ((x)-[:K]->(y)){2}((p)-->(q)){2} RETURN x", "GQL: 24..25: " + leading},
      {"MATCH (n) WHERE EXISTS { (n)((x)-->(y)){1,2}(m) } RETURN n", "GQL: 44..47: " + node},
      {"MATCH (n) WHERE EXISTS { (n)-->{1,2}(m) } RETURN n", "GQL: 31..36: " + edge},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
  // The refusals are of forms read but not carried out, not stray tokens.
  for (const char* text : {"MATCH (a)-->{2}(b) RETURN b", "MATCH (a)((x)-->(y)){2}(b) RETURN b",
                           "MATCH ((x)-->(y)){2}-->(b) RETURN b"}) {
    ProgramParse r = parse_gql_program(text);
    ASSERT_FALSE(r.program) << text;
    EXPECT_EQ(r.errors.at(0).kind, GqlErrorKind::Unsupported) << text;
  }
  // Neighbours inside the grammar still parse: the bounds in the brackets, an edge or a group
  // after a group, a dissolved leading group followed by nothing.
  for (const char* text :
       {"MATCH (a)-[:K*1..3]->(b) RETURN b", "MATCH (a)((x)-[:K]->(y)){1,2}-[:K]->(b) RETURN b",
        "MATCH (a)((x)-[:K]->(y)){1,2}((p)-->(q)){2} RETURN a",
        "MATCH ((x)-[:K]->(y) WHERE y.v = 2) RETURN x"}) {
    ProgramParse r = parse_gql_program(text);
    EXPECT_TRUE(r.program) << text << ": " << render_gql_errors(r.errors);
  }
}

TEST(GqlPatterns, NodeAndEdgeParts) {
  const std::vector<Case> cases = {
      {"()", "NodePattern { variable: None, label_expr: None, properties: None }"},
      {"(n:Person {age: 3, rank: 1})",
       "NodePattern { variable: Some(\"n\"), label_expr: Some(Label { name: \"Person\" }), "
       "properties: Some(PropertyMap { entries: [(\"age\", IntegerLit { value: 3 }), (\"rank\", "
       "IntegerLit { value: 1 })] }) }"},
      // Keywords are label names and property keys as written, never variables.
      {"(`n`:Node {match: 1, a: 2, a: 3})",
       "NodePattern { variable: Some(\"n\"), label_expr: Some(Label { name: \"Node\" }), "
       "properties: Some(PropertyMap { entries: [(\"match\", IntegerLit { value: 1 }), (\"a\", "
       "IntegerLit { value: 2 }), (\"a\", IntegerLit { value: 3 })] }) }"},
      {"(n {})", "NodePattern { variable: Some(\"n\"), label_expr: None, properties: Some(PropertyMap { entries: [] }) }"},
  };
  for (const Case& c : cases) {
    ProgramParse r = parse_gql_program("MATCH " + c.text + " RETURN 1");
    ASSERT_TRUE(r.program) << c.text << ": " << render_gql_errors(r.errors);
    EXPECT_EQ(without_spans(diagnostic_text(first_match(r).patterns.at(0).start)), c.expected) << c.text;
  }
  const std::vector<Case> edges = {
      {"-->", "Outgoing None"},
      {"<--", "Incoming None"},
      {"-[]-", "Undirected None"},
      {"-[e]->", "Outgoing Some(\"e\")"},
      {"<-[e:A|B*2 {w: 1}]-", "Incoming Some(\"e\")"},
      {"-[`e`]-", "Undirected Some(\"e\")"},
  };
  for (const Case& c : edges) {
    std::string text = "MATCH (a)" + c.text + "(b) RETURN a";
    ProgramParse r = parse_gql_program(text);
    ASSERT_TRUE(r.program) << c.text << ": " << render_gql_errors(r.errors);
    const PathPattern& path = first_match(r).patterns.at(0);
    ASSERT_EQ(path.chain.size(), 1u) << c.text;
    const auto& step = std::get<path_element::Step>(path.chain[0].node);
    EXPECT_EQ(diagnostic_text(step.edge.direction) + " " + diagnostic_text(step.edge.variable), c.expected)
        << c.text;
    EXPECT_EQ(step.edge.span, (Span{9, 9 + c.text.size()})) << c.text;
  }
  // Two hyphens before `(` open a line comment: the pattern is the first node alone.
  ProgramParse r = parse_gql_program("MATCH (a)--(b)\nRETURN a");
  ASSERT_TRUE(r.program) << render_gql_errors(r.errors);
  EXPECT_TRUE(first_match(r).patterns.at(0).chain.empty());
}

TEST(GqlPatterns, PositionedErrors) {
  const std::vector<Case> cases = {
      {"MATCH ANY 4294967296 (a) RETURN a", "GQL: 10..20: ANY count must fit in u32"},
      {"MATCH SHORTEST 4294967296 (a) RETURN a", "GQL: 15..25: shortest-path count must fit in u32"},
      {"MATCH SHORTEST GROUPS (a) RETURN a", "GQL: 15..21: `SHORTEST GROUPS` requires an integer count"},
      {"MATCH SHORTEST GROUP PATHS (a) RETURN a", "GQL: 21..26: `SHORTEST GROUPS` requires an integer count"},
      {"MATCH ANY 92233720368547758070 (a) RETURN a", "GQL: 6..9: expected `(` to open node pattern"},
      {"MATCH ANY p = (a) RETURN a", "GQL: 6..9: expected `(` to open node pattern"},
      {"MATCH ALL (a) RETURN a", "GQL: 6..9: expected `(` to open node pattern"},
      {"MATCH WALK TRAIL (a) RETURN a", "GQL: 11..16: expected `(` to open node pattern"},
      {"MATCH DIFFERENT EDGES (a) RETURN a", "GQL: 6..15: expected `(` to open node pattern"},
      {"MATCH SHORTEST PATH 2 (a) RETURN a", "GQL: 20..21: expected `(` to open node pattern"},
      {"MATCH path = (a) RETURN a", "GQL: 6..10: expected `(` to open node pattern"},
      {"OPTIONAL WITH x RETURN x",
       "GQL: 0..8: expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, "
       "`REMOVE`, `DELETE`, `CALL`, `RETURN`, or `FINISH`, found keyword `OPTIONAL`"},
      {"MATCH (match) RETURN 1", "GQL: 7..12: expected `)` to close node pattern"},
      {"MATCH (n:A:B) RETURN n", "GQL: 10..11: expected `)` to close node pattern"},
      {"MATCH (n:A||B) RETURN n", "GQL: 10..12: expected `)` to close node pattern"},
      {"MATCH (n:A|) RETURN n", "GQL: 11..12: expected a label name, `%`, `!`, or `(`, found `)`"},
      {"MATCH (a)<-[e]->(b) RETURN a", "GQL: 14..16: expected `-` to close incoming edge pattern"},
      {"MATCH (a)-[e]=(b) RETURN a", "GQL: 13..14: expected `->` or `-` to close edge pattern"},
      {"MATCH (a)-[e(b) RETURN a", "GQL: 12..13: expected `]` to close edge body"},
      {"MATCH (a)-[e {w: 1}*2]->(b) RETURN a", "GQL: 19..20: expected `]` to close edge body"},
      {"MATCH (a)-[*4294967296]->(b) RETURN a",
       "GQL: 22..23: edge quantifier bound 4294967296 out of range (0..=4294967295)"},
      {"MATCH (a)-[*1..4294967296]->(b) RETURN a",
       "GQL: 25..26: edge quantifier bound 4294967296 out of range (0..=4294967295)"},
      {"MATCH (a)-[e]->b RETURN a", "GQL: 15..16: expected `(` to open node pattern"},
      {"MATCH (n {a: 1,}) RETURN n", "GQL: 15..16: expected a name, found `}`"},
      {"MATCH (n {a 1}) RETURN n", "GQL: 12..13: expected `:` after property key"},
      {"MATCH (n {a: 1 b: 2}) RETURN n", "GQL: 15..16: expected `}` to close property map"},
      {"MATCH (n {'a': 1}) RETURN n", "GQL: 10..13: expected a name, found string `\"a\"`"},
      {"MATCH RETURN 1", "GQL: 6..12: expected `(` to open node pattern"},
      {"MATCH (n) WHERE RETURN n", "GQL: 16..22: expected an expression, found keyword `RETURN`"},
      {"MATCH (n),", "GQL: 10..10: expected `(` to open node pattern"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace lumivale::gql
