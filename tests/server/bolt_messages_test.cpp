// Client messages into requests, answers into bytes, and the masked debug form of requests.
#include <gtest/gtest.h>

#include "server/bolt/messages.h"
#include "server/bolt/server_error.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"
#include "tests/server/wire_test_util.h"

namespace lumivale::server::bolt {
namespace {

using testing::encoded_hex;
using testing::hex_bytes;
using V = PackStreamValue;

// The request's debug form, or the error's display text.
std::string request_text(std::string_view hex) {
  try {
    return debug_text(decode_client_message(packstream::decode_value(hex_bytes(hex))));
  } catch (const ServerError& e) {
    return e.what();
  }
}

TEST(bolt_messages, ClientMessagesDecodeTable) {
  const struct {
    const char* hex;
    const char* text;
  } cases[] = {
      {"B0 01", "Hello { extra: [] }"},
      {"B1 01 C0", "Hello { extra: [] }"},
      {"B1 01 A1 81 61 01", "Hello { extra: [(\"a\", Integer(1))] }"},
      {"B1 01 01", "protocol error: expected map at field 0, got Integer(1)"},
      {"B1 6A A0", "Logon { auth: [] }"},
      {"B0 6B", "Logoff"},
      {"B0 10", "protocol error: missing field"},
      {"B1 10 01", "protocol error: expected string at field 0, got Integer(1)"},
      {"B1 10 80", "Run { query: \"\", parameters: [], extra: [] }"},
      {"B4 10 80 A0 A0 01", "Run { query: \"\", parameters: [], extra: [] }"},
      {"B3 10 81 78 A1 81 70 C3 C0",
       "Run { query: \"x\", parameters: [(\"p\", ******)], extra: [] }"},
      {"B2 10 80 90", "protocol error: expected map at field 1, got List([])"},
      {"B3 10 80 A0 81 78", "protocol error: expected map at field 2, got String(\"x\")"},
      {"B0 3F", "Pull { extra: [] }"},
      {"B1 3F A1 81 6E 0F", "Pull { extra: [(\"n\", Integer(15))] }"},
      {"B0 2F", "Discard { extra: [] }"},
      {"B1 11 A0", "Begin { extra: [] }"},
      {"B0 12", "Commit"},
      {"B1 13 01", "Rollback"},
      {"B0 0F", "Reset"},
      {"B0 02", "Goodbye"},
      {"B1 54 81 61", "Telemetry { api: 0 }"},
      {"B1 54 05", "Telemetry { api: 5 }"},
      {"B0 54", "Telemetry { api: 0 }"},
      {"B3 66 A0 93 81 61 01 81 62 C0",
       "Route { routing: [], bookmarks: [\"a\", \"b\"], db: None }"},
      {"B3 66 A0 C0 07", "Route { routing: [], bookmarks: [], db: None }"},
      {"B3 66 C0 90 82 64 62", "Route { routing: [], bookmarks: [], db: Some(\"db\") }"},
      {"B1 66 01", "protocol error: expected map at field 0, got Integer(1)"},
      {"B1 70 A0", "protocol error: unknown message tag: 0x70"},
      {"B0 00", "protocol error: unknown message tag: 0x00"},
      {"90", "protocol error: expected structure for client message"},
      {"01", "protocol error: expected structure for client message"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_text(c.hex), c.text) << c.hex;
}

TEST(bolt_messages, RequestsCarryTheirFields) {
  BoltRequest run = decode_client_message(V::structure(
      kRunTag, {V::string("RETURN $a"), V::map({{"a", V::integer(1)}, {"a", V::integer(2)}}),
                V::map({{"db", V::string("neo")}})}));
  ASSERT_TRUE(std::holds_alternative<bolt::Run>(run));
  const bolt::Run& r = std::get<bolt::Run>(run);
  EXPECT_EQ(r.query, "RETURN $a");
  // Duplicate keys are kept for the reader to resolve.
  ASSERT_EQ(r.parameters.size(), 2u);
  EXPECT_EQ(r.parameters[1].second, V::integer(2));
  EXPECT_EQ(*packstream::find_key(r.parameters, "a"), V::integer(1));
  EXPECT_EQ(r.extra.at(0).first, "db");
  EXPECT_STREQ(request_name(run), "Run");

  BoltRequest route = decode_client_message(V::structure(
      kRouteTag, {V::map({{"address", V::string("h:1")}}),
                  V::list({V::string("a"), V::integer(1), V::string("b")}), V::string("db1")}));
  const Route& ro = std::get<Route>(route);
  EXPECT_EQ(ro.bookmarks, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ro.db, "db1");
  EXPECT_EQ(ro.routing.size(), 1u);
}

TEST(bolt_messages, DebugFormHidesCredentialsAndPasswords) {
  const BoltRequest requests[] = {
      Hello{{{"user_agent", V::string("d/1")}, {"credentials", V::string("secret")}}},
      Logon{{{"scheme", V::string("basic")},
             {"principal", V::string("neo")},
             {"credentials", V::string("secret")}}},
      bolt::Run{"CREATE USER x SET PASSWORD 'secret'", {}, {}},
      bolt::Run{"alter user x set password   'secret' CHANGE NOT REQUIRED", {}, {}},
      bolt::Run{"ALTER USER x SET PASSWORD 'x' SET PASSWORD 'secret'", {}, {}},
      bolt::Run{"CREATE USER x SET PASSWORD 'secret", {}, {}},
      bolt::Run{"ALTER USER x SET PASSWORD $pw", {{"pw", V::string("secret")}}, {}},
  };
  for (const BoltRequest& request : requests) {
    const std::string text = debug_text(request);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("******"), std::string::npos) << text;
  }
  EXPECT_EQ(debug_text(bolt::Run{"CREATE USER x SET PASSWORD 'secret' CHANGE REQUIRED", {}, {}}),
            "Run { query: \"CREATE USER x SET PASSWORD '******' CHANGE REQUIRED\", parameters: [], "
            "extra: [] }");
  EXPECT_EQ(debug_text(Logon{{{"principal", V::string("neo")}, {"credentials", V::string("pw")}}}),
            "Logon { auth: [(\"principal\", String(\"neo\")), (\"credentials\", ******)] }");
  // Parameters show their names, never their values.
  EXPECT_EQ(debug_text(bolt::Run{"RETURN $a", {{"a", V::integer(1)}}, {}}),
            "Run { query: \"RETURN $a\", parameters: [(\"a\", ******)], extra: [] }");
  // Only the password is masked; other quoted texts stay readable.
  EXPECT_EQ(debug_text(bolt::Run{"RETURN 'password'", {}, {}}),
            "Run { query: \"RETURN 'password'\", parameters: [], extra: [] }");
}

TEST(bolt_messages, ResponsesEncodeTable) {
  const struct {
    BoltResponse response;
    const char* hex;
  } cases[] = {
      {BoltResponse::ignored(), "B0 7E"},
      {BoltResponse::success({}), "B1 70 A0"},
      {BoltResponse::failure({{"code", V::string("c")}}), "B1 7F A1 84 63 6F 64 65 81 63"},
      {BoltResponse::record({}), "B1 71 90"},
      {BoltResponse::record({V::integer(1), V::integer(2)}), "B1 71 92 01 02"},
      // Keys stay in their order; nested values as encode_value writes them.
      {BoltResponse::success({{"b", V::integer(1)}, {"a", V::list({V::string("x")})}}),
       "B1 70 A2 81 62 01 81 61 91 81 78"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded_hex(c.response.to_structure()), c.hex);
    EXPECT_EQ(encoded_hex(BoltResponse(c.response).to_structure()), c.hex);
    // Written directly, after bytes already in the buffer.
    std::vector<std::uint8_t> out = {0xFF};
    c.response.encode(out);
    out.erase(out.begin());
    EXPECT_EQ(testing::hex_text(out), c.hex);
  }
}

}  // namespace
}  // namespace lumivale::server::bolt
