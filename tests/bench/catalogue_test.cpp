#include "bench/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace lumivale::bench {
namespace {

std::vector<std::string> names(const std::vector<const QueryDef*>& queries) {
  std::vector<std::string> out;
  for (const QueryDef* q : queries) out.emplace_back(q->name);
  return out;
}

std::vector<std::string> group_names(std::string_view group) {
  std::vector<std::string> out;
  for (const QueryDef& q : QUERIES) {
    if (q.group == group) out.emplace_back(q.name);
  }
  return out;
}

template <class... V>
std::vector<std::string> join(V... parts) {
  std::vector<std::string> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

TEST(BenchCatalogue, GroupsAndKindsAreConsistent) {
  std::map<std::string_view, int> per_group;
  std::set<std::string_view> seen;
  for (const QueryDef& q : QUERIES) {
    ++per_group[q.group];
    EXPECT_TRUE(seen.insert(q.name).second) << q.name;
    // The parameters a text names are the ones its kind draws.
    const bool id = q.cypher.find("$id") != std::string_view::npos;
    const bool from_to = q.cypher.find("$from") != std::string_view::npos &&
                         q.cypher.find("$to") != std::string_view::npos;
    switch (q.param_kind) {
      case ParamKind::RandomId:
      case ParamKind::NextId:
        EXPECT_TRUE(id && !from_to) << q.name;
        break;
      case ParamKind::RandomFromTo:
        EXPECT_TRUE(from_to && !id) << q.name;
        break;
      case ParamKind::NoParams:
        EXPECT_EQ(q.cypher.find('$'), std::string_view::npos) << q.name;
        break;
    }
  }
  const std::map<std::string_view, int> expected = {
      {"read", 5},          {"expansion", 12}, {"scan", 7},  {"aggregate", 4},
      {"shortest_path", 2}, {"update", 1},     {"write", 2}, {"gds", 4}};
  EXPECT_EQ(per_group, expected);
  EXPECT_EQ(QUERIES.front().name, "single_vertex_read");
  EXPECT_EQ(QUERIES[24].cypher,
            "MATCH (n:User {id: $from}), (m:User {id: $to}) WITH n, m MATCH p = "
            "shortestPath((n)-[*..15]->(m)) RETURN [node IN nodes(p) | node.id] AS path");
  EXPECT_EQ(QUERIES.back().cypher,
            "CALL lumivale.louvain.stats({maxLevels: 5, maxIterations: 10}) YIELD nodeCount, "
            "communityCount RETURN nodeCount, communityCount");
}

TEST(BenchCatalogue, SelectionRule) {
  const auto read = group_names("read");
  const auto scan = group_names("scan");
  std::vector<std::string> all;
  for (std::string_view g : QUERY_GROUPS) {
    const auto part = group_names(g);
    all.insert(all.end(), part.begin(), part.end());
  }
  ASSERT_EQ(all.size(), 37u);
  struct Case {
    std::optional<std::string> groups;
    std::vector<std::string> selected;
    std::string warnings;
  };
  const std::vector<Case> cases = {
      {std::nullopt, all, ""},
      {"", all, ""},
      {"all", all, ""},
      {" all", {}, "Warning: unknown group/query 'all', skipping\n"},
      {"read,count", join(read, std::vector<std::string>{"count"}), ""},
      {"read,read", join(read, read), ""},
      {"single_vertex_read,read", join(std::vector<std::string>{"single_vertex_read"}, read), ""},
      {" read , scan ", join(read, scan), ""},
      {"Read", {}, "Warning: unknown group/query 'Read', skipping\n"},
      {"read,,scan", join(read, scan), "Warning: unknown group/query '', skipping\n"},
      {"read,scan,", join(read, scan), "Warning: unknown group/query '', skipping\n"},
      {"gds", group_names("gds"), ""},
      {"shortest_path", {"shortest_path", "all_shortest_paths"}, ""},
      {"read,bogus", read, "Warning: unknown group/query 'bogus', skipping\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream warnings;
    EXPECT_EQ(names(select_queries(c.groups, warnings)), c.selected) << c.groups.value_or("<none>");
    EXPECT_EQ(warnings.str(), c.warnings) << c.groups.value_or("<none>");
  }
}

TEST(BenchCatalogue, VariantsAndParameters) {
  EXPECT_EQ(variant_vertex_count("small"), 10000);
  EXPECT_EQ(variant_vertex_count("medium"), 100000);
  EXPECT_EQ(variant_vertex_count("large"), 1632803);
  EXPECT_EQ(variant_vertex_count("Small"), std::nullopt);
  EXPECT_EQ(variant_vertex_count("medium "), std::nullopt);

  BenchRng rng = make_rng();
  EXPECT_TRUE(make_query_params(ParamKind::NoParams, 10, rng).empty());
  for (int i = 0; i < 200; ++i) {
    const QueryParams id = make_query_params(ParamKind::RandomId, 3, rng);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0].first, "id");
    EXPECT_TRUE(id[0].second >= 1 && id[0].second <= 3) << id[0].second;
    // With two vertices the only distinct pair is 1 and 2.
    const QueryParams pair = make_query_params(ParamKind::RandomFromTo, 2, rng);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].first, "from");
    EXPECT_EQ(pair[1].first, "to");
    EXPECT_EQ(pair[0].second + pair[1].second, 3);
  }
  // The counter starts at one million in a fresh process (each test runs in its own) and never
  // hands out a value twice.
  EXPECT_EQ(make_query_params(ParamKind::NextId, 10, rng), QueryParams({{"id", 1000000}}));
  EXPECT_EQ(make_query_params(ParamKind::NextId, 10, rng), QueryParams({{"id", 1000001}}));
}

}  // namespace
}  // namespace lumivale::bench
