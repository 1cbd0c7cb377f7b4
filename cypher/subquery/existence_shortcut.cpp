#include "cypher/subquery/existence_shortcut.h"

#include <algorithm>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/ast/pattern.h"
#include "cypher/eval/slot_entities.h"

namespace lumivale::cypher::subquery {
namespace {

thread_local std::size_t t_answers = 0;

bool node_fits_walk(const ast::NodePattern& node) {
  return !node.properties && node.dynamic_labels.empty() && !node.where_pred;
}

bool rel_fits_walk(const ast::RelPattern& rel) {
  return !rel.range && !rel.qpp_group && rel.dynamic_types.empty() && !rel.properties &&
         !rel.where_pred && rel.types.size() <= 1 && !rel.wshortest_weight &&
         !rel.wshortest_cost_var;
}

core::Direction core_direction(ast::PatternDirection d, bool reversed) {
  switch (d) {
    case ast::PatternDirection::Outgoing:
      return reversed ? core::kIncoming : core::kOutgoing;
    case ast::PatternDirection::Incoming:
      return reversed ? core::kOutgoing : core::kIncoming;
    case ast::PatternDirection::Both:
      break;
  }
  return core::kBoth;
}

// Scratch of one walk: the node and relationship at every depth and the adjacency read there.
// A walk evaluates no expression, so nothing re-enters it on this thread.
// A free position or name (no node id reaches it).
constexpr std::uint64_t kFree = ~std::uint64_t{0};

struct WalkScratch {
  std::vector<std::uint64_t> held;   // per pattern name, kFree when free
  std::vector<std::uint64_t> bound;  // per position, kFree when free
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint64_t> rels;
  std::vector<std::vector<core::AdjacentEdge>> adjacency;
};
thread_local WalkScratch t_scratch;

}  // namespace

std::optional<ExistenceShortcut> ExistenceShortcut::from_clause(const ast::MatchClause& clause) {
  if (clause.where_clause || !clause.hints.empty() || clause.search) return std::nullopt;
  if (clause.pattern.parts.size() != 1) return std::nullopt;
  const ast::PatternPart& part = clause.pattern.parts.front();
  if (part.variable || part.shortest_path.kind != ast::ShortestPathKind::Kind::None ||
      part.path_mode != ast::PathMode::Trail || !part.qpp_list_groups.empty() ||
      part.path_selector_limit) {
    return std::nullopt;
  }
  const ast::PatternElement& element = part.element;
  if (element.chain.empty() || element.chain.size() > kMaxSteps) return std::nullopt;
  if (!node_fits_walk(element.node)) return std::nullopt;
  ExistenceShortcut out;
  const auto note_node = [&](const ast::NodePattern& node) {
    if (node.variable && std::find(out.node_names_.begin(), out.node_names_.end(),
                                   *node.variable) == out.node_names_.end()) {
      out.node_names_.push_back(*node.variable);
    }
  };
  note_node(element.node);
  for (const ast::PatternChain& step : element.chain) {
    if (!rel_fits_walk(step.rel) || !node_fits_walk(step.node)) return std::nullopt;
    note_node(step.node);
    if (step.rel.variable) {
      // A relationship named twice, or named like a node, is the planned body's question.
      if (std::find(out.rel_names_.begin(), out.rel_names_.end(), *step.rel.variable) !=
          out.rel_names_.end()) {
        return std::nullopt;
      }
      out.rel_names_.push_back(*step.rel.variable);
    }
  }
  for (const std::string& rel : out.rel_names_) {
    if (std::find(out.node_names_.begin(), out.node_names_.end(), rel) != out.node_names_.end()) {
      return std::nullopt;
    }
  }
  out.forward_ = out.oriented(element, false);
  out.backward_ = out.oriented(element, true);
  return out;
}

ExistenceShortcut::Walk ExistenceShortcut::oriented(const ast::PatternElement& element,
                                                    bool reversed) {
  std::vector<const ast::NodePattern*> nodes = {&element.node};
  for (const ast::PatternChain& step : element.chain) nodes.push_back(&step.node);
  Walk walk;
  const std::size_t k = element.chain.size();
  for (std::size_t i = 0; i <= k; ++i) {
    const ast::NodePattern& node = *nodes[reversed ? k - i : i];
    Position p;
    p.labels = node.labels;
    if (node.variable) {
      p.name = static_cast<std::size_t>(
          std::find(node_names_.begin(), node_names_.end(), *node.variable) - node_names_.begin());
      for (std::size_t j = 0; j < i; ++j) {
        if (walk.positions[j].name == p.name) {
          p.same_as = j;
          break;
        }
      }
    }
    walk.positions.push_back(std::move(p));
  }
  for (std::size_t i = 0; i < k; ++i) {
    const ast::RelPattern& rel = element.chain[reversed ? k - 1 - i : i].rel;
    Step s;
    s.direction = core_direction(rel.direction, reversed);
    if (!rel.types.empty()) s.type = rel.types.front();
    walk.steps.push_back(std::move(s));
  }
  return walk;
}

bool ExistenceShortcut::resolve(Walk& walk, const core::GraphAccess& graph) {
  const core::Interner& interner = graph.interner();
  if (walk.resolved_in == &interner) return true;
  walk.label_ids.assign(walk.positions.size(), {});
  walk.type_ids.assign(walk.steps.size(), std::nullopt);
  for (std::size_t i = 0; i < walk.positions.size(); ++i) {
    for (const std::string& label : walk.positions[i].labels) {
      const std::optional<std::uint32_t> id = interner.lookup(label);
      if (!id) return false;
      walk.label_ids[i].push_back(*id);
    }
  }
  for (std::size_t i = 0; i < walk.steps.size(); ++i) {
    if (!walk.steps[i].type) continue;
    const std::optional<std::uint32_t> id = interner.lookup(*walk.steps[i].type);
    if (!id) return false;
    walk.type_ids[i] = *id;
  }
  // Only a complete resolution is kept: a name missing now may be created later.
  walk.resolved_in = &interner;
  return true;
}

const std::vector<std::size_t>* ExistenceShortcut::slots_in(
    const frame::FrameLayout& layout) const {
  SlotCache& c = slot_cache_;
  const std::size_t count = node_names_.size() + rel_names_.size();
  const auto name_at = [&](std::size_t i) -> const std::string& {
    return i < node_names_.size() ? node_names_[i] : rel_names_[i - node_names_.size()];
  };
  if (c.layout == &layout && c.layout_size == layout.size() && c.slots.size() == count) {
    bool same = true;
    for (std::size_t i = 0; i < count && same; ++i) {
      same = c.slots[i] < layout.size() && layout.names()[c.slots[i]] == name_at(i);
    }
    if (same) return &c.slots;
  }
  c = SlotCache{};
  std::vector<std::size_t> slots;
  slots.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto slot = layout.slot_of(name_at(i));
    if (!slot) return nullptr;
    slots.push_back(*slot);
  }
  c = SlotCache{&layout, layout.size(), std::move(slots)};
  return &c.slots;
}

std::optional<bool> ExistenceShortcut::answer(const frame::Row& row,
                                              const frame::FrameLayout& layout,
                                              const core::GraphAccess& graph) const {
  // Slots read by name only when the layout lacks a name (it is then free).
  const std::vector<std::size_t>* cached = slots_in(layout);
  const auto slot_at = [&](std::size_t i, const std::string& name) -> std::optional<std::size_t> {
    if (cached != nullptr) return (*cached)[i];
    return layout.slot_of(name);
  };
  for (std::size_t r = 0; r < rel_names_.size(); ++r) {
    const auto slot = slot_at(node_names_.size() + r, rel_names_[r]);
    if (slot && *slot < row.size() && !row[*slot].is_null()) return std::nullopt;
  }
  // The node each pattern name holds, none for a free name.
  std::vector<std::uint64_t>& held = t_scratch.held;
  held.assign(node_names_.size(), kFree);
  for (std::size_t n = 0; n < node_names_.size(); ++n) {
    const auto slot = slot_at(n, node_names_[n]);
    if (!slot || *slot >= row.size()) continue;
    if (row[*slot].is_null()) {
      if (outer_scope_ &&
          std::binary_search(outer_scope_->begin(), outer_scope_->end(), node_names_[n])) {
        return false;  // an outer node that is null matches nothing
      }
      continue;
    }
    const std::optional<std::uint64_t> node = eval::slot_bound_node(row[*slot]);
    if (!node) return std::nullopt;
    held[n] = *node;
  }
  const auto held_at = [&](const Position& p) { return p.name ? held[*p.name] : kFree; };
  Walk* walk = nullptr;
  if (held_at(forward_.positions.front()) != kFree) {
    walk = &forward_;
  } else if (held_at(backward_.positions.front()) != kFree) {
    walk = &backward_;
  } else {
    return std::nullopt;
  }
  ++t_answers;
  if (!resolve(*walk, graph)) return false;
  std::vector<std::uint64_t>& bound = t_scratch.bound;
  bound.resize(walk->positions.size());
  for (std::size_t i = 0; i < bound.size(); ++i) bound[i] = held_at(walk->positions[i]);
  try {
    return search(*walk, bound.data(), graph);
  } catch (const core::GraphError&) {
    return false;
  }
}

bool ExistenceShortcut::search(const Walk& walk, const std::uint64_t* bound,
                               const core::GraphAccess& graph) {
  const std::size_t k = walk.steps.size();
  WalkScratch& s = t_scratch;
  s.nodes.resize(k + 1);
  s.rels.resize(k);
  if (s.adjacency.size() < k) s.adjacency.resize(k);
  const auto fits = [&](std::size_t i, std::uint64_t node) {
    if (bound[i] != kFree && node != bound[i]) return false;
    const std::optional<std::size_t> same_as = walk.positions[i].same_as;
    if (same_as && node != s.nodes[*same_as]) return false;
    for (std::uint32_t label : walk.label_ids[i]) {
      if (!graph.has_label(node, label)) return false;
    }
    return true;
  };
  s.nodes[0] = bound[0];
  if (!fits(0, s.nodes[0])) return false;
  // Depth-first over the steps; next[i] is the adjacency entry tried next at depth i.
  std::uint64_t next[kMaxSteps];
  std::size_t depth = 0;
  s.adjacency[0].clear();
  graph.append_adjacent_pairs(s.nodes[0], walk.steps[0].direction, walk.type_ids[0],
                              s.adjacency[0]);
  next[0] = 0;
  while (true) {
    std::vector<core::AdjacentEdge>& candidates = s.adjacency[depth];
    bool advanced = false;
    while (next[depth] < candidates.size()) {
      const core::AdjacentEdge& e = candidates[next[depth]++];
      if (std::find(s.rels.begin(), s.rels.begin() + depth, e.edge_id) != s.rels.begin() + depth) {
        continue;
      }
      if (!fits(depth + 1, e.neighbor_id)) continue;
      s.rels[depth] = e.edge_id;
      s.nodes[depth + 1] = e.neighbor_id;
      if (depth + 1 == k) return true;
      ++depth;
      s.adjacency[depth].clear();
      graph.append_adjacent_pairs(s.nodes[depth], walk.steps[depth].direction, walk.type_ids[depth],
                                  s.adjacency[depth]);
      next[depth] = 0;
      advanced = true;
      break;
    }
    if (advanced) continue;
    if (depth == 0) return false;
    --depth;
  }
}

std::size_t existence_shortcut_answers() { return t_answers; }

}  // namespace lumivale::cypher::subquery
