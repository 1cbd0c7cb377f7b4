#include "cli/runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumivale::cli {
namespace {

// Records every call; run() fails for statements that contain "fail".
class RecordingBackend final : public ShellBackend {
 public:
  std::vector<std::string> calls;
  bool transactions_fail = false;

  BackendResult<ShellQueryResult> run(std::string_view statement, const ParameterMap&) override {
    calls.push_back("run:" + std::string(statement));
    if (statement.find("fail") != std::string_view::npos) {
      return BackendResult<ShellQueryResult>::failure("boom at position 3");
    }
    ShellQueryResult r;
    r.columns = {"x"};
    r.rows = {{CypherValue::integer(static_cast<std::int64_t>(calls.size()))}};
    return r;
  }
  BackendStatus begin() override { return tx("begin"); }
  BackendStatus commit() override { return tx("commit"); }
  BackendStatus rollback() override { return tx("rollback"); }
  void close() override { calls.push_back("close"); }
  BackendStatus use_database(std::string_view) override { return backend_ok(); }
  std::optional<std::string> current_database() const override { return std::nullopt; }
  std::string describe_target() const override { return "test"; }
  std::vector<std::string> schema_names() override { return {}; }
  GraphCounts graph_counts() override { return {}; }

 private:
  BackendStatus tx(const char* name) {
    calls.push_back(name);
    if (transactions_fail) return BackendStatus::failure(std::string(name) + " refused");
    return backend_ok();
  }
};

struct Outcome {
  std::vector<std::string> calls;
  std::string out;
  std::string err;
};

Outcome run(std::string_view text, bool transactions_fail = false) {
  RecordingBackend backend;
  backend.transactions_fail = transactions_fail;
  std::ostringstream out, err;
  run_statements(backend, text, {}, OutputFormat::Json, ShellOutput{&out, &err, std::nullopt});
  return {backend.calls, out.str(), err.str()};
}

using Calls = std::vector<std::string>;

TEST(StatementRunner, TransactionWordsGoToTheirOperations) {
  const Outcome r = run(" begin ;CREATE (a);\tCoMmIt\n; Rollback");
  EXPECT_EQ(r.calls, (Calls{"begin", "run:CREATE (a)", "commit", "rollback"}));
  EXPECT_EQ(r.out,
            "Transaction started.\n{\"x\":2}\nTransaction committed.\nTransaction rolled back.\n");
  EXPECT_EQ(r.err, "");
  // Longer forms are statements.
  EXPECT_EQ(run("BEGIN TRANSACTION; START TRANSACTION; ROLL BACK").calls,
            (Calls{"run:BEGIN TRANSACTION", "run:START TRANSACTION", "run:ROLL BACK"}));
}

TEST(StatementRunner, StopsAtTheFirstFailure) {
  const Outcome r = run("RETURN 1; RETURN fail; RETURN 3");
  EXPECT_EQ(r.calls, (Calls{"run:RETURN 1", "run:RETURN fail"}));
  EXPECT_EQ(r.out, "{\"x\":1}\n");
  EXPECT_EQ(r.err, "ERROR: boom at position 3\n  RETURN fail\n     ^\n");
  const Outcome refused = run("BEGIN; CREATE (n)", true);
  EXPECT_EQ(refused.calls, (Calls{"begin"}));
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "ERROR: begin refused\n");
}

TEST(StatementRunner, NothingToRunPrintsNothing) {
  for (std::string_view text : {"", " ; ;  ", "// only a comment"}) {
    const Outcome r = run(text);
    EXPECT_TRUE(r.calls.empty()) << text;
    EXPECT_EQ(r.out + r.err, "") << text;
  }
}

TEST(StatementRunner, ScriptFilesMustBeReadableUtf8) {
  const std::string dir = ::testing::TempDir();
  const std::string bad = dir + "/cli_runner_bad.cypher";
  {
    std::ofstream f(bad, std::ios::binary);
    f << "RETURN 1;\nRETURN '\xC3\x28';";
  }
  RecordingBackend backend;
  std::ostringstream out, err;
  const ShellOutput output{&out, &err, std::nullopt};
  run_script_file(backend, bad, {}, OutputFormat::Table, output);
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_EQ(err.str(), "ERROR: Failed to read script '" + bad +
                           "': not valid UTF-8 (first bad byte at offset 18)\n");
  err.str("");
  run_script_file(backend, dir + "/cli_runner_missing.cypher", {}, OutputFormat::Table, output);
  EXPECT_EQ(err.str(), "ERROR: Failed to read script '" + dir +
                           "/cli_runner_missing.cypher': No such file or directory\n");
  const std::string good = dir + "/cli_runner_good.cypher";
  {
    std::ofstream f(good, std::ios::binary);
    f << "RETURN 1;\r\nRETURN 2; // done\n";
  }
  run_script_file(backend, good, {}, OutputFormat::Json, output);
  EXPECT_EQ(backend.calls, (Calls{"run:RETURN 1", "run:RETURN 2"}));
  std::remove(bad.c_str());
  std::remove(good.c_str());
}

TEST(StatementRunner, EngineResultKeepsPositiveCountersInTheirOrder) {
  cypher::executor::QueryResult engine;
  engine.columns = {"a"};
  engine.records = {{CypherValue::integer(1)}};
  engine.statistics.labels_added = 3;
  engine.statistics.nodes_created = 3;
  engine.statistics.indexes_removed = 1;
  engine.statistics.constraints_added = 5;
  engine.plan = CypherValue::map({});
  const ShellQueryResult r = embedded_result_from_engine(std::move(engine));
  ASSERT_EQ(r.summary.size(), 3u);
  EXPECT_EQ(r.summary[0].first, "nodes_created");
  EXPECT_EQ(r.summary[0].second, PackStreamValue::integer(3));
  EXPECT_EQ(r.summary[1].first, "labels_added");
  EXPECT_EQ(r.summary[2].first, "indexes_removed");
  EXPECT_EQ(r.columns, std::vector<std::string>{"a"});
  EXPECT_EQ(r.rows.size(), 1u);
  EXPECT_TRUE(r.plan.has_value());
  EXPECT_FALSE(r.database.has_value());
}

}  // namespace
}  // namespace lumivale::cli
