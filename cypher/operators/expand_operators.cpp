// Single-hop streaming expansion.
#include "cypher/operators/expand_operators.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/operators/expand_rows.h"
#include "cypher/operators/parallel_traversal.h"
#include "cypher/operators/trail_ends.h"

namespace lumivale::cypher::operators {

StepSlots::StepSlots(const ExpandStep& step, const frame::FrameLayout& layout)
    : from(required_slot(layout, step.from)),
      rel(required_slot(layout, step.rel)),
      to(required_slot(layout, step.to)),
      types(distinct_types(step.types)),
      type_ids(types.size(), std::nullopt) {
  for (const std::string& name : step.bound_rels) {
    if (auto slot = layout.slot_of(name)) bound_rels.push_back(*slot);
  }
}

std::optional<StepSlots::Ends> StepSlots::ends(
    const frame::Row& row, std::unordered_set<std::uint64_t>& bound_rel_ids) const {
  const frame::SlotValue& start = row[from];
  if (start.is_null()) return std::nullopt;
  Ends out{eval::slot_node_id(start), eval::slot_bound_node(row[to])};
  eval::collect_bound_relationship_ids(row.slots(), bound_rels, bound_rel_ids);
  return out;
}

void StepSlots::bind(frame::Row& row, const core::AdjacentEdge& pair) const {
  row[rel] = frame::SlotValue::edge_ref(
      EdgeRefValue{pair.edge_id, pair.type_id, pair.source_id, pair.target_id});
  row[to] = frame::SlotValue::node_ref(pair.neighbor_id);
}

void ExpandCandidates::resolve(const frame::FrameLayout& layout) {
  if (resolved_) return;
  slots_ = StepSlots(step_, layout);
  resolved_ = true;
}

std::vector<std::string> distinct_types(std::span<const std::string> types) {
  // A type listed again adds only relationships already listed: its first place decides.
  std::vector<std::string> out;
  for (const std::string& type : types) {
    if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(type);
  }
  return out;
}

void append_steps_by_type(const core::GraphAccess& graph, std::uint64_t start, core::Direction dir,
                          std::span<const std::string> types,
                          std::vector<std::optional<std::uint32_t>>& type_ids,
                          std::vector<core::AdjacentEdge>& out) {
  try {
    if (types.empty()) {
      graph.append_adjacent_pairs(start, dir, std::nullopt, out);
      return;
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
      // Ids are looked up once; a name not interned yet is looked up again next time, since the
      // statement may create it meanwhile.
      if (!type_ids[i]) type_ids[i] = graph.interner().lookup(types[i]);
      if (type_ids[i]) {
        graph.append_adjacent_pairs(start, dir, *type_ids[i], out);
      } else {
        (void)graph.degree(start, dir);  // a missing start node still fails
      }
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

bool ExpandCandidates::load(const core::GraphAccess& graph, const frame::Row& row) {
  pending_.clear();
  position_ = 0;
  const std::optional<StepSlots::Ends> ends = slots_.ends(row, bound_rel_ids_);
  if (!ends) return false;
  if (!seen_rels_.empty()) seen_rels_.clear();
  load_candidates(graph, ends->start, ends->end);
  return true;
}

const core::AdjacentEdge* ExpandCandidates::next() {
  while (position_ < pending_.size()) {
    const core::AdjacentEdge& pair = pending_[position_++];
    // With distinct types a relationship is listed twice only as a self-loop walked both ways.
    if (pair.source_id == pair.target_id && !seen_rels_.insert(pair.edge_id).second) continue;
    if (!bound_rel_ids_.empty() && bound_rel_ids_.count(pair.edge_id) != 0) continue;
    return &pair;
  }
  return nullptr;
}

void ExpandCandidates::load_candidates(const core::GraphAccess& graph, std::uint64_t start,
                                       std::optional<std::uint64_t> end) {
  if (!end) {
    append_steps_by_type(graph, start, step_.direction, slots_.types, slots_.type_ids, pending_);
    // The rows made from them go on to read their end nodes: those loads overlap from here.
    if (pending_.size() > 1) graph.prefetch_neighbors(pending_);
    return;
  }
  try {
    for (std::uint64_t id :
         operators::edges_connecting(graph, start, *end, step_.direction, slots_.types)) {
      if (bound_rel_ids_.count(id) != 0) continue;
      const core::EdgeRef edge = graph.get_edge(id);
      pending_.push_back({id, *end, edge->source, edge->target, edge->type_id});
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
}

std::optional<frame::Row> StreamingExpand::pull_input(const core::GraphAccess& graph,
                                                      const frame::FrameLayout& layout) {
  if (tests_ && !tests_->prepared()) {
    // The tests choose their index use by the input's size: look that far ahead first.
    while (lookahead_.size() < kLargeExpandInput) {
      std::optional<frame::Row> row = input_->next(graph, layout);
      if (!row) break;
      lookahead_.push_back(std::move(*row));
    }
    tests_->prepare(graph, lookahead_.size() >= kLargeExpandInput);
  }
  if (lookahead_next_ < lookahead_.size()) {
    frame::Row row = std::move(lookahead_[lookahead_next_++]);
    if (lookahead_next_ == lookahead_.size()) {
      lookahead_.clear();
      lookahead_.shrink_to_fit();
      lookahead_next_ = 0;
    }
    return row;
  }
  return input_->next(graph, layout);
}

std::optional<frame::Row> StreamingExpand::next(const core::GraphAccess& graph,
                                                const frame::FrameLayout& layout) {
  candidates_.resolve(layout);
  while (true) {
    if (limit_hint_ && emitted_ >= *limit_hint_) return std::nullopt;
    while (const core::AdjacentEdge* pair = candidates_.next()) {
      if (tests_) {
        if ((++examined_ & 4095) == 0) eval::check_deadline();
        if (!tests_->admits(graph, *pair)) continue;
      }
      // The start row's last step takes the row itself instead of a copy.
      frame::Row row =
          candidates_.done() ? std::move(*current_) : frame::clone_row(current_->slots());
      candidates_.bind(row, *pair);
      if (tests_ && !tests_->keeps(row, graph, layout)) continue;
      ++emitted_;
      return row;
    }
    auto input = pull_input(graph, layout);
    if (!input) return std::nullopt;
    if ((emitted_ & 4095) == 0) eval::check_deadline();
    if (!candidates_.load(graph, *input)) continue;
    current_ = std::move(input);
  }
}

RangeExpand::RangeExpand(OperatorPtr input, ExpandStep step, ast::HopRange range,
                         std::vector<const ast::Expr*> end_tests)
    : input_(std::move(input)), step_(step), range_(range), end_tests_(std::move(end_tests)) {}

RangeExpand::~RangeExpand() = default;

std::optional<frame::Row> RangeExpand::next(const core::GraphAccess& graph,
                                            const frame::FrameLayout& layout) {
  if (!prepared_) {
    slots_ = StepSlots(step_, layout);
    prepared_ = true;
  }
  const std::uint64_t min_hops = range_.min ? *range_.min : 1;
  const std::optional<std::uint64_t> max_hops =
      range_.max ? std::optional<std::uint64_t>(*range_.max) : std::nullopt;
  VarLengthPath path;
  while (true) {
    while (paths_ && paths_->next(path)) {
      if (probe_) {
        // A path whose end fails a test never gets its list built: a walk over a long chain
        // costs its length, not the square of it.
        if (bound_end_ && path.end != *bound_end_) continue;
        (*probe_)[slots_.to] = frame::SlotValue::node_ref(path.end);
        bool kept = true;
        for (const ast::Expr* test : end_tests_) {
          if (!eval::condition_truth(eval::eval_expr(*test, *probe_, graph, layout))
                   .value_or(false)) {
            kept = false;
            break;
          }
        }
        if (!kept) continue;
      }
      std::optional<frame::Row> admitted = var_length_path_row(
          current_->slots(), path, bound_end_, excluded_, slots_.rel, slots_.to, range_);
      if (!admitted) continue;
      frame::Row copy = std::move(*admitted);
      // A consumer may keep every path (a sort, a collect): the memory is measured each time
      // another few megabytes of paths have gone out, whatever their count.
      emitted_bytes_ += kRowBytes + path.steps.size() * kRelationshipBytes;
      if (emitted_bytes_ >= next_memory_check_) {
        eval::check_memory_now();
        next_memory_check_ = emitted_bytes_ + kMemoryCheckStep;
      }
      return copy;
    }
    paths_.reset();
    auto row = input_->next(graph, layout);
    if (!row) {
      current_.reset();
      return std::nullopt;
    }
    const std::optional<StepSlots::Ends> ends = slots_.ends(*row, excluded_);
    if (!ends) continue;
    bound_end_ = ends->end;
    current_ = std::move(row);
    if (!end_tests_.empty()) {
      probe_ = frame::clone_row(current_->slots());
      (*probe_)[slots_.rel] = frame::SlotValue::null();
    }
    paths_ = std::make_unique<VarLengthPaths>(graph, ends->start, step_.direction, step_.types,
                                              min_hops, max_hops, bound_end_);
  }
}

std::vector<frame::Row> DistinctExpand::compute_rows(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout) {
  std::vector<frame::Row> input = drain_operator(*input_, graph, layout);
  const auto filter = operators::type_id_filter(graph, spec_.types);
  std::optional<std::uint32_t> label_id;
  if (spec_.target_label) {
    label_id = graph.interner().lookup(*spec_.target_label);
    if (!label_id) return {};
  }
  // The walk runs on the view's base graph when it offers one (asking for it changes nothing);
  // that graph takes concurrent reads, so its frontiers may be expanded on the pool.
  const core::GraphAccess* base =
      spec_.parallel ? const_cast<core::GraphAccess&>(graph).base_access() : nullptr;
  ReachRequest request{spec_.direction, filter ? &*filter : nullptr, spec_.min_hops, spec_.max_hops,
                       base != nullptr};
  const std::size_t from_slot = required_slot(layout, spec_.from);
  const std::size_t to_slot = required_slot(layout, spec_.to);
  std::unordered_set<std::uint64_t> global_seen;
  std::vector<frame::Row> out;
  std::optional<TrailEnds> trails;
  if (spec_.trail) {
    trails.emplace(spec_.direction, distinct_types(spec_.types),
                   static_cast<std::uint32_t>(spec_.max_hops));
  }
  std::vector<std::uint64_t> walked;
  try {
    for (const frame::Row& row : input) {
      if (row[from_slot].is_null()) continue;
      const std::uint64_t start = eval::slot_node_id(row[from_slot]);
      if (!trails) walked = reachable_nodes(base ? *base : graph, start, request);
      for (std::uint64_t node : trails ? trails->ends(graph, start) : walked) {
        if (spec_.global_dedup && !global_seen.insert(node).second) continue;
        if (label_id) {
          bool has = false;
          try {
            has = graph.has_label(node, *label_id);
          } catch (const core::GraphError&) {
            has = false;
          }
          if (!has) continue;
        }
        frame::Row copy = frame::clone_row(row.slots());
        copy[to_slot] = frame::SlotValue::node_ref(node);
        if (spec_.target_filter != nullptr &&
            !eval::condition_truth(eval::eval_expr(*spec_.target_filter, copy, graph, layout))
                 .value_or(false)) {
          continue;
        }
        out.push_back(std::move(copy));
      }
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  return out;
}

}  // namespace lumivale::cypher::operators
