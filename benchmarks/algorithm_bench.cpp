// The algorithm framework, the centrality, community, path and DAG algorithms on the generated
// social graph (and a generated DAG): the compressed snapshot of a read
// transaction's projection, a 20-iteration pull kernel over it (the shape of a rank computation),
// the same kernel through the whole frame as a CALL, the masked view's visits, the node-score rows
// and the catalogue. One Markdown line per case: p50, p99 and the target. Single-worker cases run
// in a task arena of one thread; "16 workers" cases in one of sixteen.
//
//   build/benchmarks/algorithm_bench --preset small
//   build/benchmarks/algorithm_bench --data /path/to/small --runs 20
#include <CLI/CLI.hpp>
#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "benchmarks/social_graph_data.h"
#include "core/graph/parallel_jobs.h"
#include "core/tx/read_tx.h"
#include "core/tx/write_tx.h"
#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/materialized/materialized_graph.h"
#include "platform/process.h"
#include "algorithms/centrality/article_rank.h"
#include "algorithms/centrality/degree.h"
#include "algorithms/centrality/eigenvector.h"
#include "algorithms/centrality/hits.h"
#include "algorithms/centrality/pagerank.h"
#include "algorithms/community/k_core.h"
#include "algorithms/community/scc.h"
#include "algorithms/community/label_propagation.h"
#include "algorithms/community/leiden.h"
#include "algorithms/community/louvain.h"
#include "algorithms/community/multi_level.h"
#include "algorithms/community/triangle_count.h"
#include "algorithms/community/wcc.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/gds/mutate.h"
#include "algorithms/gds/name_resolution.h"
#include "algorithms/gds/output_rows.h"
#include "algorithms/gds/postprocess.h"
#include "algorithms/framework/masked_view.h"
#include "algorithms/framework/neighbour_sums.h"
#include "algorithms/framework/registry.h"
#include "algorithms/framework/rows.h"
#include "algorithms/framework/runner_frame.h"
#include "algorithms/dag/longest_path.h"
#include "algorithms/embeddings/embedding_result.h"
#include "algorithms/embeddings/fastrp.h"
#include "algorithms/embeddings/graphsage.h"
#include "algorithms/embeddings/hashgnn.h"
#include "algorithms/embeddings/node2vec.h"
#include "algorithms/link_prediction/same_community.h"
#include "algorithms/dag/topological_sort.h"
#include "algorithms/paths/astar.h"
#include "algorithms/paths/bellman_ford.h"
#include "algorithms/paths/delta_stepping.h"
#include "algorithms/paths/dijkstra.h"
#include "algorithms/paths/random_walk.h"
#include "algorithms/paths/yens.h"
#include "algorithms/paths/path_rows.h"
#include "algorithms/similarity/neighbor_sets.h"
#include "algorithms/similarity/two_hop.h"
#include "core/tx/write_tx.h"
#include <map>
#include <random>
#include "cypher/eval/materialize.h"
#include "libraries/register_libraries.h"
#include "platform/clock.h"

namespace {

using namespace lumivale;
namespace fs = std::filesystem;

struct Options {
  std::string data;
  std::string preset = "small";
  std::string gen_script;
  std::size_t runs = 20;
  bool keep_data = false;
  std::string only;  // measure only the cases whose name holds this text
};

std::string only_cases;

std::string duration_text(double ns) {
  char buf[32];
  if (ns >= 1e9) {
    std::snprintf(buf, sizeof buf, "%.2f s", ns / 1e9);
  } else if (ns >= 1e6) {
    std::snprintf(buf, sizeof buf, "%.1f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(buf, sizeof buf, "%.1f µs", ns / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f ns", ns);
  }
  return buf;
}

double quantile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[rank];
}

// Runs `body` `runs` times (one warm-up first) in an arena of `workers` threads; each sample is
// the body's time divided by `per` (1 for whole runs, the item count for per-item figures).
void measure(const std::string& name, std::size_t runs, int workers, double per,
             const std::string& target, const std::function<void()>& body) {
  if (!only_cases.empty() && name.find(only_cases) == std::string::npos) return;
  tbb::task_arena arena(workers);
  std::vector<double> samples;
  arena.execute([&] {
    body();
    for (std::size_t i = 0; i < runs; ++i) {
      const std::int64_t start = platform::monotonic_ns();
      body();
      samples.push_back(static_cast<double>(platform::monotonic_ns() - start) / per);
    }
  });
  std::cout << "| " << name << " | " << duration_text(quantile(samples, 0.5)) << " | "
            << duration_text(quantile(samples, 0.99)) << " | " << target << " |\n"
            << std::flush;
}

// Times `body(i)` once per item i < items (after one warm-up of item 0) in an arena of `workers`
// threads; p50 and p99 over the items.
void measure_each(const std::string& name, std::size_t items, int workers, const std::string& target,
                  const std::function<void(std::size_t)>& body) {
  if (!only_cases.empty() && name.find(only_cases) == std::string::npos) return;
  if (items == 0) return;
  tbb::task_arena arena(workers);
  std::vector<double> samples;
  arena.execute([&] {
    body(0);
    for (std::size_t i = 0; i < items; ++i) {
      const std::int64_t start = platform::monotonic_ns();
      body(i);
      samples.push_back(static_cast<double>(platform::monotonic_ns() - start));
    }
  });
  std::cout << "| " << name << " | " << duration_text(quantile(samples, 0.5)) << " | "
            << duration_text(quantile(samples, 0.99)) << " | " << target << " |\n"
            << std::flush;
}

bool selected(const std::string& text) {
  return only_cases.empty() || text.find(only_cases) != std::string::npos;
}

// The neighbour-set similarities on the social graph with their defaults (topK 10), rows bound;
// the per-node walk and selection alone; the neighbour sets alone.
void similarity_cases(core::SharedGraph& shared, const Options& opt, const std::string& preset) {
  const std::vector<std::string> names = {
      "nodeSimilarity stream (CALL, rows bound), 16 workers", "knn stream (CALL, rows bound), 16 workers",
      "cosineSimilarity stream (CALL, rows bound), 16 workers", "nodeSimilarity stats (CALL)",
      "neighbour sets, both directions",
      "nodeSimilarity walk and selection alone (knn's compute), 16 workers"};
  if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return selected(n); }))
    return;
  const bool tiny = preset == "tiny";
  const auto t = [&](const char* on_tiny, const char* on_small) {
    return std::string(tiny ? on_tiny : preset == "small" ? on_small : "");
  };
  const cypher::session::ParameterMap none;
  core::ReadTx read = shared.begin_read();
  const auto call = [&](const std::string& text) {
    return [&read, &none, text] { cypher::session::execute_query(read, text, none); };
  };
  const auto stream = [](const std::string& algorithm) {
    return "CALL lumivale." + algorithm +
           ".stream({}) YIELD sourceNodeId, targetNodeId, score RETURN count(score)";
  };
  measure("nodeSimilarity stream (CALL, rows bound)", std::min<std::size_t>(opt.runs, 10), 1, 1,
          t("60 ms", "2.5 s"), call(stream("nodeSimilarity")));
  measure("nodeSimilarity stream (CALL, rows bound), 16 workers", opt.runs, 16, 1,
          t("10 ms", "0.3 s"), call(stream("nodeSimilarity")));
  measure("knn stream (CALL, rows bound)", std::min<std::size_t>(opt.runs, 10), 1, 1,
          "≤ 1.2× nodeSimilarity", call(stream("knn")));
  measure("knn stream (CALL, rows bound), 16 workers", opt.runs, 16, 1, "≤ 1.2× nodeSimilarity",
          call(stream("knn")));
  measure("cosineSimilarity stream (CALL, rows bound)", std::min<std::size_t>(opt.runs, 10), 1, 1,
          "≤ 1.2× nodeSimilarity", call(stream("cosineSimilarity")));
  measure("cosineSimilarity stream (CALL, rows bound), 16 workers", opt.runs, 16, 1,
          "≤ 1.2× nodeSimilarity", call(stream("cosineSimilarity")));
  measure("nodeSimilarity stats (CALL)", std::min<std::size_t>(opt.runs, 10), 1, 1,
          "stream − rows",
          call("CALL lumivale.nodeSimilarity.stats({}) YIELD pairCount RETURN pairCount"));
  const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
  namespace similarity = algorithms::similarity;
  measure("neighbour sets, both directions", opt.runs, 1, 1, "", [&] {
    cypher::eval::MemoryCharge charge;
    similarity::build_neighbor_sets(view, similarity::NeighborDirection::Both, charge);
  });
  cypher::eval::MemoryCharge charge;
  const similarity::NeighborSets sets =
      similarity::build_neighbor_sets(view, similarity::NeighborDirection::Both, charge);
  const std::vector<std::uint64_t> ids = view.node_ids();
  const similarity::PartnerSearch search{.sets = sets, .reverse = sets, .k = 10};
  measure("nodeSimilarity walk and selection alone (knn's compute)",
          std::min<std::size_t>(opt.runs, 10), 1, 1, "",
          [&] { similarity::best_partners(ids, search, charge); });
  measure("nodeSimilarity walk and selection alone (knn's compute), 16 workers", opt.runs, 16, 1,
          "", [&] { similarity::best_partners(ids, search, charge); });
  std::uint64_t walk = 0;
  for (const std::uint64_t u : ids)
    for (const std::uint32_t x : sets.of(u)) walk += sets.size(x);
  char bytes[96];
  std::snprintf(bytes, sizeof bytes, "%.1f MB for %llu entries; walk of %llu steps",
                static_cast<double>(sets.total_entries() * 4 + (view.node_id_bound() + 1) * 8) / 1e6,
                static_cast<unsigned long long>(sets.total_entries()),
                static_cast<unsigned long long>(walk));
  std::cout << "| neighbour sets, both directions, bytes held | " << bytes
            << " | | 4 B per entry, 8 B per node id |\n";
}

// The topological link-prediction scores on the social graph with their defaults (topK 10), rows
// bound, and the number of two-hop pairs they score.
void link_prediction_cases(core::SharedGraph& shared, const Options& opt, const std::string& preset) {
  const std::vector<std::string> names = {"adamicAdar stream (CALL, rows bound), 16 workers",
                                           "commonNeighbors stream (CALL, rows bound), 16 workers",
                                           "adamicAdar two-hop pairs scored"};
  if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return selected(n); }))
    return;
  const bool tiny = preset == "tiny";
  const auto t = [&](const char* on_tiny, const char* on_small) {
    return std::string(tiny ? on_tiny : preset == "small" ? on_small : "");
  };
  const cypher::session::ParameterMap none;
  core::ReadTx read = shared.begin_read();
  const auto call = [&](const std::string& text) {
    return [&read, &none, text] { cypher::session::execute_query(read, text, none); };
  };
  const auto stream = [](const std::string& algorithm) {
    return "CALL lumivale." + algorithm +
           ".stream({}) YIELD sourceNodeId, targetNodeId, score RETURN count(score)";
  };
  const std::size_t runs = std::min<std::size_t>(opt.runs, 10);
  measure("adamicAdar stream (CALL, rows bound)", runs, 1, 1, t("70 ms", "3 s"), call(stream("adamicAdar")));
  measure("adamicAdar stream (CALL, rows bound), 16 workers", opt.runs, 16, 1, t("", "0.35 s"),
          call(stream("adamicAdar")));
  measure("adamicAdar stats (CALL), 16 workers", opt.runs, 16, 1, "stream − rows",
          call("CALL lumivale.adamicAdar.stats({}) YIELD pairCount RETURN pairCount"));
  measure("commonNeighbors stream (CALL, rows bound)", runs, 1, 1, "≤ 0.8× adamicAdar",
          call(stream("commonNeighbors")));
  measure("commonNeighbors stream (CALL, rows bound), 16 workers", opt.runs, 16, 1,
          "≤ 0.8× adamicAdar", call(stream("commonNeighbors")));
  if (selected("adamicAdar two-hop pairs")) {
    const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
    cypher::eval::MemoryCharge charge;
    const algorithms::similarity::NeighborSets sets = algorithms::similarity::build_neighbor_sets(
        view, algorithms::similarity::NeighborDirection::Both, charge);
    std::uint64_t pairs = 0;
    algorithms::similarity::TwoHopCounter counter(sets.bound());
    for (const std::uint64_t u : view.node_ids())
      counter.walk(static_cast<std::uint32_t>(u), sets, sets, [&](std::uint32_t v, std::uint32_t) {
        if (v > u) ++pairs;
      });
    std::cout << "| adamicAdar two-hop pairs scored | " << pairs << " | | |\n";
  }
}

// k-nearest neighbours by node properties on the social graph: over age (one coordinate, some
// users without it) and over a 16-float list set here, topK 10, 5 iterations, rows bound.
void knn_property_cases(core::SharedGraph& shared, const Options& opt, const std::string& preset) {
  const std::vector<std::string> names = {"knnProperty over age (CALL, rows bound), 16 workers",
                                           "knnProperty over 16 floats (CALL, rows bound), 16 workers"};
  if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return selected(n); }))
    return;
  const bool small = preset == "small";
  const auto t = [&](const char* on_small) { return std::string(small ? on_small : ""); };
  const cypher::session::ParameterMap none;
  bench::run_statement(shared,
                       "MATCH (u:User) SET u.f = [i IN range(0, 15) | "
                       "toFloat((u.id * 31 + i * 17) % 101) / 10.0]",
                       none);
  core::ReadTx read = shared.begin_read();
  const auto call = [&](const std::string& text) {
    return [&read, &none, text] { cypher::session::execute_query(read, text, none); };
  };
  const auto stream = [](const std::string& property) {
    return "CALL lumivale.knnProperty.stream({nodeProperties: ['" + property +
           "'], topK: 10, maxIterations: 5}) YIELD sourceNodeId, targetNodeId, score "
           "RETURN count(score)";
  };
  const std::size_t runs = std::min<std::size_t>(opt.runs, 10);
  measure("knnProperty over age (CALL, rows bound)", runs, 1, 1, t("0.8 s"), call(stream("age")));
  measure("knnProperty over age (CALL, rows bound), 16 workers", opt.runs, 16, 1, t("0.1 s"),
          call(stream("age")));
  measure("knnProperty over age (CALL, stats), 16 workers", opt.runs, 16, 1, "stream − rows",
          call("CALL lumivale.knnProperty.stats({nodeProperties: ['age']}) YIELD pairCount "
               "RETURN pairCount"));
  measure("knnProperty over 16 floats (CALL, rows bound)", runs, 1, 1, t("1.5 s"), call(stream("f")));
  measure("knnProperty over 16 floats (CALL, rows bound), 16 workers", opt.runs, 16, 1, t("0.18 s"),
          call(stream("f")));
}

// The path algorithms on the social graph: Dijkstra over the parameter pairs (unweighted, then
// with w = 1 + id % 97 on every relationship), BFS and DFS over the whole graph, all-pairs on a
// small graph. Sets the weights, so it runs after every other case.
void path_cases(core::SharedGraph& shared, const bench::ParamLists& lists, const Options& opt,
                bool small) {
  if (!selected("dijkstra") && !selected("bfs") && !selected("dfs") && !selected("allShortestPaths")) {
    return;
  }
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  const cypher::session::ParameterMap none;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  std::uint64_t start_node = 0;
  {
    core::ReadTx read = shared.begin_read();
    const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
    std::map<std::int64_t, std::uint64_t> by_user;
    for (const std::uint64_t n : view.node_ids()) {
      const auto id = view.node_property(n, "id");
      if (id && id->kind() == core::PropertyKind::Int) by_user[id->as_int()] = n;
    }
    for (const auto& [from, to] : lists.pairs) {
      const auto a = by_user.find(from);
      const auto b = by_user.find(to);
      if (a != by_user.end() && b != by_user.end()) pairs.emplace_back(a->second, b->second);
    }
    if (!lists.ids.empty() && by_user.count(lists.ids.front())) start_node = by_user[lists.ids.front()];
    const std::string from = std::to_string(start_node);
    measure_each("dijkstra source to target, unweighted (per pair)", pairs.size(), 1,
                 t("8 ms", "120 ms"), [&](std::size_t i) {
                   algorithms::dijkstra::compute(view, {pairs[i].first, pairs[i].second});
                 });
    measure("bfs from one node, YIELD targetNodeId (CALL)", opt.runs, 1, 1, t("10 ms", "400 ms"), [&] {
      cypher::session::execute_query(read, "CALL lumivale.bfs.stream({sourceNodeId: " + from +
                                               "}) YIELD targetNodeId RETURN count(targetNodeId)", none);
    });
    measure("dfs from one node, YIELD targetNodeId (CALL)", opt.runs, 1, 1, t("15 ms", ""), [&] {
      cypher::session::execute_query(read, "CALL lumivale.dfs.stream({sourceNodeId: " + from +
                                               "}) YIELD targetNodeId RETURN count(targetNodeId)", none);
    });
    measure("dfs from one node, every column (CALL), 16 workers", opt.runs, 16, 1, t("60 ms", ""), [&] {
      cypher::session::execute_query(
          read, "CALL lumivale.dfs.stream({sourceNodeId: " + from + "}) YIELD sourceNodeId, targetNodeId, "
                "totalCost, nodeIds, edgeIds, costs RETURN count(costs)", none);
    });
    if (view.node_count() <= 20'000) {
      for (const int workers : {1, 16}) {
        measure("allShortestPaths topK 10, unweighted (stats)" +
                    std::string(workers == 16 ? ", 16 workers" : ""),
                std::min<std::size_t>(opt.runs, 3), workers, 1, workers == 16 ? "350 ms" : "4 s", [&] {
                  cypher::session::execute_query(
                      read, "CALL lumivale.allShortestPaths.stats({topK: 10}) YIELD pathCount RETURN pathCount",
                      none);
                });
      }
    }
  }
  if (!selected("dijkstra")) return;
  bench::run_statement(shared, "MATCH ()-[r]->() SET r.w = 1 + id(r) % 97", none);
  core::ReadTx read = shared.begin_read();
  algorithms::ProjectionConfig weights;
  weights.relationship_weight_property = "w";
  const algorithms::MaskedGraphView view(read, weights);
  measure_each("dijkstra source to target, weighted (per pair)", pairs.size(), 1, t("15 ms", ""),
               [&](std::size_t i) {
                 algorithms::dijkstra::compute(view, {pairs[i].first, pairs[i].second});
               });
}

// The rest of the path family: Bellman-Ford and delta-stepping over the whole graph from one
// node, unweighted (the hop-count search) and with w = 1 + id % 97; A* with four landmarks and
// Yen's k = 10 over the parameter pairs, weighted; random walks from every node; A* with the
// great-circle estimate corner to corner on a generated 1000 x 1000 grid. Sets the weights.
void more_path_cases(core::SharedGraph& shared, const bench::ParamLists& lists, const Options& opt,
                     bool small) {
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  const bool any = selected("bellmanFord") || selected("deltaStepping") || selected("aStar") ||
                   selected("yens") || selected("randomWalk");
  if (!any) return;
  const cypher::session::ParameterMap none;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  std::uint64_t start_node = 0;
  {
    core::ReadTx read = shared.begin_read();
    const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
    std::map<std::int64_t, std::uint64_t> by_user;
    for (const std::uint64_t n : view.node_ids()) {
      const auto id = view.node_property(n, "id");
      if (id && id->kind() == core::PropertyKind::Int) by_user[id->as_int()] = n;
    }
    for (const auto& [from, to] : lists.pairs) {
      const auto a = by_user.find(from);
      const auto b = by_user.find(to);
      if (a != by_user.end() && b != by_user.end()) pairs.emplace_back(a->second, b->second);
    }
    if (!lists.ids.empty() && by_user.count(lists.ids.front())) start_node = by_user[lists.ids.front()];
    measure("bellmanFord from one node, unweighted (hop counts)", opt.runs, 1, 1, t("10 ms", "400 ms"), [&] {
      algorithms::bellman_ford::compute(view, {start_node, std::nullopt});
    });
    measure("deltaStepping from one node, unweighted (hop counts)", opt.runs, 1, 1, t("10 ms", "400 ms"), [&] {
      algorithms::delta_stepping::compute(view, {start_node, std::nullopt, 0.0});
    });
    const algorithms::random_walk::RandomWalkConfig walks{std::nullopt, 10, 80, 42};
    if (small) {
      for (const int workers : {1, 16}) {
        measure("randomWalk from every node, 10 walks of 80 steps" +
                    std::string(workers == 16 ? ", 16 workers" : ""),
                std::min<std::size_t>(opt.runs, 5), workers, 1, workers == 16 ? "100 ms" : "1 s",
                [&] { algorithms::random_walk::compute(view, walks); });
      }
    }
  }
  bench::run_statement(shared, "MATCH ()-[r]->() SET r.w = 1 + id(r) % 97", none);
  {
    core::ReadTx read = shared.begin_read();
    algorithms::ProjectionConfig weights;
    weights.relationship_weight_property = "w";
    const algorithms::MaskedGraphView view(read, weights);
    measure("bellmanFord and deltaStepping share: CsrSnapshot out, weighted by w", opt.runs, 1, 1, "", [&] {
      algorithms::CsrSnapshot::of(view, {.out = true, .ids = true, .weights = true});
    });
    measure("bellmanFord from one node, weighted", opt.runs, 1, 1, t("120 ms", ""), [&] {
      algorithms::bellman_ford::compute(view, {start_node, std::nullopt});
    });
    measure("deltaStepping from one node, weighted, automatic width", opt.runs, 1, 1, t("60 ms", ""), [&] {
      algorithms::delta_stepping::compute(view, {start_node, std::nullopt, 0.0});
    });
    // The first 50 pairs: a run per pair takes a good part of a second.
    const std::size_t some = std::min<std::size_t>(pairs.size(), 50);
    if (small) {
      measure_each("aStar four landmarks, weighted (per pair)", some, 1, "150 ms", [&](std::size_t i) {
        algorithms::astar::compute(view, {pairs[i].first, pairs[i].second, "latitude", "longitude", true, 4});
      });
      measure_each("yens k 10, weighted (per pair)", some, 1, "600 ms", [&](std::size_t i) {
        algorithms::yens::k_shortest_paths(
            view, {static_cast<std::int64_t>(pairs[i].first), static_cast<std::int64_t>(pairs[i].second), 10});
      });
    }
  }
  if (!small || !selected("aStar")) return;
  // 1000 x 1000 points 0.01 degree apart, a road to each neighbour as long as the great-circle
  // distance: the estimate is exact along the roads' grain.
  core::SharedGraph grid{core::GraphStore()};
  constexpr std::uint64_t side = 1000;
  {
    core::WriteTx w = grid.begin_write();
    for (std::uint64_t i = 0; i < side * side; ++i) {
      core::PropertyMap props;
      props.emplace("latitude", core::PropertyValue(static_cast<double>(i / side) * 0.01));
      props.emplace("longitude", core::PropertyValue(static_cast<double>(i % side) * 0.01));
      w.create_node({"P"}, std::move(props));
    }
    const auto road = [&](std::uint64_t a, std::uint64_t b) {
      const double km = algorithms::astar::haversine_km(
          static_cast<double>(a / side) * 0.01, static_cast<double>(a % side) * 0.01,
          static_cast<double>(b / side) * 0.01, static_cast<double>(b % side) * 0.01);
      core::PropertyMap props;
      props.emplace("km", core::PropertyValue(km));
      w.create_edge(a, b, "ROAD", std::move(props));
    };
    for (std::uint64_t i = 0; i < side * side; ++i) {
      if (i % side + 1 < side) { road(i, i + 1); road(i + 1, i); }
      if (i + side < side * side) { road(i, i + side); road(i + side, i); }
    }
    w.commit();
  }
  core::ReadTx read = grid.begin_read();
  algorithms::ProjectionConfig km;
  km.relationship_weight_property = "km";
  const algorithms::MaskedGraphView view(read, km);
  measure("aStar great-circle estimate, 1,000,000-node grid, corner to corner",
          std::min<std::size_t>(opt.runs, 5), 1, 1, "1 s", [&] {
            algorithms::astar::compute(view, {0, side * side - 1, "latitude", "longitude", false, 4});
          });
}

// The community algorithms end to end through CALL with their rows bound, their computations
// alone, the write-back (rolled back after each sample) without and with an index on the key,
// and strongly connected components on a 1,000,000-node ring.
void community_cases(core::SharedGraph& shared, const Options& opt, bool small) {
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  const cypher::session::ParameterMap none;
  {
    core::ReadTx read = shared.begin_read();
    const auto call = [&](const std::string& text) {
      return [&read, &none, text] { cypher::session::execute_query(read, text, none); };
    };
    const std::string wcc_stream =
        "CALL lumivale.wcc.stream({}) YIELD nodeId, communityId RETURN count(communityId)";
    measure("wcc stream (CALL, rows bound)", opt.runs, 1, 1, t("40 ms", "0.9 s"), call(wcc_stream));
    measure("wcc stream (CALL, rows bound), 16 workers", opt.runs, 16, 1, t("10 ms", "150 ms"),
            call(wcc_stream));
    measure("wcc stats (CALL)", opt.runs, 1, 1, "stream − rows + 5 ms",
            call("CALL lumivale.wcc.stats({}) YIELD communityCount RETURN communityCount"));
    const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
    measure("wcc compute alone", opt.runs, 1, 1, "", [&] { algorithms::community::wcc::compute(view); });
    measure("wcc compute alone, 16 workers", opt.runs, 16, 1, "",
            [&] { algorithms::community::wcc::compute(view); });
    measure("scc stream (CALL, rows bound)", opt.runs, 1, 1, t("80 ms", "3 s"),
            call("CALL lumivale.scc.stream({}) YIELD nodeId, communityId RETURN count(communityId)"));
    measure("scc compute alone", opt.runs, 1, 1, "", [&] { algorithms::community::scc::compute(view); });
    const std::string k_core =
        "CALL lumivale.kCore.stream({}) YIELD nodeId, communityId RETURN count(communityId)";
    measure("kCore stream (CALL, rows bound)", opt.runs, 1, 1, t("120 ms", "4 s"), call(k_core));
    measure("kCore stream (CALL, rows bound), 16 workers", opt.runs, 16, 1, t("40 ms", "1 s"),
            call(k_core));
    measure("kCore compute alone", opt.runs, 1, 1, "",
            [&] { algorithms::community::k_core::compute(view); });
    const std::string label_propagation =
        "CALL lumivale.labelPropagation.stream({}) YIELD nodeId, communityId "
        "RETURN count(communityId)";
    measure("labelPropagation stream (CALL, rows bound)", opt.runs, 1, 1, t("400 ms", "10 s"),
            call(label_propagation));
    measure("labelPropagation stream (CALL, rows bound), 16 workers", opt.runs, 16, 1,
            t("60 ms", "1.2 s"), call(label_propagation));
    measure("labelPropagation compute alone", opt.runs, 1, 1, "",
            [&] { algorithms::community::label_propagation::compute(view, 10); });
    measure("labelPropagation compute alone, no iteration (the colouring)", opt.runs, 1, 1, "",
            [&] { algorithms::community::label_propagation::compute(view, 0); });
    const std::string triangle_count =
        "CALL lumivale.triangleCount.stream({}) YIELD nodeId, triangleCount "
        "RETURN count(triangleCount)";
    measure("triangleCount stream (CALL, rows bound)", opt.runs, 1, 1, t("250 ms", "12 s"),
            call(triangle_count));
    measure("triangleCount stream (CALL, rows bound), 16 workers", opt.runs, 16, 1,
            t("40 ms", "1.2 s"), call(triangle_count));
    measure("triangleCount compute alone", opt.runs, 1, 1, "",
            [&] { algorithms::community::triangle_count::compute(view); });
  }
  const std::string triangle_write = "triangleCount write, rolled back (no index on the keys)";
  if (selected(triangle_write)) {
    measure(triangle_write, std::min<std::size_t>(opt.runs, 10), 1, 1, t("stream + 120 ms", ""), [&] {
      core::WriteTx w = shared.begin_write();
      cypher::session::execute_query(
          w, "CALL lumivale.triangleCount.write({writeProperty: 'tc'}) YIELD propertiesWritten "
             "RETURN propertiesWritten", none);
      w.rollback();
    });
  }
  const std::string no_index = "wcc write, rolled back (no index on the key)";
  const std::string indexed = "wcc write, rolled back (index on the key)";
  if (selected(no_index) || selected(indexed)) {
    const auto write = [&] {
      core::WriteTx w = shared.begin_write();
      cypher::session::execute_query(
          w, "CALL lumivale.wcc.write({writeProperty: 'component'}) YIELD propertiesWritten "
             "RETURN propertiesWritten", none);
      w.rollback();
    };
    measure(no_index, std::min<std::size_t>(opt.runs, 10), 1, 1,
            t("stats + 60 ms", ""), write);
    bench::run_statement(shared, "CREATE INDEX component FOR (n:User) ON (n.component)", none);
    measure(indexed, std::min<std::size_t>(opt.runs, 10), 1, 1,
            t("stats + 150 ms", ""), write);
    bench::run_statement(shared, "DROP INDEX component", none);
  }
  const std::string ring_case = "scc ring stats, 1,000,000 nodes (CALL)";
  if (selected(ring_case)) {
    constexpr std::uint64_t kNodes = 1'000'000;
    core::SharedGraph ring{core::GraphStore()};
    {
      core::WriteTx w = ring.begin_write();
      for (std::uint64_t i = 0; i < kNodes; ++i) w.create_node({"R"}, {});
      for (std::uint64_t i = 0; i < kNodes; ++i) w.create_edge(i, (i + 1) % kNodes, "T", {});
      w.commit();
    }
    core::ReadTx read = ring.begin_read();
    measure(ring_case, std::min<std::size_t>(opt.runs, 5), 1, 1,
            "150 ms", [&] {
              cypher::session::execute_query(
                  read, "CALL lumivale.scc.stats({}) YIELD communityCount RETURN communityCount",
                  none);
            });
  }
}

// Louvain and Leiden end to end through CALL with their rows bound, on one worker and on sixteen
// (the level graphs are built and merged on the pool; local moving stays sequential), their
// computations alone and Louvain's statistics row.
void multi_level_cases(core::SharedGraph& shared, const Options& opt, bool small) {
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  const cypher::session::ParameterMap none;
  core::ReadTx read = shared.begin_read();
  const auto call = [&](const std::string& text) {
    return [&read, &none, text] { cypher::session::execute_query(read, text, none); };
  };
  const std::size_t runs = std::min<std::size_t>(opt.runs, 10);
  const std::string louvain =
      "CALL lumivale.louvain.stream({}) YIELD nodeId, communityId RETURN count(communityId)";
  measure("louvain stream (CALL, rows bound)", runs, 1, 1, t("0.8 s", "25 s"), call(louvain));
  measure("louvain stream (CALL, rows bound), 16 workers", runs, 16, 1, t("0.5 s", "15 s"),
          call(louvain));
  measure("louvain stats (CALL)", runs, 1, 1, "",
          call("CALL lumivale.louvain.stats({}) YIELD modularity RETURN modularity"));
  const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
  measure("louvain compute alone", runs, 1, 1, "",
          [&] { algorithms::community::louvain::compute(view, 10, 10); });
  measure("louvain level-0 graph alone", runs, 1, 1, "", [&] {
    cypher::eval::MemoryCharge charge;
    algorithms::community::build_weighted_adjacency(view, view.node_ids(), charge);
  });
  measure("louvain level-0 graph alone, 16 workers", runs, 16, 1, "", [&] {
    cypher::eval::MemoryCharge charge;
    algorithms::community::build_weighted_adjacency(view, view.node_ids(), charge);
  });
  const std::string leiden =
      "CALL lumivale.leiden.stream({}) YIELD nodeId, communityId RETURN count(communityId)";
  measure("leiden stream (CALL, rows bound)", runs, 1, 1, t("1.1 s", "35 s"), call(leiden));
  measure("leiden stream (CALL, rows bound), 16 workers", runs, 16, 1, t("0.7 s", "20 s"),
          call(leiden));
  measure("leiden compute alone", runs, 1, 1, "",
          [&] { algorithms::community::leiden::compute(view, 10, 10); });
}

// The scores of a stored assignment: the communities Louvain writes are stored first (committed;
// the property stays for the later cases), then modularity and conductance on one worker and on
// sixteen, and with every node a singleton (a property nobody holds).
void stored_assignment_cases(core::SharedGraph& shared, const Options& opt, bool small) {
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  struct Case {
    std::string name;
    std::string text;
    std::string target;
    int workers;
  };
  std::vector<Case> cases;
  for (const std::string algorithm : {"modularity", "conductance"}) {
    const std::string louvain = "CALL lumivale." + algorithm +
                                ".stats({communityProperty: 'community'}) YIELD communityCount "
                                "RETURN communityCount";
    const std::string nobody = "CALL lumivale." + algorithm +
                               ".stats({communityProperty: 'nobody'}) YIELD communityCount "
                               "RETURN communityCount";
    cases.push_back({algorithm + " stats of Louvain's communities (CALL)", louvain,
                     t("30 ms", "0.8 s"), 1});
    cases.push_back({algorithm + " stats of Louvain's communities (CALL), 16 workers", louvain,
                     t("8 ms", "0.12 s"), 16});
    cases.push_back({algorithm + " stats, every node a singleton (CALL)", nobody,
                     t("45 ms", "1.2 s"), 1});
  }
  if (std::none_of(cases.begin(), cases.end(), [](const Case& c) { return selected(c.name); }))
    return;
  const cypher::session::ParameterMap none;
  {
    core::WriteTx w = shared.begin_write();
    cypher::session::execute_query(
        w, "CALL lumivale.louvain.write({writeProperty: 'community'}) YIELD nodePropertiesWritten "
           "RETURN nodePropertiesWritten", none);
    w.commit();
  }
  core::ReadTx read = shared.begin_read();
  const std::size_t runs = small ? opt.runs : std::min<std::size_t>(opt.runs, 5);
  for (const Case& c : cases)
    measure(c.name, runs, c.workers, 1, c.target,
            [&] { cypher::session::execute_query(read, c.text, none); });
}

// The centrality algorithms as CALLs over a read transaction, rows bound: PageRank, ArticleRank,
// degree, eigenvector and HITS with their defaults on one worker and on sixteen, and PageRank's
// write mode (rolled back after the timing).
void centrality_cases(core::SharedGraph& shared, const Options& opt, bool small) {
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  const cypher::session::ParameterMap none;
  core::ReadTx read = shared.begin_read();
  const auto call = [&](const std::string& name, const std::string& yield) {
    return [&read, &none, text = "CALL lumivale." + name + ".stream({}) YIELD nodeId, " + yield +
                                 " RETURN count(*)"] {
      cypher::session::execute_query(read, text, none);
    };
  };
  const std::size_t runs = small ? opt.runs : std::min<std::size_t>(opt.runs, 3);
  const std::size_t slow_runs = small ? std::min<std::size_t>(opt.runs, 10) : 1;
  measure("pageRank defaults (CALL)", runs, 1, 1, t("150 ms", "7 s"), call("pageRank", "score"));
  measure("pageRank defaults (CALL), 16 workers", runs, 16, 1, t("40 ms", "1 s"),
          call("pageRank", "score"));
  measure("articleRank defaults (CALL)", runs, 1, 1, "≤ 1.1× pageRank", call("articleRank", "score"));
  measure("degree (CALL)", runs, 1, 1, t("15 ms", "0.4 s"), call("degree", "score"));
  measure("eigenvector defaults (CALL)", slow_runs, 1, 1, t("0.5 s", "25 s"),
          call("eigenvector", "score"));
  measure("eigenvector defaults (CALL), 16 workers", runs, 16, 1, t("80 ms", "3 s"),
          call("eigenvector", "score"));
  measure("hits defaults (CALL)", slow_runs, 1, 1, t("0.5 s", "25 s"), call("hits", "auth, hub"));
  measure("hits defaults (CALL), 16 workers", runs, 16, 1, t("80 ms", "3 s"),
          call("hits", "auth, hub"));
  // The computations alone over the read transaction's view (its lists compressed once per run),
  // without the frame's rows: what the algorithms themselves take.
  {
    const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
    for (const int workers : {1, 16}) {
      const std::string on = workers == 1 ? "" : ", 16 workers";
      measure("pageRank compute" + on, runs, workers, 1, "", [&] {
        algorithms::centrality::pagerank::compute(view, {});
      });
      measure("articleRank compute" + on, runs, workers, 1, "", [&] {
        algorithms::centrality::article_rank::compute(view, {});
      });
      measure("degree compute" + on, runs, workers, 1, "", [&] {
        algorithms::centrality::degree::compute(view);
      });
      measure("eigenvector compute" + on, workers == 1 ? slow_runs : runs, workers, 1, "", [&] {
        algorithms::centrality::eigenvector::compute(view, {});
      });
      measure("hits compute" + on, workers == 1 ? slow_runs : runs, workers, 1, "", [&] {
        algorithms::centrality::hits::compute(view, {});
      });
    }
  }
  if (small && selected("pageRank write")) {
    // Over the store in a write transaction; the statement is timed, not the rollback after it.
    const auto in_write = [&](const std::string& name, const std::string& target,
                              const std::string& text) {
      std::vector<double> samples;
      tbb::task_arena arena(1);
      arena.execute([&] {
        for (std::size_t i = 0; i <= std::min<std::size_t>(opt.runs, 10); ++i) {
          core::WriteTx w = shared.begin_write();
          const std::int64_t start = platform::monotonic_ns();
          cypher::session::execute_query(w, text, none);
          const std::int64_t end = platform::monotonic_ns();
          w.rollback();
          if (i > 0) samples.push_back(static_cast<double>(end - start));  // the first warms up
        }
      });
      std::cout << "| " << name << " | " << duration_text(quantile(samples, 0.5)) << " | "
                << duration_text(quantile(samples, 0.99)) << " | " << target << " |\n"
                << std::flush;
    };
    in_write("pageRank stream over the store (CALL in a write transaction)", "",
             "CALL lumivale.pageRank.stream({}) YIELD nodeId, score RETURN count(*)");
    in_write("pageRank write (CALL in a write transaction)", "stream + 80 ms",
             "CALL lumivale.pageRank.write({writeProperty: 'rank'}) YIELD propertiesWritten "
             "RETURN propertiesWritten");
  }
}

// Topological sort and longest path on a generated DAG of 1,000,000 nodes and 5,000,000
// relationships, each from a lower to a higher id.
void dag_cases(const Options& opt) {
  if (!selected("topologicalSort") && !selected("longestPath")) return;
  core::SharedGraph dag{core::GraphStore()};
  {
    constexpr std::uint64_t kNodes = 1'000'000;
    core::WriteTx w = dag.begin_write();
    for (std::uint64_t i = 0; i < kNodes; ++i) w.create_node({"D"}, {});
    std::mt19937_64 rng(42);
    for (std::uint64_t i = 0; i < 5 * kNodes; ++i) {
      std::uint64_t a = rng() % kNodes;
      std::uint64_t b = rng() % kNodes;
      if (a == b) b = (b + 1) % kNodes;
      if (a > b) std::swap(a, b);
      core::PropertyMap props;
      props.emplace("w", core::PropertyValue(static_cast<double>(1 + i % 97)));
      w.create_edge(a, b, "E", std::move(props));
    }
    w.commit();
  }
  core::ReadTx read = dag.begin_read();
  const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
  algorithms::ProjectionConfig weights;
  weights.relationship_weight_property = "w";
  const algorithms::MaskedGraphView weighted(read, weights);
  measure("topologicalSort, DAG of 1,000,000 / 5,000,000", std::min<std::size_t>(opt.runs, 5), 1, 1,
          "300 ms", [&] { algorithms::topological_sort::compute(view); });
  measure("longestPath weighted, DAG of 1,000,000 / 5,000,000", std::min<std::size_t>(opt.runs, 5), 1,
          1, "450 ms", [&] { algorithms::longest_path::compute(weighted); });
}

// The weighted snapshot once every relationship holds its weight (set here), so each weight is
// read from its record, beside the unweighted one of the same graph.
void stored_weight_cases(core::SharedGraph& shared, const Options& opt) {
  if (!selected("CsrSnapshot out, weights stored")) return;
  const cypher::session::ParameterMap none;
  bench::run_statement(shared, "MATCH ()-[r]->() SET r.w = 1 + id(r) % 97", none);
  core::ReadTx read = shared.begin_read();
  algorithms::ProjectionConfig weighted;
  weighted.relationship_weight_property = "w";
  const algorithms::MaskedGraphView plain_view(read, algorithms::ProjectionConfig{});
  const algorithms::MaskedGraphView weighted_view(read, weighted);
  measure("CsrSnapshot out, weights stored: unweighted", opt.runs, 1, 1, "", [&] {
    algorithms::CsrSnapshot::of(plain_view, {.out = true});
  });
  measure("CsrSnapshot out, weights stored: weighted", opt.runs, 1, 1, "≤ 1.6× unweighted", [&] {
    algorithms::CsrSnapshot::of(weighted_view, {.out = true, .weights = true});
  });
}

// 20 pull iterations over the in-lists: each node takes the damped sum of its in-neighbours'
// rank divided by their out-degree. `grouped`: the sums by NeighbourSums per block of ids, each
// block's shares for the next iteration computed with its ranks; else the plain per-node loop.
// Both give the same bits.
std::vector<double> pull_kernel(const algorithms::CsrView& out, const algorithms::CsrView& in,
                                std::uint64_t bound, std::uint64_t nodes, bool grouped = true) {
  std::vector<double> inverse(bound, 0.0);
  for (std::uint64_t n = 0; n < bound; ++n) {
    const std::uint64_t d = out.offsets[n + 1] - out.offsets[n];
    inverse[n] = d == 0 ? 0.0 : 1.0 / static_cast<double>(d);
  }
  const double base = 0.15 / static_cast<double>(std::max<std::uint64_t>(nodes, 1));
  std::vector<double> rank(bound, 1.0 / static_cast<double>(std::max<std::uint64_t>(nodes, 1)));
  std::vector<double> next(bound, 0.0);
  std::vector<double> share(bound, 0.0);
  if (grouped) {
    const algorithms::NeighbourSums sums(in);
    std::vector<double> next_share(bound, 0.0);
    for (std::uint64_t n = 0; n < bound; ++n) share[n] = rank[n] * inverse[n];
    for (int iteration = 0; iteration < 20; ++iteration) {
      core::parallel_loop(tbb::blocked_range<std::size_t>(0, sums.blocks()), [&](const auto& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
          sums.sum_block(b, share.data(), next.data());
          const std::uint64_t end = std::min(bound, (b + 1) * algorithms::NeighbourSums::kBlock);
          for (std::uint64_t v = b * algorithms::NeighbourSums::kBlock; v < end; ++v) {
            next[v] = base + 0.85 * next[v];
            next_share[v] = next[v] * inverse[v];
          }
        }
      });
      rank.swap(next);
      share.swap(next_share);
    }
    return rank;
  }
  for (int iteration = 0; iteration < 20; ++iteration) {
    for (std::uint64_t n = 0; n < bound; ++n) share[n] = rank[n] * inverse[n];
    core::parallel_loop(tbb::blocked_range<std::uint64_t>(0, bound, 4096), [&](const auto& r) {
      for (std::uint64_t v = r.begin(); v != r.end(); ++v) {
        double sum = 0;
        for (std::uint64_t e = in.offsets[v]; e < in.offsets[v + 1]; ++e) sum += share[in.neighbours[e]];
        next[v] = base + 0.85 * sum;
      }
    });
    rank.swap(next);
  }
  return rank;
}

// The kernel as a catalogue entry, run through every step of the frame.
class PullKernel final : public algorithms::NodeScoreAlgorithm {
 public:
  void compute(const algorithms::ProjectedGraph& graph) override {
    const algorithms::CsrSnapshot csr = algorithms::CsrSnapshot::of(graph, {.out = true, .in = true});
    scores = pull_kernel(*csr.out(), *csr.in(), graph.node_id_bound(), graph.node_count());
    for (std::uint64_t n = 0; n < scores.size(); ++n)
      if (!graph.contains_node(n)) scores[n] = std::numeric_limits<double>::quiet_NaN();
  }
};

// A score per node and nothing else: what the frame, the rows and their binding cost.
class ConstantScores final : public algorithms::NodeScoreAlgorithm {
 public:
  void compute(const algorithms::ProjectedGraph& graph) override {
    scores.assign(graph.node_id_bound(), std::numeric_limits<double>::quiet_NaN());
    for (const std::uint64_t n : graph.node_ids()) scores[n] = 1.0;
  }
};

// Materialized projections and the graph catalog: the copy itself, reading it, the catalog's
// listing and the gds.graph.* procedures end to end.
void catalog_cases(core::SharedGraph& shared, const Options& opt, bool small) {
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  core::ReadTx read = shared.begin_read();
  const std::optional<std::string> none;
  const std::optional<std::string> weight = "age";  // read on every relationship, never there
  measure("from_graph, all nodes and relationships", opt.runs, 1, 1, t("25 ms", "1 s"), [&] {
    algorithms::MaterializedGraph::from_graph(read, {}, {}, none);
  });
  measure("from_graph, all nodes and relationships, 16 workers", opt.runs, 16, 1, t("8 ms", "250 ms"),
          [&] { algorithms::MaterializedGraph::from_graph(read, {}, {}, none); });
  measure("from_graph weighted", opt.runs, 1, 1, "≤ 1.6× unweighted", [&] {
    algorithms::MaterializedGraph::from_graph(read, {}, {}, weight);
  });
  {
    const std::uint64_t before = platform::process_resident_bytes();
    const auto graph = algorithms::MaterializedGraph::from_graph(read, {"User"}, {"Friend"}, none);
    const std::uint64_t after = platform::process_resident_bytes();
    char line[160];
    std::snprintf(line, sizeof line, "| resident growth of one projection | %.1f MB | | ≤ 1.2× sizeInBytes (%.1f MB) |\n",
                  static_cast<double>(after > before ? after - before : 0) / 1e6,
                  static_cast<double>(graph->size_in_bytes()) / 1e6);
    std::cout << line;
    const std::vector<std::uint64_t>& ids = graph->projected_node_ids();
    measure("index_of, per lookup", opt.runs, 1, static_cast<double>(ids.size()), "15 ns", [&] {
      std::uint64_t sum = 0;
      for (const std::uint64_t id : ids) sum += *graph->index_of(id);
      if (sum == 1) std::cout << "";
    });
    const algorithms::CsrSnapshot csr = algorithms::CsrSnapshot::of(*graph, {.out = true, .in = true});
    std::cout << "| compressed() of a catalog graph, bytes copied | " << csr.owned_bytes()
              << " | | 0 |\n";
    measure("pull kernel, 20 iterations, on a catalog graph", opt.runs, 1, 1,
            t("20 ms (within 10% of the snapshot's)", ""), [&] {
              pull_kernel(*csr.out(), *csr.in(), graph->node_id_bound(), graph->node_count());
            });
    std::vector<cypher::CypherValue> column(graph->node_count(), cypher::CypherValue::floating(1.5));
    if (column.size() < 1'000'000) column.resize(1'000'000, cypher::CypherValue::floating(2.5));
    graph->set_property_column("p", std::move(column));
    measure("read_property_columns of 1,000,000 values", opt.runs, 1, 1, "20 ms", [&] {
      algorithms::read_property_columns({"p"}, "bench", "g", *graph);
    });
  }
  const cypher::session::ParameterMap params;
  measure("from_cypher, User ids and Friend pairs", std::min<std::size_t>(opt.runs, 5), 1, 1,
          t("400 ms", ""), [&] {
            cypher::eval::QueryContext context;
            cypher::eval::QueryContextGuard guard(context);
            algorithms::MaterializedGraph::from_cypher(
                read, "MATCH (u:User) RETURN id(u) AS id",
                "MATCH (a)-[:Friend]->(b) RETURN id(a) AS source, id(b) AS target");
          });
  measure("CALL gds.graph.project('g', 'User', 'Friend')", opt.runs, 1, 1, t("30 ms", "1.2 s"), [&] {
    cypher::session::execute_query(read, "CALL gds.graph.project('g', 'User', 'Friend')", params);
  });
  measure("CALL gds.graph.project('g', 'User', 'Friend'), 16 workers", opt.runs, 16, 1,
          t("12 ms", "350 ms"), [&] {
            cypher::session::execute_query(read, "CALL gds.graph.project('g', 'User', 'Friend')", params);
          });
  {
    algorithms::GraphCatalog catalog;
    const auto small_graph = algorithms::MaterializedGraph::from_lists({1, 2}, {{1, 2, {}}}).graph;
    for (int i = 0; i < 100; ++i) {
      algorithms::CatalogGraph entry;
      entry.database = "lumivale";
      entry.name = "graph" + std::to_string((i * 37) % 100);
      entry.graph = small_graph;
      catalog.insert(std::move(entry));
    }
    measure("GraphCatalog::list over 100 graphs", opt.runs, 1, 100, "100 µs", [&] {
      for (int i = 0; i < 100; ++i) catalog.list("lumivale");
    });
  }
  for (int i = 0; i < 99; ++i) {
    cypher::session::execute_query(
        read, "CALL gds.graph.project('t" + std::to_string(i) + "', 'Nope', 'Nope')", params);
  }
  measure("CALL gds.graph.list() over 100 graphs", opt.runs, 1, 1, "200 µs", [&] {
    cypher::session::execute_query(read, "CALL gds.graph.list() YIELD graphName RETURN count(*)", params);
  });
  measure("CALL gds.graph.exists('g')", opt.runs, 1, 1, "5 µs", [&] {
    cypher::session::execute_query(read, "CALL gds.graph.exists('g') YIELD exists RETURN exists", params);
  });
  {
    const auto entry = algorithms::graph_catalog().get("lumivale", "g");
    // 'g' exists only when the projection cases ran (not under --only for other cases).
    if (!entry) return;
    std::vector<cypher::CypherValue> column;
    for (std::uint64_t i = 0; i < entry->graph->node_count(); ++i)
      column.push_back(i < 100'000 ? cypher::CypherValue::floating(static_cast<double>(i))
                                   : cypher::CypherValue::null());
    entry->graph->set_property_column("p", std::move(column));
  }
  measure("gds.graph.nodeProperties.stream of 100,000 values", opt.runs, 1, 1, "15 ms", [&] {
    cypher::session::execute_query(
        read,
        "CALL gds.graph.nodeProperties.stream('g', 'p') YIELD nodeId, propertyValue RETURN count(*)",
        params);
  });
  measure("gds.graph.nodeProperties.write of 100,000 values (rolled back)",
          std::min<std::size_t>(opt.runs, 5), 1, 1, "150 ms", [&] {
            core::WriteTx tx = shared.begin_write();
            cypher::session::execute_query(tx, "CALL gds.graph.nodeProperties.write('g', 'p')", params);
          });
  algorithms::graph_catalog().drop_database("lumivale");
}

// The gds.<algorithm>.<mode> layer on a catalog graph of the whole social graph: dijkstra paths as
// path values over the parameter pairs, this layer's own share of a node-score stream (id
// translation, the trailing columns, binding), path values, the mutate column and the name
// resolution; and gds.pageRank.stream end to end.
void gds_cases(core::SharedGraph& shared, const bench::ParamLists& lists, const Options& opt,
               bool small) {
  // Every case name here holds "gds".
  if (!only_cases.empty() && only_cases.find("gds") == std::string::npos) return;
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  core::ReadTx read = shared.begin_read();
  cypher::session::ParameterMap params;
  cypher::session::execute_query(read, "CALL gds.graph.project('gds', '*', '*')", params);
  const auto entry = algorithms::graph_catalog().get("lumivale", "gds");
  if (!entry || !entry->graph) return;
  const algorithms::MaterializedGraph& graph = *entry->graph;

  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  {
    std::map<std::int64_t, std::uint64_t> by_user;
    for (const std::uint64_t n : read.all_node_ids()) {
      const core::NodeRef record = read.get_node(n);
      const auto id = cypher::eval::materialize_properties(record->properties, read.interner());
      const auto it = id.find("id");
      if (it != id.end() && it->second.kind() == core::PropertyKind::Int) by_user[it->second.as_int()] = n;
    }
    for (const auto& [from, to] : lists.pairs) {
      const auto a = by_user.find(from);
      const auto b = by_user.find(to);
      if (a != by_user.end() && b != by_user.end()) pairs.emplace_back(a->second, b->second);
    }
  }
  measure_each("gds.shortestPath.dijkstra.stream on a catalog graph, YIELD path (per pair)",
               pairs.size(), 1, t("5 ms", "80 ms"), [&](std::size_t i) {
                 params["a"] = cypher::CypherValue::integer(static_cast<std::int64_t>(pairs[i].first));
                 params["b"] = cypher::CypherValue::integer(static_cast<std::int64_t>(pairs[i].second));
                 cypher::session::execute_query(
                     read,
                     "CALL gds.shortestPath.dijkstra.stream('gds', {sourceNode: $a, targetNode: $b}) "
                     "YIELD path RETURN path",
                     params);
               });
  params.clear();
  measure("gds.pageRank.stream('gds') end to end (CALL, rows bound)", std::min<std::size_t>(opt.runs, 5),
          1, 1, t("250 ms", ""), [&] {
            cypher::session::execute_query(
                read, "CALL gds.pageRank.stream('gds') YIELD nodeId, score RETURN count(score)", params);
          });

  const std::size_t n = std::min<std::uint64_t>(graph.node_count(), small ? 100'000 : 1'632'803);
  const algorithms::gds::ResolvedGdsName page_rank = algorithms::gds::resolve_gds_name("gds.pageRank.stream");
  cypher::frame::FrameLayout layout;
  layout.add_variable("nodeId", 0);
  layout.add_variable("score", 0);
  const algorithms::gds::Yields yields = {{"nodeId", "nodeId"}, {"score", "score"}};
  const cypher::frame::Row input = cypher::frame::acquire_row(layout.size());
  const algorithms::ConfigMap config = {{"__gds_mode", cypher::CypherValue::boolean(true)}};
  const auto score_rows = [&] {
    std::vector<algorithms::AlgorithmRow> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
      rows[i].add("nodeId", cypher::CypherValue::integer(static_cast<std::int64_t>(i)));
      rows[i].add("score", cypher::CypherValue::floating(0.15));
    }
    return rows;
  };
  {
    std::vector<std::vector<algorithms::AlgorithmRow>> prepared;
    for (std::size_t r = 0; r <= opt.runs; ++r) prepared.push_back(score_rows());
    std::size_t next = 0;
    measure("gds share of a node-score stream: translation, trailing columns, binding (" +
                std::to_string(n) + " rows)",
            opt.runs, 1, 1, small ? "15 ms" : "250 ms", [&] {
              std::vector<algorithms::AlgorithmRow>& rows = prepared[next++ % prepared.size()];
              algorithms::gds::postprocess_rows(rows, page_rank, &graph, read);
              algorithms::gds::OutputBinder binder(yields, layout);
              std::vector<cypher::frame::Row> out;
              algorithms::gds::emit_result_rows(out, input, rows, page_rank.algorithm, config,
                                                binder);
            });
  }
  {
    const algorithms::gds::ResolvedGdsName dijkstra =
        algorithms::gds::resolve_gds_name("gds.shortestPath.dijkstra.stream");
    const std::uint64_t span = std::min<std::uint64_t>(read.node_count(), 100'000);
    const std::vector<std::uint64_t> all = read.all_node_ids();
    const std::size_t runs = std::min<std::size_t>(opt.runs, 5);
    std::vector<std::vector<algorithms::AlgorithmRow>> prepared(runs + 1);
    for (std::vector<algorithms::AlgorithmRow>& rows : prepared) {
      rows.resize(100'000);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        cypher::CypherValue::List ids;
        cypher::CypherValue::List costs;
        for (std::size_t k = 0; k < 10; ++k) {
          ids.push_back(cypher::CypherValue::integer(
              static_cast<std::int64_t>(all[(r * 7 + k * 13) % span])));
          costs.push_back(cypher::CypherValue::floating(static_cast<double>(k)));
        }
        rows[r].add("nodeIds", cypher::CypherValue::list(std::move(ids)));
        rows[r].add("costs", cypher::CypherValue::list(std::move(costs)));
      }
    }
    std::size_t next = 0;
    measure("gds path values for 100,000 paths of 10 nodes", runs, 1, 1, "300 ms", [&] {
      algorithms::gds::postprocess_rows(prepared[next++ % prepared.size()], dijkstra, nullptr, read);
    });
  }
  {
    std::vector<algorithms::AlgorithmRow> rows(1'000'000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].add("nodeId", cypher::CypherValue::integer(static_cast<std::int64_t>(i)));
      rows[i].add("score", cypher::CypherValue::floating(0.5));
    }
    auto target = algorithms::MaterializedGraph::from_lists(
        [] {
          std::vector<std::uint64_t> ids(1'000'000);
          for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
          return ids;
        }(),
        {}).graph;
    measure("gds mutate of 1,000,000 values (column built and stored)", std::min<std::size_t>(opt.runs, 5), 1,
            1, "100 ms", [&] {
              std::uint64_t written = 0;
              algorithms::PropertyColumn column =
                  algorithms::gds::mutate_column(rows, *target, written);
              target->set_property_column("m", std::move(column));
            });
  }
  measure("gds name resolution, per name", opt.runs, 1, 1000, "200 ns", [&] {
    for (int i = 0; i < 1000; ++i) {
      const auto r = algorithms::gds::resolve_gds_name(
          i % 2 == 0 ? std::string_view("gds.shortestPath.dijkstra.stream")
                     : std::string_view("gds.influenceMaximization.celf.mutate"));
      if (r.estimate) std::cout << "";
    }
  });
  algorithms::graph_catalog().remove("lumivale", "gds");
}

// The traversal centralities and CELF as CALLs over a read transaction, rows bound: one search per
// source, every source on the tiny graph and a seeded sample of 1,000 on the others, on one
// worker and on sixteen; CELF with its defaults.
void traversal_centrality_cases(core::SharedGraph& shared, const Options& opt,
                                const std::string& preset) {
  const bool tiny = preset == "tiny";
  const cypher::session::ParameterMap none;
  core::ReadTx read = shared.begin_read();
  const std::string settings = tiny ? "{}" : "{samplingSize: 1000, samplingSeed: 1}";
  const std::string how = tiny ? ", every source" : ", 1,000 sampled sources";
  const std::size_t runs = std::min<std::size_t>(opt.runs, tiny ? 5 : 3);
  struct Target {
    const char* algorithm;
    const char* one;
    const char* sixteen;
  };
  for (const Target& c : {Target{"closeness", "1.2 s", "0.1 s"},
                          Target{"harmonicCloseness", "1.2 s", "0.1 s"},
                          Target{"betweenness", "2.5 s", "0.2 s"}}) {
    const std::string text = "CALL lumivale." + std::string(c.algorithm) + ".stream(" + settings +
                             ") YIELD nodeId, score RETURN count(score)";
    const auto run = [&] { cypher::session::execute_query(read, text, none); };
    measure(std::string(c.algorithm) + how + " (CALL)", runs, 1, 1, c.one, run);
    measure(std::string(c.algorithm) + how + " (CALL), 16 workers", runs, 16, 1, c.sixteen, run);
  }
  const std::string celf = "CALL lumivale.celf.stream({}) YIELD nodeId, score RETURN count(score)";
  const auto run_celf = [&] { cypher::session::execute_query(read, celf, none); };
  measure("celf defaults (CALL)", runs, 1, 1, tiny ? "2 s" : "", run_celf);
  measure("celf defaults (CALL), 16 workers", runs, 16, 1, tiny ? "0.2 s" : "", run_celf);
}

// The tree algorithms over the social graph with w = 1 + id % 97 (set here unless the path cases
// set it): the minimum spanning forest by Kruskal, the breadth-first forest, and a Steiner tree
// of ten terminals taken from the parameter ids.
void tree_cases(core::SharedGraph& shared, const bench::ParamLists& lists, const Options& opt,
                bool small) {
  if (!selected("spanningTree") && !selected("steinerTree")) return;
  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  const cypher::session::ParameterMap none;
  if (!selected("dijkstra")) bench::run_statement(shared, "MATCH ()-[r]->() SET r.w = 1 + id(r) % 97", none);
  core::ReadTx read = shared.begin_read();
  const std::size_t runs = small ? std::min<std::size_t>(opt.runs, 10) : 3;
  const auto call = [&](std::string text) {
    return [&read, &none, text = std::move(text)] { cypher::session::execute_query(read, text, none); };
  };
  measure("spanningTree weighted (CALL, stats)", runs, 1, 1, t("150 ms", ""),
          call("CALL lumivale.spanningTree.stats({relationshipWeightProperty: 'w'}) YIELD edgeCount "
               "RETURN edgeCount"));
  measure("spanningTree breadth-first forest (CALL, stats)", runs, 1, 1, t("", "1 s"),
          call("CALL lumivale.spanningTree.stats({}) YIELD edgeCount RETURN edgeCount"));
  measure("spanningTree breadth-first forest (CALL, rows bound), 16 workers", runs, 16, 1, "",
          call("CALL lumivale.spanningTree.stream({}) YIELD kind, id RETURN count(id)"));
  std::string terminals;
  for (std::size_t i = 1; i < 10 && i < lists.ids.size(); ++i)
    terminals += (i > 1 ? ", " : "") + std::to_string(lists.ids[i] - 1);
  if (!lists.ids.empty()) {
    measure("steinerTree 10 terminals, weighted (CALL, stats)", runs, 1, 1, t("150 ms", ""),
            call("CALL lumivale.steinerTree.stats({sourceNodeId: " + std::to_string(lists.ids[0] - 1) +
                 ", targetNodeIds: [" + terminals + "], relationshipWeightProperty: 'w'}) "
                 "YIELD edgeCount RETURN edgeCount"));
  }
}

// The node embeddings on the social graph, computed over a read transaction's masked view (the
// rows are left out, as the targets are for the computation), and same-community pairs and the
// embedding rows on synthetic inputs of the targets' sizes. Node2Vec's target is for the tiny
// preset, the others for small (FastRP also for medium).
void embedding_cases(core::SharedGraph& shared, const Options& opt, const std::string& preset) {
  namespace embeddings = algorithms::embeddings;
  // A family is wanted when --only names it or one of its cases.
  const auto wanted = [](const std::string& family) {
    return selected(family) || only_cases.find(family) != std::string::npos;
  };
  const std::vector<std::string> names = {"fastRP", "graphSage", "hashGnn", "node2vec",
                                          "sameCommunity", "embedding rows"};
  if (std::none_of(names.begin(), names.end(), wanted)) return;
  core::ReadTx read = shared.begin_read();
  const algorithms::MaskedGraphView view(read, algorithms::ProjectionConfig{});
  const bool small = preset == "small";
  const bool medium = preset == "medium";
  const std::size_t runs = medium ? std::min<std::size_t>(opt.runs, 3) : opt.runs;
  const auto t = [&](bool on, const char* text) { return std::string(on ? text : ""); };

  embeddings::fastrp::FastRpConfig fastrp;
  fastrp.iteration_weights = {0, 1, 1};
  fastrp.embedding_dimension = medium ? 64 : 128;
  fastrp.random_seed = 42;
  const std::string d = medium ? "D 64" : "D 128";
  for (const int workers : {1, 16}) {
    const std::string suffix = workers == 1 ? "" : ", 16 workers";
    measure("fastRP " + d + ", default weights" + suffix, runs, workers, 1,
            medium ? (workers == 1 ? "8 s" : "0.8 s") : t(small, workers == 1 ? "400 ms" : "60 ms"),
            [&] { embeddings::fastrp::compute(view, fastrp); });
  }
  if (medium) return;

  embeddings::graphsage::GraphSageConfig sage;
  sage.embedding_dimension = 64;
  sage.num_layers = 2;
  embeddings::hashgnn::HashGnnConfig hash;
  hash.embedding_dimension = 128;
  hash.embedding_density = 2;
  hash.iterations = 3;
  hash.random_seed = 42;
  for (const int workers : {1, 16}) {
    const std::string suffix = workers == 1 ? "" : ", 16 workers";
    measure("graphSage d 64, 2 layers" + suffix, runs, workers, 1,
            t(small, workers == 1 ? "200 ms" : "30 ms"),
            [&] { embeddings::graphsage::compute(view, sage); });
    measure("hashGnn D 128, density 2, 3 iterations" + suffix, runs, workers, 1,
            t(small, workers == 1 ? "300 ms" : "40 ms"),
            [&] { embeddings::hashgnn::compute(view, hash); });
  }
  embeddings::node2vec::Node2VecConfig walk;
  walk.walks_per_node = 2;
  walk.walk_length = 20;
  walk.embedding_dimension = 64;
  walk.iterations = 1;
  walk.random_seed = 42;
  for (const int workers : {1, 16}) {
    const std::string suffix = workers == 1 ? "" : ", 16 workers";
    measure("node2vec 2 walks of 20, D 64, one epoch" + suffix, std::min<std::size_t>(runs, 5),
            workers, 1, t(preset == "tiny", workers == 1 ? "2 s" : "300 ms"),
            [&] { embeddings::node2vec::compute(view, walk); });
  }

  if (wanted("sameCommunity")) {
    core::GraphStore store;
    for (std::int64_t i = 0; i < 100'000; ++i) {
      core::PropertyMap props;
      props.emplace("communityId", core::PropertyValue(i % 10'000));
      store.create_node({"P"}, std::move(props));
    }
    const algorithms::MaskedGraphView communities(store, algorithms::ProjectionConfig{});
    measure("sameCommunity, 100,000 nodes in 10,000 communities", opt.runs, 1, 1, "50 ms", [&] {
      algorithms::link_prediction::same_community::compute(communities, {});
    });
  }
  if (wanted("embedding rows")) {
    embeddings::EmbeddingResult result;
    result.dimension = 128;
    result.values.assign(1'000'000 * 128, 0.5F);
    result.present.assign(1'000'000, 1);
    const algorithms::RequestedColumns ids_only = std::vector<std::string>{"nodeId"};
    measure("embedding rows, 1,000,000 x 128, YIELD nodeId only", opt.runs, 16, 1, "50 ms", [&] {
      embeddings::embedding_stream_rows(result, ids_only);
    });
  }
}

int run(const Options& opt) {
  lumivale::libraries::register_libraries();
  std::optional<fs::path> generated;
  const fs::path dir = bench::social_graph_dir(opt.data, opt.preset, opt.gen_script, generated);
  std::string preset = opt.preset;
  if (!generated) {
    if (auto named = bench::data_preset(dir)) preset = *named;
  }
  const bool small = preset != "medium";
  core::SharedGraph shared{core::GraphStore()};
  const std::int64_t load_start = platform::monotonic_ns();
  bench::load_graph(shared, dir, "unwind");
  const double load_ns = static_cast<double>(platform::monotonic_ns() - load_start);
  const bench::ParamLists lists = bench::read_params(dir);
  if (generated && !opt.keep_data) fs::remove_all(*generated);

  core::ReadTx read = shared.begin_read();
  const algorithms::ProjectionConfig plain;
  algorithms::ProjectionConfig weighted;
  weighted.relationship_weight_property = "age";  // a key no relationship holds: every weight read
  const algorithms::MaskedGraphView view(read, plain);
  const algorithms::MaskedGraphView weighted_view(read, weighted);
  const std::uint64_t nodes = view.node_count();
  const std::uint64_t rels = view.edge_count();
  std::cout << "# algorithm framework, social graph " << preset << ": " << nodes << " nodes, "
            << rels << " relationships, loaded in " << duration_text(load_ns) << "; "
            << opt.runs << " runs per case\n\n"
            << "| case | p50 | p99 | target (p50) |\n|---|--:|--:|--:|\n";

  const auto t = [&](const char* s, const char* m) { return std::string(small ? s : m); };
  measure("CsrSnapshot out, unweighted", opt.runs, 1, 1, t("8 ms", "0.4 s"), [&] {
    algorithms::CsrSnapshot::of(view, {.out = true});
  });
  measure("CsrSnapshot out, unweighted, 16 workers", opt.runs, 16, 1, t("", "80 ms"), [&] {
    algorithms::CsrSnapshot::of(view, {.out = true});
  });
  measure("CsrSnapshot out + in", opt.runs, 1, 1, "≤ 2× out", [&] {
    algorithms::CsrSnapshot::of(view, {.out = true, .in = true});
  });
  measure("CsrSnapshot out, weighted", opt.runs, 1, 1, "≤ 1.6× out", [&] {
    algorithms::CsrSnapshot::of(weighted_view, {.out = true, .weights = true});
  });
  {
    const algorithms::CsrSnapshot csr = algorithms::CsrSnapshot::of(view, {.out = true, .in = true});
    char owned[64];
    char budget[64];
    std::snprintf(owned, sizeof owned, "%.1f MB", static_cast<double>(csr.owned_bytes()) / 1e6);
    std::snprintf(budget, sizeof budget, "%.1f MB",
                  static_cast<double>(8 * 2 * (view.node_id_bound() + 1) + 8 * rels) / 1e6);
    std::cout << "| CsrSnapshot out + in, bytes held | " << owned << " | | " << budget
              << " (8 B per node id, 4 B per entry, per direction) |\n";
    measure("pull kernel, 20 iterations", opt.runs, 1, 1, t("25 ms", "1.2 s"), [&] {
      pull_kernel(*csr.out(), *csr.in(), view.node_id_bound(), nodes);
    });
    measure("pull kernel, 20 iterations, plain per-node sums (before)", opt.runs, 1, 1, "", [&] {
      pull_kernel(*csr.out(), *csr.in(), view.node_id_bound(), nodes, false);
    });
    if (selected("pull kernel, 20 iterations")) {
      const std::vector<double> a = pull_kernel(*csr.out(), *csr.in(), view.node_id_bound(), nodes);
      const std::vector<double> b =
          pull_kernel(*csr.out(), *csr.in(), view.node_id_bound(), nodes, false);
      const bool same = a.size() == b.size() &&
                        std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
      std::cout << "| pull kernel, grouped against plain sums | " << (same ? "same bits" : "DIFFERENT")
                << " | | same bits |\n";
    }
    measure("pull kernel, 20 iterations, 16 workers", opt.runs, 16, 1, t("", "150 ms"), [&] {
      pull_kernel(*csr.out(), *csr.in(), view.node_id_bound(), nodes);
    });
  }
  {
    auto entry = std::make_shared<algorithms::AlgorithmEntry>();
    entry->name = "benchPullKernel";
    entry->runners = algorithms::frame_runners([] { return std::make_unique<PullKernel>(); });
    algorithms::algorithm_registry().insert(entry);
    auto constant = std::make_shared<algorithms::AlgorithmEntry>();
    constant->name = "benchConstant";
    constant->runners = algorithms::frame_runners([] { return std::make_unique<ConstantScores>(); });
    algorithms::algorithm_registry().insert(constant);
    const cypher::session::ParameterMap none;
    measure("for comparison: UNWIND of 100,000 values, counted", opt.runs, 1, 1, "", [&] {
      cypher::session::execute_query(read, "UNWIND range(1, 100000) AS x RETURN count(x)", none);
    });
    measure("one score per node through the frame (runner only)", opt.runs, 1, 1, "", [&] {
      constant->runners.stream({}, read, std::nullopt);
    });
    measure("one score per node through the frame (CALL, rows bound)", opt.runs, 1, 1,
            t("10 ms (100,000 rows)", ""), [&] {
              cypher::session::execute_query(
                  read,
                  "CALL lumivale.benchConstant.stream({}) YIELD nodeId, score RETURN count(score)",
                  none);
            });
    measure("pull kernel through the frame (CALL, rows bound)", opt.runs, 1, 1, t("60 ms", ""), [&] {
      cypher::session::execute_query(
          read, "CALL lumivale.benchPullKernel.stream({}) YIELD nodeId, score RETURN count(score)",
          none);
    });
  }
  const std::vector<std::uint64_t> ids = view.node_ids();
  measure("masked view visits, per relationship", opt.runs, 1, static_cast<double>(rels), "15 ns", [&] {
    double sum = 0;
    const auto visit = [&](std::uint64_t m, std::uint64_t, double w) { sum += w + static_cast<double>(m); };
    for (const std::uint64_t n : ids) view.for_each_out_edge(n, visit);
    if (sum < 0) std::cout << "";
  });
  measure("masked view visits weighted, per relationship", opt.runs, 1, static_cast<double>(rels),
          "50 ns", [&] {
            double sum = 0;
            const auto visit = [&](std::uint64_t, std::uint64_t, double w) { sum += w; };
            for (const std::uint64_t n : ids) weighted_view.for_each_out_edge(n, visit);
            if (sum < 0) std::cout << "";
          });
  {
    std::vector<double> scores(100'000);
    for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<double>(i % 97);
    measure("100,000 node-score rows built", opt.runs, 1, 1, "10 ms (with binding)", [&] {
      algorithms::stream_node_score_rows(scores, std::nullopt);
    });
  }
  measure("registry build (45 entries)", opt.runs, 1, 1, "100 µs", [] {
    algorithms::build_catalogue_entries();
  });
  const algorithms::AlgorithmRegistry& registry = algorithms::algorithm_registry();
  measure("registry lookup", opt.runs, 1, 1000, "100 ns", [&] {
    for (int i = 0; i < 1000; ++i) {
      if (!registry.lookup(i % 2 == 0 ? "pageRank" : "nodeSimilarity")) std::cout << "";
    }
  });
  catalog_cases(shared, opt, small);
  gds_cases(shared, lists, opt, small);
  centrality_cases(shared, opt, small);
  traversal_centrality_cases(shared, opt, preset);
  community_cases(shared, opt, small);
  multi_level_cases(shared, opt, small);
  stored_assignment_cases(shared, opt, small);
  similarity_cases(shared, opt, preset);
  link_prediction_cases(shared, opt, preset);
  embedding_cases(shared, opt, preset);
  stored_weight_cases(shared, opt);
  path_cases(shared, lists, opt, small);
  tree_cases(shared, lists, opt, small);
  more_path_cases(shared, lists, opt, small);
  dag_cases(opt);
  // Last: it sets a property on every user.
  knn_property_cases(shared, opt, preset);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  CLI::App app{"Algorithm framework benchmark on the generated social graph"};
  app.add_option("--data", opt.data,
                 "Folder with nodes.csv, rels.csv and params.json (default: generate one into a "
                 "temporary folder)");
  app.add_option("--preset", opt.preset, "Preset to generate: tiny, small or medium")
      ->check(CLI::IsMember({"tiny", "small", "medium"}));
  app.add_option("--gen-script", opt.gen_script, "Path of gen_social_graph.py");
  app.add_option("--runs", opt.runs, "Samples per case (default 20)");
  app.add_flag("--keep-data", opt.keep_data, "Keep a generated data folder");
  app.add_option("--only", opt.only, "Measure only the cases whose name holds this text");
  CLI11_PARSE(app, argc, argv);
  only_cases = opt.only;
  try {
    return run(opt);
  } catch (const std::exception& e) {
    std::cerr << "algorithm_bench: " << e.what() << "\n";
    return 1;
  }
}
