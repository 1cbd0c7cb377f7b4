#include "algorithms/framework/masked_view.h"

#include <algorithm>
#include <bit>
#include <boost/container/small_vector.hpp>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/interner.h"

namespace lumivale::algorithms {

namespace {

using EntryBuffer = boost::container::small_vector<core::AdjEntry, 64>;

}  // namespace

std::uint64_t NodeMask::count() const {
  std::uint64_t total = 0;
  for (const std::uint64_t word : words_) total += static_cast<std::uint64_t>(std::popcount(word));
  return total;
}

std::vector<std::uint64_t> NodeMask::ids() const {
  std::vector<std::uint64_t> ids;
  ids.reserve(count());
  for (std::size_t w = 0; w < words_.size(); ++w) {
    std::uint64_t word = words_[w];
    while (word != 0) {
      const int bit = std::countr_zero(word);
      ids.push_back(static_cast<std::uint64_t>(w) * 64 + static_cast<std::uint64_t>(bit));
      word &= word - 1;
    }
  }
  return ids;
}

MaskedGraphView::MaskedGraphView(const core::GraphAccess& graph, const ProjectionConfig& config)
    : graph_(graph),
      snapshot_(dynamic_cast<const core::GraphStore*>(&graph) == nullptr),
      bound_(0),
      orientation_(config.orientation) {
  // Only a run reading the current lists can meet uncommitted changes; a snapshot never shows
  // them, so commits made meanwhile do not stop a read.
  if (!snapshot_ && graph_.has_versions()) throw AlgorithmError::unstable_snapshot();
  bound_ = graph_.next_node_id();
  const core::Interner& interner = graph_.interner();
  if (config.node_labels) {
    NodeMask mask(bound_);
    for (const std::string& label : *config.node_labels) {
      // One name table serves labels, types and keys: a name known only as something else passes
      // here and selects no node.
      if (!interner.lookup(label)) throw AlgorithmError::unknown_label(label);
      for (const std::uint64_t id : graph_.nodes_with_label(label)) mask.set(id);
    }
    mask_.emplace(std::move(mask));
  }
  if (config.relationship_types) {
    std::vector<bool> types;
    for (const std::string& type : *config.relationship_types) {
      const std::optional<std::uint32_t> id = interner.lookup(type);
      if (!id) throw AlgorithmError::unknown_edge_type(type);
      if (*id >= types.size()) types.resize(static_cast<std::size_t>(*id) + 1, false);
      types[*id] = true;
    }
    types_.emplace(std::move(types));
  }
  if (config.relationship_weight_property) {
    const std::optional<std::uint32_t> id = interner.lookup(*config.relationship_weight_property);
    if (!id) throw AlgorithmError::unknown_property(*config.relationship_weight_property);
    weight_key_ = *id;
    weight_property_ = *config.relationship_weight_property;
  }
}

const NodeMask& MaskedGraphView::existing() const {
  std::call_once(existing_once_, [this] {
    auto present = std::make_unique<NodeMask>(bound_);
    for (const std::uint64_t id : graph_.all_node_ids()) present->set(id);
    existing_ = std::move(present);
  });
  return *existing_;
}

std::uint64_t MaskedGraphView::node_count() const {
  if (mask_) return mask_->count();
  return graph_.node_count();
}

bool MaskedGraphView::contains_node(std::uint64_t node) const {
  if (mask_) return mask_->test(node);
  return existing().test(node);
}

std::vector<std::uint64_t> MaskedGraphView::node_ids() const {
  if (mask_) return mask_->ids();
  return existing().ids();
}

core::AdjacencyRef MaskedGraphView::stored_list(std::uint64_t node, bool outgoing) const {
  try {
    if (!snapshot_) return outgoing ? graph_.out_adjacency(node) : graph_.in_adjacency(node);
    std::vector<core::AdjEntry> copy;
    const std::uint64_t ids[] = {node};
    graph_.visit_adjacent(ids, outgoing ? core::kOutgoing : core::kIncoming,
                          [&](std::size_t, core::AdjList out,
                              core::AdjList in) {
                            const auto list = outgoing ? out : in;
                            copy.assign(list.begin(), list.end());
                          });
    return core::AdjacencyRef::owned(std::move(copy));
  } catch (const core::GraphError&) {
    return {};  // a node the graph does not hold has no edges
  }
}

template <class Visit>
void MaskedGraphView::visit_oriented(std::uint64_t node, bool out, Visit&& visit) const {
  // Under UNDIRECTED both visits are the out-list, then the in-list without self-loops (each
  // self-loop lies in both lists of its node and is seen once).
  const auto walk = [&](bool outgoing, bool skip_self) {
    if (!snapshot_) {
      core::AdjacencyRef list;
      try {
        list = outgoing ? graph_.out_adjacency(node) : graph_.in_adjacency(node);
      } catch (const core::GraphError&) {
        return;
      }
      for (const core::AdjEntry& e : list) {
        if (skip_self && e.neighbor_id == node) continue;
        if (admits(e)) visit(e);
      }
      return;
    }
    // The entries of a snapshot walk are valid during the walk only, and the visitor may read the
    // view again: copy them out first.
    EntryBuffer buffer;
    try {
      const std::uint64_t ids[] = {node};
      graph_.visit_adjacent(ids, outgoing ? core::kOutgoing : core::kIncoming,
                            [&](std::size_t, core::AdjList o,
                                core::AdjList i) {
                              const auto list = outgoing ? o : i;
                              buffer.assign(list.begin(), list.end());
                            });
    } catch (const core::GraphError&) {
      return;
    }
    for (const core::AdjEntry& e : buffer) {
      if (skip_self && e.neighbor_id == node) continue;
      if (admits(e)) visit(e);
    }
  };
  switch (orientation_) {
    case Orientation::Natural:
      walk(out, false);
      break;
    case Orientation::Reverse:
      walk(!out, false);
      break;
    case Orientation::Undirected:
      walk(true, false);
      walk(false, true);
      break;
  }
}

std::uint32_t MaskedGraphView::out_degree(std::uint64_t node) const {
  std::uint32_t count = 0;
  visit_oriented(node, true, [&](const core::AdjEntry&) { ++count; });
  return count;
}

std::uint32_t MaskedGraphView::in_degree(std::uint64_t node) const {
  std::uint32_t count = 0;
  visit_oriented(node, false, [&](const core::AdjEntry&) { ++count; });
  return count;
}

double MaskedGraphView::weight_of(std::uint64_t relationship) const {
  if (!weight_key_) return 1.0;
  try {
    return core::number_or(graph_.edge_property_by_key(relationship, *weight_key_), 1.0);
  } catch (const core::GraphError&) {
  }
  return 1.0;
}

void MaskedGraphView::weights_of(std::span<const std::uint32_t> relationships,
                                 std::span<double> out) const {
  if (!weight_key_) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(relationships.size()), 1.0);
    return;
  }
  // A relationship that is not there reads as missing (1.0), as weight_of has it.
  try {
    graph_.edge_number_batch(relationships, *weight_key_, 1.0, out);
  } catch (const core::GraphError&) {
    for (std::size_t i = 0; i < relationships.size(); ++i) out[i] = weight_of(relationships[i]);
  }
}

void MaskedGraphView::for_each_out_edge(std::uint64_t node, EdgeVisitor visit) const {
  visit_oriented(node, true, [&](const core::AdjEntry& e) {
    visit(e.neighbor_id, e.edge_id, weight_of(e.edge_id));
  });
}

void MaskedGraphView::for_each_in_edge(std::uint64_t node, EdgeVisitor visit) const {
  visit_oriented(node, false, [&](const core::AdjEntry& e) {
    visit(e.neighbor_id, e.edge_id, weight_of(e.edge_id));
  });
}

std::optional<core::AdjacencyRef> MaskedGraphView::raw_out_adjacency(std::uint64_t node) const {
  if (mask_ || types_ || orientation_ != Orientation::Natural) return std::nullopt;
  return stored_list(node, true);
}

std::optional<core::AdjacencyRef> MaskedGraphView::raw_in_adjacency(std::uint64_t node) const {
  if (mask_ || types_ || orientation_ != Orientation::Natural) return std::nullopt;
  return stored_list(node, false);
}

std::uint64_t MaskedGraphView::edge_count() const {
  std::call_once(edge_count_once_, [this] {
    // Every relationship lies in exactly one out-list: counting the admitted out-entries of the
    // projection's nodes counts each once, whatever the orientation.
    const std::vector<std::uint64_t> ids = node_ids();
    std::uint64_t total = 0;
    if (!snapshot_) {
      for (const std::uint64_t id : ids) {
        for (const core::AdjEntry& e : stored_list(id, true))
          if (admits(e)) ++total;
      }
    } else {
      constexpr std::size_t kBatch = 4096;
      for (std::size_t start = 0; start < ids.size(); start += kBatch) {
        const std::size_t n = std::min(kBatch, ids.size() - start);
        std::uint64_t batch = 0;
        try {
          graph_.visit_adjacent(std::span(ids).subspan(start, n), core::kOutgoing,
                                [&](std::size_t, core::AdjList out,
                                    core::AdjList) {
                                  for (const core::AdjEntry& e : out)
                                    if (admits(e)) ++batch;
                                });
          total += batch;
        } catch (const core::GraphError&) {
          // A masked id whose node is not there: count the batch one node at a time.
          for (std::size_t i = start; i < start + n; ++i) {
            for (const core::AdjEntry& e : stored_list(ids[i], true))
              if (admits(e)) ++total;
          }
        }
      }
    }
    edge_count_ = total;
  });
  return edge_count_;
}

std::optional<core::PropertyValue> MaskedGraphView::node_property(std::uint64_t node,
                                                                  std::string_view key) const {
  try {
    return graph_.node_property(node, key);
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

}  // namespace lumivale::algorithms
