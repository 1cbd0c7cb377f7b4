// Small graphs for the path algorithm suites: nodes :N (some without a label), relationships :R
// with an optional weight "w", node properties where a case needs them; statements run at a read
// snapshot, computations over the masked view.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "algorithms/framework/algorithm_error.h"
#include "algorithms/framework/masked_view.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/eval/query_context.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms::path_testing {

struct Edge {
  std::uint64_t from;
  std::uint64_t to;
  std::optional<double> w = std::nullopt;
};

struct Graph {
  std::uint64_t nodes = 0;
  std::vector<Edge> edges;
  std::vector<std::uint64_t> plain = {};  // ids without the label N
  std::map<std::uint64_t, core::PropertyMap> properties = {};
};

class Loaded {
 public:
  explicit Loaded(const Graph& g) {
    core::WriteTx w = shared_.begin_write();
    for (std::uint64_t i = 0; i < g.nodes; ++i) {
      const bool plain = std::find(g.plain.begin(), g.plain.end(), i) != g.plain.end();
      const auto props = g.properties.find(i);
      w.create_node(plain ? std::vector<std::string>{} : std::vector<std::string>{"N"},
                    props == g.properties.end() ? core::PropertyMap{} : props->second);
    }
    for (const Edge& e : g.edges) {
      core::PropertyMap props;
      if (e.w) props.emplace("w", core::PropertyValue(*e.w));
      w.create_edge(e.from, e.to, "R", std::move(props));
    }
    w.commit();
  }
  std::string run(const std::string& text, cypher::testing::RunOptions options = {}) {
    core::ReadTx read = shared_.begin_read();
    return cypher::testing::run_statement(read, text, options);
  }
  // CALL lumivale.<procedure>(<settings>) YIELD <columns> RETURN <columns>.
  std::string call(const std::string& procedure, const std::string& settings,
                   const std::string& columns = "targetNodeId, totalCost, nodeIds, edgeIds, costs",
                   cypher::testing::RunOptions options = {}) {
    return run("CALL lumivale." + procedure + "(" + settings + ") YIELD " + columns + " RETURN " +
                   columns,
               options);
  }
  // Runs `f` over the masked view of the whole graph (weighted by "w" when asked), optionally with
  // the statement's deadline already passed.
  template <class F>
  auto over_view(bool weighted, const F& f, bool past_deadline = false) {
    ProjectionConfig projection;
    if (weighted) projection.relationship_weight_property = "w";
    return over(projection, f, past_deadline);
  }
  template <class F>
  auto over(const ProjectionConfig& projection, const F& f, bool past_deadline = false) {
    core::ReadTx read = shared_.begin_read();
    cypher::eval::QueryContext context;
    if (past_deadline) context.deadline_ns = 1;
    cypher::eval::QueryContextGuard guard(context);
    const MaskedGraphView view(*read.base_access(), projection);
    return f(view);
  }

  core::SharedGraph& shared() { return shared_; }

 private:
  core::SharedGraph shared_{core::GraphStore{}};
};

// `nodes` nodes, about `per_node` relationships each, whole weights 0 .. max_weight - 1.
inline Graph random_graph(std::uint32_t seed, std::uint64_t nodes, std::uint64_t per_node,
                          std::uint64_t max_weight = 10) {
  std::mt19937_64 rng(seed);
  Graph g{nodes, {}};
  for (std::uint64_t i = 0; i < nodes * per_node; ++i) {
    const std::uint64_t a = rng() % nodes;
    const std::uint64_t b = rng() % nodes;
    g.edges.push_back({a, b, static_cast<double>(rng() % max_weight)});
  }
  return g;
}

inline const std::string kFailed = "error: runtime error: algorithm `lumivale.";

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline const std::string kW = "relationshipWeightProperty: 'w'";

// Settings and the rows they give.
struct RowCase {
  std::string settings;
  std::string rows;
};

// The text an algorithm's error shows, "" when it returned.
template <class F>
std::string error_of(const F& f) {
  try {
    f();
  } catch (const AlgorithmError& e) {
    return e.text();
  }
  return "";
}

}  // namespace lumivale::algorithms::path_testing
