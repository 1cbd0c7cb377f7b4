// The general grouped aggregation in chunks on the pool gives exactly the rows, the row order and
// the errors of the unoptimised plan on one thread: every aggregate kind and its DISTINCT form,
// collect's order, null and mixed 3 / 3.0 keys, float sums whose rounding depends on the order,
// integer sums that leave 64 bits only in the middle or at the end, errors raised in an early and
// a late chunk, expansions in a row and OPTIONAL parts. Each case says whether the chunks must
// answer it, or must run and then go back to the rows (a merge that could not be exact).
#include "cypher/operators/parallel_aggregation.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/executor/result_stream.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/one_step_groups.h"
#include "cypher/operators/pipeline_par_run.h"
#include "cypher/planner/plan_render.h"
#include "cypher/session/session.h"
#include "tests/cypher/statement_run_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr std::int64_t kNodes = 20000;  // over the pipelines' threshold: 32 chunks on 8 workers

// 20,000 nodes :P, v = i; g = i % 13 except every 17th node (no g); w alternates the integer and
// float forms of i % 5 (3 and 3.0 group together; the first met is shown); f = 0.1 * (i % 7)
// plus 1e16 on every 1000th node (a sum that rounds differently in another order); big = 1e15 on
// the first half and -1e15 on the second (a sum past 64 bits in the middle only), huge = 1e15
// everywhere (past 64 bits at the end); d a duration on every 3rd node; s 'late' on node 19990
// and t true on node 50 (values sum() refuses). The first 3,000 are :Q too. Relationships :T from i
// to 7i+1 and, for even i, to i+1; :U from every 5th node to i/2. With `indexed`, an index on
// :P(g): a Filter on g is planned as the index's scan.
core::GraphStore make_fixture(bool indexed) {
  core::GraphStore g;
  std::vector<std::uint64_t> ids;
  for (std::int64_t i = 0; i < kNodes; ++i) {
    core::PropertyMap props;
    props.emplace("v", i);
    if (i % 17 != 0) props.emplace("g", i % 13);
    if (i % 2 == 0) {
      props.emplace("w", i % 5);
    } else {
      props.emplace("w", static_cast<double>(i % 5));
    }
    props.emplace("f", 0.1 * static_cast<double>(i % 7) + (i % 1000 == 0 ? 1e16 : 0.0));
    props.emplace(
        "big", i < kNodes / 2 ? std::int64_t{1000000000000000} : std::int64_t{-1000000000000000});
    props.emplace("huge", std::int64_t{1000000000000000});
    if (i == 19990) props.emplace("s", std::string("late"));
    if (i == 50) props.emplace("t", true);
    ids.push_back(i < 3000 ? g.create_node({"P", "Q"}, std::move(props))
                           : g.create_node({"P"}, std::move(props)));
  }
  for (std::int64_t i = 0; i < kNodes; ++i) {
    g.create_edge(ids[i], ids[(7 * i + 1) % kNodes], "T", {});
    if (i % 2 == 0) g.create_edge(ids[i], ids[(i + 1) % kNodes], "T", {});
    if (i % 5 == 0) g.create_edge(ids[i], ids[i / 2], "U", {});
  }
  if (indexed) g.create_index("p_g", "P", "g");
  return g;
}

const core::GraphStore& fixture() {
  static const core::GraphStore graph = make_fixture(false);
  return graph;
}

enum class Expect : std::uint8_t {
  Answered,  // the chunks answer (without the shortcuts at least)
  Declined,  // the chunks run, then the rows answer
  Any,       // another route may answer first
};

struct Case {
  const char* query;
  Expect expect;
};

const Case kCases[] = {
    // Every aggregate kind, grouped (null keys among them) and not.
    {"MATCH (n:P)-[:T]->(m) RETURN n.g AS g, count(*) AS c, count(m.g) AS cg, sum(m.v) AS s, "
     "min(m.v) AS lo, max(m.v) AS hi, avg(m.v) AS a",
     Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) RETURN count(*) AS c, sum(m.v) AS s, avg(m.g) AS a, min(m.w) AS lo, "
     "max(n.w) AS hi",
     Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) WHERE n.v < 500 RETURN n.g AS g, collect(m.v) AS vs, "
     "collect(n.v) AS ns",
     Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) RETURN m.g AS g, stDev(n.v) AS sd, stDevP(m.v) AS sp, "
     "percentileCont(n.v, 0.3) AS pc, percentileDisc(m.v, 0.5) AS pd",
     Expect::Answered},
    // The key shown is the group's first row's: 3 before 3.0 or after it.
    {"MATCH (n:P)-[:T]->(m) RETURN m.w AS w, count(*) AS c, min(n.w) AS lo, max(n.w) AS hi",
     Expect::Answered},
    {"MATCH (n:P)<-[:T]-(m) RETURN n.w + 0 AS w, n.g AS g, count(m) AS c", Expect::Answered},
    // DISTINCT forms: sets merged, collect(DISTINCT) in first-met order, a float DISTINCT sum
    // added in the order of the rows.
    {"MATCH (n:P)-[:T]->(m) RETURN n.g AS g, count(DISTINCT m.g) AS d, sum(DISTINCT m.g) AS s, "
     "collect(DISTINCT m.g) AS c, count(DISTINCT m) AS nodes, avg(DISTINCT m.w) AS a",
     Expect::Answered},
    {"MATCH (n:P)-[r:T]->(m) RETURN count(DISTINCT r) AS rels, collect(DISTINCT m.w) AS ws, "
     "sum(DISTINCT m.f) AS fs, min(DISTINCT m.f) AS lo",
     Expect::Answered},
    // Expressions over aggregates and keys.
    {"MATCH (n:P)-[:T]->(m) RETURN n.g AS g, count(*) * 2 + n.g AS x, size(collect(m.v)) AS k",
     Expect::Answered},
    // Subqueries in the keys and the aggregates.
    {"MATCH (n:P)-[:T]->(m) RETURN EXISTS { (m)-[:U]->() } AS e, count(m) AS c, "
     "sum(COUNT { (n)-[:T]->() }) AS s",
     Expect::Answered},
    // Float sums whose rounding depends on the order: back to the rows without grouping keys;
    // grouped, the small chunks send their rows to the partitions of their keys, which add them
    // in order.
    {"MATCH (n:P)-[:T]->(m) RETURN sum(m.f) AS s, avg(n.f) AS a", Expect::Declined},
    {"MATCH (n:P)-[:T]->(m) RETURN n.g AS g, sum(m.f) AS s", Expect::Answered},
    // Integer sums: past 64 bits in the middle only (an answer) and at the end (the error); an
    // average of integers far past 2^53 divides their exact total, in any order.
    {"MATCH (n:P)-[:T]->(m) RETURN sum(n.big) AS s, sum(m.big) / 1000 AS k", Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) RETURN sum(n.huge + m.v * 0) AS s", Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) RETURN avg(n.big + m.v * 0) AS a", Expect::Answered},
    // Errors raised by a row: in a late chunk only, in an early and a late one (the early one's
    // is the statement's), and a division by zero in a key.
    {"MATCH (n:P)-[:T]->(m) RETURN n.g AS g, sum(coalesce(n.s, m.v)) AS s", Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) RETURN sum(coalesce(n.s, n.t, m.v)) AS s", Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) RETURN 1000 / (n.v - 15000) AS k, count(m.v) AS c", Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) RETURN 1000 / (n.v - 15000) AS k, 1 / (n.v - 30) AS j, sum(m.v) AS s",
     Expect::Answered},
    // Numbers and durations in one sum: the error where the rows meet the second kind.
    {"MATCH (n:P)-[:T]->(m) RETURN sum(CASE WHEN n.v = 14000 THEN duration('P1D') ELSE m.v END) AS "
     "s",
     Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) RETURN sum(CASE WHEN n.v % 2500 = 0 THEN duration('P1D') END) AS s, "
     "count(m.g) AS c",
     Expect::Answered},
    // Several expansions in a row, an OPTIONAL part, filters between them.
    {"MATCH (n:P)-[:T]->(m)-[:T]->(o) WHERE o.v % 3 = 0 RETURN n.g AS g, collect(o.v)[0] AS o, "
     "count(*) AS c",
     Expect::Answered},
    {"MATCH (n:P)-[:T]->(m)-[:U]->(o) RETURN o.g AS g, sum(DISTINCT m.v) AS s, count(*) AS c",
     Expect::Any},
    {"MATCH (n:P) OPTIONAL MATCH (n)-[:U]->(m) RETURN m.g AS g, count(n) AS c, count(m) AS cm, "
     "collect(n.v)[..3] AS first",
     Expect::Any},
    {"MATCH (n:P)-[:T]->(m) WHERE n.v > 100 OPTIONAL MATCH (m)-[:U]->(o) RETURN o.w AS w, "
     "count(*) AS c, count(DISTINCT n.g) AS d, collect(o.v)[5] AS five",
     Expect::Answered},
    {"MATCH (n:P) WHERE n.v >= 500 OPTIONAL MATCH (n)-[:U]->(m) RETURN n.g AS g, count(m) AS c, "
     "sum(m.v) AS s",
     Expect::Answered},
    // Nothing matches: no group, or the one ungrouped row.
    {"MATCH (n:P)-[:T]->(m) WHERE m.v < 0 RETURN n.g AS g, count(m) AS c", Expect::Answered},
    {"MATCH (n:P)-[:T]->(m) WHERE m.v < 0 RETURN count(*) AS c, sum(m.v) AS s, collect(m) AS l",
     Expect::Answered},
};

std::string rows_of(const char* query, bool optimize, bool shortcuts) {
  return cypher::testing::session_rows(fixture(), query, optimize, shortcuts);
}

// A statement's unoptimised rows on one thread, its rows on eight workers, and how many times the
// chunks and the fold answered it there.
struct OnEight {
  std::string reference, rows;
  std::uint64_t chunked = 0, folded = 0;
};
OnEight on_eight(const core::GraphAccess& graph, const char* query, bool shortcuts) {
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  OnEight out;
  one.execute([&] { out.reference = cypher::testing::session_rows(graph, query, false, false); });
  const std::uint64_t chunked = operators::parallel_aggregation_count();
  eight.execute([&] {
    const std::uint64_t folds = operators::folded_chain_runs();
    out.rows = cypher::testing::session_rows(graph, query, true, shortcuts);
    out.folded = operators::folded_chain_runs() - folds;
  });
  out.chunked = operators::parallel_aggregation_count() - chunked;
  return out;
}

TEST(ParallelAggregation, ChunksGiveTheRowsOrderAndErrorsOfOneThreadUnoptimised) {
  fixture();
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    std::string reference;
    one.execute([&] { reference = rows_of(c.query, false, false); });
    // One worker: the chunks never run.
    const std::uint64_t answered_before = operators::parallel_aggregation_count();
    const std::uint64_t declined_before = operators::parallel_aggregation_fallback_count();
    std::string single;
    one.execute([&] { single = rows_of(c.query, true, false); });
    EXPECT_EQ(single, reference);
    EXPECT_EQ(operators::parallel_aggregation_count(), answered_before);
    EXPECT_EQ(operators::parallel_aggregation_fallback_count(), declined_before);
    for (const bool shortcuts : {false, true}) {
      SCOPED_TRACE(shortcuts ? "shortcuts" : "general path");
      const std::uint64_t answered = operators::parallel_aggregation_count();
      const std::uint64_t declined = operators::parallel_aggregation_fallback_count();
      std::string rows;
      eight.execute([&] { rows = rows_of(c.query, true, shortcuts); });
      EXPECT_EQ(rows, reference);
      if (shortcuts) continue;
      if (c.expect == Expect::Answered) {
        EXPECT_EQ(operators::parallel_aggregation_count(), answered + 1);
      } else if (c.expect == Expect::Declined) {
        EXPECT_EQ(operators::parallel_aggregation_count(), answered);
        EXPECT_EQ(operators::parallel_aggregation_fallback_count(), declined + 1);
      }
    }
  }
  EXPECT_EQ(operators::pipeline_par::active_pipeline_count(), 0u);
  EXPECT_EQ(eval::current_query_context(), nullptr);
}

// The errors above must be the ones the rows raise, not merely equal: the early chunk's.
TEST(ParallelAggregation, EarliestFailingChunkGivesTheError) {
  fixture();
  tbb::task_arena eight(8);
  std::string late;
  std::string both;
  std::string overflow;
  eight.execute([&] {
    late =
        rows_of("MATCH (n:P)-[:T]->(m) RETURN n.g AS g, sum(coalesce(n.s, m.v)) AS s", true, false);
    both = rows_of("MATCH (n:P)-[:T]->(m) RETURN sum(coalesce(n.s, n.t, m.v)) AS s", true, false);
    overflow = rows_of("MATCH (n:P)-[:T]->(m) RETURN sum(n.huge + m.v * 0) AS s", true, false);
  });
  EXPECT_NE(late.find("error: "), std::string::npos) << late;
  EXPECT_NE(late.find("STRING"), std::string::npos) << late;
  EXPECT_NE(both.find("BOOLEAN"), std::string::npos) << both;
  EXPECT_NE(overflow.find("long overflow"), std::string::npos) << overflow;
}

// Over fewer source ids than the threshold the ordinary rows answer.
TEST(ParallelAggregation, SmallSourcesKeepTheOrdinaryTree) {
  fixture();
  tbb::task_arena eight(8);
  const char* query = "MATCH (n:Q)-[:T]->(m) RETURN n.g AS g, collect(m.v) AS c";
  const std::string reference = rows_of(query, false, false);
  const std::uint64_t answered = operators::parallel_aggregation_count();
  std::string rows;
  eight.execute([&] { rows = rows_of(query, true, false); });
  EXPECT_EQ(rows, reference);
  EXPECT_EQ(operators::parallel_aggregation_count(), answered);
}

// 40,000 nodes :R, v = i, g = i % 11, name 'u' + i, f = 0.5 * (i % 3) (a float), each with five
// relationships :S to spread-out ends: grouped by the far node, every chunk meets most groups, and
// a group's rows lie in several chunks.
const core::GraphStore& wide() {
  static const core::GraphStore graph = [] {
    core::GraphStore g;
    constexpr std::int64_t n = 40000;
    std::vector<std::uint64_t> ids;
    for (std::int64_t i = 0; i < n; ++i) {
      core::PropertyMap props;
      props.emplace("v", i);
      props.emplace("g", i % 11);
      props.emplace("name", "u" + std::to_string(i));
      props.emplace("f", 0.5 * static_cast<double>(i % 3));
      ids.push_back(g.create_node({"R"}, std::move(props)));
    }
    for (std::int64_t i = 0; i < n; ++i) {
      for (std::int64_t k = 1; k <= 5; ++k) {
        (void)g.create_edge(ids[static_cast<std::size_t>(i)],
                            ids[static_cast<std::size_t>((i * 7919 + k * 104729) % n)], "S", {});
      }
    }
    return g;
  }();
  return graph;
}

// Many groups, the rows sent to the partition of their key and grouped there: the groups still
// come in the order of their first rows, each with its first row's key, its DISTINCT values and
// collected lists in the order of the rows, and its FLOAT sum added in that order; of the rows'
// errors the earliest row's counts (its keys before its aggregates, an aggregate's argument and
// value before the next one's), and of the groups' errors when finished the one of the group met
// first, whichever partition holds it.
TEST(ParallelAggregation, ManyGroupsInPartitionsKeepTheRowsOfOneThread) {
  const Case cases[] = {
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, count(*) AS c, collect(n.v) AS ns, min(n.name) AS "
       "lo",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.name AS k, count(DISTINCT n.g) AS d, "
       "collect(DISTINCT n.g) AS cd, count(DISTINCT n) AS dn, sum(DISTINCT n.g) AS sd",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN n.g AS a, m.v % 997 AS b, count(*) AS c, max(n.v) AS hi, "
       "avg(n.v) AS mean",
       Expect::Answered},
      // The first row's key: 3 and 3.0 group together, whichever comes first shows.
      {"MATCH (n:R)-[:S]->(m) RETURN CASE WHEN n.v % 2 = 0 THEN m.v % 5000 ELSE toFloat(m.v % "
       "5000) "
       "END AS k, count(*) AS c",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, sum(n.f) AS s", Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, sum(n.v) AS s, avg(n.f) AS a", Expect::Answered},
      // Few groups: each chunk aggregates its rows (the first ones routed, then grouped there),
      // a FLOAT sum sends the statement back to the rows; a row failing among the first rows of
      // its chunk, and one after them.
      {"MATCH (n:R)-[:S]->(m) RETURN m.g AS k, sum(n.f) AS s", Expect::Declined},
      {"MATCH (n:R)-[:S]->(m) RETURN m.g AS k, sum(CASE n.v WHEN 31000 THEN 'late' WHEN 9000 "
       "THEN true ELSE n.v END) AS s",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.g AS k, sum(CASE n.v WHEN 31000 THEN 'late' ELSE n.v END) "
       "AS s",
       Expect::Answered},
      // Without sums, the first rows of a chunk aggregated there and the rest routed: a row
      // failing among the first rows of its chunk before one failing among the routed rows of a
      // later chunk, and the other way round.
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, min(CASE WHEN n.v = 9010 THEN duration('x') ELSE "
       "n.v END) AS lo, max(100 / (n.v - 27000)) AS hi",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, min(CASE WHEN n.v = 27010 THEN duration('x') ELSE "
       "n.v END) AS lo, max(100 / (n.v - 9500)) AS hi",
       Expect::Answered},
      // Null, boolean, list and temporal keys and values.
      {"MATCH (n:R)-[:S]->(m) RETURN CASE WHEN m.v % 3 = 0 THEN null ELSE m.v END AS k, "
       "n.v % 2 = 0 AS b, [m.g] AS l, count(*) AS c, min(date({year: 2000, month: 1, day: 1 + "
       "n.v % 28})) AS d, max(n.v % 2 = 0) AS hb",
       Expect::Answered},
      // Keys of a kind that changes from row to row, several per row: nulls, INTEGERs, STRINGs
      // (empty ones too) and nodes, which the key bytes tell back, beside 3.0 after 3 and lists,
      // which they do not.
      {"MATCH (n:R)-[:S]->(m) RETURN CASE n.v % 5 WHEN 0 THEN null WHEN 1 THEN m.v % 3000 WHEN 2 "
       "THEN toString(m.v % 3000) WHEN 3 THEN m ELSE '' END AS k, CASE WHEN m.v % 7 = 0 THEN "
       "toFloat(m.v % 40) WHEN m.v % 11 = 0 THEN [m.v % 40] ELSE m.v % 40 END AS j, m.name AS s, "
       "count(*) AS c, max(n.v) AS hi",
       Expect::Answered},
      // Rows failing in an early and a late chunk.
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, sum(CASE n.v WHEN 31000 THEN 'late' WHEN 9000 "
       "THEN true ELSE n.v END) AS s",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, 100 / (n.v - 27000) AS j, count(*) AS c",
       Expect::Answered},
      // An aggregate's value refused before another's argument fails in a later row, after it,
      // and in the same row (in either order of the items); a key failing in that row.
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, sum(CASE WHEN n.v = 9000 THEN true ELSE n.v END) "
       "AS s, count(100 / (n.v - 27000)) AS c",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, sum(CASE WHEN n.v = 31000 THEN true ELSE n.v END) "
       "AS s, count(100 / (n.v - 27000)) AS c",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, sum(CASE WHEN n.v = 27000 THEN true ELSE n.v END) "
       "AS s, count(100 / (n.v - 27000)) AS c",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, count(100 / (n.v - 27000)) AS c, "
       "sum(CASE WHEN n.v = 27000 THEN true ELSE n.v END) AS s",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v + 1 / (n.v - 27000) AS k, "
       "sum(CASE WHEN n.v = 27000 THEN true ELSE n.v END) AS s",
       Expect::Answered},
      // Groups failing when finished: the first ones met with a STRING, many later ones (in
      // other partitions) with a BOOLEAN.
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, stDev(CASE WHEN n.v = 5 THEN 'a' WHEN n.v % 500 = "
       "7 THEN true ELSE n.v END) AS sd",
       Expect::Answered},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, sum(CASE WHEN n.v % 4000 = 3 THEN "
       "9223372036854775807 ELSE 1 END) AS s",
       Expect::Answered},
  };
  wide();
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string reference;
    one.execute([&] { reference = cypher::testing::session_rows(wide(), c.query, false, false); });
    {
      // Past a small budget of routed rows the chunks group their rows themselves: chunks that
      // routed theirs, chunks that then grouped theirs and chunks that never routed merge alike.
      SCOPED_TRACE("small routing budget");
      const std::uint64_t budget = operators::set_routed_rows_budget(64 << 10);
      const std::uint64_t runs = operators::parallel_aggregation_count() +
                                 operators::parallel_aggregation_fallback_count();
      std::string rows;
      eight.execute([&] { rows = cypher::testing::session_rows(wide(), c.query, true, false); });
      operators::set_routed_rows_budget(budget);
      EXPECT_EQ(rows, reference);
      EXPECT_EQ(operators::parallel_aggregation_count() +
                    operators::parallel_aggregation_fallback_count(),
                runs + 1);
    }
    for (const bool shortcuts : {false, true}) {
      SCOPED_TRACE(shortcuts ? "shortcuts" : "general path");
      const std::uint64_t answered = operators::parallel_aggregation_count();
      const std::uint64_t declined = operators::parallel_aggregation_fallback_count();
      std::string rows;
      eight.execute(
          [&] { rows = cypher::testing::session_rows(wide(), c.query, true, shortcuts); });
      EXPECT_EQ(rows, reference);
      if (shortcuts) continue;
      if (c.expect == Expect::Answered) {
        EXPECT_EQ(operators::parallel_aggregation_count(), answered + 1);
      } else {
        EXPECT_EQ(operators::parallel_aggregation_count(), answered);
        EXPECT_EQ(operators::parallel_aggregation_fallback_count(), declined + 1);
      }
    }
  }
}

// The rows finished on the pool come with their charges measured there: each the one a pass over
// the rows would give, in the rows' order (boxed STRING keys and lists make them differ).
TEST(ParallelAggregation, RowsFinishedOnThePoolComeWithTheirCharges) {
  const core::GraphStore& graph = wide();
  tbb::task_arena eight(8);
  for (const char* query : {"MATCH (n:R)-[:S]->(m) RETURN m.name AS k, count(*) AS c",
                            "MATCH (n:R)-[:S]->(m) RETURN m.v % 50 AS k, collect(n.name) AS ns"}) {
    SCOPED_TRACE(query);
    eval::QueryContext context;
    eval::QueryContextGuard guard(context);
    executor::CompiledQuery compiled = executor::compile_query(query, graph);
    planner::LogicalPlan* node = &compiled.plan;
    while (node != nullptr && node->as<planner::EagerAggregation>() == nullptr) {
      planner::PlanBox* input = planner::single_input(*node);
      node = input != nullptr ? input->get() : nullptr;
    }
    ASSERT_NE(node, nullptr) << planner::render_plan_tree(compiled.plan);
    frame::FrameLayout layout;
    executor::bind_plan_variables(compiled.plan, layout);
    std::vector<std::uint64_t> bytes;
    std::optional<std::vector<frame::Row>> rows;
    eight.execute([&] {
      rows = operators::parallel_grouped_aggregation(*node->as<planner::EagerAggregation>(), graph,
                                                     layout, &bytes);
    });
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(bytes.size(), rows->size());
    ASSERT_GT(rows->size(), 1u);
    for (std::size_t i = 0; i < rows->size(); ++i) {
      ASSERT_EQ(bytes[i], eval::row_bytes((*rows)[i])) << i;
    }
  }
}

// Over one hop or more with the shortcuts the chunks go first, their groups few or many (here a
// group per far node): the chunks' partitions merge on the pool, where the expansion route would
// keep one table of groups on one thread.
TEST(ParallelAggregation, ManyGroupsOverOneHopOrMoreStayOnTheChunks) {
  // One step grouped by a node's keys folds its ends first: off, to reach the routes here.
  operators::one_step_groups_allowed() = false;
  struct Restore {
    ~Restore() { operators::one_step_groups_allowed() = true; }
  } restore;
  const core::GraphStore& graph = wide();
  const auto run = [&](const char* query, bool optimize) {
    return cypher::testing::session_rows(graph, query, optimize);
  };
  struct Shape {
    const char* query;
    bool chunks;  // answered by the chunks, else by the expansion route
  };
  const Shape shapes[] = {
      {"MATCH (n:R)-[:S]->(m) RETURN m.g AS k, count(*) AS c, sum(n.v) AS s", true},
      {"MATCH (n:R)-[:S]->(m) RETURN m.v AS k, count(*) AS c, max(n.v) AS hi", true},
      // Over two steps the expansion route would walk the last step of rows made on one thread
      // (an item reading two nodes: the walk of each group's starts leaves it to the rows).
      {"MATCH (n:R)-[:S]->(m)-[:S]->(o) RETURN o.v AS k, n.g AS g, count(*) AS c, "
       "sum(o.v - n.v) AS s",
       true},
  };
  tbb::task_arena eight(8);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.query);
    const std::string reference = run(shape.query, false);
    ASSERT_EQ(reference.rfind("error: ", 0), std::string::npos) << reference;
    const std::uint64_t answered = operators::parallel_aggregation_count();
    std::string rows;
    std::uint64_t expansions = 0;
    eight.execute([&] {
      const auto route = static_cast<std::size_t>(operators::AggregationRoute::Expansion);
      const std::uint64_t before = operators::aggregation_route_counts()[route];
      rows = run(shape.query, true);
      expansions = operators::aggregation_route_counts()[route] - before;
    });
    EXPECT_EQ(rows, reference);
    EXPECT_EQ(operators::parallel_aggregation_count() - answered, shape.chunks ? 1u : 0u);
    EXPECT_EQ(expansions, shape.chunks ? 0u : 1u);
  }
}

// fixture() with an index on :P(g).
const core::GraphStore& indexed() {
  static const core::GraphStore graph = make_fixture(true);
  return graph;
}

// Started from an index's scan of one key (or of a list of keys), the plain rows run in chunks of
// the scan's ids on the pool as over a label's scan: the rows, their order and the groups' order
// are one thread's.
TEST(ParallelAggregation, IndexScansOfKeysRunInChunks) {
  const core::GraphStore& graph = indexed();
  const char* const queries[] = {
      "MATCH (n:P)-[:T]->(m)-[:T]->(o) WHERE n.g = 3 RETURN o.g AS g, n.v % 5 AS k, count(*) AS c, "
      "collect(m.v) AS ms",
      "MATCH (n:P)-[:T]->(m)-[:T]->(o) WHERE n.g IN [5, 3] RETURN m.v % 100 AS k, "
      "collect(o.v) AS os",
      // An item reading two nodes: the walk of each group's starts leaves it to the rows.
      "MATCH (n:P)-[:T]->(m)-[:T]->(o) WHERE n.g = 12 RETURN n.v % 3 AS k, o.g AS g, "
      "count(DISTINCT m) AS d, sum(o.v - m.v) AS s",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    {
      eval::QueryContext context;
      eval::QueryContextGuard guard(context);
      const executor::CompiledQuery compiled = executor::compile_query(query, graph);
      ASSERT_NE(planner::render_plan_tree(compiled.plan).find("NodeIndexScan"), std::string::npos)
          << planner::render_plan_tree(compiled.plan);
    }
    // On the general path: no shortcut answers first.
    const OnEight run = on_eight(graph, query, false);
    ASSERT_EQ(run.reference.rfind("error: ", 0), std::string::npos) << run.reference;
    EXPECT_EQ(run.rows, run.reference);
    EXPECT_EQ(run.chunked, 1u);
  }
  // A pipeline without an aggregation over the same scan: the rows in one thread's order.
  const OnEight rows =
      on_eight(graph, "MATCH (n:P)-[:T]->(m) WHERE n.g = 7 RETURN n.v AS a, m.v AS b", false);
  EXPECT_EQ(rows.rows, rows.reference);
}

// One step whose Filter compares its two nodes, then an OPTIONAL step: the plain rows would be as
// many as the relationships times the OPTIONAL matches, so the fold counts them, not the chunks.
TEST(ParallelAggregation, OneComparedStepWithAnOptionalPartIsFoldedNotChunked) {
  fixture();
  const char* const queries[] = {
      "MATCH (n:P)-[:T]->(m) WHERE n.v < m.v OPTIONAL MATCH (m)<-[:T]-(o) RETURN m.g AS g, "
      "count(o) AS c, count(*) AS n",
      "MATCH (n:P)-[:T]-(m) WHERE n <> m OPTIONAL MATCH (n)-[:U]->(o) RETURN "
      "count(DISTINCT m) AS d, sum(o.v) AS s",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const OnEight run = on_eight(fixture(), query, true);
    ASSERT_EQ(run.reference.rfind("error: ", 0), std::string::npos) << run.reference;
    EXPECT_EQ(run.rows, run.reference);
    EXPECT_EQ(run.folded, 1u);
    EXPECT_EQ(run.chunked, 0u);
  }
}

}  // namespace
