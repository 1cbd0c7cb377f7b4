// The traversal centralities (closeness, harmonic closeness, betweenness) and CELF through the
// session: per small graph the scores of every setting and orientation, source sampling, the
// stamp wrap of the per-source search, CELF's heap rules and probability edge cases, setting
// errors, the limits, and the same answers under 1 and 16 workers.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algorithms/centrality/celf.h"
#include "algorithms/centrality/source_sampling.h"
#include "algorithms/centrality/source_search.h"
#include "algorithms/framework/registry.h"
#include "tests/algorithms/centrality_fixture.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

namespace {

using namespace centrality_fixture;  // NOLINT: the suites' shared vocabulary

const Fixture kPath3{3, {{0, 1}, {1, 2}}};
// Two relationships that share no node.
const Fixture kTwoEdges{4, {{0, 1}, {2, 3}}};
// The path again with a parallel relationship and a self-loop on each node.
const Fixture kPath3Extra{3, {{0, 1}, {0, 1}, {1, 2}, {0, 0}, {1, 1}, {2, 2}}};
const Fixture kDiamond{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};

TEST(Closeness, ScoresOfSmallGraphs) {
  const double third = 1.0 / 3;
  check_cases(
      {
          {"path", kPath3, "closeness", "{}", each({2.0 / 3, 1.0, 0.0})},
          {"path, Wasserman-Faust", kPath3, "closeness", "{useWassermanFaust: true}",
           each({2.0 / 3, 0.5, 0.0})},
          {"path undirected", kPath3, "closeness", "{orientation: 'UNDIRECTED'}",
           each({2.0 / 3, 1.0, 2.0 / 3})},
          {"path reversed", kPath3, "closeness", "{orientation: 'REVERSE'}", each({0.0, 1.0, 2.0 / 3})},
          {"two relationships", kTwoEdges, "closeness", "{}", each({1.0, 0.0, 1.0, 0.0})},
          {"two relationships, Wasserman-Faust", kTwoEdges, "closeness", "{useWassermanFaust: true}",
           each({third, 0.0, third, 0.0})},
          {"parallel relationships and self-loops", kPath3Extra, "closeness", "{}",
           each({2.0 / 3, 1.0, 0.0})},
          {"one node", {1, {}}, "closeness", "{useWassermanFaust: true}", each({0.0})},
          {"label mask", {3, {{0, 1}, {1, 2}}, {1}}, "closeness", "{nodeLabels: ['N']}",
           each({0.0, kNaN, 0.0})},
          {"empty projection", kPath3, "closeness", "{nodeLabels: []}", each({kNaN, kNaN, kNaN})},
      },
      {"score"});
}

TEST(Harmonic, ScoresOfSmallGraphs) {
  check_cases(
      {
          {"path", kPath3, "harmonicCloseness", "{}", each({0.75, 0.5, 0.0})},
          {"path, not normalized", kPath3, "harmonicCloseness", "{normalize: false}",
           each({1.5, 1.0, 0.0})},
          {"path undirected", kPath3, "harmonicCloseness", "{orientation: 'UNDIRECTED'}",
           each({0.75, 1.0, 0.75})},
          {"two relationships", kTwoEdges, "harmonicCloseness", "{}",
           each({1.0 / 3, 0.0, 1.0 / 3, 0.0})},
          {"parallel relationships and self-loops", kPath3Extra, "harmonicCloseness", "{}",
           each({0.75, 0.5, 0.0})},
          {"one node, divisor 0", {1, {}}, "harmonicCloseness", "{}", each({0.0})},
          {"one node, not normalized", {1, {}}, "harmonicCloseness", "{normalize: false}", each({0.0})},
      },
      {"score"});
}

TEST(Betweenness, ScoresOfSmallGraphs) {
  check_cases(
      {
          {"path", kPath3, "betweenness", "{}", each({0.0, 1.0, 0.0})},
          {"path normalized", kPath3, "betweenness", "{normalize: true}", each({0.0, 0.5, 0.0})},
          {"path undirected counts both directions", kPath3, "betweenness",
           "{orientation: 'UNDIRECTED'}", each({0.0, 2.0, 0.0})},
          {"path undirected normalized", kPath3, "betweenness",
           "{orientation: 'UNDIRECTED', normalize: true}", each({0.0, 1.0, 0.0})},
          {"parallel relationships are two paths through b", {3, {{0, 1}, {0, 1}, {1, 2}}},
           "betweenness", "{}", each({0.0, 1.0, 0.0})},
          {"diamond", kDiamond, "betweenness", "{}", each({0.0, 0.5, 0.5, 0.0})},
          {"a parallel pair weighs its side twice", {4, {{0, 1}, {0, 1}, {0, 2}, {1, 3}, {2, 3}}},
           "betweenness", "{}", each({0.0, 2.0 / 3, 1.0 / 3, 0.0})},
          {"self-loops change nothing", kPath3Extra, "betweenness", "{}", each({0.0, 1.0, 0.0})},
          {"two nodes, no normalization", {2, {{0, 1}, {1, 0}}}, "betweenness", "{normalize: true}",
           each({0.0, 0.0})},
          {"label mask", {4, {{0, 1}, {1, 2}, {2, 3}}, {3}}, "betweenness", "{nodeLabels: ['N']}",
           each({0.0, 1.0, 0.0, kNaN})},
      },
      {"score"});
}

TEST(SourceSampling, ReservoirOfExactlyKAndRepeatableBySeed) {
  std::vector<std::uint64_t> ids(50);
  for (std::uint64_t i = 0; i < ids.size(); ++i) ids[i] = i * 3;
  const auto a = centrality::sample_sources(ids, 7, 99);
  EXPECT_EQ(a.size(), 7u);
  EXPECT_EQ(std::set<std::uint64_t>(a.begin(), a.end()).size(), 7u);
  for (const std::uint64_t id : a) EXPECT_EQ(id % 3, 0u);
  EXPECT_EQ(centrality::sample_sources(ids, 7, 99), a);
  EXPECT_NE(centrality::sample_sources(ids, 7, 100), a);
  EXPECT_EQ(centrality::sample_sources(ids, 80, 1), ids);
  // Seeds 0 and 1 start the generator alike.
  EXPECT_EQ(centrality::sample_sources(ids, 7, 0), centrality::sample_sources(ids, 7, 1));
}

TEST(SourceSampling, SampledSourcesKeepTheirUnsampledScores) {
  Fixture f{30, {}};
  for (std::uint64_t i = 0; i + 1 < 30; ++i) f.edges.push_back({i, i + 1});
  for (std::uint64_t i = 0; i < 30; i += 4) f.edges.push_back({i, (i * 7) % 30});
  Loaded g(f);
  core::ReadTx read = g.shared().begin_read();
  for (const std::string algorithm : {"closeness", "harmonicCloseness"}) {
    const std::string all = stream_text(algorithm, "{}", {"score"});
    const std::string some = stream_text(algorithm, "{samplingSize: 5, samplingSeed: 3}", {"score"});
    const Answer full = numbers(read, all);
    const Answer sampled = numbers(read, some);
    ASSERT_EQ(sampled.rows.size(), 5u) << algorithm;
    for (const auto& row : sampled.rows)
      EXPECT_EQ(row[1], full.rows[static_cast<std::size_t>(row[0])][1]) << algorithm;
    EXPECT_EQ(numbers(read, some).rows, sampled.rows) << algorithm << ": the same seed";
    // Zero, negative and all-or-more sizes score every node.
    for (const std::string size : {"0", "-2", "30", "400"}) {
      EXPECT_EQ(numbers(read, stream_text(algorithm, "{samplingSize: " + size + "}", {"score"})).rows,
                full.rows)
          << algorithm << " " << size;
    }
  }
  // Betweenness scores every node from a sample, scaled by N / k.
  const Answer sampled =
      numbers(read, stream_text("betweenness", "{samplingSize: 6, samplingSeed: 8}", {"score"}));
  EXPECT_EQ(sampled.rows.size(), 30u);
  const Answer all_sources =
      numbers(read, stream_text("betweenness", "{samplingSize: 30, samplingSeed: 8}", {"score"}));
  EXPECT_EQ(all_sources.rows, numbers(read, stream_text("betweenness", "{}", {"score"})).rows);
}

TEST(SourceSearch, StampWrapClearsAndRestarts) {
  // 0 -> 1 -> 2 as a compressed adjacency.
  const std::vector<std::uint64_t> offsets{0, 1, 2, 2};
  const std::vector<std::uint32_t> neighbours{1, 2};
  const CsrView out{offsets, neighbours, {}, {}};
  centrality::SourceSearchState state(3);
  const auto levels = [&](std::uint64_t source) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> seen;
    centrality::search_from_source(state, out, 3, source,
                                   [&](std::uint32_t depth, std::uint64_t count) {
                                     seen.emplace_back(depth, count);
                                   });
    return seen;
  };
  using Levels = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  EXPECT_EQ(levels(0), (Levels{{1, 1}, {2, 1}}));
  // Stale stamps equal to the values after the wrap would hide nodes if they were kept.
  state.current = std::numeric_limits<std::uint32_t>::max() - 1;
  EXPECT_EQ(levels(0), (Levels{{1, 1}, {2, 1}}));
  state.stamps = {1, 1, 1};
  EXPECT_EQ(levels(0), (Levels{{1, 1}, {2, 1}}));
  EXPECT_EQ(state.current, 1u);
  EXPECT_EQ(levels(1), (Levels{{1, 1}}));
  EXPECT_EQ(levels(7), Levels{});  // beyond the bound: nothing
}

TEST(Celf, HeapPopsTheRightChildOnTiesAndRisesOnlyWhenGreater) {
  centrality::celf::CandidateHeap heap;
  for (std::uint64_t v = 0; v < 5; ++v) heap.push({1.0, v, 0});
  // All equal: the root is the first pushed; then the hole walks right on every tie.
  std::vector<std::uint64_t> order;
  while (!heap.empty()) order.push_back(heap.pop().node);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 2, 4, 1, 3}));
  // A greater gain rises to the root; of the two equal ones below it the right child comes up.
  heap.push({2.0, 10, 0});
  heap.push({2.0, 11, 0});
  heap.push({3.0, 12, 0});
  EXPECT_EQ(heap.pop().node, 12u);
  EXPECT_EQ(heap.pop().node, 11u);
  EXPECT_EQ(heap.pop().node, 10u);
}

struct CelfCase {
  std::string name;
  Fixture graph;
  std::string settings;
  std::string expected;  // the rows of "RETURN nodeId, score"
};

TEST(Celf, SeedsOfSmallGraphs) {
  Fixture path5{5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}};
  const std::vector<CelfCase> cases = {
      {"p 1 spreads over the whole undirected path", path5,
       "{seedSetSize: 2, propagationProbability: 1.0, orientation: 'UNDIRECTED'}",
       "(0;5.0;)(2;0.0;)"},
      {"p 1 along the orientation: the source reaches all", path5,
       "{seedSetSize: 1, propagationProbability: 1}", "(0;5.0;)"},
      {"p 0 simulates nothing: every seed gains 1", path5,
       "{seedSetSize: 3, propagationProbability: 0}", "(0;1.0;)(2;1.0;)(4;1.0;)"},
      {"more seeds than nodes takes every node", {3, {{0, 1}}},
       "{seedSetSize: 10, propagationProbability: 0}", "(0;1.0;)(1;1.0;)(2;1.0;)"},
      {"empty projection", path5, "{nodeLabels: []}", ""},
  };
  for (const CelfCase& c : cases) {
    Loaded g(c.graph);
    EXPECT_EQ(g.read("CALL lumivale.celf.stream(" + c.settings +
                     ") YIELD nodeId, score RETURN nodeId, score"),
              c.expected)
        << c.name;
  }
}

TEST(Celf, EstimateSpreadRules) {
  // 0 -> 1 -> 2, 0 -> 2.
  const std::vector<std::uint64_t> offsets{0, 2, 3, 3};
  const std::vector<std::uint32_t> neighbours{1, 2, 2};
  const CsrView out{offsets, neighbours, {}, {}};
  namespace celf = centrality::celf;
  const std::vector<std::uint64_t> none;
  const std::vector<std::uint64_t> zero{0};
  const std::vector<std::uint64_t> twice{0, 0, 9};  // a repeat and an id beyond the bound
  EXPECT_EQ(celf::estimate_spread(none, out, 3, 0.5, 10, 1, false), 0.0);
  EXPECT_EQ(celf::estimate_spread(zero, out, 3, 0.0, 10, 1, false), 1.0);
  EXPECT_EQ(celf::estimate_spread(zero, out, 3, 1.0, 10, 1, true), 3.0);
  EXPECT_EQ(celf::estimate_spread(twice, out, 3, 1.0, 10, 1, false), 3.0);
  // The samples' generators depend on the base alone: the same estimate either way.
  for (const std::uint64_t base : {0ULL, 5ULL, ~0ULL}) {
    EXPECT_EQ(celf::estimate_spread(zero, out, 3, 0.4, 64, base, false),
              celf::estimate_spread(zero, out, 3, 0.4, 64, base, true));
  }
}

TEST(TraversalCentrality, SettingErrorsNameTheFirstBadKey) {
  Loaded g(kPath3);
  struct Bad {
    std::string call;
    std::string text;
  };
  const std::vector<Bad> cases = {
      {"closeness.stream({samplingSize: 2.0})",
       "config key `samplingSize` has wrong type (expected integer, got FLOAT)"},
      {"closeness.stream({samplingSize: null})",
       "config key `samplingSize` has wrong type (expected integer, got NULL)"},
      {"closeness.stream({useWassermanFaust: 'yes'})",
       "config key `useWassermanFaust` has wrong type (expected bool, got STRING)"},
      {"harmonicCloseness.stream({samplingSeed: 'x', normalize: 1})",
       "config key `samplingSeed` has wrong type (expected integer, got STRING)"},
      {"harmonicCloseness.stream({normalize: 1})",
       "config key `normalize` has wrong type (expected bool, got INTEGER)"},
      {"betweenness.stream({normalize: 'true'})",
       "config key `normalize` has wrong type (expected bool, got STRING)"},
      {"celf.stream({seedSetSize: 0})", "seedSetSize must be >= 1"},
      {"celf.stream({seedSetSize: -3, propagationProbability: 2})", "seedSetSize must be >= 1"},
      {"celf.stream({propagationProbability: -0.1})", "propagationProbability must be in [0, 1]"},
      {"celf.stream({propagationProbability: 1.5})", "propagationProbability must be in [0, 1]"},
      {"celf.stream({monteCarloSamples: 0})", "monteCarloSamples must be >= 1"},
      {"celf.stream({propagationProbability: 'x', monteCarloSamples: 0})",
       "config key `propagationProbability` has wrong type (expected float, got STRING)"},
  };
  for (const Bad& c : cases) {
    const std::string name = "lumivale." + c.call.substr(0, c.call.find('('));
    EXPECT_EQ(g.read("CALL lumivale." + c.call),
              "error: runtime error: algorithm `" + name + "` failed: invalid algorithm config: " +
                  c.text)
        << c.call;
  }
  // An integer probability is widened.
  EXPECT_EQ(g.read("CALL lumivale.celf.stream({seedSetSize: 1, propagationProbability: 1}) "
                   "YIELD score RETURN score"),
            "(3.0;)");
}

TEST(TraversalCentrality, DeadlineCancelsBeforeTheTraversal) {
  Loaded g(kPath3);
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  context.deadline_ns = 0;  // long past
  cypher::eval::QueryContextGuard guard(context);
  const auto run = [&](const std::string& algorithm, const ConfigMap& settings) {
    try {
      const AlgorithmOutput out =
          algorithm_registry().lookup(algorithm)->runners.stream(settings, read, std::nullopt);
      return std::to_string(out.rows.size()) + " rows";
    } catch (const AlgorithmError& error) {
      return error.text();
    }
  };
  const ConfigMap empty{{"nodeLabels", CypherValue::list(CypherValue::List{})}};
  for (const std::string algorithm : {"closeness", "harmonicCloseness", "betweenness", "celf"}) {
    EXPECT_EQ(run(algorithm, {}), "algorithm cancelled: timeout") << algorithm;
    EXPECT_EQ(run(algorithm, empty), "0 rows") << algorithm;
  }
}

TEST(TraversalCentrality, SameAnswersUnderOneAndSixteenWorkers) {
  std::mt19937_64 random(5);
  Fixture f{3000, {}};
  for (int e = 0; e < 9000; ++e) {
    const std::uint64_t a = random() % 3000;
    f.edges.push_back({a, e % 11 == 0 ? a : random() % 3000});
  }
  Loaded g(f);
  const std::vector<std::string> exact = {
      "closeness.stream({useWassermanFaust: true})",
      "closeness.stream({orientation: 'UNDIRECTED', samplingSize: 100, samplingSeed: 4})",
      "harmonicCloseness.stream({orientation: 'REVERSE'})",
      "celf.stream({seedSetSize: 4, propagationProbability: 0.3, monteCarloSamples: 40})",
  };
  std::vector<std::string> answers;
  std::vector<Answer> betweenness;
  for (const int workers : {1, 16}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      std::string all;
      for (const std::string& call : exact)
        all += g.read("CALL lumivale." + call + " YIELD nodeId, score RETURN nodeId, score") + "\n";
      answers.push_back(all);
      core::ReadTx read = g.shared().begin_read();
      betweenness.push_back(numbers(read, stream_text("betweenness", "{}", {"score"})));
    });
  }
  EXPECT_EQ(answers[0].find("error"), std::string::npos) << answers[0].substr(0, 300);
  EXPECT_TRUE(answers[0] == answers[1]) << "1 and 16 workers differ";
  // Betweenness adds the workers' sums at the end: equal up to the last bits.
  ASSERT_EQ(betweenness[0].rows.size(), 3000u);
  ASSERT_EQ(betweenness[1].rows.size(), 3000u);
  for (std::size_t i = 0; i < 3000; ++i) {
    const double a = betweenness[0].rows[i][1];
    EXPECT_NEAR(betweenness[1].rows[i][1], a, 1e-9 * std::max(1.0, std::abs(a))) << i;
  }
}

}  // namespace
}  // namespace lumivale::algorithms
