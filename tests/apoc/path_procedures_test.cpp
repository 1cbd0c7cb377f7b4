// The relationship and label filters, the path expander and apoc.path.expand, spanningTree and
// subgraphNodes through whole statements, on one fixture: a directed cycle, an undirected-looking
// triangle, a self-loop and a chain whose middle node carries a blacklisted label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "apoc/path_expansion/expand_paths.h"
#include "apoc/path_expansion/label_filter.h"
#include "apoc/path_expansion/rel_filter.h"
#include "cypher/eval/query_context.h"
#include "tests/apoc/update_cases.h"

using namespace lumivale;
using namespace lumivale::apoc::paths;
using namespace lumivale::cypher::testing::apoc_updates;

namespace {

const char* const kFixture =
    "CREATE (a:N {n: 'a'})-[:T]->(b:N {n: 'b'})-[:T]->(c:N {n: 'c'})-[:T]->(a), "
    "(p:Tri {n: 'p'})-[:U]->(q:Tri {n: 'q'})-[:U]->(r:Tri {n: 'r'})-[:U]->(p), "
    "(s:S {n: 's'})-[:L]->(s), "
    "(x:C {n: 'x'})-[:R]->(m:C:Banned {n: 'm'})-[:R]->(y:C {n: 'y'}), "
    "(x)-[:KNOWS]->(k {n: 'k'})";

std::string describe(const std::vector<RelFilter>& filter) {
  std::string out;
  for (const RelFilter& entry : filter) {
    if (!out.empty()) out += " ";
    out += entry.type ? "[" + *entry.type + "]" : "*";
    out += !entry.direction ? "" : *entry.direction == core::kOutgoing ? ">" : "<";
  }
  return out;
}

TEST(ApocRelFilter, ParsesFilterTexts) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", ""},
      {" | |\t", ""},
      {">", "*>"},
      {"<", "*<"},
      {"T", "[T]"},
      {" T> ", "[T]>"},
      {"T >", "[T ]>"},          // the rest of the piece is not trimmed again
      {"<T>", "[<T]>"},          // the trailing arrow is tested first
      {"< T", "[ T]<"},
      {"KNOWS>|<LIKES|FOLLOWS", "[KNOWS]> [LIKES]< [FOLLOWS]"},
      {"\u00a0A\u2003|B<", "[A] [B<]"},  // Unicode white space trimmed; "<" only leads
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(describe(parse_rel_filter(text)), expected) << text;
  }
}

TEST(ApocRelFilter, ParsesLabelFilters) {
  const std::vector<std::tuple<const char*, std::vector<std::string>, std::vector<std::string>>>
      cases = {
          {"", {}, {}},
          {"-Person|Movie", {"Movie"}, {"Person"}},
          {"++Movie| -|/Person|>Person", {"Movie", "/Person", ">Person"}, {""}},
          {"+", {""}, {}},
          {"--X", {}, {"-X"}},
      };
  for (const auto& [text, white, black] : cases) {
    const LabelFilter filter = parse_label_filter(text);
    EXPECT_EQ(filter.whitelist, white) << text;
    EXPECT_EQ(filter.blacklist, black) << text;
  }
}

TEST(ApocRelFilter, ListsAdmittedRelationshipsInOrder) {
  core::GraphStore graph;
  const std::uint64_t a = graph.create_node({"N"}, {});
  const std::uint64_t b = graph.create_node({"N", "Banned"}, {});
  const std::uint64_t c = graph.create_node({}, {});
  const std::uint64_t ab = graph.create_edge(a, b, "T", {});
  const std::uint64_t ca = graph.create_edge(c, a, "LIKES", {});
  const std::uint64_t aa = graph.create_edge(a, a, "T", {});
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const std::vector<std::pair<const char*, Pairs>> cases = {
      // The empty filter: every outgoing, then every incoming; the self-loop both times.
      {"", {{ab, b}, {aa, a}, {ca, c}, {aa, a}}},
      {"T", {{ab, b}, {aa, a}, {aa, a}}},
      {"T>|T>", {{ab, b}, {aa, a}, {ab, b}, {aa, a}}},
      {"<", {{ca, c}, {aa, a}}},
      {"<LIKES|T >", {{ca, c}}},
      {"MISSING", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(expand_by_rel_filter(graph, a, parse_rel_filter(text)), expected) << text;
  }
  EXPECT_EQ(expand_by_rel_filter(graph, 999, parse_rel_filter("")), Pairs{});

  const std::vector<std::tuple<const char*, std::uint64_t, bool>> labels = {
      {"-Banned|N", a, true},  {"-Banned|N", b, false}, {"-Banned|N", c, false},
      {"-Banned", c, true},    {"+", a, false},         {"", 999, false},
      {"Banned|-N", b, false},  // the blacklist wins
  };
  for (const auto& [text, node, expected] : labels) {
    const LabelFilter filter = parse_label_filter(text);
    EXPECT_EQ(label_filter_accepts(graph, node, filter), expected) << text << " " << node;
    EXPECT_EQ(ResolvedLabelFilter(graph, filter).accepts(graph, node), expected) << text;
  }
}

TEST(ApocRelFilter, ExpanderBoundsAndModes) {
  core::GraphStore graph;
  const std::uint64_t a = graph.create_node({}, {});
  const std::uint64_t b = graph.create_node({}, {});
  graph.create_edge(a, b, "T", {});
  const auto lengths = [&](std::uint64_t start, std::int64_t min, std::uint64_t max,
                           const char* mode) {
    const ExpandedPaths found = expand_paths(graph, start, "", "", min, max, mode);
    std::string out;
    for (std::size_t i = 0; i < found.size(); ++i) {
      out += std::to_string(found.path(i).relationships.size()) + ":" +
             std::to_string(found.end_node(i)) + " ";
    }
    return out;
  };
  EXPECT_EQ(lengths(a, 0, 0, "expand"), "0:0 ");
  EXPECT_EQ(lengths(a, 1, 0, "expand"), "");
  EXPECT_EQ(lengths(a, 0, kNoMaximumLevel, "expand"), "0:0 1:1 ");
  EXPECT_EQ(lengths(a, 0, static_cast<std::uint64_t>(-5), "bfs"), "0:0 1:1 ");
  EXPECT_EQ(lengths(a, -3, 1, "other"), "0:0 1:1 ");
  // A start that does not exist has no relationships but is still the start path.
  EXPECT_EQ(lengths(77, 0, 3, "expand"), "0:77 ");
  EXPECT_EQ(lengths(77, 1, 3, "subgraphnodes"), "");
  const ExpandedPath path = expand_paths(graph, b, "<", "", 1, 1, "expand").path(0);
  ASSERT_EQ(path.relationships.size(), 1u);
  // Walked against its direction, the relationship keeps its own ends.
  EXPECT_EQ(path.relationships[0].as_edge_ref().source, a);
  EXPECT_EQ(path.relationships[0].as_edge_ref().target, b);
  EXPECT_EQ(path.nodes[1].as_node_ref().id, a);

  // A deadline already passed stops the walk after the first expanded entry, quietly.
  cypher::eval::QueryContext context;
  context.deadline_ns = 0;
  cypher::eval::QueryContextGuard guard(context);
  EXPECT_EQ(lengths(a, 0, kNoMaximumLevel, "expand"), "0:0 ");
  EXPECT_EQ(lengths(a, 0, kNoMaximumLevel, "spanningtree"), "0:0 ");
}

TEST(ApocPaths, ProceduresThroughStatements) {
  const std::vector<const char*> fixture = {kFixture};
  const std::string names = " YIELD path RETURN [x IN nodes(path) | x.n] AS ns";
  const auto q = [&](const std::string& from, const std::string& call) {
    return "MATCH (s {n: '" + from + "'}) CALL " + call + names;
  };
  const std::vector<std::tuple<std::string, const char*>> cases = {
      // Depth-first on the directed cycle: the last neighbour walked first; no relationship twice.
      {q("a", "apoc.path.expand(s, '>', '', 1, -1)"), R"([["a", "b"]] [["a", "b", "c"]] [["a", "b", "c", "a"]])"},
      {q("a", "apoc.path.expand(s, 'T>', null, 0, 1)"), R"([["a"]] [["a", "b"]])"},
      // Both directions, no bound: from a, the incoming c is listed last so it is walked first.
      {q("a", "apoc.path.expand(s)"),
       R"([["a", "c"]] [["a", "c", "b"]] [["a", "c", "b", "a"]] [["a", "b"]] [["a", "b", "c"]] [["a", "b", "c", "a"]])"},
      // A Float maximum is no maximum; a Float minimum is the default 1.
      {q("a", "apoc.path.expand(s, '>', '', 0.0, 2.0)"), R"([["a", "b"]] [["a", "b", "c"]] [["a", "b", "c", "a"]])"},
      // The self-loop is listed in both directions: two equal paths.
      {q("s", "apoc.path.expand(s, '', '', 1, 1)"), R"([["s", "s"]] [["s", "s"]])"},
      {q("x", "apoc.path.expand(s, 'R>', '-Banned', 1, 5)"), ""},
      {q("x", "apoc.path.expand(s, 'R>|KNOWS>', '-Banned', 0, 5)"), R"([["x"]] [["x", "k"]])"},
      // A whitelist rejects a node without labels; the start is never tested.
      {q("x", "apoc.path.expand(s, '>', 'C', 1, 5)"), R"([["x", "m"]] [["x", "m", "y"]])"},
      // Breadth-first on the triangle: the start, then its two neighbours; never b-c, never back.
      {q("p", "apoc.path.spanningTree(s, {})"), R"([["p"]] [["p", "q"]] [["p", "r"]])"},
      {q("p", "apoc.path.spanningTree(s, 'not a map')"), R"([["p"]] [["p", "q"]] [["p", "r"]])"},
      {q("p", "apoc.path.spanningTree(s, {minLevel: 1, maxlevel: 0, relationshipFilter: 'U>'})"),
       R"([["p", "q"]] [["p", "q", "r"]])"},
      {q("p", "apoc.path.spanningTree(s, {maxLevel: 0})"), R"([["p"]])"},
      {q("x", "apoc.path.spanningTree(s, {labelFilter: '-Banned', relationshipFilter: 'R>'})"), R"([["x"]])"},
      {"MATCH (s {n: 'p'}) CALL apoc.path.subgraphNodes(s, {relationshipFilter: '<'}) YIELD node "
       "RETURN node.n",
       R"(["p"] ["r"] ["q"])"},
      {"MATCH (s {n: 's'}) CALL apoc.path.subgraphNodes(s, null) YIELD node RETURN node.n", R"(["s"])"},
      // Starts that are not nodes give no rows; the others keep their order.
      {"UNWIND ['a', null, 'p'] AS n OPTIONAL MATCH (s {n: n}) CALL apoc.path.subgraphNodes(s, "
       "{maxLevel: 1, relationshipFilter: '>'}) YIELD node RETURN node.n",
       R"(["a"] ["b"] ["p"] ["q"])"},
      {"MATCH (s {n: 'a'}) WITH collect(s) AS l CALL apoc.path.expand(l) YIELD path RETURN path", ""},
      {"MATCH (s {n: 'a'}) CALL apoc.path.expand(s, '>', '', 1, 1) YIELD path AS p RETURN length(p), "
       "type(relationships(p)[0])",
       R"([1, "T"])"},
      // Errors: a missing start, an argument that fails, and the rows made before are dropped.
      {"CALL apoc.path.expand()", "error: semantic error: apoc.path.expand is missing argument 1"},
      {"UNWIND [1, 0] AS i MATCH (s {n: 'a'}) CALL apoc.path.spanningTree(s, {maxLevel: 1 / i}) "
       "YIELD path RETURN path",
       "error: type error: division by zero"},
  };
  for (const auto& [query, expected] : cases) run_case({fixture, query.c_str(), expected});
}

}  // namespace
