// The API-key check: which paths are open, where the key is taken from, and the comparison.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/http/api_key.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::testing {
namespace {

TEST(HttpApiKey, OpenAndProtectedPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"/metrics", false},          {"/api/health", false},     {"/api/ready", false},
      {"/api/docs", false},         {"/api/openapi.json", false}, {"/api/feedback", false},
      {"/api/share-query", false},  {"/api", false},            {"/", false},
      {"/index.html", false},       {"/API/health", false},     {"//api/query", false},
      {"/ws", true},                {"/ws/", false},            {"/wss", false},
      {"/api/", true},              {"/api/health/", true},     {"/api/healthz", true},
      {"/api/metrics", true},       {"/api//query", true},      {"/api/query", true},
      {"/api/docs.json", true},     {"/api/readx", true},       {"/metrics/", false},
  };
  for (const auto& [path, protected_path] : cases) {
    EXPECT_EQ(path_is_protected(path), protected_path) << path;
  }
}

TEST(HttpApiKey, TokenSources) {
  const std::string k = kTestKey;
  struct Case {
    std::string target;
    HeaderList headers;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"/api/query", {{"authorization", "Bearer " + k}}, k},
      {"/api/query", {{"authorization", "Bearer "}}, ""},
      {"/api/query", {{"authorization", "Bearer"}, {"x-api-key", "b"}}, "b"},
      {"/api/query", {{"authorization", "Bearer \tx"}}, "\tx"},
      {"/api/query", {{"authorization", "Bearer caf\xc3\xa9"}, {"x-api-key", "b"}}, "b"},
      {"/api/query", {{"authorization", "Token a"}}, std::nullopt},
      {"/api/query", {{"x-api-key", ""}}, ""},
      {"/api/query", {{"x-api-key", "a\x7f"}}, std::nullopt},
      // Only the first value of a repeated header counts.
      {"/api/query", {{"x-api-key", "first"}, {"x-api-key", k}}, "first"},
      {"/api/query", {{"authorization", "Basic a"}, {"authorization", "Bearer " + k}},
       std::nullopt},
      {"/api/query?token=" + k, {}, std::nullopt},
      {"/ws?token=" + k, {}, k},
      {"/ws?a=1&token=&token=" + k, {}, ""},
      {"/ws?tokens=1", {}, std::nullopt},
      {"/ws?token=" + k, {{"x-api-key", "h"}}, "h"},
  };
  for (const Case& c : cases) {
    const HttpRequest r = request("GET", c.target, c.headers);
    const auto token = presented_api_key(r);
    EXPECT_EQ(token ? std::optional<std::string>(std::string(*token)) : std::nullopt, c.token)
        << c.target << " " << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(HttpApiKey, Comparison) {
  const std::string k = kTestKey;
  EXPECT_TRUE(api_keys_match(k, k));
  std::string last = k;
  last.back() = 'X';
  std::string first = k;
  first.front() = 'X';
  for (const std::string& other : {last, first, k + "0", k.substr(0, k.size() - 1),
                                   std::string()}) {
    EXPECT_FALSE(api_keys_match(other, k)) << other;
  }
  // A server without a key would let everyone in; the check refuses instead.
  EXPECT_TRUE(check_api_key(request("GET", "/api/query", {{"x-api-key", ""}}), "").has_value());
}

TEST(HttpApiKey, RefusalIsTheFixedJsonAnswer) {
  for (const HeaderList& headers :
       {HeaderList{}, HeaderList{{"x-api-key", "wrong"}}, HeaderList{{"authorization", "Bearer x"}}}) {
    const auto refused = check_api_key(request("POST", "/api/query", headers), kTestKey);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, "{\"error\":\"Invalid or missing API key\"}");
    EXPECT_EQ(refused->header("content-type").value_or(""), "application/json");
    EXPECT_FALSE(refused->has_header("www-authenticate"));
  }
  EXPECT_FALSE(check_api_key(request("POST", "/api/query", {{"x-api-key", kTestKey}}), kTestKey));
  EXPECT_FALSE(check_api_key(request("POST", "/api/health"), kTestKey));
}

// Wrong keys are paced as wrong passwords are: a few free failures per address and for the key
// from all addresses together, then at most one comparison per spacing, the rest answered 429
// unchecked (a right key too, from an address that never presented it); an address that
// presented the right key before passes however many other addresses guessed meanwhile. No key
// at all is not a guess.
TEST(HttpApiKey, WrongKeysArePacedPerAddressAndAcrossAddresses) {
  auth::LoginBackoff backoff;
  const auto ask = [&](const std::string& key, const std::string& host, const char* target) {
    HttpRequest r =
        key.empty() ? request("GET", target) : request("GET", target, {{"x-api-key", key}});
    r.peer_host = host;
    const auto refused = check_api_key(r, kTestKey, &backoff);
    return refused ? refused->status : 200;
  };
  // The right key from the trusted address, first.
  EXPECT_EQ(ask(kTestKey, "10.0.0.1", "/api/query"), 200);
  // Missing keys are refused and not counted.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ask("", "10.0.0.2", "/api/query"), 401);
  // One address guessing: its free failures, then 429, also for a right key it never presented
  // before (it would learn the key otherwise); the WebSocket token is the same key.
  std::vector<int> one;
  for (int i = 0; i < auth::LoginBackoff::kFreeFailures + 3; ++i) {
    one.push_back(ask("wrong" + std::to_string(i), "10.0.0.3", i % 2 ? "/ws" : "/api/query"));
  }
  std::vector<int> expected(auth::LoginBackoff::kFreeFailures, 401);
  expected.insert(expected.end(), 3, 429);
  EXPECT_EQ(one, expected);
  EXPECT_EQ(ask(kTestKey, "10.0.0.3", "/api/query"), 429);
  // Many addresses, one guess each: after the key's free failures every new address is paced.
  int held = 0;
  for (int i = 0; i < 30; ++i) {
    held += ask("guess" + std::to_string(i), "10.1.0." + std::to_string(i), "/api/query") == 429;
  }
  EXPECT_GE(held, 25);
  // The address that presented the right key is never held back by the others' guesses.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(kTestKey, "10.0.0.1", "/api/query"), 200);
  // Once its next try is let through with the right key, the guessing address has shown it
  // knows the key: its later requests are not held back by its earlier mistakes.
  std::this_thread::sleep_for(auth::LoginBackoff::kSpacing + std::chrono::milliseconds(50));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(kTestKey, "10.0.0.3", "/api/query"), 200) << i;
  // Open paths ask for no key and are never paced.
  EXPECT_EQ(ask("wrong", "10.0.0.3", "/api/health"), 200);
  const HttpRequest token = request("GET", "/ws?token=" + std::string(kTestKey));
  EXPECT_FALSE(check_api_key(token, kTestKey, nullptr).has_value());
}

}  // namespace
}  // namespace lumivale::server::http::testing
