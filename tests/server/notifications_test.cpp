// Query notifications as one table: each statement's notifications written compactly as
// "cartesian N", "unknown Name" and "unbounded", against a database that knows a few names.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/interner.h"
#include "server/notification/generate_notifications.h"
#include "server/notification/label_scan.h"

namespace lumivale::server::notification {
namespace {

std::string render(const std::vector<Notification>& list) {
  std::string out;
  for (const Notification& n : list) {
    EXPECT_EQ(n.severity, NotificationSeverity::WARNING);
    EXPECT_FALSE(n.position.has_value());
    if (!out.empty()) out += ", ";
    if (n.code == kCartesianProductCode) {
      const auto open = n.description.find('(');
      out +=
          "cartesian " + n.description.substr(open + 1, n.description.find(' ', open) - open - 1);
    } else if (n.code == kUnknownLabelCode) {
      const std::string marker = "the missing label name is: ";
      const auto at = n.description.find(marker) + marker.size();
      out += "unknown " + n.description.substr(at, n.description.size() - at - 1);
    } else if (n.code == kUnboundedPatternCode) {
      out += "unbounded";
    } else {
      out += "?";
    }
  }
  return out;
}

core::Interner known_names() {
  core::Interner names;
  for (const char* n : {"Person", "KNOWS", "name", "age"}) names.intern(n);
  return names;
}

TEST(notifications, statements_and_their_notifications) {
  clear_notification_caches();
  const core::Interner names = known_names();
  struct Case {
    std::string text;
    std::string expected;
    std::vector<std::string> disabled = {};
    NotificationSeverity min = NotificationSeverity::WARNING;
  };
  const std::vector<Case> cases = {
      {"MATCH (a), (b) RETURN a, b", "cartesian 2"},
      {"MATCH (a)-->(b), (b)-->(c) RETURN a", ""},
      {"MATCH (a) MATCH (b) RETURN a, b", "cartesian 2"},
      {"MATCH (a) OPTIONAL MATCH (b) RETURN a, b", "cartesian 2"},
      {"MATCH (a) WITH a AS x MATCH (x)-->(y) RETURN y", ""},
      {"MATCH (a) WITH a AS x MATCH (z)-->(y) RETURN y", "cartesian 2"},
      {"MATCH p = (a)-->(b) MATCH (c) WHERE c = a RETURN p, c", "cartesian 2"},
      {"MATCH p = (a)-->(b), q = (c)-[r]->(d) MATCH (e)-[r]-() RETURN p", "cartesian 2"},
      {"MATCH (), () RETURN 1", "cartesian 2"},
      {"MATCH (a), (b) RETURN a UNION MATCH (a), (b), (c) RETURN a", "cartesian 3"},
      {"MATCH (a) RETURN a UNION ALL MATCH (a), (b) RETURN a", "cartesian 2"},
      {"CREATE (a), (b)", ""},
      {"CREATE INDEX i FOR (n:Person) ON (n.name)", ""},
      // Not parseable: no cartesian warning, the text checks still run.
      {"MATCH (a), (b RETURN a", ""},
      {"MATCH (a:Nope), (b RETURN a", "unknown Nope"},
      {"MATCH (n:Nope) RETURN n", "unknown Nope"},
      {"match (n:Nope) return n", "unknown Nope"},
      {"CREATE (n:Nope)", ""},
      {"MERGE (n:Nope)", ""},
      {"MATCH (n) CREATE (m:Nope)", ""},
      {"MATCH (n:Nope)-[:NOPE2]->(m:Nope) RETURN n", "unknown Nope, unknown NOPE2"},
      {"MATCH (n:Person)-[:KNOWS]->(m:name) RETURN n", ""},  // a property key is a known name
      {"MATCH (n:`Nope`) RETURN n", ""},
      // A map value written right after the colon is a candidate too; the key never is.
      {"MATCH (n {age:nope}) RETURN n", "unknown nope"},
      {"MATCH (n {nope:1, k: nope}) RETURN n", ""},
      {"RETURN {a:1} AS m", ""},  // no anchor keyword
      {"MATCH (n) WHERE n:Nope RETURN n", "unknown Nope"},
      // A candidate contained in an earlier description is dropped ("label" is in its text).
      {"MATCH (n:Nope)-[:label]->(m) RETURN n", "unknown Nope"},
      {"MATCH p=(a)-[*]->(b) RETURN p", "unbounded"},
      {"MATCH (a)-[*1..3]->(b) RETURN a", ""},
      {"MATCH (a)-[*..3]->(b) RETURN a", ""},
      {"MATCH (a)-[r*]->(b) RETURN a", ""},
      {"MATCH (a)-[ * ]->(b) RETURN a", ""},
      {"MATCH (a:Nope), (b)-[*]->(c) RETURN a", "cartesian 2, unknown Nope, unbounded"},
      {"MATCH (a:Nope), (b)-[*]->(c) RETURN a", "unknown Nope", {"PERFORMANCE"}},
      {"MATCH (a:Nope), (b)-[*]->(c) RETURN a", "cartesian 2, unbounded", {"HINT"}},
      {"MATCH (a:Nope), (b)-[*]->(c) RETURN a", "", {"HINT", "PERFORMANCE"}},
      {"MATCH (a:Nope), (b)-[*]->(c) RETURN a", "cartesian 2, unknown Nope, unbounded", {"hint"}},
      {"MATCH (a:Nope), (b)-[*]->(c) RETURN a", "", {}, NotificationSeverity::OFF},
      {"MATCH (a:Nope), (b)-[*]->(c) RETURN a",
       "cartesian 2, unknown Nope, unbounded",
       {},
       NotificationSeverity::INFORMATION},
  };
  // Twice: the second round is answered from the caches and must agree.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(render(generate_notifications(c.text, names, c.min, c.disabled)), c.expected)
          << c.text << " (round " << round << ")";
    }
  }
}

TEST(notifications, label_warnings_follow_the_database_at_hand) {
  clear_notification_caches();
  core::Interner names = known_names();
  const std::string text = "MATCH (n:Nope) RETURN n";
  const auto none = std::vector<std::string>{};
  EXPECT_EQ(render(generate_notifications(text, names, NotificationSeverity::WARNING, none)),
            "unknown Nope");
  names.intern("Nope");
  EXPECT_EQ(render(generate_notifications(text, names, NotificationSeverity::WARNING, none)), "");
  const core::Interner other = known_names();
  EXPECT_EQ(render(generate_notifications(text, other, NotificationSeverity::WARNING, none)),
            "unknown Nope");
}

TEST(notifications, label_candidates_keep_to_the_text_rules) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"(n:A) MATCH (m:B)", {"B"}},  // a colon in the first 5 bytes is ignored
      {"MATCH (n:A1_b) RETURN n", {"A1_b"}},
      {"MATCH (n:1A), (m:_B) RETURN n", {}},  // a letter must follow the colon
      {"OPTIONAL (n:A)", {"A"}},              // "optional" anchors from byte 8
      {"WHERE x:A", {"A"}},
      {"MATCH (n) MERGE (m:A) WITH m MATCH (k:B)", {"B"}},
      {"xxxxx:A", {}},
      {"MATCH (n:A", {"A"}},
      {"MATCH (n:", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& cand : label_candidates(c.text)) got.emplace_back(cand.name);
    EXPECT_EQ(got, c.names) << c.text;
  }
}

TEST(notifications, caches_stay_bounded_and_correct_across_threads) {
  clear_notification_caches();
  const core::Interner names = known_names();
  auto work = [&](int seed) {
    for (int i = 0; i < 1500; ++i) {
      const int k = (i * 7 + seed) % 1300;
      const std::string text = "MATCH (a" + std::to_string(k) + "), (b) RETURN 1";
      const auto got =
          render(generate_notifications(text, names, NotificationSeverity::WARNING, {}));
      ASSERT_EQ(got, "cartesian 2") << text;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace lumivale::server::notification
