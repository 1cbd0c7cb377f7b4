// The run frame through the session: test-only catalogue entries (per-node out-degree scores, a
// two-field multi-column result, scored pairs) drive the steps of a live run, the rows of the
// three modes, the write-back, the limits, and give the same rows under 1 and 8 workers.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/masked_view.h"
#include "algorithms/framework/neighbour_sums.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/runner_frame.h"
#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "platform/clock.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::debug_value_text;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::atomic<int> computed{0};

// Out-degree in the projection per node, NaN outside it; own setting `skip` (integer) leaves that
// node without a score, `limits` calls the limit check before computing.
class DegreeScores final : public NodeScoreAlgorithm {
 public:
  void read_settings(const ConfigMap& config) override {
    skip_ = config_get_int(config, "skip", -1);
    limits_ = config_get_bool(config, "limits", false);
    expire_ = config_get_bool(config, "expire", false);
  }
  void compute(const ProjectedGraph& graph) override {
    computed.fetch_add(1);
    // The statement's deadline passes while the run computes.
    if (expire_) cypher::eval::current_query_context()->deadline_ns = platform::monotonic_ns();
    if (limits_) check_algorithm_limits();
    scores.assign(graph.node_id_bound(), kNaN);
    for (const std::uint64_t n : graph.node_ids()) {
      if (static_cast<std::int64_t>(n) != skip_) scores[n] = graph.out_degree(n);
    }
  }

 private:
  std::int64_t skip_ = -1;
  bool limits_ = false;
  bool expire_ = false;
};

// Fields "triangleCount" (the out-degree) and "localClusteringCoefficient" (NaN on odd ids).
class TwoFields final : public MultiColumnAlgorithm {
 public:
  void compute(const ProjectedGraph& graph) override {
    result.fields = {"triangleCount", "localClusteringCoefficient"};
    result.values.assign(graph.node_id_bound(), {kNaN, kNaN});
    for (const std::uint64_t n : graph.node_ids()) {
      result.values[n] = {static_cast<double>(graph.out_degree(n)), n % 2 == 0 ? 0.5 : kNaN};
    }
  }
};

// One pair per relationship out of each node, scored 1 / (1 + source).
class EdgePairs final : public PairAlgorithm {
 public:
  void compute(const ProjectedGraph& graph) override {
    for (const std::uint64_t n : graph.node_ids()) {
      graph.for_each_out_edge(n, [&](std::uint64_t m, std::uint64_t, double) {
        pairs.push_back({n, m, 1.0 / (1.0 + static_cast<double>(n))});
      });
    }
  }
};

template <class Run>
void add_test_entry(std::string_view name, OutputKind kind) {
  auto entry = std::make_shared<AlgorithmEntry>();
  entry->name = name;
  entry->output_kind = kind;
  entry->runners = frame_runners([] { return std::make_unique<Run>(); });
  algorithm_registry().insert(std::move(entry));
}

struct Outcome {
  std::string rows;
  std::uint64_t properties_set = 0;
};

Outcome run(const core::GraphAccess& graph, std::string_view text,
            std::optional<std::int64_t> deadline_ns = std::nullopt) {
  cypher::eval::QueryContext context;
  context.deadline_ns = deadline_ns;
  cypher::eval::QueryContextGuard guard(context);
  Outcome out;
  try {
    cypher::executor::CompiledQuery compiled = cypher::executor::compile_query(text, graph);
    cypher::executor::QueryResult result = cypher::executor::run_plan(compiled.plan, graph);
    for (const auto& record : result.records) {
      out.rows += "(";
      for (const auto& v : record) out.rows += debug_value_text(v) + ";";
      out.rows += ")";
    }
    out.properties_set = result.statistics.properties_set;
  } catch (const CypherError& e) {
    out.rows = std::string("error: ") + e.what();
  }
  return out;
}

std::string cells(const AlgorithmRow& row) {
  std::string text;
  for (const auto& cell : row.cells)
    text += std::string(cell.column) + "=" + debug_value_text(cell.value) + ";";
  return text;
}

// 20,000 nodes :N; node i has (i % 3) relationships out, to i+1, i+2, i+3 (mod the count); node
// 5 is :M; ids 0.. in creation order.
struct AlgorithmFrame : ::testing::Test {
  core::SharedGraph shared{core::GraphStore{}};
  // The thread's registry as it was before the suite's test entries: later suites of the same
  // process see the catalogue alone.
  static inline std::optional<AlgorithmRegistry> catalogue;
  static void SetUpTestSuite() {
    catalogue = algorithm_registry();
    add_test_entry<DegreeScores>("testDegree", OutputKind::NodeScalar);
    add_test_entry<TwoFields>("testFields", OutputKind::NodeMulti);
    add_test_entry<EdgePairs>("testPairs", OutputKind::NodePair);
  }
  static void TearDownTestSuite() {
    algorithm_registry() = std::move(*catalogue);
    catalogue.reset();
  }
  void SetUp() override {
    computed = 0;
    core::WriteTx w = shared.begin_write();
    for (std::int64_t i = 0; i < 20000; ++i) {
      core::PropertyMap props;
      props.emplace("i", core::PropertyValue(i));
      w.create_node(i == 5 ? std::vector<std::string>{"N", "M"} : std::vector<std::string>{"N"},
                    std::move(props));
    }
    for (std::uint64_t i = 0; i < 20000; ++i) {
      for (std::uint64_t k = 1; k <= i % 3; ++k) w.create_edge(i, (i + k) % 20000, "R", {});
    }
    w.commit();
  }
  std::string stream(std::string_view settings, std::string_view yield = "nodeId, score") {
    core::ReadTx read = shared.begin_read();
    return run(read, "CALL lumivale.testDegree.stream(" + std::string(settings) + ") YIELD " +
                         std::string(yield) + " RETURN " + std::string(yield))
        .rows;
  }
};

TEST_F(AlgorithmFrame, StreamRowsComeByAscendingIdAndLeaveOutNaN) {
  const std::string rows = stream("{skip: 1}");
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    if (i == 1) continue;
    want += "(" + std::to_string(i) + ";" + std::to_string(i % 3) + ".0;)";
  }
  EXPECT_EQ(rows, want);
  EXPECT_EQ(stream("{nodeLabels: ['M']}"), "(5;0.0;)");  // 5's neighbours are not :M
}

TEST_F(AlgorithmFrame, RequestedColumnsAreLeftOutOfTheRows) {
  core::ReadTx read = shared.begin_read();
  const auto entry = algorithm_registry().lookup("testDegree");
  const ConfigMap none;
  const ConfigMap labels{{"nodeLabels", CypherValue::list({CypherValue::string("M")})}};
  AlgorithmOutput out = entry->runners.stream(labels, read, std::vector<std::string>{"score"});
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(cells(out.rows[0]), "score=0.0;");
  EXPECT_EQ(out.columns, (std::vector<std::string_view>{"nodeId", "score"}));
  out = entry->runners.stream(labels, read, std::vector<std::string>{"score", "nodeId"});
  EXPECT_EQ(cells(out.rows[0]), "nodeId=5;score=0.0;");  // builder order
  out = entry->runners.stream(labels, read, std::vector<std::string>{"nope"});
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_TRUE(out.rows[0].cells.empty());
  out = entry->runners.stream(labels, read, std::vector<std::string>{});
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_TRUE(out.rows[0].cells.empty());
  // Through YIELD: a variable whose column the row lacks is null.
  EXPECT_EQ(run(read,
                "CALL lumivale.testDegree.stream({nodeLabels: ['M']}) YIELD score, nodeId "
                "RETURN nodeId, score")
                .rows,
            "(5;0.0;)");
}

// A bare CALL (no YIELD) of a catalogue name gives records with the catalogue's columns.
TEST_F(AlgorithmFrame, StandaloneCallYieldsTheCatalogueColumns) {
  const auto degree = algorithm_registry().lookup("degree");
  auto replaced = std::make_shared<AlgorithmEntry>(*degree);
  replaced->runners = frame_runners([] { return std::make_unique<DegreeScores>(); });
  algorithm_registry().insert(replaced);
  core::ReadTx read = shared.begin_read();
  cypher::eval::QueryContext context;
  cypher::eval::QueryContextGuard guard(context);
  cypher::executor::CompiledQuery compiled =
      cypher::executor::compile_query("CALL lumivale.degree.stream({nodeLabels: ['M']})", read);
  cypher::executor::QueryResult result = cypher::executor::run_plan(compiled.plan, read);
  algorithm_registry().insert(degree);
  EXPECT_EQ(result.columns, (std::vector<std::string>{"nodeId", "score"}));
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(debug_value_text(result.records[0][0]), "5");
  EXPECT_EQ(debug_value_text(result.records[0][1]), "0.0");
}

TEST_F(AlgorithmFrame, StatsRowsWithAndWithoutScores) {
  core::ReadTx read = shared.begin_read();
  const auto entry = algorithm_registry().lookup("testDegree");
  AlgorithmOutput out = entry->runners.stats({}, read, std::nullopt);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_TRUE(out.columns.empty());
  const auto& c = out.rows[0].cells;
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].column, "computeMillis");
  EXPECT_GE(c[0].value.as_float(), 0.0);
  EXPECT_EQ(cells(out.rows[0]).substr(cells(out.rows[0]).find(";") + 1),
            "max=2.0;mean=0.99995;min=0.0;nodeCount=20000;");
  const ConfigMap empty{{"nodeLabels", CypherValue::list({})}};
  out = entry->runners.stats(empty, read, std::nullopt);
  ASSERT_EQ(out.rows[0].cells.size(), 2u);
  EXPECT_EQ(out.rows[0].cells[0].column, "computeMillis");
  EXPECT_EQ(cells(out.rows[0]).substr(cells(out.rows[0]).find(";") + 1), "nodeCount=0;");
  EXPECT_EQ(run(read,
                "CALL lumivale.testDegree.stats({nodeLabels: []}) YIELD nodeCount, min "
                "RETURN nodeCount, min")
                .rows,
            "(0;null;)");
}

TEST_F(AlgorithmFrame, WriteBackSetsIndexedPropertiesAndCountsThem) {
  {
    core::WriteTx w = shared.begin_write();
    cypher::testing::run_statement(w, "CREATE INDEX deg FOR (n:N) ON (n.deg)");
    cypher::testing::run_statement(w, "MATCH (n:N) WHERE n.i < 3 SET n.deg = -1.0");
    w.commit();
  }
  core::WriteTx w = shared.begin_write();
  const Outcome written =
      run(w,
          "CALL lumivale.testDegree.write({writeProperty: 'deg', skip: 7}) YIELD nodeCount, "
          "nodePropertiesWritten, propertiesWritten, max RETURN *");
  EXPECT_EQ(written.rows, "(19999;19999;19999;2.0;)");
  EXPECT_EQ(written.properties_set, 19999u);
  // The index answers the new values (the old -1.0 is gone), and node 7 kept none.
  EXPECT_EQ(run(w, "MATCH (n:N) WHERE n.deg = 2.0 RETURN count(n)").rows, "(6666;)");
  EXPECT_EQ(run(w, "MATCH (n:N) WHERE n.deg = -1.0 RETURN count(n)").rows, "(0;)");
  EXPECT_EQ(run(w, "MATCH (n:N) WHERE n.i = 7 RETURN n.deg").rows, "(null;)");
  w.rollback();

  // The write row: statistics in key order, then the times and the counts.
  core::WriteTx again = shared.begin_write();
  const auto entry = algorithm_registry().lookup("testDegree");
  const ConfigMap settings{{"writeProperty", CypherValue::string("deg")},
                           {"nodeLabels", CypherValue::list({CypherValue::string("M")})}};
  AlgorithmOutput out = entry->runners.write(settings, again, std::nullopt);
  std::vector<std::string_view> names;
  for (const auto& cell : out.rows[0].cells) names.push_back(cell.column);
  EXPECT_EQ(names, (std::vector<std::string_view>{"max", "mean", "min", "nodeCount",
                                                  "computeMillis", "writeMillis",
                                                  "nodePropertiesWritten", "propertiesWritten"}));
  again.rollback();
}

TEST_F(AlgorithmFrame, WriteRefusals) {
  // A read transaction refuses the key before any node changes.
  core::ReadTx read = shared.begin_read();
  EXPECT_EQ(run(read,
                "CALL lumivale.testDegree.write({writeProperty: 'deg'}) YIELD nodeCount "
                "RETURN nodeCount")
                .rows,
            "error: runtime error: algorithm `lumivale.testDegree.write` failed: graph error: "
            "read-only transaction");
  EXPECT_EQ(run(read, "MATCH (n) WHERE n.deg IS NOT NULL RETURN count(n)").rows, "(0;)");
  // A write call that cannot write fails before anything is computed.
  computed = 0;
  EXPECT_EQ(run(read, "CALL lumivale.testDegree.write({}) YIELD nodeCount RETURN nodeCount").rows,
            "error: runtime error: algorithm `lumivale.testDegree.write` failed: invalid algorithm "
            "config: writeProperty is required for .write mode");
  EXPECT_EQ(run(read,
                "CALL lumivale.testPairs.write({writeProperty: 'p'}) YIELD pairCount "
                "RETURN pairCount")
                .rows,
            "error: runtime error: algorithm `lumivale.testPairs.write` failed: this algorithm's "
            "output cannot be written back as a node property");
  EXPECT_EQ(run(read,
                "CALL lumivale.testDegree.write({skip: 'x', writeProperty: 'p'}) YIELD "
                "nodeCount RETURN nodeCount")
                .rows,
            "error: runtime error: algorithm `lumivale.testDegree.write` failed: invalid algorithm "
            "config: config key `skip` has wrong type (expected integer, got STRING)");
  EXPECT_EQ(computed.load(), 0);
  // A view without a snapshot reference.
  core::UnregisteredReadView unregistered(shared);
  EXPECT_EQ(
      run(unregistered, "CALL lumivale.testDegree.stream({}) YIELD nodeId RETURN nodeId").rows,
      "error: runtime error: algorithm `lumivale.testDegree.stream` failed: graph algorithms "
      "require a snapshot view; invoke CALL inside a read query so as_sync_ref() succeeds");
}

TEST_F(AlgorithmFrame, MultiColumnRowsAndKeys) {
  core::WriteTx w = shared.begin_write();
  const Outcome written =
      run(w,
          "CALL lumivale.testFields.write({writeProperty: 'tc', nodeLabels: ['M']}) YIELD "
          "nodeCount, fieldCount, nodePropertiesWritten, propertiesWritten RETURN *");
  // Node 5 (odd) has one value: one property; nodeCount counts every per-node list.
  EXPECT_EQ(written.rows, "(20000;2;1;1;)");
  EXPECT_EQ(run(w, "MATCH (n:M) RETURN n.tc_triangleCount, n.tc_localClusteringCoefficient").rows,
            "(0.0;null;)");
  w.rollback();
  core::ReadTx read = shared.begin_read();
  const auto entry = algorithm_registry().lookup("testFields");
  const ConfigMap settings{{"nodeLabels", CypherValue::list({CypherValue::string("M")})}};
  AlgorithmOutput out = entry->runners.stream(settings, read, std::nullopt);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(cells(out.rows[0]), "nodeId=5;triangleCount=0.0;localClusteringCoefficient=null;");
  EXPECT_EQ(out.columns, (std::vector<std::string_view>{"nodeId", "triangleCount",
                                                        "localClusteringCoefficient"}));
  out =
      entry->runners.stream(settings, read, std::vector<std::string>{"localClusteringCoefficient"});
  EXPECT_EQ(cells(out.rows[0]), "localClusteringCoefficient=null;");
}

TEST_F(AlgorithmFrame, PairRowsAndStats) {
  const ScoredPair pairs[] = {{1, 2, 1.0}, {3, 4, 0.5}};
  AlgorithmOutput out =
      stream_pair_rows(pairs, std::vector<std::string>{"targetNodeId", "sourceNodeId"});
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(cells(out.rows[1]), "sourceNodeId=3;targetNodeId=4;");
  EXPECT_EQ(cells(build_stats_row(pairs, 1.5).rows[0]),
            "computeMillis=1.5;meanSimilarity=0.75;pairCount=2;");
  EXPECT_EQ(cells(build_stats_row({}, 0).rows[0]), "computeMillis=0.0;pairCount=0;");
  EXPECT_TRUE(stream_pair_rows({}, std::nullopt).rows.empty());
}

TEST_F(AlgorithmFrame, TimeoutAndMemoryLimitCancelTheRun) {
  core::ReadTx read = shared.begin_read();
  const std::string call =
      "CALL lumivale.testDegree.stream({limits: true}) YIELD nodeId RETURN count(nodeId)";
  EXPECT_EQ(run(read,
                "CALL lumivale.testDegree.stream({limits: true, expire: true}) YIELD nodeId "
                "RETURN count(nodeId)")
                .rows,
            "error: runtime error: algorithm `lumivale.testDegree.stream` failed: algorithm "
            "cancelled: timeout");
  const std::uint64_t limit = core::memory_limit();
  core::set_memory_limit(1);
  cypher::eval::reset_memory_check_state_for_tests();
  const Outcome tripped = run(read, call);
  core::set_memory_limit(limit);
  cypher::eval::reset_memory_check_state_for_tests();
  EXPECT_EQ(tripped.rows,
            "error: runtime error: algorithm `lumivale.testDegree.stream` failed: algorithm "
            "cancelled: memory limit exceeded");
  // A buffer size that overflows is refused the same way, never allocated.
  cypher::eval::MemoryCharge charge;
  try {
    checked_buffer_size(std::numeric_limits<std::uint64_t>::max() / 2, 8, charge);
    ADD_FAILURE() << "no refusal";
  } catch (const AlgorithmError& e) {
    EXPECT_EQ(e.text(), "algorithm cancelled: memory limit exceeded");
  }
  EXPECT_EQ(run(read, call).rows, "(20000;)");
}

TEST_F(AlgorithmFrame, ProjectionRunnerReadsOnlyItsOwnSettings) {
  core::ReadTx read = shared.begin_read();
  const ConfigMap only_m{{"nodeLabels", CypherValue::list({CypherValue::string("M")})}};
  const MaskedGraphView view(read, ProjectionConfig::parse(only_m));
  const auto entry = algorithm_registry().lookup("testDegree");
  const ConfigMap ignored{{"nodeLabels", CypherValue::list({CypherValue::string("Nope")})},
                          {"orientation", CypherValue::string("sideways")},
                          {"writeProperty", CypherValue::integer(3)}};
  AlgorithmOutput out = entry->runners.projected_stream(ignored, view, std::nullopt);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(cells(out.rows[0]), "nodeId=5;score=0.0;");
  out = entry->runners.projected_stats(ignored, view, std::nullopt);
  EXPECT_EQ(out.rows[0].cells.back().column, "nodeCount");
  const ConfigMap bad{{"skip", CypherValue::floating(1.0)}};
  try {
    entry->runners.projected_stream(bad, view, std::nullopt);
    ADD_FAILURE() << "no settings error";
  } catch (const AlgorithmError& e) {
    EXPECT_EQ(e.text(),
              "invalid algorithm config: config key `skip` has wrong type (expected "
              "integer, got FLOAT)");
  }
}

TEST_F(AlgorithmFrame, OneAndEightWorkersGiveTheSameRows) {
  core::ReadTx read = shared.begin_read();
  std::vector<std::string> answers;
  for (const int workers : {1, 8}) {
    tbb::task_arena arena(workers);
    arena.execute([&] {
      std::string all;
      for (const char* text :
           {"CALL lumivale.testDegree.stream({orientation: 'UNDIRECTED'}) YIELD nodeId, score "
            "RETURN nodeId, score",
            "CALL lumivale.testDegree.stats({}) YIELD nodeCount, min, max, mean RETURN *",
            "CALL lumivale.testFields.stream({}) YIELD nodeId, localClusteringCoefficient "
            "RETURN nodeId, localClusteringCoefficient",
            "CALL lumivale.testPairs.stream({}) YIELD sourceNodeId, targetNodeId, score "
            "RETURN sourceNodeId, targetNodeId, score",
            "CALL lumivale.testPairs.stats({}) YIELD pairCount, meanSimilarity RETURN *"}) {
        all += run(read, text).rows + "\n";
      }
      answers.push_back(all);
    });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0].find("error"), std::string::npos) << answers[0].substr(0, 300);
}

// The compressed copy holds exactly the view's visits, in their order, whatever the orientation,
// the filters and the number of workers.
TEST_F(AlgorithmFrame, CsrSnapshotHoldsTheViewsVisitsUnderOneAndEightWorkers) {
  {
    core::WriteTx w = shared.begin_write();
    for (std::uint64_t i = 0; i < 20000; i += 7) {
      core::PropertyMap props;
      props.emplace("w", core::PropertyValue(static_cast<double>(i) / 2));
      w.create_edge(i, i, i % 2 == 0 ? "R" : "S", std::move(props));  // self-loops
    }
    cypher::testing::run_statement(w, "MATCH (n:N) WHERE n.i % 5 = 0 SET n:M");
    w.commit();
  }
  core::ReadTx read = shared.begin_read();
  const auto list = [](std::initializer_list<const char*> texts) {
    CypherValue::List l;
    for (const char* t : texts) l.push_back(CypherValue::string(t));
    return CypherValue::list(std::move(l));
  };
  std::vector<ConfigMap> configs(6);
  configs[1].emplace("orientation", CypherValue::string("REVERSE"));
  configs[2].emplace("orientation", CypherValue::string("UNDIRECTED"));
  configs[3].emplace("nodeLabels", list({"M"}));
  configs[4].emplace("relationshipTypes", list({"S"}));
  configs[4].emplace("relationshipWeightProperty", CypherValue::string("w"));
  configs[5].emplace("orientation", CypherValue::string("UNDIRECTED"));
  configs[5].emplace("relationshipWeightProperty", CypherValue::string("w"));
  for (std::size_t c = 0; c < configs.size(); ++c) {
    const MaskedGraphView view(read, ProjectionConfig::parse(configs[c]));
    std::string expected[2];
    for (std::uint64_t n = 0; n < view.node_id_bound(); ++n) {
      for (const bool out : {true, false}) {
        std::string& text = expected[out ? 0 : 1];
        text += "|";
        const auto visit = [&](std::uint64_t m, std::uint64_t r, double w) {
          text += std::to_string(m) + "/" + std::to_string(r) + "/" + std::to_string(w) + ",";
        };
        if (!view.contains_node(n)) continue;
        if (out) {
          view.for_each_out_edge(n, visit);
        } else {
          view.for_each_in_edge(n, visit);
        }
      }
    }
    for (const int workers : {1, 8}) {
      tbb::task_arena arena(workers);
      arena.execute([&] {
        const CsrSnapshot csr =
            CsrSnapshot::of(view, {.out = true, .in = true, .ids = true, .weights = true});
        for (const bool out : {true, false}) {
          const CsrView& v = out ? *csr.out() : *csr.in();
          ASSERT_EQ(v.offsets.size(), view.node_id_bound() + 1);
          EXPECT_EQ(v.weights.empty(), view.is_unweighted());
          std::string text;
          for (std::uint64_t n = 0; n < view.node_id_bound(); ++n) {
            text += "|";
            for (std::uint64_t e = v.offsets[n]; e < v.offsets[n + 1]; ++e) {
              text += std::to_string(v.neighbours[e]) + "/" +
                      std::to_string(v.relationship_ids[e]) + "/" +
                      std::to_string(v.weights.empty() ? 1.0 : v.weights[e]) + ",";
            }
          }
          EXPECT_EQ(text, expected[out ? 0 : 1])
              << "config " << c << ", " << workers << " workers, " << (out ? "out" : "in");
        }
      });
    }
  }
}

// A reader's compressed copy holds its snapshot while a later commit changes weights, deletes a
// relationship and adds one: the relationships, their order and their weights (a number, an
// integer widened, a text or none read as 1.0) are those of the snapshot.
TEST(AlgorithmFrameCsr, AnOlderReadersSnapshotKeepsItsRelationshipsAndWeights) {
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx w = shared.begin_write();
    cypher::testing::run_statement(w,
                                   "CREATE (a), (b), (c), (d) "
                                   "CREATE (a)-[:R {w: 2.5}]->(b), (a)-[:R {w: 4}]->(c), "
                                   "(b)-[:R {w: 'x'}]->(c), (c)-[:R]->(a), (c)-[:R {w: 0.5}]->(c)");
    w.commit();
  }
  core::ReadTx read = shared.begin_read();
  {
    core::WriteTx w = shared.begin_write();
    cypher::testing::run_statement(w, "MATCH ()-[r]->() SET r.w = 100.0");
    cypher::testing::run_statement(w, "MATCH ()-[r]->() WHERE id(r) = 1 DELETE r");
    cypher::testing::run_statement(w,
                                   "MATCH (d), (a) WHERE id(d) = 3 AND id(a) = 0 "
                                   "CREATE (d)-[:R {w: 7}]->(a)");
    w.commit();
  }
  ConfigMap settings;
  settings.emplace("relationshipWeightProperty", CypherValue::string("w"));
  const auto dump = [](const CsrView& v) {
    std::string text;
    for (std::size_t n = 0; n + 1 < v.offsets.size(); ++n) {
      text += "|";
      for (std::uint64_t e = v.offsets[n]; e < v.offsets[n + 1]; ++e) {
        text += std::to_string(v.neighbours[e]) + "/" + std::to_string(v.relationship_ids[e]) +
                "/" + std::to_string(v.weights[e]) + ",";
      }
    }
    return text;
  };
  const auto visits = [](const MaskedGraphView& view, bool out) {
    std::string text;
    for (std::uint64_t n = 0; n < view.node_id_bound(); ++n) {
      text += "|";
      const auto visit = [&](std::uint64_t m, std::uint64_t r, double w) {
        text += std::to_string(m) + "/" + std::to_string(r) + "/" + std::to_string(w) + ",";
      };
      if (out) {
        view.for_each_out_edge(n, visit);
      } else {
        view.for_each_in_edge(n, visit);
      }
    }
    return text;
  };
  const MaskedGraphView old(read, ProjectionConfig::parse(settings));
  const CsrSnapshot csr =
      CsrSnapshot::of(old, {.out = true, .in = true, .ids = true, .weights = true});
  EXPECT_EQ(dump(*csr.out()),
            "|1/0/2.500000,2/1/4.000000,|2/2/1.000000,|0/3/1.000000,2/4/0.500000,|");
  EXPECT_EQ(dump(*csr.out()), visits(old, true));
  EXPECT_EQ(dump(*csr.in()), visits(old, false));

  core::ReadTx later = shared.begin_read();
  const MaskedGraphView now(later, ProjectionConfig::parse(settings));
  const CsrSnapshot fresh = CsrSnapshot::of(now, {.out = true, .ids = true, .weights = true});
  EXPECT_EQ(dump(*fresh.out()),
            "|1/0/100.000000,|2/2/100.000000,|0/3/100.000000,2/4/100.000000,|0/5/7.000000,");
}

// A projection with its own arrays (as a catalog graph keeps them): nodes 0, 1 and 3 of the id
// bound 4, edges 0->1 (weight 2), 0->3, 1->1, 3->0 (weight 0.5), relationship ids 10 to 13.
class DenseGraph final : public ProjectedGraph {
 public:
  explicit DenseGraph(bool lend) : lend_(lend) {}
  std::uint64_t node_count() const override { return 3; }
  std::uint64_t edge_count() const override { return 4; }
  std::uint64_t node_id_bound() const override { return 4; }
  bool contains_node(std::uint64_t n) const override { return n != 2 && n < 4; }
  std::uint32_t out_degree(std::uint64_t n) const override {
    return static_cast<std::uint32_t>(offsets_[n + 1] - offsets_[n]);
  }
  std::uint32_t in_degree(std::uint64_t) const override { return 0; }
  void for_each_out_edge(std::uint64_t n, EdgeVisitor visit) const override {
    for (std::uint64_t e = offsets_[n]; e < offsets_[n + 1]; ++e)
      visit(targets_[e], ids_[e], weights_[e]);
  }
  void for_each_in_edge(std::uint64_t, EdgeVisitor) const override {}
  std::optional<core::AdjacencyRef> raw_out_adjacency(std::uint64_t) const override {
    return std::nullopt;
  }
  std::optional<core::AdjacencyRef> raw_in_adjacency(std::uint64_t) const override {
    return std::nullopt;
  }
  bool is_unweighted() const override { return false; }
  bool is_undirected() const override { return false; }
  std::vector<std::uint64_t> node_ids() const override { return {0, 1, 3}; }
  const core::GraphAccess& graph_access() const override { return store_; }
  std::optional<core::PropertyValue> node_property(std::uint64_t, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<CsrView> compressed(CsrDirection direction) const override {
    if (!lend_ || direction != CsrDirection::Out) return std::nullopt;
    return CsrView{offsets_, targets_, {}, weights_};  // no relationship ids kept
  }
  const std::uint32_t* targets() const { return targets_.data(); }

 private:
  bool lend_;
  core::GraphStore store_;
  std::vector<std::uint64_t> offsets_{0, 2, 3, 3, 4};
  std::vector<std::uint32_t> targets_{1, 3, 1, 0};
  std::vector<std::uint32_t> ids_{10, 11, 12, 13};
  std::vector<double> weights_{2.0, 1.0, 1.0, 0.5};
};

TEST(AlgorithmFrameCsr, ProjectionsArraysAreBorrowedOrVisited) {
  const DenseGraph visited(false);
  CsrSnapshot csr = CsrSnapshot::of(visited, {.out = true, .ids = true, .weights = true});
  const auto dump = [](const CsrView& v) {
    std::string text;
    for (std::size_t n = 0; n + 1 < v.offsets.size(); ++n) {
      text += "|";
      for (std::uint64_t e = v.offsets[n]; e < v.offsets[n + 1]; ++e) {
        text += std::to_string(v.neighbours[e]) + "/" +
                (v.relationship_ids.empty() ? "-" : std::to_string(v.relationship_ids[e])) + "/" +
                std::to_string(v.weights[e]) + ",";
      }
    }
    return text;
  };
  const std::string want = "|1/10/2.000000,3/11/1.000000,|1/12/1.000000,||0/13/0.500000,";
  EXPECT_EQ(dump(*csr.out()), want);
  EXPECT_FALSE(csr.in());
  EXPECT_GT(csr.owned_bytes(), 0u);

  const DenseGraph lending(true);
  csr = CsrSnapshot::of(lending, {.out = true, .weights = true});
  EXPECT_EQ(csr.owned_bytes(), 0u);
  EXPECT_EQ(csr.out()->neighbours.data(), lending.targets());
  // The lent arrays hold no relationship ids: asked for them, the snapshot builds its own.
  csr = CsrSnapshot::of(lending, {.out = true, .ids = true, .weights = true});
  EXPECT_NE(csr.out()->neighbours.data(), lending.targets());
  EXPECT_EQ(dump(*csr.out()), want);
}

// NeighbourSums against the plain per-node loop, bit for bit: empty lists, a few lists, lengths
// of every group and past the longest, long lists of unequal lengths, a hub beside many short
// lists, several blocks with a short last one, and values whose sums depend on the order of the
// additions (also infinities, NaN).
TEST(AlgorithmFrameCsr, NeighbourSumsGiveThePlainLoopsBits) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> lengths;
  };
  std::mt19937 rng(7);
  const auto random_lengths = [&](std::size_t n, std::uint32_t max) {
    std::vector<std::uint32_t> d(n);
    for (auto& x : d) x = rng() % (max + 1);
    return d;
  };
  std::vector<std::uint32_t> hub(700, 1);
  hub[3] = 5000;
  hub[650] = 0;
  std::vector<std::uint32_t> every;
  for (std::uint32_t length = 0; length <= NeighbourSums::kGrouped + 3; ++length)
    every.insert(every.end(), 1 + length % 11, length);
  // Lists past the grouped lengths, unequal, more than one foursome and a rest, among short ones.
  std::vector<std::uint32_t> long_lists = random_lengths(40, 3);
  for (std::size_t v = 0; v < long_lists.size(); v += 3)
    long_lists[v] = NeighbourSums::kGrouped + 1 + static_cast<std::uint32_t>(rng() % 300);
  const std::vector<Case> cases = {
      {"no entries", std::vector<std::uint32_t>(50, 0)},
      {"long lists of unequal lengths", long_lists},
      {"a few lists", {2, 0, 1, 0, 0, 7, 2}},
      {"every length", every},
      {"a hub among short lists", hub},
      {"several blocks", random_lengths(3 * NeighbourSums::kBlock + 77, 20)},
  };
  const std::vector<double> specials = {
      -0.0, 1e16, -1e16, 1.0, 0.1, 3e-300, std::numeric_limits<double>::infinity(), kNaN};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t n = c.lengths.size();
    std::vector<std::uint64_t> offsets(n + 1, 0);
    for (std::uint64_t v = 0; v < n; ++v) offsets[v + 1] = offsets[v] + c.lengths[v];
    std::vector<std::uint32_t> neighbours(offsets[n]);
    for (auto& m : neighbours) m = static_cast<std::uint32_t>(rng() % n);
    std::vector<double> values(n);
    for (std::uint64_t v = 0; v < n; ++v) {
      // Mostly ordinary numbers, a few whose sums change with the order of the additions.
      values[v] = rng() % 7 == 0 ? specials[rng() % (specials.size() - 2)]
                                 : static_cast<double>(rng() % 1000) / 7.0;
    }
    const CsrView csr{offsets, neighbours, {}, {}};
    const NeighbourSums sums(csr);
    ASSERT_EQ(sums.node_id_bound(), n);
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        for (std::uint64_t v = 0; v < n; v += 97) values[v] = specials[v % specials.size()];
      }
      std::vector<double> plain(n);
      for (std::uint64_t v = 0; v < n; ++v) {
        double sum = 0;
        for (std::uint64_t e = offsets[v]; e < offsets[v + 1]; ++e) sum += values[neighbours[e]];
        plain[v] = sum;
      }
      std::vector<double> grouped(n, -1.0);
      for (std::size_t b = 0; b < sums.blocks(); ++b)
        sums.sum_block(b, values.data(), grouped.data());
      EXPECT_EQ(std::memcmp(plain.data(), grouped.data(), n * sizeof(double)), 0);
    }
  }
}

TEST(AlgorithmFrameClock, MillisecondsFromTwoReadings) {
  EXPECT_EQ(elapsed_millis(100, 100), 0.0);
  EXPECT_EQ(elapsed_millis(200, 100), 0.0);
  EXPECT_EQ(elapsed_millis(0, 1'500'000'000), 1500.0);
  EXPECT_DOUBLE_EQ(elapsed_millis(10, 2'000'250'010), 2000.25);
}

}  // namespace
}  // namespace lumivale::algorithms
