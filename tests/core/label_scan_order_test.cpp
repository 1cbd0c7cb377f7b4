// Label and relationship-type scans hand out ids in ascending order, from the store and from a
// reader whose snapshot adds back ids removed after it began.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

// Enough ids that the member tables grow several times, which is where hash order showed.
constexpr std::uint64_t kNodes = 20000;

void expect_ascending_and_equal(const IdList& got, const std::set<std::uint64_t>& want) {
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "ids out of order";
  EXPECT_EQ(std::set<std::uint64_t>(got.begin(), got.end()), want);
  EXPECT_EQ(got.size(), want.size());
}

TEST(label_scan_order, StoreScansAscendAfterMixedChanges) {
  GraphStore g;
  std::set<std::uint64_t> with_l, with_r;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    ids.push_back(g.create_node(
        i % 3 == 0 ? std::vector<std::string>{"L", "M"} : std::vector<std::string>{"L"}, {}));
    with_l.insert(ids.back());
  }
  for (std::uint64_t i = 0; i + 1 < kNodes; i += 5) {
    with_r.insert(g.create_edge(ids[i], ids[i + 1], "R", {}));
  }
  // Deletes, label removals and re-additions interleaved, then new nodes on top.
  for (std::uint64_t i = kNodes; i-- > 0;) {
    const std::uint64_t id = ids[i];
    if (i % 7 == 0) {
      g.detach_delete_node(id);
      with_l.erase(id);
    } else if (i % 11 == 0) {
      g.remove_label(id, "L");
      with_l.erase(id);
      if (i % 22 == 0) {
        g.add_label(id, "L");
        with_l.insert(id);
      }
    }
  }
  std::erase_if(with_r, [&](std::uint64_t e) { return !g.has_edge(e); });
  for (int i = 0; i < 100; ++i) with_l.insert(g.create_node({"L"}, {}));

  expect_ascending_and_equal(g.nodes_with_label("L"), with_l);
  expect_ascending_and_equal(g.edges_with_type("R"), with_r);
  const IdList m = g.nodes_with_label("M");
  EXPECT_TRUE(std::is_sorted(m.begin(), m.end()));
  EXPECT_TRUE(g.nodes_with_label("Absent").empty());
}

// Scans between changes must see each change: the ordered list kept from the last scan is
// dropped whenever its label or type gains or loses a member, in copies and moved stores too.
TEST(label_scan_order, ScansBetweenChangesSeeEachChange) {
  GraphStore g;
  std::set<std::uint64_t> with_l, with_r;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(g.create_node({"L"}, {}));
    with_l.insert(ids.back());
  }
  expect_ascending_and_equal(g.nodes_with_label("L"), with_l);
  const std::uint64_t e = g.create_edge(ids[0], ids[1], "R", {});
  with_r.insert(e);
  expect_ascending_and_equal(g.edges_with_type("R"), with_r);

  const auto step = [&](const char* what, auto&& change) {
    SCOPED_TRACE(what);
    change();
    expect_ascending_and_equal(g.nodes_with_label("L"), with_l);
    expect_ascending_and_equal(g.edges_with_type("R"), with_r);
  };
  step("create", [&] { with_l.insert(g.create_node({"L"}, {})); });
  step("remove label", [&] {
    g.remove_label(ids[3], "L");
    with_l.erase(ids[3]);
  });
  step("add label", [&] {
    g.add_label(ids[3], "L");
    with_l.insert(ids[3]);
  });
  step("detach delete", [&] {
    g.detach_delete_node(ids[0]);
    with_l.erase(ids[0]);
    with_r.erase(e);
  });
  step("new edge", [&] { with_r.insert(g.create_edge(ids[5], ids[6], "R", {})); });

  GraphStore copy = g;
  copy.remove_label(ids[7], "L");
  expect_ascending_and_equal(g.nodes_with_label("L"), with_l);
  GraphStore moved = std::move(copy);
  with_l.erase(ids[7]);
  expect_ascending_and_equal(moved.nodes_with_label("L"), with_l);
  moved.delete_node(ids[8]);
  with_l.erase(ids[8]);
  expect_ascending_and_equal(moved.nodes_with_label("L"), with_l);
}

TEST(label_scan_order, SnapshotScansMergeIdsRemovedAfterTheSnapshot) {
  GraphStore g;
  std::set<std::uint64_t> nodes, edges;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    ids.push_back(g.create_node({"L"}, {}));
    nodes.insert(ids.back());
  }
  for (std::uint64_t i = 0; i + 1 < kNodes; i += 3) {
    edges.insert(g.create_edge(ids[i], ids[i + 1], "R", {}));
  }
  SharedGraph shared(std::move(g));
  ReadTx before = shared.begin_read();
  {
    WriteTx w = shared.begin_write();
    // Low, middle and high ids leave, so the added-back ids belong between the remaining ones.
    for (std::uint64_t i : IdList{0, 1, 5000, 12776, kNodes - 1}) w.detach_delete_node(ids[i]);
    for (std::uint64_t i : IdList{2, 9000, 15000}) w.remove_label(ids[i], "L");
    w.create_node({"L"}, {});
    w.commit();
  }
  expect_ascending_and_equal(before.nodes_with_label("L"), nodes);
  expect_ascending_and_equal(before.edges_with_type("R"), edges);

  ReadTx after = shared.begin_read();
  const IdList now = after.nodes_with_label("L");
  EXPECT_TRUE(std::is_sorted(now.begin(), now.end()));
  EXPECT_EQ(now.size(), kNodes - 5 - 3 + 1);
}

// A label with hundreds of thousands of members is copied out by ranges of its bit pages on the
// pool: the same ids in the same order as on one thread, over pages without a member and a last
// page partly filled.
TEST(label_scan_order, LargeLabelsListTheSameOnThePool) {
  GraphStore g;
  constexpr std::uint64_t kMany = 340000;
  std::vector<std::uint64_t> want;
  for (std::uint64_t i = 0; i < kMany; ++i) {
    // Ids 40,000 to 80,000 (two whole pages among them) and every 13th carry only the other one.
    const bool l = (i < 40000 || i >= 80000) && i % 13 != 0;
    const std::uint64_t id = g.create_node({l ? "L" : "Other"}, {});
    if (l) want.push_back(id);
  }
  ASSERT_GE(want.size(), std::size_t{1} << 18);
  for (const int threads : {1, 4}) {
    tbb::task_arena arena(threads);
    IdList got;
    arena.execute([&] { got = g.nodes_with_label("L"); });
    EXPECT_EQ(got, want) << threads << " threads";
  }
}

}  // namespace
}  // namespace lumivale::core
