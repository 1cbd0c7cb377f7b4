// The body of a failed query: the plain error body in Cypher, the GQL status object in GQL with
// the fault's line and column counted in characters.
#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_error.h"
#include "server/http/routes/query.h"

namespace lumivale::server::http {
namespace {

using cypher::CypherError;

std::string text_of(const JsonValue& v) {
  std::string out;
  cypher::functions::write_json(out, v);
  return out;
}

TEST(QueryErrorBody, CypherDialectHasOnlyTheError) {
  const CypherError errors[] = {
      CypherError::syntax("unexpected end of input", 9),
      CypherError::runtime("commit failed: disk full"),
      CypherError::semantic("variable `x` not defined"),
  };
  for (const CypherError& e : errors) {
    std::string expected = "{\"error\":";
    cypher::functions::write_json_string(expected, e.what());
    expected += "}";
    EXPECT_EQ(text_of(map_query_error(false, e, "MATCH (n) RETURN")), expected);
  }
}

TEST(QueryErrorBody, GqlStatusByKind) {
  const struct {
    CypherError error;
    const char* code;
    const char* condition;
  } cases[] = {
      {CypherError::semantic("database 'g2' already exists"), "42000",
       "syntax error or access rule violation"},
      {CypherError::type("expected an integer"), "22000", "data exception"},
      {CypherError(core::GraphError(core::GraphError::NodeNotFound{3})), "22000", "data exception"},
      {CypherError::runtime("query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)"), "40000",
       "transaction rollback"},
      {CypherError::runtime("commit failed: disk full"), "40000", "transaction rollback"},
  };
  for (const auto& c : cases) {
    std::string message;
    cypher::functions::write_json_string(message, c.error.what());
    // No position outside Syntax errors; members in byte order.
    const std::string expected = "{\"error\":" + message +
                                 ",\"gql_status_object\":{\"condition\":\"" + c.condition +
                                 "\",\"gql_status\":\"" + c.code + "\",\"message\":" + message +
                                 ",\"nested_status_objects\":[],\"statement_text\":\"RETURN "
                                 "1\",\"statement_type\":\"query\"}}";
    EXPECT_EQ(text_of(map_query_error(true, c.error, "RETURN 1")), expected) << c.error.what();
  }
}

TEST(QueryErrorBody, SyntaxPositionInCharacters) {
  const struct {
    std::string text;
    std::size_t offset;
    std::uint64_t line, column;
  } cases[] = {
      {"RETURN", 0, 1, 1},
      {"MATCH (n)\nRETURN n +", 20, 2, 11},
      {"123456789\nabcdefghijk", 19, 2, 10},
      // A two-byte character counts one column, two bytes of offset.
      {"RETURN '\xC3\xA9' +", 12, 1, 12},
      // An offset inside a character counts that character, since it begins before the offset.
      {"'\xC3\xA9'", 2, 1, 3},
      {"a\r\nb", 3, 2, 1},
      {"ab\n", 99, 2, 1},
      {"", 5, 1, 1},
  };
  for (const auto& c : cases) {
    const JsonValue body =
        map_query_error(true, CypherError::syntax("expected an expression", c.offset), c.text);
    const auto& status = std::get<cypher::functions::JsonObject>(
        std::get<cypher::functions::JsonObject>(body.data).at("gql_status_object").data);
    EXPECT_EQ(std::get<std::string>(status.at("gql_status").data), "42000");
    EXPECT_EQ(std::get<std::string>(status.at("statement_text").data), c.text);
    EXPECT_EQ(text_of(status.at("position")),
              "{\"column\":" + std::to_string(c.column) + ",\"line\":" + std::to_string(c.line) +
                  ",\"offset\":" + std::to_string(c.offset) + "}")
        << c.text << " @" << c.offset;
  }
}

}  // namespace
}  // namespace lumivale::server::http
