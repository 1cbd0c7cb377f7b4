// The write transaction's data changes. Each prepares what it can before holding readers off
// (memory check, before-images, logical-operation copies, lookups), makes the store's change in
// one writer section and, only once the store accepted it, keeps its undo entry, versions and
// logical operation.
#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "core/graph/graph_error.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"

namespace lumivale::core {
namespace {

constexpr std::uint64_t kNodeBytes = 128, kLabelBytes = 32, kEdgeBytes = 88, kPropertyBytes = 16;

// Adds the relationship `id` of `type` without properties to the run of creations that ends the
// log, when it continues that run (the next id, the same type, room left) and the run lies above
// `floor`, the last entry a savepoint keeps apart; false when it starts a new entry.
bool extend_edge_run(std::vector<LogOp>& log, std::size_t floor, std::uint64_t id,
                     std::uint64_t source, std::uint64_t target, std::string_view type) {
  if (log.size() <= floor) return false;
  auto* run = std::get_if<LogOp::CreateEdges>(&log.back().op());
  if (run == nullptr || run->first_id + run->count() != id ||
      run->count() >= LogOp::kMaxEdgeRun || run->edge_type != type) {
    return false;
  }
  run->ends.push_back(source);
  run->ends.push_back(target);
  return true;
}

// Where a relationship sits in its endpoints' lists now.
GraphStore::AdjPositions positions_of(const GraphStore& g, const EdgeRecord& edge) {
  return {g.outgoing().position(edge.source, edge.id).value_or(SIZE_MAX),
          g.incoming().position(edge.target, edge.id).value_or(SIZE_MAX)};
}

// How many of `count` records of `bytes_each` a reservation may take ahead under the limit.
std::uint64_t within_memory_limit(std::uint64_t count, std::uint64_t bytes_each,
                                  std::optional<std::uint64_t> limit, const GraphStore& graph) {
  if (!limit) return count;
  const std::uint64_t used = graph.memory_estimate();
  return std::min(count, used < *limit ? (*limit - used) / bytes_each : 0);
}

// Calls `make` on each relationship to create, what it touches (far apart in the node table and
// the lists) loaded into the cache ahead in two stages: the ends' id-table places and list slots
// kFar relationships ahead, then, those loaded, the places the lists take the entries kNear
// ahead.
template <class Item, class Make>
void for_each_with_ends_ahead(const GraphStore& g, std::span<Item> items, Make make) {
  constexpr std::size_t kFar = 16, kNear = 8;
  const std::size_t n = items.size();
  for (std::size_t i = 0; i < std::min(kFar, n); ++i) {
    g.prefetch_edge_ends(items[i].source, items[i].target);
  }
  for (std::size_t i = 0; i < std::min(kNear, n); ++i) {
    g.prefetch_edge_appends(items[i].source, items[i].target);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kFar < n) g.prefetch_edge_ends(items[i + kFar].source, items[i + kFar].target);
    if (i + kNear < n) g.prefetch_edge_appends(items[i + kNear].source, items[i + kNear].target);
    make(items[i]);
  }
}

}  // namespace

std::uint64_t WriteTx::create_node(const std::vector<std::string>& labels, PropertyMap props) {
  check_open();
  check_memory(kNodeBytes + kLabelBytes * labels.size() + kPropertyBytes * props.size());
  StripeWriteGuard open = section();
  return create_node_in_section(labels, std::move(props));
}

std::uint64_t WriteTx::create_edge(std::uint64_t source, std::uint64_t target,
                                   std::string_view type, PropertyMap props) {
  check_open();
  check_memory(kEdgeBytes + kPropertyBytes * props.size());
  StripeWriteGuard open = section();
  return create_edge_in_section(source, target, type, std::move(props));
}

// What every creation of a node notes once the store has made it: the transaction's own sets, the
// redo operation (now that the id is known) and the creation's version.
std::uint64_t WriteTx::node_made(std::uint64_t id, std::optional<LogOp::CreateNode>& op) {
  note_node_created(id);
  created_nodes_.insert(id);
  if (segmented_) fresh_nodes_.insert(id);
  if (op) {
    op->id = id;
    log_node_creation(std::move(*op));
  }
  record_node_created(id);
  return id;
}

namespace {

// Whether a node's properties may join a run: at least one, each a scalar or a short text.
bool fits_node_run(const LogPropertyList& props) {
  if (props.empty()) return false;
  for (const auto& [key, value] : props) {
    switch (value.kind()) {
      case PropertyKind::Null:
      case PropertyKind::Bool:
      case PropertyKind::Int:
      case PropertyKind::Float:
      case PropertyKind::DateTime:
      case PropertyKind::Duration:
      case PropertyKind::Point2D:
      case PropertyKind::Point3D:
        break;
      case PropertyKind::String:
        if (value.as_string().size() > LogOp::kMaxRunText) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

template <class Keys>
bool same_keys(const Keys& keys, const LogPropertyList& props) {
  if (keys.size() != props.size()) return false;
  for (std::size_t i = 0; i < props.size(); ++i) {
    if constexpr (std::is_same_v<Keys, LogPropertyList>) {
      if (keys[i].first != props[i].first) return false;
    } else {
      if (keys[i] != props[i].first) return false;
    }
  }
  return true;
}

}  // namespace

void WriteTx::log_node_creation(LogOp::CreateNode op) {
  if (op_log_.size() > log_merge_floor_ && fits_node_run(op.properties)) {
    LogOp::Variant& last = op_log_.back().op();
    if (auto* run = std::get_if<LogOp::CreateNodes>(&last);
        run != nullptr && run->first_id + run->count() == op.id &&
        run->values.size() + op.properties.size() <= LogOp::kMaxNodeRunValues &&
        same_keys(run->keys, op.properties) && run->labels == op.labels) {
      for (auto& entry : op.properties) run->values.push_back(std::move(entry.second));
      return;
    }
    if (auto* single = std::get_if<LogOp::CreateNode>(&last);
        single != nullptr && single->id + 1 == op.id && same_keys(single->properties, op.properties) &&
        single->labels == op.labels && fits_node_run(single->properties)) {
      LogOp::CreateNodes run{single->id, std::move(single->labels), {}, {}};
      run.keys.reserve(op.properties.size());
      run.values.reserve(op.properties.size() * 2);
      for (auto& entry : single->properties) {
        run.keys.push_back(std::move(entry.first));
        run.values.push_back(std::move(entry.second));
      }
      for (auto& entry : op.properties) run.values.push_back(std::move(entry.second));
      op_log_.back() = LogOp(std::move(run));
      return;
    }
  }
  log(std::move(op));
}

void WriteTx::log_edge_creation(LogOp::CreateEdge op) {
  if (op.properties.empty() && op_log_.size() > log_merge_floor_) {
    if (extend_edge_run(op_log_, log_merge_floor_, op.id, op.source, op.target, op.edge_type)) {
      return;
    }
    LogOp::Variant& last = op_log_.back().op();
    if (auto* single = std::get_if<LogOp::CreateEdge>(&last);
        single != nullptr && single->id + 1 == op.id && single->properties.empty() &&
        single->edge_type == op.edge_type) {
      LogOp::CreateEdges run{single->id, std::move(single->edge_type),
                             {single->source, single->target, op.source, op.target}};
      op_log_.back() = LogOp(std::move(run));
      return;
    }
  }
  log(std::move(op));
}

std::uint64_t WriteTx::edge_made(std::uint64_t id, std::optional<LogOp::CreateEdge>& op) {
  note_edge_created(id);
  created_edges_.insert(id);
  if (segmented_) fresh_edges_.insert(id);
  if (op) {
    op->id = id;
    log_edge_creation(std::move(*op));
  }
  record_edge_created(id);
  return id;
}

std::uint64_t WriteTx::create_node_in_section(const std::vector<std::string>& labels,
                                              PropertyMap props) {
  std::optional<LogOp::CreateNode> op;
  if (!no_redo_log_) op = LogOp::CreateNode{0, labels, log_property_list(props)};
  const std::uint64_t id = g().create_node(labels, std::move(props));
  return node_made(id, op);
}

std::uint64_t WriteTx::create_edge_in_section(std::uint64_t source, std::uint64_t target,
                                              std::string_view type, PropertyMap props) {
  std::optional<LogOp::CreateEdge> op;
  if (!no_redo_log_) {
    op = LogOp::CreateEdge{0, source, target, std::string(type), log_property_list(props)};
  }
  const std::uint64_t id = g().create_edge(source, target, type, std::move(props));
  return edge_made(id, op);
}

void WriteTx::create_nodes(std::span<NewNode> items, std::vector<std::uint64_t>& ids) {
  check_open();
  if (items.empty()) return;
  StripeWriteGuard open = section();
  g().reserve_nodes(items.size());
  std::size_t in_section = 0;
  for (NewNode& item : items) {
    check_memory(kNodeBytes + kLabelBytes * item.labels.size() +
                 kPropertyBytes * item.props.size());
    ids.push_back(create_node_in_section(item.labels, std::move(item.props)));
    if (++in_section >= kUndoSlice) {
      shared_->stripes().let_readers_in(open);
      in_section = 0;
    }
  }
}

void WriteTx::create_edges(std::span<NewEdge> items, std::vector<std::uint64_t>& ids) {
  check_open();
  if (items.empty()) return;
  StripeWriteGuard open = section();
  g().reserve_adjacency(items.size());
  std::size_t in_section = 0;
  for_each_with_ends_ahead(g(), items, [&](NewEdge& item) {
    check_memory(kEdgeBytes + kPropertyBytes * item.props.size());
    ids.push_back(create_edge_in_section(item.source, item.target, item.type,
                                         std::move(item.props)));
    if (++in_section >= kUndoSlice) {
      shared_->stripes().let_readers_in(open);
      in_section = 0;
    }
  });
}

std::uint64_t WriteTx::create_encoded_node_in_section(std::span<const std::uint32_t> label_ids,
                                                      CompactProps props) {
  std::optional<LogOp::CreateNode> op;
  if (!no_redo_log_) {
    op = LogOp::CreateNode{0, {}, props.named_entries(g().interner())};
    for (std::uint32_t label : label_ids) op->labels.emplace_back(g().interner().name(label));
  }
  const std::uint64_t id = g().create_node_encoded(label_ids, std::move(props));
  return node_made(id, op);
}

std::uint64_t WriteTx::create_encoded_edge_in_section(std::uint32_t type_id, EncodedEdge& item) {
  std::optional<LogOp::CreateEdge> op;
  if (!no_redo_log_) {
    op = LogOp::CreateEdge{0, item.source, item.target, std::string(g().interner().name(type_id)),
                           item.props.named_entries(g().interner())};
  }
  const std::uint64_t id =
      g().create_edge_encoded(item.source, item.target, type_id, std::move(item.props));
  return edge_made(id, op);
}

void WriteTx::reserve_nodes(std::uint64_t count) {
  check_open();
  count = within_memory_limit(count, kNodeBytes, memory_limit_, g());
  if (count == 0) return;
  // The table may move: readers stay out meanwhile.
  StripeWriteGuard open = section();
  g().reserve_nodes(static_cast<std::size_t>(count));
}

void WriteTx::reserve_edges(std::uint64_t count) {
  check_open();
  count = within_memory_limit(count, kEdgeBytes, memory_limit_, g());
  if (count == 0) return;
  StripeWriteGuard open = section();
  g().reserve_edges(static_cast<std::size_t>(count));
}

void WriteTx::create_encoded_nodes(std::span<const std::uint32_t> label_ids,
                                   std::span<CompactProps> items, std::vector<std::uint64_t>& ids) {
  check_open();
  if (items.empty()) return;
  StripeWriteGuard open = section();
  g().reserve_nodes(items.size());
  std::size_t in_section = 0;
  for (CompactProps& props : items) {
    // The id table's slots for new ids lie apart from each other: loaded a few nodes ahead.
    g().nodes().prefetch(g().next_node_id() + 16);
    check_memory(kNodeBytes + kLabelBytes * label_ids.size() + kPropertyBytes * props.count());
    ids.push_back(create_encoded_node_in_section(label_ids, std::move(props)));
    if (++in_section >= kUndoSlice) {
      shared_->stripes().let_readers_in(open);
      in_section = 0;
    }
  }
}

void WriteTx::create_encoded_edges(std::uint32_t type_id, std::span<EncodedEdge> items,
                                   std::vector<std::uint64_t>& ids) {
  check_open();
  if (items.empty()) return;
  StripeWriteGuard open = section();
  g().reserve_adjacency(items.size());
  g().reserve_edges(static_cast<std::size_t>(std::count_if(
      items.begin(), items.end(), [](const EncodedEdge& item) { return !item.props.empty(); })));
  const std::string_view type_name = g().interner().name(type_id);
  std::size_t in_section = 0;
  const auto slice_made = [&](std::size_t made) {
    in_section += made;
    if (in_section >= kUndoSlice) {
      shared_->stripes().let_readers_in(open);
      in_section = 0;
    }
  };
  // The single creation's log entry without building it: most join the run before them.
  const auto log_bare = [&](std::uint64_t id, std::uint64_t source, std::uint64_t target) {
    if (no_redo_log_ || extend_edge_run(op_log_, log_merge_floor_, id, source, target, type_name)) {
      return;
    }
    log_edge_creation(LogOp::CreateEdge{id, source, target, std::string(type_name), {}});
  };
  std::vector<GraphStore::BareEdge> bare;
  const std::size_t n = items.size();
  for (std::size_t i = 0; i < n;) {
    // The items from i on, up to the end of the section's slice, that the store can take as one
    // batch: no properties, both ends nodes, ids within range and room under the memory limit.
    // Any other item goes alone, exactly as create_edges makes it (and fails as it fails).
    const std::size_t end = i + std::min(n - i, kUndoSlice - in_section);
    std::size_t j = i;
    if (type_id <= kMaxAdjTypeId) {
      for (; j < end; ++j) {
        if (j + 16 < n) {
          g().nodes().prefetch(items[j + 16].source);
          g().nodes().prefetch(items[j + 16].target);
        }
        const EncodedEdge& item = items[j];
        if (!item.props.empty() || !g().has_node(item.source) || !g().has_node(item.target)) break;
      }
    }
    std::size_t m = j - i;
    if (m > 0 && g().next_edge_id() + (m - 1) > kMaxAdjacencyId) m = 0;
    if (m > 0 && memory_limit_) {
      try {
        check_memory(m * kEdgeBytes);
      } catch (const GraphError&) {
        m = 0;
      }
    }
    if (m == 0) {
      EncodedEdge& item = items[i++];
      check_memory(kEdgeBytes + kPropertyBytes * item.props.count());
      ids.push_back(create_encoded_edge_in_section(type_id, item));
      slice_made(1);
      continue;
    }
    bare.clear();
    for (std::size_t k = i; k < i + m; ++k) bare.push_back({items[k].source, items[k].target});
    // The undo entries first: should the store fail part-way, a rollback takes out what it made.
    const std::uint64_t next = g().next_edge_id();
    for (std::size_t k = 0; k < m; ++k) note_edge_created(next + k);
    const std::uint64_t first = g().create_bare_edges(type_id, bare);
    for (std::size_t k = 0; k < m; ++k) {
      const std::uint64_t id = first + k;
      created_edges_.insert(id);
      if (segmented_) fresh_edges_.insert(id);
      log_bare(id, bare[k].source, bare[k].target);
      record_edge_created(id);
      ids.push_back(id);
    }
    i += m;
    slice_made(m);
  }
}

std::uint32_t WriteTx::intern_name(std::string_view name) {
  check_open();
  StripeWriteGuard open = section();
  return g().intern_name(name);
}

std::uint32_t WriteTx::names_mark() const { return g().names_mark(); }

void WriteTx::forget_names_since(std::uint32_t mark) {
  check_open();
  if (mark >= g().names_mark()) return;
  StripeWriteGuard open = section();
  g().truncate_names(std::max(mark, names_mark_));
}

void WriteTx::create_node_with_id(std::uint64_t id, const std::vector<std::string>& labels,
                                  PropertyMap props) {
  check_open();
  check_memory(kNodeBytes + kLabelBytes * labels.size() + kPropertyBytes * props.size());
  StripeWriteGuard open = section();
  g().create_node_with_id(id, labels, std::move(props));
  note_node_created(id);
  created_nodes_.insert(id);
  if (segmented_) fresh_nodes_.insert(id);
  record_node_created(id);
}

void WriteTx::create_edge_with_id(std::uint64_t id, std::uint64_t source, std::uint64_t target,
                                  std::string_view type, PropertyMap props) {
  check_open();
  check_memory(kEdgeBytes + kPropertyBytes * props.size());
  StripeWriteGuard open = section();
  g().create_edge_with_id(id, source, target, type, std::move(props));
  note_edge_created(id);
  created_edges_.insert(id);
  if (segmented_) fresh_edges_.insert(id);
  record_edge_created(id);
}

void WriteTx::set_node_properties(std::uint64_t node, PropertyMap props) {
  check_open();
  {
    const NodeRecord* record = g().find_node(node);
    const std::uint64_t given = kPropertyBytes * props.size();
    const std::uint64_t current = record == nullptr ? 0 : record->properties.bytes().size();
    if (given > current) check_memory(given - current);
  }
  save_node_before_image(node);
  const NodeRecord* record = g().find_node(node);
  if (record == nullptr) throw GraphError(GraphError::NodeNotFound{node});
  const CompactProps before = no_versions_ ? CompactProps() : record->properties;
  std::optional<LogPropertyList> list;
  if (!no_redo_log_) list = log_property_list(props);
  StripeWriteGuard open = section();
  g().set_node_properties(node, std::move(props));
  // Every key of the old properties and the new: removed keys must come back for older readers.
  record_node_property_changes(node, before);
  if (list) log(LogOp::SetNodeProperties{node, std::move(*list)});
}

void WriteTx::set_edge_properties(std::uint64_t edge, PropertyMap props) {
  check_open();
  {
    const std::optional<EdgeRef> record = g().find_edge(edge);
    const std::uint64_t given = kPropertyBytes * props.size();
    const std::uint64_t current = record ? (*record)->properties.bytes().size() : 0;
    if (given > current) check_memory(given - current);
  }
  save_edge_before_image(edge);
  const std::optional<EdgeRef> record = g().find_edge(edge);
  if (!record) throw GraphError(GraphError::EdgeNotFound{edge});
  const CompactProps before = no_versions_ ? CompactProps() : (*record)->properties;
  std::optional<LogPropertyList> list;
  if (!no_redo_log_) list = log_property_list(props);
  StripeWriteGuard open = section();
  g().set_edge_properties(edge, std::move(props));
  record_edge_property_changes(edge, before);
  if (list) log(LogOp::SetEdgeProperties{edge, std::move(*list)});
}

void WriteTx::delete_node(std::uint64_t node) {
  check_open();
  if (node_created_in_segment(node)) {
    // The creation's undo entry covers it; readers never saw the node.
    StripeWriteGuard open = section();
    g().delete_node(node);
    log(LogOp::DeleteNode{node});
    return;
  }
  const NodeRecord* record = g().find_node(node);
  if (record == nullptr) throw GraphError(GraphError::NodeNotFound{node});
  NodeRecord copy = *record;
  StripeWriteGuard open = section();
  g().delete_node(node);
  // A node created before a savepoint needs its undo entry but no version: no reader saw it.
  if (!no_versions_ && !created_nodes_.contains(node)) {
    record_node_version(node, VersionRecord::node_deleted(copy));
  }
  undo_log_.emplace_back(UndoEntry::NodeDeleted{std::move(copy)});
  log(LogOp::DeleteNode{node});
}

void WriteTx::delete_edge(std::uint64_t edge) {
  check_open();
  if (edge_created_in_segment(edge)) {
    StripeWriteGuard open = section();
    g().delete_edge(edge);
    log(LogOp::DeleteEdge{edge});
    return;
  }
  const std::optional<EdgeRef> record = g().find_edge(edge);
  if (!record) throw GraphError(GraphError::EdgeNotFound{edge});
  EdgeRecord copy = record->to_owned();
  const bool compact = g().find_compact_edge(edge).has_value();
  const GraphStore::AdjPositions positions = positions_of(g(), copy);
  StripeWriteGuard open = section();
  g().delete_edge(edge);
  if (!created_edges_.contains(edge)) record_edge_deletion(copy);
  undo_log_.emplace_back(UndoEntry::EdgeDeleted{std::move(copy), compact, positions});
  log(LogOp::DeleteEdge{edge});
}

void WriteTx::detach_delete_node(std::uint64_t node) {
  check_open();
  const NodeRecord* record = g().find_node(node);
  if (record == nullptr) throw GraphError(GraphError::NodeNotFound{node});
  std::optional<NodeRecord> copy;
  if (!node_created_in_segment(node)) copy = *record;
  // Outgoing, then incoming; a self-loop is in both lists and counts once, at its first place.
  IdList edges;
  std::unordered_set<std::uint64_t> seen;
  for (const AdjEntry& e : g().outgoing().slice(node)) {
    if (seen.insert(e.edge_id).second) edges.push_back(e.edge_id);
  }
  for (const AdjEntry& e : g().incoming().slice(node)) {
    if (seen.insert(e.edge_id).second) edges.push_back(e.edge_id);
  }
  StripeWriteGuard open = section();
  // One relationship at a time, in list order, each with its places in the lists as they are at
  // its deletion: undoing in reverse order then puts every list back in its old order.
  for (std::uint64_t edge : edges) {
    if (edge_created_in_segment(edge)) {
      g().delete_edge(edge);
    } else {
      EdgeRecord edge_copy = g().get_edge(edge).to_owned();
      const bool compact = g().find_compact_edge(edge).has_value();
      const GraphStore::AdjPositions positions = positions_of(g(), edge_copy);
      g().delete_edge(edge);
      if (!created_edges_.contains(edge)) record_edge_deletion(edge_copy);
      undo_log_.emplace_back(UndoEntry::EdgeDeleted{std::move(edge_copy), compact, positions});
    }
    log(LogOp::DeleteEdge{edge});
  }
  g().delete_node(node);
  if (copy) {
    if (!no_versions_ && !created_nodes_.contains(node)) {
      record_node_version(node, VersionRecord::node_deleted(*copy));
    }
    undo_log_.emplace_back(UndoEntry::NodeDeleted{std::move(*copy)});
  }
  log(LogOp::DeleteNode{node});
}

void WriteTx::add_label(std::uint64_t node, std::string_view label) {
  check_open();
  save_node_before_image(node);
  StripeWriteGuard open = section();
  g().add_label(node, label);
  record_node_version(node,
                      VersionRecord::label(VersionKind::LabelAdded, *g().interner().lookup(label)));
  log(LogOp::AddLabel{node, std::string(label)});
}

void WriteTx::remove_label(std::uint64_t node, std::string_view label) {
  check_open();
  save_node_before_image(node);
  const std::optional<std::uint32_t> label_id = g().interner().lookup(label);
  if (!label_id) throw GraphError(GraphError::LabelNotFound{node, std::string(label)});
  StripeWriteGuard open = section();
  g().remove_label(node, label);
  record_node_version(node, VersionRecord::label(VersionKind::LabelRemoved, *label_id));
  log(LogOp::RemoveLabel{node, std::string(label)});
}

}  // namespace lumivale::core
