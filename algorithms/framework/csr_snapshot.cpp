#include "algorithms/framework/csr_snapshot.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"
#include "algorithms/framework/limits.h"
#include "algorithms/framework/masked_view.h"

namespace lumivale::algorithms {

namespace {

// Nodes per batch: one bulk walk of the stored lists per batch.
constexpr std::size_t kBatch = 2048;

// A growing array of unset elements (trivial types only): grows by doubling, copying what it
// holds, and never touches the room ahead of use.
template <class T>
class Grow {
 public:
  // Room for `n` more elements after the first `at`; the place of the first.
  T* room(std::size_t at, std::size_t n) {
    if (at + n > capacity_) {
      const std::size_t capacity = std::max(at + n, 2 * capacity_);
      std::unique_ptr<T[]> grown(new T[capacity]);
      if (at > 0) std::memcpy(grown.get(), data_.get(), at * sizeof(T));
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + at;
  }
  const T* data() const { return data_.get(); }
  void clear() {
    data_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t capacity_ = 0;
};

// One batch's edges, in node order, before they move to their place: `entries` elements of each
// array count. The weights of a masked view are read straight into their place after the walk,
// from the relationship ids (kept in `ids` also when only the weights want them).
struct Batch {
  std::vector<std::uint32_t> counts;  // per node of the batch
  std::size_t entries = 0;
  Grow<std::uint32_t> neighbours;
  Grow<std::uint32_t> ids;
  Grow<double> weights;  // other projections: their visits' weights
  void clear() {
    counts = {};
    neighbours.clear();
    ids.clear();
    weights.clear();
  }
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

// `v` resized to `count` unset elements, its bytes charged first; running out of memory throws
// Cancelled "memory limit exceeded".
template <class T>
void sized(UninitializedVector<T>& v, std::uint64_t count, cypher::eval::MemoryCharge& charge) {
  checked_buffer_size(count, sizeof(T), charge);
  try {
    v.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  } catch (const std::length_error&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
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
                                                    cypher::eval::MemoryCharge& charge) {
  const std::uint64_t bound = graph.node_id_bound();
  const bool want_weights = request.weights && !graph.is_unweighted();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  const std::size_t batches = (nodes.size() + kBatch - 1) / kBatch;
  const std::size_t count = directions.size();
  // parts[d * batches + b]: direction d's edges of batch b.
  std::vector<Batch> parts(count * batches);
  const auto* masked = dynamic_cast<const MaskedGraphView*>(&graph);
  // A masked view's relationship ids, also when only its weights are asked for.
  const bool walk_ids = request.ids || (want_weights && masked != nullptr);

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

  const bool admit_all = masked != nullptr && masked->admits_all();

  // Appends the admitted entries of one stored list of batch node i to `part`. Reads only the
  // view's own filters, never the graph, so it may run inside a bulk walk.
  const auto add = [&](Batch& part, std::size_t i, std::uint64_t node,
                       core::AdjList list, bool skip_self) {
    const std::size_t n = list.size();
    if (n == 0) return;
    std::uint32_t* neighbours = part.neighbours.room(part.entries, n);
    std::uint32_t* ids = walk_ids ? part.ids.room(part.entries, n) : nullptr;
    std::size_t k = 0;
    if (admit_all && !skip_self) {
      for (; k < n; ++k) neighbours[k] = list[k].neighbor_id;
      if (ids != nullptr)
        for (std::size_t j = 0; j < n; ++j) ids[j] = list[j].edge_id;
    } else {
      for (const core::AdjEntry& e : list) {
        if (skip_self && e.neighbor_id == node) continue;
        if (!admit_all && !masked->admits(e)) continue;
        neighbours[k] = e.neighbor_id;
        if (ids != nullptr) ids[k] = e.edge_id;
        ++k;
      }
    }
    part.counts[i] += static_cast<std::uint32_t>(k);
    part.entries += k;
  };

  const auto fill_batch = [&](std::size_t b) {
    const std::size_t begin = b * kBatch;
    const std::size_t end = std::min(nodes.size(), begin + kBatch);
    const std::size_t size = end - begin;
    for (std::size_t d = 0; d < count; ++d) parts[d * batches + b].counts.assign(size, 0);
    if (masked == nullptr) {
      // Any other projection: its own visits, node by node.
      for (std::size_t d = 0; d < count; ++d) {
        Batch& part = parts[d * batches + b];
        for (std::size_t i = begin; i < end; ++i) {
          const auto visit = [&](std::uint64_t m, std::uint64_t r, double w) {
            const std::size_t at = part.entries;
            *part.neighbours.room(at, 1) = static_cast<std::uint32_t>(m);
            if (request.ids) *part.ids.room(at, 1) = static_cast<std::uint32_t>(r);
            if (want_weights) *part.weights.room(at, 1) = w;
            ++part.counts[i - begin];
            ++part.entries;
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
    // transaction), filtered and oriented as the view's visits do, straight into the batch.
    const auto consume = [&](std::size_t i, core::AdjList out,
                             core::AdjList in) {
      const std::uint64_t node = nodes[begin + i];
      for (std::size_t d = 0; d < count; ++d) {
        Batch& part = parts[d * batches + b];
        if (lists[d].undirected) {
          add(part, i, node, out, false);
          add(part, i, node, in, true);
        } else {
          add(part, i, node, lists[d].first_outgoing ? out : in, false);
        }
      }
    };
    try {
      graph.graph_access().visit_adjacent(std::span(nodes).subspan(begin, size), walk, consume);
    } catch (const core::GraphError&) {
      // A node of the batch is not there: read the batch again node by node.
      for (std::size_t d = 0; d < count; ++d) {
        Batch& part = parts[d * batches + b];
        part.counts.assign(size, 0);
        part.entries = 0;
      }
      for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t node = nodes[begin + i];
        const core::AdjacencyRef out = read_out ? masked->stored_list(node, true) : core::AdjacencyRef();
        const core::AdjacencyRef in = read_in ? masked->stored_list(node, false) : core::AdjacencyRef();
        consume(i, out.entries(), in.entries());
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
    for (const Batch& part : mine) entries += part.entries;
    sized(arrays.offsets, bound + 1, charge);
    std::fill(arrays.offsets.begin(), arrays.offsets.end(), 0);
    sized(arrays.neighbours, entries, charge);
    if (request.ids) sized(arrays.ids, entries, charge);
    if (want_weights) sized(arrays.weights, entries, charge);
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
        const auto n = static_cast<std::ptrdiff_t>(part.entries);
        std::copy_n(part.neighbours.data(), n, arrays.neighbours.begin() + at);
        if (request.ids) std::copy_n(part.ids.data(), n, arrays.ids.begin() + at);
        if (want_weights && masked != nullptr) {
          // The walk is over, so the graph may be read: one batched read per batch, at the
          // snapshot over a read transaction.
          masked->weights_of(std::span<const std::uint32_t>(part.ids.data(), part.entries),
                             std::span<double>(arrays.weights.data() + at, part.entries));
        } else if (want_weights) {
          std::copy_n(part.weights.data(), n, arrays.weights.begin() + at);
        }
        part.clear();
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

}  // namespace lumivale::algorithms
