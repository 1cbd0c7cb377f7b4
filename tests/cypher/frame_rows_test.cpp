// Rows, slot values, the per-thread row pool and frame layouts, including buffer ownership across
// threads and thread exit (run under the address sanitizer build as well).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/interner.h"
#include "cypher/ast/query.h"
#include "cypher/cypher_error.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/frame/value_map.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::frame;

namespace {

void drain_pool() {
  while (row_pool_size() > 0) (void)take_empty_buffer();
}

TEST(RuntimeValuesRows, SlotConversions) {
  struct Case {
    CypherValue value;
    SlotTag tag;
  };
  std::vector<Case> cases;
  cases.push_back({CypherValue::null(), SlotTag::Null});
  cases.push_back({CypherValue::boolean(true), SlotTag::Bool});
  cases.push_back({CypherValue::integer(-4), SlotTag::Integer});
  cases.push_back({CypherValue::floating(0.5), SlotTag::Float});
  cases.push_back({CypherValue::node_ref(11), SlotTag::NodeRef});
  cases.push_back({CypherValue::edge_ref({5, 2, 10, 20}), SlotTag::EdgeRef});
  cases.push_back({CypherValue::node({3, {"A"}, {}}), SlotTag::Boxed});
  cases.push_back({CypherValue::string("text"), SlotTag::Boxed});
  for (auto& c : cases) {
    const std::string text = debug_value_text(c.value);
    SlotValue slot = slot_from_value(c.value.clone());
    EXPECT_EQ(slot.tag(), c.tag) << text;
    CypherValue back = slot_to_value(slot);
    EXPECT_EQ(debug_value_text(back), text);
  }
  SlotValue edge = slot_from_value(CypherValue::edge_ref({5, 2, 10, 20}));
  EXPECT_EQ(slot_to_value(edge).as_edge_ref(), (EdgeRefValue{5, 2, 10, 20}));
}

TEST(RuntimeValuesRows, SingleHopOrientation) {
  for (std::uint8_t orientation : {0, 1}) {
    SlotValue hop = SlotValue::single_hop(orientation, 4, 100, 200, 7);
    CypherValue path = slot_to_value(hop);
    ASSERT_TRUE(path.is(ValueKind::Path));
    const auto& p = path.as_path();
    ASSERT_EQ(p.nodes.size(), 2u);
    EXPECT_EQ(p.nodes[0].as_node_ref().id, 100u);
    EXPECT_EQ(p.nodes[1].as_node_ref().id, 200u);
    ASSERT_EQ(p.edges.size(), 1u);
    const auto& e = p.edges[0].as_edge_ref();
    EXPECT_EQ(e.id, 7u);
    EXPECT_EQ(e.edge_type_id, 4u);
    EXPECT_EQ(e.source, orientation == 1 ? 100u : 200u);
    EXPECT_EQ(e.target, orientation == 1 ? 200u : 100u);
    EXPECT_EQ(hop.tag(), SlotTag::SingleHop);  // unchanged by the read
  }
}

TEST(RuntimeValuesRows, BoxedSlotsFreeOnOverwriteMoveAndClone) {
  SlotValue a = SlotValue::boxed(CypherValue::string(std::string(100, 'x')));
  a = SlotValue::boxed(CypherValue::list({CypherValue::string(std::string(50, 'y'))}));
  SlotValue b = std::move(a);
  EXPECT_TRUE(a.is_null());
  SlotValue c = b.clone();
  b = SlotValue::integer(3);
  EXPECT_EQ(c.boxed_value().as_list()[0].as_string().size(), 50u);
  c = std::move(c);  // self-move keeps the box
  EXPECT_EQ(c.tag(), SlotTag::Boxed);
}

TEST(RuntimeValuesRows, AcquireReusesTheLastReleasedBuffer) {
  drain_pool();
  EXPECT_EQ(acquire_row(0).size(), 0u);
  const SlotValue* data = nullptr;
  {
    Row row = acquire_row(8);
    row[7] = SlotValue::boxed(CypherValue::string("boxed"));
    data = row.slots().data();
  }
  EXPECT_EQ(row_pool_size(), 1u);
  Row again = acquire_row(3);
  EXPECT_EQ(again.slots().data(), data);
  ASSERT_EQ(again.size(), 3u);
  for (const auto& s : again.slots()) EXPECT_TRUE(s.is_null());
  EXPECT_EQ(row_pool_size(), 0u);
}

TEST(RuntimeValuesRows, PoolHoldsAtMost2048Buffers) {
  drain_pool();
  std::vector<Row> rows;
  for (std::size_t i = 0; i < kRowPoolCapacity + 5; ++i) rows.push_back(acquire_row(2));
  rows.clear();
  EXPECT_EQ(row_pool_size(), kRowPoolCapacity);
  release_row_buffer(SlotBuffer(4));
  EXPECT_EQ(row_pool_size(), kRowPoolCapacity);
  drain_pool();
}

TEST(RuntimeValuesRows, CloneRowDeepCopiesBoxes) {
  Row row = acquire_row(3);
  row[0] = SlotValue::node_ref(9);
  row[1] = SlotValue::boxed(CypherValue::map({{"k", CypherValue::integer(1)}}));
  Row copy = clone_row(row.slots());
  row[1] = SlotValue::null();
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[0].node_id(), 9u);
  EXPECT_EQ(copy[1].boxed_value().as_map().at("k").as_int(), 1);
  EXPECT_TRUE(copy[2].is_null());
}

TEST(RuntimeValuesRows, BuffersCrossThreadsAndOutliveThePool) {
  // A row made on one thread and dropped on another joins the other thread's pool once that
  // thread has one; releasing never creates a pool (it runs in destructors, and must not
  // allocate), so a thread that has not used rows yet frees the buffer.
  Row moved = acquire_row(4);
  moved[0] = SlotValue::boxed(CypherValue::string("cross"));
  Row freed = acquire_row(4);
  std::size_t pooled_there = 0;
  std::size_t pooled_fresh = 1;
  std::thread([&] {
    { Row taken = std::move(freed); }
    pooled_fresh = row_pool_size();
    { Row taken = std::move(moved); }
    pooled_there = row_pool_size();
  }).join();
  EXPECT_EQ(pooled_fresh, 0u);
  EXPECT_EQ(pooled_there, 1u);

  // A thread-local row constructed before the pool is released after the pool is gone at thread
  // exit: its buffer (and box) must be freed, not pushed into a destroyed pool.
  std::thread([] {
    struct Holder {
      Row row;
    };
    thread_local Holder holder;
    holder.row = acquire_row(5);
    holder.row[1] = SlotValue::boxed(CypherValue::string(std::string(64, 'z')));
    { Row other = acquire_row(2); }
  }).join();
}

TEST(RuntimeValuesLayout, AddVariableKeepsFirstSlotAndKind) {
  FrameLayout layout;
  EXPECT_FALSE(layout.slot_of("a"));
  EXPECT_EQ(layout.add_variable("a", 0), 0u);
  EXPECT_EQ(layout.add_variable("r", 1), 1u);
  EXPECT_EQ(layout.add_variable("a", 7), 0u);
  EXPECT_EQ(layout.kinds(), (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(layout.slot_of("r"), 1u);
  EXPECT_FALSE(layout.slot_of("b"));

  NamedValueMap m1{{"x", CypherValue::integer(1)}};
  NamedValueMap m2{{"x", CypherValue::integer(2)}, {"y", CypherValue::null()}};
  FrameLayout from = FrameLayout::from_value_maps({m1, m2});
  EXPECT_EQ(from.size(), 2u);
  EXPECT_EQ(from.slot_of("x"), 0u);
  EXPECT_EQ(from.slot_of("y"), 1u);
  EXPECT_EQ(from.kinds(), (std::vector<std::uint8_t>{8, 8}));
}

TEST(RuntimeValuesLayout, CollectExprVariablesInVisitOrder) {
  using namespace lumivale::cypher::ast;
  // [x IN list WHERE any(y IN x WHERE y) | reduce(acc = 0, z IN x | acc + z)]
  Reduce reduce{"acc", box(Literal::integer(0)), "z", box(Variable{"x"}),
                box(BinaryOp{box(Variable{"acc"}), BinaryOperator::Add, box(Variable{"z"})})};
  QuantifierExpr any{QuantifierKind::Any, "y", box(Variable{"x"}), box(Variable{"y"})};
  ListComprehension comp{"x", box(Variable{"list"}), box(std::move(any)), box(std::move(reduce))};
  FrameLayout layout;
  layout.add_variable("list", 0);
  collect_expr_variables(Expr(std::move(comp)), layout);
  EXPECT_EQ(layout.names(), (std::vector<std::string>{"list", "x", "y", "acc", "z"}));
}

TEST(RuntimeValuesLayout, RowsAndValueMaps) {
  FrameLayout layout;
  layout.add_variable("a", 0);
  layout.add_variable("b", 0);
  layout.add_variable("c", 0);
  NamedValueMap map{{"a", CypherValue::node_ref(1)},
                    {"c", CypherValue::string("s")},
                    {"zz", CypherValue::integer(5)}};
  Row row = row_from_value_map(map, layout);
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[0].tag(), SlotTag::NodeRef);
  EXPECT_TRUE(row[1].is_null());
  EXPECT_EQ(row[2].boxed_value().as_string(), "s");
  EXPECT_EQ(map.size(), 3u);

  NamedValueMap back = row_to_value_map(row, layout.names());
  EXPECT_EQ(back.size(), 2u);  // the null slot b is omitted
  EXPECT_FALSE(back.contains("b"));

  Row drained = row_from_value_map_draining(map, layout);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(drained[2].boxed_value().as_string(), "s");

  std::vector<std::string> dup = {"v", "v"};
  Row two = acquire_row(2);
  two[0] = SlotValue::integer(1);
  two[1] = SlotValue::integer(2);
  EXPECT_EQ(row_to_value_map(two, dup).at("v").as_int(), 2);
}

TEST(RuntimeValuesLayout, NodeVariableLookupAndTypeFilter) {
  NamedValueMap map{{"n", CypherValue::node_ref(4)},
                    {"m", CypherValue::node({8, {}, {}})},
                    {"s", CypherValue::string("x")}};
  EXPECT_EQ(lookup_node_variable(map, "n"), 4u);
  EXPECT_EQ(lookup_node_variable(map, "m"), 8u);
  try {
    lookup_node_variable(map, "q");
    FAIL();
  } catch (const CypherError& e) {
    EXPECT_EQ(e.kind(), CypherError::Kind::Semantic);
    EXPECT_EQ(e.message(), "variable 'q' not found");
  }
  try {
    lookup_node_variable(map, "s");
    FAIL();
  } catch (const CypherError& e) {
    EXPECT_EQ(e.kind(), CypherError::Kind::Type);
    EXPECT_EQ(e.message(), "expected node for variable 's', got STRING");
  }

  core::Interner interner;
  const auto knows = interner.intern("KNOWS");
  EXPECT_FALSE(relationship_type_id_filter(interner, {}));
  std::vector<std::string> names = {"KNOWS", "NOPE"};
  EXPECT_EQ(*relationship_type_id_filter(interner, names),
            (std::unordered_set<std::uint32_t>{knows}));
  std::vector<std::string> unknown = {"NOPE"};
  auto none = relationship_type_id_filter(interner, unknown);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
