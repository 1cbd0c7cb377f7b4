// The pure parts of the relays to the outside service: the outgoing address, the client address
// taken from the request headers, the feedback defaults, the mapping of an answer back to the
// caller, the error event and the limit on relays at once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cypher/functions/json.h"
#include "server/http/relay/relays.h"

namespace lumivale::server::http::relay {
namespace {

using cypher::functions::JsonValue;

TEST(HttpRelay, AddressDropsOnlyTrailingSlashes) {
  struct Case {
    const char* base;
    const char* url;
  };
  for (const Case& c : {Case{"http://h:1", "http://h:1/api/share"},
                        Case{"http://h:1/", "http://h:1/api/share"},
                        Case{"http://h:1//", "http://h:1/api/share"},
                        Case{"http://h:1/base/", "http://h:1/base/api/share"},
                        Case{"http://h:1/ ", "http://h:1/ /api/share"},
                        Case{"", "/api/share"},
                        Case{"///", "/api/share"}}) {
    EXPECT_EQ(relay_address(c.base, "/api/share"), c.url) << c.base;
  }
}

TEST(HttpRelay, ClientAddressFollowsTheHeadersClaim) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {{{"x-forwarded-for", "10.0.0.1 , 10.0.0.2"}}, "10.0.0.1"},
      {{{"x-forwarded-for", "\t 10.0.0.1\t"}}, "10.0.0.1"},
      {{{"x-forwarded-for", "2001:db8::1"}}, "2001:db8::1"},
      // Blank before the first comma: an empty address, x-real-ip not looked at.
      {{{"x-forwarded-for", "  ,10.0.0.2"}, {"x-real-ip", "10.9.9.9"}}, ""},
      {{{"x-forwarded-for", ""}, {"x-real-ip", "10.9.9.9"}}, ""},
      // Only the first x-forwarded-for counts; an unusable one falls to x-real-ip.
      {{{"x-forwarded-for", "10.0.0.\xe9"}, {"x-forwarded-for", "10.0.0.3"}, {"x-real-ip", "10.9.9.9"}},
       "10.9.9.9"},
      {{{"x-forwarded-for", "a\x01"}, {"x-real-ip", " 10.9.9.9 , x"}}, " 10.9.9.9 , x"},
      {{{"x-real-ip", "10.9.9.\x7f"}}, std::nullopt},
      {{{"x-forwarded-for", "10.0.0.\x80"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.headers = c.headers;
    EXPECT_EQ(client_address(request), c.address)
        << (c.headers.empty() ? "(none)" : c.headers.front().second);
  }
}

std::string compact(const JsonValue& v) {
  std::string out;
  cypher::functions::write_json(out, v);
  return out;
}

JsonValue parse(const std::string& text) { return *cypher::functions::parse_json(text).value; }

TEST(HttpRelay, FeedbackDefaultsFillOnlyWhatIsAbsent) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{R"({"text":"hi"})", R"({"appVersion":"0.8.2","platform":"linux","text":"hi"})"},
        Case{R"({"platform":"mac","appVersion":null})", R"({"appVersion":null,"platform":"mac"})"},
        Case{R"({"appVersion":"9"})", R"({"appVersion":"9","platform":"linux"})"},
        Case{R"([{"text":"hi"}])", R"([{"text":"hi"}])"}, Case{R"("hi")", R"("hi")"},
        Case{"null", "null"}}) {
    JsonValue body = parse(c.in);
    add_feedback_defaults(body);
    EXPECT_EQ(compact(body), c.out) << c.in;
  }
}

TEST(HttpRelay, AnswersMapBackToTheCaller) {
  struct Case {
    const char* name;
    CallResult call;
    std::string body;
    bool too_long;
    int status;
    std::string answer;
  };
  const auto failed = [](std::string text) {
    CallResult r;
    r.failure = std::move(text);
    return r;
  };
  const auto answered = [](int status, bool broken = false) {
    CallResult r;
    r.status = status;
    r.body_broken = broken;
    return r;
  };
  const std::vector<Case> cases = {
      {"a failed call", failed("http status: 404"), "", false, 502,
       R"({"error":"Share request failed: http status: 404"})"},
      {"200 JSON", answered(200), R"( {"url": "u", "a": 1} )", false, 200, R"({"a":1,"url":"u"})"},
      {"200 empty", answered(200), "", false, 200, R"({"ok":true})"},
      {"200 text", answered(200), "hello", false, 200, R"({"ok":true})"},
      {"200 two values", answered(200), "1 2", false, 200, R"({"ok":true})"},
      {"200 too long", answered(200), "[1]", true, 200, "{}"},
      {"200 broken", answered(200, true), "[1", false, 200, "{}"},
      {"200 not UTF-8", answered(200), "\"\xff\"", false, 200, "{}"},
      {"201 text", answered(201), "plain", false, 201, R"({"error":"Upstream error"})"},
      {"204 empty", answered(204), "", false, 204, R"({"error":"Upstream error"})"},
      {"302 JSON", answered(302), "[true]", false, 302, "[true]"},
      {"600 JSON", answered(600), "7", false, 600, "7"},
      {"201 broken", answered(201, true), "", false, 201, "{}"},
      {"status out of range", answered(1000), "7", false, 502, "7"},
      {"no status", answered(0), "", false, 502, R"({"error":"Upstream error"})"},
  };
  for (const Case& c : cases) {
    AnswerText text;
    text.bytes = c.body;
    text.too_long = c.too_long;
    const HttpResponse r = map_answer("Share request failed: ", c.call, text);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.answer) << c.name;
    EXPECT_EQ(r.header("content-type"), std::optional<std::string_view>("application/json")) << c.name;
  }
}

// Addresses the client refuses before any connection: a failed call with its description, no
// answer, never a crash.
TEST(HttpRelay, AnUnusableAddressIsAFailedCall) {
  for (const char* url : {"/api/share", "", "file:///etc/passwd/api/share", "gopher://127.0.0.1:1/api/share",
                          "http://[::1/api/share", "http://exa mple.invalid:99999/api/share"}) {
    OutsideRequest request;
    request.url = url;
    request.body = "{}";
    request.bounds = answer_bounds();
    bool fed = false;
    const CallResult r = call_outside(request, [&fed](std::string_view) { return fed = true; });
    ASSERT_TRUE(r.failure.has_value()) << url;
    EXPECT_FALSE(r.failure->empty()) << url;
    EXPECT_EQ(r.status, 0) << url;
    EXPECT_FALSE(fed) << url;
  }
}

TEST(HttpRelay, AnswerTextStopsPastTheLimit) {
  AnswerText text;
  const BodySink sink = text.sink();
  const std::string piece(kReadPiece, 'x');
  for (std::size_t n = 0; n + kReadPiece <= kAnswerLimit; n += kReadPiece) ASSERT_TRUE(sink(piece));
  EXPECT_EQ(text.bytes.size(), kAnswerLimit);
  EXPECT_FALSE(sink("y"));
  EXPECT_TRUE(text.too_long);
}

TEST(HttpRelay, ErrorEventsAreOneCompactEvent) {
  EXPECT_EQ(error_event("Upstream returned 503"),
            "data: {\"type\":\"error\",\"error\":\"Upstream returned 503\"}\n\n");
  EXPECT_EQ(error_event("bad \"url\"\n\\"),
            "data: {\"type\":\"error\",\"error\":\"bad \\\"url\\\"\\n\\\\\"}\n\n");
}

TEST(HttpRelay, AtMostSixteenRelaysAtOnce) {
  std::vector<RelayPermit> held;
  for (int i = 0; i < kMaxRelayCalls; ++i) {
    auto permit = RelayPermit::take();
    ASSERT_TRUE(permit) << i;
    held.push_back(std::move(*permit));
  }
  EXPECT_FALSE(RelayPermit::take());
  // A moved-from permit holds nothing; dropping a held one frees its slot.
  held.pop_back();
  auto again = RelayPermit::take();
  EXPECT_TRUE(again);
  EXPECT_FALSE(RelayPermit::take());
  held.clear();
  again.reset();
  std::vector<RelayPermit> all;
  for (int i = 0; i < kMaxRelayCalls; ++i) {
    auto permit = RelayPermit::take();
    ASSERT_TRUE(permit) << i;
    all.push_back(std::move(*permit));
  }
}

}  // namespace
}  // namespace lumivale::server::http::relay
