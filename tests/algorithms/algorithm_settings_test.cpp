// Reading algorithm settings: absent versus present (null included), the typed getters, the
// orientation texts and the shared projection settings with their first-failure-wins order.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <string>
#include <vector>

#include "algorithms/framework/config.h"
#include "algorithms/framework/worker_bound.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

namespace {

using V = CypherValue;

ConfigMap map_of(std::vector<std::pair<std::string, V>> entries) {
  ConfigMap map;
  for (auto& [key, value] : entries) map.emplace(key, std::move(value));
  return map;
}

template <typename F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const ConfigError& e) {
    return config_error_message(e).text();
  }
  return "(no error)";
}

TEST(AlgorithmSettings, GettersTellAbsentFromPresentAndCheckKinds) {
  const ConfigMap map = map_of({{"maxIterations", V::floating(3.0)},
                                {"tolerance", V::integer(3)},
                                {"n", V::null()},
                                {"flag", V::string("yes")}});
  EXPECT_EQ(config_get_int(map, "absent", 7), 7);
  EXPECT_EQ(config_get_float(map, "tolerance", 0.5), 3.0);
  EXPECT_EQ(failure_of([&] { config_get_int(map, "maxIterations", 1); }),
            "invalid algorithm config: config key `maxIterations` has wrong type (expected "
            "integer, got FLOAT)");
  EXPECT_EQ(failure_of([&] { config_get_int(map, "n", 1); }),
            "invalid algorithm config: config key `n` has wrong type (expected integer, got NULL)");
  EXPECT_EQ(failure_of([&] { config_get_bool(map, "flag", false); }),
            "invalid algorithm config: config key `flag` has wrong type (expected bool, got "
            "STRING)");
  EXPECT_EQ(failure_of([&] { config_get_float(map, "flag", 0.0); }),
            "invalid algorithm config: config key `flag` has wrong type (expected float, got "
            "STRING)");
}

TEST(AlgorithmSettings, StringListsReportTheFirstBadElement) {
  EXPECT_EQ(failure_of([] { config_get_string_list("nodeLabels", V::string("N")); }),
            "invalid algorithm config: config key `nodeLabels` has wrong type (expected list of "
            "strings, got STRING)");
  EXPECT_EQ(failure_of([] {
              config_get_string_list("nodeLabels",
                                     V::list({V::string("A"), V::integer(1), V::floating(2)}));
            }),
            "invalid algorithm config: config key `nodeLabels` has wrong type (expected list of "
            "strings, got INTEGER)");
  EXPECT_TRUE(config_get_string_list("nodeLabels", V::list({})).empty());
}

TEST(AlgorithmSettings, OrientationTexts) {
  struct Case {
    const char* text;
    std::optional<Orientation> expected;
  };
  const Case cases[] = {{"NATURAL", Orientation::Natural},
                        {"reverse", Orientation::Reverse},
                        {"Undirected", Orientation::Undirected},
                        {"", std::nullopt},
                        {"sideways", std::nullopt},
                        {"UNDIRECTED ", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_orientation(c.text), c.expected) << c.text;
}

TEST(AlgorithmSettings, ProjectionConfigReadsInKeyOrder) {
  const ProjectionConfig defaults =
      ProjectionConfig::parse(map_of({{"orientaton", V::string("x")}}));
  EXPECT_FALSE(defaults.node_labels);
  EXPECT_EQ(defaults.orientation, Orientation::Natural);
  EXPECT_EQ(defaults.concurrency, 0u);

  const ProjectionConfig set =
      ProjectionConfig::parse(map_of({{"nodeLabels", V::list({})},
                                      {"relationshipTypes", V::list({V::string("KNOWS")})},
                                      {"orientation", V::string("undirected")},
                                      {"relationshipWeightProperty", V::string("w")},
                                      {"concurrency", V::integer(-4)},
                                      {"writeProperty", V::string("score")}}));
  ASSERT_TRUE(set.node_labels);
  EXPECT_TRUE(set.node_labels->empty());
  EXPECT_EQ(*set.relationship_types, std::vector<std::string>{"KNOWS"});
  EXPECT_EQ(set.orientation, Orientation::Undirected);
  EXPECT_EQ(*set.relationship_weight_property, "w");
  EXPECT_EQ(set.concurrency, 0u);
  EXPECT_EQ(*set.write_property, "score");

  struct Case {
    std::vector<std::pair<std::string, V>> entries;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{{"orientation", V::string("sideways")}, {"nodeLabels", V::string("N")}},
       "invalid algorithm config: config key `nodeLabels` has wrong type (expected list of "
       "strings, got STRING)"},
      {{{"orientation", V::string("sideways")}},
       "invalid algorithm config: config key `orientation` has invalid value: expected "
       "NATURAL|REVERSE|UNDIRECTED, got sideways"},
      {{{"orientation", V::string("")}},
       "invalid algorithm config: config key `orientation` has invalid value: expected "
       "NATURAL|REVERSE|UNDIRECTED, got "},
      {{{"orientation", V::integer(1)}},
       "invalid algorithm config: config key `orientation` has wrong type (expected string, got "
       "INTEGER)"},
      {{{"concurrency", V::string("4")}},
       "invalid algorithm config: config key `concurrency` has wrong type (expected integer, got "
       "STRING)"},
      {{{"writeProperty", V::null()}},
       "invalid algorithm config: config key `writeProperty` has wrong type (expected string, "
       "got NULL)"},
  };
  for (const Case& c : cases) {
    const ConfigMap map = map_of(c.entries);
    EXPECT_EQ(failure_of([&] { ProjectionConfig::parse(map); }), c.message);
  }
}

TEST(AlgorithmSettings, ErrorTextsOfEveryKind) {
  EXPECT_EQ(AlgorithmError::unstable_snapshot().text(),
            "algorithm requires a stable snapshot; uncommitted writes are present");
  EXPECT_EQ(AlgorithmError::cancelled("timeout").text(), "algorithm cancelled: timeout");
  EXPECT_EQ(AlgorithmError::unknown_property("p").text(), "unknown property `p`");
  EXPECT_EQ(AlgorithmError::unknown_label("X").text(), "unknown label `X`");
  EXPECT_EQ(AlgorithmError::unknown_edge_type("T").text(), "unknown edge type `T`");
  EXPECT_EQ(AlgorithmError::graph("read-only transaction").text(),
            "graph error: read-only transaction");
  EXPECT_EQ(AlgorithmError::other("plain").text(), "plain");
  EXPECT_EQ(config_error_message(ConfigError::missing_key("sourceNodeId")).text(),
            "invalid algorithm config: config key `sourceNodeId` is required");
}

// `concurrency` bounds the workers of the run; absent, 0, negative or wrongly typed: the whole
// pool.
TEST(AlgorithmSettings, ConcurrencyBoundsTheRunsWorkers) {
  const int pool = tbb::this_task_arena::max_concurrency();
  const auto workers = [](ConfigMap config) {
    return with_call_workers(config, [] { return tbb::this_task_arena::max_concurrency(); });
  };
  EXPECT_EQ(workers({}), pool);
  EXPECT_EQ(workers(map_of({{"concurrency", V::integer(0)}})), pool);
  EXPECT_EQ(workers(map_of({{"concurrency", V::integer(-3)}})), pool);
  EXPECT_EQ(workers(map_of({{"concurrency", V::string("2")}})), pool);
  EXPECT_EQ(workers(map_of({{"concurrency", V::integer(pool + 5)}})), pool);
  EXPECT_EQ(workers(map_of({{"concurrency", V::integer(1)}})), 1);
  if (pool > 2) {
    EXPECT_EQ(workers(map_of({{"concurrency", V::integer(2)}})), 2);
  }
  // What the run throws reaches the caller.
  EXPECT_THROW(with_call_workers(map_of({{"concurrency", V::integer(1)}}),
                                 []() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace lumivale::algorithms
