// Every algorithm answers the same whichever mode runs it. One small irregular graph (node ids
// with gaps, parallel and cyclic relationships, one relationship leaving the projection, weights
// partly missing or unusable, an isolated node) is projected with and without weights, and each
// algorithm of both catalogues with several modes runs in all of them: the values a stream gives
// per node are what mutate stores (read back through the catalog) and what write stores (read
// back with MATCH), and the stats row's summary figures are the ones the stream's values give.
// The algorithms are taken from the catalogues themselves: one added without a case fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/framework/registry.h"
#include "algorithms/gds/algorithm_table.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "libraries/register_libraries.h"

namespace lumivale::algorithms {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::ValueKind;

namespace {

// Nodes :N between :Other ones; a->b twice, a cycle c->d->e->c, f<->g, h alone; the relationship
// from an :Other node leaves every projection; b->a's weight is text, c->d has none.
constexpr const char* kGraph =
    "CREATE (:Other {k: 'x0'}) "
    "CREATE (a:N {k: 'a', f: 1.0, c: 1, lat: 0.0, lon: 0.0}), (o:Other {k: 'x1'}), "
    "(b:N {k: 'b', f: 2.0, c: 1, lat: 0.0, lon: 0.5}), (c:N {k: 'c', f: 0.5, c: 1, lat: 0.5, lon: "
    "0.5}), "
    "(:Other {k: 'x2'}), (d:N {k: 'd', f: 3.0, c: 2, lat: 0.5, lon: 1.0}), "
    "(e:N {k: 'e', f: 1.5, c: 2, lat: 1.0, lon: 1.0}), (f:N {k: 'f', f: 2.5, c: 3, lat: 2.0, lon: "
    "2.0}), "
    "(g:N {k: 'g', f: 0.25, c: 3, lat: 2.0, lon: 2.5}), (h:N {k: 'h', f: 4.0, c: 4, lat: 3.0, lon: "
    "3.0}) "
    "CREATE (a)-[:R {w: 1.0}]->(b), (a)-[:R {w: 3.0}]->(b), (b)-[:R {w: 2}]->(c), "
    "(a)-[:R {w: 4.0}]->(c), (c)-[:R]->(d), (d)-[:R {w: 0.5}]->(e), (e)-[:R {w: 2.0}]->(c), "
    "(f)-[:R {w: 3.0}]->(g), (o)-[:R {w: 1.0}]->(b), (b)-[:S {w: 'heavy'}]->(a), "
    "(g)-[:S {w: 2.0}]->(f) "
    // The same nodes without a cycle, for the algorithms that need one.
    "CREATE (a)-[:D {w: 1.0}]->(b), (a)-[:D]->(c), (b)-[:D {w: 2}]->(d), (c)-[:D {w: 0.5}]->(d), "
    "(d)-[:D {w: 'long'}]->(e), (f)-[:D {w: 3.0}]->(g)";

// The projections: (catalog name, the live-graph settings selecting the same graph). The acyclic
// ones are named "dag_" and the name of their counterpart.
struct Projection {
  const char* name;
  const char* live;
  const char* dag_live;
};
constexpr Projection kProjections[] = {
    {"plain", "{nodeLabels: ['N'], relationshipTypes: ['R', 'S']}",
     "{nodeLabels: ['N'], relationshipTypes: ['D']}"},
    {"weighted",
     "{nodeLabels: ['N'], relationshipTypes: ['R', 'S'], relationshipWeightProperty: 'w'}",
     "{nodeLabels: ['N'], relationshipTypes: ['D'], relationshipWeightProperty: 'w'}"},
};

bool needs_dag(std::string_view name) {
  return name.starts_with("dag.") || name == "topologicalSort" || name == "longestPath";
}

// Divergences known and not yet mended, each with its cause; every other pair of modes must agree.
// None is left. Node2Vec's training updates shared rows from every worker at once, so a seed
// repeats its embeddings with one worker only: its runs here ask for one.
const std::set<std::string> kKnownDivergences = {};

// What a mode other than stream does with an algorithm's values.
enum class Stores : std::uint8_t { Refused, Value };

// One gds procedure: its stream's YIELD items, the item naming the node ("" when rows are not
// per node), the expression of the node's value, extra settings (with $a and $e the ids of the
// nodes a and e), whether mutate and write store the value, and the suffix write puts after
// writeProperty for an algorithm that writes one property per field.
struct GdsCase {
  std::string_view name;
  std::string yields;
  std::string node;
  std::string value;
  std::string settings = "{}";
  Stores mutate = Stores::Value;
  Stores write = Stores::Value;
  std::string write_suffix = "";
};

const std::vector<GdsCase>& gds_cases() {
  static const std::vector<GdsCase> cases = {
      {"wcc", "nodeId, componentId", "nodeId", "componentId"},
      {"scc", "nodeId, componentId", "nodeId", "componentId"},
      {"labelPropagation", "nodeId, communityId", "nodeId", "communityId"},
      {"louvain", "nodeId, communityId", "nodeId", "communityId"},
      {"leiden", "nodeId, communityId", "nodeId", "communityId"},
      {"kcore", "nodeId, coreValue", "nodeId", "coreValue"},
      {"triangleCount", "nodeId, triangleCount", "nodeId", "triangleCount", "{}", Stores::Value,
       Stores::Value, "_triangleCount"},
      {"hits", "nodeId, values", "nodeId", "values.auth", "{}", Stores::Refused, Stores::Value,
       "_auth"},
      {"degree", "nodeId, score", "nodeId", "score"},
      {"pageRank", "nodeId, score", "nodeId", "score"},
      {"articleRank", "nodeId, score", "nodeId", "score"},
      {"eigenvector", "nodeId, score", "nodeId", "score"},
      {"closeness", "nodeId, score", "nodeId", "score"},
      {"closeness.harmonic", "nodeId, score", "nodeId", "score"},
      {"betweenness", "nodeId, score", "nodeId", "score"},
      {"influenceMaximization.celf", "nodeId, spread", "nodeId", "spread",
       "{seedSetSize: 2, randomSeed: 5, monteCarloSamples: 20}"},
      {"dag.topologicalSort", "nodeId, maxDistanceFromSource", "nodeId", "maxDistanceFromSource"},
      {"dag.longestPath", "targetNode, totalCost", "targetNode", "totalCost"},
      {"fastRP", "nodeId, embedding", "nodeId", "embedding",
       "{embeddingDimension: 8, randomSeed: 7}"},
      {"hashgnn", "nodeId, embedding", "nodeId", "embedding",
       "{embeddingDimension: 16, iterations: 2, randomSeed: 7}"},
      {"node2vec", "nodeId, embedding", "nodeId", "embedding",
       "{embeddingDimension: 4, walksPerNode: 2, walkLength: 4, randomSeed: 7, concurrency: 1}"},
      {"knn", "node1, node2, similarity", "", "similarity", "{topK: 2}", Stores::Refused,
       Stores::Refused},
      {"nodeSimilarity", "node1, node2, similarity", "", "similarity", "{topK: 2}", Stores::Refused,
       Stores::Refused},
      {"bfs", "targetNodeId, totalCost", "", "totalCost", "{sourceNode: $a}", Stores::Refused,
       Stores::Refused},
      {"dfs", "targetNodeId, totalCost", "", "totalCost", "{sourceNode: $a}", Stores::Refused,
       Stores::Refused},
      {"randomWalk", "nodeIds", "", "size(nodeIds)",
       "{sourceNode: $a, walksPerNode: 2, walkLength: 4, randomSeed: 3}", Stores::Refused,
       Stores::Refused},
      {"bellmanFord", "targetNode, totalCost", "", "totalCost", "{sourceNode: $a}", Stores::Refused,
       Stores::Refused},
      {"shortestPath.dijkstra", "targetNode, totalCost", "", "totalCost",
       "{sourceNode: $a, targetNode: $e}", Stores::Refused, Stores::Refused},
      {"shortestPath.astar", "targetNode, totalCost", "", "totalCost",
       "{sourceNode: $a, targetNode: $e, latitudeProperty: 'lat', longitudeProperty: 'lon'}",
       Stores::Refused, Stores::Refused},
      {"shortestPath.yens", "targetNode, totalCost", "", "totalCost",
       "{sourceNode: $a, targetNode: $e, k: 2}", Stores::Refused, Stores::Refused},
      {"allShortestPaths", "distance", "", "distance", "{}", Stores::Refused, Stores::Refused},
      {"allShortestPaths.delta", "targetNode, totalCost", "", "totalCost", "{sourceNode: $a}",
       Stores::Refused, Stores::Refused},
  };
  return cases;
}

// Extra settings of the native algorithms, by catalogue name ("{}" when none is listed).
const std::map<std::string_view, std::string>& native_settings() {
  static const std::map<std::string_view, std::string> settings = {
      {"celf", "{seedSetSize: 2, randomSeed: 5, monteCarloSamples: 20}"},
      {"bfs", "{sourceNodeId: $a}"},
      {"dfs", "{sourceNodeId: $a}"},
      {"dijkstra", "{sourceNodeId: $a, targetNodeId: $e}"},
      {"aStar",
       "{sourceNodeId: $a, targetNodeId: $e, latitudeProperty: 'lat', longitudeProperty: 'lon'}"},
      {"randomWalk", "{sourceNodeId: $a, walksPerNode: 2, walkLength: 4, randomSeed: 3}"},
      {"bellmanFord", "{sourceNodeId: $a}"},
      {"yens", "{sourceNodeId: $a, targetNodeId: $e, k: 2}"},
      {"deltaStepping", "{sourceNodeId: $a}"},
      {"spanningTree", "{sourceNodeId: $a}"},
      {"steinerTree", "{sourceNodeId: $a, targetNodeIds: [$e]}"},
      {"knnProperty", "{nodeProperties: ['f'], topK: 2}"},
      {"knn", "{topK: 2}"},
      {"nodeSimilarity", "{topK: 2}"},
      {"sameCommunity", "{communityProperty: 'c'}"},
      {"fastRP", "{embeddingDimension: 8, randomSeed: 7}"},
      {"hashGnn", "{embeddingDimension: 16, iterations: 2, randomSeed: 7}"},
      {"node2vec",
       "{embeddingDimension: 4, walksPerNode: 2, walkLength: 4, randomSeed: 7, concurrency: 1}"},
      {"graphSage", "{featureProperties: ['f'], embeddingDimension: 4}"},
  };
  return settings;
}

bool is_number(const CypherValue& v) { return v.is(ValueKind::Integer) || v.is(ValueKind::Float); }
double number(const CypherValue& v) {
  return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

bool close(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b || std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Numbers compare by value whatever their kind (a write stores a count as a Float); lists
// element by element.
bool same(const CypherValue& a, const CypherValue& b) {
  if (is_number(a) && is_number(b)) return close(number(a), number(b));
  if (a.is(ValueKind::List) && b.is(ValueKind::List)) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!same(x[i], y[i])) return false;
    return true;
  }
  return cypher::values::fmt_value(a) == cypher::values::fmt_value(b);
}

// Node id → value.
using NodeValues = std::map<std::int64_t, CypherValue>;

std::string text(const NodeValues& values) {
  std::string out;
  for (const auto& [node, value] : values)
    out += "(" + std::to_string(node) + ": " + cypher::values::fmt_value(value) + ")";
  return out;
}

void expect_same(const NodeValues& want, const NodeValues& got, std::string_view what) {
  bool equal = want.size() == got.size();
  for (auto w = want.begin(), g = got.begin(); equal && w != want.end(); ++w, ++g)
    equal = w->first == g->first && same(w->second, g->second);
  EXPECT_TRUE(equal) << what << "\n  stream: " << text(want) << "\n  " << what << ": " << text(got);
}

struct Answer {
  cypher::session::QueryResult result;
  std::string error;
};

class ModeAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    libraries::register_libraries();
    cypher::session::set_session_database(db_);
    ASSERT_EQ(run(kGraph).error, "");
    ASSERT_EQ(run("CALL gds.graph.project('plain', 'N', ['R', 'S'])").error, "");
    ASSERT_EQ(
        run("CALL gds.graph.project('weighted', 'N', ['R', 'S'], {relationshipProperties: 'w'})")
            .error,
        "");
    ASSERT_EQ(run("CALL gds.graph.project('dag_plain', 'N', 'D')").error, "");
    ASSERT_EQ(run("CALL gds.graph.project('dag_weighted', 'N', 'D', {relationshipProperties: 'w'})")
                  .error,
              "");
    for (const char* key : {"a", "e"}) {
      const Answer id = run("MATCH (n:N {k: $k}) RETURN id(n)", {{"k", CypherValue::string(key)}});
      ASSERT_EQ(id.error, "");
      ids_.emplace(std::string(key), id.result.records.at(0).at(0).clone());
    }
  }
  void TearDown() override {
    graph_catalog().drop_database(db_);
    cypher::session::set_session_database(std::nullopt);
  }

  Answer run(const std::string& text, cypher::eval::ParameterMap parameters = {}) {
    Answer answer;
    try {
      answer.result = cypher::session::execute_query(graph_, text, parameters);
    } catch (const CypherError& e) {
      answer.error = e.what();
    }
    return answer;
  }

  // The settings map of a case's literal, with $a and $e bound, plus `more`.
  CypherValue settings(const std::string& literal, const std::string& more = "{}") {
    cypher::eval::ParameterMap parameters;
    for (const auto& [key, id] : ids_) parameters.emplace(key, id.clone());
    const Answer map = run("RETURN " + literal + " AS m, " + more + " AS more", parameters);
    EXPECT_EQ(map.error, "") << literal;
    if (!map.error.empty()) return CypherValue::map({});
    CypherValue::Map merged = map.result.records.at(0).at(0).as_map();
    for (const auto& [key, value] : map.result.records.at(0).at(1).as_map())
      merged.insert_or_assign(key, value.clone());
    return CypherValue::map(std::move(merged));
  }

  // Per-node values of a two-column answer (node, value); a node given twice is a failure.
  static NodeValues per_node(const Answer& answer) {
    NodeValues values;
    for (const auto& record : answer.result.records) {
      EXPECT_TRUE(record.at(0).is(ValueKind::Integer)) << cypher::values::fmt_value(record.at(0));
      if (!record.at(0).is(ValueKind::Integer)) continue;
      EXPECT_TRUE(values.emplace(record.at(0).as_int(), record.at(1).clone()).second)
          << "node " << record.at(0).as_int() << " given twice";
    }
    return values;
  }

  // The stats row's figures that the stream's values fix, compared with it.
  static void expect_summary(const Answer& stats, const std::vector<const CypherValue*>& values,
                             bool per_node) {
    ASSERT_EQ(stats.error, "");
    ASSERT_EQ(stats.result.records.size(), 1u);
    std::map<std::string, double> want;
    std::vector<double> numbers;
    std::map<std::string, std::size_t> sizes;  // value text → rows holding it
    for (const CypherValue* v : values) {
      if (is_number(*v)) numbers.push_back(number(*v));
      ++sizes[cypher::values::fmt_value(*v)];
      if (v->is(ValueKind::List)) want["dimension"] = static_cast<double>(v->as_list().size());
    }
    const auto count = static_cast<double>(values.size());
    if (per_node) want["nodeCount"] = count;
    want["pathCount"] = count;
    want["pairCount"] = count;
    if (!numbers.empty()) {
      double sum = 0;
      for (double n : numbers) sum += n;
      want["min"] = *std::min_element(numbers.begin(), numbers.end());
      want["max"] = *std::max_element(numbers.begin(), numbers.end());
      want["mean"] = sum / static_cast<double>(numbers.size());
      want["meanSimilarity"] = want["mean"];
    }
    want["communityCount"] = static_cast<double>(sizes.size());
    std::size_t largest = 0;
    std::size_t smallest = values.empty() ? 0 : values.size();
    for (const auto& [value, size] : sizes) {
      largest = std::max(largest, size);
      smallest = std::min(smallest, size);
    }
    want["largestCommunitySize"] = static_cast<double>(largest);
    want["smallestCommunitySize"] = static_cast<double>(smallest);

    const auto& columns = stats.result.columns;
    const auto& row = stats.result.records.front();
    const bool communities =
        std::find(columns.begin(), columns.end(), "communityCount") != columns.end();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const auto found = want.find(columns[i]);
      if (found == want.end()) continue;
      // Only community rows count communities; only score rows have a spread of values.
      if (!communities && columns[i].find("ommunity") != std::string::npos) continue;
      if (!is_number(row.at(i))) {
        ADD_FAILURE() << columns[i] << " is " << cypher::values::fmt_value(row.at(i));
        continue;
      }
      EXPECT_TRUE(close(number(row.at(i)), found->second))
          << columns[i] << ": stats " << cypher::values::fmt_value(row.at(i)) << ", stream "
          << found->second;
    }
  }

  NodeValues written(const std::string& property) {
    const Answer back = run("MATCH (n) WHERE n[$p] IS NOT NULL RETURN id(n), n[$p]",
                            {{"p", CypherValue::string(property)}});
    EXPECT_EQ(back.error, "");
    return per_node(back);
  }

  std::string next_property() { return "mode_" + std::to_string(++properties_); }

  core::GraphStore graph_;
  std::string db_ = "mode-agreement";
  std::map<std::string, CypherValue> ids_;
  int properties_ = 0;
};

TEST_F(ModeAgreement, EveryGdsProcedureCoveredOnce) {
  std::set<std::string_view> listed;
  for (const GdsCase& c : gds_cases()) EXPECT_TRUE(listed.insert(c.name).second) << c.name;
  for (std::size_t i = 0; i < gds::gds_algorithm_count(); ++i) {
    const std::string_view name = gds::gds_algorithm_at(i).gds_name;
    EXPECT_EQ(listed.erase(name), 1u) << "gds." << name << " has no mode case";
  }
  EXPECT_TRUE(listed.empty()) << "cases for procedures outside the table";
}

TEST_F(ModeAgreement, GdsModesAgree) {
  for (const Projection& projection : kProjections) {
    for (const GdsCase& c : gds_cases()) {
      const std::string name(c.name);
      const std::string graph_name = (needs_dag(name) ? "dag_" : "") + std::string(projection.name);
      SCOPED_TRACE("gds." + name + " on '" + graph_name + "'");
      const CypherValue graph = CypherValue::string(graph_name);
      const bool per_node_rows = !c.node.empty();
      const Answer stream =
          run("CALL gds." + name + ".stream($graph, $settings) YIELD " + c.yields + " RETURN " +
                  (per_node_rows ? c.node : "0") + ", " + c.value,
              {{"graph", graph.clone()}, {"settings", settings(c.settings)}});
      ASSERT_EQ(stream.error, "");
      ASSERT_FALSE(stream.result.records.empty()) << "the fixture gives no rows";
      std::vector<const CypherValue*> values;
      for (const auto& record : stream.result.records) values.push_back(&record.at(1));
      const NodeValues streamed = per_node_rows ? per_node(stream) : NodeValues{};

      expect_summary(run("CALL gds." + name + ".stats($graph, $settings)",
                         {{"graph", graph.clone()}, {"settings", settings(c.settings)}}),
                     values, per_node_rows);

      const std::string mutated = next_property();
      const Answer mutate =
          run("CALL gds." + name +
                  ".mutate($graph, $settings) YIELD nodePropertiesWritten "
                  "RETURN nodePropertiesWritten",
              {{"graph", graph.clone()},
               {"settings", settings(c.settings, "{mutateProperty: '" + mutated + "'}")}});
      if (c.mutate == Stores::Refused) {
        EXPECT_NE(mutate.error, "") << "mutate stored something";
      } else if (kKnownDivergences.contains(name + " mutate")) {
        std::cout << "known divergence of gds." << name << " mutate on " << graph_name << "\n";
      } else {
        ASSERT_EQ(mutate.error, "");
        const Answer back =
            run("CALL gds.graph.nodeProperty.stream($graph, $p) YIELD nodeId, propertyValue "
                "RETURN nodeId, propertyValue",
                {{"graph", graph.clone()}, {"p", CypherValue::string(mutated)}});
        ASSERT_EQ(back.error, "");
        expect_same(streamed, per_node(back), "mutate");
      }

      const std::string property = next_property();
      const Answer write =
          run("CALL gds." + name +
                  ".write($graph, $settings) YIELD nodePropertiesWritten "
                  "RETURN nodePropertiesWritten",
              {{"graph", graph.clone()},
               {"settings", settings(c.settings, "{writeProperty: '" + property + "'}")}});
      if (c.write == Stores::Refused) {
        EXPECT_NE(write.error, "") << "write stored something";
        EXPECT_TRUE(written(property).empty());
      } else if (kKnownDivergences.contains(name + " write")) {
        std::cout << "known divergence of gds." << name << " write on " << graph_name << "\n";
      } else {
        ASSERT_EQ(write.error, "");
        expect_same(streamed, written(property + c.write_suffix), "write");
      }
    }
  }
}

// The stream column holding a native algorithm's value, by the kind of its result.
std::string native_value_column(const AlgorithmEntry& entry) {
  switch (entry.output_kind) {
    case OutputKind::Path:
      return "totalCost";
    case OutputKind::NodePair:
      return "score";
    case OutputKind::EntitySet:
      return "id";
    default:
      return std::string(entry.stream_columns.at(1));
  }
}

TEST_F(ModeAgreement, NativeModesAgree) {
  for (const Projection& projection : kProjections) {
    for (const auto& entry : build_catalogue_entries()) {
      const bool streams = !entry->stream_columns.empty();
      if (!streams) continue;  // a stats-only algorithm has one mode
      const std::string name(entry->name);
      SCOPED_TRACE("lumivale." + name + " as '" + projection.name + "'");
      const auto extra = native_settings().find(entry->name);
      const std::string literal = extra == native_settings().end() ? "{}" : extra->second;
      const bool per_node_rows = entry->stream_columns.front() == "nodeId";
      const std::string value = native_value_column(*entry);
      const std::string live = needs_dag(name) ? projection.dag_live : projection.live;
      const Answer stream = run("CALL lumivale." + name + ".stream($settings) YIELD " +
                                    (per_node_rows ? "nodeId, " : "") + value + " RETURN " +
                                    (per_node_rows ? "nodeId" : "0") + ", " + value,
                                {{"settings", settings(literal, live)}});
      ASSERT_EQ(stream.error, "");
      ASSERT_FALSE(stream.result.records.empty()) << "the fixture gives no rows";
      std::vector<const CypherValue*> values;
      for (const auto& record : stream.result.records) values.push_back(&record.at(1));

      // A multi-column result counts every node id below the graph's bound, projected or not.
      const bool multi = entry->output_kind == OutputKind::NodeMulti;
      expect_summary(run("CALL lumivale." + name + ".stats($settings)",
                         {{"settings", settings(literal, live)}}),
                     values, per_node_rows && !multi);
      if (!entry->runners.write || !is_writable(entry->output_kind)) continue;
      const std::string property = next_property();
      const Answer write =
          run("CALL lumivale." + name + ".write($settings)",
              {{"settings", settings(literal, std::string(live).insert(
                                                  1, "writeProperty: '" + property + "', "))}});
      ASSERT_EQ(write.error, "");
      if (kKnownDivergences.contains("lumivale." + name + " write")) {
        std::cout << "known divergence of lumivale." << name << " write\n";
        continue;
      }
      expect_same(per_node(stream), written(multi ? property + "_" + value : property), "write");
    }
  }
}

}  // namespace
}  // namespace lumivale::algorithms
