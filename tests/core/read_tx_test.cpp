#include "core/tx/read_tx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/index_key.h"
#include "core/interner.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "tests/core/graph_compare.h"

namespace lumivale::core {
namespace {

using testing::error_text;
IdList sorted(IdList ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The graph A(p=1) <-[:R]- X, B; every test starts from it.
struct SnapshotFixture : ::testing::Test {
  void SetUp() override {
    GraphStore g;
    a = g.create_node({"Person"}, {{"p", PropertyValue(1)}});
    x = g.create_node({"Person"}, {{"p", PropertyValue(10)}});
    b = g.create_node({"Other"}, {});
    xa = g.create_edge(x, a, "R", {});
    shared = std::make_unique<SharedGraph>(std::move(g));
  }

  std::unique_ptr<SharedGraph> shared;
  std::uint64_t a = 0, x = 0, b = 0, xa = 0;
};

using mvcc_snapshot = SnapshotFixture;

TEST_F(mvcc_snapshot, ReaderKeepsItsSnapshotAcrossACommit) {
  ReadTx r1 = shared->begin_read();
  const std::uint64_t before_nodes = r1.node_count();
  const std::uint64_t before_edges = r1.edge_count();
  std::uint64_t y = 0;
  std::optional<ReadTx> r2;
  {
    WriteTx w = shared->begin_write();
    w.set_node_properties(a, {{"p", PropertyValue(2)}});
    w.add_label(a, "L");
    w.detach_delete_node(x);
    y = w.create_node({"Person"}, {});
    r2.emplace(shared->begin_read());  // begun while the writer is open
    EXPECT_EQ(r2->node_count(), before_nodes);
    EXPECT_FALSE(r2->node_property(a, "p") == std::optional<PropertyValue>(PropertyValue(2)));
    w.commit();
  }
  ReadTx r3 = shared->begin_read();

  for (const ReadTx* r : {&r1, &*r2}) {
    SCOPED_TRACE(r->slot());
    EXPECT_EQ(r->node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
    const std::uint32_t label_l = *r->interner().lookup("L");
    EXPECT_FALSE(r->has_label(a, label_l));
    EXPECT_EQ(r->get_node(a)->labels.size(), 1u);
    // X is found by id and listed everywhere it was.
    EXPECT_EQ(r->get_node(x)->properties.get(*r->interner().lookup("p")),
              std::optional<PropertyValue>(PropertyValue(10)));
    EXPECT_EQ(sorted(r->all_node_ids()), sorted({a, x, b}));
    EXPECT_EQ(sorted(r->nodes_with_label("Person")), sorted({a, x}));
    EXPECT_EQ(r->node_count_with_label("Person"), 2u);
    EXPECT_EQ(r->node_count_with_label("L"), 0u);
    EXPECT_EQ(r->neighbor_ids(a, kBoth, std::nullopt), IdList{x});
    EXPECT_EQ(r->neighbor_ids(x, kOutgoing, "R"), IdList{a});
    EXPECT_EQ(r->incident_edge_ids(a, kIncoming, std::nullopt), IdList{xa});
    EXPECT_EQ(r->get_edge(xa)->source, x);
    EXPECT_EQ(r->degree(a, kBoth), 1u);
    EXPECT_EQ(r->all_edge_ids(), IdList{xa});
    EXPECT_EQ(r->edges_with_type("R"), IdList{xa});
    EXPECT_EQ(r->edge_count_with_type("R"), 1u);
    EXPECT_EQ(r->edge_count_with_type("NoSuchType"), 0u);
    // Y is neither found nor listed.
    EXPECT_EQ(error_text([&] { (void)r->get_node(y); }),
              GraphError(GraphError::NodeNotFound{y}).what());
    EXPECT_TRUE(r->has_node(x));
    EXPECT_FALSE(r->has_node(y));
    EXPECT_TRUE(r->nodes_with_label("L").empty());
    EXPECT_EQ(r->node_count(), before_nodes);
    EXPECT_EQ(r->edge_count(), before_edges);
  }

  EXPECT_EQ(r3.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(2)));
  EXPECT_TRUE(r3.has_label(a, *r3.interner().lookup("L")));
  EXPECT_THROW((void)r3.get_node(x), GraphError);
  EXPECT_FALSE(r3.has_node(x));
  EXPECT_TRUE(r3.has_node(y));
  EXPECT_EQ(sorted(r3.all_node_ids()), sorted({a, b, y}));
  EXPECT_TRUE(r3.neighbor_ids(a, kBoth, std::nullopt).empty());
  EXPECT_EQ(r3.node_count(), 3u);
  EXPECT_EQ(r3.edge_count(), 0u);
  EXPECT_EQ(r3.edge_count_with_type("R"), 0u);
  EXPECT_EQ(r3.nodes_with_label("L"), IdList{a});
  EXPECT_EQ(r3.node_count_with_label("L"), 1u);
  EXPECT_EQ(r3.node_count_with_label("Person"), 2u);
  EXPECT_EQ(r3.node_count_with_label("NoSuchLabel"), 0u);
}

// A label's or a type's count is the length of the snapshot's list, counted without listing:
// readers begun before, during and after writers that add and remove labels, delete labelled
// nodes and typed relationships, create runs of both and delete some of a run's own.
TEST_F(mvcc_snapshot, LabelAndTypeCountsAgreeWithTheListingsAtEverySnapshot) {
  std::vector<std::unique_ptr<ReadTx>> readers;
  const auto begin = [&] { readers.push_back(std::make_unique<ReadTx>(shared->begin_read())); };
  const auto check = [&](const char* step) {
    for (std::size_t i = 0; i < readers.size(); ++i) {
      SCOPED_TRACE(std::string(step) + ", reader " + std::to_string(i));
      for (const char* label : {"Person", "Other", "N", "L", "NoSuchLabel"}) {
        EXPECT_EQ(readers[i]->node_count_with_label(label),
                  readers[i]->nodes_with_label(label).size())
            << label;
      }
      for (const char* type : {"R", "S", "T", "NoSuchType"}) {
        EXPECT_EQ(readers[i]->edge_count_with_type(type), readers[i]->edges_with_type(type).size())
            << type;
      }
    }
  };
  begin();  // 0: the fixture alone
  std::vector<std::uint64_t> run, run_edges;
  {
    WriteTx w = shared->begin_write();
    std::vector<WriteTx::NewNode> nodes;
    for (int i = 0; i < 6; ++i) nodes.push_back({{i % 2 == 0 ? "N" : "L"}, {}});
    w.create_nodes(nodes, run);
    std::vector<WriteTx::NewEdge> edges;
    for (std::size_t i = 0; i + 1 < run.size(); ++i) {
      edges.push_back({run[i], run[i + 1], i % 2 == 0 ? "S" : "T", {}});
    }
    w.create_edges(edges, run_edges);
    w.add_label(b, "L");
    w.remove_label(x, "Person");
    w.detach_delete_node(run[5]);  // one of the run's own, with its relationship
    w.delete_node(w.create_node({"N"}, {}));
    begin();  // 1: begun while the writer is open
    check("first writer open");
    w.commit();
  }
  begin();  // 2: sees the first writer
  check("first writer committed");
  {
    WriteTx w = shared->begin_write();
    w.detach_delete_node(x);  // with xa
    w.delete_edge(run_edges[0]);
    w.remove_label(run[0], "N");
    w.add_label(run[1], "N");
    w.add_label(a, "Other");
    w.create_edge(a, a, "R", {});
    begin();  // 3: begun while the second writer is open
    check("second writer open");
    w.commit();
  }
  begin();  // 4: sees both writers
  check("second writer committed");
  EXPECT_EQ(readers[0]->node_count_with_label("Person"), 2u);
  EXPECT_EQ(readers[2]->node_count_with_label("N"), 3u);
  EXPECT_EQ(readers[2]->node_count_with_label("L"), 3u);
  EXPECT_EQ(readers[4]->node_count_with_label("N"), 3u);
  EXPECT_EQ(readers[4]->node_count_with_label("Person"), 1u);
  EXPECT_EQ(readers[2]->edge_count_with_type("S"), 2u);
  EXPECT_EQ(readers[4]->edge_count_with_type("S"), 1u);
  EXPECT_EQ(readers[4]->edge_count_with_type("R"), 1u);
}

// The counts come from the store's totals and the versions in play; the listings walk every id.
// Every reader, begun before, during and after writers that create runs of nodes and
// relationships, delete committed ones, delete ones an older reader never saw and create and
// delete within one transaction, must count what it lists.
TEST_F(mvcc_snapshot, CountsAgreeWithTheListingsAtEverySnapshot) {
  std::vector<std::unique_ptr<ReadTx>> readers;
  const auto begin = [&] { readers.push_back(std::make_unique<ReadTx>(shared->begin_read())); };
  const auto check = [&](const char* step) {
    for (std::size_t i = 0; i < readers.size(); ++i) {
      SCOPED_TRACE(std::string(step) + ", reader " + std::to_string(i));
      EXPECT_EQ(readers[i]->node_count(), readers[i]->all_node_ids().size());
      EXPECT_EQ(readers[i]->edge_count(), readers[i]->all_edge_ids().size());
    }
  };
  begin();  // 0: the fixture alone
  std::vector<std::uint64_t> run;
  std::uint64_t run_edge = 0;
  {
    WriteTx w = shared->begin_write();
    for (int i = 0; i < 5; ++i) run.push_back(w.create_node({"N"}, {}));
    for (int i = 0; i < 4; ++i) run_edge = w.create_edge(run[i], run[i + 1], "S", {});
    w.detach_delete_node(x);  // with its relationship xa
    w.delete_node(w.create_node({}, {}));
    w.create_edge(a, b, "S", {});
    begin();  // 1: begun while the writer is open
    check("first writer open");
    w.commit();
  }
  begin();  // 2: sees the first writer
  check("first writer committed");
  {
    WriteTx w = shared->begin_write();
    w.detach_delete_node(run[0]);
    w.delete_edge(run_edge);
    w.detach_delete_node(run[4]);
    const auto c = w.create_node({}, {});
    w.create_edge(c, c, "S", {});
    w.create_edge(run[2], c, "S", {});
    begin();  // 3: begun while the second writer is open
    check("second writer open");
    w.commit();
  }
  begin();  // 4: sees both writers
  check("second writer committed");
  EXPECT_EQ(readers[0]->node_count(), 3u);
  EXPECT_EQ(readers[0]->edge_count(), 1u);
  EXPECT_EQ(readers[2]->node_count(), 2u + 5u);
  EXPECT_EQ(readers[2]->edge_count(), 4u + 1u);
  EXPECT_EQ(readers[4]->node_count(), 2u + 3u + 1u);
  EXPECT_EQ(readers[4]->edge_count(), 2u + 1u + 2u);
  // The oldest readers go; the versions they held are collected as later commits come.
  readers.erase(readers.begin(), readers.begin() + 3);
  {
    WriteTx w = shared->begin_write();
    w.create_node({}, {});
    w.commit();
  }
  begin();
  check("after collection");
}

TEST_F(mvcc_snapshot, OpenTransactionStaysInvisibleToEveryReader) {
  WriteTx w = shared->begin_write();
  const std::uint64_t y = w.create_node({"Person"}, {{"p", PropertyValue(5)}});
  w.set_node_properties(a, {});
  w.delete_edge(xa);
  ReadTx late = shared->begin_read();  // begun after the changes, before the commit
  EXPECT_THROW((void)late.get_node(y), GraphError);
  EXPECT_EQ(late.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_EQ(late.neighbor_ids(a, kBoth, std::nullopt), IdList{x});
  EXPECT_EQ(late.node_count(), 3u);
  w.commit();
  // Its snapshot precedes the commit: nothing changes for it.
  EXPECT_THROW((void)late.get_node(y), GraphError);
  EXPECT_EQ(late.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_EQ(late.edge_count(), 1u);
}

TEST_F(mvcc_snapshot, PropertyAndLabelHistories) {
  ReadTx s0 = shared->begin_read();
  {
    WriteTx w = shared->begin_write();
    w.set_node_properties(a, {{"p", PropertyValue(2)}, {"q", PropertyValue("new")}});
    w.add_label(b, "L");
    w.remove_label(a, "Person");
    w.commit();
  }
  ReadTx s1 = shared->begin_read();
  {
    WriteTx w = shared->begin_write();
    w.set_node_properties(a, {{"p", PropertyValue(3)}});
    w.remove_label(b, "L");
    w.add_label(a, "Person");
    w.commit();
  }
  const std::uint32_t person = *s0.interner().lookup("Person");
  const std::uint32_t l = *s0.interner().lookup("L");
  // Changed twice after s0: the first value; once before s1 and once after: the second.
  EXPECT_EQ(s0.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_EQ(s1.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(2)));
  // First set after s0, removed again after s1.
  EXPECT_EQ(s0.node_property(a, "q"), std::nullopt);
  EXPECT_EQ(s1.node_property(a, "q"), std::optional<PropertyValue>(PropertyValue("new")));
  ReadTx s2 = shared->begin_read();
  EXPECT_EQ(s2.node_property(a, "q"), std::nullopt);
  // Added after s0: false; removed after s1: true; removed and added again: true.
  EXPECT_FALSE(s0.has_label(b, l));
  EXPECT_TRUE(s1.has_label(b, l));
  EXPECT_TRUE(s0.has_label(a, person));
  EXPECT_FALSE(s1.has_label(a, person));
  EXPECT_TRUE(s2.has_label(a, person));
  EXPECT_EQ(sorted(s0.nodes_with_label("Person")), sorted({a, x}));
  EXPECT_EQ(s1.nodes_with_label("Person"), IdList{x});
  EXPECT_EQ(s1.nodes_with_label("L"), IdList{b});

  // Batches and columns see the same values.
  const std::uint32_t p = *s0.interner().lookup("p");
  std::vector<std::uint64_t> nodes = {a, x, 999};
  std::vector<std::uint32_t> keys = {p};
  std::vector<std::optional<PropertyValue>> out(3);
  s1.node_properties_batch(nodes, keys, out);
  EXPECT_EQ(out[0], std::optional<PropertyValue>(PropertyValue(2)));
  EXPECT_EQ(out[1], std::optional<PropertyValue>(PropertyValue(10)));
  EXPECT_EQ(out[2], std::nullopt);
  std::vector<std::int64_t> ints(3, -1);
  std::vector<std::uint8_t> present(3, 9);
  s0.node_property_columns(nodes, keys, ints, present);
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(present, (std::vector<std::uint8_t>{1, 1, 0}));
  std::vector<std::optional<PropertyValue>> short_out(2);
  EXPECT_THROW(s0.node_properties_batch(nodes, keys, short_out), std::out_of_range);
}

// A reader begun after a commit reads the store itself while the changed entities keep their
// histories for older readers; once a newer writer changes them again it undoes only that.
TEST_F(mvcc_snapshot, RelationshipValuesAndDeletionsAcrossThreeSnapshots) {
  ReadTx s0 = shared->begin_read();
  {
    WriteTx w = shared->begin_write();
    w.set_edge_properties(xa, {{"w", PropertyValue(5)}});
    w.set_node_properties(b, {{"p", PropertyValue(7)}});
    w.commit();
  }
  ReadTx s1 = shared->begin_read();
  WriteTx open = shared->begin_write();
  open.set_edge_properties(xa, {{"w", PropertyValue(6)}});
  open.delete_node(b);
  const std::uint32_t w = *s0.interner().lookup("w");
  const std::uint32_t p = *s0.interner().lookup("p");
  const auto value = [](std::int64_t v) { return std::optional<PropertyValue>(PropertyValue(v)); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "writer open" : "writer committed");
    EXPECT_EQ(s0.edge_property(xa, "w"), std::nullopt);
    EXPECT_EQ(s1.edge_property(xa, "w"), value(5));
    EXPECT_EQ(s1.edge_property_by_key(xa, w), value(5));
    EXPECT_EQ(s1.get_edge(xa)->properties.get(w), value(5));
    EXPECT_EQ(s0.node_property_by_key(b, p), std::nullopt);
    EXPECT_EQ(s1.node_property_by_key(b, p), value(7));
    EXPECT_TRUE(s1.has_node(b));
    std::vector<std::uint64_t> nodes = {b, a};
    std::vector<std::uint32_t> keys = {p};
    std::vector<std::optional<PropertyValue>> out(2);
    s1.node_properties_batch(nodes, keys, out);
    EXPECT_EQ(out[0], value(7));
    EXPECT_EQ(out[1], value(1));
    if (round == 0) open.commit();
  }
  ReadTx s2 = shared->begin_read();
  EXPECT_EQ(s2.edge_property_by_key(xa, w), value(6));
  EXPECT_EQ(s2.get_edge(xa)->properties.get(w), value(6));
  EXPECT_FALSE(s2.has_node(b));
  EXPECT_THROW(s2.node_property_by_key(b, p), GraphError);
  EXPECT_THROW(s2.get_node(b), GraphError);
  // Batched relationship reads answer at each reader's snapshot too.
  std::vector<std::uint64_t> edges = {xa, 999};
  std::vector<std::optional<PropertyValue>> weights(2, value(0));
  std::vector<std::uint8_t> found(2, 9);
  for (const auto& [reader, expected] :
       {std::pair{&s0, std::optional<PropertyValue>()}, std::pair{&s1, value(5)}, std::pair{&s2, value(6)}}) {
    reader->edge_property_batch(edges, "w", weights, found);
    EXPECT_EQ(weights[0], expected);
    EXPECT_EQ(weights[1], std::nullopt);
    EXPECT_EQ(found, (std::vector<std::uint8_t>{1, 0}));
  }
  // And so does the read of one key as numbers; the missing relationship and the one without
  // the key at s0 give the fallback.
  const std::vector<std::uint32_t> narrow = {static_cast<std::uint32_t>(xa), 999};
  for (const auto& [reader, expected] : {std::pair{&s0, -2.5}, std::pair{&s1, 5.0}, std::pair{&s2, 6.0}}) {
    std::vector<double> numbers(2, 0.0);
    reader->edge_number_batch(narrow, w, -2.5, numbers);
    EXPECT_EQ(numbers, (std::vector<double>{expected, -2.5}));
  }
  std::vector<std::uint64_t> nodes = {b};
  std::vector<std::uint32_t> keys = {p};
  std::vector<std::optional<PropertyValue>> out(1, value(0));
  s2.node_properties_batch(nodes, keys, out);
  EXPECT_EQ(out[0], std::nullopt);
}

// A value replaced by an equal one stored differently is still a change to an older reader:
// 0.0 and -0.0 compare equal, yet the reader must keep reading the bytes it saw.
TEST_F(mvcc_snapshot, ReplacedValuesKeepTheirStoredFormForOlderReaders) {
  {
    WriteTx w = shared->begin_write();
    w.set_node_properties(a, {{"p", PropertyValue(0.0)}, {"v", PropertyValue::List{1.5, 2.5}}});
    w.commit();
  }
  ReadTx s0 = shared->begin_read();
  {
    WriteTx w = shared->begin_write();
    w.set_node_properties(a, {{"p", PropertyValue(-0.0)}, {"v", PropertyValue::List{1.5, 2.5}}});
    w.commit();
  }
  ReadTx s1 = shared->begin_read();
  EXPECT_FALSE(std::signbit(s0.node_property(a, "p")->as_float()));
  EXPECT_TRUE(std::signbit(s1.node_property(a, "p")->as_float()));
  EXPECT_EQ(s0.node_property(a, "v"), s1.node_property(a, "v"));
}

// The bulk walk over a snapshot that later commits changed hands over the lists the node-by-node
// walk gives: what the snapshot saw, not what was committed after it; a node deleted since stays,
// a node created since is missing and stops the walk after the nodes before it.
TEST_F(mvcc_snapshot, BulkWalksOfAnOlderSnapshotMatchTheNodeByNodeWalk) {
  std::uint64_t ab = 0, loop = 0;
  {
    WriteTx w = shared->begin_write();
    ab = w.create_edge(a, b, "S", {});
    loop = w.create_edge(b, b, "R", {});
    w.commit();
  }
  ReadTx r = shared->begin_read();
  std::uint64_t later = 0;
  {
    WriteTx w = shared->begin_write();
    w.detach_delete_node(b);
    w.create_edge(a, x, "S", {});
    later = w.create_node({}, {});
    w.commit();
  }
  const auto lists = [&](const std::vector<std::uint64_t>& nodes, Direction dir, bool general) {
    std::string out;
    const auto visit = [&](std::size_t i, AdjList o, AdjList in) {
      out += std::to_string(i) + ":";
      for (const AdjEntry& e : o) out += std::to_string(e.edge_id) + ">" + std::to_string(e.neighbor_id) + " ";
      out += "|";
      for (const AdjEntry& e : in) out += std::to_string(e.edge_id) + ">" + std::to_string(e.neighbor_id) + " ";
      out += ";";
    };
    try {
      if (general) {
        r.GraphAccess::visit_adjacent(nodes, dir, visit);
      } else {
        r.visit_adjacent(nodes, dir, visit);
      }
    } catch (const GraphError& e) {
      out += e.what();
    }
    return out;
  };
  const std::string ls = std::to_string(loop), abs = std::to_string(ab), xas = std::to_string(xa);
  const std::string as = std::to_string(a), bs = std::to_string(b), xs = std::to_string(x);
  EXPECT_EQ(lists({a, x, b}, kBoth, false),
            "0:" + abs + ">" + bs + " |" + xas + ">" + xs + " ;1:" + xas + ">" + as + " |;2:" + ls +
                ">" + bs + " |" + ls + ">" + bs + " " + abs + ">" + as + " ;");
  for (const Direction dir : {kOutgoing, kIncoming, kBoth}) {
    EXPECT_EQ(lists({a, x, b}, dir, false), lists({a, x, b}, dir, true)) << int(dir);
    const std::string stopped = lists({a, later, b}, dir, false);
    EXPECT_EQ(stopped, lists({a, later, b}, dir, true)) << int(dir);
    EXPECT_NE(stopped.find("not found"), std::string::npos) << stopped;
  }
}

// A relationship's ends as the snapshot saw it: one deleted since still answers, one created
// since is not found; the store and a write transaction answer for what they hold.
TEST_F(mvcc_snapshot, RelationshipEndsAtTheSnapshot) {
  ReadTx r = shared->begin_read();
  std::uint64_t later = 0;
  {
    WriteTx w = shared->begin_write();
    w.delete_edge(xa);
    later = w.create_edge(a, b, "S", {{"w", PropertyValue(2)}});
    const EdgeEnds mine = w.edge_ends(later);
    EXPECT_EQ(std::tie(mine.source, mine.target), std::tie(a, b));
    EXPECT_THROW(w.edge_ends(xa), GraphError);
    w.commit();
  }
  const EdgeEnds old = r.edge_ends(xa);
  const std::uint32_t r_type = *r.interner().lookup("R");
  EXPECT_EQ(std::tie(old.source, old.target, old.type_id), std::tie(x, a, r_type));
  EXPECT_THROW(r.edge_ends(later), GraphError);
  ReadTx now = shared->begin_read();
  const EdgeEnds fresh = now.edge_ends(later);
  const EdgeRef full = now.get_edge(later);
  EXPECT_EQ(std::tie(fresh.source, fresh.target, fresh.type_id),
            std::tie(full->source, full->target, full->type_id));
  EXPECT_THROW(now.edge_ends(xa), GraphError);
  EXPECT_THROW(now.edge_ends(987654), GraphError);

  // In batches: the same answers, none where one is not found.
  const std::vector<std::uint64_t> ids = {xa, later, 987654};
  for (ReadTx* tx : {&r, &now}) {
    std::vector<std::optional<EdgeEnds>> ends(ids.size());
    tx->edge_ends_batch(ids, ends);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::optional<EdgeEnds> one;
      try {
        one = tx->edge_ends(ids[i]);
      } catch (const GraphError&) {
      }
      ASSERT_EQ(ends[i].has_value(), one.has_value()) << i;
      if (one) {
        EXPECT_EQ(std::tie(ends[i]->source, ends[i]->target), std::tie(one->source, one->target));
      }
    }
    EXPECT_EQ(ends[0].has_value(), tx == &r);
    EXPECT_EQ(ends[1].has_value(), tx == &now);
  }
}

TEST_F(mvcc_snapshot, WalksFilterByTypeAndDirectionAtTheSnapshot) {
  std::uint64_t ab = 0, loop = 0;
  {
    WriteTx w = shared->begin_write();
    ab = w.create_edge(a, b, "S", {});
    loop = w.create_edge(b, b, "R", {});
    w.commit();
  }
  ReadTx r = shared->begin_read();
  {
    WriteTx w = shared->begin_write();
    w.detach_delete_node(b);
    w.create_edge(a, x, "S", {});
    w.commit();
  }
  TypeIdSet only_s = {*r.interner().lookup("S")};
  TypeIdSet none;
  EXPECT_EQ(r.neighbor_ids_filtered(a, kOutgoing, &only_s), IdList{b});
  EXPECT_TRUE(r.neighbor_ids_filtered(a, kOutgoing, &none).empty());
  EXPECT_EQ(r.edges_between(a, b, kBoth, nullptr), IdList{ab});
  EXPECT_TRUE(r.neighbor_ids(a, kBoth, "NoSuchType").empty());
  const auto pairs = r.adjacent_pairs(b, kBoth, std::nullopt);
  ASSERT_EQ(pairs.size(), 3u);  // the self-loop from both lists, then ab incoming
  EXPECT_EQ(r.degree(b, kBoth), 3u);
  EXPECT_EQ(r.incident_edge_ids(b, kOutgoing, std::nullopt), IdList{loop});
  std::vector<std::uint64_t> seen;
  r.for_each_neighbor(b, kIncoming, nullptr, [&](std::uint64_t n) {
    seen.push_back(n);
    // A nested read of the same transaction inside the callback.
    EXPECT_TRUE(r.has_label(n, *r.interner().lookup("Person")) || n == b);
  });
  EXPECT_EQ(sorted(seen), sorted({a, b}));
  NodeIdSet frontier;
  const std::vector<std::uint64_t> starts = {a, 12345, b};
  EXPECT_THROW(r.expand_frontier(starts, kOutgoing, nullptr, frontier), GraphError);
  EXPECT_EQ(frontier, (NodeIdSet{b}));  // the neighbours of ids before the failing one stay
}

TEST_F(mvcc_snapshot, EmptyVersionMapsGiveTheStoresAnswers) {
  ReadTx r = shared->begin_read();
  const GraphStore& g = shared->graph();
  EXPECT_FALSE(r.has_versions());
  EXPECT_EQ(r.all_node_ids(), g.all_node_ids());
  EXPECT_EQ(r.nodes_with_label("Person"), g.nodes_with_label("Person"));
  EXPECT_EQ(r.neighbor_ids(a, kBoth, std::nullopt), g.neighbor_ids(a, kBoth, std::nullopt));
  EXPECT_EQ(r.node_property(a, "p"), g.node_property(a, "p"));
  EXPECT_EQ(r.out_adjacency(x).size(), 1u);
  EXPECT_FALSE(r.out_adjacency(x).entries().data() == g.out_adjacency(x).entries().data())
      << "raw lists are handed out as copies";
  EXPECT_EQ(r.next_node_id(), g.next_node_id());
  EXPECT_EQ(r.base_access(), &r);
  EXPECT_EQ(error_text([&] { (void)r.node_property(777, "p"); }),
            GraphError(GraphError::NodeNotFound{777}).what());
}

TEST_F(mvcc_snapshot, ReadViewsRefuseWrites) {
  ReadTx r = shared->begin_read();
  UnregisteredReadView view(*shared);
  for (GraphAccess* access : {static_cast<GraphAccess*>(&r), static_cast<GraphAccess*>(&view)}) {
    EXPECT_EQ(error_text([&] { access->create_node({"X"}, {}); }), "read-only transaction");
    EXPECT_EQ(error_text([&] { access->delete_node(a); }), "read-only transaction");
    access->index_node(a);  // hooks do nothing
  }
  EXPECT_EQ(shared->graph().node_count(), 3u);
  EXPECT_EQ(view.base_access(), nullptr);
}

TEST_F(mvcc_snapshot, UnregisteredViewSeesCurrentStateAndChecksFrontier) {
  UnregisteredReadView view(*shared);
  {
    WriteTx w = shared->begin_write();
    w.add_label(b, "Person");
    w.commit();
  }
  EXPECT_EQ(sorted(view.nodes_with_label("Person")), sorted({a, x, b}));
  NodeIdSet out;
  const std::vector<std::uint64_t> starts = {x, 4242};
  EXPECT_EQ(error_text([&] { view.expand_frontier(starts, kOutgoing, nullptr, out); }),
            GraphError(GraphError::NodeNotFound{4242}).what());
  EXPECT_EQ(out, (NodeIdSet{a}));
  EXPECT_EQ(shared->stripes().stripe_count(this_thread_stripe()), 0u);
}

// A callback of a walk reads through the same transaction while a writer waits for the walk's
// stripe: the nested read enters at once, and the writer gets in only after the walk.
TEST_F(mvcc_snapshot, NestedReadInCallbackDoesNotDeadlockWithWaitingWriter) {
  ReadTx r = shared->begin_read();
  std::atomic<bool> writer_done{false};
  std::thread writer;
  std::vector<std::optional<PropertyValue>> seen;
  r.for_each_neighbor(a, kBoth, nullptr, [&](std::uint64_t n) {
    writer = std::thread([&] {
      WriteTx w = shared->begin_write();
      w.set_node_properties(n, {{"p", PropertyValue(99)}});
      w.commit();
      writer_done = true;
    });
    while (!shared->stripes().writer_active()) std::this_thread::yield();
    seen.push_back(r.node_property(n, "p"));  // nested, on the held stripe
    EXPECT_FALSE(writer_done.load());
  });
  writer.join();
  EXPECT_EQ(seen, (std::vector<std::optional<PropertyValue>>{PropertyValue(10)}));
  EXPECT_EQ(r.node_property(x, "p"), std::optional<PropertyValue>(PropertyValue(10)));
  EXPECT_EQ(shared->begin_read().node_property(x, "p"),
            std::optional<PropertyValue>(PropertyValue(99)));
}

// The view without snapshot sees each write whole: two nodes whose properties a writer keeps equal.
TEST_F(mvcc_snapshot, UnregisteredViewNeverSeesHalfAWrite) {
  {
    WriteTx w = shared->begin_write();
    w.set_node_properties(b, {{"p", PropertyValue(1)}});
    w.commit();
  }
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      UnregisteredReadView view(*shared);
      while (!stop.load()) {
        // The writer sets a before b, so a read of b followed by a read of a never finds a behind.
        const auto b_value = view.node_property(b, "p");
        const auto a_value = view.node_property(a, "p");
        if (!a_value || !b_value || a_value->as_int() < b_value->as_int()) torn.fetch_add(1);
        const NodeRef node = view.get_node(a);
        if (node->properties.count() != 1) torn.fetch_add(1);
      }
    });
  }
  for (int i = 2; i < 3000; ++i) {
    WriteTx w = shared->begin_write();
    w.set_node_properties(a, {{"p", PropertyValue(i)}});
    w.set_node_properties(b, {{"p", PropertyValue(i)}});
    w.commit();
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

// Index seeks at the snapshot: entries whose value changed, or that were deleted, after it count
// with their old values; entries created after it do not count.
TEST(mvcc_index_seek, SeeksAnswerWithValuesAtTheSnapshot) {
  GraphStore g;
  const std::uint64_t a = g.create_node({"Person"}, {{"p", PropertyValue(1)}});
  const std::uint64_t x = g.create_node({"Person"}, {{"p", PropertyValue(10)}});
  const std::uint64_t e = g.create_edge(a, x, "R", {{"w", PropertyValue(5)}});
  g.create_index("by_p", "Person", "p");
  g.create_edge_index("by_w", "R", "w");
  SharedGraph shared(std::move(g));
  ReadTx r = shared.begin_read();
  std::uint64_t y = 0;
  {
    WriteTx w = shared.begin_write();
    w.set_node_properties(a, {{"p", PropertyValue(10)}});
    w.detach_delete_node(x);
    y = w.create_node({"Person"}, {{"p", PropertyValue(10)}});
    w.create_edge(a, y, "R", {{"w", PropertyValue(5)}});
    w.commit();
  }
  const IndexKey ten(std::int64_t{10});
  const IndexKey one(std::int64_t{1});
  const IndexKey five(std::int64_t{5});
  EXPECT_EQ(sorted(*shared.graph().index_seek("Person", "p", ten)), sorted({a, y}));
  EXPECT_EQ(r.index_seek("Person", "p", ten), std::optional<IdList>(IdList{x}));
  EXPECT_EQ(r.index_seek("Person", "p", one), std::optional<IdList>(IdList{a}));
  const auto range = r.index_range_seek("Person", "p", IndexBound::included(one),
                                        IndexBound::excluded(IndexKey(std::int64_t{10})));
  EXPECT_EQ(range, std::optional<IdList>(IdList{a}));
  const auto all =
      r.index_range_seek("Person", "p", IndexBound::unbounded(), IndexBound::unbounded());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(sorted(*all), sorted({a, x}));
  EXPECT_EQ(r.edge_index_seek("R", "w", five), std::optional<IdList>(IdList{e}));
  EXPECT_EQ(r.index_seek("Person", "nothing", ten), std::nullopt);

  ReadTx now = shared.begin_read();
  EXPECT_EQ(sorted(*now.index_seek("Person", "p", ten)), sorted({a, y}));
  EXPECT_EQ(now.edge_index_seek("R", "w", five)->size(), 1u);
}

TEST(reader_slots_clock, SixtyFourReadersThenTooManyAndSlotReuse) {
  SharedGraph shared{GraphStore()};
  std::vector<ReadTx> readers;
  readers.reserve(64);
  for (int i = 0; i < 64; ++i) readers.push_back(shared.begin_read());
  EXPECT_EQ(shared.active_readers(), 64u);
  EXPECT_EQ(error_text([&] { (void)shared.begin_read(); }), "too many concurrent readers (max 64)");
  EXPECT_EQ(shared.active_readers(), 64u);
  std::vector<ReadTx> kept;
  for (ReadTx& r : readers) {
    if (r.slot() != 5) kept.push_back(std::move(r));
  }
  readers.clear();  // ends slot 5 only (moved-from readers own nothing)
  EXPECT_EQ(shared.active_readers(), 63u);
  ReadTx next = shared.begin_read();
  EXPECT_EQ(next.slot(), 5u);
  EXPECT_EQ(shared.reader_slots().value(5), next.snapshot());
  EXPECT_GT(next.snapshot(), kept.back().snapshot());

  // A reader that waits gets the slot an ending reader frees, with a snapshot of its own.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(shared.begin_read_until(soon).has_value());
  EXPECT_EQ(shared.active_readers(), 64u);
  std::unique_ptr<ReadTx> waited;
  std::thread waiter([&] {
    auto r = shared.begin_read_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (r) waited = std::make_unique<ReadTx>(std::move(*r));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t freed = kept.back().slot();
  kept.pop_back();
  waiter.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->slot(), freed);
  EXPECT_EQ(shared.reader_slots().value(freed), waited->snapshot());
  EXPECT_GT(waited->snapshot(), next.snapshot());
}

TEST(reader_slots_clock, WallClockSetBackStillIncreases) {
  FakeWallClock wall(1'700'000'000'000);
  SharedGraph shared(GraphStore(), std::nullopt, wall);
  std::uint64_t last = shared.tick().packed();
  wall.advance(-1000);
  for (int i = 0; i < 200'000; ++i) {
    const std::uint64_t now = shared.tick().packed();
    ASSERT_GT(now, last);
    last = now;
  }
  ReadTx r = shared.begin_read();
  EXPECT_GT(r.snapshot(), last);
}

TEST_F(mvcc_snapshot, ReplaceAndSnapshotGraph) {
  ReadTx r = shared->begin_read();
  {
    WriteTx w = shared->begin_write();
    w.create_node({"Person"}, {});
    w.commit();
  }
  GraphSnapshot copy = shared->snapshot_graph();
  EXPECT_EQ(copy.graph.node_count(), 4u);
  EXPECT_FALSE(copy.graph.has_versions());
  EXPECT_EQ(copy.log_position, 0u);
  shared->set_log_watermark(77);
  EXPECT_EQ(shared->snapshot_graph().log_position, 77u);

  const std::uint64_t before = shared->last_commit();
  GraphStore fresh;
  fresh.create_node({"Fresh"}, {});
  const HybridTimestamp ts = shared->replace_graph(std::move(fresh));
  EXPECT_GT(ts.packed(), before);
  EXPECT_EQ(shared->last_commit(), ts.packed());
  // The reader keeps its slot and sees the new graph from its next call on.
  EXPECT_EQ(r.node_count(), 1u);
  EXPECT_EQ(r.nodes_with_label("Fresh").size(), 1u);
  EXPECT_EQ(shared->versions().live_chunks(), 0u);
  EXPECT_EQ(shared->versions().live_stamps(), 0u);
}

TEST_F(mvcc_snapshot, SnapshotCopyLeavesReadersIn) {
  ReadTx r = shared->begin_read();
  std::latch inside(1);
  std::binary_semaphore copied(0);
  bool copied_while_inside = false;
  std::thread reader([&] {
    r.for_each_neighbor(x, kOutgoing, nullptr, [&](std::uint64_t) {
      inside.count_down();
      // Bounded only so that a fault fails the test instead of hanging it.
      copied_while_inside = copied.try_acquire_for(std::chrono::seconds(60));
    });
  });
  inside.wait();
  GraphSnapshot copy = shared->snapshot_graph();  // the reader is inside a call meanwhile
  copied.release();
  reader.join();
  EXPECT_TRUE(copied_while_inside);
  EXPECT_EQ(copy.graph.node_count(), 3u);
}

TEST_F(mvcc_snapshot, LargeRollbackRunsInBoundedSectionsAndReadersKeepTheirSnapshot) {
  ReadTx r = shared->begin_read();
  WriteTx w = shared->begin_write();
  for (std::size_t i = 0; i < 3 * WriteTx::kUndoSlice; ++i) {
    w.create_node({"Person"}, {{"p", PropertyValue(static_cast<std::int64_t>(i))}});
  }
  w.set_node_properties(a, {{"p", PropertyValue(99)}});
  w.detach_delete_node(x);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (r.node_count() != 3 || r.nodes_with_label("Person").size() != 2 ||
          r.node_property(a, "p") != std::optional<PropertyValue>(PropertyValue(1)) ||
          r.degree(a, kBoth) != 1) {
        wrong.fetch_add(1);
      }
    }
  });
  const std::uint64_t before = shared->stripes().sections_opened();
  w.rollback();
  const std::uint64_t sections = shared->stripes().sections_opened() - before;
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(sections, 4u);  // the undo steps and the unlinking, none longer than one slice
  EXPECT_FALSE(shared->graph().has_versions());
  EXPECT_EQ(r.node_count(), 3u);
  EXPECT_EQ(shared->graph().node_count(), 3u);
  EXPECT_EQ(shared->graph().degree(a, kBoth), 1u);
}

TEST_F(mvcc_snapshot, CollectionKeepsWhatReadersNeedAndFreesTheRest) {
  std::optional<ReadTx> r = shared->begin_read();
  for (int i = 2; i <= 50; ++i) {
    WriteTx w = shared->begin_write();
    w.set_node_properties(a, {{"p", PropertyValue(i)}});
    w.commit();
  }
  shared->collect_old_versions();
  EXPECT_EQ(r->node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(1)));
  EXPECT_GT(shared->versions().live_chunks(), 0u);
  r.reset();
  ReadTx later = shared->begin_read();
  shared->collect_old_versions();  // everything committed before `later` began goes
  EXPECT_FALSE(later.has_versions());
  EXPECT_EQ(later.node_property(a, "p"), std::optional<PropertyValue>(PropertyValue(50)));
  EXPECT_EQ(shared->versions().live_chunks(), 0u);
  EXPECT_EQ(shared->versions().live_stamps(), 0u);
}

}  // namespace
}  // namespace lumivale::core
