// Literal parameterisation: which literals become parameters, the exact text around them, the
// two cache levels, and statements that answer the same with and without the rewrite.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
#include "cypher/session/parameterize_literals.h"

using namespace lumivale;
using namespace lumivale::cypher;
using session::parameterize_literals;

namespace {

std::string literals_text(const session::ParameterizedQuery& q) {
  std::string out;
  for (const auto& v : q.literals) out += (out.empty() ? "" : ",") + debug_value_text(v);
  return out;
}

TEST(Normalize, RewritesReplaceableLiteralsOnly) {
  struct Case {
    std::string in, text, literals;
  };
  const std::vector<Case> cases = {
      {"MATCH (n)-[*1..3]->(m) WHERE n.age > 30 AND n.name = 'Ann' RETURN m LIMIT 10",
       "MATCH (n)-[*1..3]->(m) WHERE n.age > $__sp0 AND n.name = $__sp1 RETURN m LIMIT $__sp2",
       "30,'Ann',10"},
      {"MATCH (a)-[*2]->(b) RETURN b", "MATCH (a)-[*2]->(b) RETURN b", ""},
      {"MATCH (a)-[:T*2..]->(b) RETURN b", "MATCH (a)-[:T*2..]->(b) RETURN b", ""},
      {"MATCH ((a)-->(b)){1,3} RETURN a", "MATCH ((a)-->(b)){1,3} RETURN a", ""},
      {"MATCH (a)-->{2}(b) RETURN a", "MATCH (a)-->{2}(b) RETURN a", ""},
      {"MATCH p = ANY 2 (a)-->(b) RETURN p", "MATCH p = ANY 2 (a)-->(b) RETURN p", ""},
      {"MATCH p = shortest 3 (a)-->(b) RETURN p", "MATCH p = shortest 3 (a)-->(b) RETURN p", ""},
      {"MATCH (n {v: 1}) RETURN n", "MATCH (n {v: $__sp0}) RETURN n", "1"},
      {"RETURN  1.5 /* c */ , true, null, \"x\\ty\"", "RETURN  $__sp0 /* c */ , true, null, $__sp1",
       "1.5,'x\ty'"},
      {"RETURN 99999999999999999999", "RETURN 99999999999999999999", ""},
      {"RETURN $p + 2", "RETURN $p + $__sp0", "2"},
      {"RETURN $__sp0 + 2", "RETURN $__sp0 + 2", ""},
      {"LOAD CSV FROM 'f.csv' AS r FIELDTERMINATOR ';' RETURN r",
       "LOAD CSV FROM $__sp0 AS r FIELDTERMINATOR ';' RETURN r", "'f.csv'"},
      {"CREATE VECTOR INDEX v FOR (n:L) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 3}}",
       "CREATE VECTOR INDEX v FOR (n:L) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 3}}",
       ""},
      {"RETURN 'runFirstColumn', 1", "RETURN 'runFirstColumn', 1", ""},
      // A sign touching its number goes with it where it cannot be a subtraction, unless
      // something behind the number binds tighter.
      {"MATCH (n {id: -1}) WHERE n.k = -2.5 RETURN n", "MATCH (n {id: $__sp0}) WHERE n.k = $__sp1 RETURN n",
       "-1,-2.5"},
      {"RETURN 2 -1, 2-1, [-1], 3 * -2, -2^2, - 1, x -1, (-1)",
       "RETURN $__sp0 -$__sp1, $__sp2-$__sp3, [$__sp4], $__sp5 * $__sp6, -$__sp7^$__sp8, - $__sp9, "
       "x -$__sp10, ($__sp11)",
       "2,1,2,1,-1,3,-2,2,2,1,1,-1"},
      {"RETURN -9223372036854775808", "RETURN -9223372036854775808", ""},
  };
  for (const auto& c : cases) {
    const auto q = parameterize_literals(c.in);
    EXPECT_EQ(q.text, c.text) << c.in;
    EXPECT_EQ(literals_text(q), c.literals) << c.in;
    EXPECT_EQ(q.literals.size(), q.literal_texts.size());
  }
}

TEST(Normalize, EscapeHatchOnlyBelowTheSearchLimit) {
  std::string big = "RETURN 1 // RUNFIRSTCOLUMN";
  big.append(16384 - big.size(), ' ');
  EXPECT_EQ(parameterize_literals(big).literals.size(), 1u);
  big.pop_back();
  EXPECT_TRUE(parameterize_literals(big).literals.empty());
}

TEST(Normalize, LiteralsOnlyDifferenceSharesTheText) {
  EXPECT_EQ(parameterize_literals("MATCH (n) WHERE n.v = 1 RETURN n").text,
            parameterize_literals("MATCH (n) WHERE n.v = 'x' RETURN n").text);
  EXPECT_EQ(parameterize_literals("RETURN 1, 'a'").text,
            parameterize_literals("RETURN 7, 'b'").text);
}

TEST(Normalize, ColumnNamesReadAsWritten) {
  const auto q = parameterize_literals("RETURN 1, 'a' + 2.50, $__x");
  EXPECT_EQ(session::restore_literal_text("$__sp0", q), "1");
  EXPECT_EQ(session::restore_literal_text("$__sp1 + $__sp2", q), "'a' + 2.50");
  EXPECT_EQ(session::restore_literal_text("$__sp9", q), "$__sp9");
  EXPECT_EQ(session::restore_literal_text("$__x", q), "$__x");
}

TEST(Normalize, LexerErrorsAreNotCached) {
  const std::string bad = "RETURN 'open";
  for (int i = 0; i < 2; ++i) {
    const std::size_t before = session::thread_literal_cache_size();
    EXPECT_THROW(session::parameterize_literals_cached(bad), CypherError);
    EXPECT_EQ(session::thread_literal_cache_size(), before);
  }
}

TEST(Normalize, CacheLevelsShareEntriesAndEmptyWhole) {
  std::thread([] {
    const auto a = session::parameterize_literals_cached("RETURN 41");
    EXPECT_EQ(session::parameterize_literals_cached("RETURN 41"), a);
    EXPECT_EQ(a->text, "RETURN $__sp0");
    for (std::size_t i = session::thread_literal_cache_size(); i < session::kLiteralCacheCapacity;
         ++i) {
      session::parameterize_literals_cached("RETURN " + std::to_string(i) + " AS fill");
    }
    EXPECT_EQ(session::thread_literal_cache_size(), session::kLiteralCacheCapacity);
    session::parameterize_literals_cached("RETURN 'one more'");
    EXPECT_EQ(session::thread_literal_cache_size(), 1u);
  }).join();
  // Another thread finds the process-wide entry and shares it.
  std::thread([] {
    const auto b = session::parameterize_literals_cached("RETURN 'one more'");
    EXPECT_EQ(session::thread_literal_cache_size(), 1u);
    EXPECT_EQ(b->literals.size(), 1u);
  }).join();
}

TEST(Normalize, ContainsIgnoreAsciiCase) {
  EXPECT_TRUE(session::contains_ignore_ascii_case("x CREATE y", "create"));
  EXPECT_TRUE(session::contains_ignore_ascii_case("Create", "create"));
  EXPECT_FALSE(session::contains_ignore_ascii_case("Create", ""));
  EXPECT_FALSE(session::contains_ignore_ascii_case("cre", "create"));
  // The skipping search must neither jump over a match nor run past the end.
  struct Case {
    std::string haystack;
    std::string needle;
    bool found;
  };
  const std::string long_needle(300, 'a');
  const std::vector<Case> cases = {
      {"CALL apoc.cypher.RunFirstColumn('x')", "runfirstcolumn", true},
      {"xxxxxxxxxxxxxxxxxxxxrunfirstcolumN", "runfirstcolumn", true},
      {"runfirstcolumnxxxxxxxxxxxxxxxxxxxxx", "runfirstcolumn", true},
      {"runfirstcolum runfirstcolumm unfirstcolumn", "runfirstcolumn", false},
      {"aab", "ab", true},
      {"aaaa", "aab", false},
      {"ababab", "abab", true},
      {"RUNFIRSTCOLUMN", "runfirstcolumn", true},
      {std::string(299, 'A') + "b" + long_needle, long_needle, true},
      {std::string(600, 'a').replace(300, 1, "b"), long_needle + "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session::contains_ignore_ascii_case(c.haystack, c.needle), c.found)
        << c.haystack.substr(0, 60) << " / " << c.needle.substr(0, 20);
  }
}

// Columns and rows of a statement, or its error text, on a fresh small graph.
std::string outcome(std::string_view text, eval::ParameterMap params = {},
                    const session::ParameterizedQuery* rewrite = nullptr) {
  core::GraphStore graph;
  graph.create_node({"L"}, core::PropertyMap{{"v", 1}});
  graph.create_node({"L"}, core::PropertyMap{{"v", 2}});
  eval::QueryContext context;
  context.parameters = std::move(params);
  try {
    executor::CompiledQuery compiled = [&] {
      eval::QueryContextGuard guard(context);
      return executor::compile_query(text, graph);
    }();
    auto opened = executor::open_result_stream(graph, std::move(compiled), std::move(context));
    executor::QueryResult result;
    if (auto* done = std::get_if<executor::QueryResult>(&opened)) {
      result = std::move(*done);
    } else {
      result = executor::collect_result_stream(std::move(std::get<executor::ResultStream>(opened)),
                                               graph);
    }
    std::string out;
    for (const auto& c : result.columns) {
      out += (rewrite ? session::restore_literal_text(c, *rewrite) : c) + "|";
    }
    for (const auto& r : result.records) {
      out += "\n";
      for (const auto& v : r) out += debug_value_text(v) + "|";
    }
    return out;
  } catch (const CypherError& e) {
    // The error told in the client's text, as the server reports it.
    const CypherError told = rewrite ? session::error_in_original_text(e, *rewrite) : e;
    return std::string("error: ") + told.what();
  }
}

TEST(LiteralNormalisation, SameColumnsAndRowsWithAndWithoutTheRewrite) {
  const std::vector<std::pair<std::string, eval::ParameterMap>> cases = {
      {"RETURN 1, 'a'", {}},
      {"RETURN 1 + 2.5 AS x, 'a' + 'b'", {}},
      {"MATCH (n:L) WHERE n.v > 1 RETURN n.v, 'k'", {}},
      {"MATCH (a)-[*2]->(b) RETURN b", {}},
      {"MATCH (n:L) RETURN n.v ORDER BY n.v DESC LIMIT 1", {}},
      {"UNWIND [3, 1, 2] AS x RETURN x SKIP 1", {}},
      {"LOAD CSV FROM 'file:///none.csv' AS r FIELDTERMINATOR ';' RETURN r", {}},
      {"CREATE VECTOR INDEX v FOR (n:L) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 3, "
       "`vector.similarity_function`: 'cosine'}}",
       {}},
      {"RETURN $__sp0 AS x, 5", {{"__sp0", CypherValue::string("mine")}}},
      // Errors: positions and tokens in the text as written, before, inside and after literals
      // whose generated names are longer or shorter than they are.
      {"RETURN 'abc' +", {}},
      {"RETURN 'abc' 'def'", {}},
      {"RETURN 1, 'a long string', 2.5 +", {}},
      {"RETURN 'x' AS a WHERE", {}},
      {"MATCH (n {k: 'vvvvvvvv'}) RETURN n.k, 12345 12", {}},
      {"RETURN 'h\u00e9llo', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 11", {}},
      {"RETURN 1 AS a, 2 AS a", {}},
      {"WITH 7 AS x RETURN y + 'q'", {}},
      {"RETURN -1 AS a, 2 -1, 2-1, -2^2, -1.5, -0.0, -0, 3 * -2, [x IN [1, -2] WHERE x > -1] AS l",
       {}},
      {"MATCH (n:L) WHERE n.v = -1 OR n.v > -2 RETURN n.v, -n.v", {}},
      {"RETURN -9223372036854775808 AS m, -9223372036854775807 - 1", {}},
      {"RETURN -1 +", {}},
      {"RETURN -1 -1 -", {}},
  };
  for (const auto& [text, params] : cases) {
    const auto q = parameterize_literals(text);
    eval::ParameterMap rewritten_params = params;
    for (std::size_t i = 0; i < q.literals.size(); ++i) {
      rewritten_params["__sp" + std::to_string(i)] = q.literals[i];
    }
    const std::string plain = outcome(text, params);
    EXPECT_EQ(outcome(q.text, rewritten_params, &q), plain) << text << "\n" << q.text;
  }
}

}  // namespace
