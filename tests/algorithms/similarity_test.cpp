// The neighbour-set similarities (node similarity, k-nearest neighbours, cosine), the topological
// link-prediction scores, k-nearest neighbours by node properties, and the pieces they
// share: the bounded per-source lists against their offer rule, the two-hop walk's common counts
// against a merge of the two sets on random graphs, the neighbour sets a projection gives, the
// worked examples of each algorithm through the session (over a read transaction and over the
// store's own lists), their settings' refusals, write refused before anything is read, the
// deadline, catalog graphs, and the same rows under 1 and 16 workers.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algorithms/framework/masked_view.h"
#include "algorithms/framework/registry.h"
#include "algorithms/similarity/neighbor_sets.h"
#include "algorithms/similarity/top_k_per_source.h"
#include "algorithms/similarity/two_hop.h"
#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "tests/algorithms/graph_fixture.h"
#include "tests/cypher/statement_run_util.h"
#include "tests/memory_limit_scope.h"

namespace lumivale::algorithms::similarity {

using cypher::CypherValue;
using cypher::debug_value_text;

namespace {

using Graph = graph_fixture::StatementGraph;

// Nodes :N {i} 0 .. n-1 (created in order, so node id = i), then relationships :T between them.
std::vector<std::string> nodes_and(int n, const std::string& pairs) {
  std::vector<std::string> out = {"UNWIND range(0, " + std::to_string(n - 1) +
                                  ") AS i CREATE (:N {i: i})"};
  if (!pairs.empty())
    out.push_back("UNWIND " + pairs +
                  " AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:T]->(b)");
  return out;
}

std::string number(double v) { return debug_value_text(CypherValue::floating(v)); }

struct Row {
  int source;
  int target;
  double score;
};

std::string rows(const std::vector<Row>& list) {
  std::string out;
  for (const Row& r : list)
    out += "(" + std::to_string(r.source) + ";" + std::to_string(r.target) + ";" + number(r.score) +
           ";)";
  return out;
}

std::string stream(const std::string& algorithm, const std::string& settings) {
  return "CALL lumivale." + algorithm + ".stream(" + settings +
         ") YIELD sourceNodeId, targetNodeId, score RETURN sourceNodeId, targetNodeId, score";
}

struct Case {
  std::string name;
  std::vector<std::string> graph;
  std::string settings;
  std::vector<Row> expected;
};

void check_cases(const std::string& algorithm, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Graph g(c.graph);
    const std::string text = stream(algorithm, c.settings);
    EXPECT_EQ(g.read(text), rows(c.expected)) << c.name << ": " << text;
    EXPECT_EQ(g.in_write(text), rows(c.expected)) << c.name << " (store lists): " << text;
  }
}

const double kThird = 1.0 / 3.0;

// ---------------------------------------------------------------------------------------------
// The shared pieces.

TEST(PairAlgorithms, TopKListKeepsTheFirstOfEqualScoresAndTakesOnlyStrictlyGreater) {
  struct ListCase {
    std::string name;
    std::int64_t top_k;
    std::vector<PartnerScore> offers;
    std::vector<std::uint32_t> kept;  // partners, in list order
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ListCase> cases = {
      {"topK 0 keeps one", 0, {{1, 0.5}, {2, 0.7}, {3, 0.6}}, {2}},
      {"topK 1 keeps one", 1, {{1, 0.5}, {2, 0.7}, {3, 0.6}}, {2}},
      {"topK -5 keeps one", -5, {{1, 0.5}, {2, 0.7}, {3, 0.6}}, {2}},
      {"an equal score does not displace the lowest", 2, {{1, 0.9}, {2, 0.4}, {3, 0.4}}, {1, 2}},
      {"a greater score replaces the lowest", 2, {{1, 0.9}, {2, 0.4}, {3, 0.5}}, {1, 3}},
      {"equal scores keep their offer order", 3, {{5, 0.5}, {2, 0.5}, {9, 0.5}, {1, 0.5}}, {5, 2, 9}},
      {"topK above the offers keeps all, highest first", 10, {{1, 0.1}, {2, 0.3}, {3, 0.2}}, {2, 3, 1}},
      // The IEEE total order: -0 below +0, NaN above everything.
      {"total order", 2, {{1, 0.0}, {2, -0.0}, {3, nan}, {4, 1.0}}, {3, 4}},
      {"negative zero below zero", 1, {{2, -0.0}, {1, 0.0}}, {1}},
  };
  for (const ListCase& c : cases) {
    TopKList list(top_k_bound(c.top_k));
    for (const PartnerScore& offer : c.offers) list.offer(offer.partner, offer.score);
    std::vector<std::uint32_t> got;
    for (const PartnerScore& entry : list.entries()) got.push_back(entry.partner);
    EXPECT_EQ(got, c.kept) << c.name;
  }
}

// The walk reaches partners in no particular order; what it keeps must be what offers in
// ascending partner id keep.
TEST(PairAlgorithms, BestOfAnyOrderEqualsOffersInAscendingPartnerOrder) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = random() % 40;
    std::vector<PartnerScore> candidates;
    std::vector<std::uint32_t> partners(200);
    for (std::uint32_t p = 0; p < partners.size(); ++p) partners[p] = p;
    std::shuffle(partners.begin(), partners.end(), random);
    // Few distinct scores, so ties are common.
    for (std::size_t i = 0; i < n; ++i)
      candidates.push_back({partners[i], static_cast<double>(random() % 5) / 4.0});
    const std::uint64_t k = 1 + random() % 8;
    std::vector<PartnerScore> ascending = candidates;
    std::sort(ascending.begin(), ascending.end(),
              [](const PartnerScore& a, const PartnerScore& b) { return a.partner < b.partner; });
    TopKList list(k);
    for (const PartnerScore& c : ascending) list.offer(c.partner, c.score);
    BestOf best(k);
    for (const PartnerScore& c : candidates) best.offer(c);
    const std::span<const PartnerScore> kept = best.sorted();
    ASSERT_EQ(kept.size(), list.entries().size()) << round;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].partner, list.entries()[i].partner) << round << " at " << i;
      EXPECT_EQ(kept[i].score, list.entries()[i].score) << round << " at " << i;
    }
  }
}

TEST(PairAlgorithms, IntoSortedPairsAnswersAPairOnlyFromItsSmallerEnd) {
  TopKPerSource lists(1);
  // 7's best partner is 3, but 3's best is 5: the pair (3, 7) is not answered.
  lists.offer(3, 5, 0.9);
  lists.offer(3, 7, 0.5);
  lists.offer(7, 3, 0.5);
  lists.offer(5, 3, 0.9);
  lists.offer(1, 8, 0.5);
  lists.offer(0, 9, 0.5);
  std::vector<ScoredPair> pairs = std::move(lists).into_sorted_pairs();
  std::string got;
  for (const ScoredPair& p : pairs)
    got += std::to_string(p.source) + "-" + std::to_string(p.target) + ":" + number(p.score) + " ";
  EXPECT_EQ(got, "3-5:0.9 0-9:0.5 1-8:0.5 ");
}

// Long lists are sorted in pieces and merged; the answer must be the one total order.
TEST(PairAlgorithms, SortByScoreIsOneTotalOrderForLongLists) {
  std::mt19937_64 random(9);
  for (const std::size_t n : {std::size_t{10}, std::size_t{16384}, std::size_t{16385}, std::size_t{100003}}) {
    std::vector<ScoredPair> pairs(n);
    for (ScoredPair& p : pairs) p = {random() % 50, random() % 50, static_cast<double>(random() % 7) / 7};
    pairs[n / 2].score = -0.0;
    std::vector<ScoredPair> want = pairs;
    std::sort(want.begin(), want.end(), [](const ScoredPair& a, const ScoredPair& b) {
      if (a.score != b.score) return a.score > b.score;
      if (std::signbit(a.score) != std::signbit(b.score)) return !std::signbit(a.score);
      return a.source != b.source ? a.source < b.source : a.target < b.target;
    });
    tbb::task_arena arena(16);
    arena.execute([&] { sort_pairs_by_score(pairs); });
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(pairs[i].source, want[i].source) << n << " at " << i;
      ASSERT_EQ(pairs[i].target, want[i].target) << n << " at " << i;
      ASSERT_EQ(std::signbit(pairs[i].score), std::signbit(want[i].score)) << n << " at " << i;
      ASSERT_EQ(pairs[i].score, want[i].score) << n << " at " << i;
    }
  }
}

// Random graphs with hubs, isolated nodes and ids nobody reaches: the walk's count for every
// partner equals the merge of the two sets, and no partner sharing a neighbour is missed.
TEST(PairAlgorithms, TwoHopCountsEqualPerPairMerges) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 12; ++round) {
    const std::uint32_t n = 30 + static_cast<std::uint32_t>(random() % 200);
    const bool symmetric = round % 2 == 0;
    std::vector<std::vector<std::uint32_t>> lists(n);
    const std::size_t edges = random() % (4 * n);
    for (std::size_t e = 0; e < edges; ++e) {
      const std::uint32_t a = static_cast<std::uint32_t>(random() % n);
      const std::uint32_t b = e % 9 == 0 ? 0 : static_cast<std::uint32_t>(random() % n);  // hub 0
      if (a == b) continue;
      lists[a].push_back(b);
      if (symmetric) lists[b].push_back(a);
    }
    for (auto& list : lists) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    const NeighborSets sets = NeighborSets::from_lists(lists);
    cypher::eval::MemoryCharge charge;
    const NeighborSets transposed = reverse_lists(sets, charge);
    for (std::uint32_t x = 0; x < n; ++x) {
      std::vector<std::uint32_t> want;
      for (std::uint32_t y = 0; y < n; ++y)
        if (std::binary_search(lists[y].begin(), lists[y].end(), x)) want.push_back(y);
      const auto got = transposed.of(x);
      ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), want) << "reverse list " << x;
    }
    const NeighborSets& reverse = symmetric ? sets : transposed;
    TwoHopCounter counter(n);
    for (std::uint32_t u = 0; u < n; ++u) {
      std::vector<std::uint32_t> walked(n, 0);
      counter.walk(u, sets, reverse, [&](std::uint32_t v, std::uint32_t common) {
        EXPECT_EQ(walked[v], 0u) << "partner visited twice";
        walked[v] = common;
      });
      for (std::uint32_t v = 0; v < n; ++v) {
        std::vector<std::uint32_t> both;
        std::set_intersection(lists[u].begin(), lists[u].end(), lists[v].begin(), lists[v].end(),
                              std::back_inserter(both));
        const std::uint32_t merged = u == v ? 0 : static_cast<std::uint32_t>(both.size());
        ASSERT_EQ(walked[v], merged) << "round " << round << " (" << u << ", " << v << ")";
      }
    }
  }
}

// What a projection's neighbour sets hold, over the compressed copy and over the store's lists.
TEST(PairAlgorithms, NeighbourSetsOfAProjection) {
  // 0->1 twice, 1->0, 0->0, 2->0, 3 isolated, 4 (no label :N) -> 0, 1 -[:S]-> 2.
  Graph h({"UNWIND range(0, 3) AS i CREATE (:N {i: i})", "CREATE (:M {i: 4})",
           "UNWIND [[0, 1], [0, 1], [1, 0], [0, 0], [2, 0], [4, 0]] AS e "
           "MATCH (a {i: e[0]}), (b {i: e[1]}) CREATE (a)-[:T]->(b)",
           "MATCH (a {i: 1}), (b {i: 2}) CREATE (a)-[:S]->(b)"});
  struct SetCase {
    std::string name;
    ProjectionConfig projection;
    NeighborDirection direction;
    std::vector<std::vector<std::uint32_t>> sets;  // per node id 0 .. 4
  };
  ProjectionConfig only_n;
  only_n.node_labels = std::vector<std::string>{"N"};
  ProjectionConfig only_t;
  only_t.relationship_types = std::vector<std::string>{"T"};
  ProjectionConfig reverse;
  reverse.orientation = Orientation::Reverse;
  ProjectionConfig undirected;
  undirected.orientation = Orientation::Undirected;
  const std::vector<SetCase> cases = {
      {"outgoing", {}, NeighborDirection::Outgoing, {{1}, {0, 2}, {0}, {}, {0}}},
      {"incoming", {}, NeighborDirection::Incoming, {{1, 2, 4}, {0}, {1}, {}, {}}},
      {"both", {}, NeighborDirection::Both, {{1, 2, 4}, {0, 2}, {0, 1}, {}, {0}}},
      {"label filter: id 4 has an empty set and is no neighbour", only_n, NeighborDirection::Both,
       {{1, 2}, {0, 2}, {0, 1}, {}, {}}},
      {"type filter", only_t, NeighborDirection::Outgoing, {{1}, {0}, {0}, {}, {0}}},
      {"outgoing of a reversed view", reverse, NeighborDirection::Outgoing,
       {{1, 2, 4}, {0}, {1}, {}, {}}},
      {"both of an undirected view", undirected, NeighborDirection::Both,
       {{1, 2, 4}, {0, 2}, {0, 1}, {}, {0}}},
  };
  for (const SetCase& c : cases) {
    for (const bool store : {false, true}) {
      core::ReadTx read = h.shared().begin_read();
      core::WriteTx write = h.shared().begin_write();
      const core::GraphAccess& access =
          store ? static_cast<const core::GraphAccess&>(*write.base_access())
                : static_cast<const core::GraphAccess&>(read);
      const MaskedGraphView view(access, c.projection);
      cypher::eval::MemoryCharge charge;
      const NeighborSets sets = build_neighbor_sets(view, c.direction, charge);
      ASSERT_EQ(sets.bound(), 5u) << c.name;
      for (std::uint32_t v = 0; v < 5; ++v) {
        const auto got = sets.of(v);
        EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), c.sets[v])
            << c.name << (store ? " (store lists)" : "") << " node " << v;
      }
      write.rollback();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Node similarity.

TEST(NodeSimilarity, WorkedExamples) {
  const std::string star_in = "[[0, 2], [1, 2]]";   // 0 -> 2 <- 1
  const std::string star_out = "[[2, 0], [2, 1]]";  // 0 <- 2 -> 1
  check_cases("nodeSimilarity", {
      {"path a-b-c", nodes_and(3, "[[0, 1], [1, 2]]"), "{}", {{0, 2, 1.0}, {2, 0, 1.0}}},
      {"star under NATURAL shares outgoing", nodes_and(3, star_in), "{orientation: 'NATURAL'}",
       {{0, 1, 1.0}, {1, 0, 1.0}}},
      {"only incoming shared under NATURAL: no pair", nodes_and(3, star_out),
       "{orientation: 'NATURAL'}", {}},
      {"only outgoing shared under REVERSE: no pair", nodes_and(3, star_in),
       "{orientation: 'REVERSE'}", {}},
      {"REVERSE pairs shared incoming neighbours", nodes_and(3, star_out),
       "{orientation: 'REVERSE'}", {{0, 1, 1.0}, {1, 0, 1.0}}},
      {"orientation in lower case", nodes_and(3, star_out), "{orientation: 'undirected'}",
       {{0, 1, 1.0}, {1, 0, 1.0}}},
      {"triangle: one of three", nodes_and(3, "[[0, 1], [1, 2], [2, 0]]"), "{}",
       {{0, 1, kThird}, {0, 2, kThird}, {1, 0, kThird}, {1, 2, kThird}, {2, 0, kThird},
        {2, 1, kThird}}},
      {"parallel, both-way and self relationships count once", 
       nodes_and(4, "[[0, 2], [0, 2], [2, 0], [1, 2], [0, 0], [1, 1], [3, 3]]"), "{}",
       {{0, 1, 1.0}, {1, 0, 1.0}}},
      {"isolated nodes and an empty graph part", nodes_and(5, "[[0, 1]]"), "{}", {}},
      {"cutoff above one", nodes_and(3, star_in), "{similarityCutoff: 1.5}", {}},
      // 0: {3, 4}; 1: {3}; 2: {3, 4, 5}. J(0,1) = 1/2, J(0,2) = 2/3, J(1,2) = 1/3.
      {"a score equal to the cutoff survives", nodes_and(6, "[[0, 3], [0, 4], [1, 3], [2, 3], [2, 4], [2, 5]]"),
       "{orientation: 'NATURAL', similarityCutoff: 0.5}",
       {{0, 2, 2.0 / 3}, {2, 0, 2.0 / 3}, {0, 1, 0.5}, {1, 0, 0.5}}},
      {"topK 1: (u, v) without (v, u) when v has a better partner",
       nodes_and(6, "[[0, 3], [0, 4], [1, 3], [2, 3], [2, 4], [2, 5]]"),
       "{orientation: 'NATURAL', topK: 1}", {{0, 2, 2.0 / 3}, {2, 0, 2.0 / 3}, {1, 0, 0.5}}},
      {"topK 0 and -5 act as 1", nodes_and(6, "[[0, 3], [0, 4], [1, 3], [2, 3], [2, 4], [2, 5]]"),
       "{orientation: 'NATURAL', topK: -5}", {{0, 2, 2.0 / 3}, {2, 0, 2.0 / 3}, {1, 0, 0.5}}},
      {"topK 0", nodes_and(6, "[[0, 3], [0, 4], [1, 3], [2, 3], [2, 4], [2, 5]]"),
       "{orientation: 'NATURAL', topK: 0}", {{0, 2, 2.0 / 3}, {2, 0, 2.0 / 3}, {1, 0, 0.5}}},
      // 0, 1, 2 all point at 3 only: every score is 1; one partner each, the smaller id.
      {"ties go to the smaller partner", nodes_and(4, "[[0, 3], [1, 3], [2, 3]]"),
       "{orientation: 'NATURAL', topK: 1}", {{0, 1, 1.0}, {1, 0, 1.0}, {2, 0, 1.0}}},
      {"label filter leaves the hub out", 
       {"UNWIND range(0, 2) AS i CREATE (:N {i: i})", "CREATE (:M {i: 3})",
        "UNWIND [[0, 3], [1, 3], [0, 2], [1, 2]] AS e MATCH (a {i: e[0]}), (b {i: e[1]}) "
        "CREATE (a)-[:T]->(b)"},
       "{nodeLabels: ['N']}", {{0, 1, 1.0}, {1, 0, 1.0}}},
  });
}

TEST(NodeSimilarity, StatsRowsAndYieldPushDown) {
  Graph g(nodes_and(6, "[[0, 3], [0, 4], [1, 3], [2, 3], [2, 4], [2, 5]]"));
  EXPECT_EQ(g.read("CALL lumivale.nodeSimilarity.stats({orientation: 'NATURAL'}) YIELD pairCount, "
                   "meanSimilarity RETURN pairCount, meanSimilarity"),
            // Summed in list order.
            "(6;" + number((2.0 / 3 + 2.0 / 3 + 0.5 + 0.5 + kThird + kThird) / 6) + ";)");
  EXPECT_EQ(g.read("CALL lumivale.nodeSimilarity.stream({orientation: 'NATURAL', topK: 1}) "
                   "YIELD score RETURN score"),
            "(" + number(2.0 / 3) + ";)(" + number(2.0 / 3) + ";)(0.5;)");
  Graph empty({});
  EXPECT_EQ(empty.read("CALL lumivale.nodeSimilarity.stats({}) YIELD pairCount, meanSimilarity "
                       "RETURN pairCount, meanSimilarity"),
            "(0;null;)");
  EXPECT_EQ(empty.read(stream("nodeSimilarity", "{}")), "");
}

TEST(NodeSimilarity, BadSettingsAndWriteFailBeforeTheGraphIsRead) {
  Graph g(nodes_and(3, "[[0, 2], [1, 2]]"));
  const std::string prefix = "error: runtime error: algorithm `lumivale.nodeSimilarity.";
  const std::string invalid = "failed: invalid algorithm config: ";
  struct Bad {
    std::string call;
    std::string error;
  };
  const std::vector<Bad> cases = {
      {"stream({topK: 'x'})", "stream` " + invalid +
                                  "config key `topK` has wrong type (expected integer, got STRING)"},
      {"stream({topK: 1.5})", "stream` " + invalid +
                                  "config key `topK` has wrong type (expected integer, got FLOAT)"},
      {"stream({similarityCutoff: 'x'})",
       "stream` " + invalid +
           "config key `similarityCutoff` has wrong type (expected float, got STRING)"},
      {"stream({orientation: 'sideways'})",
       "stream` " + invalid +
           "config key `orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got "
           "sideways"},
      {"stream({orientation: 3})",
       "stream` " + invalid + "config key `orientation` has wrong type (expected string, got INTEGER)"},
      {"write({})", "write` " + invalid + "writeProperty is required for .write mode"},
      {"write({writeProperty: 'x'})",
       "write` failed: this algorithm's output cannot be written back as a node property"},
      // Settings come before the write test.
      {"write({topK: 'x'})", "write` " + invalid +
                                 "config key `topK` has wrong type (expected integer, got STRING)"},
  };
  for (const Bad& c : cases)
    EXPECT_EQ(g.read("CALL lumivale.nodeSimilarity." + c.call), prefix + c.error) << c.call;
  // A write refused even with the deadline long past: it never reached the computation.
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  context.deadline_ns = 0;
  cypher::eval::QueryContextGuard guard(context);
  const auto entry = algorithm_registry().lookup("nodeSimilarity");
  ASSERT_TRUE(entry);
  try {
    entry->runners.write({{"writeProperty", CypherValue::string("x")}}, read, std::nullopt);
    ADD_FAILURE() << "write answered";
  } catch (const AlgorithmError& error) {
    EXPECT_EQ(error.text(), "this algorithm's output cannot be written back as a node property");
  }
  try {
    entry->runners.stream({}, read, std::nullopt);
    ADD_FAILURE() << "stream answered";
  } catch (const AlgorithmError& error) {
    EXPECT_EQ(error.text(), "algorithm cancelled: timeout");
  }
}

// A catalog graph (any projection handed in) reads orientation itself, with its own message, and
// REVERSE means incoming neighbours there as on the live graph.
TEST(NodeSimilarity, ProjectionRunsReadTheOrientationThemselves) {
  Graph g(nodes_and(3, "[[2, 0], [2, 1]]"));
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  const MaskedGraphView view(read, ProjectionConfig{});
  const auto entry = algorithm_registry().lookup("nodeSimilarity");
  ASSERT_TRUE(entry);
  const auto cells = [](const AlgorithmOutput& out) {
    std::string text;
    for (const AlgorithmRow& row : out.rows) {
      for (const auto& cell : row.cells)
        if (cell.column != "computeMillis")
          text += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
      text += "|";
    }
    return text;
  };
  const std::string pairs = "sourceNodeId=0;targetNodeId=1;score=1.0;|"
                            "sourceNodeId=1;targetNodeId=0;score=1.0;|";
  const std::vector<std::string> score_only = {"score"};
  struct ProjectedCase {
    ConfigMap config;
    std::string stream;
  };
  const std::vector<ProjectedCase> cases = {
      {{{"orientation", CypherValue::string("REVERSE")}}, pairs},
      {{{"orientation", CypherValue::string("natural")}}, ""},
      {{{"orientation", CypherValue::integer(3)}}, pairs},  // not a text: UNDIRECTED
      {{}, pairs},
  };
  for (const ProjectedCase& c : cases) {
    EXPECT_EQ(cells(entry->runners.projected_stream(c.config, view, std::nullopt)), c.stream);
  }
  EXPECT_EQ(cells(entry->runners.projected_stream({}, view, score_only)), "score=1.0;|score=1.0;|");
  EXPECT_EQ(cells(entry->runners.projected_stats({}, view, std::nullopt)),
            "meanSimilarity=1.0;pairCount=2;|");
  try {
    entry->runners.projected_stream({{"orientation", CypherValue::string("sideways")}}, view,
                                    std::nullopt);
    ADD_FAILURE() << "answered";
  } catch (const AlgorithmError& error) {
    EXPECT_EQ(error.text(),
              "invalid algorithm config: orientation must be NATURAL, REVERSE or UNDIRECTED, got "
              "`sideways`");
  }
}


// ---------------------------------------------------------------------------------------------
// k-nearest neighbours by neighbour sets.

TEST(Knn, WorkedExamplesInOwnerOrder) {
  // 0: {3, 4}; 1: {3}; 2: {3, 4, 5}; 3: {0, 1, 2}; 4: {0, 2}; 5: {2}.
  const std::string three = "[[0, 3], [0, 4], [1, 3], [2, 3], [2, 4], [2, 5]]";
  const std::vector<Row> three_all = {
      {0, 2, 2.0 / 3}, {0, 1, 0.5}, {1, 0, 0.5}, {1, 2, kThird}, {2, 0, 2.0 / 3}, {2, 1, kThird},
      {3, 4, 2.0 / 3}, {3, 5, kThird}, {4, 3, 2.0 / 3}, {4, 5, 0.5}, {5, 4, 0.5}, {5, 3, kThird}};
  check_cases("knn", {
      {"star a, b -> c", nodes_and(3, "[[0, 2], [1, 2]]"), "{}", {{0, 1, 1.0}, {1, 0, 1.0}}},
      {"star reversed gives the same", nodes_and(3, "[[2, 0], [2, 1]]"), "{}",
       {{0, 1, 1.0}, {1, 0, 1.0}}},
      {"triangle", nodes_and(3, "[[0, 1], [1, 2], [2, 0]]"), "{}",
       {{0, 1, kThird}, {0, 2, kThird}, {1, 0, kThird}, {1, 2, kThird}, {2, 0, kThird},
        {2, 1, kThird}}},
      {"one relationship, no shared neighbour", nodes_and(3, "[[0, 1]]"), "{}", {}},
      {"self-loops and parallel relationships", nodes_and(3, "[[0, 2], [0, 2], [2, 0], [1, 2], [1, 1]]"),
       "{}", {{0, 1, 1.0}, {1, 0, 1.0}}},
      {"orientation plays no part", nodes_and(3, "[[0, 2], [1, 2]]"), "{orientation: 'REVERSE'}",
       {{0, 1, 1.0}, {1, 0, 1.0}}},
      {"topK above the partners keeps all", nodes_and(6, three), "{topK: 50}", three_all},
      {"a huge topK holds only what there is", nodes_and(6, three), "{topK: 4611686018427387904}",
       three_all},
      {"topK 1", nodes_and(6, three), "{topK: 1}",
       {{0, 2, 2.0 / 3}, {1, 0, 0.5}, {2, 0, 2.0 / 3}, {3, 4, 2.0 / 3}, {4, 3, 2.0 / 3}, {5, 4, 0.5}}},
      {"topK 0", nodes_and(6, three), "{topK: 0}",
       {{0, 2, 2.0 / 3}, {1, 0, 0.5}, {2, 0, 2.0 / 3}, {3, 4, 2.0 / 3}, {4, 3, 2.0 / 3}, {5, 4, 0.5}}},
      {"topK -5", nodes_and(6, three), "{topK: -5}",
       {{0, 2, 2.0 / 3}, {1, 0, 0.5}, {2, 0, 2.0 / 3}, {3, 4, 2.0 / 3}, {4, 3, 2.0 / 3}, {5, 4, 0.5}}},
      {"cutoff 0.5 keeps 0.5", nodes_and(6, three), "{similarityCutoff: 0.5}",
       {{0, 2, 2.0 / 3}, {0, 1, 0.5}, {1, 0, 0.5}, {2, 0, 2.0 / 3}, {3, 4, 2.0 / 3},
        {4, 3, 2.0 / 3}, {4, 5, 0.5}, {5, 4, 0.5}}},
      {"cutoff above one", nodes_and(6, three), "{similarityCutoff: 1.01}", {}},
      {"a NaN cutoff keeps every pair", nodes_and(6, three), "{similarityCutoff: 0.0 / 0.0, topK: 9}",
       three_all},
  });
}

TEST(Knn, StatsAndRefusals) {
  Graph g(nodes_and(3, "[[0, 1], [1, 2], [2, 0]]"));
  EXPECT_EQ(g.read("CALL lumivale.knn.stream({}) YIELD score RETURN count(*) AS n, max(score) AS s"),
            "(6;" + number(kThird) + ";)");
  EXPECT_EQ(g.read("CALL lumivale.knn.stats({}) YIELD pairCount, meanSimilarity "
                   "RETURN pairCount, meanSimilarity"),
            "(6;" + number(kThird) + ";)");
  Graph empty({});
  EXPECT_EQ(empty.read("CALL lumivale.knn.stats({}) YIELD pairCount, meanSimilarity "
                       "RETURN pairCount, meanSimilarity"),
            "(0;null;)");
  const std::string prefix = "error: runtime error: algorithm `lumivale.knn.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stream({topK: 'x'})", "stream` failed: invalid algorithm config: config key `topK` has "
                              "wrong type (expected integer, got STRING)"},
      {"stream({similarityCutoff: true})",
       "stream` failed: invalid algorithm config: config key `similarityCutoff` has wrong type "
       "(expected float, got BOOLEAN)"},
      {"write({})", "write` failed: invalid algorithm config: writeProperty is required for .write mode"},
      {"write({writeProperty: 'x'})",
       "write` failed: this algorithm's output cannot be written back as a node property"},
  };
  for (const auto& [call, error] : cases)
    EXPECT_EQ(g.read("CALL lumivale.knn." + call), prefix + error) << call;
}

// ---------------------------------------------------------------------------------------------
// Cosine similarity.

TEST(CosineSimilarity, WorkedExamplesOncePerPair) {
  // 0: {2, 3}; 1: {2, 4, 5}; 2: {0, 1}; 3: {0}; 4: {1}; 5: {1}.
  const std::string two = "[[0, 2], [0, 3], [1, 2], [1, 4], [1, 5]]";
  const double half = 1.0 / std::sqrt(2.0);
  check_cases("cosineSimilarity", {
      {"{a, b} against {a, c, d} and the rest", nodes_and(6, two), "{}",
       {{4, 5, 1.0}, {2, 3, half}, {2, 4, half}, {2, 5, half}, {0, 1, 1.0 / std::sqrt(6.0)}}},
      {"a -> x <- b", nodes_and(3, "[[0, 2], [1, 2]]"), "{}", {{0, 1, 1.0}}},
      {"a <- x -> b", nodes_and(3, "[[2, 0], [2, 1]]"), "{}", {{0, 1, 1.0}}},
      {"self-loops only", nodes_and(3, "[[0, 0], [1, 1]]"), "{}", {}},
      // 0's best is 1; 1's best is 2 (1.0) over 0: (0, 1) is still answered. 3: {0, 1, 2} and
      // 4: {1, 2}; 4 is 3's best, and 4 (the largest id) is never a source.
      {"answered from the smaller end only", nodes_and(5, "[[0, 3], [1, 3], [1, 4], [2, 3], [2, 4]]"),
       "{topK: 1}", {{1, 2, 1.0}, {3, 4, 2.0 / std::sqrt(6.0)}, {0, 1, 1.0 / std::sqrt(2.0)}}},
      {"topK 0 and -5 act as 1", nodes_and(5, "[[0, 3], [1, 3], [1, 4], [2, 3], [2, 4]]"),
       "{topK: -5}", {{1, 2, 1.0}, {3, 4, 2.0 / std::sqrt(6.0)}, {0, 1, 1.0 / std::sqrt(2.0)}}},
      {"a cutoff equal to a score keeps it", nodes_and(6, two), "{similarityCutoff: 0.7071067811865475}",
       {{4, 5, 1.0}, {2, 3, half}, {2, 4, half}, {2, 5, half}}},
      {"cutoff above one", nodes_and(6, two), "{similarityCutoff: 2}", {}},
  });
}

TEST(CosineSimilarity, StatsAndRefusals) {
  Graph g(nodes_and(6, "[[0, 2], [0, 3], [1, 2], [1, 4], [1, 5]]"));
  EXPECT_EQ(g.read("CALL lumivale.cosineSimilarity.stats({similarityCutoff: 0.9}) YIELD pairCount, "
                   "meanSimilarity RETURN pairCount, meanSimilarity"),
            "(1;1.0;)");
  Graph empty({});
  EXPECT_EQ(empty.read("CALL lumivale.cosineSimilarity.stats({}) YIELD pairCount, meanSimilarity "
                       "RETURN pairCount, meanSimilarity"),
            "(0;null;)");
  const std::string prefix = "error: runtime error: algorithm `lumivale.cosineSimilarity.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stream({topK: 'x'})", "stream` failed: invalid algorithm config: config key `topK` has "
                              "wrong type (expected integer, got STRING)"},
      {"stream({nodeLabels: ['Missing']})", "stream` failed: unknown label `Missing`"},
      {"write({})", "write` failed: invalid algorithm config: writeProperty is required for .write mode"},
      {"write({writeProperty: 'x'})",
       "write` failed: this algorithm's output cannot be written back as a node property"},
  };
  for (const auto& [call, error] : cases)
    EXPECT_EQ(g.read("CALL lumivale.cosineSimilarity." + call), prefix + error) << call;
}

// ---------------------------------------------------------------------------------------------
// Topological link prediction.

// The five scores of one pair from its two sets, by a merge, as the definitions read.
double link_score(PairScore kind, const std::vector<std::vector<std::uint32_t>>& lists,
                  std::uint32_t u, std::uint32_t w) {
  std::vector<std::uint32_t> common;
  std::set_intersection(lists[u].begin(), lists[u].end(), lists[w].begin(), lists[w].end(),
                        std::back_inserter(common));
  const double nu = static_cast<double>(lists[u].size());
  const double nw = static_cast<double>(lists[w].size());
  double sum = 0.0;
  switch (kind) {
    case PairScore::CommonNeighbors: return static_cast<double>(common.size());
    case PairScore::TotalNeighbors: return nu + nw - static_cast<double>(common.size());
    case PairScore::PreferentialAttachment:
      return static_cast<double>(static_cast<std::uint64_t>(lists[u].size()) * lists[w].size());
    case PairScore::AdamicAdar:
      for (const std::uint32_t z : common)
        if (lists[z].size() > 1) sum += 1.0 / std::log(static_cast<double>(lists[z].size()));
      return sum;
    case PairScore::ResourceAllocation:
      for (const std::uint32_t z : common)
        if (!lists[z].empty()) sum += 1.0 / static_cast<double>(lists[z].size());
      return sum;
    default: return 0.0;
  }
}

// Each node ranks its partners in a walk of its own; the answer must be what scoring every
// two-hop pair (u, w > u) in node order and offering it to both ends' lists gives, then keeping
// a pair only from its smaller end, score for score to the last bit.
TEST(LinkPrediction, PerNodeListsEqualOffersToBothEndsInPairOrder) {
  std::mt19937_64 random(21);
  const PairScore kinds[] = {PairScore::CommonNeighbors, PairScore::TotalNeighbors,
                             PairScore::PreferentialAttachment, PairScore::AdamicAdar,
                             PairScore::ResourceAllocation};
  for (int round = 0; round < 10; ++round) {
    const std::uint32_t n = 20 + static_cast<std::uint32_t>(random() % 150);
    std::vector<std::vector<std::uint32_t>> lists(n);
    const std::size_t edges = random() % (3 * n);
    for (std::size_t e = 0; e < edges; ++e) {
      const auto a = static_cast<std::uint32_t>(random() % n);
      const auto b = e % 7 == 0 ? 1u : static_cast<std::uint32_t>(random() % n);  // hub 1
      if (a == b) continue;
      lists[a].push_back(b);
      lists[b].push_back(a);
    }
    for (auto& list : lists) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    const NeighborSets sets = NeighborSets::from_lists(lists);
    std::vector<std::uint64_t> nodes(n);
    for (std::uint32_t u = 0; u < n; ++u) nodes[u] = u;
    for (const PairScore kind : kinds) {
      const std::int64_t top_k = static_cast<std::int64_t>(random() % 6) - 1;
      const double cutoff = round % 3 == 0 ? 2.0 : round % 3 == 1 ? 1e-42 : -1.0;
      TopKPerSource offered(top_k);
      for (std::uint32_t u = 0; u < n; ++u) {
        std::set<std::uint32_t> candidates;
        for (const std::uint32_t y : lists[u])
          for (const std::uint32_t w : lists[y])
            if (w > u) candidates.insert(w);
        for (const std::uint32_t w : candidates) {
          const double score = link_score(kind, lists, u, w);
          if (!(std::isfinite(score) && score >= cutoff)) continue;
          offered.offer(u, w, score);
          offered.offer(w, u, score);
        }
      }
      const std::vector<ScoredPair> want = std::move(offered).into_sorted_pairs();
      cypher::eval::MemoryCharge charge;
      const PartnerSearch search{.sets = sets,
                                 .reverse = sets,
                                 .score = kind,
                                 .cutoff = cutoff,
                                 .cutoff_rule = CutoffRule::KeepAtOrAbove,
                                 .k = top_k_bound(top_k),
                                 .larger_partners_only = true};
      std::vector<ScoredPair> got = best_partners(nodes, search, charge);
      sort_pairs_by_score(got);
      ASSERT_EQ(got.size(), want.size()) << "round " << round << " kind " << int(kind);
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].source, want[i].source) << "round " << round << " at " << i;
        EXPECT_EQ(got[i].target, want[i].target) << "round " << round << " at " << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].score), std::bit_cast<std::uint64_t>(want[i].score))
            << "round " << round << " at " << i << ": " << got[i].score << " vs " << want[i].score;
      }
    }
  }
}

const std::vector<std::string> kLinkScores = {"commonNeighbors", "totalNeighbors",
                                              "preferentialAttachment", "adamicAdar",
                                              "resourceAllocation"};

TEST(LinkPrediction, WorkedExamples) {
  const std::string path = "[[0, 1], [1, 2]]";
  const double ln2 = 1.0 / std::log(2.0);
  const double ln3 = 1.0 / std::log(3.0);
  // The ten leaf pairs of a star around 0, for a score every pair shares.
  const auto star = [](double score) {
    std::vector<Row> out;
    for (int a = 1; a <= 5; ++a)
      for (int b = a + 1; b <= 5; ++b) out.push_back({a, b, score});
    return out;
  };
  const std::string star_rels = "[[0, 1], [0, 2], [0, 3], [0, 4], [0, 5]]";
  // 0: {2, 3}, 1: {2, 3}, 2: {0, 1}, 3: {0, 1, 4}, 4: {3}: (0, 1) shares 2 and 3 of degrees 2
  // and 3, (2, 3) shares 0 and 1, (0, 4) and (1, 4) share 3.
  const std::string mixed = "[[0, 2], [0, 3], [1, 2], [1, 3], [3, 4]]";
  struct ScoreCases {
    std::string algorithm;
    std::vector<Case> cases;
  };
  const std::vector<ScoreCases> all = {
      {"commonNeighbors",
       {{"path", nodes_and(3, path), "{}", {{0, 2, 1.0}}},
        {"star", nodes_and(6, star_rels), "{}", star(1.0)},
        // Offers from smaller leaves come first and ties never displace: leaves 3, 4 and 5
        // keep only smaller partners.
        {"star, topK 2", nodes_and(6, star_rels), "{topK: 2}", {{1, 2, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}}},
        {"star, topK 0 keeps one per node", nodes_and(6, star_rels), "{topK: 0}", {{1, 2, 1.0}}},
        {"triangle", nodes_and(3, "[[0, 1], [1, 2], [2, 0]]"), "{}",
         {{0, 1, 1.0}, {0, 2, 1.0}, {1, 2, 1.0}}},
        {"cutoff 2", nodes_and(3, path), "{cutoff: 2}", {}},
        {"cutoff 0", nodes_and(3, path), "{cutoff: 0}", {{0, 2, 1.0}}},
        {"negative cutoff", nodes_and(3, path), "{cutoff: -3.5}", {{0, 2, 1.0}}},
        {"a NaN cutoff keeps nothing", nodes_and(3, path), "{cutoff: 0.0 / 0.0}", {}},
        {"direction, parallel relationships and self-loops change nothing",
         nodes_and(4, "[[1, 0], [1, 0], [0, 1], [2, 1], [1, 1], [2, 2]]"), "{}", {{0, 2, 1.0}}},
        {"orientation changes nothing", nodes_and(3, path), "{orientation: 'REVERSE'}", {{0, 2, 1.0}}},
        {"undirected orientation changes nothing", nodes_and(3, path),
         "{orientation: 'UNDIRECTED'}", {{0, 2, 1.0}}},
        {"an isolated node is in no pair", nodes_and(4, path), "{}", {{0, 2, 1.0}}},
        {"labels act through the projection", nodes_and(3, path), "{nodeLabels: ['N']}",
         {{0, 2, 1.0}}},
        {"mixed", nodes_and(5, mixed), "{}", {{0, 1, 2.0}, {2, 3, 2.0}, {0, 4, 1.0}, {1, 4, 1.0}}}}},
      {"totalNeighbors",
       {{"path", nodes_and(3, path), "{}", {{0, 2, 1.0}}},
        {"star", nodes_and(6, star_rels), "{}", star(1.0)},
        {"mixed", nodes_and(5, mixed), "{}", {{2, 3, 3.0}, {0, 1, 2.0}, {0, 4, 2.0}, {1, 4, 2.0}}}}},
      {"preferentialAttachment",
       {{"path", nodes_and(3, path), "{}", {{0, 2, 1.0}}},
        {"star", nodes_and(6, star_rels), "{}", star(1.0)},
        // Adjacent nodes 3 and 4 share no neighbour and are not scored.
        {"mixed", nodes_and(5, mixed), "{}", {{2, 3, 6.0}, {0, 1, 4.0}, {0, 4, 2.0}, {1, 4, 2.0}}},
        // 0 keeps 1 (4 over 2); 1 keeps 0, 4 keeps 0: answered from the smaller end only.
        {"mixed, topK 1", nodes_and(5, mixed), "{topK: 1}", {{2, 3, 6.0}, {0, 1, 4.0}}}}},
      {"adamicAdar",
       {{"path", nodes_and(3, path), "{}", {{0, 2, 1.4426950408889634}}},
        {"star", nodes_and(6, star_rels), "{}", star(0.6213349345596119)},
        {"mixed", nodes_and(5, mixed), "{}",
         {{2, 3, ln2 + ln2}, {0, 1, ln2 + ln3}, {0, 4, ln3}, {1, 4, ln3}}},
        {"cutoff between scores", nodes_and(5, mixed), "{cutoff: 1}",
         {{2, 3, ln2 + ln2}, {0, 1, ln2 + ln3}}}}},
      {"resourceAllocation",
       {{"path", nodes_and(3, path), "{}", {{0, 2, 0.5}}},
        {"star", nodes_and(6, star_rels), "{}", star(0.2)},
        {"mixed", nodes_and(5, mixed), "{}",
         {{2, 3, 1.0}, {0, 1, 0.5 + 1.0 / 3.0}, {0, 4, 1.0 / 3.0}, {1, 4, 1.0 / 3.0}}}}},
  };
  for (const ScoreCases& s : all) check_cases(s.algorithm, s.cases);
}

TEST(LinkPrediction, StatsCatalogGraphsAndRefusals) {
  Graph g(nodes_and(3, "[[0, 1], [1, 2]]"));
  Graph empty({});
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  const MaskedGraphView view(read, ProjectionConfig{});
  const auto cells = [](const AlgorithmOutput& out) {
    std::string text;
    for (const AlgorithmRow& row : out.rows)
      for (const auto& cell : row.cells)
        if (cell.column != "computeMillis")
          text += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
    return text;
  };
  const std::vector<std::string> score_only = {"score"};
  for (const std::string& algorithm : kLinkScores) {
    const std::string prefix = "error: runtime error: algorithm `lumivale." + algorithm + ".";
    const std::string invalid = "failed: invalid algorithm config: ";
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"stream({topK: 'x'})",
         "stream` " + invalid + "config key `topK` has wrong type (expected integer, got STRING)"},
        {"stream({topK: 2.0})",
         "stream` " + invalid + "config key `topK` has wrong type (expected integer, got FLOAT)"},
        {"stream({cutoff: true})",
         "stream` " + invalid + "config key `cutoff` has wrong type (expected float, got BOOLEAN)"},
        {"stream({topK: 'x', cutoff: true})",
         "stream` " + invalid + "config key `topK` has wrong type (expected integer, got STRING)"},
        {"stream({nodeLabels: ['Missing']})", "stream` failed: unknown label `Missing`"},
        {"write({})", "write` " + invalid + "writeProperty is required for .write mode"},
        {"write({writeProperty: 'x'})",
         "write` failed: this algorithm's output cannot be written back as a node property"},
        {"write({cutoff: 'x', writeProperty: 'x'})",
         "write` " + invalid + "config key `cutoff` has wrong type (expected float, got STRING)"},
    };
    for (const auto& [call, error] : bad)
      EXPECT_EQ(g.read("CALL lumivale." + algorithm + "." + call), prefix + error) << call;
    const std::string stats = "CALL lumivale." + algorithm +
                              ".stats({}) YIELD pairCount, meanSimilarity RETURN pairCount, meanSimilarity";
    const std::string path_mean = algorithm == "adamicAdar"           ? "1.4426950408889634"
                                  : algorithm == "resourceAllocation" ? "0.5"
                                                                      : "1.0";
    EXPECT_EQ(g.read(stats), "(1;" + path_mean + ";)") << algorithm;
    EXPECT_EQ(empty.read(stats), "(0;null;)") << algorithm;
    EXPECT_EQ(empty.read(stream(algorithm, "{}")), "") << algorithm;
    const auto entry = algorithm_registry().lookup(algorithm);
    ASSERT_TRUE(entry) << algorithm;
    EXPECT_EQ(cells(entry->runners.projected_stream({}, view, std::nullopt)),
              "sourceNodeId=0;targetNodeId=2;score=" + path_mean + ";")
        << algorithm;
    EXPECT_EQ(cells(entry->runners.projected_stream({}, view, score_only)), "score=" + path_mean + ";")
        << algorithm;
    EXPECT_EQ(cells(entry->runners.projected_stats({{"cutoff", CypherValue::integer(2)}}, view,
                                                   std::nullopt)),
              "pairCount=0;")
        << algorithm;
  }
}

// ---------------------------------------------------------------------------------------------
// k-nearest neighbours by node properties.

// 1 / (1 + the distance) of two feature vectors, in 32-bit floats as the procedure computes it.
double feature_score(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0.0f;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const float diff = a[k] - b[k];
    sum += diff * diff;
  }
  return static_cast<double>(1.0f / (1.0f + std::sqrt(sum)));
}

// Every node's every other node, best first, ties by id: what topK >= n - 1 gives when no
// two partners of a node tie.
std::vector<Row> all_ranked(const std::vector<std::vector<float>>& features) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < features.size(); ++i) {
    std::vector<Row> row;
    for (std::size_t j = 0; j < features.size(); ++j)
      if (j != i)
        row.push_back({static_cast<int>(i), static_cast<int>(j), feature_score(features[i], features[j])});
    std::stable_sort(row.begin(), row.end(), [](const Row& a, const Row& b) { return a.score > b.score; });
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The rows of a stream as printed, parsed back.
std::vector<Row> parse_rows(const std::string& text) {
  std::vector<Row> out;
  std::size_t at = 0;
  while ((at = text.find('(', at)) != std::string::npos) {
    const std::size_t end = text.find(')', at);
    const std::string row = text.substr(at + 1, end - at - 1);
    const std::size_t a = row.find(';');
    const std::size_t b = row.find(';', a + 1);
    out.push_back({std::stoi(row.substr(0, a)), std::stoi(row.substr(a + 1, b - a - 1)),
                   std::stod(row.substr(b + 1))});
    at = end;
  }
  return out;
}

// Rows in node order, each node's best first; among a node's equal scores the order is the
// draw's, so both sides are compared with those put in target order.
void check_knn_cases(const std::vector<Case>& cases) {
  const auto canonical = [](std::vector<Row> list) {
    std::stable_sort(list.begin(), list.end(), [](const Row& a, const Row& b) {
      if (a.source != b.source) return a.source < b.source;
      if (a.score != b.score) return a.score > b.score;
      return a.target < b.target;
    });
    return rows(list);
  };
  for (const Case& c : cases) {
    Graph g(c.graph);
    const std::string text = stream("knnProperty", c.settings);
    const std::vector<Row> got = parse_rows(g.read(text));
    EXPECT_EQ(canonical(got), canonical(c.expected)) << c.name << ": " << text;
    for (std::size_t i = 1; i < got.size(); ++i) {
      EXPECT_LE(got[i - 1].source, got[i].source) << c.name << ": rows in node order";
      if (got[i - 1].source == got[i].source) {
        EXPECT_GE(got[i - 1].score, got[i].score) << c.name << ": best first";
      }
    }
  }
}

std::vector<std::string> with_values(const std::string& values) {
  return {"UNWIND " + values + " AS v CREATE (:N {v: v})"};
}

TEST(KnnProperty, WorkedExamples) {
  // Distances 1, 3, 7, 2, 6, 4: no node has two partners at one distance.
  const std::vector<std::vector<float>> spread = {{0}, {1}, {3}, {7}};
  const std::vector<Row> spread_all = all_ranked(spread);
  // Node 0 holds a list of three first: three coordinates; node 1's scalar sets the first; node
  // 2's longer list is cut to three (so it equals node 0); node 3 has none; node 4's Bool and
  // node 5's list of a Bool and a number read as numbers.
  const std::vector<std::string> lists = {
      "CREATE (:N {v: [1, 2.5, 3]}), (:N {v: 5}), (:N {v: [1, 2.5, 3, 4, 5]}), (:N), "
      "(:N {v: false}), (:N {v: [true, 0.5]})"};
  const std::vector<std::vector<float>> list_features = {{1, 2.5f, 3}, {5, 0, 0}, {1, 2.5f, 3},
                                                         {0, 0, 0},    {0, 0, 0}, {1, 0.5f, 0}};
  const std::vector<Row> lists_all = all_ranked(list_features);
  std::vector<Row> identical_only;
  for (const Row& r : lists_all)
    if (r.score >= 1.0) identical_only.push_back(r);
  // Two properties side by side, and one property named twice (two equal coordinates).
  const std::vector<std::string> two = {
      "CREATE (:N {a: 0, b: 0}), (:N {a: 1, b: 0}), (:N {a: 0, b: 3}), (:N {a: 4, b: 4})"};
  check_knn_cases({
      {"every other node when topK is n - 1", with_values("[0, 1, 3, 7]"),
       "{nodeProperties: 'v', topK: 3}", spread_all},
      {"a larger topK holds only what there is", with_values("[0, 1, 3, 7]"),
       "{nodeProperties: ['v'], topK: 50}", spread_all},
      {"a negative topK means n - 1", with_values("[0, 1, 3, 7]"),
       "{nodeProperties: ['v'], topK: -1}", spread_all},
      {"floats and integers alike", with_values("[0.0, 1, 3.0, 7]"),
       "{nodeProperties: ['v'], topK: 3}", spread_all},
      {"no iterations: the filtered sample", with_values("[0, 1, 3, 7]"),
       "{nodeProperties: ['v'], topK: 3, maxIterations: 0}", spread_all},
      {"relationships play no part",
       {with_values("[0, 1, 3, 7]")[0], "MATCH (a:N {v: 0}), (b:N {v: 7}) CREATE (a)-[:T]->(b)"},
       "{nodeProperties: ['v'], topK: 3, orientation: 'REVERSE'}",
       spread_all},
      {"lists, scalars, Bools and a node without", lists, "{nodeProperties: ['v'], topK: 5}",
       lists_all},
      {"a cutoff of integer 1 keeps identical vectors only", lists,
       "{nodeProperties: ['v'], topK: 5, similarityCutoff: 1}", identical_only},
      {"a cutoff above one keeps nothing",
       with_values("[1.0, 1.0, 5.0, 9.0]"),
       "{nodeProperties: 'v', topK: 3, similarityCutoff: 1.5}",
       {}},
      {"a NaN cutoff keeps nothing",
       with_values("[1.0, 1.0, 5.0, 9.0]"),
       "{nodeProperties: 'v', topK: 3, similarityCutoff: 0.0 / 0.0}",
       {}},
      {"two properties", two, "{nodeProperties: ['a', 'b'], topK: 3}",
       all_ranked({{0, 0}, {1, 0}, {0, 3}, {4, 4}})},
      {"a property named twice counts twice", with_values("[0, 1, 3, 7]"),
       "{nodeProperties: ['v', 'v'], topK: 3}", all_ranked({{0, 0}, {1, 1}, {3, 3}, {7, 7}})},
      {"nodes without the property score 1.0 with each other",
       {"CREATE (:N), (:N), (:N {w: 1})"},
       "{nodeProperties: ['w', 7], topK: 2}",
       all_ranked({{0}, {0}, {1}})},
      {"a single node", with_values("[4]"), "{nodeProperties: 'v'}", {}},
      {"an empty graph", {}, "{nodeProperties: 'v'}", {}},
  });
}

std::string knn_rows(Graph& g, const std::string& settings) {
  return g.read(stream("knnProperty", settings));
}

// Rows per node: the scores in order.
std::map<int, std::vector<double>> scores_by_node(const std::string& text) {
  std::map<int, std::vector<double>> out;
  for (const Row& r : parse_rows(text)) out[r.source].push_back(r.score);
  return out;
}

TEST(KnnProperty, SeedsIterationsAndTopK) {
  std::mt19937_64 random(17);
  std::string values = "[";
  for (int i = 0; i < 300; ++i)
    values += (i ? "," : "") + std::to_string(static_cast<double>(random() % 100000) / 7.0);
  Graph g({"UNWIND " + values + "] AS v CREATE (:N {v: v, w: [v, v / 3, 1]})"});
  const std::string base = "nodeProperties: ['v', 'w'], topK: 4";
  // Seeds 0 and 1 are one generator; topK 0 is topK 1; maxIterations below 0 is 0.
  EXPECT_EQ(knn_rows(g, "{" + base + ", randomSeed: 0}"), knn_rows(g, "{" + base + ", randomSeed: 1}"));
  EXPECT_NE(knn_rows(g, "{" + base + ", randomSeed: 2}"), knn_rows(g, "{" + base + ", randomSeed: 1}"));
  EXPECT_EQ(knn_rows(g, "{nodeProperties: 'v', topK: 0}"), knn_rows(g, "{nodeProperties: 'v', topK: 1}"));
  EXPECT_EQ(knn_rows(g, "{" + base + ", maxIterations: -3}"), knn_rows(g, "{" + base + ", maxIterations: 0}"));
  // Each round only ever puts a strictly better node in a row's last place: per node the i-th
  // score never falls from one iteration limit to the next, and the rows get better overall.
  std::map<int, std::vector<double>> before = scores_by_node(knn_rows(g, "{" + base + ", maxIterations: 0}"));
  ASSERT_EQ(before.size(), 300u);
  double gain = 0;
  for (const int rounds : {1, 2, 3, 8}) {
    const std::map<int, std::vector<double>> after =
        scores_by_node(knn_rows(g, "{" + base + ", maxIterations: " + std::to_string(rounds) + "}"));
    ASSERT_EQ(after.size(), 300u) << rounds;
    for (const auto& [node, scores] : after) {
      ASSERT_EQ(scores.size(), 4u) << node;
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_GE(scores[i], before[node][i]) << "node " << node << " after " << rounds;
        if (i > 0) {
          EXPECT_GE(scores[i - 1], scores[i]) << "node " << node;
        }
        gain += scores[i] - before[node][i];
      }
    }
    before = after;
  }
  EXPECT_GT(gain, 0.0);
}

TEST(KnnProperty, StatsAndRefusals) {
  Graph g(with_values("[0, 1, 3, 7]"));
  const std::vector<Row> ranked = all_ranked({{0}, {1}, {3}, {7}});
  double sum = 0;
  std::string ranked_cells;
  for (const Row& r : ranked) {
    sum += r.score;
    ranked_cells += std::to_string(r.source) + ";" + std::to_string(r.target) + ";" + number(r.score) + ";";
  }
  EXPECT_EQ(g.read("CALL lumivale.knnProperty.stats({nodeProperties: 'v', topK: 3}) YIELD pairCount, "
                   "meanSimilarity RETURN pairCount, meanSimilarity"),
            "(12;" + number(sum / 12) + ";)");
  Graph empty({});
  EXPECT_EQ(empty.read("CALL lumivale.knnProperty.stats({nodeProperties: 'v'}) YIELD pairCount, "
                       "meanSimilarity RETURN pairCount, meanSimilarity"),
            "(0;null;)");
  const std::string prefix = "error: runtime error: algorithm `lumivale.knnProperty.";
  const std::string invalid = "failed: invalid algorithm config: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stream({})", "stream` " + invalid + "nodeProperties is required (list of property names)"},
      {"stream({nodeProperties: [1, 2]})",
       "stream` " + invalid + "nodeProperties must list at least one property"},
      {"stream({nodeProperties: []})",
       "stream` " + invalid + "nodeProperties must list at least one property"},
      {"stream({nodeProperties: 1})",
       "stream` " + invalid + "config key `nodeProperties` has wrong type (expected string, got INTEGER)"},
      {"stream({nodeProperties: null})",
       "stream` " + invalid + "config key `nodeProperties` has wrong type (expected string, got NULL)"},
      {"stream({nodeProperties: 'v', topK: 'x'})",
       "stream` " + invalid + "config key `topK` has wrong type (expected integer, got STRING)"},
      {"stream({nodeProperties: 'v', maxIterations: 1.5})",
       "stream` " + invalid + "config key `maxIterations` has wrong type (expected integer, got FLOAT)"},
      {"stream({nodeProperties: 'v', similarityCutoff: 'x'})",
       "stream` " + invalid + "config key `similarityCutoff` has wrong type (expected float, got STRING)"},
      {"stream({nodeProperties: 'v', randomSeed: 'x'})",
       "stream` " + invalid + "config key `randomSeed` has wrong type (expected integer, got STRING)"},
      {"stream({nodeProperties: 'v', nodeLabels: ['Missing']})", "stream` failed: unknown label `Missing`"},
      {"write({})", "write` " + invalid + "nodeProperties is required (list of property names)"},
      {"write({nodeProperties: 'v'})", "write` " + invalid + "writeProperty is required for .write mode"},
      {"write({nodeProperties: 'v', writeProperty: 'x'})",
       "write` failed: this algorithm's output cannot be written back as a node property"},
  };
  for (const auto& [call, error] : cases)
    EXPECT_EQ(g.read("CALL lumivale.knnProperty." + call), prefix + error) << call;

  // A projection handed in reads its own node properties; the deadline and the memory limit stop
  // a run before any row.
  core::ReadTx read = g.shared().begin_read();
  const auto entry = algorithm_registry().lookup("knnProperty");
  ASSERT_TRUE(entry);
  const ConfigMap config{{"nodeProperties", CypherValue::string("v")},
                         {"topK", CypherValue::integer(3)}};
  {
    cypher::eval::QueryContext context;
    cypher::eval::QueryContextGuard guard(context);
    const MaskedGraphView view(read, ProjectionConfig{});
    std::string text;
    for (const AlgorithmRow& row : entry->runners.projected_stream(config, view, std::nullopt).rows)
      for (const auto& cell : row.cells) text += debug_value_text(cell.value) + ";";
    EXPECT_EQ(text, ranked_cells);
  }
  {
    cypher::eval::QueryContext context;
    context.deadline_ns = 0;
    cypher::eval::QueryContextGuard guard(context);
    try {
      entry->runners.stream(config, read, std::nullopt);
      ADD_FAILURE() << "answered past the deadline";
    } catch (const AlgorithmError& error) {
      EXPECT_EQ(error.text(), "algorithm cancelled: timeout");
    }
  }
}

TEST(PairAlgorithms, MemoryLimitCancelsAtTheFirstCheck) {
  Graph g(nodes_and(4, "[[0, 1], [1, 2], [2, 3]]"));
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  // The limit is the whole process's: put back however the test ends.
  const lumivale::testing::MemoryLimitScope limit(1);
  core::sample_working_set_now();
  for (const std::string algorithm : {"nodeSimilarity", "knn", "cosineSimilarity", "commonNeighbors",
                                       "totalNeighbors", "preferentialAttachment", "adamicAdar",
                                       "resourceAllocation"}) {
    try {
      algorithm_registry().lookup(algorithm)->runners.stats({}, read, std::nullopt);
      ADD_FAILURE() << algorithm << " answered";
    } catch (const AlgorithmError& error) {
      EXPECT_EQ(error.text(), "algorithm cancelled: memory limit exceeded") << algorithm;
    }
  }
}

TEST(PairAlgorithms, DeadlineCancelsBeforeAnyRow) {
  Graph g(nodes_and(4, "[[0, 1], [1, 2], [2, 3]]"));
  core::ReadTx read = g.shared().begin_read();
  cypher::eval::QueryContext context;
  context.deadline_ns = 0;  // long past
  cypher::eval::QueryContextGuard guard(context);
  for (const std::string algorithm : {"nodeSimilarity", "knn", "cosineSimilarity", "commonNeighbors",
                                      "totalNeighbors", "preferentialAttachment", "adamicAdar",
                                      "resourceAllocation"}) {
    const auto entry = algorithm_registry().lookup(algorithm);
    ASSERT_TRUE(entry) << algorithm;
    for (const bool stats : {false, true}) {
      try {
        (stats ? entry->runners.stats : entry->runners.stream)({}, read, std::nullopt);
        ADD_FAILURE() << algorithm << " answered";
      } catch (const AlgorithmError& error) {
        EXPECT_EQ(error.text(), "algorithm cancelled: timeout") << algorithm;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Every similarity algorithm on one random multigraph: the same rows under 1 and 16 workers, over
// a read transaction and over the store's lists.

const std::vector<std::string>& similarity_calls() {
  static const std::vector<std::string> calls = {
      stream("nodeSimilarity", "{}"),
      stream("nodeSimilarity", "{orientation: 'NATURAL', topK: 3}"),
      stream("nodeSimilarity", "{orientation: 'REVERSE', similarityCutoff: 0.2}"),
      "CALL lumivale.nodeSimilarity.stats({}) YIELD pairCount, meanSimilarity RETURN *",
      stream("knn", "{}"),
      stream("knn", "{topK: 2, similarityCutoff: 0.1}"),
      "CALL lumivale.knn.stats({}) YIELD pairCount, meanSimilarity RETURN *",
      stream("cosineSimilarity", "{}"),
      stream("cosineSimilarity", "{topK: 1, nodeLabels: ['N']}"),
      "CALL lumivale.cosineSimilarity.stats({}) YIELD pairCount, meanSimilarity RETURN *",
      stream("commonNeighbors", "{}"),
      stream("totalNeighbors", "{topK: 3}"),
      stream("preferentialAttachment", "{topK: 1, cutoff: 4}"),
      stream("adamicAdar", "{}"),
      stream("resourceAllocation", "{topK: 2, orientation: 'UNDIRECTED'}"),
      "CALL lumivale.adamicAdar.stats({}) YIELD pairCount, meanSimilarity RETURN *",
      stream("knnProperty", "{nodeProperties: 'i'}"),
      stream("knnProperty", "{nodeProperties: ['i', 'i'], topK: 3, randomSeed: 7, similarityCutoff: 0.01}"),
  };
  return calls;
}

TEST(PairAlgorithms, SameRowsUnderOneAndSixteenWorkers) {
  std::mt19937_64 random(3);
  std::string pairs = "[";
  const int n = 3000;
  for (int e = 0; e < 9000; ++e) {
    const int a = static_cast<int>(random() % n);
    const int b = e % 5 == 0 ? a : e % 11 == 0 ? 17 : static_cast<int>(random() % n);
    pairs += (e == 0 ? "[" : ",[") + std::to_string(a) + "," + std::to_string(b) + "]";
  }
  pairs += "]";
  Graph g({"CREATE INDEX FOR (n:N) ON (n.i)", nodes_and(n, "")[0],
           "UNWIND " + pairs + " AS e MATCH (a:N {i: e[0]}), (b:N {i: e[1]}) CREATE (a)-[:T]->(b)"});
  std::vector<std::string> answers;
  for (const int workers : {1, 16}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      std::string all;
      for (const std::string& call : similarity_calls()) {
        all += g.read(call) + "\n";
        all += g.in_write(call) + "\n";
      }
      answers.push_back(all);
    });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0].find("error"), std::string::npos) << answers[0].substr(0, 300);
  EXPECT_GT(answers[0].size(), 100000u);
}

}  // namespace
}  // namespace lumivale::algorithms::similarity
