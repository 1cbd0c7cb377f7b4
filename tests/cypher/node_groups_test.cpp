// Weighted node rows grouped one node at a time, against the general aggregation over the same
// rows in the same order: values, groups and their order, errors, and the forms left to it.
#include "cypher/operators/aggregate/node_groups.h"

#include <gtest/gtest.h>

#include <random>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/counted_expand.h"
#include "eval_test_util.h"
#include "statement_run_util.h"

namespace lumivale::cypher {
namespace {

using testing::parse_expr;

// Nodes with unique ids, small ages (some missing), names, tags shared by a few, a value that is
// 1 on some nodes and 1.0 on others, a float, a huge integer and a zero.
struct NodesFixture {
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;

  explicit NodesFixture(int count) {
    for (int i = 0; i < count; ++i) {
      core::PropertyMap props{{"id", i}, {"name", "u" + std::to_string(i % 97)}, {"zero", 0}};
      if (i % 7 != 0) props.emplace("age", 18 + i % 50);
      if (i % 5 != 0) props.emplace("tag", std::string(1, static_cast<char>('a' + i % 4)));
      props.emplace("mixed", i % 2 == 0 ? core::PropertyValue(1) : core::PropertyValue(1.0));
      props.emplace("score", 0.1 * i);
      props.emplace("big", std::int64_t{4} << 60);
      ids.push_back(graph.create_node({"N"}, props));
    }
  }
};

ast::ProjectionItem item(std::string_view text, std::string alias) {
  return ast::ProjectionItem{parse_expr(text), std::move(alias), std::nullopt};
}

struct Items {
  std::vector<ast::ProjectionItem> keys, aggregates;
  frame::FrameLayout layout;
  std::vector<std::string> columns;

  Items(std::initializer_list<const char*> key_texts,
        std::initializer_list<const char*> agg_texts) {
    layout.add_variable("n", frame::kGenericBindingKind);
    int at = 0;
    for (const char* text : key_texts) {
      columns.push_back("k" + std::to_string(at++));
      keys.push_back(item(text, columns.back()));
      layout.add_variable(columns.back(), frame::kGenericBindingKind);
    }
    for (const char* text : agg_texts) {
      columns.push_back("a" + std::to_string(at++));
      aggregates.push_back(item(text, columns.back()));
      layout.add_variable(columns.back(), frame::kGenericBindingKind);
    }
  }

  std::string render(const std::vector<frame::Row>& rows) const {
    std::string out;
    for (const frame::Row& row : rows) {
      out += "(";
      for (const std::string& c : columns) {
        out += debug_value_text(frame::slot_to_value(row[*layout.slot_of(c)])) + ";";
      }
      out += ")";
    }
    return out;
  }

  // The general aggregation over one row per node, each weighing its weight, in order.
  std::string general(const core::GraphAccess& graph, std::span<const std::uint64_t> nodes,
                      std::span<const std::uint64_t> weights) const {
    try {
      operators::GroupedAggregation aggregation(keys, aggregates);
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        frame::Row row = frame::acquire_row(layout.size());
        row[0] = frame::SlotValue::node_ref(nodes[i]);
        aggregation.add(row, graph, layout, weights[i]);
      }
      return render(aggregation.finish(graph, layout));
    } catch (const CypherError& e) {
      return std::string("error: ") + e.what();
    }
  }

  // node_groups_aggregation's rows, "declined" where it leaves them to the general aggregation.
  std::string grouped(const core::GraphAccess& graph, std::span<const std::uint64_t> nodes,
                      std::span<const std::uint64_t> weights,
                      std::span<const operators::CountedMet> met = {},
                      std::vector<std::string>* group_keys = nullptr) const {
    try {
      auto rows = operators::node_groups_aggregation(keys, aggregates, "n", nodes, weights, graph,
                                                     layout, met, {group_keys});
      return rows ? render(*rows) : "declined";
    } catch (const CypherError& e) {
      return std::string("error: ") + e.what();
    }
  }
};

struct GroupCase {
  std::initializer_list<const char*> keys;
  std::initializer_list<const char*> aggregates;
  bool answers = true;
};

const GroupCase kCases[] = {
    // A group per node, by a unique key.
    {{"n.id"},
     {"count(*)", "count(n.name)", "sum(n.age)", "avg(n.age)", "min(n.age)", "max(n.age)"}},
    {{"n"}, {"sum(n.age)", "count(DISTINCT n.age)", "count(n)"}},
    // Fewer groups than nodes: DISTINCT values per group, collected in the order first met.
    {{"n.age"},
     {"count(DISTINCT n.name)", "sum(DISTINCT n.id)", "collect(DISTINCT n.tag)",
      "min(DISTINCT n.id)", "avg(DISTINCT n.id)", "count(DISTINCT n)"}},
    {{"n.tag", "n.age % 3"}, {"count(n.tag)", "max(n.id)", "collect(DISTINCT n.age)"}},
    {{"toString(n.age)"}, {"count(*)", "sum(n.id)"}},
    // 1 and 1.0 are one group, showing the value of its first row.
    {{"n.mixed"}, {"count(*)", "min(n.id)"}},
    {{}, {"count(*)", "avg(n.id)", "count(DISTINCT n.tag)"}},
    // Left to the general aggregation: a float summed, a string compared, a key raising an error,
    // a value DISTINCT keeps no short key for.
    {{"n.age"}, {"sum(n.score)"}, false},
    {{"n.id"}, {"min(n.name)"}, false},
    {{"n.id / n.zero"}, {"count(*)"}, false},
    {{"n.id"}, {"count(DISTINCT n.mixed)"}, false},
};

TEST(NodeGroups, AgreeWithTheGeneralAggregationOverTheSameRows) {
  NodesFixture fixture(600);
  std::mt19937_64 random(7);
  // Every node once in a shuffled order, then with repeats, each weighing one or more rows.
  std::vector<std::uint64_t> once = fixture.ids;
  std::shuffle(once.begin(), once.end(), random);
  std::vector<std::uint64_t> repeated;
  for (int i = 0; i < 900; ++i) repeated.push_back(fixture.ids[random() % 150]);
  for (const GroupCase& c : kCases) {
    const Items items(c.keys, c.aggregates);
    for (const auto* nodes : {&once, &repeated}) {
      std::vector<std::uint64_t> weights(nodes->size());
      for (auto& w : weights) w = 1 + random() % 3;
      const std::string grouped = items.grouped(fixture.graph, *nodes, weights);
      SCOPED_TRACE(items.columns.size());
      if (!c.answers) {
        EXPECT_EQ(grouped, "declined") << *c.keys.begin();
        continue;
      }
      EXPECT_EQ(grouped, items.general(fixture.graph, *nodes, weights));
    }
  }
}

// Many nodes are read in ranges on the pool: the values kept aside (strings, computed keys) keep
// their places, and the answer is the one of a single thread.
TEST(NodeGroups, ManyNodesReadOnThePoolAgreeWithTheGeneralAggregation) {
  NodesFixture fixture(40000);
  std::mt19937_64 random(3);
  std::vector<std::uint64_t> nodes = fixture.ids;
  std::shuffle(nodes.begin(), nodes.end(), random);
  std::vector<std::uint64_t> weights(nodes.size());
  for (auto& w : weights) w = 1 + random() % 3;
  const GroupCase cases[] = {
      {{"n.name", "toString(n.age)"}, {"count(*)", "collect(DISTINCT n.tag)", "max(n.id)"}},
      {{"n.id"}, {"count(DISTINCT n.tag)", "sum(n.age)"}},
  };
  for (const GroupCase& c : cases) {
    const Items items(c.keys, c.aggregates);
    EXPECT_EQ(items.grouped(fixture.graph, nodes, weights),
              items.general(fixture.graph, nodes, weights));
  }
}

// With an end per row of a node (an OPTIONAL step's), each node's rows are one per end (one with
// the end null where it has none): the same as the general aggregation over those rows.
TEST(NodeGroups, RowsPerEndAgreeWithTheGeneralAggregation) {
  NodesFixture fixture(300);
  std::mt19937_64 random(5);
  std::vector<std::vector<std::uint64_t>> ends(fixture.ids.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    for (std::uint64_t e = random() % 4; e > 0; --e) ends[i].push_back(fixture.ids[random() % 300]);
  }
  const GroupCase cases[] = {
      {{"n.id"}, {"count(*)", "count(o)", "sum(o.age)", "max(o.id)", "count(DISTINCT o.tag)"}},
      {{"n.age % 5"}, {"sum(n.id)", "min(o.age)", "collect(DISTINCT o.id)", "avg(o.age)"}},
      {{"n.id"}, {"sum(o.score)"}, false},
      {{"n.id"}, {"sum(o.age + n.age)"}, false},
  };
  for (const GroupCase& c : cases) {
    Items items(c.keys, c.aggregates);
    items.layout.add_variable("o", frame::kGenericBindingKind);
    const std::size_t end_slot = *items.layout.slot_of("o");
    std::vector<std::uint64_t> weights(fixture.ids.size());
    for (auto& w : weights) w = 1 + random() % 3;
    const operators::NodeEnds of_node{
        "o", [&](std::uint64_t u) { return std::span<const std::uint64_t>(ends[u]); }};
    std::string grouped = "declined";
    if (auto rows = operators::node_groups_aggregation(items.keys, items.aggregates, "n",
                                                       fixture.ids, weights, fixture.graph,
                                                       items.layout, {}, {}, &of_node)) {
      grouped = items.render(*rows);
    }
    if (!c.answers) {
      EXPECT_EQ(grouped, "declined");
      continue;
    }
    operators::GroupedAggregation aggregation(items.keys, items.aggregates);
    for (std::size_t i = 0; i < fixture.ids.size(); ++i) {
      frame::Row row = frame::acquire_row(items.layout.size());
      row[0] = frame::SlotValue::node_ref(fixture.ids[i]);
      if (ends[fixture.ids[i]].empty())
        aggregation.add(row, fixture.graph, items.layout, weights[i]);
      for (const std::uint64_t o : ends[fixture.ids[i]]) {
        row[end_slot] = frame::SlotValue::node_ref(o);
        aggregation.add(row, fixture.graph, items.layout, weights[i]);
      }
    }
    EXPECT_EQ(grouped, items.render(aggregation.finish(fixture.graph, items.layout)));
  }
}

// Folded on the pool's workers however few the rows (each worker a run of groups, the ends
// marked and the rows made there too): the answers of one thread, overflows and declines included,
// with ends and without.
TEST(NodeGroups, GroupsFoldedOnThePoolAgreeWithTheGeneralAggregation) {
  NodesFixture fixture(3000);
  std::mt19937_64 random(13);
  std::vector<std::uint64_t> nodes = fixture.ids;
  std::shuffle(nodes.begin(), nodes.end(), random);
  std::vector<std::uint64_t> weights(nodes.size());
  for (auto& w : weights) w = 1 + random() % 3;
  std::vector<std::vector<std::uint64_t>> ends(fixture.ids.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    for (std::uint64_t e = 1 + random() % 4; e > 0; --e) {
      ends[i].push_back(fixture.ids[random() % fixture.ids.size()]);
    }
  }
  const std::size_t least = operators::node_groups_parallel_rows();
  operators::node_groups_parallel_rows() = 0;
  for (const GroupCase& c : kCases) {
    const Items items(c.keys, c.aggregates);
    const std::string grouped = items.grouped(fixture.graph, nodes, weights);
    EXPECT_EQ(grouped, c.answers ? items.general(fixture.graph, nodes, weights) : "declined");
  }
  const GroupCase with_ends[] = {
      {{"n.id"}, {"count(*)", "count(o)", "sum(o.age)", "max(o.id)", "count(DISTINCT o.tag)"}},
      {{"n.age % 5"}, {"sum(n.id)", "min(o.age)", "collect(DISTINCT o.id)", "avg(o.age)"}},
      {{"n.id"}, {"sum(o.score)"}, false},
  };
  for (const GroupCase& c : with_ends) {
    Items items(c.keys, c.aggregates);
    items.layout.add_variable("o", frame::kGenericBindingKind);
    const std::size_t end_slot = *items.layout.slot_of("o");
    const operators::NodeEnds of_node{
        "o", [&](std::uint64_t u) { return std::span<const std::uint64_t>(ends[u]); }, true};
    std::string grouped = "declined";
    if (auto rows =
            operators::node_groups_aggregation(items.keys, items.aggregates, "n", nodes, weights,
                                               fixture.graph, items.layout, {}, {}, &of_node)) {
      grouped = items.render(*rows);
    }
    if (!c.answers) {
      EXPECT_EQ(grouped, "declined");
      continue;
    }
    operators::GroupedAggregation aggregation(items.keys, items.aggregates);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      frame::Row row = frame::acquire_row(items.layout.size());
      row[0] = frame::SlotValue::node_ref(nodes[i]);
      for (const std::uint64_t o : ends[nodes[i]]) {
        row[end_slot] = frame::SlotValue::node_ref(o);
        aggregation.add(row, fixture.graph, items.layout, weights[i]);
      }
    }
    EXPECT_EQ(grouped, items.render(aggregation.finish(fixture.graph, items.layout)));
  }
  operators::node_groups_parallel_rows() = least;
}

// Nodes tagged with where the plain rows meet them come out in that order: the groups, the values
// each shows and the collections' order are those of the rows in that order. The group keys
// handed back are the bytes grouping_values gives the groups' first rows.
TEST(NodeGroups, TaggedNodesKeepThePlainOrder) {
  NodesFixture fixture(300);
  std::mt19937_64 random(11);
  std::vector<std::uint64_t> nodes = fixture.ids;
  std::vector<operators::CountedMet> met(nodes.size());
  for (std::size_t i = 0; i < met.size(); ++i) met[i] = {random() % 40, random() % 5};
  std::vector<std::size_t> by_met(nodes.size());
  for (std::size_t i = 0; i < by_met.size(); ++i) by_met[i] = i;
  std::stable_sort(by_met.begin(), by_met.end(),
                   [&](std::size_t a, std::size_t b) { return met[a] < met[b]; });
  std::vector<std::uint64_t> weights(nodes.size()), in_order, their_weights;
  for (auto& w : weights) w = 1 + random() % 4;
  for (std::size_t i : by_met) {
    in_order.push_back(nodes[i]);
    their_weights.push_back(weights[i]);
  }
  for (const GroupCase& c : kCases) {
    if (!c.answers || c.keys.size() == 0) continue;
    const Items items(c.keys, c.aggregates);
    std::vector<std::string> group_keys;
    EXPECT_EQ(items.grouped(fixture.graph, nodes, weights, met, &group_keys),
              items.general(fixture.graph, in_order, their_weights));
    std::vector<std::string> expected;
    std::string bytes;
    std::unordered_set<std::string> seen;
    frame::Row row = frame::acquire_row(items.layout.size());
    for (std::uint64_t node : in_order) {
      row[0] = frame::SlotValue::node_ref(node);
      (void)operators::grouping_values(items.keys, row, fixture.graph, items.layout, bytes);
      if (seen.insert(bytes).second) expected.push_back(bytes);
    }
    EXPECT_EQ(group_keys, expected);
  }
}

// An INTEGER sum leaving 64 bits raises the general aggregation's error, weights included.
TEST(NodeGroups, OverflowRaisesTheRowsError) {
  NodesFixture fixture(40);
  const Items items({"n.id % 2"}, {"count(*)", "sum(n.big)"});
  std::vector<std::uint64_t> weights(fixture.ids.size(), 1);
  const std::string general = items.general(fixture.graph, fixture.ids, weights);
  EXPECT_NE(general.find("long overflow"), std::string::npos) << general;
  EXPECT_EQ(items.grouped(fixture.graph, fixture.ids, weights), general);
  // One node standing for enough rows overflows alone.
  const std::uint64_t one[] = {fixture.ids[0]};
  const std::uint64_t many[] = {8};
  EXPECT_EQ(items.grouped(fixture.graph, one, many), items.general(fixture.graph, one, many));
}

// Each node's group by its keys' bytes among given groups' keys, as grouping_values finds it;
// a key raising an error raises it.
TEST(NodeGroups, NodesFindTheirGroupsByTheirKeys) {
  NodesFixture fixture(200);
  const std::initializer_list<const char*> keys[] = {{"n.id"},    {"n.age"}, {"n.tag", "n.age % 3"},
                                                     {"n.mixed"}, {"n"},     {"toString(n.age)"}};
  std::vector<std::uint64_t> some(fixture.ids.begin(), fixture.ids.begin() + 120);
  for (const auto& key_texts : keys) {
    const Items items(key_texts, {"count(*)"});
    // The groups of the first nodes; the others may fall in none.
    std::vector<std::string> group_keys;
    const std::vector<std::uint64_t> weights(some.size(), 1);
    ASSERT_NE(items.grouped(fixture.graph, some, weights, {}, &group_keys), "declined");
    const std::vector<std::uint32_t> found = operators::node_groups_of(
        items.keys, "n", fixture.ids, group_keys, fixture.graph, items.layout);
    ASSERT_EQ(found.size(), fixture.ids.size());
    std::string bytes;
    frame::Row row = frame::acquire_row(items.layout.size());
    for (std::size_t i = 0; i < fixture.ids.size(); ++i) {
      row[0] = frame::SlotValue::node_ref(fixture.ids[i]);
      (void)operators::grouping_values(items.keys, row, fixture.graph, items.layout, bytes);
      const auto at = std::find(group_keys.begin(), group_keys.end(), bytes);
      const std::uint32_t expected = at == group_keys.end()
                                         ? operators::kNoNodeGroup
                                         : static_cast<std::uint32_t>(at - group_keys.begin());
      EXPECT_EQ(found[i], expected) << *key_texts.begin() << " node " << i;
    }
  }
  const Items failing({"n.id / n.zero"}, {"count(*)"});
  std::string plain = "none";
  try {
    frame::Row row = frame::acquire_row(failing.layout.size());
    row[0] = frame::SlotValue::node_ref(fixture.ids[0]);
    std::string bytes;
    (void)operators::grouping_values(failing.keys, row, fixture.graph, failing.layout, bytes);
  } catch (const CypherError& e) {
    plain = e.what();
  }
  std::string grouped = "none";
  try {
    (void)operators::node_groups_of(failing.keys, "n", fixture.ids, {}, fixture.graph,
                                    failing.layout);
  } catch (const CypherError& e) {
    grouped = e.what();
  }
  EXPECT_NE(plain, "none");
  EXPECT_EQ(grouped, plain);
}

// Through the statement: a counted step's ends and a folded chain's nodes, one group each,
// answered so; the rows those of the plain steps, in their order, and of the plan as written.
TEST(NodeGroups, CountedEndsWithAGroupEachMatchThePlainSteps) {
  core::GraphStore graph;
  testing::run_statement(graph,
                         "UNWIND range(0, 5999) AS i CREATE (:E {id: i, age: i % 60, f: i * 0.5, "
                         "tag: CASE WHEN i % 9 = 0 THEN null ELSE 't' + (i % 13) END})");
  testing::run_statement(graph,
                         "UNWIND range(0, 299) AS i CREATE (s:S {k: i}) WITH s, i "
                         "MATCH (e:E) WHERE e.id % 300 = i OR e.id % 293 = i CREATE (s)-[:T]->(e)");
  // Whether the ends' groups are made one node at a time (integer columns answer the others).
  const std::pair<const char*, bool> queries[] = {
      {"MATCH (s:S)-[:T]->(e:E) RETURN e.id AS k, sum(e.id) AS a, count(*) AS c", false},
      {"MATCH (s:S)-[:T]->(e) RETURN e.id AS k, count(DISTINCT e.age) AS a, "
       "collect(DISTINCT e.tag) AS t",
       true},
      // The counted step's starts, each standing for the paths it starts.
      {"MATCH (s)-[:T]->(e:E) WHERE e.id <= 5000 AND s.k IS NOT NULL RETURN e.id AS k, "
       "e.age AS g, count(e) AS a, sum(DISTINCT e.age) AS b",
       true},
      // A folded chain's far end, and its group order found level by level.
      {"MATCH (s:S)-[:T]->()<-[:T]-(:S)-[:T]->(e) RETURN e.id AS k, e.tag AS g, count(*) AS a, "
       "sum(DISTINCT e.age) AS b",
       true},
      // With each end of an OPTIONAL step from it.
      {"MATCH (s:S)-[:T]->()<-[:T]-(:S)-[:T]->(e) OPTIONAL MATCH (e)<-[:T]-(o:S) "
       "RETURN e.id AS k, sum(o.k) AS a, count(o) AS b, count(*) AS c ORDER BY k DESC",
       true},
      // A float summed: the fold's rows and the plain rows answer.
      {"MATCH (s:S)-[:T]->()<-[:T]-(:S)-[:T]->(e) RETURN e.id AS k, sum(e.f) AS a", false},
      {"MATCH (s:S)-[:T]->(e) WHERE s.k < 200 RETURN e AS k, max(e.age) AS a ORDER BY k", true},
  };
  for (const auto& [query, one_by_one] : queries) {
    const std::uint64_t before = operators::node_groups_runs();
    const std::string out = testing::run_statement(graph, query);
    EXPECT_EQ(operators::node_groups_runs() > before, one_by_one) << query;
    operators::counted_expansion_allowed() = false;
    const std::string plain = testing::run_statement(graph, query);
    operators::counted_expansion_allowed() = true;
    EXPECT_EQ(out, plain) << query;
    EXPECT_EQ(out.find("error"), std::string::npos) << query;
    EXPECT_EQ(testing::run_statement(graph, query, {.optimize = false, .sorted = true}),
              testing::run_statement(graph, query, {.sorted = true}))
        << query;
  }
}

}  // namespace
}  // namespace lumivale::cypher
