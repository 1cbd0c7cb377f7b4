// The script import in process: how failed statements are shown, and what a statement meets
// when the store refuses it (no reader slot, a read-only database).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "http_test_util.h"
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

}  // namespace
}  // namespace lumivale::server::http
