// The small graphs the algorithm suites load and the statements they run over them: a fixture
// of numbered :N {i} nodes (some without the label) and typed relationships with an optional
// weight w, or a graph written by Cypher statements; read back over a read transaction (the
// compressed copy of the lists) or over the store (its lists in place).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms::graph_fixture {

struct Edge {
  std::uint64_t from;
  std::uint64_t to;
  std::string type = "R";
  std::optional<double> weight = std::nullopt;  // the property w when set
};

// `nodes` nodes :N {i} (the ids in `plain` without the label), then the relationships in order,
// each with its weight as property w when it has one.
struct Fixture {
  std::uint64_t nodes = 0;
  std::vector<Edge> edges;
  std::vector<std::uint64_t> plain = {};
};

// 20000 nodes and 60000 random relationships, each from a random node to one at most `spread`
// ids on (every ninth a self-loop, every eleventh to the hub 5), three in four with a weight of
// (least + a random whole number below `weights`) / 2: clusters with self-loops, parallel
// relationships, isolated nodes and a hub.
inline Fixture clustered_multigraph(std::uint64_t seed, std::uint64_t spread, std::uint64_t least,
                                    std::uint64_t weights) {
  std::mt19937_64 random(seed);
  Fixture f{20000, {}};
  for (int e = 0; e < 60000; ++e) {
    const std::uint64_t a = random() % 20000;
    const std::uint64_t b = e % 9 == 0 ? a : (a + random() % spread) % 20000;
    Edge edge{a, e % 11 == 0 ? 5 : b};
    if (e % 4 != 0) edge.weight = static_cast<double>(least + random() % weights) * 0.5;
    f.edges.push_back(edge);
  }
  return f;
}

// A shared graph and the statements run over it.
class SharedRuns {
 public:
  std::string read(const std::string& text, cypher::testing::RunOptions options = {}) {
    core::ReadTx tx = shared_.begin_read();
    return cypher::testing::run_statement(tx, text, options);
  }
  // Over the store itself, whose lists the algorithms read in place; rolled back.
  std::string in_write(const std::string& text) {
    core::WriteTx tx = shared_.begin_write();
    std::string out = cypher::testing::run_statement(tx, text);
    tx.rollback();
    return out;
  }
  // In a write transaction that is committed, as a write call runs.
  std::string run_write(const std::string& text) {
    core::WriteTx tx = shared_.begin_write();
    std::string out = cypher::testing::run_statement(tx, text);
    tx.commit();
    return out;
  }
  // A statement that must not fail, committed.
  void write(const std::string& text) {
    core::WriteTx tx = shared_.begin_write();
    const std::string out = cypher::testing::run_statement(tx, text);
    EXPECT_EQ(out.find("error"), std::string::npos) << text << ": " << out;
    tx.commit();
  }
  core::SharedGraph& shared() { return shared_; }

 protected:
  core::SharedGraph shared_{core::GraphStore{}};
};

// The graph of a fixture.
class Loaded : public SharedRuns {
 public:
  // With `keys` known to the graph as property keys that nothing holds.
  explicit Loaded(const Fixture& f, const std::vector<std::string>& keys = {}) {
    core::WriteTx w = shared_.begin_write();
    for (std::uint64_t i = 0; i < f.nodes; ++i) {
      const bool plain = std::find(f.plain.begin(), f.plain.end(), i) != f.plain.end();
      core::PropertyMap props;
      props.emplace("i", core::PropertyValue(static_cast<std::int64_t>(i)));
      w.create_node(plain ? std::vector<std::string>{} : std::vector<std::string>{"N"},
                    std::move(props));
    }
    for (const Edge& e : f.edges) {
      core::PropertyMap props;
      if (e.weight) props.emplace("w", core::PropertyValue(*e.weight));
      w.create_edge(e.from, e.to, e.type, std::move(props));
    }
    for (const std::string& key : keys) w.intern_property_key(key);
    w.commit();
  }
};

// A graph written by Cypher statements, each committed in turn.
class StatementGraph : public SharedRuns {
 public:
  explicit StatementGraph(const std::vector<std::string>& statements) {
    for (const std::string& text : statements) write(text);
  }
};

}  // namespace lumivale::algorithms::graph_fixture
