// A write the store refuses leaves the name table and the property-key set as they were, even
// inside a transaction that goes on without a savepoint (a bulk load that skips the refused item):
// a later new name still gets the next id, and the transaction's other names stay.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

std::vector<std::string> names(const Interner& interner) {
  std::vector<std::string> out;
  for (std::uint32_t id = 0; id < interner.size(); ++id) out.emplace_back(interner.name(id));
  return out;
}

// Random bytes do not compress: the record cannot fit a page of the file.
PropertyValue unstorable() {
  std::mt19937 rng(7);
  PropertyValue::Bytes bytes(40000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return PropertyValue(std::move(bytes));
}

struct Refusal {
  const char* name;
  std::function<void(WriteTx&, std::uint64_t node, std::uint64_t edge)> write;
};

TEST(refused_write_names, ARefusedWriteTakesBackTheNamesItInterned) {
  const PropertyValue big = unstorable();
  const Refusal refusals[] = {
      {"create_node, new label and keys",
       [&](WriteTx& tx, std::uint64_t, std::uint64_t) {
         tx.create_node({"NewLabel", "Other"}, {{"new_key", PropertyValue(1)}, {"z_big", big}});
       }},
      {"create_edge, new type and keys",
       [&](WriteTx& tx, std::uint64_t node, std::uint64_t) {
         tx.create_edge(node, node, "NEW_TYPE", {{"new_key", PropertyValue(1)}, {"z_big", big}});
       }},
      {"create_nodes, the second refused",
       [&](WriteTx& tx, std::uint64_t, std::uint64_t) {
         std::vector<WriteTx::NewNode> items(2);
         items[0].labels = {"A"};
         items[1].labels = {"NewLabel"};
         items[1].props = {{"new_key", big}};
         std::vector<std::uint64_t> ids;
         tx.create_nodes(items, ids);
       }},
      {"set_node_properties",
       [&](WriteTx& tx, std::uint64_t node, std::uint64_t) {
         tx.set_node_properties(node, {{"new_key", PropertyValue(1)}, {"z_big", big}});
       }},
      {"set_edge_properties",
       [&](WriteTx& tx, std::uint64_t, std::uint64_t edge) {
         tx.set_edge_properties(edge, {{"new_key", PropertyValue(1)}, {"z_big", big}});
       }},
      {"add_label on a missing node",
       [&](WriteTx& tx, std::uint64_t, std::uint64_t) { tx.add_label(999, "NewLabel"); }},
      {"encoded node, names the caller took back",
       [&](WriteTx& tx, std::uint64_t, std::uint64_t) {
         const std::uint32_t mark = tx.names_mark();
         const std::uint32_t label = tx.intern_name("NewLabel");
         std::vector<std::uint8_t> bytes;
         compact_props::encode_entry(bytes, tx.intern_name("new_key"), big);
         std::vector<CompactProps> items{CompactProps(bytes, 1)};
         std::vector<std::uint64_t> ids;
         try {
           tx.create_encoded_nodes(std::span(&label, 1), items, ids);
         } catch (const GraphError&) {
           tx.forget_names_since(mark);
           throw;
         }
       }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    SharedGraph shared{GraphStore()};
    std::uint64_t node = 0, edge = 0;
    {
      WriteTx tx = shared.begin_write();
      node = tx.create_node({"A"}, {{"k", PropertyValue(1)}});
      edge = tx.create_edge(node, node, "R", {});
      tx.commit();
    }
    const std::vector<std::string> committed = names(shared.graph().interner());
    WriteTx tx = shared.begin_write();
    // A name of this transaction from before the refusal stays.
    tx.set_node_properties(node, {{"k", PropertyValue(1)}, {"kept", PropertyValue(2)}});
    std::vector<std::string> expected = committed;
    expected.emplace_back("kept");
    const std::vector<std::string> keys = tx.property_keys();
    for (int round = 0; round < 2; ++round) {
      EXPECT_THROW(r.write(tx, node, edge), GraphError);
      EXPECT_EQ(names(tx.interner()), expected);
      EXPECT_EQ(tx.property_keys(), keys);
    }
    // The transaction goes on, and a new name takes the next id.
    tx.create_node({"Fresh"}, {{"fresh_key", PropertyValue(1)}});
    tx.commit();
    expected.emplace_back("Fresh");
    expected.emplace_back("fresh_key");
    EXPECT_EQ(names(shared.graph().interner()), expected);
  }
}

}  // namespace
}  // namespace lumivale::core
