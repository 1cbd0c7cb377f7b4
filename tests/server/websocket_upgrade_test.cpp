// The /ws handshake through the API's router: which check answers first, the texts and statuses
// of the refusals, the 101 with its own three headers only, and the accept value of the
// protocol's sample key.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/http/routes/websocket.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::testing {
namespace {

constexpr char kSampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

const char kConnectionText[] = "Connection header did not include 'upgrade'";
const char kUpgradeText[] = "`Upgrade` header did not include 'websocket'";
const char kKeyText[] = "`Sec-WebSocket-Key` header missing";
const char kVersionText[] = "`Sec-WebSocket-Version` header did not include '13'";

HeaderList handshake_headers() {
  return {{"connection", "Upgrade"},
          {"upgrade", "websocket"},
          {"sec-websocket-key", kSampleKey},
          {"sec-websocket-version", "13"}};
}

// The headers with `name` replaced by `value`, or left out when there is no value.
HeaderList with(HeaderList headers, const std::string& name, std::optional<std::string> value) {
  HeaderList out;
  bool placed = false;
  for (auto& [n, v] : headers) {
    if (n != name) {
      out.emplace_back(n, v);
    } else if (value && !placed) {
      out.emplace_back(n, *value);
      placed = true;
    }
  }
  if (value && !placed) out.emplace_back(name, *value);
  return out;
}

struct Sent {
  HttpResponse response;
  std::shared_ptr<UpgradeOffer> offer;
};

// One handshake through the router, with the key in token= unless `target` says otherwise. An
// HTTP/1.x connection offers itself to the handler; HTTP/2 offers nothing.
Sent handshake(HeaderList headers, std::string method = "GET", int version = 11,
               bool offered = true, std::string target = "") {
  static const auto router = build_router(test_state());
  HttpRequest r = request(std::move(method),
                          target.empty() ? std::string("/ws?token=") + kTestKey : target,
                          std::move(headers));
  r.version = version;
  Sent out;
  if (offered && version < 20) {
    out.offer = std::make_shared<UpgradeOffer>();
    r.upgrade = out.offer;
  }
  out.response = send(*router, std::move(r));
  return out;
}

TEST(WebSocketUpgrade, ChecksAnswerInOrderWithTheirTexts) {
  struct Case {
    const char* name;
    HeaderList headers;
    std::string method;
    int version;
    bool offered;
    int status;
    std::string text;  // the body of a refusal
  };
  const HeaderList ok = handshake_headers();
  const std::vector<Case> cases = {
      {"the whole handshake", ok, "GET", 11, true, 101, ""},
      {"connection listing keep-alive and Upgrade", with(ok, "connection", "keep-alive, Upgrade"),
       "GET", 11, true, 101, ""},
      {"upgrade in mixed case", with(ok, "upgrade", "WebSocket"), "GET", 11, true, 101, ""},
      {"HTTP/1.0 judged like 1.1", ok, "GET", 10, true, 101, ""},
      {"any key value", with(ok, "sec-websocket-key", "not base64 at all"), "GET", 11, true, 101,
       ""},
      {"HEAD reaches the handler", ok, "HEAD", 11, true, 405, "Request method must be `GET`"},
      {"connection keep-alive alone", with(ok, "connection", "keep-alive"), "GET", 11, true, 400,
       kConnectionText},
      {"no connection header", with(ok, "connection", std::nullopt), "GET", 11, true, 400,
       kConnectionText},
      {"connection that is not UTF-8", with(ok, "connection", "\xff upgrade"), "GET", 11, true,
       400, kConnectionText},
      {"neither connection nor key: the connection text",
       with(with(ok, "connection", std::nullopt), "sec-websocket-key", std::nullopt), "GET", 11,
       true, 400, kConnectionText},
      {"upgrade listing another protocol too", with(ok, "upgrade", "websocket, h2c"), "GET", 11,
       true, 400, kUpgradeText},
      {"no upgrade header, no key, old version: the upgrade text",
       with(with(with(ok, "upgrade", std::nullopt), "sec-websocket-key", std::nullopt),
            "sec-websocket-version", "8"),
       "GET", 11, true, 400, kUpgradeText},
      {"no key, old version: the key text",
       with(with(ok, "sec-websocket-key", std::nullopt), "sec-websocket-version", "8"), "GET", 11,
       true, 400, kKeyText},
      {"version 8", with(ok, "sec-websocket-version", "8"), "GET", 11, true, 400, kVersionText},
      {"no version", with(ok, "sec-websocket-version", std::nullopt), "GET", 11, true, 400,
       kVersionText},
      {"version 13 with a blank", with(ok, "sec-websocket-version", "13 "), "GET", 11, true, 400,
       kVersionText},
      {"no hand-over offered", ok, "GET", 11, false, 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present"},
      {"GET over HTTP/2", ok, "GET", 20, false, 405, "Request method must be `CONNECT`"},
      {"HTTP/2 refusal comes before the version check", with(ok, "sec-websocket-version", "8"),
       "GET", 20, false, 405, "Request method must be `CONNECT`"},
  };
  for (const Case& c : cases) {
    const Sent sent = handshake(c.headers, c.method, c.version, c.offered);
    const HttpResponse& r = sent.response;
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 101) {
      ASSERT_TRUE(sent.offer) << c.name;
      EXPECT_TRUE(sent.offer->websocket.has_value()) << c.name;
      EXPECT_TRUE(r.body.empty()) << c.name;
      continue;
    }
    if (sent.offer) {
      EXPECT_FALSE(sent.offer->websocket.has_value()) << c.name;
    }
    if (c.method != "HEAD") {
      EXPECT_EQ(r.body, c.text) << c.name;
    }
    EXPECT_EQ(r.header("content-type").value_or(""), "text/plain; charset=utf-8") << c.name;
  }
}

TEST(WebSocketUpgrade, SwitchAnswerCarriesOnlyTheHandshakeHeaders) {
  HeaderList headers = handshake_headers();
  headers.emplace_back("sec-websocket-protocol", "chat, superchat");
  headers.emplace_back("sec-websocket-extensions", "permessage-deflate");
  headers.emplace_back("origin", "http://example.com");
  const HttpResponse r = handshake(headers).response;
  ASSERT_EQ(r.status, 101);
  const HeaderList expected = {{"connection", "upgrade"},
                               {"upgrade", "websocket"},
                               {"sec-websocket-accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="}};
  EXPECT_EQ(r.headers, expected);
}

TEST(WebSocketUpgrade, AcceptValueOverTheKeyAsReceived) {
  EXPECT_EQ(websocket_accept(kSampleKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Whatever the key, the value is 28 characters of padded base64, and a key that differs in one
  // byte gives another value.
  for (const char* key : {"", "x", "dGhlIHNhbXBsZSBub25jZQ== ", "a much longer key than usual"}) {
    const std::string v = websocket_accept(key);
    EXPECT_EQ(v.size(), 28u) << key;
    EXPECT_EQ(v.back(), '=') << key;
    EXPECT_NE(v, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") << key;
  }
}

TEST(WebSocketUpgrade, KeyIsCheckedBeforeAnyUpgradeCheck) {
  const std::string right = kTestKey;
  struct Case {
    const char* name;
    std::string target;
    HeaderList headers;
    int status;
  };
  // Without upgrade headers at all, a 401 shows the key check ran first.
  const std::vector<Case> cases = {
      {"no key", "/ws", {}, 401},
      {"wrong x-api-key beside the right token", "/ws?token=" + right, {{"x-api-key", "wrong"}},
       401},
      {"right key as a header", "/ws", {{"x-api-key", right}}, 400},
      {"right bearer key", "/ws", {{"authorization", "Bearer " + right}}, 400},
  };
  for (const Case& c : cases) {
    const HttpResponse r = handshake(c.headers, "GET", 11, true, c.target).response;
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(r.body, R"({"error":"Invalid or missing API key"})") << c.name;
    }
  }
  // With the whole handshake and a wrong key, still 401 and no hand-over.
  const Sent refused = handshake(handshake_headers(), "GET", 11, true, "/ws?token=nope");
  EXPECT_EQ(refused.response.status, 401);
  EXPECT_FALSE(refused.offer->websocket.has_value());
}

TEST(WebSocketUpgrade, RequestedSubprotocolsAreCollectedOnce) {
  HttpRequest r = request("GET", "/ws");
  r.headers = {{"sec-websocket-protocol", " chat ,superchat,,\tchat"},
               {"sec-websocket-protocol", "graph\r"},
               {"sec-websocket-protocolx", "other"}};
  EXPECT_EQ(requested_subprotocols(r), (std::vector<std::string>{"chat", "superchat", "graph"}));
}

}  // namespace
}  // namespace lumivale::server::http::testing
