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

std::vector<CsrSnapshot::Arrays> CsrSnapshot::build(const ProjectedGraph& graph,
                                                    std::span<const CsrDirection> directions,
                                                    const CsrRequest& request,
                                                    eval::MemoryCharge& charge) {
  const std::uint64_t bound = graph.node_id_bound();
  const bool want_weights = request.weights && !graph.is_unweighted();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  const std::size_t batches = (nodes.size() + kBatch - 1) / kBatch;
  const std::size_t count = directions.size();
  // parts[d * batches + b]: direction d's edges of batch b.
  std::vector<Batch> parts(count * batches);
  const auto* masked = dynamic_cast<const MaskedGraphView*>(&graph);

  // Which stored lists the directions read, so one bulk walk serves them all.
  bool read_out = false;
  bool read_in = false;
  std::vector<Lists> lists;
  if (masked != nullptr) {
    for (const CsrDirection d : directions) {
      lists.push_back(lists_of(masked->orientation(), d));
      if (lists.back().undirected || lists.back().first_outgoing) read_out = true;
      if (lists.back().undirected || !lists.back().first_outgoing) read_in = true;
    }
  }
  const core::Direction walk = read_out && read_in ? core::kBoth
                               : read_out          ? core::kOutgoing
                                                   : core::kIncoming;

  const auto fill_batch = [&](std::size_t b) {
    const std::size_t begin = b * kBatch;
    const std::size_t end = std::min(nodes.size(), begin + kBatch);
    const std::size_t size = end - begin;
    for (std::size_t d = 0; d < count; ++d) parts[d * batches + b].counts.assign(size, 0);
    const auto take = [&](Batch& part, std::size_t i, std::uint64_t neighbour,
                          std::uint64_t relationship, double weight) {
      ++part.counts[i];
      part.neighbours.push_back(static_cast<std::uint32_t>(neighbour));
      if (request.ids) part.ids.push_back(static_cast<std::uint32_t>(relationship));
      if (want_weights) part.weights.push_back(weight);
    };
    if (masked == nullptr) {
      // Any other projection: its own visits, node by node.
      for (std::size_t d = 0; d < count; ++d) {
        Batch& part = parts[d * batches + b];
        for (std::size_t i = begin; i < end; ++i) {
          const auto visit = [&](std::uint64_t m, std::uint64_t r, double w) {
            take(part, i - begin, m, r, w);
          };
          if (directions[d] == CsrDirection::Out) {
            graph.for_each_out_edge(nodes[i], visit);
          } else {
            graph.for_each_in_edge(nodes[i], visit);
          }
        }
      }
      return;
    }
    // The masked view: one bulk walk of the batch's stored lists (at the snapshot over a read
    // transaction), then filtered and oriented here as the view's visits do. The walk's visitor
    // must not read the graph (weights do): the entries are collected first.
    std::vector<core::AdjEntry> outs;
    std::vector<core::AdjEntry> ins;
    std::vector<std::uint32_t> out_counts(size, 0);
    std::vector<std::uint32_t> in_counts(size, 0);
    const auto collect = [&](std::size_t i, std::span<const core::AdjEntry> out,
                             std::span<const core::AdjEntry> in) {
      outs.insert(outs.end(), out.begin(), out.end());
      out_counts[i] = static_cast<std::uint32_t>(out.size());
      ins.insert(ins.end(), in.begin(), in.end());
      in_counts[i] = static_cast<std::uint32_t>(in.size());
    };
    try {
      graph.graph_access().visit_adjacent(std::span(nodes).subspan(begin, size), walk, collect);
    } catch (const core::GraphError&) {
      // A node of the batch is not there: read the batch node by node.
      outs.clear();
      ins.clear();
      for (std::size_t i = 0; i < size; ++i) {
        if (read_out) {
          const core::AdjacencyRef a = masked->stored_list(nodes[begin + i], true);
          outs.insert(outs.end(), a.begin(), a.end());
          out_counts[i] = static_cast<std::uint32_t>(a.size());
        }
        if (read_in) {
          const core::AdjacencyRef a = masked->stored_list(nodes[begin + i], false);
          ins.insert(ins.end(), a.begin(), a.end());
          in_counts[i] = static_cast<std::uint32_t>(a.size());
        }
      }
    }
    for (std::size_t d = 0; d < count; ++d) {
      Batch& part = parts[d * batches + b];
      const auto add = [&](std::size_t i, std::span<const core::AdjEntry> list, bool skip_self) {
        const std::uint64_t node = nodes[begin + i];
        for (const core::AdjEntry& e : list) {
          if (skip_self && e.neighbor_id == node) continue;
          if (!masked->admits(e)) continue;
          take(part, i, e.neighbor_id, e.edge_id, want_weights ? masked->weight_of(e.edge_id) : 1.0);
        }
      };
      std::size_t at_out = 0;
      std::size_t at_in = 0;
      for (std::size_t i = 0; i < size; ++i) {
        const auto out_list = std::span(outs).subspan(at_out, out_counts[i]);
        const auto in_list = std::span(ins).subspan(at_in, in_counts[i]);
        at_out += out_counts[i];
        at_in += in_counts[i];
        if (lists[d].undirected) {
          add(i, out_list, false);
          add(i, in_list, true);
        } else {
          add(i, lists[d].first_outgoing ? out_list : in_list, false);
        }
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

  std::vector<Arrays> all(count);
  for (std::size_t d = 0; d < count; ++d) {
    Arrays& arrays = all[d];
    const std::span<Batch> mine = std::span(parts).subspan(d * batches, batches);
    std::uint64_t entries = 0;
    for (const Batch& part : mine) entries += part.neighbours.size();
    arrays.offsets = checked_buffer<std::uint64_t>(bound + 1, 0, charge);
    arrays.neighbours = checked_buffer<std::uint32_t>(entries, 0, charge);
    if (request.ids) arrays.ids = checked_buffer<std::uint32_t>(entries, 0, charge);
    if (want_weights) arrays.weights = checked_buffer<double>(entries, 0.0, charge);
    // Offsets: each node's count at its id, then a running sum (nodes outside the projection keep
    // an empty range).
    std::vector<std::uint64_t> batch_start(batches + 1, 0);
    for (std::size_t b = 0; b < batches; ++b) {
      const std::size_t begin = b * kBatch;
      std::uint64_t in_batch = 0;
      for (std::size_t i = 0; i < mine[b].counts.size(); ++i) {
        arrays.offsets[nodes[begin + i] + 1] = mine[b].counts[i];
        in_batch += mine[b].counts[i];
      }
      batch_start[b + 1] = batch_start[b] + in_batch;
    }
    for (std::uint64_t n = 0; n < bound; ++n) arrays.offsets[n + 1] += arrays.offsets[n];
    core::parallel_loop(tbb::blocked_range<std::size_t>(0, batches), [&](const auto& range) {
      for (std::size_t b = range.begin(); b != range.end(); ++b) {
        Batch& part = mine[b];
        const auto at = static_cast<std::ptrdiff_t>(batch_start[b]);
        std::copy(part.neighbours.begin(), part.neighbours.end(), arrays.neighbours.begin() + at);
        if (request.ids) std::copy(part.ids.begin(), part.ids.end(), arrays.ids.begin() + at);
        if (want_weights)
          std::copy(part.weights.begin(), part.weights.end(), arrays.weights.begin() + at);
        part = Batch{};
      }
    });
  }
  check_algorithm_limits();
  return all;
}

CsrSnapshot CsrSnapshot::of(const ProjectedGraph& graph, CsrRequest request) {
  CsrSnapshot snapshot;
  snapshot.bound_ = graph.node_id_bound();
  // Lent arrays where the projection keeps them; the rest built together, in one walk.
  std::vector<CsrDirection> to_build;
  if (request.out) {
    snapshot.out_view_ = borrowed(graph, CsrDirection::Out, request);
    if (!snapshot.out_view_) to_build.push_back(CsrDirection::Out);
  }
  // Under UNDIRECTED both directions are the same edges.
  const bool in_is_out = request.in && request.out && graph.is_undirected();
  if (request.in && !in_is_out) {
    snapshot.in_view_ = borrowed(graph, CsrDirection::In, request);
    if (!snapshot.in_view_) to_build.push_back(CsrDirection::In);
  }
  if (!to_build.empty()) {
    std::vector<Arrays> built = build(graph, to_build, request, snapshot.charge_);
    for (std::size_t d = 0; d < to_build.size(); ++d) {
      Arrays& target = to_build[d] == CsrDirection::Out ? snapshot.out_arrays_ : snapshot.in_arrays_;
      target = std::move(built[d]);
      (to_build[d] == CsrDirection::Out ? snapshot.out_view_ : snapshot.in_view_) = target.view();
    }
  }
  if (in_is_out) snapshot.in_view_ = snapshot.out_view_;
  return snapshot;
}

}  // namespace lumivale::cypher::algorithms
