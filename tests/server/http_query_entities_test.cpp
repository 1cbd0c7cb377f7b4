// The distinct nodes and relationships of a query answer: each listed once in first-met order,
// found inside lists, maps and paths, references left out, and the stop at the entity limit.
#include <gtest/gtest.h>

#include "server/http/json_values.h"
#include "server/http/routes/query.h"

namespace lumivale::server::http {
namespace {

using cypher::CypherValue;

CypherValue node(std::uint64_t id) {
  cypher::NodeValue n;
  n.id = id;
  return CypherValue::node(std::move(n));
}

CypherValue edge(std::uint64_t id) {
  cypher::EdgeValue e;
  e.id = id;
  e.edge_type = "R";
  return CypherValue::edge(std::move(e));
}

std::string texts(std::initializer_list<CypherValue> values) {
  std::string out;
  for (const CypherValue& v : values) {
    if (!out.empty()) out.push_back(',');
    write_value_json(out, v);
  }
  return out;
}

TEST(QueryEntities, DistinctInFirstMetOrderThroughContainers) {
  cypher::PathValue path;
  path.nodes = {node(3), node(1)};
  path.edges = {edge(9)};
  GraphEntities e;
  const CypherValue row[] = {
      node(1),
      CypherValue::list({node(2), CypherValue::node_ref(8), node(1)}),
      // Maps are walked in key order: "a" before "b".
      CypherValue::map({{"b", node(5)}, {"a", edge(4)}}),
      CypherValue::path(std::move(path)),
      CypherValue::edge_ref(cypher::EdgeRefValue{7, 0, 1, 2}),
      CypherValue::integer(1),
  };
  for (const CypherValue& v : row) collect_graph_entities(v, e);
  EXPECT_EQ(e.nodes, texts({node(1), node(2), node(5), node(3)}));
  EXPECT_EQ(e.edges, texts({edge(4), edge(9)}));
  EXPECT_EQ(e.node_count, 4u);
  EXPECT_EQ(e.edge_count, 2u);
  EXPECT_FALSE(e.stopped);
}

TEST(QueryEntities, StopsAtTheLimit) {
  GraphEntities e;
  CypherValue::List nodes;
  for (std::uint64_t id = 0; id < kQueryEntityLimit; ++id) nodes.push_back(node(id));
  collect_graph_entities(CypherValue::list(std::move(nodes)), e);
  EXPECT_EQ(e.node_count, kQueryEntityLimit);
  EXPECT_FALSE(e.stopped);
  // A node met again is no new entry; a new one stops the collection, relationships included.
  collect_graph_entities(node(0), e);
  EXPECT_FALSE(e.stopped);
  collect_graph_entities(CypherValue::list({node(kQueryEntityLimit), edge(1)}), e);
  EXPECT_TRUE(e.stopped);
  EXPECT_EQ(e.node_count, kQueryEntityLimit);
  EXPECT_EQ(e.node_ids.count(kQueryEntityLimit), 0u);
  EXPECT_EQ(e.edge_count, 0u);
  collect_graph_entities(edge(2), e);
  EXPECT_EQ(e.edge_count, 0u);
}

TEST(QueryEntities, DialectChoice) {
  const auto body = [](std::string_view text) {
    return cypher::functions::parse_json(text).value.value();
  };
  const struct {
    std::optional<std::string> header;
    const char* body;
    bool gql;
  } cases[] = {
      {"GQL", "{}", true},
      {"cypher", R"({"dialect":"gql"})", false},
      {"", R"({"dialect":"gql"})", false},
      {std::nullopt, R"({"dialect":"GqL"})", true},
      {std::nullopt, R"({"dialect":"gql "})", false},
      {std::nullopt, R"({"dialect":5})", false},
      {std::nullopt, "[1]", false},
      {"g\tql", "{}", false},
      // A byte outside tab and visible ASCII leaves the choice to the body.
      {"cypher\x01", R"({"dialect":"gql"})", true},
      {"\xC3\xA9", R"({"dialect":"gql"})", true},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    if (c.header) r.headers.emplace_back("x-query-dialect", *c.header);
    EXPECT_EQ(chooses_gql(r, body(c.body)), c.gql) << c.header.value_or("<none>") << " " << c.body;
  }
}

}  // namespace
}  // namespace lumivale::server::http
