// The write-query hook: the one-time slot, and the statement run as its own write transaction on
// the requested database with the requesting user's rights.
#include "server/bolt/write_query_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/graph/constraints.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/write_query_hook.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {
namespace {

using cypher::session::WriteQueryHook;
using cypher::session::WriteQueryRequest;
using registry::DatabaseRegistry;

std::shared_ptr<DatabaseRegistry> fresh_registry() {
  return DatabaseRegistry::in_memory("main",
                                     std::make_shared<core::SharedGraph>(core::GraphStore()));
}

std::uint64_t count(DatabaseRegistry& r, std::string_view label, std::string_view db = {}) {
  auto handle = db.empty() ? r.default_database() : r.get(db);
  core::ReadTx read = handle->graph().begin_read();
  return read.nodes_with_label(label).size();
}

TEST(write_query_hook, ASecondInstallationKeepsTheFirstAndDropsItsOwnReference) {
  // The slot is process-wide and filled once: whatever filled it first in this program stays, and
  // every later installation is refused.
  if (cypher::session::write_query_hook_installed()) {
    GTEST_SKIP() << "an earlier test of this program filled the slot (ctest runs each test alone)";
  }
  static std::atomic<int> first_calls{0}, second_calls{0};
  cypher::session::set_write_query_hook([](const WriteQueryRequest&) -> std::optional<std::string> {
    ++first_calls;
    return std::string("first");
  });
  ASSERT_TRUE(cypher::session::write_query_hook_installed());
  auto token = std::make_shared<int>(0);
  cypher::session::set_write_query_hook(
      [token](const WriteQueryRequest&) -> std::optional<std::string> {
        ++second_calls;
        return std::string("second");
      });
  EXPECT_EQ(token.use_count(), 1) << "the refused hook is dropped at once";
  EXPECT_EQ(cypher::session::run_write_query_hook({"RETURN 1", "", ""}),
            std::optional<std::string>("first"));
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
}

TEST(write_query_hook, ARequestWritesIntoItsOwnDatabaseOnly) {
  auto r = fresh_registry();
  r->create_database("b");
  r->create_alias("bee", "b");
  struct Case {
    const char* database;
    std::optional<std::string> answer;
    std::uint64_t in_main, in_b;
  };
  const Case cases[] = {
      {"b", std::nullopt, 0, 1},
      {"bee", std::nullopt, 0, 2},  // through the alias
      {"", std::nullopt, 1, 2},     // empty: the default database
      {"main", std::nullopt, 2, 2},
      {"gone", "database 'gone' not found", 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_write_query_hook(*r, nullptr, {"CREATE (:T)", c.database, ""}), c.answer)
        << c.database;
    EXPECT_EQ(count(*r, "T"), c.in_main) << c.database;
    EXPECT_EQ(count(*r, "T", "b"), c.in_b) << c.database;
  }
  // The statement sees its database's name, as a client statement on it would.
  EXPECT_EQ(run_write_query_hook(*r, nullptr, {"UNWIND [1] AS x CREATE (:Seen)", "b", ""}),
            std::nullopt);
  EXPECT_TRUE(r->get("b")->modified());
}

TEST(write_query_hook, EachRunPassesTheGateOfItsUsersCurrentRole) {
  auto r = fresh_registry();
  auto users = auth::SharedAuthCatalog::create();
  users->add_user("reader", "pw-reader-1", auth::Role::READER);
  users->add_user("editor", "pw-editor-1", auth::Role::EDITOR);
  users->add_user("admin", "pw-admin-1", auth::Role::ADMIN);
  // A catalogue user who bears the name the API key's holder is shown under.
  users->add_user("api-user", "pw-named-1", auth::Role::READER);
  struct Case {
    const char* user;
    const char* text;
    std::optional<std::string> answer;
    bool by_api_key = false;
  };
  const char* add = "CALL apoc.trigger.add('t', 'RETURN 1') YIELD name RETURN name";
  const Case cases[] = {
      {"reader", "CREATE (:R)", "write privilege required"},
      {"reader", "MATCH (n) RETURN count(n)", std::nullopt},  // reading is a reader's right
      {"editor", "CREATE (:R)", std::nullopt},
      {"editor", add, "admin privilege required"},
      {"reader", add, "admin privilege required"},
      {"admin", "CREATE (:R)", std::nullopt},
      {"nobody", "CREATE (:R)", "authentication required"},
      {"", "CREATE (:R)", "authentication required"},
      // The key's holder has every right, under whatever name it is shown; the catalogue's user
      // of that name only its own role's.
      {"api-user", "CREATE (:R)", std::nullopt, true},
      {"api-user", add, std::nullopt, true},
      {"", "CREATE (:R)", std::nullopt, true},
      {"api-user", "CREATE (:R)", "write privilege required"},
      {"api-user", add, "admin privilege required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_write_query_hook(*r, users.get(), {c.text, "", c.user, c.by_api_key}), c.answer)
        << c.user << (c.by_api_key ? " (by the key)" : "") << ": " << c.text;
  }
  EXPECT_EQ(count(*r, "R"), 4u)
      << "only the editor's, the admin's and the key holder's writes remain";
  // A role changed since submission holds from the next run on.
  users->update_user("editor", std::nullopt, auth::Role::READER);
  EXPECT_EQ(run_write_query_hook(*r, users.get(), {"CREATE (:R)", "", "editor"}),
            std::optional<std::string>("write privilege required"));
  EXPECT_EQ(count(*r, "R"), 4u);
}

TEST(write_query_hook, TheAdminCheckGivesTheKeyHolderAdministrationAndANamesakeItsOwnRole) {
  auto users = auth::SharedAuthCatalog::create();
  const cypher::session::AdminCheck open = make_admin_check(users);
  // No users: everybody administers.
  EXPECT_TRUE(open(cypher::session::Principal()));
  EXPECT_TRUE(open(cypher::session::Principal("api-user")));
  users->add_user("admin", "pw-admin-1", auth::Role::ADMIN);
  users->add_user("api-user", "pw-named-1", auth::Role::EDITOR);
  const cypher::session::AdminCheck check = make_admin_check(users);
  struct Case {
    std::optional<std::string> user;
    bool by_api_key;
    bool administers;
  };
  const Case cases[] = {
      {"api-user", true, true},   {std::nullopt, true, true},   {"admin", false, true},
      {"api-user", false, false}, {"gone", false, false},       {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    cypher::session::Principal caller(c.user);
    caller.by_api_key = c.by_api_key;
    EXPECT_EQ(check(caller), c.administers)
        << c.user.value_or("(none)") << (c.by_api_key ? " by the key" : "");
  }
}

TEST(write_query_hook, FailuresLeaveNothingAndSuccessMarksTheDatabase) {
  auto r = fresh_registry();
  {
    core::WriteTx tx = r->default_database()->graph().begin_write();
    tx.create_node({"U"}, {{"k", core::PropertyValue(std::int64_t{1})}});
    tx.create_node_constraint("u_k", "U", "k", core::ConstraintKind::unique());
    tx.commit();
  }
  r->default_database()->set_modified(false);

  const std::optional<std::string> syntax = run_write_query_hook(*r, "CREATE (");
  ASSERT_TRUE(syntax);
  EXPECT_EQ(*syntax, "syntax error at position 8: expected RParen, found Eof");
  EXPECT_FALSE(r->default_database()->modified());

  // The first CREATE succeeds, the second breaks the constraint: neither remains.
  const std::optional<std::string> broken =
      run_write_query_hook(*r, "CREATE (:U {k: 2}) CREATE (:U {k: 1})");
  ASSERT_TRUE(broken);
  EXPECT_EQ(count(*r, "U"), 1u);
  EXPECT_FALSE(r->default_database()->modified());

  EXPECT_EQ(run_write_query_hook(*r, "CREATE (:U {k: 3})"), std::nullopt);
  EXPECT_EQ(count(*r, "U"), 2u);
  EXPECT_TRUE(r->default_database()->modified());

  // A read commits an empty transaction and still marks the database.
  r->default_database()->set_modified(false);
  EXPECT_EQ(run_write_query_hook(*r, "MATCH (n) RETURN count(n)"), std::nullopt);
  EXPECT_TRUE(r->default_database()->modified());
}

TEST(write_query_hook, ACallWaitsForTheWriterLockThenRuns) {
  auto r = fresh_registry();
  std::optional<core::WriteTx> holder(r->default_database()->graph().begin_write());
  holder->create_node({"First"}, {});
  std::atomic<bool> done{false};
  std::optional<std::string> answer = std::string("not run");
  std::thread caller([&] {
    answer = run_write_query_hook(*r, "MATCH (f:First) CREATE (:Second)");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "the call waits while another transaction holds the lock";
  holder->commit();
  holder.reset();
  caller.join();
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(count(*r, "Second"), 1u) << "it ran after the commit and saw its node";
}

TEST(write_query_hook, TheInstalledHookReleasesTheServerWhenItEnds) {
  auto r = fresh_registry();
  WriteQueryHook hook = make_write_query_hook(r);
  EXPECT_EQ(hook({"CREATE (:H)", "", ""}), std::nullopt);
  EXPECT_EQ(count(*r, "H"), 1u);
  std::weak_ptr<DatabaseRegistry> weak = r;
  r.reset();
  EXPECT_TRUE(weak.expired()) << "the hook holds no reference that keeps the databases open";
  EXPECT_EQ(hook({"CREATE (:H)", "", ""}),
            std::optional<std::string>("the server has stopped"));
}

}  // namespace
}  // namespace lumivale::server::bolt
