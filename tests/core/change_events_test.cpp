// Per-thread change capture: which writes record which events, the diff made by the index hooks,
// and that nothing is recorded while capture is off or for failed writes.
#include <gtest/gtest.h>

#include <thread>

#include "core/graph/events.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

class change_events : public ::testing::Test {
 protected:
  void SetUp() override {
    events::set_capture(false);
    events::clear_pending();
    events::take_events();
  }
  void TearDown() override { SetUp(); }

  std::vector<ChangeEvent> capture(const std::function<void()>& body) {
    events::set_capture(true);
    body();
    events::set_capture(false);
    events::clear_pending();
    return events::take_events();
  }

  // Changes one property of the node in place, with the hooks around it.
  void set_in_place(std::uint64_t node, std::string_view key, PropertyValue value) {
    const std::uint32_t id = store.intern_property_key(key);
    store.unindex_node(node);
    store.node_mut(node).properties.insert(id, std::move(value));
    store.index_node(node);
  }

  GraphStore store;
};

TEST_F(change_events, CreatingANodeRecordsOnlyNodeCreated) {
  auto events = capture([&] { store.create_node({"A", "B"}, {{"k", 1}}); });
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<NodeCreated>(events[0]));
  EXPECT_EQ(std::get<NodeCreated>(events[0]).id, 0u);
  EXPECT_EQ(events[0].index(), 0u);
}

TEST_F(change_events, HooksAroundAnInPlaceChangeRecordTheDifference) {
  const std::uint64_t n = store.create_node({}, {{"k", 1}, {"other", "x"}});
  auto changed = capture([&] { set_in_place(n, "k", 2); });
  ASSERT_EQ(changed.size(), 1u);
  const auto& e = std::get<NodePropertyChanged>(changed[0]);
  EXPECT_EQ(e.id, n);
  EXPECT_EQ(e.key, "k");
  EXPECT_EQ(e.old_value, PropertyValue(2 - 1));
  EXPECT_EQ(e.new_value, PropertyValue(2));

  EXPECT_TRUE(capture([&] { set_in_place(n, "k", 2); }).empty());

  auto added = capture([&] { set_in_place(n, "fresh", 3.5); });
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(std::get<NodePropertyChanged>(added[0]).old_value, std::nullopt);

  auto removed = capture([&] {
    store.unindex_node(n);
    store.node_mut(n).properties.remove(*store.interner().lookup("k"));
    store.index_node(n);
  });
  ASSERT_EQ(removed.size(), 1u);
  const auto& r = std::get<NodePropertyChanged>(removed[0]);
  EXPECT_EQ(r.key, "k");
  EXPECT_EQ(r.old_value, PropertyValue(2));
  EXPECT_EQ(r.new_value, std::nullopt);
}

TEST_F(change_events, DiffListsCurrentPairsThenRemovedKeys) {
  const NamedProperties before{{"a", 1}, {"b", 2}, {"c", 3}};
  const NamedProperties after{{"c", 4}, {"a", 1}, {"d", 5}};
  auto diffs = events::diff_properties(before, after);
  ASSERT_EQ(diffs.size(), 3u);
  EXPECT_EQ(diffs[0].key, "c");
  EXPECT_EQ(diffs[1].key, "d");
  EXPECT_EQ(diffs[1].old_value, std::nullopt);
  EXPECT_EQ(diffs[2].key, "b");
  EXPECT_EQ(diffs[2].new_value, std::nullopt);
}

TEST_F(change_events, NothingIsRecordedWhileCaptureIsOff) {
  const std::uint64_t n = store.create_node({"A"}, {{"k", 1}});
  store.create_edge(n, n, "T", {});
  set_in_place(n, "k", 2);
  store.detach_delete_node(n);
  EXPECT_FALSE(events::is_capturing());
  EXPECT_TRUE(events::take_events().empty());
}

TEST_F(change_events, DeletionsCarryTheirPayloadAndFailuresRecordNothing) {
  const std::uint64_t n = store.create_node({"B", "A"}, {{"z", 1}, {"a", "x"}});
  const std::uint64_t m = store.create_node({}, {});
  const std::uint64_t compact = store.create_edge(n, m, "T", {});
  const std::uint64_t full = store.create_edge(m, n, "U", {{"w", 7}});

  EXPECT_TRUE(capture([&] {
                EXPECT_THROW(store.delete_node(n), GraphError);
                EXPECT_THROW(store.create_edge(n, 999, "T", {}), GraphError);
                EXPECT_THROW(store.delete_edge(999), GraphError);
                EXPECT_THROW(store.add_label(n, "A"), GraphError);
              }).empty());

  auto events = capture([&] { store.detach_delete_node(n); });
  ASSERT_EQ(events.size(), 3u);
  const auto& e0 = std::get<EdgeDeleted>(events[0]);
  EXPECT_EQ(e0.id, compact);
  EXPECT_EQ(e0.type, "T");
  EXPECT_TRUE(e0.properties.empty());
  const auto& e1 = std::get<EdgeDeleted>(events[1]);
  EXPECT_EQ(e1.id, full);
  EXPECT_EQ(e1.source, m);
  EXPECT_EQ(e1.target, n);
  ASSERT_EQ(e1.properties.size(), 1u);
  EXPECT_EQ(e1.properties[0].first, "w");
  const auto& d = std::get<NodeDeleted>(events[2]);
  EXPECT_EQ(d.labels, (std::vector<std::string>{"B", "A"}));
  ASSERT_EQ(d.properties.size(), 2u);
  EXPECT_EQ(d.properties[0].first, "a");  // stored in key-name order
  EXPECT_EQ(d.properties[1].first, "z");
}

TEST_F(change_events, LabelsAndCreationsWithIdsAndReplacements) {
  const std::uint64_t n = store.create_node({}, {});
  auto events = capture([&] {
    store.create_node_with_id(50, {"X"}, {{"k", 1}});
    store.create_edge_with_id(60, n, 50, "T", {});
    store.set_node_properties(n, {{"k", 2}});
    store.set_edge_properties(60, {{"k", 2}});
    store.add_label(n, "L");
    store.remove_label(n, "L");
    store.create_edge(n, 50, "T", {});
  });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<LabelAdded>(events[0]).label, "L");
  EXPECT_EQ(std::get<LabelRemoved>(events[1]).id, n);
  EXPECT_EQ(std::get<EdgeCreated>(events[2]).id, 61u);
}

TEST_F(change_events, RelationshipHooksDiffFullRecordsOnly) {
  const std::uint64_t n = store.create_node({}, {});
  const std::uint64_t full = store.create_edge(n, n, "T", {{"w", 1}});
  const std::uint64_t compact = store.create_edge(n, n, "T", {});
  const std::uint32_t w = store.intern_property_key("w");
  auto events = capture([&] {
    store.unindex_edge(full);
    store.edge_mut(full).properties.insert(w, 2);
    store.index_edge(full);
    // Promoted between the hooks: no before-image, so no property event.
    store.unindex_edge(compact);
    store.edge_mut(compact).properties.insert(w, 5);
    store.index_edge(compact);
  });
  ASSERT_EQ(events.size(), 1u);
  const auto& e = std::get<EdgePropertyChanged>(events[0]);
  EXPECT_EQ(e.id, full);
  EXPECT_EQ(e.old_value, PropertyValue(1));
  EXPECT_EQ(e.new_value, PropertyValue(2));
}

TEST_F(change_events, PropertyHooksDiffWhileCapturing) {
  const std::uint64_t n = store.create_node({}, {{"k", 1}});
  const std::uint32_t k = *store.interner().lookup("k");
  auto events = capture([&] {
    store.unindex_node_property(n, "k");
    store.node_mut(n).properties.insert(k, 9);
    store.index_node_property(n, "k");
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<NodePropertyChanged>(events[0]).new_value, PropertyValue(9));
}

TEST_F(change_events, CaptureIsPerThread) {
  events::set_capture(true);
  std::thread other([&] {
    EXPECT_FALSE(events::is_capturing());
    store.create_node({}, {});
    EXPECT_TRUE(events::take_events().empty());
  });
  other.join();
  EXPECT_TRUE(events::take_events().empty());
  store.create_node({}, {});
  EXPECT_EQ(events::take_events().size(), 1u);
}

}  // namespace
}  // namespace lumivale::core
