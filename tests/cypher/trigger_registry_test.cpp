// The trigger registry and the apoc.trigger.* procedures: stored order against listing order,
// replacement, pausing, the per-database split, the procedures' argument rules, and that only the
// statement's own database fires its triggers.
#include "cypher/apoc_base/trigger_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/result_stream.h"
#include "cypher/procedure/procedure_effects.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"

namespace lumivale::cypher {
namespace {

using apoc_trigger::Trigger;

std::string names(const std::vector<Trigger>& triggers) {
  std::string out;
  for (const Trigger& t : triggers) out += (out.empty() ? "" : ",") + t.name;
  return out;
}

Trigger make(std::string name, std::string database = "", std::string query = "RETURN 1") {
  Trigger t;
  t.name = std::move(name);
  t.query = std::move(query);
  t.database = std::move(database);
  return t;
}

// Statements of one database: the session's database is set for the whole test.
struct TriggerRegistry : ::testing::Test {
  void SetUp() override { clear(); }
  void TearDown() override {
    session::set_session_database(std::nullopt);
    session::set_session_user(std::nullopt);
    session::set_session_by_api_key(false);
    session::replace_admin_check_for_testing(nullptr);
    clear();
  }
  static void clear() {
    for (const char* db : {"", "a", "b"}) apoc_trigger::take_all_triggers(db);
  }

  std::string run(const std::string& query, const char* database = "") {
    session::set_session_database(std::string(database));
    std::string out;
    try {
      for (const auto& record : session::execute_query(graph, query, {}).records) {
        if (!out.empty()) out += " ";
        out += values::fmt_value(CypherValue::list(record));
      }
    } catch (const CypherError& e) {
      out = std::string("error: ") + e.what();
    }
    return out;
  }

  core::GraphStore graph;
};

TEST_F(TriggerRegistry, StoredOrderIsInsertionOrderAndListingIsByName) {
  EXPECT_FALSE(apoc_trigger::add_trigger(make("b", "", "RETURN 'old'")));
  EXPECT_FALSE(apoc_trigger::add_trigger(make("a")));
  apoc_trigger::set_trigger_paused("", "b", true);
  const std::optional<Trigger> replaced = apoc_trigger::add_trigger(make("b", "", "RETURN 'new'"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->query, "RETURN 'old'");
  // Names sort by their bytes: upper case before lower, a prefix before its extensions.
  apoc_trigger::add_trigger(make("ab"));
  apoc_trigger::add_trigger(make("B"));
  EXPECT_EQ(names(apoc_trigger::list_triggers("")), "B,a,ab,b");
  const std::vector<Trigger> taken = apoc_trigger::take_all_triggers("");
  EXPECT_EQ(names(taken), "a,b,ab,B");
  // The replacement holds the new statement and is no longer paused.
  EXPECT_EQ(taken[1].query, "RETURN 'new'");
  EXPECT_FALSE(taken[1].paused);
  EXPECT_EQ(names(apoc_trigger::list_triggers("")), "");
}

TEST_F(TriggerRegistry, PausingAndRemovingAnswerWithCopiesOrNothing) {
  Trigger t = make("t");
  t.params.emplace("limit", CypherValue::integer(5));
  apoc_trigger::add_trigger(std::move(t));
  EXPECT_TRUE(apoc_trigger::any_active_trigger(""));
  std::optional<Trigger> paused = apoc_trigger::set_trigger_paused("", "t", true);
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->paused);
  // A copy: changing it leaves the stored trigger as it is.
  paused->params.clear();
  EXPECT_EQ(apoc_trigger::list_triggers("")[0].params.size(), 1u);
  EXPECT_TRUE(apoc_trigger::list_triggers("")[0].paused);
  EXPECT_FALSE(apoc_trigger::any_active_trigger(""));
  EXPECT_FALSE(apoc_trigger::set_trigger_paused("", "absent", true));
  EXPECT_FALSE(apoc_trigger::set_trigger_paused("", "T", true));  // names are case-sensitive
  ASSERT_TRUE(apoc_trigger::set_trigger_paused("", "t", false));
  EXPECT_TRUE(apoc_trigger::any_active_trigger(""));
  EXPECT_FALSE(apoc_trigger::remove_trigger("", "absent"));
  ASSERT_TRUE(apoc_trigger::remove_trigger("", "t"));
  EXPECT_FALSE(apoc_trigger::remove_trigger("", "t"));
  EXPECT_FALSE(apoc_trigger::any_active_trigger(""));
}

TEST_F(TriggerRegistry, EachDatabaseSeesOnlyItsOwnTriggers) {
  apoc_trigger::add_trigger(make("t", "a", "RETURN 'a'"));
  apoc_trigger::add_trigger(make("t", "b", "RETURN 'b'"));  // another database: no replacement
  apoc_trigger::add_trigger(make("u", "b"));
  EXPECT_EQ(names(apoc_trigger::list_triggers("a")), "t");
  EXPECT_EQ(names(apoc_trigger::list_triggers("b")), "t,u");
  EXPECT_EQ(names(apoc_trigger::list_triggers("")), "");
  EXPECT_FALSE(apoc_trigger::any_active_trigger(""));
  apoc_trigger::set_trigger_paused("a", "t", true);
  EXPECT_FALSE(apoc_trigger::any_active_trigger("a"));
  EXPECT_TRUE(apoc_trigger::any_active_trigger("b"));
  EXPECT_FALSE(apoc_trigger::remove_trigger("a", "u"));
  EXPECT_EQ(names(apoc_trigger::take_all_triggers("a")), "t");
  EXPECT_EQ(apoc_trigger::list_triggers("b")[0].query, "RETURN 'b'");
}

TEST_F(TriggerRegistry, ATriggerFiresOnlyForStatementsOfItsDatabase) {
  EXPECT_EQ(run("CALL apoc.trigger.add('log', 'UNWIND $createdNodes AS n CREATE (:Log)') "
                "YIELD name RETURN name",
                "a"),
            "[\"log\"]");
  run("CREATE (:X), (:X)", "a");
  run("CREATE (:X)", "b");
  run("CREATE (:X)");
  EXPECT_EQ(run("MATCH (l:Log) RETURN count(l)"), "[2]");
  EXPECT_EQ(run("CALL apoc.trigger.list() YIELD name RETURN name", "b"), "");
  EXPECT_EQ(run("CALL apoc.trigger.remove('log') YIELD name RETURN name", "b"), "");
  EXPECT_EQ(run("CALL apoc.trigger.list() YIELD name RETURN name", "a"), "[\"log\"]");
}

TEST_F(TriggerRegistry, ProceduresFollowTheirArgumentRules) {
  struct Case {
    const char* query;
    const char* expected;
  };
  const char* row = " YIELD name, query, selector, params, installed, paused "
                    "RETURN name, query, selector, params, installed, paused";
  const Case cases[] = {
      {"CALL apoc.trigger.add('t', 'RETURN 1', {phase: 'after'}, {params: {limit: 5}, x: 1})",
       R"(["t", "RETURN 1", {phase: "after"}, {limit: 5}, true, false])"},
      // A selector or config of another kind, or a config whose params is no map, is empty.
      {"CALL apoc.trigger.add('t', 'RETURN 2', 'after', {params: 5})",
       R"(["t", "RETURN 2", {}, {}, true, false])"},
      {"CALL apoc.trigger.add('t', 'RETURN 3', null, [1])",
       R"(["t", "RETURN 3", {}, {}, true, false])"},
      // The database argument is never evaluated, so a failing one does no harm.
      {"CALL apoc.trigger.install(1 / 0, 'i', 'RETURN 4')",
       R"(["i", "RETURN 4", {}, {}, true, false])"},
      {"CALL apoc.trigger.stop(1 / 0, 'i')", R"(["i", "RETURN 4", {}, {}, true, true])"},
      {"CALL apoc.trigger.pause('t')", R"(["t", "RETURN 3", {}, {}, true, true])"},
      {"CALL apoc.trigger.resume('t')", R"(["t", "RETURN 3", {}, {}, true, false])"},
      {"CALL apoc.trigger.start(1 / 0, 'i')", R"(["i", "RETURN 4", {}, {}, true, false])"},
      // Names or statements that are not Strings, and absent names: no row, no error.
      {"CALL apoc.trigger.add(1, 'RETURN 1')", ""},
      {"CALL apoc.trigger.add('n', 7)", ""},
      {"CALL apoc.trigger.pause('absent')", ""},
      {"CALL apoc.trigger.resume(null)", ""},
      {"CALL apoc.trigger.drop(1 / 0, 'absent')", ""},
      {"CALL apoc.trigger.list()",
       R"(["i", "RETURN 4", {}, {}, true, false] ["t", "RETURN 3", {}, {}, true, false])"},
      {"CALL apoc.trigger.drop(1 / 0, 'i')", R"(["i", "RETURN 4", {}, {}, true, false])"},
      {"CALL apoc.trigger.show()", R"(["t", "RETURN 3", {}, {}, true, false])"},
      // Missing required arguments are named by their position, shifted by the database one.
      {"CALL apoc.trigger.add()", "error: semantic error: apoc.trigger.add is missing argument 1"},
      {"CALL apoc.trigger.add('x')",
       "error: semantic error: apoc.trigger.add is missing argument 2"},
      {"CALL apoc.trigger.install('db', 'x')",
       "error: semantic error: apoc.trigger.install is missing argument 3"},
      {"CALL apoc.trigger.stop('db')",
       "error: semantic error: apoc.trigger.stop is missing argument 2"},
      {"CALL apoc.trigger.remove()",
       "error: semantic error: apoc.trigger.remove is missing argument 1"},
      // An optional argument that fails to evaluate ends the call.
      {"CALL apoc.trigger.add('x', 'RETURN 1', 1 / 0)",
       "error: type error: division by zero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string(c.query) + row), c.expected) << c.query;
  }
}

TEST_F(TriggerRegistry, ASyntaxErrorStoresNothingAndEndsTheCall) {
  run("CALL apoc.trigger.add('keep', 'RETURN 1')");
  const std::string answer =
      run("UNWIND ['x', 'y'] AS n CALL apoc.trigger.add(n, CASE n WHEN 'y' THEN 'CREATE (' "
          "ELSE 'RETURN 1' END) YIELD name RETURN name");
  EXPECT_EQ(answer.rfind("error: syntax error at position", 0), 0u) << answer;
  // The row before the failing one stays added; the failing one added nothing.
  EXPECT_EQ(names(apoc_trigger::list_triggers("")), "keep,x");
  EXPECT_EQ(run("CALL apoc.trigger.add('bad', 'MATCH (') YIELD name RETURN name")
                .rfind("error: syntax error at position", 0),
            0u);
  EXPECT_EQ(names(apoc_trigger::list_triggers("")), "keep,x");
}

TEST_F(TriggerRegistry, RemoveAllAndListRepeatTheirRowsPerInputRow) {
  run("CALL apoc.trigger.add('b', 'RETURN 1')");
  run("CALL apoc.trigger.add('a', 'RETURN 1')");
  EXPECT_EQ(run("UNWIND [1, 2] AS i CALL apoc.trigger.list() YIELD name RETURN i, name"),
            "[1, \"a\"] [1, \"b\"] [2, \"a\"] [2, \"b\"]");
  // Stored order, read once for the whole call.
  EXPECT_EQ(run("UNWIND [1, 2] AS i CALL apoc.trigger.removeAll() YIELD name RETURN i, name"),
            "[1, \"b\"] [1, \"a\"] [2, \"b\"] [2, \"a\"]");
  EXPECT_EQ(names(apoc_trigger::list_triggers("")), "");
  // Without input rows the registry still empties and nothing comes back.
  run("CALL apoc.trigger.add('c', 'RETURN 1')");
  EXPECT_EQ(run("UNWIND [] AS i CALL apoc.trigger.dropAll('db') YIELD name RETURN name"), "");
  EXPECT_EQ(names(apoc_trigger::list_triggers("")), "");
}

TEST_F(TriggerRegistry, ChangingTriggersIsAnAdminEffectAndMakesTheStatementWrite) {
  struct Case {
    const char* query;
    bool admin;
    bool writes;
  };
  const Case cases[] = {
      {"CALL apoc.trigger.add('t', 'RETURN 1')", true, true},
      {"CALL apoc.trigger.removeall()", true, true},
      {"CALL apoc.trigger.list()", false, false},
      {"CALL apoc.trigger.show()", false, false},
      // Inside a subquery the call still counts.
      {"CALL { CALL apoc.trigger.pause('t') YIELD name RETURN name } RETURN name", true, true},
      {"CALL apoc.periodic.list()", false, false},
      {"CALL apoc.periodic.cancel('j')", false, true},
  };
  for (const Case& c : cases) {
    const session::PreparedQuery prepared = session::prepare_query(graph, c.query, {});
    EXPECT_EQ(prepared.admin, c.admin) << c.query;
    EXPECT_EQ(prepared.kind != session::QueryKind::Read, c.writes) << c.query;
  }
  EXPECT_EQ(procedure::procedure_effect("apoc.trigger.dropAll"), procedure::ProcedureEffect::Admin);
  EXPECT_EQ(procedure::procedure_effect_name(procedure::ProcedureEffect::Admin), "admin");
}

TEST_F(TriggerRegistry, OnlyAnAdministratorChangesTriggersEvenThroughNestedCypher) {
  // "boss" by name, or whoever holds the key.
  session::replace_admin_check_for_testing(
      [](const session::Principal& caller) { return caller.by_api_key || caller.user == "boss"; });
  session::set_session_user("boss");
  EXPECT_EQ(run("CALL apoc.trigger.add('t', 'RETURN 1') YIELD name RETURN name"), "[\"t\"]");
  session::set_session_user("ed");
  const char* refused = "error: semantic error: admin privilege required";
  const char* changes[] = {
      "CALL apoc.trigger.add('u', 'RETURN 1')",
      "CALL apoc.trigger.pause('t')",
      "CALL apoc.trigger.removeAll()",
      "CALL apoc.trigger.drop('db', 't')",
      // The outer plan only runs Cypher; the procedure inside is refused all the same.
      "CALL apoc.cypher.doIt(\"CALL apoc.trigger.remove('t') YIELD name RETURN name\", {})",
  };
  for (const char* query : changes) EXPECT_EQ(run(query), refused) << query;
  EXPECT_EQ(run("CALL apoc.trigger.list() YIELD name, paused RETURN name, paused"),
            "[\"t\", false]");
  // The same user name, by the key: the check learns how the caller came, nested Cypher included.
  session::set_session_by_api_key(true);
  EXPECT_EQ(run("CALL apoc.cypher.doIt(\"CALL apoc.trigger.pause('t') YIELD name RETURN name\", {})"),
            "[{name: \"t\"}]");
  EXPECT_EQ(run("CALL apoc.trigger.list() YIELD name, paused RETURN name, paused"),
            "[\"t\", true]");
}

// A statement's workers run on threads that never saw the front end's per-thread settings: the
// statement's context carries its caller, the key included, to each worker's copy.
TEST_F(TriggerRegistry, AParallelWorkerChecksTheCallerItsStatementStartedFor) {
  session::replace_admin_check_for_testing(
      [](const session::Principal& caller) { return caller.by_api_key; });
  // What an admin check on a worker thread of the statement opened by `by_key` answers.
  auto worker_answer = [&](bool by_key) {
    session::set_session_user("api-user");
    session::set_session_by_api_key(by_key);
    const session::PreparedQuery prepared =
        session::prepare_query(graph, "UNWIND range(1, 3) AS i RETURN i", {});
    session::PreparedStream opened = session::open_prepared_stream(graph, prepared, {});
    session::set_session_user(std::nullopt);
    session::set_session_by_api_key(false);
    auto* stream = std::get_if<executor::ResultStream>(&opened);
    if (stream == nullptr) return std::string("no stream");
    std::string answer;
    std::thread worker([&] {
      eval::QueryContext copy = stream->context().worker_copy();
      eval::QueryContextGuard guard(copy);
      try {
        session::require_admin_privilege();
        answer = "allowed";
      } catch (const CypherError& e) {
        answer = e.what();
      }
    });
    worker.join();
    return answer;
  };
  EXPECT_EQ(worker_answer(true), "allowed");
  // The name alone brings no rights, on a worker as on the statement's own thread.
  EXPECT_EQ(worker_answer(false), "semantic error: admin privilege required");
}

}  // namespace
}  // namespace lumivale::cypher
