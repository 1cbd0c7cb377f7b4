// Path selectors and pattern modes of a statement: the ANY k limit written into each RETURN, the
// mode the patterns name, and the mode a statement runs in without leaking it to the statements
// around it, whatever their outcome.
#include <gtest/gtest.h>

#include <thread>

#include "core/graph/graph_store.h"
#include "cypher/ast/statement.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/parser/parse_query.h"
#include "cypher/session/session.h"

using namespace lumivale;
using namespace lumivale::cypher;
using eval::PatternMode;

namespace {

// The LIMIT literal of each single query's RETURN (-1: no LIMIT, -2: no RETURN).
std::vector<std::int64_t> return_limits(const ast::Statement& statement) {
  std::vector<std::int64_t> out;
  const auto* query = statement.as<ast::RegularQuery>();
  if (query == nullptr) return out;
  auto one = [&](const ast::SingleQuery& q) {
    const auto& ret = q.final_part.return_clause;
    if (!ret) {
      out.push_back(-2);
    } else if (!ret->limit) {
      out.push_back(-1);
    } else {
      out.push_back(std::get<std::int64_t>(ret->limit->as<ast::Literal>()->value));
    }
  };
  one(query->single);
  for (const auto& u : query->unions) one(u.query);
  return out;
}

TEST(PathPatterns, SelectorLimitAndModeOfAStatement) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> limits;
    PatternMode mode;
  };
  using L = std::vector<std::int64_t>;
  const Case cases[] = {
      {"MATCH (a)-[*]->(b) RETURN b", L{-1}, PatternMode::Trail},
      {"MATCH ANY 3 (a)-[*]->(b) RETURN b", L{3}, PatternMode::Trail},
      {"MATCH ANY (a)-[*]->(b) RETURN b", L{1}, PatternMode::Trail},
      // The smallest count wins, wherever the part stands.
      {"MATCH ANY 3 (a)-[*]->(b), ANY 2 (b)-[*]->(c) RETURN c", L{2}, PatternMode::Trail},
      {"MATCH ANY 5 (a)-->(b) WITH b MATCH ANY 4 (b)-->(c) RETURN c", L{4}, PatternMode::Trail},
      {"OPTIONAL MATCH ANY 2 (a)-->(b) RETURN b", L{2}, PatternMode::Trail},
      // An existing LIMIT stays, also when it is larger than k.
      {"MATCH ANY 3 (a)-[*]->(b) RETURN b LIMIT 10", L{10}, PatternMode::Trail},
      {"MATCH ANY 3 (a)-[*]->(b) RETURN b LIMIT 1", L{1}, PatternMode::Trail},
      // Every UNION branch without a LIMIT gets it.
      {"MATCH ANY 2 (a)-->(b) RETURN b UNION MATCH (c) RETURN c AS b UNION MATCH (d) RETURN d "
       "AS b LIMIT 7",
       L{2, 2, 7}, PatternMode::Trail},
      {"MATCH (c) RETURN c AS b UNION MATCH ANY 2 (a)-->(b) RETURN b", L{2, 2}, PatternMode::Trail},
      {"MATCH ANY 2 (a)-->(b) CREATE (b)-[:T]->(:X)", L{-2}, PatternMode::Trail},
      {"MATCH WALK (a)-[*]->(b) RETURN b", L{-1}, PatternMode::Walk},
      {"MATCH TRAIL (a)-[*]->(b) RETURN b", L{-1}, PatternMode::Trail},
      {"MATCH ACYCLIC (a)-[*]->(b) RETURN b", L{-1}, PatternMode::Acyclic},
      // ACYCLIC wins over WALK in either order and across clauses and branches.
      {"MATCH WALK (a)-->(b), ACYCLIC (b)-->(c) RETURN c", L{-1}, PatternMode::Acyclic},
      {"MATCH ACYCLIC (a)-->(b) MATCH WALK (b)-->(c) RETURN c", L{-1}, PatternMode::Acyclic},
      {"MATCH WALK (a)-->(b) RETURN b UNION MATCH ACYCLIC (b)-->(c) RETURN c AS b", L{-1, -1},
       PatternMode::Acyclic},
      {"MATCH TRAIL (a)-->(b), WALK (b)-->(c) RETURN c", L{-1}, PatternMode::Walk},
  };
  for (const Case& c : cases) {
    ast::ParsedStatement parsed = parser::parse_query(c.text);
    eval::apply_path_selector_limit(parsed.statement);
    EXPECT_EQ(return_limits(parsed.statement), c.limits) << c.text;
    EXPECT_EQ(eval::statement_path_mode(parsed.statement), c.mode) << c.text;
  }
  ast::ParsedStatement schema = parser::parse_query("CREATE INDEX FOR (n:L) ON (n.v)");
  eval::apply_path_selector_limit(schema.statement);
  EXPECT_EQ(eval::statement_path_mode(schema.statement), PatternMode::Trail);
}

// One node with a self-loop: up to three hops, TRAIL finds one path, WALK three, ACYCLIC none.
struct PathPatternModes : ::testing::Test {
  core::GraphStore graph;
  PathPatternModes() {
    const auto a = graph.create_node({}, {});
    graph.create_edge(a, a, "T", {});
  }
  std::int64_t count(std::string_view text) {
    auto result = session::execute_query(graph, text, {});
    return result.records.at(0).at(0).as_int();
  }
};

TEST_F(PathPatternModes, EachStatementRunsInItsOwnModeAndLeavesNothingBehind) {
  const char* kTrail = "MATCH (a)-[*1..3]->(b) RETURN count(*) AS c";
  const char* kWalk = "MATCH WALK (a)-[*1..3]->(b) RETURN count(*) AS c";
  const char* kAcyclic = "MATCH ACYCLIC (a)-[*1..3]->(b) RETURN count(*) AS c";
  EXPECT_EQ(count(kTrail), 1);
  EXPECT_EQ(count(kWalk), 3);
  EXPECT_EQ(count(kTrail), 1) << "the WALK statement left its mode behind";
  EXPECT_EQ(count(kAcyclic), 0);
  EXPECT_EQ(count("MATCH WALK (a)-[*1..3]->(b), ACYCLIC (a)-[*1..3]->(c) RETURN count(*)"), 0);
  EXPECT_EQ(count(kTrail), 1);
  EXPECT_EQ(count("MATCH ANY 2 WALK (a)-[*1..3]->(b) RETURN count(*) AS c"), 3)
      << "the limit of ANY k applies to the rows the RETURN produces, not to its input";
  EXPECT_EQ(session::execute_query(graph, "MATCH ANY 2 WALK (a)-[*1..3]->(b) RETURN b", {})
                .records.size(),
            2u);

  // A prepared statement keeps its mode for every run, on any thread, and as a stream.
  const auto walk = session::prepare_query(graph, "MATCH WALK (a)-[*1..3]->(b) RETURN b", {});
  EXPECT_EQ(walk.pattern_mode, PatternMode::Walk);
  EXPECT_EQ(session::execute_prepared(graph, walk, {}).records.size(), 3u);
  auto opened = session::open_prepared_stream(graph, walk, {});
  ASSERT_TRUE(std::holds_alternative<executor::ResultStream>(opened));
  auto& stream = std::get<executor::ResultStream>(opened);
  int pulled = 0;
  std::thread([&] {
    while (stream.next_output_record(graph)) ++pulled;
  }).join();
  EXPECT_EQ(pulled, 3);
  EXPECT_EQ(count(kTrail), 1);
  EXPECT_EQ(eval::current_query_context(), nullptr);
}

TEST_F(PathPatternModes, NestedStatementsKeepTheModeAroundThem) {
  eval::QueryContext outer;
  outer.pattern_mode = PatternMode::Walk;
  eval::QueryContextGuard guard(outer);
  // A statement naming no mode runs in the mode around it; one naming a mode uses its own.
  EXPECT_EQ(count("MATCH (a)-[*1..3]->(b) RETURN count(*) AS c"), 3);
  EXPECT_EQ(count("MATCH ACYCLIC (a)-[*1..3]->(b) RETURN count(*) AS c"), 0);
  EXPECT_THROW(
      session::execute_query(graph, "MATCH ACYCLIC (a)-[*0..3]->(b) RETURN count(*) / 0 AS c", {}),
      CypherError);
  EXPECT_THROW(session::prepare_query(graph, "MATCH ACYCLIC (a)-[*1..3]->(b) RETURN c", {}),
               CypherError);
  // Success or failure, the surrounding context and its mode are back.
  EXPECT_EQ(eval::current_query_context(), &outer);
  EXPECT_EQ(outer.pattern_mode, PatternMode::Walk);
  EXPECT_EQ(count("MATCH (a)-[*1..3]->(b) RETURN count(*) AS c"), 3);
}

}  // namespace
