// Every shortcut gives the rows and order of plain evaluation: Sort's node-property key paths
// (one variable, several variables, integer columns) against the same items forced through the
// evaluator, at 64 and 65 rows; the copy-map projection against the general projection.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <limits>
#include <map>
#include <random>
#include <set>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/expand_operators.h"
#include "cypher/operators/expand_rows.h"
#include "cypher/operators/filter_operators.h"
#include "cypher/operators/project_rows.h"
#include "cypher/operators/projection_operators.h"
#include "cypher/operators/scan_filter_project.h"
#include "cypher/operators/sort_operator.h"
#include "eval_test_util.h"
#include "operator_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::operators;
using core::PropertyValue;
using cypher::testing::drain;
using cypher::testing::parse_expr;
using cypher::testing::ScriptedInput;

namespace {

enum class Scores { Integers, Mixed, SomeMissing };

// Rows binding a and b to nodes (b picked with repeats) whose x and y follow `scores`.
struct ParityFixture {
  core::GraphStore graph;
  frame::FrameLayout layout;
  std::vector<std::uint64_t> nodes;
  ParityFixture(Scores scores, std::size_t n) {
    layout.add_variable("a", 0);
    layout.add_variable("b", 0);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < n; ++i) {
      core::PropertyMap props;
      const std::int64_t x = static_cast<std::int64_t>(rng() % 7) - 3;
      if (scores == Scores::Mixed && i % 3 == 0) {
        props.emplace("x", PropertyValue(static_cast<double>(x) + 0.5));
      } else if (!(scores == Scores::SomeMissing && i % 4 == 0)) {
        props.emplace("x", PropertyValue(x));
      }
      props.emplace("y", PropertyValue(static_cast<std::int64_t>(rng() % 5)));
      nodes.push_back(graph.create_node({"L"}, std::move(props)));
    }
  }
  std::vector<frame::Row> rows() const {
    std::vector<frame::Row> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      frame::Row row = frame::acquire_row(2);
      row[0] = frame::SlotValue::node_ref(nodes[i]);
      row[1] = frame::SlotValue::node_ref(nodes[(i * 7) % 5]);
      out.push_back(std::move(row));
    }
    return out;
  }
  std::vector<std::uint64_t> sorted_ids(const std::vector<std::pair<std::string, bool>>& keys) {
    std::vector<ast::SortItem> items;
    for (const auto& [text, asc] : keys) items.push_back({parse_expr(text), asc});
    Sort op(std::make_unique<ScriptedInput>(rows()), items);
    std::vector<std::uint64_t> ids;
    for (const frame::Row& row : drain(op, graph, layout)) ids.push_back(row[0].node_id());
    return ids;
  }
};

// The same item evaluated by the tree walker instead of read in a batch.
std::string evaluated(const std::string& property) {
  return "CASE WHEN true THEN " + property + " END";
}

TEST(FastPathParity, SortNodePropertyPathsEqualEvaluation) {
  const std::vector<std::vector<std::pair<std::string, bool>>> orders = {
      {{"a.x", true}},
      {{"a.x", false}},
      {{"a.x", false}, {"a.y", true}},
      {{"a.x", true}, {"b.y", false}},
      {{"b.y", true}},
  };
  for (Scores scores : {Scores::Integers, Scores::Mixed, Scores::SomeMissing}) {
    for (std::size_t n : {64u, 65u, 300u}) {
      ParityFixture f(scores, n);
      for (const auto& order : orders) {
        std::vector<std::pair<std::string, bool>> forced;
        for (const auto& [text, asc] : order) forced.emplace_back(evaluated(text), asc);
        EXPECT_EQ(f.sorted_ids(order), f.sorted_ids(forced))
            << "scores " << static_cast<int>(scores) << ", rows " << n << ", first key "
            << order.front().first;
      }
    }
  }
}

TEST(FastPathParity, SortWithNullVariablesUsesEvaluation) {
  ParityFixture f(Scores::Integers, 80);
  std::vector<frame::Row> rows = f.rows();
  for (std::size_t i = 0; i < rows.size(); i += 5) rows[i][1] = frame::SlotValue::null();
  std::vector<ast::SortItem> items;
  items.push_back({parse_expr("b.y"), true});
  Sort op(std::make_unique<ScriptedInput>(std::move(rows)), items);
  auto out = drain(op, f.graph, f.layout);
  ASSERT_EQ(out.size(), 80u);
  for (std::size_t i = 64; i < 80; ++i) EXPECT_TRUE(out[i][1].is_null()) << i;
}

TEST(FastPathParity, CopyMapProjectionEqualsGeneralProjection) {
  ParityFixture f(Scores::Mixed, 50);
  f.layout.add_variable("c", 0);
  std::vector<ast::ProjectionItem> items;
  items.push_back({parse_expr("b"), std::nullopt, std::string("b")});
  items.push_back({parse_expr("a"), std::string("c"), std::nullopt});
  ast::Expr always = parse_expr("true");
  Projection fast(std::make_unique<ScriptedInput>(f.rows()), items, nullptr, false);
  Projection general(std::make_unique<ScriptedInput>(f.rows()), items, &always, false);
  auto x = drain(fast, f.graph, f.layout);
  auto y = drain(general, f.graph, f.layout);
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t r = 0; r < x.size(); ++r) {
    for (std::size_t s = 0; s < 3; ++s) {
      EXPECT_EQ(debug_value_text(frame::slot_to_value(x[r][s])),
                debug_value_text(frame::slot_to_value(y[r][s])))
          << r << "/" << s;
    }
  }
}

TEST(FastPathParity, ProjectRowsStrategiesEqualEvaluation) {
  for (Scores scores : {Scores::Integers, Scores::Mixed, Scores::SomeMissing}) {
    ParityFixture f(scores, 120);
    for (const char* column : {"x1", "x2", "y1", "d"}) f.layout.add_variable(column, 8);
    auto project = [&](bool forced, bool distinct) {
      std::vector<ast::ProjectionItem> items;
      auto add = [&](const std::string& text, const char* alias) {
        items.push_back(
            {parse_expr(forced ? evaluated(text) : text), std::string(alias), std::nullopt});
      };
      if (distinct) {
        add("a.x", "d");
      } else {
        add("a.x", "x1");
        add("a.x", "x2");
        add("b.y", "y1");
      }
      Projection op(std::make_unique<ScriptedInput>(f.rows()), items, nullptr, distinct);
      std::vector<std::string> out;
      for (const frame::Row& row : drain(op, f.graph, f.layout)) {
        std::string line;
        for (std::size_t s = 0; s < row.size(); ++s) {
          line += debug_value_text(frame::slot_to_value(row[s])) + "|";
        }
        out.push_back(line);
      }
      return out;
    };
    for (bool distinct : {false, true}) {
      EXPECT_EQ(project(false, distinct), project(true, distinct))
          << "scores " << static_cast<int>(scores) << (distinct ? " distinct" : "");
    }
  }
}

}  // namespace

namespace {

// The distinct end nodes of DistinctExpand, its walk expanded on the pool and on the calling
// thread, equal DISTINCT over the general expansion (every path of the hop range): in the default
// mode for directed patterns with min_hops at most 1, where walks and trails reach the same nodes,
// and in WALK mode for every range and direction.
using Reach = std::map<std::uint64_t, std::set<std::uint64_t>>;

struct ExpandParity {
  core::GraphStore graph;
  frame::FrameLayout layout;
  ExpandParity() {
    for (const char* v : {"a", "r", "b"}) layout.add_variable(v, 0);
  }

  std::vector<frame::Row> starts() const {
    std::vector<frame::Row> out;
    for (std::uint64_t id : graph.all_node_ids()) {
      frame::Row row = frame::acquire_row(3);
      row[0] = frame::SlotValue::node_ref(id);
      out.push_back(std::move(row));
    }
    // A null start yields nothing on both routes.
    out.push_back(frame::acquire_row(3));
    return out;
  }

  std::vector<frame::Row> distinct_expand(core::Direction dir, std::span<const std::string> types,
                                          std::uint64_t min, std::uint64_t max, bool parallel,
                                          bool global) {
    operators::DistinctExpandSpec spec;
    spec.from = "a";
    spec.to = "b";
    spec.min_hops = min;
    spec.max_hops = max;
    spec.direction = dir;
    spec.types = types;
    spec.parallel = parallel;
    spec.global_dedup = global;
    operators::DistinctExpand op(std::make_unique<ScriptedInput>(starts()), spec);
    return drain(op, graph, layout);
  }

  Reach operator_reach(core::Direction dir, std::span<const std::string> types, std::uint64_t min,
                       std::uint64_t max, bool parallel) {
    Reach out;
    for (const frame::Row& row : distinct_expand(dir, types, min, max, parallel, false)) {
      EXPECT_TRUE(out[row[0].node_id()].insert(row[2].node_id()).second) << "duplicate";
    }
    return out;
  }

  Reach general_reach(core::Direction dir, std::span<const std::string> types, std::uint32_t min,
                      std::uint32_t max) {
    operators::ExpandStep step{"a", "r", "b", types, {}, dir};
    operators::RangeExpand op(std::make_unique<ScriptedInput>(starts()), step,
                              ast::HopRange{min, max});
    Reach out;
    for (const frame::Row& row : drain(op, graph, layout)) {
      out[row[0].node_id()].insert(row[2].node_id());
    }
    return out;
  }

  // The operator, on the pool and off it, reaches what the general expansion reaches.
  void expect_same_reach(core::Direction dir, std::span<const std::string> types, int min,
                         int max) {
    const Reach general = general_reach(dir, types, min, max);
    for (bool parallel : {false, true}) {
      EXPECT_EQ(operator_reach(dir, types, min, max, parallel), general)
          << "dir " << int(dir) << " hops " << min << ".." << max << " types " << types.size()
          << (parallel ? " parallel" : "");
    }
  }

  // Random relationships of types A and B among `n` new nodes.
  void add_random(std::size_t n, std::size_t rels, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint64_t> nodes;
    for (std::size_t i = 0; i < n; ++i) nodes.push_back(graph.create_node({}, {}));
    for (std::size_t i = 0; i < rels; ++i) {
      graph.create_edge(nodes[rng() % n], nodes[rng() % n], rng() % 2 ? "A" : "B", {});
    }
  }
};

TEST(DistinctExpandParity, DirectedPatternsMatchTheGeneralExpansion) {
  ExpandParity f;
  core::build_small_graph(f.graph);
  f.add_random(30, 90, 11);
  // Frontiers of far more than 63 nodes.
  f.add_random(200, 800, 5);
  const std::vector<std::string> any;
  const std::vector<std::string> only_a = {"A"};
  for (core::Direction dir : {core::kOutgoing, core::kIncoming}) {
    for (auto [min, max] : std::vector<std::pair<int, int>>{{0, 2}, {1, 1}, {1, 3}, {0, 4}}) {
      for (const auto* types : {&any, &only_a}) {
        f.expect_same_reach(dir, *types, min, max);
      }
    }
  }
}

TEST(DistinctExpandParity, WalkModeMatchesForEveryRangeAndDirection) {
  ExpandParity f;
  core::build_small_graph(f.graph);
  f.add_random(150, 330, 3);
  eval::QueryContext walk;
  walk.pattern_mode = eval::PatternMode::Walk;
  eval::QueryContextGuard guard(walk);
  const std::vector<std::string> any;
  const std::vector<std::string> only_b = {"B"};
  for (core::Direction dir : {core::kOutgoing, core::kIncoming, core::kBoth}) {
    for (auto [min, max] :
         std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {2, 2}, {2, 3}, {3, 3}, {1, 4}}) {
      if (dir == core::kBoth && max > 3) continue;  // the general side lists every walk
      for (const auto* types : {&any, &only_b}) {
        f.expect_same_reach(dir, *types, min, max);
      }
    }
  }
}

TEST(DistinctExpandParity, RowsAreTheSameOnThePoolAndOffItAndGlobalDedupKeepsTheFirst) {
  ExpandParity f;
  f.add_random(160, 640, 9);
  // An open maximum ends once a depth reaches nothing new.
  const std::uint64_t open = std::numeric_limits<std::uint64_t>::max();
  for (bool global : {false, true}) {
    auto sequential = f.distinct_expand(core::kBoth, {}, 1, open, false, global);
    auto pooled = f.distinct_expand(core::kBoth, {}, 1, open, true, global);
    ASSERT_EQ(sequential.size(), pooled.size());
    for (std::size_t i = 0; i < sequential.size(); ++i) {
      ASSERT_EQ(sequential[i][0].node_id(), pooled[i][0].node_id()) << i;
      ASSERT_EQ(sequential[i][2].node_id(), pooled[i][2].node_id()) << i;
    }
    if (!global) continue;
    // Each end node once, on the row of the first start (in input order) that reaches it.
    const Reach reach = f.operator_reach(core::kBoth, {}, 1, open, true);
    std::map<std::uint64_t, std::uint64_t> first_start;
    for (const auto& [start, ends] : reach) {
      for (std::uint64_t end : ends) first_start.emplace(end, start);
    }
    ASSERT_EQ(pooled.size(), first_start.size());
    for (const frame::Row& row : pooled) {
      EXPECT_EQ(first_start.at(row[2].node_id()), row[0].node_id());
    }
  }
}

}  // namespace

namespace {

// A WHERE whose predicate compiles tests blocks of rows on the pool, reading the integer
// properties of its first node for many rows at once: the rows it keeps, in order, are those a
// row-by-row pull on one worker keeps, and the error is that of the first failing row (modulo by
// zero at v = 3001, though v = 25001 raises a division by zero in a later range). w is a string on
// every 13th node and missing on every 17th; m is another node, or null on every 11th row.
TEST(FastPathParity, FilterBlocksOnThePoolKeepTheRowsAndTheFirstError) {
  core::GraphStore graph;
  frame::FrameLayout layout;
  layout.add_variable("n", 0);
  layout.add_variable("m", 1);
  std::vector<std::uint64_t> nodes;
  for (std::int64_t v = 0; v < 40000; ++v) {
    core::PropertyMap props{{"v", PropertyValue(v)}};
    if (v % 13 == 0) {
      props.emplace("w", PropertyValue(std::string("s")));
    } else if (v % 17 != 0) {
      props.emplace("w", PropertyValue(v % 100));
    }
    nodes.push_back(graph.create_node({"N"}, props));
  }
  const auto rows = [&] {
    std::vector<frame::Row> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      frame::Row row = frame::acquire_row(2);
      row[0] = frame::SlotValue::node_ref(nodes[i]);
      if (i % 11 != 0) row[1] = frame::SlotValue::node_ref(nodes[(7 * i) % nodes.size()]);
      out.push_back(std::move(row));
    }
    return out;
  };
  // The kept nodes' ids, or "error: " and the error's text.
  const auto outcome = [&](const ast::Expr& predicate, bool blocks) {
    std::string out;
    try {
      Filter filter(std::make_unique<ScriptedInput>(rows()), predicate);
      std::vector<frame::Row> kept;
      if (blocks) {
        constexpr std::size_t kBlock = 30000;
        while (filter.next_block(graph, layout, kept, kBlock) == kBlock) {
        }
      } else {
        while (auto row = filter.next(graph, layout)) kept.push_back(std::move(*row));
      }
      for (const frame::Row& row : kept) out += std::to_string(row[0].node_id()) + ";";
    } catch (const CypherError& e) {
      out = std::string("error: ") + e.what();
    }
    return out;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"n.v % 7 = 3 OR n.v > 39990", nullptr},
      {"1 / (n.v - 25001) + n.v % (n.v - 3001) >= 0", "modulo by zero"},
      {"n.w > 50 OR n.w IS NULL", nullptr},
      {"m.w < n.w OR m.v % 5 = 0", nullptr},
      {"m.v > 20000 AND n.w <= 40", nullptr},
      {"n.w * 2 > 0", "numeric operation on STRING"},
  };
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const ast::Expr predicate = parse_expr(text);
    std::string alone;
    one.execute([&] { alone = outcome(predicate, false); });
    std::string pooled;
    eight.execute([&] { pooled = outcome(predicate, true); });
    EXPECT_EQ(pooled, alone);
    if (error != nullptr) {
      EXPECT_NE(pooled.find(error), std::string::npos) << pooled.substr(0, 200);
    } else {
      EXPECT_GT(pooled.size(), 5000u);
    }
  }
}

// The fused scan's batched and integer-column routes give the rows of its row-by-row route.
TEST(FastPathParity, ScanFilterProjectRoutesEqualEvaluation) {
  for (Scores scores : {Scores::Integers, Scores::Mixed, Scores::SomeMissing}) {
    ParityFixture f(scores, 2500);
    f.layout = frame::FrameLayout();
    for (const char* v : {"a", "x", "y"}) f.layout.add_variable(v, 8);
    ast::Expr filter = parse_expr("a.y <> 2");
    for (std::optional<std::uint64_t> limit :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(7)}) {
      for (bool distinct : {false, true}) {
        if (distinct && limit) continue;
        auto scan = [&](bool forced) {
          std::vector<ast::ProjectionItem> items;
          items.push_back(
              {parse_expr(forced ? evaluated("a.x") : "a.x"), std::string("x"), std::nullopt});
          if (!distinct) {
            items.push_back(
                {parse_expr(forced ? evaluated("a.y") : "a.y"), std::string("y"), std::nullopt});
          }
          operators::ScanFilterProjectSpec spec{
              "a", std::string_view("L"), &filter, items, distinct, limit};
          std::vector<std::string> out;
          for (const frame::Row& row : operators::scan_filter_project(spec, f.graph, f.layout)) {
            out.push_back(debug_value_text(frame::slot_to_value(row[1])) + "|" +
                          debug_value_text(frame::slot_to_value(row[2])));
          }
          return out;
        };
        auto fast = scan(false);
        EXPECT_EQ(fast, scan(true)) << "scores " << static_cast<int>(scores);
        if (limit) {
          EXPECT_EQ(fast.size(), *limit);
        }
      }
    }
  }
}

}  // namespace

namespace {

// project_rows' distinct-integer, integer-column, grouped and direct-read strategies give the
// rows (or the error) of the same items forced through the evaluator.
struct ProjectionParity {
  core::GraphStore graph;
  frame::FrameLayout layout;
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint64_t> edges;

  enum class Values { Integers, Mixed };
  enum class Rows { References, Varied };

  ProjectionParity(Values values, std::size_t n) {
    for (const char* v : {"a", "b", "r", "c1", "c2", "c3", "c4"}) layout.add_variable(v, 8);
    for (std::size_t i = 0; i < n; ++i) {
      core::PropertyMap props;
      const auto x = static_cast<std::int64_t>((i * 5) % 7) - 3;
      if (values == Values::Mixed && i % 5 == 1) {
        props.emplace("x", PropertyValue(std::string("s") + std::to_string(x)));
      } else if (values == Values::Mixed && i % 5 == 2) {
        props.emplace("x", PropertyValue(static_cast<double>(x)));
      } else if (!(values == Values::Mixed && i % 5 == 3)) {
        props.emplace("x", PropertyValue(x));
      }
      props.emplace("y", PropertyValue(static_cast<std::int64_t>(i % 4)));
      nodes.push_back(graph.create_node({"L"}, std::move(props)));
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
      core::PropertyMap props;
      if (i % 3 != 0) props.emplace("w", PropertyValue(static_cast<std::int64_t>(i % 6)));
      edges.push_back(graph.create_edge(nodes[i], nodes[i + 1], "T", std::move(props)));
    }
  }

  frame::SlotValue edge_slot(std::uint64_t id) const {
    const core::EdgeRef e = graph.get_edge(id);
    return frame::SlotValue::edge_ref({id, e->type_id, e->source, e->target});
  }

  // a: the i-th node; b: a node repeated over consecutive rows; r: a relationship repeated
  // likewise. Varied rows also hold nulls, boxed references, materialised nodes whose own
  // properties differ from the store's, and relationships whose ids equal a node's.
  std::vector<frame::Row> rows(Rows kind) const {
    std::vector<frame::Row> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      frame::Row row = frame::acquire_row(layout.size());
      row[0] = frame::SlotValue::node_ref(nodes[i]);
      row[1] = frame::SlotValue::node_ref(nodes[(i / 3) % nodes.size()]);
      row[2] = edge_slot(edges[(i / 2) % edges.size()]);
      if (kind == Rows::Varied) {
        if (i % 11 == 4) row[0] = frame::SlotValue::null();
        if (i % 11 == 5) row[0] = frame::SlotValue::boxed(CypherValue::node_ref(nodes[i]));
        if (i % 11 == 6) {
          core::PropertyMap own;
          own.emplace("x", PropertyValue(std::int64_t{999}));
          row[0] = frame::SlotValue::boxed(CypherValue::node(NodeValue{nodes[i], {"L"}, own}));
        }
        // The previous row's node id, as a relationship's (ids of the two kinds overlap): a read
        // cached by id alone would answer the relationship with the node's value.
        if (i % 11 == 7) row[1] = edge_slot(nodes[((i - 1) / 3) % nodes.size()]);
        if (i % 11 == 8) row[2] = frame::SlotValue::null();
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  // Each row's slots as text, or the error's text.
  std::string project(Rows kind, const std::vector<std::pair<std::string, std::string>>& items,
                      bool forced, bool distinct, const char* where) {
    std::vector<ast::ProjectionItem> list;
    for (const auto& [text, alias] : items) {
      list.push_back({parse_expr(forced ? "CASE WHEN true THEN " + text + " END" : text), alias,
                      std::nullopt});
    }
    std::optional<ast::Expr> predicate;
    if (where != nullptr) predicate = parse_expr(where);
    const std::vector<frame::Row> input = rows(kind);
    try {
      std::string text;
      for (const frame::Row& row : operators::project_rows(
               input, list, distinct, predicate ? &*predicate : nullptr, graph, layout)) {
        for (std::size_t s = 0; s < row.size(); ++s) {
          text += debug_value_text(frame::slot_to_value(row[s])) + "|";
        }
        text += "\n";
      }
      return text;
    } catch (const CypherError& e) {
      return e.what();
    }
  }
};

TEST(FastPathParity, ProjectRowsDirectReadsEqualEvaluation) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  const std::vector<Items> item_sets = {
      {{"a.x", "c1"}},
      {{"a.x", "c1"}, {"a.x", "c2"}, {"b.y", "c3"}},
      {{"a.x", "c1"}, {"a.y", "c2"}, {"r.w", "c3"}, {"b.y", "c4"}},
      {{"b.y", "c1"}, {"r.w", "c2"}, {"b.x", "c3"}, {"a.x", "c4"}},
      // An unknown key, an item without a column slot, and a group member without one.
      {{"a.nosuch", "c1"}, {"a.x", "c2"}, {"a.y", "unplaced"}},
  };
  const char* wheres[] = {nullptr, "c1 > 0 OR c2 IS NULL", "c2"};
  for (auto values : {ProjectionParity::Values::Integers, ProjectionParity::Values::Mixed}) {
    ProjectionParity f(values, 90);
    for (auto kind : {ProjectionParity::Rows::References, ProjectionParity::Rows::Varied}) {
      for (const Items& items : item_sets) {
        for (bool distinct : {false, true}) {
          for (const char* where : wheres) {
            const std::string fast = f.project(kind, items, false, distinct, where);
            EXPECT_EQ(fast, f.project(kind, items, true, distinct, where))
                << "values " << int(values) << ", rows " << int(kind) << ", first item "
                << items.front().first << ", items " << items.size()
                << (distinct ? ", distinct" : "") << ", where " << (where ? where : "-");
            if (where == nullptr) {
              EXPECT_NE(fast, "") << "the projection produced rows";
            }
          }
        }
      }
    }
  }
}

TEST(FastPathParity, ProjectRowsOverDeletedEntitiesFailLikeEvaluation) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  const std::vector<Items> item_sets = {
      {{"b.y", "c1"}},
      {{"a.x", "c1"}, {"a.y", "c2"}},
      {{"r.w", "c1"}},
  };
  for (const Items& items : item_sets) {
    ProjectionParity g(ProjectionParity::Values::Integers, 12);
    const std::vector<frame::Row> before = g.rows(ProjectionParity::Rows::References);
    g.graph.detach_delete_node(g.nodes[3]);
    // The rows still name the deleted node and its relationships.
    auto run = [&](bool forced) {
      std::vector<ast::ProjectionItem> list;
      for (const auto& [text, alias] : items) {
        list.push_back({parse_expr(forced ? "CASE WHEN true THEN " + text + " END" : text), alias,
                        std::nullopt});
      }
      try {
        return std::to_string(
            operators::project_rows(before, list, false, nullptr, g.graph, g.layout).size());
      } catch (const CypherError& e) {
        return std::string(e.what());
      }
    };
    EXPECT_EQ(run(false), run(true)) << items.front().first;
    EXPECT_NE(run(false).find("deleted entity access"), std::string::npos) << items.front().first;
  }
}

}  // namespace
