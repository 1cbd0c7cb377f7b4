#include "ml_procedures/target_candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/property_value.h"
#include "tests/ml_procedures/ml_test_util.h"

namespace lumivale::ml_procedures {
namespace {

using testing::output_text;

using Props = core::PropertyMap;

constexpr std::string_view kHeader =
    "propertyName,totalNodes,labelledNodes,labelsWithProperty,distinctValues";

std::string stats_of(const core::GraphStore& graph) {
  return output_text(target_candidate_stats(graph));
}

TEST(TargetCandidates, GraphsWithoutIntegerPropertiesGiveNoRows) {
  core::GraphStore empty;
  EXPECT_EQ(stats_of(empty), kHeader);
  core::GraphStore other_kinds;
  other_kinds.create_node({"A"}, Props{{"name", "x"},
                                       {"score", 1.0},
                                       {"flag", true}});
  other_kinds.create_node({}, {});
  EXPECT_EQ(stats_of(other_kinds), kHeader);
}

TEST(TargetCandidates, CountsLabelsAndDistinctValuesPerKey) {
  core::GraphStore graph;
  graph.create_node({"B"}, Props{{"class", 1}});
  graph.create_node({"A"}, Props{{"class", 1}});
  graph.create_node({}, Props{{"class", 2}, {"name", "x"}});
  EXPECT_EQ(stats_of(graph),
            std::string(kHeader) +
                "\npropertyName=\"class\", totalNodes=3, labelledNodes=3, "
                "labelsWithProperty=[\"A\", \"B\"], distinctValues=2");

  // Mixed kinds under one key count only the integer holders; keys in byte order (upper case
  // first); a node with two labels adds both, a label seen on several nodes once.
  graph.create_node({"A", "C"}, Props{{"class", "three"},
                                      {"Zeta", -5},
                                      {"age", 40}});
  graph.create_node({"C"}, Props{{"age", 40}, {"class", 7}});
  graph.create_node({"D"}, Props{{"age", 41.0}});
  EXPECT_EQ(stats_of(graph),
            std::string(kHeader) +
                "\npropertyName=\"Zeta\", totalNodes=6, labelledNodes=1, "
                "labelsWithProperty=[\"A\", \"C\"], distinctValues=1"
                "\npropertyName=\"age\", totalNodes=6, labelledNodes=2, "
                "labelsWithProperty=[\"A\", \"C\"], distinctValues=1"
                "\npropertyName=\"class\", totalNodes=6, labelledNodes=4, "
                "labelsWithProperty=[\"A\", \"B\", \"C\"], distinctValues=3");
}

}  // namespace
}  // namespace lumivale::ml_procedures
