#include "core/tx/version_chain.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumivale::core {
namespace {

// Records of three finished transactions on one node, stamped as given (newest last).
struct Chains {
  VersionStore store;
  VersionMap map;

  void commit(std::uint64_t id, VersionRecord record, std::uint64_t stamp) {
    TxVersions tx;
    store.begin(tx);
    store.record(tx, map, id, std::move(record));
    tx.stamp->publish(stamp);
    store.end(tx);
  }
  std::vector<std::uint64_t> stamps(std::uint64_t id) const {
    std::vector<std::uint64_t> out;
    for (const VersionRecord* r = chain_of(map, id); r; r = r->older) {
      out.push_back(r->commit_stamp->raw());
    }
    return out;
  }
};

TEST(version_chain, CollectionCutsAtTheWatermark) {
  const std::uint64_t s = 1000;
  Chains c;
  c.commit(1, VersionRecord::label(VersionKind::LabelAdded, 1), s - 9);
  c.commit(1, VersionRecord::label(VersionKind::LabelAdded, 2), s - 3);
  c.commit(1, VersionRecord::label(VersionKind::LabelAdded, 3), s + 5);
  c.commit(2, VersionRecord::created(VersionKind::NodeCreated), s - 1);
  EXPECT_EQ(c.stamps(1), (std::vector<std::uint64_t>{s + 5, s - 3, s - 9}));
  EXPECT_EQ(c.store.live_chunks(), 4u);

  c.store.collect(c.map, s);
  EXPECT_EQ(c.stamps(1), (std::vector<std::uint64_t>{s + 5}));
  EXPECT_FALSE(c.map.contains(2)) << "an emptied chain leaves the map";
  EXPECT_EQ(c.store.live_chunks(), 1u);
  EXPECT_EQ(c.store.live_stamps(), 1u);

  c.store.collect(c.map, s + 5);
  EXPECT_TRUE(c.map.empty());
  EXPECT_EQ(c.store.live_chunks(), 0u);
  EXPECT_EQ(c.store.live_stamps(), 0u);
}

TEST(version_chain, RollbackUnlinksOnlyItsOwnRecords) {
  Chains c;
  c.commit(1, VersionRecord::label(VersionKind::LabelAdded, 1), 10);
  TxVersions open;
  c.store.begin(open);
  for (int i = 0; i < 600; ++i) {  // three chunks
    c.store.record(open, c.map, 1 + i % 3, VersionRecord::created(VersionKind::NodeCreated));
  }
  EXPECT_EQ(c.store.live_chunks(), 4u);
  const std::vector<std::uint64_t> ids = {1, 2, 3};
  c.store.unlink_transaction(open, c.map, ids);
  c.store.end(open);
  EXPECT_EQ(c.stamps(1), (std::vector<std::uint64_t>{10}));
  EXPECT_EQ(c.map.size(), 1u);
  EXPECT_EQ(c.store.live_chunks(), 1u);
  EXPECT_EQ(c.store.live_stamps(), 1u);
  c.store.clear(c.map);
  EXPECT_EQ(c.store.live_chunks(), 0u);
  EXPECT_EQ(c.store.live_stamps(), 0u);
}

TEST(version_chain, ExistenceIsDecidedByTheOldestHiddenCreationOrDeletion) {
  Chains c;
  // Created at 10, deleted at 20, (id reused only in this test) created again at 30.
  c.commit(1, VersionRecord::created(VersionKind::NodeCreated), 10);
  c.commit(1, VersionRecord::node_deleted(NodeRecord{}), 20);
  c.commit(1, VersionRecord::created(VersionKind::NodeCreated), 30);
  const VersionRecord* head = chain_of(c.map, 1);
  const std::vector<std::pair<std::uint64_t, bool>> cases = {{5, false},  {10, true},  {15, true},
                                                             {20, false}, {25, false}, {30, true}};
  for (const auto& [snapshot, exists] : cases) {
    EXPECT_EQ(exists_at(true, head, snapshot), exists) << snapshot;
  }
  // Uncommitted records are hidden from every snapshot.
  TxVersions open;
  c.store.begin(open);
  c.store.record(open, c.map, 7, VersionRecord::created(VersionKind::NodeCreated));
  EXPECT_FALSE(exists_at(true, chain_of(c.map, 7), ~std::uint64_t{0} - 2));
  c.store.unlink_transaction(open, c.map, std::vector<std::uint64_t>{7});
  c.store.end(open);
}

TEST(version_chain, RewindRestoresLabelsAndProperties) {
  Chains c;
  NodeRecord before;
  before.labels = {1, 2};
  before.properties.insert(5, PropertyValue("old"));
  c.commit(1, VersionRecord::node_deleted(before), 40);
  c.commit(1, VersionRecord::created(VersionKind::NodeCreated), 45);
  c.commit(1, VersionRecord::label(VersionKind::LabelAdded, 3), 50);
  c.commit(1, VersionRecord::property(VersionKind::NodePropertyChanged, 6, PropertyValue()), 60);
  NodeRecord now;  // as the store holds it after the last change
  now.labels = {3};
  now.properties.insert(6, PropertyValue(1));
  NodeRecord at_55 = now;
  rewind_node(at_55, chain_of(c.map, 1), 55);
  EXPECT_FALSE(at_55.properties.contains(6));
  EXPECT_EQ(at_55.labels, (LabelIds{3}));
  rewind_node(now, chain_of(c.map, 1), 20);
  EXPECT_FALSE(now.properties.contains(6));
  EXPECT_EQ(now.properties.get(5), std::optional<PropertyValue>(PropertyValue("old")));
  EXPECT_EQ(now.labels, (LabelIds{1, 2}));
}

}  // namespace
}  // namespace lumivale::core
