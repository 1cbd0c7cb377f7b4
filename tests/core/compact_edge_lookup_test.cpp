// A relationship without properties is found from its source's list: whatever the list's shape
// (one type or several, overlay or compacted, in id order or not, after deletions and undo), every
// relationship is found with its ends and type, and nothing else is.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

struct Expected {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::string type;
};
using Edges = std::map<std::uint64_t, Expected>;

// Every relationship of `expected` is found with its ends and type, single and in one batch, and
// the ids around them that are no relationship are not.
void expect_found(const GraphAccess& g, const Edges& expected, std::uint64_t id_end) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 0; id < id_end; ++id) ids.push_back(id);
  std::vector<std::optional<EdgeEnds>> batch(ids.size());
  g.edge_ends_batch(ids, batch);
  for (std::uint64_t id = 0; id < id_end; ++id) {
    SCOPED_TRACE("relationship " + std::to_string(id));
    const auto it = expected.find(id);
    if (it == expected.end()) {
      EXPECT_THROW(g.get_edge(id), GraphError);
      EXPECT_FALSE(batch[id].has_value());
      continue;
    }
    const EdgeRef edge = g.get_edge(id);
    EXPECT_EQ(edge->source, it->second.source);
    EXPECT_EQ(edge->target, it->second.target);
    EXPECT_EQ(g.interner().name(edge->type_id), it->second.type);
    ASSERT_TRUE(batch[id].has_value());
    EXPECT_EQ(batch[id]->source, it->second.source);
    EXPECT_EQ(batch[id]->target, it->second.target);
    EXPECT_EQ(batch[id]->type_id, edge->type_id);
  }
}

struct Shape {
  const char* name;
  std::function<void(GraphStore&, Edges&)> build;
};

constexpr int kDegree = 300;

// The hub is node 0; the others are its neighbours (and a few relationships among them).
void make_nodes(GraphStore& g) {
  for (int i = 0; i <= kDegree; ++i) g.create_node({}, {});
}

void hub_edges(GraphStore& g, Edges& edges, const std::function<std::string(int)>& type_of) {
  for (int i = 1; i <= kDegree; ++i) {
    const std::string type = type_of(i);
    const std::uint64_t id = g.create_edge(0, static_cast<std::uint64_t>(i), type, {});
    edges[id] = {0, static_cast<std::uint64_t>(i), type};
  }
}

const Shape kShapes[] = {
    {"one type in id order",
     [](GraphStore& g, Edges& edges) {
       make_nodes(g);
       hub_edges(g, edges, [](int) { return "T"; });
     }},
    {"types interleaved",
     [](GraphStore& g, Edges& edges) {
       make_nodes(g);
       hub_edges(g, edges, [](int i) { return i % 3 == 0 ? "A" : i % 3 == 1 ? "B" : "C"; });
     }},
    {"types interleaved, compacted into runs",
     [](GraphStore& g, Edges& edges) {
       make_nodes(g);
       hub_edges(g, edges, [](int i) { return i % 2 == 0 ? "A" : "B"; });
       g.compact_adjacency();
       // Appended after the fold: runs and an overlay together.
       for (int i = 1; i <= 20; ++i) {
         const std::uint64_t id = g.create_edge(0, static_cast<std::uint64_t>(i), "C", {});
         edges[id] = {0, static_cast<std::uint64_t>(i), "C"};
       }
     }},
    {"ids out of order",
     [](GraphStore& g, Edges& edges) {
       make_nodes(g);
       for (int i = kDegree; i >= 1; --i) {
         const std::uint64_t id = static_cast<std::uint64_t>((i * 7919) % 1000 + 2000);
         if (edges.contains(id)) continue;
         const std::string type = i % 2 == 0 ? "A" : "B";
         g.create_edge_with_id(id, 0, static_cast<std::uint64_t>(i), type, {});
         edges[id] = {0, static_cast<std::uint64_t>(i), type};
       }
     }},
    {"after deletions, with relationships that have properties among them",
     [](GraphStore& g, Edges& edges) {
       make_nodes(g);
       hub_edges(g, edges, [](int i) { return i % 2 == 0 ? "A" : "B"; });
       for (std::uint64_t id = 0; id < kDegree; id += 3) {
         g.delete_edge(id);
         edges.erase(id);
       }
       for (std::uint64_t id = 1; id < kDegree; id += 5) {
         if (edges.contains(id)) g.set_edge_properties(id, {{"w", 1}});
       }
       for (int i = 1; i <= 10; ++i) {
         const std::uint64_t id = g.create_edge(static_cast<std::uint64_t>(i), 0, "B", {});
         edges[id] = {static_cast<std::uint64_t>(i), 0, "B"};
       }
     }},
};

TEST(CompactEdgeLookup, EveryListShapeFindsEachRelationship) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    GraphStore g;
    Edges edges;
    shape.build(g, edges);
    const std::uint64_t end = edges.rbegin()->first + 3;
    expect_found(g, edges, end);
    // Folded into compact arrays, every list keeps its entries.
    g.compact_adjacency();
    expect_found(g, edges, end);
  }
}

// Every node's lists as relationship ids in list order.
std::vector<std::vector<std::uint32_t>> list_orders(const GraphStore& g) {
  std::vector<std::vector<std::uint32_t>> out;
  for (std::uint64_t node = 0; node <= kDegree; ++node) {
    for (const Adjacency* lists : {&g.outgoing(), &g.incoming()}) {
      std::vector<std::uint32_t>& order = out.emplace_back();
      for (const AdjEntry& e : lists->slice(node)) order.push_back(e.edge_id);
    }
  }
  return out;
}

// Deleted and put back by a rollback, relationships return to their places in the lists (each
// list in its old order); read views at an older snapshot find what they saw.
TEST(CompactEdgeLookup, RelationshipsPutBackByRollbackAreFound) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    GraphStore store;
    Edges edges;
    shape.build(store, edges);
    const std::uint64_t end = edges.rbegin()->first + 3;
    const auto orders = list_orders(store);
    SharedGraph shared{std::move(store)};
    {
      WriteTx tx = shared.begin_write();
      for (const auto& [id, e] : edges) {
        if (id % 2 == 0) tx.delete_edge(id);
      }
      // Newest first as well, and the hub with all that is left.
      for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
        if (it->first % 3 == 1 && it->first % 2 != 0) tx.delete_edge(it->first);
      }
      tx.detach_delete_node(0);
      tx.rollback();
    }
    expect_found(shared.graph(), edges, end);
    EXPECT_EQ(list_orders(shared.graph()), orders);
    ReadTx before = shared.begin_read();
    {
      WriteTx tx = shared.begin_write();
      for (const auto& [id, e] : edges) {
        if (id % 4 == 1) tx.delete_edge(id);
      }
      tx.commit();
    }
    expect_found(before, edges, end);
    Edges left = edges;
    std::erase_if(left, [](const auto& entry) { return entry.first % 4 == 1; });
    expect_found(shared.graph(), left, end);
  }
}

}  // namespace
}  // namespace lumivale::core
