// The write-query hook: the one-time slot, and the statement run as its own write transaction.
#include "server/bolt/write_query_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/graph/constraints.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {
namespace {

using registry::DatabaseRegistry;

std::shared_ptr<DatabaseRegistry> fresh_registry() {
  return DatabaseRegistry::in_memory("main",
                                     std::make_shared<core::SharedGraph>(core::GraphStore()));
}

std::uint64_t count(DatabaseRegistry& r, std::string_view label) {
  core::ReadTx read = r.default_database()->graph().begin_read();
  return read.nodes_with_label(label).size();
}

TEST(write_query_hook, ASecondInstallationKeepsTheFirstAndDropsItsOwnReference) {
  std::atomic<int> first_calls{0}, second_calls{0};
  set_write_query_hook([&](std::string_view) -> std::optional<std::string> {
    ++first_calls;
    return std::nullopt;
  });
  const WriteQueryHook* installed = write_query_hook();
  ASSERT_NE(installed, nullptr);
  auto token = std::make_shared<int>(0);
  set_write_query_hook([&, token](std::string_view) -> std::optional<std::string> {
    ++second_calls;
    return std::nullopt;
  });
  EXPECT_EQ(write_query_hook(), installed);
  EXPECT_EQ(token.use_count(), 1) << "the refused hook is dropped at once";
  (*installed)("RETURN 1");
  EXPECT_EQ(second_calls, 0);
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
  EXPECT_EQ(hook("CREATE (:H)"), std::nullopt);
  EXPECT_EQ(count(*r, "H"), 1u);
  std::weak_ptr<DatabaseRegistry> weak = r;
  r.reset();
  EXPECT_TRUE(weak.expired()) << "the hook holds no reference that keeps the databases open";
  EXPECT_EQ(hook("CREATE (:H)"), std::optional<std::string>("the server has stopped"));
}

}  // namespace
}  // namespace lumivale::server::bolt
