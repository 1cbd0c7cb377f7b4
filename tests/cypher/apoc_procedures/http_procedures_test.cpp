// The procedures that fetch over HTTP against a loopback server the test starts: what
// apoc.load.jsonParams sends (method, headers in key order, body) and how it turns answers into
// rows; the client's policy as it applies to it (error statuses, file URLs, redirects to them,
// the body cap, the address checks); nothing here reaches beyond the loopback address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/csv/external_access.h"
#include "tests/cypher/apoc_procedures/loopback_http.h"
#include "tests/cypher/apoc_procedures/update_cases.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::testing;
using namespace lumivale::cypher::testing::apoc_updates;

namespace {

std::string header(const SeenRequest& seen, const std::string& name) {
  for (const auto& [n, v] : seen.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

// The names of the headers among `names` in the order they were sent.
std::string order_of(const SeenRequest& seen, const std::vector<std::string>& names) {
  std::string out;
  for (const auto& [n, v] : seen.headers) {
    for (const std::string& name : names) {
      if (n == name) out += n;
    }
  }
  return out;
}

CannedAnswer json_routes(const SeenRequest& seen) {
  if (seen.target == "/array") return ok("[1, 2, 3]");
  if (seen.target == "/object") return ok(R"({"b": [true, null], "a": 1.5})");
  if (seen.target == "/empty") return ok(" [] ");
  if (seen.target == "/scalar") return ok("\"s\"");
  if (seen.target == "/text") return ok("not json");
  if (seen.target == "/big") return ok("[" + std::string(10485760, ' ') + "]");
  if (seen.target == "/to-array") return {"302 Found", "", "Location: /array\r\n"};
  if (seen.target == "/to-file") return {"302 Found", "", "Location: file:///etc/hostname\r\n"};
  if (seen.target == "/echo") return ok(R"({"ok": true})");
  return {"404 Not Found", "no such thing", ""};
}

class ApocHttpProcedures : public ::testing::Test {
 protected:
  std::string q(const std::string& query) { return run(graph_, query).records; }
  std::string load(const std::string& path, const std::string& rest = "") {
    return q("CALL apoc.load.jsonParams('" + server_.url(path) + "'" + rest +
             ") YIELD value RETURN value");
  }

  core::GraphStore graph_;
  LoopbackHttp server_{json_routes};
};

TEST_F(ApocHttpProcedures, JsonParamsSendsMethodHeadersAndBody) {
  EXPECT_EQ(load("/echo", ", {b: '2', a: 1}, '{}'"), "[{ok: true}]");
  SeenRequest seen = server_.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(order_of(seen, {"a", "b"}), "ab");
  EXPECT_EQ(header(seen, "a"), "1");
  EXPECT_EQ(header(seen, "b"), "2");
  EXPECT_EQ(seen.body, "{}");
  EXPECT_EQ(header(seen, "Expect"), "<none>");

  struct Case {
    const char* rest;  // arguments after the URL
    const char* method;
    const char* body;
    const char* header_x;  // the value of header x as sent
  };
  const Case cases[] = {
      {"", "GET", "", "<none>"},
      {", null", "GET", "", "<none>"},
      {", {x: 'v'}, ''", "GET", "", "v"},
      {", {x: 'v'}, null", "GET", "", "v"},
      {", {x: 5}, 5", "GET", "", "5"},
      // Values that are not Strings go as their text; an empty one is still sent.
      {", {x: [1, 'a']}", "GET", "", R"([1, "a"])"},
      {", {x: ''}", "GET", "", ""},
      // A headers argument that is not a Map, or fails, means no headers; a failing payload GET.
      {", 'x: v', 1 / 0", "GET", "", "<none>"},
      {", 1 / 0, 'p'", "POST", "p", "<none>"},
      {", {}, 'a=1&b=ü'", "POST", "a=1&b=ü", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load("/echo", c.rest), "[{ok: true}]") << c.rest;
    seen = server_.last();
    EXPECT_EQ(seen.method, c.method) << c.rest;
    EXPECT_EQ(seen.body, c.body) << c.rest;
    EXPECT_EQ(header(seen, "x"), c.header_x) << c.rest;
  }
  // A caller's User-Agent replaces the client's own.
  load("/echo", ", {`User-Agent`: 'mine'}");
  EXPECT_EQ(header(server_.last(), "User-Agent"), "mine");
  load("/echo");
  EXPECT_EQ(header(server_.last(), "User-Agent"), "lumivale-load-json");
}

TEST_F(ApocHttpProcedures, JsonParamsAnswersAsRows) {
  EXPECT_EQ(load("/array"), "[1] [2] [3]");
  EXPECT_EQ(load("/object"), "[{a: 1.5, b: [true, null]}]");
  EXPECT_EQ(load("/empty"), "");
  EXPECT_EQ(load("/scalar"), R"(["s"])");
  // A redirect to another http source is followed.
  EXPECT_EQ(load("/to-array"), "[1] [2] [3]");
  // Each input row sends its own request; rows keep their input row.
  EXPECT_EQ(q("UNWIND ['/scalar', '/array'] AS p CALL apoc.load.jsonParams('" + server_.base() +
              "' + p) YIELD value RETURN p, value"),
            R"(["/scalar", "s"] ["/array", 1] ["/array", 2] ["/array", 3])");
  // A URL that is not a String gives no row and sends nothing.
  const std::size_t before = server_.requests().size();
  EXPECT_EQ(q("UNWIND [null, 5, ['x']] AS u CALL apoc.load.jsonParams(u) YIELD value RETURN value"),
            "");
  EXPECT_EQ(server_.requests().size(), before);
  // The column goes to its YIELD alias.
  EXPECT_EQ(q("CALL apoc.load.jsonParams('" + server_.url("/array") +
              "') YIELD value AS v RETURN sum(v)"),
            "[6]");
}

TEST_F(ApocHttpProcedures, JsonParamsFailures) {
  const std::string prefix = "error: runtime error: apoc.load.jsonParams: ";
  EXPECT_EQ(load("/text"), prefix + "Failed to read JSON: expected ident at line 1 column 2");
  EXPECT_EQ(load("/missing"), prefix + "The requested URL returned error: 404");
  EXPECT_EQ(load("/big"), prefix + "response too big for into_string");
  const std::size_t before = server_.requests().size();
  EXPECT_EQ(load("/echo", ", {x: 'v\r\nInjected: 1'}"),
            prefix + "header 'x' holds a line break");
  EXPECT_EQ(server_.requests().size(), before);
  // The client reads no local file, neither named nor as a redirect's target.
  for (const std::string& query :
       {std::string("CALL apoc.load.jsonParams('file:///etc/hostname') YIELD value RETURN value"),
        "CALL apoc.load.jsonParams('" + server_.url("/to-file") + "') YIELD value RETURN value"}) {
    const std::string got = q(query);
    EXPECT_TRUE(got.starts_with(prefix)) << got;
  }
  // The first failure ends the call: the rows of earlier input rows go with it.
  EXPECT_EQ(q("UNWIND ['/array', '/missing'] AS p CALL apoc.load.jsonParams('" + server_.base() +
              "' + p) YIELD value RETURN value"),
            prefix + "The requested URL returned error: 404");
  EXPECT_EQ(q("CALL apoc.load.jsonParams() YIELD value RETURN value"),
            "error: semantic error: apoc.load.jsonParams is missing argument 1");
  EXPECT_EQ(q("CALL apoc.load.jsonParams(1 / 0) YIELD value RETURN value"),
            "error: type error: division by zero");
}

TEST_F(ApocHttpProcedures, JsonParamsUnderTheAddressPolicy) {
  const csv::ExternalAccessPolicyScope refusing{{std::nullopt, true, false}};
  EXPECT_EQ(load("/array"),
            "error: runtime error: apoc.load.jsonParams: refused to connect to 127.0.0.1, a "
            "loopback address (allow_outgoing_to_private permits it)");
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
