// Batch expansion and variable-length path enumeration.
#include "cypher/operators/expand_rows.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::operators {
namespace {

frame::SlotValue edge_slot(const core::AdjacentEdge& e) {
  return frame::SlotValue::edge_ref(EdgeRefValue{e.edge_id, e.type_id, e.source_id, e.target_id});
}

bool reached(const std::vector<frame::Row>& out, std::optional<std::uint64_t> limit) {
  return limit && out.size() >= *limit;
}

}  // namespace

std::vector<core::AdjacentEdge> adjacent_steps(const core::GraphAccess& graph, std::uint64_t node,
                                               core::Direction dir,
                                               std::span<const std::string> types) {
  try {
    if (types.empty()) return graph.adjacent_pairs(node, dir, std::nullopt);
    std::vector<core::AdjacentEdge> steps;
    for (const std::string& t : types) {
      auto part = graph.adjacent_pairs(node, dir, t);
      steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

std::optional<std::unordered_set<std::uint32_t>> type_id_filter(
    const core::GraphAccess& graph, std::span<const std::string> types) {
  if (types.empty()) return std::nullopt;
  std::unordered_set<std::uint32_t> ids;
  for (const std::string& t : types) {
    if (auto id = graph.interner().lookup(t)) ids.insert(*id);
  }
  return ids;
}

namespace {

// Bytes of one relationship or node on the path with its entry in the sets, and of one
// extension waiting.
constexpr std::size_t kStepBytes = sizeof(core::AdjacentEdge) + 40;
constexpr std::size_t kPendingBytes = sizeof(core::AdjacentEdge);

}  // namespace

VarLengthPaths::VarLengthPaths(const core::GraphAccess& graph, std::uint64_t start,
                               core::Direction dir, std::span<const std::string> types,
                               std::uint64_t min_hops, std::optional<std::uint64_t> max_hops,
                               std::optional<std::uint64_t> only_end)
    : graph_(graph),
      dir_(dir),
      types_(types),
      min_hops_(min_hops),
      max_hops_(max_hops),
      only_end_(only_end),
      start_(start) {
  const eval::QueryContext* ctx = eval::current_query_context();
  mode_ = ctx != nullptr ? ctx->pattern_mode : eval::PatternMode::Trail;
  if (!max_hops_ && mode_ == eval::PatternMode::Walk) max_hops_ = kWalkModeMaxHops;
  if (mode_ == eval::PatternMode::Acyclic) nodes_.insert(start);
}

VarLengthPaths::~VarLengthPaths() = default;

void VarLengthPaths::hold(std::size_t bytes) {
  held_bytes_ += bytes;
  held_.add(bytes);
  if (held_bytes_ >= next_memory_check_) {
    // Measured by what the walk holds, not by how many steps it took: the sampled check alone
    // would see a wide walk's waiting extensions too late.
    eval::check_memory_now();
    next_memory_check_ = held_bytes_ + kMemoryCheckStep;
  }
}

void VarLengthPaths::release(std::size_t bytes) {
  held_bytes_ -= bytes;
  held_.sub(bytes);
  next_memory_check_ = std::min(next_memory_check_, held_bytes_ + kMemoryCheckStep);
}

bool VarLengthPaths::enter() {
  if ((++steps_ & 4095) == 0) eval::check_query_limits();
  const std::uint64_t end = path_.empty() ? start_ : path_.back().neighbor_id;
  std::vector<core::AdjacentEdge> next;
  if (!max_hops_ || path_.size() < *max_hops_) {
    const std::vector<core::AdjacentEdge> entries = adjacent_steps(graph_, end, dir_, types_);
    extended_.clear();
    for (const core::AdjacentEdge& e : entries) {
      if (!extended_.insert(e.edge_id).second) continue;
      if (mode_ != eval::PatternMode::Walk && rels_.count(e.edge_id) != 0) continue;
      if (mode_ == eval::PatternMode::Acyclic && nodes_.count(e.neighbor_id) != 0) continue;
      next.push_back(e);
    }
  }
  hold(next.capacity() * kPendingBytes);
  pending_.push_back(std::move(next));
  return path_.size() >= min_hops_ && (!only_end_ || end == *only_end_);
}

bool VarLengthPaths::next(VarLengthPath& out) {
  try {
    while (true) {
      if (entering_) {
        entering_ = false;
        if (enter()) {
          out.end = path_.empty() ? start_ : path_.back().neighbor_id;
          out.steps = path_;
          return true;
        }
        continue;
      }
      if (pending_.empty()) return false;
      std::vector<core::AdjacentEdge>& waiting = pending_.back();
      if (waiting.empty()) {
        // Every extension of the path's last node taken: one step back.
        release(waiting.capacity() * kPendingBytes);
        pending_.pop_back();
        if (path_.empty()) continue;
        const core::AdjacentEdge last = path_.back();
        path_.pop_back();
        if (mode_ != eval::PatternMode::Walk) rels_.erase(last.edge_id);
        if (mode_ == eval::PatternMode::Acyclic) nodes_.erase(last.neighbor_id);
        release(kStepBytes);
        continue;
      }
      const core::AdjacentEdge e = waiting.back();
      waiting.pop_back();
      path_.push_back(e);
      if (mode_ != eval::PatternMode::Walk) rels_.insert(e.edge_id);
      if (mode_ == eval::PatternMode::Acyclic) nodes_.insert(e.neighbor_id);
      hold(kStepBytes);
      entering_ = true;
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

std::vector<StoredVarLengthPath> enumerate_var_length_paths(const core::GraphAccess& graph,
                                                            std::uint64_t start,
                                                            core::Direction dir,
                                                            std::span<const std::string> types,
                                                            std::uint64_t min_hops,
                                                            std::optional<std::uint64_t> max_hops) {
  VarLengthPaths paths(graph, start, dir, types, min_hops, max_hops);
  std::vector<StoredVarLengthPath> result;
  VarLengthPath path;
  while (paths.next(path)) {
    result.push_back(StoredVarLengthPath{path.end, {path.steps.begin(), path.steps.end()}});
  }
  return result;
}

std::vector<std::uint64_t> edges_connecting(const core::GraphAccess& graph, std::uint64_t start,
                                            std::uint64_t end, core::Direction dir,
                                            std::span<const std::string> types) {
  try {
    std::uint64_t scan = start, other = end;
    core::Direction scan_dir = dir;
    if (dir == core::kBoth) {
      if (start == end) scan_dir = core::kOutgoing;
    } else {
      const core::Direction opposite = dir == core::kOutgoing ? core::kIncoming : core::kOutgoing;
      std::uint64_t end_degree = 0;
      try {
        end_degree = graph.degree(end, opposite);
      } catch (const core::GraphError&) {
        end_degree = 0;
      }
      if (graph.degree(start, dir) > end_degree) {
        scan = end;
        other = start;
        scan_dir = opposite;
      }
    }
    const auto filter = type_id_filter(graph, types);
    return graph.edges_between(scan, other, scan_dir, filter ? &*filter : nullptr);
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

void expand_into(std::uint64_t start, std::uint64_t end, core::Direction dir,
                 std::span<const std::string> types,
                 const std::unordered_set<std::uint64_t>& excluded, std::size_t rel_slot,
                 std::size_t to_slot, const frame::Row& input, const core::GraphAccess& graph,
                 std::optional<std::uint64_t> limit, std::vector<frame::Row>& out) {
  try {
    for (std::uint64_t id : edges_connecting(graph, start, end, dir, types)) {
      if (excluded.count(id) != 0) continue;
      const core::EdgeRef edge = graph.get_edge(id);
      frame::Row row = frame::clone_row(input.slots());
      row[rel_slot] =
          frame::SlotValue::edge_ref(EdgeRefValue{id, edge->type_id, edge->source, edge->target});
      row[to_slot] = frame::SlotValue::node_ref(end);
      out.push_back(std::move(row));
      if (reached(out, limit)) return;
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

std::optional<frame::Row> var_length_path_row(std::span<const frame::SlotValue> row,
                                              const VarLengthPath& path,
                                              std::optional<std::uint64_t> bound_end,
                                              const std::unordered_set<std::uint64_t>& excluded,
                                              std::size_t rel_slot, std::size_t to_slot,
                                              const ast::HopRange& range) {
  // A bound end node admits only the paths that reach it, and is not rebound.
  if (bound_end && path.end != *bound_end) return std::nullopt;
  if (!excluded.empty()) {
    for (const core::AdjacentEdge& e : path.steps) {
      if (excluded.count(e.edge_id) != 0) return std::nullopt;
    }
  }
  if (range.list_unread) {
    frame::Row copy = frame::clone_row(row);
    copy[rel_slot] = frame::SlotValue::null();
    copy[to_slot] = frame::SlotValue::node_ref(path.end);
    return copy;
  }
  CypherValue::List rels;
  rels.reserve(path.steps.size());
  for (const core::AdjacentEdge& e : path.steps) {
    rels.push_back(
        CypherValue::edge_ref(EdgeRefValue{e.edge_id, e.type_id, e.source_id, e.target_id}));
  }
  frame::Row copy = frame::clone_row(row);
  if (range.walked_backwards) std::reverse(rels.begin(), rels.end());
  copy[rel_slot] = frame::SlotValue::boxed(CypherValue::list(std::move(rels)));
  copy[to_slot] = frame::SlotValue::node_ref(path.end);
  return copy;
}

std::vector<frame::Row> expand_rows(operators::PhysicalOperator& input, const ExpandRequest& req,
                                    const core::GraphAccess& graph,
                                    const frame::FrameLayout& layout) {
  const std::size_t from_slot = operators::required_slot(layout, req.from);
  const std::size_t rel_slot = operators::required_slot(layout, req.rel);
  const std::size_t to_slot = operators::required_slot(layout, req.to);
  std::vector<std::size_t> bound_slots;
  for (const std::string& name : req.bound_rels) {
    if (auto s = layout.slot_of(name)) bound_slots.push_back(*s);
  }
  std::vector<frame::Row> out;
  if (reached(out, req.limit)) return out;
  std::vector<frame::Row> drained;
  if (!req.limit) drained = operators::drain_operator(input, graph, layout);
  std::size_t drained_pos = 0;
  auto next_input = [&]() -> std::optional<frame::Row> {
    if (!req.limit) {
      if (drained_pos >= drained.size()) return std::nullopt;
      return std::move(drained[drained_pos++]);
    }
    return input.next(graph, layout);
  };
  const std::uint64_t min_hops = req.range && req.range->min ? *req.range->min : 1;
  const std::optional<std::uint64_t> max_hops =
      req.range && req.range->max ? std::optional<std::uint64_t>(*req.range->max) : std::nullopt;
  std::unordered_set<std::uint64_t> excluded;
  std::unordered_set<std::uint64_t> seen;
  while (auto row = next_input()) {
    const frame::SlotValue& from = (*row)[from_slot];
    if (from.is_null()) continue;
    const std::uint64_t start = eval::slot_node_id(from);
    eval::collect_bound_relationship_ids(row->slots(), bound_slots, excluded);
    const std::optional<std::uint64_t> bound_end = eval::slot_bound_node((*row)[to_slot]);
    if (!req.range) {
      if (bound_end) {
        expand_into(start, *bound_end, req.direction, req.types, excluded, rel_slot, to_slot, *row,
                    graph, req.limit, out);
      } else {
        seen.clear();
        const std::vector<core::AdjacentEdge> steps =
            adjacent_steps(graph, start, req.direction, req.types);
        if (steps.size() > 1) graph.prefetch_neighbors(steps);
        for (const core::AdjacentEdge& e : steps) {
          if (!seen.insert(e.edge_id).second || excluded.count(e.edge_id) != 0) continue;
          frame::Row copy = frame::clone_row(row->slots());
          copy[rel_slot] = edge_slot(e);
          copy[to_slot] = frame::SlotValue::node_ref(e.neighbor_id);
          out.push_back(std::move(copy));
          if (reached(out, req.limit)) return out;
        }
      }
    } else {
      VarLengthPaths paths(graph, start, req.direction, req.types, min_hops, max_hops, bound_end);
      VarLengthPath path;
      while (paths.next(path)) {
        std::optional<frame::Row> copy = var_length_path_row(
            row->slots(), path, bound_end, excluded, rel_slot, to_slot, *req.range);
        if (!copy) continue;
        out.push_back(std::move(*copy));
        if (reached(out, req.limit)) return out;
      }
    }
    if (reached(out, req.limit)) return out;
  }
  return out;
}

}  // namespace lumivale::cypher::operators
