// The banner's counts and the completion names, asked through any backend's own run: every
// failure or unexpected shape gives 0 or no names, and names keep the server's order.
#include <gtest/gtest.h>

#include <map>

#include "cli/util/graph_counts.h"

namespace lumivale::cli {
namespace {

// Answers each query with its canned first column, or fails it when it has none.
class CannedBackend final : public ShellBackend {
 public:
  std::map<std::string, std::vector<CypherValue>, std::less<>> answers;
  std::vector<std::string> asked;

  BackendResult<ShellQueryResult> run(std::string_view statement, const ParameterMap&) override {
    asked.emplace_back(statement);
    auto it = answers.find(statement);
    if (it == answers.end()) return BackendResult<ShellQueryResult>::failure("no such procedure");
    ShellQueryResult r;
    r.columns = {"c"};
    for (const CypherValue& v : it->second) r.rows.push_back({v});
    r.rows.push_back({});  // a row without values is passed over
    return r;
  }
  BackendStatus begin() override { return backend_ok(); }
  BackendStatus commit() override { return backend_ok(); }
  BackendStatus rollback() override { return backend_ok(); }
  void close() override {}
  BackendStatus use_database(std::string_view) override { return backend_ok(); }
  std::optional<std::string> current_database() const override { return std::nullopt; }
  std::string describe_target() const override { return "canned"; }
  std::vector<std::string> schema_names() override { return fetch_schema_names(*this); }
  GraphCounts graph_counts() override { return fetch_graph_counts(*this); }
};

constexpr const char* kNodes = "MATCH (n) RETURN count(n) AS c";
constexpr const char* kRels = "MATCH ()-[r]->() RETURN count(r) AS c";

TEST(GraphCountsAndNames, CountsAreIntegersOrZero) {
  struct Case {
    std::optional<CypherValue> nodes, rels;
    std::int64_t want_nodes, want_rels;
  };
  const std::vector<Case> cases = {
      {CypherValue::integer(5), CypherValue::integer(7), 5, 7},
      {std::nullopt, std::nullopt, 0, 0},  // both queries fail
      {CypherValue::floating(5.0), CypherValue::string("7"), 0, 0},
      {std::nullopt, CypherValue::integer(3), 0, 3},
  };
  for (const Case& c : cases) {
    CannedBackend backend;
    if (c.nodes) backend.answers[kNodes] = {*c.nodes};
    if (c.rels) backend.answers[kRels] = {*c.rels};
    const GraphCounts counts = backend.graph_counts();
    EXPECT_EQ(counts.nodes, c.want_nodes);
    EXPECT_EQ(counts.relationships, c.want_rels);
    EXPECT_EQ(backend.asked, (std::vector<std::string>{kNodes, kRels}));
  }
  CannedBackend empty_rows;
  empty_rows.answers[kNodes] = {};
  EXPECT_EQ(empty_rows.graph_counts().nodes, 0);
}

TEST(GraphCountsAndNames, NamesKeepOrderAndDuplicatesAndSkipFailedQueries) {
  CannedBackend backend;
  backend.answers["CALL db.labels()"] = {CypherValue::string("B"), CypherValue::integer(1),
                                         CypherValue::string("A"), CypherValue::string("B")};
  backend.answers["CALL db.propertyKeys()"] = {CypherValue::string("name")};
  EXPECT_EQ(backend.schema_names(), (std::vector<std::string>{"B", "A", "B", "name"}));
  EXPECT_EQ(backend.asked, (std::vector<std::string>{"CALL db.labels()",
                                                     "CALL db.relationshipTypes()",
                                                     "CALL db.propertyKeys()"}));
  CannedBackend failing;
  EXPECT_TRUE(failing.schema_names().empty());
}

}  // namespace
}  // namespace lumivale::cli
