// The procedures that fetch over HTTP against a loopback server the test starts: what
// apoc.load.jsonParams sends (method, headers in key order, body) and how it turns answers into
// rows; the client's policy as it applies to it (error statuses, file URLs, redirects to them,
// the body cap, the address checks); the geocoding procedures' URLs (place encoding, coordinate
// texts, templates from the call or the setting), result counts and result rows. Nothing here
// reaches beyond the loopback address.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/csv/external_access.h"
#include "cypher/settings/settings.h"
#include "tests/apoc/loopback_http.h"
#include "tests/apoc/update_cases.h"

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
  if (seen.target.starts_with("/geo/ten") || seen.target.starts_with("/search")) {
    std::string answer = "[";
    for (int i = 0; i < 10; ++i) {
      answer += std::string(i ? ", " : "") + R"({"lat": "5)" + std::to_string(i) +
                R"(.5", "lon": -0.25, "display_name": "place )" + std::to_string(i) + R"("})";
    }
    return ok(answer + "]");
  }
  if (seen.target.starts_with("/geo/odd")) {
    return ok(R"([{"lat": "abc", "lon": "1e2", "display_name": 3}, 5, {"lat": true}])");
  }
  if (seen.target.starts_with("/geo/object") || seen.target.starts_with("/reverse") ||
      seen.target.starts_with("/geo/rev")) {
    return ok(R"({"lat": "51", "lon": "-0.5", "display_name": "here", "extra": [1]})");
  }
  if (seen.target.starts_with("/geo/empty")) return ok("[]");
  if (seen.target.starts_with("/geo/text")) return ok("nope");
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
  const csv::ExternalAccessPolicyScope refusing{{std::nullopt, true, false, std::nullopt}};
  EXPECT_EQ(load("/array"),
            "error: runtime error: apoc.load.jsonParams: 127.0.0.1 is not an allowed outgoing "
            "address (a loopback address; allow_outgoing_to_private permits it)");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ApocHttpProcedures, GeocodingRequestsAndRows) {
  const std::string ten = server_.url("/geo/ten?q=PLACE");
  const auto geocode = [&](const std::string& args) {
    return q("CALL apoc.spatial.geocode(" + args + ") YIELD description RETURN description");
  };
  EXPECT_EQ(geocode("'Main St 1, Köln', 3, null, {url: '" + ten + "'}"),
            R"(["place 0"] ["place 1"] ["place 2"])");
  EXPECT_EQ(server_.last().target, "/geo/ten?q=Main+St+1%2C+K%C3%B6ln");
  EXPECT_EQ(header(server_.last(), "User-Agent"), "lumivale-geocode");
  EXPECT_EQ(server_.last().method, "GET");
  struct Case {
    std::string call;
    std::string target;
    std::size_t rows;
  };
  const std::string rev = server_.url("/geo/rev?lat=LAT&lon=LNG&again=LAT");
  const Case cases[] = {
      {"geocode('a-b._~*+/', 0, null, {url: '" + ten + "'})", "/geo/ten?q=a-b._~%2A%2B%2F", 1},
      {"geocode('x', -5, null, {url: '" + ten + "'})", "/geo/ten?q=x", 1},
      {"geocode('x', 2, null, {url: '" + ten + "'})", "/geo/ten?q=x", 2},
      {"geocode('x', 50, null, {url: '" + ten + "'})", "/geo/ten?q=x", 10},
      // A count that is not an Integer, or fails, keeps up to 100.
      {"geocode('x', null, null, {url: '" + ten + "'})", "/geo/ten?q=x", 10},
      {"geocode('x', 2.5, null, {url: '" + ten + "'})", "/geo/ten?q=x", 10},
      {"geocode('x', 1 / 0, null, {url: '" + ten + "'})", "/geo/ten?q=x", 10},
      {"geocodeOnce('PLACE and PLACE', {url: '" + ten + "&and=PLACE'})",
       "/geo/ten?q=PLACE+and+PLACE&and=PLACE+and+PLACE", 1},
      // A template without the placeholder goes out as it is.
      {"geocodeOnce('x', {url: '" + server_.url("/geo/ten?fixed") + "'})", "/geo/ten?fixed", 1},
      {"reverseGeocode(51, -0.5, null, {reverseUrl: '" + rev + "'})",
       "/geo/rev?lat=51&lon=-0.5&again=51", 1},
      {"reverseGeocode(10.0, 51.5, null, {reverseUrl: '" + rev + "'})",
       "/geo/rev?lat=10&lon=51.5&again=10", 1},
      {"reverseGeocode(1.0e-7, 1.0e21, null, {reverseUrl: '" + rev + "'})",
       "/geo/rev?lat=0.0000001&lon=1000000000000000000000&again=0.0000001", 1},
      {"reverseGeocode(0.1, -0.0, null, {reverseUrl: '" + rev + "'})",
       "/geo/rev?lat=0.1&lon=-0&again=0.1", 1},
  };
  for (const Case& c : cases) {
    const Outcome got = run(graph_, "CALL apoc.spatial." + c.call + " YIELD data RETURN data");
    EXPECT_EQ(got.records.rfind("error", 0), std::string::npos) << c.call << ": " << got.records;
    EXPECT_EQ(server_.last().target, c.target) << c.call;
    const std::size_t rows =
        got.records.empty() ? 0 : std::count(got.records.begin(), got.records.end(), '{');
    EXPECT_EQ(rows, c.rows) << c.call;
  }
  // The whole row: the location map, the result itself, and the two numbers from strings.
  EXPECT_EQ(q("CALL apoc.spatial.geocodeOnce('x', {url: '" + server_.url("/geo/object") +
              "'}) YIELD location, data, latitude, longitude, description RETURN *"),
            R"([{description: "here", latitude: 51.0, longitude: -0.5}, )"
            R"({display_name: "here", extra: [1], lat: "51", lon: "-0.5"}, 51.0, -0.5, "here"])");
  // Values that are no numbers give NaN, a description that is no String the empty text.
  EXPECT_EQ(q("CALL apoc.spatial.geocode('x', 10, null, {url: '" + server_.url("/geo/odd") +
              "'}) YIELD latitude, longitude, description, data RETURN *"),
            R"([NaN, 100.0, "", {display_name: 3, lat: "abc", lon: "1e2"}] )"
            R"([NaN, NaN, "", 5] [NaN, NaN, "", {lat: true}])");
  EXPECT_EQ(geocode("'x', 5, null, {url: '" + server_.url("/geo/empty") + "'}"), "");
}

TEST_F(ApocHttpProcedures, GeocodingArgumentsServicesAndFailures) {
  const std::size_t before = server_.requests().size();
  const std::string rev = server_.url("/reverse?LAT");
  run_cases({
      {{}, "CALL apoc.spatial.geocode(null) YIELD data RETURN data", ""},
      {{}, "CALL apoc.spatial.geocodeOnce(5) YIELD data RETURN data", ""},
      {{}, "CALL apoc.spatial.reverseGeocode(null, 1) YIELD data RETURN data", ""},
      {{}, "CALL apoc.spatial.reverseGeocode('51', 1) YIELD data RETURN data", ""},
      // Argument 2 is asked for only once argument 1 is a number.
      {{}, "CALL apoc.spatial.reverseGeocode(null) YIELD data RETURN data", ""},
      {{}, "CALL apoc.spatial.reverseGeocode(1.5) YIELD data RETURN data",
       "error: semantic error: apoc.spatial.reverseGeocode is missing argument 2"},
      {{}, "CALL apoc.spatial.geocode() YIELD data RETURN data",
       "error: semantic error: apoc.spatial.geocode is missing argument 1"},
      {{}, "CALL apoc.spatial.geocodeOnce(1 / 0) YIELD data RETURN data",
       "error: type error: division by zero"},
  });
  EXPECT_EQ(server_.requests().size(), before);

  const std::string none =
      "error: runtime error: apoc.spatial: no geocoding service configured (setting "
      "apoc.spatial.geocoder)";
  settings::register_setting("apoc.spatial.geocoder", "", "", "");
  // A config that is not a Map, a url that is not a String, a config that fails: the setting's.
  for (const char* config : {"", ", 'http://x'", ", {url: 5}", ", {url: 1 / 0}",
                             ", {reverseUrl: 'http://x'}"}) {
    EXPECT_EQ(q(std::string("CALL apoc.spatial.geocodeOnce('x'") + config +
                ") YIELD data RETURN data"),
              none)
        << config;
  }
  EXPECT_EQ(q("CALL apoc.spatial.reverseGeocode(1, 2) YIELD data RETURN data"), none);
  for (const std::string& base : {server_.base(), server_.base() + "/"}) {
    settings::register_setting("apoc.spatial.geocoder", base, "", "");
    EXPECT_EQ(q("CALL apoc.spatial.geocode('a b', 1) YIELD description RETURN description"),
              R"(["place 0"])");
    EXPECT_EQ(server_.last().target, "/search?format=json&q=a+b");
    EXPECT_EQ(q("CALL apoc.spatial.reverseGeocode(1, 2.5) YIELD description RETURN description"),
              R"(["here"])");
    EXPECT_EQ(server_.last().target, "/reverse?format=json&lat=1&lon=2.5");
  }
  // The call's own template wins over the setting.
  EXPECT_EQ(q("CALL apoc.spatial.reverseGeocode(3, 4, null, {reverseUrl: '" + rev +
              "'}) YIELD description RETURN description"),
            R"(["here"])");
  EXPECT_EQ(server_.last().target, "/reverse?3");
  settings::register_setting("apoc.spatial.geocoder", "", "", "");

  const std::string prefix = "error: runtime error: apoc.spatial: ";
  const auto once = [&](const std::string& path) {
    return q("CALL apoc.spatial.geocodeOnce('x', {url: '" + server_.url(path) +
             "'}) YIELD data RETURN data");
  };
  EXPECT_EQ(once("/geo/text"), prefix + "expected ident at line 1 column 2");
  EXPECT_EQ(once("/missing"), prefix + "The requested URL returned error: 404");
  EXPECT_TRUE(once("/to-file").starts_with(prefix)) << once("/to-file");
  // The first failure ends the call: the rows of earlier input rows go with it.
  EXPECT_EQ(q("UNWIND ['/geo/object', '/missing'] AS p CALL apoc.spatial.geocodeOnce('x', {url: '" +
              server_.base() + "' + p}) YIELD data RETURN data"),
            prefix + "The requested URL returned error: 404");
}

}  // namespace
