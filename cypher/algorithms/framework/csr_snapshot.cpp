#include "cypher/algorithms/framework/csr_snapshot.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <new>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"
#include "cypher/algorithms/framework/limits.h"
#include "cypher/algorithms/framework/masked_view.h"

namespace lumivale::cypher::algorithms {

namespace {

// Nodes per batch: one bulk walk of the stored lists per batch.
constexpr std::size_t kBatch = 2048;

// One batch's edges, in node order, before they move to their place.
struct Batch {
  std::vector<std::uint32_t> counts;  // per node of the batch
  std::vector<std::uint32_t> neighbours;
  std::vector<std::uint32_t> ids;
  std::vector<double> weights;
};

// Which stored lists a direction reads under the view's orientation: (first list, second list),
// the second only under UNDIRECTED, without self-loops.
struct Lists {
  bool first_outgoing;
  bool undirected;
};

Lists lists_of(Orientation orientation, CsrDirection direction) {
  const bool out = direction == CsrDirection::Out;
  switch (orientation) {
    case Orientation::Natural:
      return {out, false};
    case Orientation::Reverse:
      return {!out, false};
    case Orientation::Undirected:
      break;
  }
  return {true, true};
}

}  // namespace

std::uint64_t CsrSnapshot::owned_bytes() const {
  std::uint64_t total = 0;
  for (const Arrays* a : {&out_arrays_, &in_arrays_}) {
    total += a->offsets.size() * sizeof(std::uint64_t) + a->neighbours.size() * 4 +
             a->ids.size() * 4 + a->weights.size() * sizeof(double);
  }
  return total;
}

std::optional<CsrView> CsrSnapshot::borrowed(const ProjectedGraph& graph, CsrDirection direction,
                                             const CsrRequest& request) {
  std::optional<CsrView> view = graph.compressed(direction);
  if (!view) return std::nullopt;
  if (request.ids && view->relationship_ids.size() != view->neighbours.size()) return std::nullopt;
  if (request.weights && !graph.is_unweighted() && view->weights.size() != view->neighbours.size())
    return std::nullopt;
  return view;
}

CsrSnapshot::Arrays CsrSnapshot::build(const ProjectedGraph& graph, CsrDirection direction,
                                       const CsrRequest& request, eval::MemoryCharge& charge) {
  const std::uint64_t bound = graph.node_id_bound();
  const bool want_weights = request.weights && !graph.is_unweighted();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  const std::size_t batches = (nodes.size() + kBatch - 1) / kBatch;
  std::vector<Batch> parts(batches);
  const auto* masked = dynamic_cast<const MaskedGraphView*>(&graph);

  const auto fill_batch = [&](std::size_t b) {
    Batch& part = parts[b];
    const std::size_t begin = b * kBatch;
    const std::size_t end = std::min(nodes.size(), begin + kBatch);
    part.counts.assign(end - begin, 0);
    const auto take = [&](std::size_t i, std::uint64_t neighbour, std::uint64_t relationship,
                          double weight) {
      ++part.counts[i];
      part.neighbours.push_back(static_cast<std::uint32_t>(neighbour));
      if (request.ids) part.ids.push_back(static_cast<std::uint32_t>(relationship));
      if (want_weights) part.weights.push_back(weight);
    };
    if (masked == nullptr) {
      // Any other projection: its own visits, node by node.
      for (std::size_t i = begin; i < end; ++i) {
        const auto visit = [&](std::uint64_t m, std::uint64_t r, double w) {
          take(i - begin, m, r, w);
        };
        if (direction == CsrDirection::Out) {
          graph.for_each_out_edge(nodes[i], visit);
        } else {
          graph.for_each_in_edge(nodes[i], visit);
        }
      }
      return;
    }
    // The masked view: one bulk walk of the batch's stored lists (at the snapshot over a read
    // transaction), filtered and oriented here as the view's visits do.
    const Lists lists = lists_of(masked->orientation(), direction);
    const auto add_list = [&](std::size_t i, std::uint64_t node, std::span<const core::AdjEntry> list,
                              bool skip_self) {
      for (const core::AdjEntry& e : list) {
        if (skip_self && e.neighbor_id == node) continue;
        if (!masked->admits(e)) continue;
        take(i, e.neighbor_id, e.edge_id, want_weights ? masked->weight_of(e.edge_id) : 1.0);
      }
    };
    const core::Direction walk = lists.undirected ? core::kBoth
                                 : lists.first_outgoing ? core::kOutgoing
                                                        : core::kIncoming;
    // Weights are read from the graph, which the walk's visitor must not do: collect the entries,
    // then weigh them.
    std::vector<core::AdjEntry> first;
    std::vector<core::AdjEntry> second;
    std::vector<std::uint32_t> first_counts(end - begin, 0);
    std::vector<std::uint32_t> second_counts(end - begin, 0);
    const auto collect = [&](std::size_t i, std::span<const core::AdjEntry> out,
                             std::span<const core::AdjEntry> in) {
      const auto a = lists.undirected || lists.first_outgoing ? out : in;
      first.insert(first.end(), a.begin(), a.end());
      first_counts[i] = static_cast<std::uint32_t>(a.size());
      if (lists.undirected) {
        second.insert(second.end(), in.begin(), in.end());
        second_counts[i] = static_cast<std::uint32_t>(in.size());
      }
    };
    try {
      graph.graph_access().visit_adjacent(std::span(nodes).subspan(begin, end - begin), walk,
                                          collect);
    } catch (const core::GraphError&) {
      // A node of the batch is not there: read the batch node by node.
      first.clear();
      second.clear();
      for (std::size_t i = begin; i < end; ++i) {
        const core::AdjacencyRef a = masked->stored_list(nodes[i], lists.undirected || lists.first_outgoing);
        first.insert(first.end(), a.begin(), a.end());
        first_counts[i - begin] = static_cast<std::uint32_t>(a.size());
        if (lists.undirected) {
          const core::AdjacencyRef s = masked->stored_list(nodes[i], false);
          second.insert(second.end(), s.begin(), s.end());
          second_counts[i - begin] = static_cast<std::uint32_t>(s.size());
        }
      }
    }
    std::size_t at_first = 0;
    std::size_t at_second = 0;
    for (std::size_t i = 0; i < end - begin; ++i) {
      add_list(i, nodes[begin + i], std::span(first).subspan(at_first, first_counts[i]), false);
      at_first += first_counts[i];
      if (lists.undirected) {
        add_list(i, nodes[begin + i], std::span(second).subspan(at_second, second_counts[i]), true);
        at_second += second_counts[i];
      }
    }
  };
  try {
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, batches), [&](const auto& range) {
      for (std::size_t b = range.begin(); b != range.end(); ++b) fill_batch(b);
    });
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
  check_algorithm_limits();

  std::uint64_t entries = 0;
  for (const Batch& part : parts) entries += part.neighbours.size();
  Arrays arrays;
  arrays.offsets = checked_buffer<std::uint64_t>(bound + 1, 0, charge);
  arrays.neighbours = checked_buffer<std::uint32_t>(entries, 0, charge);
  if (request.ids) arrays.ids = checked_buffer<std::uint32_t>(entries, 0, charge);
  if (want_weights) arrays.weights = checked_buffer<double>(entries, 0.0, charge);
  // Offsets: the count of each node at its id, then a running sum (nodes outside the projection
  // keep an empty range).
  std::vector<std::uint64_t> batch_start(batches + 1, 0);
  for (std::size_t b = 0; b < batches; ++b) {
    const std::size_t begin = b * kBatch;
    std::uint64_t in_batch = 0;
    for (std::size_t i = 0; i < parts[b].counts.size(); ++i) {
      arrays.offsets[nodes[begin + i] + 1] = parts[b].counts[i];
      in_batch += parts[b].counts[i];
    }
    batch_start[b + 1] = batch_start[b] + in_batch;
  }
  for (std::uint64_t n = 0; n < bound; ++n) arrays.offsets[n + 1] += arrays.offsets[n];
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, batches), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      Batch& part = parts[b];
      std::copy(part.neighbours.begin(), part.neighbours.end(),
                arrays.neighbours.begin() + static_cast<std::ptrdiff_t>(batch_start[b]));
      if (request.ids)
        std::copy(part.ids.begin(), part.ids.end(),
                  arrays.ids.begin() + static_cast<std::ptrdiff_t>(batch_start[b]));
      if (want_weights)
        std::copy(part.weights.begin(), part.weights.end(),
                  arrays.weights.begin() + static_cast<std::ptrdiff_t>(batch_start[b]));
      part = Batch{};
    }
  });
  check_algorithm_limits();
  return arrays;
}

CsrSnapshot CsrSnapshot::of(const ProjectedGraph& graph, CsrRequest request) {
  CsrSnapshot snapshot;
  snapshot.bound_ = graph.node_id_bound();
  const auto one = [&](CsrDirection direction, Arrays& arrays, std::optional<CsrView>& view) {
    if (std::optional<CsrView> lent = borrowed(graph, direction, request)) {
      view = lent;
      return;
    }
    arrays = build(graph, direction, request, snapshot.charge_);
    view = arrays.view();
  };
  if (request.out) one(CsrDirection::Out, snapshot.out_arrays_, snapshot.out_view_);
  if (request.in) {
    // Under UNDIRECTED both directions are the same edges.
    if (request.out && graph.is_undirected() && snapshot.out_view_) {
      snapshot.in_view_ = snapshot.out_view_;
    } else {
      one(CsrDirection::In, snapshot.in_arrays_, snapshot.in_view_);
    }
  }
  return snapshot;
}

}  // namespace lumivale::cypher::algorithms
