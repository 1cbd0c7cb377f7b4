#include "algorithms/community/label_propagation.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>

#include "core/graph/parallel_jobs.h"
#include "algorithms/community/community_runner.h"
#include "algorithms/community/neighbour_source.h"
#include "algorithms/framework/config.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::community::label_propagation {

namespace {

constexpr std::uint32_t kNoColour = std::numeric_limits<std::uint32_t>::max();
// Classes of at most this many nodes are updated on the calling thread.
constexpr std::size_t kSmallClass = 512;

// The unweighted visits: every relationship end votes 1.
template <class Lists>
struct Unweighted {
  const Lists& lists;
  template <class Visit>
  void visit(std::uint64_t v, const Visit& f) const {
    for (const auto& entry : lists.out(v)) f(neighbour_of(entry), 1.0);
    for (const auto& entry : lists.in(v)) f(neighbour_of(entry), 1.0);
  }
  std::size_t size(std::uint64_t v) const { return lists.out(v).size() + lists.in(v).size(); }
};

// The weighted visits, from a compressed copy that keeps each visit's weight.
struct Weighted {
  const CsrView& out;
  const CsrView& in;
  template <class Visit>
  static void visit_one(const CsrView& view, std::uint64_t v, const Visit& f) {
    const std::uint64_t begin = view.offsets[v];
    const std::uint64_t end = view.offsets[v + 1];
    for (std::uint64_t k = begin; k < end; ++k)
      f(std::uint64_t{view.neighbours[k]}, view.weights.empty() ? 1.0 : view.weights[k]);
  }
  template <class Visit>
  void visit(std::uint64_t v, const Visit& f) const {
    visit_one(out, v, f);
    visit_one(in, v, f);
  }
  std::size_t size(std::uint64_t v) const {
    return (out.offsets[v + 1] - out.offsets[v]) + (in.offsets[v + 1] - in.offsets[v]);
  }
};

// Vote totals of one update, open addressing over a power-of-two table at least twice the
// number of visits; each worker keeps its table and clears only the part a node used.
class VoteMap {
 public:
  void reset(std::size_t visits) {
    std::size_t size = 16;
    while (size < 2 * visits) size *= 2;
    if (labels_.size() < size) {
      labels_.assign(size, NO_COMMUNITY);
      totals_.assign(size, 0.0);
    } else {
      std::fill(labels_.begin(), labels_.begin() + static_cast<std::ptrdiff_t>(size), NO_COMMUNITY);
    }
    mask_ = size - 1;
    used_ = 0;
  }
  void add(std::uint64_t label, double vote) {
    std::size_t at = hash(label) & mask_;
    while (labels_[at] != label) {
      if (labels_[at] == NO_COMMUNITY) {
        labels_[at] = label;
        totals_[at] = 0.0;
        ++used_;
        break;
      }
      at = (at + 1) & mask_;
    }
    totals_[at] += vote;
  }
  // The label of the greatest total, ties to the smaller label; a NaN total never wins. None
  // (NO_COMMUNITY) when nothing was added or every total is NaN.
  std::uint64_t winner() const {
    double best_total = -std::numeric_limits<double>::infinity();
    std::uint64_t best = NO_COMMUNITY;
    if (used_ == 0) return best;
    for (std::size_t at = 0; at <= mask_; ++at) {
      const std::uint64_t label = labels_[at];
      if (label == NO_COMMUNITY) continue;
      const double total = totals_[at];
      if (total > best_total || (total == best_total && label < best)) {
        best_total = total;
        best = label;
      }
    }
    return best;
  }

 private:
  static std::size_t hash(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
  std::vector<std::uint64_t> labels_;
  std::vector<double> totals_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// Colour classes as one array: the nodes of colour c are nodes[starts[c] .. starts[c + 1]), each
// class in ascending node id.
struct ColourClasses {
  std::vector<std::uint64_t> starts;
  std::vector<std::uint32_t> nodes;
};

template <class Visits>
ColourClasses colour(const ProjectedGraph& graph, const std::vector<std::uint64_t>& nodes,
                     std::uint64_t bound, const Visits& visits,
                     cypher::eval::MemoryCharge& charge) {
  // Largest total degree first; equal degrees keep the node order.
  std::vector<std::uint32_t> degree = checked_buffer<std::uint32_t>(bound, 0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t v = nodes[i];
      degree[v] = graph.out_degree(v) + graph.in_degree(v);
    }
  });
  std::vector<std::uint32_t> order = checked_buffer<std::uint32_t>(nodes.size(), 0, charge);
  for (std::size_t i = 0; i < nodes.size(); ++i) order[i] = static_cast<std::uint32_t>(nodes[i]);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return degree[a] > degree[b]; });
  check_algorithm_limits();
  std::vector<std::uint32_t> colours = checked_buffer<std::uint32_t>(bound, kNoColour, charge);
  std::vector<std::uint32_t> marks(64, kNoColour);
  std::uint32_t largest = 0;
  std::uint32_t stamp = 0;
  for (const std::uint32_t v : order) {
    ++stamp;
    visits.visit(v, [&](std::uint64_t u, double) {
      if (u >= bound) return;
      const std::uint32_t c = colours[u];
      if (c == kNoColour) return;
      if (c >= marks.size()) marks.resize(std::size_t{c} + 1, kNoColour);
      marks[c] = stamp;
    });
    std::uint32_t c = 0;
    while (true) {
      if (c >= marks.size()) marks.resize(marks.size() * 2, kNoColour);
      if (marks[c] != stamp) break;
      ++c;
    }
    colours[v] = c;
    largest = std::max(largest, c);
  }
  ColourClasses classes;
  classes.starts.assign(std::size_t{largest} + 2, 0);
  for (const std::uint64_t v : nodes) ++classes.starts[colours[v] + 1];
  for (std::size_t c = 0; c + 1 < classes.starts.size(); ++c)
    classes.starts[c + 1] += classes.starts[c];
  classes.nodes = checked_buffer<std::uint32_t>(nodes.size(), 0, charge);
  std::vector<std::uint64_t> fill(classes.starts.begin(), classes.starts.end() - 1);
  for (const std::uint64_t v : nodes) classes.nodes[fill[colours[v]]++] = static_cast<std::uint32_t>(v);
  return classes;
}

template <class Visits>
void propagate(std::vector<std::uint64_t>& labels, const ColourClasses& classes,
               std::int64_t max_iterations, const Visits& visits) {
  const std::uint64_t bound = labels.size();
  std::uint64_t* const label = labels.data();
  for (std::int64_t iteration = 0; iteration < max_iterations; ++iteration) {
    check_algorithm_limits();
    std::atomic<bool> changed{false};
    for (std::size_t c = 0; c + 1 < classes.starts.size(); ++c) {
      if (c != 0) check_algorithm_limits();
      const std::size_t begin = classes.starts[c];
      const std::size_t end = classes.starts[c + 1];
      const auto update = [&](const tbb::blocked_range<std::size_t>& range) {
        VoteMap votes;
        bool any = false;
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          const std::uint32_t v = classes.nodes[i];
          votes.reset(visits.size(v));
          visits.visit(v, [&](std::uint64_t u, double weight) {
            if (u >= bound || label[u] == NO_COMMUNITY) return;
            votes.add(label[u], weight);
          });
          const std::uint64_t winner = votes.winner();
          if (winner != NO_COMMUNITY && winner != label[v]) {
            label[v] = winner;
            any = true;
          }
        }
        if (any) changed.store(true, std::memory_order_relaxed);
      };
      // A small class costs less on this thread than a round trip through the pool.
      const tbb::blocked_range<std::size_t> whole(begin, end, 64);
      if (end - begin <= kSmallClass) {
        update(whole);
      } else {
        core::parallel_loop(whole, update);
      }
    }
    if (!changed.load(std::memory_order_relaxed)) break;
  }
}

template <class Visits>
CommunityResult run(const ProjectedGraph& graph, const std::vector<std::uint64_t>& nodes,
                    std::vector<std::uint64_t>& labels, std::int64_t max_iterations,
                    const Visits& visits, cypher::eval::MemoryCharge& charge) {
  const ColourClasses classes = colour(graph, nodes, labels.size(), visits, charge);
  check_algorithm_limits();
  propagate(labels, classes, max_iterations, visits);
  CommunityResult result;
  result.assignment = std::move(labels);
  return result;
}

}  // namespace

CommunityResult compute(const ProjectedGraph& graph, std::int64_t max_iterations) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  if (nodes.empty()) {
    CommunityResult result;
    result.assignment.assign(bound, NO_COMMUNITY);
    return result;
  }
  check_algorithm_limits();
  cypher::eval::MemoryCharge charge;
  std::vector<std::uint64_t> labels = checked_buffer<std::uint64_t>(bound, NO_COMMUNITY, charge);
  for (const std::uint64_t v : nodes) labels[v] = v;
  check_algorithm_limits();
  if (graph.is_unweighted()) {
    return with_neighbour_lists(graph, true, [&](const auto& lists) {
      const Unweighted<std::decay_t<decltype(lists)>> visits{lists};
      return run(graph, nodes, labels, max_iterations, visits, charge);
    });
  }
  const CsrSnapshot csr =
      CsrSnapshot::of(graph, {.out = true, .in = true, .ids = false, .weights = true});
  const Weighted visits{*csr.out(), *csr.in()};
  return run(graph, nodes, labels, max_iterations, visits, charge);
}

RunnerSet runners(const AlgorithmEntry&) {
  class Run final : public CommunityAlgorithm {
   public:
    void read_settings(const ConfigMap& config) override {
      max_iterations_ = config_get_int(config, "maxIterations", kDefaultMaxIterations);
    }
    void compute(const ProjectedGraph& graph) override {
      result = label_propagation::compute(graph, max_iterations_);
    }

   private:
    std::int64_t max_iterations_ = kDefaultMaxIterations;
  };
  return frame_runners([] { return std::make_unique<Run>(); });
}

}  // namespace lumivale::algorithms::community::label_propagation
