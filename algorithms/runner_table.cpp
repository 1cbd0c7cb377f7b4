#include "algorithms/framework/runner_table.h"

#include <string_view>

#include "algorithms/centrality/article_rank.h"
#include "algorithms/centrality/betweenness.h"
#include "algorithms/centrality/celf.h"
#include "algorithms/centrality/closeness.h"
#include "algorithms/centrality/degree.h"
#include "algorithms/centrality/eigenvector.h"
#include "algorithms/centrality/harmonic.h"
#include "algorithms/centrality/hits.h"
#include "algorithms/centrality/pagerank.h"
#include "algorithms/community/conductance.h"
#include "algorithms/community/k_core.h"
#include "algorithms/community/label_propagation.h"
#include "algorithms/community/leiden.h"
#include "algorithms/community/louvain.h"
#include "algorithms/community/modularity.h"
#include "algorithms/community/scc.h"
#include "algorithms/community/triangle_count.h"
#include "algorithms/community/wcc.h"
#include "algorithms/dag/longest_path.h"
#include "algorithms/dag/topological_sort.h"
#include "algorithms/embeddings/fastrp.h"
#include "algorithms/embeddings/graphsage.h"
#include "algorithms/embeddings/hashgnn.h"
#include "algorithms/embeddings/node2vec.h"
#include "algorithms/framework/stub_runners.h"
#include "algorithms/link_prediction/same_community.h"
#include "algorithms/link_prediction/topological.h"
#include "algorithms/paths/all_pairs.h"
#include "algorithms/paths/astar.h"
#include "algorithms/paths/bellman_ford.h"
#include "algorithms/paths/bfs.h"
#include "algorithms/paths/delta_stepping.h"
#include "algorithms/paths/dfs.h"
#include "algorithms/paths/dijkstra.h"
#include "algorithms/paths/random_walk.h"
#include "algorithms/paths/spanning_tree.h"
#include "algorithms/paths/steiner_tree.h"
#include "algorithms/paths/yens.h"
#include "algorithms/similarity/cosine_similarity.h"
#include "algorithms/similarity/knn.h"
#include "algorithms/similarity/knn_property.h"
#include "algorithms/similarity/node_similarity.h"

namespace lumivale::algorithms {

namespace {

using MakeRunners = RunnerSet (*)(const AlgorithmEntry&);

struct RunnerLine {
  std::string_view name;
  MakeRunners make;
};

// One line per catalogue entry, in build order.
constexpr RunnerLine kRunnerTable[] = {
    {"degree", centrality::degree::runners},
    {"pageRank", centrality::pagerank::runners},
    {"articleRank", centrality::article_rank::runners},
    {"eigenvector", centrality::eigenvector::runners},
    {"hits", centrality::hits::runners},
    {"closeness", centrality::closeness::runners},
    {"harmonicCloseness", centrality::harmonic::runners},
    {"betweenness", centrality::betweenness::runners},
    {"celf", centrality::celf::runners},
    {"wcc", community::wcc::runners},
    {"triangleCount", community::triangle_count::runners},
    {"scc", community::scc::runners},
    {"labelPropagation", community::label_propagation::runners},
    {"kCore", community::k_core::runners},
    {"louvain", community::louvain::runners},
    {"leiden", community::leiden::runners},
    {"modularity", community::modularity::runners},
    {"conductance", community::conductance::runners},
    {"bfs", bfs::runners},
    {"dfs", dfs::runners},
    {"dijkstra", dijkstra::runners},
    {"aStar", astar::runners},
    {"randomWalk", random_walk::runners},
    {"bellmanFord", bellman_ford::runners},
    {"yens", yens::runners},
    {"allShortestPaths", all_pairs::runners},
    {"deltaStepping", delta_stepping::runners},
    {"spanningTree", spanning_tree::runners},
    {"steinerTree", steiner_tree::runners},
    {"topologicalSort", topological_sort::runners},
    {"longestPath", longest_path::runners},
    {"nodeSimilarity", similarity::node_similarity::runners},
    {"cosineSimilarity", similarity::cosine_similarity::runners},
    {"knn", similarity::knn::runners},
    {"knnProperty", similarity::knn_property::runners},
    {"commonNeighbors", link_prediction::common_neighbors_runners},
    {"totalNeighbors", link_prediction::total_neighbors_runners},
    {"preferentialAttachment", link_prediction::preferential_attachment_runners},
    {"adamicAdar", link_prediction::adamic_adar_runners},
    {"resourceAllocation", link_prediction::resource_allocation_runners},
    {"sameCommunity", link_prediction::same_community::runners},
    {"fastRP", embeddings::fastrp::runners},
    {"hashGnn", embeddings::hashgnn::runners},
    {"node2vec", embeddings::node2vec::runners},
    {"graphSage", embeddings::graphsage::runners},
};

}  // namespace

RunnerSet runner_set_for(const AlgorithmEntry& entry) {
  for (const RunnerLine& line : kRunnerTable) {
    if (line.name == entry.name) return line.make(entry);
  }
  return stub_runners(entry);
}

}  // namespace lumivale::algorithms
