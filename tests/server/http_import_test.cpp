// The script import in process: how failed statements are shown, and what a statement meets
// when the store refuses it (no reader slot, a read-only database).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>

#include <optional>
#include <string>
#include <vector>

#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "http_test_util.h"
#include "platform/file.h"
#include "registry_test_util.h"
#include "server/registry/data_directory.h"
#include "server/registry/database_handle.h"
#include "server/http/routes/import_route.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

TEST(http_import, ShownStatementsAreCutAtACharacterStart) {
  const std::string ascii(500, 'x');
  const std::string e_acute = "\xC3\xA9";
  const std::string two_at_200 = std::string(199, 'a') + e_acute + "tail";   // bytes 200 and 201
  const std::string three_at_199 = std::string(198, 'a') + "\xE2\x82\xAC" + "z";  // 199..201
  const std::string four_at_200 = std::string(199, 'a') + "\xF0\x9F\x98\x80";     // 200..203
  const std::string ends_at_200 = std::string(198, 'a') + e_acute + "z";
  struct Case {
    std::string text;
    std::size_t kept;
  };
  const Case cases[] = {
      {"", 0},          {"RETURN x", 8},       {ascii, 200},        {std::string(200, 'y'), 200},
      {two_at_200, 199}, {three_at_199, 198}, {four_at_200, 199}, {ends_at_200, 200},
  };
  for (const Case& c : cases) {
    const std::string_view cut = cut_at_character(c.text, 200);
    EXPECT_EQ(cut.size(), c.kept) << c.text.size();
    EXPECT_EQ(cut, std::string_view(c.text).substr(0, c.kept));
  }
}

std::string import(const Router& router, const std::string& body) {
  const HttpResponse r = testing::send(
      router, testing::request("POST", "/api/import",
                               {{"x-api-key", testing::kTestKey}, {"content-type", "application/json"}},
                               body));
  return std::to_string(r.status) + " " + r.body;
}

TEST(http_import, AStatementWithoutAReaderSlotGetsTheStoreTextAlone) {
  auto graph = std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt);
  HttpState state = testing::test_state();
  state.registry = registry::DatabaseRegistry::in_memory("main", graph);
  const auto router = build_router(state);

  std::vector<core::ReadTx> held;
  for (;;) {
    try {
      held.push_back(graph->begin_read());
    } catch (const std::exception&) {
      break;
    }
  }
  ASSERT_EQ(held.size(), 64u);
  // The read finds no slot; the write needs none and goes through.
  const std::string answer = import(*router, R"j({"cypher":"MATCH (n) RETURN n; CREATE (:A)"})j");
  EXPECT_NE(answer.find(R"j("errors":[{"error":"too many concurrent readers (max 64)",)j"
                        R"j("statement":"MATCH (n) RETURN n"}],"executed":1,)j"),
            std::string::npos)
      << answer;
  held.clear();
  const std::string after = import(*router, R"j({"cypher":"MATCH (n:A) RETURN n"})j");
  EXPECT_NE(after.find(R"("errors":[],"executed":1,)"), std::string::npos) << after;
}

TEST(http_import, TheRouteTakesBodiesUpTo512MiB) {
  const auto router = build_router(testing::test_state());
  bool seen = false;
  for (const auto& route : router->routes()) {
    if (route.pattern != "/api/import") continue;
    seen = true;
    EXPECT_EQ(route.body_limit, std::optional<std::size_t>(536'870'912));
  }
  EXPECT_TRUE(seen);
}

TEST(http_import, AFailedCommitIsReportedAndCountsNothing) {
  ::setenv("LUMIVALE_DURABILITY", "wal", 1);
  registry::testing::TempDir dir;
  auto registry = registry::open_databases(dir.path(), "main", std::nullopt).registry;
  ::unsetenv("LUMIVALE_DURABILITY");
  HttpState state = testing::test_state();
  state.registry = registry;
  const auto router = build_router(state);
  registry->save_all();
  ASSERT_FALSE(registry->default_database()->modified());

  std::string answer;
  {
    // The redo log cannot be written: every commit fails and undoes itself.
    platform::set_file_fault_hook([](platform::FileFault f, const std::filesystem::path&) {
      return f == platform::FileFault::kWrite ? ENOSPC : 0;
    });
    answer = import(*router, R"j({"cypher":"CREATE (:A {x: 1}); RETURN 1"})j");
    platform::set_file_fault_hook({});
  }
  EXPECT_TRUE(answer.starts_with(R"(200 {"errors":[{"error":"runtime error: commit failed: )"))
      << answer;
  EXPECT_NE(answer.find(R"j("statement":"CREATE (:A {x: 1})"}],"executed":1,"stats":{"labels_added":0,)j"
                        R"j("labels_removed":0,"nodes_created":0,)j"),
            std::string::npos)
      << answer;
  EXPECT_FALSE(registry->default_database()->modified());
  EXPECT_EQ(registry->default_database()->node_count(), 0u);
}

}  // namespace
}  // namespace lumivale::server::http
