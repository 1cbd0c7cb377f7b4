// Values stored on nodes as compact JSON text: the text itself, the counting, the rows passed
// through, the nodes skipped, and the refusal of a read-only view.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

const std::vector<const char*> kOne = {"CREATE (:J {k: 1})"};
constexpr const char* kRead = "MATCH (n:J) RETURN n.j";

TEST(ApocJsonProperty, TheStoredText) {
  struct Text {
    const char* value;
    const char* stored;
  };
  // Shown as the stored String's characters, quotes unescaped.
  const Text texts[] = {
      {"{b: 1, a: [true], f: 0.00001, g: 1e16}", R"(["{"a":[true],"b":1,"f":0.00001,"g":1e16}"])"},
      {"null", R"(["null"])"},
      {"'say \"hi\"'", R"([""say \"hi\"""])"},
      {"[1, 2.5, 'x', {}]", R"(["[1,2.5,"x",{}]"])"},
      {"0.0 / 0.0", R"(["null"])"},
      {"date('2024-02-29')", R"([""2024-02-29""])"},
  };
  for (const Text& t : texts) {
    const std::string query = std::string("MATCH (n:J) CALL apoc.convert.setJsonProperty(n, 'j', ") +
                              t.value + ") RETURN n.k";
    run_case({kOne, query.c_str(), "[1]", "properties_set=1", kRead, t.stored});
  }
}

TEST(ApocJsonProperty, RowsCountsAndSkippedNodes) {
  run_cases({
      // A node value as the value is its text inside a JSON string.
      {kOne, "MATCH (n:J) CALL apoc.convert.setJsonProperty(n, 'j', n) RETURN n.j STARTS WITH '\"'",
       "[true]", "properties_set=1"},
      // Twice on one key: replaced, counted twice; every input row passes through.
      {kOne,
       "MATCH (n:J) UNWIND [1, 2] AS v CALL apoc.convert.setJsonProperty(n, 'j', v) RETURN v",
       "[1] [2]", "properties_set=2", kRead, R"(["2"])"},
      // Not a node, not a String key, a virtual node or a deleted one: nothing, no error.
      {kOne, "CALL apoc.convert.setJsonProperty(5, 'j', 1) RETURN 1", "[1]", "", kRead, "[null]"},
      {kOne, "MATCH (n:J) CALL apoc.convert.setJsonProperty(n, 7) RETURN 1", "[1]", "", kRead,
       "[null]"},
      {kOne,
       "CALL apoc.create.vNode(['J'], {}) YIELD node "
       "CALL apoc.convert.setJsonProperty(node, 'j', 1) RETURN node.j",
       "[null]", "", kRead, "[null]"},
      {kOne,
       "MATCH (n:J) DETACH DELETE n WITH n CALL apoc.convert.setJsonProperty(n, 'j', 1) RETURN 1",
       "[1]", "nodes_deleted=1"},
      // Arguments are required in turn, each after the ones before it were evaluated.
      {kOne, "MATCH (n:J) CALL apoc.convert.setJsonProperty(n, 'j') RETURN 1",
       "error: semantic error: apoc.convert.setJsonProperty is missing argument 3"},
      {kOne, "CALL apoc.convert.setJsonProperty() RETURN 1",
       "error: semantic error: apoc.convert.setJsonProperty is missing argument 1"},
      {kOne, "MATCH (n:J) CALL apoc.convert.setJsonProperty(n, 'j', 1 / 0) RETURN 1",
       "error: type error: division by zero"},
      // The index on the key sees the new text.
      {{"CREATE INDEX ji FOR (n:J) ON (n.j)", "CREATE (:J {k: 1})"},
       "MATCH (n:J) CALL apoc.convert.setJsonProperty(n, 'j', [1]) RETURN 1", "[1]",
       "properties_set=1", "MATCH (n:J) WHERE n.j = '[1]' RETURN n.k", "[1]"},
  });
  expect_read_only_refusal(kOne, "MATCH (n:J) CALL apoc.convert.setJsonProperty(n, 'j', 1) RETURN 1",
                           kRead);
  expect_rollback_leaves_nothing(
      kOne, "MATCH (n:J) CALL apoc.convert.setJsonProperty(n, 'j', 1) RETURN 1", kRead);
}

}  // namespace
